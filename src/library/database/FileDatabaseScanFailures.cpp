// The scan failures a pass records, and the files the readers refused: met again unchanged, they
// are not read again.
#include "library/database/FileDatabaseScanFailures.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/GlobalSignals.h"
#include "base/PThreadUtils.h"
#include "base/Processor.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "library/database/ScanRowSteps.h"

using scan_rows::HashOfAudio;
using scan_rows::RunOnce;
using scan_rows::StoredPath;

// Builds the refusal map's key in one reused buffer: the raw bytes of rootId (sizeof(unsigned) of
// them, in the machine's byte order), then the stored path. RootOfKey and PathOfKey split it
// again. With a 4-byte unsigned, root 7 and "a/b" give a 7-byte key whose last three bytes are
// "a/b". The reference points into _failures.refusalKey, so the next call overwrites it. Callers
// pass it straight to find, emplace or operator[].
const std::string& FileDatabaseScanFailures::RefusalKey(unsigned rootId, const std::string& stored) {
    _failures.refusalKey.assign(reinterpret_cast<const char*>(&rootId), sizeof rootId);
    _failures.refusalKey += stored;
    return _failures.refusalKey;
}

// releaseStatements empties the three statements prepared on the batch's handle. They are prepared
// again through Batch().Statement the next time a batch records a failure or a refusal.
FileDatabaseScanFailures::FileDatabaseScanFailures(FileDatabaseCore& core) : _core(core) {
    // Rows of a lost batch are not in the table.
    Core().Batch().Register({.begun = nullptr,
                             .committed = nullptr,
                             .lost = [this] { ForgetFailureRows(); },
                             .releaseStatements = [this] { _statements = {}; }});
}

// Only the path and the reason are stored, so the record is released at once. When StoredPath
// cannot give the stored form, nothing is recorded and the result is false.
bool FileDatabaseScanFailures::InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record,
                                                 XFileErrorReason reason) {
    FileDatabaseLock::Holder hold(Core().Lock());
    record.reset();
    std::string stored;
    return StoredPath(path, stored, "InsertScanFailure()") && RecordScanFailure(stored, reason);
}

namespace {

// RootId and FileHandle form the primary key, so a file refused again replaces its own row: one
// row per file. The parameters follow the binds in RefuseFile, and ?9 carries
// ScanFailureRows::kReadersVersion.
const char kKeepRefusalSql[] =
    "insert or replace into REFUSEDFILES (RootId, FileHandle, Size, Modified, ModifiedNs, ChangedNs, ErrorReason, "
    "FailurePath, Readers) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// Deletes by the primary key. RootOfKey and PathOfKey take both values from a refusal's key.
const char kForgetRefusalSql[] = "delete from REFUSEDFILES where RootId = ?1 and FileHandle = ?2";

// The root and the stored path below it of a refusal's key (RefusalKey).
unsigned RootOfKey(const std::string& key) {
    unsigned rootId = 0;
    // Copies the key's first sizeof(unsigned) bytes back into an unsigned, which undoes the assign
    // in RefusalKey.
    key.copy(reinterpret_cast<char*>(&rootId), sizeof rootId);
    return rootId;
}
// Everything after the root's bytes. The view points into `key` and lasts only as long as it does.
std::string_view PathOfKey(const std::string& key) { return std::string_view(key).substr(sizeof(unsigned)); }

}  // namespace

// A without-rowid table keyed on (RootId, FileHandle). The result is Execute's: false when the
// table could not be made.
bool FileDatabaseScanFailures::KeepRefusedFiles(DatabaseHandle& handle) {
    // Beside the described tables, as the change counters are: a program of the same schema that
    // does not know it leaves it alone, and nothing it reads changes.
    return handle.Execute(
        "create table if not exists REFUSEDFILES (RootId integer not null, FileHandle text not null, Size integer "
        "not null, Modified integer not null, ModifiedNs integer not null, ChangedNs integer not null, ErrorReason "
        "integer not null, FailurePath text not null, Readers integer not null, primary key (RootId, FileHandle)) "
        "without rowid",
        DB_HERE);
}

