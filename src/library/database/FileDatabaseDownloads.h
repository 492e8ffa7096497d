// The downloads' records: the download queue with its counters, the audio the program downloaded
// and where it stored it, and whether a file a scan meets is such a downloaded copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ZynString.h"
#include "library/database/FileDatabaseCounts.h"
#include "library/database/FileDatabaseScan.h"
#include "library/database/LibraryEnumerations.h"

namespace wireless_mobiro_brisko {
class DownloadTrackInfo;
}  // namespace wireless_mobiro_brisko

class FileDatabaseDownloads {
public:
    FileDatabaseDownloads(FileDatabaseCore& core, FileDatabaseChangeCounters& counters, FileDatabaseScan& scan);
    FileDatabaseDownloads(const FileDatabaseDownloads&) = delete;
    FileDatabaseDownloads& operator=(const FileDatabaseDownloads&) = delete;

    // Download queue. Every write answers whether it was stored; the engine tries a refused one
    // again rather than go on without it.
    bool AddSongToDownload(const wireless_mobiro_brisko::DownloadTrackInfo& track);
    // A page of the export list, stored whole or not at all.
    bool AddSongsToDownload(const std::vector<const wireless_mobiro_brisko::DownloadTrackInfo*>& tracks);
    // Up to `limit` queued tracks (at least one), each then marked downloading, in one transaction:
    // false (out as it was) when the handover could not be written, so no track is handed out twice.
    static constexpr int kHandover = 1024;
    bool GetSongsToDownload(std::vector<std::unique_ptr<wireless_mobiro_brisko::DownloadTrackInfo>>& out,
                            int limit = kHandover);
    bool UpdateSongDownloadStatus(const char* songId, DownloadQueueStatus status);
    // Remembers the audio hash of a file the program downloaded, with where it stored the file (its
    // full path): a hash downloaded again gains the new place.
    bool AddAlreadyDownloaded(const char* md5hash, const char* location);
    // The file the program stored for a track, as it left it: its size and modification time (in
    // nanoseconds); `foundThere` when a later run found it so in its place instead of fetching it.
    struct StoredTrackFile {
        int64_t size = -1;
        int64_t modifiedNs = -1;
        bool foundThere = false;
    };
    // A track's download stored: its hash (when known) and its downloaded state, in one transaction;
    // with `file`, also the track's stored file (DOWNLOADEDTRACKS, where the database keeps it) at
    // `location`, by which a later run knows the track is there.
    bool RecordDownloaded(const char* songId, const char* md5hash, const char* location,
                          const StoredTrackFile* file = nullptr);
    // The downloaded state of tracks found in their place as an earlier run stored them, all in one
    // transaction: each counts as downloaded and as found there (its stored file's row keeps its
    // place, size and time). False, nothing stored, when it could not be written.
    bool RecordFoundTracks(const std::vector<std::string>& songIds);
    // The file stored for a track, looked up by its id: Known (with its place), Unknown, or Unread
    // when the table cannot be read now.
    enum class StoredTrack { Known, Unknown, Unread };
    StoredTrack FindStoredTrack(const char* songId, std::string& location, StoredTrackFile& file);
    // Whether the place holds the stored file of a track other than songId (true also when that
    // cannot be read: the place is then left to whoever has it).
    bool IsStoredPlaceOfAnotherTrack(const char* location, const char* songId);
    // Whether a track's download was recorded: its downloaded state while the list holds the track,
    // else its hash at that place. A read that fails is no answer: Unread. NotKnown: the list no
    // longer holds the track and the file gives no hash to look for.
    enum class DownloadRecord { Recorded, NotRecorded, Unread, NotKnown };
    DownloadRecord IsDownloadRecorded(const char* songId, const char* md5hash, const char* location);
    // Whether that audio was recorded as downloaded to that place, whatever the list holds (an
    // empty hash never was).
    DownloadRecord IsDownloadStoredAt(const char* md5hash, const char* location);
    // A track's state while the list holds it; false (state unset) when it does not or the read fails.
    bool ListedDownloadStatus(const char* songId, DownloadQueueStatus& status);
    bool IsAlreadyDownloaded(const char* md5hash);
    // Whether a file met by the running full update is a copy the program downloaded, which the scan
    // leaves out: its audio was downloaded and it lies where a download was stored, or it is not in
    // the library and takes the place of no library file that went in this update (a rename or move
    // of the user's own file). A file that replaces a library file at the same place is never one.
    bool IsDownloadedCopy(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath, const char* md5hash);
    bool ClearSongsToDownload();
    // True when every queued track was stored or failed (false when the table cannot be read).
    // Only a question: nothing is stored.
    bool IsDoneWithDownloads();
    // Stores the download counters the Download tab shows, as the list holds them; false (the
    // counters as they were) when the list cannot be read. `stillHidden` recorded tracks whose files
    // wait for their names under their hidden ones are not counted as downloaded yet.
    bool StoreDownloadCounters(int stillHidden = 0);
    bool ResetSongsDownloading();
    // Every track of the list queued again, whatever its state (a new run that takes over a
    // cancelled run's list serves all of it as its own).
    bool RequeueSongsToDownload();

private:
    // The file is opened by FileDatabase, which makes the downloaded tracks' table.
    friend class FileDatabase;
    FileDatabaseCore& Core() { return _core; }
    FileDatabaseCore& _core;
    FileDatabaseChangeCounters& _counters;
    FileDatabaseScan& _scan;

