#include "library/scan/FileScanner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "base/ConvertUTF.h"
#include "base/FileTimes.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "library/tags/MediaFileParser.h"

namespace {

constexpr unsigned kTimeSlice = 50;
constexpr unsigned kBackgroundPercent = 10;
constexpr unsigned kBusyPercent = 90;
constexpr unsigned kFullPercent = 100;
constexpr uint32_t kSmallestFile = 128;
// Room for the files of an ordinary album folder, so that its listing grows its list once.
constexpr size_t kEntriesReserved = 32;
constexpr uint32_t kSkipMask =
    FileScanner::ATTRIBUTE_OFFLINE | FileScanner::ATTRIBUTE_SYSTEM | FileScanner::ATTRIBUTE_HIDDEN;

// Whether the paths below a folder named `a` come before those below one named `b` in the byte
// order of stored paths: they are its name, "/" and more, so "Album (Live)/..." comes before
// "Album/..." though "Album" comes first by name.
bool FolderPathsBefore(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    const int order = a.substr(0, common).compare(b.substr(0, common));
    if (order != 0) {
        return order < 0;
    }
    const auto next = [common](std::string_view name) {
        return static_cast<unsigned char>(name.size() > common ? name[common] : '/');
    };
    return next(a) < next(b);
}

// The names that are not UTF-8 which the log has named, each with its folder and what the listing
// showed of it then (size, time, inode), for the run: a pass names such a name only when it is new
// or has changed since, not at every pass. Past a bound the memory starts afresh.
class SkippedNames {
public:
    static constexpr size_t kMost = 10000;
    bool FirstTime(const std::string& key) {
        std::lock_guard<std::mutex> hold(_mutex);
        if (_named.size() >= kMost) {
            _named.clear();
        }
        return _named.insert(key).second;
    }

private:
    std::mutex _mutex;
    std::unordered_set<std::string> _named;
};

SkippedNames& NamedSkippedNames() {
    static SkippedNames names;
    return names;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A descriptor closed when it goes.
struct Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool ok() const { return fd >= 0; }
    void Close() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    int fd;
};

// Opens a file for the lock test and the type probe. A file met in a folder walk is opened by its
// name in the folder already open (no second walk of its path from the root), and a link put in its
// place meanwhile is not followed, as the walk follows none; a track-list file is opened by its full
// path. The open never waits (a FIFO has no writer to wait for).
int OpenForProbe(int dirFd, const std::string& name, const ZynFilePath& fullPath) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (dirFd >= 0) {
        return openat(dirFd, name.c_str(), kFlags | O_NOFOLLOW);
    }
    const ZynNativePath native(fullPath);
    return native.ok() ? open(native.c_str(), kFlags) : -1;
}

// The one open of a file before its reader runs: the lock test when `lockTest`, then the type
// probe's first bytes. The file is closed before this returns, which lets any lease go: a writer
// never waits on the reader's work.
FileProbe ProbeOnce(int dirFd, const std::string& name, const ZynFilePath& fullPath, bool lockTest,
                    const FileScanner::LockTest& isLocked) {
    FileProbe probe;
    Descriptor file(OpenForProbe(dirFd, name, fullPath));
    if (!file.ok()) {
        // Not a lock: a lease is only asked of a file that opened.
        probe.openError = errno != 0 ? errno : EIO;
        return probe;
    }
    if (lockTest && isLocked(file.fd)) {
        probe.locked = true;
        return probe;
    }
    if (file.ok()) {
        const ssize_t count = pread(file.fd, probe.head.data(), probe.head.size(), 0);
        probe.opened = count >= 0;  // a FIFO or folder put in the file's place meanwhile cannot be read
        probe.headSize = probe.opened ? static_cast<size_t>(count) : 0;
        struct stat info {};
        if (probe.opened && fstat(file.fd, &info) == 0) {
            probe.device = static_cast<uint64_t>(info.st_dev);
            probe.inode = static_cast<uint64_t>(info.st_ino);
        }
    }
    return probe;
}

// Whether the full path, which the readers open, still names the file the probe opened: not when
// it is gone, replaced, or its disk was unmounted meanwhile (the walk's open folder still reaches
// a disk unmounted lazily; the path does not).
bool StillNamesProbedFile(const std::string& osName, const FileProbe& probe) {
    struct stat info {};
    return stat(osName.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_dev) == probe.device &&
           static_cast<uint64_t>(info.st_ino) == probe.inode;
}

ZynFilePath Joined(const ZynFilePath& path, const ZynFilePath& component) {
    ZynFilePath joined = path;
    joined.AppendPath(component);
    return joined;
}

// The path of the entry `name` (an OS name, valid UTF-8) in the folder `folder`.
ZynFilePath Child(const ZynFilePath& folder, const std::string& name) {
    ZynFilePath component;
    ZynNativePath::ToFilePath(name, component);  // lossless, as the listing checked
    return Joined(folder, component);
}

std::string Utf8(const ZynUtf16String& text) { return ZynNativePath::Display(text); }

// The OS name of the folder that holds `name` ("/" for the file-system root and what lies in it).
std::string ParentName(const std::string& name) {
    size_t end = name.size();
    while (end > 1 && name[end - 1] == '/') {
        --end;
    }
    const size_t slash = name.rfind('/', end - 1);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : name.substr(0, slash);
}

std::string ChildName(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// The times that tell a refused file unchanged, as the walk's look read them.
PreciseTimes PreciseOf(const ZynFileTimes& times) { return PreciseTimes{times.modifiedNs, times.changedNs}; }

}  // namespace

