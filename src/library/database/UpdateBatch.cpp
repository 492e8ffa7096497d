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
        ZYN_TRACE(TRACE_ERROR, "FileDatabase: the full update's batch could not be committed");
        _lost = true;
        _lostCode = _handle->LastReturnCode() != SQLITE_OK ? _handle->LastReturnCode() : SQLITE_ABORT;
        for (Part& part : _parts) {
            if (part.lost) {
                part.lost();
            }
        }
        AdmitWaitingWriters();
        return false;
    }
    ++_commits;
    for (Part& part : _parts) {
        if (part.committed) {
            part.committed();
        }
    }
    AdmitWaitingWriters();
    return true;
}

uint64_t UpdateBatch::Generation() {
    std::lock_guard<std::mutex> gate(_gateMutex);
    return _generation;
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

namespace {

// The batch, and its transaction, that the calling thread's writes joined last.
thread_local const UpdateBatch* tJoinedBatch = nullptr;
thread_local uint64_t tJoinedGeneration = 0;

}  // namespace

bool UpdateBatch::Join(Database& pool, bool write, int heldDepth) {
    if (_lock.DepthOfThisThread() < heldDepth || !InTransaction() || _lost ||
        pthread_equal(_updateThread, pthread_self())) {
        return false;
    }
    const uint64_t generation = Generation();
    if (!write && (tJoinedBatch != this || tJoinedGeneration != generation)) {
        return false;  // a reader that wrote nothing reads what was committed, as everyone does
    }
    tJoinedBatch = this;
    tJoinedGeneration = generation;
    DatabaseHandle::OfferTransactionToNextHandle(pool, *_handle, [this, generation] {
        return _lock.DepthOfThisThread() > 0 && InTransaction() && !_lost && Generation() == generation;
    });
    return true;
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
