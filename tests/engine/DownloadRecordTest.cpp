// A downloaded track and its record are one step as the rest of the program sees them, also while
// another program holds the library database (the sqlite3 program's BEGIN IMMEDIATE, longer than
// the busy timeout): the real database, the real download processors (and, where a start or a
// cancel is part of the story, the real hub) and the fake service.
//
// - A run cancelled while a track's record waits leaves its list "downloading" (state 1); a new run
//   started under the same lock finishes once the lock goes, every track once.
// - A program killed outright (SIGKILL, in a child: a fresh run of this test binary told by the
//   environment what to do) while a track's record waits leaves, after the next start, neither a
//   second copy nor a partial file.
// - A scan of a watched folder that holds the download folder never meets a track whose record
//   waits: nothing of the download reaches the library's files, so nothing is uploaded back.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../base/LoopTestSupport.h"
#include "../library/FaultVfs.h"
#include "../library/NoFolderMonitor.h"
#include "../library/ScanHash.h"
#include "../library/ShellWriteLock.h"
#include "DownloadTestSupport.h"
#include "LogCapture.h"
#include "TestBinaryChild.h"
#include "config/ConfigXmlReader.h"
#include "config/ConfigXmlWriter.h"
#include "config/DownloadFoundCount.h"
#include "engine/ServerProcessor.h"
#include "library/scan/LocalFileDatabase.h"
#include "service/PendingDownload.h"

namespace {

using enginetest::WaitUntil;

const char kChildVariable[] = "TUNEPOST_DOWNLOAD_KILL_CHILD";
constexpr int kBusyTimeoutMs = 100;

const std::vector<std::string> kSampleFiles = {
    "03 Quiet Room.mp3", "Ana Ruiz/Untitled Sketch.mp3", "The Lanterns/First Songs/01 Morning Light.mp3",
    "The Lanterns/First Songs/12 Second Wind.mp3", "Tom Vey/Coast/Harbour.mp3"};

// Calls the function on the thread that emits the first fileDownloadStarted.
// Calls the action as the first track's download starts (or the n-th one's).
class FirstStart {
public:
    explicit FirstStart(std::function<void()> action, int nth = 1) : _action(std::move(action)), _nth(nth) {
        _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadStarted, &FirstStart::Started);
    }
    ~FirstStart() { _connectors.DisconnectAll(); }
    bool Happened() const { return _happened; }

private:
    void Started(unsigned long, const StatusSignals::DownloadTrackDesc&) {
        if (++_started == _nth && !_happened.exchange(true)) {
            _action();
        }
    }
    std::function<void()> _action;
    const int _nth;
    std::atomic<int> _started{0};
    std::atomic<bool> _happened{false};
    ConnectorGroup<FirstStart> _connectors{this, nullptr};
};

class DownloadRecordTest : public enginetest::DownloadTest {
protected:
    void SetUp() override {
        // In a child nothing of the parent's set-up is made: the kill would leave it behind.
        if (const char* spec = std::getenv(kChildVariable)) {
            RunChild(spec);
        }
        DownloadTest::SetUp();
        config.config.SetMusicFilesSharing(1);  // downloads only, unless a test watches a folder
    }
    void TearDown() override {
        ReleaseLock();
        StopHub();
        _firstStart.reset();
        DownloadTest::TearDown();
    }

    void TakeLock() {
        std::lock_guard<std::mutex> hold(_lockMutex);
        _lock = std::make_unique<librarytest::ShellWriteLock>(DatabaseFile());
        EXPECT_TRUE(_lock->Held()) << "the sqlite3 program holds the write lock";
    }
    void ReleaseLock() {
        std::lock_guard<std::mutex> hold(_lockMutex);
        if (_lock) {
            _lock->Release();
            _lock.reset();
        }
    }
    bool LockHeld() {
        std::lock_guard<std::mutex> hold(_lockMutex);
        return _lock != nullptr;
    }

    LocalFileDatabaseParts Parts() {
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<librarytest::NoMonitor>();
        parts.busyTimeoutMs = kBusyTimeoutMs;
        parts.startBusyTimeoutMs = 20000;
        return parts;
    }
    // The real hub over the library database, as a start makes it.
    void StartHub() {
        db.reset();
        ServerProcessor::Options options;
        options.timing = timing;
        options.loopClock = loopClock.AsClock();
        options.fileServerParts = [this] { return Parts(); };
        hub = std::make_unique<ServerProcessor>(std::move(options));
        ASSERT_TRUE(hub->Startup());
        ASSERT_TRUE(WaitUntil([&] {
            bool open = false;
            looptest::RunOnLoop(*hub, [&] { open = hub->GetDownloadQueue() != nullptr; });
            return open;
        }));
    }
    void StopHub() {
        if (hub) {
            hub->Shutdown();
            hub->WaitShutdownCompletion();
            hub.reset();
        }
    }
    // As the Download tab starts a run: both preferences on, then the signal, served by the hub.
    void StartDownloadRun() {
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        EmitSignal2(TheDownloadSignals.startDownload, false, false);
        looptest::RunOnLoop(*hub, [] {});
    }

