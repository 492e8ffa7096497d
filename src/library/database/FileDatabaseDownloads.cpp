// The downloads' records: the audio the program downloaded, with where it stored it, so that a scan
// tells those copies apart from the user's own files with the same audio; and the download queue.
#include "library/database/FileDatabaseDownloads.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/DownloadFoundCount.h"
#include "download.pb.h"
#include "library/database/SongHashListing.h"

using NoInputs = FileDatabaseCounts::NoInputs;

// The groups of rows the change counters count.
using enum FileDatabaseChangeCounters::ChangeGroup;

using wireless_mobiro_brisko::DownloadTrackInfo;

namespace {

// The lines of a description: absolute paths (the places a hash was stored at) or, in a description
// written before the places were kept, a bare file name. `paths` picks which.
std::vector<std::string> DescriptionLines(const std::string& description, bool paths) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= description.size()) {
        size_t end = description.find('\n', start);
        if (end == std::string::npos) {
            end = description.size();
        }
        if (end > start && (description[start] == '/') == paths) {
            lines.push_back(description.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> DownloadPlaces(const std::string& description) { return DescriptionLines(description, true); }

// The path with every link and "." or ".." resolved, when the file exists; a file that does not
// exist yet (a download recorded before it takes its name) in its folder resolved; otherwise as
// given.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (path.empty()) {
        return path;
    }
    if (realpath(path.c_str(), buffer) != nullptr) {
        return buffer;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
        return path;
    }
    const std::string name = path.substr(slash + 1);
    if (name == "." || name == ".." || realpath(path.substr(0, slash).c_str(), buffer) == nullptr) {
        return path;
    }
    const std::string folder = buffer;
    return (folder == "/" ? folder : folder + "/") + name;
}

// The description of a downloaded hash; false when the hash was never downloaded.
bool ReadDownloadDescription(DatabaseHandle& handle, const std::string& hash, std::string& description) {
    description.clear();
    bool known = false;
    if (handle.Query(SqlFormat("select Description as Description from FILESALREADYDOWNLOADED where MD5Hash = '%q'",
                               hash.c_str()))) {
        if (handle.NextRow(DB_HERE)) {
            known = true;
            description = handle.GetString("Description");
        }
        handle.EndQuery();
    }
    return known;
}

// The names of a downloaded hash kept before its places were.
std::vector<std::string> BareNames(const std::string& description) { return DescriptionLines(description, false); }

// The place (resolved) lies in the download folder, or in a folder below it.
bool InDownloadFolder(const std::string& place) {
    ZynUtf8String folder;
    TheConfig->GetDownloadPath(folder);
    if (folder.isEmpty() || place.empty()) {
        return false;
    }
    std::string resolved = Resolved(folder.str());
    if (resolved.empty() || resolved[0] != '/') {
        return false;
    }
    if (resolved.back() != '/') {
        resolved += '/';
    }
    return place.compare(0, resolved.size(), resolved) == 0;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

FileDatabaseDownloads::FileDatabaseDownloads(FileDatabaseCore& core, FileDatabaseChangeCounters& counters,
                                             FileDatabaseScan& scan)
    : _core(core), _counters(counters), _scan(scan) {
    Core().Batch().Register({.begun = nullptr, .committed = nullptr, .lost = nullptr, .releaseStatements = [this] {
                                 _downloadedQuery.reset();
                                 _downloadsAsked = false;
                             }});
}

bool FileDatabaseDownloads::AddAlreadyDownloaded(const char* md5hash, const char* location) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    return addAlreadyDownloaded(handle, md5hash, location);
}

bool FileDatabaseDownloads::RecordDownloaded(const char* songId, const char* md5hash, const char* location,
                                             const StoredTrackFile* file) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    DownloadQueueWrite write;
    if (!BeginQueueWrite(handle, write)) {
        return false;
    }
    if (md5hash != nullptr && md5hash[0] != '\0' && !addAlreadyDownloaded(handle, md5hash, location)) {
        return false;  // the handle rolls back
    }
    if (file != nullptr && _storedTracksKept) {
        DatabaseStatement keep(handle,
                               "insert or replace into DOWNLOADEDTRACKS (SongId, Location, Size, ModifiedNs, "
                               "FoundThere) values (?1, ?2, ?3, ?4, ?5)");
        if (!keep.IsPrepared() || !keep.BindText(1, songId) || !keep.BindText(2, location) ||
            !keep.BindInteger64(3, file->size) || !keep.BindInteger64(4, file->modifiedNs) ||
            !keep.BindInteger(5, file->foundThere ? 1 : 0) || !keep.Execute(DB_HERE)) {
            return false;
        }
    }
    const int stored = write.change.stored;
    if (!setTrackState(handle, songId, DOWNLOAD_QUEUE_DOWNLOADED, write)) {
        return false;
    }
    if (file != nullptr && file->foundThere && _storedTracksKept) {
        write.change.present += write.change.stored - stored;  // once, as the track becomes stored
    }
    return EndQueueWrite(handle, write);
}

