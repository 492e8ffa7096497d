#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FaultVfs.h"
#include "FileDatabaseTestSupport.h"
#include "base/Trace.h"
#include "upload.pb.h"

using testsupport::LogCapture;
using Rows = std::vector<std::vector<std::string>>;

namespace librarytest {
namespace {

struct ScanFile {
    std::string path;
    uint32_t size = 1000;
    int64_t time = 1600000000;
    bool folder = false;
};

std::vector<ScanFile> Files(int count, const std::string& prefix = "song") {
    std::vector<ScanFile> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({prefix + std::to_string(i) + ".mp3"});
    }
    return files;
}

// Drives the database the way the scan cycle and the folder scanner do, with synthetic records.
class FileDatabaseScanTest : public FileDatabaseTest {
protected:
    RootDirectory Root(const std::string& folderName) { return {ROOT_TYPE_MUSIC, PathOf("/music/" + folderName)}; }

    unsigned AddRoot(const std::string& folderName, bool* revived = nullptr) {
        bool undeleted = false;
        EXPECT_TRUE(db->AddRootDirectory(Root(folderName), undeleted));
        if (revived != nullptr) {
            *revived = undeleted;
        }
        return db->GetRootIdByDirectory(Root(folderName));
    }

    bool Begin() {
        bool empty = false;
        db->SetFirstRevisionOfScan(db->GetCurrentRevision() + 1);
        return db->BeginFullUpdate(true, false, false, empty);
    }

    // Offers every file; inserts those the database asks for. Returns the number inserted.
    int Walk(unsigned rootId, bool newRoot, const std::vector<ScanFile>& files) {
        int inserted = 0;
        for (const ScanFile& f : files) {
            if (!db->IsFileToBeScannedAndInserted(rootId, newRoot, PathOf(f.path), f.time, f.size, f.folder)) {
                continue;
            }
            std::unique_ptr<XFile> record =
                f.folder ? FolderRecord(f.path) : MusicRecord(f.path, "md5-" + f.path, f.size);
            record->dateModified = static_cast<uint32_t>(f.time);
            if (db->InsertFile(rootId, newRoot, PathOf(f.path), std::move(record), true) != 0) {
                ++inserted;
            }
        }
        return inserted;
    }

    bool CloseRoot(bool newRoot) {
        FileDatabaseLock::Holder hold(db->Lock());
        return db->closePendingRevision(newRoot);
    }

    // One whole scan of one root.
    bool ScanRoot(const std::string& folderName, const std::vector<ScanFile>& files) {
        bool revived = false;
        bool existing = db->GetRootIdByDirectory(Root(folderName)) != 0;
        unsigned rootId = existing ? db->GetRootIdByDirectory(Root(folderName)) : AddRoot(folderName, &revived);
        bool newRoot = !existing && !revived;
        db->ClearScanFailures();
        if (!Begin()) {
            return false;
        }
        Walk(rootId, newRoot, files);
        return CloseRoot(newRoot) && db->EndFullUpdate();
    }

    Rows Revisions() {
        return DbReader(DatabaseFile()).Rows("select Revision, Additions, Deletions from REVISIONS order by Revision");
    }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }

    // Three songs scanned into "Rock", and the batch's clock in the test's hands: only `batchNow`
    // tells the cut, and a writer waiting for one waits `longestWait` at the most.
    void ScanRockOnTheTestsClock(uint64_t start, std::chrono::milliseconds longestWait = std::chrono::hours(1)) {
        ASSERT_TRUE(ScanRoot("Rock", Files(3)));
        rockId = db->GetRootIdByDirectory(Root("Rock"));
        firstSongId = static_cast<unsigned>(Value("select Id from XFILES where FileHandle = 'song0.mp3'"));
        batchNow = start;
        db->SetBatchClock([this] { return batchNow.load(); });
        db->Batch().SetLongestWait(longestWait);
    }
    // A new song of the scan in "Rock".
    bool InsertNew(const std::string& name) {
        return db->InsertFile(rockId, false, PathOf(name), MusicRecord(name, "md5-" + name), true) != 0;
    }
    // Whether the song's row was committed (other connections read it).
    bool Committed(const std::string& name) {
        return Value("select count(*) from XFILES where FileHandle = '" + name + "'") == 1;
    }

    std::atomic<uint64_t> batchNow{0};
    unsigned rockId = 0;
    unsigned firstSongId = 0;
};

TEST_F(FileDatabaseScanTest, NewRootIsCutIntoCappedRevisions) {
    for (bool manualSync : {false, true}) {
        SCOPED_TRACE(manualSync);
        std::remove(DatabaseFile().c_str());
        Reopen();
        // The batch's time stands still: it stays open however slowly the inserts run (as under the
        // thread checker), so only the commit below lets the revisions out.
        db->SetBatchClock([] { return uint64_t{0}; });
        signals.RunAll();
        signals.updatedRevisions.clear();
        signals.revisionsClosed.clear();
        config.config.SetManualSync(manualSync);
        unsigned rootId = AddRoot("Rock");
        ASSERT_TRUE(Begin());
        // A new, empty database: every file goes in without a lookup, even a path just inserted.
        ASSERT_EQ(100, Walk(rootId, true, Files(100)));
        EXPECT_TRUE(db->IsFileToBeScannedAndInserted(rootId, false, PathOf("song0.mp3"), 1600000000, 1000, false));
        // The closed revisions wait in the open batch: no other connection sees them and nobody has
        // heard of them, until the batch commits.
        EXPECT_TRUE(Revisions().empty());
        signals.RunAll();
        EXPECT_TRUE(signals.updatedRevisions.empty());
        EXPECT_EQ(4u, db->GetCurrentRevision());
        ASSERT_TRUE(db->CommitPendingWrites());
        EXPECT_EQ((Rows{{"2", "32", "0"}, {"3", "32", "0"}, {"4", "32", "0"}}), Revisions());
        signals.RunAll();
        EXPECT_EQ((std::vector<std::pair<int, bool>>{{2, true}, {3, true}, {4, true}}), signals.updatedRevisions);
        ASSERT_TRUE(CloseRoot(true));
        ASSERT_TRUE(db->EndFullUpdate());
        EXPECT_EQ((Rows{{"2", "32", "0"}, {"3", "32", "0"}, {"4", "32", "0"}, {"5", "4", "0"}}), Revisions());
        EXPECT_EQ(5u, db->GetCurrentRevision());
        signals.RunAll();
        EXPECT_EQ((std::vector<std::pair<int, bool>>{{2, true}, {3, true}, {4, true}, {5, true}}),
                  signals.updatedRevisions);
        EXPECT_EQ(manualSync ? std::vector<int>{} : std::vector<int>{2}, signals.revisionsClosed);
    }
}

