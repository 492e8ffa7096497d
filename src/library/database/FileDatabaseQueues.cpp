// The upload and download queues.
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "download.pb.h"
#include "library/database/FileDatabase.h"

using wireless_mobiro_brisko::DownloadTrackInfo;

namespace {

// What the copies of one song share: its audio hash, or the file alone when it has none.
std::string SongKey(const std::string& md5hash, int fileId) {
    return md5hash.empty() ? "#" + std::to_string(fileId) : md5hash;
}

// The condition on FILESTOUPLOAD that picks the queue row of the file's song, whichever copy holds
// it, and the file's own. The copies are found by their audio hash among the songs listed for
// look-ups by it (HashListed), as every song whose revision was read to be sent is.
SqlText SongQueueRows(unsigned xfileId) {
    return SqlFormat(
        "XFileId in (select f.XFileId from FILESTOUPLOAD as f inner join XFILES as x on x.Id = f.XFileId inner "
        "join XFILES as y on y.MD5Hash = x.MD5Hash and y.HashListed = 1 where y.Id = %d and x.HashListed = 1 union "
        "select %d)",
        static_cast<int>(xfileId), static_cast<int>(xfileId));
}

}  // namespace

bool FileDatabase::GetMusicToUpload(std::vector<std::unique_ptr<UploadInfo>>& out, int revision,
                                    UploadHandoverPlace* place) {
    const size_t mostSongs = _uploadHandoverPlaces;
    const UploadHandoverPlace after = place != nullptr ? *place : UploadHandoverPlace();
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    // A read or a handover that fails hands nothing out: the caller asks again. The handover is one
    // statement, written after the reads under the library's lock.
    const auto readToTheEnd = [&handle] {
        const int read = handle.LastReturnCode();
        handle.EndQuery();
        return read == SQLITE_DONE || read == SQLITE_OK || read == SQLITE_ROW;
    };
    SqlText query = revision > 0
                        ? SqlFormat(
                              "select * from XFILES where MusicUploadStatus = %d and RevisionAdded = %d and "
                              "RevisionDeleted is null and MusicUploadSelected = 1",
                              static_cast<int>(XFILE_TO_UPLOAD), revision)
                        // Only songs the service has given an id: those without one are not sent yet,
                        // and would take the places of the songs that can go.
                        // In the order of the upload state's index (revision, then id), so that a
                        // handover that goes on where the last one ended takes none of its songs again.
                        : SqlFormat(
                              "select * from XFILES where MusicUploadStatus = %d and (RevisionAdded, Id) > (%d, %d) "
                              "and RevisionDeleted is null and MusicUploadSelected = 1 and ServerId <> '' order by "
                              "RevisionAdded, Id",
                              static_cast<int>(XFILE_TO_UPLOAD), after.revision, static_cast<int>(after.fileId));
    // Copies of one song are one upload: one copy is handed out for the song.
    std::vector<std::unique_ptr<UploadInfo>> taken;
    std::unordered_set<std::string> songs;
    if (!handle.Query(query)) {
        return false;
    }
    bool complete = true;
    UploadHandoverPlace reached = after;
    while (handle.NextRow(DB_HERE)) {
        if (revision <= 0 && songs.size() >= mostSongs) {
            complete = false;  // the rest is for the next call
            break;
        }
        reached.revision = handle.GetInteger("RevisionAdded");
        reached.fileId = static_cast<unsigned>(handle.GetInteger("Id"));
        if (!songs.insert(SongKey(handle.GetString("MD5Hash"), handle.GetInteger("Id"))).second) {
            continue;
        }
        auto info = std::make_unique<UploadInfo>();
        info->xfile = std::make_unique<XFile>();
        readXFile(handle, *info->xfile);
        taken.push_back(std::move(info));
    }
    if (!complete) {
        handle.EndQuery();
    } else if (!readToTheEnd()) {
        return false;
    }
    // The song's queue row, whichever copy holds it, carries the addresses of an upload begun: one
    // with addresses before one without, else the first.
    DatabaseQuery session(
        handle,
        "select SessionUrl, UploadUrl from (select f.XFileId as Id, f.SessionUrl as SessionUrl, "
        "f.UploadUrl as UploadUrl from FILESTOUPLOAD as f inner join XFILES as x on x.Id = f.XFileId "
        "where x.MD5Hash = ?1 and x.HashListed = 1 and ?1 <> '' union all select XFileId, SessionUrl, UploadUrl from "
        "FILESTOUPLOAD where XFileId = ?2) order by coalesce(SessionUrl, '') = '', Id limit 1");
    for (auto& info : taken) {
        const XFile& file = *info->xfile;
        if (!session.IsPrepared() || !session.BindText(1, file.Music().md5hash) ||
            !session.BindInteger(2, static_cast<int>(file.id))) {
            return false;
        }
        if (session.NextRow(DB_HERE)) {
            info->sessionUrl = session.GetString(0);
            info->uploadUrl = session.GetString(1);
        } else if ((handle.LastReturnCode() & 0xFF) != SQLITE_DONE) {
            return false;
        }
        session.Rewind();
    }
    if (!taken.empty()) {
        // Rows waiting for the next start stay as they are.
        SqlText handOver =
            revision > 0
                ? SqlFormat("update FILESTOUPLOAD set Status=%d where Revision=%d and Status<>%d",
                            static_cast<int>(UPLOAD_QUEUE_HANDED_OUT), revision,
                            static_cast<int>(UPLOAD_QUEUE_NEXT_START))
                : SqlFormat("update FILESTOUPLOAD set Status=%d where Status<>%d",
                            static_cast<int>(UPLOAD_QUEUE_HANDED_OUT), static_cast<int>(UPLOAD_QUEUE_NEXT_START));
        if (!handle.Execute(handOver, DB_HERE)) {
            return false;
        }
    }
    for (auto& info : taken) {
        out.push_back(std::move(info));
    }
    if (place != nullptr) {
        *place = reached;
        place->more = !complete;
    }
    return true;
}

