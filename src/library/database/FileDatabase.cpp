#include "library/database/FileDatabase.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/EngineTiming.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "library/database/DatabaseWriteRetry.h"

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

// The change counters: one row per kind of change, counted up by triggers on every row it
// happens to; a group of rows (FileDatabase::ChangeGroup) is the sum of the kinds that change it.
// Each insert is one count and costs about a microsecond, which a first scan pays for every file.
// The stamp the insert trigger above puts on a new row (MusicLastScanned, written by nothing else)
// is left out of the update counts: it would count every insert again. A song's upload state and
// server id, which the engine writes for every song it sends, have a count of their own.
const char kCreateChangeCounts[] =
    "create table if not exists CHANGECOUNTS (Id integer primary key not null, Name text not null, Changes integer "
    "not null)";
const char kSeedChangeCounts[] =
    "insert or ignore into CHANGECOUNTS (Id, Name, Changes) values (1, 'XFILES rows added or deleted', 0), "
    "(2, 'XFILES listing updated', 0), (3, 'XFILES upload state updated', 0), (4, 'LISTS changed', 0), "
    "(5, 'LISTITEMS changed', 0), (6, 'ROOTS changed', 0), (7, 'XFILES updated', 0), "
    "(8, 'XFILES upload counts changed', 0), (9, 'FILESTODOWNLOAD changed', 0)";
constexpr int kChangeCounterCount = FileDatabase::kChangeCounters;
// The counters each group sums, as a set of ids (bit n for the counter of id n + 1).
struct GroupCounters {
    unsigned group;
    unsigned counters;
};
constexpr unsigned Counter(int id) { return 1u << (id - 1); }
const GroupCounters kGroupCounters[] = {
    {FileDatabase::kFileRows, Counter(1) | Counter(3) | Counter(7)},
    {FileDatabase::kFileListing, Counter(1) | Counter(2)},
    {FileDatabase::kFileSelection, Counter(1) | Counter(7)},
    {FileDatabase::kPlaylists, Counter(4)},
    {FileDatabase::kPlaylistItems, Counter(5)},
    {FileDatabase::kRoots, Counter(6)},
    {FileDatabase::kUploadCounts, Counter(8)},
    {FileDatabase::kDownloadQueue, Counter(9)},
};
// The counters the groups sum.
unsigned CountersOf(unsigned groups) {
    unsigned counters = 0;
    for (const GroupCounters& group : kGroupCounters) {
        if ((groups & group.group) != 0) {
            counters |= group.counters;
        }
    }
    return counters;
}
// The columns of a song's upload state (the known files hold the columns of kKnownFileColumns).
const char kUploadStateColumns[] = "MusicUploadStatus, ServerId";
// What places a row in the upload counts (FileDatabase::GetUploadedFilesCount): its upload state,
// its song, whether it is live, a file, and in the batch. A row whose state is none (null) or 0
// (waiting for its upload) counts nowhere, so that a scan's new rows, which all wait, and a
// selection of waiting songs leave the count's counter as it is.
const char kUploadCountColumns[] = "MusicUploadStatus, MD5Hash, RevisionAdded, RevisionDeleted, IsFolder";
const char kCountsInUploads[] = "MusicUploadStatus <> 0";
// What the download counters read of a queued track (FileDatabase::IsDoneWithDownloads).
const char kDownloadCountColumns[] = "Status, track_size";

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
    // Only the songs listed for look-ups by their audio hash (see kCreateHashListed).
    {"XFILES_MD5HASH_INDEX", "XFILES(MD5Hash) where HashListed = 1"},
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

// The songs the per-song look-ups by audio hash find: 1 for a row listed for them, null for a song
// that the full update found and whose revision has not been read to be sent yet
// (SongHashListing::ListRevision lists them then). Hashes are random: an index that took every
// new file at once would have most of its pages written again at every batch of a scan of many
// new files, while nothing looks those songs up by their hash before the service has heard of
// them. Rows written before the column existed, and rows written outside a full update, are listed.
const char kCreateHashListed[] = "alter table XFILES add column HashListed integer default 1";

// How SQLite keeps an index's statement.
std::string KeptIndexSql(const KeptIndex& index) {
    return std::string("CREATE INDEX ") + index.name + " on " + index.on;
}

}  // namespace