// A revision's row commits in the same batch as its last rows, however long that batch has been
// open: what a kill leaves behind never holds a whole revision's rows without their revision row.
// The pass comes first on the library's lock from its beginning to its end, ended or aborted: the
// transfers' threads then wait their turns after each hold of theirs.
TEST_F(FileDatabaseScanTest, APassHasTheFirstTurnsOnTheLockUntilItCloses) {
    std::atomic<int64_t> now{1'000'000};
    db->Lock().SetClock([&now] { return now.load(); });
    const auto transferHoldsAndWaits = [&] {
        int64_t wait = -1;
        std::thread([&] {
            {
                FileDatabaseLock::Holder hold(db->Lock());
                now += 1'000;
            }
            wait = db->Lock().TurnWaitMicroseconds();
        }).join();
        return wait;
    };
    const unsigned root = AddRoot("first-turns");
    EXPECT_EQ(transferHoldsAndWaits(), 0);
    for (const bool abort : {false, true}) {
        ASSERT_TRUE(Begin());
        EXPECT_EQ(transferHoldsAndWaits(), 5'000);
        EXPECT_EQ(db->Lock().TurnWaitMicroseconds(), 0);
        Walk(root, false, Files(3, abort ? "aborted" : "ended"));
        if (abort) {
            db->AbortFullUpdate();
        } else {
            ASSERT_TRUE(CloseRoot(false));
            ASSERT_TRUE(db->EndFullUpdate());
        }
        EXPECT_EQ(transferHoldsAndWaits(), 0) << (abort ? "aborted" : "ended");
    }
}

TEST_F(FileDatabaseScanTest, AFullRevisionNeverCommitsWithoutItsRow) {
    uint64_t now = 0;
    // Every batch is past its time at the next call.
    db->SetBatchClock([&now] { return now += FileDatabase::kBatchMilliseconds + 1; });
    const unsigned rootId = AddRoot("Rock");
    ASSERT_TRUE(Begin());
    for (const ScanFile& file : Files(32)) {
        ASSERT_TRUE(db->IsFileToBeScannedAndInserted(rootId, true, PathOf(file.path), file.time, file.size, false));
        ASSERT_NE(0u,
                  db->InsertFile(rootId, true, PathOf(file.path), MusicRecord(file.path, "md5-" + file.path), true));
        // The committed state, as a kill would leave it.
        const long long rows = Value("select count(*) from XFILES where RevisionAdded = 2");
        const long long revisionRows = Value("select count(*) from REVISIONS where Revision = 2");
        EXPECT_TRUE(rows < 32 || revisionRows == 1) << file.path << ": " << rows << " rows";
    }
    ASSERT_TRUE(db->EndFullUpdate());
    EXPECT_EQ((Rows{{"2", "32", "0"}}), Revisions());
}

// An open revision an interrupted update left full (its rows committed, its row not) is closed when
// the next update begins, so no revision ever holds more than the cap.
TEST_F(FileDatabaseScanTest, AFullOpenRevisionIsClosedWhenTheNextUpdateBegins) {
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));
    ASSERT_TRUE(
        Sql("with recursive n(i) as (select 1 union all select i + 1 from n where i < 32) "
            "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
            "FileType, Usage, DateCreated, DateModified, MusicName) "
            "select 1, 'left' || (i - 1) || '.mp3', 3, 'left', 'Rock', 0, 1000, 1, 0, 0, 1600000000, 'left' from n"));
    Reopen();
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(db->CommitPendingWrites());
    EXPECT_EQ((Rows{{"2", "3", "0"}, {"3", "32", "0"}}), Revisions());
    const unsigned rootId = db->GetRootIdByDirectory(Root("Rock"));
    ASSERT_EQ(1u, rootId);
    std::vector<ScanFile> files = Files(3);
    for (const auto& more : {Files(32, "left"), Files(1, "new")}) {
        files.insert(files.end(), more.begin(), more.end());
    }
    EXPECT_EQ(1, Walk(rootId, false, files));
    ASSERT_TRUE(CloseRoot(false));
    ASSERT_TRUE(db->EndFullUpdate());
    EXPECT_EQ((Rows{{"2", "3", "0"}, {"3", "32", "0"}, {"4", "1", "0"}}), Revisions());
    EXPECT_EQ(1, Value("select count(*) from XFILES where RevisionAdded = 4"));
}

// The end of an update stores the upload counters whenever they may have changed since they were
// last counted: a status the engine wrote, the current batch moving, or the update's own changes.
TEST_F(FileDatabaseScanTest, UploadCountersFollowEveryChangeBetweenUpdates) {
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));
    EXPECT_EQ(0, config.config.GetMusicFilesUploaded());
    ASSERT_TRUE(ListEverySong(*db));
    db->UpdateServerId("md5-song0.mp3", "server-0", XFILE_UPLOAD_UPLOADED);
    db->UpdateServerId("md5-song1.mp3", "server-1", XFILE_UPLOAD_ERROR);
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));  // nothing changed on disk
    EXPECT_EQ(1, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(1, config.config.GetMusicFilesWithErrors());
    config.config.SetCurrentBatchRevision(3);  // after the files' revision
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));
    EXPECT_EQ(0, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(0, config.config.GetMusicFilesWithErrors());
    config.config.SetCurrentBatchRevision(0);
    ASSERT_TRUE(ScanRoot("Rock", Files(2)));  // song2 goes
    EXPECT_EQ(1, config.config.GetMusicFilesUploaded());
    ASSERT_TRUE(ScanRoot("Rock", Files(1)));  // song1, the failed one, goes
    EXPECT_EQ(0, config.config.GetMusicFilesWithErrors());

    // Files that only come new wait for their upload and count nowhere: the counters are not
    // counted again for them. A file read again (its row replaced) counts again.
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));  // song1 and song2 come back with their statuses
    EXPECT_EQ(1, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(1, config.config.GetMusicFilesWithErrors());
    const unsigned counted = db->GetRowReads().counts;
    std::vector<ScanFile> files = Files(3);
    const std::vector<ScanFile> added = Files(2, "new");
    files.insert(files.end(), added.begin(), added.end());
    ASSERT_TRUE(ScanRoot("Rock", files));
    EXPECT_EQ(counted, db->GetRowReads().counts);
    EXPECT_EQ(1, config.config.GetMusicFilesUploaded());
    files[0].size = 2000;  // song0, the uploaded one, read again
    ASSERT_TRUE(ScanRoot("Rock", files));
    EXPECT_EQ(0, config.config.GetMusicFilesUploaded());
}

// Rows read when an update began no longer answer once a root was removed meanwhile: a file of it
// met again comes back from the database's own rows.
TEST_F(FileDatabaseScanTest, ARootRemovedDuringAnUpdateIsAskedOfTheDatabase) {
    ASSERT_TRUE(ScanRoot("Jazz", Files(2)));
    const unsigned rootId = db->GetRootIdByDirectory(Root("Jazz"));
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(db->RootDeletionUpdate(Root("Jazz")));
    EXPECT_FALSE(db->IsFileToBeScannedAndInserted(rootId, false, PathOf("song0.mp3"), 1600000000, 1000, false));
    ASSERT_TRUE(CloseRoot(false));
    ASSERT_TRUE(db->EndFullUpdate());
    EXPECT_EQ(1, Value("select count(*) from XFILES where RevisionDeleted is null"))
        << "song0 came back in the update; song1 stays removed";
}