    // A track's state in the run's list, read without waiting for the full update's batch.
    enum class Listed { Yes, No, Unread };
    Listed readListedStatus(const char* songId, DownloadQueueStatus& status);

    // The download counters of the queue (IsDoneWithDownloads).
    struct DownloadCounts {
        int total = 0;
        int stored = 0;
        int failed = 0;
        long long remaining = 0;  // bytes of the tracks neither stored nor failed
        int present = 0;          // of the stored, those found in their place, not fetched
        // One track in the state, with the size, added (1) or taken away (-1).
        void Add(int status, long long size, int sign);
    };
    RememberedCount<FileDatabaseCounts::NoInputs, DownloadCounts> _downloadCounts;
    // The download counters as the list holds them; false when it cannot be read.
    bool readDownloadCounts(DownloadCounts& out);
    // Makes DOWNLOADEDTRACKS where the file lacks it (beside the described tables, as REFUSEDFILES
    // is): false when it is not there, and then no track is known as stored.
    bool KeepStoredTracks(DatabaseHandle& handle);
    bool _storedTracksKept = false;

    // Whether an audio hash was downloaded, asked on the full update's handle (prepared once, as the
    // running update first asks).
    std::unique_ptr<DatabaseQuery> _downloadedQuery;
    // FILESALREADYDOWNLOADED held no row when the running update first asked and none was added
    // since, so no file the update reads is a downloaded copy.
    bool _noDownloadedFiles = false;
    bool _downloadsAsked = false;
    // AddAlreadyDownloaded on the caller's handle (the caller holds the lock).
    bool addAlreadyDownloaded(DatabaseHandle& handle, const char* md5hash, const char* location);
    // A write of the program's own to the download queue, made in one transaction that BeginQueueWrite
    // opens on the handle: the counters' version is read before and after it (EndQueueWrite, which
    // commits), so that the remembered counters move by what the write says it changed (`change`)
    // instead of being counted again. False when the transaction could not be begun or committed.
    struct DownloadQueueWrite {
        int64_t before = -1;
        bool emptied = false;  // the queue was emptied before `change`
        DownloadCounts change;
    };
    bool BeginQueueWrite(DatabaseHandle& handle, DownloadQueueWrite& write);
    bool EndQueueWrite(DatabaseHandle& handle, const DownloadQueueWrite& write);
    // Queues a track (unless it is queued already) inside such a write, adding what it changes.
    bool queueTrack(DatabaseHandle& handle, const wireless_mobiro_brisko::DownloadTrackInfo& track,
                    DownloadQueueWrite& write);
    // Sets a queued track's state inside such a write, adding what it changes to the write.
    bool setTrackState(DatabaseHandle& handle, const char* songId, DownloadQueueStatus status,
                       DownloadQueueWrite& write);
};