uint32_t FileScanner::DefaultAttributes(const std::string& name, mode_t mode) {
    uint32_t attributes = S_ISDIR(mode) ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
    if (!name.empty() && name[0] == '.') {
        attributes |= ATTRIBUTE_HIDDEN;
    }
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        attributes |= ATTRIBUTE_READONLY;
    }
    return attributes;
}

FileScanner::FileScanner(ScannerDatabase& database, bool initialScan, int64_t lastScanTime)
    : _database(database),
      _initialScan(initialScan),
      _manualSync(TheConfig->GetManualSync()),
      _pacer(std::make_unique<Pacer>(kBackgroundPercent, kTimeSlice)),
      _lastScanTime(lastScanTime),
      _attributes(DefaultAttributes),
      _readers(DefaultReaders()),
      _lockTest([](int fd) { return !LeaseForReading(fd); }),
      _folderCalls(DefaultFolderCalls()) {
    TheConfig->SetScanAddedCount(0);
    SetPacer(std::move(_pacer));
}

FileScanner::~FileScanner() = default;

void FileScanner::SetPacer(std::unique_ptr<Pacer> pacer) {
    _pacer = std::move(pacer);
    // The pacer sleeps with nothing left uncommitted: other threads may need the database then.
    if (_pacer) {
        _pacer->SetBeforeSleep([this] { _database.BeforeSleep(); });
    }
}

LibraryScannerFactory FileScanner::Factory() {
    return [](ScannerDatabase& database, bool initialScan, int64_t lastScanTime) -> std::unique_ptr<LibraryScanner> {
        return std::make_unique<FileScanner>(database, initialScan, lastScanTime);
    };
}

int64_t FileScanner::Now() const { return _clock ? _clock() : static_cast<int64_t>(std::time(nullptr)); }

void FileScanner::Pace(bool rescan) {
    _pacer->Pace([this, rescan] {
        if (_initialScan) {
            return kFullPercent;
        }
        return rescan || _database.OpenRevisionHasChanges() ? kBusyPercent : kBackgroundPercent;
    });
}

void FileScanner::PublishCounts() { TheConfig->SetScanAddedCount(static_cast<int>(_examinedCount)); }

void FileScanner::PublishFailures() { TheConfig->SetScanFailureCount(static_cast<int>(_failedCount)); }

bool FileScanner::IsLockedForWriting(const ZynFilePath& path) {
    const Descriptor file(OpenForProbe(-1, std::string(), path));
    return !file.ok() || IsLockedForWriting(file.fd);
}

bool FileScanner::IsLockedForWriting(int fd) {
    if (LeaseForReading(fd)) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return true;
}

bool FileScanner::LeaseForReading(int fd) {
    // A read lease cannot be taken while any descriptor has the file open for writing. Should its
    // break notice ever be sent (a writer opening the file while the lease is held), it is SIGURG,
    // whose action is to be ignored (the default SIGIO would end the process); the writer waits
    // only until the lease is let go or its descriptor closed.
    fcntl(fd, F_SETSIG, SIGURG);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return true;
    }
    return errno != EAGAIN;  // EACCES (not the owner) or EINVAL (no leases here): not locked
}

FileScanner::FolderCalls FileScanner::DefaultFolderCalls() {
    FolderCalls calls;
    calls.open = [](int parentFd, const char* name, const char* osName) -> DIR* {
        if (parentFd < 0) {
            return opendir(osName);
        }
        const int fd = openat(parentFd, name, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            close(fd);
            errno = error;
        }
        return dir;
    };
    calls.next = [](DIR* dir) -> const dirent* { return readdir(dir); };
    calls.look = [](DIR* dir, const char* name, ZynFileTimes& times) {
        return ReadFileTimesAt(dirfd(dir), name, times, false);
    };
    calls.device = [](const char* osName, uint64_t& device) {
        struct stat info {};
        if (stat(osName, &info) != 0) {
            return errno;
        }
        device = static_cast<uint64_t>(info.st_dev);
        return 0;
    };
    return calls;
}

bool FileScanner::MountedAsBefore(const ZynFilePath& folder, const std::string& osName, int64_t folderDevice,
                                  int64_t parentDevice) {
    uint64_t device = static_cast<uint64_t>(folderDevice);
    if (osName == "/" || (folderDevice < 0 && _folderCalls.device(osName.c_str(), device) != 0)) {
        return true;  // nothing to compare: the walk finds what it finds
    }
    uint64_t parent = static_cast<uint64_t>(parentDevice);
    if (parentDevice < 0 && _folderCalls.device(ParentName(osName).c_str(), parent) != 0) {
        return true;
    }
    if (device != parent) {
        _database.IsMountPointNow(folder);
        return true;
    }
    // A disk replaced by another keeps a mount point there; an empty folder of the parent's disk in
    // place of a mount point is a disk that is not plugged in.
    return !_database.WasMountPoint(folder);
}

bool FileScanner::CanReadRoot(const ZynFilePath& folder, int& error) {
    const ZynNativePath name(folder);
    if (!name.ok()) {
        error = name.error();
        return false;
    }
    errno = 0;
    std::unique_ptr<DIR, DirCloser> dir(_folderCalls.open(-1, name.c_str(), name.c_str()));
    error = dir ? 0 : (errno != 0 ? errno : EIO);
    if (dir && !MountedAsBefore(folder, name.str(), -1, -1)) {
        error = ENODEV;
        return false;
    }
    return dir != nullptr;
}

