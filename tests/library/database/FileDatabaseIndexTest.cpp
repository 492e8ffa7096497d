// Every query that the scan passes, an upload and a download run per song, per revision or per pass
// finds its rows through an index: the statements the program runs are recorded as SQLite starts
// them (real files, the real folder scanner and database), and SQLite's plan of each one that reads
// a table which grows with the library must use the index its line below names. A statement
// without a line fails until it is given one, and a line whose statement no longer runs fails too,
// so that a later change cannot bring a whole-table read back unseen.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "StatementLog.h"
#include "base/Trace.h"
#include "download.pb.h"
#include "library/database/SongHashListing.h"
#include "library/scan/LocalFileDatabase.h"
#include "upload.pb.h"

namespace librarytest {
namespace {

// The tables that grow with the library, its queues or its refused files, and CHANGECOUNTS, which
// does not grow but is read at every pass, every count and around every write the counts follow.
// ROOTS, LISTS (the playlists), REVISIONS (one row per 32 songs) and the program's other small
// tables are read whole where that is the simplest.
const char* const kGrowingTables[] = {
    "XFILES",       "LISTITEMS",    "XFILEDELETIONS", "FILESTOUPLOAD",    "FILESTODOWNLOAD", "FILESALREADYDOWNLOADED",
    "SCANFAILURES", "CHANGECOUNTS", "REFUSEDFILES",   "DOWNLOADEDTRACKS", "LISTEDHASHES",    "PENDINGLISTINGS"};

// A statement (the start of its text, with "N" for each number and '?' for each text in it) and
// what its plan must use: an index, the table's own key, or, where a whole read is meant, the
// "SCAN" of that table, with the reason.
struct Expected {
    const char* statement;
    const char* plan;
};
const Expected kExpected[] = {
    // A pass of the scan cycle: the known files, the counters (FileDatabase::kChangeCountsSql), the
    // statements per file it asks about (kLookUpFileSql), per file it marks deleted
    // (kRemovedFileSql, kStampDeletedSql) and per pass (kOpenDeletionsSql, kRemoveScanFailureSql),
    // the deletion records that an update which was cut short left to write.
    {"select Id, RootId, FileHandle, IsFolder, Size, DateModified, RevisionAdded, RevisionDeleted, MusicName, MD5Hash "
     "from XFILES",
     "SCAN XFILES"},  // the known files: read whole, then kept, with the passes' own changes applied
    {"select Id, Changes, (select schema_version from pragma_schema_version) from CHANGECOUNTS",
     "CHANGECOUNTS USING INTEGER PRIMARY KEY"},
    {"select Id, RevisionAdded, RevisionDeleted, IsFolder, Size, DateModified", "XFILES_ROOTID_FILEHANDLE_INDEX"},
    // A song written since the last pass with its size and time kept, compared with its row.
    {"select Id from XFILES where RootId = N and FileHandle = '?' and RevisionDeleted is null and DisplayName is",
     "XFILES_ROOTID_FILEHANDLE_INDEX"},
    {"select RootId, FileHandle, (case when MusicName is not null then N else N end) as MediaType",
     "INTEGER PRIMARY KEY"},
    {"select exists(select N from FILESALREADYDOWNLOADED)", "SCAN FILESALREADYDOWNLOADED"},  // its first row only
    // The scan failures: read whole once a process, before its first pass (and after a pass that
    // failed), then taken out one row at a time.
    {"select rowid, FilePath, ErrorReason from SCANFAILURES", "SCAN SCANFAILURES"},
    {"delete from SCANFAILURES where rowid = ", "INTEGER PRIMARY KEY"},
    // The refused files kept: read whole once a process, before its first pass (those of other
    // readers looked for and taken out first), then one row at a time as a file is refused,
    // changes or goes.
    {"select exists(select N from REFUSEDFILES where Readers <> N)", "SCAN REFUSEDFILES"},
    {"select RootId, FileHandle, Size, Modified, ModifiedNs", "SCAN REFUSEDFILES"},
    {"delete from REFUSEDFILES where RootId = ", "PRIMARY KEY"},
    {"select count(*) from XFILEDELETIONS where RevisionDeleted", "XFILEDELETIONS_REVISIONDELETED_INDEX"},
    {"update XFILES set  Id = (select seq from sqlite_sequence", "INTEGER PRIMARY KEY"},
    {"update XFILES set RevisionDeleted = N where Id = ", "INTEGER PRIMARY KEY"},
    {"delete from XFILES where Id = ", "INTEGER PRIMARY KEY"},
    {"delete from FILESTOUPLOAD where XFileId = ", "INTEGER PRIMARY KEY"},
    {"delete FROM FILESTOUPLOAD where XfileId = ", "INTEGER PRIMARY KEY"},
    {"insert or ignore into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select",
     "XFILES_REVISIONDELETED_INDEX"},
    {"update LISTITEMS set RevisionDeleted = N where Id in (select Id from LISTITEMS where RevisionDeleted is null "
     "and XFileId in",
     "LISTITEMS_XFILEID_INDEX"},
    {"select count(*) from FILESALREADYDOWNLOADED where MD5Hash", "sqlite_autoindex_FILESALREADYDOWNLOADED_1"},
    {"select Description as Description from FILESALREADYDOWNLOADED", "sqlite_autoindex_FILESALREADYDOWNLOADED_1"},
    {"update FILESALREADYDOWNLOADED set Description", "sqlite_autoindex_FILESALREADYDOWNLOADED_1"},
    {"select x.Id as Id, x.RootId as RootId, x.FileHandle as FileHandle", "XFILES_REVISIONADDED_INDEX"},
    // The counts a pass ends with, counted again only when their rows changed: the upload counts
    // (only when another program changed them), the songs to upload, the unselected songs, the
    // playlist entries.
    {"select MD5Hash as Hash, coalesce(MusicUploadStatus in (N, N, N), N) as Uploaded", "XFILES_REVISIONADDED_INDEX"},
    {"select MD5Hash as Hash from XFILES where RevisionDeleted is null and MusicName", "XFILES_REVISIONADDED_INDEX"},
    {"select count(*) from XFILES where MusicLastScanned", "XFILES_UNSELECTED_INDEX"},
    {"select count(*) from XFILES where MusicUploadSelected = N", "XFILES_UNSELECTED_INDEX"},
    {"select r.Directory as Folder", "XFILES_UNSELECTED_INDEX"},
    {"select count(*) from LISTS join LISTITEMS", "LISTITEMS_LISTID_INDEX"},
    // A revision's delta and the service's answers, per song and per playlist.
    {"insert or ignore into PENDINGLISTINGS (XFileId) select Id from XFILES as x where x.RevisionAdded > ",
     "XFILES_REVISIONADDED_INDEX"},
    {"select x.Id as Id, x.MD5Hash as MD5Hash from XFILES as x where x.RevisionAdded > ", "XFILES_REVISIONADDED_INDEX"},
    {"select * from XFILES where RevisionAdded > ", "XFILES_UPLOADSTATUS_INDEX"},
    {"select l.Id, XFileId, ListId", "LISTITEMS_REVISIONADDED_INDEX"},
    {"select ServerListId, ServerEntryId from LISTITEMS", "LISTITEMS_REVISIONDELETED_INDEX"},
    // A song's listed rows: their ids read by its hash, then each row by its id.
    {"select XFileId from LISTEDHASHES where MD5Hash", "LISTEDHASHES USING PRIMARY KEY"},
    {"select N from PENDINGLISTINGS as p cross join XFILES as x", "INTEGER PRIMARY KEY"},
    {"select count(*) from json_each(", "INTEGER PRIMARY KEY"},
    {"insert or replace into FILESTOUPLOAD", "INTEGER PRIMARY KEY"},
    {"update XFILES set ServerId = ", "INTEGER PRIMARY KEY"},
    {"select coalesce(max(x.MusicUploadStatus in (N, N, N)), N)", "INTEGER PRIMARY KEY"},
    {"update LISTITEMS set ServerListId = ", "LISTITEMS_LISTID_INDEX"},
    {"update LISTITEMS set ServerEntryId = '?' where Id = ", "INTEGER PRIMARY KEY"},
    // A sample, and the music upload of a revision's songs.
    {"select * from XFILES where Id in (", "INTEGER PRIMARY KEY"},
    {"select * from XFILES where Id = ", "INTEGER PRIMARY KEY"},
    {"select min(Revision) from FILESTOUPLOAD", "FILESTOUPLOAD_REVISION_INDEX"},
    {"select * from XFILES where MusicUploadStatus = N and RevisionAdded = ", "XFILES_UPLOADSTATUS_INDEX"},
    {"select SessionUrl, UploadUrl from (select f.XFileId", "INTEGER PRIMARY KEY"},
    {"update FILESTOUPLOAD set Status=N where Revision=", "FILESTOUPLOAD_REVISION_INDEX"},
    {"select count(*) from XFILES where Id = ", "INTEGER PRIMARY KEY"},
    {"update FILESTOUPLOAD set Status=N, SessionUrl=", "INTEGER PRIMARY KEY"},
    {"delete from FILESTOUPLOAD where XFileId in (", "INTEGER PRIMARY KEY"},
    {"insert into FILESTOUPLOAD (XFileId, Revision, Status) select Id, RevisionAdded", "INTEGER PRIMARY KEY"},
    {"update XFILES set MusicUploadStatus = N where Id = ", "INTEGER PRIMARY KEY"},
    {"select MD5Hash from XFILES where Id = ", "INTEGER PRIMARY KEY"},
    {"select x.ServerId from json_each(", "INTEGER PRIMARY KEY"},
    // The songs listed meanwhile taken into LISTEDHASHES when the upload rests (what waits is read
    // whole), and those a run left read back at a start.
    {"select PENDINGLISTINGS.XFileId, x.MD5Hash from PENDINGLISTINGS", "SCAN PENDINGLISTINGS"},
    {"select PENDINGLISTINGS.XFileId as Id, x.MD5Hash as MD5Hash from PENDINGLISTINGS", "SCAN PENDINGLISTINGS"},
    // A song sent again, and a person's selection.
    {"select Id from XFILES where Id = ", "INTEGER PRIMARY KEY"},
    {"select Id from XFILES where MusicUploadSelected=N", "XFILES_UNSELECTED_INDEX"},
    {"update XFILES set MusicUploadSelected = N, RevisionAdded = ", "INTEGER PRIMARY KEY"},
    // The status check: what waits for its upload, and the revisions whose answers were not stored.
    {"select * from XFILES where MusicUploadStatus = N and (RevisionAdded, Id) > (N, N)", "XFILES_UPLOADSTATUS_INDEX"},
    {"update FILESTOUPLOAD set Status=N where Status<>", "SCAN FILESTOUPLOAD"},  // hands every queued song over
    {"select RevisionAdded, count(*) as Count from XFILES", "XFILES_UPLOADSTATUS_INDEX"},
    // A download: the queue, a track's state, the counters (counted from the rows only when another
    // program changed the queue) and the end of a run, which empties the queue.
    {"select * from FILESTODOWNLOAD  where Status = ", "FILESTODOWNLOAD_STATUS_INDEX"},
    {"update FILESTODOWNLOAD set Status=N where songId=", "sqlite_autoindex_FILESTODOWNLOAD_1"},
    {"update FILESTODOWNLOAD set Status=N where Status=N", "FILESTODOWNLOAD_STATUS_INDEX"},
    {"select Status, track_size from FILESTODOWNLOAD where songId", "sqlite_autoindex_FILESTODOWNLOAD_1"},
    {"select count(*) as Total", "SCAN FILESTODOWNLOAD"},
    {"delete from FILESTODOWNLOAD", "SCAN FILESTODOWNLOAD"},
    // The tracks stored: a track's file looked up by its id, a place by the file it names.
    {"select Location, Size, ModifiedNs from DOWNLOADEDTRACKS where SongId", "sqlite_autoindex_DOWNLOADEDTRACKS_1"},
    {"select N from DOWNLOADEDTRACKS where Location", "DOWNLOADEDTRACKS_Location"},
};

// The counts of a pass, a start and an upload, which read every song of a batch: they tell the
// audio hashes apart without a sort (a temporary b-tree goes through a temporary file once it
// outgrows SQLite's cache).
const char* const kUnsorted[] = {
    "select MD5Hash as Hash, coalesce(MusicUploadStatus in (N, N, N), N) as Uploaded",
    "select MD5Hash as Hash from XFILES where RevisionDeleted is null and MusicName",
};

// No folder change monitor (every pass past the scan interval scans), except that a test can have
// the next pass told of a song written below a root.
class NamingMonitor : public FolderChangeMonitor {
public:
    void ResetDirectories(const std::vector<ZynFilePath>&) override {}
    bool GetChangedDirectories(std::vector<ZynFilePath>& changed) override {
        changed.clear();
        return false;
    }
    bool GetChanges(std::vector<ZynFilePath>& changed, std::vector<WrittenFiles>& written) override {
        changed.clear();
        written.clear();
        if (name.empty()) {
            return false;
        }
        changed.push_back(root);
        written.emplace_back().Add(folder, name, FileSystemChangeMonitor::kMaxWrittenFiles);
        name.clear();
        return true;
    }
    ZynFilePath root;
    std::string folder;
    std::string name;
};

class FileDatabaseIndexTest : public LibraryTest {
protected:
    void SetUp() override {
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.config.SetMusicFilesSharing(0);
        ASSERT_TRUE(mediatest::Run("mkdir -p '" + Music() + "/sub' '" + Aside() + "'"));
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(Song("sub/song" + std::to_string(i) + ".mp3", 300 + 50 * i));
        }
        std::ofstream(Music() + "/refused.mp3") << std::string(4000, 'x');
        std::ofstream(Music() + "/refused-too.mp3") << std::string(3000, 'y');
        config.config.SetSharedMusicFolders({PathOf(Music())});
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        auto monitor = std::make_unique<NamingMonitor>();
        naming = monitor.get();
        parts.monitor = std::move(monitor);
        parts.importerFactory = [](int) { return std::unique_ptr<MusicImporter>(); };
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
        log.Take();  // the start is no pass
    }
    void TearDown() override {
        db.reset();
        signals.RunAll();
    }

