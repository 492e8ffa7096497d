// The library database: one SQLite file, "ServerDatabase.db", holding the scanned roots, every file
// with its tags, the playlists and their entries, the numbered revisions in which they changed, the
// deletions, the scan failures and the upload and download queues.
//
// One recursive lock serialises every operation of the process on it: the file server's scan thread,
// the engine's threads and what the interface asks through the engine. Every public operation takes
// it for its whole duration; operations call each other while holding it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/PThreadUtils.h"
#include "base/StatusSignals.h"
#include "base/ZynString.h"
#include "config/SchemaEnumerations.h"
#include "library/database/FileDatabaseLock.h"
#include "library/database/KnownFileTable.h"
#include "library/database/LibraryEnumerations.h"
#include "library/database/RememberedCount.h"
#include "library/database/ScanFailureRows.h"
#include "library/database/SortedIdSet.h"
#include "library/database/SqliteDatabase.h"
#include "library/database/UpdateKnownFiles.h"
#include "library/database/UploadInfo.h"

class Processor;
class XFile;

namespace wireless_mobiro_brisko {
class DownloadTrackInfo;
class UploadMetadataRequest;
class UploadPlaylistRequest;
class UploadPlaylistEntryRequest;
}  // namespace wireless_mobiro_brisko

// A scanned root: its RootType and its folder.
using RootDirectory = std::pair<int, ZynFilePath>;

// Which files a common selection takes. The library builds the SQL text itself: no text crosses in
// from the caller.
class SelectionCondition {
public:
    // Unselected songs scanned since the last upload (seconds since 1970); podcasts only when they are
    // not filtered out.
    static SelectionCondition NewSongs(int lastUploadTime, bool filterOutPodcasts);
    // One file, also when it is selected already (its metadata is sent again).
    static SelectionCondition OneFile(unsigned fileId);

private:
    friend class FileDatabase;
    enum class Kind { NewSongs, OneFile, AllUnselected, Podcasts };
    Kind _kind = Kind::OneFile;
    int _value = 0;
    bool _filterOutPodcasts = false;
};

class FileDatabase : public SqliteDatabase {
public:
    static constexpr int kSchemaVersion = 49;
    static constexpr const char16_t* kFileName = u"ServerDatabase.db";
    // The columns of XFILES a full update's known files hold: the update reads them, and the change
    // counter of the file listing counts every update of any of them (kFileListing), so that
    // whatever changes what the known files hold makes the next update read them again.
    static constexpr const char* kKnownFileColumns =
        "Id, RootId, FileHandle, IsFolder, Size, DateModified, RevisionAdded, RevisionDeleted, MusicName, MD5Hash";
    // The change counters the file keeps (rows of CHANGECOUNTS, ids 1 to 9).
    static constexpr int kChangeCounters = 9;
    // Statements a full update runs for each file it asks the database about, each file it marks
    // deleted and each pass; every one finds its rows through an index (a test checks their plans).
    static constexpr const char* kLookUpFileSql =
        "select Id, RevisionAdded, RevisionDeleted, IsFolder, Size, DateModified, (case when MusicName is not null "
        "then 1 else 0 end)  as MediaType, FileType, MusicUploadSelected, MusicUploadStatus, MD5Hash from XFILES "
        "where  RootId == ?1 and FileHandle == ?2 ";
    static constexpr const char* kRemovedFileSql =
        "select RootId, FileHandle, (case when MusicName is not null then 1 else 0 end) as MediaType, IsFolder, Size, "
        "DateModified, FileType, MusicUploadSelected, MusicUploadStatus, RevisionAdded, RevisionDeleted, MD5Hash "
        "from XFILES where Id = ?1";
    static constexpr const char* kStampDeletedSql = "update XFILES set RevisionDeleted = ?1 where Id = ?2";
    static constexpr const char* kOpenDeletionsSql = "select count(*) from XFILEDELETIONS where RevisionDeleted = ?1";
    static constexpr const char* kChangeCountsSql =
        "select Id, Changes, (select schema_version from pragma_schema_version) from CHANGECOUNTS where Id between 1 "
        "and 9";
    static constexpr const char* kRemoveScanFailureSql = "delete from SCANFAILURES where rowid = ?1";