    // "Download my library" again while the cancelled run's list waits under the lock to be
    // cleared: the new run takes the list over; the lock goes, and the run ends with every track in
    // its place once.
    void StartAgainUnderTheLockAndFinish(testsupport::LogCapture& log) {
        StartDownloadRun();
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "could not be cleared before this download began"))
            << log.Dump();
        ReleaseLock();
        ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); }))
            << "stuck with " << testing::PrintToString(Table()) << log.Dump();
        StopHub();
        ExpectEveryTrackOnceAndRecorded();
        EXPECT_TRUE(Table().empty());
    }

    // Every sample track is in its place once, nothing else is below the download folder, and the
    // scanner knows each as a download.
    void ExpectEveryTrackOnceAndRecorded() {
        EXPECT_EQ(kSampleFiles, Downloaded());
        librarytest::DbReader reader(DatabaseFile());
        for (const std::string& file : Downloaded()) {
            const std::string hash = librarytest::ScanHash(downloadFolder + "/" + file);
            ASSERT_NE("(not read)", hash) << file;
            EXPECT_EQ(1, reader.Value("select count(*) from FILESALREADYDOWNLOADED where MD5Hash = '" + hash + "'"))
                << file;
        }
        EXPECT_EQ(0u, TemporaryFiles());
        EXPECT_EQ(0u, Notes());
    }
    // A track of the online library, and its audio.
    std::string OnlineAudio(const std::string& id, const std::string& title) {
        Online(id, title);
        auto lock = fake->library().Lock();
        return fake->library().downloadTracks[id];
    }
    static std::string BytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What a kill leaves of track s1's download handed out for the run folder, between its arrival
    // and its name: its note, and its file under its pending name.
    PendingDownload LeftByAKill(const std::string& runFolder, const std::string& wanted, const std::string& bytes) {
        PendingDownload pending;
        pending.songId = "s1";
        pending.downloadFolder = runFolder;
        EXPECT_TRUE(pending.ChooseNames(wanted));
        pending.Release();
        EXPECT_TRUE(pending.WriteNote(folder.Path()));
        std::ofstream(pending.pending, std::ios::binary) << bytes;
        return pending;
    }
    // Notes of downloads waiting for their name, in the data folder.
    size_t Notes() {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            count += entry.path().extension() == ".pending" ? 1 : 0;
        }
        return count;
    }

    // The sample library online, the hub started, and a download run whose first track's start
    // takes the library's write lock, as another program would: the tracks' records meet it.
    void StartARunThatMeetsALock() {
        ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
        config.config.SetExportMusic(false);
        config.config.SetDownloadMusic(false);
        StartHub();
        _firstStart = std::make_unique<FirstStart>([this] { TakeLock(); });
        StartDownloadRun();
    }
    // Waits until a write of the run met the lock and said so.
    bool ARecordWaits(testsupport::LogCapture& log) {
        return WaitUntil(
            [&] { return log.CountContaining(TRACE_WARNING, "cannot be stored in the library database") >= 1; });
    }

    // ---- the child of the kill test --------------------------------------------------------------

    // "<data folder>|<download folder>|<configuration file>|<write fd>|<read fd>": serves the download
    // queue of the library there as a start would; tells the parent through the pipe when the first
    // track starts ('s', then waits for a byte back) and when a record meets the lock ('w', then waits
    // to be killed).
    [[noreturn]] void RunChild(const std::string& spec) {
        const std::vector<std::string> parts = testsupport::TestBinaryChild::Parts(spec, '|');
        if (parts.size() != 5) {
            _exit(7);
        }
        // The scratch folders this fixture made as it was built: nothing of them is used here.
        for (const std::string& made : {folder.Path(), audioFolder.Path(), serviceFolder.Path()}) {
            std::filesystem::remove_all(made);
        }
        const int toParent = std::stoi(parts[3]);
        const int fromParent = std::stoi(parts[4]);
        std::ifstream configFile(parts[2]);
        std::stringstream document;
        document << configFile.rdbuf();
        if (!ConfigXmlReader::Read(document.str(), config.config._configXml)) {
            _exit(8);
        }
        config.config._databaseFolder = librarytest::PathOf(parts[0]);
        config.config._machineIdentifier = ZynUtf8String("machine-7");
        config.config.SetCurrentAUTH(ZynUtf8String("auth-9"));
        config.config.SetDownloadPath(ZynUtf8String(parts[1]));
        config.config.SetExportMusic(false);
        config.config.SetDownloadMusic(true);
        FileDatabase library(owner, librarytest::PathOf(parts[0]), 32);
        if (!library.Initialize()) {
            _exit(10);
        }
        library.SetBusyTimeout(kBusyTimeoutMs);
        auto childTiming = std::make_shared<enginetest::FakeTiming>();
        childTiming->onWait = [toParent](int64_t) {
            const char waiting = 'w';
            if (write(toParent, &waiting, 1) != 1) {
                _exit(11);
            }
            for (;;) {
                pause();  // until the parent's SIGKILL
            }
        };
        FirstStart first([&] {
            const char started = 's';
            char go = 0;
            if (write(toParent, &started, 1) != 1 || read(fromParent, &go, 1) != 1) {
                _exit(12);
            }
        });
        DownloadProcessor downloads(&library);
        downloads.SetTiming(childTiming);
        PersistentDownloadQueueProcessor queueLoop(&library, &downloads);
        queueLoop.SetTiming(pollTiming);
        if (!downloads.Startup() || !queueLoop.Startup()) {
            _exit(13);
        }
        queueLoop.ProcessTask(new PersistentDownloadQueueRequest);
        _exit(9);  // the run ended without meeting the lock
    }

    looptest::FakeClock loopClock;
    std::unique_ptr<ServerProcessor> hub;

