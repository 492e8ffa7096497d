// Roots, the full update of a scan, the per-file decision and the closing of revisions.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "base/GlobalSignals.h"
#include "base/PThreadUtils.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "library/database/FileDatabase.h"

namespace {

// The stored form of a path: its lossless OS name. False (with an error line) when it has none.
bool StoredPath(const ZynFilePath& path, std::string& stored, const char* operation) {
    ZynNativePath native(path);
    if (!native.ok()) {
        ZYN_TRACE(TRACE_ERROR, "%s: path <%s> has no file-system name (error %d)", operation,
                  ZynNativePath::Display(path).c_str(), native.error());
        return false;
    }
    stored = native.str();
    return true;
}

// The hash the update keeps of a row's audio hash (MD5Hash); 0 is kept for none.
uint64_t HashOfAudio(std::string_view md5hash) { return KnownFileTable::NameHash(md5hash) | 1u; }

// Steps a bound statement once and resets it for its next use; true when the step was done.
bool RunOnce(DatabaseStatement& statement, unsigned line, const char* file) {
    const bool done = statement.IsPrepared() && statement.Execute(line, file);
    statement.Rewind();
    return done;
}

}  // namespace

DatabaseStatement& FileDatabase::UpdateStatement(std::unique_ptr<DatabaseStatement>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseStatement>(*_updateDatabaseHandle, sql);
    }
    return *slot;
}

DatabaseQuery& FileDatabase::UpdateQuery(std::unique_ptr<DatabaseQuery>& slot, const char* sql) {
    if (!slot) {
        slot = std::make_unique<DatabaseQuery>(*_updateDatabaseHandle, sql);
    }
    return *slot;
}

