// Opening the library database: its schema, the upgrades of older files, the maintenance and the
// indexes kept beyond the schema.
#include "library/database/FileDatabase.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "library/database/SongHashListing.h"

namespace {

const char kCreateConfigs[] =
    "create table CONFIGS (Id integer primary key autoincrement not null, MusicFileSharingType integer,"
    "PlaylistSharingType integer,PhotoFileSharingType integer,VideoFileSharingType integer,UserId text)";
const char kCreateRevisions[] =
    "create table REVISIONS (Revision integer primary key not null, Additions integer not null, Deletions integer not "
    "null, PlaylistAdditions integer not null, PlaylistDeletions integer not null, PlaylistItemAdditions integer not "
    "null, PlaylistItemDeletions integer not null, Date integer, Uploaded integer not null default 0 )";
const char kCreateXFiles[] =
    "create table XFILES (Id integer primary key autoincrement not null, RootId integer not null, FileHandle text not "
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
    "MusicIsPodcast integer default 0)";
const char kCreateXFilesIndex[] = "create unique index XFILES_ROOTID_FILEHANDLE_INDEX on XFILES(RootId, FileHandle)";
const char kCreateScannedTrigger[] =
    "create trigger insert_scanned_time after insert on XFILES begin  update XFILES set MusicLastScanned = "
    "datetime('NOW') where rowid = new.rowid; end";
const char kCreateXFileDeletions[] =
    "create table XFILEDELETIONS (XFileId integer not null, RevisionAdded integer not null, RevisionDeleted integer "
    "not null, MediaType integer not null )";
const char kCreateDeletionsIndex[] =
    "create index XFILEDELETIONS_REVISIONDELETED_INDEX on XFILEDELETIONS(RevisionDeleted)";
const char kCreateDeletionsUniqueIndex[] =
    "create unique index XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX on XFILEDELETIONS(XFileId, RevisionDeleted)";
const char kCreateRoots[] =
    "create table ROOTS (Id integer primary key autoincrement not null, Directory text not null, RootType integer not "
    "null, Deleted integer )";
const char kCreateLists[] =
    "create table LISTS (Id integer primary key not null, Name text not null, MediaType integer not null, "
    "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer, ExternalId text not "
    "null, ServerId text )";
const char kCreateListItems[] =
    "create table LISTITEMS (Id integer primary key not null, ListId text not null, XFileId integer not null "
    "references XFILES, RevisionAdded integer not null, RevisionDeleted integer, ServerListId text, ServerEntryId "
    "text )";
const char kCreateFilesToUpload[] =
    "create table FILESTOUPLOAD (XFileId integer primary key not null references XFILES, Revision integer not null, "
    "Status integer not null,SessionUrl text, UploadUrl text )";
const char kCreateScanFailures[] = "create table SCANFAILURES (FilePath text not null, ErrorReason int not null)";
const char kCreateFilesToDownload[] =
    "create table FILESTODOWNLOAD (songId text primary key not null,title text,album text,album_artist text,artist "
    "text,track_number integer not null,Status integer not null default 0, track_size integer not null)";
const char kCreateFilesAlreadyDownloaded[] =
    "create table FILESALREADYDOWNLOADED (md5hash text primary key not null,description text)";

// Indexes the program keeps beyond the schema's own, by name and what they index: every query it
// runs per song, per revision or per pass finds its rows through one of them or one of the
// schema's (FileDatabaseIndexTest reads the query plans). The indexes of deleted and of unselected
// rows hold only those: an entry for every live (or selected) row would let "RevisionDeleted is
// null" (or "MusicUploadSelected = 1") pass for a narrow match of nearly every row.
struct KeptIndex {
    const char* name;
    const char* on;
};
const KeptIndex kKeptIndexes[] = {
    {"XFILES_REVISIONADDED_INDEX", "XFILES(RevisionAdded)"},
    {"XFILES_UPLOADSTATUS_INDEX", "XFILES(MusicUploadStatus, RevisionAdded)"},
    {"XFILES_REVISIONDELETED_INDEX", "XFILES(RevisionDeleted) where RevisionDeleted is not null"},
    {"XFILES_UNSELECTED_INDEX", "XFILES(MusicUploadSelected, MusicIsPodcast) where MusicUploadSelected = 0"},
    {"LISTS_EXTERNALID_INDEX", "LISTS(ExternalId)"},
    {"LISTITEMS_LISTID_INDEX", "LISTITEMS(ListId)"},
    {"LISTITEMS_XFILEID_INDEX", "LISTITEMS(XFileId)"},
    {"LISTITEMS_REVISIONADDED_INDEX", "LISTITEMS(RevisionAdded)"},
    {"LISTITEMS_REVISIONDELETED_INDEX", "LISTITEMS(RevisionDeleted) where RevisionDeleted is not null"},
    {"FILESTOUPLOAD_REVISION_INDEX", "FILESTOUPLOAD(Revision)"},
    {"FILESTODOWNLOAD_STATUS_INDEX", "FILESTODOWNLOAD(Status)"},
};

// Whether a row is listed for the per-song look-ups by audio hash as it is written: null for a song
// that the full update found, listed once its revision is read to be sent (SongHashListing::
// ListRevision puts its id in PENDINGLISTINGS, and the pass at the upload's rest moves it into
// LISTEDHASHES; the column stays null); any other value (the default, 1) for a row listed as it is
// written, which the insert trigger puts in LISTEDHASHES. Hashes are random: a table by hash that
// took every new file at once would have most of its pages written again at every batch of a scan
// of many new files, while nothing looks those songs up by their hash before the service has heard
// of them. Rows written before the column existed, and rows written outside a full update, are
// listed. Which rows are listed is what LISTEDHASHES and PENDINGLISTINGS hold, not this column.
const char kCreateHashListed[] = "alter table XFILES add column HashListed integer default 1";

// The listed songs by audio hash, which the per-song look-ups read (SongHashListing), and the ids
// of those listed while an upload goes on that wait to go into it.
const char kCreateListedHashes[] =
    "CREATE TABLE LISTEDHASHES (MD5Hash text not null, XFileId integer not null, primary key (MD5Hash, XFileId)) "
    "without rowid";
const char kCreatePendingListings[] = "CREATE TABLE PENDINGLISTINGS (XFileId integer primary key)";
// They keep LISTEDHASHES and PENDINGLISTINGS in step with XFILES wherever a row is written: a row
// listed as it is inserted goes in; a row that takes another id (a file that came back) or another
// hash keeps its listing under them; a deleted row leaves both. Triggers and not the statements
// that write the rows: those are many, in the scan, the selection, the upkeep and other programs'
// hands. The scan inserts with HashListed null and never updates an id or a hash in place, so that
// its writes test a condition and write nothing more; the service's answers do not fire them.
struct ListedHashTrigger {
    const char* name;
    const char* sql;
};
const ListedHashTrigger kListedHashTriggers[] = {
    {"XFILES_LISTED_INSERT",
     "CREATE TRIGGER XFILES_LISTED_INSERT after insert on XFILES when new.HashListed is not null and new.MD5Hash is "
     "not null begin insert or ignore into LISTEDHASHES (MD5Hash, XFileId) values (new.MD5Hash, new.Id); end"},
    {"XFILES_LISTED_UPDATE",
     "CREATE TRIGGER XFILES_LISTED_UPDATE after update of Id, MD5Hash on XFILES when old.Id <> new.Id or old.MD5Hash "
     "is not new.MD5Hash begin insert or ignore into LISTEDHASHES (MD5Hash, XFileId) select new.MD5Hash, new.Id "
     "where new.MD5Hash is not null and exists (select 1 from LISTEDHASHES where MD5Hash = old.MD5Hash and XFileId = "
     "old.Id); delete from LISTEDHASHES where MD5Hash = old.MD5Hash and XFileId = old.Id; update or ignore "
     "PENDINGLISTINGS set XFileId = new.Id where XFileId = old.Id; end"},
    {"XFILES_LISTED_DELETE",
     "CREATE TRIGGER XFILES_LISTED_DELETE after delete on XFILES begin delete from LISTEDHASHES where MD5Hash = "
     "old.MD5Hash and XFileId = old.Id; delete from PENDINGLISTINGS where XFileId = old.Id; end"},
};
// The index that held the listed songs before LISTEDHASHES did, and the one of the rows listed
// while an upload went on.
const char kOldListedIndex[] = "XFILES_MD5HASH_INDEX";
const char kOldListedIndexSql[] = "CREATE INDEX XFILES_MD5HASH_INDEX on XFILES(MD5Hash) where HashListed = 1";
const char kOldPendingIndex[] = "XFILES_HASHPENDING_INDEX";

// How SQLite keeps an index's statement.
std::string KeptIndexSql(const KeptIndex& index) {
    return std::string("CREATE INDEX ") + index.name + " on " + index.on;
}

}  // namespace

