// The queue loop and the downloads: tracks go from the download table into the download folder,
// failures back into the queue or out as failed, and a run survives a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../library/ScanHash.h"
#include "DownloadTestSupport.h"
#include "LogCapture.h"
#include "service/ExportTrackClient.h"

using enginetest::DownloadSignalRecorder;
using enginetest::DownloadTest;
using fakeservice::ScriptedReply;
using librarytest::ScanHash;

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class DownloadQueueTest : public DownloadTest {
protected:
    // Queues an online track in the table, as the export would have.
    void QueueOnline(const std::string& id) {
        wireless_mobiro_brisko::DownloadTrackInfo info;
        {
            auto lock = fake->library().Lock();
            for (const auto& track : fake->library().onlineTracks) {
                if (track.info.id() == id) {
                    info = track.info;
                }
            }
        }
        ASSERT_EQ(id, info.id());
        db->AddSongToDownload(info);
    }
    std::string Audio(const std::string& id) {
        auto lock = fake->library().Lock();
        return fake->library().downloadTracks[id];
    }
    static ScriptedReply WithStatus(int status) {
        ScriptedReply reply;
        reply.status = status;
        return reply;
    }
    // The track's audio, its connection cut after 300 bytes.
    ScriptedReply CutAudio(const std::string& id) {
        ScriptedReply reply;
        reply.body = Audio(id);
        reply.contentType = "audio/mpeg";
        reply.dropAfterResponseBytes = 300;
        return reply;
    }
};

TEST_F(DownloadQueueTest, WholeRunStoresEveryTrackAndItsHashThenFinishes) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    DownloadSignalRecorder signals;
    testsupport::LogCapture log;
    StartProcessors();

    Export(false, false);
    ServeQueue();
    StopProcessors();  // the last track's end is reported after its row is marked

    EXPECT_EQ((std::vector<std::string>{"03 Quiet Room.mp3", "Ana Ruiz/Untitled Sketch.mp3",
                                        "The Lanterns/First Songs/01 Morning Light.mp3",
                                        "The Lanterns/First Songs/12 Second Wind.mp3", "Tom Vey/Coast/Harbour.mp3"}),
              Downloaded());
    EXPECT_EQ(Audio("sample-4"), ReadBytes(downloadFolder + "/Tom Vey/Coast/Harbour.mp3"));
    for (const std::string& file : Downloaded()) {
        // The scanner refuses the file as one of ours: the stored hash is the one a scan computes.
        const std::string hash = ScanHash(downloadFolder + "/" + file);
        ASSERT_NE("(not read)", hash) << file;
        EXPECT_TRUE(db->IsAlreadyDownloaded(hash.c_str())) << file;
    }
    EXPECT_EQ((std::vector<std::string>{"started 01 Morning Light", "finished", "started 12 Second Wind", "finished",
                                        "started Untitled Sketch", "finished", "started Harbour", "finished",
                                        "started 03 Quiet Room", "finished"}),
              signals.Events());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_TRUE(Table().empty());
    EXPECT_EQ(5, config.config.GetMusicFilesDownloaded());
    EXPECT_EQ(1u, log.Count("PersistentDownloadQueueProcessor::ProcessTask(): Finished with the download"));
    EXPECT_EQ(0u, TemporaryFiles());
    EXPECT_TRUE(timing->Waits().empty());
}

// What the Download tab shows when each song's download ends: the counters it reads, taken on the
// download thread as the song's end is reported.
class CountersAtEachEnd {
public:
    explicit CountersAtEachEnd(ConfigManager& config) : _config(config) {
        _connectors.Connect<Connector1>(TheStatusSignals.fileDownloadFinished, &CountersAtEachEnd::Finished);
    }
    ~CountersAtEachEnd() { _connectors.DisconnectAll(); }
    std::vector<int> Downloaded() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _downloaded;
    }

private:
    void Finished(unsigned long) {
        std::lock_guard<std::mutex> lock(_mutex);
        _downloaded.push_back(_config.GetMusicFilesDownloaded());
    }
    ConfigManager& _config;
    std::mutex _mutex;
    std::vector<int> _downloaded;
    ConnectorGroup<CountersAtEachEnd> _connectors{this, nullptr};
};