bool FileDatabase::UpdateUploadSession(unsigned xfileId, int status, const char* sessionUrl, const char* uploadUrl) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    const char* session = sessionUrl != nullptr ? sessionUrl : "";
    const char* upload = uploadUrl != nullptr ? uploadUrl : "";
    if (!handle.Execute(SqlFormat("update FILESTOUPLOAD set Status=%d, SessionUrl='%q', UploadUrl='%q' where %s",
                                  status, session, upload, SongQueueRows(xfileId).c_str()),
                        DB_HERE)) {
        return false;
    }
    if (handle.GetChangedRowCount() > 0) {
        return true;
    }
    // A file the service asked for without queueing it (a job), or whose row went: the row is
    // made here, so that the session can be resumed.
    if (!handle.Execute(SqlFormat("insert into FILESTOUPLOAD (XFileId, Revision, Status, SessionUrl, UploadUrl) "
                                  "select Id, RevisionAdded, %d, '%q', '%q' from XFILES where Id = %d and "
                                  "RevisionDeleted is null",
                                  status, session, upload, static_cast<int>(xfileId)),
                        DB_HERE)) {
        return false;
    }
    if (handle.GetChangedRowCount() == 0) {
        // The addresses to resume the upload with have nowhere to go.
        ZYN_TRACE(TRACE_WARNING, "FileDatabase::UpdateUploadSession: no upload queue row for file %d",
                  static_cast<int>(xfileId));
    }
    return true;
}

bool FileDatabase::RemoveFromUpload(unsigned xfileId, const char* md5hash, XFileUploadStatus status) {
    return endUpload(SqlFormat("delete from FILESTOUPLOAD where %s", SongQueueRows(xfileId).c_str()), md5hash, status);
}

