// What a scan keeps of the user's library: the copies the program downloaded are told apart from the
// user's own files with the same audio, and the files of a root folder that cannot be read stay as
// they are.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "library/database/FileDatabase.h"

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

bool FileDatabase::AddAlreadyDownloaded(const char* md5hash, const char* location) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    return addAlreadyDownloaded(handle, md5hash, location);
}

bool FileDatabase::RecordDownloaded(const char* songId, const char* md5hash, const char* location) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    DownloadQueueWrite write;
    if (!BeginQueueWrite(handle, write)) {
        return false;
    }
    if (md5hash != nullptr && md5hash[0] != '\0' && !addAlreadyDownloaded(handle, md5hash, location)) {
        return false;  // the handle rolls back
    }
    return setTrackState(handle, songId, DOWNLOAD_QUEUE_DOWNLOADED, write) && EndQueueWrite(handle, write);
}

FileDatabase::DownloadRecord FileDatabase::IsDownloadRecorded(const char* songId, const char* md5hash,
                                                              const char* location) {
    FileDatabaseLock::Holder hold(_lock);
    DatabaseHandle handle(GetDatabase());
    // The track's row, while the run's list holds it, says it exactly: its downloaded state is
    // stored with the hash. The hash and place alone may be an earlier download's to the same place.
    {
        DatabaseQuery row(handle, "select Status from FILESTODOWNLOAD where songId = ?1");
        if (!row.IsPrepared() || !row.BindText(1, songId != nullptr ? songId : "")) {
            return DownloadRecord::Unread;
        }
        if (row.NextRow(DB_HERE)) {
            return row.GetInteger(0) == static_cast<int>(DOWNLOAD_QUEUE_DOWNLOADED) ? DownloadRecord::Recorded
                                                                                    : DownloadRecord::NotRecorded;
        }
        if ((handle.LastReturnCode() & 0xFF) != SQLITE_DONE) {
            return DownloadRecord::Unread;
        }
    }
    const std::string hash = md5hash != nullptr ? md5hash : "";
    if (hash.empty()) {
        return DownloadRecord::NotRecorded;
    }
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

bool FileDatabase::addAlreadyDownloaded(DatabaseHandle& handle, const char* md5hash, const char* location) {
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

bool FileDatabase::IsDownloadedCopy(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                                    const char* md5hash) {
    FileDatabaseLock::Holder hold(_lock);
    const std::string hash = md5hash != nullptr ? md5hash : "";
    // Nearly every file's audio was never downloaded: that answer comes first, from the update's
    // own prepared statement, inside its open batch (another handle would commit the batch first).
    if (!IsAlreadyDownloaded(hash.c_str())) {
        return false;
    }
    const ZynNativePath stored(path);
    if (stored.ok() && _replacedFiles.count({rootId, stored.str()}) != 0) {
        return false;  // a library file changed in place: the user's own
    }
    DatabaseHandle handle(GetDatabase());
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
    if (handle.Query(SqlFormat("select x.Id as Id, x.RootId as RootId, x.FileHandle as FileHandle, r.Directory as "
                               "Directory from XFILES as x left join ROOTS as r on r.Id = x.RootId where (x.md5hash = "
                               "'%q' and x.HashListed = 1 or x.md5hash = '%q' and x.RevisionAdded > %d) and "
                               "x.RevisionDeleted is null and x.IsFolder = 0",
                               hash.c_str(), hash.c_str(), static_cast<int>(_metadataUploadRevision)))) {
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
        if (_known.unseen.Contains(candidate.id) && !Exists(candidate.location)) {
            return false;
        }
    }
    return true;
}

void FileDatabase::KeepRootFiles(unsigned rootId) {
    FileDatabaseLock::Holder hold(_lock);
    if (!_updateDatabaseHandle) {
        return;
    }
    DatabaseHandle& handle = *_updateDatabaseHandle;
    if (handle.Query(SqlFormat("select Id from XFILES where RootId = %d and RevisionDeleted is null",
                               static_cast<int>(rootId)))) {
        while (handle.NextRow(DB_HERE)) {
            _known.unseen.Remove(static_cast<unsigned>(handle.GetInteger("Id")));
        }
        handle.EndQuery();
    }
}

void FileDatabase::KeepFilesUnder(unsigned rootId, const std::string& storedFolder) {
    FileDatabaseLock::Holder hold(_lock);
    if (storedFolder.empty()) {
        KeepRootFiles(rootId);
        return;
    }
    if (!_updateDatabaseHandle) {
        return;
    }
    // The folder itself and what lies below it, compared byte for byte (no pattern characters).
    std::string below = storedFolder;
    if (below.back() != '/') {
        below += '/';
    }
    DatabaseHandle& handle = *_updateDatabaseHandle;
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
