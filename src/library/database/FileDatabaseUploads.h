// What the library sends the service: the revisions and the delta of each, the service's answers on
// its tracks and playlists, and the upload queue of the songs whose audio it wants.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/SchemaEnumerations.h"
#include "library/database/FileDatabaseCounts.h"
#include "library/database/LibraryEnumerations.h"
#include "library/database/UploadInfo.h"

class XFile;

namespace wireless_mobiro_brisko {
class UploadMetadataRequest;
class UploadPlaylistRequest;
class UploadPlaylistEntryRequest;
}  // namespace wireless_mobiro_brisko

class FileDatabaseUploads {
public:
    FileDatabaseUploads(FileDatabaseCore& core, FileDatabaseChangeCounters& counters, FileDatabaseCounts& counts);
    FileDatabaseUploads(const FileDatabaseUploads&) = delete;
    FileDatabaseUploads& operator=(const FileDatabaseUploads&) = delete;

    // The upload counts the transfers store in the preferences, which their answers move.
    FileDatabaseCounts& Counts() { return _counts; }
    // The file the uploads are written to, as a failed write names it (DatabaseWriteRetry) and the
    // songs of a revision are listed in it (SongHashListing).
    FileDatabaseCore& File() { return _core; }

    // Revision state, beside the current revision, the metadata upload revision and the first
    // revision of a scan of the core.
    // The lowest revision in the upload queue; 0 for an empty queue.
    unsigned GetMusicUploadRevision();
    // Revisions not yet uploaded, from the given one on, ascending.
    std::vector<int> GetRevisionsToUpload(unsigned firstRevision);
    int GetCurrentSignature();
    // What marking a revision uploaded came to.
    enum class RevisionMark {
        Written,
        NotWritten,   // the database refused the write
        AnswersLost,  // not marked: the revision's answers may have been lost (below)
    };
    // Marks the revision's metadata uploaded, unless a batch that held writes of transfers was lost
    // since `lossesBefore` (FileDatabaseCore::TransferWriteLosses, read before the revision's first
    // write, its listing): the service's answers on it may have gone with that batch, so it is not
    // marked and is to be sent again. A mark joined to a batch that is lost later is lost with the
    // answers before it; the revision is then among TakeRevisionsToSendAgain.
    RevisionMark MarkRevisionUploaded(int revision, uint64_t lossesBefore);
    // The same where nothing stored before is in question; false when the mark could not be written.
    bool MarkRevisionUploaded(int revision);
    // The revisions whose mark as uploaded was lost with a batch since the last call, ascending:
    // they are to be sent again.
    std::vector<int> TakeRevisionsToSendAgain();
    // True once the revision's metadata was marked uploaded (false for an unknown revision).
    bool IsRevisionUploaded(int revision);

    // Fills the five requests with the delta of a closed revision (tracks, playlists added and
    // deleted, entries added and deleted) and appends to `oversized` the audio hashes of files left
    // out for their size. Sets nothing but the repeated tracks, playlists and entries. A playlist
    // or entry that has its server id already is not sent again (a revision sent once more). An entry is
    // sent only with its playlist's server id: the entries of a playlist that is to be sent but has
    // no server id yet are left out and counted in `entriesWaiting` (those of a playlist that is
    // not sent at all are left out without a count).
    void ReadDeltaFromDatabase(wireless_mobiro_brisko::UploadMetadataRequest& metadata,
                               wireless_mobiro_brisko::UploadPlaylistRequest& playlistAdditions,
                               wireless_mobiro_brisko::UploadPlaylistRequest& playlistDeletions,
                               wireless_mobiro_brisko::UploadPlaylistEntryRequest& entryAdditions,
                               wireless_mobiro_brisko::UploadPlaylistEntryRequest& entryDeletions, unsigned revision,
                               std::vector<std::string>& oversized, unsigned* entriesWaiting = nullptr);