// The count of songs downloaded moves with every song that lands, not only when the queue next
// looks whether the run is over: the tab never shows "0 of 5" while the files are there.
TEST_F(DownloadQueueTest, TheDownloadedCountMovesWithEverySong) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    CountersAtEachEnd counters(config.config);
    StartProcessors();
    Export(false, false);
    ServeQueue();
    StopProcessors();

    // One download thread: the songs end one after another, and each end shows its own song
    // counted, none before it and none left for later.
    ASSERT_EQ(1u, config.config._configXml.ServerConfig.MusicDownloadThreads);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), counters.Downloaded());
    EXPECT_EQ(5, config.config.GetMusicTotalFilesToDownload());
    EXPECT_EQ(5, config.config.GetMusicFilesDownloaded());
}

TEST_F(DownloadQueueTest, LoopEndsOnlyOnceTheExportIsDoneAndNoTrackIsLeft) {
    Online("s1", "One");
    Online("s2", "Two");
    QueueOnline("s1");
    QueueOnline("s2");
    StartProcessors();
    // Every track is stored while the export still runs: the loop must go on polling.
    std::vector<std::string> tableWhileExporting;
    bool downloadWhileExporting = false;
    pollTiming->onWait = [&](int64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (config.config.GetExportMusic() && db->IsDoneWithDownloads()) {
            tableWhileExporting = Table();
            downloadWhileExporting = config.config.GetDownloadMusic();
            config.config.SetExportMusic(false);
        }
        if (pollTiming->Waits().size() > kMaxPolls) {
            queue->Shutdown();
        }
    };

    ServeQueue();

    EXPECT_EQ((std::vector<std::string>{"s1:3", "s2:3"}), tableWhileExporting);
    EXPECT_TRUE(downloadWhileExporting);
    EXPECT_FALSE(config.config.GetDownloadMusic());
    EXPECT_TRUE(Table().empty());
    EXPECT_EQ(2u, Downloaded().size());
}

TEST_F(DownloadQueueTest, RestartQueuesInterruptedTracksAgain) {
    Online("s1", "One");
    Online("s2", "Two");
    QueueOnline("s1");
    QueueOnline("s2");
    ASSERT_TRUE(Sql("update FILESTODOWNLOAD set Status = 1"));
    config.config.SetExportMusic(false);

    // Queued again as the queue is first served: by then nothing of this processor's is under way.
    StartProcessors();
    EXPECT_EQ((std::vector<std::string>{"s1:1", "s2:1"}), Table());
    ServeQueue();

    EXPECT_EQ((std::vector<std::string>{"Artist/Album/One.mp3", "Artist/Album/Two.mp3"}), Downloaded());
    EXPECT_FALSE(config.config.GetDownloadMusic());
}

TEST_F(DownloadQueueTest, RetryableFailuresRequeueTheTrackAfterAGrowingSharedWait) {
    Online("s1", "One");
    QueueOnline("s1");
    config.config.SetExportMusic(false);
    for (const ScriptedReply& reply : {WithStatus(403), WithStatus(500), CutAudio("s1")}) {
        fake->Script("GET", "/music/download", reply);
    }
    DownloadSignalRecorder signals;
    StartProcessors();

    ServeQueue();
    const int retryDelayAfterSuccess = download->RetryDelaySeconds();
    StopProcessors();

    const auto waits = timing->Waits();
    ASSERT_EQ(3u, waits.size());
    EXPECT_GE(waits[0], 3);
    EXPECT_LE(waits[0], 7);
    EXPECT_GE(waits[1], waits[0]);
    EXPECT_GE(waits[2], waits[1]);
    ASSERT_EQ(3u, timing->randomRanges.size());
    EXPECT_LT(timing->randomRanges[0].second, timing->randomRanges[1].second);
    EXPECT_LE(timing->randomRanges[1].second, timing->randomRanges[2].second);
    // The delay starts over after the success.
    EXPECT_EQ(5, retryDelayAfterSuccess);
    // A failure worth retrying reports the end twice: before and after its wait.
    EXPECT_EQ((std::vector<std::string>{"started One", "finished", "finished", "started One", "finished", "finished",
                                        "started One", "finished", "finished", "started One", "finished"}),
              signals.Events());
    EXPECT_EQ((std::vector<std::string>{"Artist/Album/One.mp3"}), Downloaded());
    EXPECT_EQ(Audio("s1"), ReadBytes(downloadFolder + "/Artist/Album/One.mp3"));
    EXPECT_EQ(0u, TemporaryFiles());
}