bool FileDatabaseDownloads::RecordFoundTracks(const std::vector<std::string>& songIds) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    DownloadQueueWrite write;
    if (!BeginQueueWrite(handle, write)) {
        return false;
    }
    // Only the mark changes: the row keeps the place, size and time the track was found with. A
    // track found again is written no more (the mark stands).
    std::unique_ptr<DatabaseStatement> mark;
    if (_storedTracksKept) {
        mark = std::make_unique<DatabaseStatement>(
            handle, "update DOWNLOADEDTRACKS set FoundThere = 1 where SongId = ?1 and FoundThere = 0");
        if (!mark->IsPrepared()) {
            return false;
        }
    }
    for (const std::string& songId : songIds) {
        const int stored = write.change.stored;
        if (!setTrackState(handle, songId.c_str(), DOWNLOAD_QUEUE_DOWNLOADED, write)) {
            return false;  // the handle rolls back: none is stored
        }
        if (mark) {
            const bool marked = mark->BindText(1, songId) && mark->Execute(DB_HERE);
            mark->Rewind();
            if (!marked) {
                return false;
            }
            write.change.present += write.change.stored - stored;  // once, as the track becomes stored
        }
    }
    return EndQueueWrite(handle, write);
}

bool FileDatabaseDownloads::KeepStoredTracks(DatabaseHandle& handle) {
    // A program of the same schema that does not know the table leaves it alone.
    return handle.Execute(
               "create table if not exists DOWNLOADEDTRACKS (SongId text not null primary key, Location text not "
               "null, Size integer not null, ModifiedNs integer not null, FoundThere integer not null default 0)",
               DB_HERE) &&
           handle.Execute("create index if not exists DOWNLOADEDTRACKS_Location on DOWNLOADEDTRACKS (Location)",
                          DB_HERE);
}

FileDatabaseDownloads::StoredTrack FileDatabaseDownloads::FindStoredTrack(const char* songId, std::string& location,
                                                                          StoredTrackFile& file) {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (!_storedTracksKept) {
        return StoredTrack::Unknown;
    }
    DatabaseHandle handle(Core().GetDatabaseToRead());
    DatabaseQuery row(handle, "select Location, Size, ModifiedNs from DOWNLOADEDTRACKS where SongId = ?1");
    if (!row.IsPrepared() || !row.BindText(1, songId)) {
        return StoredTrack::Unread;
    }
    if (row.NextRow(DB_HERE)) {
        location = row.GetString(0);
        file.size = row.GetInteger64(1);
        file.modifiedNs = row.GetInteger64(2);
        return StoredTrack::Known;
    }
    return (handle.LastReturnCode() & 0xFF) == SQLITE_DONE ? StoredTrack::Unknown : StoredTrack::Unread;
}

bool FileDatabaseDownloads::IsStoredPlaceOfAnotherTrack(const char* location, const char* songId) {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (!_storedTracksKept) {
        return false;
    }
    DatabaseHandle handle(Core().GetDatabaseToRead());
    DatabaseQuery row(handle, "select 1 from DOWNLOADEDTRACKS where Location = ?1 and SongId <> ?2 limit 1");
    if (!row.IsPrepared() || !row.BindText(1, location) || !row.BindText(2, songId)) {
        return true;
    }
    if (row.NextRow(DB_HERE)) {
        return true;
    }
    return (handle.LastReturnCode() & 0xFF) != SQLITE_DONE;
}