private:
    std::unique_ptr<FirstStart> _firstStart;  // takes the lock as the first track starts
    std::mutex _lockMutex;
    std::unique_ptr<librarytest::ShellWriteLock> _lock;
};

// Cancel while another program holds the library and a finished track's record waits: the list
// cannot be cleared and stays as the handover left it, every track "downloading". Download my
// library again, still under the lock: the new run takes the list over, and once the lock goes it
// queues those tracks again and downloads each once.
TEST_F(DownloadRecordTest, ACancelledRunRestartedUnderALockFinishesOnceItGoesWithEveryTrackOnce) {
    testsupport::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StartARunThatMeetsALock());
    ASSERT_TRUE(ARecordWaits(log)) << log.Dump();
    ASSERT_TRUE(LockHeld());
    const std::vector<std::string> downloading = {"sample-1:1", "sample-2:1", "sample-3:1", "sample-4:1", "sample-5:1"};
    EXPECT_EQ(downloading, Table()) << "the handover marks the tracks downloading";

    EmitSignal0(TheDownloadSignals.cancelDownload);
    looptest::RunOnLoop(*hub, [] {});
    EXPECT_EQ(downloading, Table()) << "the cancel's clearing meets the lock";
    EXPECT_TRUE(Downloaded().empty()) << "the unrecorded track's file went";
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO,
                                      "The download was cancelled before the track \"01 Morning Light\" "
                                      "(song id sample-1) was recorded: its file was removed, and the "
                                      "track is not downloaded"))
        << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("downloaded again")) << log.Dump();

    ASSERT_NO_FATAL_FAILURE(StartAgainUnderTheLockAndFinish(log));
}

// Cancel while another program holds the library, once two tracks are stored and the third's
// record waits, and "Download my library" at once: the new run takes the cancelled run's list over
// and serves all of it as its own. The two stored tracks are found in their place and counted as
// there, not as downloaded by this run; the other three are fetched ("3 songs downloaded, 2 were
// already in your download folder").
TEST_F(DownloadRecordTest, ARunThatTakesOverACancelledListCountsTheTracksThereAsThere) {
    testsupport::LogCapture log;
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    ASSERT_EQ(1u, config.config._configXml.ServerConfig.MusicDownloadThreads);
    config.config.SetExportMusic(false);
    config.config.SetDownloadMusic(false);
    StartHub();
    FirstStart third([this] { TakeLock(); }, 3);
    StartDownloadRun();
    ASSERT_TRUE(ARecordWaits(log)) << log.Dump();
    EmitSignal0(TheDownloadSignals.cancelDownload);
    looptest::RunOnLoop(*hub, [] {});
    EXPECT_EQ((std::vector<std::string>{"sample-1:3", "sample-2:3", "sample-3:1", "sample-4:1", "sample-5:1"}),
              Table());
    EXPECT_EQ(2u, Downloaded().size());

    ASSERT_NO_FATAL_FAILURE(StartAgainUnderTheLockAndFinish(log));
    EXPECT_EQ(5, config.config.GetMusicTotalFilesToDownload());
    EXPECT_EQ(5, config.config.GetMusicFilesDownloaded());
    EXPECT_EQ(2, download_counters::GetMusicFilesAlreadyThere(config.config));
    EXPECT_EQ(0, config.config.GetMusicFilesFailedToDownload());
}

// Cancel while another program holds the library and a finished track's record waits, then
// "Download my library" as the window asks for it (both preferences on, then the signal) while the
// hub still stores the cancel: the start begins once the cancel is stored, and once. The queue is
// served once, every track arrives once, and the counters the run ends on count what is on disk.
TEST_F(DownloadRecordTest, AStartAskedWhileACancelIsStoredBeginsAfterItOnce) {
    testsupport::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StartARunThatMeetsALock());
    ASSERT_TRUE(ARecordWaits(log)) << log.Dump();

    EmitSignal0(TheDownloadSignals.cancelDownload);
    // The hub has begun the cancel (it turns the run's preferences off first); it waits for the
    // download thread, whose record meets the lock.
    ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); }));
    config.config.SetExportMusic(true);
    config.config.SetDownloadMusic(true);
    EmitSignal2(TheDownloadSignals.startDownload, false, false);
    looptest::RunOnLoop(*hub, [] {});
    ReleaseLock();

    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(TRACE_INFO, "Finished with the download") >= 1; }))
        << "stuck with " << testing::PrintToString(Table()) << log.Dump();
    StopHub();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "Finished with the download")) << log.Dump();
    ExpectEveryTrackOnceAndRecorded();
    EXPECT_TRUE(Table().empty());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_EQ(5, config.config.GetMusicTotalFilesToDownload());
    EXPECT_EQ(5, config.config.GetMusicFilesDownloaded());
    EXPECT_EQ(0, config.config.GetMusicFilesFailedToDownload());
    EXPECT_EQ(0, config.config._prefs->GetInt64(ZynUtf8String("DownloadFullFileBytesRemaining")));
}

