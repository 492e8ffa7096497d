// The player-library import: the tracks' files through the scanner, then the playlists and their
// entries in revisions of their own.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "library/scan/LocalFileDatabase.h"

namespace {

// The CollectionType value that marks the player library's playlists in LISTS; every query and
// insert in this file on LISTS filters or writes with it, so rows of other collections are never
// touched here.
constexpr int kPlayerCollection = 257;

// One REVISIONS row per closed revision: file additions and deletions, playlist additions and
// deletions, playlist-item additions and deletions, then the date; callers pass eight integers in
// exactly this column order.
constexpr char kInsertRevision[] =
    "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
    "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, %d, %d, %d, %d, %d, %d, %d)";

// The stored form of a library location: the lossless name of its path.
std::string StoredLocation(const std::string& location) {
    // GetIdByFilePath matches XFILES.FileHandle against this form, so a location must be converted
    // here the same way it was when the file row was stored.
    return ZynNativePath(ZynFilePath(ZynUtf8String(location))).str();
}

// The row of the player's playlist with this external id that is not deleted; 0 or less for none.
int LivePlaylistRow(DatabaseHandle& handle, const std::string& externalId) {
    // Shared by updatePlaylistList and deletePlaylistItemsFromDeletedPlaylists; %q quotes the
    // external id, and at most the first matching Id is returned.
    return handle.QueryInteger(
        SqlFormat("select Id from LISTS where ExternalId = '%q' and RevisionDeleted is null and CollectionType = %d",
                  externalId.c_str(), kPlayerCollection));
}

}  // namespace

// Emits updatedRevision for each revision queued by closeIntermediatePlaylistItemRevision, in the
// order they were closed, then empties the queue so a later step does not announce them twice;
// RunCappedRevisionStep calls it only after a successful commit.
void LocalFileDatabase::AnnounceClosed() {
    for (int revision : _closedInStep) {
        EmitSignal2(TheDatabaseSignals.updatedRevision, revision, false);
    }
    _closedInStep.clear();
}

// Returns false at once without an importer. Order matters: open a revision, parse the library,
// store the parsed playlists, filter on the first import, scan the track files, and only then map
// playlists onto file ids, because that mapping looks up the rows the scan inserted.
bool LocalFileDatabase::importMusicFilesAndPlaylists() {
    if (!_musicImporter) {
        return false;
    }
    // Nothing is parsed or scanned when this is not the first import, the importer reports no
    // change since its last success, and the locked-file rule does not fire; that counts as
    // success.
    if (!_firstImport && !_musicImporter->HasChangesSinceLastSuccessfulImport() && !LockedFileRuleFires()) {
        return true;
    }
    {
        // The lock is held only while the scan's first revision is opened and recorded, not during
        // the parse, which can take seconds.
        FileDatabaseLock::Holder hold(Lock());
        SetFirstRevisionOfScan(OpenRevision());
    }
    const int64_t start = Now();
    TrackInfoMap tracks;
    PlaylistInfoMap playlists;
    bool ok = _musicImporter->Import(tracks, playlists);
    if (ok) {
        ZYN_TRACE(TRACE_INFO,
                  "Local FileDatabase::importMusicFilesAndPlaylists(): parse ok, found %s and %s and took %s",
                  StringUtils::CountOf(static_cast<long long>(tracks.size()), "file", "files").c_str(),
                  StringUtils::CountOf(static_cast<long long>(playlists.size()), "playlist", "playlists").c_str(),
                  StringUtils::CountOf(static_cast<long long>(Now() - start), "second", "seconds").c_str());
    } else {
        // Said once while the library keeps failing; the importer logs why.
        ZYN_TRACE(_importRetryDelay == 0 ? TRACE_ERROR : TRACE_DEBUG,
                  "LocalFileDatabase::importMusicFilesAndPlaylists(): parse FAILED in %s",
                  StringUtils::CountOf(static_cast<long long>(Now() - start), "second", "seconds").c_str());
    }
    // The added count is reset whether or not the parse succeeded.
    TheConfig->SetScanAddedCount(0);
    // The import ends with the scan failures it recorded, whatever its outcome.
    BeginScanFailures();
    // The guard's destructor runs EndScanFailures on every path out of this function, pairing it
    // with the BeginScanFailures just above.
    struct FailuresOfImport {
        FileDatabase& db;
        ~FailuresOfImport() { db.EndScanFailures(); }
    } failuresOfImport{*this};
    // A library that could not be read keeps the playlists found before: the chooser goes on
    // showing them, and says that the library could not be read.
    if (ok) {
        saveParsedPlaylists(playlists);
    }
    // Set only for a failed parse that was not caused by a shutdown; a successful parse clears it.
    TheConfig->SetPlayerLibraryUnreadable(!ok && !MustShutdown());
    if (ok) {
        if (!TheConfig->GetFirstScanComplete()) {
            // Must run before importMusicFilesList: it drops unselected playlists and clears
            // track.selected, which the scan then receives with each track.
            selectLibraryPlaylistsOnFirstImport(tracks, playlists);
        }
        ok = importMusicFilesList(tracks);
        if (ok) {
            // Playlists are imported only after a successful file scan, since their entries must
            // resolve to XFILES ids.
            ok = importPlaylists(playlists, tracks);
        }
    }
    ClearImportResult(tracks, playlists);
    if (ok) {
        // A failure leaves _firstImport set and the importer unmarked, so the next call does the
        // full work again instead of returning early at the check above.
        if (!TheConfig->GetFirstScanComplete()) {
            TheConfig->SetLastUploadTime(static_cast<int>(Now()));
            TheConfig->SetFirstScanComplete(true);
        }
        _firstImport = false;
        _musicImporter->MarkSuccessfulImport();
    }
    // Runs on success and failure alike, but not on the two early returns at the top.
    PublishSelection();
    return ok;
}

