#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "LogCapture.h"
#include "MusicUploadTestSupport.h"
#include "TranscoderTestSupport.h"
#include "engine/ServerProcessorMusicRevisionUpload.h"
#include "engine/ServerProcessorUploadRequests.h"

using enginetest::MusicUploadTest;
using transcodertest::Source;
using namespace wireless_mobiro_brisko;

namespace {

// Deterministic bytes standing in for an MP3 file (sent unchanged, never decoded).
std::string Bytes(size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    }
    return bytes;
}

// The names of the inlined fields of a session request, in order.
std::vector<std::string> InlinedNames(const std::string& request) {
    Json::Value root;
    std::istringstream(request) >> root;
    std::vector<std::string> names;
    for (const Json::Value& field : root["createSessionRequest"]["fields"]) {
        if (field.isMember("inlined")) {
            names.push_back(field["inlined"]["name"].asString());
        }
    }
    return names;
}

TEST_F(MusicUploadTest, NewUploadsArriveWholeWithTheirMetadataAndShareAnAlbumsArt) {
    const std::string first = Bytes(50000, 1);
    const unsigned a = QueueTrack("h+a/1=", WriteFile("a.mp3", first));
    QueueTrack("hb", WriteFile("b.mp3", Bytes(3000, 2)));
    QueueTrack("hc", WriteFile("c.mp3", Bytes(3000, 3)), FILETYPE_MP3, [](XFile& file) { file.Music().album = ""; });
    QueueTrack("hd", WriteFile("d.mp3", Bytes(3000, 4)), FILETYPE_MP3, [](XFile& file) { file.Music().album = ""; });
    testsupport::LogCapture log;
    RunUploads();
    // Each upload is one INFO line; its details (the service's reference, the art) are for debugging.
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
        EXPECT_EQ(1u, log.Count(TRACE_INFO, "Successfully uploaded " + folder / name)) << log.Dump();
        EXPECT_EQ(0u, log.CountContaining(TRACE_INFO, "File " + folder / name + " successfully uploaded as "))
            << log.Dump();
    }

    const fakeservice::FakeUploadSession s1 = Session("s1");
    EXPECT_TRUE(s1.finalized);
    EXPECT_EQ(first, s1.bytes) << "the file arrives unchanged";
    EXPECT_EQ(50000, s1.declaredSize);
    EXPECT_EQ("audio/mpeg", s1.contentType);
    EXPECT_EQ("h%2Ba%2F1%3D", s1.inlined.at("ClientId"));
    EXPECT_EQ("srv-h+a/1=", s1.inlined.at("ServerId"));
    EXPECT_EQ("128", s1.inlined.at("TrackBitRate"));
    EXPECT_EQ("true", s1.inlined.at("SyncNow")) << "fewer than 10 waiting";
    EXPECT_EQ("false", s1.inlined.at("TrackDoNotRematch"));
    EXPECT_EQ((std::vector<std::string>{"title", "ClientId", "ClientTotalSongCount", "CurrentTotalUploadedCount",
                                        "CurrentUploadingTrack", "CurrentUploadingTrackArtist", "ServerId", "SyncNow",
                                        "TrackBitRate", "TrackDoNotRematch", "UploaderId"}),
              InlinedNames(s1.request));
    EXPECT_EQ("2", Status("h+a/1="));
    EXPECT_EQ("none", QueueRow(a));

    // The second track of the album sends the picture URL that the first upload returned; tracks
    // without an album are never cached.
    EXPECT_EQ(s1.albumArtUrl, Session("s2").inlined["AlbumArtUrl"]);
    EXPECT_EQ(0u, Session("s3").inlined.count("AlbumArtUrl"));
    EXPECT_EQ(0u, Session("s4").inlined.count("AlbumArtUrl"));
    for (const char* hash : {"hb", "hc", "hd"}) {
        EXPECT_EQ("2", Status(hash)) << hash;
    }

    capture.RunAll();
    ASSERT_EQ(4u, capture.started.size());
    EXPECT_EQ("Title h+a/1=", capture.started[0].name);
    EXPECT_EQ(50000u, capture.started[0].size);
    // Uploads are idle again: STOPPED went to the upload-state processor (queued by the last
    // worker after its count reached 0, so seen once the workers are joined).
    StopMusic();
    EXPECT_EQ(1, uploadState.GetQueueSize());
}

