// Shared pieces of the change monitors' tests: notification calls that record what the watching
// thread read (and can fail a watch or slip in a queue overflow), polling against a deadline, and
// counts of the process's descriptors and threads.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/InotifyCalls.h"

namespace monitortest {

class RecordingInotifyCalls : public InotifyCalls {
public:
    int Init() override {
        const int error = _initError.exchange(0);
        if (error != 0) {
            errno = error;
            return -1;
        }
        return InotifyCalls::Init();
    }

    int AddWatch(int fd, const char* path, uint32_t mask) override {
        const int call = ++_addWatchCalls;
        if (call == _failAddWatchAt.load()) {
            errno = _failError.load();
            return -1;
        }
        return InotifyCalls::AddWatch(fd, path, mask);
    }

    ssize_t Read(int fd, void* buffer, size_t size) override {
        size_t offset = 0;
        if (_injectOverflow.exchange(false)) {
            struct inotify_event overflow = {};
            overflow.wd = -1;
            overflow.mask = IN_Q_OVERFLOW;
            std::memcpy(buffer, &overflow, sizeof overflow);
            offset = sizeof overflow;
        }
        ssize_t count = InotifyCalls::Read(fd, static_cast<char*>(buffer) + offset, size - offset);
        if (count < 0 && offset == 0) {
            return count;
        }
        count = (count < 0 ? 0 : count) + static_cast<ssize_t>(offset);
        const std::vector<InotifyEvent> events = ParseInotifyEvents(buffer, static_cast<size_t>(count));
        std::lock_guard<std::mutex> lock(_mutex);
        _eventsRead += events.size();
        for (const InotifyEvent& event : events) {
            if (event.mask & IN_CLOSE_WRITE) {
                _written.insert(event.name);
            }
        }
        return count;
    }

    // The n-th AddWatch from now on (1 = the next one) fails with the error.
    void FailAddWatch(int nthFromNow, int error) {
        _failError = error;
        _failAddWatchAt = _addWatchCalls.load() + nthFromNow;
    }
    // The next Init fails with the error.
    void FailInit(int error) { _initError = error; }
    // The next read starts with a queue-overflow event.
    void InjectOverflow() { _injectOverflow = true; }
    bool OverflowPending() const { return _injectOverflow.load(); }

    uint64_t EventsRead() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _eventsRead;
    }
    // Whether the close after writing a file of that name was read: the last notification that
    // writing a file gives, so none of that write is still to come.
    bool SawWritten(const std::string& name) {
        std::lock_guard<std::mutex> lock(_mutex);
        return _written.count(name) != 0;
    }
    void ForgetCounts() {
        std::lock_guard<std::mutex> lock(_mutex);
        _eventsRead = 0;
        _written.clear();
    }

private:
    std::atomic<int> _addWatchCalls{0};
    std::atomic<int> _failAddWatchAt{0};
    std::atomic<int> _failError{0};
    std::atomic<int> _initError{0};
    std::atomic<bool> _injectOverflow{false};
    std::mutex _mutex;
    uint64_t _eventsRead = 0;
    std::set<std::string> _written;
};

// Polls the condition until it holds or ten seconds have passed; its last value.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline size_t CountEntries(const char* folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

inline size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
// The process's open notification descriptors (each holds its watches).
inline size_t InotifyDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        count += std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:inotify" ? 1 : 0;
    }
    return count;
}
// The process's threads. A thread is started and joined first, so that a helper thread that a
// sanitizer starts with the first thread of the process is counted every time. A joined thread can
// still be listed for a moment (the kernel wakes the joiner before it removes the task), so the
// count waits until that thread has left the list.
inline size_t Threads() {
    pid_t joined = 0;
    std::thread([&joined] { joined = gettid(); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(joined);
    WaitUntil([&task] { return !std::filesystem::exists(task); });
    return CountEntries("/proc/self/task");
}
// The thread count comes back to `expected`: threads that were joined are waited out as above.
inline bool ThreadsBackTo(size_t expected) {
    return WaitUntil([expected] { return Threads() == expected; });
}

}  // namespace monitortest
