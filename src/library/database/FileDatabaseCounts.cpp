// The counts of the status display and the upload counters of the preferences.
#include "library/database/FileDatabaseCounts.h"

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "library/database/AudioHashTally.h"

// The groups of rows the change counters count.
using enum FileDatabaseChangeCounters::ChangeGroup;

FileDatabaseCounts::FileDatabaseCounts(FileDatabaseCore& core, FileDatabaseChangeCounters& counters)
    : _core(core), _counters(counters) {
    // Upload counts held back while the batch was open are counted once its rows are in the file. A
    // lost batch takes back what the counts followed of the writes joined to it: they are counted
    // again from the file.
    // The same for the transfers' batch after a scan.
    for (UpdateBatch* batch : {&Core().Batch(), &Core().Transfers()}) {
        batch->Register({.begun = nullptr,
                         .committed =
                             [this] {
                                 if (_uploadCountsWaiting) {
                                     UpdateUploadCounters();
                                 }
                             },
                         .lost =
                             [this] {
                                 _toUploadCount.Forget();
                                 _playlistItemCount.Forget();
                                 _uploadCounts.Forget();
                                 _selectionCounts.Forget();
                                 _uploadCountedAt = 0;
                                 UpdateUploadCounters();
                             },
                         .releaseStatements = nullptr});
    }
}

FileDatabaseCounts::RowReads FileDatabaseCounts::GetRowReads() {
    FileDatabaseLock::Holder hold(Core().Lock());
    return _rowReads;
}

int FileDatabaseCounts::GetUploadedFilesCount() {
    int uploaded = 0;
    int failed = 0;
    CountUploads(TheConfig->GetCurrentBatchRevision(), uploaded, failed);
    return uploaded;
}

namespace {

// The first column of the query's one row; false when it could not be read (the count then as
// DatabaseHandle::QueryInteger gives it: -1 when the query cannot be prepared, otherwise 0).
bool CountRows(DatabaseHandle& handle, const SqlText& sql, int& count) {
    DatabaseQuery query(handle, sql.c_str());
    if (!query.IsPrepared()) {
        count = -1;
        return false;
    }
    if (!query.NextRow(DB_HERE)) {
        count = 0;
        return false;
    }
    count = query.GetInteger(0);
    return true;
}

}  // namespace

int FileDatabaseCounts::GetMusicFilesToUploadCount(int firstRevision) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabaseToRead());
    return _toUploadCount.Get(_counters.ChangeVersion(kFileSelection), {.firstRevision = firstRevision}, [&](int& count) {
        ++_rowReads.counts;
        // The distinct audio hashes of the rows from the revision on, counted in memory: a grouping
        // would sort them ("+": the hashes are not what to read them by).
        AudioHashTally tally;
        const bool counted = TallyAudioHashes(
            handle,
            SqlFormat("select MD5Hash as Hash from XFILES where RevisionDeleted is null and MusicName is not null "
                      "AND fileType > 1 and MusicUploadSelected = 1 and RevisionAdded >= %d and +md5hash is not null",
                      firstRevision),
            0, tally);
        count = tally.hashes;
        return counted;
    });
}

int FileDatabaseCounts::GetPlaylistItemCount() {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabaseToRead());
    return _playlistItemCount.Get(_counters.ChangeVersion(kPlaylists | kPlaylistItems), NoInputs(), [&](int& count) {
        ++_rowReads.counts;
        // Entries name their playlist by its persistent id (LISTS.ExternalId).
        return CountRows(handle,
                         SqlFormat("select count(*) from LISTS join LISTITEMS on LISTS.ExternalId = "
                                   "LISTITEMS.ListId where LISTS.RevisionDeleted is null and "
                                   "LISTITEMS.RevisionDeleted is null and MediaType = %d",
                                   1),
                         count);
    });
}

int FileDatabaseCounts::GetFilesWithErrorsCount() {
    int uploaded = 0;
    int failed = 0;
    CountUploads(TheConfig->GetCurrentBatchRevision(), uploaded, failed);
    return failed;
}

bool FileDatabaseCounts::CountUploads(int batch, int& uploaded, int& failed, bool mayWait) {
    FileDatabaseLock::Holder hold(Core().Lock());
    // While a batch is open (the scan's, or the transfers') its rows move the counts' version with
    // every song, so that each upload's end would count the batch's rows again, holding the library
    // meanwhile. Then a count that may wait is made at most once a cut, and what came after at the
    // batch's next commit.
    const uint64_t now = Core().Batch().Now();
    const bool batchOpen = Core().Batch().InTransaction() || Core().Transfers().InTransaction();
    if (mayWait && batchOpen && _uploadCountedAt != 0 && now >= _uploadCountedAt &&
        now - _uploadCountedAt < UpdateBatch::kBatchMilliseconds) {
        _uploadCountsWaiting = true;
        return false;
    }
    _uploadCountedAt = now != 0 ? now : 1;
    _uploadCountsWaiting = false;
    DatabaseHandle handle(Core().GetDatabaseToRead());
    bool counted = true;  // remembered, unless counted afresh below
    const UploadCounts& counts =
        _uploadCounts.Get(_counters.ChangeVersion(kUploadCounts), {.batchRevision = batch}, [&](UploadCounts& fresh) {
            ++_rowReads.counts;
            // Both counts of one pass over the batch's files: the distinct audio hashes of live files
            // that reached the service (states 1, 2, 5), and of those that failed (any state but 0,
            // 1, 2, 5), from the batch's first revision on (read by their revision: "+" keeps the
            // hashes' index out). The hashes are told apart in memory (a grouping would sort every
            // row) and each hash counts once in either total when any of its files is in such a
            // state; a file without a hash or a state counts in neither.
            // The program's own writes of a song's state move the counts without counting
            // (RememberedCount::Follow): this runs when the batch moved or another program wrote.
            AudioHashTally tally;
            counted = TallyAudioHashes(
                handle,
                SqlFormat("select MD5Hash as Hash, coalesce(MusicUploadStatus in (%d, %d, %d), 0) as Uploaded, "
                          "coalesce(MusicUploadStatus not in (%d, %d, %d, %d), 0) as Failed from XFILES where "
                          "RevisionDeleted is null and isFolder = 0 and RevisionAdded >= %d and +md5hash is not null",
                          1, 2, 5, 1, 2, 5, 0, batch),
                2, tally);
            if (counted) {
                fresh.uploaded = tally.marked[0];
                fresh.withErrors = tally.marked[1];
            }
            return counted;
        });
    uploaded = counts.uploaded;
    failed = counts.withErrors;
    return counted;
}

void FileDatabaseCounts::UpdateUploadCounters() {
    // A preference, which may read the file: read before the library's lock is taken.
    const int batch = TheConfig->GetCurrentBatchRevision();
    int uploaded = 0;
    int failed = 0;
    uint64_t ticket = 0;
    {
        FileDatabaseLock::Holder hold(Core().Lock());
        if (!CountUploads(batch, uploaded, failed, true)) {
            return;  // held back: counted at the batch's next commit
        }
        ticket = ++_countTicket;
    }
    // The preference file is written outside the library's lock (unless the caller holds it), so
    // that the scan and the other transfers do not wait for its write; counts that another thread
    // took later and stored already are not stored over theirs.
    std::lock_guard<std::mutex> store(_storedCountsMutex);
    if (ticket > _storedTicket) {
        _storedTicket = ticket;
        TheConfig->SetMusicFilesUploaded(uploaded);
        TheConfig->SetMusicFilesWithErrors(failed);
    }
}
