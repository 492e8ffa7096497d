#include "library/ProbeReadAhead.h"

#include <utility>

ProbeReadAhead::ProbeReadAhead(Probe probe, size_t depth)
    : _probe(std::move(probe)), _depth(depth < 2 ? 2 : depth), _results(_depth), _thread([this] { Run(); }) {}

ProbeReadAhead::~ProbeReadAhead() {
    Finish();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _work.notify_one();
    _thread.join();
}

void ProbeReadAhead::Start(int dirFd, std::vector<Request> files) {
    Finish();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _dirFd = dirFd;
        _files = std::move(files);
        _next = 0;
    }
    _work.notify_one();
}

FileProbe ProbeReadAhead::Take() {
    std::unique_lock<std::mutex> lock(_mutex);
    _ready.wait(lock, [this] { return _count > 0 || (_next >= _files.size() && !_probing); });
    if (_count == 0) {
        return FileProbe();  // asked for more than was given
    }
    const FileProbe result = _results[_first];
    _first = (_first + 1) % _depth;
    --_count;
    // The thread, stopped for want of room, goes on once half of it is free again: one wake-up
    // for many files, not one for each.
    const bool wake = _idle && _next < _files.size() && _count == _depth / 2;
    lock.unlock();
    if (wake) {
        _work.notify_one();
    }
    return result;
}

void ProbeReadAhead::Finish() {
    std::unique_lock<std::mutex> lock(_mutex);
    _next = _files.size();
    _ready.wait(lock, [this] { return !_probing; });
    _files.clear();
    _next = 0;
    _first = 0;
    _count = 0;
    _dirFd = -1;
}

void ProbeReadAhead::Run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _idle = true;
        _work.wait(lock, [this] { return _stop || (_next < _files.size() && _count <= _depth / 2); });
        _idle = false;
        if (_stop) {
            return;
        }
        while (!_stop && _next < _files.size() && _count < _depth) {
            // The request stays in place while it is probed: Start() and Finish() wait for the
            // probe under way before they touch the list.
            const Request& request = _files[_next++];
            const int dirFd = _dirFd;
            FileProbe& slot = _results[(_first + _count) % _depth];
            _probing = true;
            lock.unlock();
            slot = _probe(dirFd, request.name, request.lockTest);
            lock.lock();
            _probing = false;
            ++_count;
            _ready.notify_one();
        }
    }
}
