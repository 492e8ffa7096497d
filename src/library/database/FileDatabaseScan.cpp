// Roots, the full update of a scan, the per-file decision and the closing of revisions.
#include <string>

#include <sqlite3.h>

#include "base/GlobalSignals.h"
#include "base/PThreadUtils.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "library/database/FileDatabase.h"

namespace {

// The stored form of a path: its lossless OS name. False (with an error line) when it has none.
bool StoredPath(const ZynFilePath& path, std::string& stored, const char* operation) {
    ZynNativePath native(path);
    if (!native.ok()) {
        ZYN_TRACE(TRACE_ERROR, "%s: path <%s> has no file-system name (error %d)", operation,
                  ZynNativePath::Display(path).c_str(), native.error());
        return false;
    }
    stored = native.str();
    return true;
}

// Steps a bound statement once and resets it for its next use; true when the step was done.
bool RunOnce(DatabaseStatement& statement, unsigned line, const char* file) {
    const bool done = statement.IsPrepared() && statement.Execute(line, file);
    statement.Rewind();
    return done;
}

}  // namespace

DatabaseStatement& FileDatabase::UpdateStatement(std::unique_ptr<DatabaseStatement>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseStatement>(*_updateDatabaseHandle, sql);
    }
    return *slot;
}

DatabaseQuery& FileDatabase::UpdateQuery(std::unique_ptr<DatabaseQuery>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseQuery>(*_updateDatabaseHandle, sql);
    }
    return *slot;
}

bool FileDatabase::OpenBatch() {
    if (_batchLost) {
        // The update's thread learns why, also when another thread's commit lost the batch.
        DatabaseFaultWatch::Note(_batchLostCode);
        return false;
    }
    DatabaseHandle& handle = *_updateDatabaseHandle;
    if (handle.InTransaction()) {
        if (BatchClock() - _batchStart < kBatchMilliseconds) {
            return true;
        }
        if (!CommitPendingWrites()) {
            return false;
        }
    }
    if (!handle.BeginTransaction(true)) {
        return false;
    }
    _batchStart = BatchClock();
    _revisionAtBatchStart = _revision;
    return true;
}

bool FileDatabase::CommitPendingWrites() {
    FileDatabaseLock::Holder hold(_lock);
    if (!_updateDatabaseHandle || !_updateDatabaseHandle->InTransaction()) {
        return true;
    }
    if (!_updateDatabaseHandle->CommitTransaction()) {
        // The batch is rolled back: the counts of the open revision no longer match the file, and
        // the revisions it closed are not in it.
        ZYN_TRACE(TRACE_ERROR, "FileDatabase: the full update's batch could not be committed");
        _batchLost = true;
        _batchLostCode = _updateDatabaseHandle->LastReturnCode();
        _revision = _revisionAtBatchStart;
        _closedRevisions.clear();
        return false;
    }
    AnnounceClosedRevisions();
    return true;
}

void FileDatabase::AnnounceClosedRevisions() {
    // Emitting only queues the signal to its listeners' threads: this may run on any thread that
    // committed the batch, in the order the revisions were closed.
    std::vector<ClosedRevision> closed;
    closed.swap(_closedRevisions);
    for (const ClosedRevision& revision : closed) {
        ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d: xfile: +%d -%d newRoot: %s", revision.revision,
                  revision.added, revision.deleted, revision.newRoot ? "true" : "false");
        EmitSignal2(TheDatabaseSignals.updatedRevision, revision.revision, revision.newRoot);
        if (!TheConfig->GetManualSync() && static_cast<unsigned>(revision.revision) == _firstRevisionOfScan) {
            EmitSignal1(TheDatabaseSignals.revisionClosed, revision.revision);
        }
    }
}

Database& FileDatabase::GetDatabase() {
    CommitPendingWrites();
    return SqliteDatabase::GetDatabase();
}

void FileDatabase::CloseFullUpdate() {
    FileDatabaseLock::Holder hold(_lock);
    CommitPendingWrites();
    _scanStatements.reset();
    _updateDatabaseHandle.reset();
    _knownFilesValid = false;
}

