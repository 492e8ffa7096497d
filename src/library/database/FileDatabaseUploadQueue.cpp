// The upload queue.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "library/database/FileDatabaseUploads.h"
#include "library/database/SongHashListing.h"

// The groups of rows the change counters count.
using enum FileDatabaseChangeCounters::ChangeGroup;

namespace {

// What the copies of one song share: its audio hash, or the file alone when it has none.
std::string SongKey(const std::string& md5hash, int fileId) {
    return md5hash.empty() ? "#" + std::to_string(fileId) : md5hash;
}

// The condition on FILESTOUPLOAD that picks the queue row of the file's song, whichever copy holds
// it, and the file's own. The copies are found by their audio hash among the songs listed for
// look-ups by it (SongHashListing), as every song whose revision was read to be sent is, when the
// file is listed itself. Read on the handle that writes with it (it sees the open batch); empty (a
// statement that fails) when the file's hash could not be read.
SqlText SongQueueRows(FileDatabaseCore& core, DatabaseHandle& handle, unsigned xfileId) {
    DatabaseQuery file(handle, "select MD5Hash from XFILES where Id = ?1");
    if (!file.IsPrepared() || !file.BindInteger64(1, xfileId)) {
        return SqlText();
    }
    const bool found = file.NextRow(DB_HERE);
    const std::string hash = found ? file.GetString(0) : std::string();
    const int read = handle.LastReturnCode() & 0xFF;
    file.Rewind();
    if (!found && read != SQLITE_DONE) {
        return SqlText();
    }
    // The copies only when the file is listed itself: then its id is among its hash's.
    std::vector<unsigned> ids;
    if (found && !SongHashListing::ListedIds(core, handle, hash, ids)) {
        return SqlText();
    }
    if (!std::binary_search(ids.begin(), ids.end(), xfileId)) {
        ids = {xfileId};
    }
    return SqlFormat("XFileId in (%s)", SongHashListing::IdList(ids).c_str());
}

}  // namespace

