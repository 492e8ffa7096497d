/*
 * Tests the local file database's scan cycle: the decision to keep or rebuild a stored database,
 * interval setup, which folders a sharing source scans, folder-change monitoring, revisions, and
 * how failures and shutdowns end a pass, plus the server thread that runs passes. A fake folder
 * monitor and a scripted scanner are injected through LocalFileDatabaseParts. Each shares a State
 * or ScanScript with the fixture through a shared_ptr, so a test can script results and read back
 * calls while the database owns the objects. Tests call Open, then Scan, then check the SQLite
 * file through DbReader along with the config, log and signal recorders. A second fixture drives
 * the database's own scanner over audio files made with command-line encoders.
 */
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "library/scan/FileServer.h"
#include "library/scan/LocalFileDatabase.h"

using testsupport::LogCapture;
using Rows = std::vector<std::vector<std::string>>;

namespace librarytest {
namespace {

// Folder monitor driven by the shared State: a test queues changed folders or marks monitoring
// unavailable, and reads back each ResetDirectories call and whether the monitor was destroyed.
class FakeMonitor : public FolderChangeMonitor {
public:
    // Outlives the monitor, so a test can still read resets and ended after the database has
    // destroyed it.
    struct State {
        bool available = true;
        std::vector<ZynFilePath> changed;
        // One entry per ResetDirectories call, holding the folders as UTF-8 text so a test can
        // compare them with plain string vectors.
        std::vector<std::vector<std::string>> resets;
        bool ended = false;
    };
    explicit FakeMonitor(std::shared_ptr<State> state) : _state(std::move(state)) {}
    // Setting ended here lets a test see when the owner destroys the monitor, not just when the
    // server object goes away.
    ~FakeMonitor() override { _state->ended = true; }
    void ResetDirectories(const std::vector<ZynFilePath>& folders) override {
        std::vector<std::string> texts;
        for (const ZynFilePath& f : folders) {
            texts.push_back(ZynUtf8String(f).data());
        }
        _state->resets.push_back(texts);
    }
    // The output is cleared first, so the caller sees no stale folders even when false is
    // returned.
    bool GetChangedDirectories(std::vector<ZynFilePath>& changed) override {
        changed.clear();
        if (!_state->available) {
            return false;
        }
        // The swap hands over the queued folders and empties the queue, so each change is reported
        // to only one pass.
        changed.swap(_state->changed);
        return true;
    }

private:
    std::shared_ptr<State> _state;
};

// A scripted folder scanner: each root scan inserts the files the test put under that folder.
struct ScanScript {
    // One record per root scan, kept in call order for the tests to check.
    struct Call {
        std::string folder;
        bool newRoot;
        bool rescan;
        std::string relativeName;
    };
    // Keyed by the folder text exactly as the scanner receives it, trailing slash included; a
    // folder with no entry inserts no files.
    std::map<std::string, std::vector<std::string>> filesByFolder;
    // Read with operator[], so a folder never listed counts as not failing.
    std::map<std::string, bool> failFolder;
    // Only folders listed here overwrite the caller's lockedFileSkipTime.
    std::map<std::string, int64_t> skipTimeByFolder;
    std::vector<Call> calls;
    int made = 0;
    // Runs at the start of each root scan, before any file is inserted; tests use it to trigger a
    // shutdown or wake a waiting thread.
    std::function<void()> onScan;
};

// Scanner that records each root scan and inserts the scripted files through the database's own
// ScannerDatabase view, so revisions and deletions come from the real database code.
class ScriptedScanner : public LibraryScanner {
public:
    ScriptedScanner(ScannerDatabase& db, std::shared_ptr<ScanScript> script) : _db(db), _script(std::move(script)) {}
    bool Scan(unsigned rootId, bool newRoot, const ZynFilePath& folder, int, const std::string& relativeName,
              bool rescan, int64_t& lockedFileSkipTime) override {
        const std::string name = ZynUtf8String(folder).data();
        _script->calls.push_back({name, newRoot, rescan, relativeName});
        if (_script->onScan) {
            _script->onScan();
        }
        for (const std::string& file : _script->filesByFolder[name]) {
            // The same fixed numbers are passed on every pass, so only the database's own checks
            // decide whether a file is inserted again.
            if (_db.IsFileToBeScannedAndInserted(rootId, newRoot, PathOf(file), 1600000000, 1000, false)) {
                _db.InsertFile(rootId, newRoot, PathOf(file), MusicRecord(file, name + "/" + file), true);
            }
        }
        auto skip = _script->skipTimeByFolder.find(name);
        if (skip != _script->skipTimeByFolder.end()) {
            lockedFileSkipTime = skip->second;
        }
        // A scripted failure is returned only after that folder's files were inserted, so its
        // additions still reach a revision.
        return !_script->failFolder[name];
    }
    // The track-map overload succeeds without doing anything.
    bool Scan(const TrackInfoMap&, int64_t&) override { return true; }

private:
    ScannerDatabase& _db;
    std::shared_ptr<ScanScript> _script;
};

// Fixture that rebuilds the database on demand. Each Open builds a new FakeMonitor over the same
// State, so queued changes and recorded resets carry across reopens.
class LocalFileDatabaseTest : public LibraryTest {
protected:
    // Each test starts as the same user with sharing source 0; tests that change these set them
    // again before Open.
    void SetUp() override {
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.config.SetMusicFilesSharing(0);
    }
    // The database is destroyed before the base fixture is torn down.
    void TearDown() override { db.reset(); }