    // The owner is the file server's processor, whose shutdown flag long operations check. A cap
    // below 2 is logged and taken as 2.
    FileDatabase(Processor& owner, const ZynFilePath& databaseFolder, unsigned maxChangePerDelta,
                 WallClock clock = WallClock());
    ~FileDatabase() override;

    // Opens (creating, upgrading or rebuilding) the file and loads the revision state. Once only.
    virtual bool Initialize();
    bool IsInitialized();
    // The database file ("ServerDatabase.db" in the database folder).
    const ZynFilePath& DatabaseFile() const { return _databaseFile; }

    unsigned GetMaxChangePerDelta() const { return _maxChangePerDelta; }
    Processor& Owner() { return _owner; }

    // Revision state.
    unsigned GetCurrentRevision();
    unsigned GetMetadataUploadRevision();
    // The lowest revision in the upload queue; 0 for an empty queue.
    unsigned GetMusicUploadRevision();
    // Revisions not yet uploaded, from the given one on, ascending.
    std::vector<int> GetRevisionsToUpload(unsigned firstRevision);
    int GetCurrentSignature();
    // False when the mark could not be written.
    bool MarkRevisionUploaded(int revision);
    // True once the revision's metadata was marked uploaded (false for an unknown revision).
    bool IsRevisionUploaded(int revision);
    // The first revision of the current scan or import (set when one begins).
    void SetFirstRevisionOfScan(unsigned revision);
    unsigned GetFirstRevisionOfScan();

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
    // songs selected for upload that still wait for it (XFILE_TO_UPLOAD) without a server id, and
    // those with live playlists that are sent but have no server id, with the revisions of these
    // playlists' entries. They are marked not uploaded, so that they are sent again (what of them
    // the service knows already is not sent twice), and the entries of those playlists lose the
    // server entry ids given while their playlist had none. Songs not selected, refused by the
    // service or failed are left as they are. `revisions` lists them ascending. False when the
    // database could not be written (nothing changed then).
    bool ReopenUnrecordedRevisions(std::vector<int>& revisions, unsigned& songs, unsigned& playlists);
    // The first live file with the hash.
    bool ReadXFileByMD5(const char* md5hash, XFile& xfile);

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