    // Service answers. Each is false only when the database could not be written (the answer is
    // then to be written again, nothing of it was stored).
    // Queues the lowest-id live file with the hash (replacing its earlier queue row); none when no
    // live file has it. A song with a copy queued already keeps that row as it is.
    bool AddToUpload(const char* md5hash, int revision);
    // Every row with the hash, live or deleted, gets the server id and the status.
    bool UpdateServerId(const char* md5hash, const char* serverId, XFileUploadStatus status);
    // The service's answer on one track: its server id and upload state, and whether its audio is
    // wanted (the song is queued first, as AddToUpload does).
    struct TrackAnswer {
        std::string md5hash;
        std::string serverId;
        XFileUploadStatus status = XFILE_TO_UPLOAD;
        bool queue = false;
    };
    // The answers of one reply, in their order, in one transaction (queued in `revision`): all
    // stored or none.
    bool RecordAnswers(int revision, const std::vector<TrackAnswer>& answers);
    // The playlist and its entries get the playlist's server id, in one transaction.
    bool UpdatePlaylists(const char* clientId, const char* serverId);
    // The entry id is the leading decimal number of the client id ("<id>-<playlist id>"); a client
    // id without one is logged and stores nothing (true).
    bool UpdatePlaylistEntry(const char* clientId, const char* serverEntryId);
    // The revisions marked uploaded though answers of the service for them were never stored (a
    // database that could not be written while an earlier run handled the replies): those with live
    // songs selected for upload that still wait for it (XFILE_TO_UPLOAD) or are marked uploaded
    // without a server id, and
    // those with live playlists that are sent but have no server id, with the revisions of these
    // playlists' entries. They are marked not uploaded, so that they are sent again (what of them
    // the service knows already is not sent twice), and the entries of those playlists lose the
    // server entry ids given while their playlist had none. Songs not selected, refused by the
    // service or failed are left as they are. `revisions` lists them ascending. False when the
    // database could not be written (nothing changed then).
    bool ReopenUnrecordedRevisions(std::vector<int>& revisions, unsigned& songs, unsigned& playlists);
    // The first live file with the hash.
    bool ReadXFileByMD5(const char* md5hash, XFile& xfile);

    // Upload queue. Copies of one song (one audio hash) are one upload: their queue row, whichever
    // copy holds it, is the song's, and the operations below that take a file id act on it.
    // Where a handover of the whole queue ended: the songs are taken in the order of their
    // revision and file id, and a handover given this place goes on after it.
    struct UploadHandoverPlace {
        int revision = 0;  // the revision and the id of the last file it read (0: from the start)
        unsigned fileId = 0;
        bool more = false;  // songs beyond the places it had wait
    };
    // Appends the waiting songs, one copy each with the song's session addresses: with a revision
    // above 0 those with a copy of that revision, otherwise up to the handover's places (1024) of
    // any that has its server id, after `place` when one is given (which then tells where this one
    // ended); their queue rows are marked handed over. False, with nothing appended, when the queue
    // could not be read or the handover could not be written (the caller asks again).
    bool GetMusicToUpload(std::vector<std::unique_ptr<UploadInfo>>& out, int revision,
                          UploadHandoverPlace* place = nullptr);
    // The places of a handover of the whole queue (GetMusicToUpload with no revision).
    void SetUploadHandoverPlaces(size_t places) { _uploadHandoverPlaces = places < 1 ? 1 : places; }
    // Writes the queue state and session addresses of the file's song, making the file a row when
    // the song has none; true when the statements ran.
    bool UpdateUploadSession(unsigned xfileId, int status, const char* sessionUrl, const char* uploadUrl);
    // Takes the file's song off the queue and gives every copy of its audio the final status. An
    // upload done gives the copies without the service's id the song's: a copy without one is
    // never marked uploaded. A failure of a file that is no longer in the library (the scan found it
    // changed or gone while it was sent: a copy still being written when it was read, say) was of
    // bytes the library no longer holds: only the file's own queue row goes, and the copies of its
    // audio (the finished file among them) keep waiting for their upload.
    bool RemoveFromUpload(unsigned xfileId, const char* md5hash, XFileUploadStatus status);
    // A live copy of the song (its audio hash) other than `exceptId` that is where it was found,
    // with its full path: the first by id. False when there is none or the copies could not be read.
    bool FindCopyInPlace(const char* md5hash, unsigned exceptId, std::unique_ptr<XFile>& copy, ZynFilePath& path);
    // True while the file (not deleted) still waits for its audio upload (status XFILE_TO_UPLOAD).
    bool IsWaitingForUpload(unsigned xfileId);
    // Gives every copy of the file's audio XFILE_UPLOAD_ERROR but keeps its queue row, without
    // addresses, for the next start: the service gave an unusable URL for it this time.
    bool FailUploadUntilNextStart(unsigned xfileId, const char* md5hash);
    // Start-up repair: rows of deleted files go, handed-over rows are queued again (addresses kept),
    // and files failed until this start are waiting for their upload again.
    bool ResetUploadQueue();
    // The full path of a live file that exists on disk; type may be null.
    bool GetFilePathById(unsigned fileId, ZynFilePath& path, XFileType* type);

private:
    FileDatabaseCore& Core() { return _core; }
    FileDatabaseCore& _core;
    FileDatabaseChangeCounters& _counters;
    FileDatabaseCounts& _counts;