    // The one interval is passed as the scan, root-check and import intervals, and 32 as the
    // per-revision change limit; for 30 the start-up log reports rootCheckInterval=5.
    void Open(unsigned scanInterval = 30) {
        db.reset();
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<FakeMonitor>(monitor);
        // The factory holds its own copy of the shared script, so scanners it makes keep the
        // script alive.
        auto script = this->script;
        parts.scannerFactory = [script](ScannerDatabase& view, bool, int64_t) {
            ++script->made;
            return std::make_unique<ScriptedScanner>(view, script);
        };
        // The importer factory only records the sources it was asked for and returns no importer.
        parts.importerFactory = [this](int source) {
            importerAsked.push_back(source);
            return std::unique_ptr<MusicImporter>();
        };
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), scanInterval, scanInterval, scanInterval, 32,
                                                 std::move(parts));
        // An ASSERT inside a helper only returns from the helper, so the calling test goes on
        // after a failed Initialize.
        ASSERT_TRUE(db->Initialize());
    }
    // Stores the shared music folders in the config; the database sees them on its next Scan.
    void Folders(const std::vector<std::string>& folders) {
        std::vector<ZynFilePath> paths;
        for (const std::string& f : folders) {
            paths.push_back(PathOf(f));
        }
        config.config.SetSharedMusicFolders(paths);
    }
    // One row per revision: its number, the files it added and the files it deleted.
    Rows Revisions() {
        return DbReader(DatabaseFile()).Rows("select Revision, Additions, Deletions from REVISIONS order by Revision");
    }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }

    std::shared_ptr<FakeMonitor::State> monitor = std::make_shared<FakeMonitor::State>();
    std::shared_ptr<ScanScript> script = std::make_shared<ScanScript>();
    std::vector<int> importerAsked;
    std::unique_ptr<LocalFileDatabase> db;
};

// The upload count and first-scan flag are set beforehand so the test can check that creating a
// database resets them to 0 and false.
TEST_F(LocalFileDatabaseTest, NewDatabaseRecordsItsSettings) {
    config.config.SetMusicFilesUploaded(7);
    config.config.SetFirstScanComplete(true);
    LogCapture log;
    Open();
    EXPECT_TRUE(db->IsNewDatabase());
    const std::string user = "someone@example.invalid";
    // A new database stores source 0 for music, 1 for the other three types, and the hash of the
    // user name.
    EXPECT_EQ((Rows{{"0", "1", "1", "1", StringUtils::HashString(user.data(), static_cast<int>(user.size()))}}),
              DbReader(DatabaseFile())
                  .Rows("select MusicFileSharingType, PlaylistSharingType, PhotoFileSharingType, "
                        "VideoFileSharingType, UserId from CONFIGS"));
    EXPECT_EQ(0, config.config.GetMusicFilesUploaded());
    EXPECT_FALSE(config.config.GetFirstScanComplete());
    EXPECT_EQ(1u, log.Count(TRACE_INFO,
                            "Local File Database initialized with scanInterval=30 and rootCheckInterval=5 "
                            "and importInterval=30 and maxChangePerDelta=32"));
}

