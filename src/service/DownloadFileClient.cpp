/*
 * Downloads one track over HTTPS into a private temporary file in the database folder, then moves
 * it under a free name into its destination folder. Execute drives the sequence: it checks the
 * name and URL, calls createTemporaryFile, runs the transfer whose body arrives through
 * appendResponse, flushes and syncs, checks the result, then calls moveIntoPlace. moveIntoPlace
 * makes the destination folder, writes a note through pending_ before the move, and falls back to
 * copyAcross across file systems. Failures record a folder problem in fullFolder_ and
 * folderProblem_, and that record decides whether retry is set. removeTemporaryFile, also run by
 * the destructor, deletes whatever temporary file is still held, and a process-wide move function
 * guarded by a mutex can replace the no-replace rename.
 */
#include "service/DownloadFileClient.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/GlobalSignals.h"
#include "base/LastingFault.h"
#include "base/Processor.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/TransferThreadId.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"
#include "config/ConfigManager.h"

namespace {

// A function-local static, so the mutex exists before any caller uses it, whatever the order of
// static initialisation.
std::mutex& MoveMutex() {
    static std::mutex mutex;
    return mutex;
}

// Holds the move set by SetMoveFunction; empty means the built-in no-replace rename. It is read
// and written only under MoveMutex.
DownloadFileClient::MoveFunction& MoveSlot() {
    static DownloadFileClient::MoveFunction move;
    return move;
}

// Returns 0 on success or an errno value, as RenameWithoutReplacing does.
int Move(const std::string& from, const std::string& to) {
    DownloadFileClient::MoveFunction move;
    {
        std::lock_guard<std::mutex> lock(MoveMutex());
        // The function is copied under the lock and called after the lock is released, so a slow
        // move blocks neither SetMoveFunction nor the moves of other downloads.
        move = MoveSlot();
    }
    return move ? move(from, to) : DownloadFileClient::RenameWithoutReplacing(from, to);
}

bool Exists(const std::string& path) {
    struct stat info;
    // lstat, not stat: a dangling symbolic link still counts as taken, so a new file never lands
    // through it.
    return lstat(path.c_str(), &info) == 0;
}

std::string NativeFolder(const ZynFilePath& folder) { return ZynNativePath(folder).str(); }

// The mode of a new file of the user's: 0666 without the bits of the process's umask. The umask is
// read from /proc, since reading it with umask() means setting it, which other threads may see.
mode_t UserFileMode() {
    // Used when /proc cannot be read or has no Umask line.
    mode_t mask = 022;
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        while (fgets(line, sizeof line, status) != nullptr) {
            unsigned int value = 0;
            // The field is octal: "Umask:\t0027" gives 027 and so a mode of 0640.
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        fclose(status);
    }
    return 0666 & ~mask;
}

// A file opened for reading while it is moved; closed when this goes.
class ReadOnlyFile {
public:
    // The descriptor stays bound to the file itself, so after a rename it still reaches the moved
    // file. A failed open leaves fd_ at -1, which GiveUserFileMode reports as EBADF.
    explicit ReadOnlyFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    void GiveUserFileMode() const {
        if (fd_ < 0 || fchmod(fd_, UserFileMode()) != 0) {
            // errno is taken before the trace can change it.
            const int error = fd_ < 0 ? EBADF : errno;
            ZYN_TRACE(TRACE_WARNING, "Could not set the mode of the downloaded file: %s", strerror(error));
        }
    }

private:
    const int fd_;
};

}  // namespace

// Puts "(n)" before the extension, or at the end when there is none; n 0 gives the path unchanged.
// "/d/song.mp3" with 2 gives "/d/song(2).mp3", "/d/.hidden" gives "/d/.hidden(2)", and "/d/song."
// gives "/d/song.(2)", since a final dot starts no extension.
std::string DownloadFileClient::NumberedName(const std::string& path, int n) {
    if (n == 0) {
        return path;
    }
    // Only a dot after the last slash belongs to the file name, so "/d.x/song" has no extension.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size() &&
        (slash == std::string::npos ? dot > 0 : dot > slash + 1);  // a hidden name's dot starts no extension
    const std::string number = "(" + std::to_string(n) + ")";
    if (!hasExtension) {
        return path + number;
    }
    // For a temporary name "x.mp3.download" the number goes before ".download", giving
    // "x.mp3(1).download", which still ends in the suffix RemoveLeftoverTemporaryFiles looks for.
    return path.substr(0, dot) + number + path.substr(dot);
}