bool FileDatabase::FailUploadUntilNextStart(unsigned xfileId, const char* md5hash) {
    {
        // The song keeps a row for the next start, made for this file when it had none.
        FileDatabaseLock::Holder hold(_lock);
        DatabaseHandle handle(GetDatabase());
        if (!handle.Execute(SqlFormat("insert into FILESTOUPLOAD (XFileId, Revision, Status) select Id, RevisionAdded, "
                                      "%d from XFILES where Id = %d and not exists (select * from FILESTOUPLOAD where "
                                      "%s)",
                                      static_cast<int>(UPLOAD_QUEUE_NEXT_START), static_cast<int>(xfileId),
                                      SongQueueRows(xfileId).c_str()),
                            DB_HERE)) {
            return false;
        }
    }
    return endUpload(SqlFormat("update FILESTOUPLOAD set Status=%d, SessionUrl='', UploadUrl='' where %s",
                               static_cast<int>(UPLOAD_QUEUE_NEXT_START), SongQueueRows(xfileId).c_str()),
                     md5hash, XFILE_UPLOAD_ERROR);
}

bool FileDatabase::endUpload(const SqlText& queueChange, const char* md5hash, XFileUploadStatus status) {
    const char* hash = md5hash != nullptr ? md5hash : "";
    // A preference, which may read the file: read before the library's lock is taken.
    const int batch = TheConfig->GetCurrentBatchRevision();
    {
        FileDatabaseLock::Holder hold(_lock);
        // Both or neither: a queue row gone with the song still waiting would never be sent again.
        DatabaseHandle handle(GetDatabase());
        if (!handle.BeginTransaction()) {
            return false;
        }
        // The song's change moves the upload counts (what it counted before and after): nothing is
        // counted again.
        AnswerStatements statements(handle);
        const int64_t versionBefore = ChangeVersionWithin(handle, kUploadCounts);
        SongCounts before;
        SongCounts after;
        if (!handle.Execute(queueChange, DB_HERE) || !readSongCounts(statements, hash, batch, before) ||
            !handle.Execute(
                SqlFormat("update XFILES set MusicUploadStatus = %d where md5hash = '%q' and HashListed = 1",
                          static_cast<int>(status), hash),
                DB_HERE) ||
            !readSongCounts(statements, hash, batch, after)) {
            handle.RollbackTransaction();
            return false;
        }
        const int64_t versionAfter = ChangeVersionWithin(handle, kUploadCounts);
        if (!handle.CommitTransaction()) {
            return false;
        }
        _uploadCounts.Follow(versionBefore, versionAfter, {.batchRevision = batch}, [&](UploadCounts& counts) {
            counts.uploaded += after.uploaded - before.uploaded;
            counts.withErrors += after.failed - before.failed;
        });
    }
    UpdateUploadCounters();
    return true;
}

bool FileDatabase::IsWaitingForUpload(unsigned xfileId) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabaseToRead());
    return handle.QueryInteger(SqlFormat("select count(*) from XFILES where Id = %d and MusicUploadStatus = %d and "
                                         "RevisionDeleted is null",
                                         static_cast<int>(xfileId), static_cast<int>(XFILE_TO_UPLOAD))) > 0;
}

bool FileDatabase::ResetUploadQueue() {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    return handle.Execute(
               "delete from FILESTOUPLOAD where XFileId in (select x.Id from FILESTOUPLOAD as f inner join "
               "XFILES as x on f.XFileId = x.Id where RevisionDeleted is not null)",
               DB_HERE) &&
           handle.Execute(SqlFormat("update FILESTOUPLOAD set Status=%d where Status=%d",
                                    static_cast<int>(UPLOAD_QUEUE_QUEUED), static_cast<int>(UPLOAD_QUEUE_HANDED_OUT)),
                          DB_HERE) &&
           requeueFailedUntilStart(handle);
}

