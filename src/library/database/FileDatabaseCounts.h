// The counts of the status display and the upload counters of the preferences, each remembered with
// the change version of the rows it reads and the values it was counted with, so that asking again
// while nothing changed gives it without a query.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/StatusSignals.h"
#include "library/database/FileDatabaseChangeCounters.h"
#include "library/database/RememberedCount.h"

class FileDatabaseCounts {
public:
    FileDatabaseCounts(FileDatabaseCore& core, FileDatabaseChangeCounters& counters);
    FileDatabaseCounts(const FileDatabaseCounts&) = delete;
    FileDatabaseCounts& operator=(const FileDatabaseCounts&) = delete;

    // Counts. Each is counted from the rows only when something was committed to the file since it
    // was last counted (or what it counts with changed); otherwise the last count stands.
    int GetMusicFilesToUploadCount(int firstRevision);
    int GetPlaylistItemCount();
    // Distinct audio hashes of live files that reached the service (states 1, 2, 5), from the
    // current batch's first revision on.
    int GetUploadedFilesCount();
    // The same for files that failed (any state but 0, 1, 2, 5).
    int GetFilesWithErrorsCount();
    // Stores both counts in the preferences (counted again only when a row they read changed other
    // than by the program's own writes of a song's state, which move them as they write, and by a
    // full update's own changes that it can tell, which it carries them over; or the current batch
    // moved).
    void UpdateUploadCounters();
    // How often the counts were counted from the rows and the known files of a full update read
    // from them, since the database was made (the other times they were taken as they stood).
    struct RowReads {
        unsigned counts = 0;
        unsigned knownFiles = 0;
    };
    RowReads GetRowReads();

    // The counts, each remembered with the change version of the rows it reads and the inputs it
    // was counted with.
    struct ToUploadInputs {
        int firstRevision = 0;
        bool operator==(const ToUploadInputs&) const = default;
    };
    struct NoInputs {
        bool operator==(const NoInputs&) const = default;
    };
    struct UploadCountInputs {
        int batchRevision = 0;  // the CurrentBatchRevision preference
        bool operator==(const UploadCountInputs&) const = default;
    };
    struct UploadCounts {
        int uploaded = 0;
        int withErrors = 0;
    };
    struct SelectionInputs {
        int lastUploadTime = 0;  // the preferences the selection counts are made with
        bool filterOutPodcasts = false;
        int musicSource = 0;
        bool operator==(const SelectionInputs&) const = default;
    };
    // The remembered counts, for the concerns whose own writes move them as they write
    // (RememberedCount::Follow) or whose end carries them over its changes (Carry) instead of
    // having them counted again.
    RememberedCount<ToUploadInputs, int>& RememberedToUpload() { return _toUploadCount; }
    RememberedCount<NoInputs, int>& RememberedPlaylistItems() { return _playlistItemCount; }
    RememberedCount<UploadCountInputs, UploadCounts>& RememberedUploads() { return _uploadCounts; }
    RememberedCount<SelectionInputs, StatusSignals::FileSelectionDesc>& RememberedSelection() {
        return _selectionCounts;
    }
    // A count was counted from the rows, the known files of a full update were read from them
    // (GetRowReads); the caller holds the lock.
    void CountedFromRows() { ++_rowReads.counts; }
    void KnownFilesRead() { ++_rowReads.knownFiles; }

private:
    FileDatabaseCore& Core() { return _core; }
    FileDatabaseCore& _core;
    FileDatabaseChangeCounters& _counters;

    RememberedCount<ToUploadInputs, int> _toUploadCount;
    RememberedCount<NoInputs, int> _playlistItemCount;
    RememberedCount<UploadCountInputs, UploadCounts> _uploadCounts;
    // The upload counts are stored in the preferences in the order they were counted: each count
    // takes a ticket under the library's lock, and the store (under a lock of its own, never held
    // while waiting for the library's) writes only a ticket later than the last one it wrote.
    uint64_t _countTicket = 0;
    // When the upload counts were last counted (the batch's clock), and whether a count was held
    // back since (see UpdateUploadCounters); under the library's lock.
    uint64_t _uploadCountedAt = 0;
    bool _uploadCountsWaiting = false;
    std::mutex _storedCountsMutex;
    uint64_t _storedTicket = 0;
    RememberedCount<SelectionInputs, StatusSignals::FileSelectionDesc> _selectionCounts;
    RowReads _rowReads;

    // Both upload counts of the batch (uploaded, failed; the CurrentBatchRevision preference, which
    // the caller reads before it takes the library's lock): remembered, or counted in one pass over
    // the batch's files; false when they could not be counted (both then 0), or when `mayWait` and
    // a scan's open batch had them counted less than a cut ago (the count is then made at the batch's
    // next commit).
    bool CountUploads(int batch, int& uploaded, int& failed, bool mayWait = false);
};