int DownloadFileClient::RenameWithoutReplacing(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE, renameat2 fails with EEXIST instead of overwriting an existing
    // target. It fails with EXDEV across file systems, which moveIntoPlace handles by copying.
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    return errno;
}

// Takes effect for every DownloadFileClient in the process from its next Move on; an empty
// function brings back the built-in rename.
void DownloadFileClient::SetMoveFunction(MoveFunction move) {
    std::lock_guard<std::mutex> lock(MoveMutex());
    MoveSlot() = std::move(move);
}

DownloadFileClient::DownloadFileClient(Processor* owner, const std::string& url, const std::string& cookie,
                                       const std::string& fileName, const std::string& destinationFolder)
    : owner_(owner), url_(url), cookie_(cookie), fileName_(fileName), destinationFolder_(destinationFolder) {
    // Until setExpectedSize gives a size, the limit comes from the configured track size limit, or
    // else kUnknownTransferBytes.
    setReplyLimit(ReplyLimitFor(0));
    ZYN_TRACE(TRACE_DEBUG, "%s:  fullPath=%s url=%s", "DownloadFileClient::DownloadFileClient()",
              (destinationFolder_ + "/" + fileName_).c_str(), url_.c_str());
}

DownloadFileClient::~DownloadFileClient() {
    ZYN_TRACE(TRACE_DEBUG, "DownloadFileClient::~DownloadFileClient()");
    // Deletes a temporary file that was never moved into place. After a successful move
    // temporaryPath_ is empty, so the moved file is left alone.
    removeTemporaryFile();
}