// Each case stores a database under one source and user, adds a MARKER table, reopens under the
// case's source, and checks by the marker whether the file was kept. For example, 1 -> 3 keeps it
// and updates the source to 3, while 0 -> 2, another user, or a missing CONFIGS row rebuilds it.
TEST_F(LocalFileDatabaseTest, ResetDecision) {
    struct Case {
        int storedSource;
        const char* storedUser;
        bool configsRow;
        int source;
        bool rebuilt;
        int sourceAfter;
    } cases[] = {
        {1, "someone@example.invalid", true, 3, false, 3}, {0, "someone@example.invalid", true, 2, true, 2},
        {0, "other@example.invalid", true, 0, true, 0},    {0, "someone@example.invalid", false, 0, true, 0},
        {4, "someone@example.invalid", true, 4, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.storedSource << " -> " << c.source);
        db.reset();
        // Removing the file makes the first Open of each case create a fresh database.
        std::remove(DatabaseFile().c_str());
        config.config.SetMusicFilesSharing(c.storedSource);
        config.config.SetUsername(ZynUtf8String(c.storedUser));
        Open();
        // MARKER survives only if the database is kept; deleting the CONFIGS row tests a database
        // with no stored settings.
        ASSERT_TRUE(RunSql(std::string("create table MARKER (x);") + (c.configsRow ? "" : "delete from CONFIGS;")));
        db.reset();
        config.config.SetMusicFilesSharing(c.source);
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        Open();
        EXPECT_EQ(c.rebuilt, db->IsNewDatabase());
        EXPECT_EQ(c.rebuilt ? 0 : 1, Value("select count(*) from sqlite_master where name = 'MARKER'"));
        EXPECT_EQ(c.sourceAfter, Value("select MusicFileSharingType from CONFIGS"));
    }
}

// With a scan interval of 30 or 200 the root-check interval is 5, and with 3 it is 3. The wait
// between server passes is 5, 10 and 5 seconds for the three cases.
TEST_F(LocalFileDatabaseTest, IntervalsImporterAndQueueRepair) {
    struct Case {
        unsigned scan;
        unsigned rootCheck;
        int64_t wait;
    } cases[] = {{30, 5, 5}, {200, 5, 10}, {3, 3, 5}};
    for (const Case& c : cases) {
        Open(c.scan);
        EXPECT_EQ(c.scan, db->ScanInterval());
        EXPECT_EQ(c.rootCheck, db->RootCheckInterval());
        EXPECT_EQ(c.scan, db->ImportInterval());
        EXPECT_EQ(c.wait, FileServer::PassWaitSeconds(c.scan));
    }
    // Each source opens a fresh database once; of these, only sources 2 and 3 ask for an importer.
    for (int source : {-1, 0, 1, 2, 3, 4}) {
        config.config.SetMusicFilesSharing(source);
        db.reset();
        std::remove(DatabaseFile().c_str());
        Open();
    }
    EXPECT_EQ((std::vector<int>{2, 3}), importerAsked);

    // An upload row stored with Status 1 comes back with Status 0 after the reopen, while its
    // SessionUrl is kept.
    ASSERT_TRUE(RunSql("insert into FILESTOUPLOAD values (1, 2, 1, 's', 'u');"));
    db.reset();
    Open();
    EXPECT_EQ((Rows{{"0", "s"}}), DbReader(DatabaseFile()).Rows("select Status, SessionUrl from FILESTOUPLOAD"));
}

// Source 0 scans the shared folders, 4 scans the My Music folder, and -1 and 1 scan nothing and
// create no roots. Each run starts from a new file, so the single root is always new.
TEST_F(LocalFileDatabaseTest, ScanDispatchBySource) {
    for (int source : {-1, 1, 0, 4}) {
        SCOPED_TRACE(source);
        config.config.SetMusicFilesSharing(source);
        Folders({"/music/a"});
        config.config.SetMyMusicFolder(PathOf("/home/me/Music"));
        db.reset();
        std::remove(DatabaseFile().c_str());
        script->calls.clear();
        Open();
        db->Scan();
        if (source == 0 || source == 4) {
            ASSERT_EQ(1u, script->calls.size());
            EXPECT_EQ(source == 0 ? "/music/a" : "/home/me/Music", script->calls[0].folder);
            EXPECT_TRUE(script->calls[0].newRoot);
        } else {
            EXPECT_TRUE(script->calls.empty());
            EXPECT_EQ(0, Value("select count(*) from ROOTS"));
        }
    }
    // With source 4 and an empty My Music folder, the pass warns once and scans nothing.
    LogCapture log;
    config.config.SetMusicFilesSharing(4);
    config.config.SetMyMusicFolder(ZynFilePath());
    db.reset();
    std::remove(DatabaseFile().c_str());
    Open();
    db->Scan();
    EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Could not find My Music folder, and it is the selected method."));
}