bool FileDatabase::requeueFailedUntilStart(DatabaseHandle& handle) {
    const int waiting = handle.QueryInteger(
        SqlFormat("select count(*) from FILESTOUPLOAD where Status=%d", static_cast<int>(UPLOAD_QUEUE_NEXT_START)));
    if (waiting <= 0) {
        return true;
    }
    // Once per start: a file that fails again the same way waits for the start after.
    // Every copy of those songs, as every copy failed with them.
    if (!handle.Execute(SqlFormat("update XFILES set MusicUploadStatus = %d where MusicUploadStatus = %d and (MD5Hash "
                                  "in (select x.MD5Hash from FILESTOUPLOAD as f inner join XFILES as x on x.Id = "
                                  "f.XFileId where f.Status=%d) or Id in (select XFileId from FILESTOUPLOAD where "
                                  "Status=%d))",
                                  static_cast<int>(XFILE_TO_UPLOAD), static_cast<int>(XFILE_UPLOAD_ERROR),
                                  static_cast<int>(UPLOAD_QUEUE_NEXT_START), static_cast<int>(UPLOAD_QUEUE_NEXT_START)),
                        DB_HERE) ||
        !handle.Execute(SqlFormat("update FILESTOUPLOAD set Status=%d where Status=%d",
                                  static_cast<int>(UPLOAD_QUEUE_QUEUED), static_cast<int>(UPLOAD_QUEUE_NEXT_START)),
                        DB_HERE)) {
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "%d uploads refused for an unusable service URL are queued again", waiting);
    return true;
}

bool FileDatabase::GetFilePathById(unsigned fileId, ZynFilePath& path, XFileType* type) {
    FileDatabaseLock::Holder hold(_lock);
    path = ZynFilePath();
    if (!_isInitialized) {
        TRACE_ASSERT(false);
        return false;
    }
    DatabaseHandle handle(GetDatabaseToRead());
    bool found = false;
    bool isFolder = false;
    int rootId = 0;
    std::string fileHandle;
    if (handle.Query(
            SqlFormat("select * from XFILES where Id = %d and RevisionDeleted is null", static_cast<int>(fileId)))) {
        if (handle.NextRow(DB_HERE)) {
            found = true;
            isFolder = handle.GetInteger("IsFolder") != 0;
            fileHandle = handle.GetString("FileHandle");
            rootId = handle.GetInteger("RootId");
            if (type != nullptr) {
                *type = static_cast<XFileType>(handle.GetInteger("FileType"));
            }
        }
        handle.EndQuery();
    }
    if (!found || isFolder) {
        ZYN_TRACE(TRACE_INFO,
                  "LocalFileDatabase::GetFilePathById(): failed to retrieve XFILE for fileId=%d (rootId=%d and "
                  "isFolder=%d)",
                  static_cast<int>(fileId), rootId, isFolder ? 1 : 0);
        return false;
    }
    ZynFilePath relative;
    if (!ZynNativePath::ToFilePath(fileHandle, relative)) {
        ZYN_TRACE(TRACE_WARNING, "LocalFileDatabase::GetFilePathById(): stored name of fileId=%d is not a path",
                  static_cast<int>(fileId));
        return false;
    }
    ZynFilePath full;
    if (rootId == 0) {
        full = relative;
    } else {
        std::string directory;
        if (handle.Query(SqlFormat("select * from ROOTS where Id == %d and Deleted == 0", rootId))) {
            if (handle.NextRow(DB_HERE)) {
                directory = handle.GetString("Directory");
            }
            handle.EndQuery();
        }
        ZynFilePath rootPath;
        if (directory.empty() || !ZynNativePath::ToFilePath(directory, rootPath)) {
            ZYN_TRACE(
                TRACE_INFO,
                "LocalFileDatabase::GetFilePathById(): failed to retrieve root directory for rootId=%d (fileId=%d)",
                rootId, static_cast<int>(fileId));
            return false;
        }
        full = rootPath;
        full.AppendPath(relative);
    }
    struct stat record {};
    if (_Port_FileStat(full, &record) != 0) {
        ZYN_TRACE(TRACE_INFO, "LocalFileDatabase::GetFilePathById(): failed to stat file %s",
                  ZynNativePath::Display(full).c_str());
        return false;
    }
    path = full;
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

void FileDatabase::DownloadCounts::Add(int status, long long size, int sign) {
    total += sign;
    if (status == DOWNLOAD_QUEUE_DOWNLOADED) {
        stored += sign;
    } else if (status == DOWNLOAD_QUEUE_FAILED) {
        failed += sign;
    } else {
        remaining += sign * size;
    }
}

bool FileDatabase::BeginQueueWrite(DatabaseHandle& handle, DownloadQueueWrite& write) {
    // A writer from the start: nobody else commits between the two versions.
    if (!handle.BeginTransaction(true)) {
        return false;
    }
    write.before = ChangeVersionWithin(handle, kDownloadQueue);
    return true;
}

bool FileDatabase::EndQueueWrite(DatabaseHandle& handle, const DownloadQueueWrite& write) {
    const int64_t after = ChangeVersionWithin(handle, kDownloadQueue);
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
    });
    return true;
}