bool FileScanner::Scan(unsigned rootId, bool newRoot, const ZynFilePath& rootPath, int rootType,
                       const std::string& rootName, bool rescan, int64_t& lockedFileSkipTime) {
    FileTypeUtils::MediaClass mediaClass;
    switch (rootType) {
        case ROOT_TYPE_MUSIC:
            mediaClass = FileTypeUtils::MEDIA_CLASS_MUSIC;
            break;
        case ROOT_TYPE_PHOTO:
            mediaClass = FileTypeUtils::MEDIA_CLASS_PHOTO;
            break;
        case ROOT_TYPE_VIDEO:
            mediaClass = FileTypeUtils::MEDIA_CLASS_NONE;
            break;
        default:
            ZYN_TRACE(TRACE_ERROR, "Invalid type %d for root: abs:<%s> - rel:<%s>", rootType, Utf8(rootPath).c_str(),
                      "");
            PublishCounts();
            return false;
    }
    ZYN_TRACE(TRACE_INFO, "Scan root type %d: abs:<%s> - rel:<%s>", rootType, Utf8(rootPath).c_str(), "");
    _debugLines = TraceEnabled(TRACE_DEBUG);  // asked once a walk, not once a folder
    const std::vector<std::string> displayPath{rootName};
    if (_database.IsFileToBeScannedAndInserted(rootId, newRoot, ZynFilePath(), 0, 0, true)) {
        auto folder = std::make_unique<XFile>(std::vector<std::string>(), rootName, 0, 0, 0, true);
        if (_database.InsertFile(rootId, newRoot, ZynFilePath(), std::move(folder), false) == 0) {
            PublishCounts();
            return false;
        }
    }
    if (_database.MustStop()) {
        PublishCounts();
        return false;
    }
    // The root's device, once: every folder below is known from its parent's listing.
    const ZynNativePath rootOsName(rootPath);
    uint64_t device = 0;
    const int64_t rootDevice =
        rootOsName.ok() && _folderCalls.device(rootOsName.c_str(), device) == 0 ? static_cast<int64_t>(device) : -1;
    const bool result = scanDirectory(rootId, newRoot, rootPath, mediaClass, ZynFilePath(), std::string(),
                                      FolderAt{.device = rootDevice}, displayPath, rescan, lockedFileSkipTime);
    PublishCounts();
    return result;
}

bool FileScanner::scanDirectory(unsigned rootId, bool newRoot, const ZynFilePath& rootPath,
                                FileTypeUtils::MediaClass mediaClass, const ZynFilePath& relativeDir,
                                const std::vector<std::string>& displayPath, bool rescan, int64_t& lockedFileSkipTime) {
    const ZynNativePath relativeDirName(relativeDir);
    return relativeDirName.ok() &&
           scanDirectory(rootId, newRoot, rootPath, mediaClass, relativeDir, relativeDirName.str(), FolderAt(),
                         displayPath, rescan, lockedFileSkipTime);
}

