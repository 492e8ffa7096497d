// The change counters: made where the file lacks them, read, and made again when another program
// changed them.
#include "library/database/FileDatabaseChangeCounters.h"

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "base/EngineTiming.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "library/database/DatabaseWriteRetry.h"

namespace {

// The change counters: one row per kind of change, counted up by triggers on every row it
// happens to; a group of rows (FileDatabase::ChangeGroup) is the sum of the kinds that change it.
// Each insert is one count and costs about a microsecond, which a first scan pays for every file.
// The stamp the schema's insert trigger (FileDatabase.cpp) puts on a new row (MusicLastScanned,
// written by nothing else) is left out of the update counts: it would count every insert again. A
// song's upload state and server id, which the engine writes for every song it sends, have a count
// of their own.
const char kCreateChangeCounts[] =
    "create table if not exists CHANGECOUNTS (Id integer primary key not null, Name text not null, Changes integer "
    "not null)";
const char kSeedChangeCounts[] =
    "insert or ignore into CHANGECOUNTS (Id, Name, Changes) values (1, 'XFILES rows added or deleted', 0), "
    "(2, 'XFILES listing updated', 0), (3, 'XFILES upload state updated', 0), (4, 'LISTS changed', 0), "
    "(5, 'LISTITEMS changed', 0), (6, 'ROOTS changed', 0), (7, 'XFILES updated', 0), "
    "(8, 'XFILES upload counts changed', 0), (9, 'FILESTODOWNLOAD changed', 0)";
constexpr int kChangeCounterCount = FileDatabaseChangeCounters::kChangeCounters;
// The counters each group sums, as a set of ids (bit n for the counter of id n + 1).
struct GroupCounters {
    unsigned group;
    unsigned counters;
};
constexpr unsigned Counter(int id) { return 1u << (id - 1); }
const GroupCounters kGroupCounters[] = {
    {FileDatabaseChangeCounters::kFileRows, Counter(1) | Counter(3) | Counter(7)},
    {FileDatabaseChangeCounters::kFileListing, Counter(1) | Counter(2)},
    {FileDatabaseChangeCounters::kFileSelection, Counter(1) | Counter(7)},
    {FileDatabaseChangeCounters::kPlaylists, Counter(4)},
    {FileDatabaseChangeCounters::kPlaylistItems, Counter(5)},
    {FileDatabaseChangeCounters::kRoots, Counter(6)},
    {FileDatabaseChangeCounters::kUploadCounts, Counter(8)},
    {FileDatabaseChangeCounters::kDownloadQueue, Counter(9)},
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

}  // namespace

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

DatabaseHandle* FileDatabaseChangeCounters::VersionHandle() {
    if (!Core().HasPool()) {
        return nullptr;
    }
    // A connection of its own that never writes: each read on it sees every commit made before
    // it, on any connection of this process or another, and SQLite's data version for it moves
    // with every commit made on any other connection, in this process or another.
    if (!_versionHandle || _versionHandle->Connection() == nullptr) {
        _versionHandle = std::make_unique<DatabaseHandle>(Core().GetDatabaseToRead());
    }
    return _versionHandle->Connection() != nullptr ? _versionHandle.get() : nullptr;
}

int64_t FileDatabaseChangeCounters::DataVersion() {
    FileDatabaseLock::Holder hold(Core().Lock());
    // Not logged when it fails (a busy or damaged file): what the caller reads next says why.
    return QueryNumber(VersionHandle(), "PRAGMA data_version");
}

bool FileDatabaseChangeCounters::ReadCountersOn(DatabaseHandle* handle, ChangeCounts& counts) const {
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

FileDatabaseChangeCounters::ChangeCounts FileDatabaseChangeCounters::ReadChangeCounts() {
    FileDatabaseLock::Holder hold(Core().Lock());
    ChangeCounts counts;
    // The counters hold while the schema is the one their triggers were last checked in: another
    // program may drop a trigger (or a counter) while this one runs. When it has moved, the
    // triggers are checked and made again, and what was counted before counts in an epoch of its
    // own, so that nothing remembered meanwhile is taken for current.
    // Counters that could not be made when the file was opened are made here too, once the
    // retry's wait is over.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if ((_changeCounters && ReadCountersOn(VersionHandle(), counts)) || attempt > 0 || !RemakeChangeCounters()) {
            break;
        }
        _changeCounters = true;
    }
    if (!counts.counted) {
        counts = ChangeCounts();
        counts.dataVersion = DataVersion();
    }
    return counts;
}

