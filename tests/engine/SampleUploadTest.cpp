/*
 * Tests the processor that answers the service's sample challenges: it cuts the challenged stretch
 * of a library song into an MP3 sample, sends it to the fake service and stores the verdict in
 * XFILES (MusicUploadStatus, ServerId) and FILESTOUPLOAD. The fixture builds the processor over
 * the test database with the fake timing, so back-off waits are recorded rather than slept. Most
 * tests serve a challenge on the test thread through Serve, then read the database directly with
 * DbReader and the fake's recorded sample checks under its lock. Other tests run the processor's
 * own workers, alone or behind the metadata and music upload processors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ProtobufReplies.h"
#include "TranscoderTestSupport.h"
#include "base/Trace.h"
#include "engine/ServerProcessorMusicUpload.h"
#include "engine/ServerProcessorUploadRequests.h"
#include "engine/ServerProcessorUploadSampleRequests.h"
#include "engine/ServerProcessorUploadState.h"
#include "library/database/UploadInfo.h"

using enginetest::EngineTest;
using fakeservice::FakeUploads;
using fakeservice::SampleCheck;
using fakeservice::TrackAnswer;
using Range = ServerProcessorUploadSampleRequests::SampleRange;
using namespace wireless_mobiro_brisko;

namespace {

// RangeFor turns the service's start and duration in milliseconds into whole seconds within the
// track, and a buffer of 131072 bytes per second of the range. For the first row, 60000 and 30000
// ms give 60 to 90 s, and 30 × 131072 = 3932160 bytes. Values under zero are taken as 0. A stretch
// under a second gives 0 to 0 and no bytes. Both ends stop at the track's 120 s, so a start of
// INT32_MAX gives 120 to 120 and 0 bytes.
TEST(SampleRangeTest, ClampsTheServersNumbersToTheTrack) {
    // Start and duration are the service's milliseconds and track is the song's length in
    // milliseconds; from, to and bytes are the range expected back.
    struct Case {
        int32_t start, duration;
        uint32_t track;
        unsigned from, to;
        int64_t bytes;
    } cases[] = {
        {60000, 30000, 120000, 60, 90, 3932160},
        {0, 999, 120000, 0, 0, 0},                       // under a second: an empty sample
        {-5000, -30000, 120000, 0, 0, 0},                // negative values count as 0
        {100000, 60000, 120000, 100, 120, 20 * 131072},  // ends with the track
        {0, INT32_MAX, 120000, 0, 120, 120 * 131072},    // never more than the track
        {INT32_MAX, INT32_MAX, 120000, 120, 120, 0},
    };
    // Each row is checked on its own, and a failure names the row by its start and duration.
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
        // The processor is built again over the fixture's database, and its waits go to the fake
        // timing, whose Waits() the verdict test reads.
        samples = std::make_unique<ServerProcessorUploadSampleRequests>(db.get(), 4);
        samples->SetTiming(timing);
    }
    // The signature is computed by the fake over the challenge info as it stands here, so any
    // field changed afterwards, as the tampered case does, no longer matches it.
    SignedChallengeInfo Challenge(const std::string& hash, int start, int duration) {
        SignedChallengeInfo challenge;
        challenge.mutable_challenge_info()->set_client_track_id(hash);
        challenge.mutable_challenge_info()->set_start_millis(start);
        challenge.mutable_challenge_info()->set_duration_millis(duration);
        challenge.set_signature(FakeUploads::Signature(challenge.challenge_info()));
        return challenge;
    }
    // Serves one challenge on the test thread, as a worker would.
    void Serve(const SignedChallengeInfo& challenge) {
        // The queued copy only raises the outstanding count, as a real queueing would. The
        // processor is not started, so the copy handed to ProcessTask is the one served, and the
        // tests expect the count back at zero afterwards.
        ASSERT_TRUE(samples->QueueSample(std::make_unique<SampleUploadRequest>("pc", challenge, 2)));
        samples->ProcessTask(new SampleUploadRequest("pc", challenge, 2));
    }
    // Gives "<status>/<server id>" for the first row of the hash, or "none" when there is no row.
    // A NULL server id reads "NULL" and an empty one reads "", so "0/NULL" and "0/" are different
    // outcomes.
    std::string Status(const std::string& hash) {
        auto rows = librarytest::DbReader(DatabaseFile())
                        .Rows("select MusicUploadStatus, ServerId from XFILES where md5hash = '" + hash + "'");
        return rows.empty() ? "none" : rows[0][0] + "/" + rows[0][1];
    }
    // What the fake found in the samples it received, in order.
    std::vector<SampleCheck> Checks() {
        // The list is copied under the fake's lock, because the processor's workers may add to it
        // while it is being read.
        auto lock = fake->uploads().Lock();
        return fake->uploads().samples;
    }
    std::string FakeId(const std::string& hash) {
        auto lock = fake->uploads().Lock();
        return fake->uploads().tracks[hash];
    }
    // An MP3 of the given bit rate and length, in the library with rootId 0 (an absolute path).
    // The same bytes every time: sox dithers with a fixed seed (-R).
    unsigned Mp3Track(const std::string& hash, int kbps, int seconds = 95) {
        std::string path = folder / (hash + ".mp3");
        // The WAV from sox goes through lame at a constant rate of kbps, so the fake's bit rate
        // check sees exactly that rate.
        EXPECT_TRUE(transcodertest::Run("sox -R -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds) +
                                        " sine 440 2>/dev/null | lame --quiet -b " + std::to_string(kbps) +
                                        " --cbr --resample 44.1 - '" + path + "'"));
        auto record = librarytest::MusicRecord(hash, hash);
        // time and stoptime in milliseconds bound the range RangeFor gives. bitrate is the source
        // rate that a cap below 128 kbps follows.
        record->Music().time = record->Music().stoptime = static_cast<unsigned>(seconds) * 1000;
        record->Music().bitrate = static_cast<uint16_t>(kbps);
        record->Music().samplerate = 44100;
        record->Music().channels = 2;
        // Returns the new XFILES id, which the tests compare with queue rows and with other
        // copies.
        return Insert(*record, 2, true, 0, path);
    }

    std::unique_ptr<ServerProcessorUploadSampleRequests> samples;
};

// Both rounds use the same 60 to 90 s challenge. At 320 kbps the sample is cut at 128, while the
// 96 kbps source keeps its own rate. A MATCHED verdict is stored as status 1 with the fake's
// server id.
TEST_F(SampleUploadTest, CutsTheChallengedStretchAt128OrTheSourcesLowerRate) {
    for (int kbps : {320, 96}) {
        SCOPED_TRACE(kbps);
        // Clearing the fake's requests leaves this round's sample as the only one, so requests[0]
        // is it.
        fake->ClearRequests();
        std::string hash = "h" + std::to_string(kbps);
        Mp3Track(hash, kbps);
        Serve(Challenge(hash, 60000, 30000));
        auto requests = fake->Requests("/upqv/sample");
        ASSERT_EQ(1u, requests.size());
        UploadSampleRequest sent;
        ASSERT_TRUE(sent.ParseFromString(requests[0].body));
        ASSERT_EQ(1, sent.track_sample_size());
        const TrackSample& sample = sent.track_sample(0);
        EXPECT_EQ(hash, sample.track().client_id());
        // The sample may not exceed RangeFor's buffer for 30 s, that is 30 × 131072 bytes.
        EXPECT_LE(static_cast<int64_t>(sample.sample().size()), 3932160);
        // The fake decoded it: MP3 at 128 kbps (or the source's lower rate), 30 s, the
        // signature echoed; its verdict is stored.
        const SampleCheck check = Checks().back();
        EXPECT_TRUE(check.signatureValid);
        EXPECT_TRUE(check.mp3);
        EXPECT_EQ(kbps < 128 ? kbps : 128, check.maxKbps);
        EXPECT_EQ(30, check.expectedSeconds);
        EXPECT_NEAR(30.0, check.seconds, 1.0);
        EXPECT_EQ(TrackSampleResponse::MATCHED, check.answered);
        EXPECT_EQ("1/" + FakeId(hash), Status(hash));
    }
    // Both served challenges, 320 and 96 kbps, must have left nothing outstanding.
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
}

// 999 ms is under a second, so RangeFor gives an empty range and an empty sample is sent, yet it
// is still matched and stored.
TEST_F(SampleUploadTest, ShortChallengeSendsAnEmptySample) {
    Mp3Track("short", 128, 5);
    Serve(Challenge("short", 1000, 999));
    UploadSampleRequest sent;
    ASSERT_TRUE(sent.ParseFromString(fake->Requests("/upqv/sample").at(0).body));
    EXPECT_TRUE(sent.track_sample(0).sample().empty());
    // The service takes an empty sample for a stretch under a second.
    EXPECT_EQ(0, Checks().back().expectedSeconds);
    EXPECT_EQ(TrackSampleResponse::MATCHED, Checks().back().answered);
    EXPECT_EQ("1/" + FakeId("short"), Status("short"));
}

TEST_F(SampleUploadTest, TheServicesVerdictsOverTheWire) {
    struct Case {
        const char* hash;
        std::optional<TrackAnswer> scripted;
        bool tamper;         // the signature does not match the challenge
        const char* status;  // "<status>/<id>" with "id" for the fake's server id
        bool queued;
    };
    // Builds a scripted answer. withServerId false makes the reply carry no server id, and once
    // makes the answer apply only to the first request, so the transient case's repeated request
    // is matched.
    auto code = [](TrackSampleResponse_ResponseCode value, bool withServerId = true, bool once = false) {
        TrackAnswer answer;
        answer.code = value;
        answer.withServerId = withServerId;
        answer.once = once;
        return answer;
    };
    const Case cases[] = {
        {"matched", std::nullopt, false, "1/id", false},
        {"exists", code(TrackSampleResponse::ALREADY_EXISTS), false, "5/id", false},
        {"wanted", code(TrackSampleResponse::UPLOAD_REQUESTED), false, "0/id", true},
        {"wantednoid", code(TrackSampleResponse::UPLOAD_REQUESTED, false), false, "0/", true},
        {"refused", code(TrackSampleResponse::REJECT_STORE_TRACK), false, "3/", false},
        {"tampered", std::nullopt, true, "3/", false},
        // A transient error sends the whole request again after a back-off; the second is matched.
        {"transient", code(TrackSampleResponse::TRANSIENT_ERROR, true, true), false, "1/id", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        fake->ClearRequests();
        // Clearing the recorded waits makes Waits() count only this case's back-off: one for the
        // transient error and none for any other case.
        timing->waits.clear();
        // A 4 s track holds the 1000 to 3000 ms challenge whole.
        const unsigned id = Mp3Track(c.hash, 128, 4);
        if (c.scripted) {
            auto lock = fake->uploads().Lock();
            fake->uploads().sampleAnswers[c.hash] = *c.scripted;
        }
        SignedChallengeInfo challenge = Challenge(c.hash, 1000, 2000);
        // The duration is changed after signing, so the fake answers INVALID_SIGNATURE, which is
        // stored as status 3 with no server id, the same as a refusal.
        if (c.tamper) {
            challenge.mutable_challenge_info()->set_duration_millis(3000);
        }
        Serve(challenge);
        std::string expected = c.status;
        // Replaces the "id" placeholder with the fake's server id, for example "5/id" becoming
        // "5/" plus the fake's id; "0/" and "3/" are left as they are.
        if (expected.size() > 2 && expected.substr(2) == "id") {
            expected = expected.substr(0, 2) + FakeId(c.hash);
        }
        EXPECT_EQ(expected, Status(c.hash));
        // Only the UPLOAD_REQUESTED cases put the file into FILESTOUPLOAD, and this includes the
        // one whose reply carries no server id.
        EXPECT_EQ(c.queued,
                  librarytest::DbReader(DatabaseFile())
                          .Value("select count(*) from FILESTOUPLOAD where XFileId = " + std::to_string(id)) == 1);
        const bool transient = std::string(c.hash) == "transient";
        // The transient case sends the whole request twice, with one wait between the two; every
        // other case sends it once.
        EXPECT_EQ(transient ? 2u : 1u, fake->RequestCount("/upqv/sample"));
        EXPECT_EQ(transient ? 1u : 0u, timing->Waits().size());
        if (c.tamper) {
            EXPECT_EQ(TrackSampleResponse::INVALID_SIGNATURE, Checks().back().answered);
        } else {
            const SampleCheck check = Checks().back();
            EXPECT_TRUE(check.sampleValid) << "mp3 " << check.mp3 << ", " << check.maxKbps << " kbps, " << check.seconds
                                           << " s of " << check.expectedSeconds;
        }
    }
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
}

// Calls the fake's own check directly, without the processor. The bad signature case still counts
// as a valid sample, because the sample and the signature are judged apart.
TEST_F(SampleUploadTest, TheFakeRefusesWhatTheServiceWould) {
    struct Case {
        const char* name;
        int kbps;     // 0: not audio at all
        int seconds;  // of the sample
        int challengeSeconds;
        bool signed_;
        bool valid;
    } cases[] = {
        {"ten at 128", 128, 10, 10, true, true},
        {"over 128 kbps", 192, 10, 10, true, false},
        {"too short", 128, 3, 10, true, false},
        {"not audio", 0, 10, 10, true, false},
        {"empty for a whole second", -1, 0, 1, true, false},
        {"bad signature", 128, 10, 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSample sample;
        *sample.mutable_signed_challenge_info() = Challenge("x", 0, c.challengeSeconds * 1000);
        sample.mutable_track()->set_client_id("x");
        if (!c.signed_) {
            sample.mutable_signed_challenge_info()->set_signature("forged");
        }
        // A kbps of -1 leaves the sample unset, so a 1 s challenge gets nothing at all; 0 stores
        // 20000 bytes that are not audio.
        if (c.kbps > 0) {
            std::string path = folder / "sample.mp3";
            // Without -R, sox's dither is not fixed, so these bytes can differ from run to run;
            // only the check's verdict is compared.
            ASSERT_TRUE(transcodertest::Run("sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(c.seconds) +
                                            " sine 440 2>/dev/null | lame --quiet -b " + std::to_string(c.kbps) +
                                            " --cbr - '" + path + "'"));
            std::vector<char> bytes = transcodertest::ReadFile(path);
            sample.set_sample(std::string(bytes.begin(), bytes.end()));
        } else if (c.kbps == 0) {
            sample.set_sample(std::string(20000, 'x'));
        }
        const SampleCheck check = fakeservice::CheckTrackSample(sample);
        EXPECT_EQ(c.valid, check.sampleValid);
        EXPECT_EQ(c.signed_, check.signatureValid);
    }
}

// The metadata processor challenged by the fake waits for the real sample processor's workers,
// whose samples the fake checks and matches, and then marks the revision.
TEST_F(SampleUploadTest, ChallengedRevisionIsMarkedAfterItsSamplesWereMatched) {
    // Two 20 s songs at different rates, so that one sample is cut at 128 kbps and the other at
    // the source's 96.
    Mp3Track("c1", 128, 20);
    Mp3Track("c2", 96, 20);
    CloseRevisionsUpTo(2);
    // Closing the revisions reopened the database: the sample processor must use the new one.
    samples = std::make_unique<ServerProcessorUploadSampleRequests>(db.get(), 4);
    samples->SetTiming(timing);
    // Each song gets a challenge of 5000 to 15000 ms, which the fake then expects as a 10 s
    // sample. The lock is held for one assignment at a time.
    for (const char* hash : {"c1", "c2"}) {
        TrackAnswer challenge;
        challenge.challengeStartMillis = 5000;
        challenge.challengeMillis = 10000;
        auto lock = fake->uploads().Lock();
        fake->uploads().answers[hash] = challenge;
    }
    ASSERT_TRUE(samples->Startup());
    // The metadata processor is handed the sample processor, whose outstanding count it waits on;
    // the other two collaborators are null.
    ServerProcessorUploadRequests metadata(db.get(), samples.get(), nullptr, nullptr);
    metadata.SetTiming(timing);
    // The processor polls the outstanding count on the wait seam; let the workers run meanwhile.
    timing->onWait = [](int64_t) { usleep(1000); };
    // This is the same pattern as Serve: the queued copy only counts, and the copy passed to
    // ProcessTask is handled on this thread.
    ASSERT_TRUE(metadata.QueueTaskCounted(new MusicRevisionUploadRequest(2), false, false));
    metadata.ProcessTask(new MusicRevisionUploadRequest(2));
    // The sample workers are stopped only after the metadata processor has marked the revision, so
    // every sample has already been checked.
    samples->Shutdown();
    samples->WaitShutdownCompletion();

    // Revision 2 is marked as uploaded only after both samples were matched.
    EXPECT_EQ(1, librarytest::DbReader(DatabaseFile()).Value("select Uploaded from REVISIONS where Revision = 2"));
    ASSERT_EQ(2u, Checks().size());
    for (const SampleCheck& check : Checks()) {
        EXPECT_TRUE(check.signatureValid && check.sampleValid) << check.hash;
        EXPECT_EQ(10, check.expectedSeconds);
        EXPECT_EQ("1/" + FakeId(check.hash), Status(check.hash));
    }
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
}

// A reply built by hand goes straight to handleSampleResponse, with no network involved. MATCHED,
// ALREADY_EXISTS and UPLOAD_REQUESTED keep the server id, while PERMANENT_ERROR and
// INVALID_SIGNATURE store status 3 and drop the id the reply carries. TRANSIENT_ERROR leaves the
// row untouched, and the call still returns true for this mixed reply.
TEST_F(SampleUploadTest, ReplyTableAndTransientRetry) {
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

TEST_F(SampleUploadTest, FailuresStillBringTheCountBackToZero) {
    testsupport::LogCapture log;
    // Not in the database.
    Serve(Challenge("absent", 0, 5000));
    EXPECT_EQ(1u, log.Count(TRACE_WARNING,
                            "The service asked for a sample of a song that is no longer in the music library (it was "
                            "deleted meanwhile): no sample is sent"))
        << log.Dump();
    // An empty text matches every line, so this counts all ERROR lines.
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    // Gone from disk, and no copy of it in place: nothing is marked, the song waits for the pass
    // that finds it gone (or back).
    Insert(*librarytest::MusicRecord("Gone", "gone"), 2, true, 0, folder / "gone.mp3");
    db->AddToUpload("gone", 2);
    Serve(Challenge("gone", 0, 5000));
    EXPECT_EQ("0", Status("gone").substr(0, 1));
    EXPECT_EQ(1, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "no copy of it is: the sample the service asked for waits for the next look"))
        << log.Dump();
    // Not audio at all: the transcoder cannot start. A file that cannot be transcoded is one ERROR
    // line that names it and says why, as in its upload: the decoder's and the transcoder's own
    // lines are DEBUG.
    std::ofstream(folder / "noise.flac") << "not a flac at all";
    // A FLAC whose header cannot be read is marked with status 9 and no server id, and it produces
    // a single ERROR line that names the file.
    Insert(*librarytest::MusicRecord("Noise", "noise", 100, FILETYPE_FLAC), 2, true, 0, folder / "noise.flac");
    log.Clear();
    Serve(Challenge("noise", 0, 5000));
    EXPECT_EQ("9/", Status("noise"));
    EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, folder / "noise.flac" + " is not uploaded: its FLAC header cannot be read"))
        << log.Dump();
    // A transcoding that fails on the way (here the file ends halfway through the length its Info
    // frame announces): nothing is sent, and the track is marked the same way.
    Mp3Track("cut", 128, 4);
    // Halving the file leaves it shorter than the length its Info frame announces, so the
    // transcoding fails partway through and the track is marked 9 as well.
    std::vector<char> bytes = transcodertest::ReadFile(folder / "cut.mp3");
    bytes.resize(bytes.size() / 2);
    transcodertest::WriteFile(folder / "cut.mp3", bytes);
    log.Clear();
    Serve(Challenge("cut", 0, 4000));
    EXPECT_EQ("9/", Status("cut"));
    EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(
        1u, log.Count(TRACE_ERROR, folder / "cut.mp3" + " is not uploaded: the file ends before its announced length"))
        << log.Dump();
    EXPECT_TRUE(log.Contains("Sample for Client Id cut not sent: the transcoding failed"));
    // None of the four failures in this test sent a sample to the service.
    EXPECT_EQ(0u, fake->RequestCount("/upqv/sample"));
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
}

// Two copies of one song; the one the sample would be cut from (the first) is deleted before a pass
// has seen it. The sample is cut from the copy in place, the service asks for the audio, and the
// music upload, handed the deleted copy, sends the copy in place: the song is uploaded, no copy
// marked as failed.
TEST_F(SampleUploadTest, AGoneCopysSampleAndUploadComeFromTheCopyInPlace) {
    const unsigned first = Mp3Track("dup", 128, 4);
    std::filesystem::copy_file(folder / "dup.mp3", folder / "dup copy.mp3");
    // The second copy has the same hash, "dup", and the first copy's size and timing, and its
    // usage is set to XFILE_USAGE_NONE.
    auto record = librarytest::MusicRecord("dup copy", "dup",
                                           static_cast<uint32_t>(transcodertest::ReadFile(folder / "dup.mp3").size()));
    record->Music().time = record->Music().stoptime = 4000;
    record->Music().bitrate = 128;
    record->Music().samplerate = 44100;
    record->Music().channels = 2;
    record->usage = XFILE_USAGE_NONE;
    const unsigned second = Insert(*record, 3, true, 0, folder / "dup copy.mp3");
    // The first copy has the lower id, and it is the copy the sample would be cut from.
    ASSERT_LT(first, second);
    {
        auto lock = fake->uploads().Lock();
        TrackAnswer wanted;
        wanted.code = TrackSampleResponse::UPLOAD_REQUESTED;
        fake->uploads().sampleAnswers["dup"] = wanted;
    }
    // The first copy's file is removed after both rows exist, so the sample must be cut from the
    // second copy.
    std::filesystem::remove(folder / "dup.mp3");
    testsupport::LogCapture log;
    Serve(Challenge("dup", 1000, 2000));
    ASSERT_EQ(1u, Checks().size());
    EXPECT_TRUE(Checks().back().sampleValid);
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "is no longer where it was found: the sample is cut from its copy"))
        << log.Dump();
    // The service asked for the audio, so the song is at status 0 with the fake's server id.
    EXPECT_EQ("0/" + FakeId("dup"), Status("dup"));

    // A real music upload processor runs over the same database and the same fake timing.
    ServerProcessorUploadState uploadState;
    uploadState.SetTiming(timing);
    ServerProcessorMusicUpload music(db.get(), &uploadState, 1, timing);
    std::vector<std::unique_ptr<UploadInfo>> handed;
    // The queue still hands out the first copy's row, whose file is gone.
    ASSERT_TRUE(db->GetMusicToUpload(handed, 0));
    ASSERT_EQ(1u, handed.size());
    EXPECT_EQ(first, handed[0]->xfile->id) << "the queue row is the first copy's";
    ASSERT_TRUE(music.QueueTaskCounted(
        std::make_unique<MusicUploadRequest>(std::move(handed[0]->xfile), "", "", 5, false), false, false));
    ASSERT_TRUE(music.Startup());
    // The loop polls up to 20000 times, sleeping 1 ms each time, until the upload has left the
    // queue.
    for (int spins = 0; music.GetPendingCount() > 0 && spins < 20000; ++spins) {
        usleep(1000);
    }
    music.Shutdown();
    music.WaitShutdownCompletion();
    EXPECT_EQ(0, music.GetPendingCount());
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "is uploaded instead")) << log.Dump();
    // Both copies end up at status 2 with the same server id, so neither is marked as failed.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2", FakeId("dup")}, {"2", FakeId("dup")}}),
              librarytest::DbReader(DatabaseFile())
                  .Rows("select MusicUploadStatus, ServerId from XFILES where md5hash = 'dup' order by Id"));
    auto lock = fake->library().Lock();
    ASSERT_EQ(1u, fake->library().uploadSessions.size());
    EXPECT_TRUE(fake->library().uploadSessions.begin()->second.finalized);
    // The single finalized session holds exactly the bytes of the copy in place.
    EXPECT_EQ(transcodertest::ReadFile(folder / "dup copy.mp3").size(),
              fake->library().uploadSessions.begin()->second.bytes.size());
}

// Eight challenges go to the started processor's workers, and the count is polled for up to 5000
// rounds of 1 ms before it must read zero. These songs are inserted without a file path, so their
// samples take the failure paths, and each must still bring the count down.
TEST_F(SampleUploadTest, FourThreadsBringTheCountBackToZero) {
    for (int i = 0; i < 8; ++i) {
        Insert(*librarytest::MusicRecord("T" + std::to_string(i), "t" + std::to_string(i)), 2);
    }
    ASSERT_TRUE(samples->Startup());
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(samples->QueueSample(
            std::make_unique<SampleUploadRequest>("pc", Challenge("t" + std::to_string(i), 0, 5000), 2)));
    }
    for (int spins = 0; samples->GetOutstandingSampleCount() != 0 && spins < 5000; ++spins) {
        usleep(1000);
    }
    EXPECT_EQ(0, samples->GetOutstandingSampleCount());
    samples->Shutdown();
    samples->WaitShutdownCompletion();
}

}  // namespace
