#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "../base/LoopTestSupport.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ServerProcessorTestSupport.h"
#include "ShellWriteLock.h"
#include "download.pb.h"
#include "engine/DownloadTasks.h"
#include "engine/ServerProcessor.h"
#include "library/scan/FileServer.h"

using enginetest::RecordedTask;
using enginetest::Recording;
using enginetest::TaskJournal;

namespace {

constexpr const char* kUploadState = "ServerProcessorUploadState";
constexpr const char* kMusicUpload = "ServerProcessorMusicUpload";
constexpr const char* kUploadRequests = "ServerProcessorUploadRequests";
constexpr const char* kRevisionUpload = "ServerProcessorMusicRevisionUpload";
constexpr const char* kRequestJobs = "ServerProcessorRequestJobs";

// The hub over the scratch database, with recording children in places 3 to 7. The hub's loop
// runs (the file server has no music source, so nothing reaches it), and the test calls the slots
// on its own thread, one at a time, as the loop would.
class HubTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        config.config._databaseFolder = DatabaseFolder();
        config.config.SetMusicFilesSharing(1);
        // The file server's database keeps its settings in the file (a file without them is made
        // anew): it makes the file first, then the test's own connection opens it.
        db.reset();
        std::remove(DatabaseFile().c_str());
        Build();
        Stop();
        Reopen();
    }
    void TearDown() override {
        Stop();
        EngineTest::TearDown();
    }
    // Runs SQL on a connection of its own while the hub holds the library open.
    void SqlWhileRunning(const std::string& sql) {
        sqlite3* handle = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(DatabaseFile().c_str(), &handle));
        sqlite3_busy_timeout(handle, 10000);
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(handle);
        sqlite3_close(handle);
    }
    // Builds and initialises the hub; the test's own database connection is closed first.
    void Build() {
        db.reset();
        ServerProcessor::Options options;
        options.timing = timing;
        options.uploadState = Recording(kUploadState, journal, uploadStateBound);
        if (!realMusicUpload) {
            options.musicUpload = Recording(kMusicUpload, journal, musicUploadBound);
        }
        options.uploadRequests = Recording(kUploadRequests, journal, uploadRequestsBound);
        options.revisionUpload = Recording(kRevisionUpload, journal);
        options.requestJobs = Recording(kRequestJobs, journal, 1);
        options.exportIds = exportIds;
        options.releaseFreeHeap = [this] { ++heapReleases; };
        if (onLoopClock) {
            options.loopClock = loopClock.AsClock();
        }
        if (busyTimeoutMs > 0 || handoverPlaces > 0) {
            const int busy = busyTimeoutMs;
            const size_t places = handoverPlaces;
            options.fileServerParts = [busy, places] {
                LocalFileDatabaseParts parts;
                if (busy > 0) {
                    parts.busyTimeoutMs = busy;
                }
                if (places > 0) {
                    parts.uploadHandoverPlaces = places;
                }
                return parts;
            };
        }
        hub = std::make_unique<ServerProcessor>(std::move(options));
        ASSERT_TRUE(hub->Startup());
    }
    // Runs a slot of the hub on its loop, as the signals that call it do, and waits for it.
    void OnHub(const std::function<void()>& slot) { looptest::RunOnLoop(*hub, slot); }
    void Stop() {
        if (!hub) {
            return;
        }
        journal->SetHold(false);
        hub->Shutdown();
        hub->WaitShutdownCompletion();
        hub.reset();
    }
    int Pending(ProcessorWithTaskQueue* child) {
        return dynamic_cast<ServerProcessorProtobufUpload&>(*child).GetPendingCount();
    }
    // The songs, each with its server id, waiting in the upload queue; their revision was sent.
    void SongsWaiting(const std::vector<std::string>& songs) {
        for (const std::string& song : songs) {
            Track(song, "srv-" + song);
        }
        CloseRevisionsUpTo(2);
        ASSERT_TRUE(
            Sql("update REVISIONS set Uploaded = 1;"
                "insert into FILESTOUPLOAD select Id, 2, 0, null, null from XFILES where IsFolder = 0"));
    }
    // The server ids of the songs the music upload took, in its order.
    std::vector<std::string> SentToTheMusicUpload() {
        std::vector<std::string> sent;
        for (const RecordedTask& task : journal->Of(kMusicUpload)) {
            sent.push_back(task.serverId);
        }
        return sent;
    }
    // A selected track of revision 2, with a server id or without.
    void Track(const std::string& hash, const std::string& serverId, int revision = 2) {
        Insert(*librarytest::MusicRecord(hash, hash), revision);
        if (!serverId.empty()) {
            ASSERT_TRUE(Sql("update XFILES set ServerId = '" + serverId + "' where md5hash = '" + hash + "'"));
        }
    }

    std::string Dump() {
        std::string text;
        for (const RecordedTask& task : journal->Tasks()) {
            text += task.child + " " + task.kind + " " + std::to_string(task.revision) + " " + task.message + " " +
                    std::to_string(task.context) + " " + task.serverId + "\n";
        }
        return text;
    }
    // Asks the hub for the failure report as the troubleshooting tool does; its answer's summary.
    std::string FailureReport() {
        auto* parameters = StatusSignals::FailureReportParameters::Create();
        parameters->reportPath = DatabaseFolder();
        parameters->reportPath.AppendPath(ZynFilePath(u"report.txt"));
        StatusSignals::FailureReportParameters::AddReference(parameters);
        OnHub([&] { hub->OnFailureReportRequest(parameters); });
        EXPECT_TRUE(parameters->answered.timedDecrement(0));
        const std::string lastErrors = parameters->lastErrors.c_str();
        StatusSignals::FailureReportParameters::Release(parameters);
        return lastErrors;
    }
    std::shared_ptr<TaskJournal> journal = std::make_shared<TaskJournal>();
    int uploadStateBound = 1024;
    int uploadRequestsBound = 4096;
    int musicUploadBound = 4096;
    ServerProcessor::ChildFactory exportIds;  // empty: the engine's own
    int busyTimeoutMs = 0;                    // 0: the library's own
    size_t handoverPlaces = 0;                // 0: the library's own
    bool realMusicUpload = false;             // the engine's own music upload, against the fake
    bool onLoopClock = false;                 // the hub's timers on loopClock, which the test moves
    looptest::FakeClock loopClock;
    std::atomic<int> heapReleases{0};  // the hub's gifts of the free heap back to the system
    std::unique_ptr<ServerProcessor> hub;
};