    // The statements that record answers and their effect on the upload counts (AddToUpload,
    // RecordAnswers, the end of an upload), prepared once on the handle of one transaction and bound
    // again for every song; each is prepared when first used.
    class AnswerStatements {
    public:
        AnswerStatements(FileDatabaseCore& core, DatabaseHandle& handle) : _core(core), _handle(handle) {}
        // Each finds the song's rows among those listed by its hash (SongHashListing): the ids are
        // read once a song and bound with the hash (BindSong). Nothing written through them lists a
        // row or takes one out of the list, so the ids hold for the statements' life.
        DatabaseQuery& Queued();  // the song's live copies in the upload queue
        DatabaseQuery& Song();    // what the song counts in the upload counts; ?2 batch
        // Binds the song's hash (?1) and the ids of its listed rows (?9).
        bool BindSong(DatabaseStatement& statement, const char* md5hash);
        // The song queued (its live copy of the lowest id) with the status, for the revision.
        bool Queue(const char* md5hash, int status, int revision, bool& queued);
        // Gives every listed copy the server id and upload state.
        bool SetState(const char* md5hash, const std::string& serverId, int status);
        // A copy without the service's id takes the one another copy holds, when one does.
        bool ShareServerId(const char* md5hash);
        // Every listed copy takes the upload state (only those with a server id when `withServerId`).
        bool SetUploadStatus(const char* md5hash, int status, bool withServerId);

    private:
        // The song's listed ids (those read last when the hash is the same).
        const std::vector<unsigned>* Ids(const char* md5hash);
        // Runs the statement once for each id of the song, the hash bound to ?1 and the id to ?9;
        // `bind` binds the rest. `changed` counts the rows written.
        bool ForEachId(const char* md5hash, std::unique_ptr<DatabaseStatement>& slot, const char* sql,
                       const std::function<bool(DatabaseStatement&)>& bind, int* changed = nullptr,
                       bool untilOneChanged = false);

        FileDatabaseCore& _core;
        DatabaseHandle& _handle;
        std::string _hash;
        bool _hashRead = false;
        std::vector<unsigned> _ids;
        std::string _idArray;
        std::unique_ptr<DatabaseQuery> _queued;
        std::unique_ptr<DatabaseStatement> _queue;
        std::unique_ptr<DatabaseQuery> _song;
        std::unique_ptr<DatabaseStatement> _state;
        std::unique_ptr<DatabaseQuery> _serverId;
        std::unique_ptr<DatabaseStatement> _shareServerId;
        std::unique_ptr<DatabaseStatement> _uploadStatus;
        std::unique_ptr<DatabaseStatement> _uploadStatusWithServerId;
    };
    // Queues the song (AddToUpload) inside the caller's transaction.
    bool queueSong(AnswerStatements& statements, const char* md5hash, int revision);
    // What one song (audio hash) counts in the upload counts of the batch (0 or 1 each), read inside
    // the transaction of a write to the song's rows, before and after it: once the write committed,
    // the remembered counts move by the difference (when they held before it, ChangeVersionWithin
    // telling) instead of being counted again.
    struct SongCounts {
        int uploaded = 0;
        int failed = 0;
    };
    bool readSongCounts(AnswerStatements& statements, const char* md5hash, int batch, SongCounts& song);
    // The start's part of FailUploadUntilNextStart: those files wait for their upload again.
    bool requeueFailedUntilStart(DatabaseHandle& handle);
    // Changes the file's queue row by the statement made on the write's handle and gives every copy
    // of its audio the status. With `failedFileId`, the status is a failure of that file, which is
    // given to no copy when the file is no longer a live row (only its own queue row goes).
    bool endUpload(const std::function<SqlText(DatabaseHandle&)>& queueChange, const char* md5hash,
                   XFileUploadStatus status, unsigned failedFileId = 0);

    size_t _uploadHandoverPlaces = 1024;
    // The revisions marked uploaded in the full update's open batch, and those whose mark a lost
    // batch took (under the library's lock).
    std::vector<int> _marksInBatch;
    std::vector<int> _marksLost;
};