// Interval 30 throughout: the first pass is at 0, the quiet check at 10, the reported change at
// 20, and without monitoring nothing is scanned at 30 (10 s after that pass), while the pass at 60
// (40 s after) scans both roots.
TEST_F(LocalFileDatabaseTest, MonitoringDecidesWhenToScan) {
    Folders({"/music/a", "/music/b"});
    script->filesByFolder["/music/a"] = {"a1.mp3"};
    Open();
    db->Scan();  // first pass: both roots new
    ASSERT_EQ(2u, script->calls.size());
    script->calls.clear();

    // Monitoring on, nothing reported: roots compared, nothing scanned.
    clock.now += 10;
    db->Scan();
    EXPECT_TRUE(script->calls.empty());

    // A reported change scans that root with changedDir and rescan.
    clock.now += 10;
    monitor->changed = {PathOf("/music/b")};
    db->Scan();
    ASSERT_EQ(2u, script->calls.size());
    // With a change reported, both roots are visited; only the reported one is rescanned and
    // passed its last path part as the relative name.
    EXPECT_FALSE(script->calls[0].rescan);  // /music/a unchanged
    EXPECT_TRUE(script->calls[1].rescan);
    EXPECT_EQ("b", script->calls[1].relativeName);
    script->calls.clear();

    // Monitoring unavailable: a scan every scan interval.
    monitor->available = false;
    clock.now += 10;
    db->Scan();
    EXPECT_TRUE(script->calls.empty());
    clock.now += 30;
    db->Scan();
    EXPECT_EQ(2u, script->calls.size());
}

// a holds two files and b one, so the first pass writes revision 2 with 2 additions and revision 3
// with 1.
TEST_F(LocalFileDatabaseTest, RemovedAndReaddedFolders) {
    Folders({"/music/a", "/music/b"});
    script->filesByFolder["/music/a"] = {"a1.mp3", "a2.mp3"};
    script->filesByFolder["/music/b"] = {"b1.mp3"};
    Open();
    db->Scan();
    script->calls.clear();
    monitor->resets.clear();
    // Signals queued by the first pass are delivered and cleared, so later checks see only new
    // ones.
    signals.RunAll();
    signals.updatedRevisions.clear();

    // One folder removed, nothing reported: a deletion revision, no scan, monitor on the other.
    Folders({"/music/b"});
    clock.now += 10;
    db->Scan();
    EXPECT_TRUE(script->calls.empty());
    // Dropping /music/a stamps its 2 files in revision 4 and resets the monitor to the folders
    // still shared.
    EXPECT_EQ((Rows{{"2", "2", "0"}, {"3", "1", "0"}, {"4", "0", "2"}}), Revisions());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"/music/b"}}), monitor->resets);
    // The estimation status equals the count of files still live, here 1, as it equals 41 in the
    // publishing test.
    EXPECT_EQ(1, config.config.GetMusicEstimationStatus());

    // Back again: revived, scanned with newRoot false; a new one with newRoot true.
    Folders({"/music/a", "/music/b", "/music/c"});
    clock.now += 10;
    db->Scan();
    ASSERT_EQ(3u, script->calls.size());
    EXPECT_EQ("/music/a", script->calls[0].folder);
    EXPECT_FALSE(script->calls[0].newRoot);
    EXPECT_EQ("/music/c", script->calls[1].folder);
    EXPECT_TRUE(script->calls[1].newRoot);
    // The returning folder reuses its old ROOTS row rather than adding a second one.
    EXPECT_EQ(1, Value("select count(*) from ROOTS where Directory = '/music/a'"));
}

// A locked-file skip time reported by the first root forces a pass even though monitoring reports
// nothing: it has not come 200 s later, but has by 301 s, and it scans both roots.
TEST_F(LocalFileDatabaseTest, LockedFileSkippedInTheFirstRootForcesARescan) {
    Folders({"/music/a", "/music/b"});
    Open();
    script->skipTimeByFolder["/music/a"] = clock.now;  // a locked file in the first root
    db->Scan();
    script->skipTimeByFolder.clear();
    script->calls.clear();
    clock.now += 200;
    db->Scan();
    EXPECT_TRUE(script->calls.empty());
    clock.now += 101;
    db->Scan();
    EXPECT_EQ(2u, script->calls.size());
}