TEST_F(MusicUploadTest, FlacIsSentChunkedAsMp3At320WithAnEstimatedSize) {
    testsupport::ScratchFolder audio;
    const transcodertest::Fixture flac = transcodertest::MakeFixture(audio, Source::Flac16, 3);
    ASSERT_FALSE(flac.path.empty());
    QueueTrack("flac", flac.path, FILETYPE_FLAC, [](XFile& file) {
        file.Music().bitrate = 1000;
        file.Music().time = file.Music().stoptime = 3000;
    });
    testsupport::LogCapture log;
    RunUploads();

    const fakeservice::FakeUploadSession s1 = Session("s1");
    EXPECT_TRUE(s1.finalized);
    EXPECT_EQ(-1, s1.declaredSize) << "no size in the session request";
    EXPECT_EQ("320", s1.inlined.at("TrackBitRate"));
    const auto puts = fake->Requests("/uploadqv/pelta/put/s1");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ("chunked", puts[0].Header("Transfer-Encoding"));
    const transcodertest::Mp3Check check =
        transcodertest::CheckMp3(std::vector<char>(s1.bytes.begin(), s1.bytes.end()));
    ASSERT_TRUE(check.decoded);
    EXPECT_NEAR(3.0, static_cast<double>(check.framesPerChannel) / check.rate, 0.2);
    EXPECT_EQ("2", Status("flac"));
    // The shown size and the time-out come from the estimate, not from the unknown length.
    capture.RunAll();
    ASSERT_EQ(1u, capture.started.size());
    EXPECT_EQ(122880u, capture.started[0].size);
    EXPECT_TRUE(log.Contains("FileSize=122880 speed=0.000000Bs")) << log.Dump();
}

TEST_F(MusicUploadTest, RememberedSessionsCompleteResumeOrStartAgain) {
    const std::string done = Bytes(10000, 5);
    const std::string partial = Bytes(10000, 6);
    const unsigned doneId = QueueTrack("done", WriteFile("done.mp3", done));
    const unsigned partialId = QueueTrack("partial", WriteFile("partial.mp3", partial));
    const unsigned goneId = QueueTrack("gone", WriteFile("gone.mp3", Bytes(2000, 7)));
    SeedSession("r1", "done.mp3", 10000, done, true);
    SeedSession("r2", "partial.mp3", 10000, partial.substr(0, 4000), false);
    ASSERT_TRUE(db->UpdateUploadSession(doneId, 0, ControlUrl("r1").c_str(), PutUrl("r1").c_str()));
    ASSERT_TRUE(db->UpdateUploadSession(partialId, 0, ControlUrl("r2").c_str(), PutUrl("r2").c_str()));
    ASSERT_TRUE(db->UpdateUploadSession(goneId, 0, ControlUrl("r9").c_str(), PutUrl("r9").c_str()));
    RunUploads();

    // Everything there already: marked uploaded without a PUT.
    EXPECT_EQ("2", Status("done"));
    EXPECT_EQ(0u, fake->RequestCount("/uploadqv/pelta/put/r1"));
    // 40 %: resumed where the service stands, in the same session.
    const auto puts = fake->Requests("/uploadqv/pelta/put/r2");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ("bytes 4000-9999/10000", puts[0].Header("Content-Range"));
    EXPECT_EQ(6000u, puts[0].body.size());
    EXPECT_EQ(partial, Session("r2").bytes);
    EXPECT_EQ("2", Status("partial"));
    capture.RunAll();
    EXPECT_EQ(std::vector<unsigned int>{4000}, capture.skipped);
    // A session the service no longer knows: a new one.
    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta"));
    EXPECT_TRUE(Session("s1").finalized);
    EXPECT_EQ("2", Status("gone"));
}

// A remembered session that the service no longer knows (it answers 404 to the question how far the
// upload got) is handled: a new session is begun. That is said once, in words, with the file, and
// nothing of it is a warning or an error.
TEST_F(MusicUploadTest, ASessionTheServiceNoLongerKnowsIsSaidOnceAndBegunAgain) {
    const std::string gone = WriteFile("gone.mp3", Bytes(2000, 7));
    const unsigned id = QueueTrack("gone", gone);
    ASSERT_TRUE(db->UpdateUploadSession(id, 0, ControlUrl("r9").c_str(), PutUrl("r9").c_str()));
    testsupport::LogCapture log;
    RunUploads();

    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta/control/r9"));
    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta"));
    EXPECT_TRUE(Session("s1").finalized);
    EXPECT_EQ("2", Status("gone"));
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_WARNING, "")) << log.Dump();
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "The service no longer holds the upload session of " + gone +
                                            ": its upload begins again with a new session"))
        << log.Dump();
}

TEST_F(MusicUploadTest, HandleUploadResultTable) {
    struct Case {
        UploadState state;
        bool goesOn;
        const char* status;
        const char* row;  // with "C" and "P" for the client's two URLs
        bool resend;
        bool requeued;
    } cases[] = {
        {UPLOAD_COMPLETED, false, "2", "none", false, false},
        {UPLOAD_IN_PROGRESS, true, "0", "1|C|P", false, false},
        {UPLOAD_RETRY, false, "0", "0|C|P", false, true},
        {UPLOAD_SERVER_BUSY, false, "0", "0|C|P", false, true},
        {UPLOAD_RESEND_METADATA, false, "0", "1|NULL|NULL", true, false},
        {UPLOAD_TOO_LARGE, false, "10", "none", false, false},
        {UPLOAD_FAILED, false, "4", "none", false, false},
    };
    const std::string control = ControlUrl("x");
    const std::string put = PutUrl("x");
    for (const Case& c : cases) {
        const std::string hash = "state" + std::to_string(c.state);
        SCOPED_TRACE(hash);
        const std::string path = WriteFile(hash + ".mp3", "x");
        const unsigned id = QueueTrack(hash, path);
        auto request = RequestFor(hash);
        PeltaClient client(music.get(), "d", path, 1, "audio/mpeg", 0, control, put, "");
        const int queued = music->GetQueueSize();
        EXPECT_EQ(c.goesOn, music->HandleUploadResult(path, 1, client, *request, c.state));
        std::string row = c.row;
        for (size_t at; (at = row.find('C')) != std::string::npos;) {
            row.replace(at, 1, control);
        }
        for (size_t at; (at = row.find('P')) != std::string::npos;) {
            row.replace(at, 1, put);
        }
        EXPECT_EQ(c.status, Status(hash));
        EXPECT_EQ(row, QueueRow(id));
        capture.RunAll();
        EXPECT_EQ(c.resend ? std::vector<unsigned int>{id} : std::vector<unsigned int>{}, capture.resent);
        capture.resent.clear();
        EXPECT_EQ(queued + (c.requeued ? 1 : 0), music->GetQueueSize());
    }
    EXPECT_EQ(2, music->GetPendingCount()) << "each requeued upload is pending";
}