FileDatabase::FileDatabase(Processor& owner, const ZynFilePath& databaseFolder, unsigned maxChangePerDelta,
                           WallClock clock)
    : SqliteDatabase(std::move(clock)), _owner(owner), _maxChangePerDelta(maxChangePerDelta) {
    _databaseFile = databaseFolder;
    _databaseFile.AppendPath(ZynFilePath(kFileName));
    TRACE_ASSERT(maxChangePerDelta > 1);
    if (_maxChangePerDelta < 2) {
        // A cap of 0 would make the capped deletions repeat "LIMIT 0" for ever.
        _maxChangePerDelta = 2;
    }
}

FileDatabase::~FileDatabase() {
    CloseFullUpdate();
    _versionHandle.reset();
}

namespace {

// A statement of the handle's connection, taken from those it keeps (or prepared) and given back
// to them when it goes. Quiet: a statement that cannot be prepared is null, and the caller says
// what that means.
class KeptStatement {
public:
    KeptStatement(DatabaseHandle* handle, const char* sql) : _kept(handle != nullptr ? handle->Kept() : nullptr) {
        sqlite3* connection = handle != nullptr ? handle->Connection() : nullptr;
        if (connection == nullptr) {
            return;
        }
        _statement = _kept != nullptr ? _kept->Take(sql) : nullptr;
        if (_statement == nullptr && sqlite3_prepare_v2(connection, sql, -1, &_statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(_statement);
            _statement = nullptr;
        }
    }
    ~KeptStatement() {
        if (_kept != nullptr) {
            _kept->Give(_statement);
        } else {
            sqlite3_finalize(_statement);
        }
    }
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;
    sqlite3_stmt* get() const { return _statement; }

private:
    KeptStatements* _kept;
    sqlite3_stmt* _statement = nullptr;
};

// The first column of a one-row query as a number, -1 when it gives none; `second` receives the
// second column (-1 for null) when asked for.
int64_t QueryNumber(DatabaseHandle* handle, const char* sql, int64_t* second = nullptr) {
    const KeptStatement statement(handle, sql);
    int64_t number = -1;
    if (statement.get() != nullptr && sqlite3_step(statement.get()) == SQLITE_ROW) {
        number = sqlite3_column_int64(statement.get(), 0);
        if (second != nullptr) {
            *second =
                sqlite3_column_type(statement.get(), 1) == SQLITE_NULL ? -1 : sqlite3_column_int64(statement.get(), 1);
        }
    }
    return number;
}

}  // namespace

DatabaseHandle* FileDatabase::VersionHandle() {
    if (!_database) {
        return nullptr;
    }
    // A connection of its own that never writes: each read on it sees every commit made before
    // it, on any connection of this process or another, and SQLite's data version for it moves
    // with every commit made on any other connection, in this process or another.
    if (!_versionHandle || _versionHandle->Connection() == nullptr) {
        _versionHandle = std::make_unique<DatabaseHandle>(*_database);
    }
    return _versionHandle->Connection() != nullptr ? _versionHandle.get() : nullptr;
}

int64_t FileDatabase::DataVersion() {
    FileDatabaseLock::Holder hold(_lock);
    // Not logged when it fails (a busy or damaged file): what the caller reads next says why.
    return QueryNumber(VersionHandle(), "PRAGMA data_version");
}

bool FileDatabase::ReadCountersOn(DatabaseHandle* handle, ChangeCounts& counts) const {
    const KeptStatement kept(handle, kChangeCountsSql);
    sqlite3_stmt* const statement = kept.get();
    int rows = 0;
    int64_t schema = -1;
    if (statement != nullptr) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(statement, 0);
            if (id >= 1 && id <= kChangeCounterCount) {
                counts.changes[id - 1] = sqlite3_column_int64(statement, 1);
                schema = sqlite3_column_int64(statement, 2);
                ++rows;
            }
        }
    }
    if (rows != kChangeCounterCount || schema != _countersSchema) {
        return false;
    }
    counts.counted = true;
    counts.epoch = _countersEpoch;
    return true;
}