// An export that is storing a page when it is told to stop: its last track arrives in the download
// queue after the stop was asked for.
class PageStoringExport : public ProcessorWithTaskQueue {
public:
    PageStoringExport(FileDatabase* database, std::shared_ptr<TaskJournal> journal)
        : ProcessorWithTaskQueue("ExportTrackIdsProcessor", 1, 4096),
          _database(database),
          _journal(std::move(journal)) {}
    void ProcessTask(TaskState* task) override {
        delete task;
        _journal->Took(GetName());
        WaitMustShutdown();
        wireless_mobiro_brisko::DownloadTrackInfo track;
        track.set_id("late-song");
        track.set_title("Late");
        _database->AddSongToDownload(track);
    }

private:
    FileDatabase* _database;
    std::shared_ptr<TaskJournal> _journal;
};

TEST_F(HubTest, StatusCheckTable) {
    struct Case {
        const char* name;
        bool firstScanComplete;
        bool musicUploadBusy;
        bool downloadMusic;
        bool tracks;                       // one track with a server id and one without, waiting for upload
        std::vector<std::string> uploads;  // server ids re-queued
        bool start;
        int jobsContext;  // -1: no poll
    } cases[] = {
        {"first scan not complete", false, false, false, true, {}, false, -1},
        {"idle with uploads waiting", true, false, false, true, {"srv-a"}, true, 1},
        {"music upload busy", true, true, false, true, {}, true, 1},
        {"nothing to do", true, false, false, false, {}, false, 0},
        {"nothing to do, downloading", true, false, true, false, {}, false, 1},
    };
    Track("a1", "srv-a");
    // In the revision still open: its metadata has not gone out yet (a track without a server id in
    // a revision marked uploaded would be sent again at start).
    Track("b1", "", 3);
    CloseRevisionsUpTo(2);
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stop();
        journal = std::make_shared<TaskJournal>();
        Reopen();
        ASSERT_TRUE(Sql("update XFILES set MusicUploadStatus = 1"));
        config.config.SetFirstScanComplete(c.firstScanComplete);
        config.config.SetDownloadMusic(false);
        Build();
        // The tracks wait from now on: what the start hands over is not the check's doing.
        SqlWhileRunning(std::string("update XFILES set MusicUploadStatus = ") + (c.tracks ? "0" : "1"));
        // Set once the tree runs: at start the download queue would serve (and finish) the download.
        config.config.SetDownloadMusic(c.downloadMusic);
        EXPECT_EQ(60000u, hub->StatusTimerInterval());
        journal->SetHold(true);
        size_t expected = 0;
        if (c.musicUploadBusy) {
            auto* busy = new MusicUploadRequest(std::make_unique<XFile>(), "", "", 5, false);
            ASSERT_TRUE(dynamic_cast<ServerProcessorProtobufUpload&>(*hub->GetMusicUpload())
                            .QueueTaskCounted(busy, false, false));
            ++expected;
        }
        // The check re-arms its timer, which only the loop's own thread may do while the loop runs.
        looptest::RunOnLoop(*hub, [&] {
            ZynTimer<ServerProcessor> fired(1, false, hub.get(), hub.get(), &ServerProcessor::OnGetStatus);
            hub->OnGetStatus(fired);
        });
        EXPECT_EQ(300000u, hub->StatusTimerInterval()) << "re-armed in every case";
        expected += c.uploads.size() + (c.start ? 1 : 0) + (c.jobsContext >= 0 ? 1 : 0);
        journal->SetHold(false);
        ASSERT_TRUE(journal->WaitFor(expected)) << Dump();

        std::vector<std::string> uploads;
        for (const RecordedTask& task : journal->Of(kMusicUpload)) {
            if (!task.serverId.empty()) {
                uploads.push_back(task.serverId);
                EXPECT_FALSE(task.force);
            }
        }
        EXPECT_EQ(c.uploads, uploads);
        auto states = journal->Of(kUploadState);
        ASSERT_EQ(c.start ? 1u : 0u, states.size());
        if (c.start) {
            EXPECT_EQ(config.config._configXml.ServerConfig.UploadStateUrl.str(), states[0].url);
            EXPECT_EQ("wireless_mobiro_brisko.UpdateUploadStateRequest", states[0].message);
        }
        auto jobs = journal->Of(kRequestJobs);
        ASSERT_EQ(c.jobsContext >= 0 ? 1u : 0u, jobs.size());
        if (c.jobsContext >= 0) {
            EXPECT_EQ(c.jobsContext, jobs[0].context);
            EXPECT_EQ(config.config._configXml.ServerConfig.GetJobsUrl.str(), jobs[0].url);
        }
    }
}