TEST_F(FileDatabaseScanTest, PerFileOutcomes) {
    config.config.SetMusicFilesSharing(0);
    std::vector<ScanFile> first = {
        {"same.mp3"}, {"changed.mp3"}, {"back.mp3"}, {"folder", 0, 0, true}, {"future.mp3", 1000, 0x90000000LL},
    };
    ASSERT_TRUE(ScanRoot("Rock", first));
    Reopen();  // no longer a new database: decisions look rows up
    const unsigned rootId = db->GetRootIdByDirectory(Root("Rock"));
    const long long changedId = Value("select Id from XFILES where FileHandle = 'changed.mp3'");
    const long long backId = Value("select Id from XFILES where FileHandle = 'back.mp3'");
    ASSERT_TRUE(Sql("insert into FILESTOUPLOAD values (" + std::to_string(changedId) +
                    ", 2, 0, null, null);"
                    "update XFILES set RevisionDeleted = 2, MusicAlbum = 'kept tag' where Id = " +
                    std::to_string(backId) +
                    ";"
                    "insert into XFILEDELETIONS values (" +
                    std::to_string(backId) + ", 2, 2, 1);"));
    const Rows before = Revisions();
    ASSERT_EQ((Rows{{"2", "5", "0"}}), before);

    ASSERT_TRUE(Begin());
    struct Case {
        ScanFile file;
        bool read;
    } cases[] = {
        {{"new.mp3"}, true},
        {{"same.mp3"}, false},
        {{"changed.mp3", 2000}, true},
        {{"back.mp3"}, false},
        {{"empty.mp3", 0}, false},
        {{"folder", 999, 12345, true}, false},
        {{"future.mp3", 1000, 0x90000000LL}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read, db->IsFileToBeScannedAndInserted(rootId, false, PathOf(c.file.path), c.file.time, c.file.size,
                                                           c.file.folder))
            << c.file.path;
    }
    EXPECT_FALSE(db->IsFileToBeScannedAndInserted(rootId, true, PathOf("empty2.mp3"), 1, 0, false));
    // The update writes in batches: the raw reader below sees them once committed.
    ASSERT_TRUE(db->CommitPendingWrites());
    EXPECT_EQ((Rows{{"2", "4", "0"}}), Revisions());  // nothing closed; the file that came back left revision 2

    // The changed file's row and queue entry are gone, its deletion recorded.
    EXPECT_EQ(0, Value("select count(*) from XFILES where Id = " + std::to_string(changedId)));
    EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_EQ(1, Value("select count(*) from XFILEDELETIONS where XFileId = " + std::to_string(changedId) +
                       " and RevisionDeleted = 3"));
    // The file that came back lives under a new id in the open revision, with its stored tags.
    Rows back = DbReader(DatabaseFile())
                    .Rows(
                        "select Id, RevisionAdded, RevisionDeleted, MusicAlbum from XFILES "
                        "where FileHandle = 'back.mp3'");
    ASSERT_EQ(1u, back.size());
    EXPECT_GT(std::stoll(back[0][0]), backId);
    EXPECT_EQ((std::vector<std::string>{back[0][0], "3", "NULL", "kept tag"}), back[0]);

    ASSERT_NE(0u, db->InsertFile(rootId, false, PathOf("changed.mp3"), MusicRecord("changed", "c2", 2000), true));
    ASSERT_NE(0u, db->InsertFile(rootId, false, PathOf("new.mp3"), MusicRecord("new", "n1"), true));
    ASSERT_TRUE(CloseRoot(false));
    ASSERT_TRUE(db->EndFullUpdate());
    // Additions: changed, new, back; one deletion (changed). Nothing unseen was live.
    EXPECT_EQ((Rows{{"2", "4", "0"}, {"3", "3", "1"}}), Revisions());
    EXPECT_EQ(5, Value("select count(*) from XFILES where RevisionDeleted is null and MusicName is not null"));
}

// Calls a function from inside SQLite: the registered SQL function test_hook() on every connection
// of the pool, fired by a trigger.
class Hook {
public:
    explicit Hook(Database& database) {
        std::vector<std::unique_ptr<DatabaseHandle>> handles;
        for (int i = 0; i < 8; ++i) {
            handles.push_back(std::make_unique<DatabaseHandle>(database));
            sqlite3_create_function(handles.back()->Connection(), "test_hook", 0, SQLITE_UTF8, this, &Hook::Call,
                                    nullptr, nullptr);
        }
    }
    std::function<void()> onCall;

private:
    static void Call(sqlite3_context* context, int, sqlite3_value**) {
        Hook* self = static_cast<Hook*>(sqlite3_user_data(context));
        if (self->onCall) {
            self->onCall();
        }
        sqlite3_result_null(context);
    }
};

TEST_F(FileDatabaseScanTest, EndFullUpdateDeletesUnseenFilesAndResumesAfterShutdown) {
    ASSERT_TRUE(ScanRoot("Rock", Files(80)));
    Reopen();
    ASSERT_EQ((Rows{{"2", "32", "0"}, {"3", "32", "0"}, {"4", "16", "0"}}), Revisions());
    ASSERT_TRUE(Sql("insert into FILESTOUPLOAD select Id, 4, 0, null, null from XFILES"));
    ASSERT_TRUE(
        Sql("create trigger stamp_hook after update of RevisionDeleted on XFILES begin select test_hook(); end"));
    Hook hook(db->GetDatabase());
    int stamped = 0;
    hook.onCall = [&] {
        if (++stamped == 40) {
            owner.Shutdown();  // part way through the deletions
        }
    };

    // Only ten files remain: seventy are unseen.
    ASSERT_TRUE(Begin());
    const unsigned rootId = db->GetRootIdByDirectory(Root("Rock"));
    EXPECT_EQ(0, Walk(rootId, false, Files(10)));
    ASSERT_TRUE(CloseRoot(false));
    EXPECT_FALSE(db->EndFullUpdate());
    // One capped revision of 32 closed; 8 more stamped in the open one; the rest still live. Each
    // stamped row has its deletion record.
    EXPECT_EQ((Rows{{"2", "32", "0"}, {"3", "32", "0"}, {"4", "16", "0"}, {"5", "0", "32"}}), Revisions());
    EXPECT_EQ(40, Value("select count(*) from XFILEDELETIONS"));
    EXPECT_EQ(8, Value("select count(*) from XFILES where RevisionDeleted = 6"));
    EXPECT_EQ(40, Value("select count(*) from XFILES where RevisionDeleted is null"));
    EXPECT_EQ(40, Value("select count(*) from FILESTOUPLOAD"));

    // The next update finishes the work; the stamped rows reach a revision with their records.
    ASSERT_TRUE(Sql("drop trigger stamp_hook"));
    OwnerProcessor freshOwner;
    hook.onCall = nullptr;
    db.reset();
    db = std::make_unique<FileDatabase>(freshOwner, DatabaseFolder(), 32, clock.Clock());
    ASSERT_TRUE(db->Initialize());
    ASSERT_TRUE(Begin());
    EXPECT_EQ(0, Walk(rootId, false, Files(10)));
    ASSERT_TRUE(CloseRoot(false));
    ASSERT_TRUE(db->CommitPendingWrites());
    EXPECT_EQ((Rows{{"2", "32", "0"}, {"3", "32", "0"}, {"4", "16", "0"}, {"5", "0", "32"}, {"6", "0", "8"}}),
              Revisions());
    ASSERT_TRUE(db->EndFullUpdate());
    EXPECT_EQ(
        (Rows{
            {"2", "32", "0"}, {"3", "32", "0"}, {"4", "16", "0"}, {"5", "0", "32"}, {"6", "0", "8"}, {"7", "0", "30"}}),
        Revisions());
    EXPECT_EQ(70, Value("select count(*) from XFILEDELETIONS"));
    EXPECT_EQ(10, Value("select count(*) from XFILES where RevisionDeleted is null"));
    EXPECT_EQ(10, Value("select count(*) from FILESTOUPLOAD"));
    db.reset();
}

TEST_F(FileDatabaseScanTest, AbortedUpdateReachesTheNextRevision) {
    unsigned rootId = AddRoot("Rock");
    ASSERT_TRUE(Begin());
    ASSERT_EQ(20, Walk(rootId, true, Files(20)));
    {
        FileDatabaseLock::Holder hold(db->Lock());
        db->AbortFullUpdate();
    }
    EXPECT_TRUE(Revisions().empty());
    ASSERT_TRUE(Begin());
    EXPECT_EQ(0, Walk(rootId, false, Files(20)));
    ASSERT_TRUE(CloseRoot(false));
    ASSERT_TRUE(db->EndFullUpdate());
    EXPECT_EQ((Rows{{"2", "20", "0"}}), Revisions());
    wireless_mobiro_brisko::UploadMetadataRequest tracks;
    wireless_mobiro_brisko::UploadPlaylistRequest pa, pd;
    wireless_mobiro_brisko::UploadPlaylistEntryRequest ea, ed;
    std::vector<std::string> oversized;
    db->ReadDeltaFromDatabase(tracks, pa, pd, ea, ed, 2, oversized);
    EXPECT_EQ(20, tracks.track_size());
}

