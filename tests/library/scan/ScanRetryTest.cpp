// A folder scan that meets a database it cannot use this time (another program's write transaction,
// an I/O error) loses nothing: it goes through the library's one write retry, which names the cause
// in a WARN (and a WARN for each later failed pass; the spell's one ERROR comes only once it has
// lasted two minutes) and tells the window that the uploads wait; the pass keeps its folders and is tried again after a
// growing wait until it succeeds, and the files that arrived meanwhile then reach the library without any other change.
// The real scanner and the real folder monitor over MP3 files made by lame; the lock is taken by the sqlite3 program in
// a process of its own, the I/O error is injected under SQLite.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "FaultVfs.h"
#include "FileDatabaseTestSupport.h"
#include "LibraryWriteNews.h"
#include "MediaFixtures.h"
#include "ShellWriteLock.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "library/scan/FileScanner.h"
#include "library/scan/LocalFileDatabase.h"

using testsupport::LogCapture;

namespace librarytest {
namespace {

using WindowNews = testsupport::LibraryWriteNews;

// Monitoring unavailable: every pass past the scan interval scans.
class NoMonitor : public FolderChangeMonitor {
public:
    void ResetDirectories(const std::vector<ZynFilePath>&) override {}
    bool GetChangedDirectories(std::vector<ZynFilePath>&) override { return false; }
};

class ScanRetryTest : public LibraryTest {
protected:
    void SetUp() override {
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.config.SetMusicFilesSharing(0);
        config.config.SetSharedMusicFolders({PathOf(Music())});
        std::filesystem::create_directories(Music());
    }
    void TearDown() override { db.reset(); }

    // The database over the music folder; `monitor` none: the folder monitor on inotify.
    void Open(int busyTimeoutMs, std::unique_ptr<FolderChangeMonitor> monitor = nullptr) {
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::move(monitor);
        parts.busyTimeoutMs = busyTimeoutMs;
        parts.openRetryFirstSeconds = 5;
        parts.openRetryMaxSeconds = 20;
        parts.scannerFactory = [this](ScannerDatabase& view, bool initialScan, int64_t lastScan) {
            auto scanner = std::make_unique<FileScanner>(view, initialScan, lastScan);
            scanner->SetPacer(std::make_unique<Pacer>(
                10, 50,
                [this] {
                    if (onWalk) {
                        onWalk();
                    }
                    return tick += tickStep;
                },
                [](unsigned) {}));
            return scanner;
        };
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 5, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
    }

    std::string Music() const { return folder / "music"; }
    // An MP3 of its own audio in the music folder.
    void AddSong(const std::string& name) {
        mediatest::WriteBytes(Music() + "/" + name, mediatest::LameMp3(1.5 + 0.25 * songs++));
    }
    void Pass(int64_t seconds) {
        clock.now += seconds;
        db->Scan();
        signals.RunAll();
    }
    // The live files: name -> id.
    std::map<std::string, long long> Live() {
        std::map<std::string, long long> live;
        for (const auto& row : DbReader(DatabaseFile())
                                   .Rows("select FileHandle, Id from XFILES where RevisionDeleted is null and "
                                         "IsFolder = 0")) {
            live[row[0]] = std::stoll(row[1]);
        }
        return live;
    }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }

    // A collection of two songs, scanned and uploaded.
    void UploadedCollection() {
        AddSong("one.mp3");
        AddSong("two.mp3");
        Pass(1);
        ASSERT_EQ(2u, Live().size());
        ASSERT_TRUE(
            RunSql("update XFILES set ServerId = 'srv-' || Id, MusicUploadStatus = 2 where IsFolder = 0; "
                   "update REVISIONS set Uploaded = 1;"));
        signals.updatedRevisions.clear();
    }

    // The three songs that arrived are in the library, with the two there before, in revisions
    // waiting for their upload and announced; nothing was recorded deleted.
    void ExpectArrivedSongsQueued(const std::map<std::string, long long>& before) {
        std::map<std::string, long long> live = Live();
        ASSERT_EQ(5u, live.size());
        for (const auto& [name, id] : before) {
            EXPECT_EQ(id, live[name]) << name;
        }
        EXPECT_EQ(0, Value("select count(*) from XFILEDELETIONS"));
        EXPECT_EQ(3, Value("select count(*) from XFILES where FileHandle like 'new%' and MusicUploadStatus = 0 and "
                           "MusicUploadSelected = 1 and length(MD5Hash) = 22"));
        const std::vector<int> waiting = db->GetRevisionsToUpload(0);
        ASSERT_FALSE(waiting.empty());
        EXPECT_EQ(3, Value("select count(*) from XFILES where FileHandle like 'new%' and RevisionAdded >= " +
                           std::to_string(waiting.front())));
        ASSERT_FALSE(signals.updatedRevisions.empty());
        EXPECT_EQ(waiting.back(), signals.updatedRevisions.back().first);
    }