// Runs once per process. When refusals are not kept, or are already loaded, it returns true and
// reads nothing. Rows go into a local map first, so a read that fails halfway leaves the in-memory
// refusals untouched and refusalsLoaded false, and the next update tries again.
bool FileDatabaseScanFailures::LoadRefusals() {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (!_failures.refusalsKept || _failures.refusalsLoaded) {
        return true;
    }
    DatabaseHandle handle(Core().GetDatabase());
    // Refusals of other readers are read again: their rows go (the program's own table). Looked
    // for first, so that a start with none writes nothing.
    const std::string readers = "Readers <> " + std::to_string(ScanFailureRows::kReadersVersion);
    bool stale = false;
    {
        DatabaseQuery any(handle, ("select exists(select 1 from REFUSEDFILES where " + readers + ")").c_str());
        // When the exists query cannot be prepared or stepped, stale stays true. The delete is
        // then tried anyway, and if the delete fails the load ends.
        stale = !any.IsPrepared() || !any.NextRow(DB_HERE) || any.GetInteger(0) != 0;
    }
    if (stale && !handle.Execute(("delete from REFUSEDFILES where " + readers).c_str(), DB_HERE)) {
        ZYN_TRACE(TRACE_WARNING, "FileDatabase: the refused files kept cannot be read now: %s",
                  Core().FailureInWords(handle.LastReturnCode()).c_str());
        return false;
    }
    std::unordered_map<std::string, Refusal> loaded;
    DatabaseQuery rows(handle,
                       "select RootId, FileHandle, Size, Modified, ModifiedNs, ChangedNs, ErrorReason, FailurePath "
                       "from REFUSEDFILES");
    bool read = rows.IsPrepared();
    while (read && rows.NextRow(DB_HERE)) {
        Refusal refusal;
        // Size and Modified were written from uint32_t values, so narrowing them back restores
        // what RefuseFile bound.
        refusal.size = static_cast<uint32_t>(rows.GetInteger64(2));
        refusal.modified = static_cast<uint32_t>(rows.GetInteger64(3));
        refusal.precise = PreciseTimes{rows.GetInteger64(4), rows.GetInteger64(5)};
        refusal.reason = static_cast<XFileErrorReason>(rows.GetInteger(6));
        refusal.failurePath = rows.GetString(7);
        // RefusalKey rebuilds the same key that RefuseFile used: the root id plus the stored path
        // from FileHandle.
        loaded.emplace(RefusalKey(static_cast<unsigned>(rows.GetInteger64(0)), rows.GetString(1)), std::move(refusal));
    }
    // The loop stops on the last row or on an error. Only SQLITE_DONE in the low byte of the
    // result code, which drops the extended code bits, means every row was read.
    read = read && (handle.LastReturnCode() & 0xFF) == SQLITE_DONE;
    if (!read) {
        ZYN_TRACE(TRACE_WARNING, "FileDatabase: the refused files kept cannot be read now: %s",
                  Core().FailureInWords(handle.LastReturnCode()).c_str());
        return false;
    }
    // What this process refused itself stands.
    for (auto& [key, refusal] : loaded) {
        _failures.refusals.emplace(key, std::move(refusal));
    }
    // Set only after a complete read, so a failed load is tried again at the next update.
    _failures.refusalsLoaded = true;
    ZYN_TRACE(TRACE_DEBUG, "FileDatabase: %s kept from earlier scans",
              StringUtils::CountOf(static_cast<long long>(loaded.size()), "refused file", "refused files").c_str());
    return true;
}