// The download folder is removed while a finished track's record waits for another program's
// lock: nothing claims that its file waits, the download folder is not made anew while the run
// goes on (the downloads wait for it, and the Download tab says so), and once the person makes it
// again the track is downloaded again, so that the run ends with every track in its place once.
TEST_F(DownloadRecordTest, AFolderRemovedWhileATracksRecordWaitsGetsTheTrackAgain) {
    testsupport::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StartARunThatMeetsALock());
    // The finished track's own record waits (its file is in the folder under its pending name).
    ASSERT_TRUE(WaitUntil([&] {
        for (const testsupport::LogLine& line : log.Lines()) {
            if (line.message.find("he download of the track") != std::string::npos &&
                line.message.find("cannot be stored in the library database") != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << log.Dump();
    std::filesystem::remove_all(downloadFolder);
    ReleaseLock();
    ASSERT_TRUE(WaitUntil([&] {
        return config.config.GetDownloadDiskFullFolder() == downloadFolder &&
               config.config.GetDownloadFolderProblem() == ConfigManager::DOWNLOAD_FOLDER_MISSING;
    })) << log.Dump();
    EXPECT_FALSE(std::filesystem::exists(downloadFolder)) << "not made anew while the run goes on";
    std::filesystem::create_directories(downloadFolder);

    ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); }))
        << "stuck with " << testing::PrintToString(Table()) << log.Dump();
    StopHub();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "went before it took its name")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("it waits as")) << log.Dump();
    ExpectEveryTrackOnceAndRecorded();
    EXPECT_EQ(5, config.config.GetMusicFilesDownloaded());
}

// The program is killed while the record of a finished track waits for another program's lock.
// The next start finishes what the kill interrupted: the track's file is neither left half-named nor
// downloaded a second time beside itself, also when an earlier download to the same place left
// the track's hash and place recorded.
TEST_F(DownloadRecordTest, AKillWhileATracksRecordWaitsLeavesNoSecondCopyAfterTheNextStart) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    db.reset();
    {
        // The library as the program made it, and the run's list stored.
        LocalFileDatabase library(owner, DatabaseFolder(), 30, 5, 30, 32, Parts());
        ASSERT_TRUE(library.Initialize());
        ExportTrackIdsProcessor exportIds(&library);
        exportIds.SetTiming(timing);
        exportIds.ProcessTask(new ExportTrackIdsRequest(false, false));
        // The first track was downloaded to the same place once before, and that file deleted
        // since: its hash and place are recorded already.
        const std::string earlier = audioFolder / "earlier.mp3";
        {
            auto lock = fake->library().Lock();
            std::ofstream(earlier, std::ios::binary) << fake->library().downloadTracks["sample-1"];
        }
        const std::string hash = librarytest::ScanHash(earlier);
        ASSERT_NE("(not read)", hash);
        ASSERT_TRUE(library.AddAlreadyDownloaded(
            hash.c_str(), (downloadFolder + "/The Lanterns/First Songs/01 Morning Light.mp3").c_str()));
        library.StopWatching();
    }
    ASSERT_EQ(5u, Table().size());
    const std::string configFile = folder / "config.xml";
    std::ofstream(configFile) << ConfigXmlWriter::Write(fake->Config());

    int toParent[2];
    int toChild[2];
    ASSERT_EQ(0, pipe(toParent));
    ASSERT_EQ(0, pipe(toChild));
    // The child's own scratch folders go inside this test's, which goes when this test ends.
    const std::string childTemporary = folder / "child-tmp";
    ASSERT_TRUE(std::filesystem::create_directory(childTemporary));
    const std::string spec = folder.Path() + "|" + downloadFolder + "|" + configFile + "|" +
                             std::to_string(toParent[1]) + "|" + std::to_string(toChild[0]);
    const pid_t child = testsupport::TestBinaryChild{"DownloadRecordTest.AKillWhileATracksRecordWaits*", kChildVariable,
                                                     spec, childTemporary, {toParent[0], toChild[1]}}
                            .Start();
    ASSERT_GE(child, 0);
    close(toParent[1]);
    close(toChild[0]);
    char seen = 0;
    ASSERT_EQ(1, read(toParent[0], &seen, 1));
    ASSERT_EQ('s', seen) << "the child's first track starts";
    TakeLock();
    const char go = 'g';
    ASSERT_EQ(1, write(toChild[1], &go, 1));
    const bool waiting = read(toParent[0], &seen, 1) == 1 && seen == 'w';
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(toParent[0]);
    close(toChild[1]);
    ASSERT_TRUE(waiting) << "the child's record meets the lock";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ReleaseLock();
    EXPECT_FALSE(std::filesystem::exists(downloadFolder + "/The Lanterns/First Songs/01 Morning Light.mp3"))
        << "the final name waits for the record";

    // The next start, with the run still on.
    config.config.SetExportMusic(false);
    config.config.SetDownloadMusic(true);
    testsupport::LogCapture log;
    StartHub();
    ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); }))
        << testing::PrintToString(Table()) << log.Dump();
    StopHub();
    ExpectEveryTrackOnceAndRecorded();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "with song id sample-1 was interrupted before it was recorded"))
        << log.Dump();
}