FileDatabaseDownloads::Listed FileDatabaseDownloads::readListedStatus(const char* songId, DownloadQueueStatus& status) {
    // Only reads: it never waits for the full update's batch.
    DatabaseHandle handle(Core().GetDatabaseToRead());
    DatabaseQuery row(handle, "select Status from FILESTODOWNLOAD where songId = ?1");
    if (!row.IsPrepared() || !row.BindText(1, songId != nullptr ? songId : "")) {
        return Listed::Unread;
    }
    if (row.NextRow(DB_HERE)) {
        status = static_cast<DownloadQueueStatus>(row.GetInteger(0));
        return Listed::Yes;
    }
    return (handle.LastReturnCode() & 0xFF) == SQLITE_DONE ? Listed::No : Listed::Unread;
}

FileDatabaseDownloads::DownloadRecord FileDatabaseDownloads::IsDownloadRecorded(const char* songId, const char* md5hash,
                                                                                const char* location) {
    FileDatabaseLock::Holder hold(Core().Lock());
    // The track's row, while the run's list holds it, says it exactly: its downloaded state is
    // stored with the hash. The hash and place alone may be an earlier download's to the same place.
    DownloadQueueStatus status = DOWNLOAD_QUEUE_QUEUED;
    switch (readListedStatus(songId, status)) {
        case Listed::Yes:
            return status == DOWNLOAD_QUEUE_DOWNLOADED ? DownloadRecord::Recorded : DownloadRecord::NotRecorded;
        case Listed::Unread:
            return DownloadRecord::Unread;
        case Listed::No:
            break;
    }
    if (md5hash == nullptr || md5hash[0] == '\0') {
        return DownloadRecord::NotKnown;
    }
    return IsDownloadStoredAt(md5hash, location);
}

FileDatabaseDownloads::DownloadRecord FileDatabaseDownloads::IsDownloadStoredAt(const char* md5hash,
                                                                                const char* location) {
    const std::string hash = md5hash != nullptr ? md5hash : "";
    if (hash.empty()) {
        return DownloadRecord::NotRecorded;
    }
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabaseToRead());
    DatabaseQuery known(handle, "select Description from FILESALREADYDOWNLOADED where MD5Hash = ?1");
    if (!known.IsPrepared() || !known.BindText(1, hash)) {
        return DownloadRecord::Unread;
    }
    if (!known.NextRow(DB_HERE)) {
        return (handle.LastReturnCode() & 0xFF) == SQLITE_DONE ? DownloadRecord::NotRecorded : DownloadRecord::Unread;
    }
    const std::vector<std::string> places = DownloadPlaces(known.GetString(0));
    return std::find(places.begin(), places.end(), Resolved(location != nullptr ? location : "")) != places.end()
               ? DownloadRecord::Recorded
               : DownloadRecord::NotRecorded;
}

bool FileDatabaseDownloads::ListedDownloadStatus(const char* songId, DownloadQueueStatus& status) {
    FileDatabaseLock::Holder hold(Core().Lock());
    return readListedStatus(songId, status) == Listed::Yes;
}

bool FileDatabaseDownloads::addAlreadyDownloaded(DatabaseHandle& handle, const char* md5hash, const char* location) {
    _noDownloadedFiles = false;
    const std::string hash = md5hash != nullptr ? md5hash : "";
    std::string place = Resolved(location != nullptr ? location : "");
    if (place.find('\n') != std::string::npos) {
        place.clear();  // kept as a download of that audio, without its place
    }
    std::string description;
    const bool known = ReadDownloadDescription(handle, hash, description);
    if (!known) {
        return handle.Execute(SqlFormat("insert or ignore into FILESALREADYDOWNLOADED (MD5Hash, Description) "
                                        "values('%q', '%q')",
                                        hash.c_str(), place.c_str()),
                              DB_HERE);
    }
    const std::vector<std::string> places = DownloadPlaces(description);
    if (place.empty() || place[0] != '/' || std::find(places.begin(), places.end(), place) != places.end()) {
        return true;
    }
    const std::string joined = description.empty() ? place : description + "\n" + place;
    return handle.Execute(SqlFormat("update FILESALREADYDOWNLOADED set Description = '%q' where MD5Hash = '%q'",
                                    joined.c_str(), hash.c_str()),
                          DB_HERE);
}

