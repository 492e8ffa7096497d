// A timing for tests that makes no wait: each wait is recorded, moves the clock on by its seconds
// and runs the test's hook (on the waiting thread) before it answers whether the processor must
// shut down; random draws come from a seeded generator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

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

}  // namespace timingtest
