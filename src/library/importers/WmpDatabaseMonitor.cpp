/*
 * Watches one folder with inotify on a thread of its own and raises an atomic flag when
 * rhythmdb.xml or playlists.xml is closed after writing or renamed into place, or when events were
 * lost. Monitor works under _mutex. It creates the stop event, the inotify descriptor and its
 * watch, then starts the thread, and any failing step undoes the earlier ones and starts no
 * thread. The thread runs RunInotifyLoop until the stop event, the removal of the watch or a
 * failure, then closes the descriptor and clears _monitoring. Terminate signals and joins the
 * thread, and TestAndClearChanged hands the flag to the importer.
 */
#include "library/importers/WmpDatabaseMonitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "platform/UserFolders.h"

namespace {

// The player writes its library files by replacing them (a new file renamed into place) or in
// place; either way the change is complete at the rename or at the close after writing.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;

// The watch covers the folder alone, so an event's name is a bare file name with no subfolder
// part.
bool IsLibraryFile(const std::string& name) { return name == "rhythmdb.xml" || name == "playlists.xml"; }

}  // namespace

extern "C" void* wmpDatabaseMonitorThreadThreadHelper(void* monitor) {
    TRACE_ASSERT(monitor);
    if (monitor != nullptr) {
        static_cast<WmpDatabaseMonitor*>(monitor)->RunMonitorThread();
    }
    return nullptr;
}

// Empty when UserDataHome gives nothing or the joined name does not convert; Monitor then logs and
// watches nothing.
ZynFilePath WmpDatabaseMonitor::DefaultFolder() {
    const std::string data = UserDataHome();
    if (data.empty()) {
        return ZynFilePath();
    }
    ZynFilePath folder;
    if (!ZynNativePath::ToFilePath(data + "/rhythmbox", folder)) {
        return ZynFilePath();
    }
    return folder;
}

WmpDatabaseMonitor::WmpDatabaseMonitor() : WmpDatabaseMonitor(DefaultFolder()) {}

// A null calls object selects the system's inotify calls.
WmpDatabaseMonitor::WmpDatabaseMonitor(const ZynFilePath& folder, std::shared_ptr<InotifyCalls> calls)
    : _folder(folder), _calls(calls ? std::move(calls) : SystemInotifyCalls()) {}

// Joins the thread before the members go, since the thread uses them until it ends.
WmpDatabaseMonitor::~WmpDatabaseMonitor() { Terminate(); }

void WmpDatabaseMonitor::Monitor() {
    PThreadMutexLock lock(_mutex);
    // _threadStarted stays true after the thread ends on its own (folder gone), so a new watch
    // needs Terminate first.
    if (_threadStarted) {
        return;
    }
    const ZynNativePath native(_folder);
    if (!native.ok() || native.str().empty()) {
        ZYN_TRACE(TRACE_DEBUG, "WmpDatabaseMonitor: no library folder to watch");
        return;
    }
    int error = _stopEvent.Create();
    if (error != 0) {
        ZYN_TRACE(TRACE_ERROR, "WmpDatabaseMonitor: failed to create stop event with error %d.", error);
        return;
    }
    _inotifyFd = _calls->Init();
    if (_inotifyFd < 0) {
        ZYN_TRACE(TRACE_ERROR, "WmpDatabaseMonitor ReadDirectoryChangesW error (%d)", errno);
        _stopEvent.Close();
        return;
    }
    // IN_ONLYDIR makes the watch fail with ENOTDIR when the path is not a folder.
    if (_calls->AddWatch(_inotifyFd, native.c_str(), kWatchMask) < 0) {
        error = errno;
        // A missing folder is the usual case of a user without the player's library.
        if (error == ENOENT || error == ENOTDIR) {
            ZYN_TRACE(TRACE_DEBUG, "WmpDatabaseMonitor: library folder <%s> not found", native.c_str());
        } else {
            ZYN_TRACE(TRACE_ERROR, "WmpDatabaseMonitor ReadDirectoryChangesW error (%d)", error);
        }
        close(_inotifyFd);
        _inotifyFd = -1;
        _stopEvent.Close();
        return;
    }
    // The thread gets this object, which must stay alive until Terminate joins it.
    const int rc = pthread_create(&_thread, nullptr, wmpDatabaseMonitorThreadThreadHelper, this);
    if (rc != 0) {
        ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::ResetDirectories(): failed to create thread with rc=%d.", rc);
        close(_inotifyFd);
        _inotifyFd = -1;
        _stopEvent.Close();
        _monitoring = false;
        return;
    }
    // _threadStarted says a join is owed; _monitoring says the thread is live, and the thread
    // clears only the latter.
    _threadStarted = true;
    _monitoring = true;
}

