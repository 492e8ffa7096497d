#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ProtobufReplies.h"
#include "TranscoderTestSupport.h"
#include "engine/ServerProcessorUploadSampleRequests.h"

using enginetest::EngineTest;
using Range = ServerProcessorUploadSampleRequests::SampleRange;
using namespace wireless_mobiro_brisko;

namespace {

TEST(SampleRangeTest, ClampsTheServersNumbersToTheTrack)
{
    struct Case {
        int32_t start, duration;
        uint32_t track;
        unsigned from, to;
        int64_t bytes;
    } cases[] = {
        {60000, 30000, 120000, 60, 90, 3932160},
        {0, 999, 120000, 0, 0, 0},                 // under a second: an empty sample
        {-5000, -30000, 120000, 0, 0, 0},          // negative values count as 0
        {100000, 60000, 120000, 100, 120, 20 * 131072},  // ends with the track
        {0, INT32_MAX, 120000, 0, 120, 120 * 131072},    // never more than the track
        {INT32_MAX, INT32_MAX, 120000, 120, 120, 0},
    };
    for (const Case& c : cases) {
        Range range = ServerProcessorUploadSampleRequests::RangeFor(c.start, c.duration, c.track);
        EXPECT_EQ(c.from, range.startSeconds) << c.start << "/" << c.duration;
        EXPECT_EQ(c.to, range.endSeconds) << c.start << "/" << c.duration;
        EXPECT_EQ(c.bytes, range.bufferBytes) << c.start << "/" << c.duration;
    }
}

class SampleUploadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        samples = std::make_unique<ServerProcessorUploadSampleRequests>(db.get(), 4);
        samples->SetTiming(timing);
    }
    SignedChallengeInfo Challenge(const std::string& hash, int start, int duration) {
        SignedChallengeInfo challenge;
        challenge.mutable_challenge_info()->set_client_track_id(hash);
        challenge.mutable_challenge_info()->set_start_millis(start);
        challenge.mutable_challenge_info()->set_duration_millis(duration);
        challenge.set_signature("signed:" + hash);
        return challenge;
    }
    // Serves one challenge on the test thread, as a worker would.
    void Serve(const SignedChallengeInfo& challenge) {
        ASSERT_TRUE(samples->QueueSample(new SampleUploadRequest("pc", challenge, 2)));
        samples->ProcessTask(new SampleUploadRequest("pc", challenge, 2));
    }
    void Reply(std::vector<std::tuple<std::string, TrackSampleResponse_ResponseCode, std::string>> entries) {
        UploadResponse response;
        response.set_response_type(UploadResponse::SAMPLE_RESPONSE);
        for (const auto& [hash, code, id] : entries) {
            TrackSampleResponse* entry = response.mutable_sample_response()->add_track_sample_response();
            entry->set_client_track_id(hash);
            entry->set_response_code(code);
            if (!id.empty()) {
                entry->set_server_track_id(id);
            }
        }
        fake->Script("POST", "/upqv/sample", fakeservice::ScriptedProtobuf(response));
    }
    std::string Status(const std::string& hash) {
        auto rows = librarytest::DbReader(DatabaseFile()).Rows("select MusicUploadStatus, ServerId from XFILES where md5hash = '" + hash + "'");
        return rows.empty() ? "none" : rows[0][0] + "/" + rows[0][1];
    }
    // A 95-s MP3 of the given bit rate, in the library with rootId 0 (an absolute path).
    unsigned Mp3Track(const std::string& hash, int kbps) {
        std::string path = folder / (hash + ".mp3");
        EXPECT_TRUE(transcodertest::Run("sox -n -r 44100 -c 2 -b 16 -t wav - synth 95 sine 440 2>/dev/null | lame --quiet -b " +
                                        std::to_string(kbps) + " --cbr --resample 44.1 - '" + path + "'"));
        auto record = librarytest::MusicRecord(hash, hash);
        record->Music().time = record->Music().stoptime = 95000;
        record->Music().bitrate = static_cast<uint16_t>(kbps);
        record->Music().samplerate = 44100;
        record->Music().channels = 2;
        return Insert(*record, 2, true, 0, path);
    }

    std::unique_ptr<ServerProcessorUploadSampleRequests> samples;
};

TEST_F(SampleUploadTest, CutsTheChallengedStretchAt128OrTheSourcesLowerRate)
{
    for (int kbps : {320, 96}) {
        SCOPED_TRACE(kbps);
        fake->ClearRequests();
        std::string hash = "h" + std::to_string(kbps);
        Mp3Track(hash, kbps);
        Reply({{hash, TrackSampleResponse::MATCHED, "srv-" + hash}});
        Serve(Challenge(hash, 60000, 30000));
        auto requests = fake->Requests("/upqv/sample");
        ASSERT_EQ(1u, requests.size());
        UploadSampleRequest sent;
        ASSERT_TRUE(sent.ParseFromString(requests[0].body));
        ASSERT_EQ(1, sent.track_sample_size());
        const TrackSample& sample = sent.track_sample(0);
        EXPECT_EQ("signed:" + hash, sample.signed_challenge_info().signature());
        EXPECT_EQ(hash, sample.track().client_id());
        EXPECT_LE(static_cast<int64_t>(sample.sample().size()), 3932160);
        transcodertest::Mp3Check check = transcodertest::CheckMp3(std::vector<char>(sample.sample().begin(), sample.sample().end()));
        ASSERT_TRUE(check.decoded) << sample.sample().size();
        EXPECT_NEAR(30.0, static_cast<double>(check.framesPerChannel) / check.rate, 1.0);
        // The encoded size tells the bit rate: 30 s at 128 (or 96) kbps.
        const int expectedKbps = kbps < 128 ? kbps : 128;
        EXPECT_NEAR(expectedKbps * 1000 / 8 * 30, static_cast<double>(sample.sample().size()), expectedKbps * 1000 / 8 * 2);
        EXPECT_EQ("1/srv-" + hash, Status(hash));
    }
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
}