// Does nothing unless playlist filtering is on. Playlists whose persistentId is not among the
// configured selected playlists are erased; tracks that no kept playlist lists stay in the map
// with selected cleared. Example: A{1,2}, B{3}, selection {A}: B is erased, kept = {1,2}, track 3
// is unselected.
void LocalFileDatabase::selectLibraryPlaylistsOnFirstImport(TrackInfoMap& tracks, PlaylistInfoMap& playlists) {
    if (!TheConfig->GetPlaylistFiltering()) {
        return;
    }
    std::vector<ZynFilePath> selected;
    TheConfig->GetSelectedPlaylists(selected);
    std::set<int> kept;
    for (auto it = playlists.begin(); it != playlists.end();) {
        // The id is wrapped as a ZynFilePath so that it can be compared, through
        // ZynUtf16String::Compare, with the selection entries, which are stored as paths.
        const ZynFilePath id{ZynUtf8String(it->second.persistentId)};
        bool chosen = std::any_of(selected.begin(), selected.end(),
                                  [&id](const ZynFilePath& s) { return ZynUtf16String::Compare(s, id) == 0; });
        if (!chosen) {
            // erase returns the following iterator, so this branch must not advance it again.
            it = playlists.erase(it);
        } else {
            kept.insert(it->second.trackIds.begin(), it->second.trackIds.end());
            ++it;
        }
    }
    for (auto& [id, track] : tracks) {
        if (kept.count(id) == 0) {
            track.selected = false;
        }
    }
}