    std::string Music() const { return folder / "music"; }
    std::string Aside() const { return folder / "aside"; }
    // A short MP3 of its own tone (so of its own audio hash) in the music folder.
    bool Song(const std::string& name, int hertz) { return mediatest::ToneMp3(Music() + "/" + name, hertz); }
    std::string Md5(const std::string& file) {
        log.Pause(true);
        const auto rows = DbReader(DatabaseFile()).Rows("select MD5Hash from XFILES where FileHandle = '" + file + "'");
        log.Pause(false);
        return rows.empty() ? std::string() : rows[0][0];
    }
    void Pass() {
        clock.now += 31;
        db->Scan();
        signals.RunAll();
    }
    // Runs the step, keeping the statements it ran with its name.
    void Step(const std::string& name, const std::function<void()>& run) {
        run();
        for (std::string& statement : log.Take()) {
            statements.emplace_back(name, std::move(statement));
        }
    }
    // SQLite's plan of the statement, one line per step of it.
    std::vector<std::string> Plan(const std::string& sql) {
        log.Pause(true);
        std::vector<std::string> lines;
        {
            DatabaseHandle handle(db->GetDatabase());
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(handle.Connection(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement,
                                   nullptr) != SQLITE_OK) {
                ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle.Connection());
            }
            while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
                lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
            }
            sqlite3_finalize(statement);
        }
        log.Pause(false);
        return lines;
    }

    StatementLog log;
    NamingMonitor* naming = nullptr;
    std::unique_ptr<LocalFileDatabase> db;
    std::vector<std::pair<std::string, std::string>> statements;  // (step, statement)
};