// The download folder lies inside the watched music folder. A track ends while another program
// holds the library; the lock goes while its record waits for the next attempt, and a scan pass runs
// just then, and again after the run. Neither pass takes any downloaded track into the library, so
// none is ever offered for upload.
TEST_F(DownloadRecordTest, ATrackWhoseRecordMeetsALockInAWatchedFolderNeverReachesTheLibrary) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    testsupport::ScratchFolder music;
    downloadFolder = music / "Downloads";
    config.config.SetDownloadPath(ZynUtf8String(downloadFolder));
    config.config.SetMusicFilesSharing(0);
    config.config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(music.Path()))});
    db.reset();
    LocalFileDatabase library(owner, DatabaseFolder(), 30, 5, 30, 32, Parts());
    ASSERT_TRUE(library.Initialize());
    clock.now += 60;
    library.Scan();

    exporter = std::make_unique<ExportTrackIdsProcessor>(&library);
    exporter->SetTiming(timing);
    download = std::make_unique<DownloadProcessor>(&library);
    download->SetTiming(timing);
    queue = std::make_unique<PersistentDownloadQueueProcessor>(&library, download.get());
    queue->SetTiming(pollTiming);
    ASSERT_TRUE(exporter->Startup() && download->Startup() && queue->Startup());
    Export(false, false);
    ASSERT_EQ(5u, Table().size());

    FirstStart first([this] { TakeLock(); });
    int passesDuringTheWait = 0;
    timing->onWait = [&](int64_t) {
        if (LockHeld()) {
            ReleaseLock();
            clock.now += 60;
            library.Scan();
            ++passesDuringTheWait;
        }
    };
    testsupport::LogCapture log;
    ServeQueue();
    StopProcessors();
    clock.now += 60;
    library.Scan();
    library.StopWatching();

    ASSERT_TRUE(first.Happened());
    EXPECT_EQ(1, passesDuringTheWait) << log.Dump();
    ExpectEveryTrackOnceAndRecorded();
    librarytest::DbReader reader(DatabaseFile());
    for (const std::string& file : Downloaded()) {
        const std::string hash = librarytest::ScanHash(downloadFolder + "/" + file);
        EXPECT_EQ(0, reader.Value("select count(*) from XFILES where md5hash = '" + hash + "'"))
            << file << " was taken into the library";
    }
    EXPECT_EQ(5, reader.Value("select count(*) from SCANFAILURES where ErrorReason = " +
                              std::to_string(static_cast<int>(XFILE_ERROR_DOWNLOADED_FILE))))
        << "the pass after the run knows each as a download";
}

