// The full update of a scan: the roots, the pass over their files with the known files that answer
// for the unchanged ones, the rows it writes in its batches, its end and the closing of revisions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/ZynString.h"
#include "config/SchemaEnumerations.h"
#include "library/database/FileDatabaseCounts.h"
#include "library/database/FileDatabaseScanFailures.h"
#include "library/database/LibraryEnumerations.h"
#include "library/database/UpdateKnownFiles.h"

class XFile;

// A scanned root: its RootType and its folder.
using RootDirectory = std::pair<int, ZynFilePath>;

class FileDatabaseScan {
public:
    FileDatabaseScan(FileDatabaseCore& core, FileDatabaseChangeCounters& counters, FileDatabaseCounts& counts,
                     FileDatabaseScanFailures& failures);
    FileDatabaseScan(const FileDatabaseScan&) = delete;
    FileDatabaseScan& operator=(const FileDatabaseScan&) = delete;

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

    // Roots and the full update of a scan. Between two calls no statement stays open on the update's
    // handle. The update writes in batches (UpdateBatch: transactions on its handle, each holding any
    // number of revisions): a batch commits at its cut (kBatchMilliseconds), before the pacer sleeps
    // (CommitPendingWrites) and at the update's end; a write of another thread waits for the cut, a
    // read leaves the batch open. A revision row commits with the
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
    // been read, and `reason` receives why it was refused (FileVerdict::Refused; LeftOut for a copy
    // the program downloaded, which is kept as a refused file is).
    FileVerdict AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& storedPath,
                                   int64_t modificationTime, uint32_t size, XFileErrorReason& reason,
                                   const PreciseTimes& precise = PreciseTimes());
    // The same for the files a folder lists, at once and under one hold of the lock: Unchanged or
    // Refused where the known files and the refused ones tell, Read where AskAboutStoredFile must
    // be asked (a file new, changed, or not known from the rows read when the update began).
    void AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                             const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts);
    // A live file that AskAboutStoredFile or AskAboutListedFiles found unchanged by its size and
    // time, read again because it was written since the last pass (its path below the root;
    // `record` what the readers made of it, null when they refused it): Same when its row holds
    // what the read gave (nothing is written), otherwise its row goes as a changed file's does (a
    // deletion in the open revision) and the caller inserts the record or refuses the file.
    WrittenFileCheck CompareWrittenFile(unsigned rootId, const ZynFilePath& path, const XFile* record);
    // Inserts the scanned record in the open revision; the id of the new row, 0 on failure.
    unsigned InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                        bool selected);
    // Stamps the files not met as deleted, closes the last revision. False when something failed or
    // the owner is shutting down (the rest then stays live for the next update).
    bool EndFullUpdate();
    // Drops the update without writing; the caller holds the lock.
    void AbortFullUpdate();
    // Keeps every live file of the root as it is in the running update: none of them counts as gone,
    // nor does a file the readers refused there (a root folder that cannot be read this time).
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

    // What the running update met, for the question whether a file is a downloaded copy (the
    // caller holds the lock): the library file at that place (`stored` below the root) was found
    // changed and read again; a live music file of the library was not met (yet).
    bool ReplacedInUpdate(unsigned rootId, const std::string& stored) const {
        return _replacedFiles.count({rootId, stored}) != 0;
    }
    bool UnseenInUpdate(unsigned fileId) const { return _known.unseen.Contains(fileId); }

private:

    // Marks the live playlist entries of the files deleted in `filesRevision` deleted, at most
    // maxChangePerDelta of them in each revision from the open one on; for each revision so filled
    // its REVISIONS row is written and `closed` (revision, entries) must close it. `entries`
    // receives how many were marked. False on an SQL error or when `closed` says so.
    bool DeleteEntriesOfDeletedFiles(DatabaseHandle& handle, int filesRevision, int64_t& entries,
                                     const std::function<bool(int, int)>& closed);

    // The database is closed by FileDatabase, which ends a running update first.
    friend class FileDatabase;
    FileDatabaseCore& Core() { return _core; }
    FileDatabaseCore& _core;
    FileDatabaseChangeCounters& _counters;
    FileDatabaseCounts& _counts;
    FileDatabaseScanFailures& _scanFailures;

    // What the update knows of the live rows without asking the database.
    UpdateKnownFiles _known;
    bool _updateClosedRevisions = false;  // the running update closed a revision
    bool _emptyDatabase = false;
    // (root id, stored path) of the library files that the update found changed and read again.
    std::set<std::pair<unsigned, std::string>> _replacedFiles;

    // What the running update wrote to XFILES itself: at its end, when the change counters moved by
    // these changes and nothing else, the known files and the counts are carried over them rather
    // than read and counted again (CarryOverOwnChanges).
    using OwnChange = UpdateOwnChanges::Change;
    UpdateOwnChanges _own;
    // The change counters as the update began.
    FileDatabaseChangeCounters::ChangeCounts _countsAtUpdateBegin;
    // Adds a change that a statement of the update made (`changedRows` the rows it changed).
    void FollowOwnChange(const OwnChange& change, int changedRows);
    // Opens the batch and reads the row of a stored path below the root into `row` (what the known
    // files and the counts read of it) and `mediaType`: false when there is none, or after an SQL
    // error (logged with `name`; `failed` then true).
    bool readStoredRow(unsigned rootId, const std::string& stored, const char* name, OwnChange& row, int& mediaType,
                       bool& failed);
    // Commits the open batch and lets go of the update's statements and handle.
    void CloseFullUpdate();

    // The statements the update runs for each file it asks about, marks deleted or revives and for
    // each revision it closes, prepared once on its handle (made on first use).
    struct ScanStatements {
        std::unique_ptr<DatabaseQuery> lookup;
        std::unique_ptr<DatabaseStatement> bumpSequence;
        std::unique_ptr<DatabaseQuery> newId;
        std::unique_ptr<DatabaseStatement> revive;
        std::unique_ptr<DatabaseStatement> uncount;
        std::unique_ptr<DatabaseStatement> recordDeletion;
        std::unique_ptr<DatabaseStatement> deleteRow;
        std::unique_ptr<DatabaseStatement> unqueue;
        std::unique_ptr<DatabaseStatement> insertRevision;
        std::unique_ptr<DatabaseQuery> removedRow;
        std::unique_ptr<DatabaseStatement> recordRemoval;
        std::unique_ptr<DatabaseQuery> rowHoldsSong;
        std::unique_ptr<DatabaseQuery> rowHoldsOther;
    };
    ScanStatements _statements;
    // What the open revision holds of the update's changes: rows added and deleted, and whether it
    // holds any change not yet closed.
    struct OpenRevisionChanges {
        unsigned added = 0;
        unsigned deleted = 0;
        bool changed = false;
    };
    OpenRevisionChanges _open;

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
    // The row of a changed file goes (the look-up's facts of it in `row`): its deletion recorded
    // in the open revision where it was live, the row and its upload-queue entry deleted. False on
    // an SQL error or a failed close of a full revision.
    bool DropChangedRow(unsigned rootId, const std::string& stored, int revisionAdded, int mediaType, OwnChange row);
    // Closes the open revision when the pending changes reach the cap.
    bool CloseWhenFull(bool newRoot);
    // Debug builds check that no statement is left stepping on the update's handle.
    void CheckNoOpenStatement();
    // Writes the deletion records missing of the rows stamped deleted in the given revision.
    bool RecordDeletions(int revision);
};