// Records the order in which its queue serves uploads, without uploading.
class OrderRecorder : public ServerProcessorMusicUpload {
public:
    OrderRecorder(FileDatabase* database, std::shared_ptr<EngineTiming> timing)
        : ServerProcessorMusicUpload(database, nullptr, 1, std::move(timing)) {}
    ~OrderRecorder() override {
        Shutdown();
        WaitShutdownCompletion();
    }
    void ProcessTask(TaskState* task) override {
        std::unique_ptr<TaskState> owned(task);
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(static_cast<MusicUploadRequest*>(task)->file->Music().name);
    }
    std::vector<std::string> Served(size_t count) {
        for (int spins = 0; spins < 20000; ++spins) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (order.size() >= count) {
                    return order;
                }
            }
            usleep(1000);
        }
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
    std::mutex mutex;
    std::vector<std::string> order;
};

TEST_F(MusicUploadTest, RetriesGoInFrontUnlessNineTenthsWereSent) {
    struct Case {
        int percent;
        UploadState state;
        bool front;
    } cases[] = {
        {50, UPLOAD_RETRY, true},
        {95, UPLOAD_RETRY, false},
        {95, UPLOAD_SERVER_BUSY, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.percent) + "% state " + std::to_string(c.state));
        const std::string hash = "p" + std::to_string(++n);
        const std::string session = "q" + std::to_string(n);
        const std::string path = WriteFile(hash + ".mp3", Bytes(1000, n));
        QueueTrack(hash, path);
        SeedSession(session, "x.mp3", 1000, Bytes(1000, n).substr(0, c.percent * 10), false);
        OrderRecorder recorder(db.get(), timing);
        for (const char* waiting : {"A", "B"}) {
            auto file = librarytest::MusicRecord(waiting, waiting);
            ASSERT_TRUE(
                recorder.QueueTaskCounted(new MusicUploadRequest(std::move(file), "", "", 5, false), false, false));
        }
        auto request = RequestFor(hash);
        PeltaClient client(&recorder, "x.mp3", path, 1000, "audio/mpeg", 0, ControlUrl(session), "", "");
        ASSERT_TRUE(client.querySessionStatus());
        ASSERT_EQ(c.percent * 10, client.bytesTransferred());
        EXPECT_FALSE(recorder.HandleUploadResult(path, 1000, client, *request, c.state));
        ASSERT_TRUE(recorder.Startup());
        const std::string retried = "Title " + hash;
        EXPECT_EQ(
            c.front ? (std::vector<std::string>{retried, "A", "B"}) : (std::vector<std::string>{"A", "B", retried}),
            recorder.Served(3));
    }
}

TEST_F(MusicUploadTest, RetryDelaysDoubleFromTheirJitteredValueUpToTheCapAndShutdownLeavesTheRowResumable) {
    const int kWaits = 14;
    for (int k = 1; k <= kWaits + 1; ++k) {
        fake->Script("PUT", "/uploadqv/pelta/put/s" + std::to_string(k), HttpStatus(503));
    }
    const unsigned id = QueueTrack("busy", WriteFile("busy.mp3", Bytes(2000, 9)));
    std::atomic<int> waited{0};
    timing->onWait = [&](int64_t) {
        if (++waited == kWaits) {
            music->Shutdown();
        }
    };
    RunUploads();

    const std::vector<int64_t> waits = timing->Waits();
    ASSERT_EQ(static_cast<size_t>(kWaits), waits.size());
    int64_t base = 5;
    for (size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(base, 7200) << "a delay never starts from more than the maximum";
        EXPECT_EQ(std::make_pair(static_cast<int>(-(base / 2)), static_cast<int>(base / 2)),
                  timing->randomRanges.at(i));
        EXPECT_GE(waits[i], base - base / 2);
        EXPECT_LE(waits[i], base + base / 2);
        base = std::min<int64_t>(2 * waits[i], 7200);
    }
    EXPECT_EQ(7200, base) << "with this seed the cap is reached";
    // Nothing was requeued during the shutdown; the row keeps the last session for the next start.
    EXPECT_EQ(0, music->GetQueueSize());
    const std::string last = "s" + std::to_string(kWaits);
    EXPECT_EQ("1|" + ControlUrl(last) + "|" + PutUrl(last), QueueRow(id));
    EXPECT_EQ("0", Status("busy"));
    ASSERT_TRUE(db->ResetUploadQueue());
    EXPECT_EQ("0|" + ControlUrl(last) + "|" + PutUrl(last), QueueRow(id));
}