TEST_F(HubTest, UpdatedRevisionIsGatedByManualSyncAfterTheFirstScan) {
    struct Case {
        bool firstScanComplete, manualSync, newRoot, queued;
    } cases[] = {
        {false, true, false, true},
        {true, false, false, true},
        {true, true, false, false},
        {true, true, true, true},
    };
    Build();
    journal->SetHold(true);
    int queued = 0;
    int revision = 10;
    for (const Case& c : cases) {
        config.config.SetFirstScanComplete(c.firstScanComplete);
        config.config.SetManualSync(c.manualSync);
        OnHub([&] { hub->OnUpdatedRevision(++revision, c.newRoot); });
        queued += c.queued ? 1 : 0;
        EXPECT_EQ(queued, Pending(hub->GetUploadRequests())) << revision;
    }
    journal->SetHold(false);
    ASSERT_TRUE(journal->WaitFor(static_cast<size_t>(queued)));
    std::vector<int> revisions;
    for (const RecordedTask& task : journal->Of(kUploadRequests)) {
        revisions.push_back(task.revision);
    }
    EXPECT_EQ((std::vector<int>{11, 12, 14}), revisions);
}

TEST_F(HubTest, OneBatchPerWindow) {
    Build();
    OnHub([&] { hub->OnRevisionClosed(4); });
    EXPECT_EQ(4, config.config.GetCurrentBatchRevision());
    EXPECT_EQ(timing->now, hub->LastBatchTime());
    timing->now += 30;
    OnHub([&] { hub->OnRevisionClosed(5); });
    EXPECT_EQ(4, config.config.GetCurrentBatchRevision()) << "within 60 s: the same batch";
    timing->now += 31;
    OnHub([&] { hub->OnRevisionClosed(6); });
    EXPECT_EQ(6, config.config.GetCurrentBatchRevision());
    EXPECT_EQ(0, config.config.GetMusicFilesUploaded());
}

