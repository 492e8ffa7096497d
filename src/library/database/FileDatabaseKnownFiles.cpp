// The known files of a full update: the per-file question answered from them, the update's own
// changes followed, those changes carried over them (and over the counts) once the update ends, and
// the files of a root or folder that cannot be read kept as they are.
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
#include "library/database/FileDatabaseScan.h"
#include "library/database/ScanRowSteps.h"

using ChangeCounts = FileDatabaseChangeCounters::ChangeCounts;
using ToUploadInputs = FileDatabaseCounts::ToUploadInputs;
using UploadCountInputs = FileDatabaseCounts::UploadCountInputs;
using UploadCounts = FileDatabaseCounts::UploadCounts;
using SelectionInputs = FileDatabaseCounts::SelectionInputs;
using NoInputs = FileDatabaseCounts::NoInputs;

// The groups of rows the change counters count.
using enum FileDatabaseChangeCounters::ChangeGroup;

using scan_rows::HashOfAudio;
using scan_rows::RunOnce;
using scan_rows::StoredPath;

void FileDatabaseScan::KeepKnownFilesIfCurrent() {
    if (_known.source.kept && _counters.ChangeVersion(kFileListing) == _known.source.version) {
        return;
    }
    _known.source.kept = false;
    _known.table.Clear();
    _known.unseen.Clear();
    std::vector<uint64_t>().swap(_known.hashes);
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

void FileDatabaseScan::CarryOverOwnChanges() {
    const ChangeCounts end = _counters.ReadChangeCounts();
    const ChangeCounts& begun = _countsAtUpdateBegin;
    // What the update's own writes counted, counter by counter (ids 1 to 9): an insert or a delete
    // counts a row added or deleted; a stamp or a revival updates the listing's columns and others;
    // each of them counts for the upload counts when the row is in a state they count (a new row
    // waits for its upload and counts nowhere). Playlist entries go with deleted files; the update
    // writes nothing of the download queue (counter 9).
    int64_t own[FileDatabaseChangeCounters::kChangeCounters] = {};
    for (const OwnChange& change : _own.changes) {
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
    own[4] = _own.entryDeletions;
    auto movedByOthers = [&](unsigned groups) {
        return !_own.followed || FileDatabaseChangeCounters::CountersMoved(begun, end, own, groups);
    };
    const bool arrivesFirst[] = {true, false, false, true};  // by OwnChange::Kind
    auto arrives = [&](const OwnChange& change) { return arrivesFirst[change.kind]; };

    // The counts of distinct audio: a song that comes or goes changes them by what it holds when it
    // is the only live copy of its audio; with other copies the update cannot tell, and they are
    // counted again. `counted` tells a row that counts (as it is after it came, or before it went),
    // `add` changes the count by it (+1 when it came, -1 when it went). The hashes are those read
    // with the known files as the update began.
    auto throughSoleCopies = [&](auto&& counted, auto&& add) {
        AudioCopies copies(_known.hashes);
        for (const OwnChange& change : _own.changes) {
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
    const bool copiesKnown = _known.source.kept;
    if (copiesKnown && !movedByOthers(kFileSelection)) {
        _counts.RememberedToUpload().Carry(
            FileDatabaseChangeCounters::VersionOf(begun, kFileSelection),
            FileDatabaseChangeCounters::VersionOf(end, kFileSelection), [&](int& count, const ToUploadInputs& inputs) {
                return throughSoleCopies(
                    [&](const OwnChange& change) {
                        return change.music && change.fileType > 1 && change.selected && change.selectedKnown &&
                               change.revisionAdded >= inputs.firstRevision;
                    },
                    [&](const OwnChange&, int sign) { count += sign; });
            });
    }
    if (copiesKnown && !movedByOthers(kUploadCounts)) {
        // A song waiting for its upload counts nowhere, and cannot end another copy's count either.
        // (The engine's writes of a song's state, between passes or during one, move the counts as
        // they write: RememberedCount::Follow. A pass that meets one of them counts again.)
        _counts.RememberedUploads().Carry(
            FileDatabaseChangeCounters::VersionOf(begun, kUploadCounts),
            FileDatabaseChangeCounters::VersionOf(end, kUploadCounts),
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
        _counts.RememberedSelection().Carry(
            FileDatabaseChangeCounters::VersionOf(begun, kFileSelection | kPlaylistItems | kRoots),
            FileDatabaseChangeCounters::VersionOf(end, kFileSelection | kPlaylistItems | kRoots),
            [&](StatusSignals::FileSelectionDesc&, const SelectionInputs& inputs) {
                const bool byPlaylist = inputs.musicSource == 2 || inputs.musicSource == 3;
                if (byPlaylist && _own.entryDeletions > 0) {
                    return false;
                }
                for (const OwnChange& change : _own.changes) {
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
        _counts.RememberedPlaylistItems().Carry(
            FileDatabaseChangeCounters::VersionOf(begun, kPlaylists | kPlaylistItems),
            FileDatabaseChangeCounters::VersionOf(end, kPlaylists | kPlaylistItems),
            [&](int&, const NoInputs&) { return _own.entryDeletions == 0; });
    }

    // The known files, their hashes and the live songs to watch, with the update's changes applied.
    UpdateKnownFiles::Source& source = _known.source;
    if (!source.kept || movedByOthers(kFileListing)) {
        KeepKnownFilesIfCurrent();
        return;
    }
    std::vector<KnownFileTable::Change> paths;
    std::vector<unsigned> added;
    std::vector<unsigned> removed;
    std::vector<uint64_t> addedHashes;
    std::vector<uint64_t> removedHashes;
    for (const OwnChange& change : _own.changes) {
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
    _known.table.Apply(paths);
    _known.unseen.Update(std::move(added), std::move(removed));
    if (!addedHashes.empty() || !removedHashes.empty()) {
        std::sort(addedHashes.begin(), addedHashes.end());
        std::sort(removedHashes.begin(), removedHashes.end());
        std::vector<uint64_t> kept;
        kept.reserve(_known.hashes.size() + addedHashes.size());
        std::set_difference(_known.hashes.begin(), _known.hashes.end(), removedHashes.begin(), removedHashes.end(),
                            std::back_inserter(kept));
        std::vector<uint64_t> hashes;
        hashes.reserve(kept.size() + addedHashes.size());
        std::merge(kept.begin(), kept.end(), addedHashes.begin(), addedHashes.end(), std::back_inserter(hashes));
        _known.hashes.swap(hashes);
    }
    source.version = FileDatabaseChangeCounters::VersionOf(end, kFileListing);
    source.revision = Core().GetCurrentRevision();
    source.pendingAdded = 0;
    source.stampedInOpen = false;
}

bool FileDatabaseScan::IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                                    int64_t modificationTime, uint32_t size, bool isFolder) {
    FileDatabaseLock::Holder hold(Core().Lock());
    // The stored form is made only when the answer needs a look-up.
    std::string stored;
    const bool lookUp = Core().Batch().Running() && (isFolder || size != 0) && !_emptyDatabase && !newRoot;
    if (lookUp && !StoredPath(path, stored, "FileDatabase::IsFileToBeScannedAndInserted()")) {
        return false;
    }
    return IsStoredFileToBeScannedAndInserted(rootId, newRoot, stored, modificationTime, size, isFolder);
}

bool FileDatabaseScan::IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& stored,
                                                          int64_t modificationTime, uint32_t size, bool isFolder) {
    return Verdict(rootId, newRoot, stored, modificationTime, size, isFolder, nullptr) == FileVerdict::Read;
}

FileVerdict FileDatabaseScan::AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& stored,
                                                 int64_t modificationTime, uint32_t size, XFileErrorReason& reason,
                                                 const PreciseTimes& precise) {
    return Verdict(rootId, newRoot, stored, modificationTime, size, false, &reason, precise);
}

void FileDatabaseScan::AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                                           const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts) {
    FileDatabaseLock::Holder hold(Core().Lock());
    verdicts.assign(files.size(), FileVerdict::Read);
    if (!Core().Batch().Running() || _emptyDatabase || newRoot) {
        return;  // every file asked on its own
    }
    // Only what Verdict would answer from memory is answered here, in the same order of questions:
    // the known files first, then (for a path they do not hold) the refused ones.
    const KnownFileTable::Folder* folder = _known.valid ? _known.table.FolderOf(rootId, storedFolder) : nullptr;
    std::string stored;
    for (size_t i = 0; i < files.size(); ++i) {
        const ListedFile& file = files[i];
        if (file.size == 0) {
            continue;
        }
        KnownFileTable::File known;
        if (folder != nullptr && _known.table.MeetInFolder(folder, file.name, known)) {
            if (!known.isFolder && known.size == file.size && known.modified == static_cast<uint32_t>(file.modified)) {
                _known.unseen.Remove(known.id);
                verdicts[i] = FileVerdict::Unchanged;
            }
            continue;  // met: changed, it is asked of the database
        }
        if (!_scanFailures.AnyRefusal()) {
            continue;
        }
        stored.assign(storedFolder);
        if (!stored.empty()) {
            stored += '/';
        }
        stored.append(file.name);
        XFileErrorReason reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;  // the failure recorded says it
        if (_scanFailures.RefusedUnchanged(rootId, stored, file.size, file.modified, file.precise, reason, false)) {
            verdicts[i] = reason == XFILE_ERROR_DOWNLOADED_FILE ? FileVerdict::LeftOut : FileVerdict::Refused;
        }
    }
}

FileVerdict FileDatabaseScan::Verdict(unsigned rootId, bool newRoot, const std::string& stored,
                                      int64_t modificationTime, uint32_t size, bool isFolder, XFileErrorReason* reason,
                                      const PreciseTimes& precise) {
    FileDatabaseLock::Holder hold(Core().Lock());
    static const char kName[] = "FileDatabase::IsFileToBeScannedAndInserted()";
    TRACE_ASSERT(Core().IsInitialized());
    TRACE_ASSERT(Core().Batch().Running());
    if (!Core().Batch().Running()) {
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
    if (_known.valid && _known.table.Meet(rootId, stored, known)) {
        // Each path is met once; a second meeting asks the database.
        if (known.isFolder == isFolder && known.size == size &&
            known.modified == static_cast<uint32_t>(modificationTime)) {
            _known.unseen.Remove(known.id);
            return FileVerdict::Unchanged;
        }
    }
    // A file the readers refused before is not read again while it stays as it was then: it has no
    // row, and reading it would only refuse it again.
    // A changed one is forgotten: it is read again, and refused again or not.
    if (reason != nullptr &&
        _scanFailures.RefusedUnchanged(rootId, stored, size, modificationTime, precise, *reason, true)) {
        return *reason == XFILE_ERROR_DOWNLOADED_FILE ? FileVerdict::LeftOut : FileVerdict::Refused;
    }
    ScanStatements& statements = _statements;
    // What the counts read of the row, should it go or come back.
    OwnChange row;
    int mediaType = 0;
    bool failed = false;
    if (!readStoredRow(rootId, stored, kName, row, mediaType, failed)) {
        return failed ? FileVerdict::Unchanged : FileVerdict::Read;
    }
    const int id = static_cast<int>(row.file.id);
    const int revisionAdded = row.revisionAdded;
    const bool live = row.live;
    const bool storedFolder = row.file.isFolder;
    const uint32_t storedSize = row.file.size;
    const uint32_t storedTime = row.file.modified;

    // The file keeps times as 32-bit values: compare in that form, so times past 2038 match too.
    const bool unchanged =
        storedFolder == isFolder && storedSize == size && storedTime == static_cast<uint32_t>(modificationTime);
    const int open = static_cast<int>(Core().OpenRevision());
    if (unchanged && live) {
        _known.unseen.Remove(static_cast<unsigned>(id));
        return FileVerdict::Unchanged;
    }
    if (unchanged) {
        // The file came back: its row lives again under a new id in the open revision.
        DatabaseStatement& bump = Core().Batch().Statement(
            statements.bumpSequence, "update sqlite_sequence set seq = seq + 1 where name = 'XFILES' ");
        DatabaseQuery& newId =
            Core().Batch().Query(statements.newId, "select seq from sqlite_sequence where name = 'XFILES'");
        DatabaseStatement& revive = Core().Batch().Statement(
            statements.revive,
            "update XFILES set  Id = (select seq from sqlite_sequence where name = 'XFILES'),  "
            "RevisionAdded = ?1,  RevisionDeleted = null  where Id == ?2 ");
        DatabaseStatement& uncount = Core().Batch().Statement(
            statements.uncount, "update REVISIONS set Additions = Additions - 1 where Revision == ?1 ");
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
        FollowOwnChange(row, Core().Batch().Handle().GetChangedRowCount());
        if (!uncount.IsPrepared() || !uncount.BindInteger(1, revisionAdded) || !RunOnce(uncount, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return FileVerdict::Unchanged;
        }
        ZYN_TRACE(TRACE_DEBUG, "%s: Undeleted entry for file <%d,%s> old id=%d", kName, static_cast<int>(rootId),
                  stored.c_str(), id);
        ++_open.added;
        _open.changed = true;
        CloseWhenFull(false);
        CheckNoOpenStatement();
        return FileVerdict::Unchanged;
    }
    if (!DropChangedRow(rootId, stored, revisionAdded, mediaType, row)) {
        return FileVerdict::Unchanged;
    }
    CheckNoOpenStatement();
    return FileVerdict::Read;
}

bool FileDatabaseScan::DropChangedRow(unsigned rootId, const std::string& stored, int revisionAdded, int mediaType,
                                      OwnChange row) {
    static const char kName[] = "FileDatabase::IsFileToBeScannedAndInserted()";
    ScanStatements& statements = _statements;
    const int id = static_cast<int>(row.file.id);
    const int open = static_cast<int>(Core().OpenRevision());
    if (row.live) {
        DatabaseStatement& record = Core().Batch().Statement(
            statements.recordDeletion,
            "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) values(?1, ?2, ?3, ?4) ");
        if (!record.IsPrepared() || !record.BindInteger(1, id) || !record.BindInteger(2, revisionAdded) ||
            !record.BindInteger(3, open) || !record.BindInteger(4, mediaType) || !RunOnce(record, DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return false;
        }
        ++_open.deleted;
        _open.changed = true;
        _known.unseen.Remove(static_cast<unsigned>(id));
        _replacedFiles.insert({rootId, stored});
    }
    DatabaseStatement& deleteRow = Core().Batch().Statement(statements.deleteRow, "delete from XFILES where Id = ?1");
    DatabaseStatement& unqueue =
        Core().Batch().Statement(statements.unqueue, "delete from FILESTOUPLOAD where XFileId = ?1");
    if (!deleteRow.IsPrepared() || !deleteRow.BindInteger(1, id) || !RunOnce(deleteRow, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return false;
    }
    row.kind = OwnChange::kDeleted;
    FollowOwnChange(row, Core().Batch().Handle().GetChangedRowCount());
    if (!unqueue.IsPrepared() || !unqueue.BindInteger(1, id) || !RunOnce(unqueue, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "%s: Deleted entry for modified file <%d,%s> id=%d", kName, static_cast<int>(rootId),
              stored.c_str(), id);
    return CloseWhenFull(false);
}

WrittenFileCheck FileDatabaseScan::CompareWrittenFile(unsigned rootId, const ZynFilePath& path, const XFile* record) {
    FileDatabaseLock::Holder hold(Core().Lock());
    static const char kName[] = "FileDatabase::CompareWrittenFile()";
    TRACE_ASSERT(Core().Batch().Running());
    std::string stored;
    if (!Core().Batch().Running() || !StoredPath(path, stored, kName)) {
        return WrittenFileCheck::Failed;
    }
    ScanStatements& statements = _statements;
    if (record != nullptr) {
        // A read: the row holds it or not. Nothing is written for the question, and no transaction
        // is begun for it.
        const bool song = record->GetMediaType() == XMEDIA_TYPE_MUSIC;
        DatabaseQuery& holds =
            song ? Core().Batch().Query(statements.rowHoldsSong, FileDatabaseCore::kRowHoldsSongSql)
                 : Core().Batch().Query(statements.rowHoldsOther, FileDatabaseCore::kRowHoldsOtherSql);
        FileDatabaseCore::RowTexts texts;
        if (!holds.IsPrepared() ||
            !FileDatabaseCore::BindRowValues(holds, *record, rootId, stored.c_str(), 0, false, texts)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            holds.Rewind();
            return WrittenFileCheck::Failed;
        }
        const bool found = holds.NextRow(DB_HERE);
        const int step = found ? SQLITE_ROW : Core().Batch().Handle().LastReturnCode() & 0xFF;
        holds.Rewind();
        if (step == SQLITE_ROW) {
            CheckNoOpenStatement();
            return WrittenFileCheck::Same;
        }
        if (step != SQLITE_DONE) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
            return WrittenFileCheck::Failed;
        }
    }
    // It differs, or the readers refused it now: its row goes as a changed file's does.
    OwnChange row;
    int mediaType = 0;
    bool failed = false;
    if (!readStoredRow(rootId, stored, kName, row, mediaType, failed)) {
        // Gone meanwhile, the file is taken as new.
        return failed ? WrittenFileCheck::Failed : WrittenFileCheck::Dropped;
    }
    if (!DropChangedRow(rootId, stored, row.revisionAdded, mediaType, row)) {
        return WrittenFileCheck::Failed;
    }
    CheckNoOpenStatement();
    return WrittenFileCheck::Dropped;
}

bool FileDatabaseScan::readStoredRow(unsigned rootId, const std::string& stored, const char* name, OwnChange& row,
                                     int& mediaType, bool& failed) {
    failed = false;
    if (!Core().Batch().Open()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", name);
        failed = true;
        return false;
    }
    DatabaseQuery& lookup = Core().Batch().Query(_statements.lookup, kLookUpFileSql);
    if (!lookup.IsPrepared() || !lookup.BindInteger(1, static_cast<int>(rootId)) || !lookup.BindText(2, stored)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", name);
        failed = true;
        return false;
    }
    if (!lookup.NextRow(DB_HERE)) {
        lookup.Rewind();
        return false;
    }
    mediaType = lookup.GetInteger("MediaType");
    row.live = lookup.IsNull("RevisionDeleted");
    row.music = mediaType != 0;
    row.selected = lookup.GetInteger("MusicUploadSelected") != 0;
    row.fileType = lookup.GetInteger("FileType");
    row.status = lookup.IsNull("MusicUploadStatus") ? -1 : lookup.GetInteger("MusicUploadStatus");
    row.revisionAdded = lookup.GetInteger("RevisionAdded");
    row.hash = lookup.IsNull("MD5Hash") ? 0 : HashOfAudio(lookup.GetText(lookup.getColumnIndex("MD5Hash")));
    row.key = _known.table.KeyOf(rootId, stored);
    row.file = {static_cast<unsigned>(lookup.GetInteger("Id")), lookup.GetInteger("IsFolder") != 0,
                static_cast<uint32_t>(lookup.GetInteger64("Size")),
                static_cast<uint32_t>(lookup.GetInteger64("DateModified"))};
    lookup.Rewind();
    return true;
}

void FileDatabaseScan::FollowOwnChange(const OwnChange& change, int changedRows) {
    // One row each: the statements that make them change one row by its id (a statement that
    // changed none or several is not followed, nor is anything once the list is full).
    if (!_own.followed || changedRows != 1 || _own.changes.size() >= UpdateOwnChanges::kMax) {
        _own.followed = false;
        std::vector<OwnChange>().swap(_own.changes);
        return;
    }
    _own.changes.push_back(change);
}

void FileDatabaseScan::KeepRootFiles(unsigned rootId) {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (!Core().Batch().Running()) {
        return;
    }
    _scanFailures.KeepRefusalsUnder(rootId, std::string());
    DatabaseHandle& handle = Core().Batch().Handle();
    if (handle.Query(SqlFormat("select Id from XFILES where RootId = %d and RevisionDeleted is null",
                               static_cast<int>(rootId)))) {
        while (handle.NextRow(DB_HERE)) {
            _known.unseen.Remove(static_cast<unsigned>(handle.GetInteger("Id")));
        }
        handle.EndQuery();
    }
}

void FileDatabaseScan::KeepFilesUnder(unsigned rootId, const std::string& storedFolder) {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (storedFolder.empty()) {
        KeepRootFiles(rootId);
        return;
    }
    if (!Core().Batch().Running()) {
        return;
    }
    // The folder itself and what lies below it, compared byte for byte (no pattern characters).
    _scanFailures.KeepRefusalsUnder(rootId, storedFolder);
    std::string below = storedFolder;
    if (below.back() != '/') {
        below += '/';
    }
    DatabaseHandle& handle = Core().Batch().Handle();
    if (handle.Query(SqlFormat("select Id from XFILES where RootId = %d and RevisionDeleted is null and (FileHandle = "
                               "'%q' or substr(cast(FileHandle as blob), 1, %d) = cast('%q' as blob))",
                               static_cast<int>(rootId), storedFolder.c_str(), static_cast<int>(below.size()),
                               below.c_str()))) {
        while (handle.NextRow(DB_HERE)) {
            _known.unseen.Remove(static_cast<unsigned>(handle.GetInteger("Id")));
        }
        handle.EndQuery();
    }
}
