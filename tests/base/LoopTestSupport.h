// Helpers for tests of event loops and task queues: callables made of functions, a clock that
// tests move by hand, and a counter that threads can wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <latch>
#include <mutex>
#include <utility>

#include "base/EventLoopInterface.h"
#include "base/FunctionCallable.h"
#include "base/ZynTimerExecuter.h"

namespace looptest {

// A very long maximum wait: a lost wake-up then shows as a hung test instead of a slow one.
constexpr unsigned kHour = 3600u * 1000u;

using ::FunctionCallable;

// Runs the function on the loop's thread and returns when it has run.
inline void RunOnLoop(EventLoopInterface& loop, const std::function<void()>& function) {
    std::latch done(1);
    loop.QueueCallable(new FunctionCallable([&] {
        function();
        done.count_down();
    }));
    done.wait();
}

// Milliseconds that only move when the test says so.
class FakeClock {
public:
    explicit FakeClock(uint64_t start = 1000000) : _now(start) {}
    uint64_t Now() const { return _now.load(); }
    void Advance(uint64_t milliseconds) { _now += milliseconds; }
    ZynTimerExecuter::Clock AsClock() {
        return [this] { return _now.load(); };
    }

private:
    std::atomic<uint64_t> _now;
};

// A count that threads raise and tests wait on.
class Counter {
public:
    void Increment() {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_count;
        _changed.notify_all();
    }
    int Get() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }
    void WaitFor(int count) const {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _count >= count; });
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    int _count = 0;
};

}  // namespace looptest