FileDatabase::FileDatabase(Processor& owner, const ZynFilePath& databaseFolder, unsigned maxChangePerDelta,
                           WallClock clock)
    : FileDatabaseCore(owner, databaseFolder, maxChangePerDelta, std::move(clock)),
      FileDatabaseChangeCounters(static_cast<FileDatabaseCore&>(*this)),
      FileDatabaseCounts(*this, *this),
      FileDatabaseUploads(*this, *this, *this),
      FileDatabaseSelection(*this, *this, *this),
      FileDatabaseScanFailures(static_cast<FileDatabaseCore&>(*this)),
      FileDatabaseScan(*this, *this, *this, *this),
      FileDatabaseDownloads(*this, *this, *this) {}

FileDatabase::~FileDatabase() {
    // The transfers' last writes go into the file while their parts are still there to hear it.
    EndTransfers();
    CloseFullUpdate();
    _versionHandle.reset();
}

bool FileDatabase::KeepIndexes(DatabaseHandle& handle) {
    std::map<std::string, std::string> kept;
    {
        DatabaseQuery indexes(handle, "select name, sql from sqlite_master where type = 'index'");
        while (indexes.IsPrepared() && indexes.NextRow(DB_HERE)) {
            kept[indexes.GetString(0)] = indexes.GetString(1);
        }
    }
    std::vector<const KeptIndex*> missing;
    for (const KeptIndex& index : kKeptIndexes) {
        const auto found = kept.find(index.name);
        if (found == kept.end() || found->second != KeptIndexSql(index)) {
            missing.push_back(&index);
        }
    }
    if (missing.empty()) {
        return true;
    }
    if (!handle.BeginTransaction()) {
        return false;
    }
    for (const KeptIndex* index : missing) {
        // One of that name that indexes something else (made by hand) is made anew.
        if ((kept.count(index->name) != 0 &&
             !handle.Execute(("drop index " + std::string(index->name)).c_str(), DB_HERE)) ||
            !handle.Execute(KeptIndexSql(*index).c_str(), DB_HERE)) {
            handle.RollbackTransaction();
            return false;
        }
    }
    return handle.CommitTransaction();
}