// A selection that stamps no song starts no new upload run, so the songs of the run under way stay
// counted: a second Upload made after the first had taken every song (as a start makes two presses
// kept by the last run), the podcasts turned on in a library without one, new songs when there are
// none. A run begun at such an empty revision counted none of them: Options said "Last upload
// complete: 0 songs" while they uploaded, and after.
TEST_F(HubTest, ASelectionThatStampsNoSongStartsNoUploadRun) {
    Insert(*librarytest::MusicRecord("One", "one1"), 2, false);
    Insert(*librarytest::MusicRecord("Two", "two1"), 2, false);
    CloseRevisionsUpTo(2);
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 1"));
    config.config.SetCurrentBatchRevision(2);  // the run in which the songs were found
    config.config.SetManualSync(true);
    Build();
    timing->now += 3600;  // well past the batch window

    // Upload takes both songs into revision 3, sent while the upload requests are busy.
    journal->SetHold(true);
    OnHub([&] { hub->OnUploadUnselectedSongs(); });
    journal->SetHold(false);
    ASSERT_TRUE(journal->WaitFor(1));
    ASSERT_EQ(3, journal->Of(kUploadRequests).at(0).revision);
    EXPECT_EQ(2, config.config.GetCurrentBatchRevision());
    EXPECT_EQ(2, config.config.GetMusicEstimationStatus());

    // The uploads rest now; each of these stamps nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> empty = {
        {"a second Upload", [&] { hub->OnUploadUnselectedSongs(); }},
        {"the podcasts turned on", [&] { hub->OnPodcastFilterChanged(false); }},
        {"the new songs", [&] { hub->OnUploadNewSongs(); }},
        {"no playlist", [&] { hub->OnUploadPlaylists({}); }},
    };
    for (const auto& [what, choose] : empty) {
        timing->now += 3600;
        OnHub(choose);
        EXPECT_EQ(2, config.config.GetCurrentBatchRevision()) << what;
        EXPECT_EQ(2, config.config.GetMusicEstimationStatus()) << what;
    }
    EXPECT_EQ(1u, journal->Of(kUploadRequests).size()) << "nothing more to send";
}

TEST_F(HubTest, SelectionsQueueTheirRevisionAndReportTheSelection) {
    const unsigned id = Insert(*librarytest::MusicRecord("One", "one1"), 2, false);
    Insert(*librarytest::MusicRecord("Two", "two1"), 2, false);
    CloseRevisionsUpTo(2);
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 1"));
    Build();
    timing->now += 3600;  // well past the batch window

    // An empty playlist list reports the selection for revision 0.
    OnHub([&] { hub->OnUploadPlaylists({}); });
    signals.RunAll();
    ASSERT_EQ(1u, signals.selections.size());
    EXPECT_EQ(2, signals.selections[0]->unselectedCount);
    EXPECT_EQ(0, config.config.GetCurrentBatchRevision());

    // Resending one file's metadata selects it into a new revision, which is queued.
    timing->now += 3600;
    OnHub([&] { hub->OnResendMetadata(id); });
    ASSERT_TRUE(journal->WaitFor(1));
    auto queued = journal->Of(kUploadRequests);
    ASSERT_EQ(1u, queued.size());
    EXPECT_GT(queued[0].revision, 2);
    signals.RunAll();
    ASSERT_EQ(2u, signals.selections.size());
    EXPECT_EQ(1, signals.selections[1]->unselectedCount);
}

TEST_F(HubTest, ClientStateAndRefusedRequests) {
    uploadStateBound = 1;
    Build();
    testsupport::LogCapture log;
    OnHub([&] { hub->OnGetClientState(); });
    ASSERT_TRUE(journal->WaitFor(1));
    auto states = journal->Of(kUploadState);
    EXPECT_EQ(config.config._configXml.ServerConfig.ClientStateUrl.str(), states.at(0).url);
    EXPECT_EQ("wireless_mobiro_brisko.ClientStateRequest", states.at(0).message);

    // One request in the worker's hands, one in the queue of one: the third is refused.
    journal->SetHold(true);
    config.config.SetFirstScanComplete(true);
    OnHub([&] { hub->OnGetClientState(); });
    OnHub([&] { hub->RunStatusCheck(); });
    ASSERT_TRUE(journal->WaitTaken(kUploadState, 2));
    ASSERT_TRUE(journal->WaitTaken(kRequestJobs, 1));
    for (int i = 0; i < 2; ++i) {
        OnHub([&] { hub->OnGetClientState(); });
        OnHub([&] { hub->RunStatusCheck(); });
    }
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "UploadState queue full"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "GetJobs queue full"));
}

