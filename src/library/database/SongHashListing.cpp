#include "library/database/SongHashListing.h"

#include <chrono>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/Trace.h"
#include "library/database/FileDatabaseCore.h"

namespace SongHashListing {

namespace {

// Reads the pending rows the query picks (Id, then MD5Hash) into the library's memory.
bool KeepPending(FileDatabaseCore& database, DatabaseHandle& handle, const SqlText& query) {
    if (!handle.Query(query)) {
        return false;
    }
    PendingHashListings& pending = database.PendingListings();
    while (handle.NextRow(DB_HERE)) {
        pending.Add(handle.GetString("MD5Hash"), static_cast<unsigned>(handle.GetInteger64("Id")));
    }
    const int read = handle.LastReturnCode() & 0xFF;
    handle.EndQuery();
    return read == SQLITE_DONE || read == SQLITE_OK;
}

// The ids separated by commas.
std::string IdList(const std::vector<unsigned>& ids) {
    std::string list;
    for (const unsigned id : ids) {
        list += (list.empty() ? "" : ",") + std::to_string(id);
    }
    return list;
}

}  // namespace

bool ListRevision(FileDatabaseCore& database, unsigned revision) {
    // The revisions the delta reads: revision 2 takes the first revision's rows with it.
    const int to = static_cast<int>(revision);
    const int from = revision == 2 ? 0 : to - 1;
    TransferHandle handle(database, TransferHandle::Access::Write);
    // Pending, the rows wait for the index; the library finds them through its memory meanwhile.
    // A listing written before (this one tried again) is read back too.
    if (!handle.Execute(SqlFormat("update XFILES set HashListed = 2 where RevisionAdded > %d and RevisionAdded <= "
                                  "%d and HashListed is null",
                                  from, to),
                        DB_HERE) ||
        !KeepPending(database, handle,
                     SqlFormat("select Id, MD5Hash from XFILES where RevisionAdded > %d and RevisionAdded <= %d and "
                               "HashListed = 2",
                               from, to))) {
        return false;
    }
    database.PendingListings().SetUploadResting(false);
    return true;
}

SqlText Listed(FileDatabaseCore& database, const char* prefix, const std::string& hash) {
    const std::vector<unsigned>* pending = database.PendingListings().Find(hash);
    if (pending == nullptr) {
        return SqlFormat("(%sMD5Hash = '%q' and %sHashListed = 1)", prefix, hash.c_str(), prefix);
    }
    // Ids only, from the library's own memory.
    const std::string ids = IdList(*pending);
    return SqlFormat(
        "(%sMD5Hash = '%q' and %sHashListed = 1 or %sId in (%s) and %sHashListed = 2 and %sMD5Hash = '%q')", prefix,
        hash.c_str(), prefix, prefix, ids.c_str(), prefix, prefix, hash.c_str());
}

std::string ListedCondition(const char* prefix, int hashParameter, int idsParameter) {
    const std::string p(prefix);
    const std::string h = "?" + std::to_string(hashParameter);
    return "(" + p + "MD5Hash = " + h + " and " + p + "HashListed = 1 or " + p +
           "Id in (select value from json_each(?" + std::to_string(idsParameter) + ")) and " + p +
           "HashListed = 2 and " + p + "MD5Hash = " + h + ")";
}

std::string PendingIds(FileDatabaseCore& database, const std::string& hash) {
    const std::vector<unsigned>* pending = database.PendingListings().Find(hash);
    return "[" + (pending != nullptr ? IdList(*pending) : std::string()) + "]";
}

bool IndexPendingListings(FileDatabaseCore& database, int atOnce) {
    const auto began = std::chrono::steady_clock::now();
    size_t rows = 0;
    // A commit a part, each under the lock, which other writers get between them.
    for (;;) {
        FileDatabaseLock::Holder hold(database.Lock());
        PendingHashListings& pending = database.PendingListings();
        if (pending.Empty() || database.Batch().Running()) {
            return true;
        }
        // The transfers' batch, where the listings may wait, is committed first: every row pending
        // on disk is then there to take.
        DatabaseHandle handle(database.GetDatabase());
        if (database.Batch().Running()) {
            return true;  // an update began meanwhile: its end does it
        }
        // The rows in the order of their ids, each of their pages written once; the index's
        // entries go where their random keys fall, so that its pages are held in memory until the
        // commit (no spill into the log mid-way, which would write a page again at each later entry
        // on it): about the part's own size for as long as it takes.
        handle.Execute("PRAGMA cache_spill = 0", DB_HERE);
        const bool written =
            handle.BeginTransaction() &&
            handle.Execute(SqlFormat("update XFILES set HashListed = 1 where HashListed = 2 and Id <= coalesce((select "
                                     "Id from XFILES where HashListed = 2 order by Id limit 1 offset %d), (select "
                                     "max(Id) from XFILES))",
                                     atOnce - 1),
                           DB_HERE);
        const int taken = written ? handle.GetChangedRowCount() : 0;
        const bool committed = written && handle.CommitTransaction();
        if (!committed && handle.InTransaction()) {
            handle.RollbackTransaction();
        }
        handle.Execute("PRAGMA cache_spill = 1", DB_HERE);
        sqlite3_db_release_memory(handle.Connection());
        if (!committed) {
            ZYN_TRACE(TRACE_WARNING,
                      "The hash index did not take the %d songs listed meanwhile: they are found as they were",
                      static_cast<int>(pending.Size()));
            return false;
        }
        rows += static_cast<size_t>(taken);
        if (taken < atOnce) {
            // None is left pending on disk (the lock was held since the transfers' commit): the
            // memory goes with them.
            pending.Clear();
            break;
        }
    }
    ZYN_TRACE(
        TRACE_INFO, "The hash index took the %d songs listed meanwhile in %lld ms", static_cast<int>(rows),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
    return true;
}

bool UploadRests(FileDatabaseCore& database) {
    {
        FileDatabaseLock::Holder hold(database.Lock());
        database.PendingListings().SetUploadResting(true);
    }
    return IndexPendingListings(database);
}

void UpdateEnded(FileDatabaseCore& database) {
    bool resting = false;
    {
        FileDatabaseLock::Holder hold(database.Lock());
        resting = database.PendingListings().UploadResting();
    }
    if (resting) {
        IndexPendingListings(database);
    }
}

bool TakeOverPendingListings(FileDatabaseCore& database, DatabaseHandle& handle) {
    if (!KeepPending(database, handle, SqlFormat("select Id, MD5Hash from XFILES where HashListed = 2"))) {
        return false;
    }
    if (!database.PendingListings().Empty()) {
        ZYN_TRACE(TRACE_INFO, "%d songs listed by the last run wait for the hash index",
                  static_cast<int>(database.PendingListings().Size()));
    }
    return true;
}

}  // namespace SongHashListing