TEST_F(FileDatabaseScanTest, RootsAreAddedRemovedAndRevived) {
    LogCapture log;
    bool revived = true;
    unsigned rootId = AddRoot("Jazz", &revived);
    EXPECT_FALSE(revived);
    ASSERT_NE(0u, rootId);
    ASSERT_TRUE(ScanRoot("Jazz", Files(5)));
    ASSERT_TRUE(
        Sql("insert into FILESTOUPLOAD select Id, 2, 0, null, null from XFILES;"
            "insert into LISTITEMS values (1, 'P', (select min(Id) from XFILES), 2, null, null, null);"));
    signals.RunAll();
    signals.updatedRevisions.clear();

    ASSERT_TRUE(db->RootDeletionUpdate(Root("Jazz")));
    // The playlist entry of a file of the root is deleted in a revision of its own, which the upload
    // sends as a deletion of the entry.
    EXPECT_EQ((Rows{{"2", "5", "0"}, {"3", "0", "5"}, {"4", "0", "0"}}), Revisions());
    EXPECT_EQ(1, Value("select PlaylistItemDeletions from REVISIONS where Revision = 4"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Database REVISION updated to 3 after root deletion: xfile +0 -5"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Database REVISION updated to 4 after root deletion: plitems +0 -1"));
    EXPECT_EQ(1, Value("select Deleted from ROOTS where Id = " + std::to_string(rootId)));
    EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_EQ(4, Value("select RevisionDeleted from LISTITEMS"));
    EXPECT_EQ(5, Value("select count(*) from XFILEDELETIONS where RevisionDeleted = 3"));
    EXPECT_EQ(4u, db->GetCurrentRevision());
    signals.RunAll();
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{3, false}, {4, false}}), signals.updatedRevisions);
    EXPECT_EQ(0u, db->GetRootIdByDirectory(Root("Jazz")));

    EXPECT_EQ(rootId, AddRoot("Jazz", &revived));
    EXPECT_TRUE(revived);

    log.Clear();
    EXPECT_FALSE(db->RootDeletionUpdate(Root("Blues")));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                            "FileDatabase::RootDeletionUpdate(): could not find deleted root "
                            "</music/Blues> and type 1"));
    bool undeleted = false;
    EXPECT_FALSE(db->AddRootDirectory({ROOT_TYPE_MUSIC, ZynFilePath()}, undeleted));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "FileDatabase::AddRootDirectory(): cannot add empty directory"));
}

TEST_F(FileDatabaseScanTest, UpdateStateErrors) {
    LogCapture log;
    ASSERT_TRUE(Begin());
    EXPECT_TRUE(db->IsFullUpdateOpen());
    EXPECT_FALSE(Begin());
    EXPECT_EQ(1u, log.AssertionCount("false"));
    EXPECT_FALSE(db->IsFullUpdateOpen());

    // Nothing pending: no revision used.
    ASSERT_TRUE(Begin());
    EXPECT_TRUE(CloseRoot(false));
    EXPECT_TRUE(Revisions().empty());

    // A failing close keeps the counters and the revision; the next close uses the same number.
    unsigned rootId = AddRoot("Rock");
    ASSERT_EQ(3, Walk(rootId, true, Files(3)));
    ASSERT_TRUE(Sql("insert into REVISIONS values (2, 9, 9, 0, 0, 0, 0, 0, 0)"));
    log.Clear();
    EXPECT_FALSE(CloseRoot(true));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision"));
    EXPECT_EQ(1u, db->GetCurrentRevision());
    EXPECT_TRUE(db->OpenRevisionHasChanges());
    ASSERT_TRUE(Sql("delete from REVISIONS"));
    EXPECT_TRUE(CloseRoot(true));
    ASSERT_TRUE(db->CommitPendingWrites());
    EXPECT_EQ((Rows{{"2", "3", "0"}}), Revisions());
    EXPECT_TRUE(db->EndFullUpdate());
}

// A song's file goes while a playlist holds it. The deletion of its playlist entry is refused (a
// trigger of the test): the revision that deletes the file is not closed without it, nothing is
// announced, and the next update closes the revision with the entry's deletion.
TEST_F(FileDatabaseScanTest, AFilesRevisionClosesOnlyWithTheDeletionOfItsPlaylistEntries) {
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));
    ASSERT_TRUE(
        Sql("insert into LISTITEMS values (1, 'P', (select Id from XFILES where FileHandle = 'song0.mp3'), 2, null, "
            "null, null);"
            "create trigger RefuseEntryDeletions before update on LISTITEMS when new.RevisionDeleted is not null "
            "begin select raise(abort, 'refused by the test'); end;"));
    const Rows scanned = Revisions();
    signals.RunAll();
    signals.updatedRevisions.clear();
    const std::vector<ScanFile> left{Files(3)[1], Files(3)[2]};

    LogCapture log;
    EXPECT_FALSE(ScanRoot("Rock", left));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "closePendingRevision(): SQL error when updating playlist items"));
    EXPECT_EQ(scanned, Revisions()) << "a revision was closed without its entries' deletion";
    EXPECT_EQ(1, Value("select count(*) from LISTITEMS where RevisionDeleted is null"));
    signals.RunAll();
    EXPECT_TRUE(signals.updatedRevisions.empty());

    ASSERT_TRUE(Sql("drop trigger RefuseEntryDeletions"));
    ASSERT_TRUE(ScanRoot("Rock", left));
    const int filesRevision = std::stoi(scanned.back()[0]) + 1;
    Rows expected = scanned;
    expected.push_back({std::to_string(filesRevision), "0", "1"});
    expected.push_back({std::to_string(filesRevision + 1), "0", "0"});
    EXPECT_EQ(expected, Revisions());
    EXPECT_EQ(filesRevision + 1, Value("select RevisionDeleted from LISTITEMS"));
    EXPECT_EQ(
        1, Value("select PlaylistItemDeletions from REVISIONS where Revision = " + std::to_string(filesRevision + 1)));
    signals.RunAll();
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{filesRevision, false}, {filesRevision + 1, false}}),
              signals.updatedRevisions);
}

TEST_F(FileDatabaseScanTest, OtherConnectionsCommitBetweenCalls) {
    unsigned rootId = AddRoot("Rock");
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));
    Reopen();
    LogCapture log;
    ASSERT_TRUE(Begin());
    EXPECT_FALSE(db->IsFileToBeScannedAndInserted(rootId, false, PathOf("song0.mp3"), 1600000000, 1000, false));
    {
        DatabaseHandle other(db->GetDatabase());
        ASSERT_TRUE(other.BeginTransaction());
        ASSERT_TRUE(other.Execute("insert into FILESTODOWNLOAD (songId, track_number, track_size) values ('s', 1, 2)",
                                  DB_HERE));
        EXPECT_TRUE(other.CommitTransaction());
    }
    EXPECT_TRUE(db->IsFileToBeScannedAndInserted(rootId, false, PathOf("other.mp3"), 1600000000, 1000, false));
    // A row written by the update (in its batch) does not keep others from writing, and is on disk
    // for every reader once another operation has borrowed a connection.
    EXPECT_NE(0u, db->InsertFile(rootId, false, PathOf("other.mp3"), MusicRecord("other", "md5-other"), true));
    EXPECT_TRUE(db->AddAlreadyDownloaded("md5-x", "x"));
    EXPECT_EQ(1, Value("select count(*) from XFILES where FileHandle = 'other.mp3'"));
    {
        DatabaseHandle other(db->GetDatabase());
        EXPECT_TRUE(other.Execute("update FILESTODOWNLOAD set Status = 1", DB_HERE));
    }
    EXPECT_EQ(0u, log.CountContaining("database busy"));
    EXPECT_EQ(0u, log.CountContaining("Assertion failure"));
    EXPECT_TRUE(db->EndFullUpdate());
}