bool FileDatabase::OpenBatch() {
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

bool FileDatabase::CommitPendingWrites() {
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

void FileDatabase::AnnounceClosedRevisions() {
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

Database& FileDatabase::GetDatabase() {
    CommitPendingWrites();
    return SqliteDatabase::GetDatabase();
}

void FileDatabase::CloseFullUpdate() {
    FileDatabaseLock::Holder hold(_lock);
    CommitPendingWrites();
    _scanStatements.reset();
    _updateDatabaseHandle.reset();
    _knownFilesValid = false;
    _lock.EndFirstTurns();
}

void FileDatabase::KeepKnownFilesIfCurrent() {
    if (_knownFilesSource.kept && ChangeVersion(kFileListing) == _knownFilesSource.version) {
        return;
    }
    _knownFilesSource.kept = false;
    _knownFiles.Clear();
    _unseenFiles.Clear();
    std::vector<uint64_t>().swap(_knownHashes);
}

namespace {

// How many live rows hold each audio hash: as the update began (its sorted hashes), with the
// update's own changes so far.
class AudioCopies {
public:
    explicit AudioCopies(const std::vector<uint64_t>& begun) : _begun(begun) {}
    int Count(uint64_t hash) const {
        const auto [first, last] = std::equal_range(_begun.begin(), _begun.end(), hash);
        const auto changed = _changes.find(hash);
        return static_cast<int>(last - first) + (changed == _changes.end() ? 0 : changed->second);
    }
    void Change(uint64_t hash, int by) {
        if (hash != 0) {
            _changes[hash] += by;
        }
    }

private:
    const std::vector<uint64_t>& _begun;
    std::unordered_map<uint64_t, int> _changes;
};

// The upload states that count a song uploaded, and those that count it failed (a row without a
// state counts in neither).
bool CountsUploaded(int status) {
    return status == XFILE_UPLOAD_IDENTIFIED || status == XFILE_UPLOAD_UPLOADED || status == XFILE_ALREADY_EXISTS;
}
bool CountsFailed(int status) { return status > XFILE_TO_UPLOAD && !CountsUploaded(status); }
// Whether the upload counts' change counter counts a change of a row in that state (-1 for none):
// any state but none and waiting for the upload.
bool InUploadCounts(int status) { return status != -1 && status != XFILE_TO_UPLOAD; }

}  // namespace

void FileDatabase::CarryOverOwnChanges() {
    const ChangeCounts end = ReadChangeCounts();
    const ChangeCounts& begun = _countsAtUpdateBegin;
    // What the update's own writes counted, counter by counter (ids 1 to 9): an insert or a delete
    // counts a row added or deleted; a stamp or a revival updates the listing's columns and others;
    // each of them counts for the upload counts when the row is in a state they count (a new row
    // waits for its upload and counts nowhere). Playlist entries go with deleted files; the update
    // writes nothing of the download queue (counter 9).
    int64_t own[kChangeCounters] = {};
    for (const OwnChange& change : _ownChanges) {
        if (change.kind == OwnChange::kInserted || change.kind == OwnChange::kDeleted) {
            ++own[0];
        } else {
            ++own[1];
            ++own[6];
        }
        if (InUploadCounts(change.status)) {
            ++own[7];
        }
    }
    own[4] = _ownEntryDeletions;
    auto movedByOthers = [&](unsigned groups) {
        return !_ownChangesFollowed || CountersMoved(begun, end, own, groups);
    };
    const bool arrivesFirst[] = {true, false, false, true};  // by OwnChange::Kind
    auto arrives = [&](const OwnChange& change) { return arrivesFirst[change.kind]; };

    // The counts of distinct audio: a song that comes or goes changes them by what it holds when it
    // is the only live copy of its audio; with other copies the update cannot tell, and they are
    // counted again. `counted` tells a row that counts (as it is after it came, or before it went),
    // `add` changes the count by it (+1 when it came, -1 when it went). The hashes are those read
    // with the known files as the update began.
    auto throughSoleCopies = [&](auto&& counted, auto&& add) {
        AudioCopies copies(_knownHashes);
        for (const OwnChange& change : _ownChanges) {
            const bool comes = arrives(change);
            if (!comes && !change.live) {
                continue;
            }
            if (change.hash != 0 && counted(change)) {
                if (copies.Count(change.hash) != (comes ? 0 : 1)) {
                    return false;
                }
                add(change, comes ? 1 : -1);
            }
            copies.Change(change.hash, comes ? 1 : -1);
        }
        return true;
    };
    const bool copiesKnown = _knownFilesSource.kept;
    if (copiesKnown && !movedByOthers(kFileSelection)) {
        _toUploadCount.Carry(VersionOf(begun, kFileSelection), VersionOf(end, kFileSelection),
                             [&](int& count, const ToUploadInputs& inputs) {
                                 return throughSoleCopies(
                                     [&](const OwnChange& change) {
                                         return change.music && change.fileType > 1 && change.selected &&
                                                change.selectedKnown && change.revisionAdded >= inputs.firstRevision;
                                     },
                                     [&](const OwnChange&, int sign) { count += sign; });
                             });
    }
    if (copiesKnown && !movedByOthers(kUploadCounts)) {
        // A song waiting for its upload counts nowhere, and cannot end another copy's count either.
        // (The engine's writes of a song's state, between passes or during one, move the counts as
        // they write: RememberedCount::Follow. A pass that meets one of them counts again.)
        _uploadCounts.Carry(VersionOf(begun, kUploadCounts), VersionOf(end, kUploadCounts),
                            [&](UploadCounts& counts, const UploadCountInputs& inputs) {
                                return throughSoleCopies(
                                    [&](const OwnChange& change) {
                                        return !change.file.isFolder && change.revisionAdded >= inputs.batchRevision &&
                                               (CountsUploaded(change.status) || CountsFailed(change.status));
                                    },
                                    [&](const OwnChange& change, int sign) {
                                        counts.uploaded += CountsUploaded(change.status) ? sign : 0;
                                        counts.withErrors += CountsFailed(change.status) ? sign : 0;
                                    });
                            });
    }
    // The selection counts count unselected rows, deleted ones too: rows selected that come or go,
    // and rows stamped deleted, change none of them.
    if (!movedByOthers(kFileSelection | kPlaylistItems | kRoots)) {
        _selectionCounts.Carry(
            VersionOf(begun, kFileSelection | kPlaylistItems | kRoots),
            VersionOf(end, kFileSelection | kPlaylistItems | kRoots),
            [&](StatusSignals::FileSelectionDesc&, const SelectionInputs& inputs) {
                const bool byPlaylist = inputs.musicSource == 2 || inputs.musicSource == 3;
                if (byPlaylist && _ownEntryDeletions > 0) {
                    return false;
                }
                for (const OwnChange& change : _ownChanges) {
                    if ((change.kind == OwnChange::kInserted && (!change.selectedKnown || !change.selected)) ||
                        (change.kind == OwnChange::kDeleted && !change.selected) ||
                        (change.kind == OwnChange::kRevived && byPlaylist)) {
                        return false;  // (a revived row's new id is not the one its playlist entries name)
                    }
                }
                return true;
            });
    }
    if (!movedByOthers(kPlaylists | kPlaylistItems)) {
        _playlistItemCount.Carry(VersionOf(begun, kPlaylists | kPlaylistItems),
                                 VersionOf(end, kPlaylists | kPlaylistItems),
                                 [&](int&, const NoInputs&) { return _ownEntryDeletions == 0; });
    }

    // The known files, their hashes and the live songs to watch, with the update's changes applied.
    KnownFilesSource& source = _knownFilesSource;
    if (!source.kept || movedByOthers(kFileListing)) {
        KeepKnownFilesIfCurrent();
        return;
    }
    std::vector<KnownFileTable::Change> paths;
    std::vector<unsigned> added;
    std::vector<unsigned> removed;
    std::vector<uint64_t> addedHashes;
    std::vector<uint64_t> removedHashes;
    for (const OwnChange& change : _ownChanges) {
        if (arrives(change)) {
            paths.push_back({change.key, true, change.file});
            if (source.music && change.music) {
                added.push_back(change.file.id);
            }
            if (change.hash != 0) {
                addedHashes.push_back(change.hash);
            }
            source.anyRow = true;
        } else if (change.live) {
            paths.push_back({change.key, false, {}});
            removed.push_back(change.file.id);
            if (change.hash != 0) {
                removedHashes.push_back(change.hash);
            }
        }
    }
    _knownFiles.Apply(paths);
    _unseenFiles.Update(std::move(added), std::move(removed));
    if (!addedHashes.empty() || !removedHashes.empty()) {
        std::sort(addedHashes.begin(), addedHashes.end());
        std::sort(removedHashes.begin(), removedHashes.end());
        std::vector<uint64_t> kept;
        kept.reserve(_knownHashes.size() + addedHashes.size());
        std::set_difference(_knownHashes.begin(), _knownHashes.end(), removedHashes.begin(), removedHashes.end(),
                            std::back_inserter(kept));
        std::vector<uint64_t> hashes;
        hashes.reserve(kept.size() + addedHashes.size());
        std::merge(kept.begin(), kept.end(), addedHashes.begin(), addedHashes.end(), std::back_inserter(hashes));
        _knownHashes.swap(hashes);
    }
    source.version = VersionOf(end, kFileListing);
    source.revision = _revision;
    source.pendingAdded = 0;
    source.stampedInOpen = false;
}

void FileDatabase::CheckNoOpenStatement() {
#ifndef NDEBUG
    if (_updateDatabaseHandle) {
        const bool statementLeftOpen = _updateDatabaseHandle->HasActiveStatement();
        TRACE_ASSERT(!statementLeftOpen);
    }
#endif
}

unsigned FileDatabase::GetRootIdByDirectory(const RootDirectory& root) {
    FileDatabaseLock::Holder hold(_lock);
    std::string directory;
    if (!StoredPath(root.second, directory, "LocalFileDatabase::GetRootIdByDirectory()")) {
        return 0;
    }
    DatabaseHandle handle(GetDatabase());
    unsigned id = 0;
    if (handle.Query(SqlFormat("select * from ROOTS where Directory == '%q' and RootType == %d and Deleted == 0",
                               directory.c_str(), root.first))) {
        if (handle.NextRow(DB_HERE)) {
            id = static_cast<unsigned>(handle.GetInteger("Id"));
        }
        handle.EndQuery();
    }
    if (id == 0) {
        ZYN_TRACE(TRACE_ERROR,
                  "LocalFileDatabase::GetRootIdByDirectory(): failed to retrieve root directory for <%s> and type %d",
                  directory.c_str(), root.first);
    }
    return id;
}

bool FileDatabase::AddRootDirectory(const RootDirectory& root, bool& undeleted) {
    if (!IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(_lock);
    if (root.second.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddRootDirectory(): cannot add empty directory");
        return false;
    }
    std::string directory;
    if (!StoredPath(root.second, directory, "FileDatabase::AddRootDirectory()")) {
        return false;
    }
    DatabaseHandle handle(GetDatabase());
    int id = 0;
    bool deleted = false;
    if (handle.Query(SqlFormat("select * from ROOTS where Directory == '%q' and RootType == %d", directory.c_str(),
                               root.first))) {
        if (handle.NextRow(DB_HERE)) {
            id = handle.GetInteger("Id");
            deleted = handle.GetInteger("Deleted") != 0;
        }
        handle.EndQuery();
    }
    if (id != 0) {
        TRACE_ASSERT(deleted);
        if (!handle.Execute(SqlFormat("update ROOTS set Deleted = 0 where Id == %d ", id), DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddRootDirectory(): SQL error on update");
            return false;
        }
        undeleted = true;
        return true;
    }
    if (!handle.Execute(SqlFormat("insert into ROOTS (Directory,RootType,Deleted) values('%q',%d,0)", directory.c_str(),
                                  root.first),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddRootDirectory(): SQL error on insert");
        return false;
    }
    undeleted = false;
    return true;
}

bool FileDatabase::RootDeletionUpdate(const RootDirectory& root) {
    if (!IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(_lock);
    static const char kName[] = "FileDatabase::RootDeletionUpdate()";
    const unsigned rootId = GetRootIdByDirectory(root);
    if (rootId == 0) {
        ZYN_TRACE(TRACE_ERROR, "%s: could not find deleted root <%s> and type %d", kName,
                  ZynNativePath::Display(root.second).c_str(), root.first);
        return false;
    }
    const int open = static_cast<int>(_revision + 1);
    const int id = static_cast<int>(rootId);
    DatabaseHandle handle(GetDatabase());
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on BEGIN TRANSACTION", kName);
        return false;
    }
    SqlText record = SqlFormat(
        "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select "
        "Id, RevisionAdded, %d, (case when MusicName is not null then %d else %d end) from "
        "XFILES where RootId = %d and RevisionDeleted is null ",
        open, 1, 0, id);
    ZYN_TRACE(TRACE_DEBUG, "%s: sql=%s", kName, record.c_str());
    if (!handle.Execute(record, DB_HERE) ||
        !handle.Execute(SqlFormat("update XFILES set RevisionDeleted = %d where RootId == %d and RevisionDeleted is "
                                  "null ",
                                  open, id),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        handle.RollbackTransaction();
        return false;
    }
    const int deletionCount = handle.GetChangedRowCount();
    TRACE_ASSERT(deletionCount > 0);
    if (!handle.Execute(
            SqlFormat("delete from FILESTOUPLOAD where XFileId in (select Id from XFILES where RevisionDeleted = %d)",
                      open),
            DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.Execute(
            SqlFormat("delete from LISTITEMS where XFileId in (select Id from XFILES where RevisionDeleted = %d)",
                      open),
            DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error when updating playlist items", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.Execute(SqlFormat("insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, "
                                  "PlaylistDeletions, PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, "
                                  "%d, %d, %d, %d, %d, %d, %d)",
                                  open, 0, deletionCount, 0, 0, 0, 0, static_cast<int>(Now())),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error when inserting new revision", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.Execute(SqlFormat("update ROOTS set Deleted = 1 where Id == %d", id), DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on COMMIT", kName);
        return false;
    }
    _revision = static_cast<unsigned>(open);
    // The rows read for the update's look-ups no longer tell what is live: the rest of the update
    // asks the database.
    _knownFiles.Clear();
    std::vector<uint64_t>().swap(_knownHashes);
    _knownFilesSource.kept = false;
    _knownFilesValid = false;
    ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d after root deletion: xfile +0 -%d", open, deletionCount);
    UpdateUploadCounters();
    EmitSignal2(TheDatabaseSignals.updatedRevision, open, false);
    return true;
}

bool FileDatabase::RecordDeletions(int revision) {
    SqlText sql = SqlFormat(
        "insert or ignore into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select Id, "
        "RevisionAdded, RevisionDeleted, (case when MusicName is not null then %d else %d end) from XFILES where "
        "RevisionDeleted = %d",
        1, 0, revision);
    ZYN_TRACE(TRACE_DEBUG, "%s: sql=%s", "FileDatabase::BeginFullUpdate()", sql.c_str());
    return _updateDatabaseHandle->Execute(sql, DB_HERE);
}

bool FileDatabase::BeginFullUpdate(bool music, bool photo, bool video, bool& emptyDatabase) {
    if (!IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(_lock);
    (void)photo;
    (void)video;
    if (_updateDatabaseHandle) {
        TRACE_ASSERT(false);
        AbortFullUpdate();
        return false;
    }
    _updateDatabaseHandle = std::make_unique<DatabaseHandle>(GetDatabase());
    // The pass comes first on the lock until it closes: the transfers' songs wait their turns.
    _lock.GiveFirstTurnsToThisThread();
    _scanStatements = std::make_unique<ScanStatements>();
    _batchLost = false;
    _updateClosedRevisions = false;
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    _replacedFiles.clear();
    _emptyDatabase = false;
    DatabaseHandle& handle = *_updateDatabaseHandle;

    // Rows an aborted or interrupted update left in the open revision belong to it: the deletion
    // records of rows stamped deleted are completed, and the rows added and the deletions recorded
    // (stamped rows and replaced files alike) are counted, so the next close takes them along.
    // One pass over XFILES counts them and reads what the update needs of the rows there: the live
    // music files to watch for deletion (only music is ever scanned; without a kind there is
    // nothing to watch), every live row for the look-ups of unchanged files with the hashes of their
    // audio, and whether a new database file holds any row at all. When nobody changed what they
    // hold since the last update read them (its own changes were applied to them as it ended), they
    // are taken as they stand.
    const int open = static_cast<int>(_revision + 1);
    _countsAtUpdateBegin = ReadChangeCounts();
    const int64_t version = VersionOf(_countsAtUpdateBegin, kFileListing);
    _ownChanges.clear();
    _ownChangesFollowed = true;
    _ownEntryDeletions = 0;
    ++_refusalRound;  // no refused file met yet
    KnownFilesSource& source = _knownFilesSource;
    if (source.kept && version >= 0 && source.version == version && source.revision == _revision &&
        source.music == music) {
        _knownFiles.ForgetMet();
        _unseenFiles.Restore();
        _pendingAdded = source.pendingAdded;
    } else {
        ++_rowReads.knownFiles;
        source = KnownFilesSource();
        _knownFiles.Clear();
        _unseenFiles.Clear();
        std::vector<uint64_t>().swap(_knownHashes);
        DatabaseQuery rows(handle, (std::string("select ") + kKnownFileColumns + " from XFILES").c_str());
        if (!rows.IsPrepared()) {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
            AbortFullUpdate();
            return false;
        }
        const int idColumn = rows.getColumnIndex("Id");
        const int rootColumn = rows.getColumnIndex("RootId");
        const int pathColumn = rows.getColumnIndex("FileHandle");
        const int folderColumn = rows.getColumnIndex("IsFolder");
        const int sizeColumn = rows.getColumnIndex("Size");
        const int timeColumn = rows.getColumnIndex("DateModified");
        const int addedColumn = rows.getColumnIndex("RevisionAdded");
        const int deletedColumn = rows.getColumnIndex("RevisionDeleted");
        const int musicColumn = rows.getColumnIndex("MusicName");
        const int hashColumn = rows.getColumnIndex("MD5Hash");
        while (rows.NextRow(DB_HERE)) {
            source.anyRow = true;
            const unsigned id = static_cast<unsigned>(rows.GetInteger(idColumn));
            if (rows.GetInteger(addedColumn) == open) {
                ++_pendingAdded;
            }
            if (!rows.IsNull(deletedColumn)) {
                source.stampedInOpen = source.stampedInOpen || rows.GetInteger(deletedColumn) == open;
                continue;
            }
            if (music && !rows.IsNull(musicColumn)) {
                _unseenFiles.Add(id);
            }
            if (!rows.IsNull(hashColumn)) {
                _knownHashes.push_back(HashOfAudio(rows.GetText(hashColumn)));
            }
            _knownFiles.Add(
                static_cast<unsigned>(rows.GetInteger(rootColumn)), rows.GetText(pathColumn),
                {id, rows.GetInteger(folderColumn) != 0, static_cast<uint32_t>(rows.GetInteger64(sizeColumn)),
                 static_cast<uint32_t>(rows.GetInteger64(timeColumn))});
        }
        _unseenFiles.Seal();
        _knownFiles.Seal();
        std::sort(_knownHashes.begin(), _knownHashes.end());
        _knownHashes.shrink_to_fit();
        // Only rows read to the end serve a later update: one that lost a file it never read would
        // never see that file go.
        source.kept = (handle.LastReturnCode() & 0xFF) == SQLITE_DONE && version >= 0;
        source.version = version;
        source.revision = _revision;
        source.music = music;
        source.pendingAdded = _pendingAdded;
    }
    const bool stampedInOpen = source.stampedInOpen;
    const bool anyRow = source.anyRow;
    _knownFilesValid = true;
    _noDownloadedFiles = handle.QueryInteger("select exists(select 1 from FILESALREADYDOWNLOADED)") == 0;
    _emptyDatabase = IsNewDatabase() && !anyRow;
    if (stampedInOpen && !RecordDeletions(open)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
        AbortFullUpdate();
        return false;
    }
    {
        DatabaseQuery deletions(handle, kOpenDeletionsSql);
        _pendingDeleted = deletions.IsPrepared() && deletions.BindInteger(1, open) && deletions.NextRow(DB_HERE)
                              ? static_cast<unsigned>(deletions.GetInteger(0))
                              : 0;
    }
    _openRevisionHasChanges = _pendingAdded + _pendingDeleted > 0;
    // An open revision that an interrupted update left full is closed before anything joins it.
    if (!CloseWhenFull(false)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
        AbortFullUpdate();
        return false;
    }
    emptyDatabase = _emptyDatabase;
    CheckNoOpenStatement();
    return true;
}

bool FileDatabase::CloseWhenFull(bool newRoot) {
    if (_pendingAdded + _pendingDeleted >= _maxChangePerDelta) {
        return closePendingRevision(newRoot);
    }
    return true;
}

bool FileDatabase::IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                                int64_t modificationTime, uint32_t size, bool isFolder) {
    FileDatabaseLock::Holder hold(_lock);
    // The stored form is made only when the answer needs a look-up.
    std::string stored;
    const bool lookUp = _updateDatabaseHandle && (isFolder || size != 0) && !_emptyDatabase && !newRoot;
    if (lookUp && !StoredPath(path, stored, "FileDatabase::IsFileToBeScannedAndInserted()")) {
        return false;
    }
    return IsStoredFileToBeScannedAndInserted(rootId, newRoot, stored, modificationTime, size, isFolder);
}

bool FileDatabase::IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& stored,
                                                      int64_t modificationTime, uint32_t size, bool isFolder) {
    return Verdict(rootId, newRoot, stored, modificationTime, size, isFolder, nullptr) == FileVerdict::Read;
}

FileVerdict FileDatabase::AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& stored,
                                             int64_t modificationTime, uint32_t size, XFileErrorReason& reason) {
    return Verdict(rootId, newRoot, stored, modificationTime, size, false, &reason);
}

void FileDatabase::AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                                       const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts) {
    FileDatabaseLock::Holder hold(_lock);
    verdicts.assign(files.size(), FileVerdict::Read);
    if (!_updateDatabaseHandle || _emptyDatabase || newRoot) {
        return;  // every file asked on its own
    }
    // Only what Verdict would answer from memory is answered here, in the same order of questions:
    // the known files first, then (for a path they do not hold) the refused ones.
    const KnownFileTable::Folder* folder = _knownFilesValid ? _knownFiles.FolderOf(rootId, storedFolder) : nullptr;
    std::string stored;
    for (size_t i = 0; i < files.size(); ++i) {
        const ListedFile& file = files[i];
        if (file.size == 0) {
            continue;
        }
        KnownFileTable::File known;
        if (folder != nullptr && _knownFiles.MeetInFolder(folder, file.name, known)) {
            if (!known.isFolder && known.size == file.size && known.modified == static_cast<uint32_t>(file.modified)) {
                _unseenFiles.Remove(known.id);
                verdicts[i] = FileVerdict::Unchanged;
            }
            continue;  // met: changed, it is asked of the database
        }
        if (_refusals.empty()) {
            continue;
        }
        stored.assign(storedFolder);
        if (!stored.empty()) {
            stored += '/';
        }
        stored.append(file.name);
        const auto refused = _refusals.find(RefusalKey(rootId, stored));
        XFileErrorReason reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;  // the failure recorded says it
        if (refused != _refusals.end() && RefusedAgain(refused->second, file.size, file.modified, reason)) {
            verdicts[i] = FileVerdict::Refused;
        }
    }
}

const std::string& FileDatabase::RefusalKey(unsigned rootId, const std::string& stored) {
    _refusalKey.assign(reinterpret_cast<const char*>(&rootId), sizeof rootId);
    _refusalKey += stored;
    return _refusalKey;
}

FileVerdict FileDatabase::Verdict(unsigned rootId, bool newRoot, const std::string& stored, int64_t modificationTime,
                                  uint32_t size, bool isFolder, XFileErrorReason* reason) {
    FileDatabaseLock::Holder hold(_lock);
    static const char kName[] = "FileDatabase::IsFileToBeScannedAndInserted()";
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle) {
        return FileVerdict::Unchanged;
    }
    // An empty file is never read, also on a new root or an empty database.
    if (!isFolder && size == 0) {
        return FileVerdict::Unchanged;
    }
    if (_emptyDatabase || newRoot) {
        return FileVerdict::Read;
    }
    if (isFolder) {
        modificationTime = 0;
        size = 0;
    }
    // An unchanged live file is known from the rows read when the update began; any other answer
    // (a file new, changed or come back) comes from the database itself.
    KnownFileTable::File known;
    if (_knownFilesValid && _knownFiles.Meet(rootId, stored, known)) {
        // Each path is met once; a second meeting asks the database.
        if (known.isFolder == isFolder && known.size == size && known.modified == static_cast<uint32_t>(modificationTime)) {
            _unseenFiles.Remove(known.id);
            return FileVerdict::Unchanged;
        }
    }
    // A file the readers refused before is not read again while it stays as it was then: it has no
    // row, and reading it would only refuse it again.
    if (reason != nullptr && !_refusals.empty()) {
        const auto refused = _refusals.find(RefusalKey(rootId, stored));
        if (refused != _refusals.end()) {
            if (RefusedAgain(refused->second, size, modificationTime, *reason)) {
                return FileVerdict::Refused;
            }
            _refusals.erase(refused);  // changed: it is read again, and refused again or not
        }
    }
    if (!OpenBatch()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return FileVerdict::Unchanged;
    }
    ScanStatements& statements = *_scanStatements;
    DatabaseQuery& lookup = UpdateQuery(statements.lookup, kLookUpFileSql);
    if (!lookup.IsPrepared() || !lookup.BindInteger(1, static_cast<int>(rootId)) || !lookup.BindText(2, stored)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return FileVerdict::Unchanged;
    }
    if (!lookup.NextRow(DB_HERE)) {
        lookup.Rewind();
        return FileVerdict::Read;
    }
    const int id = lookup.GetInteger("Id");
    const int revisionAdded = lookup.GetInteger("RevisionAdded");
    const bool live = lookup.IsNull("RevisionDeleted");
    const bool storedFolder = lookup.GetInteger("IsFolder") != 0;
    const uint32_t storedSize = static_cast<uint32_t>(lookup.GetInteger64("Size"));
    const uint32_t storedTime = static_cast<uint32_t>(lookup.GetInteger64("DateModified"));
    const int mediaType = lookup.GetInteger("MediaType");
    // What the counts read of the row, should it go or come back.
    OwnChange row;
    row.live = live;
    row.music = mediaType != 0;
    row.selected = lookup.GetInteger("MusicUploadSelected") != 0;
    row.fileType = lookup.GetInteger("FileType");
    row.status = lookup.IsNull("MusicUploadStatus") ? -1 : lookup.GetInteger("MusicUploadStatus");
    row.revisionAdded = revisionAdded;
    row.hash = lookup.IsNull("MD5Hash") ? 0 : HashOfAudio(lookup.GetText(lookup.getColumnIndex("MD5Hash")));
    row.key = _knownFiles.KeyOf(rootId, stored);
    row.file = {static_cast<unsigned>(id), storedFolder, storedSize, storedTime};
    lookup.Rewind();

    // The file keeps times as 32-bit values: compare in that form, so times past 2038 match too.
    const bool unchanged =
        storedFolder == isFolder && storedSize == size && storedTime == static_cast<uint32_t>(modificationTime);
    const int open = static_cast<int>(_revision + 1);
    if (unchanged && live) {
        _unseenFiles.Remove(static_cast<unsigned>(id));
        return FileVerdict::Unchanged;
    }
    if (unchanged) {
        // The file came back: its row lives again under a new id in the open revision.
        DatabaseStatement& bump =
            UpdateStatement(statements.bumpSequence, "update sqlite_sequence set seq = seq + 1 where name = 'XFILES' ");
        DatabaseQuery& newId = UpdateQuery(statements.newId, "select seq from sqlite_sequence where name = 'XFILES'");
        DatabaseStatement& revive =
            UpdateStatement(statements.revive,
                            "update XFILES set  Id = (select seq from sqlite_sequence where name = 'XFILES'),  "
                            "RevisionAdded = ?1,  RevisionDeleted = null  where Id == ?2 ");
        DatabaseStatement& uncount =
            UpdateStatement(statements.uncount, "update REVISIONS set Additions = Additions - 1 where Revision == ?1 ");
        if (!RunOnce(bump, DB_HERE) || !newId.IsPrepared() || !newId.NextRow(DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return FileVerdict::Unchanged;
        }
        row.file.id = static_cast<unsigned>(newId.GetInteger64(0));
        newId.Rewind();
        if (!revive.IsPrepared() || !revive.BindInteger(1, open) || !revive.BindInteger(2, id) ||
            !RunOnce(revive, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return FileVerdict::Unchanged;
        }
        row.kind = OwnChange::kRevived;
        row.live = true;
        row.revisionAdded = open;
        FollowOwnChange(row, _updateDatabaseHandle->GetChangedRowCount());
        if (!uncount.IsPrepared() || !uncount.BindInteger(1, revisionAdded) || !RunOnce(uncount, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return FileVerdict::Unchanged;
        }
        ZYN_TRACE(TRACE_DEBUG, "%s: Undeleted entry for file <%d,%s> old id=%d", kName, static_cast<int>(rootId),
                  stored.c_str(), id);
        ++_pendingAdded;
        _openRevisionHasChanges = true;
        CloseWhenFull(false);
        CheckNoOpenStatement();
        return FileVerdict::Unchanged;
    }
    if (live) {
        DatabaseStatement& record = UpdateStatement(
            statements.recordDeletion,
            "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) values(?1, ?2, ?3, ?4) ");
        if (!record.IsPrepared() || !record.BindInteger(1, id) || !record.BindInteger(2, revisionAdded) ||
            !record.BindInteger(3, open) || !record.BindInteger(4, mediaType) || !RunOnce(record, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return FileVerdict::Unchanged;
        }
        ++_pendingDeleted;
        _openRevisionHasChanges = true;
        _unseenFiles.Remove(static_cast<unsigned>(id));
        _replacedFiles.insert({rootId, stored});
    }
    DatabaseStatement& deleteRow = UpdateStatement(statements.deleteRow, "delete from XFILES where Id = ?1");
    DatabaseStatement& unqueue = UpdateStatement(statements.unqueue, "delete from FILESTOUPLOAD where XFileId = ?1");
    if (!deleteRow.IsPrepared() || !deleteRow.BindInteger(1, id) || !RunOnce(deleteRow, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return FileVerdict::Unchanged;
    }
    row.kind = OwnChange::kDeleted;
    FollowOwnChange(row, _updateDatabaseHandle->GetChangedRowCount());
    if (!unqueue.IsPrepared() || !unqueue.BindInteger(1, id) || !RunOnce(unqueue, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return FileVerdict::Unchanged;
    }
    ZYN_TRACE(TRACE_DEBUG, "%s: Deleted entry for modified file <%d,%s> id=%d", kName, static_cast<int>(rootId),
              stored.c_str(), id);
    if (!CloseWhenFull(false)) {
        return FileVerdict::Unchanged;
    }
    CheckNoOpenStatement();
    return FileVerdict::Read;
}

void FileDatabase::FollowOwnChange(const OwnChange& change, int changedRows) {
    // One row each: the statements that make them change one row by its id (a statement that
    // changed none or several is not followed, nor is anything once the list is full).
    if (!_ownChangesFollowed || changedRows != 1 || _ownChanges.size() >= kMaxOwnChanges) {
        _ownChangesFollowed = false;
        std::vector<OwnChange>().swap(_ownChanges);
        return;
    }
    _ownChanges.push_back(change);
}

unsigned FileDatabase::InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                                  bool selected) {
    FileDatabaseLock::Holder hold(_lock);
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle || !record) {
        return 0;
    }
    if (!OpenBatch()) {
        return 0;
    }
    const int open = static_cast<int>(_revision + 1);
    unsigned id = static_cast<unsigned>(insertXFile(*_updateDatabaseHandle, *record, rootId, path, open, selected));
    if (id != 0) {
        const int changedRows = _updateDatabaseHandle->GetChangedRowCount();
        OwnChange row;
        row.kind = OwnChange::kInserted;
        row.music = record->GetMediaType() == XMEDIA_TYPE_MUSIC;
        // Only a song's row is written with its selection; any other takes the column's default.
        row.selected = selected;
        row.selectedKnown = row.music;
        row.fileType = static_cast<int>(record->fileType);
        row.status = row.music ? static_cast<int>(XFILE_TO_UPLOAD) : -1;
        row.revisionAdded = open;
        row.hash = row.music ? HashOfAudio(record->Music().md5hash) : 0;
        row.key = _knownFiles.KeyOf(rootId, ZynNativePath(path).str());
        row.file = {id, record->isFolder, record->size, record->dateModified};
        FollowOwnChange(row, changedRows);
        ++_pendingAdded;
        _openRevisionHasChanges = true;
        if (!CloseWhenFull(newRoot)) {
            id = 0;
        }
    }
    CheckNoOpenStatement();
    return id;
}

bool FileDatabase::InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record, XFileErrorReason reason) {
    FileDatabaseLock::Holder hold(_lock);
    record.reset();
    std::string stored;
    return StoredPath(path, stored, "InsertScanFailure()") && RecordScanFailure(stored, reason);
}

bool FileDatabase::RefusedAgain(Refusal& refusal, uint32_t size, int64_t modificationTime, XFileErrorReason& reason) {
    if (refusal.metRound == _refusalRound || refusal.size != size ||
        refusal.modified != static_cast<uint32_t>(modificationTime)) {
        return false;
    }
    refusal.metRound = _refusalRound;
    reason = refusal.reason;
    // Its failure row as the last pass recorded it, when the table still holds it: no look-up.
    if (_failureRowsHeld && refusal.row != nullptr && refusal.rowGeneration == _failureRowsGeneration &&
        refusal.row->recordedRound != _failureRound) {
        refusal.row->recordedRound = _failureRound;
        ++_failureRowsRecorded;
        return true;
    }
    RecordScanFailure(refusal.failurePath, refusal.reason, &refusal.row);
    refusal.rowGeneration = _failureRowsGeneration;
    return true;
}

bool FileDatabase::RecordScanFailure(const std::string& stored, XFileErrorReason reason, FailureRow** recorded) {
    FileDatabaseLock::Holder hold(_lock);
    if (recorded != nullptr) {
        *recorded = nullptr;
    }
    // A failure the table holds already, not yet recorded by this pass, stays as it is.
    if (_failureRowsHeld) {
        auto [first, last] = _failureRows.equal_range(stored);
        for (auto it = first; it != last; ++it) {
            if (it->second.reason == static_cast<int>(reason) && it->second.recordedRound != _failureRound) {
                it->second.recordedRound = _failureRound;
                ++_failureRowsRecorded;
                if (recorded != nullptr) {
                    *recorded = &it->second;
                }
                return true;
            }
        }
    }
    int64_t rowid = 0;
    if (_updateDatabaseHandle) {
        // During a scan the failure joins the update's batch.
        DatabaseStatement& insert = UpdateStatement(_scanStatements->scanFailure,
                                                    "insert into SCANFAILURES (FilePath, ErrorReason) values (?1, ?2)");
        if (!OpenBatch() || !insert.IsPrepared() || !insert.BindText(1, stored) ||
            !insert.BindInteger(2, static_cast<int>(reason)) || !RunOnce(insert, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "InsertScanFailure(): SQL error");
            ForgetFailureRows();
            return false;
        }
        rowid = sqlite3_last_insert_rowid(_updateDatabaseHandle->Connection());
    } else {
        DatabaseHandle handle(GetDatabase());
        if (!handle.Execute(SqlFormat("insert into SCANFAILURES (FilePath, ErrorReason) values ('%q', %d)",
                                      stored.c_str(), static_cast<int>(reason)),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "InsertScanFailure(): SQL error");
            ForgetFailureRows();
            return false;
        }
        rowid = sqlite3_last_insert_rowid(handle.Connection());
    }
    if (_failureRowsHeld) {
        const auto row = _failureRows.emplace(stored, FailureRow{static_cast<int>(reason), rowid, _failureRound});
        ++_failureRowsRecorded;
        if (recorded != nullptr) {
            *recorded = &row->second;
        }
    }
    return true;
}

bool FileDatabase::RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                              std::unique_ptr<XFile> record, XFileErrorReason reason) {
    FileDatabaseLock::Holder hold(_lock);
    const uint32_t size = record ? record->size : 0;
    const uint32_t modified = record ? record->dateModified : 0;
    record.reset();
    std::string failurePath;
    FailureRow* row = nullptr;
    if (!StoredPath(fullPath, failurePath, "InsertScanFailure()") || !RecordScanFailure(failurePath, reason, &row)) {
        return false;
    }
    const ZynNativePath stored(path);
    if (_updateDatabaseHandle && stored.ok()) {
        _refusals[RefusalKey(rootId, stored.str())] =
            Refusal{size, modified, reason, _refusalRound, std::move(failurePath), row, _failureRowsGeneration};
    }
    return true;
}

void FileDatabase::ForgetFailureRows() {
    // The table may hold rows this process does not know of: the next pass empties it first.
    _failureRowsHeld = false;
    _failureRows.clear();
    _failureRowsRecorded = 0;
    ++_failureRowsGeneration;
}

void FileDatabase::ClearScanFailures() {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    ForgetFailureRows();
    // An empty table is left as it is: emptying it again would still write to the file, and the
    // pass would not be one that writes nothing.
    {
        DatabaseQuery any(handle, "select exists(select 1 from SCANFAILURES)");
        if (any.IsPrepared() && any.NextRow(DB_HERE) && any.GetInteger(0) == 0) {
            _failureRowsHeld = true;
            return;
        }
    }
    if (!handle.Execute("delete from SCANFAILURES", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::ClearScanFailures(): SQL error");
        return;
    }
    _failureRowsHeld = true;
}

void FileDatabase::BeginScanFailures() {
    FileDatabaseLock::Holder hold(_lock);
    if (!_failureRowsHeld) {
        ClearScanFailures();
        return;
    }
    ++_failureRound;  // none recorded yet
    _failureRowsRecorded = 0;
}

void FileDatabase::EndScanFailures(bool passFailed) {
    FileDatabaseLock::Holder hold(_lock);
    if (passFailed) {
        ForgetFailureRows();
    }
    if (!_failureRowsHeld) {
        return;
    }
    if (_failureRowsRecorded == _failureRows.size()) {
        return;  // every one recorded again
    }
    std::vector<int64_t> gone;
    for (const auto& [key, row] : _failureRows) {
        if (row.recordedRound != _failureRound) {
            gone.push_back(row.rowid);
        }
    }
    if (gone.empty()) {
        return;
    }
    // The failures this pass did not record again: their files were read and taken, changed, or
    // are no longer there.
    DatabaseHandle handle(GetDatabase());
    bool removed = handle.BeginTransaction();
    {
        DatabaseStatement remove(handle, kRemoveScanFailureSql);
        for (size_t i = 0; removed && i < gone.size(); ++i) {
            removed = remove.IsPrepared() && remove.BindInteger64(1, gone[i]) && RunOnce(remove, DB_HERE);
        }
    }
    if (!removed || !handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::ClearScanFailures(): SQL error");
        ForgetFailureRows();
        return;
    }
    for (auto it = _failureRows.begin(); it != _failureRows.end();) {
        it = it->second.recordedRound == _failureRound ? std::next(it) : _failureRows.erase(it);
    }
    ++_failureRowsGeneration;
}

bool FileDatabase::EndFullUpdate() {
    FileDatabaseLock::Holder hold(_lock);
    static const char kName[] = "FileDatabase::EndFullUpdate()";
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle) {
        return false;
    }
    DatabaseHandle& handle = *_updateDatabaseHandle;
    // An update with nothing left to write takes no write lock to end.
    bool ok = _batchLost || !_unseenFiles.Empty() || _openRevisionHasChanges ? OpenBatch() : true;
    bool shuttingDown = false;
    {
        // Each file not met is stamped deleted in the open revision with its deletion record, and
        // what the known files and the counts read of it is kept, for the end of the update.
        ScanStatements& statements = *_scanStatements;
        DatabaseQuery& facts = UpdateQuery(statements.removedRow, kRemovedFileSql);
        DatabaseStatement stamp(handle, kStampDeletedSql);
        static const char kRecordRemoval[] =
            "insert or ignore into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) values (?1, "
            "?2, ?3, ?4)";
        DatabaseStatement& record = UpdateStatement(statements.recordRemoval, kRecordRemoval);
        DatabaseStatement unqueue(handle, "delete FROM FILESTOUPLOAD where XfileId = ?");
        if (!facts.IsPrepared() || !stamp.IsPrepared() || !record.IsPrepared() || !unqueue.IsPrepared()) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            ok = false;
        }
        // Steps and resets one statement of the loop once bound; false, the failing step named, when
        // any of it failed.
        auto run = [&](DatabaseStatement& statement, bool bound) {
            if (!bound) {
                ZYN_TRACE(TRACE_ERROR, "%s: SQL error on Bind()", kName);
                return false;
            }
            if (!statement.Execute(DB_HERE)) {
                ZYN_TRACE(TRACE_ERROR, "%s: SQL error on Execute()", kName);
                return false;
            }
            if (!statement.Reset()) {
                ZYN_TRACE(TRACE_ERROR, "%s: SQL error on Reset", kName);
                return false;
            }
            return true;
        };
        const std::vector<unsigned> unseen = _unseenFiles.Remaining();
        for (auto it = unseen.begin(); ok && it != unseen.end(); ++it) {
            if (_owner.MustShutdown()) {
                shuttingDown = true;
                break;
            }
            const int id = static_cast<int>(*it);
            if (!OpenBatch()) {
                ok = false;
                break;
            }
            const int open = static_cast<int>(_revision + 1);
            OwnChange row;
            row.kind = OwnChange::kStamped;
            const bool found = facts.BindInteger(1, id) && facts.NextRow(DB_HERE);
            if (found) {
                row.live = facts.IsNull("RevisionDeleted");
                row.music = facts.GetInteger("MediaType") != 0;
                row.selected = facts.GetInteger("MusicUploadSelected") != 0;
                row.fileType = facts.GetInteger("FileType");
                row.status = facts.IsNull("MusicUploadStatus") ? -1 : facts.GetInteger("MusicUploadStatus");
                row.revisionAdded = facts.GetInteger("RevisionAdded");
                row.hash = facts.IsNull("MD5Hash") ? 0 : HashOfAudio(facts.GetText(facts.getColumnIndex("MD5Hash")));
                row.key = _knownFiles.KeyOf(static_cast<unsigned>(facts.GetInteger("RootId")),
                                            facts.GetText(facts.getColumnIndex("FileHandle")));
                row.file = {static_cast<unsigned>(id), facts.GetInteger("IsFolder") != 0,
                            static_cast<uint32_t>(facts.GetInteger64("Size")),
                            static_cast<uint32_t>(facts.GetInteger64("DateModified"))};
            }
            facts.Rewind();
            if (!run(stamp, stamp.BindInteger(1, open) && stamp.BindInteger(2, id))) {
                ok = false;
                break;
            }
            const int stamped = _updateDatabaseHandle->GetChangedRowCount();
            FollowOwnChange(row, found ? stamped : 0);
            if (found && stamped == 1 &&
                !run(record, record.BindInteger(1, id) && record.BindInteger(2, row.revisionAdded) &&
                                 record.BindInteger(3, open) && record.BindInteger(4, row.music ? 1 : 0))) {
                ok = false;
                break;
            }
            if (!run(unqueue, unqueue.BindInteger(1, id))) {
                ok = false;
                break;
            }
            ++_pendingDeleted;
            _openRevisionHasChanges = true;
            if (_pendingAdded + _pendingDeleted >= _maxChangePerDelta) {
                ZYN_TRACE(TRACE_DEBUG, "%s: sql=%s", kName, kRecordRemoval);
                if (!closePendingRevision(false)) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
                    ok = false;
                    break;
                }
            }
        }
    }
    if (shuttingDown) {
        ok = false;
    } else if (ok && _openRevisionHasChanges && !closePendingRevision(false)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        ok = false;
    }
    // What is written stays: rows stamped before a shutdown are taken along by the next update.
    CloseFullUpdate();
    if (_batchLost) {
        ok = false;
    }
    if (ok) {
        CarryOverOwnChanges();
        // The files refused before that this update did not meet are gone or were not reached.
        for (auto it = _refusals.begin(); it != _refusals.end();) {
            it = it->second.metRound == _refusalRound ? std::next(it) : _refusals.erase(it);
        }
    } else {
        KeepKnownFilesIfCurrent();
    }
    _ownChanges.clear();
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    _replacedFiles.clear();
    // Counted again only when the update changed rows the counts read: new rows wait for their
    // upload and count nowhere.
    UpdateUploadCounters();
    return ok;
}

void FileDatabase::AbortFullUpdate() {
    // The rows written so far stay (committed), as the next update expects.
    CloseFullUpdate();
    KeepKnownFilesIfCurrent();
    _ownChanges.clear();
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    _replacedFiles.clear();
}

bool FileDatabase::IsFullUpdateOpen() {
    FileDatabaseLock::Holder hold(_lock);
    return _updateDatabaseHandle != nullptr;
}

bool FileDatabase::OpenRevisionHasChanges() {
    FileDatabaseLock::Holder hold(_lock);
    return _openRevisionHasChanges;
}

bool FileDatabase::closePendingRevision(bool newRoot) {
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_updateDatabaseHandle) {
        return false;
    }
    if (_pendingAdded == 0 && _pendingDeleted == 0) {
        return true;
    }
    DatabaseHandle& handle = *_updateDatabaseHandle;
    // The revision row joins the batch that holds the revision's last rows, however old it is: a
    // commit between them would leave a whole revision's rows without their revision row.
    if (!handle.InTransaction() && !OpenBatch()) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return false;
    }
    const int open = static_cast<int>(_revision + 1);
    if (_pendingDeleted > 0) {
        if (!handle.Execute(SqlFormat("delete from LISTITEMS where XFileId in (select XFileId from XFILEDELETIONS "
                                      "where RevisionDeleted == %d)",
                                      open),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error when updating playlist items");
            return false;
        }
        _ownEntryDeletions += handle.GetChangedRowCount();
    }
    DatabaseStatement& insert =
        UpdateStatement(_scanStatements->insertRevision,
                        "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
                        "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(?1, ?2, ?3, 0, 0, 0, 0, ?4)");
    if (!insert.IsPrepared() || !insert.BindInteger(1, open) ||
        !insert.BindInteger(2, static_cast<int>(_pendingAdded)) ||
        !insert.BindInteger(3, static_cast<int>(_pendingDeleted)) ||
        !insert.BindInteger(4, static_cast<int>(Now())) || !RunOnce(insert, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return false;
    }
    // The revision row commits with the batch that holds the last rows of its revision; the
    // revision is announced once that batch has committed, before anyone hears of it.
    _revision = static_cast<unsigned>(open);
    _updateClosedRevisions = true;
    _closedRevisions.push_back(
        ClosedRevision{open, static_cast<int>(_pendingAdded), static_cast<int>(_pendingDeleted), newRoot});
    _pendingAdded = 0;
    _pendingDeleted = 0;
    _openRevisionHasChanges = false;
    return true;
}