bool FileDatabaseDownloads::IsDownloadedCopy(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                                             const char* md5hash) {
    FileDatabaseLock::Holder hold(Core().Lock());
    const std::string hash = md5hash != nullptr ? md5hash : "";
    // Nearly every file's audio was never downloaded: that answer comes first, from the update's
    // own prepared statement, inside its open batch (another handle would commit the batch first).
    if (!IsAlreadyDownloaded(hash.c_str())) {
        return false;
    }
    const ZynNativePath stored(path);
    if (stored.ok() && _scan.ReplacedInUpdate(rootId, stored.str())) {
        return false;  // a library file changed in place: the user's own
    }
    DatabaseHandle handle(Core().GetDatabaseToRead());
    std::string description;
    const bool known = ReadDownloadDescription(handle, hash, description);
    if (!known) {
        return false;
    }
    const ZynNativePath full(fullPath);
    const std::string place = full.ok() ? Resolved(full.str()) : std::string();
    for (const std::string& download : DownloadPlaces(description)) {
        if (download == place) {
            return true;  // where the program stored it
        }
    }
    // A download recorded by its name only: the copy is the file of that name in the download
    // folder, also while the original is being moved; only the library's rows tell a moved original.
    const size_t slash = place.rfind('/');
    const std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
    if (!name.empty() && InDownloadFolder(place)) {
        for (const std::string& bare : BareNames(description)) {
            if (bare == name) {
                return true;
            }
        }
    }
    // A library file with this audio that was not met in this update and is gone from its place:
    // this file is that one renamed or moved.
    struct Candidate {
        unsigned id;
        std::string location;
    };
    std::vector<Candidate> candidates;
    // Songs whose revision was read to be sent are found by their hash; those of later revisions,
    // which need not be listed for that yet, are looked at among the rows of those revisions.
    std::vector<unsigned> listed;
    const bool read = SongHashListing::ListedIds(Core(), handle, hash, listed);
    const int revision = static_cast<int>(Core().GetMetadataUploadRevision());
    const SqlText song =
        listed.empty()
            ? SqlFormat("x.md5hash = '%q' and x.RevisionAdded > %d", hash.c_str(), revision)
            : SqlFormat("(x.Id in (%s) and x.md5hash = '%q' or x.md5hash = '%q' and x.RevisionAdded > %d)",
                        SongHashListing::IdList(listed).c_str(), hash.c_str(), hash.c_str(), revision);
    if (read && handle.Query(SqlFormat("select x.Id as Id, x.RootId as RootId, x.FileHandle as FileHandle, "
                                       "r.Directory as Directory from XFILES as x left join ROOTS as r on r.Id = "
                                       "x.RootId where %s and x.RevisionDeleted is null and x.IsFolder = 0",
                                       song.c_str()))) {
        while (handle.NextRow(DB_HERE)) {
            Candidate candidate{static_cast<unsigned>(handle.GetInteger("Id")), handle.GetString("FileHandle")};
            if (handle.GetInteger("RootId") != 0) {
                std::string directory = handle.GetString("Directory");
                if (directory.empty() || directory.back() != '/') {
                    directory += '/';
                }
                candidate.location = directory + candidate.location;
            }
            candidates.push_back(std::move(candidate));
        }
        handle.EndQuery();
    }
    for (const Candidate& candidate : candidates) {
        if (_scan.UnseenInUpdate(candidate.id) && !Exists(candidate.location)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Download queue

namespace {

// The insert of one exported track: an id already queued keeps its row and state. The size is kept
// as its low 32 bits, read back with their sign.
SqlText QueueTrack(const DownloadTrackInfo& track) {
    return SqlFormat(
        "insert or ignore into FILESTODOWNLOAD (songId, title, album, album_artist, artist, track_number, "
        "Status, track_size) values('%q', '%q', '%q', '%q', '%q', %d, %d, %d)",
        track.id().c_str(), track.title().c_str(), track.album().c_str(), track.album_artist().c_str(),
        track.artist().c_str(), static_cast<int>(track.track_number()), static_cast<int>(DOWNLOAD_QUEUE_QUEUED),
        static_cast<int>(static_cast<uint32_t>(track.track_size())));
}

}  // namespace

void FileDatabaseDownloads::DownloadCounts::Add(int status, long long size, int sign) {
    total += sign;
    if (status == DOWNLOAD_QUEUE_DOWNLOADED) {
        stored += sign;
    } else if (status == DOWNLOAD_QUEUE_FAILED) {
        failed += sign;
    } else {
        remaining += sign * size;
    }
}

bool FileDatabaseDownloads::BeginQueueWrite(DatabaseHandle& handle, DownloadQueueWrite& write) {
    // A writer from the start: nobody else commits between the two versions.
    if (!handle.BeginTransaction(true)) {
        return false;
    }
    write.before = _counters.ChangeVersionWithin(handle, kDownloadQueue);
    return true;
}

bool FileDatabaseDownloads::EndQueueWrite(DatabaseHandle& handle, const DownloadQueueWrite& write) {
    const int64_t after = _counters.ChangeVersionWithin(handle, kDownloadQueue);
    if (!handle.CommitTransaction()) {
        return false;
    }
    _downloadCounts.Follow(write.before, after, NoInputs(), [&write](DownloadCounts& counts) {
        if (write.emptied) {
            counts = DownloadCounts();
        }
        counts.total += write.change.total;
        counts.stored += write.change.stored;
        counts.failed += write.change.failed;
        counts.remaining += write.change.remaining;
        counts.present += write.change.present;
    });
    return true;
}

bool FileDatabaseDownloads::setTrackState(DatabaseHandle& handle, const char* songId, DownloadQueueStatus status,
                                          DownloadQueueWrite& write) {
    const char* id = songId != nullptr ? songId : "";
    DatabaseQuery track(handle, "select Status, track_size from FILESTODOWNLOAD where songId = ?1");
    if (!track.IsPrepared() || !track.BindText(1, id)) {
        return false;
    }
    if (track.NextRow(DB_HERE)) {
        write.change.Add(track.GetInteger(0), track.GetInteger64(1), -1);
        write.change.Add(status, track.GetInteger64(1), 1);
    } else if ((handle.LastReturnCode() & 0xFF) != SQLITE_DONE) {
        return false;
    }
    return handle.Execute(
        SqlFormat("update FILESTODOWNLOAD set Status=%d where songId='%q'", static_cast<int>(status), id), DB_HERE);
}

bool FileDatabaseDownloads::queueTrack(DatabaseHandle& handle, const DownloadTrackInfo& track,
                                       DownloadQueueWrite& write) {
    if (!handle.Execute(QueueTrack(track), DB_HERE)) {
        return false;
    }
    if (handle.GetChangedRowCount() > 0) {  // a track queued already keeps its row
        write.change.Add(DOWNLOAD_QUEUE_QUEUED, static_cast<int32_t>(track.track_size()), 1);
    }
    return true;
}

bool FileDatabaseDownloads::AddSongToDownload(const DownloadTrackInfo& track) {
    FileDatabaseLock::Holder hold(Core().Lock());
    static const char kName[] = "FileDatabase::AddSongToDownload";
    DatabaseHandle handle(Core().GetDatabase());
    DownloadQueueWrite write;
    const bool ok = BeginQueueWrite(handle, write) && queueTrack(handle, track, write) && EndQueueWrite(handle, write);
    ZYN_TRACE(TRACE_DEBUG, "%s: result=%d", kName, ok ? 1 : 0);
    if (!ok) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
    }
    return ok;
}

bool FileDatabaseDownloads::AddSongsToDownload(const std::vector<const DownloadTrackInfo*>& tracks) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    DownloadQueueWrite write;
    if (!BeginQueueWrite(handle, write)) {
        return false;
    }
    for (const DownloadTrackInfo* track : tracks) {
        if (track != nullptr && !queueTrack(handle, *track, write)) {
            return false;  // the handle rolls back: none of the page is stored
        }
    }
    const bool ok = EndQueueWrite(handle, write);
    ZYN_TRACE(TRACE_DEBUG, "%s: %s, result=%d", "FileDatabase::AddSongsToDownload",
              StringUtils::CountOf(static_cast<long long>(tracks.size()), "track", "tracks").c_str(), ok ? 1 : 0);
    return ok;
}

bool FileDatabaseDownloads::GetSongsToDownload(std::vector<std::unique_ptr<DownloadTrackInfo>>& out, int limit) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    // The handover is written before any track is handed out: a track handed out while its row
    // still said queued would be handed out again.
    DownloadQueueWrite write;
    if (!BeginQueueWrite(handle, write)) {
        return false;
    }
    std::vector<std::unique_ptr<DownloadTrackInfo>> taken;
    if (!handle.Query(SqlFormat("select * from FILESTODOWNLOAD  where Status = %d order by Status desc limit %d",
                                static_cast<int>(DOWNLOAD_QUEUE_QUEUED), std::max(limit, 1)))) {
        return false;
    }
    while (handle.NextRow(DB_HERE)) {
        auto track = std::make_unique<DownloadTrackInfo>();
        track->set_id(handle.GetString("songId"));
        track->set_title(handle.GetString("title"));
        track->set_album(handle.GetString("album"));
        track->set_album_artist(handle.GetString("album_artist"));
        track->set_artist(handle.GetString("artist"));
        track->set_track_number(handle.GetInteger("track_number"));
        track->set_track_size(static_cast<int32_t>(handle.GetInteger64("track_size")));
        taken.push_back(std::move(track));
    }
    const int read = handle.LastReturnCode();
    handle.EndQuery();
    if (read != SQLITE_DONE && read != SQLITE_OK && read != SQLITE_ROW) {
        return false;
    }
    // From queued to downloading: both count as remaining, the counters stay as they are.
    for (const auto& track : taken) {
        if (!handle.Execute(SqlFormat("update FILESTODOWNLOAD set Status=%d where songId='%q' ",
                                      static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADING), track->id().c_str()),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "%s: FAILED to update FILESTODOWNLOAD table", "FileDatabase::GetSongsToDownload");
            return false;
        }
    }
    if (!EndQueueWrite(handle, write)) {
        return false;
    }
    for (auto& track : taken) {
        out.push_back(std::move(track));
    }
    return true;
}

