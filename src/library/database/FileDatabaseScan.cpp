// The pass of a full update: roots, the files it inserts, its end and the closing of revisions.
#include "library/database/FileDatabaseScan.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/GlobalSignals.h"
#include "base/PThreadUtils.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "library/database/ScanRowSteps.h"
#include "library/database/SongHashListing.h"

// The groups of rows the change counters count.
using enum FileDatabaseChangeCounters::ChangeGroup;

using scan_rows::HashOfAudio;
using scan_rows::RunOnce;
using scan_rows::StoredPath;

FileDatabaseScan::FileDatabaseScan(FileDatabaseCore& core, FileDatabaseChangeCounters& counters,
                                   FileDatabaseCounts& counts, FileDatabaseScanFailures& failures)
    : _core(core), _counters(counters), _counts(counts), _scanFailures(failures) {
    Core().Batch().Register(
        {.begun = nullptr, .committed = nullptr, .lost = nullptr, .releaseStatements = [this] { _statements = {}; }});
}

void FileDatabaseScan::CloseFullUpdate() {
    FileDatabaseLock::Holder hold(Core().Lock());
    Core().Batch().Close();
    _known.valid = false;
    Core().Lock().EndFirstTurns();
}

void FileDatabaseScan::CheckNoOpenStatement() {
#ifndef NDEBUG
    if (Core().Batch().Running()) {
        const bool statementLeftOpen = Core().Batch().Handle().HasActiveStatement();
        TRACE_ASSERT(!statementLeftOpen);
    }
#endif
}