// Cuts the name so that it, a "(N)" and the suffix fit in kMaxNameBytes.
std::string DownloadFileClient::TemporaryFileName(const std::string& fileName) {
    static const std::string kSuffix = ".download";
    // Room for the suffix and for the "(N)" that a taken name gets.
    const size_t room = kMaxNameBytes - kSuffix.size() - kUniqueNumberRoom;
    size_t keep = std::min(fileName.size(), room);
    // Cut at a character boundary: never inside a UTF-8 sequence.
    while (keep > 0 && keep < fileName.size() && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return fileName.substr(0, keep) + kSuffix;
}

// Replaces the limit set in the constructor with one based on the track's size; a size of 0 or
// less falls back as ReplyLimitFor does.
void DownloadFileClient::setExpectedSize(int64_t trackSizeBytes) { setReplyLimit(ReplyLimitFor(trackSizeBytes)); }

// Allows a quarter more than the expected size, plus kReplyMarginBytes. For example, 8,000,000
// bytes gives 10,000,000 + kReplyMarginBytes.
int64_t DownloadFileClient::ReplyLimitFor(int64_t trackSizeBytes) {
    int64_t size = trackSizeBytes;
    if (size <= 0) {
        // The export gave no size: the largest track the service takes.
        size = TheConfig != nullptr ? TheConfig->GetTrackSizeLimitInBytes() : 0;
    }
    if (size <= 0) {
        size = kUnknownTransferBytes;
    }
    return size + size / 4 + kReplyMarginBytes;
}

bool DownloadFileClient::IsPlainFileName(const std::string& name) {
    // Rejects any name that could leave the destination folder or name the folder itself: empty,
    // ".", "..", any slash, and an embedded NUL that would cut the C string short.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Tries path, then path(1), path(2) and so on, and returns the first that does not exist; it
// returns false only if every number below INT_MAX is taken. Another process may take the name
// before it is used.
bool DownloadFileClient::makeUniqueFileName(const std::string& path, std::string& unique) {
    for (int n = 0; n < INT_MAX; ++n) {
        const std::string candidate = NumberedName(path, n);
        if (!Exists(candidate)) {
            unique = candidate;
            return true;
        }
    }
    return false;
}

// Deletes partial downloads left by an earlier run and returns how many were removed; an empty
// folder name or a folder that cannot be opened gives 0.
int DownloadFileClient::RemoveLeftoverTemporaryFiles(const ZynFilePath& folder) {
    static const std::string kSuffix = ".download";
    const std::string name = NativeFolder(folder);
    DIR* dir = name.empty() ? nullptr : opendir(name.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int removed = 0;
    long long bytes = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string file = entry->d_name;
        // The name must be longer than the suffix, so a file named just ".download" stays.
        if (file.size() <= kSuffix.size() || file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
            continue;
        }
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW together with S_ISREG skips symbolic links and folders, so only
        // regular files directly in this folder are unlinked.
        if (fstatat(dirfd(dir), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (unlinkat(dirfd(dir), file.c_str(), 0) == 0) {
            ++removed;
            // st_size comes from the stat taken before the unlink, and only files actually removed
            // are counted.
            bytes += info.st_size;
        } else {
            const int error = errno;
            ZYN_TRACE(TRACE_WARNING, "Could not remove the partial download %s/%s (%s)", name.c_str(), file.c_str(),
                      strerror(error));
        }
    }
    closedir(dir);
    if (removed > 0) {
        ZYN_TRACE(TRACE_INFO, "Removed %s of %s left from an earlier run in %s",
                  StringUtils::CountOf(removed, "partial download", "partial downloads").c_str(),
                  StringUtils::CountOf(bytes, "byte", "bytes").c_str(), name.c_str());
    }
    return removed;
}

// Reads errno, so it must run right after the failing call, before anything else can change errno.
// Only ENOSPC and EDQUOT are recorded; any other error leaves the state as it was.
void DownloadFileClient::noteWriteError(const std::string& folder) {
    if (errno == ENOSPC || errno == EDQUOT) {
        fullFolder_ = folder;
        folderProblem_ = ConfigManager::DOWNLOAD_FOLDER_FULL;
    }
}

// Maps an errno value to the folder problem shown to the user. It returns false, leaving problem
// unchanged, for errors that say nothing about the folder.
bool DownloadFileClient::FolderProblemOf(int error, ConfigManager::DownloadFolderProblem& problem) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            problem = ConfigManager::DOWNLOAD_FOLDER_FULL;
            return true;
        case EACCES:
        case EPERM:
        case EROFS:
            problem = ConfigManager::DOWNLOAD_FOLDER_READ_ONLY;
            return true;
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
        case EIO:
        case ESTALE:
            problem = ConfigManager::DOWNLOAD_FOLDER_MISSING;
            return true;
        default:
            return false;
    }
}

void DownloadFileClient::noteFolderError(int error) {
    ConfigManager::DownloadFolderProblem problem;
    if (FolderProblemOf(error, problem)) {
        // The problem is charged to destinationFolder_, whichever folder on its way failed.
        fullFolder_ = destinationFolder_;
        folderProblem_ = problem;
    }
}

namespace {

// Why a folder could not be made: the errno value of the deepest folder on its way that exists
// (cannot be written: EROFS, EACCES; not a folder: ENOTDIR), else ENOENT.
int WhyFolderNotMade(const std::string& folder) {
    std::string path = folder;
    while (!path.empty() && path != "/") {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return ENOTDIR;
            }
            // The ancestor exists and can be written and searched, so the failure is not its fault
            // and the answer is ENOENT.
            return access(path.c_str(), W_OK | X_OK) == 0 ? ENOENT : errno;
        }
        // A stat error other than ENOENT, such as EACCES on a component that cannot be searched,
        // is returned as it is.
        if (errno != ENOENT) {
            return errno;
        }
        const size_t slash = path.rfind('/');
        // Drops the last component, so "/a/b/c" becomes "/a/b". A path with no slash, or with only
        // a leading one, ends the walk, so "/" itself is never checked.
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
    return ENOENT;
}

}  // namespace

bool DownloadFileClient::createTemporaryFile() {
    // The temporary file lives in the database folder, not the destination, so a partial file
    // never shows among the user's downloads.
    const std::string dataFolder = NativeFolder(TheConfig != nullptr ? TheConfig->_databaseFolder : ZynFilePath());
    const std::string base = dataFolder + "/" + TemporaryFileName(fileName_);
    // Up to 100000 numbered names are tried. O_EXCL makes each creation atomic, so two downloads
    // with the same name get different files.
    for (int n = 0; n < 100000; ++n) {
        const std::string candidate = NumberedName(base, n);
        // 0600 keeps the partial file private until moveIntoPlace gives it the user's mode.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            // Any error other than EEXIST ends the attempt. noteWriteError reads errno afterwards,
            // so the trace must leave errno as it was.
            ZYN_TRACE(TRACE_ERROR, "fopen failed for %s errno %d", candidate.c_str(), errno);
            noteWriteError(dataFolder);
            return false;
        }
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            // No stream owns the descriptor yet, so it is closed here and the empty file is
            // removed.
            close(fd);
            unlink(candidate.c_str());
            return false;
        }
        temporaryPath_ = candidate;
        return true;
    }
    ZYN_TRACE(TRACE_ERROR, "Could not get unique filename for %s", base.c_str());
    return false;
}