// A stop while the service is asked where a remembered session stands ends the upload quietly, for
// the next start to go on with that session: it is no failure to start the upload, and no new
// session is begun on the way out.
TEST_F(MusicUploadTest, AStopWhileTheSessionIsAskedAboutKeepsTheSessionForTheNextStart) {
    const std::string partial = Bytes(10000, 6);
    const unsigned id = QueueTrack("partial", WriteFile("partial.mp3", partial));
    SeedSession("r2", "partial.mp3", 10000, partial.substr(0, 4000), false);
    ASSERT_TRUE(db->UpdateUploadSession(id, 0, ControlUrl("r2").c_str(), PutUrl("r2").c_str()));
    fake->Script("PUT", "/uploadqv/pelta/control/r2", HttpStatus(503));
    timing->onWait = [&](int64_t) { music->Shutdown(); };
    testsupport::LogCapture log;
    RunUploads();

    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta/control/r2"));
    EXPECT_EQ(0u, fake->RequestCount("/uploadqv/pelta")) << fake->RequestLogText();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("was cut short by a stop")) << "nothing asked after the stop\n" << log.Dump();
    EXPECT_EQ("1|" + ControlUrl("r2") + "|" + PutUrl("r2"), QueueRow(id));
    EXPECT_EQ("0", Status("partial"));
}

// A clock that moves on by a second each time it is read.
class TickingTiming : public enginetest::FakeTiming {
public:
    int64_t NowSeconds() override { return FakeTiming::NowSeconds() + ticks++; }
    std::atomic<int64_t> ticks{0};
};

TEST_F(MusicUploadTest, TickleWithFewWaitingOrWhenDueDoublingUpTo1800) {
    auto ticking = std::make_shared<TickingTiming>();
    timing = ticking;
    music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, 1, timing);
    EXPECT_EQ(30, music->tickleInterval());
    const int64_t start = ticking->now;
    EXPECT_EQ(start + 30, music->nextTickleTime());
    for (int i = 1; i <= 13; ++i) {
        QueueTrack("t" + std::to_string(i), WriteFile("t" + std::to_string(i) + ".mp3", Bytes(100, i)));
    }
    // The first upload is due by the clock; its PUT fails, so its armed guard makes the next one
    // tickle too although 11 wait; the third (10 waiting, not due) does not; from then on fewer
    // than 10 wait.
    ticking->now = start + 100;
    fake->Script("PUT", "/uploadqv/pelta/put/s1", HttpStatus(400));
    RunUploads();

    std::vector<std::string> syncNow;
    for (int i = 1; i <= 13; ++i) {
        syncNow.push_back(Session("s" + std::to_string(i)).inlined["SyncNow"]);
    }
    std::vector<std::string> expected(13, "true");
    expected[2] = "false";
    EXPECT_EQ(expected, syncNow);
    EXPECT_EQ("4", Status("t1"));
    EXPECT_EQ(1800, music->tickleInterval());
}

TEST_F(MusicUploadTest, TransferTimeoutTable) {
    struct Case {
        double speed;
        int64_t size;
        long seconds;
    } cases[] = {
        {0, 0, 0},                // size unknown: no time-out
        {1000, 819200, 300},      // a slow measure counts as 8192 bytes/s
        {10000000, 1000000, 60},  // fast: at least 60 s
        {100000, 10000000, 300},
        {0, 320 * 1024 / 8 * 180, 2700},    // a 3-minute transcoding's estimate at the floor
        {8192, int64_t{3} << 31, 2359296},  // 64-bit sizes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        music->recordUploadSpeed(c.speed);
        EXPECT_EQ(c.seconds, music->calculateTransferTimeout(c.size));
    }
}