unsigned FileDatabaseScan::GetRootIdByDirectory(const RootDirectory& root) {
    FileDatabaseLock::Holder hold(Core().Lock());
    std::string directory;
    if (!StoredPath(root.second, directory, "LocalFileDatabase::GetRootIdByDirectory()")) {
        return 0;
    }
    DatabaseHandle handle(Core().GetDatabaseToRead());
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

bool FileDatabaseScan::AddRootDirectory(const RootDirectory& root, bool& undeleted) {
    if (!Core().IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(Core().Lock());
    if (root.second.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddRootDirectory(): cannot add empty directory");
        return false;
    }
    std::string directory;
    if (!StoredPath(root.second, directory, "FileDatabase::AddRootDirectory()")) {
        return false;
    }
    DatabaseHandle handle(Core().GetDatabase());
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

bool FileDatabaseScan::RootDeletionUpdate(const RootDirectory& root) {
    if (!Core().IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(Core().Lock());
    static const char kName[] = "FileDatabase::RootDeletionUpdate()";
    const unsigned rootId = GetRootIdByDirectory(root);
    if (rootId == 0) {
        ZYN_TRACE(TRACE_ERROR, "%s: could not find deleted root <%s> and type %d", kName,
                  ZynNativePath::Display(root.second).c_str(), root.first);
        return false;
    }
    DatabaseHandle handle(Core().GetDatabase());
    const int open = static_cast<int>(Core().OpenRevision());
    const int id = static_cast<int>(rootId);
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
    if (!handle.Execute(SqlFormat("insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, "
                                  "PlaylistDeletions, PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, "
                                  "%d, %d, %d, %d, %d, %d, %d)",
                                  open, 0, deletionCount, 0, 0, 0, 0, static_cast<int>(Core().Now())),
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
    // The playlist entries of the root's files follow in revisions of their own (committed with
    // the root's): the upload sends them as deletions of entries.
    FileDatabaseCore::RevisionClaim claim(Core());
    Core().CloseRevision();
    std::vector<std::pair<int, int>> entryRevisions;
    int64_t entries = 0;
    if (!DeleteEntriesOfDeletedFiles(handle, open, entries, [this, &entryRevisions](int revision, int count) {
            entryRevisions.emplace_back(revision, count);
            Core().CloseRevision();
            return true;
        })) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error when updating playlist items", kName);
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on COMMIT", kName);
        return false;
    }
    claim.Committed();
    // The rows read for the update's look-ups no longer tell what is live: the rest of the update
    // asks the database.
    _known.table.Clear();
    std::vector<uint64_t>().swap(_known.hashes);
    _known.source.kept = false;
    _known.valid = false;
    ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d after root deletion: xfile +0 -%d", open, deletionCount);
    _counts.UpdateUploadCounters();
    EmitSignal2(TheDatabaseSignals.updatedRevision, open, false);
    for (const auto& [revision, count] : entryRevisions) {
        ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d after root deletion: plitems +0 -%d", revision, count);
        EmitSignal2(TheDatabaseSignals.updatedRevision, revision, false);
    }
    return true;
}

bool FileDatabaseScan::RecordDeletions(int revision) {
    SqlText sql = SqlFormat(
        "insert or ignore into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select Id, "
        "RevisionAdded, RevisionDeleted, (case when MusicName is not null then %d else %d end) from XFILES where "
        "RevisionDeleted = %d",
        1, 0, revision);
    ZYN_TRACE(TRACE_DEBUG, "%s: sql=%s", "FileDatabase::BeginFullUpdate()", sql.c_str());
    return Core().Batch().Handle().Execute(sql, DB_HERE);
}

bool FileDatabaseScan::BeginFullUpdate(bool music, bool photo, bool video, bool& emptyDatabase) {
    if (!Core().IsInitialized()) {
        return false;
    }
    FileDatabaseLock::Holder hold(Core().Lock());
    (void)photo;
    (void)video;
    if (Core().Batch().Running()) {
        TRACE_ASSERT(false);
        AbortFullUpdate();
        return false;
    }
    // The files refused at earlier starts, unless read already (a failure only costs them a read).
    _scanFailures.LoadRefusals();
    // The transfers' writes so far go into the file first; from here on they join the update's batch.
    Core().Transfers().Close();
    Core().Batch().Start(Core().GetDatabase());
    // The pass comes first on the lock until it closes: the transfers' songs wait their turns.
    Core().Lock().GiveFirstTurnsToThisThread();
    _updateClosedRevisions = false;
    _open = {};
    _replacedFiles.clear();
    _emptyDatabase = false;
    DatabaseHandle& handle = Core().Batch().Handle();

    // Rows an aborted or interrupted update left in the open revision belong to it: the deletion
    // records of rows stamped deleted are completed, and the rows added and the deletions recorded
    // (stamped rows and replaced files alike) are counted, so the next close takes them along.
    // One pass over XFILES counts them and reads what the update needs of the rows there: the live
    // music files to watch for deletion (only music is ever scanned; without a kind there is
    // nothing to watch), every live row for the look-ups of unchanged files with the hashes of their
    // audio, and whether a new database file holds any row at all. When nobody changed what they
    // hold since the last update read them (its own changes were applied to them as it ended), they
    // are taken as they stand.
    const int open = static_cast<int>(Core().OpenRevision());
    _countsAtUpdateBegin = _counters.ReadChangeCounts();
    const int64_t version = FileDatabaseChangeCounters::VersionOf(_countsAtUpdateBegin, kFileListing);
    _own.changes.clear();
    _own.followed = true;
    _own.entryDeletions = 0;
    _scanFailures.BeginRefusalRound();
    UpdateKnownFiles::Source& source = _known.source;
    if (source.kept && version >= 0 && source.version == version && source.revision == Core().GetCurrentRevision() &&
        source.music == music) {
        _known.table.ForgetMet();
        _known.unseen.Restore();
        _open.added = source.pendingAdded;
    } else {
        _counts.KnownFilesRead();
        source = UpdateKnownFiles::Source();
        _known.table.Clear();
        _known.unseen.Clear();
        std::vector<uint64_t>().swap(_known.hashes);
        DatabaseQuery rows(
            handle, (std::string("select ") + FileDatabaseChangeCounters::kKnownFileColumns + " from XFILES").c_str());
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
                ++_open.added;
            }
            if (!rows.IsNull(deletedColumn)) {
                source.stampedInOpen = source.stampedInOpen || rows.GetInteger(deletedColumn) == open;
                continue;
            }
            if (music && !rows.IsNull(musicColumn)) {
                _known.unseen.Add(id);
            }
            if (!rows.IsNull(hashColumn)) {
                _known.hashes.push_back(HashOfAudio(rows.GetText(hashColumn)));
            }
            _known.table.Add(
                static_cast<unsigned>(rows.GetInteger(rootColumn)), rows.GetText(pathColumn),
                {id, rows.GetInteger(folderColumn) != 0, static_cast<uint32_t>(rows.GetInteger64(sizeColumn)),
                 static_cast<uint32_t>(rows.GetInteger64(timeColumn))});
        }
        _known.unseen.Seal();
        _known.table.Seal();
        std::sort(_known.hashes.begin(), _known.hashes.end());
        _known.hashes.shrink_to_fit();
        // Only rows read to the end serve a later update: one that lost a file it never read would
        // never see that file go.
        source.kept = (handle.LastReturnCode() & 0xFF) == SQLITE_DONE && version >= 0;
        source.version = version;
        source.revision = Core().GetCurrentRevision();
        source.music = music;
        source.pendingAdded = _open.added;
    }
    const bool stampedInOpen = source.stampedInOpen;
    const bool anyRow = source.anyRow;
    _known.valid = true;
    _emptyDatabase = Core().IsNewDatabase() && !anyRow;
    if (stampedInOpen && !RecordDeletions(open)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
        AbortFullUpdate();
        return false;
    }
    {
        DatabaseQuery deletions(handle, kOpenDeletionsSql);
        _open.deleted = deletions.IsPrepared() && deletions.BindInteger(1, open) && deletions.NextRow(DB_HERE)
                            ? static_cast<unsigned>(deletions.GetInteger(0))
                            : 0;
    }
    _open.changed = _open.added + _open.deleted > 0;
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

bool FileDatabaseScan::CloseWhenFull(bool newRoot) {
    if (_open.added + _open.deleted >= Core().GetMaxChangePerDelta()) {
        return closePendingRevision(newRoot);
    }
    return true;
}

unsigned FileDatabaseScan::InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                      std::unique_ptr<XFile> record, bool selected) {
    FileDatabaseLock::Holder hold(Core().Lock());
    TRACE_ASSERT(Core().IsInitialized());
    TRACE_ASSERT(Core().Batch().Running());
    if (!Core().Batch().Running() || !record) {
        return 0;
    }
    if (!Core().Batch().Open()) {
        return 0;
    }
    const int open = static_cast<int>(Core().OpenRevision());
    unsigned id =
        static_cast<unsigned>(Core().insertXFile(Core().Batch().Handle(), *record, rootId, path, open, selected));
    if (id != 0) {
        const int changedRows = Core().Batch().Handle().GetChangedRowCount();
        OwnChange row;
        // What the row holds is made only while the update still follows its own changes: a first
        // scan past the most it follows gives up that list, and its files need no key made.
        if (_own.followed && _own.changes.size() < UpdateOwnChanges::kMax) {
            row.kind = OwnChange::kInserted;
            row.music = record->GetMediaType() == XMEDIA_TYPE_MUSIC;
            // Only a song's row is written with its selection; any other takes the column's default.
            row.selected = selected;
            row.selectedKnown = row.music;
            row.fileType = static_cast<int>(record->fileType);
            row.status = row.music ? static_cast<int>(XFILE_TO_UPLOAD) : -1;
            row.revisionAdded = open;
            row.hash = row.music ? HashOfAudio(record->Music().md5hash) : 0;
            row.key = _known.table.KeyOf(rootId, ZynNativePath(path).str());
            row.file = {id, record->isFolder, record->size, record->dateModified};
        }
        FollowOwnChange(row, changedRows);
        ++_open.added;
        _open.changed = true;
        if (!CloseWhenFull(newRoot)) {
            id = 0;
        }
    }
    CheckNoOpenStatement();
    return id;
}

bool FileDatabaseScan::EndFullUpdate() {
    FileDatabaseLock::Holder hold(Core().Lock());
    static const char kName[] = "FileDatabase::EndFullUpdate()";
    TRACE_ASSERT(Core().IsInitialized());
    TRACE_ASSERT(Core().Batch().Running());
    if (!Core().Batch().Running()) {
        return false;
    }
    DatabaseHandle& handle = Core().Batch().Handle();
    // An update with nothing left to write takes no write lock to end.
    bool ok = Core().Batch().Lost() || !_known.unseen.Empty() || _open.changed ? Core().Batch().Open() : true;
    bool shuttingDown = false;
    {
        // Each file not met is stamped deleted in the open revision with its deletion record, and
        // what the known files and the counts read of it is kept, for the end of the update.
        ScanStatements& statements = _statements;
        DatabaseQuery& facts = Core().Batch().Query(statements.removedRow, kRemovedFileSql);
        DatabaseStatement stamp(handle, kStampDeletedSql);
        static const char kRecordRemoval[] =
            "insert or ignore into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) values (?1, "
            "?2, ?3, ?4)";
        DatabaseStatement& record = Core().Batch().Statement(statements.recordRemoval, kRecordRemoval);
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
        const std::vector<unsigned> unseen = _known.unseen.Remaining();
        for (auto it = unseen.begin(); ok && it != unseen.end(); ++it) {
            if (Core().Owner().MustShutdown()) {
                shuttingDown = true;
                break;
            }
            const int id = static_cast<int>(*it);
            if (!Core().Batch().Open()) {
                ok = false;
                break;
            }
            const int open = static_cast<int>(Core().OpenRevision());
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
                row.key = _known.table.KeyOf(static_cast<unsigned>(facts.GetInteger("RootId")),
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
            const int stamped = Core().Batch().Handle().GetChangedRowCount();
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
            ++_open.deleted;
            _open.changed = true;
            if (_open.added + _open.deleted >= Core().GetMaxChangePerDelta()) {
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
    } else if (ok && _open.changed && !closePendingRevision(false)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        ok = false;
    }
    // What is written stays: rows stamped before a shutdown are taken along by the next update.
    CloseFullUpdate();
    // Songs the upload listed during the update, when it has nothing more to send.
    SongHashListing::UpdateEnded(Core());
    if (Core().Batch().Lost()) {
        ok = false;
    }
    if (ok) {
        CarryOverOwnChanges();
        // The files refused before that this update did not meet are gone or were not reached.
        _scanFailures.DropUnmetRefusals();
    } else {
        KeepKnownFilesIfCurrent();
    }
    _own.changes.clear();
    _open = {};
    _replacedFiles.clear();
    // Counted again only when the update changed rows the counts read: new rows wait for their
    // upload and count nowhere.
    _counts.UpdateUploadCounters();
    return ok;
}

void FileDatabaseScan::AbortFullUpdate() {
    // The rows written so far stay (committed), as the next update expects.
    CloseFullUpdate();
    KeepKnownFilesIfCurrent();
    _own.changes.clear();
    _open = {};
    _replacedFiles.clear();
}

bool FileDatabaseScan::IsFullUpdateOpen() {
    FileDatabaseLock::Holder hold(Core().Lock());
    return Core().Batch().Running();
}

bool FileDatabaseScan::OpenRevisionHasChanges() {
    FileDatabaseLock::Holder hold(Core().Lock());
    return _open.changed;
}

bool FileDatabaseScan::closePendingRevision(bool newRoot) {
    TRACE_ASSERT(Core().IsInitialized());
    TRACE_ASSERT(Core().Batch().Running());
    if (!Core().Batch().Running()) {
        return false;
    }
    if (_open.added == 0 && _open.deleted == 0) {
        return true;
    }
    DatabaseHandle& handle = Core().Batch().Handle();
    // The revision row joins the batch that holds the revision's last rows, however old it is: a
    // commit between them would leave a whole revision's rows without their revision row.
    if (!handle.InTransaction() && !Core().Batch().Open()) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return false;
    }
    // The files' revision row and the deletion of the playlist entries of its deleted files are
    // written together or not at all (a savepoint of the batch): entries left live under a closed
    // revision would never be sent as deleted. On a failure the revision stays open with its
    // counts, and a later close (this update's or the next one's) writes both.
    if (!handle.Execute("SAVEPOINT close_revision", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return false;
    }
    FileDatabaseCore::RevisionClaim claim(Core());
    const OpenRevisionChanges openBefore = _open;
    const bool closedBefore = _updateClosedRevisions;
    auto undo = [&] {
        // A failure that rolled the whole transaction back left no savepoint to go back to (the
        // batch then finds its transaction gone).
        if (sqlite3_get_autocommit(handle.Connection()) == 0 &&
            (!handle.Execute("ROLLBACK TO close_revision", DB_HERE) ||
             !handle.Execute("RELEASE close_revision", DB_HERE))) {
            ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error on ROLLBACK TO SAVEPOINT");
        }
        _open = openBefore;
        _updateClosedRevisions = closedBefore;
        return false;
    };
    const int open = static_cast<int>(Core().OpenRevision());
    DatabaseStatement& insert = Core().Batch().Statement(
        _statements.insertRevision,
        "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
        "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(?1, ?2, ?3, 0, 0, 0, 0, ?4)");
    if (!insert.IsPrepared() || !insert.BindInteger(1, open) || !insert.BindInteger(2, static_cast<int>(_open.added)) ||
        !insert.BindInteger(3, static_cast<int>(_open.deleted)) ||
        !insert.BindInteger(4, static_cast<int>(Core().Now())) || !RunOnce(insert, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return undo();
    }
    // The revision row commits with the batch that holds the last rows of its revision; the
    // revision is announced once that batch has committed, before anyone hears of it.
    Core().CloseRevisionInBatch(static_cast<int>(_open.added), static_cast<int>(_open.deleted), newRoot);
    _updateClosedRevisions = true;
    const bool filesDeleted = _open.deleted > 0;
    _open = {};
    // The playlist entries of the files deleted go in revisions of their own, which the upload
    // sends as deletions of entries.
    int64_t entries = 0;
    if (filesDeleted && !DeleteEntriesOfDeletedFiles(handle, open, entries, [this](int, int count) {
            Core().CloseRevisionInBatch(0, 0, false, count);
            return true;
        })) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error when updating playlist items");
        return undo();
    }
    if (!handle.Execute("RELEASE close_revision", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
        return undo();
    }
    claim.Committed();
    _own.entryDeletions += entries;
    return true;
}

bool FileDatabaseScan::DeleteEntriesOfDeletedFiles(DatabaseHandle& handle, int filesRevision, int64_t& entries,
                                                   const std::function<bool(int, int)>& closed) {
    entries = 0;
    const int cap = std::max(static_cast<int>(Core().GetMaxChangePerDelta()), 1);
    for (;;) {
        const int revision = static_cast<int>(Core().OpenRevision());
        if (!handle.Execute(SqlFormat("update LISTITEMS set RevisionDeleted = %d where Id in (select Id from LISTITEMS "
                                      "where RevisionDeleted is null and XFileId in (select XFileId from "
                                      "XFILEDELETIONS where RevisionDeleted == %d) limit %d)",
                                      revision, filesRevision, cap),
                            DB_HERE)) {
            return false;
        }
        const int changed = handle.GetChangedRowCount();
        if (changed == 0) {
            return true;
        }
        if (!handle.Execute(SqlFormat("insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, "
                                      "PlaylistDeletions, PlaylistItemAdditions, PlaylistItemDeletions, Date) "
                                      "values(%d, 0, 0, 0, 0, 0, %d, %d)",
                                      revision, changed, static_cast<int>(Core().Now())),
                            DB_HERE)) {
            return false;
        }
        entries += changed;
        if (!closed(revision, changed)) {
            return false;
        }
        if (changed < cap) {
            return true;
        }
    }
}