    // Roots and the full update of a scan. Between two calls no statement stays open on the update's
    // handle. The update writes in batches (transactions on its handle, each holding any number of
    // revisions): a batch commits within kBatchMilliseconds, before the pacer sleeps
    // (CommitPendingWrites), at the update's end and whenever any other operation borrows a
    // connection, so other connections never meet an open batch. A revision row commits with the
    // last rows of its revision, and the revision is announced (updatedRevision, revisionClosed,
    // the "Database REVISION updated" line) once its batch has committed.
    // The id of the live ROOTS row of the root, 0 when there is none.
    unsigned GetRootIdByDirectory(const RootDirectory& root);
    // Adds the root, or revives a removed one (undeleted then true).
    bool AddRootDirectory(const RootDirectory& root, bool& undeleted);
    // Deletes every live file of the root in a revision of its own and marks the root removed.
    bool RootDeletionUpdate(const RootDirectory& root);
    bool BeginFullUpdate(bool music, bool photo, bool video, bool& emptyDatabase);
    // True when the scanner must read the file and insert it.
    bool IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path, int64_t modificationTime,
                                      uint32_t size, bool isFolder);
    // The same with the path below the root in its stored form (its OS name).
    bool IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& storedPath,
                                            int64_t modificationTime, uint32_t size, bool isFolder);
    // The same question for a file (not a folder), telling also a file that the readers refused in an
    // earlier update (of this process or, where the file keeps its refused files, of one before it)
    // and that is unchanged since (its size and times the same, `precise` to the nanosecond where the
    // file system keeps them): it is not read again, its scan failure is recorded again as if it had
    // been read, and `reason` receives why it was refused (FileVerdict::Refused).
    FileVerdict AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& storedPath,
                                   int64_t modificationTime, uint32_t size, XFileErrorReason& reason,
                                   const PreciseTimes& precise = PreciseTimes());
    // The same for the files a folder lists, at once and under one hold of the lock: Unchanged or
    // Refused where the known files and the refused ones tell, Read where AskAboutStoredFile must
    // be asked (a file new, changed, or not known from the rows read when the update began).
    void AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                             const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts);
    // Inserts the scanned record in the open revision; the id of the new row, 0 on failure.
    unsigned InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                        bool selected);
    bool InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record, XFileErrorReason reason);
    // A file (`path` below the root) that the readers refused: its scan failure, as InsertScanFailure,
    // and, during a full update, what lets later updates leave it unread while it stays unchanged
    // (AskAboutStoredFile): its size and times (the record's, and `precise`), kept in memory and, in
    // the update's batch, in REFUSEDFILES, so that the updates of the next starts know it too.
    bool RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                    std::unique_ptr<XFile> record, XFileErrorReason reason,
                    const PreciseTimes& precise = PreciseTimes());
    void ClearScanFailures();
    // A pass's scan failures: the table ends up holding what the pass recorded, as if it had been
    // emptied when the pass began (ClearScanFailures), but a failure recorded again that the table
    // holds already is not written again. BeginScanFailures where a pass would empty the table;
    // EndScanFailures once it is over (whatever its outcome) takes out what it did not record; after
    // a pass that failed for the database's sake it writes nothing, and the next pass empties the
    // table first.
    void BeginScanFailures();
    void EndScanFailures(bool passFailed = false);
    // Stamps the files not met as deleted, closes the last revision. False when something failed or
    // the owner is shutting down (the rest then stays live for the next update).
    bool EndFullUpdate();
    // Drops the update without writing; the caller holds the lock.
    void AbortFullUpdate();
    // Keeps every live file of the root as it is in the running update: none of them counts as gone
    // (a root folder that cannot be read this time).
    void KeepRootFiles(unsigned rootId);
    // The same for the live files of the root under one folder, given below the root in stored form
    // (its OS name; the whole root when empty; a full path for a player library's root 0): a folder
    // that cannot be listed, or a disk that is not mounted there now.
    void KeepFilesUnder(unsigned rootId, const std::string& storedFolder);
    bool IsFullUpdateOpen();
    // The open revision holds changes not yet closed.
    bool OpenRevisionHasChanges();
    // Closes the open revision of a full update (on its handle); the caller holds the lock. True with
    // nothing to close.
    bool closePendingRevision(bool newRoot);

    // Upload queue. Copies of one song (one audio hash) are one upload: their queue row, whichever
    // copy holds it, is the song's, and the operations below that take a file id act on it.
    // Appends the waiting songs, one copy each with the song's session addresses: with a revision
    // above 0 those with a copy of that revision, otherwise up to 1024 of any that has its server id;
    // their queue rows are marked handed over. False, with nothing appended, when the queue could not
    // be read or the handover could not be written (the caller asks again).
    bool GetMusicToUpload(std::vector<std::unique_ptr<UploadInfo>>& out, int revision);
    // Writes the queue state and session addresses of the file's song, making the file a row when
    // the song has none; true when the statements ran.
    bool UpdateUploadSession(unsigned xfileId, int status, const char* sessionUrl, const char* uploadUrl);
    // Takes the file's song off the queue and gives every copy of its audio the final status.
    bool RemoveFromUpload(unsigned xfileId, const char* md5hash, XFileUploadStatus status);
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

    // Download queue. Every write answers whether it was stored; the engine tries a refused one
    // again rather than go on without it.
    bool AddSongToDownload(const wireless_mobiro_brisko::DownloadTrackInfo& track);
    // A page of the export list, stored whole or not at all.
    bool AddSongsToDownload(const std::vector<const wireless_mobiro_brisko::DownloadTrackInfo*>& tracks);
    // Up to 1024 queued tracks, each then marked downloading, in one transaction: false (out as it
    // was) when the handover could not be written, so no track is handed out twice.
    bool GetSongsToDownload(std::vector<std::unique_ptr<wireless_mobiro_brisko::DownloadTrackInfo>>& out);
    bool UpdateSongDownloadStatus(const char* songId, DownloadQueueStatus status);
    // Remembers the audio hash of a file the program downloaded, with where it stored the file (its
    // full path): a hash downloaded again gains the new place.
    bool AddAlreadyDownloaded(const char* md5hash, const char* location);
    // A track's download stored: its hash (when known) and its downloaded state, in one transaction.
    bool RecordDownloaded(const char* songId, const char* md5hash, const char* location);
    // Whether a track's download was recorded: its downloaded state while the list holds the track,
    // else its hash at that place. A read that fails is no answer: Unread.
    enum class DownloadRecord { Recorded, NotRecorded, Unread };
    DownloadRecord IsDownloadRecorded(const char* songId, const char* md5hash, const char* location);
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
    // Stores the four download counters the Download tab shows, as the list holds them; false (the
    // counters as they were) when the list cannot be read.
    bool StoreDownloadCounters();
    bool ResetSongsDownloading();

    // Selections: each stamps the files (playlists, entries) in new revisions of at most the cap;
    // `revision` receives the first revision used. One transaction each, begun as a writer: false
    // when any step failed (nothing of it is kept), a failed read of what to select included.
    bool SelectCommon(const SelectionCondition& condition, unsigned& revision);
    bool SelectAllUnselected(unsigned& revision);
    bool SelectPodcasts(bool filterOutPodcasts, unsigned& revision);
    bool SelectPlaylist(std::string externalId, unsigned& revision);
    void GetFileSelectionInfo(StatusSignals::FileSelectionDesc* desc);
    // Writes the failure report file and fills the record's result fields.
    void PrepareFailureReportInFile(StatusSignals::FailureReportParameters* params);
    // The report while the database cannot be opened: one line that says so, with the cause.
    static void PrepareUnopenedFailureReport(StatusSignals::FailureReportParameters* params,
                                             const std::string& problem);

    // The lock every operation holds; callers that combine operations hold it around them.
    FileDatabaseLock& Lock() { return _lock; }

    // The groups of rows a remembered result reads, each counted by the file itself: every
    // insert, update and delete of their rows, by any connection of any process, counts a change
    // (triggers the file keeps, made when it is opened). A result read after ChangeVersion of the
    // groups it reads stays true for as long as that version stays the same, whatever else is
    // written meanwhile (the upload and download queues, the scan failures, the revisions).
    enum ChangeGroup : unsigned {
        kFileRows = 1u << 0,       // XFILES, any column (but the time a new row was stamped with)
        kFileListing = 1u << 1,    // XFILES rows added or deleted, or their id, place, kind, size,
                                   // time, revisions or music name changed (what a pass's known
                                   // files hold)
        kFileSelection = 1u << 2,  // XFILES, any column but a song's upload state and server id
                                   // (what the selection and the count to upload read)
        kPlaylists = 1u << 3,      // LISTS
        kPlaylistItems = 1u << 4,  // LISTITEMS
        kRoots = 1u << 5,          // ROOTS
        kUploadCounts = 1u << 6,   // XFILES rows with an upload state other than none or 0 (the rows
                                   // the upload counts count) added or deleted, or their state, audio
                                   // hash, revisions or folder flag changed; rows given such a state
        kDownloadQueue = 1u << 7,  // FILESTODOWNLOAD rows added or deleted, or their state or size
    };
    // A number that moves whenever rows of the groups change, -1 when it cannot be read. Whatever
    // is read after it is at least as new as the number says. The counters hold while the file's
    // schema stays as it was when their triggers were last checked: when another program changes
    // the schema (drops a trigger or a counter), the triggers are checked and made again, and the
    // number moves. Where the file has no counters (they could not be made when it was opened or
    // again since) it is SQLite's data version, which moves with every commit to the file; the two
    // kinds never give the same number.
    int64_t ChangeVersion(unsigned groups);
    // The same number read on the handle, inside a transaction of its own, so that it includes what
    // that transaction wrote: -1 where the file has no counters or they changed under the program
    // (the schema moved; the next ChangeVersion makes them again). Taken before and after a write,
    // two such versions tell whether anything but that write moved the counters.
    int64_t ChangeVersionWithin(DatabaseHandle& handle, unsigned groups);
    // The indexes the file is given beyond its schema (made when it is opened where missing).
    static std::vector<std::string> KeptIndexNames();
    // How often the counts were counted from the rows and the known files of a full update read
    // from them, since the database was made (the other times they were taken as they stood).
    struct RowReads {
        unsigned counts = 0;
        unsigned knownFiles = 0;
    };
    RowReads GetRowReads();

    // Commits the full update's open batch, if any. False when the commit failed (the batch is then
    // rolled back and the update fails from here on).
    bool CommitPendingWrites();
    // The pool, once the full update's open batch is committed: every operation that borrows a
    // connection to write comes through here, so it never waits on (or is refused by) the scan's batch.
    Database& GetDatabase();
    // The pool as it stands, for an operation that only reads: in write-ahead-log mode a read never
    // waits on the scan's open batch, and reads what was committed before it (the engine reads only
    // rows of revisions announced, which are committed). It leaves the batch open, so that the
    // engine's reads, song by song, do not cut a scan's batches short.
    Database& GetDatabaseToRead() { return SqliteDatabase::GetDatabase(); }
    // The longest a batch of the full update stays open while rows are added to it. Each commit
    // writes the last pages of XFILES and of each of its indexes once more (a few dozen pages):
    // about a fiftieth of what a first scan writes in a second, a sixteenth at a quarter of one.
    static constexpr unsigned kBatchMilliseconds = 1000;
    // Seam for tests: the monotonic milliseconds the batches are timed with.
    void SetBatchClock(std::function<uint64_t()> clock) { _batchClock = std::move(clock); }

    // Row writer and reader. The path is stored in its lossless OS form; a path without one is
    // refused (0). Returns the new row's id, 0 on failure.
    uint64_t insertXFile(DatabaseHandle& handle, const XFile& record, unsigned rootId, const ZynFilePath& path,
                         int revision, bool selected);
    // Fills the record from the handle's current row of "select * from XFILES ...".
    void readXFile(DatabaseHandle& handle, XFile& record);

    // The single upgrade steps.
    bool UpgradeSchemaFrom38to39(DatabaseHandle& handle);
    bool UpgradeSchemaFrom40to41(DatabaseHandle& handle);
    bool UpgradeSchemaFrom41to42(DatabaseHandle& handle);
    bool UpgradeSchemaFrom42to43(DatabaseHandle& handle);
    bool UpgradeSchemaFrom43to44(DatabaseHandle& handle);
    bool UpgradeSchemaFrom44to45(DatabaseHandle& handle);
    bool UpgradeSchemaFrom45to46(DatabaseHandle& handle);
    bool UpgradeSchemaFrom46to47(DatabaseHandle& handle);
    bool UpgradeSchemaFrom48to49(DatabaseHandle& handle);