bool FileScanner::scanDirectory(unsigned rootId, bool newRoot, const ZynFilePath& rootPath,
                                FileTypeUtils::MediaClass mediaClass, const ZynFilePath& relativeDir,
                                const std::string& relativeDirName, const FolderAt& at,
                                const std::vector<std::string>& displayPath, bool rescan, int64_t& lockedFileSkipTime) {
    const ZynFilePath directory = Joined(rootPath, relativeDir);
    const ZynNativePath directoryName(directory);
    errno = 0;
    // A folder met in its parent's listing is opened there: no walk of its whole path again.
    std::unique_ptr<DIR, DirCloser> dir(
        directoryName.ok() ? _folderCalls.open(at.name != nullptr ? at.parentFd : -1,
                                               at.name != nullptr ? at.name->c_str() : "", directoryName.c_str())
                           : nullptr);
    if (!dir) {
        // A folder gone since its parent listed it is gone with its files. One that is there but
        // cannot be listed keeps them: nothing below it is known to be gone.
        const int error = !directoryName.ok() ? directoryName.error() : errno != 0 ? errno : EIO;
        if (error != ENOENT) {
            _database.FolderUnavailable(rootId, directory, relativeDirName, error);
        }
        return true;
    }
    const int dirFd = dirfd(dir.get());
    uint64_t looked = 0;
    const int64_t directoryDevice =
        at.device >= 0 ? at.device
                       : (_folderCalls.device(directoryName.c_str(), looked) == 0 ? static_cast<int64_t>(looked) : -1);
    // The folder's own files first, then its folders, each in the byte order of their stored
    // paths (the order in which the index of XFILES on the path keeps them), whatever order the
    // folder lists them in.
    std::vector<Entry> files;
    std::vector<Entry> folders;
    files.reserve(kEntriesReserved);
    const size_t namesBefore = _names.size();
    struct NamesKept {
        std::string& names;
        size_t before;
        ~NamesKept() { names.resize(before); }
    } namesKept{_names, namesBefore};
    int readError = 0;
    if (!listDirectory(dir.get(), directory, relativeDir, mediaClass, rootPath, rescan, files, folders, readError)) {
        if (readError != 0) {
            // A listing cut short says nothing of what it did not reach: everything below is kept.
            _database.FolderUnavailable(rootId, directory, relativeDirName, readError);
        }
        return true;  // shutting down, or kept as it is
    }
    // A new folder's rows then go to the end of that index, or to one place in it, and a first
    // scan's batches write each of its pages about once: in the order of a listing by hash (ext4's)
    // they landed all over the index, and each batch wrote most of its pages again.
    std::sort(files.begin(), files.end(), [this](const Entry& a, const Entry& b) { return NameOf(a) < NameOf(b); });
    std::sort(folders.begin(), folders.end(),
              [this](const Entry& a, const Entry& b) { return FolderPathsBefore(NameOf(a), NameOf(b)); });
    // The entry's path below the root in stored form: the folder's part once, each name after it.
    std::string relativeName = relativeDirName;
    if (!relativeName.empty()) {
        relativeName += '/';
    }
    const size_t folderPart = relativeName.size();
    auto storedName = [&](const Entry& entry) -> const std::string& {
        relativeName.resize(folderPart);
        relativeName += NameOf(entry);
        return relativeName;
    };
    // Paths are made as they are needed: an unchanged file is asked about by its stored name
    // (the OS name below the root) and needs no other form.
    XFileErrorReason refusal = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
    auto verdict = [&](const Entry& entry) {
        return _database.AskAboutStoredFile(rootId, newRoot, storedName(entry), entry.times.modified,
                                            static_cast<uint32_t>(entry.times.size), refusal, PreciseOf(entry.times));
    };
    // A read-only file cannot be held open for writing: it gets no lock test.
    auto lockTestOf = [](const Entry& entry) {
        return (entry.attributes & ATTRIBUTE_READONLY) ? LockTestFor::Nothing : LockTestFor::FolderWalk;
    };

    const std::string noShownName;  // a folder walk's lock-test line shows the full path
    // What the database tells of the folder's files at once (an unchanged file, most of them, is
    // known from it alone); the others are asked one by one as the walk comes to them. The lists
    // are the scanner's own, reused folder after folder: the files of a folder are done before
    // the walk goes into its folders.
    _listed.clear();
    for (const Entry& entry : files) {
        _listed.push_back(ListedFile{NameOf(entry), entry.times.modified, static_cast<uint32_t>(entry.times.size),
                                     PreciseOf(entry.times)});
    }
    _database.AskAboutListedFiles(rootId, newRoot, relativeDirName, _listed, _listedVerdicts);
    bool result = true;
    bool stoppedBelow = false;
    for (size_t i = 0; result && i < files.size(); ++i) {
        if (_database.MustStop()) {
            break;
        }
        Pace(rescan);
        if (_database.MustStop()) {
            break;
        }
        const Entry& entry = files[i];
        const FileVerdict asked =
            i < _listedVerdicts.size() && _listedVerdicts[i] != FileVerdict::Read ? _listedVerdicts[i] : verdict(entry);
        if (asked == FileVerdict::Refused) {
            // Refused before and unchanged since: refused again without being read (the database
            // has recorded its failure again).
            ++_failedCount;
        } else if (asked == FileVerdict::LeftOut) {
            // A downloaded copy left out before, unchanged: left out again without being read.
        } else if (asked == FileVerdict::Read || asked == FileVerdict::Compare) {
            TrackInfo track;
            track.selected = newRoot || !_manualSync;
            const std::string name(NameOf(entry));
            const ZynFilePath filePath = Child(relativeDir, name);
            const ZynFilePath fullPath = Joined(rootPath, filePath);
            const std::string osName = ChildName(directoryName.str(), name);
            const ScannedFile file{.rootId = rootId,
                                   .newRoot = newRoot,
                                   .fullPath = fullPath,
                                   .relativePath = filePath,
                                   .displayPath = displayPath,
                                   .name = name,
                                   .created = entry.times.created,
                                   .modified = entry.times.modified,
                                   .size = static_cast<uint32_t>(entry.times.size),
                                   .precise = PreciseOf(entry.times),
                                   .track = track,
                                   .lockTest = lockTestOf(entry),
                                   .shownName = noShownName,
                                   .dirFd = dirFd,
                                   .osName = &osName,
                                   .written = asked == FileVerdict::Compare};
            result = readFile(file, lockedFileSkipTime);
        } else {
            CountExamined();
        }
        if (_debugLines) {
            ZYN_TRACE(TRACE_DEBUG, "Processing file(%s) attributes (0x%X)", storedName(entry).c_str(),
                      entry.attributes);
        }
    }

    for (size_t i = 0; result && i < folders.size(); ++i) {
        if (_database.MustStop()) {
            break;
        }
        const Entry& entry = folders[i];
        const std::string name(NameOf(entry));  // `_names` grows while the folder is walked
        const ZynFilePath folderPath = Child(relativeDir, name);
        if (!MountedAsBefore(Joined(rootPath, folderPath), ChildName(directoryName.str(), name),
                             static_cast<int64_t>(entry.times.device), directoryDevice)) {
            _database.FolderUnavailable(rootId, Joined(rootPath, folderPath), storedName(entry), ENODEV);
            continue;
        }
        if (_database.IsStoredFileToBeScannedAndInserted(rootId, newRoot, storedName(entry), 0, 0, true)) {
            auto folder = std::make_unique<XFile>(displayPath, name, 0, 0, 0, true);
            if (_database.InsertFile(rootId, newRoot, folderPath, std::move(folder), !_manualSync) == 0) {
                result = false;  // and no recursion: a failed insert stops the walk
            }
        }
        if (result && !_database.MustStop()) {
            std::vector<std::string> inner = displayPath;
            inner.push_back(name);
            const FolderAt inside{.parentFd = dirFd, .name = &name, .device = static_cast<int64_t>(entry.times.device)};
            result = scanDirectory(rootId, newRoot, rootPath, mediaClass, folderPath, storedName(entry), inside, inner,
                                   rescan, lockedFileSkipTime);
            // A walk stopped below this folder was named there, once.
            stoppedBelow = !result;
        }
    }
    if (!result && !stoppedBelow) {
        // Only a refused write stops the walk; the database's own line says why, and whether the
        // scan is tried again.
        ZYN_TRACE(TRACE_INFO, "The folder scan stopped at <%s>: the library database did not store what it found there",
                  Utf8(directory).c_str());
    }
    return result;
}

