#include "library/database/SongHashListing.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/StringUtils.h"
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

}  // namespace

bool ListRevision(FileDatabaseCore& database, unsigned revision) {
    // The revisions the delta reads: revision 2 takes the first revision's rows with it.
    const int to = static_cast<int>(revision);
    const int from = revision == 2 ? 0 : to - 1;
    TransferHandle handle(database, TransferHandle::Access::Write);
    // Pending, the rows wait for the pass that takes them into LISTEDHASHES; the library finds them
    // through its memory meanwhile. Their XFILES rows are not written: the ids go into a small
    // table of neighbouring keys. A listing written before (this one tried again) is read back too.
    if (!handle.Execute(SqlFormat("insert or ignore into PENDINGLISTINGS (XFileId) select Id from XFILES as x where "
                                  "x.RevisionAdded > %d and x.RevisionAdded <= %d and x.HashListed is null and "
                                  "x.MD5Hash is not null and not exists (select 1 from LISTEDHASHES as l where "
                                  "l.MD5Hash = x.MD5Hash and l.XFileId = x.Id)",
                                  from, to),
                        DB_HERE) ||
        !KeepPending(database, handle,
                     SqlFormat("select x.Id as Id, x.MD5Hash as MD5Hash from XFILES as x where x.RevisionAdded > %d "
                               "and x.RevisionAdded <= %d and exists (select 1 from PENDINGLISTINGS as p where "
                               "p.XFileId = x.Id)",
                               from, to))) {
        return false;
    }
    database.PendingListings().SetUploadResting(false);
    return true;
}