// A download whose connection was cut waits its back-off only until the service answers another
// request of the program; a busy service's wait is kept however many other requests it answers.
TEST_F(DownloadQueueTest, ACutDownloadGoesOnWhenTheServiceAnswersAnotherRequestABusyOneWaits) {
    Online("s1", "One");
    QueueOnline("s1");
    config.config.SetExportMusic(false);
    for (const ScriptedReply& reply : {WithStatus(500), CutAudio("s1")}) {
        fake->Script("GET", "/music/download", reply);
    }
    auto held = std::make_shared<timingtest::HeldTiming>();
    const auto anotherRequestIsAnswered = [&] {
        ExportTrackClient other(nullptr, "no-such-song", "x.mp3", downloadFolder);
        bool retry = false;
        other.Execute(60, 320, retry);
        ASSERT_FALSE(other.lostConnection().has_value());
    };
    exporter = std::make_unique<ExportTrackIdsProcessor>(db.get());
    exporter->SetTiming(timing);
    download = std::make_unique<DownloadProcessor>(db.get());
    download->SetTiming(held);
    queue = std::make_unique<PersistentDownloadQueueProcessor>(db.get(), download.get());
    queue->SetTiming(pollTiming);
    ASSERT_TRUE(exporter->Startup());
    ASSERT_TRUE(download->Startup());
    ASSERT_TRUE(queue->Startup());
    std::thread serve([this] { ServeQueue(); });
    // Stopped however the test ends: the held waits end with the shutdown.
    const std::unique_ptr<std::thread, void (*)(std::thread*)> joined(&serve, [](std::thread* thread) {
        if (thread->joinable()) {
            thread->join();
        }
    });
    const std::shared_ptr<void> stop(nullptr, [this](void*) { StopProcessors(); });

    ASSERT_TRUE(held->WaitForWaits(1));
    anotherRequestIsAnswered();
    EXPECT_EQ(1u, held->HeldNow()) << "the busy service's wait goes on";
    EXPECT_FALSE(held->Waits().at(0).afterLoss);
    held->Release();

    ASSERT_TRUE(held->WaitForWaits(2));
    EXPECT_TRUE(held->Waits().at(1).afterLoss);
    EXPECT_EQ(10, held->Waits().at(1).seconds) << "the shared delay doubled";
    anotherRequestIsAnswered();
    serve.join();
    EXPECT_EQ(timingtest::HeldTiming::End::Answered, held->Waits().at(1).end);
    EXPECT_EQ(2u, held->Waits().size());
    EXPECT_EQ((std::vector<std::string>{"Artist/Album/One.mp3"}), Downloaded());
    EXPECT_EQ(Audio("s1"), ReadBytes(downloadFolder + "/Artist/Album/One.mp3"));
}

TEST_F(DownloadQueueTest, OtherFailuresMarkTheTrackFailedAndTheRunGoesOn) {
    Online("s1", "One");
    QueueOnline("s1");
    Queued("gone", "Not in the library");
    Queued("blank", "   ");
    config.config.SetExportMusic(false);
    testsupport::LogCapture log;
    StartProcessors();

    ServeQueue();

    EXPECT_EQ(1, config.config.GetMusicFilesDownloaded());
    EXPECT_EQ(2, config.config.GetMusicFilesFailedToDownload());
    EXPECT_TRUE(log.Contains("Failed to download song id=gone"));
    EXPECT_TRUE(log.Contains("PersistentDownloadQueueProcessor::ProcessTask(): Missing song title: songId=blank"));
    EXPECT_EQ(2u, fake->RequestCount("/music/export"));  // "blank" is never asked for
    EXPECT_EQ((std::vector<std::string>{"Artist/Album/One.mp3"}), Downloaded());
    EXPECT_TRUE(timing->Waits().empty());
    EXPECT_FALSE(config.config.GetDownloadMusic());
}