// b fails after inserting its file, so a and b each give a revision of 1 addition, c is never
// visited, and the failed update is closed without marking the first scan complete or publishing a
// selection.
TEST_F(LocalFileDatabaseTest, FailedRootAbortsTheRest) {
    Folders({"/music/a", "/music/b", "/music/c"});
    script->filesByFolder["/music/a"] = {"a1.mp3"};
    script->filesByFolder["/music/b"] = {"b1.mp3"};
    script->filesByFolder["/music/c"] = {"c1.mp3"};
    script->failFolder["/music/b"] = true;
    Open();
    LogCapture log;
    db->Scan();
    EXPECT_EQ(2u, script->calls.size());
    EXPECT_EQ((Rows{{"2", "1", "0"}, {"3", "1", "0"}}), Revisions());
    EXPECT_FALSE(db->IsFullUpdateOpen());
    EXPECT_EQ(1u, log.CountContaining("scanFiles(): **** Local file scan FAILED after"));
    EXPECT_FALSE(config.config.GetFirstScanComplete());
    signals.RunAll();
    EXPECT_TRUE(signals.selections.empty());

    // The scan time did not move: without monitoring the next pass scans again at once.
    monitor->available = false;
    script->calls.clear();
    script->failFolder.clear();
    // No time passes before this Scan; all three roots are scanned because the failed pass left
    // the scan time unchanged.
    db->Scan();
    EXPECT_EQ(3u, script->calls.size());

    // A shutdown before a root aborts the update and publishes nothing.
    script->calls.clear();
    // The shutdown is requested inside the first root's scan, so the pass stops before the second
    // root.
    script->onScan = [this] { owner.Shutdown(); };
    clock.now += 60;
    signals.RunAll();
    signals.selections.clear();
    db->Scan();
    EXPECT_EQ(1u, script->calls.size());
    EXPECT_FALSE(db->IsFullUpdateOpen());
    signals.RunAll();
    EXPECT_TRUE(signals.selections.empty());
}

// A shutdown that comes while the update ends (past the last check before it) ends the pass as a
// shutdown: no failure is logged or published, and the files not met are left for the next start.
TEST_F(LocalFileDatabaseTest, AShutdownWhileTheUpdateEndsIsNoFailure) {
    Folders({"/music/a"});
    script->filesByFolder["/music/a"] = {"a1.mp3", "a2.mp3"};
    Open();
    db->Scan();
    script->filesByFolder["/music/a"] = {"a1.mp3"};  // a2.mp3 is gone: the end of the update stamps it
    bool armed = false;
    // The hook arms the shutdown only once the second pass has begun walking a root, so batches
    // opened earlier do not trigger it.
    script->onScan = [&armed] { armed = true; };
    // The first batch the pass opens is the end of the update's (the walk finds nothing changed).
    db->SetBatchClock([this, &armed] {
        if (armed) {
            owner.Shutdown();
        }
        // The returned clock value does not matter here; the lambda is only used to run code when
        // a batch opens.
        return uint64_t{0};
    });
    signals.RunAll();
    signals.selections.clear();
    clock.now += 60;
    monitor->changed = {PathOf("/music/a")};
    LogCapture log;
    db->Scan();
    EXPECT_TRUE(owner.MustShutdown());
    EXPECT_EQ(0u, log.CountContaining("Local file scan FAILED")) << log.Dump();
    for (const auto& line : log.Lines()) {
        EXPECT_NE(TRACE_ERROR, line.level) << line.message;
    }
    EXPECT_FALSE(db->IsFullUpdateOpen());
    // Both a1.mp3 and a2.mp3 are still live: the deletion of a2.mp3 was not stamped before the
    // shutdown.
    EXPECT_EQ(2, Value("select count(*) from XFILES where RevisionDeleted is null and IsFolder = 0"));
    signals.RunAll();
    EXPECT_TRUE(signals.selections.empty());
}