int64_t FileDatabaseChangeCounters::VersionOf(const ChangeCounts& counts, unsigned groups) {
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

int64_t FileDatabaseChangeCounters::ChangeVersion(unsigned groups) { return VersionOf(ReadChangeCounts(), groups); }

bool FileDatabaseChangeCounters::CountersMoved(const ChangeCounts& from, const ChangeCounts& to,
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

FileDatabaseChangeCounters::FileDatabaseChangeCounters(FileDatabaseCore& core) : _core(core) {}

FileDatabaseChangeCounters::~FileDatabaseChangeCounters() = default;

bool FileDatabaseChangeCounters::MakeKeptPart(KeptPart& part, DatabaseHandle* handle,
                                              const std::function<bool(DatabaseHandle&)>& make) {
    if (!part.retry) {
        // The retry never waits itself: the next attempt comes with the next use of the part.
        if (!_upkeepTiming) {
            _upkeepTiming = EngineTiming::ClockOnly([this] { return Core().Now(); });
        }
        part.retry = std::make_unique<DatabaseWriteRetry>(Core().Owner(), *_upkeepTiming, &Core(), DatabaseWriteKind::Upkeep);
        part.retry->Name(part.what, part.meanwhile);
    }
    if (Core().Owner().MustShutdown()) {
        return false;
    }
    const int64_t now = Core().Now();
    if (part.failedAt != 0 && now >= part.failedAt && now - part.failedAt < part.retry->RetryInSeconds()) {
        return false;
    }
    const DatabaseWriteRetry::Result result = part.retry->Attempt([&] {
        if (handle != nullptr) {
            return make(*handle);
        }
        DatabaseHandle own(Core().GetDatabase());
        if (own.Connection() == nullptr) {
            return false;
        }
        // Never waits for another program's lock here.
        sqlite3_busy_timeout(own.Connection(), 0);
        return make(own);
    });
    if (result != DatabaseWriteRetry::Result::Written) {
        part.failedAt = now == 0 ? 1 : now;
        return false;
    }
    part.failedAt = 0;
    return true;
}

bool FileDatabaseChangeCounters::RemakeChangeCounters(DatabaseHandle* handle) {
    int64_t schema = -1;
    const bool made = MakeKeptPart(_countersPart, handle, [&](DatabaseHandle& on) {
        if (!KeepChangeCounters(on)) {
            DatabaseFaultWatch::Note(on.LastReturnCode());
            return false;
        }
        schema = QueryNumber(VersionHandle(), "PRAGMA schema_version");
        return schema >= 0;
    });
    if (!made) {
        return false;
    }
    _countersSchema = schema;
    ++_countersEpoch;
    return true;
}

int64_t FileDatabaseChangeCounters::ChangeVersionWithin(DatabaseHandle& handle, unsigned groups) {
    // Counters changed under the program (the schema moved) are made again by the next
    // ChangeVersion, outside the caller's transaction: until then nothing is followed.
    ChangeCounts counts;
    return _changeCounters && groups != 0 && ReadCountersOn(&handle, counts) ? VersionOf(counts, groups) : -1;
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
    add("XFILES_LISTING_COUNTED",
        std::string("update of ") + FileDatabaseChangeCounters::kKnownFileColumns + " on XFILES", "2");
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

bool FileDatabaseChangeCounters::KeepChangeCounters(DatabaseHandle& handle) {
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