bool FileScanner::listDirectory(DIR* dir, const ZynFilePath& directory, const ZynFilePath& relativeDir,
                                FileTypeUtils::MediaClass mediaClass, const ZynFilePath& rootPath, bool rescan,
                                std::vector<Entry>& files, std::vector<Entry>& folders, int& readError) {
    const int dirFd = dirfd(dir);
    std::string name;  // reused from entry to entry
    for (;;) {
        if (_database.MustStop()) {
            return false;
        }
        Pace(rescan);
        if (_database.MustStop()) {
            return false;
        }
        errno = 0;
        const dirent* entry = _folderCalls.next(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                readError = errno;
                ZYN_TRACE(TRACE_DEBUG, "FindNextFile: Unexpected error %d", readError);
                return false;
            }
            return true;
        }
        name.assign(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        if (!ZynNativePath::IsLossless(name)) {
            struct stat info {};
            const bool found = fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            const std::string folderText = Utf8(directory);
            std::string key = folderText;
            key.append(1, '\0').append(name).append(1, '\0');
            key += std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                   std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ino);
            if (NamedSkippedNames().FirstTime(key)) {
                ZYN_TRACE(TRACE_WARNING, "Skipping a name that is not UTF-8 in folder %s", folderText.c_str());
            }
            // A folder, or a file that looks like music, is listed in the failure report under a name
            // shown with its bad bytes replaced.
            const ZynFilePath shown = Joined(directory, ZynFilePath(ZynUtf8String(RepairedUTF8(name))));
            if (found &&
                (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && FileTypeUtils::GetSupportedMediaTypeFromExtension(
                                                                        shown, mediaClass) != FILETYPE_UNKNOWN))) {
                _database.InsertScanFailure(shown, nullptr, XFILE_ERROR_NAME_NOT_UTF8);
                ++_failedCount;  // listed among the failures, so counted with them
            }
            continue;
        }
        // The one look at the entry the walk makes: an unchanged file is known from it alone.
        ZynFileTimes times;
        if (_folderCalls.look(dir, name.c_str(), times) != 0) {
            continue;  // gone meanwhile
        }
        if (!times.isDirectory && !times.isRegularFile) {
            // Links are not followed below a root; FIFOs, sockets and devices are no music.
            ZYN_TRACE(TRACE_INFO, "Skipping %s (in folder %s): not a regular file or folder", name.c_str(),
                      Utf8(relativeDir).c_str());
            continue;
        }
        const uint32_t attributes = _attributes(name, static_cast<mode_t>(times.mode));
        if (attributes & ATTRIBUTE_TEMPORARY) {
            _database.InsertScanFailure(Joined(rootPath, Child(relativeDir, name)), nullptr,
                                        XFILE_ERROR_TEMPORARY_FILE);
            ++_failedCount;
            continue;
        }
        if (attributes & kSkipMask) {
            ZYN_TRACE(TRACE_INFO, "Skipping file(%s) because of attributes (0x%X)", name.c_str(), attributes);
            continue;
        }
        if (times.isDirectory) {
            folders.push_back({_names.size(), name.size(), times, attributes});
            _names += name;
            continue;
        }
        if (FileTypeUtils::GetSupportedMediaTypeFromExtension(name, mediaClass) == FILETYPE_UNKNOWN) {
            ZYN_TRACE(TRACE_INFO, "Skipping file %s (in folder %s), unsupported file type", name.c_str(),
                      Utf8(relativeDir).c_str());
            continue;
        }
        if (static_cast<uint32_t>(times.size) < kSmallestFile) {  // the low 32 bits, as stored
            continue;
        }
        files.push_back({_names.size(), name.size(), times, attributes});
        _names += name;
    }
}

bool FileScanner::processFile(const ScannedFile& file, int64_t& lockedFileSkipTime) {
    if (file.size == 0) {
        ZYN_TRACE(TRACE_INFO, "Skipping file <%s> with size = 0.", Utf8(file.fullPath).c_str());
        return true;
    }
    // An unchanged file is known from its size and time alone: it is neither opened nor lock
    // tested, so a file that another program keeps open for writing (a player updating its
    // play counts) stays in the library unchanged.
    const ZynNativePath stored(file.relativePath);
    if (!stored.ok()) {
        // The database names why it has no stored form.
        if (_database.IsFileToBeScannedAndInserted(file.rootId, file.newRoot, file.relativePath, file.modified,
                                                   file.size, false)) {
            return readFile(file, lockedFileSkipTime);
        }
        CountExamined();
        return true;
    }
    XFileErrorReason refusal = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
    switch (_database.AskAboutStoredFile(file.rootId, file.newRoot, stored.str(), file.modified, file.size, refusal,
                                         file.precise)) {
        case FileVerdict::Read:
            return readFile(file, lockedFileSkipTime);
        case FileVerdict::Compare: {
            ScannedFile written = file;
            written.written = true;
            return readFile(written, lockedFileSkipTime);
        }
        case FileVerdict::Refused:
            // Refused before and unchanged since: refused again without being read (its failure
            // recorded again).
            ++_failedCount;
            return true;
        case FileVerdict::LeftOut:
            return true;  // a downloaded copy left out before and unchanged since, as below
        case FileVerdict::Unchanged:
            break;
    }
    CountExamined();
    return true;
}