TEST_F(MusicUploadTest, MetadataUploadStartsAndTheLastUploadStopsInOrder) {
    const std::string path = WriteFile("pipe.mp3", Bytes(3000, 11));
    auto record = librarytest::MusicRecord("Pipe", "pipe", 3000);
    record->usage = XFILE_USAGE_NONE;
    Insert(*record, 2, true, 0, path);
    CloseRevisionsUpTo(2);
    music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, 1, timing);
    ServerProcessorMusicRevisionUpload revisions(db.get(), music.get());
    ServerProcessorUploadRequests metadata(db.get(), nullptr, &uploadState, music.get());
    metadata.SetTiming(timing);
    ASSERT_TRUE(uploadState.Startup());
    ASSERT_TRUE(music->Startup());
    started = true;
    ASSERT_TRUE(revisions.Startup());

    ASSERT_TRUE(metadata.QueueTaskCounted(new MusicRevisionUploadRequest(2), false, false));
    metadata.ProcessTask(new MusicRevisionUploadRequest(2));
    ASSERT_TRUE(revisions.QueueTask(new MusicRevisionUploadRequest(2), false, false));
    auto states = [&] {
        auto lock = fake->uploads().Lock();
        return fake->uploads().uploadStates;
    };
    for (int spins = 0; states().size() < 2 && spins < 20000; ++spins) {
        usleep(1000);
    }
    EXPECT_EQ((std::vector<UpdateUploadStateRequest_UploadState>{UpdateUploadStateRequest::START,
                                                                 UpdateUploadStateRequest::STOPPED}),
              states());
    EXPECT_EQ("2", Status("pipe"));
    EXPECT_EQ(3000u, Session("s1").bytes.size());
    revisions.Shutdown();
    revisions.WaitShutdownCompletion();
    StopMusic();
    uploadState.Shutdown();
    uploadState.WaitShutdownCompletion();
}

TEST_F(MusicUploadTest, RevisionUploadQueuesTheRevisionsWantedFilesWithAServerId) {
    QueueTrack("r2a", WriteFile("r2a.mp3", "a"));
    QueueTrack("r2b", WriteFile("r2b.mp3", "b"));
    const unsigned noId = QueueTrack("r2c", WriteFile("r2c.mp3", "c"));
    db->UpdateServerId("r2c", "", XFILE_TO_UPLOAD);
    auto later = librarytest::MusicRecord("Later", "r3");
    Insert(*later, 3, true, 0, WriteFile("r3.mp3", "d"));
    db->UpdateServerId("r3", "srv-r3", XFILE_TO_UPLOAD);
    db->AddToUpload("r3", 3);

    ServerProcessorMusicRevisionUpload revisions(db.get(), music.get());
    revisions.ProcessTask(new MusicRevisionUploadRequest(2));
    EXPECT_EQ(2, music->GetQueueSize());
    EXPECT_EQ(2, music->GetPendingCount());
    EXPECT_EQ("1|NULL|NULL", QueueRow(noId)) << "handed over, but not uploaded without a server id";
}

TEST_F(MusicUploadTest, ExpiredTokenRetriedCutTranscodingFailedAndLargeLimitKept) {
    // An expired token on the PUT is retried in a new session and the file then uploads.
    fake->Script("PUT", "/uploadqv/pelta/put/s1", HttpStatus(401));
    QueueTrack("token", WriteFile("token.mp3", Bytes(4000, 12)));
    // A transcoding that stops part-way: a FLAC cut off after its first half.
    testsupport::ScratchFolder audio;
    const transcodertest::Fixture flac = transcodertest::MakeFixture(audio, Source::Flac16, 3);
    ASSERT_FALSE(flac.path.empty());
    const std::string whole = ReadFile(flac.path);
    const unsigned cutId = QueueTrack("cut", WriteFile("cut.flac", whole.substr(0, whole.size() / 2)), FILETYPE_FLAC,
                                      [](XFile& file) { file.Music().time = file.Music().stoptime = 3000; });
    // A 2048-MiB limit does not refuse a small file.
    config.config.SetTrackSizeLimitInMb(2048);
    RunUploads();

    EXPECT_EQ("2", Status("token"));
    EXPECT_EQ(1u, timing->Waits().size()) << "one retry wait";
    EXPECT_EQ("9", Status("cut"));
    EXPECT_EQ("none", QueueRow(cutId));
    auto lock = fake->library().Lock();
    for (const auto& [id, session] : fake->library().uploadSessions) {
        if (session.localPath.find("cut.flac") != std::string::npos) {
            EXPECT_FALSE(session.finalized) << "a cut transcoding is never completed";
        }
    }
}

// A damaged FLAC file is not uploaded, and the log says so in one line that names the file and
// why: neither the decoder's own complaints nor the upload stopped by the failed transcoding are
// errors of their own. Damage at the start refuses the file before its upload; damage further on
// stops the upload under way.
TEST_F(MusicUploadTest, ADamagedFileIsOneLineThatNamesItAndSaysWhy) {
    testsupport::ScratchFolder audio;
    const transcodertest::Fixture flac = transcodertest::MakeFixture(audio, Source::Flac16, 3);
    ASSERT_FALSE(flac.path.empty());
    const std::string whole = ReadFile(flac.path);
    // Garbage over so many bytes from a place in the file.
    auto overwritten = [&whole](size_t from, size_t count) {
        std::string bytes = whole;
        uint32_t noise = 0x9E3779B9u;
        for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            bytes[i] = static_cast<char>(noise >> 24);
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"cut.flac", whole.substr(0, whole.size() / 2), "its FLAC audio is damaged"},
        {"noise.flac", overwritten(whole.size() / 2, 3000), "its FLAC audio is damaged"},
        {"header.flac", overwritten(0, 64), "its FLAC header cannot be read"},
    };
    for (const Case& c : cases) {
        QueueTrack(c.name, WriteFile(c.name, c.bytes), FILETYPE_FLAC, [&flac](XFile& file) {
            file.Music().time = file.Music().stoptime = 3000;
            file.Music().channels = flac.channels;
            file.Music().samplerate = flac.rate;
        });
    }
    testsupport::LogCapture log;
    RunUploads();

    size_t warnings = 0;
    for (const testsupport::LogLine& line : log.Lines()) {
        warnings += line.level >= TRACE_WARNING ? 1 : 0;
    }
    EXPECT_EQ(3u, warnings) << log.Dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("9", Status(c.name)) << "a transcoding error, listed for the troubleshooter";
        EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR, std::string(folder / c.name) + " is not uploaded: " + c.why))
            << log.Dump();
    }
}