// Additions are split at the limit of 32 per revision, so a's 40 files make revisions of 32 and 8,
// and b's one file makes a third.
TEST_F(LocalFileDatabaseTest, SuccessfulScanPublishes) {
    Folders({"/music/a", "/music/b"});
    for (int i = 0; i < 40; ++i) {
        script->filesByFolder["/music/a"].push_back("a" + std::to_string(i) + ".mp3");
    }
    script->filesByFolder["/music/b"] = {"b1.mp3"};
    Open();
    LogCapture log;
    db->Scan();
    signals.RunAll();
    EXPECT_EQ((Rows{{"2", "32", "0"}, {"3", "8", "0"}, {"4", "1", "0"}}), Revisions());
    EXPECT_EQ((std::vector<int>{2}), signals.revisionsClosed);
    ASSERT_EQ(1u, signals.selections.size());
    EXPECT_EQ(0, signals.selections[0]->unselectedCount);
    EXPECT_TRUE(config.config.GetFirstScanComplete());
    // The first successful pass records the current time as the last upload time; a later success
    // keeps it.
    EXPECT_EQ(static_cast<int>(clock.now), config.config.GetLastUploadTime());
    EXPECT_EQ(41, config.config.GetMusicEstimationStatus());
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "scanFiles(): **** Local file scan successful after 0 seconds ****"));

    // A later success keeps the first upload time.
    const int firstUpload = config.config.GetLastUploadTime();
    clock.now += 100;
    monitor->changed = {PathOf("/music/b")};
    db->Scan();
    EXPECT_EQ(firstUpload, config.config.GetLastUploadTime());
}

// Without a database folder the server logs an error, has no database, and fails to start.
TEST_F(LocalFileDatabaseTest, FileServerRunsPassesUntilShutdown) {
    {
        LogCapture log;
        FileServer server(ZynFilePath(), 30, 32);
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "FAILURE: DatabaseFolder needs to be specified"));
        EXPECT_EQ(nullptr, server.GetDatabase());
        EXPECT_FALSE(server.Startup());
    }
    Folders({"/music/a"});
    std::mutex mutex;
    std::condition_variable passed;
    bool scanned = false;
    LocalFileDatabaseParts parts;
    parts.monitor = std::make_unique<FakeMonitor>(monitor);
    auto script = this->script;
    // The hook runs on the server thread; the flag is set under the mutex so the waiting test
    // thread reads it safely.
    script->onScan = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        scanned = true;
        passed.notify_all();
    };
    parts.scannerFactory = [script](ScannerDatabase& view, bool, int64_t) {
        return std::make_unique<ScriptedScanner>(view, script);
    };
    // No clock is put in these parts, unlike Open.
    FileServer server(DatabaseFolder(), 30, 32, std::move(parts));
    EXPECT_EQ("FileServer", server.GetName());
    ASSERT_TRUE(server.Startup());
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 60 s for the first pass to reach the scanner; the lambdas refer to these
        // locals, so the server must be shut down before they go out of scope.
        ASSERT_TRUE(passed.wait_for(lock, std::chrono::seconds(60), [&] { return scanned; }));
    }
    // The thread now waits 5 s between passes; the shutdown ends the wait at once, and the folder
    // monitor ends with the thread, not later with the server.
    EXPECT_FALSE(monitor->ended);
    server.Shutdown();
    EXPECT_TRUE(server.WaitShutdownCompletion());
    EXPECT_TRUE(monitor->ended);
    signals.RunAll();
}

}  // namespace
}  // namespace librarytest

namespace librarytest {
namespace {

// The relative name is the last path part with a trailing slash ignored; the filesystem root keeps
// "/" as its name.
TEST_F(LocalFileDatabaseTest, RootNamesForTheScanner) {
    Folders({"/", "/music/Rock/", "/music/Jazz"});
    Open();
    db->Scan();
    ASSERT_EQ(3u, script->calls.size());
    std::map<std::string, std::string> names;
    for (const auto& call : script->calls) {
        names[call.folder] = call.relativeName;
    }
    EXPECT_EQ("/", names["/"]);
    EXPECT_EQ("Rock", names["/music/Rock/"]);
    EXPECT_EQ("Jazz", names["/music/Jazz"]);
}

}  // namespace
}  // namespace librarytest

