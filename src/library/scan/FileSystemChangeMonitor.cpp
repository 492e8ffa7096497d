#include "library/scan/FileSystemChangeMonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "base/FileTypeUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"

namespace {

// What counts as a change: names made, removed or moved in or out, contents written, attributes
// changed, and the watched folder itself removed, moved or unmounted.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsLimitError(int error) { return error == ENOSPC || error == EMFILE || error == ENFILE; }

void LogLimitReached(int error) {
    // ENOSPC from a watch is the system's limit of watched folders, not a full disk.
    const std::string why = error == ENOSPC
                                ? std::string("the system's limit of watched folders is reached")
                                : "no change notification can be had (" + std::string(strerror(error)) + ")";
    ZYN_TRACE(TRACE_WARNING, "The music folders are not watched for changes: %s; changes are found by the timed scan",
              why.c_str());
}

// Whether a folder entry is a folder itself, never following a symbolic link.
bool IsFolderEntry(int folderFd, const struct dirent* entry) {
    if (entry->d_type == DT_DIR) {
        return true;
    }
    if (entry->d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat info;
    return fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void WrittenFiles::Add(const std::string& folder, const std::string& name, size_t limit) {
    if (dropped) {
        return;
    }
    if (count >= limit) {
        Drop();
        return;
    }
    if (byFolder[folder].insert(name).second) {
        ++count;
    }
}

void WrittenFiles::Merge(const WrittenFiles& more, size_t limit) {
    if (more.dropped) {
        Drop();
    }
    for (const auto& [folder, names] : more.byFolder) {
        for (const std::string& name : names) {
            if (dropped) {
                return;
            }
            Add(folder, name, limit);
        }
    }
}

extern "C" void* fileSystemChangeMonitorThreadThreadHelper(void* monitor) {
    TRACE_ASSERT(monitor);
    if (monitor != nullptr) {
        static_cast<FileSystemChangeMonitor*>(monitor)->RunMonitorThread();
    }
    return nullptr;
}

FileSystemChangeMonitor::FileSystemChangeMonitor() : FileSystemChangeMonitor(SystemInotifyCalls()) {}

FileSystemChangeMonitor::FileSystemChangeMonitor(std::shared_ptr<InotifyCalls> calls)
    : _calls(calls ? std::move(calls) : SystemInotifyCalls()) {}

FileSystemChangeMonitor::~FileSystemChangeMonitor() {
    PThreadMutexLock lock(_mutex);
    reset();
}

void FileSystemChangeMonitor::ResetDirectories(const std::vector<ZynFilePath>& folders) {
    PThreadMutexLock lock(_mutex);
    reset();
    if (folders.empty()) {
        return;
    }
    _watchedFolders = folders;

    int error = _stopEvent.Create();
    if (error != 0) {
        ZYN_TRACE(TRACE_ERROR,
                  "FileSystemChangeMonitor::ResetDirectories(): failed to create stop event with error %d.", error);
        reset();
        return;
    }

    _inotifyFd = _calls->Init();
    if (_inotifyFd < 0) {
        error = errno;
        if (IsLimitError(error)) {
            LogLimitReached(error);
        } else {
            ZYN_TRACE(TRACE_ERROR,
                      "The music folders are not watched for changes: change notification cannot be started (%s); "
                      "changes are found by the timed scan",
                      strerror(error));
        }
        reset();
        return;
    }

    // One watch per folder of each tree, each mapped to its root.
    for (size_t root = 0; root < _watchedFolders.size(); ++root) {
        const ZynNativePath native(_watchedFolders[root]);
        _rootNames.push_back(native.str());
        int rootError = native.ok() ? 0 : native.error();
        std::vector<std::pair<int, std::string>> added;
        WalkResult result = WalkResult::RootFailed;
        if (native.ok() && !native.str().empty()) {
            result = AddWatchTree(_inotifyFd, native.str(), true, added, rootError);
        } else if (rootError == 0) {
            rootError = ENOENT;
        }
        if (result == WalkResult::LimitReached) {
            reset();
            return;
        }
        if (result == WalkResult::RootFailed) {
            LogRootFailedLocked(rootError, _watchedFolders[root]);
            reset();
            return;
        }
        RecordWatchesLocked(added, root);
        _rootWatches.push_back(added.empty() ? -1 : added.front().first);  // the root is watched first
        struct stat info {};
        if (stat(native.c_str(), &info) != 0) {
            info = {};  // gone meanwhile: the first look at it ends the watch
        }
        _watchedRootIds.emplace_back(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
    }

    const int rc = pthread_create(&_thread, nullptr, fileSystemChangeMonitorThreadThreadHelper, this);
    if (rc != 0) {
        ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::ResetDirectories(): failed to create thread with rc=%d.", rc);
        reset();
        return;
    }
    _hasMonitoringThread = true;
    _monitoringAvailable = true;
    // Every root is watched: a root that fails again later is news again.
    _failedRoots.clear();
}

void FileSystemChangeMonitor::LogRootFailedLocked(int error, const ZynFilePath& folder) {
    // The scan cycle arms the monitor again on every pass that finds it unarmed; a root that stays
    // missing (a disk away) or unreadable is told of once, until every root can be watched again.
    const std::string display = ZynNativePath::Display(folder);
    if (!_failedRoots.insert({display, error}).second) {
        return;
    }
    if (error == ENOENT) {
        ZYN_TRACE(TRACE_INFO,
                  "The music folders are not watched for changes while the folder <%s> is missing; changes are "
                  "found by the timed scan until it is back",
                  display.c_str());
        return;
    }
    ZYN_TRACE(TRACE_ERROR,
              "The music folders are not watched for changes: the folder <%s> cannot be watched (%s); changes are "
              "found by the timed scan",
              display.c_str(), strerror(error));
}

bool FileSystemChangeMonitor::GetChangedDirectories(std::vector<ZynFilePath>& changed) {
    std::vector<WrittenFiles> written;
    return GetChangedDirectories(changed, written);
}

bool FileSystemChangeMonitor::GetChangedDirectories(std::vector<ZynFilePath>& changed,
                                                    std::vector<WrittenFiles>& written) {
    changed.clear();
    written.clear();
    PThreadMutexLock lock(_mutex);
    if (!_monitoringAvailable) {
        return false;
    }
    // A root that cannot be opened as a folder any more (removed, moved away, unmounted), or that is
    // another folder than the one watched (removed and made again, a disk mounted there again: no
    // watch covers it), ends the watch: the scan cycle falls back to its timer, and watches it anew.
    for (size_t root = 0; root < _watchedFolders.size(); ++root) {
        const ZynNativePath native(_watchedFolders[root]);
        const int fd = native.ok() ? open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (fd < 0) {
            reset();
            return false;
        }
        struct stat info {};
        const bool same = fstat(fd, &info) == 0 && root < _watchedRootIds.size() &&
                          _watchedRootIds[root] == std::make_pair(static_cast<uint64_t>(info.st_dev),
                                                                  static_cast<uint64_t>(info.st_ino)) &&
                          _watches.count(_rootWatches[root]) != 0;
        close(fd);
        if (!same) {
            reset();
            return false;
        }
    }
    changed.swap(_changedDirectories);
    _changedDirectories.clear();
    written.swap(_writtenFiles);
    _writtenFiles.clear();
    return true;
}

uint64_t FileSystemChangeMonitor::HandledEventCount() {
    PThreadMutexLock lock(_mutex);
    return _handledEvents;
}

void FileSystemChangeMonitor::reset() {
    if (_hasMonitoringThread) {
        // The thread takes _mutex to record a change: joining while holding it would block both.
        _mutex.Unlock();
        const int error = _stopEvent.Signal();
        if (error != 0) {
            TRACE_ASSERT(false);
            ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::reset(): fail to set monitoring thread stop event.");
        } else if (pthread_join(_thread, nullptr) != 0) {
            TRACE_ASSERT(false);
            ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::reset(): fail to join with monitoring thread.");
        }
        _mutex.Lock();
        _hasMonitoringThread = false;
    }
    int error = _stopEvent.Close();
    if (error != 0) {
        ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::reset(): CloseEvent() fails with error %d.", error);
    }
    if (_inotifyFd >= 0) {
        // Closing the descriptor removes every watch with it.
        if (close(_inotifyFd) != 0) {
            ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::reset(): FindClose() fails with error %d.", errno);
        }
        _inotifyFd = -1;
    }
    _watches.clear();
    _watchedFolders.clear();
    _rootWatches.clear();
    _watchedRootIds.clear();
    _changedDirectories.clear();
    _writtenFiles.clear();
    _rootNames.clear();
    _handledEvents = 0;
    _monitoringAvailable = false;
}

FileSystemChangeMonitor::WalkResult FileSystemChangeMonitor::AddWatchTree(
    int inotifyFd, const std::string& folder, bool isRoot, std::vector<std::pair<int, std::string>>& added,
    int& rootError) {
    // Depth first, without recursion; a folder reached twice (a bind mount, say) is walked once.
    std::vector<std::string> pending{folder};
    std::set<int> visited;
    bool first = true;
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        const bool atRoot = first && isRoot;
        first = false;

        // The root is watched as configured (a link to a folder is followed); below it no link is.
        const int wd = _calls->AddWatch(inotifyFd, current.c_str(), kWatchMask | (atRoot ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
            const int error = errno;
            if (IsLimitError(error)) {
                LogLimitReached(error);
                return WalkResult::LimitReached;
            }
            if (atRoot) {
                rootError = error;
                return WalkResult::RootFailed;
            }
            ZYN_TRACE(TRACE_DEBUG, "FileSystemChangeMonitor: folder <%s> not watched (error %d)", current.c_str(),
                      error);
            continue;
        }
        if (!visited.insert(wd).second) {
            continue;
        }
        added.emplace_back(wd, current);

        const int fd = open(current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (atRoot ? 0 : O_NOFOLLOW));
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            const int error = errno;
            if (fd >= 0) {
                close(fd);
            }
            ZYN_TRACE(TRACE_DEBUG, "FileSystemChangeMonitor: folder <%s> cannot be read (error %d)", current.c_str(),
                      error);
            continue;
        }
        while (const struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (IsFolderEntry(dirfd(dir), entry)) {
                pending.push_back(current == "/" ? "/" + name : current + "/" + name);
            }
        }
        closedir(dir);
    }
    return WalkResult::Done;
}

void FileSystemChangeMonitor::RecordWatchesLocked(const std::vector<std::pair<int, std::string>>& added, size_t root) {
    for (const auto& [wd, folder] : added) {
        Watch& watch = _watches[wd];
        watch.folder = folder;  // a folder moved within the tree keeps its watch under its new name
        bool known = false;
        for (size_t r : watch.roots) {
            known = known || r == root;
        }
        if (!known) {
            watch.roots.push_back(root);
        }
    }
}

size_t FileSystemChangeMonitor::MarkChangedLocked(size_t root) {
    if (root >= _watchedFolders.size()) {
        return SIZE_MAX;
    }
    const ZynFilePath& folder = _watchedFolders[root];
    for (size_t i = 0; i < _changedDirectories.size(); ++i) {
        if (_changedDirectories[i].str() == folder.str()) {
            return i;
        }
    }
    _changedDirectories.push_back(folder);
    _writtenFiles.emplace_back();
    return _changedDirectories.size() - 1;
}

void FileSystemChangeMonitor::NoteWrittenLocked(size_t root, const std::string& folder, const std::string& name) {
    // Only a name the scan could take for a song is kept: other files written below a root (a
    // download's parts, a player's files) would use up the room of the songs'.
    if (root >= _rootNames.size() ||
        FileTypeUtils::GetSupportedMediaTypeFromExtension(name, FileTypeUtils::MEDIA_CLASS_MUSIC) == FILETYPE_UNKNOWN) {
        return;
    }
    const size_t index = MarkChangedLocked(root);
    if (index >= _writtenFiles.size()) {
        return;
    }
    // The watched folder's name below the root's, in the stored form of the scan's paths. A folder
    // moved out of the tree keeps its watch under its old name until it goes: its files name
    // nothing that the scan meets.
    const std::string& rootName = _rootNames[root];
    std::string below;
    if (folder == rootName) {
        below.clear();
    } else if (rootName == "/" && folder.size() > 1 && folder[0] == '/') {
        below = folder.substr(1);
    } else if (folder.size() > rootName.size() + 1 && folder.compare(0, rootName.size(), rootName) == 0 &&
               folder[rootName.size()] == '/') {
        below = folder.substr(rootName.size() + 1);
    } else {
        return;
    }
    _writtenFiles[index].Add(below, name, kMaxWrittenFiles);
}

bool FileSystemChangeMonitor::HandleEvents(int inotifyFd, const std::vector<InotifyEvent>& events) {
    for (const InotifyEvent& event : events) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Notifications were lost: every root may have changed, and folders made meanwhile
            // may have no watch yet. Mark every root, then walk every tree again.
            std::vector<std::pair<size_t, std::string>> roots;
            {
                PThreadMutexLock lock(_mutex);
                for (size_t root = 0; root < _watchedFolders.size(); ++root) {
                    // Which files were written is lost with the notifications.
                    const size_t index = MarkChangedLocked(root);
                    if (index < _writtenFiles.size()) {
                        _writtenFiles[index].Drop();
                    }
                    const ZynNativePath native(_watchedFolders[root]);
                    if (native.ok()) {
                        roots.emplace_back(root, native.str());
                    }
                }
            }
            for (const auto& [root, folder] : roots) {
                std::vector<std::pair<int, std::string>> added;
                int rootError = 0;
                if (AddWatchTree(inotifyFd, folder, true, added, rootError) == WalkResult::LimitReached) {
                    return false;
                }
                PThreadMutexLock lock(_mutex);
                RecordWatchesLocked(added, root);
            }
            continue;
        }

        Watch watch;
        {
            PThreadMutexLock lock(_mutex);
            const auto found = _watches.find(event.wd);
            if (found == _watches.end()) {
                continue;  // a watch already gone
            }
            if (event.mask & IN_IGNORED) {
                // The folder went (or the watch was removed): its removal was reported on its parent,
                // or, for a root, by its own deletion event.
                _watches.erase(found);
                continue;
            }
            watch = found->second;
            // A file closed after writing, or moved in under its name, is named to the scan: its
            // size and time may be as they were.
            const bool written =
                !(event.mask & IN_ISDIR) && (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !event.name.empty();
            for (size_t root : watch.roots) {
                MarkChangedLocked(root);
                if (written) {
                    NoteWrittenLocked(root, watch.folder, event.name);
                }
            }
        }

        // A folder made or moved in gets its watches at once; files made in it before they land
        // are found by the rescan that its creation already asked for.
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !event.name.empty()) {
            const std::string folder = watch.folder == "/" ? "/" + event.name : watch.folder + "/" + event.name;
            std::vector<std::pair<int, std::string>> added;
            int rootError = 0;
            if (AddWatchTree(inotifyFd, folder, false, added, rootError) == WalkResult::LimitReached) {
                return false;
            }
            PThreadMutexLock lock(_mutex);
            for (size_t root : watch.roots) {
                RecordWatchesLocked(added, root);
            }
        }
    }
    PThreadMutexLock lock(_mutex);
    _handledEvents += events.size();
    return true;
}

void FileSystemChangeMonitor::RunMonitorThread() {
    int stopFd;
    int inotifyFd;
    {
        PThreadMutexLock lock(_mutex);
        TRACE_ASSERT(_hasMonitoringThread);
        TRACE_ASSERT(_monitoringAvailable);
        stopFd = _stopEvent.Fd();
        inotifyFd = _inotifyFd;
    }

    const InotifyLoopEnd end = RunInotifyLoop(*_calls, stopFd, inotifyFd, [&](const std::vector<InotifyEvent>& events) {
        return HandleEvents(inotifyFd, events);
    });
    switch (end.kind) {
        case InotifyLoopEnd::Stopped:
            return;  // _monitoringAvailable keeps its value
        case InotifyLoopEnd::WaitFailed:
            ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::RunMonitorThread(): unexpected abandonned event (%d)!",
                      end.detail);
            break;
        case InotifyLoopEnd::ReadFailed:
            ZYN_TRACE(TRACE_ERROR,
                      "FileSystemChangeMonitor::RunMonitorThread(): FindNextChangeNotif() fails with error %d.",
                      end.detail);
            break;
        case InotifyLoopEnd::HandlerEnded:
            break;
    }

    // Failure end: the scan cycle falls back to its timer until the next ResetDirectories. The
    // watches are given back at once (closing the descriptor removes them all), so that the user's
    // share of watches is not held until then.
    PThreadMutexLock lock(_mutex);
    _monitoringAvailable = false;
    if (_inotifyFd >= 0) {
        close(_inotifyFd);
        _inotifyFd = -1;
    }
    _watches.clear();
}