// Each part is cleared after it is undone, so a second call does nothing.
void DownloadFileClient::removeTemporaryFile() {
    if (file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
    if (!temporaryPath_.empty()) {
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}

// Returns true only when the file is in place. retry tells the caller whether the download may be
// tried again. It is set for a 403, retryable transfer errors, HTTP errors and failed writes, and
// for failures to create or move the file while diskFull reports true. It stays false for a bad
// name or URL, other transfer errors and statuses other than 200.
bool DownloadFileClient::Execute(long transferTimeoutSeconds, long targetKbps, bool& retry) {
    retry = false;
    // Checked first, before any file or request exists, because the name is later joined to folder
    // paths.
    if (!IsPlainFileName(fileName_)) {
        ZYN_TRACE(TRACE_ERROR, "Download file name %s is not a plain file name", fileName_.c_str());
        return false;
    }
    std::string scheme;
    if (!IsHttpsWithHost(url_, &scheme)) {
        // A definitive refusal: the track is not tried again with this URL.
        ZYN_TRACE(TRACE_ERROR, "The download URL has the scheme %s, not https with a host; nothing is requested",
                  scheme.c_str());
        return false;
    }
    if (!createTemporaryFile()) {
        // Without the temporary file no request is made; a retry is asked for only when diskFull
        // reports a recorded full disk.
        retry = diskFull();
        return false;
    }
    const unsigned int kbps = TheConfig != nullptr ? TheConfig->GetDownloadBandwidthKbpsPerThread() : 0;
    ZYN_TRACE(TRACE_DEBUG, "Downloading at Maximum %d Kbps with timeout if %s", static_cast<int>(kbps),
              StringUtils::CountOf(transferTimeoutSeconds, "second", "seconds").c_str());
    const std::string requestUrl =
        url_ + (url_.find('?') == std::string::npos ? "?" : "&") + "targetkbps=" + std::to_string(targetKbps);
    addCommonOptions(requestUrl);
    addDownloadOptions(CapBytesPerSecond(kbps), transferTimeoutSeconds);
    signalAuthErrorOn403_ = false;
    addSslOptions();
    const CURLcode result = performHttpOperation(url_, false);
    ZYN_TRACE(TRACE_DEBUG, "Send Request Result - %d", static_cast<int>(result));
    // fsync after fflush puts the data on disk before the move, so a full disk shows up here and
    // not after the file is in place.
    bool written = fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    if (!written) {
        noteWriteError(FolderOfTemporaryFile());
    }
    // fclose is evaluated first, so the stream is always closed, and a failing close also marks
    // the file as not written.
    written = fclose(file_) == 0 && written;
    file_ = nullptr;
    if (!fullFolder_.empty()) {
        ZYN_TRACE(TRACE_WARNING, "The temporary file %s could not be written: the disk of <%s> is full",
                  temporaryPath_.c_str(), fullFolder_.c_str());
    }

    // These causes may pass, so the temporary file is removed and the caller may try again. They
    // are checked before CURLE_OK and the status, so a retryable error wins over those checks.
    if (responseCode_ == 403 || isRetryableCurlError(result) || result == CURLE_HTTP_RETURNED_ERROR) {
        retry = true;
        removeTemporaryFile();
        return false;
    }
    if (result != CURLE_OK) {
        ZYN_TRACE(TRACE_ERROR, "Failed to Send Request Result - %d", static_cast<int>(result));
        removeTemporaryFile();
        return false;
    }
    if (responseCode_ != 200) {
        ZYN_TRACE(TRACE_ERROR, "Failed to Send Request to %s Result - %d Status Code - %ld", LoggableUrl(url_).c_str(),
                  static_cast<int>(result), responseCode_);
        removeTemporaryFile();
        return false;
    }
    // Checked after the status, so a full disk met during an otherwise good transfer still asks
    // for a retry.
    if (!written) {
        ZYN_TRACE(TRACE_ERROR, "Could not write the downloaded file %s", temporaryPath_.c_str());
        retry = true;
        removeTemporaryFile();
        return false;
    }
    // moveIntoPlace records a full or unusable folder, and that record decides retry here.
    if (!moveIntoPlace()) {
        retry = diskFull();
        removeTemporaryFile();
        return false;
    }

    return true;
}

// Counts the ".." steps from folder that stay on its device, i.e. how far it lies below its mount
// point. It gives 0 for a mount point or "/", and -1 when folder is not an existing folder or a
// step cannot be stat'ed. With a disk mounted on /mnt/disk, /mnt/disk/music gives 1.
int DownloadFileClient::MountHeight(const std::string& folder) {
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return -1;
    }
    // Up through "..", as the kernel walks it, until the device changes or the root is reached.
    std::string path = folder;
    // The bound of 4096 steps ends a walk that is too deep or loops, and the result is then -1.
    for (int height = 0; height < 4096; ++height) {
        struct stat parent {};
        path += "/..";
        if (stat(path.c_str(), &parent) != 0) {
            return -1;
        }
        // A parent on another device means info is the mount point; a parent that is the folder
        // itself means info is the root.
        if (parent.st_dev != info.st_dev || (parent.st_ino == info.st_ino && parent.st_dev == info.st_dev)) {
            return height;
        }
        info = parent;
    }
    return -1;
}

// Creates folder with its parents and returns its MountHeight, or -1 with errno set. errno is the
// reason from WhyFolderNotMade when the folder could not be made, or ENOENT when it went away
// before it was measured.
int DownloadFileClient::MakeDownloadFolder(const std::string& folder) {
    ZynFilePath path;
    if (!ZynNativePath::ToFilePath(folder, path) || ZynPathUtils::CreateDirectories(path) != 0) {
        errno = WhyFolderNotMade(folder);
        return -1;
    }
    const int height = MountHeight(folder);
    if (height < 0) {
        errno = ENOENT;
    }
    return height;
}

// With downloadFolder_ empty, the whole destinationFolder_ is created. Otherwise
// destinationFolder_ must lie inside downloadFolder_, downloadFolder_ must stand at no greater
// mount height than downloadFolderHeight_ records, and only the folders below it are made.
bool DownloadFileClient::makeDestinationFolder() {
    int error = 0;
    const bool endsInSlash = !downloadFolder_.empty() && downloadFolder_.back() == '/';
    if (downloadFolder_.empty()) {
        ZynFilePath folder;
        if (!ZynNativePath::ToFilePath(destinationFolder_, folder)) {
            ZYN_TRACE(TRACE_ERROR, "Failed to create directory: %s", destinationFolder_.c_str());
            return false;
        }
        error = ZynPathUtils::CreateDirectories(folder) == 0 ? 0 : WhyFolderNotMade(destinationFolder_);
    } else if (destinationFolder_.compare(0, downloadFolder_.size(), downloadFolder_) != 0 ||
               (!endsInSlash && destinationFolder_.size() > downloadFolder_.size() &&
                destinationFolder_[downloadFolder_.size()] != '/')) {
        // A prefix match alone is not enough: "/m/music2" starts with "/m/music" but lies outside
        // it. So the next character must be a slash, unless downloadFolder_ already ends in one.
        ZYN_TRACE(TRACE_ERROR, "The folder %s is not in the download folder %s", destinationFolder_.c_str(),
                  downloadFolder_.c_str());
        return false;
    } else {
        const int height = MountHeight(downloadFolder_);
        // A download folder made as the mount point /mnt/disk has height 0. Once the disk is
        // unmounted, the bare folder on the root file system measures 2, and the larger height
        // refuses the download.
        if (downloadFolderHeight_ < 0 || height < 0 || height > downloadFolderHeight_) {
            // Gone, or what stands at its place now is the folder a disk was mounted on: never
            // made anew here, so that nothing lands beside the disk that holds the download.
            error = downloadFolderHeight_ < 0 ? WhyFolderNotMade(downloadFolder_) : ENOENT;
            fullFolder_ = downloadFolder_;
            ConfigManager::DownloadFolderProblem problem = ConfigManager::DOWNLOAD_FOLDER_MISSING;
            folderProblem_ = FolderProblemOf(error, problem) ? problem : ConfigManager::DOWNLOAD_FOLDER_MISSING;
            ZYN_TRACE(TRACE_DEBUG,
                      "The download folder %s is not there as the download made it (mount height %d, "
                      "then %d)",
                      downloadFolder_.c_str(), height, downloadFolderHeight_);
            return false;
        }
        // One folder at a time below it: a download folder that goes meanwhile stops the walk.
        size_t start = downloadFolder_.size() + (endsInSlash ? 0 : 1);
        while (error == 0 && start < destinationFolder_.size()) {
            size_t end = destinationFolder_.find('/', start);
            end = end == std::string::npos ? destinationFolder_.size() : end;
            const std::string path = destinationFolder_.substr(0, end);
            // Only single mkdir calls are made, never a recursive create, so a missing
            // downloadFolder_ gives ENOENT instead of being made anew. A folder that already
            // exists is accepted.
            if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
                error = errno;
            }
            start = end + 1;
        }
    }
    if (error != 0) {
        // A folder that cannot be written or reached waits as a full disk does: said once by the
        // download that waits for it.
        noteFolderError(error);
        ZYN_TRACE(diskFull() ? TRACE_DEBUG : TRACE_ERROR, "Failed to create directory: %s (%s)",
                  destinationFolder_.c_str(), strerror(error));
        return false;
    }
    return true;
}