void FileDatabase::KeepKnownFilesIfCurrent() {
    if (_knownFilesSource.kept && ChangeVersion(kFileListing) == _knownFilesSource.version) {
        return;
    }
    _knownFilesSource.kept = false;
    _knownFiles.Clear();
    _unseenFiles.Clear();
}

void FileDatabase::CheckNoOpenStatement() {
#ifndef NDEBUG
    if (_updateDatabaseHandle) {
        const bool statementLeftOpen = _updateDatabaseHandle->HasActiveStatement();
        TRACE_ASSERT(!statementLeftOpen);
    }
#endif
}

unsigned FileDatabase::GetRootIdByDirectory(const RootDirectory& root) {
    FileDatabaseLock::Holder hold(_lock);
    std::string directory;
    if (!StoredPath(root.second, directory, "LocalFileDatabase::GetRootIdByDirectory()")) {
        return 0;
    }
    DatabaseHandle handle(GetDatabase());
    unsigned id = 0;
    if (handle.Query(SqlFormat("select * from ROOTS where Directory == '%q' and RootType == %d and Deleted == 0",
                               directory.c_str(), root.first))) {
        if (handle.NextRow(DB_HERE)) {
            id = static_cast<unsigned>(handle.GetInteger("Id"));
        }
        handle.EndQuery();
    }
    if (id == 0) {
        ZYN_TRACE(TRACE_ERROR,
                  "LocalFileDatabase::GetRootIdByDirectory(): failed to retrieve root directory for <%s> and type %d",
                  directory.c_str(), root.first);
    }
    return id;
}

