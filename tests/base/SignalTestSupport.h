// Helpers for tests of the signal library: a loop that the test drives by hand, and a payload that
// counts its copies and destructions.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "base/EventLoopInterface.h"

namespace signaltest {

// Queues callables until the test runs them. It can refuse callables (as a loop that shuts down
// does) and keep at most a given number, dropping the oldest (as a full loop does).
class ManualLoop : public EventLoopInterface {
public:
    ~ManualLoop() override { DeleteAll(); }

    void QueueCallable(Callable* callable) override {
        Callable* dropped = nullptr;
        if (!TryQueueCallable(callable, dropped)) {
            delete callable;
        }
        delete dropped;
    }
    bool TryQueueCallable(Callable* callable, Callable*& dropped) override {
        std::lock_guard<std::mutex> lock(_mutex);
        dropped = nullptr;
        if (_refuse) {
            return false;
        }
        if (_queue.size() >= _maxSize) {
            dropped = _queue.front();
            _queue.pop_front();
        }
        _queue.push_back(callable);
        return true;
    }
    void* AddTimer(ZynTimerBase*) override { return nullptr; }
    void RemoveTimer(ZynTimerBase*, void*) override {}

    void SetRefuse(bool refuse) {
        std::lock_guard<std::mutex> lock(_mutex);
        _refuse = refuse;
    }
    void SetMaxSize(size_t maxSize) {
        std::lock_guard<std::mutex> lock(_mutex);
        _maxSize = maxSize;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _queue.size();
    }
    // Runs and deletes the oldest callable; false when there was none.
    bool RunOne() {
        Callable* callable = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_queue.empty()) {
                return false;
            }
            callable = _queue.front();
            _queue.pop_front();
        }
        callable->Execute();
        delete callable;
        return true;
    }
    // Runs until the queue is empty (also what the callables queue meanwhile); returns the count.
    int RunAll() {
        int count = 0;
        while (RunOne()) {
            ++count;
        }
        return count;
    }
    // Deletes every queued callable unrun.
    void DeleteAll() {
        std::deque<Callable*> queue;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            queue.swap(_queue);
        }
        for (Callable* callable : queue) {
            delete callable;
        }
    }

private:
    std::mutex _mutex;
    std::deque<Callable*> _queue;
    bool _refuse = false;
    size_t _maxSize = static_cast<size_t>(-1);
};

// A payload that counts how often it was copied and destroyed, process-wide.
class CountedPayload {
public:
    explicit CountedPayload(int value = 0) : _value(value) { ++constructed; }
    CountedPayload(const CountedPayload& other) : _value(other._value) {
        ++constructed;
        ++copies;
    }
    CountedPayload& operator=(const CountedPayload&) = delete;
    ~CountedPayload() { ++destroyed; }

    int Value() const { return _value; }

    static void Reset() {
        constructed = 0;
        copies = 0;
        destroyed = 0;
    }
    static int Live() { return constructed - destroyed; }

    static inline std::atomic<int> constructed{0};
    static inline std::atomic<int> copies{0};
    static inline std::atomic<int> destroyed{0};

private:
    int _value;
};

}  // namespace signaltest