// The row is deleted only while a batch runs, using the statement prepared once for that batch.
// The memory entry is erased whether or not the delete worked, and `refusal` is invalid
// afterwards.
void FileDatabaseScanFailures::ForgetRefusal(std::unordered_map<std::string, Refusal>::iterator refusal) {
    if (_failures.refusalsKept && Core().Batch().Running()) {
        DatabaseStatement& forget = Core().Batch().Statement(_statements.forgetRefusal, kForgetRefusalSql);
        const std::string_view stored = PathOfKey(refusal->first);
        if (!Core().Batch().Open() || !forget.IsPrepared() || !forget.BindInteger64(1, RootOfKey(refusal->first)) ||
            !forget.BindText(2, std::string(stored)) || !RunOnce(forget, DB_HERE)) {
            // Left behind, it still names the file as it was: a file changed back to it is refused again.
            ZYN_TRACE(TRACE_WARNING, "FileDatabase: a refused file that changed stays in REFUSEDFILES (SQL error)");
        }
    }
    _failures.refusals.erase(refusal);
}

// Deletes every given key in one transaction on its own connection. Any failure rolls back all of
// them. An empty list, or refusals not kept, writes nothing, so an update that drops none does not
// touch the file.
void FileDatabaseScanFailures::DropRefusalRows(const std::vector<std::string>& keys) {
    if (!_failures.refusalsKept || keys.empty()) {
        return;
    }
    DatabaseHandle handle(Core().GetDatabase());
    bool dropped = handle.BeginTransaction();
    {
        DatabaseStatement forget(handle, kForgetRefusalSql);
        // The loop stops at the first failure, because `dropped` turns false and ends it.
        for (size_t i = 0; dropped && i < keys.size(); ++i) {
            dropped = forget.IsPrepared() && forget.BindInteger64(1, RootOfKey(keys[i])) &&
                      forget.BindText(2, std::string(PathOfKey(keys[i]))) && RunOnce(forget, DB_HERE);
        }
    }
    if (!dropped || !handle.CommitTransaction()) {
        handle.RollbackTransaction();
        // They name files no longer there as they were: harmless, and taken out after a later update.
        ZYN_TRACE(TRACE_WARNING, "FileDatabase: %s that %s gone %s in REFUSEDFILES for now: %s",
                  StringUtils::CountOf(static_cast<long long>(keys.size()), "refused file", "refused files").c_str(),
                  keys.size() == 1 ? "is" : "are", keys.size() == 1 ? "stays" : "stay",
                  Core().FailureInWords(handle.LastReturnCode()).c_str());
    }
}

// Gives false when the file was already met in this round, or when its size, its modification time
// cut to 32 bits, or its precise times differ. A stored modified of 100 matches a modificationTime
// of 100. A size that went from 5000 to 5001 does not match, and the file is read again.
bool FileDatabaseScanFailures::RefusedAgain(Refusal& refusal, uint32_t size, int64_t modificationTime,
                                            const PreciseTimes& precise, XFileErrorReason& reason) {
    if (refusal.metRound == _failures.refusalRound || refusal.size != size ||
        refusal.modified != static_cast<uint32_t>(modificationTime) || !(refusal.precise == precise)) {
        return false;
    }
    // Marked as met before anything is recorded, so DropUnmetRefusals keeps the refusal even if
    // recording fails.
    refusal.metRound = _failures.refusalRound;
    reason = refusal.reason;
    // Its failure row as the last pass recorded it, when the table still holds it: no look-up.
    if (_failures.held && refusal.row != nullptr && refusal.rowGeneration == _failures.generation &&
        refusal.row->recordedRound != _failures.round) {
        refusal.row->recordedRound = _failures.round;
        ++_failures.recorded;
        return true;
    }
    // Otherwise the failure goes through the usual path, which finds or inserts its row and
    // refreshes the pointer. The refusal counts as unchanged whatever this returns.
    RecordScanFailure(refusal.failurePath, refusal.reason, &refusal.row);
    refusal.rowGeneration = _failures.generation;
    return true;
}

