// Shared pieces of the engine processor tests: a timing seam that records waits and moves its own
// clock instead of sleeping, a scratch library database with a configuration pointed at a fresh
// fake service, and a counter of the critical-error signal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../base/SignalTestSupport.h"
#include "../library/FileDatabaseTestSupport.h"
#include "FakeService.h"
#include "base/EngineTiming.h"
#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/SignalSlot.h"

namespace enginetest {

// Waits (a hang check: 60 real seconds at most) until the condition holds, looking every 10 ms.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Records every wait, advances its clock by it and draws from a seeded generator.
class FakeTiming : public EngineTiming {
public:
    explicit FakeTiming(unsigned seed = 7) : _generator(seed) {}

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
    // Runs after each wait was recorded (for example to shut the processor down).
    std::function<void(int64_t)> onWait;

private:
    std::mutex _mutex;
    std::mt19937 _generator;
};

// Counts PeerSignals::criticalError.
class CriticalErrorCounter {
public:
    CriticalErrorCounter() {
        _connectors.Connect<Connector1>(ThePeerSignals.criticalError, &CriticalErrorCounter::Slot);
    }
    ~CriticalErrorCounter() {
        _connectors.DisconnectAll();
        loop.DeleteAll();
    }
    int Count() {
        loop.RunAll();
        return _count;
    }

private:
    void Slot(PeerSignals::CriticalError) { ++_count; }
    signaltest::ManualLoop loop;
    int _count = 0;
    ConnectorGroup<CriticalErrorCounter> _connectors{this, &loop};
};

// A scratch library database, the configuration pointed at a fake service, and a fake timing.
class EngineTest : public librarytest::FileDatabaseTest {
protected:
    void SetUp() override {
        librarytest::FileDatabaseTest::SetUp();
        fake = std::make_unique<fakeservice::FakeService>(serviceFolder.Path());
        config.config._configXml = fake->Config();
        config.config._machineIdentifier = ZynUtf8String("machine-7");
        config.config.SetCurrentSID(ZynUtf8String("sid-one"));
        // The service knows the SID and the machine the configuration holds.
        auto lock = fake->library().Lock();
        fake->library().account.sid = "sid-one";
        fake->library().machineId = "machine-7";
    }
    void TearDown() override { fake->Stop(); }

    testsupport::ScratchFolder serviceFolder;
    std::unique_ptr<fakeservice::FakeService> fake;
    std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>();
};

}  // namespace enginetest