bool ListedIds(FileDatabaseCore& database, DatabaseHandle& handle, const std::string& hash,
               std::vector<unsigned>& ids) {
    ids.clear();
    DatabaseQuery listed(handle, "select XFileId from LISTEDHASHES where MD5Hash = ?1");
    if (!listed.IsPrepared() || !listed.BindText(1, hash)) {
        return false;
    }
    while (listed.NextRow(DB_HERE)) {
        ids.push_back(static_cast<unsigned>(listed.GetInteger64(0)));
    }
    int code = handle.LastReturnCode() & 0xFF;
    if (code != SQLITE_DONE && code != SQLITE_OK) {
        return false;
    }
    // The library's memory names them; the file says whether they are still pending, of this hash
    // (a listing rolled back with its batch left its ids in memory; the memory knows hashes only by
    // a digest, which another hash may share).
    std::vector<unsigned> pending;
    database.PendingListings().Find(hash, pending);
    if (!pending.empty()) {
        DatabaseQuery still(handle,
                            "select 1 from PENDINGLISTINGS as p cross join XFILES as x on x.Id = p.XFileId where "
                            "p.XFileId = ?1 and x.MD5Hash = ?2");
        for (const unsigned id : pending) {
            if (!still.IsPrepared() || !still.BindInteger64(1, id) || !still.BindText(2, hash)) {
                return false;
            }
            if (still.NextRow(DB_HERE)) {
                ids.push_back(id);
            } else if (code = handle.LastReturnCode() & 0xFF; code != SQLITE_DONE && code != SQLITE_OK) {
                return false;
            }
            still.Rewind();
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return true;
}

std::string IdArray(const std::vector<unsigned>& ids) {
    return "[" + IdList(ids) + "]";
}

std::string IdList(const std::vector<unsigned>& ids) {
    std::string list;
    for (const unsigned id : ids) {
        list += (list.empty() ? "" : ",") + std::to_string(id);
    }
    return list;
}

std::string IsListed(const char* prefix) {
    const std::string p(prefix);
    return "(exists (select 1 from LISTEDHASHES as l where l.MD5Hash = " + p + "MD5Hash and l.XFileId = " + p +
           "Id) or exists (select 1 from PENDINGLISTINGS as pl where pl.XFileId = " + p + "Id))";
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
        // The part's rows in the order of their ids (the pending table's and XFILES' own), then
        // sorted here by hash, so that LISTEDHASHES takes them in its key order: each of its pages
        // is written once, and held in memory until the commit (no spill into the log mid-way). No
        // XFILES row is written. The commit does not copy the log into the file under the
        // library's lock (the log an upload leaves is large): the rest does, letting writers on.
        handle.Execute("PRAGMA cache_spill = 0", DB_HERE);
        const long long checkpointPages = handle.QueryInteger64("PRAGMA wal_autocheckpoint");
        handle.Execute("PRAGMA wal_autocheckpoint = 0", DB_HERE);
        std::vector<std::pair<std::string, long long>> part;
        long long last = 0;
        int taken = 0;
        bool written = handle.BeginTransaction();
        if (written) {
            DatabaseQuery read(handle, SqlFormat("select PENDINGLISTINGS.XFileId, x.MD5Hash from PENDINGLISTINGS "
                                                 "cross join XFILES as x on x.Id = PENDINGLISTINGS.XFileId order by "
                                                 "PENDINGLISTINGS.XFileId limit %d",
                                                 atOnce)
                                           .c_str());
            while (read.IsPrepared() && read.NextRow(DB_HERE)) {
                last = read.GetInteger64(0);
                ++taken;
                if (!read.IsNull(1)) {
                    part.emplace_back(read.GetString(1), last);
                }
            }
            const int code = handle.LastReturnCode() & 0xFF;
            written = read.IsPrepared() && (code == SQLITE_DONE || code == SQLITE_OK);
        }
        std::sort(part.begin(), part.end());
        if (written) {
            DatabaseStatement insert(handle, "insert or ignore into LISTEDHASHES (MD5Hash, XFileId) values (?1, ?2)");
            for (const auto& [hash, id] : part) {
                written = written && insert.IsPrepared() && insert.BindText(1, hash) && insert.BindInteger64(2, id) &&
                          insert.Execute(DB_HERE);
                insert.Rewind();
            }
        }
        // The last part takes what is left, also an id whose row is gone.
        written = written && (taken < atOnce ? handle.Execute("delete from PENDINGLISTINGS", DB_HERE)
                                             : handle.Execute(SqlFormat("delete from PENDINGLISTINGS where XFileId <= "
                                                                        "%lld",
                                                                        last),
                                                              DB_HERE));
        const bool committed = written && handle.CommitTransaction();
        if (!committed && handle.InTransaction()) {
            handle.RollbackTransaction();
        }
        handle.Execute("PRAGMA cache_spill = 1", DB_HERE);
        handle.Execute(SqlFormat("PRAGMA wal_autocheckpoint = %lld", checkpointPages > 0 ? checkpointPages : 1000),
                       DB_HERE);
        sqlite3_db_release_memory(handle.Connection());
        if (!committed) {
            ZYN_TRACE(TRACE_WARNING, "The hash index did not take the %s listed meanwhile: %s found as %s",
                      StringUtils::CountOf(static_cast<long long>(pending.Size()), "song", "songs").c_str(),
                      pending.Size() == 1 ? "it is" : "they are", pending.Size() == 1 ? "it was" : "they were");
            return false;
        }
        rows += part.size();
        if (taken < atOnce) {
            // None is left pending on disk (the lock was held since the transfers' commit): the
            // memory goes with them.
            pending.Clear();
            break;
        }
    }
    ZYN_TRACE(
        TRACE_INFO, "The hash index took the %s listed meanwhile in %lld ms",
        StringUtils::CountOf(static_cast<long long>(rows), "song", "songs").c_str(),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
    return true;
}

bool UploadRests(FileDatabaseCore& database) {
    bool pending = false;
    {
        FileDatabaseLock::Holder hold(database.Lock());
        database.PendingListings().SetUploadResting(true);
        pending = !database.PendingListings().Empty() && !database.Batch().Running();
    }
    if (!IndexPendingListings(database)) {
        return false;
    }
    if (pending) {
        // The rest after an upload's listings (a first upload writes the library about twice into
        // the log): the log goes into the file now rather than at the stop, and its file is
        // emptied.
        UpdateBatch::CopyLogIntoTheFile(database.GetDatabaseToRead());
    }
    return true;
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
    if (!KeepPending(database, handle,
                     SqlFormat("select PENDINGLISTINGS.XFileId as Id, x.MD5Hash as MD5Hash from PENDINGLISTINGS cross "
                               "join XFILES as x on x.Id = PENDINGLISTINGS.XFileId"))) {
        return false;
    }
    if (!database.PendingListings().Empty()) {
        const auto waiting = static_cast<long long>(database.PendingListings().Size());
        ZYN_TRACE(TRACE_INFO, "%s listed by the last run %s for the hash index",
                  StringUtils::CountOf(waiting, "song", "songs").c_str(), waiting == 1 ? "waits" : "wait");
    }
    return true;
}

}  // namespace SongHashListing
