// The full update's batch and the writers of other threads that meet it.
#include "library/database/UpdateBatch.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include "base/PThreadUtils.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "library/database/FileDatabaseLock.h"
#include "library/database/SqlFormat.h"

UpdateBatch::UpdateBatch(FileDatabaseLock& lock, Owner owner) : _lock(lock), _owner(owner) {}

UpdateBatch::~UpdateBatch() { StopCommitting(); }

void UpdateBatch::Register(Part part) { _parts.push_back(std::move(part)); }

uint64_t UpdateBatch::Now() const { return _clock ? _clock() : PThreadMonotonicMilliseconds(); }

int UpdateBatch::CheckpointPages(long long databasePages) {
    return static_cast<int>(std::clamp<long long>(2 * databasePages, kCheckpointPages, 1 << 30));
}

void UpdateBatch::CopyLogIntoTheFile(Database& pool) {
    DatabaseHandle handle(pool);
    sqlite3* connection = handle.Connection();
    if (connection == nullptr) {
        return;
    }
    int logPages = 0;
    int copied = 0;
    // Readers and writers go on meanwhile.
    int code = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
    if (code != SQLITE_OK || logPages <= 0 || copied < logPages) {
        return;  // a reader still needs the log's end, or a writer added to it: the next rest
    }
    // Nothing is left to copy: emptying it holds the write lock for a moment, and is given up at
    // once where someone is busy (the connection is lent with its wait set again).
    sqlite3_busy_handler(connection, nullptr, nullptr);
    code = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    ZYN_TRACE(TRACE_DEBUG, "The library database's log of %s is in the file%s",
              StringUtils::CountOf(logPages, "page", "pages").c_str(),
              code == SQLITE_OK ? ", and emptied" : "");
}

// The batch's connection copies its log into the file when it holds about twice the database.
void UpdateBatch::KeepCheckpointsApart() {
    const int pages = CheckpointPages(_handle->QueryInteger64("PRAGMA page_count"));
    if (pages != _checkpointPages && _handle->Execute(SqlFormat("PRAGMA wal_autocheckpoint = %d", pages), DB_HERE)) {
        _checkpointPages = pages;
    }
}