void FileScanner::CountExamined() {
    ++_examinedCount;
    TheConfig->SetScanAddedCount(static_cast<int>(_examinedCount));
}

bool FileScanner::readFile(const ScannedFile& file, int64_t& lockedFileSkipTime) {
    // The one open before the reader's: the lock test, and the first bytes for the type probe.
    const FileProbe probe =
        ProbeOnce(file.dirFd, file.name, file.fullPath, file.lockTest != LockTestFor::Nothing, _lockTest);
    if (probe.locked) {
        if (file.lockTest == LockTestFor::FolderWalk) {
            ZYN_TRACE(TRACE_WARNING,
                      "FileScanner::scanDirectory(): Skipping file %s as we failed to open it with exclusive lock.",
                      Utf8(file.fullPath).c_str());
        } else {
            ZYN_TRACE(TRACE_WARNING, "Skipping file %s as we failed to open it with exclusive lock.",
                      file.shownName.c_str());
        }
        lockedFileSkipTime = Now();
        if (file.written) {
            _database.WrittenFileNotRead(file.rootId, file.relativePath);  // compared at a later pass
        }
        return true;  // neither read nor counted; the skip time brings a rescan
    }
    if (probe.openError == ENOENT) {
        return true;  // gone since the listing: nothing to read or to list
    }
    auto record = std::make_unique<XFile>(file.displayPath, file.name, file.created, file.modified, file.size, false);
    if (probe.openError != 0 && file.written) {
        // Its row stays as the last read made it; the read is tried again at the root's next pass.
        ZYN_TRACE(TRACE_WARNING, "%s was written but cannot be opened (%s): it is compared at the next scan",
                  Utf8(file.fullPath).c_str(), std::strerror(probe.openError));
        _database.WrittenFileNotRead(file.rootId, file.relativePath);
        CountExamined();
        return true;
    }
    if (probe.openError != 0) {
        // It would not open (no permission for this user, an I/O error): no reader can read it, and
        // it is not held by another program. Listed in the failure report, tried again at the next
        // scan, and named once until it or the cause changes.
        const std::string shown = file.lockTest == LockTestFor::TrackList ? file.shownName : Utf8(file.fullPath);
        std::string key = shown;
        key.append(1, '\0') +=
            std::to_string(file.size) + ":" + std::to_string(file.modified) + ":" + std::to_string(probe.openError);
        if (NamedSkippedNames().FirstTime(key)) {
            ZYN_TRACE(TRACE_WARNING, "Skipping file %s: it cannot be opened (%s); it is tried again at the next scan",
                      shown.c_str(), std::strerror(probe.openError));
        }
        _database.InsertScanFailure(file.fullPath, std::move(record), XFILE_ERROR_FILE_UNREADABLE);
        ++_failedCount;
        return true;
    }
    XFileErrorReason reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
    // A file that opened but could not be read (a folder or FIFO put in its place) is probed again by
    // name, which logs why.
    if (!addFileTypeInformation(*record, file.fullPath, file.track, reason, probe.opened ? &probe : nullptr,
                                file.osName)) {
        if (probe.opened &&
            !StillNamesProbedFile(file.osName != nullptr ? *file.osName : ZynNativePath(file.fullPath).str(), probe)) {
            // The readers did not read the file the walk met: their failure says nothing of it, and
            // it is not kept as refused (it would not be read again when it comes back unchanged).
            ZYN_TRACE(TRACE_INFO, "%s is gone or was replaced while it was read: it is read again at the next scan",
                      Utf8(file.fullPath).c_str());
            if (file.written) {
                _database.WrittenFileNotRead(file.rootId, file.relativePath);
                CountExamined();
            }
            return true;
        }
        // A written file that the readers refuse now leaves the library as a changed one does.
        if (file.written &&
            _database.CompareWrittenFile(file.rootId, file.relativePath, nullptr) != WrittenFileCheck::Dropped) {
            CountExamined();
            return true;  // its row stays
        }
        if (probe.opened) {
            _database.RefuseFile(file.rootId, file.relativePath, file.fullPath, std::move(record), reason,
                                 file.precise);
        } else {
            // Not even read: tried again next time, changed or not.
            _database.InsertScanFailure(file.fullPath, std::move(record), reason);
        }
        ++_failedCount;
        return true;
    }
    if (file.written) {
        // Unchanged: nothing is written. Changed: its row went, and the new one is inserted as a
        // changed file's is (a library file changed in place is never a downloaded copy).
        const WrittenFileCheck check = _database.CompareWrittenFile(file.rootId, file.relativePath, record.get());
        if (check != WrittenFileCheck::Dropped) {
            if (check == WrittenFileCheck::Same) {
                ZYN_TRACE(TRACE_DEBUG, "File <%s> was written but holds what the library has",
                          Utf8(file.fullPath).c_str());
            }
            CountExamined();
            return true;
        }
        ZYN_TRACE(TRACE_INFO, "File <%s> was changed in place (its size and modification time kept): it is read anew",
                  Utf8(file.fullPath).c_str());
    } else if (_database.IsDownloadedCopy(file.rootId, file.relativePath, file.fullPath,
                                          record->Music().md5hash.c_str())) {
        ZYN_TRACE(TRACE_DEBUG, "Leaving out <%s>: a copy this program downloaded", Utf8(file.fullPath).c_str());
        // Kept with its size and times like a refused file: no later pass or start reads it again
        // while it stays as it is.
        _database.RefuseFile(file.rootId, file.relativePath, file.fullPath, std::move(record),
                             XFILE_ERROR_DOWNLOADED_FILE, file.precise);
        return true;
    }
    if (_database.InsertFile(file.rootId, file.newRoot, file.relativePath, std::move(record), file.track.selected) ==
        0) {
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "File <%s> was added.", Utf8(file.fullPath).c_str());
    CountExamined();
    return true;
}

