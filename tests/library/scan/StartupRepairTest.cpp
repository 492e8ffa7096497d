// What a start does to a database that another run left in a state it cannot write at once: the
// queue repairs of a start under another program's write transaction wait and are tried again with
// the open's growing wait before anything is scanned or transferred, and a -shm left read-only by a
// run that found the database file read-only gets the file's mode back, so that the library takes
// new files again. The lock is the sqlite3 program's; the read-only run is a real one, as a user
// who is not root (root writes whatever the modes say).
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "MediaFixtures.h"
#include "NoFolderMonitor.h"
#include "ShellWriteLock.h"
#include "base/StatusSignals.h"
#include "base/Trace.h"
#include "library/scan/FileScanner.h"
#include "library/scan/FileServer.h"
#include "library/scan/LocalFileDatabase.h"

using testsupport::LogCapture;

namespace librarytest {
namespace {

class StartupRepairTest : public LibraryTest {
protected:
    void SetUp() override {
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.config.SetMusicFilesSharing(0);
        config.config.SetSharedMusicFolders({PathOf(Music())});
        std::filesystem::create_directories(Music());
    }

    std::string Music() const { return folder / "music"; }

    LocalFileDatabaseParts Parts() {
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<NoMonitor>();
        parts.startBusyTimeoutMs = 50;
        parts.busyTimeoutMs = 50;
        parts.openRetryFirstSeconds = 5;
        parts.openRetryMaxSeconds = 20;
        return parts;
    }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }
};

// The rows a run handed out and never got back: an upload whose session is open, a download.
TEST_F(StartupRepairTest, QueueRepairsOfAStartUnderALockAreTriedAgainBeforeAnythingIsTransferred) {
    {
        LocalFileDatabase db(owner, DatabaseFolder(), 30, 5, 30, 32, Parts());
        ASSERT_TRUE(db.Initialize());
    }
    ASSERT_TRUE(RunSql(
        "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
        "Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, MusicUploadSelected) values (0, "
        "'/m/a.mp3', 1, 'a.mp3', '', 0, 1000, 16, 0, 1, 1, 'A', 'hash-a', 0, 1);"
        "insert into FILESTOUPLOAD (XFileId, Revision, Status, SessionUrl, UploadUrl) select Id, 1, 1, "
        "'https://up/session', '' from XFILES where FileHandle = '/m/a.mp3';"
        "insert into FILESTODOWNLOAD (songId, title, album, album_artist, artist, track_number, Status, "
        "track_size) values ('song-1', 'Title', '', '', '', 1, 1, 1000);"));

    ShellWriteLock lock(DatabaseFile());
    ASSERT_TRUE(lock.Held()) << "the sqlite3 program holds the write lock";
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    timingtest::FakeTiming waits;
    waits.onWait = [&](int64_t) {
        if (waits.Waits().size() == 3) {
            lock.Release();  // the other program commits
        }
    };
    LocalFileDatabaseParts parts = Parts();
    parts.openTiming = waits.Timing();
    LogCapture log;
    FileServer server(DatabaseFolder(), 30, 32, std::move(parts));
    // The queues as the repairs left them, read as the database is reported open (before a scan,
    // which drops the rows of files it does not find).
    long long uploadStatus = -1;
    std::vector<std::vector<std::string>> sessions;
    long long downloadStatus = -1;
    server.SetDatabaseOpened([&] {
        uploadStatus = Value("select Status from FILESTOUPLOAD");
        sessions = DbReader(DatabaseFile()).Rows("select SessionUrl from FILESTOUPLOAD");
        downloadStatus = Value("select Status from FILESTODOWNLOAD where songId = 'song-1'");
        std::lock_guard<std::mutex> hold(mutex);
        opened = true;
        changed.notify_all();
    });
    ASSERT_TRUE(server.Initialize());
    // Readable, but not repaired: nobody may use it yet.
    EXPECT_FALSE(server.IsDatabaseOpen());
    EXPECT_EQ(5, server.OpenRetryDelay());
    EXPECT_NE(std::string::npos, config.config.GetLibraryOpenProblem().find(
                                     "the start-up repair of the upload queue cannot be written: database is locked"))
        << config.config.GetLibraryOpenProblem();
    // The window and the troubleshooter say why in their own words: another program holds the library.
    EXPECT_EQ(StatusSignals::CHOICE_LIBRARY_BUSY, config.config.GetLibraryOpenCause());
    ASSERT_TRUE(server.Startup());
    {
        std::unique_lock<std::mutex> hold(mutex);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return opened; }));
    }
    server.Shutdown();
    EXPECT_TRUE(server.WaitShutdownCompletion());
    EXPECT_EQ((std::vector<int64_t>{5, 10, 20}), waits.Waits());
    EXPECT_EQ(0u, ErrorLines(log)) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "cannot be opened now: the start-up repair of the upload queue cannot be "
                                      "written: database is locked"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO,
                                      "The library database can be opened again: it opened on attempt 4, 35 seconds "
                                      "after its first refusal; scanning, uploads and downloads start"))
        << log.Dump();
    EXPECT_TRUE(config.config.GetLibraryOpenProblem().empty());
    EXPECT_EQ(0, uploadStatus);
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ("https://up/session", sessions[0][0]);
    EXPECT_EQ(0, downloadStatus);
    signals.RunAll();
}