// Returns false without logging when the pass cannot begin or ends as Left; otherwise it logs the
// elapsed time and returns true only for a Closed end.
bool LocalFileDatabase::importMusicFilesList(const TrackInfoMap& tracks) {
    static const char kName[] = "LocalFileDatabase::importMusicFilesList()";
    const int64_t start = Now();
    ZYN_TRACE(TRACE_INFO, "%s: scan starts for player's library files", kName);
    std::unique_ptr<LibraryScanner> scanner;
    if (!BeginScanPass(true, false, false, kName, scanner)) {
        return false;
    }
    // A null scanner counts as a failed scan; Scan may update _lockedFileSkipTime, which
    // importMusicFilesAndPlaylists later consults through LockedFileRuleFires.
    const ScanPassEnd end = EndScanPass(scanner != nullptr && scanner->Scan(tracks, _lockedFileSkipTime));
    if (end == ScanPassEnd::Left) {
        return false;
    }
    const bool ok = end == ScanPassEnd::Closed;
    const std::string seconds = StringUtils::CountOf(static_cast<long long>(Now() - start), "second", "seconds");
    if (ok) {
        ZYN_TRACE(TRACE_INFO,
                  "LocalFileDatabase::importMusicFilesList(): **** Local file scan successful after %s (player's "
                  "library) ****",
                  seconds.c_str());
    } else {
        ZYN_TRACE(TRACE_ERROR,
                  "LocalFileDatabase::importMusicFilesList(): **** Local file scan FAILED after %s (player's library) "
                  "****",
                  seconds.c_str());
    }
    EmitSignal0(TheDatabaseSignals.musicFilesImportFailed);
    return ok;
}

// Resolves a track location to its live, non-folder XFILES row under root 0, returning 0 when none
// exists or the database is not initialized. It takes the lock on every call, and importPlaylists
// calls it once per playlist entry.
unsigned LocalFileDatabase::GetIdByFilePath(const std::string& location) {
    if (!IsInitialized()) {
        TRACE_ASSERT(false);
        return 0;
    }
    FileDatabaseLock::Holder hold(Lock());
    DatabaseHandle handle(GetDatabase());
    const std::string stored = StoredLocation(location);
    // Only a live row: a playlist entry is never made for a deleted file.
    int id = handle.QueryInteger(SqlFormat(
        "select Id from XFILES where RootId = %d and FileHandle = '%q' and RevisionDeleted is null and IsFolder = 0", 0,
        stored.c_str()));
    // A missing row or a non-positive Id both become 0, which importPlaylists treats as a file to
    // leave out.
    return id > 0 ? static_cast<unsigned>(id) : 0;
}

// Rewrites each playlist's trackIds in place, replacing player track ids with XFILES ids while
// keeping order and duplicates. Ids unknown to the track map, or without a live file row, are
// dropped. Example: {5,7,9} where 7 was not scanned becomes {id(5), id(9)}. A playlist left empty
// is erased, so a stored copy of it counts as deleted in updatePlaylists.
bool LocalFileDatabase::importPlaylists(PlaylistInfoMap& playlists, const TrackInfoMap& tracks) {
    for (auto it = playlists.begin(); it != playlists.end() && !MustShutdown();) {
        std::vector<int>& ids = it->second.trackIds;
        std::vector<int> fileIds;
        for (int trackId : ids) {
            auto track = tracks.find(trackId);
            if (track == tracks.end()) {
                TRACE_ASSERT(false);
                ZYN_TRACE(TRACE_ERROR,
                          "LocalFileDatabase::importPlaylists(): failed to find file with external player id %d",
                          trackId);
                continue;
            }
            // When a pacer is set, it runs before every file lookup.
            if (_importPacer) {
                _importPacer();
            }
            unsigned fileId = GetIdByFilePath(track->second.location);
            if (fileId == 0) {
                ZYN_TRACE(TRACE_DEBUG, "LocalFileDatabase::importPlaylists(): ignoring file <%s> for playlist <%s>",
                          track->second.location.c_str(), it->second.persistentId.c_str());
                continue;
            }
            fileIds.push_back(static_cast<int>(fileId));
        }
        ids = fileIds;
        if (ids.empty()) {
            it = playlists.erase(it);
        } else {
            ++it;
        }
    }
    return updatePlaylists(playlists);
}