bool FileDatabase::KeepListedHashes(DatabaseHandle& handle) {
    std::map<std::string, std::string> schema;
    {
        DatabaseQuery made(handle, "select name, sql from sqlite_master where type in ('table', 'trigger', 'index')");
        while (made.IsPrepared() && made.NextRow(DB_HERE)) {
            schema[made.GetString(0)] = made.GetString(1);
        }
        const int read = handle.LastReturnCode() & 0xFF;
        if (!made.IsPrepared() || (read != SQLITE_DONE && read != SQLITE_OK)) {
            return false;
        }
    }
    const auto has = [&schema](const char* name, const char* sql) {
        const auto found = schema.find(name);
        return found != schema.end() && (sql == nullptr || found->second == sql);
    };
    std::vector<const ListedHashTrigger*> missing;
    for (const ListedHashTrigger& trigger : kListedHashTriggers) {
        if (!has(trigger.name, trigger.sql)) {
            missing.push_back(&trigger);
        }
    }
    const bool tables = has("LISTEDHASHES", nullptr) && has("PENDINGLISTINGS", nullptr);
    if (tables && missing.empty() && !has(kOldListedIndex, nullptr) && !has(kOldPendingIndex, nullptr)) {
        return true;
    }
    // One transaction: a file that cannot take it all keeps the schema it had.
    if (!handle.BeginTransaction()) {
        return false;
    }
    const auto run = [&handle](const std::string& sql) { return handle.Execute(sql.c_str(), DB_HERE); };
    bool made = true;
    if (!has("LISTEDHASHES", nullptr)) {
        if (has(kOldListedIndex, nullptr)) {
            ZYN_TRACE(TRACE_INFO, "FileDatabase: the listed songs go into a table of their own");
        }
        // The rows listed so far, through the index that held them (in its order, which is the
        // table's: each page written once, no sort) where it is there; then those listed while an
        // upload went on, which it did not hold.
        const bool indexed = has(kOldListedIndex, kOldListedIndexSql);
        made = run(kCreateListedHashes) &&
               run(std::string("insert into LISTEDHASHES (MD5Hash, XFileId) select MD5Hash, Id from XFILES where ") +
                   (indexed ? "HashListed = 1 and MD5Hash is not null order by MD5Hash, Id"
                            : "HashListed is not null and MD5Hash is not null")) &&
               (!indexed || run("insert or ignore into LISTEDHASHES (MD5Hash, XFileId) select MD5Hash, Id from XFILES "
                                "where HashListed <> 1 and MD5Hash is not null"));
    }
    if (made && !has("PENDINGLISTINGS", nullptr)) {
        made = run(kCreatePendingListings);
    }
    for (const ListedHashTrigger* trigger : missing) {
        // One of that name that does something else (made by hand) is made anew.
        made = made && (!has(trigger->name, nullptr) || run(std::string("drop trigger ") + trigger->name)) &&
               run(trigger->sql);
    }
    for (const char* index : {kOldListedIndex, kOldPendingIndex}) {
        made = made && (!has(index, nullptr) || run(std::string("drop index ") + index));
    }
    if (!made || !handle.CommitTransaction()) {
        if (handle.InTransaction()) {
            handle.RollbackTransaction();
        }
        return false;
    }
    return true;
}

