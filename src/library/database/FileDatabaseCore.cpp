// The library database's shared core: the file, the revision state and the full update's batch.
#include "library/database/FileDatabaseCore.h"

#include <utility>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"

FileDatabaseCore::FileDatabaseCore(Processor& owner, const ZynFilePath& databaseFolder, unsigned maxChangePerDelta,
                                   WallClock clock)
    : SqliteDatabase(std::move(clock)), _owner(owner), _maxChangePerDelta(maxChangePerDelta) {
    _databaseFile = databaseFolder;
    _databaseFile.AppendPath(ZynFilePath(kFileName));
    TRACE_ASSERT(maxChangePerDelta > 1);
    if (_maxChangePerDelta < 2) {
        // A cap of 0 would make the capped deletions repeat "LIMIT 0" for ever.
        _maxChangePerDelta = 2;
    }
}

bool FileDatabaseCore::IsInitialized() {
    FileDatabaseLock::Holder hold(_lock);
    return _isInitialized;
}

unsigned FileDatabaseCore::GetCurrentRevision() {
    FileDatabaseLock::Holder hold(_lock);
    return _revision;
}

unsigned FileDatabaseCore::GetMetadataUploadRevision() {
    FileDatabaseLock::Holder hold(_lock);
    return _metadataUploadRevision;
}

DatabaseStatement& FileDatabaseCore::UpdateStatement(std::unique_ptr<DatabaseStatement>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseStatement>(*_updateDatabaseHandle, sql);
    }
    return *slot;
}

DatabaseQuery& FileDatabaseCore::UpdateQuery(std::unique_ptr<DatabaseQuery>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseQuery>(*_updateDatabaseHandle, sql);
    }
    return *slot;
}

bool FileDatabaseCore::OpenBatch() {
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

bool FileDatabaseCore::CommitPendingWrites() {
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
        ForgetFailureRows();  // rows of the lost batch are not in the table
        return false;
    }
    AnnounceClosedRevisions();
    return true;
}

void FileDatabaseCore::AnnounceClosedRevisions() {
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

Database& FileDatabaseCore::GetDatabase() {
    CommitPendingWrites();
    return SqliteDatabase::GetDatabase();
}
