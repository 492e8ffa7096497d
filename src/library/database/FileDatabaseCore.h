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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ZynString.h"
#include "library/database/FileDatabaseLock.h"
#include "library/database/PendingHashListings.h"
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
    // `entriesDeleted` counts the playlist entries a revision of its own deletes.
    void CloseRevisionInBatch(int added, int deleted, bool newRoot, int entriesDeleted = 0);
    // The revisions closed in a transaction (or savepoint) of the caller's: rolled back as the
    // claim ends unless it committed (Committed), those closed in the batch with them (they are
    // then not announced).
    class RevisionClaim {
    public:
        explicit RevisionClaim(FileDatabaseCore& core)
            : _core(core), _before(core._revision), _closedBefore(core._closedRevisions.size()) {}
        ~RevisionClaim() {
            if (!_committed) {
                _core._revision = _before;
                if (_core._closedRevisions.size() > _closedBefore) {
                    _core._closedRevisions.resize(_closedBefore);
                }
            }
        }
        RevisionClaim(const RevisionClaim&) = delete;
        RevisionClaim& operator=(const RevisionClaim&) = delete;
        void Committed() { _committed = true; }

    private:
        FileDatabaseCore& _core;
        unsigned _before;
        size_t _closedBefore;
        bool _committed = false;
    };
    unsigned GetMetadataUploadRevision();
    // The first revision of the current scan or import (set when one begins).
    void SetFirstRevisionOfScan(unsigned revision);
    unsigned GetFirstRevisionOfScan();

    // The lock every operation holds; callers that combine operations hold it around them.
    FileDatabaseLock& Lock() { return _lock; }

    // The songs listed for the look-ups by audio hash that the hash index does not hold yet
    // (SongHashListing); used under the lock.
    PendingHashListings& PendingListings() { return _pendingListings; }

    // The full update's batch, which the concerns that write in it register with.
    UpdateBatch& Batch() { return _batch; }
    // The transfers' batch while no update runs (UpdateBatch::Owner::Shared), which the concerns
    // whose writes join it register with too.
    UpdateBatch& Transfers() { return _transfers; }
    // The transfers' writes are committed each on its own from here on: the transfers' batch is
    // committed and closed, and its committing thread is stopped (as the file server's thread ends
    // and as the database goes). The caller does not hold the library's lock.
    void EndTransfers();
    // Whether the transfers' writes share the transfers' batch while no update runs (the engine
    // turns it on as its transfers start; off is EndTransfers); off, each is committed on its own.
    void ShareTransferCommits(bool share);
    bool TransfersShareCommits() const { return _shareTransferCommits.load(); }
    // Commits the full update's open batch, if any. False when the commit failed (the batch is then
    // rolled back and the update fails from here on).
    bool CommitPendingWrites();
    // The pool, for an operation that writes and is not a transfer's (TransferHandle): a write of
    // another thread than the full update's waits for the batch's cut (UpdateBatch::WaitForCut),
    // so that it never waits on (or is refused by) the scan's batch, which the update's own writes
    // commit at once.
    Database& GetDatabase();
    // The pool as it stands, for an operation that only reads and decides nothing about a song (the
    // revisions to send, the counts): in write-ahead-log mode a read never waits on the scan's open
    // batch, and reads what was committed before it (the engine reads only rows of revisions
    // announced, which are committed). It leaves the batch open, so that such reads do not cut a
    // scan's batches short. A read that decides about a song takes a TransferHandle instead.
    Database& GetDatabaseToRead();
    // How many batches were lost with writes of transfers joined to them (see TransferHandle),
    // since the database was made. Readable without the lock.
    uint64_t TransferWriteLosses() const { return _batch.TransferWriteLosses() + _transfers.TransferWriteLosses(); }
    // The file was opened once: its pool is there.
    bool HasPool() const { return _database != nullptr; }
    static constexpr unsigned kBatchMilliseconds = UpdateBatch::kBatchMilliseconds;
    // Seam for tests: the monotonic milliseconds the batches are timed with.
    void SetBatchClock(std::function<uint64_t()> clock) {
        _batch.SetClock(clock);
        _transfers.SetClock(std::move(clock));
    }

    // Row writer and reader. The path is stored in its lossless OS form; a path without one is
    // refused (0). Returns the new row's id, 0 on failure.
    uint64_t insertXFile(DatabaseHandle& handle, const XFile& record, unsigned rootId, const ZynFilePath& path,
                         int revision, bool selected);
    // Binds the values of a record's row, as insertXFile writes them, to the parameters 1 to
    // kRowValues of the statement (1 to 11 for a record that is not a song), in the order of its
    // insert: RootId, FileHandle (the stored name), RevisionAdded, DisplayName, DisplayPath,
    // IsFolder, Size, FileType, Usage, DateCreated, DateModified, then a song's columns up to
    // MusicLabelCode (its upload state 0 and the selection among them). The texts are bound without
    // a copy: the record, `fileHandle` and `texts` (the texts made for the row) must outlive the
    // statement's run.
    static constexpr int kRowValues = 46;
    struct RowTexts {
        std::string displayPath;
        std::string albumArt;
    };
    static bool BindRowValues(DatabaseStatement& statement, const XFile& record, unsigned rootId,
                              const char* fileHandle, int revision, bool selected, RowTexts& texts);
    // Whether the live row of a root's file (by the parameters 1 and 2) holds what BindRowValues
    // binds, less what the scan does not read from the file: the revision, the creation time (a
    // file moved in over its name is another inode, not another song), the upload state and the
    // selection. One for songs, one for other records.
    static constexpr const char* kRowHoldsSongSql =
        "select Id from XFILES where RootId = ?1 and FileHandle = ?2 and RevisionDeleted is null and DisplayName is ?4 "
        "and DisplayPath is ?5 and IsFolder is ?6 and Size is ?7 and FileType is ?8 and Usage is ?9 and DateModified "
        "is ?11 and TranscodingType is ?12 and MusicChannels is ?13 and MusicName is ?14 and MusicAlbum is ?15 and "
        "MusicArtist is ?16 and MusicAlbumArtist is ?17 and MusicComposer is ?18 and MusicComment is ?19 and "
        "MusicGenre is ?20 and MusicYear is ?21 and MusicDuration is ?22 and MusicTrackCount is ?23 and "
        "MusicTrackNumber is ?24 and MusicDiscCount is ?25 and MusicDiscNumber is ?26 and MusicCompilation is ?27 "
        "and MusicBitRate is ?28 and MusicSampleRate is ?29 and MusicBpm is ?30 and MusicAlbumArtStart is ?31 and "
        "MusicAlbumArtSize is ?32 and MusicAlbumArtType is ?33 and MusicAlbumArt is ?34 and MusicStart is ?35 and "
        "MusicLength is ?36 and MD5Hash is ?37 and MusicRating is ?38 and MusicPlayCount is ?39 and MusicDateAdded "
        "is ?40 and MusicDatePlayed is ?41 and MusicIsPodcast is ?44 and StoreType is ?45 and MusicLabelCode is ?46";
    static constexpr const char* kRowHoldsOtherSql =
        "select Id from XFILES where RootId = ?1 and FileHandle = ?2 and RevisionDeleted is null and DisplayName is ?4 "
        "and DisplayPath is ?5 and IsFolder is ?6 and Size is ?7 and FileType is ?8 and Usage is ?9 and DateModified "
        "is ?11 and MusicName is null";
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

    PendingHashListings _pendingListings;
    UpdateBatch _batch{_lock};
    UpdateBatch _transfers{_lock, UpdateBatch::Owner::Shared};
    std::atomic<bool> _shareTransferCommits{false};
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
        int entriesDeleted;
    };
    std::vector<ClosedRevision> _closedRevisions;
};

