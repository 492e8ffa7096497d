// The library database's shared core: the file, the revision state and the full update's batch.
#include "library/database/FileDatabaseCore.h"

#include <utility>
#include <vector>

#include <sqlite3.h>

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
    // The core's own part of the batch: the revisions it closed, announced once it commits or
    // given back when it is lost, and the row statements.
    _batch.Register({.begun = [this] { _revisionAtBatchStart = _revision; },
                     .committed = [this] { AnnounceClosedRevisions(); },
                     .lost =
                         [this] {
                             _revision = _revisionAtBatchStart;
                             _closedRevisions.clear();
                         },
                     .releaseStatements =
                         [this] {
                             _insertMusic.reset();
                             _insertOther.reset();
                         }});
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

void FileDatabaseCore::CloseRevisionsThrough(unsigned revision) {
    TRACE_ASSERT(revision >= _revision);
    _revision = revision;
}

void FileDatabaseCore::CloseRevisionInBatch(int added, int deleted, bool newRoot, int entriesDeleted) {
    const int revision = static_cast<int>(OpenRevision());
    CloseRevision();
    _closedRevisions.push_back(ClosedRevision{revision, added, deleted, newRoot, entriesDeleted});
}

void FileDatabaseCore::SetFirstRevisionOfScan(unsigned revision) {
    FileDatabaseLock::Holder hold(_lock);
    _firstRevisionOfScan = revision;
}

unsigned FileDatabaseCore::GetFirstRevisionOfScan() {
    FileDatabaseLock::Holder hold(_lock);
    return _firstRevisionOfScan;
}

void FileDatabaseCore::Opened(unsigned revision, unsigned metadataUploadRevision) {
    _revision = revision;
    _metadataUploadRevision = metadataUploadRevision;
    _isInitialized = true;
}

bool FileDatabaseCore::CommitPendingWrites() {
    FileDatabaseLock::Holder hold(_lock);
    return _batch.Commit();
}

void FileDatabaseCore::AnnounceClosedRevisions() {
    // Emitting only queues the signal to its listeners' threads: this may run on any thread that
    // committed the batch, in the order the revisions were closed.
    std::vector<ClosedRevision> closed;
    closed.swap(_closedRevisions);
    for (const ClosedRevision& revision : closed) {
        if (revision.entriesDeleted > 0) {
            ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d: plitems: +0 -%d (of files deleted)",
                      revision.revision, revision.entriesDeleted);
        } else {
            ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d: xfile: +%d -%d newRoot: %s", revision.revision,
                      revision.added, revision.deleted, revision.newRoot ? "true" : "false");
        }
        EmitSignal2(TheDatabaseSignals.updatedRevision, revision.revision, revision.newRoot);
        if (!TheConfig->GetManualSync() && static_cast<unsigned>(revision.revision) == _firstRevisionOfScan) {
            EmitSignal1(TheDatabaseSignals.revisionClosed, revision.revision);
        }
    }
}

Database& FileDatabaseCore::GetDatabase() {
    // The batch is committed under the lock, also for a caller that borrows without holding it.
    FileDatabaseLock::Holder hold(_lock);
    _batch.WaitForCut();
    _transfers.WaitForCut();
    return SqliteDatabase::GetDatabase();
}

void FileDatabaseCore::ShareTransferCommits(bool share) {
    if (!share) {
        EndTransfers();
        return;
    }
    FileDatabaseLock::Holder hold(_lock);
    _shareTransferCommits = true;
}

void FileDatabaseCore::EndTransfers() {
    {
        // No transaction of the transfers' batch begins from here on.
        FileDatabaseLock::Holder hold(_lock);
        _shareTransferCommits = false;
    }
    _transfers.StopCommitting();
    FileDatabaseLock::Holder hold(_lock);
    _transfers.Close();
}

Database& FileDatabaseCore::GetDatabaseToRead() { return SqliteDatabase::GetDatabase(); }

TransferHandle::TransferHandle(FileDatabaseCore& core, Access access)
    : FileDatabaseLock::Holder(core.Lock()),
      DatabaseHandle(core.GetDatabaseToRead(), Route(core, access)),
      _core(core),
      _onItsOwn(access == Access::Write && !Joined() && core.Transfers().Refused()),
      _changesBefore(_onItsOwn && Connection() != nullptr ? sqlite3_total_changes64(Connection()) : 0) {}

TransferHandle::~TransferHandle() {
    if (!_onItsOwn || Connection() == nullptr || InTransaction()) {
        return;
    }
    const int result = LastReturnCode() & 0xFF;
    if (sqlite3_total_changes64(Connection()) > _changesBefore &&
        (result == SQLITE_OK || result == SQLITE_DONE || result == SQLITE_ROW)) {
        _core.Transfers().StoredOnItsOwn();
    }
}

DatabaseHandle* TransferHandle::Route(FileDatabaseCore& core, Access access) {
    // The lock is held (the Holder base is made first).
    if (DatabaseHandle* batch = core.Batch().JoinableHandle()) {
        if (access == Access::Write) {
            core.Batch().NoteJoinedWrite();
        }
        return batch;
    }
    if (core.Batch().Running()) {
        if (access == Access::Write) {
            core.Batch().WaitForCut();
        }
        return nullptr;
    }
    if (access == Access::Read) {
        return core.Transfers().JoinableHandle();
    }
    if (!core.TransfersShareCommits() || core.Transfers().Refused()) {
        core.Transfers().WaitForCut();
        return nullptr;
    }
    return core.Transfers().JoinToWrite(core.GetDatabaseToRead());
}