bool FileDatabase::setTrackState(DatabaseHandle& handle, const char* songId, DownloadQueueStatus status,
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

bool FileDatabase::queueTrack(DatabaseHandle& handle, const DownloadTrackInfo& track, DownloadQueueWrite& write) {
    if (!handle.Execute(QueueTrack(track), DB_HERE)) {
        return false;
    }
    if (handle.GetChangedRowCount() > 0) {  // a track queued already keeps its row
        write.change.Add(DOWNLOAD_QUEUE_QUEUED, static_cast<int32_t>(track.track_size()), 1);
    }
    return true;
}

bool FileDatabase::AddSongToDownload(const DownloadTrackInfo& track) {
    FileDatabaseLock::Holder hold(_lock);
    static const char kName[] = "FileDatabase::AddSongToDownload";
    DatabaseHandle handle(GetDatabase());
    DownloadQueueWrite write;
    const bool ok = BeginQueueWrite(handle, write) && queueTrack(handle, track, write) && EndQueueWrite(handle, write);
    ZYN_TRACE(TRACE_DEBUG, "%s: result=%d", kName, ok ? 1 : 0);
    if (!ok) {
        ZYN_TRACE(TRACE_ERROR, "%s: SQL error", kName);
    }
    return ok;
}

bool FileDatabase::AddSongsToDownload(const std::vector<const DownloadTrackInfo*>& tracks) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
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
    ZYN_TRACE(TRACE_DEBUG, "%s: %d tracks, result=%d", "FileDatabase::AddSongsToDownload",
              static_cast<int>(tracks.size()), ok ? 1 : 0);
    return ok;
}

bool FileDatabase::GetSongsToDownload(std::vector<std::unique_ptr<DownloadTrackInfo>>& out) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    // The handover is written before any track is handed out: a track handed out while its row
    // still said queued would be handed out again.
    DownloadQueueWrite write;
    if (!BeginQueueWrite(handle, write)) {
        return false;
    }
    std::vector<std::unique_ptr<DownloadTrackInfo>> taken;
    if (!handle.Query(SqlFormat("select * from FILESTODOWNLOAD  where Status = %d order by Status desc limit 1024",
                                static_cast<int>(DOWNLOAD_QUEUE_QUEUED)))) {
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

bool FileDatabase::UpdateSongDownloadStatus(const char* songId, DownloadQueueStatus status) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    DownloadQueueWrite write;
    return BeginQueueWrite(handle, write) && setTrackState(handle, songId, status, write) &&
           EndQueueWrite(handle, write);
}