// What a kill can leave between a track's arrival and its name, repaired at the next start: a
// file whose record was stored takes its name (the next free one when a file of another program
// took it, recorded as a further place); one whose record was not is removed; a note whose file
// already has its name goes.
TEST_F(DownloadRecordTest, TheStartUpRepairFinishesOrUndoesWhatAKillLeft) {
    const std::string audio = OnlineAudio("s1", "One");
    const std::string copy = audioFolder / "one.mp3";
    std::ofstream(copy, std::ios::binary) << audio;
    const std::string hash = DownloadProcessor::DownloadedFileHash(copy);
    ASSERT_FALSE(hash.empty());
    struct Case {
        const char* name;
        int rowState;         // -1: the list no longer holds the track
        bool recordedBefore;  // the hash recorded at the final place
        bool pendingFile;     // the pending file is there
        bool nameTaken;       // another program's file has the final name
        std::vector<std::string> files;
        bool placeOfSecondName;  // Song(1).mp3 recorded as a place
    };
    const Case cases[] = {
        {"recorded, not named", 3, true, true, false, {"Song.mp3"}, false},
        {"not recorded", 1, false, true, false, {}, false},
        {"not recorded, an earlier download at the same place", 1, true, true, false, {}, false},
        {"list cleared, recorded", -1, true, true, false, {"Song.mp3"}, false},
        {"list cleared, not recorded", -1, false, true, false, {}, false},
        {"named before the kill", 3, true, false, false, {}, false},
        {"recorded, its name taken since", 3, true, true, true, {"Song(1).mp3", "Song.mp3"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(downloadFolder);
        ASSERT_TRUE(Sql("delete from FILESTODOWNLOAD; delete from FILESALREADYDOWNLOADED"));
        if (c.rowState >= 0) {
            Queued("s1", "One");
            ASSERT_TRUE(db->UpdateSongDownloadStatus("s1", static_cast<DownloadQueueStatus>(c.rowState)));
        }
        PendingDownload pending;
        pending.songId = "s1";
        std::filesystem::create_directories(downloadFolder);
        ASSERT_TRUE(pending.ChooseNames(downloadFolder + "/Song.mp3"));
        ASSERT_TRUE(pending.WriteNote(folder.Path()));
        pending.Release();
        if (c.pendingFile) {
            std::ofstream(pending.pending, std::ios::binary) << audio;
        }
        if (!c.pendingFile) {
            std::ofstream(pending.final, std::ios::binary) << audio;  // named before the kill
        }
        if (c.recordedBefore) {
            ASSERT_TRUE(db->AddAlreadyDownloaded(hash.c_str(), pending.final.c_str()));
        }
        if (c.nameTaken) {
            std::ofstream(pending.final) << "someone else's file";
        }

        EXPECT_EQ(1, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder()));
        std::vector<std::string> expected = c.files;
        if (!c.pendingFile) {
            expected = {"Song.mp3"};
        }
        EXPECT_EQ(expected, Downloaded());
        EXPECT_EQ(0u, Notes());
        if (!expected.empty() && !c.nameTaken) {
            EXPECT_EQ(audio, std::string(std::istreambuf_iterator<char>(
                                             std::ifstream(downloadFolder + "/Song.mp3", std::ios::binary).rdbuf()),
                                         {}));
        }
        EXPECT_EQ(
            c.placeOfSecondName ? FileDatabase::DownloadRecord::Recorded : FileDatabase::DownloadRecord::NotRecorded,
            db->IsDownloadRecorded("none", hash.c_str(), (downloadFolder + "/Song(1).mp3").c_str()));
    }
}

// Notes in the data folder that name files the program did not write, as another program or a
// damaged disk could leave them: the start-up repair removes each note with a warning that names
// it and leaves every file it names where it is, byte for byte, and the library's download rows as
// they were. A note of the program's own form and place beside them is still repaired.
TEST_F(DownloadRecordTest, TheStartUpRepairLeavesAloneWhatANoteNamesOutsideItsOwnDownloads) {
    Online("s1", "One");
    Online("s2", "Two");
    std::map<std::string, std::string> audio;
    {
        auto lock = fake->library().Lock();
        audio = {{"s1", fake->library().downloadTracks["s1"]}, {"s2", fake->library().downloadTracks["s2"]}};
    }
    const std::string watched = audioFolder / "Watched";
    const std::string elsewhere = audioFolder / "Elsewhere";
    const std::string outside = folder / "Outside";  // beside the download folder
    for (const std::string& made : {watched, elsewhere, outside, downloadFolder}) {
        std::filesystem::create_directories(made);
    }
    std::filesystem::create_directory_symlink(elsewhere, downloadFolder + "/Linked");
    const auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const std::string userCopy = elsewhere + "/libsong1.mp3";
    write(watched + "/Song.mp3", audio["s1"]);
    write(elsewhere + "/.Other.mp3.download", audio["s1"]);
    write(outside + "/.Up.mp3.download", audio["s1"]);
    write(downloadFolder + "/.mine.mp3.download", "a file of the user's own");
    write(elsewhere + "/.Linked.mp3.download", audio["s1"]);
    write(elsewhere + "/Target.mp3", audio["s1"]);
    std::filesystem::create_symlink(elsewhere + "/Target.mp3", downloadFolder + "/.Pointer.mp3.download");
    write(userCopy, audio["s2"]);
    const std::string hash2 = DownloadProcessor::DownloadedFileHash(userCopy);
    ASSERT_FALSE(hash2.empty());

    // s1 handed to the download and not recorded (its files would go), s2 and s3 recorded (their
    // files would take their names), as a kill leaves them.
    Queued("s1", "One");
    Queued("s2", "Two");
    Queued("s3", "Three");
    ASSERT_TRUE(db->UpdateSongDownloadStatus("s1", DOWNLOAD_QUEUE_DOWNLOADING));
    ASSERT_TRUE(db->RecordDownloaded("s2", hash2.c_str(), (downloadFolder + "/libsong1.mp3").c_str()));
    PendingDownload own;
    own.songId = "s3";
    ASSERT_TRUE(own.ChooseNames(downloadFolder + "/Three.mp3"));
    own.Release();
    write(own.pending, audio["s2"]);
    ASSERT_TRUE(db->RecordDownloaded("s3", hash2.c_str(), own.final.c_str()));

    struct Case {
        const char* name;
        const char* songId;
        std::string pending;
        std::string final;
    };
    const Case cases[] = {
        {"a watched song", "s1", watched + "/Song.mp3", downloadFolder + "/Song.mp3"},
        {"a file elsewhere", "s1", elsewhere + "/.Other.mp3.download", elsewhere + "/Other.mp3"},
        {"a path through ..", "s1", downloadFolder + "/../Outside/.Up.mp3.download",
         downloadFolder + "/../Outside/Up.mp3"},
        {"a user's pending-looking file", "s1", downloadFolder + "/.mine.mp3.download", downloadFolder + "/Song.mp3"},
        {"a folder link", "s1", downloadFolder + "/Linked/.Linked.mp3.download", downloadFolder + "/Linked/Linked.mp3"},
        {"a file link", "s1", downloadFolder + "/.Pointer.mp3.download", downloadFolder + "/Pointer.mp3"},
        {"a user's copy of a recorded track", "s2", userCopy, downloadFolder + "/libsong1.mp3"},
        {"relative paths", "s1", "Downloads/.mine.mp3.download", "Downloads/mine.mp3"},
    };
    for (const Case& c : cases) {
        const std::string bytes = std::string(c.songId) + '\0' + c.pending + '\0' + c.final + '\0';
        write(folder / (std::string(c.name) + ".pending"), bytes);
    }
    PendingDownload ownNote = own;
    ASSERT_TRUE(ownNote.WriteNote(folder.Path()));

    // Every file below the two scratch folders, with its bytes (links as links).
    const auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& top : {audioFolder.Path(), downloadFolder, outside}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
                if (entry.is_symlink()) {
                    files[entry.path()] = "-> " + std::filesystem::read_symlink(entry.path()).string();
                } else if (entry.is_regular_file()) {
                    std::ifstream in(entry.path(), std::ios::binary);
                    files[entry.path()] = std::string(std::istreambuf_iterator<char>(in), {});
                }
            }
        }
        return files;
    };
    const auto rows = [&] {
        librarytest::DbReader reader(DatabaseFile());
        return std::make_pair(Table(), reader.Rows("select MD5Hash, Description from FILESALREADYDOWNLOADED"));
    };
    std::map<std::string, std::string> before = snapshot();
    const auto rowsBefore = rows();

    testsupport::LogCapture log;
    EXPECT_EQ(9, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder()));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, folder / (std::string(c.name) + ".pending"))) << log.Dump();
    }
    EXPECT_EQ(0u, Notes());
    EXPECT_EQ(0u, log.CountContaining("was removed, and the track goes back")) << log.Dump();
    // Only the program's own download moved: from its pending name to its name.
    before.erase(own.pending);
    before[own.final] = audio["s2"];
    EXPECT_EQ(before, snapshot());
    EXPECT_EQ(rowsBefore, rows());
}