TEST_F(HubTest, ARevisionRefusedByAFullQueueIsQueuedAtTheNextStatusCheck) {
    uploadRequestsBound = 1;
    for (int revision = 2; revision <= 4; ++revision) {
        Insert(*librarytest::MusicRecord("T" + std::to_string(revision), "t" + std::to_string(revision)), revision);
    }
    CloseRevisionsUpTo(4);
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 1; update XFILES set MusicUploadStatus = 1"));
    Build();
    testsupport::LogCapture log;
    journal->SetHold(true);
    OnHub([&] { hub->OnUpdatedRevision(2, false); });
    ASSERT_TRUE(journal->WaitTaken(kUploadRequests, 1));
    OnHub([&] { hub->OnUpdatedRevision(3, false); });
    OnHub([&] { hub->OnUpdatedRevision(4, false); });
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Upload request queue full: revision 4 waits for the next status check"));
    journal->SetHold(false);
    ASSERT_TRUE(journal->WaitFor(2));

    // Revision 4 is still not uploaded: the next status check queues it.
    ASSERT_TRUE(RunSql("update REVISIONS set Uploaded = 0 where Revision = 4;"));
    config.config.SetFirstScanComplete(true);
    OnHub([&] { hub->RunStatusCheck(); });
    ASSERT_TRUE(journal->WaitFor(4));  // the revision and the job poll
    std::vector<int> revisions;
    for (const RecordedTask& task : journal->Of(kUploadRequests)) {
        revisions.push_back(task.revision);
    }
    EXPECT_EQ((std::vector<int>{2, 3, 4}), revisions);
}

// While the revision upload hands a revision's files to the music upload, its queue is already
// empty and the music upload may not have counted a file yet: the status check must not queue
// those files a second time.
TEST_F(HubTest, StatusCheckLeavesTheFilesOfARevisionBeingHandedOver) {
    Track("a1", "srv-a");
    CloseRevisionsUpTo(2);
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 1; update XFILES set MusicUploadStatus = 1"));
    Build();
    // The file waits from now on (the start found nothing to hand over).
    SqlWhileRunning("update XFILES set MusicUploadStatus = 0");
    config.config.SetFirstScanComplete(true);
    config.config.SetDownloadMusic(false);
    journal->SetHold(true);
    OnHub([&] { hub->OnMetadataUploaded(2); });
    ASSERT_TRUE(journal->WaitTaken(kRevisionUpload, 1));
    ProcessorWithTaskQueue* revisions = hub->GetRevisionUpload();
    EXPECT_EQ(0, revisions->GetQueueSize());
    EXPECT_EQ(1, revisions->GetUnfinishedTaskCount());

    OnHub([&] { hub->RunStatusCheck(); });
    journal->SetHold(false);
    ASSERT_TRUE(journal->WaitFor(2)) << Dump();  // the revision and a job poll of context 0
    EXPECT_TRUE(journal->Of(kMusicUpload).empty()) << Dump();
    EXPECT_TRUE(journal->Of(kUploadState).empty()) << Dump();
    ASSERT_EQ(1u, journal->Of(kRequestJobs).size());
    EXPECT_EQ(0, journal->Of(kRequestJobs)[0].context);

    // Once the revision upload is done (here it handed nothing on), the next check re-queues the file.
    for (int spins = 0; revisions->GetUnfinishedTaskCount() != 0 && spins < 20000; ++spins) {
        usleep(1000);
    }
    ASSERT_EQ(0, revisions->GetUnfinishedTaskCount());
    OnHub([&] { hub->RunStatusCheck(); });
    ASSERT_TRUE(journal->WaitFor(5)) << Dump();  // the upload, the START state and a poll
    auto uploads = journal->Of(kMusicUpload);
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ("srv-a", uploads[0].serverId);
}