bool FileDatabase::IsAlreadyDownloaded(const char* md5hash) {
    FileDatabaseLock::Holder hold(_lock);
    if (_updateDatabaseHandle) {
        if (_noDownloadedFiles) {
            return false;
        }
        // The scan asks for every file it reads: one statement on the update's handle, re-bound.
        DatabaseQuery& query =
            UpdateQuery(_scanStatements->downloaded, "select count(*) from FILESALREADYDOWNLOADED where MD5Hash = ?1");
        bool found = false;
        if (query.IsPrepared() && query.BindText(1, md5hash) && query.NextRow(DB_HERE)) {
            found = query.GetInteger(0) > 0;
        }
        query.Rewind();
        return found;
    }
    DatabaseHandle handle(GetDatabase());
    return handle.QueryInteger(SqlFormat("select count(*) from FILESALREADYDOWNLOADED where MD5Hash = '%q'",
                                         md5hash != nullptr ? md5hash : "")) > 0;
}

bool FileDatabase::ClearSongsToDownload() {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    DownloadQueueWrite write;
    write.emptied = true;
    return BeginQueueWrite(handle, write) && handle.Execute("delete from FILESTODOWNLOAD ", DB_HERE) &&
           EndQueueWrite(handle, write);
}

bool FileDatabase::ResetSongsDownloading() {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    // From downloading back to queued: both count as remaining, the counters stay as they are.
    DownloadQueueWrite write;
    return BeginQueueWrite(handle, write) &&
           handle.Execute(
               SqlFormat("update FILESTODOWNLOAD set Status=%d where Status=%d",
                         static_cast<int>(DOWNLOAD_QUEUE_QUEUED), static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADING)),
               DB_HERE) &&
           EndQueueWrite(handle, write);
}

bool FileDatabase::readDownloadCounts(DownloadCounts& out) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabaseToRead());
    // The counters as the program's own writes left them; counted from the rows (one read of the
    // whole table) only when another program changed the queue. A count that could not be read
    // never passes for 0.
    bool counted = true;
    const DownloadCounts& counts =
        _downloadCounts.Get(ChangeVersion(kDownloadQueue), NoInputs(), [&](DownloadCounts& fresh) {
            counted = false;
            if (!handle.Query(SqlFormat(
                    "select count(*) as Total, coalesce(sum(Status = %d), 0) as Stored, coalesce(sum(Status = %d), "
                    "0) as Failed, coalesce(sum(case when Status not in (%d, %d) then track_size end), 0) as "
                    "Remaining from FILESTODOWNLOAD ",
                    static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADED), static_cast<int>(DOWNLOAD_QUEUE_FAILED),
                    static_cast<int>(DOWNLOAD_QUEUE_FAILED), static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADED)))) {
                return false;
            }
            if (handle.NextRow(DB_HERE)) {
                fresh.total = handle.GetInteger("Total");
                fresh.stored = handle.GetInteger("Stored");
                fresh.failed = handle.GetInteger("Failed");
                fresh.remaining = handle.GetInteger64("Remaining");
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

bool FileDatabase::IsDoneWithDownloads() {
    DownloadCounts counts;
    if (!readDownloadCounts(counts)) {
        return false;
    }
    const bool done = counts.total == 0 || counts.total == counts.failed + counts.stored;
    ZYN_TRACE(TRACE_DEBUG, "total=%d failed=%d stored=%d", counts.total, counts.failed, counts.stored);
    return done;
}

bool FileDatabase::StoreDownloadCounters() {
    DownloadCounts counts;
    if (!readDownloadCounts(counts)) {
        return false;
    }
    TheConfig->SetMusicTotalFilesToDownload(counts.total);
    TheConfig->SetMusicFilesDownloaded(counts.stored);
    TheConfig->SetMusicFilesFailedToDownload(counts.failed);
    TheConfig->SetDownloadFullFileBytesRemaining(counts.remaining);
    return true;
}