// A start after a kill between a track's record and its name, while the library's reads fail (an
// I/O error of its disk): the repair has no answer, so the file and its note stay; the next start,
// once reads work, gives the file its name.
TEST_F(DownloadRecordTest, AFailedReadAtTheRepairKeepsTheRecordedFileForTheNextStart) {
    const std::string audio = OnlineAudio("s1", "One");
    librarytest::FaultVfs vfs;  // before the library opens its connections again
    struct CloseFirst {         // the library's connections go before the file system they use
        std::unique_ptr<FileDatabase>& library;
        ~CloseFirst() { library.reset(); }
    } closeFirst{db};
    Reopen();
    Queued("s1", "One");
    std::filesystem::create_directories(downloadFolder);
    PendingDownload pending;
    pending.songId = "s1";
    ASSERT_TRUE(pending.ChooseNames(downloadFolder + "/Song.mp3"));
    pending.Release();
    ASSERT_TRUE(pending.WriteNote(folder.Path()));
    std::ofstream(pending.pending, std::ios::binary) << audio;
    const std::string hash = DownloadProcessor::DownloadedFileHash(pending.pending);
    ASSERT_TRUE(db->RecordDownloaded("s1", hash.c_str(), pending.final.c_str()));

    testsupport::LogCapture log;
    vfs.shmLockFault = SQLITE_IOERR_SHMLOCK;
    EXPECT_EQ(1, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder()));
    vfs.shmLockFault = SQLITE_OK;
    EXPECT_EQ(std::vector<std::string>{".Song.mp3.download"}, Downloaded());
    EXPECT_EQ(audio, BytesOf(pending.pending));
    EXPECT_EQ(1u, Notes());
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "cannot be read now")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("was removed")) << log.Dump();
    EXPECT_EQ(std::vector<std::string>{"s1:3"}, Table());

    Reopen();  // the next start
    EXPECT_EQ(1, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder()));
    EXPECT_EQ(std::vector<std::string>{"Song.mp3"}, Downloaded());
    EXPECT_EQ(audio, BytesOf(downloadFolder + "/Song.mp3"));
    EXPECT_EQ(0u, Notes());
    EXPECT_EQ(std::vector<std::string>{"s1:3"}, Table());
}