TEST_F(DownloadQueueTest, TaskServedDuringShutdownGoesBackToTheQueueSilently) {
    Online("s1", "One");
    QueueOnline("s1");
    ASSERT_TRUE(Sql("update FILESTODOWNLOAD set Status = 1"));
    DownloadSignalRecorder signals;
    DownloadProcessor processor(db.get());
    processor.SetTiming(timing);
    processor.Shutdown();

    auto* request = new DownloadRequest;
    request->songId = "s1";
    request->fileName = "One.mp3";
    request->destinationFolder = downloadFolder;
    request->description = "One";
    processor.ProcessTask(request);
    processor.WaitShutdownCompletion();

    EXPECT_EQ((std::vector<std::string>{"s1:0"}), Table());
    EXPECT_TRUE(signals.Events().empty());
    EXPECT_EQ(0u, fake->RequestCount("/music/export"));
}

TEST_F(DownloadQueueTest, DownloadsWaitOutTheServicePause) {
    Online("s1", "One");
    QueueOnline("s1");
    config.config.SetExportMusic(false);
    config.config.SetPauseDownloadTimeout(45);
    timing->onWait = [&](int64_t) { config.config.SetPauseDownloadTimeout(0); };
    testsupport::LogCapture log;
    StartProcessors();

    ServeQueue();

    EXPECT_EQ((std::vector<int64_t>{45}), timing->Waits());
    EXPECT_EQ(1u, log.Count("Server Policy set to pause downloads for 45 seconds"));
    EXPECT_EQ((std::vector<std::string>{"Artist/Album/One.mp3"}), Downloaded());
}

TEST_F(DownloadQueueTest, CancelMidDownloadLeavesNoFileAndFreshProcessorsServeTheNextStart) {
    Online("s1", "One");
    QueueOnline("s1");
    config.config.SetExportMusic(false);
    ScriptedReply stall;
    stall.stall = true;
    fake->Script("GET", "/music/download", stall);
    StartProcessors();
    ASSERT_TRUE(queue->QueueTask(new PersistentDownloadQueueRequest, true, false));
    ASSERT_TRUE(fake->WaitForStalled(1));
    EXPECT_EQ(1u, TemporaryFiles());

    StopProcessors();  // as a cancel does
    fake->ReleaseStalls();

    EXPECT_EQ(0u, TemporaryFiles());
    EXPECT_TRUE(Downloaded().empty());
    EXPECT_EQ((std::vector<std::string>{"s1:0"}), Table());

    StartProcessors();
    ServeQueue();
    EXPECT_EQ((std::vector<std::string>{"Artist/Album/One.mp3"}), Downloaded());
    EXPECT_FALSE(config.config.GetDownloadMusic());
}

// A restart in the middle of an export resumes the same kind of export from the run's start
// position, even though the first page already moved the stored position on.
TEST_F(DownloadQueueTest, InterruptedExportResumesFromTheRunsStart) {
    for (int i = 1; i <= 5; ++i) {
        Online("s" + std::to_string(i), "Song " + std::to_string(i), i, false, 10 + i);
    }
    {
        auto lock = fake->library().Lock();
        fake->library().exportPageSize = 2;
        fake->library().exportPagesBeforeOutage = 1;
    }
    config.config.SetDownloadAllIncrementalServerToken(10);
    // The first page's cut is over by the next request: it is stored before the outage.
    timing = std::make_shared<enginetest::TickingTiming>();
    StartProcessors();
    timing->onWait = [&](int64_t) { exporter->Shutdown(); };  // the engine stops during the outage

    Export(false, true);

    EXPECT_EQ((std::vector<std::string>{"s1:0", "s2:0"}), Table());
    EXPECT_TRUE(config.config.GetExportMusic());
    EXPECT_TRUE(config.config.GetDownloadMusic());
    EXPECT_EQ(15, config.config.GetDownloadAllIncrementalServerToken());
    StopProcessors();

    timing->onWait = nullptr;
    {
        auto lock = fake->library().Lock();
        fake->library().exportPagesBeforeOutage.reset();
    }
    fake->ClearRequests();
    StartProcessors();
    exporter->ProcessTask(ExportTrackIdsRequest::Resumed().release());
    ServeQueue();

    const auto requests = ExportRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(11, requests[0].updated_min());
    EXPECT_EQ(wireless_mobiro_brisko::GetTracksToExportRequest::ALL, requests[0].export_type());
    EXPECT_EQ(5u, Downloaded().size());
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    EXPECT_TRUE(Table().empty());
}

}  // namespace