TEST_F(MusicUploadTest, SizeLimitAndPauseBeforeTheUpload) {
    config.config.SetTrackSizeLimitInMb(1);
    QueueTrack("large", WriteFile("large.mp3", Bytes(1048577, 13)));
    config.config.SetPauseUploadTimeout(45);
    timing->onWait = [&](int64_t) { config.config.SetPauseUploadTimeout(0); };
    testsupport::LogCapture log;
    RunUploads();
    EXPECT_EQ(std::vector<int64_t>{45}, timing->Waits());
    EXPECT_TRUE(log.Contains("Server Policy set to pause uploads for 45 seconds"));
    EXPECT_EQ("10", Status("large"));
    EXPECT_EQ(0u, fake->RequestCount("/uploadqv/pelta"));
}

TEST_F(MusicUploadTest, ShutdownDuringThePauseSendsNothing) {
    const unsigned id = QueueTrack("paused", WriteFile("paused.mp3", "x"));
    config.config.SetPauseUploadTimeout(45);
    timing->onWait = [&](int64_t) { music->Shutdown(); };
    RunUploads();
    EXPECT_EQ(0u, fake->RequestCount("/uploadqv/pelta"));
    EXPECT_EQ("0", Status("paused"));
    EXPECT_EQ("1|NULL|NULL", QueueRow(id));
}

}  // namespace

namespace {

// The status check and a revision may both queue a file: it is uploaded once, whether the second
// request meets the first one under way (two threads; the first PUT held halfway) or comes after
// it (one thread).
TEST_F(MusicUploadTest, AFileQueuedTwiceIsUploadedOnce) {
    for (const int threads : {2, 1}) {
        SCOPED_TRACE(threads);
        StopMusic();
        music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, threads, timing);
        const std::string hash = "twice" + std::to_string(threads);
        const std::string bytes = Bytes(40000, 30 + threads);
        QueueTrack(hash, WriteFile(hash + ".mp3", bytes));
        const size_t sessionsBefore = SessionCount();
        const std::string sessionId = "s" + std::to_string(sessionsBefore + 1);
        if (threads == 2) {
            fakeservice::ScriptedReply held;
            held.stall = true;
            held.dropAfterRequestBytes = 10000;
            fake->Script("PUT", "/uploadqv/pelta/put/" + sessionId, held);
        }
        for (int copy = 0; copy < 2; ++copy) {
            ASSERT_TRUE(music->QueueTaskCounted(RequestFor(hash).release(), false, false));
        }
        testsupport::LogCapture log;
        ASSERT_TRUE(music->Startup());
        started = true;
        if (threads == 2) {
            ASSERT_TRUE(fake->WaitForStalled(1));
            for (int spins = 0; music->GetPendingCount() > 1 && spins < 20000; ++spins) {
                usleep(1000);
            }
            EXPECT_EQ(1, music->GetPendingCount()) << "the second request is dropped while the first runs";
            fake->ReleaseStalls();  // the held PUT is cut: its retry resumes the same session
        }
        WaitUntilIdle();
        EXPECT_EQ(sessionsBefore + 1, SessionCount());
        EXPECT_EQ(bytes, Session(sessionId).bytes);
        EXPECT_TRUE(Session(sessionId).finalized);
        EXPECT_EQ("2", Status(hash));
        // The dropped copy is the queue's own course: no line of its own above DEBUG.
        EXPECT_EQ(1u, log.CountContaining(TRACE_DEBUG, "the request is dropped")) << log.Dump();
        EXPECT_EQ(0u, log.CountContaining(TRACE_INFO, "the request is dropped")) << log.Dump();
    }
}

