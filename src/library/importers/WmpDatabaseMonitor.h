// Tells the media player importer whether the player's library may have changed since its last
// successful import, so that the importer can skip a costly import while nothing changed.
//
// It watches the player's data folder (not its subfolders) on a thread of its own and raises a
// changed flag when one of the two library files, "rhythmdb.xml" or "playlists.xml", is written
// in place and closed, or renamed into place. A missing folder means the flag never rises.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "base/PThreadUtils.h"
#include "base/ZynString.h"
#include "platform/InotifyCalls.h"
#include "platform/WakeEvent.h"

class WmpDatabaseMonitor {
public:
    // Watches $XDG_DATA_HOME/rhythmbox (~/.local/share/rhythmbox).
    WmpDatabaseMonitor();
    // Watches the given folder; tests also hand in calls that fail or feed events on purpose.
    explicit WmpDatabaseMonitor(const ZynFilePath& folder, std::shared_ptr<InotifyCalls> calls = nullptr);
    ~WmpDatabaseMonitor();
    WmpDatabaseMonitor(const WmpDatabaseMonitor&) = delete;
    WmpDatabaseMonitor& operator=(const WmpDatabaseMonitor&) = delete;

    // Watches the folder and starts the watching thread (nothing happens while one is started
    // already). A folder that cannot be watched starts no thread: the flag never rises.
    void Monitor();
    // Stops and joins the thread if one was started.
    void Terminate();
    // The changed flag, cleared by the call.
    bool TestAndClearChanged();

    // True from a successful thread start until the thread ends.
    bool IsMonitoring();

    // The watching thread's body.
    void RunMonitorThread();

    // The folder watched by default (empty when there is no home folder).
    static ZynFilePath DefaultFolder();

private:
    PThreadMutex _mutex;
    bool _monitoring = false;
    bool _threadStarted = false;
    pthread_t _thread{};
    // Wakes the thread to end; made before the thread starts, so Terminate can always reach it.
    WakeEvent _stopEvent;
    // The notification descriptor with its one watch, made by Monitor (so that a change made once
    // Monitor has returned is seen) and closed by the thread as it ends.
    int _inotifyFd = -1;
    std::atomic<bool> _libraryChanged{false};
    ZynFilePath _folder;
    std::shared_ptr<InotifyCalls> _calls;
};

// The thread entry: the argument is the monitor (a null one logs the assertion "monitor").
extern "C" void* wmpDatabaseMonitorThreadThreadHelper(void* monitor);