// Several rows can share a path, one per reason, or duplicates recorded in one pass.
// _failures.recorded counts the rows recorded in this round, and EndScanFailures compares it with
// rows.size().
bool FileDatabaseScanFailures::RecordScanFailure(const std::string& stored, XFileErrorReason reason,
                                                 FailureRow** recorded) {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (recorded != nullptr) {
        *recorded = nullptr;
    }
    // A failure the table holds already, not yet recorded by this pass, stays as it is.
    if (_failures.held) {
        auto [first, last] = _failures.rows.equal_range(stored);
        for (auto it = first; it != last; ++it) {
            // A row already recorded in this round is skipped. The same failure recorded twice in
            // one pass therefore gets a second row, as a freshly emptied table would.
            if (it->second.reason == static_cast<int>(reason) && it->second.recordedRound != _failures.round) {
                it->second.recordedRound = _failures.round;
                ++_failures.recorded;
                if (recorded != nullptr) {
                    *recorded = &it->second;
                }
                return true;
            }
        }
    }
    // The rowid is kept so that EndScanFailures can delete the row by rowid when a later pass does
    // not record it again.
    int64_t rowid = 0;
    if (Core().Batch().Running()) {
        // During a scan the failure joins the update's batch.
        DatabaseStatement& insert = Core().Batch().Statement(
            _statements.scanFailure, "insert into SCANFAILURES (FilePath, ErrorReason) values (?1, ?2)");
        if (!Core().Batch().Open() || !insert.IsPrepared() || !insert.BindText(1, stored) ||
            !insert.BindInteger(2, static_cast<int>(reason)) || !RunOnce(insert, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "InsertScanFailure(): SQL error");
            // After a failed insert the held rows no longer match the table for certain. They are
            // dropped, and BeginScanFailures reads the table again.
            ForgetFailureRows();
            return false;
        }
        // The last inserted rowid belongs to a connection, so it is read from the batch's
        // connection, the one that ran the insert.
        rowid = sqlite3_last_insert_rowid(Core().Batch().Handle().Connection());
    } else {
        DatabaseHandle handle(Core().GetDatabase());
        // Outside a batch the insert runs on its own connection. %q doubles any quote in the path.
        if (!handle.Execute(SqlFormat("insert into SCANFAILURES (FilePath, ErrorReason) values ('%q', %d)",
                                      stored.c_str(), static_cast<int>(reason)),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "InsertScanFailure(): SQL error");
            ForgetFailureRows();
            return false;
        }
        rowid = sqlite3_last_insert_rowid(handle.Connection());
    }
    // When rows are not held, the row lives only in the table, and `recorded` stays null.
    if (_failures.held) {
        const auto row = _failures.rows.emplace(stored, FailureRow{static_cast<int>(reason), rowid, _failures.round});
        ++_failures.recorded;
        if (recorded != nullptr) {
            *recorded = &row->second;
        }
    }
    return true;
}

// Size and modified come from the record, or 0 without one. The failure is recorded under the full
// path first. If that fails, nothing counts as refused. The file is remembered as refused only
// during a batch and when `path` converts to native form.
bool FileDatabaseScanFailures::RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                                          std::unique_ptr<XFile> record, XFileErrorReason reason,
                                          const PreciseTimes& precise) {
    FileDatabaseLock::Holder hold(Core().Lock());
    const uint32_t size = record ? record->size : 0;
    const uint32_t modified = record ? record->dateModified : 0;
    record.reset();
    std::string failurePath;
    FailureRow* row = nullptr;
    if (!StoredPath(fullPath, failurePath, "InsertScanFailure()") || !RecordScanFailure(failurePath, reason, &row)) {
        return false;
    }
    // The path below the root gives both the map key and the FileHandle column. failurePath holds
    // the full stored path of the failure row.
    const ZynNativePath stored(path);
    if (Core().Batch().Running() && stored.ok()) {
        if (_failures.refusalsKept) {
            DatabaseStatement& keep = Core().Batch().Statement(_statements.keepRefusal, kKeepRefusalSql);
            if (!Core().Batch().Open() || !keep.IsPrepared() || !keep.BindInteger64(1, rootId) ||
                !keep.BindText(2, stored.str()) || !keep.BindInteger64(3, size) || !keep.BindInteger64(4, modified) ||
                !keep.BindInteger64(5, precise.modifiedNs) || !keep.BindInteger64(6, precise.changedNs) ||
                !keep.BindInteger(7, static_cast<int>(reason)) || !keep.BindText(8, failurePath) ||
                !keep.BindInteger(9, ScanFailureRows::kReadersVersion) || !RunOnce(keep, DB_HERE)) {
                // Remembered by this process alone: the next start reads it once more.
                ZYN_TRACE(TRACE_WARNING, "FileDatabase: a refused file is not kept in REFUSEDFILES (SQL error)");
            }
        }
        // Replaces any earlier refusal of the same file. It is stamped as met in the current
        // round, and the row pointer is taken together with its generation. This happens even if
        // the REFUSEDFILES write failed.
        _failures.refusals[RefusalKey(rootId, stored.str())] = Refusal{
            size, modified, precise, reason, _failures.refusalRound, std::move(failurePath), row, _failures.generation};
    }
    return true;
}