void UpdateBatch::Start(Database& pool) {
    _handle = std::make_unique<DatabaseHandle>(pool);
    _checkpointPages = 0;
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

bool UpdateBatch::IsOwnThread() const {
    return _owner == Owner::Update && pthread_equal(_updateThread, pthread_self());
}

bool UpdateBatch::Open() {
    for (;;) {
        if (!_handle) {
            return false;  // closed while this writer let the lock go (a full update began)
        }
        if (_lost && _owner == Owner::Shared && !_handle->InTransaction()) {
            // The writes lost with the last transaction are made again by their owners; the next
            // ones go on in a new one.
            _lost = false;
        }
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
        // While the lock was let go another writer of a shared batch may have begun the next
        // transaction (this one then joins it), or lost it, or the batch was closed: all is looked
        // at again.
        if (WaitForAdmittedWriters()) {
            continue;
        }
        if (!_handle->BeginTransaction(true)) {
            _refused = _owner == Owner::Shared;
            return false;
        }
        _start = Now();
        _joinedWrites = 0;
        KeepCheckpointsApart();
        for (Part& part : _parts) {
            if (part.begun) {
                part.begun();
            }
        }
        if (_owner == Owner::Shared) {
            CommitAtCut();
        }
        return true;
    }
}

bool UpdateBatch::Commit() {
    if (!_handle || !_handle->InTransaction()) {
        return true;
    }
    // A failed statement (the update's own or a joined one) may have rolled the transaction back
    // whole: that is a lost batch as much as a failed commit.
    const bool gone = _handle->TransactionGone();
    bool committed = false;
    if (!gone) {
        // A refusal that waiting mends (a full disk, a lock) is said below once, in words, not as
        // the connection's errors. A write that commits the batch at its cut under a watch of its
        // own leaves it to that watch.
        std::optional<DatabaseFaultWatch> watch;
        if (!DatabaseFaultWatch::Watching()) {
            watch.emplace();
        }
        committed = _handle->CommitTransaction();
    }
    if (!committed) {
        _lost = true;
        _lostCode = _handle->LastReturnCode() != SQLITE_OK ? _handle->LastReturnCode() : SQLITE_ABORT;
        _joinedWritesLost = _joinedWrites > 0;
        _joinedWrites = 0;
        _refused = _owner == Owner::Shared;
        if (_joinedWritesLost) {
            ++_transferWriteLosses;
            if (_owner == Owner::Shared) {
                // Made again by themselves: a refusal that waiting mends.
                ZYN_TRACE(TRACE_WARNING,
                          "FileDatabase: the uploads' writes of the last second could not be stored in the library "
                          "database (%s); they are made again",
                          sqlite3_errstr(_lostCode));
            } else {
                ZYN_TRACE(TRACE_ERROR,
                          "FileDatabase: the full update's batch could not be committed; the uploads' writes made "
                          "with it are made again");
            }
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
        _dueAt = 0;
        ++_generation;
        _admitted += _waiting;
        _waiting = 0;
    }
    _gateChanged.notify_all();
}

bool UpdateBatch::WaitForAdmittedWriters() {
    std::unique_lock<std::mutex> gate(_gateMutex);
    if (_admitted == 0) {
        return false;
    }
    // The writers let in by the last commit take the lock before the next transaction holds the
    // file's write lock again. Each goes as soon as it has the lock, which this thread lets go of
    // meanwhile; the wait is bounded all the same.
    const int depth = _lock.ReleaseWholly();
    if (_lockLetGo) {
        gate.unlock();
        _lockLetGo();
        gate.lock();
    }
    _gateChanged.wait_for(gate, _longestWait, [this] { return _admitted == 0; });
    _admitted = 0;
    gate.unlock();
    _lock.TakeAgain(depth);
    return true;
}

DatabaseHandle* UpdateBatch::JoinableHandle() {
    if (!_handle || !_handle->InTransaction() || _lost || IsOwnThread()) {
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

DatabaseHandle* UpdateBatch::JoinToWrite(Database& pool) {
    TRACE_ASSERT(_owner == Owner::Shared);
    TRACE_ASSERT(_lock.DepthOfThisThread() > 0);
    if (!_handle) {
        _handle = std::make_unique<DatabaseHandle>(pool);
        _checkpointPages = 0;
    }
    if (!Open()) {
        return nullptr;
    }
    ++_joinedWrites;
    return _handle.get();
}

void UpdateBatch::CommitAtCut() {
    {
        std::lock_guard<std::mutex> gate(_gateMutex);
        _dueAt = _start + kBatchMilliseconds;
        if (_dueAt == 0) {
            _dueAt = 1;
        }
        _dueLatest = std::chrono::steady_clock::now() + _longestWait;
        if (!_committer.joinable() && !_stopCommitting) {
            _committer = std::thread([this] { CommitWhenDue(); });
        }
    }
    _gateChanged.notify_all();
}

void UpdateBatch::CommitWhenDue() {
    std::unique_lock<std::mutex> gate(_gateMutex);
    while (!_stopCommitting) {
        if (_dueAt == 0) {
            _gateChanged.wait(gate);
            continue;
        }
        const uint64_t now = Now();
        const auto steadyNow = std::chrono::steady_clock::now();
        if (now < _dueAt && steadyNow < _dueLatest) {
            const auto untilCut = steadyNow + std::chrono::milliseconds(_dueAt - now);
            _gateChanged.wait_until(gate, untilCut < _dueLatest ? untilCut : _dueLatest);
            continue;
        }
        // Due: the writes stopped before the cut (a writer that meets it commits it itself).
        const uint64_t generation = _generation;
        gate.unlock();
        {
            FileDatabaseLock::Holder hold(_lock);
            std::unique_lock<std::mutex> again(_gateMutex);
            const bool same = _generation == generation && _dueAt != 0;
            again.unlock();
            if (same && InTransaction()) {
                Commit();
            }
        }
        gate.lock();
    }
}

void UpdateBatch::StopCommitting() {
    {
        std::lock_guard<std::mutex> gate(_gateMutex);
        _stopCommitting = true;
    }
    _gateChanged.notify_all();
    if (_committer.joinable()) {
        _committer.join();
    }
    // A later transaction may start it again.
    std::lock_guard<std::mutex> gate(_gateMutex);
    _stopCommitting = false;
}

void UpdateBatch::WaitForCut() {
    if (!InTransaction()) {
        return;
    }
    if (IsOwnThread()) {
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
