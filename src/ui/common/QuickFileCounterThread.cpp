#include "ui/common/QuickFileCounterThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "library/importers/ITunesImporter.h"
#include "library/importers/MusicImporter.h"
#include "library/importers/WmpImporter.h"

namespace {

// The attribute bit that a name starting with "." stands for.
constexpr unsigned kHiddenAttribute = 0x2;

QuickFileCounterThread::ImporterFactory& Factory() {
    static QuickFileCounterThread::ImporterFactory factory;
    return factory;
}

std::unique_ptr<MusicImporter> BuiltInImporter(int mode) {
    if (mode == QuickFileCounterThread::kModeAppleLibrary) {
        return std::make_unique<ITunesImporter>(nullptr);
    }
    if (mode == QuickFileCounterThread::kModeRhythmbox) {
        return std::make_unique<WmpImporter>(nullptr);
    }
    return nullptr;
}

// The self-deleting background counts still alive (GUI thread only).
std::set<QuickFileCounterThread*>& BackgroundCounts() {
    static std::set<QuickFileCounterThread*> counts;
    return counts;
}

}  // namespace

QuickFileCounterThread::QuickFileCounterThread(QObject* parent, int mode, std::vector<ZynFilePath> folders)
    : QThread(parent), _mode(mode), _folders(std::move(folders)) {}

QuickFileCounterThread::~QuickFileCounterThread() { Stop(); }

void QuickFileCounterThread::Stop() {
    requestInterruption();
    wait();
    // The thread released the lock as it finished (run): taking it orders its end before what
    // follows.
    std::lock_guard<std::mutex> lock(_resultMutex);
}

void QuickFileCounterThread::SetImporterFactory(ImporterFactory factory) { Factory() = std::move(factory); }

void QuickFileCounterThread::StartBackgroundCount(int mode) {
    auto* thread = new QuickFileCounterThread(nullptr, mode, {});
    BackgroundCounts().insert(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QObject::destroyed, [thread] { BackgroundCounts().erase(thread); });
    thread->start(QThread::InheritPriority);
}

void QuickFileCounterThread::StopBackgroundCounts() {
    const std::set<QuickFileCounterThread*> counts = std::move(BackgroundCounts());
    BackgroundCounts().clear();
    for (QuickFileCounterThread* thread : counts) {
        delete thread;  // interrupts and waits; a pending deferred delete goes with it
    }
}

size_t QuickFileCounterThread::BackgroundCountsAlive() { return BackgroundCounts().size(); }

void QuickFileCounterThread::run() {
    // The last of the thread's work on this object: Qt reads its meta-object while it queues
    // finished to the listeners connected before this one (the owners connect before the start).
    // Taking the lock in this listener orders all that before Stop's.
    connect(
        this, &QThread::finished, this, [this] { std::lock_guard<std::mutex> ended(_resultMutex); },
        Qt::DirectConnection);
    count();
}

void QuickFileCounterThread::count() {
    const auto start = std::chrono::steady_clock::now();
    if (_mode == kModeAppleLibrary || _mode == kModeRhythmbox) {
        countLibrary();
    } else {
        walkFolders();
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    ZYN_TRACE(TRACE_INFO, "QuickFileCounter took %s",
              StringUtils::CountOf(seconds.count(), "second", "seconds").c_str());
    {
        std::lock_guard<std::mutex> lock(_resultMutex);
        _result = _count;
    }
    emit FinalCount(_count);
}

unsigned QuickFileCounterThread::getCount() const {
    std::lock_guard<std::mutex> lock(_resultMutex);
    return _result;
}

bool QuickFileCounterThread::libraryUnreadable() const {
    std::lock_guard<std::mutex> lock(_resultMutex);
    return _libraryUnreadable;
}

void QuickFileCounterThread::countLibrary() {
    const ImporterFactory& factory = Factory();
    std::unique_ptr<MusicImporter> importer = factory ? factory(_mode) : BuiltInImporter(_mode);
    TrackInfoMap tracks;
    PlaylistInfoMap playlists;
    bool read = false;
    if (importer) {
        read = importer->Import(tracks, playlists);
    } else {
        ZYN_TRACE(TRACE_WARNING, "QuickFileCounter: no importer for music source %d", _mode);
    }
    if (isInterruptionRequested()) {
        // Stopped half way: nothing is learnt of the library.
        _count = 0;
        return;
    }
    // A library that could not be read keeps the playlists found before; it is said to be unreadable
    // (the scan results and the playlist chooser say so), and counts no song.
    if (read) {
        saveParsedPlaylists(playlists);
    }
    TheConfig->SetPlayerLibraryUnreadable(!read);
    {
        std::lock_guard<std::mutex> lock(_resultMutex);
        _libraryUnreadable = !read;
    }
    _count = read ? static_cast<unsigned>(tracks.size()) : 0;
}

void QuickFileCounterThread::walkFolders() {
    _count = 0;
    _folderCounts.assign(_folders.size(), 0);
    for (size_t i = 0; i < _folders.size() && !isInterruptionRequested(); ++i) {
        scanDirectory(_folders[i], FileTypeUtils::MEDIA_CLASS_MUSIC, _folderCounts[i]);
        emit FolderCount(QString::fromStdU16String(_folders[i].str()), _folderCounts[i]);
    }
}

void QuickFileCounterThread::scanDirectory(const ZynFilePath& directory, FileTypeUtils::MediaClass mediaClass,
                                           unsigned& folderCount) {
    const ZynNativePath native(directory);
    DIR* listing = native.ok() ? opendir(native.c_str()) : nullptr;
    if (listing == nullptr) {
        return;  // missing or unreadable: contributes nothing
    }
    const int listingFd = dirfd(listing);
    for (;;) {
        if (isInterruptionRequested()) {
            break;
        }
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                ZYN_TRACE(TRACE_ERROR, "FindNextFile: Unexpected error %d", errno);
            }
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (name[0] == '.') {
            ZYN_TRACE(TRACE_INFO, "Skipping file(%s) because of attributes (0x%X)", name, kHiddenAttribute);
            continue;
        }
        ZynFilePath component;
        if (!ZynNativePath::ToFilePath(name, std::strlen(name), component)) {
            ZYN_TRACE(TRACE_WARNING, "Skipping a name that is not UTF-8 in %s",
                      ZynNativePath::Display(directory).c_str());
            continue;
        }
        struct stat info;
        if (fstatat(listingFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone since it was listed
        }
        ZynFilePath path = directory;
        path.AppendPath(component);
        if (S_ISLNK(info.st_mode)) {
            // A link to a folder is not followed (a loop could never end); a link to a file counts
            // as that file.
            if (fstatat(listingFd, name, &info, 0) != 0 || S_ISDIR(info.st_mode)) {
                continue;
            }
        }
        if (S_ISDIR(info.st_mode)) {
            scanDirectory(path, mediaClass, folderCount);
        } else if (FileTypeUtils::GetSupportedMediaTypeFromExtension(component, mediaClass) != FILETYPE_UNKNOWN) {
            ++folderCount;
            ++_count;
            if (_count % 100 == 0) {
                emit ProgressCount(_count);
            }
        } else {
            ZYN_TRACE(TRACE_INFO, "Skipping file %s of unsupported type", ZynNativePath::Display(path).c_str());
        }
    }
    closedir(listing);
}