// The handle of a transfer's operation: a write (the hash listing of a revision, the service's
// answers, a revision marked uploaded, the handover, an upload's session and end, a playlist's ids)
// or a read that decides about a song (its look-up by audio hash, whether it still waits for its
// upload, whether a revision is marked, a revision's delta). Which connection it is on is decided
// here, as it is made, and it holds the library's lock for its whole life:
// - while the full update's batch is open (and this is not the update's own thread) it is made on
//   the batch's connection (UpdateBatch::JoinableHandle): a write is a savepoint of its own there,
//   committed with the batch at its cut, so that it waits for nobody; a read sees every write
//   joined so far, of any thread. A joined write is lost with the batch when the batch is lost:
//   the batch's parts hear it, and what was stored is made again in the same run (the metadata
//   upload sends the revision again, the engine runs the start's recovery; see FileDatabaseCore's
//   Batch and FileDatabaseUploads::MarkRevisionUploaded);
// - while an update runs otherwise (its own thread, or between its batches) a write borrows a
//   connection of the pool after the batch's cut (the update's own thread commits the batch first),
//   and a read borrows one as it stands;
// - while no update runs a write joins the transfers' batch (FileDatabaseCore::Transfers), which
//   holds the same for the writes after a scan: a savepoint on its connection, committed with the
//   writes of about a second, lost and made again as above; a read is made there while a
//   transaction is open on it, and otherwise borrows a connection as it stands.
class TransferHandle : private FileDatabaseLock::Holder, public DatabaseHandle {
public:
    enum class Access { Write, Read };
    TransferHandle(FileDatabaseCore& core, Access access);
    // A write made on its own while the transfers' batch refuses writes tells it when it was stored.
    ~TransferHandle() override;

private:
    static DatabaseHandle* Route(FileDatabaseCore& core, Access access);

    FileDatabaseCore& _core;
    const bool _onItsOwn;
    const int64_t _changesBefore;
};