FileDatabase::ChangeCounts FileDatabase::ReadChangeCounts() {
    FileDatabaseLock::Holder hold(_lock);
    ChangeCounts counts;
    // The counters hold while the schema is the one their triggers were last checked in: another
    // program may drop a trigger (or a counter) while this one runs. When it has moved, the
    // triggers are checked and made again, and what was counted before counts in an epoch of its
    // own, so that nothing remembered meanwhile is taken for current.
    for (int attempt = 0; _changeCounters && attempt < 2; ++attempt) {
        if (ReadCountersOn(VersionHandle(), counts) || attempt > 0 || !RemakeChangeCounters()) {
            break;
        }
    }
    if (!counts.counted) {
        counts = ChangeCounts();
        counts.dataVersion = DataVersion();
    }
    return counts;
}

int64_t FileDatabase::VersionOf(const ChangeCounts& counts, unsigned groups) {
    if (!counts.counted || groups == 0) {
        // Odd numbers are the data version's, even ones the counters'.
        return counts.dataVersion < 0 ? -1 : counts.dataVersion * 2 + 1;
    }
    // Every counter only ever counts up, so their sum moves whenever one of them does; an epoch
    // starts when the triggers were made again (counters made anew start from 0 again).
    int64_t sum = 0;
    const unsigned counters = CountersOf(groups);
    for (int id = 1; id <= kChangeCounterCount; ++id) {
        if ((counters & Counter(id)) != 0) {
            sum += counts.changes[id - 1];
        }
    }
    return ((static_cast<int64_t>(counts.epoch) << 40) + sum) * 2;
}

int64_t FileDatabase::ChangeVersion(unsigned groups) { return VersionOf(ReadChangeCounts(), groups); }

bool FileDatabase::CountersMoved(const ChangeCounts& from, const ChangeCounts& to,
                                 const int64_t (&own)[kChangeCounters], unsigned groups) {
    if (!from.counted || !to.counted || from.epoch != to.epoch) {
        return true;
    }
    const unsigned counters = CountersOf(groups);
    for (int id = 1; id <= kChangeCounterCount; ++id) {
        if ((counters & Counter(id)) != 0 && to.changes[id - 1] != from.changes[id - 1] + own[id - 1]) {
            return true;
        }
    }
    return false;
}

namespace {

// The upkeep's retry never waits itself (the next read of the counts comes back to it): only its
// clock is used, which is the database's.
class UpkeepTiming : public EngineTiming {
public:
    explicit UpkeepTiming(std::function<int64_t()> now) : _now(std::move(now)) {}
    bool Wait(Processor& processor, int64_t) override { return processor.MustShutdown(); }
    int64_t NowSeconds() override { return _now(); }
    int Random(int min, int) override { return min; }

private:
    std::function<int64_t()> _now;
};

}  // namespace

bool FileDatabase::RemakeChangeCounters() {
    if (!_countersRetry) {
        _upkeepTiming = std::make_shared<UpkeepTiming>([this] { return Now(); });
        _countersRetry = std::make_unique<DatabaseWriteRetry>(_owner, *_upkeepTiming, this, DatabaseWriteKind::Upkeep);
        _countersRetry->Name("the remake of the change counters",
                             "until it is made, counts and known files are read again after any write");
    }
    // While it fails, it is tried again only once the retry's wait is over; meanwhile the data
    // version answers. Nothing is made again once the program stops.
    if (_owner.MustShutdown()) {
        return false;
    }
    const int64_t now = Now();
    if (_countersRemakeFailedAt != 0 && now >= _countersRemakeFailedAt &&
        now - _countersRemakeFailedAt < _countersRetry->RetryInSeconds()) {
        return false;
    }
    int64_t schema = -1;
    const DatabaseWriteRetry::Result result = _countersRetry->Attempt([&] {
        DatabaseHandle handle(GetDatabase());
        if (handle.Connection() == nullptr) {
            return false;
        }
        // Never waits for another program's lock here.
        sqlite3_busy_timeout(handle.Connection(), 0);
        if (!KeepChangeCounters(handle)) {
            DatabaseFaultWatch::Note(handle.LastReturnCode());
            return false;
        }
        schema = QueryNumber(VersionHandle(), "PRAGMA schema_version");
        return schema >= 0;
    });
    if (result != DatabaseWriteRetry::Result::Written) {
        _countersRemakeFailedAt = now == 0 ? 1 : now;
        return false;
    }
    _countersRemakeFailedAt = 0;
    _countersSchema = schema;
    ++_countersEpoch;
    return true;
}

