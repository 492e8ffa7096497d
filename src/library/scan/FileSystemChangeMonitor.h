// Watches the scanned root folders on a thread of its own and tells the scan cycle in which of
// them something changed since its last question, or that watching is not possible so that it
// scans on its timer instead.
//
// Every folder below a root gets a watch of its own (symbolic links below a root are not
// followed); each watch maps to its root, so a change anywhere below a root reports that root.
// Folders created or moved in get their watches as they appear. A full kernel queue marks every
// root changed; reaching the per-user watch limits makes monitoring unavailable.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/PThreadUtils.h"
#include "base/ZynString.h"
#include "platform/InotifyCalls.h"
#include "platform/WakeEvent.h"

class FileSystemChangeMonitor {
public:
    FileSystemChangeMonitor();
    // Tests hand in calls that fail or feed events on purpose.
    explicit FileSystemChangeMonitor(std::shared_ptr<InotifyCalls> calls);
    ~FileSystemChangeMonitor();
    FileSystemChangeMonitor(const FileSystemChangeMonitor&) = delete;
    FileSystemChangeMonitor& operator=(const FileSystemChangeMonitor&) = delete;

    // Stops any current watch and arms a new one on exactly these folders; an empty list leaves
    // the monitor unarmed.
    void ResetDirectories(const std::vector<ZynFilePath>& folders);

    // False when monitoring is not available (`changed` is then empty). Otherwise true with the
    // roots changed since the previous call, each once, in order of first notification; the
    // monitor forgets them. A root that can no longer be opened as a folder unarms the monitor
    // and gives false.
    bool GetChangedDirectories(std::vector<ZynFilePath>& changed);

    // The watching thread's body.
    void RunMonitorThread();

    // How many notifications the watching thread has handled since the monitor was armed, counted
    // once each batch read is fully handled (for tests and diagnostics).
    uint64_t HandledEventCount();

private:
    struct Watch {
        std::vector<size_t> roots;  // indexes into _watchedFolders (roots may nest)
        std::string folder;         // the watched folder's OS name
    };
    enum class WalkResult {
        Done,          // every folder that could be watched is
        LimitReached,  // the per-user limits refused a watch (logged)
        RootFailed,    // the folder itself cannot be watched (error in `rootError`)
    };

    // Stops and joins the thread, closes every descriptor, forgets the folders and changes and
    // clears _monitoringAvailable. The caller holds _mutex; it is released around the join.
    void reset();

    // Watches a folder and every folder below it (symbolic links below it are not followed) and
    // lists the watches made as (watch descriptor, folder). A folder below it that vanishes or
    // cannot be read is skipped with a DEBUG line. Takes no lock.
    WalkResult AddWatchTree(int inotifyFd, const std::string& folder, bool isRoot,
                            std::vector<std::pair<int, std::string>>& added, int& rootError);
    // Logs, once until every root is watched again, that a root cannot be watched: a missing one at
    // INFO (the scan cycle waits for it), any other failure at ERROR with its cause in words. The
    // caller holds _mutex.
    void LogRootFailedLocked(int error, const ZynFilePath& folder);
    // Records the watches of a walk for the root. The caller holds _mutex.
    void RecordWatchesLocked(const std::vector<std::pair<int, std::string>>& added, size_t root);
    // Records a change of the root (once until the next query). The caller holds _mutex.
    void MarkChangedLocked(size_t root);
    // Handles one batch of notifications; false when the thread must end as failed.
    bool HandleEvents(int inotifyFd, const std::vector<InotifyEvent>& events);

    PThreadMutex _mutex;
    std::vector<ZynFilePath> _watchedFolders;
    // Each root's own watch and its folder as it was watched (device and inode): a root removed and
    // made again (its watch is gone), or a disk mounted on it, is another folder that no watch covers.
    std::vector<int> _rootWatches;
    std::vector<std::pair<uint64_t, uint64_t>> _watchedRootIds;
    bool _monitoringAvailable = false;
    bool _hasMonitoringThread = false;
    pthread_t _thread{};
    std::vector<ZynFilePath> _changedDirectories;
    // The stop signal and the notification descriptor with its watches (in place of one
    // notification handle per folder).
    WakeEvent _stopEvent;
    int _inotifyFd = -1;
    std::map<int, Watch> _watches;
    uint64_t _handledEvents = 0;
    // The roots (as displayed) and errors already told of since every root was last watched.
    std::set<std::pair<std::string, int>> _failedRoots;
    std::shared_ptr<InotifyCalls> _calls;
};

// The thread entry: the argument is the monitor (a null one logs the assertion "monitor").
extern "C" void* fileSystemChangeMonitorThreadThreadHelper(void* monitor);