void WmpDatabaseMonitor::Terminate() {
    PThreadMutexLock lock(_mutex);
    if (_threadStarted) {
        // The thread takes _mutex as it ends: it is released around the join.
        lock.Unlock();
        // Signal wakes the loop's wait on the stop descriptor; the join then waits for the
        // thread's closing block, which needs _mutex.
        const int error = _stopEvent.Signal();
        if (error != 0 || pthread_join(_thread, nullptr) != 0) {
            TRACE_ASSERT(false);
            ZYN_TRACE(TRACE_ERROR, "FileSystemChangeMonitor::reset(): fail to join with monitoring thread.");
        }
        // The thread has ended, so the stop event has no more readers and can be closed.
        PThreadMutexLock again(_mutex);
        _threadStarted = false;
        _stopEvent.Close();
        _monitoring = false;
        return;
    }
    _monitoring = false;
}

// exchange reads and clears in one step, so a flag the thread raises between a read and a clear is
// never lost; acq_rel pairs with the thread's release stores.
bool WmpDatabaseMonitor::TestAndClearChanged() { return _libraryChanged.exchange(false, std::memory_order_acq_rel); }

bool WmpDatabaseMonitor::IsMonitoring() {
    PThreadMutexLock lock(_mutex);
    return _monitoring;
}

// Copies both descriptors under _mutex, then waits without the lock so that Terminate can take it
// meanwhile.
void WmpDatabaseMonitor::RunMonitorThread() {
    int stopFd;
    int inotifyFd;
    {
        PThreadMutexLock lock(_mutex);
        stopFd = _stopEvent.Fd();
        inotifyFd = _inotifyFd;
    }

    // Runs for each batch of events; returning false ends the loop.
    const InotifyLoopEnd end =
        RunInotifyLoop(*_calls, stopFd, inotifyFd, [this](const std::vector<InotifyEvent>& events) {
            bool watching = true;
            for (const InotifyEvent& event : events) {
                if (event.mask & IN_Q_OVERFLOW) {
                    // Notifications were lost; one of them may have been the library's.
                    _libraryChanged.store(true, std::memory_order_release);
                    continue;
                }
                if (event.mask & IN_IGNORED) {
                    // The folder went away (or was unmounted): nothing more can come.
                    watching = false;
                    continue;
                }
                // Only events for an entry of the folder carry a name; the rest are passed over.
                if (!event.name.empty()) {
                    ZYN_TRACE(TRACE_DEBUG, "File Notification for %s, Action %u", event.name.c_str(), event.mask);
                    // A folder named like a library file does not count.
                    if (IsLibraryFile(event.name) && (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) &&
                        !(event.mask & IN_ISDIR)) {
                        _libraryChanged.store(true, std::memory_order_release);
                    }
                }
            }
            return watching;
        });
    // An end by the stop event or by the removal of the watch is a normal one and logs nothing.
    if (end.kind == InotifyLoopEnd::WaitFailed || end.kind == InotifyLoopEnd::ReadFailed) {
        ZYN_TRACE(TRACE_ERROR, "WmpDatabaseMonitor ReadDirectoryChangesW error (%d)", end.detail);
    }

    // Every end of the thread comes here: the watch goes with its descriptor.
    PThreadMutexLock lock(_mutex);
    // Closing the descriptor drops its watch; -1 marks it gone for a later Monitor.
    if (_inotifyFd >= 0) {
        close(_inotifyFd);
        _inotifyFd = -1;
    }
    _monitoring = false;
}
