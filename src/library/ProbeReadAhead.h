// The scanner's one open of a file before its reader runs (the lock test and the type probe's first
// bytes), and a thread that makes those opens for a folder's files ahead of the scanner while it
// writes the rows of the files before them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/FileTypeUtils.h"

// What the one open of a file found. Held by value, with no allocation, as it passes between
// threads.
struct FileProbe {
    bool opened = false;  // opened and its first bytes read
    bool locked = false;  // the lock test was due and failed (or the file would not open for it)
    size_t headSize = 0;  // of the first bytes, for the type probe:
    std::array<unsigned char, FileTypeUtils::kProbeBytes> head{};
};

class ProbeReadAhead {
public:
    // Probes the file `name` of the folder open as `dirFd`, with the lock test when `lockTest`.
    using Probe = std::function<FileProbe(int dirFd, const std::string& name, bool lockTest)>;
    struct Request {
        std::string name;
        bool lockTest = true;
    };

    // Starts the thread. At most `depth` probes are made ahead of the ones taken.
    ProbeReadAhead(Probe probe, size_t depth);
    // Stops the thread and joins it (any folder started is finished first).
    ~ProbeReadAhead();
    ProbeReadAhead(const ProbeReadAhead&) = delete;
    ProbeReadAhead& operator=(const ProbeReadAhead&) = delete;

    // Hands over one folder's files, to be probed in this order. `dirFd` must stay open until
    // Finish() returns; a folder started earlier is finished first.
    void Start(int dirFd, std::vector<Request> files);
    // The probe of the next file in the order given, waiting for it. Only as many as were given.
    FileProbe Take();
    // Drops the files not probed yet and returns once the thread no longer uses the folder.
    void Finish();

private:
    void Run();

    Probe _probe;
    size_t _depth;
    std::mutex _mutex;
    std::condition_variable _work;   // the thread waits here for files or room
    std::condition_variable _ready;  // Take() and Finish() wait here
    int _dirFd = -1;
    std::vector<Request> _files;
    size_t _next = 0;  // the next file to probe
    // The probes made and not taken yet: a ring of `_depth` slots from `_first`.
    std::vector<FileProbe> _results;
    size_t _first = 0;
    size_t _count = 0;
    bool _probing = false;  // the thread is inside a probe, outside the lock
    bool _idle = false;     // the thread waits for work
    bool _stop = false;
    std::thread _thread;
};