bool FileDatabaseDownloads::UpdateSongDownloadStatus(const char* songId, DownloadQueueStatus status) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    DownloadQueueWrite write;
    return BeginQueueWrite(handle, write) && setTrackState(handle, songId, status, write) &&
           EndQueueWrite(handle, write);
}

bool FileDatabaseDownloads::IsAlreadyDownloaded(const char* md5hash) {
    FileDatabaseLock::Holder hold(Core().Lock());
    if (Core().Batch().Running()) {
        if (!_downloadsAsked) {
            // The running update's first question.
            _downloadsAsked = true;
            _noDownloadedFiles =
                Core().Batch().Handle().QueryInteger("select exists(select 1 from FILESALREADYDOWNLOADED)") == 0;
        }
        if (_noDownloadedFiles) {
            return false;
        }
        // The scan asks for every file it reads: one statement on the update's handle, re-bound.
        DatabaseQuery& query =
            Core().Batch().Query(_downloadedQuery, "select count(*) from FILESALREADYDOWNLOADED where MD5Hash = ?1");
        bool found = false;
        if (query.IsPrepared() && query.BindText(1, md5hash) && query.NextRow(DB_HERE)) {
            found = query.GetInteger(0) > 0;
        }
        query.Rewind();
        return found;
    }
    DatabaseHandle handle(Core().GetDatabaseToRead());
    return handle.QueryInteger(SqlFormat("select count(*) from FILESALREADYDOWNLOADED where MD5Hash = '%q'",
                                         md5hash != nullptr ? md5hash : "")) > 0;
}