bool FileDatabase::KeptPartMade(bool made, DatabaseHandle& handle) {
    if (!made) {
        DatabaseFaultWatch::Note(handle.LastReturnCode());
    }
    return made;
}

void FileDatabase::KeepWhatTheOpenMakes() {
    FileDatabaseLock::Holder hold(Lock());
    if (!IsInitialized()) {
        return;
    }
    if (!_changeCounters && RemakeChangeCounters()) {
        _changeCounters = true;
    }
    if (_indexesPart.failedAt != 0) {
        MakeKeptPart(_indexesPart, nullptr, [this](DatabaseHandle& on) { return KeptPartMade(KeepIndexes(on), on); });
    }
    if (!_failures.refusalsKept) {
        // The refused files are read from it before the next full update.
        _failures.refusalsKept = MakeKeptPart(_refusalsPart, nullptr, [this](DatabaseHandle& on) {
            return KeptPartMade(KeepRefusedFiles(on), on);
        });
    }
    if (!_storedTracksKept) {
        _storedTracksKept = MakeKeptPart(_storedTracksPart, nullptr, [this](DatabaseHandle& on) {
            return KeptPartMade(KeepStoredTracks(on), on);
        });
    }
}

std::vector<std::string> FileDatabase::KeptIndexNames() {
    std::vector<std::string> names;
    for (const KeptIndex& index : kKeptIndexes) {
        names.emplace_back(index.name);
    }
    return names;
}