// Compares the sorted external ids parsed with those stored live. Example: incoming {a,b},
// existing {b,c} gives added {a} and deleted {c}; b keeps its row and only its items are compared.
// The items step runs only if the list step succeeded.
bool LocalFileDatabase::updatePlaylists(const PlaylistInfoMap& playlists) {
    std::vector<std::string> incoming;
    for (const auto& [id, playlist] : playlists) {
        incoming.push_back(playlist.persistentId);
    }
    std::sort(incoming.begin(), incoming.end());
    std::vector<std::string> existing;
    {
        FileDatabaseLock::Holder hold(Lock());
        DatabaseHandle handle(GetDatabase());
        // The stored ids are read under the lock, which is released before the differences are
        // computed.
        if (handle.Query(SqlFormat("select * from LISTS where RevisionDeleted is null and CollectionType = %d",
                                   kPlayerCollection))) {
            while (handle.NextRow(DB_HERE)) {
                existing.push_back(handle.GetString("ExternalId"));
            }
            handle.EndQuery();
        }
    }
    std::sort(existing.begin(), existing.end());
    std::vector<std::string> added;
    std::vector<std::string> deleted;
    // set_difference requires both ranges sorted, which is why both vectors are sorted above.
    std::set_difference(incoming.begin(), incoming.end(), existing.begin(), existing.end(), std::back_inserter(added));
    std::set_difference(existing.begin(), existing.end(), incoming.begin(), incoming.end(),
                        std::back_inserter(deleted));
    if (!updatePlaylistList(added, deleted, playlists) || !updatePlaylistItems(playlists)) {
        ZYN_TRACE(TRACE_ERROR, "LocalFileDatabase::updatePlaylists(): failure in updatePlaylists() ");
        return false;
    }
    return true;
}