// The engine's reads, song by song and revision by revision, leave the scan's batch open (a read
// never waits on it): they read what was committed before it, and the batch commits when its time
// is up or a write of another operation comes. Cut at every read, a first scan running beside an
// upload would commit a few rows at a time.
TEST_F(FileDatabaseScanTest, TheEnginesReadsLeaveTheScansBatchOpen) {
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));
    const unsigned rootId = db->GetRootIdByDirectory(Root("Rock"));
    const std::string first = DbReader(DatabaseFile())
                                  .Rows(
                                      "select MD5Hash from XFILES where FileHandle = "
                                      "'song0.mp3'")[0][0];
    const unsigned firstId = static_cast<unsigned>(Value("select Id from XFILES where FileHandle = 'song0.mp3'"));
    ASSERT_TRUE(ListEverySong(*db));  // the revision went out before the new scan
    db->SetBatchClock([] { return uint64_t{0}; });
    ASSERT_TRUE(Begin());
    ASSERT_NE(0u, db->InsertFile(rootId, false, PathOf("new.mp3"), MusicRecord("new", "md5-new"), true));
    const struct {
        const char* read;
        std::function<void()> run;
    } reads[] = {
        {"the delta of a revision",
         [&] {
             wireless_mobiro_brisko::UploadMetadataRequest tracks;
             wireless_mobiro_brisko::UploadPlaylistRequest playlists;
             wireless_mobiro_brisko::UploadPlaylistEntryRequest entries;
             std::vector<std::string> oversized;
             db->ReadDeltaFromDatabase(tracks, playlists, playlists, entries, entries, 2, oversized);
             EXPECT_EQ(3, tracks.track_size());
         }},
        {"whether a revision is uploaded", [&] { EXPECT_FALSE(db->IsRevisionUploaded(2)); }},
        {"the revisions to upload", [&] { EXPECT_EQ(std::vector<int>{2}, db->GetRevisionsToUpload(2)); }},
        {"a file by its audio hash",
         [&] {
             XFile file;
             EXPECT_TRUE(db->ReadXFileByMD5(first.c_str(), file));
         }},
        {"whether a song waits for its upload", [&] { EXPECT_TRUE(db->IsWaitingForUpload(firstId)); }},
        {"the upload counts", [&] { EXPECT_EQ(0, db->GetUploadedFilesCount()); }},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.read);
        read.run();
        EXPECT_EQ(0, Value("select count(*) from XFILES where FileHandle = 'new.mp3'")) << "the batch was committed";
    }
    EXPECT_TRUE(db->UpdateUploadSession(firstId, UPLOAD_QUEUE_HANDED_OUT, "session", "put"));
    EXPECT_EQ(1, Value("select count(*) from XFILES where FileHandle = 'new.mp3'"));
    ASSERT_TRUE(CloseRoot(false));
    EXPECT_TRUE(db->EndFullUpdate());
}

// The scan's batch commits at its own cut. Another thread that reads leaves it open; one that writes
// waits for the cut, and the writers that arrive within one cut share its commit: the scan's next
// row at the cut commits the batch once and lets them in before it opens the next. When the scan
// does not come back by the cut, a waiting writer commits the batch itself.
TEST_F(FileDatabaseScanTest, OtherThreadsMeetTheScansBatchAtItsCut) {
    ASSERT_NO_FATAL_FAILURE(ScanRockOnTheTestsClock(0));
    const auto untilWaiting = [&](unsigned writers) {
        while (db->Batch().WaitingWriters() < writers) {
            std::this_thread::yield();
        }
    };
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(InsertNew("new1.mp3"));

    std::thread([&] {
        EXPECT_TRUE(db->IsWaitingForUpload(firstSongId));
        EXPECT_EQ(0, db->GetUploadedFilesCount());
    }).join();
    EXPECT_FALSE(Committed("new1.mp3")) << "a reader committed the batch";

    // Writes that are not a transfer's (a download's record here) wait for the cut.
    const uint64_t commits = db->Batch().Commits();
    std::atomic<int> written{0};
    std::thread session([&] {
        EXPECT_TRUE(db->AddAlreadyDownloaded("md5-first", "/music/first.mp3"));
        ++written;
    });
    std::thread mark([&] {
        EXPECT_TRUE(db->AddAlreadyDownloaded("md5-second", "/music/second.mp3"));
        ++written;
    });
    untilWaiting(2);
    batchNow = FileDatabase::kBatchMilliseconds - 1;
    ASSERT_TRUE(InsertNew("new2.mp3"));
    EXPECT_EQ(0, written.load());
    EXPECT_FALSE(Committed("new1.mp3")) << "a writer committed the batch before its cut";
    EXPECT_EQ(commits, db->Batch().Commits());

    batchNow = FileDatabase::kBatchMilliseconds;
    ASSERT_TRUE(InsertNew("new3.mp3"));
    session.join();
    mark.join();
    EXPECT_EQ(2, written.load());
    EXPECT_EQ(commits + 1, db->Batch().Commits()) << "the writers share one commit";
    EXPECT_TRUE(Committed("new2.mp3"));
    EXPECT_FALSE(Committed("new3.mp3"));  // in the next batch
    EXPECT_EQ(2, Value("select count(*) from FILESALREADYDOWNLOADED where MD5Hash in ('md5-first', 'md5-second')"));

    // The scan does not come back: the writer commits the batch at its cut, not before.
    std::atomic<bool> done{false};
    std::thread late([&] {
        EXPECT_TRUE(db->AddAlreadyDownloaded("md5-late", "/music/late.mp3"));
        done = true;
    });
    untilWaiting(1);
    batchNow = 2 * FileDatabase::kBatchMilliseconds - 1;
    db->Batch().ClockMoved();
    EXPECT_FALSE(done.load());
    batchNow = 2 * FileDatabase::kBatchMilliseconds;
    db->Batch().ClockMoved();
    late.join();
    EXPECT_TRUE(Committed("new3.mp3"));
    EXPECT_EQ(commits + 2, db->Batch().Commits());

    ASSERT_TRUE(CloseRoot(false));
    EXPECT_TRUE(db->EndFullUpdate());
}