bool FileDatabase::Initialize() {
    FileDatabaseLock::Holder hold(Lock());
    if (IsInitialized()) {
        ZYN_TRACE(TRACE_ERROR, "SERVER DATABASE: Initialize() invoked more than once");
        return true;
    }
    if (!InitializeDatabase(DatabaseFile(), kSchemaVersion)) {
        return false;
    }
    {
        DatabaseHandle handle(GetDatabase());
        const int newest = handle.QueryInteger("select max(Revision) from REVISIONS");
        const int uploaded = handle.QueryInteger("select max(Revision) from REVISIONS where Uploaded=1");
        Opened(newest > 0 ? static_cast<unsigned>(newest) : GetCurrentRevision(),
               uploaded > 0 ? static_cast<unsigned>(uploaded) : 0);
        // Songs a run listed before it ended are found from here on, and in the index once it
        // takes them.
        if (!SongHashListing::TakeOverPendingListings(*this, handle)) {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase: the songs listed by the last run cannot be read from <%s>: %s",
                      PathText().c_str(), FailureInWords(handle.LastReturnCode()).c_str());
            return false;
        }
    }
    SongHashListing::IndexPendingListings(*this);
    // Both upload counters from one pass: the first full update then counts again only when files
    // changed.
    UpdateUploadCounters();
    ZYN_TRACE(TRACE_INFO, "SERVER DATABASE current revision: %d", static_cast<int>(GetCurrentRevision()));
    return true;
}

bool FileDatabase::InitializeTables(DatabaseHandle& handle) {
    ZYN_TRACE(TRACE_INFO, "Server database:  initializing tables (new database)");
    const char* const early[] = {
        kCreateConfigs,        kCreateRevisions,      kCreateXFiles,         kCreateXFilesIndex,
        kCreateScannedTrigger, kCreateXFileDeletions, kCreateDeletionsIndex, kCreateDeletionsUniqueIndex,
        kCreateRoots};
    for (const char* statement : early) {
        if (!handle.Execute(statement, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "SQL error");
            return false;
        }
    }
    const char* const later[] = {kCreateLists, kCreateListItems, kCreateFilesToUpload};
    for (const char* statement : later) {
        if (!handle.Execute(statement, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "ClientCache::InitializeTables(): SQL error");
            return false;
        }
    }
    bool (FileDatabase::*const steps[])(DatabaseHandle&) = {
        &FileDatabase::UpgradeSchemaFrom38to39, &FileDatabase::UpgradeSchemaFrom43to44,
        &FileDatabase::UpgradeSchemaFrom44to45, &FileDatabase::UpgradeSchemaFrom45to46,
        &FileDatabase::UpgradeSchemaFrom46to47, &FileDatabase::UpgradeSchemaFrom48to49};
    for (auto step : steps) {
        if (!(this->*step)(handle)) {
            ZYN_TRACE(TRACE_ERROR, "ClientCache::InitializeTables(): SQL error");
            return false;
        }
    }
    return true;
}

bool FileDatabase::UpgradeSchema(DatabaseHandle& handle, int fromVersion, int toVersion) {
    if (toVersion != fromVersion + 1) {
        return false;
    }
    switch (fromVersion) {
        case 38:
            return UpgradeSchemaFrom38to39(handle);
        case 39:
            return true;
        case 40:
            return UpgradeSchemaFrom40to41(handle);
        case 41:
            return UpgradeSchemaFrom41to42(handle);
        case 42:
            return UpgradeSchemaFrom42to43(handle);
        case 43:
            return UpgradeSchemaFrom43to44(handle);
        case 44:
            return UpgradeSchemaFrom44to45(handle);
        case 45:
            return UpgradeSchemaFrom45to46(handle);
        case 46:
            return UpgradeSchemaFrom46to47(handle);
        case 47:
            return true;
        case 48:
            return UpgradeSchemaFrom48to49(handle);
        default:
            return false;
    }
}