// The heap goes back to the system once when the transfers come to rest (after the start, and
// after work), not at every status check that finds them resting: giving it back walks every arena.
TEST_F(HubTest, TheHeapGoesBackOnceWhenTheTransfersComeToRest) {
    Track("a1", "srv-a");
    CloseRevisionsUpTo(2);
    ASSERT_TRUE(
        Sql("update REVISIONS set Uploaded = 1; update XFILES set MusicUploadStatus = 1;"
            "insert into FILESTOUPLOAD select Id, 2, 0, null, null from XFILES where IsFolder = 0"));
    Build();
    config.config.SetFirstScanComplete(true);
    config.config.SetDownloadMusic(false);
    for (int check = 0; check < 3; ++check) {
        OnHub([&] { hub->RunStatusCheck(); });
    }
    EXPECT_EQ(1, heapReleases.load()) << "after the start";

    // A song to upload: the check that hands it over works and leaves the heap.
    SqlWhileRunning("update XFILES set MusicUploadStatus = 0");
    OnHub([&] { hub->RunStatusCheck(); });
    ASSERT_TRUE(enginetest::WaitUntil([&] { return journal->Of(kMusicUpload).size() == 1; })) << Dump();
    EXPECT_EQ(1, heapReleases.load()) << "while working";
    SqlWhileRunning("update XFILES set MusicUploadStatus = 1; delete from FILESTOUPLOAD");  // as the upload ends
    for (int check = 0; check < 3; ++check) {
        OnHub([&] { hub->RunStatusCheck(); });
    }
    EXPECT_EQ(2, heapReleases.load()) << "after the upload came to rest" << Dump();
}

// The status check's handover of the upload queue while another program (the sqlite3 program)
// holds the library's write lock: nothing is handed out, and the songs stay queued with one ERROR in
// words. The handover is tried again on the database back-off (5 s, then 10 s on the hub's loop
// clock), not at the next status check minutes later: the first attempt after the lock went hands
// them over and tells the service that uploading is under way.
TEST_F(HubTest, AQueueHandoverThatALockRefusesIsTriedAgainOnTheDatabaseBackoff) {
    Track("a1", "srv-a");
    Track("b1", "srv-b");
    CloseRevisionsUpTo(2);
    ASSERT_TRUE(
        Sql("update REVISIONS set Uploaded = 1; update XFILES set MusicUploadStatus = 1;"
            "insert into FILESTOUPLOAD select Id, 2, 0, null, null from XFILES where IsFolder = 0"));
    busyTimeoutMs = 100;
    onLoopClock = true;
    Build();
    // The songs wait from now on: the start found nothing to hand over.
    SqlWhileRunning("update XFILES set MusicUploadStatus = 0");
    config.config.SetFirstScanComplete(true);
    config.config.SetDownloadMusic(false);
    testsupport::LogCapture log;
    const auto turn = [&](uint64_t milliseconds) {
        loopClock.Advance(milliseconds);
        looptest::RunOnLoop(*hub, [] {});
        looptest::RunOnLoop(*hub, [] {});
    };
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        looptest::RunOnLoop(*hub, [&] { hub->RunStatusCheck(); });
        ASSERT_TRUE(journal->WaitFor(1)) << Dump();  // the job poll
        turn(5000);
        ASSERT_TRUE(enginetest::WaitUntil([&] {
            return log.CountContaining(TRACE_WARNING,
                                       "attempt 2): the handover of the upload queue to the music "
                                       "upload is written again in 10 seconds") == 1;
        })) << log.Dump();
        EXPECT_TRUE(journal->Of(kMusicUpload).empty()) << Dump();
        EXPECT_EQ(0,
                  librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTOUPLOAD where Status <> 0"));
    }
    turn(10000);
    ASSERT_TRUE(enginetest::WaitUntil([&] { return journal->Of(kMusicUpload).size() == 2; })) << Dump();
    ASSERT_TRUE(enginetest::WaitUntil([&] { return journal->Of(kUploadState).size() == 1; })) << Dump();
    EXPECT_EQ(1u, journal->Of(kRequestJobs).size()) << "no status check ran meanwhile: " << Dump();
    EXPECT_EQ(2, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTOUPLOAD where Status = 1"));
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database cannot be written now: database is locked "
                                      "(SQLITE_BUSY, 5). The handover of the upload queue to the music "
                                      "upload cannot be stored"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The library database cannot be written now")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO,
                                      "The library database can be written again: the handover of the "
                                      "upload queue to the music upload was written on attempt 3"))
        << log.Dump();
}