void FileDatabaseScanFailures::ForgetFailureRows() {
    // The table may hold rows this process does not know of: the next pass empties it first.
    _failures.held = false;
    _failures.rows.clear();
    _failures.recorded = 0;
    // Raising the generation invalidates every FailureRow pointer cached in the refusals, because
    // the rows they pointed to are gone.
    ++_failures.generation;
}

int FileDatabaseScanFailures::CountScanFailures() {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    // Any negative result becomes 0.
    return std::max(0, handle.QueryInteger("select count(*) from SCANFAILURES"));
}

// Afterwards rows are held with none in them, either because the table was found empty or because
// it was emptied, so the pass records against an empty set. If the exists check cannot run, the
// delete is tried.
void FileDatabaseScanFailures::ClearScanFailures() {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    ForgetFailureRows();
    // An empty table is left as it is: emptying it again would still write to the file, and the
    // pass would not be one that writes nothing.
    {
        DatabaseQuery any(handle, "select exists(select 1 from SCANFAILURES)");
        if (any.IsPrepared() && any.NextRow(DB_HERE) && any.GetInteger(0) == 0) {
            _failures.held = true;
            return;
        }
    }
    // When the delete fails, held stays false, and the next BeginScanFailures reads the table
    // again.
    if (!handle.Execute("delete from SCANFAILURES", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::ClearScanFailures(): SQL error");
        return;
    }
    _failures.held = true;
}

// When rows are not held it tries to read the table. If that fails as well, it empties the table,
// and that alone decides whether rows are held. Otherwise a new round starts over the held rows.
void FileDatabaseScanFailures::BeginScanFailures() {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (!_failures.held && !HoldScanFailures()) {
        ClearScanFailures();
        return;
    }
    // Each row carries the round in which it was last recorded. A new number makes every held row
    // count as not yet recorded, without touching any of them.
    ++_failures.round;  // none recorded yet
    _failures.recorded = 0;
}

bool FileDatabaseScanFailures::HoldScanFailures() {
    // The rows as the table holds them (those of an earlier run, or what a lost batch left): the
    // pass leaves those it records again as they are, so that a start over unchanged refused
    // files writes none of them again.
    ForgetFailureRows();
    DatabaseHandle handle(Core().GetDatabase());
    DatabaseQuery rows(handle, "select rowid, FilePath, ErrorReason from SCANFAILURES");
    bool read = rows.IsPrepared();
    while (read && rows.NextRow(DB_HERE)) {
        // Each row is loaded with recordedRound 0, so it counts as not recorded in the round that
        // BeginScanFailures starts next.
        _failures.rows.emplace(rows.GetString(1), ScanFailureRows::Row{rows.GetInteger(2), rows.GetInteger64(0), 0});
    }
    // A partial read leaves nothing held, so the pass falls back to emptying the table.
    if (!read || (handle.LastReturnCode() & 0xFF) != SQLITE_DONE) {
        ForgetFailureRows();
        return false;
    }
    _failures.held = true;
    return true;
}

// After a failed pass the rows are forgotten, so nothing is deleted. The quick exit works because
// each row reaches this round at most once. Example: 5 rows held, 3 recorded again and 1 new gives
// recorded 4 against a size of 6, so 2 rowids are deleted.
void FileDatabaseScanFailures::EndScanFailures(bool passFailed) {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (passFailed) {
        ForgetFailureRows();
    }
    if (!_failures.held) {
        return;
    }
    if (_failures.recorded == _failures.rows.size()) {
        return;  // every one recorded again
    }
    std::vector<int64_t> gone;
    for (const auto& [key, row] : _failures.rows) {
        if (row.recordedRound != _failures.round) {
            gone.push_back(row.rowid);
        }
    }
    if (gone.empty()) {
        return;
    }
    // The failures this pass did not record again: their files were read and taken, changed, or
    // are no longer there.
    DatabaseHandle handle(Core().GetDatabase());
    // All the deletes run in one transaction and stop at the first failure.
    bool removed = handle.BeginTransaction();
    {
        DatabaseStatement remove(handle, kRemoveScanFailureSql);
        for (size_t i = 0; removed && i < gone.size(); ++i) {
            removed = remove.IsPrepared() && remove.BindInteger64(1, gone[i]) && RunOnce(remove, DB_HERE);
        }
    }
    // When a delete or the commit fails, the table and the held rows may disagree. They are
    // forgotten, and the next pass reads the table again.
    if (!removed || !handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::ClearScanFailures(): SQL error");
        ForgetFailureRows();
        return;
    }
    // Erases the deleted rows from memory, so that the held rows match the table again.
    for (auto it = _failures.rows.begin(); it != _failures.rows.end();) {
        it = it->second.recordedRound == _failures.round ? std::next(it) : _failures.rows.erase(it);
    }
    ++_failures.generation;
}

bool FileDatabaseScanFailures::RefusedUnchanged(unsigned rootId, const std::string& stored, uint32_t size,
                                                int64_t modificationTime, const PreciseTimes& precise,
                                                XFileErrorReason& reason, bool forgetChanged) {
    // With no refusals, no key is built.
    if (_failures.refusals.empty()) {
        return false;
    }
    const auto refused = _failures.refusals.find(RefusalKey(rootId, stored));
    if (refused == _failures.refusals.end()) {
        return false;
    }
    if (RefusedAgain(refused->second, size, modificationTime, precise, reason)) {
        return true;
    }
    // RefusedAgain also returns false for a file already met in this round, so such a file is
    // forgotten too when forgetChanged is set.
    if (forgetChanged) {
        ForgetRefusal(refused);
    }
    return false;
}

void FileDatabaseScanFailures::KeepRefusalsUnder(unsigned rootId, const std::string& storedFolder) {
    for (auto& [key, refusal] : _failures.refusals) {
        if (RootOfKey(key) != rootId) {
            continue;
        }
        // The folder itself and what lies below it, compared byte for byte.
        const std::string_view stored = PathOfKey(key);
        // With "a/b" this matches "a/b/c" and "a/b/d/e", but not "a/bc" or "a/b" itself. With
        // "a/b/" it matches any longer path that starts with it. An empty folder matches every
        // refusal of the root.
        if (storedFolder.empty() ||
            (stored.size() > storedFolder.size() && stored.compare(0, storedFolder.size(), storedFolder) == 0 &&
             (storedFolder.back() == '/' || stored[storedFolder.size()] == '/'))) {
            refusal.metRound = _failures.refusalRound;
        }
    }
}

// The refusals are erased from memory before their rows are deleted. If the deletion fails, the
// rows stay behind while memory has already let them go.
void FileDatabaseScanFailures::DropUnmetRefusals() {
    std::vector<std::string> unmet;
    for (auto it = _failures.refusals.begin(); it != _failures.refusals.end();) {
        if (it->second.metRound == _failures.refusalRound) {
            ++it;
        } else {
            unmet.push_back(it->first);
            it = _failures.refusals.erase(it);
        }
    }
    DropRefusalRows(unmet);
}