bool FileDatabase::AddRootDirectory(const RootDirectory& root, bool& undeleted) {
    if (!IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(_lock);
    if (root.second.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddRootDirectory(): cannot add empty directory");
        return false;
    }
    std::string directory;
    if (!StoredPath(root.second, directory, "FileDatabase::AddRootDirectory()")) {
        return false;
    }
    DatabaseHandle handle(GetDatabase());
    int id = 0;
    bool deleted = false;
    if (handle.Query(SqlFormat("select * from ROOTS where Directory == '%q' and RootType == %d", directory.c_str(),
                               root.first))) {
        if (handle.NextRow(DB_HERE)) {
            id = handle.GetInteger("Id");
            deleted = handle.GetInteger("Deleted") != 0;
        }
        handle.EndQuery();
    }
    if (id != 0) {
        TRACE_ASSERT(deleted);
        if (!handle.Execute(SqlFormat("update ROOTS set Deleted = 0 where Id == %d ", id), DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddRootDirectory(): SQL error on update");
            return false;
        }
        undeleted = true;
        return true;
    }
    if (!handle.Execute(SqlFormat("insert into ROOTS (Directory,RootType,Deleted) values('%q',%d,0)", directory.c_str(),
                                  root.first),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddRootDirectory(): SQL error on insert");
        return false;
    }
    undeleted = false;
    return true;
}

bool FileDatabase::RootDeletionUpdate(const RootDirectory& root) {
    if (!IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(_lock);
    static const char kName[] = "FileDatabase::RootDeletionUpdate()";
    const unsigned rootId = GetRootIdByDirectory(root);
    if (rootId == 0) {
        ZYN_TRACE(TRACE_ERROR, "%s: could not find deleted root <%s> and type %d", kName,
                  ZynNativePath::Display(root.second).c_str(), root.first);
        return false;
    }
    const int open = static_cast<int>(_revision + 1);
    const int id = static_cast<int>(rootId);
    DatabaseHandle handle(GetDatabase());
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on BEGIN TRANSACTION", kName);
        return false;
    }
    SqlText record = SqlFormat(
        "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select "
        "Id, RevisionAdded, %d, (case when MusicName is not null then %d else %d end) from "
        "XFILES where RootId = %d and RevisionDeleted is null ",
        open, 1, 0, id);
    ZYN_TRACE(TRACE_DEBUG, "%s: sql=%s", kName, record.c_str());
    if (!handle.Execute(record, DB_HERE) ||
        !handle.Execute(SqlFormat("update XFILES set RevisionDeleted = %d where RootId == %d and RevisionDeleted is "
                                  "null ",
                                  open, id),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        handle.RollbackTransaction();
        return false;
    }
    const int deletionCount = handle.GetChangedRowCount();
    TRACE_ASSERT(deletionCount > 0);
    if (!handle.Execute(
            SqlFormat("delete from FILESTOUPLOAD where XFileId in (select Id from XFILES where RevisionDeleted = %d)",
                      open),
            DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.Execute(
            SqlFormat("delete from LISTITEMS where XFileId in (select Id from XFILES where RevisionDeleted = %d)",
                      open),
            DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error when updating playlist items", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.Execute(SqlFormat("insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, "
                                  "PlaylistDeletions, PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, "
                                  "%d, %d, %d, %d, %d, %d, %d)",
                                  open, 0, deletionCount, 0, 0, 0, 0, static_cast<int>(Now())),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error when inserting new revision", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.Execute(SqlFormat("update ROOTS set Deleted = 1 where Id == %d", id), DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on COMMIT", kName);
        return false;
    }
    _revision = static_cast<unsigned>(open);
    // The rows read for the update's look-ups no longer tell what is live: the rest of the update
    // asks the database.
    _knownFiles.Clear();
    _knownFilesSource.kept = false;
    _knownFilesValid = false;
    ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d after root deletion: xfile +0 -%d", open, deletionCount);
    UpdateUploadCounters();
    EmitSignal2(TheDatabaseSignals.updatedRevision, open, false);
    return true;
}

bool FileDatabase::RecordDeletions(int revision, bool ignoreExisting) {
    SqlText sql = ignoreExisting
                      ? SqlFormat(
                            "insert or ignore into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, "
                            "MediaType) select Id, RevisionAdded, RevisionDeleted, (case when MusicName is not "
                            "null then %d else %d end) from XFILES where RevisionDeleted = %d",
                            1, 0, revision)
                      : SqlFormat(
                            "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) "
                            "select Id, RevisionAdded, RevisionDeleted, (case when MusicName is not null then %d "
                            "else %d end) from XFILES where RevisionDeleted = %d",
                            1, 0, revision);
    ZYN_TRACE(TRACE_DEBUG, "%s: sql=%s", "FileDatabase::EndFullUpdate()", sql.c_str());
    return _updateDatabaseHandle->Execute(sql, DB_HERE);
}

bool FileDatabase::BeginFullUpdate(bool music, bool photo, bool video, bool& emptyDatabase) {
    if (!IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(_lock);
    (void)photo;
    (void)video;
    if (_updateDatabaseHandle) {
        TRACE_ASSERT(false);
        AbortFullUpdate();
        return false;
    }
    _updateDatabaseHandle = std::make_unique<DatabaseHandle>(GetDatabase());
    _scanStatements = std::make_unique<ScanStatements>();
    _batchLost = false;
    _updateClosedRevisions = false;
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    _replacedFiles.clear();
    _emptyDatabase = false;
    DatabaseHandle& handle = *_updateDatabaseHandle;

    // Rows an aborted or interrupted update left in the open revision belong to it: the deletion
    // records of rows stamped deleted are completed, and the rows added and the deletions recorded
    // (stamped rows and replaced files alike) are counted, so the next close takes them along.
    // One pass over XFILES counts them and reads what the update needs of the rows there: the live
    // music files to watch for deletion (only music is ever scanned; without a kind there is
    // nothing to watch), every live row for the look-ups of unchanged files, and whether a new
    // database file holds any row at all. When no row changed in what they hold since the last
    // update read them (it changed none, and nobody else did), they are taken as they stand.
    const int open = static_cast<int>(_revision + 1);
    const int64_t version = ChangeVersion(kFileListing);
    KnownFilesSource& source = _knownFilesSource;
    if (source.kept && version >= 0 && source.version == version && source.revision == _revision &&
        source.music == music) {
        _knownFiles.ForgetMet();
        _unseenFiles.Restore();
        _pendingAdded = source.pendingAdded;
    } else {
        ++_rowReads.knownFiles;
        source = KnownFilesSource();
        _knownFiles.Clear();
        _unseenFiles.Clear();
        DatabaseQuery rows(handle,
                           "select Id, RootId, FileHandle, IsFolder, Size, DateModified, RevisionAdded, "
                           "RevisionDeleted, MusicName is not null from XFILES");
        if (!rows.IsPrepared()) {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
            AbortFullUpdate();
            return false;
        }
        while (rows.NextRow(DB_HERE)) {
            source.anyRow = true;
            const unsigned id = static_cast<unsigned>(rows.GetInteger(0));
            if (rows.GetInteger(6) == open) {
                ++_pendingAdded;
            }
            if (!rows.IsNull(7)) {
                source.stampedInOpen = source.stampedInOpen || rows.GetInteger(7) == open;
                continue;
            }
            if (music && rows.GetInteger(8) != 0) {
                _unseenFiles.Add(id);
            }
            _knownFiles.Add(static_cast<unsigned>(rows.GetInteger(1)), rows.GetText(2),
                            {id, rows.GetInteger(3) != 0, static_cast<uint32_t>(rows.GetInteger64(4)),
                             static_cast<uint32_t>(rows.GetInteger64(5))});
        }
        _unseenFiles.Seal();
        _knownFiles.Seal();
        // Only rows read to the end serve a later update: one that lost a file it never read would
        // never see that file go.
        source.kept = (handle.LastReturnCode() & 0xFF) == SQLITE_DONE && version >= 0;
        source.version = version;
        source.revision = _revision;
        source.music = music;
        source.pendingAdded = _pendingAdded;
    }
    const bool stampedInOpen = source.stampedInOpen;
    const bool anyRow = source.anyRow;
    _knownFilesValid = true;
    _noDownloadedFiles = handle.QueryInteger("select exists(select 1 from FILESALREADYDOWNLOADED)") == 0;
    _emptyDatabase = IsNewDatabase() && !anyRow;
    if (stampedInOpen && !RecordDeletions(open, true)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
        AbortFullUpdate();
        return false;
    }
    _pendingDeleted = static_cast<unsigned>(
        handle.QueryInteger(SqlFormat("select count(*) from XFILEDELETIONS where RevisionDeleted = %d", open)));
    _openRevisionHasChanges = _pendingAdded + _pendingDeleted > 0;
    // An open revision that an interrupted update left full is closed before anything joins it.
    if (!CloseWhenFull(false)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
        AbortFullUpdate();
        return false;
    }
    emptyDatabase = _emptyDatabase;
    CheckNoOpenStatement();
    return true;
}

bool FileDatabase::CloseWhenFull(bool newRoot) {
    if (_pendingAdded + _pendingDeleted >= _maxChangePerDelta) {
        return closePendingRevision(newRoot);
    }
    return true;
}

bool FileDatabase::IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                                int64_t modificationTime, uint32_t size, bool isFolder) {
    FileDatabaseLock::Holder hold(_lock);
    // The stored form is made only when the answer needs a look-up.
    std::string stored;
    const bool lookUp = _updateDatabaseHandle && (isFolder || size != 0) && !_emptyDatabase && !newRoot;
    if (lookUp && !StoredPath(path, stored, "FileDatabase::IsFileToBeScannedAndInserted()")) {
        return false;
    }
    return IsStoredFileToBeScannedAndInserted(rootId, newRoot, stored, modificationTime, size, isFolder);
}

bool FileDatabase::IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& stored,
                                                      int64_t modificationTime, uint32_t size, bool isFolder) {
    FileDatabaseLock::Holder hold(_lock);
    static const char kName[] = "FileDatabase::IsFileToBeScannedAndInserted()";
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle) {
        return false;
    }
    // An empty file is never read, also on a new root or an empty database.
    if (!isFolder && size == 0) {
        return false;
    }
    if (_emptyDatabase || newRoot) {
        return true;
    }
    if (isFolder) {
        modificationTime = 0;
        size = 0;
    }
    // An unchanged live file is known from the rows read when the update began; any other answer
    // (a file new, changed or come back) comes from the database itself.
    KnownFileTable::File known;
    if (_knownFilesValid && _knownFiles.Meet(rootId, stored, known)) {
        // Each path is met once; a second meeting asks the database.
        if (known.isFolder == isFolder && known.size == size && known.modified == static_cast<uint32_t>(modificationTime)) {
            _unseenFiles.Remove(known.id);
            return false;
        }
    }
    if (!OpenBatch()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return false;
    }
    ScanStatements& statements = *_scanStatements;
    DatabaseQuery& lookup =
        UpdateQuery(statements.lookup,
                    "select Id, RevisionAdded, RevisionDeleted, IsFolder, Size, DateModified, (case "
                    "when MusicName is not null then 1 else 0 end)  as MediaType from XFILES where  "
                    "RootId == ?1 and FileHandle == ?2 ");
    if (!lookup.IsPrepared() || !lookup.BindInteger(1, static_cast<int>(rootId)) || !lookup.BindText(2, stored)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return false;
    }
    if (!lookup.NextRow(DB_HERE)) {
        lookup.Rewind();
        return true;
    }
    const int id = lookup.GetInteger("Id");
    const int revisionAdded = lookup.GetInteger("RevisionAdded");
    const bool live = lookup.IsNull("RevisionDeleted");
    const bool storedFolder = lookup.GetInteger("IsFolder") != 0;
    const uint32_t storedSize = static_cast<uint32_t>(lookup.GetInteger64("Size"));
    const uint32_t storedTime = static_cast<uint32_t>(lookup.GetInteger64("DateModified"));
    const int mediaType = lookup.GetInteger("MediaType");
    lookup.Rewind();

    // The file keeps times as 32-bit values: compare in that form, so times past 2038 match too.
    const bool unchanged =
        storedFolder == isFolder && storedSize == size && storedTime == static_cast<uint32_t>(modificationTime);
    const int open = static_cast<int>(_revision + 1);
    if (unchanged && live) {
        _unseenFiles.Remove(static_cast<unsigned>(id));
        return false;
    }
    if (unchanged) {
        // The file came back: its row lives again under a new id in the open revision.
        DatabaseStatement& bump =
            UpdateStatement(statements.bumpSequence, "update sqlite_sequence set seq = seq + 1 where name = 'XFILES' ");
        DatabaseStatement& revive =
            UpdateStatement(statements.revive,
                            "update XFILES set  Id = (select seq from sqlite_sequence where name = 'XFILES'),  "
                            "RevisionAdded = ?1,  RevisionDeleted = null  where Id == ?2 ");
        DatabaseStatement& uncount =
            UpdateStatement(statements.uncount, "update REVISIONS set Additions = Additions - 1 where Revision == ?1 ");
        if (!RunOnce(bump, DB_HERE) || !revive.IsPrepared() || !revive.BindInteger(1, open) ||
            !revive.BindInteger(2, id) || !RunOnce(revive, DB_HERE) || !uncount.IsPrepared() ||
            !uncount.BindInteger(1, revisionAdded) || !RunOnce(uncount, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return false;
        }
        ZYN_TRACE(TRACE_DEBUG, "%s: Undeleted entry for file <%d,%s> old id=%d", kName, static_cast<int>(rootId),
                  stored.c_str(), id);
        ++_pendingAdded;
        _openRevisionHasChanges = true;
        CloseWhenFull(false);
        CheckNoOpenStatement();
        return false;
    }
    if (live) {
        DatabaseStatement& record = UpdateStatement(
            statements.recordDeletion,
            "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) values(?1, ?2, ?3, ?4) ");
        if (!record.IsPrepared() || !record.BindInteger(1, id) || !record.BindInteger(2, revisionAdded) ||
            !record.BindInteger(3, open) || !record.BindInteger(4, mediaType) || !RunOnce(record, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return false;
        }
        ++_pendingDeleted;
        _openRevisionHasChanges = true;
        _unseenFiles.Remove(static_cast<unsigned>(id));
        _replacedFiles.insert({rootId, stored});
    }
    DatabaseStatement& deleteRow = UpdateStatement(statements.deleteRow, "delete from XFILES where Id = ?1");
    DatabaseStatement& unqueue = UpdateStatement(statements.unqueue, "delete from FILESTOUPLOAD where XFileId = ?1");
    if (!deleteRow.IsPrepared() || !deleteRow.BindInteger(1, id) || !RunOnce(deleteRow, DB_HERE) ||
        !unqueue.IsPrepared() || !unqueue.BindInteger(1, id) || !RunOnce(unqueue, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "%s: Deleted entry for modified file <%d,%s> id=%d", kName, static_cast<int>(rootId),
              stored.c_str(), id);
    if (!CloseWhenFull(false)) {
        return false;
    }
    CheckNoOpenStatement();
    return true;
}

unsigned FileDatabase::InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                                  bool selected) {
    FileDatabaseLock::Holder hold(_lock);
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle || !record) {
        return 0;
    }
    if (!OpenBatch()) {
        return 0;
    }
    const int open = static_cast<int>(_revision + 1);
    unsigned id = static_cast<unsigned>(insertXFile(*_updateDatabaseHandle, *record, rootId, path, open, selected));
    if (id != 0) {
        ++_pendingAdded;
        _openRevisionHasChanges = true;
        if (!CloseWhenFull(newRoot)) {
            id = 0;
        }
    }
    CheckNoOpenStatement();
    return id;
}

bool FileDatabase::InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record, XFileErrorReason reason) {
    FileDatabaseLock::Holder hold(_lock);
    record.reset();
    std::string stored;
    if (!StoredPath(path, stored, "InsertScanFailure()")) {
        return false;
    }
    if (_updateDatabaseHandle) {
        // During a scan the failure joins the update's batch.
        DatabaseStatement& insert = UpdateStatement(_scanStatements->scanFailure,
                                                    "insert into SCANFAILURES (FilePath, ErrorReason) values (?1, ?2)");
        if (!OpenBatch() || !insert.IsPrepared() || !insert.BindText(1, stored) ||
            !insert.BindInteger(2, static_cast<int>(reason)) || !RunOnce(insert, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "InsertScanFailure(): SQL error");
            return false;
        }
        return true;
    }
    DatabaseHandle handle(GetDatabase());
    if (!handle.Execute(SqlFormat("insert into SCANFAILURES (FilePath, ErrorReason) values ('%q', %d)", stored.c_str(),
                                  static_cast<int>(reason)),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "InsertScanFailure(): SQL error");
        return false;
    }
    return true;
}

void FileDatabase::ClearScanFailures() {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    // An empty table is left as it is: emptying it again would still write to the file, and the
    // pass would not be one that writes nothing.
    {
        DatabaseQuery any(handle, "select exists(select 1 from SCANFAILURES)");
        if (any.IsPrepared() && any.NextRow(DB_HERE) && any.GetInteger(0) == 0) {
            return;
        }
    }
    if (!handle.Execute("delete from SCANFAILURES", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::ClearScanFailures(): SQL error");
    }
}

bool FileDatabase::EndFullUpdate() {
    FileDatabaseLock::Holder hold(_lock);
    static const char kName[] = "FileDatabase::EndFullUpdate()";
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle) {
        return false;
    }
    DatabaseHandle& handle = *_updateDatabaseHandle;
    bool ok = OpenBatch();
    bool shuttingDown = false;
    {
        auto stampStatement = [&]() {
            return std::make_unique<DatabaseStatement>(
                handle,
                SqlFormat("update XFILES set RevisionDeleted = %d where Id = ?", static_cast<int>(_revision + 1))
                    .c_str());
        };
        std::unique_ptr<DatabaseStatement> stamp = stampStatement();
        DatabaseStatement unqueue(handle, "delete FROM FILESTOUPLOAD where XfileId = ?");
        if (!stamp->IsPrepared() || !unqueue.IsPrepared()) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            ok = false;
        }
        const std::vector<unsigned> unseen = _unseenFiles.Remaining();
        for (auto it = unseen.begin(); ok && it != unseen.end(); ++it) {
            if (_owner.MustShutdown()) {
                shuttingDown = true;
                break;
            }
            const int id = static_cast<int>(*it);
            if (!OpenBatch()) {
                ok = false;
                break;
            }
            for (DatabaseStatement* statement : {stamp.get(), &unqueue}) {
                if (!statement->BindInteger(1, id)) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error on Bind()", kName);
                    ok = false;
                } else if (!statement->Execute(DB_HERE)) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error on Execute()", kName);
                    ok = false;
                } else if (!statement->Reset()) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error on Reset", kName);
                    ok = false;
                }
                if (!ok) {
                    break;
                }
            }
            if (!ok) {
                break;
            }
            ++_pendingDeleted;
            _openRevisionHasChanges = true;
            if (_pendingAdded + _pendingDeleted >= _maxChangePerDelta) {
                if (!RecordDeletions(static_cast<int>(_revision + 1), true) || !closePendingRevision(false)) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
                    ok = false;
                    break;
                }
                stamp = stampStatement();
                if (!stamp->IsPrepared()) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
                    ok = false;
                }
            }
        }
    }
    if (shuttingDown) {
        ok = false;
    } else if (ok && _openRevisionHasChanges) {
        if (!RecordDeletions(static_cast<int>(_revision + 1), true) || !closePendingRevision(false)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            ok = false;
        }
    }
    // What is written stays: rows stamped before a shutdown are taken along by the next update.
    CloseFullUpdate();
    KeepKnownFilesIfCurrent();
    if (_batchLost) {
        ok = false;
    }
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    _replacedFiles.clear();
    // Counted again only when the update changed rows the counts read: new rows wait for their
    // upload and count nowhere.
    UpdateUploadCounters();
    return ok;
}

