// The full update's batch: the update's own connection, the transaction open on it that gathers the
// update's rows, and what each concern of the library database keeps there.
//
// A concern that writes in the batch registers a part with it once: the statements it prepares on
// the update's handle (let go of before the handle closes) and what it holds of the batch's rows in
// memory (undone when the batch is lost, its rows then not being in the file). The batch knows
// nothing of their tables.
//
// The batch commits at its own cut: once it has been open kBatchMilliseconds when the update adds to
// it, before the scan's pacer sleeps and at the update's end. A connection borrowed to read never
// commits it (in write-ahead-log mode a reader reads what was committed). A write of another thread
// that holds the library's lock around it joins the batch (Join): it runs on the update's connection,
// inside the open transaction, as a savepoint of its own, and is committed with the batch at its cut,
// so that it waits for nobody. Until that cut the same thread's reads in a later hold of the lock
// go through the update's connection too, and see what it wrote. A write without such a hold waits
// for the cut instead (WaitForCut): the writes that arrive within one cut share its commit, and none
// waits longer than kBatchMilliseconds for it. The update's own thread commits the batch where it
// writes through another connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

#include "library/database/SqliteUtils.h"

class FileDatabaseLock;

class UpdateBatch {
public:
    // The longest a batch stays open while rows are added to it. Each commit writes the last pages
    // of XFILES and of each of its indexes once more (a few dozen pages): about a fiftieth of what a
    // first scan writes in a second, a sixteenth at a quarter of one.
    static constexpr unsigned kBatchMilliseconds = 1000;

    // What a concern keeps in the batch; each hook may be empty.
    struct Part {
        // A transaction of the batch began.
        std::function<void()> begun;
        // The batch's rows are in the file.
        std::function<void()> committed;
        // The batch was rolled back: its rows are not in the file.
        std::function<void()> lost;
        // The update's handle is about to close: its statements go first.
        std::function<void()> releaseStatements;
    };

    explicit UpdateBatch(FileDatabaseLock& lock);
    ~UpdateBatch();
    UpdateBatch(const UpdateBatch&) = delete;
    UpdateBatch& operator=(const UpdateBatch&) = delete;

    // Once per concern, before the first update.
    void Register(Part part);

    // The update's handle: opened from the pool as an update begins (on the update's thread), closed
    // at its end. The caller holds the library's lock for all of these.
    void Start(Database& pool);
    void Close();
    bool Running() const { return _handle != nullptr; }
    DatabaseHandle& Handle() { return *_handle; }
    // The handle, or null while no update runs.
    DatabaseHandle* HandleIfRunning() { return _handle.get(); }

    // A statement of the update prepared once on its handle (made on first use); the slot belongs to
    // the concern, which lets go of it in its releaseStatements.
    DatabaseStatement& Statement(std::unique_ptr<DatabaseStatement>& slot, const char* sql);
    DatabaseQuery& Query(std::unique_ptr<DatabaseQuery>& slot, const char* sql);

    // Makes sure a transaction is open on the update's handle, committing one that reached its cut.
    // False when the batch is lost or a transaction could not be begun.
    bool Open();
    // Commits the open transaction, if any. False when the commit failed: the batch is then rolled
    // back (its parts hear `lost`) and stays lost until the next update begins.
    bool Commit();
    // A transaction is open on the update's handle.
    bool InTransaction() const { return _handle && _handle->InTransaction(); }
    // A commit of the batch failed in this update, and with which result.
    bool Lost() const { return _lost; }
    int LostCode() const { return _lostCode; }

    // A write of the calling thread, which holds the library's lock, is about to borrow a connection
    // of the pool. While another thread's batch is open, the caller lets go of the lock and waits
    // for the batch's cut (at most kBatchMilliseconds), then commits the batch where nobody did.
    // The update's own thread commits the batch at once.
    void WaitForCut();
    // A write (or, once this thread joined, a read) of the calling thread, which holds the library's
    // lock at least `heldDepth` deep around the call and keeps holding it while its handle lives,
    // joins the open batch: the next handle it makes on `pool` takes the update's connection
    // (DatabaseHandle::OfferTransactionToNextHandle). False where it cannot (no batch open, the
    // update's own thread, a caller without such a hold): the caller goes on as before. A batch
    // lost after a join loses the joined writes with its rows; its ERROR says so.
    bool Join(Database& pool, bool write, int heldDepth);

    // Seams for tests: the monotonic milliseconds the batches are timed with; the longest a writer
    // waits by the steady clock, whatever the batch's clock says (kBatchMilliseconds); a moved clock
    // wakes the waiting writers to read it again; the writers waiting now.
    void SetClock(std::function<uint64_t()> clock) { _clock = std::move(clock); }
    void SetLongestWait(std::chrono::milliseconds wait) { _longestWait = wait; }
    void ClockMoved() { _gateChanged.notify_all(); }
    unsigned WaitingWriters();
    uint64_t Now() const;
    // How many times the batch was committed with rows in it, since the database was made.
    uint64_t Commits() const { return _commits; }

private:
    // Moves with every end of a transaction.
    uint64_t Generation();
    // Lets the writers that waited for this commit in, in front of the next transaction.
    void AdmitWaitingWriters();
    // Before a new transaction: the writers let in have had their turn on the lock.
    void WaitForAdmittedWriters();

    FileDatabaseLock& _lock;
    std::vector<Part> _parts;
    std::unique_ptr<DatabaseHandle> _handle;
    pthread_t _updateThread{};
    std::function<uint64_t()> _clock;
    std::chrono::milliseconds _longestWait{kBatchMilliseconds};
    uint64_t _start = 0;  // when the open transaction began
    bool _lost = false;
    int _lostCode = 0;
    uint64_t _commits = 0;

    // Writers of other threads waiting for the cut, and those let in by a commit that have not yet
    // taken the lock again.
    std::mutex _gateMutex;
    std::condition_variable _gateChanged;
    unsigned _waiting = 0;
    unsigned _admitted = 0;
    uint64_t _generation = 0;  // moves with every end of a transaction
};
