// Watches the scanned root folders on a thread of its own and tells the scan cycle in which of
// them something changed since its last question, or that watching is not possible so that it
// scans on its timer instead.
//
// Every folder below a root gets a watch of its own (symbolic links below a root are not
// followed); each watch maps to its root, so a change anywhere below a root reports that root.
// Folders created or moved in get their watches as they appear. A full kernel queue marks every
// root changed; reaching the per-user watch limits makes monitoring unavailable.
//
// It also names the music files written below each root since the last question (closed after
// writing, or moved in under their name), so that a file whose size and modification time a
// tag editor kept is still read again. The names are bounded per root (kMaxWrittenFiles); past
// that, and after a full kernel queue, the root is only reported changed.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/PThreadUtils.h"
#include "base/ZynString.h"
#include "platform/InotifyCalls.h"
#include "platform/WakeEvent.h"

// The music files written below one root since the last question: their paths below the root in
// stored form (the OS names, folders joined with "/"), grouped by folder ("" for the root itself).
// `dropped` tells that more were written than are kept: the names are then empty, and the root is
// only known to have changed.
struct WrittenFiles {
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> byFolder;
    size_t count = 0;
    bool dropped = false;

    bool Contains(std::string_view folder, std::string_view name) const {
        const auto found = byFolder.find(folder);
        return found != byFolder.end() && found->second.count(name) != 0;
    }
    // Adds a name (its folder and its name in it); past `limit` names everything is dropped.
    void Add(const std::string& folder, const std::string& name, size_t limit);
    // Adds the names of another list, with the same limit.
    void Merge(const WrittenFiles& more, size_t limit);
    void Drop() {
        byFolder.clear();
        count = 0;
        dropped = true;
    }
};

class FileSystemChangeMonitor {
public:
    // The most written files named for one root between two questions. Each costs a read at the
    // next pass when its size and time are unchanged, and about a hundred bytes meanwhile; a copy or
    // an edit of more files than this (a whole collection retagged, which changes their times as
    // well, or a folder of new files, read anyway) leaves the pass to size and time.
    static constexpr size_t kMaxWrittenFiles = 4096;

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
    // The same, with the files written below each changed root (`written[i]` for `changed[i]`); a
    // root changed in other ways only has no names.
    bool GetChangedDirectories(std::vector<ZynFilePath>& changed, std::vector<WrittenFiles>& written);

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
    // Records a change of the root (once until the next query); its index in _changedDirectories.
    // The caller holds _mutex.
    size_t MarkChangedLocked(size_t root);
    // Records a music file written in the watched folder (its OS name) below the root. The caller
    // holds _mutex.
    void NoteWrittenLocked(size_t root, const std::string& folder, const std::string& name);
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
    // The files written below each changed root (parallel to _changedDirectories), and each root's
    // OS name as it was watched (the start of its watches' folder names).
    std::vector<WrittenFiles> _writtenFiles;
    std::vector<std::string> _rootNames;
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