// A start whose handover of the waiting songs fills its places hands the songs after them over as
// soon as the music upload has none left, not at the next status check: five songs with two places
// go in three handovers, each song once, in the order of the queue.
TEST_F(HubTest, AHandoverThatFillsItsPlacesGoesOnOnceTheUploadsAreDone) {
    const std::vector<std::string> songs = {"a1", "b1", "c1", "d1", "e1"};
    ASSERT_NO_FATAL_FAILURE(SongsWaiting(songs));
    handoverPlaces = 2;
    testsupport::LogCapture log;
    Build();
    ASSERT_TRUE(enginetest::WaitUntil([&] { return journal->Of(kMusicUpload).size() == songs.size(); })) << Dump();
    EXPECT_EQ((std::vector<std::string>{"srv-a1", "srv-b1", "srv-c1", "srv-d1", "srv-e1"}), SentToTheMusicUpload())
        << Dump();
    EXPECT_TRUE(journal->Of(kRequestJobs).empty()) << "no status check ran: " << Dump();
    EXPECT_EQ(2u, log.CountContaining(TRACE_INFO, "2 songs are handed to the music upload; those after them follow"))
        << log.Dump();
    // The last handover found the end of the queue: nothing more is handed over when it is done.
    looptest::RunOnLoop(*hub, [] {});
    EXPECT_EQ(songs.size(), journal->Of(kMusicUpload).size()) << Dump();
}

// A handover whose songs the music upload's full queue refuses (the revisions' own handovers fill
// it during a first upload, and a handover after lost writes comes on top) hands the refused ones
// over as soon as the queue is empty, not at the next status check: each song once, in order.
TEST_F(HubTest, SongsTheFullMusicUploadQueueRefusedFollowOnceItIsEmpty) {
    const std::vector<std::string> songs = {"a1", "b1", "c1", "d1", "e1"};
    ASSERT_NO_FATAL_FAILURE(SongsWaiting(songs));
    musicUploadBound = 2;
    journal->SetHold(true);
    testsupport::LogCapture log;
    Build();
    // The first song in the worker's hands, the queue full behind it.
    ASSERT_TRUE(journal->WaitTaken(kMusicUpload, 1)) << Dump();
    journal->SetHold(false);
    ASSERT_TRUE(enginetest::WaitUntil([&] { return journal->Of(kMusicUpload).size() == songs.size(); })) << Dump();
    EXPECT_EQ((std::vector<std::string>{"srv-a1", "srv-b1", "srv-c1", "srv-d1", "srv-e1"}), SentToTheMusicUpload())
        << Dump();
    EXPECT_TRUE(journal->Of(kRequestJobs).empty()) << "no status check ran: " << Dump();
    EXPECT_LE(1u, log.CountContaining(TRACE_INFO, "The music upload's queue is full")) << log.Dump();
    looptest::RunOnLoop(*hub, [] {});
    EXPECT_EQ(songs.size(), journal->Of(kMusicUpload).size()) << Dump();
}

// The handovers of a queue longer than their places go on as soon as a worker is free: one song
// held at the service (a stalled PUT) holds only its own worker, and the other uploads the songs
// after the held one's handover meanwhile.
TEST_F(HubTest, ASongHeldAtTheServiceHoldsOnlyItsOwnWorker) {
    const std::vector<std::string> songs = {"a1", "b1", "c1", "d1", "e1", "f1"};
    for (size_t i = 0; i < songs.size(); ++i) {
        const std::string path = folder / (songs[i] + ".mp3");
        std::ofstream(path) << std::string(20000 + i, static_cast<char>('a' + i));
        auto record = librarytest::MusicRecord(songs[i], songs[i], static_cast<uint32_t>(20000 + i));
        record->usage = XFILE_USAGE_NONE;
        record->Music().bitrate = 128;
        Insert(*record, 2, true, 0, path);
    }
    ASSERT_TRUE(Sql("update XFILES set ServerId = 'srv-' || md5hash where IsFolder = 0"));
    CloseRevisionsUpTo(2);
    ASSERT_TRUE(
        Sql("update REVISIONS set Uploaded = 1;"
            "insert into FILESTOUPLOAD select Id, 2, 0, null, null from XFILES where IsFolder = 0"));
    // The second session of the first handover (of two songs) is held: whichever song it is, its
    // handover cannot end while it is.
    fakeservice::ScriptedReply held;
    held.stall = true;
    held.dropAfterRequestBytes = 10000;  // once let go, cut off: its retry resumes the session
    fake->Script("PUT", "/uploadqv/pelta/put/s2", held);
    config.config._configXml.ServerConfig.MusicUploadThreads = 2;
    handoverPlaces = 2;
    realMusicUpload = true;
    Build();
    ASSERT_TRUE(fake->WaitForStalled(1));
    const auto finalized = [&] {
        std::vector<std::string> sessions;
        auto lock = fake->library().Lock();
        for (const auto& [id, session] : fake->library().uploadSessions) {
            if (session.finalized) {
                sessions.push_back(id);
            }
        }
        std::sort(sessions.begin(), sessions.end());
        return sessions;
    };
    ASSERT_TRUE(enginetest::WaitUntil([&] { return finalized().size() == songs.size() - 1; }))
        << fake->RequestLogText();
    EXPECT_EQ((std::vector<std::string>{"s1", "s3", "s4", "s5", "s6"}), finalized());
    EXPECT_EQ(1, fake->StalledCount()) << "still held while the others went";
    fake->ReleaseStalls();
    ASSERT_TRUE(enginetest::WaitUntil([&] {
        return finalized().size() == songs.size() && Pending(hub->GetMusicUpload()) == 0;
    })) << fake->RequestLogText();
    Stop();
    EXPECT_EQ(static_cast<int>(songs.size()),
              librarytest::DbReader(DatabaseFile()).Value("select count(*) from XFILES where MusicUploadStatus = 2"));
}