    uint64_t tick = 0;
    uint64_t tickStep = 50;        // 0: the scanner's pacer never sleeps, so never commits first
    std::function<void()> onWalk;  // called as the scanner paces itself
    int songs = 0;
    std::unique_ptr<LocalFileDatabase> db;
};

// Songs copied into a watched folder while the database cannot be used reach the library once it
// can, without any other change: for another program's write transaction and for an I/O error.
TEST_F(ScanRetryTest, SongsThatArriveWhileTheDatabaseCannotBeUsedGetInOnceItCan) {
    enum class Fault { AnotherProgramsLock, WriteError, WriteErrorDuringTheWalk, CommitOnAnotherThread };
    struct Case {
        const char* name;
        Fault fault;
        const char* cause;  // in the one ERROR line
        StatusSignals::ChoiceFailure shown;  // the cause the window shows
    } cases[] = {
        {"another program's write transaction", Fault::AnotherProgramsLock, "database is locked (SQLITE_BUSY, 5)",
         StatusSignals::CHOICE_LIBRARY_BUSY},
        {"writes that fail", Fault::WriteError, "disk I/O error (SQLITE_IOERR_WRITE, 778)",
         StatusSignals::CHOICE_OTHER_FAILURE},
        // The pass's first write goes through; its batch of new rows cannot be committed.
        {"writes that fail once the walk runs", Fault::WriteErrorDuringTheWalk,
         "disk I/O error (SQLITE_IOERR_WRITE, 778)", StatusSignals::CHOICE_OTHER_FAILURE},
        // Another thread borrows a connection while the walk's batch is open, and its commit of
        // that batch fails.
        {"the batch's commit on another thread failing", Fault::CommitOnAnotherThread,
         "disk I/O error (SQLITE_IOERR_WRITE, 778)", StatusSignals::CHOICE_OTHER_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Music());
        std::filesystem::create_directories(Music());
        std::filesystem::remove(DatabaseFile());
        std::filesystem::remove(DatabaseFile() + "-wal");
        std::filesystem::remove(DatabaseFile() + "-shm");
        FaultVfs vfs;  // before the database opens its connections
        Open(200);
        UploadedCollection();
        const std::map<std::string, long long> before = Live();

        std::optional<ShellWriteLock> lock;
        LogCapture log;
        WindowNews window;
        size_t otherThreadErrors = 0;  // what the other thread logs of its failed commit
        bool committedElsewhere = false;
        switch (c.fault) {
            case Fault::AnotherProgramsLock:
                lock.emplace(DatabaseFile());
                ASSERT_TRUE(lock->Held());
                break;
            case Fault::WriteError:
                vfs.writeFault = SQLITE_IOERR_WRITE;
                break;
            case Fault::WriteErrorDuringTheWalk:
                onWalk = [&vfs] { vfs.writeFault = SQLITE_IOERR_WRITE; };
                break;
            case Fault::CommitOnAnotherThread:
                tickStep = 0;
                db->SetBatchClock([] { return uint64_t{0}; });
                onWalk = [&] {
                    if (committedElsewhere || !db->OpenRevisionHasChanges()) {
                        return;
                    }
                    committedElsewhere = true;
                    vfs.writeFault = SQLITE_IOERR_WRITE;
                    const size_t before = ErrorLines(log);
                    std::thread([this] { DatabaseHandle handle(db->GetDatabase()); }).join();
                    otherThreadErrors = ErrorLines(log) - before;
                };
                break;
        }
        AddSong("new1.mp3");
        AddSong("new2.mp3");
        AddSong("new3.mp3");
        // The folder monitor reports the folder; the pass that scans it fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (db->ScanRetryDelay() == 0 && std::chrono::steady_clock::now() < deadline) {
            Pass(1);
        }
        ASSERT_EQ(5, db->ScanRetryDelay()) << log.Dump();
        EXPECT_EQ(c.fault == Fault::CommitOnAnotherThread, otherThreadErrors > 0);
        EXPECT_EQ(0u, ErrorLines(log) - otherThreadErrors) << log.Dump();
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, std::string("The library database cannot be written now: ") + c.cause +
                                                   ". The folder scan cannot be stored in the library database <" +
                                                   DatabaseFile() +
                                                   "> meanwhile: it is kept and written again in 5 seconds (the wait "
                                                   "growing up to 20 seconds while the database cannot be written)"))
            << log.Dump();
        const std::string waiting = "uploads waiting " + std::to_string(c.shown);
        EXPECT_EQ(std::vector<std::string>{waiting}, window.Seen());
        EXPECT_EQ(before, Live());
        EXPECT_FALSE(db->IsFullUpdateOpen());

        // Nothing is scanned until the wait is over; then the pass fails again, says so at WARN
        // (the spell has its ERROR) and waits longer.
        log.Clear();
        Pass(4);
        EXPECT_EQ(0u, ErrorLines(log)) << log.Dump();
        Pass(1);
        EXPECT_EQ(0u, ErrorLines(log)) << log.Dump();
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, std::string("The library database still cannot be written (") +
                                                   c.cause + ", attempt 2): the folder scan is written again in 10 "
                                                   "seconds"))
            << log.Dump();
        EXPECT_EQ(10, db->ScanRetryDelay());
        EXPECT_EQ(before, Live());

        // The cause goes; nothing else changes: the next retry brings the songs in.
        if (lock) {
            lock->Release();
        }
        onWalk = nullptr;
        vfs.writeFault = SQLITE_OK;
        Pass(9);
        EXPECT_EQ(before, Live());
        Pass(1);
        EXPECT_EQ(0, db->ScanRetryDelay());
        EXPECT_EQ(0u, ErrorLines(log)) << log.Dump();
        EXPECT_EQ(1u, log.Count(TRACE_INFO,
                                "The library database can be written again: the folder scan was written on attempt "
                                "3, 15 seconds after its first refusal"))
            << log.Dump();
        EXPECT_EQ((std::vector<std::string>{waiting, "uploads idle"}), window.Seen());
        ExpectArrivedSongsQueued(before);

        // Settled: a later pass finds nothing to do.
        const long long revisions = Value("select count(*) from REVISIONS");
        Pass(30);
        EXPECT_EQ(revisions, Value("select count(*) from REVISIONS"));
        db.reset();
        tickStep = 50;
    }
}

