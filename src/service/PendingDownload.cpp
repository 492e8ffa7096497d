/*
 * Tracks a finished download's pending and final names and the note that records them. Names are
 * reserved in a process-wide set guarded by one mutex, and the first free numbered form of a path
 * wins. WriteNote stores the track id and the names as NUL-ended fields and makes them durable
 * before the earlier note goes. GiveFinalName renames without replacing, and LeftInFolder reads
 * the notes back at start. IsOwnForm checks the names a note holds before anything of them is
 * touched.
 */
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

// A function-local static, built on first use; every access to Reserved() takes it.
std::mutex& ReservedMutex() {
    static std::mutex mutex;
    return mutex;
}

// The paths held by any download of this process, whatever the thread; only touched under
// ReservedMutex().
std::set<std::string>& Reserved() {
    static std::set<std::string> names;
    return names;
}

// lstat does not follow a link, so a dangling symbolic link still counts as something there.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Reserves the path when nothing is there and no download of this process holds it.
bool ReserveIfFree(const std::string& path) {
    // Existence is checked before the lock; insert's second is false when another thread already
    // reserved the path, so two threads never get one name.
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
    // Forms are tried in order n = 0, 1, 2 and so on, and the loop stops at the first one that is
    // free and reserved.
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
    // "/a/b" gives "/a", "/b" gives "/" (slash at 0, kept as length 1), and "b" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b.mp3" gives "b.mp3"; a name without a slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops over partial writes; a return of zero or below stops it with false, errno set by write
// when negative.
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
    // The last nine characters, the length of kTemporary, are dropped before the note's suffix is
    // added.
    std::string name = DownloadFileClient::TemporaryFileName(finalName);
    name.resize(name.size() - kTemporary.size());
    return name + PendingDownload::kNoteSuffix;
}

// The components of an absolute path, without the empty and "." ones (which lead nowhere else);
// false for a relative path, or one with a ".." component.
bool PlainComponents(const std::string& path, std::vector<std::string>& components) {
    // "/a//./b" gives {a, b} and true; "/" gives an empty list and true; "/a/../b" and "a/b" give
    // false.
    components.clear();
    if (path.empty() || path[0] != '/') {
        return false;
    }
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        if (component == "..") {
            return false;
        }
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    return true;
}

// The name without the "(N)" that a taken name gets before its extension (see NumberedName);
// the name itself when it has none.
std::string Unnumbered(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot (as in ".mp3") or a trailing one (as in "a.") is not an extension, so end is
    // then the whole length.
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    const size_t end = hasExtension ? dot : name.size();
    if (end < 3 || name[end - 1] != ')') {
        return name;
    }
    const size_t open = name.rfind('(', end - 1);
    // "song(2).mp3" has open 4 and end 7, so it becomes "song.mp3"; "song().mp3" and "song(0).mp3"
    // stay as they are.
    if (open == std::string::npos || open + 2 >= end || name[open + 1] == '0') {
        return name;
    }
    for (size_t i = open + 1; i + 1 < end; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return name;
        }
    }
    return name.substr(0, open) + name.substr(end);
}

}  // namespace

std::string PendingDownload::PendingName(const std::string& finalName) {
    // The leading dot hides the file from listings.
    return "." + DownloadFileClient::TemporaryFileName(finalName);
}