TEST_F(HubTest, CancelClearsWhatAnExportStoredWhileItWasStopped) {
    auto journal = this->journal;
    exportIds = [journal](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
        return std::make_unique<PageStoringExport>(tree.database, journal);
    };
    Build();
    config.config.SetExportMusic(true);
    config.config.SetDownloadMusic(true);
    ASSERT_TRUE(hub->GetExport()->QueueTask(new ExportTrackIdsRequest(false, false), true, false));
    ASSERT_TRUE(journal->WaitTaken("ExportTrackIdsProcessor", 1));

    OnHub([&] { hub->OnCancelDownload(); });
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTODOWNLOAD"));
}

// A library database that another program holds at start: the hub starts, but no child is made and
// nothing is queued until the file server opens the file; the failure report says why meanwhile.
TEST_F(HubTest, TransfersWaitForTheLibraryDatabaseToOpen) {
    Track("a1", "");
    CloseRevisionsUpTo(2);
    Build();
    ASSERT_TRUE(journal->WaitFor(1)) << Dump();
    const size_t tasksWhenOpen = journal->Tasks().size();
    Stop();
    journal = std::make_shared<TaskJournal>();
    db.reset();

    sqlite3* holder = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(DatabaseFile().c_str(), &holder));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr,
                                      nullptr, nullptr));
    librarytest::OpenRetryGate gate;
    ServerProcessor::Options options;
    options.timing = timing;
    options.uploadState = Recording(kUploadState, journal);
    options.musicUpload = Recording(kMusicUpload, journal);
    options.uploadRequests = Recording(kUploadRequests, journal);
    options.revisionUpload = Recording(kRevisionUpload, journal);
    options.requestJobs = Recording(kRequestJobs, journal, 1);
    options.fileServerParts = [&] {
        LocalFileDatabaseParts parts;
        parts.startBusyTimeoutMs = 0;
        parts.openTiming = gate.Timing();
        return parts;
    };
    testsupport::LogCapture log;
    hub = std::make_unique<ServerProcessor>(std::move(options));
    ASSERT_TRUE(hub->Startup());
    EXPECT_EQ(nullptr, hub->GetUploadRequests());
    EXPECT_EQ(nullptr, hub->GetDatabase());
    EXPECT_EQ(0u, hub->StatusTimerInterval());
    EXPECT_EQ(1u, log.CountContaining("uploads and downloads start once the library database opens"));

    const std::string lastErrors = FailureReport();
    EXPECT_NE(std::string::npos, lastErrors.find("The music library cannot be opened (")) << lastErrors;
    // The user interface asks for the client state meanwhile: it is sent once the processors run.
    looptest::RunOnLoop(*hub, [&] { hub->OnGetClientState(); });
    EXPECT_TRUE(journal->Tasks().empty());
    EXPECT_EQ(0u, log.CountContaining("queue full"));

    sqlite3_close(holder);
    gate.Release();
    ASSERT_TRUE(journal->WaitFor(tasksWhenOpen + 1)) << Dump();
    size_t clientStates = 0;
    for (const RecordedTask& task : journal->Of(kUploadState)) {
        clientStates += task.message == "wireless_mobiro_brisko.ClientStateRequest" ? 1 : 0;
    }
    EXPECT_EQ(1u, clientStates) << Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "The library database can be opened again: it opened on attempt"));
    EXPECT_TRUE(config.config.GetLibraryOpenProblem().empty());
    looptest::RunOnLoop(*hub, [&] { EXPECT_EQ(60000u, hub->StatusTimerInterval()); });
}

TEST_F(HubTest, FailureReportIsWrittenAndAnswered) {
    Build();
    FailureReport();
}

}  // namespace