// Two copies of one song; the one handed to the upload is deleted before a pass has seen it. The
// copy in place is uploaded instead, with the song's id even when it has none yet (a later copy);
// with no copy in place nothing is marked failed and the song waits for the pass.
TEST_F(MusicUploadTest, AGoneCopyLeavesTheUploadToTheCopyInPlace) {
    struct Case {
        const char* hash;
        bool copyHasId;
        bool copyInPlace;
        std::vector<std::string> rows;  // (status, server id) of the copies by id
    };
    const Case cases[] = {
        {"inplace", true, true, {"2 srv-inplace", "2 srv-inplace"}},
        {"laterCopy", false, true, {"2 srv-laterCopy", "2 srv-laterCopy"}},
        {"noneLeft", true, false, {"0 srv-noneLeft", "0 srv-noneLeft"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        StopMusic();
        music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, 1, timing);
        const std::string bytes = Bytes(30000, static_cast<unsigned>(std::string(c.hash).size()));
        const std::string handedPath = WriteFile(std::string(c.hash) + "/a.mp3", bytes);
        const unsigned handed = QueueTrack(c.hash, handedPath);
        const std::string copyPath = WriteFile(std::string(c.hash) + "/b.mp3", bytes);
        auto record = librarytest::MusicRecord("Copy", c.hash, static_cast<uint32_t>(bytes.size()));
        record->usage = XFILE_USAGE_NONE;
        record->Music().bitrate = 128;
        if (c.copyHasId) {
            record->Music().serverId = std::string("srv-") + c.hash;
        }
        const unsigned copy = Insert(*record, 3, true, 0, copyPath);
        ASSERT_TRUE(
            Sql("update XFILES set ServerId = '" + record->Music().serverId + "' where Id = " + std::to_string(copy)));
        std::unique_ptr<MusicUploadRequest> request = RequestFor(c.hash);
        ASSERT_EQ(handed, request->file->id);
        std::filesystem::remove(handedPath);
        if (!c.copyInPlace) {
            std::filesystem::remove(copyPath);
        }
        const size_t sessionsBefore = SessionCount();
        testsupport::LogCapture log;
        ASSERT_TRUE(music->QueueTaskCounted(request.release(), false, false));
        ASSERT_TRUE(music->Startup());
        started = true;
        WaitUntilIdle();
        std::vector<std::string> rows;
        for (const auto& row : librarytest::DbReader(DatabaseFile())
                                   .Rows("select MusicUploadStatus || ' ' || ServerId from XFILES where md5hash = '" +
                                         std::string(c.hash) + "' order by Id")) {
            rows.push_back(row[0]);
        }
        EXPECT_EQ(c.rows, rows);
        if (c.copyInPlace) {
            ASSERT_EQ(sessionsBefore + 1, SessionCount());
            EXPECT_EQ(bytes, Session("s" + std::to_string(SessionCount())).bytes);
            EXPECT_EQ("none", QueueRow(handed));
            EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "is uploaded instead")) << log.Dump();
        } else {
            EXPECT_EQ(sessionsBefore, SessionCount());
            EXPECT_EQ("1|NULL|NULL", QueueRow(handed)) << "the song keeps its place in the queue";
            EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "no copy of it is: it waits for the next look"))
                << log.Dump();
        }
        EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    }
}

// A copy whose revision is listed and waits for the service's answer (no id yet) while the other
// copy's upload ends takes the song's id with the status: no copy is left uploaded without it, so
// nothing is lost to a kill before that answer.
TEST_F(MusicUploadTest, ACopyWaitingForItsAnswerWhenTheUploadEndsTakesTheSongsId) {
    const std::string bytes = Bytes(25000, 77);
    const unsigned first = QueueTrack("listed", WriteFile("listed/a.mp3", bytes));
    auto record = librarytest::MusicRecord("Copy", "listed", static_cast<uint32_t>(bytes.size()));
    const unsigned copy = Insert(*record, 3, true, 0, WriteFile("listed/b.mp3", bytes));
    ASSERT_TRUE(Sql("update XFILES set ServerId = '' where Id = " + std::to_string(copy)));
    RunUploads();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{std::to_string(first), "2", "srv-listed"},
                                                     {std::to_string(copy), "2", "srv-listed"}}),
              librarytest::DbReader(DatabaseFile())
                  .Rows("select Id, MusicUploadStatus, ServerId from XFILES where md5hash = 'listed' order by Id"));
}

TEST_F(MusicUploadTest, TwoThreadsUploadEveryFileAndReportStoppedOnce) {
    music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, 2, timing);
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(Bytes(20000 + i, 20 + i));
        QueueTrack("two" + std::to_string(i), WriteFile("two" + std::to_string(i) + ".mp3", files.back()));
    }
    RunUploads();
    // The last worker queues STOPPED after its count reached 0: joined, it has.
    StopMusic();
    size_t matched = 0;
    auto lock = fake->library().Lock();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ("2", Status("two" + std::to_string(i)));
        for (const auto& [id, session] : fake->library().uploadSessions) {
            matched += session.finalized && session.bytes == files[i] ? 1 : 0;
        }
    }
    EXPECT_EQ(6u, matched) << "each file arrived whole in a session of its own";
    EXPECT_EQ(1, uploadState.GetQueueSize()) << "STOPPED once, when the last upload ended";
    capture.RunAll();
    EXPECT_EQ(6u, capture.started.size());
}