bool FileScanner::addFileTypeInformation(XFile& xfile, const ZynFilePath& path, const TrackInfo& track,
                                         XFileErrorReason& reason) {
    return addFileTypeInformation(xfile, path, track, reason, nullptr, nullptr);
}

bool FileScanner::addFileTypeInformation(XFile& xfile, const ZynFilePath& path, const TrackInfo& track,
                                         XFileErrorReason& reason, const FileProbe* probe,
                                         const std::string* shownPath) {
    const bool probed = probe != nullptr
                            ? FileTypeUtils::ProbeFileTypeOfHead(probe->head.data(), probe->headSize, xfile.fileType)
                            : FileTypeUtils::ProbeFileType(path, xfile.fileType);
    if (!probed) {
        xfile.fileType = FileTypeUtils::GetSupportedMediaTypeFromExtension(path, FileTypeUtils::MEDIA_CLASS_ANY);
    }
    TRACE_ASSERT(xfile.fileType != FILETYPE_ALAC);
    // A folder walk's file is shown by the OS name the walk made, with no conversion of its path.
    const std::string made = shownPath == nullptr ? Utf8(path) : std::string();
    const std::string& display = shownPath == nullptr ? made : *shownPath;
    auto run = [&](const char* readerName, Reader reader) {
        // Every file of every scan: for debugging. A file that cannot be read is said by its reader.
        ZYN_TRACE(TRACE_DEBUG, "Calling %s <%s>", readerName, display.c_str());
        bool ok = false;
        if (reader == nullptr) {
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
        } else {
            ok = reader(xfile, path, reason);
        }
        ZYN_TRACE(TRACE_DEBUG, "%s returned %s for <%s>", readerName, TrueFalse(ok), display.c_str());
        return ok;
    };
    bool ok = false;
    switch (xfile.fileType) {
        case FILETYPE_UNKNOWN:
            ZYN_TRACE(TRACE_WARNING, "addFileTypeInfo: Unknown file type for <%s>", display.c_str());
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            break;
        case FILETYPE_FLAC:
            ok = run("ParseFLAC", _readers.flac);
            break;
        case FILETYPE_M4A:
        case FILETYPE_M4B:
        case FILETYPE_M4P:
            ok = run("ParseM4x", _readers.m4x);
            break;
        case FILETYPE_MP3:
            ok = run("ParseMp3", _readers.mp3);
            break;
        case FILETYPE_OGGVORBIS:
            ok = run("ParseOggVorbis", _readers.ogg);
            break;
        case FILETYPE_WAV:
            ZYN_TRACE(TRACE_INFO, "addFileTypeInformation returned %s for <%s>", "false", display.c_str());
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            break;
        case FILETYPE_WMA:
            ok = run("ParseSfa", _readers.wma);
            break;
        case FILETYPE_INVALID:
            ZYN_TRACE(TRACE_ERROR, "addFileTypeInfo: got an FILETYPE_INVALID for <%s>", display.c_str());
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            break;
        default:
            ZYN_TRACE(TRACE_ERROR, "addFileTypeInfo: unhandled file type %d for <%s>", static_cast<int>(xfile.fileType),
                      display.c_str());
            TRACE_ASSERT(false);
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            break;
    }
    if (xfile.GetMediaType() == XMEDIA_TYPE_MUSIC) {
        XMusic& music = xfile.Music();
        music.rating = track.rating;
        music.playCount = track.playCount < 0 ? 0 : track.playCount;
        music.dateAdded = static_cast<uint32_t>(track.dateAdded);
        music.datePlayed = static_cast<uint32_t>(track.datePlayed);
        music.isPodcast = track.isPodcast;
    }
    return ok;
}

