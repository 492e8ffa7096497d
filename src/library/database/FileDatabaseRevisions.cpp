// Revisions, the delta of a revision and the service's answers.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "library/database/FileDatabaseUploads.h"
#include "library/database/SongHashListing.h"
#include "proto/UploadRequests.h"
#include "upload.pb.h"

// The groups of rows the change counters count.
using enum FileDatabaseChangeCounters::ChangeGroup;

using wireless_mobiro_brisko::UploadMetadataRequest;
using wireless_mobiro_brisko::UploadPlaylistEntryRequest;
using wireless_mobiro_brisko::UploadPlaylistRequest;

namespace {

// Which playlists are sent to the service: all of them, or only those the person chose when the
// playlists are filtered.
class PlaylistChoice {
public:
    // The filtering setting is read once, when the choice is made, and the selected playlists are
    // loaded only when filtering is on. A choice therefore keeps the configuration it was built
    // with, which is why each reading pass below builds its own.
    PlaylistChoice() : _filtering(TheConfig->GetPlaylistFiltering()) {
        if (_filtering) {
            TheConfig->GetSelectedPlaylists(_selected);
        }
    }
    // With filtering off every external id passes. With it on, the id is turned into a path and
    // compared against each selected one; only a compare result of 0 counts as a match. An empty
    // selection then sends nothing.
    bool Sends(const std::string& externalId) const {
        if (!_filtering) {
            return true;
        }
        const ZynFilePath id{ZynUtf8String(externalId)};
        for (const ZynFilePath& candidate : _selected) {
            if (ZynUtf16String::Compare(candidate, id) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    bool _filtering;
    std::vector<ZynFilePath> _selected;
};

}  // namespace

FileDatabaseUploads::FileDatabaseUploads(FileDatabaseCore& core, FileDatabaseChangeCounters& counters,
                                         FileDatabaseCounts& counts)
    : _core(core), _counters(counters), _counts(counts) {
    // The transfers' writes joined to the full update's batch: a lost batch takes them with it. The
    // revisions marked in it are sent again, and the engine hears of the loss (the start's recovery:
    // revisions whose answers are missing, the songs waiting, the counts).
    // The same holds for the transfers' batch after a scan.
    for (UpdateBatch* batch : {&Core().Batch(), &Core().Transfers()}) {
        // Both batches register against the same `_marksInBatch`. A commit of either one empties
        // it, since the marks it held are then in the file. A loss moves them to `_marksLost`,
        // where `TakeRevisionsToSendAgain` collects them.
        batch->Register({.begun = nullptr,
                         .committed = [this] { _marksInBatch.clear(); },
                         .lost =
                             [this, batch] {
                                 _marksLost.insert(_marksLost.end(), _marksInBatch.begin(), _marksInBatch.end());
                                 _marksInBatch.clear();
                                 // The signal is raised only when the lost batch held joined
                                 // transfer writes; a loss of the batch's own writes alone stays
                                 // silent here.
                                 if (batch->JoinedWritesLost()) {
                                     EmitSignal0(TheDatabaseSignals.transferWritesLost);
                                 }
                             },
                         .releaseStatements = nullptr});
    }
}

unsigned FileDatabaseUploads::GetMusicUploadRevision() {
    FileDatabaseLock::Holder hold(Core().Lock());
    TRACE_ASSERT(Core().IsInitialized());
    DatabaseHandle handle(Core().GetDatabaseToRead());
    // This is the lowest revision still holding a queued upload row. A result that is not above
    // zero is returned as 0.
    int revision = handle.QueryInteger("select min(Revision) from FILESTOUPLOAD");
    return revision > 0 ? static_cast<unsigned>(revision) : 0;
}

std::vector<int> FileDatabaseUploads::GetRevisionsToUpload(unsigned firstRevision) {
    FileDatabaseLock::Holder hold(Core().Lock());
    TRACE_ASSERT(Core().IsInitialized());
    std::vector<int> revisions;
    DatabaseHandle handle(Core().GetDatabaseToRead());
    // Only revisions not yet marked uploaded, from `firstRevision` onward, are read, in ascending
    // order. For example, with rows 3 (uploaded), 5 and 7 (not uploaded) and `firstRevision` 4,
    // the result is {5, 7}.
    if (handle.Query(SqlFormat("select * from REVISIONS where Uploaded = 0 and Revision >= %d order by Revision",
                               static_cast<int>(firstRevision)))) {
        while (handle.NextRow(DB_HERE)) {
            revisions.push_back(handle.GetInteger("Revision"));
        }
        handle.EndQuery();
    }
    return revisions;
}

int FileDatabaseUploads::GetCurrentSignature() {
    FileDatabaseLock::Holder hold(Core().Lock());
    TRACE_ASSERT(Core().IsInitialized());
    return Core().GetDatabaseSignature();
}

// `lossesBefore` is the loss counter the caller read before it stored the service's answers. A
// different value now means a batch holding those answers may have been dropped, so the revision
// is left unmarked and reported as lost.
FileDatabaseUploads::RevisionMark FileDatabaseUploads::MarkRevisionUploaded(int revision, uint64_t lossesBefore) {
    TransferHandle handle(Core(), TransferHandle::Access::Write);
    // Under the lock from here to the mark: no batch can be lost in between, so the mark joins the
    // batch that holds the answers (lost with them, if at all) or follows them into the file.
    if (Core().TransferWriteLosses() != lossesBefore) {
        ZYN_TRACE(TRACE_WARNING,
                  "Revision %d is sent again: what the service answered on it may have been lost with writes of "
                  "the library database that could not be stored",
                  revision);
        return RevisionMark::AnswersLost;
    }
    if (!handle.Execute(SqlFormat("update REVISIONS set Uploaded=1 where revision=%d", revision), DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::MarkRevisionUploaded: SQL error");
        return RevisionMark::NotWritten;
    }
    // A mark that joined an open batch is remembered, so that losing the batch moves the revision
    // into `_marksLost` and it is sent again.
    if (handle.Joined()) {
        _marksInBatch.push_back(revision);
    }
    return RevisionMark::Written;
}

bool FileDatabaseUploads::MarkRevisionUploaded(int revision) {
    // The loss counter is read at the call itself, so only losses between that read and the
    // handle's lock can make this return false.
    return MarkRevisionUploaded(revision, Core().TransferWriteLosses()) == RevisionMark::Written;
}

std::vector<int> FileDatabaseUploads::TakeRevisionsToSendAgain() {
    FileDatabaseLock::Holder hold(Core().Lock());
    std::vector<int> revisions;
    // Swapping empties `_marksLost` in one step under the lock. A revision lost twice is then
    // reported once: {7, 3, 7} becomes {3, 7}.
    revisions.swap(_marksLost);
    std::sort(revisions.begin(), revisions.end());
    revisions.erase(std::unique(revisions.begin(), revisions.end()), revisions.end());
    return revisions;
}

bool FileDatabaseUploads::IsRevisionUploaded(int revision) {
    TransferHandle handle(Core(), TransferHandle::Access::Read);
    // True only when the revision row exists and its Uploaded flag is non-zero; an unknown
    // revision reads as not uploaded.
    return handle.QueryInteger(
               SqlFormat("select count(*) from REVISIONS where Revision = %d and Uploaded <> 0", revision)) > 0;
}

void FileDatabaseUploads::ReadDeltaFromDatabase(UploadMetadataRequest& metadata,
                                                UploadPlaylistRequest& playlistAdditions,
                                                UploadPlaylistRequest& playlistDeletions,
                                                UploadPlaylistEntryRequest& entryAdditions,
                                                UploadPlaylistEntryRequest& entryDeletions, unsigned revision,
                                                std::vector<std::string>& oversized, unsigned* entriesWaiting) {
    FileDatabaseLock::Holder hold(Core().Lock());
    TRACE_ASSERT(Core().IsInitialized());
    const unsigned toRevision = revision;
    // `_revision` is only used to check that the requested revision is already closed.
    const unsigned _revision = Core().GetCurrentRevision();  // the newest closed revision
    TRACE_ASSERT(toRevision <= _revision);
    const int to = static_cast<int>(toRevision);
    // The delta covers rows added or deleted in the range (from, to]. For revision 5 that is 4 <
    // Revision <= 5, that revision alone. For revision 2 the lower bound is 0, so rows of
    // revisions 1 and 2 go out together.
    const int from = toRevision == 2 ? 0 : to - 1;
    // It sees the revision's listing and the answers stored on it so far, joined to an open batch.
    TransferHandle handle(Core(), TransferHandle::Access::Read);

    // 1. Tracks, one per audio hash; with them copies marked uploaded without the service's id
    // (an earlier run marked a copy so when another's upload ended), whose answer brings it.
    const int64_t sizeLimit = TheConfig->GetTrackSizeLimitInBytes();
    // Grouping by md5hash keeps one row per audio hash, so two copies of one song produce a single
    // track. Copies already marked uploaded but still lacking a server id are included, so that
    // the answer to this request supplies that id.
    if (handle.Query(SqlFormat("select * from XFILES where RevisionAdded > %d and RevisionAdded <= %d and "
                               "RevisionDeleted is null and MusicUploadSelected = 1 and (MusicUploadStatus = %d or "
                               "MusicUploadStatus = %d and coalesce(ServerId, '') = '') group by md5hash order by Id",
                               from, to, static_cast<int>(XFILE_TO_UPLOAD), static_cast<int>(XFILE_UPLOAD_UPLOADED)))) {
        while (handle.NextRow(DB_HERE)) {
            XFile file;
            Core().readXFile(handle, file);
            // Folders and non-music media can satisfy the query but are never sent as tracks.
            if (file.isFolder || file.GetMediaType() != XMEDIA_TYPE_MUSIC) {
                continue;
            }
            int64_t size = file.size;
            if (file.fileType == FILETYPE_FLAC) {
                // A FLAC file is sent transcoded: its size is estimated from the duration.
                size = static_cast<int64_t>(file.Music().time / 1000) * 320;
            }
            // An oversized track is not put in the request; its hash is handed back in `oversized`
            // for the caller to deal with.
            if (size > sizeLimit) {
                oversized.push_back(file.Music().md5hash);
                continue;
            }
            AddMetadataTrack(metadata, file);
        }
        handle.EndQuery();
    }

    // 2. Playlists added.
    const PlaylistChoice choice;
    // Playlists added in the range that the service has not answered yet (no ServerId) are listed.
    // They are subject to the person's choice and identified by their external id as client id.
    if (handle.Query(SqlFormat("select * from LISTS where RevisionAdded > %d and RevisionAdded <= %d and "
                               "RevisionDeleted is null and ServerId is null",
                               from, to))) {
        while (handle.NextRow(DB_HERE)) {
            const std::string externalId = handle.GetString("ExternalId");
            if (!choice.Sends(externalId)) {
                continue;
            }
            wireless_mobiro_brisko::Playlist* playlist = playlistAdditions.add_playlist();
            playlist->set_client_id(externalId);
            playlist->set_name(handle.GetString("Name"));
        }
        handle.EndQuery();
    }

    // 3. Playlists deleted that existed before the delta and that the service knows.
    if (handle.Query(SqlFormat("select ServerId, ExternalId, Name from LISTS where RevisionDeleted is not null and "
                               "RevisionDeleted > %d and RevisionDeleted <= %d and RevisionDeleted > %d and "
                               "RevisionAdded <= %d and ServerId is not null",
                               from, to, from, from))) {
        while (handle.NextRow(DB_HERE)) {
            const std::string serverId = handle.GetString("ServerId");
            // A stored empty server id passes the not-null test but names nothing on the service,
            // so it is skipped.
            if (serverId.empty()) {
                continue;
            }
            wireless_mobiro_brisko::Playlist* playlist = playlistDeletions.add_playlist();
            playlist->set_id(serverId);
            playlist->set_client_id(handle.GetString("ExternalId"));
            playlist->set_name(handle.GetString("Name"));
        }
        handle.EndQuery();
    }

    // 4. Entries added whose track the service knows, with their playlist's server id: the
    // playlist's own (an entry made before its playlist had one may not hold it).
    unsigned waiting = 0;
    // An entry's playlist id is taken in order from three places: its live playlist's non-empty
    // ServerId, then the ServerListId stored on the entry, then ''. ListUnanswered is 1 only when
    // a live playlist row exists whose ServerId is still null. Entries already holding a
    // ServerEntryId, or whose track has no server id, are left out.
    if (handle.Query(SqlFormat("select l.Id, XFileId, ListId, coalesce(nullif(p.ServerId, ''), l.ServerListId, '') as "
                               "ListServerId, p.Id is not null and p.ServerId is null as ListUnanswered, x.ServerId "
                               "from LISTITEMS as l inner join XFILES as x on l.XFileId = x.Id left join LISTS as p on "
                               "p.ExternalId = l.ListId and p.RevisionDeleted is null where l.RevisionAdded > %d and "
                               "l.RevisionAdded <= %d and l.RevisionDeleted is null and l.ServerEntryId is null and "
                               "x.ServerId is not null",
                               from, to))) {
        while (handle.NextRow(DB_HERE)) {
            const std::string trackId = handle.GetString("ServerId");
            if (trackId.empty()) {
                continue;
            }
            const std::string listServerId = handle.GetString("ListServerId");
            if (listServerId.empty()) {
                // Its playlist is not on the service: an entry without it would be refused. One whose
                // playlist waits for the service's answer waits with it; the entries of a playlist
                // not sent, or refused, stay here.
                if (handle.GetInteger("ListUnanswered") != 0 && choice.Sends(handle.GetString("ListId"))) {
                    ++waiting;
                }
                continue;
            }
            const long long entryId = handle.GetInteger64("Id");
            wireless_mobiro_brisko::PlaylistEntry* entry = entryAdditions.add_playlist_entry();
            // The client id joins the row id and the list's external id with a dash: row 42 of
            // list "abc" gives "42-abc". `UpdatePlaylistEntry` reads the leading number back from
            // it. The row id also serves as the entry's position.
            entry->set_client_id(std::to_string(entryId) + "-" + handle.GetString("ListId"));
            entry->set_playlist_id(listServerId);
            entry->set_track_id(trackId);
            entry->set_absolute_position(entryId);
        }
        handle.EndQuery();
    }
    // The waiting count is optional; a null pointer means the caller does not want it.
    if (entriesWaiting != nullptr) {
        *entriesWaiting = waiting;
    }

    // 5. Entries deleted that the service knows.
    if (handle.Query(SqlFormat("select ServerListId, ServerEntryId from LISTITEMS where RevisionDeleted is not null "
                               "and RevisionDeleted > %d and RevisionDeleted <= %d and RevisionDeleted > %d  and "
                               "RevisionAdded <= %d",
                               from, to, from, from))) {
        while (handle.NextRow(DB_HERE)) {
            const std::string entryId = handle.GetString("ServerEntryId");
            // An entry with no ServerEntryId was never acknowledged by the service, so there is
            // nothing there to delete.
            if (entryId.empty()) {
                continue;
            }
            wireless_mobiro_brisko::PlaylistEntry* entry = entryDeletions.add_playlist_entry();
            entry->set_playlist_id(handle.GetString("ServerListId"));
            entry->set_id(entryId);
        }
        handle.EndQuery();
    }
}

namespace {

template <typename Statement>
Statement& Prepared(std::unique_ptr<Statement>& slot, DatabaseHandle& handle, const char* sql) {
    if (!slot) {
        slot = std::make_unique<Statement>(handle, sql);
    }
    return *slot;
}

// The song's listed rows: the ids bound as a JSON array to ?9, each looked up by its rowid, the
// hash at ?1.
#define SONG_ROWS(alias) "json_each(?9) as j cross join XFILES as " alias " on " alias ".Id = j.value"

}  // namespace

// The listing of the last hash asked for is cached. `_hashRead` is cleared before a new listing is
// read, so a failed read leaves no stale ids behind and returns null. On success `_idArray` holds
// the same ids as the text bound to ?9 in the `SONG_ROWS` queries.
const std::vector<unsigned>* FileDatabaseUploads::AnswerStatements::Ids(const char* md5hash) {
    if (!_hashRead || _hash != md5hash) {
        _hashRead = false;
        if (!SongHashListing::ListedIds(_core, _handle, md5hash, _ids)) {
            return nullptr;
        }
        _hash = md5hash;
        _idArray = SongHashListing::IdArray(_ids);
        _hashRead = true;
    }
    return &_ids;
}

DatabaseQuery& FileDatabaseUploads::AnswerStatements::Queued() {
    // This counts queue rows held by live copies of the hash among the listed ids; `queueSong`
    // treats any count above 0 as already queued.
    return Prepared(_queued, _handle,
                    "select count(*) from " SONG_ROWS("x") " cross join FILESTOUPLOAD as f on f.XFileId = x.Id where "
                    "x.MD5Hash = ?1 and x.RevisionDeleted is null");
}

DatabaseQuery& FileDatabaseUploads::AnswerStatements::Song() {
    // This yields two 0/1 flags over the live, non-folder copies added at or after the batch
    // revision bound to ?2. The first flag reports any copy whose status is in the first set, the
    // second any copy whose status lies outside both sets. With no such copy, coalesce makes both
    // 0.
    return Prepared(_song, _handle,
                    "select coalesce(max(x.MusicUploadStatus in (1, 2, 5)), 0), coalesce(max(x.MusicUploadStatus not "
                    "in (0, 1, 2, 5)), 0) from " SONG_ROWS("x") " where x.MD5Hash = ?1 and x.RevisionDeleted is null "
                    "and x.IsFolder = 0 and x.RevisionAdded >= ?2");
}

bool FileDatabaseUploads::AnswerStatements::BindSong(DatabaseStatement& statement, const char* md5hash) {
    // This fails without binding when the statement could not be prepared or the hash's ids could
    // not be listed. The hash goes to ?1 and the JSON id array to ?9.
    return statement.IsPrepared() && Ids(md5hash) != nullptr && statement.BindText(1, md5hash) &&
           statement.BindText(9, _idArray);
}

bool FileDatabaseUploads::AnswerStatements::ForEachId(const char* md5hash, std::unique_ptr<DatabaseStatement>& slot,
                                                      const char* sql,
                                                      const std::function<bool(DatabaseStatement&)>& bind,
                                                      int* changed, bool untilOneChanged) {
    // Unlike `BindSong`, this runs the statement once per listed id, binding the single id as an
    // integer at ?9.
    const std::vector<unsigned>* ids = Ids(md5hash);
    if (ids == nullptr) {
        return false;
    }
    if (changed != nullptr) {
        *changed = 0;
    }
    for (const unsigned id : *ids) {
        // The statement is prepared on the first id and reused for each one after. With no listed
        // ids nothing is prepared or executed, and the call succeeds with `changed` at 0.
        DatabaseStatement& statement = Prepared(slot, _handle, sql);
        const bool done = statement.IsPrepared() && statement.BindText(1, md5hash) &&
                          statement.BindInteger64(9, id) && bind(statement) && statement.Execute(DB_HERE);
        // The statement is rewound whether or not it succeeded, so its next use starts clean.
        statement.Rewind();
        if (!done) {
            // The first failure stops the loop. Rows already written for earlier ids stay in the
            // caller's transaction, if there is one.
            return false;
        }
        const int rows = _handle.GetChangedRowCount();
        if (changed != nullptr) {
            *changed += rows;
        }
        // Example: ids {3, 8, 12} where copy 3 is deleted. Its insert selects nothing and changes
        // 0 rows; copy 8 inserts one row and the loop stops there, so 12 is never queued and
        // `changed` is 1.
        if (untilOneChanged && rows > 0) {
            break;
        }
    }
    return true;
}

bool FileDatabaseUploads::AnswerStatements::Queue(const char* md5hash, int status, int revision, bool& queued) {
    int changed = 0;
    // The ids ascend: the first live copy is the one of the lowest id.
    const bool done = ForEachId(
        md5hash, _queue,
        "insert or replace into FILESTOUPLOAD (XFileId, Status, Revision) select Id, ?2, ?3 from XFILES where Id = "
        "?9 and MD5Hash = ?1 and RevisionDeleted is null",
        [&](DatabaseStatement& statement) {
            // Status and revision go to ?2 and ?3. "insert or replace" means an existing queue row
            // for the same file is overwritten.
            return statement.BindInteger(2, status) && statement.BindInteger(3, revision);
        },
        &changed, true);
    // `queued` reports whether some copy got a row. The return value only reports whether the
    // statements ran.
    queued = changed > 0;
    return done;
}

bool FileDatabaseUploads::AnswerStatements::SetState(const char* md5hash, const std::string& serverId, int status) {
    return ForEachId(md5hash, _state,
                     "update XFILES set ServerId = ?2, MusicUploadStatus = ?3 where Id = ?9 and MD5Hash = ?1",
                     [&](DatabaseStatement& statement) {
                         // Every listed copy of the hash takes the same server id and status,
                         // deleted copies included, since the update has no RevisionDeleted test.
                         return statement.BindText(2, serverId) && statement.BindInteger(3, status);
                     });
}

bool FileDatabaseUploads::AnswerStatements::ShareServerId(const char* md5hash) {
    DatabaseQuery& held =
        Prepared(_serverId, _handle,
                 "select x.ServerId from " SONG_ROWS("x") " where x.MD5Hash = ?1 and x.ServerId <> '' limit 1");
    // The first non-empty server id among the listed copies is looked for, then copied to every
    // copy that has none.
    if (!BindSong(held, md5hash)) {
        return false;
    }
    std::string serverId;
    const bool found = held.NextRow(DB_HERE);
    if (found) {
        serverId = held.GetString(0);
    }
    // The result code is masked to its primary sqlite code, then used to tell "no such row" (DONE
    // or OK) from a failed step.
    const int code = _handle.LastReturnCode() & 0xFF;
    held.Rewind();
    if (!found) {
        // With no copy holding a server id there is nothing to share. That counts as success
        // unless the lookup itself failed.
        return code == SQLITE_DONE || code == SQLITE_OK;
    }
    return ForEachId(md5hash, _shareServerId,
                     "update XFILES set ServerId = ?2 where Id = ?9 and MD5Hash = ?1 and coalesce(ServerId, '') = ''",
                     [&](DatabaseStatement& statement) { return statement.BindText(2, serverId); });
}

bool FileDatabaseUploads::AnswerStatements::SetUploadStatus(const char* md5hash, int status, bool withServerId) {
    const auto bind = [status](DatabaseStatement& statement) { return statement.BindInteger(2, status); };
    // With `withServerId`, only copies already holding a non-empty server id change status;
    // otherwise every listed copy does.
    if (withServerId) {
        return ForEachId(md5hash, _uploadStatusWithServerId,
                         "update XFILES set MusicUploadStatus = ?2 where Id = ?9 and MD5Hash = ?1 and "
                         "coalesce(ServerId, '') <> ''",
                         bind);
    }
    return ForEachId(md5hash, _uploadStatus, "update XFILES set MusicUploadStatus = ?2 where Id = ?9 and MD5Hash = ?1",
                     bind);
}

bool FileDatabaseUploads::queueSong(AnswerStatements& statements, const char* md5hash, int revision) {
    // One upload per song: when a live copy of the audio is queued already (asked for again because
    // another copy's metadata was sent), its row and the session it may hold stay as they are.
    DatabaseQuery& queued = statements.Queued();
    // Only a query that was bound and returned its row gives a count. Any failure there is
    // reported as an SQL error before anything is queued.
    const bool read = statements.BindSong(queued, md5hash) && queued.NextRow(DB_HERE);
    const int copies = read ? queued.GetInteger(0) : 0;
    queued.Rewind();
    if (!read) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddToUpload: SQL error");
        return false;
    }
    if (copies > 0) {
        return true;
    }
    // The live copy with the lowest id: a deleted copy would take the queue row and its addresses
    // with it.
    bool queuedNow = false;
    // `Queue` stops at the first id that took a row, and the ids ascend, so the lowest live copy
    // is queued.
    if (!statements.Queue(md5hash, static_cast<int>(UPLOAD_QUEUE_QUEUED), revision, queuedNow)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::AddToUpload: SQL error");
        return false;
    }
    if (!queuedNow) {
        // No live copy is not a failure: the hash may belong only to deleted files, and the call
        // still returns true.
        ZYN_TRACE(TRACE_DEBUG, "FileDatabase::AddToUpload: no live file with hash %s to queue", md5hash);
    }
    return true;
}

bool FileDatabaseUploads::readSongCounts(AnswerStatements& statements, const char* md5hash, int batch,
                                         SongCounts& song) {
    DatabaseQuery& query = statements.Song();
    // The flags are read only when the hash was bound, the batch revision went to ?2 and a row
    // came back. Otherwise `song` keeps its prior values and false is returned.
    const bool read = statements.BindSong(query, md5hash) && query.BindInteger(2, batch) && query.NextRow(DB_HERE);
    if (read) {
        song.uploaded = query.GetInteger(0);
        song.failed = query.GetInteger(1);
    }
    query.Rewind();
    return read;
}

bool FileDatabaseUploads::RecordAnswers(int revision, const std::vector<TrackAnswer>& answers) {
    // A preference, which may read the file: read before the library's lock is taken.
    const int batch = TheConfig->GetCurrentBatchRevision();
    FileDatabaseLock::Holder hold(Core().Lock());
    TransferHandle handle(Core(), TransferHandle::Access::Write);
    // One transaction for them all, in which the upload counts follow the songs' changes (what each
    // counted before and after its write) without a count of every row.
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdateServerId: SQL error");
        return false;
    }
    AnswerStatements statements(Core(), handle);
    // The change version read inside the transaction, before and after the writes, lets the
    // remembered counts tell whether anything else changed them meanwhile.
    const int64_t before = _counters.ChangeVersionWithin(handle, kUploadCounts);
    FileDatabaseCounts::UploadCounts change;
    for (const TrackAnswer& answer : answers) {
        const char* hash = answer.md5hash.c_str();
        if (answer.queue && !queueSong(statements, hash, revision)) {
            return false;  // the handle rolls back: none of them is stored
        }
        SongCounts song;
        SongCounts changed;
        // Each song's flags are read before and after its state is written, so only its own change
        // counts. For example, before uploaded 0 and failed 1, after uploaded 1 and failed 0,
        // gives +1 uploaded and -1 with errors.
        const bool written = readSongCounts(statements, hash, batch, song) &&
                             statements.SetState(hash, answer.serverId, static_cast<int>(answer.status));
        if (!written || !readSongCounts(statements, hash, batch, changed)) {
            ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdateServerId: SQL error");
            return false;
        }
        change.uploaded += changed.uploaded - song.uploaded;
        change.withErrors += changed.failed - song.failed;
    }
    const int64_t after = _counters.ChangeVersionWithin(handle, kUploadCounts);
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdateServerId: SQL error");
        return false;
    }
    // The summed changes reach the remembered counts only after the commit succeeded, together
    // with the two versions and the batch revision they apply to.
    _counts.RememberedUploads().Follow(before, after, {.batchRevision = batch},
                                       [&change](FileDatabaseCounts::UploadCounts& counts) {
                                           counts.uploaded += change.uploaded;
                                           counts.withErrors += change.withErrors;
                                       });
    return true;
}

bool FileDatabaseUploads::AddToUpload(const char* md5hash, int revision) {
    FileDatabaseLock::Holder hold(Core().Lock());
    TransferHandle handle(Core(), TransferHandle::Access::Write);
    AnswerStatements statements(Core(), handle);
    // A null hash is treated as an empty one. No transaction is begun here, so each statement
    // stands on its own.
    return queueSong(statements, md5hash != nullptr ? md5hash : "", revision);
}

bool FileDatabaseUploads::UpdateServerId(const char* md5hash, const char* serverId, XFileUploadStatus status) {
    // A single answer with revision 0 and no queueing goes through the same path as a batch of
    // answers, counts included.
    return RecordAnswers(0, {{md5hash != nullptr ? md5hash : "", serverId != nullptr ? serverId : "", status, false}});
}

bool FileDatabaseUploads::UpdatePlaylists(const char* clientId, const char* serverId) {
    FileDatabaseLock::Holder hold(Core().Lock());
    TransferHandle handle(Core(), TransferHandle::Access::Write);
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdatePlaylists(): SQL error on BeginTransaction() ");
        return false;
    }
    // Both updates share one transaction, so the playlist and its entries take the new server id
    // together. The entries' ServerListId is what `ReadDeltaFromDatabase` falls back to when the
    // playlist row has none.
    if (!handle.Execute(SqlFormat("update LISTS set ServerId = '%q' where ExternalId = '%q'", serverId, clientId),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdatePlaylists: SQL error updating LISTS");
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.Execute(SqlFormat("update LISTITEMS set ServerListId = '%q' where ListId = '%q'", serverId, clientId),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdatePlaylists: SQL error updating LISTITEMS");
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdatePlaylists: SQL error on COMMIT");
        return false;
    }
    return true;
}

bool FileDatabaseUploads::UpdatePlaylistEntry(const char* clientId, const char* serverEntryId) {
    FileDatabaseLock::Holder hold(Core().Lock());
    const char* text = clientId != nullptr ? clientId : "";
    char* end = nullptr;
    errno = 0;
    // The client id is made by `ReadDeltaFromDatabase` as "row-list", so parsing stops at the
    // dash: "42-abc" gives 42.
    long long entryId = std::strtoll(text, &end, 10);
    // A leading space or sign would be accepted by strtoll, and the first-character test refuses
    // it. An id that holds no entry number is logged and reported as done, not as a failure.
    if (end == text || errno == ERANGE || text[0] < '0' || text[0] > '9') {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdatePlaylistEntry: client id <%s> holds no entry id", text);
        return true;
    }
    TransferHandle handle(Core(), TransferHandle::Access::Write);
    // Only the entry's own row takes the service's entry id; its server id is quoted through %q.
    if (!handle.Execute(SqlFormat("update LISTITEMS set ServerEntryId = '%q' where Id = %lld", serverEntryId, entryId),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::UpdatePlaylistEntry: SQL error");
        return false;
    }
    return true;
}

bool FileDatabaseUploads::ReopenUnrecordedRevisions(std::vector<int>& revisions, unsigned& songs, unsigned& playlists) {
    FileDatabaseLock::Holder hold(Core().Lock());
    revisions.clear();
    songs = 0;
    playlists = 0;
    DatabaseHandle handle(Core().GetDatabase());
    // A writer from the start: what is read decides what is written.
    if (!handle.BeginTransaction(true)) {
        return false;
    }
    auto fail = [&handle, &revisions]() {
        handle.RollbackTransaction();
        revisions.clear();
        return false;
    };
    std::set<int> reopen;
    const char* const uploaded = "select Revision from REVISIONS where Uploaded <> 0";
    // This counts, per revision marked uploaded, the live selected music files still without a
    // server id. Each such revision is reopened, and its count is added to `songs`.
    if (!handle.Query(SqlFormat("select RevisionAdded, count(*) as Count from XFILES where isFolder = 0 and "
                                "RevisionDeleted is null and MusicName is not null and fileType > 1 and "
                                "MusicUploadSelected = 1 and MusicUploadStatus in (%d, %d) and (ServerId is null or "
                                "ServerId = '') and RevisionAdded in (%s) group by RevisionAdded",
                                static_cast<int>(XFILE_TO_UPLOAD), static_cast<int>(XFILE_UPLOAD_UPLOADED),
                                uploaded))) {
        return fail();
    }
    while (handle.NextRow(DB_HERE)) {
        reopen.insert(handle.GetInteger("RevisionAdded"));
        songs += static_cast<unsigned>(handle.GetInteger("Count"));
    }
    handle.EndQuery();

    const PlaylistChoice choice;
    std::vector<std::string> lists;
    if (!handle.Query(
            SqlFormat("select ExternalId, RevisionAdded from LISTS where RevisionDeleted is null and ServerId "
                      "is null and RevisionAdded in (%s)",
                      uploaded))) {
        return fail();
    }
    // Unanswered playlists from uploaded revisions are reopened only when the current choice would
    // send them. They are collected first, so the query ends before the writes below.
    while (handle.NextRow(DB_HERE)) {
        const std::string externalId = handle.GetString("ExternalId");
        if (choice.Sends(externalId)) {
            lists.push_back(externalId);
            reopen.insert(handle.GetInteger("RevisionAdded"));
        }
    }
    handle.EndQuery();
    for (const std::string& list : lists) {
        // Its entries went out without a playlist, or were held back: they go with it again.
        if (!handle.Query(SqlFormat("select distinct RevisionAdded from LISTITEMS where ListId = '%q' and "
                                    "RevisionDeleted is null",
                                    list.c_str()))) {
            return fail();
        }
        while (handle.NextRow(DB_HERE)) {
            reopen.insert(handle.GetInteger("RevisionAdded"));
        }
        handle.EndQuery();
        // Clearing ServerEntryId lets the delta query, which skips entries holding one, send these
        // entries again with their playlist.
        if (!handle.Execute(SqlFormat("update LISTITEMS set ServerEntryId = null where ListId = '%q' and "
                                      "RevisionDeleted is null",
                                      list.c_str()),
                            DB_HERE)) {
            return fail();
        }
    }
    playlists = static_cast<unsigned>(lists.size());
    // The set visits each revision once, in ascending order. Only revisions whose flag this update
    // really cleared are reported back.
    for (int revision : reopen) {
        if (!handle.Execute(
                SqlFormat("update REVISIONS set Uploaded = 0 where Revision = %d and Uploaded <> 0", revision),
                DB_HERE)) {
            return fail();
        }
        if (handle.GetChangedRowCount() > 0) {
            revisions.push_back(revision);
        }
    }
    // A failed commit leaves nothing reopened, so the list is emptied to match.
    if (!handle.CommitTransaction()) {
        revisions.clear();
        return false;
    }
    return true;
}

bool FileDatabaseUploads::ReadXFileByMD5(const char* md5hash, XFile& xfile) {
    // A song listed in an open batch is found: it is not taken for deleted.
    TransferHandle handle(Core(), TransferHandle::Access::Read);
    bool found = false;
    std::vector<unsigned> ids;
    // Only ids listed for the hash are searched, and among them the live copy with the lowest id
    // is read into `xfile`. A failed listing or query reads as not found.
    if (SongHashListing::ListedIds(Core(), handle, md5hash, ids) &&
        handle.Query(SqlFormat("select * from XFILES where Id in (%s) and MD5Hash = '%q' and RevisionDeleted is null "
                               "order by Id",
                               SongHashListing::IdList(ids).c_str(), md5hash))) {
        if (handle.NextRow(DB_HERE)) {
            Core().readXFile(handle, xfile);
            TRACE_ASSERT(!xfile.isFolder);
            found = true;
        }
        handle.EndQuery();
    }
    return found;
}
