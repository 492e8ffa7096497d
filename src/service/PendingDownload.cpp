#include "service/PendingDownload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "service/DownloadFileClient.h"

namespace {

std::mutex& ReservedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& Reserved() {
    static std::set<std::string> names;
    return names;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Reserves the path when nothing is there and no download of this process holds it.
bool ReserveIfFree(const std::string& path) {
    if (Exists(path)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(ReservedMutex());
    return Reserved().insert(path).second;
}

void Unreserve(const std::string& path) {
    if (!path.empty()) {
        std::lock_guard<std::mutex> lock(ReservedMutex());
        Reserved().erase(path);
    }
}

// The first free numbered form of the path (see DownloadFileClient::NumberedName), reserved.
bool ReserveFreeForm(const std::string& path, std::string& chosen) {
    for (int n = 0; n < INT_MAX; ++n) {
        const std::string candidate = DownloadFileClient::NumberedName(path, n);
        if (ReserveIfFree(candidate)) {
            chosen = candidate;
            return true;
        }
    }
    return false;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The note's name for a final name: the name cut like a temporary file's, with the note's suffix.
std::string NoteName(const std::string& finalName) {
    static const std::string kTemporary = ".download";
    std::string name = DownloadFileClient::TemporaryFileName(finalName);
    name.resize(name.size() - kTemporary.size());
    return name + PendingDownload::kNoteSuffix;
}

}  // namespace

std::string PendingDownload::PendingName(const std::string& finalName) {
    return "." + DownloadFileClient::TemporaryFileName(finalName);
}

bool PendingDownload::ChooseNames(const std::string& wanted) {
    Release();
    if (!ReserveFreeForm(wanted, final)) {
        final.clear();
        return false;
    }
    if (!ReserveFreeForm(FolderOf(final) + "/" + PendingName(NameOf(final)), pending)) {
        Release();
        return false;
    }
    return true;
}

bool PendingDownload::ChooseAnotherFinalName() {
    const std::string taken = final;
    std::string chosen;
    if (!ReserveFreeForm(taken, chosen)) {
        return false;
    }
    Unreserve(taken);
    final = chosen;
    return true;
}

bool PendingDownload::WriteNote(const std::string& dataFolder) {
    // Always a new note, and the one it replaces removed only after it: a kill in between leaves
    // two notes of one file, which the start-up repair handles one after the other, never none.
    const std::string base = dataFolder + "/" + NoteName(NameOf(final));
    std::string created;
    int fd = -1;
    for (int n = 0; n < 100000 && fd < 0; ++n) {
        created = DownloadFileClient::NumberedName(base, n);
        fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    std::string bytes = songId;
    bytes += '\0';
    bytes += pending;
    bytes += '\0';
    bytes += final;
    bytes += '\0';
    bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    const int error = errno;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(created.c_str());
        errno = error;
        return false;
    }
    RemoveNote();
    note = created;
    return true;
}

int PendingDownload::GiveFinalName() {
    const int error = DownloadFileClient::RenameWithoutReplacing(pending, final);
    if (error == 0) {
        RemoveNote();
    }
    return error;
}

void PendingDownload::RemoveNote() {
    if (!note.empty()) {
        unlink(note.c_str());
        note.clear();
    }
}

void PendingDownload::Discard() {
    if (!pending.empty()) {
        unlink(pending.c_str());
    }
    RemoveNote();
}

void PendingDownload::Release() {
    Unreserve(final);
    Unreserve(pending);
}

std::vector<PendingDownload> PendingDownload::LeftInFolder(const ZynFilePath& dataFolder) {
    std::vector<PendingDownload> found;
    const ZynNativePath native(dataFolder);
    const std::string folder = native.ok() ? native.str() : std::string();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr) {
        return found;
    }
    const std::string suffix = kNoteSuffix;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string path = folder + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 3 * (PATH_MAX + 256)) {
            if (fd >= 0) {
                close(fd);
            }
            continue;
        }
        std::string bytes(static_cast<size_t>(info.st_size), '\0');
        const bool read = ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        std::vector<std::string> fields;
        for (size_t start = 0, end; read && (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            fields.push_back(bytes.substr(start, end - start));
        }
        if (fields.size() != 3 || fields[1].empty() || fields[2].empty() || fields[1][0] != '/' ||
            fields[2][0] != '/') {
            // Cut short before its pending file was made: nothing else is left of that download.
            ZYN_TRACE(TRACE_INFO, "Removed the unfinished note %s of an interrupted download", path.c_str());
            unlink(path.c_str());
            continue;
        }
        PendingDownload download;
        download.note = path;
        download.songId = fields[0];
        download.pending = fields[1];
        download.final = fields[2];
        found.push_back(std::move(download));
    }
    closedir(dir);
    return found;
}
