// What every part of the library database shares: the file and its one recursive lock, the
// revision state, the connections (the pool, and the full update's own handle with its batch and
// prepared statements) and the writing and reading of one XFILES row.
//
// The library database is built in layers, each a class of its own header that adds one concern to
// the layers below it (FileDatabase.h lists them); this is the lowest.
//
// One recursive lock serialises every operation of the process on the file: the file server's scan
// thread, the engine's threads and what the interface asks through the engine. Every public
// operation takes it for its whole duration; operations call each other while holding it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/PThreadUtils.h"
#include "base/ZynString.h"
#include "library/database/FileDatabaseLock.h"
#include "library/database/SqliteDatabase.h"

class Processor;
class XFile;

class FileDatabaseCore : public SqliteDatabase {
public:
    static constexpr const char16_t* kFileName = u"ServerDatabase.db";

    // The owner is the file server's processor, whose shutdown flag long operations check. A cap
    // below 2 is logged and taken as 2.
    FileDatabaseCore(Processor& owner, const ZynFilePath& databaseFolder, unsigned maxChangePerDelta,
                     WallClock clock = WallClock());

    bool IsInitialized();
    // The database file ("ServerDatabase.db" in the database folder).
    const ZynFilePath& DatabaseFile() const { return _databaseFile; }

    unsigned GetMaxChangePerDelta() const { return _maxChangePerDelta; }
    Processor& Owner() { return _owner; }

    // Revision state.
    unsigned GetCurrentRevision();
    unsigned GetMetadataUploadRevision();

    // The lock every operation holds; callers that combine operations hold it around them.
    FileDatabaseLock& Lock() { return _lock; }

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
    // The longest a batch of the full update stays open while rows are added to it.
    static constexpr unsigned kBatchMilliseconds = 250;
    // Seam for tests: the monotonic milliseconds the batches are timed with.
    void SetBatchClock(std::function<uint64_t()> clock) { _batchClock = std::move(clock); }

    // Row writer and reader. The path is stored in its lossless OS form; a path without one is
    // refused (0). Returns the new row's id, 0 on failure.
    uint64_t insertXFile(DatabaseHandle& handle, const XFile& record, unsigned rootId, const ZynFilePath& path,
                         int revision, bool selected);
    // Fills the record from the handle's current row of "select * from XFILES ...".
    void readXFile(DatabaseHandle& handle, XFile& record);

protected:
    // What the layer of the scan failures holds of the rows written in the full update's batch:
    // forgotten when the batch is lost, its rows not being in the table.
    virtual void ForgetFailureRows() = 0;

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
    bool _batchLost = false;  // a batch failed to commit: the update must not end successfully
    int _batchLostCode = 0;   // the failed commit's result

    // Makes sure a batch is open on the update's handle, committing one that has run too long.
    bool OpenBatch();
    // A statement of the update prepared once (created on first use).
    DatabaseStatement& UpdateStatement(std::unique_ptr<DatabaseStatement>& slot, const char* sql);
    DatabaseQuery& UpdateQuery(std::unique_ptr<DatabaseQuery>& slot, const char* sql);

private:
    // Announces the revisions of the batch just committed.
    void AnnounceClosedRevisions();
};