bool FileDatabase::UpgradeSchemaFrom38to39(DatabaseHandle& handle) {
    if (!handle.Execute(kCreateScanFailures, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpgradeSchemaFrom38to39(): SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom40to41(DatabaseHandle& handle) {
    if (!handle.Execute(
            "update XFILES set MusicUploadStatus = 0 where MusicUploadStatus = 4 and RevisionDeleted is null",
            DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpgradeSchemaFrom40to41(): SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom41to42(DatabaseHandle& handle) {
    if (!handle.Execute("alter table XFILES add column MusicUploadSelected integer not null default 1;", DB_HERE) ||
        !handle.Execute("alter table XFILES add column MusicLastScanned integer default 0;", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "ClientCache::UpgradeSchemaFrom41to42(): SQL error");
        return false;
    }
    if (!handle.Execute(kCreateScannedTrigger, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom42to43(DatabaseHandle& handle) {
    if (!handle.Execute("alter table XFILES add column MusicIsPodcast integer default 0;", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "ClientCache::UpgradeSchemaFrom42to43(): SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom43to44(DatabaseHandle& handle) {
    if (!handle.Execute(kCreateFilesToDownload, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom44to45(DatabaseHandle& handle) {
    if (!handle.Execute(kCreateFilesAlreadyDownloaded, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom45to46(DatabaseHandle& handle) {
    if (!handle.Execute("alter table XFILES add column StoreType integer default 0;", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom46to47(DatabaseHandle& handle) {
    int source = TheConfig->GetMusicFilesSharing();
    if (source != 2 && source != 3) {
        return true;
    }
    struct Row {
        int id;
        std::string fileHandle;
        int modified;
        int created;
    };
    std::vector<Row> rows;
    if (handle.Query("select Id,FileHandle,DateModified,DateCreated from XFILES where RevisionDeleted is null and "
                     "isFolder = 0")) {
        while (handle.NextRow(DB_HERE)) {
            rows.push_back({handle.GetInteger("Id"), handle.GetString("FileHandle"), handle.GetInteger("DateModified"),
                            handle.GetInteger("DateCreated")});
        }
        handle.EndQuery();
    }
    // The rows are read first and updated after: an update while the query steps on the same
    // connection may or may not be seen by it.
    for (const Row& row : rows) {
        ZynFilePath path;
        int64_t created = 0;
        int64_t modified = 0;
        if (!ZynNativePath::ToFilePath(row.fileHandle, path) ||
            _Port_GetFileInfo(path, &created, &modified, nullptr) != 0) {
            ZYN_TRACE(TRACE_ERROR, "Could not get file info for %s", row.fileHandle.c_str());
            continue;
        }
        // The file keeps dates as 32-bit values.
        int newModified = static_cast<int>(modified);
        int newCreated = static_cast<int>(created);
        if (newModified != row.modified || newCreated != row.created) {
            handle.Execute(SqlFormat("update XFILES set DateModified = %d, DateCreated = %d where Id = %d", newModified,
                                     newCreated, row.id),
                           DB_HERE);
        }
    }
    return true;
}

bool FileDatabase::UpgradeSchemaFrom48to49(DatabaseHandle& handle) {
    if (!handle.Execute("alter table XFILES add column MusicLabelCode text;", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error");
        return false;
    }
    return true;
}

bool FileDatabase::PostInitializationProcessing(DatabaseHandle& handle, bool isNewDatabase) {
    // The look-ups by audio hash need the column: a file that cannot take it is not used.
    if (handle.QueryInteger("select count(*) from pragma_table_info('XFILES') where name = 'HashListed'") != 1 &&
        !handle.Execute(kCreateHashListed, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase: the songs' hash listing cannot be added to <%s>: %s", PathText().c_str(),
                  FailureInWords(handle.LastReturnCode()).c_str());
        return false;
    }
    if (!KeepListedHashes(handle)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase: the table of the listed songs cannot be made in <%s>: %s",
                  PathText().c_str(), FailureInWords(handle.LastReturnCode()).c_str());
        return false;
    }
    // Without them the file still serves: without its counters what is remembered holds only
    // while nothing at all is written to it; without the indexes songs and revisions are looked up
    // by reading whole tables; without the refused files' table those files are remembered only
    // while the program runs; without the stored tracks' table every run of a download fetches
    // again the tracks already in the download folder. What another program's lock or a full disk refuses now is made by
    // the library's upkeep later (KeepWhatTheOpenMakes).
    _changeCounters = MakeKeptPart(_countersPart, &handle, [this](DatabaseHandle& on) {
        return KeptPartMade(KeepChangeCounters(on), on);
    });
    MakeKeptPart(_indexesPart, &handle, [this](DatabaseHandle& on) { return KeptPartMade(KeepIndexes(on), on); });
    _failures.refusalsKept = MakeKeptPart(_refusalsPart, &handle, [this](DatabaseHandle& on) {
        return KeptPartMade(KeepRefusedFiles(on), on);
    });
    _storedTracksKept = MakeKeptPart(_storedTracksPart, &handle, [this](DatabaseHandle& on) {
        return KeptPartMade(KeepStoredTracks(on), on);
    });
    // What the counters are read against from now on, once the program's own changes of the schema
    // are made: another program's change of it (a trigger dropped) makes them be checked again.
    _countersSchema = handle.QueryInteger64("PRAGMA schema_version");
    if (isNewDatabase) {
        return true;
    }
    const ServerConfigClass& settings = TheConfig->_configXml.ServerConfig;
    int64_t interval = static_cast<int64_t>(settings.DatabaseMaintenanceIntervalInDays) * 86400;
    if (Now() - GetMaintenanceDate() < interval) {
        return true;
    }
    ZYN_TRACE(TRACE_DEBUG, "FileDatabase::PostInitializationProcessing(): starting maintenance...");
    const int64_t threshold = settings.DatabaseMaintenanceDeletionThreshold;
    const char* const counts[] = {"select count(*) from XFILEDELETIONS",
                                  "select count(*) from LISTITEMS where RevisionDeleted is not null",
                                  "select count(*) from LISTS where RevisionDeleted is not null"};
    int64_t deletionCount = 0;
    for (const char* count : counts) {
        deletionCount += handle.QueryInteger(count);
        if (deletionCount >= threshold) {
            break;
        }
    }
    if (deletionCount < threshold) {
        SetMaintenanceDate(handle);
        ZYN_TRACE(TRACE_DEBUG,
                  "ClientCache::PostInitializationProcessing(): ... finishing maintenance: no cleanup to do.");
        return true;
    }
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::PostInitializationProcessing(): SQL error on BEGIN TRANSACTION");
        return false;
    }
    const char* const purge[] = {
        "delete from XFILEDELETIONS",
        "delete from XFILES where RevisionDeleted is not null",
        "delete from LISTS where RevisionDeleted is not null",
        "delete from LISTITEMS where RevisionDeleted is not null",
        "update XFILES set FieldUpdateRevision = null",
        "update REVISIONS set  Additions =  (select count(*) from XFILES where RevisionAdded == Revision),  Deletions "
        "=  "
        "0,  PlaylistAdditions =  (select count(*) from LISTS where RevisionAdded == Revision),  PlaylistDeletions =  "
        "0,"
        "  PlaylistItemAdditions =  (select count(*) from LISTITEMS where RevisionAdded == Revision),  "
        "PlaylistItemDeletions =  0",
    };
    for (const char* statement : purge) {
        if (!handle.Execute(statement, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase::PostInitializationProcessing(): SQL error");
            handle.RollbackTransaction();
            return false;
        }
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::PostInitializationProcessing(): SQL error on COMMIT");
        return false;
    }
    if (!RenewDatabaseSignature(handle)) {
        return false;
    }
    SetMaintenanceDate(handle);
    ZYN_TRACE(TRACE_DEBUG, "ClientCache::PostInitializationProcessing(): ... finishing maintenance - deletionCount=%d",
              static_cast<int>(deletionCount));
    return true;
}