// Returns true once the file is at pending_.pending with its note written. On false the temporary
// file is still there for the caller to remove.
bool DownloadFileClient::moveIntoPlace() {
    if (!makeDestinationFolder()) {
        return false;
    }
    const std::string wanted = destinationFolder_ + "/" + fileName_;
    const std::string dataFolder = NativeFolder(TheConfig != nullptr ? TheConfig->_databaseFolder : ZynFilePath());
    // songId_ and downloadFolder_ go into pending_ before its names are chosen and its note is
    // written.
    pending_.songId = songId_;
    pending_.downloadFolder = downloadFolder_;
    // The temporary file stays private (0600) up to the move; the moved file then gets the mode of
    // the user's own new files, through a descriptor, so that no other file can get it.
    const ReadOnlyFile temporary(temporaryPath_);
    for (;;) {
        // The loop ends only when a move works or fails for a reason other than EEXIST.
        if (!pending_.ChooseNames(wanted)) {
            ZYN_TRACE(TRACE_ERROR, "Failed to find unique file name for path: %s", wanted.c_str());
            return false;
        }
        // The note comes first: a kill after it leaves nothing that the next start cannot find.
        if (!writeNoteUntilWritten(dataFolder)) {
            pending_.Release();
            return false;
        }
        // Gives EEXIST instead of replacing a file that took the name after ChooseNames.
        int error = Move(temporaryPath_, pending_.pending);
        if (error == EXDEV) {
            // Across file systems the file is copied into a newly created target, and copyAcross
            // leaves the reason for any failure in errno.
            error = copyAcross(pending_.pending) ? 0 : errno;
        }
        if (error == 0) {
            // Clearing the path hands the file over, so removeTemporaryFile and the destructor no
            // longer unlink it.
            temporaryPath_.clear();
            temporary.GiveUserFileMode();
            return true;
        }
        // The note names a target that was not filled, so it is removed before anything else is
        // done.
        pending_.RemoveNote();
        if (error == EEXIST) {
            continue;  // taken since the check, never replaced: other names
        }
        pending_.Release();
        // A full disk recorded during the copy is kept, not replaced by the mapping of this error.
        if (!diskFull()) {
            noteFolderError(error);
        }
        // A full disk (or a folder that cannot be written) is named once, in words, by the download
        // processor that holds the downloads back until there is room; neither the download that
        // meets it first nor each retry that meets it again is a fault of its own.
        if (diskFull()) {
            ZYN_TRACE(TRACE_DEBUG, "Could not copy file to %s: %s", pending_.final.c_str(), strerror(error));
        } else {
            ZYN_TRACE(TRACE_ERROR, "Could not copy file to %s: %s", pending_.final.c_str(), strerror(error));
        }
        return false;
    }
}