bool PendingDownload::IsOwnForm(const std::string& downloadFolder, std::string& why, bool* throughLink) const {
    std::vector<std::string> top;
    std::vector<std::string> finalParts;
    std::vector<std::string> pendingParts;
    if (!PlainComponents(downloadFolder, top)) {
        why = "the download folder <" + downloadFolder + "> is not a plain absolute path";
        return false;
    }
    if (!PlainComponents(final, finalParts) || !PlainComponents(pending, pendingParts) || finalParts.empty() ||
        pendingParts.empty() || final.back() == '/' || pending.back() == '/') {
        why = "its names are not plain absolute paths (a \"..\" in them, or a relative path)";
        return false;
    }
    // The final name must lie strictly below the download folder, not be the folder itself.
    if (finalParts.size() <= top.size() || !std::equal(top.begin(), top.end(), finalParts.begin())) {
        why = "its final name is not in the download folder <" + downloadFolder + ">";
        return false;
    }
    // Same depth and the same parent components: the pending file sits beside the final name.
    if (pendingParts.size() != finalParts.size() ||
        !std::equal(finalParts.begin(), finalParts.end() - 1, pendingParts.begin())) {
        why = "its pending file is not in the folder of its final name";
        return false;
    }
    // The pending name of the final name, or of the name it was numbered from when another file
    // took that one; the pending name itself numbered when it was taken.
    const std::string pendingName = Unnumbered(pendingParts.back());
    bool matches = false;
    // Strips one numbering per turn, so for "a(2).mp3" the pending name is compared with the
    // pending names of "a(2).mp3" and then "a.mp3"; the loop ends once Unnumbered changes nothing.
    for (std::string base = finalParts.back();;) {
        if (pendingName == PendingName(base)) {
            matches = true;
            break;
        }
        const std::string shorter = Unnumbered(base);
        if (shorter == base) {
            break;
        }
        base = shorter;
    }
    if (!matches) {
        why = "its pending file's name is not the pending name of its final name";
        return false;
    }
    // Every folder below the download folder, and the pending file, reached without a link.
    std::string path;
    // Rebuilt from the cleaned components; the download folder itself is not checked, only what
    // lies below it.
    for (const std::string& part : top) {
        path += "/" + part;
    }
    for (size_t i = top.size(); i < pendingParts.size(); ++i) {
        path += "/" + pendingParts[i];
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            break;  // gone: nothing of it is touched
        }
        const bool last = i + 1 == pendingParts.size();
        // stat follows the link; a link to a folder is let through only when it is not the last
        // component and throughLink was given, and the deeper components are still checked.
        if (S_ISLNK(info.st_mode) && !last && throughLink != nullptr && stat(path.c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode)) {
            *throughLink = true;
            continue;
        }
        // Any other link fails: the pending file itself, a dangling link, or a link to a
        // non-folder.
        if (S_ISLNK(info.st_mode)) {
            why = "<" + path + "> on the way to its pending file is a symbolic link";
            return false;
        }
        if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) {
            why = "<" + path + "> on the way to its pending file is not " + (last ? "a regular file" : "a folder");
            return false;
        }
    }
    return true;
}

bool PendingDownload::ChooseNames(const std::string& wanted) {
    // Drops whatever this download held before choosing again.
    Release();
    if (!ReserveFreeForm(wanted, final)) {
        final.clear();
        return false;
    }
    // The pending name is formed from the final name actually chosen, which may already be
    // numbered.
    if (!ReserveFreeForm(FolderOf(final) + "/" + PendingName(NameOf(final)), pending)) {
        Release();
        return false;
    }
    return true;
}

bool PendingDownload::ChooseAnotherFinalName() {
    const std::string taken = final;
    std::string chosen;
    // The current name is itself in the reserved set, so the search moves past it; the old name is
    // let go only once a new one is held, and on failure final stays as it was.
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
    // O_EXCL never opens an existing note; EEXIST moves on to the next numbered name, and any
    // other error ends with open's errno.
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
    // Fields are the track id, the pending path, the final path and, when known, the download
    // folder, each ended by a NUL; LeftInFolder accepts three or four.
    std::string bytes = songId;
    bytes += '\0';
    bytes += pending;
    bytes += '\0';
    bytes += final;
    bytes += '\0';
    if (!downloadFolder.empty()) {
        bytes += downloadFolder;
        bytes += '\0';
    }
    bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    // Saved so that a failure reports the errno of write or fsync rather than that of close.
    const int error = errno;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(created.c_str());
        errno = error;
        return false;
    }
    // The earlier note is removed only after the new one is durable.
    RemoveNote();
    note = created;
    return true;
}

int PendingDownload::GiveFinalName() {
    // On failure the note stays; with EEXIST the caller can pick another name with
    // ChooseAnotherFinalName and try again.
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

// The reservations stay until Release.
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
    // A data folder that cannot be turned into a native path, or opened, yields an empty list.
    const std::string folder = native.ok() ? native.str() : std::string();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr) {
        return found;
    }
    const std::string suffix = kNoteSuffix;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The name must be longer than the suffix, so an entry named just ".pending" is skipped.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string path = folder + "/" + name;
        // O_NOFOLLOW refuses a note that is a link; non-regular or oversized entries are skipped
        // and left in place.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 3 * (PATH_MAX + 256)) {
            if (fd >= 0) {
                close(fd);
            }
            continue;
        }
        std::string bytes(static_cast<size_t>(info.st_size), '\0');
        // A single read; a short one counts as a cut note and leads to its removal.
        const bool read = ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        std::vector<std::string> fields;
        size_t start = 0;
        // "a\0b\0c\0" yields three fields and start 6, the size; bytes after the last NUL leave
        // start short of the size.
        for (size_t end; read && (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            fields.push_back(bytes.substr(start, end - start));
        }
        if (!read || start != bytes.size() || (fields.size() != 3 && fields.size() != 4)) {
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
        // A three-field note names no download folder.
        download.downloadFolder = fields.size() == 4 ? fields[3] : std::string();
        found.push_back(std::move(download));
    }
    closedir(dir);
    return found;
}