// A kill between a track's record and its name, where the note's place is not the download folder
// as it stands at the next start: an artist's folder inside it that is a link the person made to
// a folder elsewhere, or a download folder changed in Options since. A file whose audio is recorded
// at its place takes its name there; one the repair cannot tell as the program's (no hash to show
// it) is left as it is, its track goes back to the queue and the window names the hidden file.
// Nothing is removed, and no recorded track stays hidden without a word.
TEST_F(DownloadRecordTest, ARecordedDownloadBehindALinkOrInAFolderChangedSinceIsNamedOrSaid) {
    const std::string audio = OnlineAudio("s1", "One");
    const std::string elsewhere = audioFolder / "Kept elsewhere";
    const std::string oldFolder = folder / "Old downloads";
    struct Case {
        const char* name;
        bool link;       // the artist folder is a link to a folder elsewhere (else the folder changed)
        bool audioFile;  // the file's audio gives a hash (else bytes no reader takes)
    };
    const Case cases[] = {
        {"an artist folder that is a link", true, true},
        {"a download folder changed since", false, true},
        {"a link, a file without an audio hash", true, false},
        {"a folder changed since, a file without an audio hash", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& made : {downloadFolder, elsewhere, oldFolder}) {
            std::filesystem::remove_all(made);
            std::filesystem::create_directories(made);
        }
        ASSERT_TRUE(Sql("delete from FILESTODOWNLOAD; delete from FILESALREADYDOWNLOADED"));
        config.config.SetDownloadPath(ZynUtf8String(downloadFolder));
        const std::string runFolder = c.link ? downloadFolder : oldFolder;
        if (c.link) {
            std::filesystem::create_directory_symlink(elsewhere, downloadFolder + "/Artist");
        } else {
            std::filesystem::create_directories(oldFolder + "/Artist");
        }
        const std::string bytes = c.audioFile ? audio : std::string(40000, 'x');
        Queued("s1", "One");
        const PendingDownload pending = LeftByAKill(runFolder, runFolder + "/Artist/Song.mp3", bytes);
        const std::string hash = DownloadProcessor::DownloadedFileHash(pending.pending);
        ASSERT_EQ(c.audioFile, !hash.empty());
        ASSERT_TRUE(db->RecordDownloaded("s1", hash.c_str(), pending.final.c_str()));
        if (!c.link) {
            config.config.SetDownloadPath(ZynUtf8String(folder / "New downloads"));  // changed in Options
        }
        const size_t hiddenBefore = config.config.GetDownloadsLeftHidden().size();

        testsupport::LogCapture log;
        EXPECT_EQ(1, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder()));
        EXPECT_EQ(0u, Notes());
        if (c.audioFile) {
            EXPECT_EQ(audio, BytesOf(pending.final));
            EXPECT_FALSE(std::filesystem::exists(pending.pending));
            EXPECT_EQ(std::vector<std::string>{"s1:3"}, Table());
            EXPECT_EQ(hiddenBefore, config.config.GetDownloadsLeftHidden().size());
        } else {
            EXPECT_EQ(bytes, BytesOf(pending.pending)) << "left as it is";
            EXPECT_FALSE(std::filesystem::exists(pending.final));
            EXPECT_EQ(std::vector<std::string>{"s1:0"}, Table()) << "downloaded again";
            const std::vector<std::string> hidden = config.config.GetDownloadsLeftHidden();
            EXPECT_NE(hidden.end(), std::find(hidden.begin(), hidden.end(), pending.pending)) << "the window says where";
            EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "cannot tell as its own")) << log.Dump();
            EXPECT_EQ(1u, log.CountContaining(pending.pending + " the program cannot tell")) << log.Dump();
        }
        std::filesystem::remove(downloadFolder + "/Artist");
    }
}

// A recorded file whose audio gives no hash, still under its pending name when its run's list was
// cleared, is kept and named (whether it was recorded cannot be told, so nothing goes on a guess),
// and the log says so. A recorded file whose final name another copy of the same audio has since
// took is the second copy: only it goes.
TEST_F(DownloadRecordTest, TheRepairRemovesNothingOnAGuessAndOnlyASecondCopyOfTheSameAudio) {
    const std::string audio = OnlineAudio("s1", "One");
    std::filesystem::create_directories(downloadFolder);
    {
        SCOPED_TRACE("no audio hash, the list cleared");
        const std::string bytes(40000, 'x');
        const PendingDownload pending = LeftByAKill(downloadFolder, downloadFolder + "/Song.mp3", bytes);
        Queued("s1", "One");
        ASSERT_TRUE(db->RecordDownloaded("s1", "", pending.final.c_str()));
        ASSERT_TRUE(db->ClearSongsToDownload());

        testsupport::LogCapture log;
        EXPECT_EQ(1, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder()));
        EXPECT_EQ(std::vector<std::string>{"Song.mp3"}, Downloaded());
        EXPECT_EQ(bytes, BytesOf(pending.final));
        EXPECT_EQ(0u, Notes());
        EXPECT_EQ(0u, log.CountContaining("removed")) << log.Dump();
        EXPECT_EQ(0u, log.CountContaining("download queue")) << log.Dump();
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "gives no audio hash")) << log.Dump();
    }
    {
        SCOPED_TRACE("the same audio at its name");
        std::filesystem::remove_all(downloadFolder);
        std::filesystem::create_directories(downloadFolder);
        const PendingDownload pending = LeftByAKill(downloadFolder, downloadFolder + "/Song.mp3", audio);
        const std::string hash = DownloadProcessor::DownloadedFileHash(pending.pending);
        ASSERT_FALSE(hash.empty());
        Queued("s1", "One");
        ASSERT_TRUE(db->RecordDownloaded("s1", hash.c_str(), pending.final.c_str()));
        std::ofstream(pending.final, std::ios::binary) << audio;  // downloaded again to that name since

        EXPECT_EQ(1, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder()));
        EXPECT_EQ(std::vector<std::string>{"Song.mp3"}, Downloaded()) << "no second copy";
        EXPECT_EQ(audio, BytesOf(pending.final));
        EXPECT_EQ(0u, Notes());
    }
}

}  // namespace