int64_t FileDatabase::ChangeVersionWithin(DatabaseHandle& handle, unsigned groups) {
    // Counters changed under the program (the schema moved) are made again by the next
    // ChangeVersion, outside the caller's transaction: until then nothing is followed.
    ChangeCounts counts;
    return _changeCounters && groups != 0 && ReadCountersOn(&handle, counts) ? VersionOf(counts, groups)
                                                                                         : -1;
}

namespace {

// The triggers that count the changes, by name, as the file keeps their text. The update count of
// XFILES names the table's other columns as the file has them, so that it follows a column added
// later.
std::map<std::string, std::string> ChangeTriggers(DatabaseHandle& handle) {
    std::string updated;
    {
        DatabaseQuery columns(handle, "select name from pragma_table_info('XFILES') order by cid");
        while (columns.IsPrepared() && columns.NextRow(DB_HERE)) {
            const std::string name = columns.GetString(0);
            if (name == "MusicLastScanned" || name == "MusicUploadStatus" || name == "ServerId" ||
                name == "HashListed") {
                continue;
            }
            std::string quoted = "\"";
            for (const char c : name) {
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            updated += (updated.empty() ? "" : ", ") + quoted + "\"";
        }
    }
    std::map<std::string, std::string> triggers;
    auto add = [&](const std::string& name, const std::string& event, const char* id) {
        triggers[name] = "CREATE TRIGGER " + name + " after " + event +
                         " begin update CHANGECOUNTS set Changes = Changes + 1 where Id = " + id + "; end";
    };
    add("XFILES_INSERT_COUNTED", "insert on XFILES", "1");
    add("XFILES_DELETE_COUNTED", "delete on XFILES", "1");
    add("XFILES_LISTING_COUNTED", std::string("update of ") + FileDatabase::kKnownFileColumns + " on XFILES", "2");
    add("XFILES_STATE_COUNTED", std::string("update of ") + kUploadStateColumns + " on XFILES", "3");
    if (!updated.empty()) {
        add("XFILES_UPDATE_COUNTED", "update of " + updated + " on XFILES", "7");
    }
    const std::string inUploads = std::string(kCountsInUploads);
    add("XFILES_UPLOADS_INSERT_COUNTED", "insert on XFILES when new." + inUploads, "8");
    add("XFILES_UPLOADS_DELETE_COUNTED", "delete on XFILES when old." + inUploads, "8");
    add("XFILES_UPLOADS_UPDATE_COUNTED",
        std::string("update of ") + kUploadCountColumns + " on XFILES when old." + inUploads + " or new." + inUploads,
        "8");
    add("FILESTODOWNLOAD_INSERT_COUNTED", "insert on FILESTODOWNLOAD", "9");
    add("FILESTODOWNLOAD_DELETE_COUNTED", "delete on FILESTODOWNLOAD", "9");
    add("FILESTODOWNLOAD_UPDATE_COUNTED", std::string("update of ") + kDownloadCountColumns + " on FILESTODOWNLOAD",
        "9");
    const char* const tables[][2] = {{"LISTS", "4"}, {"LISTITEMS", "5"}, {"ROOTS", "6"}};
    for (const auto& [table, id] : tables) {
        for (const char* event : {"insert", "delete", "update"}) {
            std::string name = std::string(table) + "_" + event + "_COUNTED";
            for (char& c : name) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            add(name, std::string(event) + " on " + table, id);
        }
    }
    return triggers;
}

}  // namespace

bool FileDatabase::KeepChangeCounters(DatabaseHandle& handle) {
    const std::map<std::string, std::string> wanted = ChangeTriggers(handle);
    if (wanted.size() != 20) {
        return false;
    }
    // What the file has: the triggers as they stand, and whether every counter is there.
    std::map<std::string, std::string> kept;
    {
        DatabaseQuery triggers(handle,
                               "select name, sql from sqlite_master where type = 'trigger' and name like "
                               "'%\\_COUNTED' escape '\\'");
        while (triggers.IsPrepared() && triggers.NextRow(DB_HERE)) {
            kept[triggers.GetString(0)] = triggers.GetString(1);
        }
    }
    bool counters = false;
    if (handle.QueryInteger("select count(*) from sqlite_master where type = 'table' and name = 'CHANGECOUNTS'") == 1) {
        const std::string all =
            "select count(*) from CHANGECOUNTS where Id between 1 and " + std::to_string(kChangeCounterCount);
        DatabaseQuery rows(handle, all.c_str());
        counters = rows.IsPrepared() && rows.NextRow(DB_HERE) && rows.GetInteger(0) == kChangeCounterCount;
    }
    if (counters && kept == wanted) {
        return true;
    }
    if (!handle.BeginTransaction()) {
        return false;
    }
    bool made = handle.Execute(kCreateChangeCounts, DB_HERE) && handle.Execute(kSeedChangeCounts, DB_HERE);
    for (const auto& [name, sql] : kept) {
        if (made && wanted.count(name) != 0 && wanted.at(name) != sql) {
            made = handle.Execute(("drop trigger " + name).c_str(), DB_HERE);
        }
    }
    for (const auto& [name, sql] : wanted) {
        if (made && (kept.count(name) == 0 || kept.at(name) != sql)) {
            made = handle.Execute(sql.c_str(), DB_HERE);
        }
    }
    if (!made) {
        handle.RollbackTransaction();
        return false;
    }
    return handle.CommitTransaction();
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

std::vector<std::string> FileDatabase::KeptIndexNames() {
    std::vector<std::string> names;
    for (const KeptIndex& index : kKeptIndexes) {
        names.emplace_back(index.name);
    }
    return names;
}

FileDatabase::RowReads FileDatabase::GetRowReads() {
    FileDatabaseLock::Holder hold(_lock);
    return _rowReads;
}

bool FileDatabase::IsInitialized() {
    FileDatabaseLock::Holder hold(_lock);
    return _isInitialized;
}

unsigned FileDatabase::GetCurrentRevision() {
    FileDatabaseLock::Holder hold(_lock);
    return _revision;
}

unsigned FileDatabase::GetMetadataUploadRevision() {
    FileDatabaseLock::Holder hold(_lock);
    return _metadataUploadRevision;
}

bool FileDatabase::Initialize() {
    FileDatabaseLock::Holder hold(_lock);
    if (_isInitialized) {
        ZYN_TRACE(TRACE_ERROR, "SERVER DATABASE: Initialize() invoked more than once");
        return true;
    }
    if (!InitializeDatabase(_databaseFile, kSchemaVersion)) {
        return false;
    }
    {
        DatabaseHandle handle(GetDatabase());
        int newest = handle.QueryInteger("select max(Revision) from REVISIONS");
        if (newest > 0) {
            _revision = static_cast<unsigned>(newest);
        }
        int uploaded = handle.QueryInteger("select max(Revision) from REVISIONS where Uploaded=1");
        _metadataUploadRevision = uploaded > 0 ? static_cast<unsigned>(uploaded) : 0;
    }
    // Both upload counters from one pass: the first full update then counts again only when files
    // changed.
    UpdateUploadCounters();
    ZYN_TRACE(TRACE_INFO, "SERVER DATABASE current revision: %d", static_cast<int>(_revision));
    _isInitialized = true;
    return true;
}

int FileDatabase::GetUploadedFilesCount() {
    int uploaded = 0;
    int failed = 0;
    CountUploads(TheConfig->GetCurrentBatchRevision(), uploaded, failed);
    return uploaded;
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
    // Without its counters the file still serves: what is remembered then holds only while
    // nothing at all is written to it.
    _changeCounters = KeepChangeCounters(handle);
    if (!_changeCounters) {
        ZYN_TRACE(TRACE_WARNING,
                  "FileDatabase: the change counters cannot be made in <%s>: %s. Counts and known files are read "
                  "again after any write.",
                  PathText().c_str(), FailureInWords(handle.LastReturnCode()).c_str());
    }
    // Without them the file still serves, reading whole tables where it would look rows up.
    if (!KeepIndexes(handle)) {
        ZYN_TRACE(TRACE_WARNING,
                  "FileDatabase: the indexes cannot be made in <%s>: %s. Songs and revisions are looked up by reading "
                  "whole tables.",
                  PathText().c_str(), FailureInWords(handle.LastReturnCode()).c_str());
    }
    // Without it the refused files are remembered only while the program runs: each start reads
    // them once again.
    _failures.refusalsKept = KeepRefusedFiles(handle);
    if (!_failures.refusalsKept) {
        ZYN_TRACE(TRACE_WARNING,
                  "FileDatabase: the refused files cannot be kept in <%s>: %s. Each start reads them once again.",
                  PathText().c_str(), FailureInWords(handle.LastReturnCode()).c_str());
    }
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