// Returns true with no revision when nothing was added or deleted. The items of deleted playlists
// are first removed in capped revisions; then a single new revision marks the deleted LISTS rows,
// inserts the added ones, and records the playlist counts. A shutdown during either loop ends in
// false before the revision row is written or committed.
bool LocalFileDatabase::updatePlaylistList(const std::vector<std::string>& added,
                                           const std::vector<std::string>& deleted, const PlaylistInfoMap& playlists) {
    static const char kName[] = "LocalFileDatabase::updatePlaylistList()";
    if (added.empty() && deleted.empty()) {
        return true;
    }
    ZYN_TRACE(TRACE_INFO, "%s: %s added and %s deleted", kName,
              StringUtils::CountOf(static_cast<long long>(added.size()), "playlist", "playlists").c_str(),
              StringUtils::CountOf(static_cast<long long>(deleted.size()), "playlist", "playlists").c_str());
    if (!deletePlaylistItemsFromDeletedPlaylists(deleted)) {
        return false;
    }
    FileDatabaseLock::Holder hold(Lock());
    DatabaseHandle handle(GetDatabase());
    // Opened after the capped item step has closed its revisions, so this revision comes after
    // them.
    const int revision = static_cast<int>(OpenRevision());
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on BeginTransaction() ", kName);
        return false;
    }
    int deletions = 0;
    for (const std::string& id : deleted) {
        if (MustShutdown()) {
            break;
        }
        const int row = LivePlaylistRow(handle, id);
        // A deleted id without a live row is skipped and not counted in deletions.
        if (row <= 0) {
            TRACE_ASSERT(false);
            continue;
        }
        if (!handle.Execute(SqlFormat("update LISTS set RevisionDeleted = %d where Id = %d", revision, row), DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error on LISTS deletion update", kName);
            return false;
        }
        ++deletions;
        // Any item of this list that is still live is marked in this same revision, with no cap.
        if (!handle.Execute(SqlFormat("update LISTITEMS set RevisionDeleted = %d where ListId = '%q' and "
                                      "RevisionDeleted is null",
                                      revision, id.c_str()),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error on LISTITEMS deletion update", kName);
            return false;
        }
    }
    for (const std::string& id : added) {
        if (MustShutdown()) {
            break;
        }
        // Looked up by external id, so this relies on the map being keyed by each playlist's
        // persistentId.
        auto playlist = playlists.find(id);
        if (playlist == playlists.end()) {
            ZYN_TRACE(TRACE_ERROR, "%s: Could not find playlist with external id %s", kName, id.c_str());
            continue;
        }
        if (!handle.Execute(SqlFormat("insert into LISTS(Name, MediaType, CollectionType, RevisionAdded, "
                                      "RevisionDeleted, ExternalId) values('%q', %d, %d, %d, NULL, '%q')",
                                      playlist->second.name.c_str(), 1, kPlayerCollection, revision, id.c_str()),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error on LISTS addition update", kName);
            return false;
        }
    }
    if (MustShutdown()) {
        return false;
    }
    if (!handle.Execute(SqlFormat(kInsertRevision, revision, 0, 0, static_cast<int>(added.size()), deletions, 0, 0,
                                  static_cast<int>(Now())),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on revision update", kName);
        return false;
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on COMMIT", kName);
        return false;
    }
    // Closed only after the commit, and announced only after it is closed.
    CloseRevision();
    ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d after playlist list update: pl: +%d -%d", revision,
              static_cast<int>(added.size()), deletions);
    EmitSignal2(TheDatabaseSignals.updatedRevision, revision, false);
    return true;
}

// Writes the REVISIONS row for the item changes counted so far, queues the revision for
// AnnounceClosed, then advances the revision and zeroes both counters, so later changes land in
// the next revision. Example with cap 100 and 250 deletions: revisions r and r+1 close at 100
// each, the caller's final close takes r+2 with 50, and revision ends at r+3.
bool LocalFileDatabase::closeIntermediatePlaylistItemRevision(DatabaseHandle& handle, int& revision, int& additions,
                                                              int& deletions) {
    if (!handle.Execute(SqlFormat(kInsertRevision, revision, 0, 0, 0, 0, additions, deletions, static_cast<int>(Now())),
                        DB_HERE)) {
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "Database REVISION updated to %d after playlist items update: plitems: +%d -%d", revision,
              additions, deletions);
    // Announced once the step commits: a step rolled back never had these revisions.
    _closedInStep.push_back(revision);
    ++revision;
    additions = 0;
    deletions = 0;
    return true;
}

// Runs changes in one transaction starting at the open revision, with the per-revision cap. If
// changes closed at least one revision, the step commits, closes every revision through the last
// one used, and announces them; if none was closed, nothing needs keeping and the transaction is
// rolled back.
bool LocalFileDatabase::RunCappedRevisionStep(const char* name, const CappedRevisionChanges& changes) {
    FileDatabaseLock::Holder hold(Lock());
    const int cap = static_cast<int>(GetMaxChangePerDelta());
    DatabaseHandle handle(GetDatabase());
    const int first = static_cast<int>(OpenRevision());
    int revision = first;
    // Cleared so that revisions left queued by an earlier step are never announced for this one.
    _closedInStep.clear();
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error on BeginTransaction() ", name);
        return false;
    }
    // On failure the queue is cleared so nothing uncommitted is announced; the transaction is not
    // committed.
    if (!changes(handle, cap, revision)) {
        _closedInStep.clear();
        return false;
    }
    if (revision > first) {
        if (!handle.CommitTransaction()) {
            ZYN_TRACE(TRACE_ERROR, "%s: SQL error on COMMIT", name);
            _closedInStep.clear();
            return false;
        }
        // revision is one past the last revision closed: after closing r and r+1 it holds r+2, so
        // closing goes through r+1.
        CloseRevisionsThrough(static_cast<unsigned>(revision - 1));
        AnnounceClosed();
    } else {
        handle.RollbackTransaction();
    }
    return true;
}

// Marks the live items of each deleted playlist in batches. Each batch takes at most room items
// through the LIMIT subquery. Reaching the cap closes the revision and resets the count, so room
// returns to cap.
bool LocalFileDatabase::deletePlaylistItemsFromDeletedPlaylists(const std::vector<std::string>& deleted) {
    static const char kName[] = "LocalFileDatabase::deletePlaylistItemsFromDeletedPlaylists()";
    return RunCappedRevisionStep(kName, [&](DatabaseHandle& handle, int cap, int& revision) {
        int additionCount = 0;
        int deletionCount = 0;
        for (const std::string& id : deleted) {
            if (MustShutdown()) {
                break;
            }
            const int row = LivePlaylistRow(handle, id);
            if (row <= 0) {
                ZYN_TRACE(TRACE_ERROR, "%s: fail find id of playlist %s ", kName, id.c_str());
                continue;
            }
            for (;;) {
                // Example with cap 100 and 230 items: batches of 100, 100 and 30 close r and r+1
                // inside the loop; 30 is less than room, so the loop stops and the final close
                // takes r+2.
                const int room = cap - deletionCount;
                if (!handle.Execute(SqlFormat("update LISTITEMS set RevisionDeleted = %d where Id in (select Id from "
                                              "LISTITEMS where ListId = '%q' and RevisionDeleted is null LIMIT %d)",
                                              revision, id.c_str(), room),
                                    DB_HERE)) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error on LISTITEMS deletion update", kName);
                    return false;
                }
                const int changed = handle.GetChangedRowCount();
                deletionCount += changed;
                TRACE_ASSERT(deletionCount <= static_cast<int>(GetMaxChangePerDelta()));
                TRACE_ASSERT(additionCount == 0);
                if (deletionCount >= cap &&
                    !closeIntermediatePlaylistItemRevision(handle, revision, additionCount, deletionCount)) {
                    ZYN_TRACE(TRACE_ERROR, "%s: SQL error on revision update", kName);
                    return false;
                }
                // A batch that filled room exactly may leave more items, so one more batch runs;
                // with exactly 100 items the next batch changes 0 and ends the loop.
                if (changed != room) {
                    break;
                }
            }
        }
        // A shutdown makes the step fail, so its marks are never committed.
        if (MustShutdown()) {
            return false;
        }
        if (deletionCount > 0 &&
            !closeIntermediatePlaylistItemRevision(handle, revision, additionCount, deletionCount)) {
            ZYN_TRACE(TRACE_ERROR, "LocalFileDatabase::updatePlaylistList(): SQL error on revision update");
            return false;
        }
        return true;
    });
}