bool FileDatabaseDownloads::ClearSongsToDownload() {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    DownloadQueueWrite write;
    write.emptied = true;
    return BeginQueueWrite(handle, write) && handle.Execute("delete from FILESTODOWNLOAD ", DB_HERE) &&
           EndQueueWrite(handle, write);
}

bool FileDatabaseDownloads::ResetSongsDownloading() {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    // From downloading back to queued: both count as remaining, the counters stay as they are.
    DownloadQueueWrite write;
    return BeginQueueWrite(handle, write) &&
           handle.Execute(
               SqlFormat("update FILESTODOWNLOAD set Status=%d where Status=%d",
                         static_cast<int>(DOWNLOAD_QUEUE_QUEUED), static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADING)),
               DB_HERE) &&
           EndQueueWrite(handle, write);
}

bool FileDatabaseDownloads::RequeueSongsToDownload() {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    // Once, as a run takes a list over: the counters are counted again from the rows at their next
    // read (the queue's version moved without a change of the program's own to follow).
    return handle.BeginTransaction(true) &&
           handle.Execute(
               SqlFormat("update FILESTODOWNLOAD set Status=%d where Status in (%d, %d, %d)",
                         static_cast<int>(DOWNLOAD_QUEUE_QUEUED), static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADING),
                         static_cast<int>(DOWNLOAD_QUEUE_FAILED), static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADED)),
               DB_HERE) &&
           handle.CommitTransaction();
}