namespace librarytest {
namespace {

// The scan cycle with the real folder scanner over audio files made here.
class RealScannerTest : public LocalFileDatabaseTest {
protected:
    // Same database as Open with every interval set to 30, but no scanner factory is given and the
    // importer factory gives none.
    void OpenReal() {
        db.reset();
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<FakeMonitor>(monitor);
        parts.importerFactory = [](int) { return std::unique_ptr<MusicImporter>(); };
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
    }
    // Runs a shell command with its output discarded and reports whether it exited with status 0.
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    std::string music() const { return folder / "music"; }
    // One row per file version: its handle, 1 if it is still live, and the length of its stored
    // hash. Ordering by Id keeps an old and a new version of one file next to each other.
    Rows Files() {
        return DbReader(DatabaseFile())
            .Rows(
                "select FileHandle, RevisionDeleted is null, length(MD5Hash) from XFILES where IsFolder = 0 "
                "order by FileHandle, Id");
    }
};

// Encodes one tone to MP3, FLAC and Ogg, each with its own title tag, so the scan can be checked
// through the tags it reads.
TEST_F(RealScannerTest, FolderScannedRescannedChangedAndDeleted) {
    const std::string m = music();
    const std::string wav = folder / "tone.wav";
    ASSERT_TRUE(
        Run("mkdir -p '" + m + "' && sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + wav + "' synth 4 sine 440"));
    ASSERT_TRUE(Run("lame --quiet -b 64 --tt One '" + wav + "' '" + m + "/a.mp3'"));
    ASSERT_TRUE(Run("flac --silent -T TITLE=Two -o '" + m + "/b.flac' '" + wav + "'"));
    ASSERT_TRUE(Run("oggenc --quiet -t Three -o '" + m + "/c.ogg' '" + wav + "'"));
    Folders({m});
    OpenReal();

    db->Scan();
    EXPECT_EQ(Rows{}, DbReader(DatabaseFile()).Rows("select FilePath, ErrorReason from SCANFAILURES"));
    EXPECT_EQ((Rows{{"a.mp3", "1", "22"}, {"b.flac", "1", "22"}, {"c.ogg", "1", "22"}}), Files());
    EXPECT_EQ(1, Value("select count(*) from XFILES where MusicName = 'Two'"));
    const long long revisions = Value("select count(*) from REVISIONS");
    EXPECT_GE(revisions, 1);

    // A rescan with no change adds nothing.
    clock.now += 10;
    monitor->changed = {PathOf(m)};
    db->Scan();
    EXPECT_EQ(revisions, Value("select count(*) from REVISIONS"));
    EXPECT_EQ(3, Value("select count(*) from XFILES where IsFolder = 0"));

    // A changed file is read again; a deleted one is stamped deleted.
    ASSERT_TRUE(Run("lame --quiet -b 128 --tt Changed '" + wav + "' '" + m + "/a.mp3' && touch -d 2020-01-02 '" + m +
                    "/a.mp3' && rm '" + m + "/c.ogg'"));
    clock.now += 10;
    monitor->changed = {PathOf(m)};
    db->Scan();
    EXPECT_EQ(1, Value("select count(*) from XFILES where MusicName = 'Changed' and RevisionDeleted is null"));
    EXPECT_EQ(0, Value("select count(*) from XFILES where MusicName = 'One' and RevisionDeleted is null"));
    EXPECT_EQ(0, Value("select count(*) from XFILES where FileHandle = 'c.ogg' and RevisionDeleted is null"));
    EXPECT_EQ(1, Value("select count(*) from XFILES where FileHandle = 'c.ogg' and RevisionDeleted is not null"));
    EXPECT_GT(Value("select count(*) from REVISIONS"), revisions);
}

// A player that keeps a file open for writing (to update its play counts) does not make the scan
// lose it: an unchanged file is known from the walk alone, so the rescan neither deletes it nor
// stamps a revision.
TEST_F(RealScannerTest, UnchangedFileOpenForWritingStaysOnARescan) {
    const std::string m = music();
    const std::string wav = folder / "tone.wav";
    ASSERT_TRUE(
        Run("mkdir -p '" + m + "' && sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + wav + "' synth 2 sine 440"));
    ASSERT_TRUE(Run("lame --quiet -b 64 --tt One '" + wav + "' '" + m + "/a.mp3'"));
    Folders({m});
    OpenReal();
    db->Scan();
    ASSERT_EQ((Rows{{"a.mp3", "1", "22"}}), Files());
    const long long id = Value("select Id from XFILES where FileHandle = 'a.mp3'");
    const long long revisions = Value("select count(*) from REVISIONS");

    // Opened for writing without truncation, so the content is unchanged while the handle stays
    // open through both rescans.
    const int writer = open((m + "/a.mp3").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    for (int pass = 0; pass < 2; ++pass) {
        clock.now += 10;
        monitor->changed = {PathOf(m)};
        db->Scan();
        EXPECT_EQ((Rows{{"a.mp3", "1", "22"}}), Files()) << "pass " << pass;
        // The same Id shows the row was kept rather than deleted and inserted again.
        EXPECT_EQ(id, Value("select Id from XFILES where FileHandle = 'a.mp3'"));
        EXPECT_EQ(revisions, Value("select count(*) from REVISIONS"));
    }
    close(writer);
}

// A root folder that cannot be read (moved away, as an unmounted disk is) is left out of the pass:
// its files stay, the user hears of it once and the failure report names it; once it is back
// nothing is read or sent again, and a later change in it is found as usual.
TEST_F(RealScannerTest, UnreadableRootKeepsItsFiles) {
    const std::string m = music();
    const std::string other = folder / "other";
    const std::string wav = folder / "tone.wav";
    const std::string wav2 = folder / "tone2.wav";
    ASSERT_TRUE(Run("mkdir -p '" + m + "' '" + other + "' && sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + wav +
                    "' synth 2 sine 440 && sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + wav2 +
                    "' synth 2 sine 660"));
    ASSERT_TRUE(Run("lame --quiet -b 64 --tt One '" + wav + "' '" + m + "/a.mp3'"));
    ASSERT_TRUE(Run("lame --quiet -b 64 --tt Two '" + wav2 + "' '" + m + "/b.mp3'"));
    ASSERT_TRUE(Run("lame --quiet -b 64 --tt Three '" + wav + "' '" + other + "/c.mp3'"));
    ASSERT_TRUE(Run("lame --quiet -b 64 --tt Four '" + wav2 + "' '" + other + "/d.mp3'"));
    Folders({m, other});
    // With monitoring off and 31 s between passes, longer than the 30 s interval, every Scan below
    // is a full pass.
    monitor->available = false;  // as it is while a root is away: a scan every scan interval
    OpenReal();
    LogCapture log;
    db->Scan();
    ASSERT_EQ(4u, Files().size()) << log.Dump();
    const long long revisions = Value("select count(*) from REVISIONS");

    // The disk goes; a file of the other root is really deleted meanwhile.
    ASSERT_EQ(0, std::rename(m.c_str(), (m + ".away").c_str()));
    ASSERT_EQ(0, std::remove((other + "/d.mp3").c_str()));
    log.Clear();
    // Two passes, so the single log line shows the unreadable folder is reported only once.
    for (int pass = 0; pass < 2; ++pass) {
        clock.now += 31;
        db->Scan();
    }
    EXPECT_EQ(1u, log.CountContaining("the folder <" + m + "> cannot be read"));
    EXPECT_EQ((Rows{{"a.mp3", "1", "22"}, {"b.mp3", "1", "22"}, {"c.mp3", "1", "22"}, {"d.mp3", "0", "22"}}), Files());
    // Only one new revision: the deletion of d.mp3. The files of the missing root are not stamped
    // deleted.
    EXPECT_EQ(revisions + 1, Value("select count(*) from REVISIONS")) << "only the deletion of d.mp3";
    // Revisions start at 2, so the first pass's revisions end at revisions+1 and this sums only
    // the new one.
    EXPECT_EQ(1, Value("select sum(Deletions) from REVISIONS where Revision > " + std::to_string(revisions + 1)));
    EXPECT_EQ((Rows{{m, std::to_string(XFILE_ERROR_FOLDER_UNAVAILABLE)}}),
              DbReader(DatabaseFile()).Rows("select FilePath, ErrorReason from SCANFAILURES"));

    // Back again: nothing new, and the user is told once more.
    ASSERT_EQ(0, std::rename((m + ".away").c_str(), m.c_str()));
    clock.now += 31;
    db->Scan();
    EXPECT_EQ(1u, log.CountContaining("the folder <" + m + "> can be read again"));
    EXPECT_EQ(revisions + 1, Value("select count(*) from REVISIONS"));
    // Once the folder can be read again, its failure row is removed and no revision is added,
    // since its files are unchanged.
    EXPECT_EQ(0, Value("select count(*) from SCANFAILURES"));

    // A change inside it is found as usual.
    ASSERT_TRUE(Run("lame --quiet -b 128 --tt Changed '" + wav + "' '" + m + "/a.mp3' && touch -d 2020-01-02 '" + m +
                    "/a.mp3'"));
    clock.now += 31;
    db->Scan();
    EXPECT_EQ(1, Value("select count(*) from XFILES where MusicName = 'Changed' and RevisionDeleted is null"));
    // The changed file is found as in any pass, adding one revision on top of the deletion's.
    EXPECT_EQ(revisions + 2, Value("select count(*) from REVISIONS"));
}

}  // namespace
}  // namespace librarytest