bool FileScanner::Scan(const std::map<int, TrackInfo>& tracks, bool rescan, int64_t& lockedFileSkipTime) {
    std::vector<const TrackInfo*> ordered;
    ordered.reserve(tracks.size());
    int maxPlayCount = 0;
    for (const auto& [id, track] : tracks) {
        ordered.push_back(&track);
        maxPlayCount = std::max(maxPlayCount, track.playCount);
    }
    std::sort(ordered.begin(), ordered.end(), TrackPriorityComparator(maxPlayCount, Now()));
    const std::vector<std::string> noFolders;  // a track list's record names no folders
    for (const TrackInfo* track : ordered) {
        if (_database.MustStop()) {
            PublishCounts();
            return false;
        }
        const ZynFilePath path{ZynUtf8String(track->location)};
        Pace(rescan);
        // A location that is not an absolute path (a library's "C:\..." or "\\server\...") is
        // never looked up. The look is a quiet one: a file that is not there is reported below.
        const bool absolute = path.unitCount() > 0 && path.units()[0] == ZynFilePath::kSeparator;
        ZynFileTimes times;
        const ZynNativePath native(path);
        const bool found = absolute && native.ok() && ReadFileTimes(native.c_str(), times) == 0 && times.isRegularFile;
        const int64_t created = times.created;
        const int64_t modified = times.modified;
        const int64_t size = times.size;
        if (!found) {
            // A track whose folder is missing, or whose disk is not mounted, stays as it is.
            if (!absolute || !KeepMissingTrack(path)) {
                ZYN_TRACE(TRACE_ERROR, "getFileInfo failed on file %s. Skipping it", track->location.c_str());
            }
            continue;
        }
        ZynFilePath folder, file;
        ZynPathUtils::SplitPath(path, &folder, &file);
        NoteTrackFolder(folder);
        const std::string name = Utf8(file);
        const ScannedFile scanned{.rootId = 0,
                                  .newRoot = false,
                                  .fullPath = path,
                                  .relativePath = path,
                                  .displayPath = noFolders,
                                  .name = name,
                                  .created = created,
                                  .modified = modified,
                                  .size = static_cast<uint32_t>(size),
                                  .precise = {},  // not known for a track list's file
                                  .track = *track,
                                  .lockTest = LockTestFor::TrackList,
                                  .shownName = track->location,
                                  .dirFd = -1};
        if (!processFile(scanned, lockedFileSkipTime)) {
            PublishCounts();
            return false;
        }
    }
    PublishCounts();
    PublishFailures();
    return true;
}

void FileScanner::NoteTrackFolder(const ZynFilePath& folder) {
    const ZynNativePath native(folder);
    if (!native.ok() || !_trackFolders.emplace(native.str(), false).second) {
        return;
    }
    // The nearest mount point above the folder is remembered: a track list has no root to look at.
    for (std::string name = native.str(); name != "/" && name != ".";) {
        const std::string parent = ParentName(name);
        uint64_t device = 0;
        uint64_t parentDevice = 0;
        if (_folderCalls.device(name.c_str(), device) != 0 || _folderCalls.device(parent.c_str(), parentDevice) != 0) {
            return;
        }
        if (device != parentDevice) {
            ZynFilePath mountPoint;
            if (ZynNativePath::ToFilePath(name, mountPoint)) {
                _database.IsMountPointNow(mountPoint);
            }
            return;
        }
        name = parent;
    }
}

bool FileScanner::KeepMissingTrack(const ZynFilePath& path) {
    ZynFilePath folder, file;
    ZynPathUtils::SplitPath(path, &folder, &file);
    const ZynNativePath native(folder);
    if (!native.ok()) {
        return false;
    }
    const auto known = _trackFolders.find(native.str());
    if (known != _trackFolders.end() && known->second) {
        return true;  // reported already
    }
    uint64_t device = 0;
    const int error = _folderCalls.device(native.c_str(), device);
    if (error != 0) {
        // The folder itself is not there (the disk that held it, a share that is away).
        _database.FolderUnavailable(0, folder, native.str(), error);
        _trackFolders[native.str()] = true;
        return true;
    }
    // The folder is there: the file is gone, unless a mount point above it has lost its disk.
    for (std::string name = native.str(); name != "/" && name != "."; name = ParentName(name)) {
        ZynFilePath candidate;
        if (ZynNativePath::ToFilePath(name, candidate) && _database.WasMountPoint(candidate) &&
            !MountedAsBefore(candidate, name, -1, -1)) {
            _database.FolderUnavailable(0, candidate, name, ENODEV);
            _trackFolders[native.str()] = true;
            return true;
        }
    }
    return false;
}

FileScanner::Readers FileScanner::DefaultReaders() {
    Readers readers;
    readers.mp3 = &MediaFileParser::ParseMp3;
    readers.m4x = &MediaFileParser::ParseM4x;
    readers.flac = &MediaFileParser::ParseFLAC;
    readers.ogg = &MediaFileParser::ParseOggVorbis;
    readers.wma = &MediaFileParser::ParseSfa;
    return readers;
}

TrackPriorityComparator::TrackPriorityComparator(int maxPlayCount, int64_t now)
    : _weekAgo(now - 604800),
      _monthAgo(now - 2592000),
      _playCountThreshold80(static_cast<int>(maxPlayCount * 0.8)),
      _playCountThreshold50(static_cast<int>(maxPlayCount * 0.5)),
      _playCountThreshold30(static_cast<int>(maxPlayCount * 0.3)) {}

int TrackPriorityComparator::Score(const TrackInfo& track) const {
    int score = 0;
    for (int64_t date : {track.datePlayed, track.dateAdded}) {
        if (date > _weekAgo) {
            score += 3;
        } else if (date > _monthAgo) {
            score += 1;
        }
    }
    if (track.inPlaylist) {
        score += 3;
    }
    if (track.playCount > _playCountThreshold80) {
        score += 3;
    } else if (track.playCount > _playCountThreshold50) {
        score += 2;
    } else if (track.playCount > _playCountThreshold30) {
        score += 1;
    }
    if (track.rating >= 3 && track.rating <= 5) {
        score += track.rating - 2;
    }
    return score;
}

bool TrackPriorityComparator::operator()(const TrackInfo* a, const TrackInfo* b) const {
    const int scoreA = Score(*a);
    const int scoreB = Score(*b);
    if (scoreA != scoreB) {
        return scoreA > scoreB;
    }
    return a->album < b->album;
}