// Blocks until pending_ writes its note in dataFolder, waiting between attempts. It returns false
// only when wait() returns true.
bool DownloadFileClient::writeNoteUntilWritten(const std::string& dataFolder) {
    // A spell of refused notes is named once at WARN, whichever download meets it (the Download tab
    // says meanwhile why the track waits); once a note has waited kLastingFaultSeconds it is a fault
    // someone must act on, said once at ERROR. The note written after it says so once.
    static std::atomic<bool> refusing{false};
    static std::atomic<bool> lastingSaid{false};
    // The wait doubles after each refusal, from kNoteFirstWaitSeconds up to kNoteMaxWaitSeconds
    // (d, 2d, 4d and so on). waited sums the waits so it can be compared with
    // kLastingFaultSeconds.
    int delay = kNoteFirstWaitSeconds;
    int64_t waited = 0;
    while (!pending_.WriteNote(dataFolder)) {
        // errno is saved before the config calls and traces can change it.
        const int error = errno;
        if (TheConfig != nullptr) {
            // The Download tab says why the track waits (its progress stands at the end meanwhile).
            TheConfig->SetDownloadFolderProblem(ConfigManager::DOWNLOAD_NOTE_REFUSED);
            TheConfig->SetDownloadDiskFullFolder(dataFolder);
        }
        // The atomics are shared by all downloads in the process. Only the download that starts a
        // spell gives the warning, and it rearms the lasting-fault message for that spell.
        if (!refusing.exchange(true)) {
            lastingSaid = false;
            ZYN_TRACE(TRACE_WARNING,
                      "Could not write the note of the download %s in %s (%s): the downloaded file is kept, and the "
                      "note is tried again",
                      pending_.final.c_str(), dataFolder.c_str(), strerror(error));
        } else if (waited >= kLastingFaultSeconds && !lastingSaid.exchange(true)) {
            ZYN_TRACE(
                TRACE_ERROR,
                "The note of the download %s has not been written in %s for %lld seconds of waits (%s): the "
                "downloads wait until %s",
                pending_.final.c_str(), dataFolder.c_str(), static_cast<long long>(waited), strerror(error),
                error == ENOSPC || error == EDQUOT ? "its disk has room again" : "the folder can be written again");
        } else {
            ZYN_TRACE(TRACE_DEBUG, "The note of the download %s still cannot be written in %s (%s)",
                      pending_.final.c_str(), dataFolder.c_str(), strerror(error));
        }
        if (wait(delay)) {
            return false;
        }
        waited += delay;
        delay = std::min(delay * 2, kNoteMaxWaitSeconds);
    }
    // The folder set while the note was refused is cleared only if the problem shown is still the
    // refused note, so a problem recorded since then stays.
    if (TheConfig != nullptr && TheConfig->GetDownloadFolderProblem() == ConfigManager::DOWNLOAD_NOTE_REFUSED &&
        !TheConfig->GetDownloadDiskFullFolder().empty()) {
        TheConfig->SetDownloadDiskFullFolder(std::string());
    }
    // Only the download whose success ends a spell logs the recovery.
    if (refusing.exchange(false)) {
        ZYN_TRACE(TRACE_INFO, "The note of the download %s could be written in %s again", pending_.final.c_str(),
                  dataFolder.c_str());
    }
    return true;
}