bool FileDatabaseDownloads::readDownloadCounts(DownloadCounts& out) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabaseToRead());
    // The counters as the program's own writes left them; counted from the rows (one read of the
    // whole table) only when another program changed the queue. A count that could not be read
    // never passes for 0.
    bool counted = true;
    const DownloadCounts& counts =
        _downloadCounts.Get(_counters.ChangeVersion(kDownloadQueue), NoInputs(), [&](DownloadCounts& fresh) {
            counted = false;
            // The stored tracks found in their place, each looked up by its id.
            std::string present = "0";
            if (_storedTracksKept) {
                present = SqlFormat(
                              "coalesce(sum(Status = %d and exists(select 1 from DOWNLOADEDTRACKS as d where "
                              "d.SongId = FILESTODOWNLOAD.songId and d.FoundThere = 1)), 0)",
                              static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADED))
                              .c_str();
            }
            if (!handle.Query(SqlFormat(
                    "select count(*) as Total, coalesce(sum(Status = %d), 0) as Stored, coalesce(sum(Status = %d), "
                    "0) as Failed, coalesce(sum(case when Status not in (%d, %d) then track_size end), 0) as "
                    "Remaining, %s as Present from FILESTODOWNLOAD ",
                    static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADED), static_cast<int>(DOWNLOAD_QUEUE_FAILED),
                    static_cast<int>(DOWNLOAD_QUEUE_FAILED), static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADED),
                    present.c_str()))) {
                return false;
            }
            if (handle.NextRow(DB_HERE)) {
                fresh.total = handle.GetInteger("Total");
                fresh.stored = handle.GetInteger("Stored");
                fresh.failed = handle.GetInteger("Failed");
                fresh.remaining = handle.GetInteger64("Remaining");
                fresh.present = handle.GetInteger("Present");
                counted = true;
            }
            handle.EndQuery();
            return counted;
        });
    if (!counted) {
        ZYN_TRACE(TRACE_WARNING, "%s: the download queue cannot be read now", "FileDatabase::readDownloadCounts");
        return false;
    }
    out = counts;
    return true;
}

bool FileDatabaseDownloads::IsDoneWithDownloads() {
    DownloadCounts counts;
    if (!readDownloadCounts(counts)) {
        return false;
    }
    const bool done = counts.total == 0 || counts.total == counts.failed + counts.stored;
    ZYN_TRACE(TRACE_DEBUG, "total=%d failed=%d stored=%d", counts.total, counts.failed, counts.stored);
    return done;
}

bool FileDatabaseDownloads::StoreDownloadCounters(int stillHidden) {
    DownloadCounts counts;
    if (!readDownloadCounts(counts)) {
        return false;
    }
    TheConfig->SetMusicTotalFilesToDownload(counts.total);
    TheConfig->SetMusicFilesDownloaded(std::max(counts.stored - std::max(stillHidden, 0), 0));
    TheConfig->SetMusicFilesFailedToDownload(counts.failed);
    download_counters::SetMusicFilesAlreadyThere(*TheConfig, counts.present);
    TheConfig->SetDownloadFullFileBytesRemaining(counts.remaining);
    return true;
}