protected:
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNewDatabase) override;
    // Makes the change counters and their triggers where the file lacks them (a file made before
    // they were kept), in one transaction; false when they are not all there.
    bool KeepChangeCounters(DatabaseHandle& handle);
    // Makes the kept indexes where the file lacks them, in one transaction; false when they are not
    // all there. Nothing is written when they are.
    bool KeepIndexes(DatabaseHandle& handle);
    // The connection ChangeVersion and DataVersion read on, borrowed on first use (null when none
    // can be had).
    DatabaseHandle* VersionHandle();
    // The data version alone: moves with every commit made to the file on another connection (of
    // this process or another); -1 when it cannot be read.
    int64_t DataVersion();
    // What the change counters said at one moment: every counter, with the epoch of the triggers
    // that counted it (it moves each time they had to be made again); or, where the file has no
    // counters, SQLite's data version.
    struct ChangeCounts {
        bool counted = false;
        uint32_t epoch = 0;
        int64_t changes[kChangeCounters] = {};
        int64_t dataVersion = -1;
    };
    ChangeCounts ReadChangeCounts();
    // Reads every counter on the connection into `counts` (counted, in the current epoch); false
    // when a counter row is gone, they cannot be read, or the schema moved since their triggers
    // were last checked.
    bool ReadCountersOn(DatabaseHandle* handle, ChangeCounts& counts) const;
    // What ChangeVersion gives for the groups at that moment.
    static int64_t VersionOf(const ChangeCounts& counts, unsigned groups);
    // Whether the counters of the groups moved from `from` to `to` by anything but `own` (changes
    // counted per counter); true when either moment has no counters or they lie in other epochs.
    static bool CountersMoved(const ChangeCounts& from, const ChangeCounts& to, const int64_t (&own)[kChangeCounters],
                              unsigned groups);
    // Checks the counters and their triggers again and makes what is missing, without waiting for
    // another program's lock; false (and the data version answers) when they cannot be made now.
    bool RemakeChangeCounters();
    bool UpgradeSchema(DatabaseHandle& handle, int fromVersion, int toVersion) override;
    bool InitializeTables(DatabaseHandle& handle) override;

    FileDatabaseLock _lock;
    ZynFilePath _databaseFile;
    unsigned _revision = 1;
    unsigned _metadataUploadRevision = 1;
    unsigned _firstRevisionOfScan = 0;
    Processor& _owner;
    bool _isInitialized = false;
    unsigned _maxChangePerDelta;

    // The open revision's pending counters and its has-changes flag.
    unsigned _pendingAdded = 0;
    unsigned _pendingDeleted = 0;
    bool _openRevisionHasChanges = false;

    // The full update.
    std::unique_ptr<DatabaseHandle> _updateDatabaseHandle;
    // Its statements, each prepared once on its handle on first use and re-bound for every file
    // (released before the handle).
    struct ScanStatements {
        std::unique_ptr<DatabaseQuery> lookup;
        std::unique_ptr<DatabaseStatement> bumpSequence;
        std::unique_ptr<DatabaseQuery> newId;
        std::unique_ptr<DatabaseStatement> revive;
        std::unique_ptr<DatabaseStatement> uncount;
        std::unique_ptr<DatabaseStatement> recordDeletion;
        std::unique_ptr<DatabaseStatement> deleteRow;
        std::unique_ptr<DatabaseStatement> unqueue;
        std::unique_ptr<DatabaseStatement> insertMusic;
        std::unique_ptr<DatabaseStatement> insertOther;
        std::unique_ptr<DatabaseStatement> scanFailure;
        std::unique_ptr<DatabaseQuery> downloaded;
        std::unique_ptr<DatabaseStatement> insertRevision;
        std::unique_ptr<DatabaseQuery> removedRow;
        std::unique_ptr<DatabaseStatement> recordRemoval;
        std::unique_ptr<DatabaseStatement> keepRefusal;
        std::unique_ptr<DatabaseStatement> forgetRefusal;
    };
    std::unique_ptr<ScanStatements> _scanStatements;
    uint64_t BatchClock() const { return _batchClock ? _batchClock() : PThreadMonotonicMilliseconds(); }
    std::function<uint64_t()> _batchClock;
    uint64_t _batchStart = 0;            // monotonic milliseconds when the open batch began
    unsigned _revisionAtBatchStart = 0;  // the revision a lost batch goes back to
    // Revisions closed in the open batch, announced when it commits.
    struct ClosedRevision {
        int revision;
        int added;
        int deleted;
        bool newRoot;
    };
    std::vector<ClosedRevision> _closedRevisions;
    // What the update knows of the live rows without asking the database.
    UpdateKnownFiles _known;
    bool _batchLost = false;              // a batch failed to commit: the update must not end successfully
    int _batchLostCode = 0;               // the failed commit's result
    bool _updateClosedRevisions = false;  // the running update closed a revision
    // The connection ChangeVersion reads on (borrowed on first use; nothing is ever written on it).
    std::unique_ptr<DatabaseHandle> _versionHandle;
    // The file keeps its change counters (they were there or made when it was opened).
    bool _changeCounters = false;
    // The schema version the counters' triggers were last checked in, the epoch of the counts
    // since, and when making them again last failed (0: it did not).
    int64_t _countersSchema = -1;
    uint32_t _countersEpoch = 0;
    int64_t _countersRemakeFailedAt = 0;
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
    RememberedCount<ToUploadInputs, int> _toUploadCount;
    RememberedCount<NoInputs, int> _playlistItemCount;
    RememberedCount<UploadCountInputs, UploadCounts> _uploadCounts;
    // The upload counts are stored in the preferences in the order they were counted: each count
    // takes a ticket under the library's lock, and the store (under a lock of its own, never held
    // while waiting for the library's) writes only a ticket later than the last one it wrote.
    uint64_t _countTicket = 0;
    std::mutex _storedCountsMutex;
    uint64_t _storedTicket = 0;
    // The download counters of the queue (IsDoneWithDownloads).
    struct DownloadCounts {
        int total = 0;
        int stored = 0;
        int failed = 0;
        long long remaining = 0;  // bytes of the tracks neither stored nor failed
        // One track in the state, with the size, added (1) or taken away (-1).
        void Add(int status, long long size, int sign);
    };
    RememberedCount<NoInputs, DownloadCounts> _downloadCounts;
    // The download counters as the list holds them; false when it cannot be read.
    bool readDownloadCounts(DownloadCounts& out);
    RememberedCount<SelectionInputs, StatusSignals::FileSelectionDesc> _selectionCounts;
    RowReads _rowReads;
    bool _emptyDatabase = false;
    // FILESALREADYDOWNLOADED held no row when the update began and none was added since, so no
    // file the update reads is a downloaded copy.
    bool _noDownloadedFiles = false;
    // (root id, stored path) of the library files that the update found changed and read again.
    std::set<std::pair<unsigned, std::string>> _replacedFiles;

    // What the running update wrote to XFILES itself: at its end, when the change counters moved by
    // these changes and nothing else, the known files and the counts are carried over them rather
    // than read and counted again (CarryOverOwnChanges).
    using OwnChange = UpdateOwnChanges::Change;
    UpdateOwnChanges _own;
    // The change counters as the update began.
    ChangeCounts _countsAtUpdateBegin;
    // Adds a change that a statement of the update made (`changedRows` the rows it changed).
    void FollowOwnChange(const OwnChange& change, int changedRows);

    // The scan failures as this process wrote them, and the files the readers refused.
    using FailureRow = ScanFailureRows::Row;
    using Refusal = ScanFailureRows::Refusal;
    ScanFailureRows _failures;
    // Records a scan failure by the stored form of its full path (InsertScanFailure's work);
    // `recorded`, when given, receives the row that holds it (null when the rows are not held).
    bool RecordScanFailure(const std::string& stored, XFileErrorReason reason, FailureRow** recorded = nullptr);
    const std::string& RefusalKey(unsigned rootId, const std::string& stored);
    // A refused file met again: true when it is as it was then (`size`, `modificationTime`, `precise`)
    // and not met before in this update; it counts as met, its scan failure is recorded again and
    // `reason` says why it was refused.
    bool RefusedAgain(Refusal& refusal, uint32_t size, int64_t modificationTime, const PreciseTimes& precise,
                      XFileErrorReason& reason);
    // A refusal forgotten (the file changed): its row of REFUSEDFILES goes in the update's batch.
    void ForgetRefusal(std::unordered_map<std::string, Refusal>::iterator refusal);
    // Reads the refused files the file keeps, once a process (before its first full update); rows
    // kept for other readers go. False when they could not be read (tried again at the next update).
    bool LoadRefusals();
    // Takes the rows of refusals that the update did not meet out of REFUSEDFILES.
    void DropRefusalRows(const std::vector<std::string>& keys);
    // Makes REFUSEDFILES where the file lacks it; false when it is not there.
    bool KeepRefusedFiles(DatabaseHandle& handle);
    void ForgetFailureRows();

    // Selection steps (the caller holds the lock and a transaction on the handle).
    bool UpdateXFiles(DatabaseHandle& handle, const char* select);
    bool addNewFileRevision(DatabaseHandle& handle, unsigned count);
    bool addNewPlaylistRevision(DatabaseHandle& handle);
    bool addNewPlaylistEntryRevision(DatabaseHandle& handle, unsigned count);
    int writeScanFailures(DatabaseHandle& handle, FILE* file, int reason, const ZynUtf8String& label,
                          std::vector<StatusSignals::FailureReportParameters::Entry>& entries);
    int writeUploadFailures(DatabaseHandle& handle, FILE* file, int status, const ZynUtf8String& label,
                            std::vector<StatusSignals::FailureReportParameters::Entry>& entries, bool last);