bool FileDatabaseUploads::GetMusicToUpload(std::vector<std::unique_ptr<UploadInfo>>& out, int revision,
                                           UploadHandoverPlace* place) {
    const size_t mostSongs = _uploadHandoverPlaces;
    const UploadHandoverPlace after = place != nullptr ? *place : UploadHandoverPlace();
    FileDatabaseLock::Holder hold(Core().Lock());
    TransferHandle handle(Core(), TransferHandle::Access::Write);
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
        info->revisionAdded = reached.revision;
        Core().readXFile(handle, *info->xfile);
        taken.push_back(std::move(info));
    }
    if (!complete) {
        handle.EndQuery();
    } else if (!readToTheEnd()) {
        return false;
    }
    // The song's queue row, whichever copy holds it, carries the addresses of an upload begun: one
    // with addresses before one without, else the first.
    DatabaseQuery session(handle,
                          "select SessionUrl, UploadUrl from (select f.XFileId as Id, f.SessionUrl as SessionUrl, "
                          "f.UploadUrl as UploadUrl from json_each(?3) as j cross join FILESTOUPLOAD as f on "
                          "f.XFileId = j.value cross join XFILES as x on x.Id = f.XFileId where x.MD5Hash = ?1 and "
                          "?1 <> '' union all select XFileId, SessionUrl, UploadUrl from FILESTOUPLOAD where XFileId "
                          "= ?2) order by coalesce(SessionUrl, '') = '', Id limit 1");
    std::vector<unsigned> copies;
    for (auto& info : taken) {
        const XFile& file = *info->xfile;
        if (!session.IsPrepared() ||
            !SongHashListing::ListedIds(Core(), handle, file.Music().md5hash, copies) ||
            !session.BindText(1, file.Music().md5hash) || !session.BindInteger(2, static_cast<int>(file.id)) ||
            !session.BindText(3, SongHashListing::IdArray(copies))) {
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

bool FileDatabaseUploads::UpdateUploadSession(unsigned xfileId, int status, const char* sessionUrl,
                                              const char* uploadUrl) {
    FileDatabaseLock::Holder hold(Core().Lock());
    TransferHandle handle(Core(), TransferHandle::Access::Write);
    const char* session = sessionUrl != nullptr ? sessionUrl : "";
    const char* upload = uploadUrl != nullptr ? uploadUrl : "";
    if (!handle.Execute(SqlFormat("update FILESTOUPLOAD set Status=%d, SessionUrl='%q', UploadUrl='%q' where %s",
                                  status, session, upload, SongQueueRows(Core(), handle, xfileId).c_str()),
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
        ZYN_TRACE(TRACE_INFO,
                  "Where to resume the upload of song %d is not kept: the song left the music library meanwhile",
                  static_cast<int>(xfileId));
    }
    return true;
}

bool FileDatabaseUploads::RemoveFromUpload(unsigned xfileId, const char* md5hash, XFileUploadStatus status) {
    return endUpload(
        [&](DatabaseHandle& handle) {
            return SqlFormat("delete from FILESTOUPLOAD where %s", SongQueueRows(Core(), handle, xfileId).c_str());
        },
        md5hash, status, status == XFILE_UPLOAD_UPLOADED ? 0 : xfileId);
}

bool FileDatabaseUploads::FailUploadUntilNextStart(unsigned xfileId, const char* md5hash) {
    {
        // The song keeps a row for the next start, made for this file when it had none.
        FileDatabaseLock::Holder hold(Core().Lock());
        TransferHandle handle(Core(), TransferHandle::Access::Write);
        if (!handle.Execute(SqlFormat("insert into FILESTOUPLOAD (XFileId, Revision, Status) select Id, RevisionAdded, "
                                      "%d from XFILES where Id = %d and not exists (select * from FILESTOUPLOAD where "
                                      "%s)",
                                      static_cast<int>(UPLOAD_QUEUE_NEXT_START), static_cast<int>(xfileId),
                                      SongQueueRows(Core(), handle, xfileId).c_str()),
                            DB_HERE)) {
            return false;
        }
    }
    return endUpload(
        [&](DatabaseHandle& handle) {
            return SqlFormat("update FILESTOUPLOAD set Status=%d, SessionUrl='', UploadUrl='' where %s",
                             static_cast<int>(UPLOAD_QUEUE_NEXT_START), SongQueueRows(Core(), handle, xfileId).c_str());
        },
        md5hash, XFILE_UPLOAD_ERROR);
}

bool FileDatabaseUploads::endUpload(const std::function<SqlText(DatabaseHandle&)>& queueChange, const char* md5hash,
                                    XFileUploadStatus status, unsigned failedFileId) {
    const char* hash = md5hash != nullptr ? md5hash : "";
    // A preference, which may read the file: read before the library's lock is taken.
    const int batch = TheConfig->GetCurrentBatchRevision();
    {
        FileDatabaseLock::Holder hold(Core().Lock());
        // Both or neither: a queue row gone with the song still waiting would never be sent again.
        TransferHandle handle(Core(), TransferHandle::Access::Write);
        if (!handle.BeginTransaction()) {
            return false;
        }
        if (failedFileId != 0) {
            // Asked in the write's transaction: the scan's replacement is either in or not.
            const int live = handle.QueryInteger(
                SqlFormat("select count(*) from XFILES where Id = %d and RevisionDeleted is null",
                          static_cast<int>(failedFileId)));
            const int read = handle.LastReturnCode() & 0xFF;
            if (live < 0 || (read != SQLITE_ROW && read != SQLITE_DONE && read != SQLITE_OK)) {
                handle.RollbackTransaction();
                return false;
            }
            if (live == 0) {
                if (!handle.Execute(SqlFormat("delete from FILESTOUPLOAD where XFileId = %d",
                                              static_cast<int>(failedFileId)),
                                    DB_HERE)) {
                    handle.RollbackTransaction();
                    return false;
                }
                if (!handle.CommitTransaction()) {
                    return false;
                }
                ZYN_TRACE(TRACE_INFO,
                          "The failed upload of file %u is not kept as its song's: the file changed or left the "
                          "library while it was sent, and the copies of its audio still wait for their upload",
                          failedFileId);
                return true;
            }
        }
        // The song's change moves the upload counts (what it counted before and after): nothing is
        // counted again.
        AnswerStatements statements(Core(), handle);
        const int64_t versionBefore = _counters.ChangeVersionWithin(handle, kUploadCounts);
        SongCounts before;
        SongCounts after;
        // A copy whose metadata went out later may not hold the service's id yet: the song's is
        // its own (the service knows the audio by its hash), and a copy still without one stays
        // as it is, for its revision's answer to bring it.
        const bool uploaded = status == XFILE_UPLOAD_UPLOADED;
        if (!handle.Execute(queueChange(handle), DB_HERE) || !readSongCounts(statements, hash, batch, before) ||
            (uploaded && !statements.ShareServerId(hash)) ||
            !statements.SetUploadStatus(hash, static_cast<int>(status), uploaded) ||
            !readSongCounts(statements, hash, batch, after)) {
            handle.RollbackTransaction();
            return false;
        }
        const int64_t versionAfter = _counters.ChangeVersionWithin(handle, kUploadCounts);
        if (!handle.CommitTransaction()) {
            return false;
        }
        _counts.RememberedUploads().Follow(versionBefore, versionAfter, {.batchRevision = batch},
                                           [&](FileDatabaseCounts::UploadCounts& counts) {
                                               counts.uploaded += after.uploaded - before.uploaded;
                                               counts.withErrors += after.failed - before.failed;
                                           });
    }
    _counts.UpdateUploadCounters();
    return true;
}

bool FileDatabaseUploads::FindCopyInPlace(const char* md5hash, unsigned exceptId, std::unique_ptr<XFile>& copy,
                                          ZynFilePath& path) {
    if (md5hash == nullptr || md5hash[0] == '\0') {
        return false;
    }
    std::vector<std::unique_ptr<XFile>> copies;
    {
        TransferHandle handle(Core(), TransferHandle::Access::Read);
        std::vector<unsigned> ids;
        if (!SongHashListing::ListedIds(Core(), handle, md5hash, ids) ||
            !handle.Query(SqlFormat("select * from XFILES where Id in (%s) and MD5Hash = '%q' and RevisionDeleted is "
                                    "null and IsFolder = 0 and Id <> %d order by Id",
                                    SongHashListing::IdList(ids).c_str(), md5hash, static_cast<int>(exceptId)))) {
            return false;
        }
        while (handle.NextRow(DB_HERE)) {
            copies.push_back(std::make_unique<XFile>());
            Core().readXFile(handle, *copies.back());
        }
        handle.EndQuery();
    }
    for (std::unique_ptr<XFile>& candidate : copies) {
        if (GetFilePathById(candidate->id, path, nullptr)) {
            copy = std::move(candidate);
            return true;
        }
    }
    return false;
}

bool FileDatabaseUploads::IsWaitingForUpload(unsigned xfileId) {
    // An upload's end joined to an open batch is seen: the song is not uploaded twice.
    TransferHandle handle(Core(), TransferHandle::Access::Read);
    return handle.QueryInteger(SqlFormat("select count(*) from XFILES where Id = %d and MusicUploadStatus = %d and "
                                         "RevisionDeleted is null",
                                         static_cast<int>(xfileId), static_cast<int>(XFILE_TO_UPLOAD))) > 0;
}

bool FileDatabaseUploads::ResetUploadQueue() {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    return handle.Execute(
               "delete from FILESTOUPLOAD where XFileId in (select x.Id from FILESTOUPLOAD as f inner join "
               "XFILES as x on f.XFileId = x.Id where RevisionDeleted is not null)",
               DB_HERE) &&
           handle.Execute(SqlFormat("update FILESTOUPLOAD set Status=%d where Status=%d",
                                    static_cast<int>(UPLOAD_QUEUE_QUEUED), static_cast<int>(UPLOAD_QUEUE_HANDED_OUT)),
                          DB_HERE) &&
           requeueFailedUntilStart(handle);
}

bool FileDatabaseUploads::requeueFailedUntilStart(DatabaseHandle& handle) {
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
    ZYN_TRACE(TRACE_INFO, "%s refused for an unusable service URL %s queued again",
              StringUtils::CountOf(waiting, "upload", "uploads").c_str(), waiting == 1 ? "is" : "are");
    return true;
}

bool FileDatabaseUploads::GetFilePathById(unsigned fileId, ZynFilePath& path, XFileType* type) {
    FileDatabaseLock::Holder hold(Core().Lock());
    path = ZynFilePath();
    if (!Core().IsInitialized()) {
        TRACE_ASSERT(false);
        return false;
    }
    DatabaseHandle handle(Core().GetDatabaseToRead());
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
        ZYN_TRACE(TRACE_INFO, "No song of the library has the id %d now (%s): its file is not looked for",
                  static_cast<int>(fileId), isFolder ? "it is a folder" : "it was deleted");
        return false;
    }
    ZynFilePath relative;
    if (!ZynNativePath::ToFilePath(fileHandle, relative)) {
        ZYN_TRACE(TRACE_WARNING, "The stored name of song %d is not a path: its file cannot be found",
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
            ZYN_TRACE(TRACE_INFO,
                      "The folder of song %d is no longer one of the library's folders: its file is not looked for",
                      static_cast<int>(fileId));
            return false;
        }
        full = rootPath;
        full.AppendPath(relative);
    }
    struct stat record {};
    if (_Port_FileStat(full, &record) != 0) {
        const int error = errno;
        ZYN_TRACE(TRACE_INFO, "The file of song %d is not at %s now (%s)", static_cast<int>(fileId),
                  ZynNativePath::Display(full).c_str(), strerror(error));
        return false;
    }
    path = full;
    return true;
}
