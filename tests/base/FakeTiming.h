// A timing for tests that makes no wait: each wait is recorded, moves the clock on by its seconds
// and runs the test's hook (on the waiting thread) before it answers whether the processor must
// shut down; random draws come from a seeded generator.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "base/ConnectionWakes.h"
#include "base/EngineTiming.h"
#include "base/Processor.h"

namespace timingtest {

class FakeTiming : public EngineTiming {
public:
    explicit FakeTiming(unsigned seed = 7) : _generator(seed) {}

    // This timing for a holder that does not own it (the test keeps it alive).
    std::shared_ptr<EngineTiming> Timing() { return std::shared_ptr<EngineTiming>(std::shared_ptr<EngineTiming>(), this); }

    bool Wait(Processor& processor, int64_t seconds) override {
        std::function<void(int64_t)> hook;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            waits.push_back(seconds);
            now += seconds;
            hook = onWait;
        }
        if (hook) {
            hook(seconds);
        }
        return processor.MustShutdown();
    }
    int64_t NowSeconds() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return now;
    }
    int Random(int min, int max) override {
        std::lock_guard<std::mutex> lock(_mutex);
        randomRanges.emplace_back(min, max);
        if (min >= max) {
            return min;
        }
        return std::uniform_int_distribution<int>(min, max)(_generator);
    }
    // Moves the clock on (from any thread).
    void Advance(int64_t seconds) {
        std::lock_guard<std::mutex> lock(_mutex);
        now += seconds;
    }
    std::vector<int64_t> Waits() {
        std::lock_guard<std::mutex> lock(_mutex);
        return waits;
    }

    std::vector<int64_t> waits;
    std::vector<std::pair<int, int>> randomRanges;
    int64_t now = 1700000000;
    // Runs after each wait was recorded (for example to shut the processor down); set before the
    // waiting thread starts.
    std::function<void(int64_t)> onWait;

private:
    std::mutex _mutex;
    std::mt19937 _generator;
};

// A timing whose waits hold their thread, with no real time passing, until the test lets them end
// (Release: the clock moves on by their seconds), the processor shuts down, or, for a wait after a
// lost connection, the lost origin answers a request (ConnectionWakes). Its random draws are the
// middle of their range (no jitter).
class HeldTiming : public FakeTiming {
public:
    enum class End { Held, Elapsed, Answered, Shutdown };
    struct Held {
        int64_t seconds = 0;
        bool afterLoss = false;  // a WaitForAnswer
        End end = End::Held;
    };

    bool Wait(Processor& processor, int64_t seconds) override { return Hold(processor, seconds, nullptr); }
    bool WaitForAnswer(Processor& processor, int64_t seconds, const ConnectionLoss& loss) override {
        return Hold(processor, seconds, &loss);
    }
    int Random(int min, int max) override {
        FakeTiming::Random(min, max);
        return min + (max - min) / 2;
    }

    // The waits so far, in order, with how each ended.
    std::vector<Held> Waits() {
        std::lock_guard<std::mutex> lock(_heldMutex);
        std::vector<Held> copies;
        for (const auto& held : _held) {
            copies.push_back(*held);
        }
        return copies;
    }
    size_t HeldNow() {
        std::lock_guard<std::mutex> lock(_heldMutex);
        size_t count = 0;
        for (const auto& held : _held) {
            count += held->end == End::Held ? 1 : 0;
        }
        return count;
    }
    // Hang check (60 real seconds at most): until the count of waits begun reaches count.
    bool WaitForWaits(size_t count) {
        std::unique_lock<std::mutex> lock(_heldMutex);
        return _changed.wait_for(lock, std::chrono::seconds(60), [&] { return _held.size() >= count; });
    }
    // Ends every held wait as elapsed, the clock moving on by its seconds.
    void Release() {
        std::lock_guard<std::mutex> lock(_heldMutex);
        for (const auto& held : _held) {
            if (held->end == End::Held) {
                held->end = End::Elapsed;
                Advance(held->seconds);
            }
        }
        _changed.notify_all();
    }

private:
    bool Hold(Processor& processor, int64_t seconds, const ConnectionLoss* loss) {
        auto held = std::make_shared<Held>();
        held->seconds = seconds;
        held->afterLoss = loss != nullptr;
        {
            std::lock_guard<std::mutex> lock(_heldMutex);
            _held.push_back(held);
            _changed.notify_all();
        }
        const auto end = [this, held](End how) {
            std::lock_guard<std::mutex> lock(_heldMutex);
            if (held->end == End::Held) {
                held->end = how;
            }
            _changed.notify_all();
        };
        std::unique_ptr<ConnectionWakes::Registration> answer;
        if (loss != nullptr) {
            answer = ConnectionWakes::WakeOnAnswer(*loss, [end] { end(End::Answered); });
        }
        {
            const std::unique_ptr<Processor::ShutdownWake> stop =
                processor.WakeOnShutdown([end] { end(End::Shutdown); });
            std::unique_lock<std::mutex> lock(_heldMutex);
            _changed.wait(lock, [&] { return held->end != End::Held; });
        }
        return processor.MustShutdown();
    }

    std::mutex _heldMutex;
    std::condition_variable _changed;
    std::vector<std::shared_ptr<Held>> _held;
};

}  // namespace timingtest