private:
    // Both upload counts of the batch (uploaded, failed; the CurrentBatchRevision preference, which
    // the caller reads before it takes the library's lock): remembered, or counted in one pass over
    // the batch's files; false when they could not be counted (both then 0).
    bool CountUploads(int batch, int& uploaded, int& failed);
    // The statements that record answers and their effect on the upload counts (AddToUpload,
    // RecordAnswers, the end of an upload), prepared once on the handle of one transaction and bound
    // again for every song; each is prepared when first used.
    class AnswerStatements {
    public:
        explicit AnswerStatements(DatabaseHandle& handle) : _handle(handle) {}
        DatabaseQuery& Queued();     // the song's live copies in the upload queue
        DatabaseStatement& Queue();  // the song queued (its live copy of the lowest id)
        DatabaseQuery& Song();       // what the song counts in the upload counts
        DatabaseStatement& State();  // its server id and upload state

    private:
        DatabaseHandle& _handle;
        std::unique_ptr<DatabaseQuery> _queued;
        std::unique_ptr<DatabaseStatement> _queue;
        std::unique_ptr<DatabaseQuery> _song;
        std::unique_ptr<DatabaseStatement> _state;
    };
    // Queues the song (AddToUpload) inside the caller's transaction.
    bool queueSong(DatabaseHandle& handle, AnswerStatements& statements, const char* md5hash, int revision);
    // What one song (audio hash) counts in the upload counts of the batch (0 or 1 each), read inside
    // the transaction of a write to the song's rows, before and after it: once the write committed,
    // the remembered counts move by the difference (when they held before it, ChangeVersionWithin
    // telling) instead of being counted again.
    struct SongCounts {
        int uploaded = 0;
        int failed = 0;
    };
    bool readSongCounts(AnswerStatements& statements, const char* md5hash, int batch, SongCounts& song);
    // After a full update: the known files stay for the next update while nothing was committed
    // since they were read; otherwise their memory goes.
    void KeepKnownFilesIfCurrent();
    // After a full update that ended well: when the change counters moved by the update's own
    // changes alone, they are applied to the known files (kept for the next update) and to the
    // counts whose change they tell (which then need no count); otherwise as KeepKnownFilesIfCurrent.
    void CarryOverOwnChanges();
    // The verdict on a file or folder; refusals are asked only when `reason` is given.
    FileVerdict Verdict(unsigned rootId, bool newRoot, const std::string& stored, int64_t modificationTime,
                        uint32_t size, bool isFolder, XFileErrorReason* reason,
                        const PreciseTimes& precise = PreciseTimes());
    bool addRevision(DatabaseHandle& handle, unsigned additions, unsigned playlistAdditions, unsigned entryAdditions);
    // The start's part of FailUploadUntilNextStart: those files wait for their upload again.
    bool requeueFailedUntilStart(DatabaseHandle& handle);
    // AddAlreadyDownloaded on the caller's handle (the caller holds the lock).
    bool addAlreadyDownloaded(DatabaseHandle& handle, const char* md5hash, const char* location);
    // Changes the file's queue row as given and gives every copy of its audio the status.
    bool endUpload(const SqlText& queueChange, const char* md5hash, XFileUploadStatus status);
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
    // Closes the open revision when the pending changes reach the cap.
    bool CloseWhenFull(bool newRoot);
    // Debug builds check that no statement is left stepping on the update's handle.
    void CheckNoOpenStatement();
    // Writes the deletion records missing of the rows stamped deleted in the given revision.
    bool RecordDeletions(int revision);
    // Makes sure a batch is open on the update's handle, committing one that has run too long.
    bool OpenBatch();
    // Announces the revisions of the batch just committed.
    void AnnounceClosedRevisions();
    // Commits the open batch and lets go of the update's statements and handle.
    void CloseFullUpdate();
    // A statement of the update prepared once (created on first use).
    DatabaseStatement& UpdateStatement(std::unique_ptr<DatabaseStatement>& slot, const char* sql);
    DatabaseQuery& UpdateQuery(std::unique_ptr<DatabaseQuery>& slot, const char* sql);
};
