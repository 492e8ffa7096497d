/*
 * Checks how FileDatabase builds, upgrades, rebuilds and maintains its SQLite file: the exact
 * schema a new file gets, the change-counter table and triggers that give each group of rows its
 * own version, the extra indexes made at open, the revision state loaded by Initialize, upgrades
 * from fixture files of schema 38 and 45, rebuilding of files it cannot use, the purge of deleted
 * rows, and the lower bound on the change cap. Each test makes a FileDatabase through the
 * fixture's Open helper and must call Initialize before using it. Results are checked through a
 * separate DbReader on the same file. RunSql writes as another process would, so the database has
 * to notice changes it did not make itself.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LibraryDbReader.h"
#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "ShellWriteLock.h"
#include "base/Trace.h"
#include "base/ZynPort.h"
#include "download.pb.h"
#include "library/database/FileDatabase.h"

using testsupport::LogCapture;

namespace librarytest {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class FileDatabaseSchemaTest : public LibraryTest {
protected:
    // Builds a FileDatabase on the fixture's database folder and fake clock, with the given change
    // cap (32 unless a test asks for another). It does not call Initialize, so each caller does
    // that and checks the result.
    std::unique_ptr<FileDatabase> Open(unsigned cap = 32) {
        return std::make_unique<FileDatabase>(owner, DatabaseFolder(), cap, clock.Clock());
    }
    // A new database made and closed, so a test can shape it before the start it looks at.
    void MakeNewFile() {
        auto db = Open();
        // A fatal assertion here returns only from this helper, not from the test that called it.
        // When the unique_ptr goes out of scope at the end of the helper, that instance is gone
        // before the test looks at the file.
        ASSERT_TRUE(db->Initialize());
    }
};

// The rows expected in sqlite_master for a new file, as type, name and SQL, in rowid order. SQLite
// stores each CREATE statement's text exactly as it was issued, so spacing must match character
// for character. Adjacent literals join with no space between them; for example "integer,"
// followed by "PlaylistSharingType" gives "integer,PlaylistSharingType", which is what the file
// holds.
const char* const kGolden[][3] = {
    {"table", "SCHEMA",
     "CREATE TABLE SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer, "
     "MaintenanceDate integer )"},
    {"table", "CONFIGS",
     "CREATE TABLE CONFIGS (Id integer primary key autoincrement not null, MusicFileSharingType integer,"
     "PlaylistSharingType integer,PhotoFileSharingType integer,VideoFileSharingType integer,UserId text)"},
    {"table", "REVISIONS",
     "CREATE TABLE REVISIONS (Revision integer primary key not null, Additions integer not null, Deletions integer not "
     "null, PlaylistAdditions integer not null, PlaylistDeletions integer not null, PlaylistItemAdditions integer not "
     "null, PlaylistItemDeletions integer not null, Date integer, Uploaded integer not null default 0 )"},
    {"table", "XFILES",
     "CREATE TABLE XFILES (Id integer primary key autoincrement not null, RootId integer not null, FileHandle text not "
     "null, RevisionAdded integer not null, RevisionDeleted integer, FieldUpdateRevision integer, DisplayName text not "
     "null, DisplayPath text not null, IsFolder integer not null, Size integer not null, FileType integer not null, "
     "Usage integer not null, DateCreated integer not null, DateModified integer not null, TranscodingType integer, "
     "MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, MusicAlbumArtist text, MusicComposer "
     "text, MusicComment text, MusicGenre text, MusicYear integer, MusicDuration integer, MusicTrackCount integer, "
     "MusicTrackNumber integer, MusicDiscCount integer, MusicDiscNumber integer, MusicCompilation integer, "
     "MusicBitRate integer, MusicSampleRate integer, MusicBpm integer, MusicAlbumArtStart integer, MusicAlbumArtSize "
     "integer, MusicAlbumArtType integer, MusicAlbumArt text, MusicStart integer, MusicLength integer, MD5Hash text, "
     "ServerId text, MusicRating integer, MusicPlayCount integer, MusicDateAdded integer, MusicDatePlayed integer, "
     "MusicUploadStatus integer, MusicUploadSelected integer not null default 0, MusicLastScanned integer, "
     "MusicIsPodcast integer default 0, StoreType integer default 0, MusicLabelCode text, HashListed integer default "
     "1)"},
    {"index", "XFILES_ROOTID_FILEHANDLE_INDEX",
     "CREATE UNIQUE INDEX XFILES_ROOTID_FILEHANDLE_INDEX on XFILES(RootId, FileHandle)"},
    {"trigger", "insert_scanned_time",
     "CREATE TRIGGER insert_scanned_time after insert on XFILES begin  update XFILES set MusicLastScanned = "
     "datetime('NOW') where rowid = new.rowid; end"},
    {"table", "XFILEDELETIONS",
     "CREATE TABLE XFILEDELETIONS (XFileId integer not null, RevisionAdded integer not null, RevisionDeleted integer "
     "not null, MediaType integer not null )"},
    {"index", "XFILEDELETIONS_REVISIONDELETED_INDEX",
     "CREATE INDEX XFILEDELETIONS_REVISIONDELETED_INDEX on XFILEDELETIONS(RevisionDeleted)"},
    {"index", "XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX",
     "CREATE UNIQUE INDEX XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX on XFILEDELETIONS(XFileId, RevisionDeleted)"},
    {"table", "ROOTS",
     "CREATE TABLE ROOTS (Id integer primary key autoincrement not null, Directory text not null, RootType integer "
     "not null, Deleted integer )"},
    {"table", "LISTS",
     "CREATE TABLE LISTS (Id integer primary key not null, Name text not null, MediaType integer not null, "
     "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer, ExternalId text not "
     "null, ServerId text )"},
    {"table", "LISTITEMS",
     "CREATE TABLE LISTITEMS (Id integer primary key not null, ListId text not null, XFileId integer not null "
     "references XFILES, RevisionAdded integer not null, RevisionDeleted integer, ServerListId text, ServerEntryId "
     "text )"},
    {"table", "FILESTOUPLOAD",
     "CREATE TABLE FILESTOUPLOAD (XFileId integer primary key not null references XFILES, Revision integer not null, "
     "Status integer not null,SessionUrl text, UploadUrl text )"},
    {"table", "SCANFAILURES", "CREATE TABLE SCANFAILURES (FilePath text not null, ErrorReason int not null)"},
    {"table", "FILESTODOWNLOAD",
     "CREATE TABLE FILESTODOWNLOAD (songId text primary key not null,title text,album text,album_artist text,artist "
     "text,track_number integer not null,Status integer not null default 0, track_size integer not null)"},
    {"table", "FILESALREADYDOWNLOADED",
     "CREATE TABLE FILESALREADYDOWNLOADED (md5hash text primary key not null,description text)"},
};

TEST_F(FileDatabaseSchemaTest, NewFileHasTheWholeSchemaInItsOrder) {
    auto db = Open();
    ASSERT_TRUE(db->Initialize());
    EXPECT_TRUE(db->IsNewDatabase());
    // A separate reader on the same file, so the checks do not go through the database's own
    // connection pool.
    DbReader reader(DatabaseFile());
    // SQLite's own objects (sqlite_sequence, automatic indexes), the change counters, the refused
    // files and the downloaded tracks kept, and the program's own indexes (below) left aside.
    std::string kept;
    // Turns the index names into a quoted list for an SQL in clause. For example, the names X and
    // Y give "'X', 'Y'".
    for (const std::string& name : FileDatabase::KeptIndexNames()) {
        kept += (kept.empty() ? "'" : ", '") + name + "'";
    }
    // In LIKE, an underscore matches any single character, so "\\_" with escape '\\' matches a
    // literal underscore. That way '%\\_COUNTED' matches only names ending in "_COUNTED". Ordering
    // by rowid gives the order in which the objects were created.
    Rows rows = reader.Rows(
        "select type, name, sql from sqlite_master where name not like 'sqlite_%' and name != 'CHANGECOUNTS' and "
        "name != 'REFUSEDFILES' and name not like 'DOWNLOADEDTRACKS%' and name not like '%\\_COUNTED' escape '\\' "
        "and name not in ('LISTEDHASHES', 'PENDINGLISTINGS') and name not like 'XFILES\\_LISTED\\_%' escape '\\' "
        "and name not in (" +
        kept + ") order by rowid");
    // The count is checked first and is fatal, so the loop below never reads past the end of
    // kGolden.
    ASSERT_EQ(std::size(kGolden), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Streaming i into the assertion puts the row number in any failure message.
        EXPECT_EQ(kGolden[i][0], rows[i][0]) << i;
        EXPECT_EQ(kGolden[i][1], rows[i][1]) << i;
        EXPECT_EQ(kGolden[i][2], rows[i][2]) << i;
    }
    Rows columns = reader.Rows("select name from pragma_table_info('XFILES')");
    // The file format's columns, then the one the program adds at open (the songs listed for the
    // look-ups by their audio hash).
    ASSERT_EQ(52u, columns.size());
    EXPECT_EQ("MusicIsPodcast", columns[48][0]);
    EXPECT_EQ("StoreType", columns[49][0]);
    EXPECT_EQ("MusicLabelCode", columns[50][0]);
    EXPECT_EQ("HashListed", columns[51][0]);
    // 49 is the schema version this code writes. Later tests expect the same number after upgrades
    // and rebuilds.
    EXPECT_EQ(49, reader.Value("select SchemaVersion from SCHEMA"));

    // The unique index refuses a second row for the same root and handle; the trigger stamps rows.
    const char insert[] =
        "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, "
        "Size, FileType, Usage, DateCreated, DateModified) values (1, 'a.mp3', 1, 'a', 'M', 0, 1, "
        "16, 2, 0, 0)";
    {
        // The handle comes from the database's own pool and is released when this block ends.
        DatabaseHandle handle(db->GetDatabase());
        ASSERT_TRUE(handle.Execute(insert, DB_HERE));
        // The capture collects only log lines written while it exists. The second, identical
        // insert hits the unique index on (RootId, FileHandle), so Execute returns false and logs
        // one constraint error.
        LogCapture log;
        EXPECT_FALSE(handle.Execute(insert, DB_HERE));
        EXPECT_EQ(1u, log.CountContaining("Database Error: Constraint Violation"));
    }
    // Read after the block ends and the handle is released. The single row comes from the first
    // insert.
    Rows stamp = reader.Rows("select MusicLastScanned, typeof(MusicLastScanned), MusicUploadSelected from XFILES");
    ASSERT_EQ(1u, stamp.size());
    EXPECT_EQ("text", stamp[0][1]);
    // datetime('NOW') gives text in the form "YYYY-MM-DD HH:MM:SS", which is 19 characters.
    EXPECT_EQ(19u, stamp[0][0].size()) << stamp[0][0];  // "YYYY-MM-DD HH:MM:SS"
    // A new file gives MusicUploadSelected a default of 0. An upgraded file defaults it to 1, as
    // the version 38 test shows.
    EXPECT_EQ("0", stamp[0][2]);
    // stat returns 0 only when the named file exists in the test folder.
    struct stat st {};
    EXPECT_EQ(0, stat((folder / "ServerDatabase.db").c_str(), &st));
}

// The change counters: every insert, update and delete of a group's rows, by any connection of any
// process, moves that group's version and no other; writes to other tables move none. A file
// made before the counters gets them when it is opened (and a trigger that differs is made anew);
// without them (a counter row gone) the
// version is the data version, which moves with any commit, and never equals a counter version.
TEST_F(FileDatabaseSchemaTest, ChangeCountersMoveWithTheirRowsOnly) {
    {
        // The first open makes the counters. The block ends so the file can be edited as another
        // program would.
        auto db = Open();
        ASSERT_TRUE(db->Initialize());
    }
    // A file as it was before the counters were kept.
    std::string drop = "drop table CHANGECOUNTS;";
    // Collects every trigger whose name ends in "_COUNTED" so the script drops them all, along
    // with the counter table.
    for (const auto& row : DbReader(DatabaseFile())
                               .Rows("select name from sqlite_master where type = 'trigger' and "
                                     "name like '%\\_COUNTED' escape '\\'")) {
        drop += "drop trigger " + row.at(0) + ";";
    }
    ASSERT_TRUE(RunSql(drop));
    // "%COUNT%" matches both the table and the triggers, so 0 confirms the file looks as it did
    // before counters existed.
    ASSERT_EQ(0, DbReader(DatabaseFile()).Value("select count(*) from sqlite_master where name like '%COUNT%'"));
    // One trigger left as an older file may have it (counting fewer columns): it is made anew.
    ASSERT_TRUE(RunSql("create trigger XFILES_UPDATE_COUNTED after update of RootId on XFILES begin select 1; end;"));
    // Seed rows so every case below has something to hit: song 7, list 1 with entries 1 and 2 both
    // pointing at song 7, and one root.
    ASSERT_TRUE(RunSql(
        "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
        "FileType, "
        "Usage, DateCreated, DateModified, MusicName) values (7, 1, 'a.mp3', 1, 'a', 'M', 0, 1, 16, 2, 0, 0, 'A');"
        "insert into LISTS values (1, 'L', 1, 0, 1, null, 'L1', null);"
        "insert into LISTITEMS values (1, 'L1', 7, 1, null, null, null), (2, 'L1', 7, 1, null, null, null);"
        "insert into ROOTS (Directory, RootType) values ('/music', 1);"));
    auto db = Open();
    ASSERT_TRUE(db->Initialize());
    // Reopening puts the table back and makes all 20 counting triggers. The stale trigger that
    // only ran "select 1" is replaced.
    EXPECT_EQ(1, DbReader(DatabaseFile()).Value("select count(*) from sqlite_master where name = 'CHANGECOUNTS'"));
    EXPECT_EQ(20, DbReader(DatabaseFile())
                      .Value("select count(*) from sqlite_master where type = 'trigger' and name like '%\\_COUNTED' "
                             "escape '\\'"));
    EXPECT_EQ(0, DbReader(DatabaseFile())
                     .Value("select count(*) from sqlite_master where name = 'XFILES_UPDATE_COUNTED' and sql like "
                            "'%select 1%'"));

    // versions() returns its values in this same order, so index i of its result is the version of
    // groups[i].
    const unsigned groups[] = {FileDatabase::kFileRows,     FileDatabase::kFileListing,   FileDatabase::kFileSelection,
                               FileDatabase::kPlaylists,    FileDatabase::kPlaylistItems, FileDatabase::kRoots,
                               FileDatabase::kUploadCounts, FileDatabase::kDownloadQueue};
    // The three file-row groups together. Writes that change what a song is, or whether it exists,
    // move all three.
    const unsigned anyFileRow = FileDatabase::kFileRows | FileDatabase::kFileListing | FileDatabase::kFileSelection;
    // Reads each group's version separately through the database, in the order of groups.
    auto versions = [&] {
        std::vector<int64_t> all;
        for (unsigned group : groups) {
            all.push_back(db->ChangeVersion(group));
        }
        return all;
    };
    // One kind of write, with the groups it should move.
    struct Case {
        const char* write;
        std::string sql;
        unsigned moved;  // the groups whose version moves
    } cases[] = {
        {"a song's server id", "update XFILES set ServerId = 's{n}' where Id = 7", FileDatabase::kFileRows},
        {"a song's upload state", "update XFILES set MusicUploadStatus = 1{n}, ServerId = 's' where Id = 7",
         FileDatabase::kFileRows | FileDatabase::kUploadCounts},
        {"a song unselected", "update XFILES set MusicUploadSelected = 0 where Id = 7",
         FileDatabase::kFileRows | FileDatabase::kFileSelection},
        {"a song's size", "update XFILES set Size = 2 where Id = 7", anyFileRow},
        {"a song's audio hash", "update XFILES set MD5Hash = 'other' where Id = 7",
         anyFileRow | FileDatabase::kUploadCounts},
        {"a song with an upload state stamped deleted", "update XFILES set RevisionDeleted = 1 where Id = 7",
         anyFileRow | FileDatabase::kUploadCounts},
        {"a song added, waiting for its upload",
         "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
         "FileType, Usage, DateCreated, DateModified, MusicUploadStatus) values (8{n}, 1, 'b{n}.mp3', 1, 'b', 'M', 0, "
         "1, 16, 2, 0, 0, 0)",
         anyFileRow},
        {"its row stamped deleted", "update XFILES set RevisionDeleted = 1 where Id = 8{n}", anyFileRow},
        {"its row deleted", "delete from XFILES where Id = 8{n}", anyFileRow},
        {"a song added with an upload state",
         "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
         "FileType, Usage, DateCreated, DateModified, MusicUploadStatus) values (9{n}, 1, 'c{n}.mp3', 1, 'c', 'M', 0, "
         "1, 16, 2, 0, 0, 2)",
         anyFileRow | FileDatabase::kUploadCounts},
        {"its row deleted", "delete from XFILES where Id = 9{n}", anyFileRow | FileDatabase::kUploadCounts},
        {"a playlist renamed", "update LISTS set Name = 'M'", FileDatabase::kPlaylists},
        {"a playlist entry given its server id", "update LISTITEMS set ServerEntryId = 'e' where Id = 2",
         FileDatabase::kPlaylistItems},
        {"a playlist entry deleted", "delete from LISTITEMS where Id = {n} + 1", FileDatabase::kPlaylistItems},
        {"a root taken out", "update ROOTS set Deleted = 1", FileDatabase::kRoots},
        {"a song queued for upload", "insert into FILESTOUPLOAD values (7{n}, 1, 0, null, null)", 0},
        {"a scan failure", "insert into SCANFAILURES values ('x', 1)", 0},
        {"a track queued for download",
         "insert into FILESTODOWNLOAD (songId, track_number, track_size) values ('t{n}', 1, 1)",
         FileDatabase::kDownloadQueue},
        {"its download state", "update FILESTODOWNLOAD set Status = 3 where songId = 't{n}'",
         FileDatabase::kDownloadQueue},
        {"its title", "update FILESTODOWNLOAD set title = 'x{n}' where songId = 't{n}'", 0},
        {"its row deleted", "delete from FILESTODOWNLOAD where songId = 't{n}'", FileDatabase::kDownloadQueue},
        {"a revision closed", "insert into REVISIONS values (2{n}, 0, 0, 0, 0, 0, 0, 0, 0)", 0},
        {"an update that matches no row", "update XFILES set Size = 3 where Id = 99", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        const std::vector<int64_t> before = versions();
        // Counter-backed versions are even. The fallback data version, checked further down, is
        // odd, so the two can never be equal.
        for (int64_t version : before) {
            EXPECT_EQ(0, version % 2);
        }
        // Once on this process's pool, once by another process ("{n}" is the writer's number).
        for (int writer = 0; writer < 2; ++writer) {
            std::string sql = c.sql;
            // Replaces every "{n}" with the writer's number so the two runs touch different rows.
            // For example, "8{n}" becomes 80, then 81. The search restarts from the beginning each
            // time, and the replacement never contains "{n}".
            for (size_t at = sql.find("{n}"); at != std::string::npos; at = sql.find("{n}")) {
                sql.replace(at, 3, std::to_string(writer));
            }
            const std::vector<int64_t> earlier = versions();
            // Reads the combined version of the moved groups plus kRoots. When moved is 0, this is
            // just the roots version, which these writes leave alone.
            const int64_t together = db->ChangeVersion(c.moved | FileDatabase::kRoots);
            if (writer == 0) {
                // Writer 0 goes through the database's own pool.
                DatabaseHandle handle(db->GetDatabase());
                ASSERT_TRUE(handle.Execute(sql.c_str(), DB_HERE));
            } else {
                // Writer 1 writes through RunSql, outside the database's pool.
                ASSERT_TRUE(RunSql(sql + ";"));
            }
            const std::vector<int64_t> after = versions();
            for (size_t i = 0; i < std::size(groups); ++i) {
                // A group's version must rise exactly when the group is in the case's mask, and
                // stay the same otherwise.
                EXPECT_EQ((c.moved & groups[i]) != 0, after[i] > earlier[i])
                    << "group " << groups[i] << " writer " << writer;
                // Versions never go backwards, whatever the write.
                EXPECT_GE(after[i], earlier[i]);
            }
            // Groups taken together move when one of them does.
            EXPECT_EQ(c.moved != 0, db->ChangeVersion(c.moved | FileDatabase::kRoots) != together);
        }
    }

    // What another program does to the counters while this one runs: a counter row gone, a trigger
    // dropped (a change it should have counted made meanwhile), the counters' table gone. The
    // counters are made again, every version moves (what was counted before counts in an earlier
    // epoch), and what is written next is counted again.
    struct Loss {
        const char* what;
        std::string sql;
    } losses[] = {
        {"a counter row deleted", "delete from CHANGECOUNTS where Name = 'ROOTS changed';"},
        {"a trigger dropped", "drop trigger XFILES_LISTING_COUNTED; update XFILES set Size = 9 where Id = 7;"},
        {"the counters' table dropped", "drop table CHANGECOUNTS;"},
    };
    // Each loss is made outside the database. The next versions() call is where the database has
    // to notice it and remake the counters.
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        const std::vector<int64_t> before = versions();
        ASSERT_TRUE(RunSql(loss.sql));
        const std::vector<int64_t> after = versions();
        for (size_t i = 0; i < std::size(groups); ++i) {
            EXPECT_NE(before[i], after[i]) << "group " << groups[i];
            // Versions are even again after the remake, so they come from counters, not from the
            // data version.
            EXPECT_EQ(0, after[i] % 2) << "group " << groups[i];
        }
        EXPECT_EQ(20, DbReader(DatabaseFile())
                          .Value("select count(*) from sqlite_master where type = 'trigger' and name like "
                                 "'%\\_COUNTED' escape '\\'"));
        // After the remake the file again holds 20 counting triggers and 9 counter rows.
        EXPECT_EQ(9, DbReader(DatabaseFile()).Value("select count(*) from CHANGECOUNTS"));
        // A write made after the remake must be counted again.
        ASSERT_TRUE(RunSql("update XFILES set Size = Size + 1 where Id = 7;"));
        // after[1] is kFileListing and after[4] is kPlaylistItems, following the order of groups.
        // A size change moves the file-row groups but not playlist entries.
        EXPECT_LT(after[1], db->ChangeVersion(FileDatabase::kFileListing));
        EXPECT_EQ(after[4], db->ChangeVersion(FileDatabase::kPlaylistItems));
    }

    // Counters that cannot be made again now (another program holds the file): the data version
    // answers, odd, moving with any commit, and the library's write retry names the cause once;
    // once the file is free and the retry's wait is over the counters count again.
    ASSERT_TRUE(RunSql("delete from CHANGECOUNTS where Name = 'ROOTS changed';"));
    {
        // Holds the file's write lock from outside the database for the length of this block.
        // Held() confirms the lock was taken.
        ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        LogCapture log;
        // With the remake blocked, the answer is the data version, which is odd.
        const int64_t fallback = db->ChangeVersion(FileDatabase::kRoots);
        EXPECT_EQ(1, fallback % 2);
        // A mask of several groups gets the same fallback value, because the data version does not
        // depend on the group.
        EXPECT_EQ(fallback, db->ChangeVersion(FileDatabase::kFileRows | FileDatabase::kRoots));
        // The failure is reported exactly once, as a warning. No other warnings and no errors are
        // logged.
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The remake of the change counters cannot be stored"))
            << log.Dump();
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "")) << log.Dump();
        EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    }
    // Moves the fake clock forward by 10 so the retry's wait has passed. The lock was released
    // when the block above ended.
    clock.now += 10;
    // The counters are remade now, so the value is even again.
    const int64_t counted = db->ChangeVersion(FileDatabase::kRoots);
    EXPECT_EQ(0, counted % 2);
    // A roots write made after the remake must move the roots version.
    ASSERT_TRUE(RunSql("update ROOTS set Deleted = 0;"));
    EXPECT_LT(counted, db->ChangeVersion(FileDatabase::kRoots));
}

// A write of the program's own that the counts follow (a song's answer, a track's download state)
// reads the counters inside its transaction: the same numbers ChangeVersion gives, in the same
// epoch, so that a remembered count moves with it. When another program has changed the schema
// meanwhile (dropped the trigger that would have counted what it then changed) or deleted a counter,
// the write follows nothing: the counts are counted again and show what a fresh count gives, the
// counters are made again, and the writes after it are followed again.
TEST_F(FileDatabaseSchemaTest, TheProgramsOwnWritesAreFollowedOnlyWhileTheCountersHold) {
    // Sets the batch revision in the config before the file is made.
    config.config.SetCurrentBatchRevision(1);
    MakeNewFile();
    std::string songs;
    // Three songs with hashes a, b and c, all with upload status 0. They are written before the
    // database opens, so its first counts include them.
    for (const char* hash : {"a", "b", "c"}) {
        songs += std::string(
                     "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, "
                     "Size, FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, "
                     "MusicUploadStatus) values (1, '") +
                 hash + ".mp3', 2, 'x', 'M', 0, 1, 16, 2, 0, 0, 'x', '" + hash + "', 0);";
    }
    ASSERT_TRUE(RunSql(songs));
    auto db = Open();
    ASSERT_TRUE(db->Initialize());
    // Builds a download-queue entry with the given id and a track size of 1000.
    auto track = [](const char* id) {
        wireless_mobiro_brisko::DownloadTrackInfo info;
        info.set_id(id);
        info.set_track_size(1000);
        return info;
    };
    // Two tracks, t1 and t2, are queued through the database's own write.
    ASSERT_TRUE(db->AddSongToDownload(track("t1")));
    ASSERT_TRUE(db->AddSongToDownload(track("t2")));

    const unsigned groups[] = {FileDatabase::kFileRows,     FileDatabase::kFileListing,   FileDatabase::kFileSelection,
                               FileDatabase::kPlaylists,    FileDatabase::kPlaylistItems, FileDatabase::kRoots,
                               FileDatabase::kUploadCounts, FileDatabase::kDownloadQueue};
    {
        DatabaseHandle handle(db->GetDatabase());
        // Opens a transaction on the handle, so the reads below happen inside it.
        ASSERT_TRUE(handle.BeginTransaction());
        for (unsigned group : groups) {
            // Inside the transaction, before any write, the version read within it equals the one
            // the database gives from outside.
            EXPECT_EQ(db->ChangeVersion(group), db->ChangeVersionWithin(handle, group)) << "group " << group;
        }
        const int64_t before = db->ChangeVersionWithin(handle, FileDatabase::kUploadCounts);
        // Inside the transaction, the upload-count version rises at once. Outside, the old value
        // holds until the commit, and afterwards it equals the value read inside.
        ASSERT_TRUE(handle.Execute("update XFILES set MusicUploadStatus = 1 where MD5Hash = 'a'", DB_HERE));
        const int64_t within = db->ChangeVersionWithin(handle, FileDatabase::kUploadCounts);
        EXPECT_LT(before, within);
        EXPECT_EQ(before, db->ChangeVersion(FileDatabase::kUploadCounts));  // not committed yet
        ASSERT_TRUE(handle.CommitTransaction());
        EXPECT_EQ(within, db->ChangeVersion(FileDatabase::kUploadCounts));
    }

    DbReader reader(DatabaseFile());
    // Counts distinct hashes of live, non-folder rows added in revision 1 or later whose upload
    // status matches the given clause. For example, "in (1, 2, 5)" is the count that
    // GetUploadedFilesCount must match.
    auto fresh = [&](const std::string& states) {
        return static_cast<int>(
            reader.Value("select count(distinct MD5Hash) from XFILES where RevisionDeleted is null "
                         "and IsFolder = 0 and RevisionAdded >= 1 and MusicUploadStatus " +
                         states));
    };
    // Counts download-queue rows that have the given status.
    auto freshTracks = [&](int status) {
        return static_cast<int>(
            reader.Value("select count(*) from FILESTODOWNLOAD where Status = " + std::to_string(status)));
    };
    // StoreDownloadCounters writes the download counts into the config, so it has to run before
    // the config is read.
    auto expectFresh = [&] {
        EXPECT_EQ(fresh("in (1, 2, 5)"), db->GetUploadedFilesCount());
        EXPECT_EQ(fresh("not in (0, 1, 2, 5)"), db->GetFilesWithErrorsCount());
        db->StoreDownloadCounters();
        EXPECT_EQ(freshTracks(DOWNLOAD_QUEUE_DOWNLOADED), config.config.GetMusicFilesDownloaded());
        EXPECT_EQ(freshTracks(DOWNLOAD_QUEUE_FAILED), config.config.GetMusicFilesFailedToDownload());
    };
    struct Loss {
        const char* what;
        std::string otherProgram;        // drops what counts, then changes what it would have counted
        std::function<void()> ownWrite;  // a write the counts follow
    } losses[] = {
        {"the upload counts' trigger dropped",
         "drop trigger XFILES_UPLOADS_UPDATE_COUNTED; update XFILES set MusicUploadStatus = 2 where MD5Hash = 'b';",
         [&] { EXPECT_TRUE(db->UpdateServerId("a", "server-a", XFILE_UPLOAD_ERROR)); }},
        {"the download counters' trigger dropped",
         "drop trigger FILESTODOWNLOAD_UPDATE_COUNTED; update FILESTODOWNLOAD set Status = 3 where songId = 't2';",
         [&] { EXPECT_TRUE(db->UpdateSongDownloadStatus("t1", DOWNLOAD_QUEUE_FAILED)); }},
        {"a counter row deleted",
         "delete from CHANGECOUNTS where Id = 8; update XFILES set MusicUploadStatus = 11 where MD5Hash = 'c';",
         [&] { EXPECT_TRUE(db->RemoveFromUpload(0, "b", XFILE_UPLOAD_UPLOADED)); }},
    };
    // Each loss first drops or deletes something another program would, then changes rows that the
    // missing trigger or counter would have counted. Then comes one write of the database's own
    // that the counts follow.
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        expectFresh();  // remembered
        ASSERT_TRUE(RunSql(loss.otherProgram));
        loss.ownWrite();
        expectFresh();
        EXPECT_EQ(20, reader.Value("select count(*) from sqlite_master where type = 'trigger' and name like "
                                   "'%\\_COUNTED' escape '\\'"));
        // Followed again from here on: the next own write moves the counts without a count.
        const unsigned counted = db->GetRowReads().counts;
        // Two writes of the database's own on song c, made after the counters were remade.
        EXPECT_TRUE(db->UpdateServerId("c", "server-c", XFILE_UPLOAD_IDENTIFIED));
        EXPECT_TRUE(db->UpdateServerId("c", "server-c", XFILE_PERMANENT_FAILURE));
        expectFresh();
        EXPECT_EQ(counted, db->GetRowReads().counts);
    }
}

// The program's own indexes, beyond the schema's: made when a file lacks them (a new one, or one an
// earlier version made, its rows kept) in one go, left alone when they are there (nothing written),
// made anew when one of their names indexes something else. The schema version stays 49, and a
// reader and writer of schema 49 that does not know them (the sqlite3 program here) goes on using
// the file as before.
TEST_F(FileDatabaseSchemaTest, TheProgramsIndexesAreMadeAtOpenWhereMissing) {
    const std::vector<std::string> names = FileDatabase::KeptIndexNames();
    // Counts how many of the kept names currently exist in the file as indexes.
    auto kept = [&] {
        int count = 0;
        for (const std::string& name : names) {
            count += static_cast<int>(
                DbReader(DatabaseFile())
                    .Value("select count(*) from sqlite_master where type = 'index' and name = '" + name + "'"));
        }
        return count;
    };
    MakeNewFile();
    // A new file gets every kept index.
    EXPECT_EQ(static_cast<int>(names.size()), kept());
    std::string drop;
    for (const std::string& name : names) {
        drop += "drop index " + name + ";";
    }
    // Drops every kept index, adds a song with upload status 2, and reuses the name
    // XFILES_UPLOADSTATUS_INDEX for an index on a different column. That leaves exactly one of the
    // names present.
    ASSERT_TRUE(RunSql(drop +
                       "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, "
                       "Size, FileType, Usage, DateCreated, DateModified, MD5Hash, MusicUploadStatus) values (1, "
                       "'a.mp3', 2, 'a', 'M', 0, 1, 16, 2, 0, 0, 'h', 2);"
                       "create index XFILES_UPLOADSTATUS_INDEX on XFILES(MusicName);"));
    ASSERT_EQ(1, kept());
    {
        auto db = Open();
        ASSERT_TRUE(db->Initialize());
        // The song with status 2 counts as uploaded.
        EXPECT_EQ(1, db->GetUploadedFilesCount());
    }
    EXPECT_EQ(static_cast<int>(names.size()), kept());
    DbReader reader(DatabaseFile());
    // The reused name now indexes (MusicUploadStatus, RevisionAdded), so the index on the other
    // column was replaced.
    EXPECT_EQ(1, reader.Value("select count(*) from sqlite_master where name = 'XFILES_UPLOADSTATUS_INDEX' and sql "
                              "like '%(MusicUploadStatus, RevisionAdded)'"));
    EXPECT_EQ(49, reader.Value("select SchemaVersion from SCHEMA"));
    const long long schemaVersion = reader.Value("PRAGMA schema_version");
    {
        auto db = Open();
        ASSERT_TRUE(db->Initialize());
    }
    EXPECT_EQ(schemaVersion, DbReader(DatabaseFile()).Value("PRAGMA schema_version"));
    // Inserts, updates and deletes rows covered by the kept indexes through a writer that knows
    // nothing about those indexes. The integrity check afterwards must report "ok".
    ASSERT_TRUE(
        RunSql("insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, "
               "Size, FileType, Usage, DateCreated, DateModified, MD5Hash) values (1, 'b.mp3', 3, 'b', 'M', 0, "
               "1, 16, 2, 0, 0, 'h2');"
               "update XFILES set MusicUploadStatus = 2, RevisionDeleted = 4 where MD5Hash = 'h2';"
               "delete from XFILES where MD5Hash = 'h';"));
    EXPECT_EQ("ok", DbReader(DatabaseFile()).Rows("PRAGMA integrity_check").at(0).at(0));
}

TEST_F(FileDatabaseSchemaTest, InitializeLoadsTheRevisionState) {
    {
        // The first open makes a new file, which starts at revision 1 with metadata upload
        // revision 0.
        LogCapture log;
        auto db = Open();
        ASSERT_TRUE(db->Initialize());
        EXPECT_EQ(1u, db->GetCurrentRevision());
        EXPECT_EQ(0u, db->GetMetadataUploadRevision());
        EXPECT_EQ(1u, log.Count(TRACE_INFO, "SERVER DATABASE current revision: 1"));
        log.Clear();
        // A second Initialize on the same instance still returns true, but logs an error.
        EXPECT_TRUE(db->Initialize());
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "SERVER DATABASE: Initialize() invoked more than once"));
    }
    // Revisions 2 and 3 are marked uploaded in their last column and revision 4 is not. The songs
    // use hashes h1 (with statuses 2 and 5), h2 (status 1) and h3 (status 4).
    ASSERT_TRUE(RunSql(
        "insert into REVISIONS values (2, 1, 0, 0, 0, 0, 0, 0, 1);"
        "insert into REVISIONS values (3, 1, 0, 0, 0, 0, 0, 0, 1);"
        "insert into REVISIONS values (4, 1, 0, 0, 0, 0, 0, 0, 0);"
        "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
        "Usage, DateCreated, DateModified, MD5Hash, MusicUploadStatus) values "
        "(1, 'a', 2, 'a', 'M', 0, 1, 16, 2, 0, 0, 'h1', 2), (1, 'b', 2, 'b', 'M', 0, 1, 16, 2, 0, 0, 'h1', 5),"
        "(1, 'c', 3, 'c', 'M', 0, 1, 16, 2, 0, 0, 'h2', 1), (1, 'd', 3, 'd', 'M', 0, 1, 16, 2, 0, 0, 'h3', 4);"));
    // The stored 99 is replaced by a fresh count at Initialize. The count is 2: h1 counts once for
    // its two rows, h2 counts once, and h3 does not count because status 4 is not an uploaded
    // status.
    config.config.SetMusicFilesUploaded(99);
    LogCapture log;
    auto db = Open();
    ASSERT_TRUE(db->Initialize());
    EXPECT_FALSE(db->IsNewDatabase());
    EXPECT_EQ(4u, db->GetCurrentRevision());
    // The expected metadata upload revision is 3, the later of the two revisions marked uploaded.
    EXPECT_EQ(3u, db->GetMetadataUploadRevision());
    EXPECT_EQ(2, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "SERVER DATABASE current revision: 4"));
}

TEST_F(FileDatabaseSchemaTest, Version38UpgradesToTheCurrentSchema) {
    // Loads a schema 38 file from a fixture script that takes the folder path.
    ASSERT_TRUE(RunSql(FixtureScript("schema_v38.sql", folder.Path())));
    auto db = Open();
    ASSERT_TRUE(db->Initialize());
    EXPECT_FALSE(db->IsNewDatabase());
    DbReader reader(DatabaseFile());
    EXPECT_EQ(49, reader.Value("select SchemaVersion from SCHEMA"));
    // The upgrade keeps the file's signature.
    EXPECT_EQ(12345, reader.Value("select Signature from SCHEMA"));
    Rows rows = reader.Rows(
        "select Id, MusicUploadSelected, MusicUploadStatus, StoreType, MusicLabelCode, "
        "MusicLastScanned, MusicIsPodcast from XFILES order by Id");
    Rows expected = {
        {"1", "1", "0", "0", "NULL", "0", "0"},  // live, failed: queued again
        {"2", "1", "4", "0", "NULL", "0", "0"},  // deleted: stays failed
        {"3", "1", "0", "0", "NULL", "0", "0"},
        {"4", "1", "2", "0", "NULL", "0", "0"},
    };
    EXPECT_EQ(expected, rows);
    // The upgrade adds these three tables and the scan-time trigger.
    for (const char* table : {"SCANFAILURES", "FILESTODOWNLOAD", "FILESALREADYDOWNLOADED", "insert_scanned_time"}) {
        EXPECT_EQ(1, reader.Value(std::string("select count(*) from sqlite_master where name = '") + table + "'"));
    }
    DatabaseHandle handle(db->GetDatabase());
    ASSERT_TRUE(
        handle.Execute("insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, "
                       "IsFolder, Size, FileType, Usage, DateCreated, DateModified) values (1, 'new.mp3', 3, "
                       "'new.mp3', 'M', 0, 1, 16, 2, 0, 0)",
                       DB_HERE));
    Rows added =
        reader.Rows("select MusicUploadSelected, typeof(MusicLastScanned) from XFILES where FileHandle = 'new.mp3'");
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ("1", added[0][0]);  // an upgraded file selects new rows by default
    EXPECT_EQ("text", added[0][1]);
}

TEST_F(FileDatabaseSchemaTest, Version45RefreshesPlayerLibraryDates) {
    // The same version 45 file, opened once with music sharing source 2 and once with source 0.
    for (int source : {2, 0}) {
        SCOPED_TRACE(source);
        // A new scratch folder each pass, holding the two audio files that the fixture rows refer
        // to.
        testsupport::ScratchFolder files;
        for (const char* name : {"changed.mp3", "same.mp3"}) {
            std::ofstream(files / name) << "audio";
        }
        ASSERT_TRUE(RunSql(FixtureScript("schema_v45.sql", files.Path())));
        int64_t created = 0;
        int64_t modified = 0;
        // _Port_GetFileInfo returns 0 on success and gives the file's created and modified dates.
        ASSERT_EQ(0, _Port_GetFileInfo(PathOf(files / "same.mp3"), &created, &modified, nullptr));
        // Row 2 is given the real dates of same.mp3, so refreshing it changes nothing.
        ASSERT_TRUE(RunSql("update XFILES set DateCreated = " + std::to_string(created) +
                           ", DateModified = " + std::to_string(modified) + " where Id = 2;"));
        int64_t changedCreated = 0;
        int64_t changedModified = 0;
        ASSERT_EQ(0, _Port_GetFileInfo(PathOf(files / "changed.mp3"), &changedCreated, &changedModified, nullptr));

        config.config.SetMusicFilesSharing(source);
        LogCapture log;
        {
            auto db = Open();
            ASSERT_TRUE(db->Initialize());
            EXPECT_FALSE(db->IsNewDatabase());
        }
        DbReader reader(DatabaseFile());
        EXPECT_EQ(49, reader.Value("select SchemaVersion from SCHEMA"));
        Rows dates = reader.Rows("select Id, DateModified, DateCreated from XFILES order by Id");
        // Under source 2, row 1 is refreshed to changed.mp3's real dates. Under source 0 it keeps
        // 1000. Row 2 stays at same.mp3's dates and row 3 stays at 3000.
        Rows expected = {
            {"1", std::to_string(source == 2 ? changedModified : 1000),
             std::to_string(source == 2 ? changedCreated : 1000)},
            {"2", std::to_string(modified), std::to_string(created)},
            {"3", "3000", "3000"},
        };
        EXPECT_EQ(expected, dates);
        // The missing file is reported only when the dates are refreshed, which happens only under
        // source 2.
        EXPECT_EQ(source == 2 ? 1u : 0u,
                  log.Count(TRACE_ERROR, "Could not get file info for " + (files / "missing.mp3")))
            << log.Dump();
        // Removes the database file so the next pass builds it from the fixture again.
        std::remove(DatabaseFile().c_str());
    }
}

TEST_F(FileDatabaseSchemaTest, UnusableFilesAreRebuiltEmpty) {
    const std::string schema =
        "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, "
        "CreationDate integer, MaintenanceDate integer );";
    // Three files this code cannot use: version 37, below the oldest upgrade it accepts; version
    // 50, above the current 49; and a version 38 file that already has SCANFAILURES, so the
    // upgrade step that creates that table fails.
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"version 37", schema + "insert into SCHEMA values (37, 1, 1, 1); create table MARKER (x);"},
        {"version 50", schema + "insert into SCHEMA values (50, 1, 1, 1); create table MARKER (x);"},
        {"failing step", FixtureScript("schema_v38.sql", folder.Path()) +
                             "create table SCANFAILURES (FilePath text not null, ErrorReason int not null);"
                             "create table MARKER (x);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no file at all.
        std::remove(DatabaseFile().c_str());
        ASSERT_TRUE(RunSql(c.script));
        LogCapture log;
        auto db = Open();
        ASSERT_TRUE(db->Initialize());
        EXPECT_TRUE(db->IsNewDatabase());
        DbReader reader(DatabaseFile());
        // MARKER is gone and XFILES is empty, so the file was rebuilt from nothing rather than
        // upgraded.
        EXPECT_EQ(0, reader.Value("select count(*) from sqlite_master where name = 'MARKER'"));
        EXPECT_EQ(0, reader.Value("select count(*) from XFILES"));
        EXPECT_EQ(49, reader.Value("select SchemaVersion from SCHEMA"));
        EXPECT_EQ(1u, log.Count(TRACE_INFO, "SqliteDatabase:  <" + DatabaseFile() + "> need to be unlinked"));
    }
}

// Deleted rows spread over the three tables, files and playlists around them, and two revisions.
std::string DeletedRows(int deletions, int deletedEntries, int deletedLists) {
    return "with recursive n(x) as (select 1 union all select x + 1 from n where x < " + std::to_string(deletions) +
           ") insert into XFILES (Id, RootId, FileHandle, RevisionAdded, RevisionDeleted, DisplayName, DisplayPath, "
           "IsFolder, Size, FileType, Usage, DateCreated, DateModified, MusicName) select x + 100, 1, 'gone' || x, 2, "
           "3, 'g', 'M', 0, 1, 16, 2, 0, 0, 'G' from n;"
           "insert into XFILEDELETIONS select Id, 2, 3, 1 from XFILES where RevisionDeleted is not null;"
           "with recursive n(x) as (select 1 union all select x + 1 from n where x < " +
           std::to_string(deletedEntries) +
           ") insert into LISTITEMS (Id, ListId, XFileId, RevisionAdded, RevisionDeleted) select x + 100, 'L1', "
           "101, 2, 3 from n where x > 0;"
           "with recursive n(x) as (select 1 union all select x + 1 from n where x < " +
           std::to_string(deletedLists) +
           ") insert into LISTS (Id, Name, MediaType, CollectionType, RevisionAdded, RevisionDeleted, ExternalId) "
           "select x + 100, 'Old', 1, 257, 2, 3, 'X' || x from n;"
           "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
           "FileType, Usage, DateCreated, DateModified, MusicName, FieldUpdateRevision) values "
           "(1, 1, 'live1', 2, 'l', 'M', 0, 1, 16, 2, 0, 0, 'L', 3), (2, 1, 'live2', 3, 'l', 'M', 0, 1, 16, 2, 0, 0, "
           "'L', 3);"
           "insert into LISTS values (1, 'Kept', 1, 257, 2, null, 'K1', 'S1');"
           "insert into LISTITEMS values (1, 'K1', 1, 3, null, 'S1', null);"
           "insert into REVISIONS values (2, 500, 0, 9, 0, 9, 0, 0, 1), (3, 1, 900, 0, 9, 0, 9, 0, 0);";
}

TEST_F(FileDatabaseSchemaTest, MaintenancePurgesOncePerIntervalAboveTheThreshold) {
    // The numbers of deleted songs, entries and lists, the days since the last maintenance, and
    // whether the maintenance date moves and whether a purge happens.
    struct Case {
        int xfileDeletions, entries, lists;
        int days;
        bool dateMoves;
        bool purges;
    } cases[] = {
        {1000, 18, 5, 14, true, false},   // 1023 deleted rows
        {1001, 18, 5, 14, true, true},    // 1024
        {1024, 1, 1, 14, true, true},     // reached on the first count
        {1001, 18, 5, 13, false, false},  // too soon
    };
    for (const Case& c : cases) {
        // 1000 + 18 + 5 = 1023 deleted rows, one below the purge threshold, while 1001 + 18 + 5
        // reaches 1024.
        int total = c.xfileDeletions + c.entries + c.lists;
        SCOPED_TRACE(testing::Message() << total << " rows, " << c.days << " days");
        std::remove(DatabaseFile().c_str());
        // The file is made at this time, so its maintenance date starts here.
        const int64_t created = 1700000000;
        clock.now = created;
        MakeNewFile();
        ASSERT_TRUE(RunSql(DeletedRows(c.xfileDeletions, c.entries, c.lists)));
        long long signature = DbReader(DatabaseFile()).Value("select Signature from SCHEMA");

        clock.now = created + c.days * 86400LL;
        LogCapture log;
        auto db = Open();
        ASSERT_TRUE(db->Initialize()) << log.Dump();
        DbReader reader(DatabaseFile());
        // The maintenance date moves whenever the interval has passed, with or without a purge.
        EXPECT_EQ(c.dateMoves ? clock.now : created, reader.Value("select MaintenanceDate from SCHEMA"));
        if (c.purges) {
            EXPECT_EQ(0, reader.Value("select count(*) from XFILEDELETIONS"));
            // Only the two live songs, the kept list and its entry are left. FieldUpdateRevision
            // is cleared on every row.
            EXPECT_EQ(2, reader.Value("select count(*) from XFILES"));
            EXPECT_EQ(1, reader.Value("select count(*) from LISTS"));
            EXPECT_EQ(1, reader.Value("select count(*) from LISTITEMS"));
            EXPECT_EQ(0, reader.Value("select count(*) from XFILES where FieldUpdateRevision is not null"));
            // The revision counts are recomputed from the rows that are left. Revision 2 counts
            // live1 and the kept list as additions. Revision 3 counts live2 and the kept entry.
            // Every deletion count becomes 0.
            Rows expected = {{"2", "1", "0", "1", "0", "0", "0", "0", "1"},
                             {"3", "1", "0", "0", "0", "1", "0", "0", "0"}};
            EXPECT_EQ(expected, reader.Rows("select * from REVISIONS order by Revision"));
            // The purge gives the file a new nonzero signature, and GetDatabaseSignature returns
            // it.
            long long renewed = reader.Value("select Signature from SCHEMA");
            EXPECT_NE(signature, renewed);
            EXPECT_NE(0, renewed);
            EXPECT_EQ(renewed, db->GetDatabaseSignature());
            // When deleted songs alone reach 1024, the log shows only their number. For example,
            // 1024, 1 and 1 logs 1024, not 1026. Otherwise it shows the total.
            int counted = c.xfileDeletions >= 1024 ? c.xfileDeletions : total;
            EXPECT_EQ(1u, log.Count(TRACE_DEBUG,
                                    "ClientCache::PostInitializationProcessing(): ... finishing "
                                    "maintenance - deletionCount=" +
                                        std::to_string(counted)));
        } else {
            // With no purge, deleted rows, signature and revision counts stay as written. "No
            // cleanup" is logged only when the interval has passed.
            EXPECT_EQ(c.xfileDeletions, reader.Value("select count(*) from XFILEDELETIONS"));
            EXPECT_EQ(signature, reader.Value("select Signature from SCHEMA"));
            EXPECT_EQ(500, reader.Value("select Additions from REVISIONS where Revision = 2"));
            EXPECT_EQ(c.dateMoves ? 1u : 0u,
                      log.Count(TRACE_DEBUG,
                                "ClientCache::PostInitializationProcessing(): ... finishing maintenance: "
                                "no cleanup to do."));
        }
    }
}

TEST_F(FileDatabaseSchemaTest, FailedPurgeLeavesTheFileAsItWas) {
    const int64_t created = 1700000000;
    clock.now = created;
    MakeNewFile();
    // 1100 deleted songs, well above the threshold, plus a trigger that aborts any delete from
    // LISTS, so the purge fails partway through.
    ASSERT_TRUE(RunSql(DeletedRows(1100, 3, 2) +
                       "create trigger block_purge before delete on LISTS begin select raise(ABORT, 'blocked'); end;"));
    clock.now = created + 30 * 86400LL;
    LogCapture log;
    {
        auto db = Open();
        // The failed purge makes Initialize fail and leaves the instance uninitialized.
        EXPECT_FALSE(db->Initialize());
        EXPECT_FALSE(db->IsInitialized());
    }
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "FileDatabase::PostInitializationProcessing(): SQL error"));
    EXPECT_EQ(1u, log.CountContaining("INIT FAILURE: PostInitializationProcessing() failed"));
    DbReader reader(DatabaseFile());
    // Everything the purge did was rolled back. The deletion rows and all 1102 songs remain, the
    // maintenance date stays at creation, and every live song still has its FieldUpdateRevision.
    EXPECT_EQ(1100, reader.Value("select count(*) from XFILEDELETIONS"));
    EXPECT_EQ(1102, reader.Value("select count(*) from XFILES"));
    EXPECT_EQ(created, reader.Value("select MaintenanceDate from SCHEMA"));
    EXPECT_EQ(
        0, reader.Value("select count(*) from XFILES where FieldUpdateRevision is null and RevisionDeleted is null"));
}

TEST_F(FileDatabaseSchemaTest, ChangeCapBelowTwoIsLoggedAndRaised) {
    // Caps of 0 and 1 each fail the "maxChangePerDelta > 1" assertion once and are raised to 2.
    for (unsigned cap : {0u, 1u}) {
        LogCapture log;
        FileDatabase db(owner, DatabaseFolder(), cap, clock.Clock());
        EXPECT_EQ(1u, log.AssertionCount("maxChangePerDelta > 1"));
        EXPECT_EQ(2u, db.GetMaxChangePerDelta());
    }
    LogCapture log;
    // A cap of 32 passes the assertion and is kept as given.
    FileDatabase db(owner, DatabaseFolder(), 32, clock.Clock());
    EXPECT_EQ(0u, log.AssertionCount("maxChangePerDelta > 1"));
    EXPECT_EQ(32u, db.GetMaxChangePerDelta());
}

}  // namespace
}  // namespace librarytest