// The download's look-ups (at the start-up repair: a track's state in the list, whether its audio
// is recorded at a place) only read: another thread makes them while the scan's batch is open
// without waiting for its cut, and leaves the batch open.
TEST_F(FileDatabaseScanTest, TheDownloadsLookUpsLeaveTheScansBatchOpen) {
    ASSERT_NO_FATAL_FAILURE(ScanRockOnTheTestsClock(0));
    Sql("insert into FILESTODOWNLOAD (songId, title, track_number, Status, track_size) values ('s1', 'One', 1, 3, 10);"
        "insert into FILESALREADYDOWNLOADED (MD5Hash, Description) values ('md5-one', '/music/One.mp3')");
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(InsertNew("new1.mp3"));
    const uint64_t commits = db->Batch().Commits();
    std::thread([&] {
        DownloadQueueStatus status = DOWNLOAD_QUEUE_QUEUED;
        EXPECT_TRUE(db->ListedDownloadStatus("s1", status));
        EXPECT_EQ(DOWNLOAD_QUEUE_DOWNLOADED, status);
        EXPECT_EQ(FileDatabase::DownloadRecord::Recorded, db->IsDownloadRecorded("s1", "md5-one", "/music/One.mp3"));
        EXPECT_EQ(FileDatabase::DownloadRecord::Recorded, db->IsDownloadStoredAt("md5-one", "/music/One.mp3"));
        EXPECT_EQ(FileDatabase::DownloadRecord::NotRecorded, db->IsDownloadStoredAt("md5-one", "/music/Two.mp3"));
    }).join();
    EXPECT_EQ(commits, db->Batch().Commits()) << "a look-up waited for the cut";
    EXPECT_FALSE(Committed("new1.mp3"));
    ASSERT_TRUE(CloseRoot(false));
    EXPECT_TRUE(db->EndFullUpdate());
}

// A caller that holds the library's lock around several writes that are not a transfer's (a
// download's record, name and counters) lets the other threads in only while its first write waits
// for the scan's cut: the batch cannot open again while the lock is held, so the writes after it in
// the same hold go at once and nothing comes between them.
TEST_F(FileDatabaseScanTest, AHoldAroundSeveralWritesLetsOthersInOnlyAtItsFirstWrite) {
    // Only the batch's clock tells the cut here: a later write of the hold that waited for a cut
    // would wait for good.
    ASSERT_NO_FATAL_FAILURE(ScanRockOnTheTestsClock(0));
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(InsertNew("new1.mp3"));
    const uint64_t commits = db->Batch().Commits();

    std::atomic<bool> firstWritten{false};
    std::atomic<bool> allWritten{false};
    std::thread holder([&] {
        FileDatabaseLock::Holder hold(db->Lock());
        EXPECT_TRUE(db->AddAlreadyDownloaded("md5-first", "/music/first.mp3"));
        firstWritten = true;
        EXPECT_TRUE(db->AddAlreadyDownloaded("md5-second", "/music/second.mp3"));
        EXPECT_TRUE(db->AddAlreadyDownloaded("md5-third", "/music/third.mp3"));
        EXPECT_EQ(0u, db->Batch().WaitingWriters());
        allWritten = true;
    });
    while (db->Batch().WaitingWriters() < 1) {
        std::this_thread::yield();
    }
    // The first write waits with the lock let go: the scan goes on meanwhile.
    ASSERT_TRUE(InsertNew("new2.mp3"));
    EXPECT_FALSE(firstWritten.load());
    // The scan's next row at the cut commits the batch and lets the writer in before the next one.
    batchNow = FileDatabase::kBatchMilliseconds;
    ASSERT_TRUE(InsertNew("new3.mp3"));
    holder.join();
    EXPECT_TRUE(allWritten.load());
    EXPECT_EQ(commits + 1, db->Batch().Commits()) << "a later write of the hold cut the batch again";
    EXPECT_TRUE(Committed("new2.mp3"));
    EXPECT_FALSE(Committed("new3.mp3"));  // in the batch opened after the hold
    EXPECT_EQ(3, Value("select count(*) from FILESALREADYDOWNLOADED where MD5Hash like 'md5-%'"));

    ASSERT_TRUE(CloseRoot(false));
    EXPECT_TRUE(db->EndFullUpdate());
}

// A transfer's writes (the hash listing of a revision, a song's upload session, a revision marked
// uploaded, the service's answers) come once or twice a song during a first scan: they join the
// scan's open batch and wait for nobody. They are committed with it at its cut; until then every
// thread's reads that decide about a song (its look-up by hash, whether a revision is marked, whether
// a song still waits) see them, while the counts and the other reads see what was committed. A
// joined write that fails undoes only itself, not the scan's rows.
TEST_F(FileDatabaseScanTest, ATransfersWritesJoinTheScansBatch) {
    // A writer that waited would wait for an hour: the clock never reaches the cut below.
    ASSERT_NO_FATAL_FAILURE(ScanRockOnTheTestsClock(0));
    Sql("insert into LISTS (Name, MediaType, CollectionType, RevisionAdded, ExternalId) values ('One', 0, 0, 1, "
        "'list-1');"
        "insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('list-1', " +
        std::to_string(firstSongId) +
        ", 1);"
        "create trigger RefuseTheEntries before update on LISTITEMS when new.ServerListId = 'refused' begin select "
        "raise(abort, 'refused by the test'); end;");
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(InsertNew("new1.mp3"));
    const uint64_t commits = db->Batch().Commits();

    std::thread([&] {
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 2));
        EXPECT_TRUE(db->UpdateUploadSession(firstSongId, UPLOAD_QUEUE_HANDED_OUT, "session", "put"));
        EXPECT_TRUE(db->MarkRevisionUploaded(2));
        EXPECT_TRUE(db->IsRevisionUploaded(2)) << "the writer reads what it wrote";
        // Both updates or neither: the second is refused, and the first goes with it.
        EXPECT_FALSE(db->UpdatePlaylists("list-1", "refused"));
        EXPECT_TRUE(db->RemoveFromUpload(firstSongId, "md5-song0.mp3", XFILE_UPLOAD_ERROR));
    }).join();
    std::thread([&] {
        EXPECT_TRUE(db->IsRevisionUploaded(2)) << "another thread's mark, seen before the cut";
        XFile song;
        EXPECT_TRUE(db->ReadXFileByMD5("md5-song1.mp3", song)) << "a song listed in the batch taken for deleted";
        EXPECT_FALSE(db->IsWaitingForUpload(firstSongId)) << "an upload's end in the batch not seen";
        EXPECT_EQ(0, db->GetFilesWithErrorsCount()) << "a count included what the file does not hold yet";
    }).join();
    EXPECT_EQ(commits, db->Batch().Commits()) << "nobody committed the batch";
    EXPECT_FALSE(Committed("new1.mp3"));
    EXPECT_EQ(0, Value("select Uploaded from REVISIONS where Revision = 2"));
    EXPECT_EQ(0, Value(kListedSongsSql));

    batchNow = FileDatabase::kBatchMilliseconds;
    ASSERT_TRUE(InsertNew("new2.mp3"));
    EXPECT_EQ(commits + 1, db->Batch().Commits());
    EXPECT_TRUE(Committed("new1.mp3")) << "the scan's rows stay when a joined write is undone";
    EXPECT_EQ(1, Value("select Uploaded from REVISIONS where Revision = 2"));
    EXPECT_EQ(3, Value(kListedSongsSql));
    EXPECT_EQ(0, Value("select count(*) from LISTS where ServerId is not null"));
    EXPECT_EQ(1, db->GetFilesWithErrorsCount());

    ASSERT_TRUE(CloseRoot(false));
    EXPECT_TRUE(db->EndFullUpdate());
}