TEST_F(MusicUploadTest, SessionUrlsThatAreNotHttpsRefuseTheTrackOnce) {
    // A session start that hands back a control URL (Location) or an upload URL (putInfo.url) of
    // another scheme or without a host: nothing is sent there, no URL is stored, the track fails
    // in this run.
    const std::string target = folder / "victim.bin";
    const std::string good = fake->HttpsUrl("/uploadqv/pelta/put/s1");
    const std::string goodControl = fake->HttpsUrl("/uploadqv/pelta/control/s1");
    const std::string bad[] = {"file://" + target,
                               "ftp://127.0.0.1:" + std::to_string(fake->httpPort()) + "/x",
                               fake->HttpUrl("/uploadqv/pelta/put/s1"),
                               "https:///uploadqv/pelta/put/s1",
                               "https://:" + std::to_string(fake->httpsPort()) + "/uploadqv/pelta/put/s1",
                               "https://@/uploadqv/pelta/put/s1"};
    struct Case {
        std::string control;
        std::string put;
    };
    std::vector<Case> cases;
    for (const std::string& url : bad) {
        cases.push_back({url, good});
        cases.push_back({goodControl, url});
    }
    std::vector<std::string> hashes;
    std::vector<unsigned> ids;
    for (size_t i = 0; i < cases.size(); ++i) {
        hashes.push_back("bad" + std::to_string(i));
        ids.push_back(
            QueueTrack(hashes.back(), WriteFile(hashes.back() + ".mp3", Bytes(3000, static_cast<unsigned>(i)))));
        fakeservice::ScriptedReply reply;
        reply.contentType = "application/json";
        reply.headers = {{"Location", cases[i].control}};
        reply.body = R"({"sessionStatus":{"state":"OPEN","externalFieldTransfers":[{"status":"IN_PROGRESS",)"
                     R"("bytesTransferred":0,"putInfo":{"url":")" +
                     cases[i].put + R"("}}]}})";
        fake->Script("POST", "/uploadqv/pelta", reply);
    }
    testsupport::LogCapture log;
    RunUploads();

    EXPECT_EQ(cases.size(), fake->Requests().size()) << "one session request per track, nothing else";
    for (const auto& request : fake->Requests()) {
        EXPECT_EQ("https", request.listener);
        EXPECT_EQ("/uploadqv/pelta", request.path);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].control + " " + cases[i].put);
        EXPECT_EQ("4", Status(hashes[i])) << "refused in this run";
        EXPECT_EQ("2||", QueueRow(ids[i])) << "no URL stored, waiting for the next start";
    }
    EXPECT_NE(0, access(target.c_str(), F_OK));
    for (const char* scheme : {"file", "ftp", "http"}) {
        EXPECT_EQ(2u, log.CountContaining(std::string("with the scheme ") + scheme + ", not https")) << log.Dump();
    }
    EXPECT_EQ(2u, log.CountContaining("with the scheme https, not https with a host")) << log.Dump();
    EXPECT_EQ(4u, log.CountContaining("with the scheme unparsable, not https")) << log.Dump();
    EXPECT_TRUE(Requests().empty()) << "nothing more in this run";
    for (const testsupport::LogLine& line : log.Lines()) {
        if (line.level > TRACE_DEBUG) {
            EXPECT_EQ(std::string::npos, line.message.find(target)) << line.message;
        }
    }
}

// A track refused for a bad server-given URL is tried again once at each start: after a restart
// against a service that gives usable URLs it is uploaded; while the service keeps giving bad ones
// it fails once per start.
TEST_F(MusicUploadTest, ATrackRefusedForABadServerUrlIsTriedAgainAtTheNextStart) {
    const std::string bytes = Bytes(4000, 9);
    const unsigned id = QueueTrack("again", WriteFile("again.mp3", bytes));
    const unsigned other = QueueTrack("broken", WriteFile("broken.mp3", Bytes(10, 1)));
    ASSERT_TRUE(db->RemoveFromUpload(other, "broken", XFILE_UPLOAD_ERROR));  // failed otherwise: stays failed
    const auto scriptBadPut = [this] {
        fakeservice::ScriptedReply reply;
        reply.contentType = "application/json";
        reply.body = R"({"sessionStatus":{"state":"OPEN","externalFieldTransfers":[{"status":"IN_PROGRESS",)"
                     R"("bytesTransferred":0,"putInfo":{"url":"https:///uploadqv/pelta/put/x"}}]}})";
        fake->Script("POST", "/uploadqv/pelta", reply);
    };
    const auto restart = [this] {
        StopMusic();
        Reopen();
        ASSERT_TRUE(db->ResetUploadQueue());  // what the library does at each start
        music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, 1, timing);
    };

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        scriptBadPut();
        RunUploads();
        EXPECT_EQ("4", Status("again"));
        EXPECT_EQ("2||", QueueRow(id));
        EXPECT_TRUE(Requests().empty()) << "once per start";
        testsupport::LogCapture log;
        restart();
        EXPECT_EQ("0", Status("again"));
        EXPECT_EQ("0||", QueueRow(id));
        EXPECT_TRUE(log.Contains("1 upload refused for an unusable service URL is queued again")) << log.Dump();
    }
    EXPECT_EQ(2u, fake->RequestCount("/uploadqv/pelta"));

    // The service gives usable URLs again.
    RunUploads();
    EXPECT_EQ("2", Status("again"));
    EXPECT_EQ("none", QueueRow(id));
    EXPECT_EQ(bytes, Session("s1").bytes);
    EXPECT_EQ("4", Status("broken")) << "other failures are not retried";
}

}  // namespace