// The waits grow as the start-up open's do, up to the longest. Each failed pass is a WARN while
// waiting may mend it; the first to fail once the spell has lasted two minutes is its one ERROR,
// which says what mends it, and the passes after it are WARNs again.
TEST_F(ScanRetryTest, TheWaitGrowsUpToTheLongest) {
    Open(50, std::make_unique<NoMonitor>());
    UploadedCollection();
    ShellWriteLock lock(DatabaseFile());
    ASSERT_TRUE(lock.Held());
    AddSong("new1.mp3");
    LogCapture log;
    std::vector<int64_t> waits;
    std::vector<size_t> errors;
    for (int pass = 0; pass < 10; ++pass) {
        Pass(db->ScanRetryDelay() + 30);
        waits.push_back(db->ScanRetryDelay());
        errors.push_back(ErrorLines(log));
    }
    EXPECT_EQ((std::vector<int64_t>{5, 10, 20, 20, 20, 20, 20, 20, 20, 20}), waits);
    // The ninth pass fails after the waits of 5, 10 and six times 20 seconds, 135 in all (375
    // seconds of the clock after the first: each pass here comes 30 s after its wait).
    EXPECT_EQ((std::vector<size_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1}), errors) << log.Dump();
    EXPECT_EQ(1u, log.Count(TRACE_WARNING,
                            "The library database cannot be written now: database is locked "
                            "(SQLITE_BUSY, 5). The folder scan cannot be stored in the library "
                            "database <" +
                                DatabaseFile() +
                                "> meanwhile: it is kept and written again in 5 seconds (the wait "
                                "growing up to 20 seconds while the database cannot be written)"))
        << log.Dump();
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "The library database <" + DatabaseFile() +
                                             "> has refused to be written for 375 seconds: database is locked "
                                             "(SQLITE_BUSY, 5). The folder scan still waits (attempt 9, the next in "
                                             "20 seconds); it goes on once the program that holds it (a backup tool, "
                                             "an indexer, sqlite3) lets go of it"))
        << log.Dump();
    EXPECT_EQ(8u, log.CountContaining(TRACE_WARNING, "The library database still cannot be written")) << log.Dump();
    EXPECT_EQ(2u, Live().size());
    EXPECT_FALSE(db->IsFullUpdateOpen());
}

// A lock that another program lets go of within the busy wait costs no failure at all: the pass
// waits for it and goes on.
TEST_F(ScanRetryTest, APassWaitsForAShortLock) {
    Open(5000, std::make_unique<NoMonitor>());
    UploadedCollection();
    const std::map<std::string, long long> before = Live();
    ShellWriteLock lock(DatabaseFile());
    ASSERT_TRUE(lock.Held());
    AddSong("new1.mp3");
    LogCapture log;
    std::thread release([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.Release();
    });
    Pass(31);  // the first write of the pass meets the lock
    release.join();
    EXPECT_EQ(0u, ErrorLines(log)) << log.Dump();
    EXPECT_EQ(0, db->ScanRetryDelay());
    EXPECT_EQ(3u, Live().size());
    EXPECT_EQ(1u, log.CountContaining("scanFiles(): **** Local file scan successful after"));
}

}  // namespace
}  // namespace librarytest
