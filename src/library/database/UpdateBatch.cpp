// The full update's batch and the writers of other threads that meet it.
#include "library/database/UpdateBatch.h"

#include <utility>

#include <sqlite3.h>

#include "base/PThreadUtils.h"
#include "base/Trace.h"
#include "library/database/FileDatabaseLock.h"

UpdateBatch::UpdateBatch(FileDatabaseLock& lock) : _lock(lock) {}

UpdateBatch::~UpdateBatch() = default;

void UpdateBatch::Register(Part part) { _parts.push_back(std::move(part)); }

uint64_t UpdateBatch::Now() const { return _clock ? _clock() : PThreadMonotonicMilliseconds(); }

void UpdateBatch::Start(Database& pool) {
    _handle = std::make_unique<DatabaseHandle>(pool);
    _updateThread = pthread_self();
    _lost = false;
    _lostCode = 0;
}

void UpdateBatch::Close() {
    Commit();
    for (Part& part : _parts) {
        if (part.releaseStatements) {
            part.releaseStatements();
        }
    }
    _handle.reset();
    // A writer that waited for this update's cut goes on at once.
    AdmitWaitingWriters();
}

DatabaseStatement& UpdateBatch::Statement(std::unique_ptr<DatabaseStatement>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseStatement>(*_handle, sql);
    }
    return *slot;
}

DatabaseQuery& UpdateBatch::Query(std::unique_ptr<DatabaseQuery>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseQuery>(*_handle, sql);
    }
    return *slot;
}

bool UpdateBatch::Open() {
    if (_lost) {
        // The update's thread learns why, also when another thread's commit lost the batch.
        DatabaseFaultWatch::Note(_lostCode);
        return false;
    }
    if (_handle->InTransaction()) {
        if (Now() - _start < kBatchMilliseconds && sqlite3_get_autocommit(_handle->Connection()) == 0) {
            return true;
        }
        if (!Commit()) {
            return false;
        }
    }
    WaitForAdmittedWriters();
    if (!_handle->BeginTransaction(true)) {
        return false;
    }
    _start = Now();
    _joinedWrites = 0;
    for (Part& part : _parts) {
        if (part.begun) {
            part.begun();
        }
    }
    return true;
}

bool UpdateBatch::Commit() {
    if (!_handle || !_handle->InTransaction()) {
        return true;
    }
    // A failed statement (the update's own or a joined one) may have rolled the transaction back
    // whole: that is a lost batch as much as a failed commit.
    const bool gone = _handle->TransactionGone();
    if (gone || !_handle->CommitTransaction()) {
        _lost = true;
        _lostCode = _handle->LastReturnCode() != SQLITE_OK ? _handle->LastReturnCode() : SQLITE_ABORT;
        _joinedWritesLost = _joinedWrites > 0;
        _joinedWrites = 0;
        if (_joinedWritesLost) {
            ++_transferWriteLosses;
            ZYN_TRACE(TRACE_ERROR,
                      "FileDatabase: the full update's batch could not be committed; the uploads' writes made with "
                      "it are made again");
        } else {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase: the full update's batch could not be committed");
        }
        for (Part& part : _parts) {
            if (part.lost) {
                part.lost();
            }
        }
        _joinedWritesLost = false;
        AdmitWaitingWriters();
        return false;
    }
    _joinedWrites = 0;
    ++_commits;
    for (Part& part : _parts) {
        if (part.committed) {
            part.committed();
        }
    }
    AdmitWaitingWriters();
    return true;
}

unsigned UpdateBatch::WaitingWriters() {
    std::lock_guard<std::mutex> gate(_gateMutex);
    return _waiting;
}

void UpdateBatch::AdmitWaitingWriters() {
    {
        std::lock_guard<std::mutex> gate(_gateMutex);
        ++_generation;
        _admitted += _waiting;
        _waiting = 0;
    }
    _gateChanged.notify_all();
}

void UpdateBatch::WaitForAdmittedWriters() {
    std::unique_lock<std::mutex> gate(_gateMutex);
    if (_admitted == 0) {
        return;
    }
    // The writers let in by the last commit take the lock before the next transaction holds the
    // file's write lock again. Each goes as soon as it has the lock, which this thread lets go of
    // meanwhile; the wait is bounded all the same.
    const int depth = _lock.ReleaseWholly();
    _gateChanged.wait_for(gate, _longestWait, [this] { return _admitted == 0; });
    _admitted = 0;
    gate.unlock();
    _lock.TakeAgain(depth);
}

DatabaseHandle* UpdateBatch::JoinableHandle() {
    if (!_handle || !_handle->InTransaction() || _lost || pthread_equal(_updateThread, pthread_self())) {
        return nullptr;
    }
    TRACE_ASSERT(_lock.DepthOfThisThread() > 0);
    if (sqlite3_get_autocommit(_handle->Connection()) != 0) {
        // A failed statement (a full disk, an I/O error) rolled the transaction back whole: the
        // batch is lost, and a write joined now would be committed on its own as if it belonged to it.
        Commit();
        return nullptr;
    }
    return _handle.get();
}

void UpdateBatch::WaitForCut() {
    if (!InTransaction()) {
        return;
    }
    if (pthread_equal(_updateThread, pthread_self())) {
        Commit();
        return;
    }
    std::unique_lock<std::mutex> gate(_gateMutex);
    ++_waiting;
    const uint64_t generation = _generation;
    // The cut by the batch's clock, and at the latest kBatchMilliseconds from now by the steady
    // clock (a batch clock that stands still, as in tests, never holds a writer longer).
    const uint64_t cut = _start + kBatchMilliseconds;
    const auto latest = std::chrono::steady_clock::now() + _longestWait;
    const int depth = _lock.ReleaseWholly();
    bool admitted = false;
    for (;;) {
        if (_generation != generation) {
            admitted = true;  // the commit moved this writer from the waiting to the admitted
            break;
        }
        const uint64_t now = Now();
        if (now >= cut || std::chrono::steady_clock::now() >= latest) {
            --_waiting;
            break;
        }
        const auto untilCut = std::chrono::steady_clock::now() + std::chrono::milliseconds(cut - now);
        _gateChanged.wait_until(gate, untilCut < latest ? untilCut : latest);
    }
    gate.unlock();
    _lock.TakeAgain(depth);
    if (admitted) {
        {
            std::lock_guard<std::mutex> again(_gateMutex);
            if (_admitted > 0) {
                --_admitted;
            }
        }
        _gateChanged.notify_all();
    }
    // The cut passed without a commit (the update is busy elsewhere, or its thread sleeps): this
    // writer commits the batch, letting in the others that waited.
    if (InTransaction()) {
        Commit();
    }
}