// A joined write is done for its writer before it is in the file. When the batch is lost at its
// commit (a full disk), every write joined to it goes with it: the counts are counted again from the
// file, a revision marked in it is to be sent again, no revision is marked after the loss by a task
// that wrote before it, and the engine hears of the loss to make the rest again.
TEST_F(FileDatabaseScanTest, ABatchLostAtItsCommitTakesTheTransfersWritesWithIt) {
    FaultVfs vfs;  // the database's connections go through it from the next open on
    struct CloseFirst {
        std::unique_ptr<FileDatabase>& db;
        ~CloseFirst() { db.reset(); }  // before the file system it uses goes
    } closeFirst{db};
    Reopen();
    ASSERT_NO_FATAL_FAILURE(ScanRockOnTheTestsClock(0));
    ASSERT_TRUE(SongHashListing::ListRevision(*db, 2));
    config.config.SetCurrentBatchRevision(2);
    config.config.SetMusicFilesUploaded(0);
    const uint64_t losses = db->TransferWriteLosses();
    SignalCapture signals;
    const std::vector<FileDatabase::TrackAnswer> answers = {
        {"md5-song0.mp3", "server-0", XFILE_UPLOAD_IDENTIFIED, false},
        {"md5-song1.mp3", "server-1", XFILE_TO_UPLOAD, true},
    };

    ASSERT_TRUE(Begin());
    ASSERT_TRUE(InsertNew("new1.mp3"));
    std::thread([&] {
        EXPECT_TRUE(db->RecordAnswers(2, answers));
        EXPECT_EQ(FileDatabase::RevisionMark::Written, db->MarkRevisionUploaded(2, losses));
        db->UpdateUploadCounters();
    }).join();
    vfs.writeFault = SQLITE_FULL;
    batchNow = FileDatabase::kBatchMilliseconds;
    EXPECT_EQ(0u, db->InsertFile(rockId, false, PathOf("new2.mp3"), MusicRecord("new2", "md5-new2"), true));
    vfs.writeFault = SQLITE_OK;
    {
        FileDatabaseLock::Holder hold(db->Lock());
        db->AbortFullUpdate();
    }

    EXPECT_EQ(losses + 1, db->TransferWriteLosses());
    signals.RunAll();
    EXPECT_EQ(1, signals.transferWritesLost);
    EXPECT_EQ(std::vector<int>{2}, db->TakeRevisionsToSendAgain());
    EXPECT_TRUE(db->TakeRevisionsToSendAgain().empty()) << "taken once";
    // Nothing of it is in the file, and the counts say so.
    EXPECT_EQ(0, Value("select count(*) from XFILES where ServerId is not null"));
    EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_EQ(0, db->GetUploadedFilesCount());
    EXPECT_EQ(0, config.config.GetMusicFilesUploaded());
    // The task that wrote before the loss does not mark its revision; sent again, it does.
    EXPECT_EQ(FileDatabase::RevisionMark::AnswersLost, db->MarkRevisionUploaded(2, losses));
    EXPECT_EQ(0, Value("select Uploaded from REVISIONS where Revision = 2"));
    const uint64_t again = db->TransferWriteLosses();
    ASSERT_TRUE(db->RecordAnswers(2, answers));
    EXPECT_EQ(FileDatabase::RevisionMark::Written, db->MarkRevisionUploaded(2, again));
    db->UpdateUploadCounters();
    EXPECT_EQ(1, Value("select Uploaded from REVISIONS where Revision = 2"));
    EXPECT_EQ(1, Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_EQ(1, db->GetUploadedFilesCount());
    EXPECT_EQ(1, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(0, signals.RunAll());
}

// Every upload's end stores the upload counts; while a scan's batch is open its rows move their
// version with every song, so that each store would count the batch's rows again under the lock.
// Then they are counted at most once a cut, and a store held back is made at the batch's commit.
TEST_F(FileDatabaseScanTest, TheUploadCountsAreCountedOnceACutWhileTheScansBatchIsOpen) {
    ASSERT_NO_FATAL_FAILURE(ScanRockOnTheTestsClock(1, std::chrono::milliseconds(FileDatabase::kBatchMilliseconds)));
    // A song's upload state changes in the batch: the counts' version moves.
    const auto uploaded = [&](const std::string& name) {
        return db->Batch().Handle().Execute(
            ("update XFILES set MusicUploadStatus = 1 where FileHandle = '" + name + "'").c_str(), DB_HERE);
    };
    db->UpdateUploadCounters();
    const unsigned counted = db->GetRowReads().counts;

    ASSERT_TRUE(Begin());
    ASSERT_TRUE(InsertNew("new1.mp3"));
    ASSERT_TRUE(uploaded("song0.mp3"));
    batchNow = FileDatabase::kBatchMilliseconds;
    db->UpdateUploadCounters();
    EXPECT_EQ(counted, db->GetRowReads().counts) << "counted again within the cut";

    batchNow = 2 * FileDatabase::kBatchMilliseconds;
    ASSERT_TRUE(InsertNew("new2.mp3"));  // the cut: the batch commits
    EXPECT_EQ(counted + 1, db->GetRowReads().counts) << "the count held back was not made at the commit";
    ASSERT_TRUE(CloseRoot(false));
    EXPECT_TRUE(db->EndFullUpdate());

    // Without a batch open every store counts what moved.
    ASSERT_TRUE(Sql("update XFILES set MusicUploadStatus = 1 where FileHandle = 'song1.mp3'"));
    const unsigned before = db->GetRowReads().counts;
    db->UpdateUploadCounters();
    EXPECT_EQ(before + 1, db->GetRowReads().counts);
}

TEST_F(FileDatabaseScanTest, AwkwardNamesAndScanFailures) {
    const std::vector<std::string> names = {"It's.mp3", "100% pure.mp3", "K\xC3\xBCnstler/\xE6\x97\xA5.mp3",
                                            "ctrl\x01name.mp3", "a|b folder/song.mp3"};
    std::vector<ScanFile> files;
    for (const std::string& name : names) {
        files.push_back({name});
    }
    ASSERT_TRUE(AddRoot("We'ird %s \x01|dir") != 0);
    ASSERT_TRUE(ScanRoot("We'ird %s \x01|dir", files));
    Reopen();
    const unsigned rootId = db->GetRootIdByDirectory(Root("We'ird %s \x01|dir"));
    ASSERT_NE(0u, rootId);
    ASSERT_TRUE(Begin());
    EXPECT_EQ(0, Walk(rootId, false, files));  // every one found again, unchanged
    ASSERT_TRUE(CloseRoot(false));
    ASSERT_TRUE(db->EndFullUpdate());
    EXPECT_EQ(5, Value("select count(*) from XFILES where RevisionDeleted is null"));

    db->ClearScanFailures();
    EXPECT_TRUE(db->InsertScanFailure(PathOf("/music/It's bad.wma"), MusicRecord("x", "x"), XFILE_ERROR_DRM));
    EXPECT_TRUE(db->InsertScanFailure(PathOf("/music/ctrl\x01.ogg"), nullptr, XFILE_ERROR_NO_MUSIC));
    EXPECT_EQ((Rows{{"/music/It's bad.wma", "0"}, {"/music/ctrl\x01.ogg", "1"}}),
              DbReader(DatabaseFile()).Rows("select FilePath, ErrorReason from SCANFAILURES order by rowid"));
    db->ClearScanFailures();
    EXPECT_EQ(0, Value("select count(*) from SCANFAILURES"));
}

// The files the program downloaded are told from the user's own files with the same audio: by where
// they were stored, and by whether a file takes the place of one of the library.
TEST_F(FileDatabaseScanTest, DownloadedCopiesAreToldFromTheUsersOwnFiles) {
    testsupport::ScratchFolder music;
    auto touch = [&](const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(music / name).parent_path());
        std::ofstream(music / name) << "audio";
    };
    for (const char* name : {"retag.mp3", "rename.mp3", "move.mp3", "kept.mp3", "older.mp3", "dl/retag.mp3",
                             "dl/rename.mp3", "dl/move.mp3", "dl/kept.mp3", "dl/Older Song.mp3"}) {
        touch(name);
    }
    const RootDirectory root{ROOT_TYPE_MUSIC, PathOf(music.Path())};
    bool revived = false;
    ASSERT_TRUE(db->AddRootDirectory(root, revived));
    const unsigned rootId = db->GetRootIdByDirectory(root);
    ASSERT_TRUE(Begin());
    for (const char* name : {"retag", "rename", "move", "kept", "older"}) {
        ASSERT_NE(0u, db->InsertFile(rootId, true, PathOf(std::string(name) + ".mp3"),
                                     MusicRecord(name, std::string("md5-") + name), true));
    }
    ASSERT_TRUE(CloseRoot(true));
    ASSERT_TRUE(db->EndFullUpdate());
    // The program downloaded the four again (the last one twice: both places are kept), and a track
    // recorded before the places were kept has only its file name.
    for (const char* name : {"retag", "rename", "move", "kept"}) {
        ASSERT_TRUE(
            db->AddAlreadyDownloaded((std::string("md5-") + name).c_str(), (music / "dl/" + name + ".mp3").c_str()));
    }
    touch("dl/kept(1).mp3");
    ASSERT_TRUE(db->AddAlreadyDownloaded("md5-kept", (music / "dl/kept(1).mp3").c_str()));
    ASSERT_TRUE(db->AddAlreadyDownloaded("md5-kept", (music / "dl/../dl/kept.mp3").c_str()));  // known already
    ASSERT_TRUE(db->AddAlreadyDownloaded("md5-old", "Old Song.mp3"));
    ASSERT_TRUE(db->AddAlreadyDownloaded("md5-older", "Older Song.mp3"));
    config.config.SetDownloadPath(ZynUtf8String(music / "dl"));
    EXPECT_EQ(std::filesystem::canonical(music / "dl/kept.mp3").string() + "|" +
                  std::filesystem::canonical(music / "dl/kept(1).mp3").string(),
              DbReader(DatabaseFile())
                  .Rows("select replace(Description, char(10), '|') from FILESALREADYDOWNLOADED "
                        "where MD5Hash = 'md5-kept'")[0][0]);

    // The user retags one original, renames another and moves a third.
    std::filesystem::rename(music / "rename.mp3", music / "renamed.mp3");
    std::filesystem::create_directories(music / "elsewhere");
    std::filesystem::rename(music / "move.mp3", music / "elsewhere/move.mp3");
    std::filesystem::rename(music / "older.mp3", music / "elsewhere/older.mp3");
    ASSERT_TRUE(Begin());
    EXPECT_TRUE(db->IsFileToBeScannedAndInserted(rootId, false, PathOf("retag.mp3"), 1700000000, 1200, false));
    EXPECT_FALSE(db->IsFileToBeScannedAndInserted(rootId, false, PathOf("kept.mp3"), 1600000000, 1000, false));
    struct Case {
        const char* path;
        const char* hash;
        bool copy;
    } cases[] = {
        {"retag.mp3", "md5-retag", false},            // changed in place: the user's own
        {"renamed.mp3", "md5-rename", false},         // takes the place of the renamed original
        {"elsewhere/move.mp3", "md5-move", false},    // takes the place of the moved original
        {"dl/retag.mp3", "md5-retag", true},          // where the download was stored
        {"dl/rename.mp3", "md5-rename", true},        // also while its original was renamed
        {"dl/kept(1).mp3", "md5-kept", true},         // the second download of the same audio
        {"copy of kept.mp3", "md5-kept", true},       // a further copy while the original is still there
        {"old.mp3", "md5-old", true},                 // downloaded before places were kept
        {"dl/Older Song.mp3", "md5-older", true},     // by its name in the download folder, its original moved
        {"elsewhere/older.mp3", "md5-older", false},  // that original, known as moved from the library's rows
        {"new.mp3", "md5-new", false},                // audio never downloaded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.copy, db->IsDownloadedCopy(rootId, PathOf(c.path), PathOf(music / c.path), c.hash));
    }
    FileDatabaseLock::Holder hold(db->Lock());
    db->AbortFullUpdate();
}

// The songs a scan finds are looked up by their audio hash only once their revision was read to be
// sent (SongHashListing::ListRevision, which the metadata upload runs first): until then the table
// of listed hashes leaves them out, so that a scan of many new files does not write it again at every
// batch.
TEST_F(FileDatabaseScanTest, ScannedSongsAreFoundByTheirHashOnceTheirRevisionIsListed) {
    ASSERT_TRUE(ScanRoot("Rock", Files(40)));  // revisions 2 (32 songs) and 3 (8)
    ASSERT_EQ(32, Value("select count(*) from XFILES where RevisionAdded = 2"));
    const auto listed = [&] { return Value(kListedSongsSql); };
    EXPECT_EQ(0, listed());
    XFile file;
    EXPECT_FALSE(db->ReadXFileByMD5("md5-song0.mp3", file));

    ASSERT_TRUE(SongHashListing::ListRevision(*db, 2));
    EXPECT_EQ(32, listed());
    ASSERT_TRUE(db->ReadXFileByMD5("md5-song0.mp3", file));
    EXPECT_EQ("md5-song0.mp3", file.Music().md5hash);
    EXPECT_FALSE(db->ReadXFileByMD5("md5-song39.mp3", file));
    // The service's answer and the queue find the listed song and every listed copy of it.
    ASSERT_TRUE(db->AddToUpload("md5-song1.mp3", 2));
    ASSERT_TRUE(db->UpdateServerId("md5-song1.mp3", "server-1", XFILE_UPLOAD_IDENTIFIED));
    EXPECT_EQ(1, Value("select count(*) from XFILES where ServerId = 'server-1' and MusicUploadStatus = 1"));
    EXPECT_EQ(1, Value("select count(*) from FILESTOUPLOAD"));

    ASSERT_TRUE(SongHashListing::ListRevision(*db, 3));
    ASSERT_TRUE(SongHashListing::ListRevision(*db, 3));  // again: nothing more to list
    EXPECT_EQ(40, listed());
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song39.mp3", file));
    // A rescan that finds nothing new leaves the listing as it is.
    ASSERT_TRUE(ScanRoot("Rock", Files(40)));
    EXPECT_EQ(40, listed());
    // Once the upload rests they are in LISTEDHASHES, found as before.
    ASSERT_TRUE(SongHashListing::UploadRests(*db));
    EXPECT_EQ(40, Value("select count(*) from LISTEDHASHES"));
    EXPECT_EQ(0, Value("select count(*) from PENDINGLISTINGS"));
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song39.mp3", file));
}

// A file written before the listing existed keeps every song it holds findable by its hash: they
// all go into the table of listed hashes, and its whole index on the hash goes.
TEST_F(FileDatabaseScanTest, AFileFromBeforeTheListingKeepsItsSongsFoundByTheirHash) {
    ASSERT_TRUE(ScanRoot("Rock", Files(3)));
    db.reset();
    ASSERT_TRUE(
        RunSql("drop trigger XFILES_LISTED_INSERT; drop trigger XFILES_LISTED_UPDATE; drop trigger "
               "XFILES_LISTED_DELETE; drop table LISTEDHASHES; drop table PENDINGLISTINGS; alter table XFILES drop "
               "column HashListed; create index XFILES_MD5HASH_INDEX on XFILES(MD5Hash);"));
    Reopen();
    EXPECT_EQ(3, Value("select count(*) from XFILES where HashListed = 1"));
    EXPECT_EQ(3, Value("select count(*) from LISTEDHASHES"));
    XFile file;
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song2.mp3", file));
    EXPECT_EQ(0, Value("select count(*) from sqlite_master where name = 'XFILES_MD5HASH_INDEX'"));
}

}  // namespace
}  // namespace librarytest