// The statement with its values taken out, so that the same statement is looked at once.
std::string Shape(const std::string& sql) {
    static const std::regex quoted("'([^']|'')*'");
    static const std::regex number("\\b[0-9]+\\b");
    return std::regex_replace(std::regex_replace(sql, quoted, "'?'"), number, "N");
}

// The growing table a plan line reads ("SCAN f", "SEARCH XFILES USING ..."), by its name or its
// alias in the statement; empty for any other line.
std::string GrowingTableOf(const std::string& line, const std::string& sql) {
    static const std::regex step("^(SCAN|SEARCH) (\\w+)");
    std::smatch found;
    if (!std::regex_search(line, found, step)) {
        return std::string();
    }
    const std::string name = found[2];
    for (const char* table : kGrowingTables) {
        const std::regex alias(std::string("\\b") + table + "\\s+as\\s+" + name + "\\b", std::regex::icase);
        if (name == table || std::regex_search(sql, alias)) {
            return table;
        }
    }
    return std::string();
}

TEST_F(FileDatabaseIndexTest, EveryPerSongRevisionAndPassQueryFindsItsRowsThroughAnIndex) {
    // The scan cycle: a first pass, passes after nothing, a new, a deleted, a changed file and one
    // that came back, and one after a copy of a downloaded song came in (left out of the library).
    // A refused file is met by every pass; another one goes with the deleted file (its scan failure
    // is taken out).
    Step("first pass", [&] { Pass(); });
    Step("unchanged pass", [&] { Pass(); });
    ASSERT_TRUE(Song("new.mp3", 900));
    Step("pass after a new file", [&] { Pass(); });
    ASSERT_TRUE(
        mediatest::Run("mv '" + Music() + "/sub/song0.mp3' '" + Music() + "/refused-too.mp3' '" + Aside() + "/'"));
    Step("pass after a deleted file", [&] { Pass(); });
    ASSERT_TRUE(mediatest::Run("touch -d '2001-01-01' '" + Music() + "/sub/song1.mp3'"));
    Step("pass after a changed file", [&] { Pass(); });
    ASSERT_TRUE(mediatest::Run("mv '" + Aside() + "/song0.mp3' '" + Music() + "/sub/'"));
    Step("pass after a file came back", [&] { Pass(); });
    ASSERT_TRUE(db->AddAlreadyDownloaded(Md5("sub/song2.mp3").c_str(), "/downloads/Artist/song2.mp3"));
    ASSERT_TRUE(mediatest::Run("cp '" + Music() + "/sub/song2.mp3' '" + Music() + "/copy.mp3'"));
    Step("pass after a downloaded copy came", [&] { Pass(); });
    naming->root = PathOf(Music());
    naming->folder = "sub";
    naming->name = "song3.mp3";
    Step("pass after a song was written with its size and time kept", [&] { Pass(); });

    // The upload of every revision, as the engine runs it: its delta, the service's answers per song
    // (every song wanted), a sample for one, the revision's songs handed to the music upload and
    // their uploads ending (one failed until the next start).
    config.config.SetCurrentBatchRevision(2);
    ASSERT_TRUE(
        RunSql("insert into LISTS values (1, 'P', 1, 257, 2, null, 'P1', null);"
               "insert into LISTITEMS values (17, 'P1', 1, 2, null, null, null);"
               "insert into LISTITEMS values (18, 'P1', 2, 2, 3, null, 'e18');"));
    std::vector<std::string> hashes;
    for (const int revision : db->GetRevisionsToUpload(2)) {
        const std::string r = " of revision " + std::to_string(revision);
        wireless_mobiro_brisko::UploadMetadataRequest metadata;
        Step("delta" + r, [&] {
            ASSERT_FALSE(db->IsRevisionUploaded(revision));
            wireless_mobiro_brisko::UploadPlaylistRequest playlists;
            wireless_mobiro_brisko::UploadPlaylistRequest gonePlaylists;
            wireless_mobiro_brisko::UploadPlaylistEntryRequest entries;
            wireless_mobiro_brisko::UploadPlaylistEntryRequest goneEntries;
            std::vector<std::string> oversized;
            EXPECT_TRUE(SongHashListing::ListRevision(*db, static_cast<unsigned>(revision)));
            db->ReadDeltaFromDatabase(metadata, playlists, gonePlaylists, entries, goneEntries,
                                      static_cast<unsigned>(revision), oversized);
        });
        Step("answers" + r, [&] {
            for (const auto& track : metadata.track()) {
                hashes.push_back(track.client_id());
                EXPECT_TRUE(db->AddToUpload(track.client_id().c_str(), revision));
                EXPECT_TRUE(db->UpdateServerId(track.client_id().c_str(), "server", XFILE_TO_UPLOAD));
            }
            EXPECT_TRUE(db->UpdatePlaylists("P1", "server-P1"));
            EXPECT_TRUE(db->UpdatePlaylistEntry("17-P1", "server-e17"));
            EXPECT_TRUE(db->MarkRevisionUploaded(revision));
            db->GetUploadedFilesCount();
            db->GetFilesWithErrorsCount();
        });
        if (metadata.track_size() == 0) {
            continue;
        }
        Step("sample" + r, [&] {
            XFile file;
            EXPECT_TRUE(db->ReadXFileByMD5(metadata.track(0).client_id().c_str(), file));
            ZynFilePath path;
            EXPECT_TRUE(db->GetFilePathById(file.id, path, nullptr));
            EXPECT_TRUE(db->UpdateServerId(file.Music().md5hash.c_str(), "server", XFILE_TO_UPLOAD));
            db->GetUploadedFilesCount();
        });
        std::vector<std::unique_ptr<UploadInfo>> uploads;
        Step("music upload" + r, [&] {
            db->GetMusicUploadRevision();
            EXPECT_TRUE(db->GetMusicToUpload(uploads, revision));
            for (const auto& upload : uploads) {
                const XFile& file = *upload->xfile;
                EXPECT_TRUE(db->IsWaitingForUpload(file.id));
                EXPECT_TRUE(db->UpdateUploadSession(file.id, UPLOAD_QUEUE_HANDED_OUT, "session", "put"));
                EXPECT_TRUE(&upload == &uploads.front()
                                ? db->FailUploadUntilNextStart(file.id, file.Music().md5hash.c_str())
                                : db->RemoveFromUpload(file.id, file.Music().md5hash.c_str(), XFILE_UPLOAD_UPLOADED));
            }
        });
    }
    ASSERT_FALSE(hashes.empty());
    Step("the upload rests", [&] { EXPECT_TRUE(SongHashListing::UploadRests(*db)); });
    unsigned revision = 0;
    Step("a song sent again", [&] {
        XFile file;
        ASSERT_TRUE(db->ReadXFileByMD5(hashes.back().c_str(), file));
        EXPECT_TRUE(db->SelectCommon(SelectionCondition::OneFile(file.id), revision));
    });
    ASSERT_TRUE(RunSql("update XFILES set MusicUploadSelected = 0 where FileHandle = 'sub/song3.mp3';"));
    Step("a person's selection", [&] { EXPECT_TRUE(db->SelectAllUnselected(revision)); });
    ASSERT_TRUE(Song("waiting.mp3", 950));
    Step("pass after the upload", [&] { Pass(); });
    // The service has given the waiting songs their ids: the status check hands them over.
    ASSERT_TRUE(RunSql("update XFILES set ServerId = 'srv' || Id where MusicUploadStatus = 0;"));
    Step("status check", [&] {
        std::vector<std::unique_ptr<UploadInfo>> waiting;
        EXPECT_TRUE(db->GetMusicToUpload(waiting, 0));
        std::vector<int> reopened;
        unsigned songs = 0;
        unsigned playlists = 0;
        EXPECT_TRUE(db->ReopenUnrecordedRevisions(reopened, songs, playlists));
    });
    // An update cut short (a shutdown while it stamped the files not met) leaves rows stamped in the
    // open revision without their deletion records, which the next pass writes.
    ASSERT_TRUE(mediatest::Run("mv '" + Music() + "/new.mp3' '" + Aside() + "/'"));
    ASSERT_TRUE(
        RunSql("update XFILES set RevisionDeleted = (select max(Revision) + 1 from REVISIONS) where FileHandle "
               "= 'new.mp3';"));
    Step("pass after an update was cut short", [&] { Pass(); });

    // A start after a run that ended before its upload rested: the songs it listed are read back and
    // taken into the hash index.
    ASSERT_TRUE(RunSql("insert into PENDINGLISTINGS select Id from XFILES where FileHandle = 'sub/song1.mp3';"));
    {
        // One song: the log's lines about it read in the singular.
        testsupport::LogCapture lines;
        Step("a start after a listing", [&] {
            DatabaseHandle handle(db->GetDatabase());
            EXPECT_TRUE(SongHashListing::TakeOverPendingListings(*db, handle));
        });
        Step("the index takes them", [&] { EXPECT_TRUE(SongHashListing::IndexPendingListings(*db)); });
        EXPECT_EQ(1u, lines.Count(TRACE_INFO, "1 song listed by the last run waits for the hash index"))
            << lines.Dump();
        EXPECT_EQ(1u, lines.CountContaining(TRACE_INFO, "The hash index took the 1 song listed meanwhile in "))
            << lines.Dump();
    }
    // A download run: the export list queued, the queue handed over, a track stored (audio the
    // program downloaded before, to another place) and looked up as a later run does, one failed,
    // the counters after each, and the end of the run.
    const std::string downloadedAgain = Md5("sub/song2.mp3");
    Step("download", [&] {
        EXPECT_TRUE(db->ResetSongsDownloading());
        wireless_mobiro_brisko::DownloadTrackInfo stored;
        stored.set_id("stored");
        stored.set_track_size(1000);
        wireless_mobiro_brisko::DownloadTrackInfo failed = stored;
        failed.set_id("failed");
        EXPECT_TRUE(db->AddSongsToDownload({&stored, &failed}));
        std::vector<std::unique_ptr<wireless_mobiro_brisko::DownloadTrackInfo>> batch;
        EXPECT_TRUE(db->GetSongsToDownload(batch));
        FileDatabase::StoredTrackFile file;
        file.size = 4000;
        file.modifiedNs = 1700000000123456789;
        EXPECT_TRUE(db->RecordDownloaded("stored", downloadedAgain.c_str(), "/downloads/Artist/stored.mp3", &file));
        std::string place;
        FileDatabase::StoredTrackFile found;
        EXPECT_EQ(FileDatabase::StoredTrack::Known, db->FindStoredTrack("stored", place, found));
        EXPECT_FALSE(db->IsStoredPlaceOfAnotherTrack("/downloads/Artist/stored.mp3", "stored"));
        db->IsDoneWithDownloads();
        EXPECT_TRUE(db->UpdateSongDownloadStatus("failed", DOWNLOAD_QUEUE_FAILED));
        EXPECT_TRUE(db->IsDoneWithDownloads());
        EXPECT_TRUE(db->ClearSongsToDownload());
    });

    // Each statement once, with the steps it ran in.
    std::map<std::string, std::pair<std::string, std::set<std::string>>> shapes;
    for (const auto& [step, sql] : statements) {
        auto& seen = shapes[Shape(sql)];
        seen.first = sql;
        seen.second.insert(step);
    }
    std::set<const Expected*> used;
    for (const auto& [shape, seen] : shapes) {
        const std::string& sql = seen.first;
        const std::vector<std::string> plan = Plan(sql);
        std::string planText;
        bool growing = false;
        for (const std::string& line : plan) {
            planText += "\n  " + line;
            growing = growing || !GrowingTableOf(line, sql).empty();
        }
        if (!growing) {
            continue;
        }
        const std::string where = "\n" + sql + "\nin " + *seen.second.begin() + ", plan:" + planText;
        const Expected* expected = nullptr;
        for (const Expected& candidate : kExpected) {
            const std::string start = candidate.statement;
            if (shape.compare(0, start.size(), start) == 0 &&
                (expected == nullptr || start.size() > std::string(expected->statement).size())) {
                expected = &candidate;
            }
        }
        if (expected == nullptr) {
            ADD_FAILURE() << "a statement without a line in kExpected:" << where;
            continue;
        }
        used.insert(expected);
        EXPECT_NE(std::string::npos, planText.find(expected->plan)) << "not through " << expected->plan << where;
        for (const char* unsorted : kUnsorted) {
            if (shape.rfind(unsorted, 0) == 0) {
                EXPECT_EQ(std::string::npos, planText.find("USE TEMP B-TREE")) << "sorts:" << where;
            }
        }
        for (const std::string& line : plan) {
            const std::string table = GrowingTableOf(line, sql);
            const bool wholeRead = line.rfind("SCAN", 0) == 0 || line.find("AUTOMATIC") != std::string::npos;
            if (!table.empty() && wholeRead) {
                EXPECT_EQ(std::string(expected->plan), "SCAN " + table) << "reads the whole table:" << where;
            }
        }
    }
    for (const Expected& line : kExpected) {
        EXPECT_EQ(1u, used.count(&line)) << "no longer run: " << line.statement;
    }
}

}  // namespace
}  // namespace librarytest
