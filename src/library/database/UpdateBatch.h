// The full update's batch: the update's own connection, the transaction open on it that gathers the
// update's rows, and what each concern of the library database keeps there.
//
// A concern that writes in the batch registers a part with it once: the statements it prepares on
// the update's handle (let go of before the handle closes) and what it holds of the batch's rows in
// memory (undone when the batch is lost, its rows then not being in the file). The batch knows
// nothing of their tables.
//
// The batch commits at its own cut: once it has been open kBatchMilliseconds when the update adds to
// it, before the scan's pacer sleeps and at the update's end. A connection borrowed from the pool
// never commits it (in write-ahead-log mode a reader reads what was committed). A transfer of
// another thread may join the open transaction (JoinableHandle): its handle is made on the update's
// connection, its writes are a savepoint there and are committed with the batch at its cut, so that
// they wait for nobody, and its reads see every write joined so far. The transfer holds the
// library's lock while that handle lives, so one thread at a time uses the connection. A joined write
// is done for its writer before it is in the file: when the batch is lost its writes are lost with
// the update's rows, the count of such losses moves (TransferWriteLosses) and the parts hear it
// (`lost`, with JoinedWritesLost telling), so that what they stored is made again. Any other write
// waits for the cut instead (WaitForCut): the writes that arrive within one cut share its commit,
// and none waits longer than kBatchMilliseconds for it. The update's own thread commits the batch
// where it writes through another connection.
//
// The transfers' batch is the same without an update (Shared): while no update runs, the transfers'
// writes (the hash listings, the service's answers, the marks, the handovers, the uploads' sessions
// and ends) share its transaction on a connection of its own (JoinToWrite), each a savepoint there,
// with the same cut, the same losses and the same waits of the other writers. No thread owns it: the
// writer that meets its cut commits it, and when the writes stop a thread of its own commits it at
// the cut, so that nothing stays out of the file longer than kBatchMilliseconds. An update that
// begins commits it first (the update's batch then takes the transfers' writes).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
    // The write-ahead log a batch's connection lets grow before its commit copies it into the file:
    // about twice the database (CheckpointPages), and not less than kCheckpointPages (32 MiB;
    // SQLite's own: 1000 pages). A first upload writes each page of XFILES about twice into the log
    // (the scan's row, then the service's answer on it): with room for both, a page goes into the
    // file once for all the batches that wrote it, where a smaller log copied the library into the
    // file again at each of its checkpoints.
    static constexpr int kCheckpointPages = 8000;
    static int CheckpointPages(long long databasePages);
    // The upload rests after many writes: the log is copied into the file without holding back a
    // writer, then emptied where no reader and no writer is busy with it (not waited for), so that
    // its file does not stay at its largest for good. On a connection of the pool.
    static void CopyLogIntoTheFile(Database& pool);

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

    // Whose transaction it is: the full update's, opened and cut by the update's thread, or the
    // transfers' without an update, which any thread opens and cuts.
    enum class Owner { Update, Shared };

    explicit UpdateBatch(FileDatabaseLock& lock, Owner owner = Owner::Update);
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
    // The update's handle for a transfer of the calling thread, which holds the library's lock for
    // as long as it uses it: while a transaction is open on it and the caller is not the update's
    // thread. Null otherwise (no batch open, or the update's own thread); a transaction that a failed
    // statement rolled back whole is taken as lost here. A caller that writes through it says so
    // (NoteJoinedWrite) before it writes.
    DatabaseHandle* JoinableHandle();
    void NoteJoinedWrite() { ++_joinedWrites; }
    // A shared batch: the handle for a write of the calling thread, which holds the library's lock
    // for as long as it uses it, with a transaction open on it (begun on a connection of `pool`
    // where none is, committed first where the open one reached its cut); the write is noted. Null
    // when no transaction could be begun: the caller writes on a connection of its own.
    DatabaseHandle* JoinToWrite(Database& pool);
    // A shared batch: its committing thread is stopped, without the library's lock (it may be
    // waiting for it), before the batch is closed for good (Close, under the lock).
    void StopCommitting();
    // A shared batch that lost a transaction, or could not begin one, takes no writes until a write
    // made on its own was stored: while the file refuses writes, each is refused to its writer,
    // which tries it again after its growing wait, rather than done and lost at every cut.
    bool Refused() const { return _refused; }
    void StoredOnItsOwn() { _refused = false; }
    // How many batches were lost with writes of transfers joined to them, since the database was
    // made; readable without the lock.
    uint64_t TransferWriteLosses() const { return _transferWriteLosses.load(); }
    // While the parts hear `lost`: the lost batch held writes of transfers.
    bool JoinedWritesLost() const { return _joinedWritesLost; }

    // Seams for tests: the monotonic milliseconds the batches are timed with; the longest a writer
    // waits by the steady clock, whatever the batch's clock says (kBatchMilliseconds); a moved clock
    // wakes the waiting writers to read it again; the writers waiting now.
    void SetClock(std::function<uint64_t()> clock) { _clock = std::move(clock); }
    void SetLongestWait(std::chrono::milliseconds wait) { _longestWait = wait; }
    void ClockMoved() { _gateChanged.notify_all(); }
    // Called while a writer about to begin the next transaction has let the lock go for the
    // writers the last commit let in (other writers may take it meanwhile).
    void SetLockLetGo(std::function<void()> letGo) { _lockLetGo = std::move(letGo); }
    unsigned WaitingWriters();
    uint64_t Now() const;
    // How many times the batch was committed with rows in it, since the database was made.
    uint64_t Commits() const { return _commits; }