void FileDatabase::AbortFullUpdate() {
    // The rows written so far stay (committed), as the next update expects.
    CloseFullUpdate();
    KeepKnownFilesIfCurrent();
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    _replacedFiles.clear();
}

bool FileDatabase::IsFullUpdateOpen() {
    FileDatabaseLock::Holder hold(_lock);
    return _updateDatabaseHandle != nullptr;
}

bool FileDatabase::OpenRevisionHasChanges() {
    FileDatabaseLock::Holder hold(_lock);
    return _openRevisionHasChanges;
}

bool FileDatabase::closePendingRevision(bool newRoot) {
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle) {
        return false;
    }
    if (_pendingAdded == 0 && _pendingDeleted == 0) {
        return true;
    }
    DatabaseHandle& handle = *_updateDatabaseHandle;
    // The revision row joins the batch that holds the revision's last rows, however old it is: a
    // commit between them would leave a whole revision's rows without their revision row.
    if (!handle.InTransaction() && !OpenBatch()) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return false;
    }
    const int open = static_cast<int>(_revision + 1);
    if (_pendingDeleted > 0 &&
        !handle.Execute(SqlFormat("delete from LISTITEMS where XFileId in (select XFileId from XFILEDELETIONS where "
                                  "RevisionDeleted == %d)",
                                  open),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error when updating playlist items");
        return false;
    }
    DatabaseStatement& insert =
        UpdateStatement(_scanStatements->insertRevision,
                        "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
                        "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(?1, ?2, ?3, 0, 0, 0, 0, ?4)");
    if (!insert.IsPrepared() || !insert.BindInteger(1, open) ||
        !insert.BindInteger(2, static_cast<int>(_pendingAdded)) ||
        !insert.BindInteger(3, static_cast<int>(_pendingDeleted)) ||
        !insert.BindInteger(4, static_cast<int>(Now())) || !RunOnce(insert, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return false;
    }
    // The revision row commits with the batch that holds the last rows of its revision; the
    // revision is announced once that batch has committed, before anyone hears of it.
    _revision = static_cast<unsigned>(open);
    _updateClosedRevisions = true;
    _closedRevisions.push_back(
        ClosedRevision{open, static_cast<int>(_pendingAdded), static_cast<int>(_pendingDeleted), newRoot});
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    return true;
}