// What the open gives the file beyond its schema (a trigger of the change counters, an index of
// the program's own, the refused files' table), missing at a start under another program's write
// transaction: the start goes on without it, the spell is named in one ERROR, and it is made once
// the lock is gone and the retry's wait is over, at a pass of the same run.
TEST_F(StartupRepairTest, WhatTheOpenMakesIsMadeOnceALockAtTheStartGoes) {
    const std::string index = FileDatabase::KeptIndexNames().at(0);
    const struct Missing {
        const char* what;
        std::string name;
        std::string drop;
    } cases[] = {
        {"a counter trigger", "XFILES_LISTING_COUNTED", "drop trigger XFILES_LISTING_COUNTED;"},
        {"a kept index", index, "drop index " + index + ";"},
        {"the refused files' table", "REFUSEDFILES", "drop table REFUSEDFILES;"},
    };
    for (const Missing& missing : cases) {
        SCOPED_TRACE(missing.what);
        auto parts = [&] {
            LocalFileDatabaseParts made = Parts();
            made.startBusyTimeoutMs = 0;
            made.busyTimeoutMs = 0;
            return made;
        };
        {
            LocalFileDatabase db(owner, DatabaseFolder(), 30, 5, 30, 32, parts());
            ASSERT_TRUE(db.Initialize());
        }
        ASSERT_TRUE(RunSql(missing.drop));
        const std::string present = "select count(*) from sqlite_master where name = '" + missing.name + "'";
        ASSERT_EQ(0, Value(present));
        auto lock = std::make_unique<ShellWriteLock>(DatabaseFile());
        ASSERT_TRUE(lock->Held());
        LogCapture log;
        LocalFileDatabase db(owner, DatabaseFolder(), 30, 5, 30, 32, parts());
        ASSERT_TRUE(db.Initialize());
        db.KeepWhatTheOpenMakes();
        EXPECT_EQ(0, Value(present));
        if (missing.name == "XFILES_LISTING_COUNTED") {
            EXPECT_EQ(1, db.ChangeVersion(FileDatabase::kRoots) % 2);  // the data version answers
        }
        lock->Release();
        clock.now += 4;
        db.KeepWhatTheOpenMakes();
        EXPECT_EQ(0, Value(present)) << "made again only once the retry's wait is over";
        clock.now += 1;
        db.Scan();
        EXPECT_EQ(1, Value(present));
        EXPECT_EQ(0, db.ChangeVersion(FileDatabase::kRoots) % 2);  // the counters count
        EXPECT_EQ(0u, ErrorLines(log)) << log.Dump();
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "cannot be stored in the library database")) << log.Dump();
        EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "The library database can be written again")) << log.Dump();
        clock.now += 30;
    }
}

// The user who runs the program (not root, whom no mode stops) once had a read-only library file:
// the run opened it and left a -shm with the file's mode 0444. The file is writable again; the next
// start gives the -shm the file's mode, and a new song is scanned into the library, waiting for its
// upload. Run in a child process as that user.
TEST_F(StartupRepairTest, AShmLeftReadOnlyByAReadOnlyRunGetsTheFilesModeAndTheLibraryTakesNewSongs) {
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    mediatest::WriteBytes(Music() + "/first.mp3", mediatest::LameMp3(1.5));
    const std::string later = folder / "later.mp3";
    mediatest::WriteBytes(later, mediatest::LameMp3(2.0));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        ASSERT_EQ(0, lchown(entry.path().c_str(), user, group));
    }
    ASSERT_EQ(0, chown(folder.Path().c_str(), user, group));
    const std::string file = DatabaseFile();
    const std::string shm = file + "-shm";

    auto start = [&](bool scanLater) -> int {
        LocalFileDatabase db(owner, DatabaseFolder(), 30, 5, 30, 32, Parts());
        if (!db.Initialize()) {
            return 10;
        }
        struct stat info {};
        if (scanLater && (stat(shm.c_str(), &info) != 0 || (info.st_mode & 0777) != 0644)) {
            return 13;  // the -shm has the file's mode again
        }
        if (scanLater && std::rename(later.c_str(), (Music() + "/later.mp3").c_str()) != 0) {
            return 11;
        }
        clock.now += 60;
        db.Scan();
        return db.ScanRetryDelay() == 0 ? 0 : 12;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)) {
            _exit(1);
        }
        if (start(false) != 0) {
            _exit(2);  // the first run scans
        }
        // A backup restored with other permissions: the file is read-only for a run.
        unlink(shm.c_str());
        if (chmod(file.c_str(), 0444) != 0) {
            _exit(3);
        }
        {
            LocalFileDatabase db(owner, DatabaseFolder(), 30, 5, 30, 32, Parts());
            db.Initialize();
            clock.now += 60;
            db.Scan();
        }
        struct stat left {};
        if (stat(shm.c_str(), &left) != 0 || (left.st_mode & 0777) != 0444) {
            _exit(4);  // the read-only run leaves the -shm behind, read-only
        }
        // The user's repair.
        if (chmod(file.c_str(), 0644) != 0) {
            _exit(5);
        }
        _exit(start(true));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(0, WEXITSTATUS(status)) << "the step that failed (see the test)";
    EXPECT_EQ(2, Value("select count(*) from XFILES where IsFolder = 0 and RevisionDeleted is null and "
                       "MusicUploadStatus = 0 and MusicUploadSelected = 1"));
    EXPECT_EQ(1, Value("select count(*) from XFILES where FileHandle like '%later.mp3'"));
}

}  // namespace
}  // namespace librarytest