// Copies the temporary file into a file created exclusively at the target; errno EEXIST when the
// target was taken. A failed copy removes what it wrote.
bool DownloadFileClient::copyAcross(const std::string& target) {
    // A failure here returns false with errno set by open.
    const int in = open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    // 0666 masked by the umask: the mode of the user's own new files.
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        // errno is saved across the close, so the caller sees why the target could not be made,
        // EEXIST included.
        const int saved = errno;
        close(in);
        errno = saved;
        return false;
    }
    // The first failure is the one said: what the clean-up after it does leaves errno alone.
    int failure = 0;
    const auto failed = [&failure](int error) {
        if (failure == 0) {
            // A failing call that leaves errno at 0 counts as EIO, so a failure of 0 always means
            // success.
            failure = error != 0 ? error : EIO;
        }
    };
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(in, buffer, sizeof buffer);
        if (count < 0) {
            failed(errno);
            break;
        }
        if (count == 0) {
            break;
        }
        ssize_t done = 0;
        while (done < count) {
            const ssize_t n = write(out, buffer + done, static_cast<size_t>(count - done));
            // A write of 0 bytes counts as a failure, so the loop cannot spin forever.
            if (n <= 0) {
                failed(n < 0 ? errno : EIO);
                // errno still holds the write's error here, because failed does not change it.
                noteWriteError(destinationFolder_);
                break;
            }
            done += n;
        }
        if (failure != 0) {
            break;
        }
    }
    // fsync and close run even after a failed copy, so the descriptor is always released. Their
    // errors count only when nothing failed before.
    if (fsync(out) != 0) {
        failed(errno);
        noteWriteError(destinationFolder_);
    }
    if (close(out) != 0) {
        failed(errno);
        noteWriteError(destinationFolder_);
    }
    close(in);
    if (failure != 0) {
        // The partial copy is removed, and errno is set last, after every clean-up call.
        unlink(target.c_str());
        errno = failure;
        return false;
    }
    // The temporary file is removed only once the copy is complete, so the data always exists in
    // at least one file.
    unlink(temporaryPath_.c_str());
    return true;
}

