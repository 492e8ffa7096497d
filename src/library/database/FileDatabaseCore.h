// What every concern of the library database shares: the file and its one recursive lock, the
// revision state behind a few operations, the connections (the pool, and the full update's batch)
// and the writing and reading of one XFILES row.
//
// The concerns stand side by side over the core, each reaching it through one accessor
// (FileDatabase.h lists them); none of them sees its state.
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

#include "base/ZynString.h"
#include "library/database/FileDatabaseLock.h"
#include "library/database/SqliteDatabase.h"
#include "library/database/UpdateBatch.h"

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

    // Revision state: the newest closed revision; the open revision is the one after it, where
    // every change goes until it is closed.
    unsigned GetCurrentRevision();
    unsigned OpenRevision() const { return _revision + 1; }
    // The open revision is closed (its REVISIONS row written): the next one opens. Closing through a
    // revision closes every one up to it.
    void CloseRevision() { CloseRevisionsThrough(OpenRevision()); }
    void CloseRevisionsThrough(unsigned revision);
    // Closes the open revision in the full update's batch: announced (updatedRevision, revisionClosed,
    // the "Database REVISION updated" line) once the batch commits, rolled back when it is lost.
    void CloseRevisionInBatch(int added, int deleted, bool newRoot);
    // The revisions closed in a transaction of the caller's: rolled back as the claim ends unless
    // the transaction committed (Committed).
    class RevisionClaim {
    public:
        explicit RevisionClaim(FileDatabaseCore& core) : _core(core), _before(core._revision) {}
        ~RevisionClaim() {
            if (!_committed) {
                _core._revision = _before;
            }
        }
        RevisionClaim(const RevisionClaim&) = delete;
        RevisionClaim& operator=(const RevisionClaim&) = delete;
        void Committed() { _committed = true; }

    private:
        FileDatabaseCore& _core;
        unsigned _before;
        bool _committed = false;
    };
    unsigned GetMetadataUploadRevision();
    // The first revision of the current scan or import (set when one begins).
    void SetFirstRevisionOfScan(unsigned revision);
    unsigned GetFirstRevisionOfScan();

    // The lock every operation holds; callers that combine operations hold it around them.
    FileDatabaseLock& Lock() { return _lock; }

    // The full update's batch, which the concerns that write in it register with.
    UpdateBatch& Batch() { return _batch; }
    // Commits the full update's open batch, if any. False when the commit failed (the batch is then
    // rolled back and the update fails from here on).
    bool CommitPendingWrites();
    // The pool, for an operation that writes: a write of another thread than the full update's
    // waits for the batch's cut (UpdateBatch::WaitForCut), so that it never waits on (or is refused
    // by) the scan's batch, which the update's own writes commit at once.
    Database& GetDatabase();
    // The same for a transfer's write (a song's upload, the service's answers), which comes once or
    // twice a song while a first scan may run for minutes: where the caller holds the lock around
    // its handle it joins the open batch instead (UpdateBatch::Join) and waits for nobody. A batch
    // lost after it loses that write as a stop at that moment would, and the next start makes it
    // again (the song's queue row and its revision's answers are read again then).
    Database& GetDatabaseForTransfer();
    // The pool as it stands, for an operation that only reads: in write-ahead-log mode a read never
    // waits on the scan's open batch, and reads what was committed before it (the engine reads only
    // rows of revisions announced, which are committed), except that a thread whose writes joined
    // the open batch reads through it while it holds the lock, so that it sees what it wrote. It
    // leaves the batch open, so that the engine's reads, song by song, do not cut a scan's batches
    // short.
    Database& GetDatabaseToRead();
    // The file was opened once: its pool is there.
    bool HasPool() const { return _database != nullptr; }
    static constexpr unsigned kBatchMilliseconds = UpdateBatch::kBatchMilliseconds;
    // Seam for tests: the monotonic milliseconds the batches are timed with.
    void SetBatchClock(std::function<uint64_t()> clock) { _batch.SetClock(std::move(clock)); }

    // Row writer and reader. The path is stored in its lossless OS form; a path without one is
    // refused (0). Returns the new row's id, 0 on failure.
    uint64_t insertXFile(DatabaseHandle& handle, const XFile& record, unsigned rootId, const ZynFilePath& path,
                         int revision, bool selected);
    // Fills the record from the handle's current row of "select * from XFILES ...".
    void readXFile(DatabaseHandle& handle, XFile& record);

protected:
    // The file is open: the revision state read from it.
    void Opened(unsigned revision, unsigned metadataUploadRevision);

private:
    // Announces the revisions of the batch just committed.
    void AnnounceClosedRevisions();

    FileDatabaseLock _lock;
    ZynFilePath _databaseFile;
    unsigned _revision = 1;
    unsigned _metadataUploadRevision = 1;
    unsigned _firstRevisionOfScan = 0;
    Processor& _owner;
    bool _isInitialized = false;
    unsigned _maxChangePerDelta;

    UpdateBatch _batch{_lock};
    // The row statements of the update, prepared once on its handle.
    std::unique_ptr<DatabaseStatement> _insertMusic;
    std::unique_ptr<DatabaseStatement> _insertOther;
    unsigned _revisionAtBatchStart = 0;  // the revision a lost batch goes back to
    // Revisions closed in the open batch, announced when it commits.
    struct ClosedRevision {
        int revision;
        int added;
        int deleted;
        bool newRoot;
    };
    std::vector<ClosedRevision> _closedRevisions;
};