private:
    // Tells the handle's connection when to copy the log into the file (CheckpointPages), as the
    // database grows; at each transaction's beginning.
    void KeepCheckpointsApart();
    // Lets the writers that waited for this commit in, in front of the next transaction.
    void AdmitWaitingWriters();
    // A shared batch's transaction began: its committing thread is woken to commit it at its cut.
    void CommitAtCut();
    // The committing thread of a shared batch.
    void CommitWhenDue();
    // The calling thread is the one whose writes go to the batch without joining it.
    bool IsOwnThread() const;
    // Before a new transaction: the writers let in have had their turn on the lock. True when the
    // lock was let go meanwhile: then another writer may have begun the transaction, or lost it.
    bool WaitForAdmittedWriters();

    FileDatabaseLock& _lock;
    const Owner _owner;
    std::vector<Part> _parts;
    std::unique_ptr<DatabaseHandle> _handle;
    pthread_t _updateThread{};
    std::function<uint64_t()> _clock;
    std::function<void()> _lockLetGo;
    std::chrono::milliseconds _longestWait{kBatchMilliseconds};
    uint64_t _start = 0;       // when the open transaction began
    int _checkpointPages = 0;  // what the handle's connection was told (KeepCheckpointsApart)
    bool _lost = false;
    int _lostCode = 0;
    bool _refused = false;
    uint64_t _commits = 0;
    unsigned _joinedWrites = 0;  // writes of transfers joined to the open transaction
    bool _joinedWritesLost = false;
    std::atomic<uint64_t> _transferWriteLosses{0};

    // Writers of other threads waiting for the cut, and those let in by a commit that have not yet
    // taken the lock again.
    std::mutex _gateMutex;
    std::condition_variable _gateChanged;
    unsigned _waiting = 0;
    unsigned _admitted = 0;
    uint64_t _generation = 0;  // moves with every end of a transaction
    // A shared batch's open transaction, when it is due by the batch's clock and at the latest by
    // the steady clock (0: none open); the committing thread and whether it is to stop.
    uint64_t _dueAt = 0;
    std::chrono::steady_clock::time_point _dueLatest;
    bool _stopCommitting = false;
    std::thread _committer;
};