TEST_F(SampleUploadTest, ShortChallengeSendsAnEmptySample)
{
    Mp3Track("short", 128);
    Reply({{"short", TrackSampleResponse::MATCHED, "srv"}});
    Serve(Challenge("short", 1000, 999));
    UploadSampleRequest sent;
    ASSERT_TRUE(sent.ParseFromString(fake->Requests("/upqv/sample").at(0).body));
    EXPECT_TRUE(sent.track_sample(0).sample().empty());
}

TEST_F(SampleUploadTest, ReplyTableAndTransientRetry)
{
    const char* hashes[] = {"m", "e", "u", "un", "p", "s", "t"};
    for (const char* hash : hashes) {
        Insert(*librarytest::MusicRecord(hash, hash), 2);
    }
    UploadSampleResponse response;
    auto add = [&](const char* hash, TrackSampleResponse_ResponseCode code, const char* id) {
        TrackSampleResponse* entry = response.add_track_sample_response();
        entry->set_client_track_id(hash);
        entry->set_response_code(code);
        if (id != nullptr) {
            entry->set_server_track_id(id);
        }
    };
    add("m", TrackSampleResponse::MATCHED, "srv-m");
    add("e", TrackSampleResponse::ALREADY_EXISTS, "srv-e");
    add("u", TrackSampleResponse::UPLOAD_REQUESTED, "srv-u");
    add("un", TrackSampleResponse::UPLOAD_REQUESTED, nullptr);
    add("p", TrackSampleResponse::PERMANENT_ERROR, "srv-p");
    add("s", TrackSampleResponse::INVALID_SIGNATURE, "srv-s");
    add("t", TrackSampleResponse::TRANSIENT_ERROR, "srv-t");
    EXPECT_TRUE(samples->handleSampleResponse(response, 2));
    EXPECT_EQ("1/srv-m", Status("m"));
    EXPECT_EQ("5/srv-e", Status("e"));
    EXPECT_EQ("0/srv-u", Status("u"));
    EXPECT_EQ("0/", Status("un"));
    EXPECT_EQ("3/", Status("p"));
    EXPECT_EQ("3/", Status("s"));
    EXPECT_EQ("0/NULL", Status("t")) << "a transient error stores nothing";
    // Both wanted tracks are queued, the one without a server id too.
    EXPECT_EQ(2, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTOUPLOAD"));
}

TEST_F(SampleUploadTest, FailuresStillBringTheCountBackToZero)
{
    testsupport::LogCapture log;
    // Not in the database.
    Serve(Challenge("absent", 0, 5000));
    EXPECT_TRUE(log.Contains("ServerProcessorMetadataUpload::handleMetadataResponse() failed to readXFile"));
    // Gone from disk: status 4 and out of the upload queue.
    Insert(*librarytest::MusicRecord("Gone", "gone"), 2, true, 0, folder / "gone.mp3");
    db->AddToUpload("gone", 2);
    Serve(Challenge("gone", 0, 5000));
    EXPECT_EQ("4", Status("gone").substr(0, 1));
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTOUPLOAD"));
    // Not audio at all: the transcoder cannot start.
    std::ofstream(folder / "noise.flac") << "not a flac at all";
    Insert(*librarytest::MusicRecord("Noise", "noise", 100, FILETYPE_FLAC), 2, true, 0, folder / "noise.flac");
    Serve(Challenge("noise", 0, 5000));
    EXPECT_EQ("9/", Status("noise"));
    EXPECT_EQ(0u, fake->RequestCount("/upqv/sample"));
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
}

TEST_F(SampleUploadTest, FourThreadsBringTheCountBackToZero)
{
    for (int i = 0; i < 8; ++i) {
        Insert(*librarytest::MusicRecord("T" + std::to_string(i), "t" + std::to_string(i)), 2);
    }
    ASSERT_TRUE(samples->Startup());
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(samples->QueueSample(new SampleUploadRequest("pc", Challenge("t" + std::to_string(i), 0, 5000), 2)));
    }
    for (int spins = 0; samples->GetOutstandingSampleCount() != 0 && spins < 5000; ++spins) {
        usleep(1000);
    }
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
    samples->Shutdown();
    samples->WaitShutdownCompletion();
}

}  // namespace