// Receives body data and returns the number of bytes written (items times size). A count below
// size * count tells the transfer that the write failed, and with no open file nothing is taken.
size_t DownloadFileClient::appendResponse(const char* data, size_t size, size_t count) {
    if (file_ == nullptr) {
        return 0;
    }
    const size_t written = fwrite(data, size, count, file_);
    if (written < count) {
        noteWriteError(FolderOfTemporaryFile());
    }
    return written * size;
}

std::string DownloadFileClient::FolderOfTemporaryFile() const {
    const size_t slash = temporaryPath_.rfind('/');
    // "/x" gives "/", because the slash is kept when it is the first character; a path with no
    // slash gives ".".
    return slash == std::string::npos ? std::string(".") : temporaryPath_.substr(0, std::max<size_t>(slash, 1));
}

void DownloadFileClient::clearResponse() {
    ZYN_TRACE(TRACE_DEBUG, "%s", "DownloadFileClient::clearResponse()");
    if (file_ != nullptr) {
        // rewind flushes buffered output and moves to the start, so the truncate and the next
        // write begin at offset 0. This throws away a body that must be received again.
        rewind(file_);
        if (ftruncate(fileno(file_), 0) != 0) {
            ZYN_TRACE(TRACE_WARNING, "Could not empty %s", temporaryPath_.c_str());
        }
    }
}

// Downloads count as paused while the configured pause timeout is positive.
bool DownloadFileClient::isPaused() { return TheConfig != nullptr && TheConfig->GetPauseDownloadTimeout() > 0; }

void DownloadFileClient::addAuthorizationHeader() { addHeader("Cookie", cookie_.c_str()); }

// Reports the sizes to the status signals under the current transfer thread id; returning 0 lets
// the transfer go on.
int DownloadFileClient::onProgress(double downloadTotal, double downloaded, double, double) {
    StatusSignals::DownloadTrackSizes sizes;
    sizes.downloaded = static_cast<uint32_t>(downloaded);
    sizes.total = static_cast<uint32_t>(downloadTotal);
    EmitSignal2(TheStatusSignals.fileDownloadProgress, TransferThreadId(), sizes);
    return 0;
}

// The transfer is stopped when owner_ must shut down.
bool DownloadFileClient::isAborted() { return OwnerMustShutdown(owner_); }

// Waits up to seconds through owner_ and waiter_; writeNoteUntilWritten treats a true result as
// the end of the download.
bool DownloadFileClient::wait(int seconds) { return WaitForOwner(owner_, waiter_, seconds); }