// For each playlist that has a live LISTS row, compares its live items in Id order with the wanted
// file ids. An item that equals the next wanted id is kept; any other item is marked deleted.
// Wanted ids left over are inserted. Example: items [A,B,C], wanted [A,C,D]: A is kept, B is
// deleted, C is kept, D is added. The cap counts additions and deletions together.
bool LocalFileDatabase::updatePlaylistItems(const PlaylistInfoMap& playlists) {
    static const char kName[] = "LocalFileDatabase::updatePlaylistItems()";
    return RunCappedRevisionStep(kName, [&](DatabaseHandle& handle, int cap, int& revision) {
        auto fail = [](const char* text) {
            ZYN_TRACE(TRACE_ERROR, "%s", text);
            return false;
        };
        int additions = 0;
        int deletions = 0;
        for (const auto& [key, playlist] : playlists) {
            if (MustShutdown()) {
                break;
            }
            const std::string& id = playlist.persistentId;
            bool found = false;
            std::string serverId;
            if (handle.Query(
                    SqlFormat("select Id, ServerId from LISTS where ExternalId = '%q' and RevisionDeleted is null "
                              "and CollectionType = %d",
                              id.c_str(), kPlayerCollection))) {
                if (handle.NextRow(DB_HERE)) {
                    found = true;
                    // The list's ServerId is copied into ServerListId of every item added below.
                    serverId = handle.GetString("ServerId");
                }
                handle.EndQuery();
            }
            if (!found) {
                ZYN_TRACE(TRACE_ERROR, "%s: fail find id of playlist %s ", kName, id.c_str());
                continue;
            }
            std::vector<std::pair<int, int>> existing;
            if (handle.Query(
                    SqlFormat("select Id, XFileId from LISTITEMS where ListId = '%q' and RevisionDeleted is null "
                              "order by Id",
                              id.c_str()))) {
                while (handle.NextRow(DB_HERE)) {
                    existing.emplace_back(handle.GetInteger("Id"), handle.GetInteger("XFileId"));
                }
                handle.EndQuery();
            }
            const std::vector<int>& wanted = playlist.trackIds;
            size_t next = 0;
            // Prepared lazily, at most once per playlist, with the list id fixed in its text;
            // Reset after each run lets the statement be reused for the next entry.
            std::unique_ptr<DatabaseStatement> remove;
            for (const auto& [entryId, fileId] : existing) {
                if (next < wanted.size() && wanted[next] == fileId) {
                    ++next;
                    continue;
                }
                if (!remove) {
                    remove = std::make_unique<DatabaseStatement>(
                        handle,
                        SqlFormat("update LISTITEMS set RevisionDeleted = ? where ListId = '%q' and Id = ?", id.c_str())
                            .c_str());
                    if (!remove->IsPrepared()) {
                        return fail(
                            "LocalFileDatabase::updatePlaylistItems(): SQL error on preparing LISTITEMS deletion "
                            "update");
                    }
                }
                // The revision is bound on every run, because a close at the cap can advance it
                // partway through a playlist.
                if (!remove->BindInteger(1, revision) || !remove->BindInteger(2, entryId)) {
                    return fail(
                        "LocalFileDatabase::updatePlaylistItems(): SQL error on binding LISTITEMS deletion update");
                }
                if (!remove->Execute(DB_HERE) || !remove->Reset()) {
                    return fail(
                        "LocalFileDatabase::updatePlaylistItems(): SQL error on execute LISTITEMS deletion update");
                }
                ++deletions;
                if (additions + deletions >= cap &&
                    !closeIntermediatePlaylistItemRevision(handle, revision, additions, deletions)) {
                    return fail("LocalFileDatabase::updatePlaylistList(): SQL error on revision update");
                }
            }
            std::unique_ptr<DatabaseStatement> add;
            // Starts at the first wanted id that no kept item matched, so ids matched during the
            // walk are never inserted again.
            for (; next < wanted.size(); ++next) {
                if (!add) {
                    add = std::make_unique<DatabaseStatement>(
                        handle,
                        SqlFormat("insert into LISTITEMS(ListId, XFileId, RevisionAdded, RevisionDeleted,ServerListId) "
                                  "values('%q', ?, ?, NULL,'%q')",
                                  id.c_str(), serverId.c_str())
                            .c_str());
                    if (!add->IsPrepared()) {
                        return fail(
                            "LocalFileDatabase::updatePlaylistItems(): SQL error on preparing LISTITEMS addition "
                            "update");
                    }
                }
                if (!add->BindInteger(1, wanted[next]) || !add->BindInteger(2, revision)) {
                    return fail(
                        "LocalFileDatabase::updatePlaylistItems(): SQL error on binding LISTITEMS addition update");
                }
                if (!add->Execute(DB_HERE) || !add->Reset()) {
                    return fail(
                        "LocalFileDatabase::updatePlaylistItems(): SQL error on execute LISTITEMS addition update");
                }
                ++additions;
                if (additions + deletions >= cap &&
                    !closeIntermediatePlaylistItemRevision(handle, revision, additions, deletions)) {
                    return fail("LocalFileDatabase::updatePlaylistList(): SQL error on revision update");
                }
            }
        }
        if (MustShutdown()) {
            return false;
        }
        // Closes the last, partly filled revision; when there were no changes at all, revision
        // stays at its first value and the step rolls back.
        if ((additions > 0 || deletions > 0) &&
            !closeIntermediatePlaylistItemRevision(handle, revision, additions, deletions)) {
            return fail("LocalFileDatabase::updatePlaylistList(): SQL error on revision update");
        }
        return true;
    });
}
