#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "base/EventLoopProcessor.h"
#include "base/ZynTimer.h"
#include "base/ZynTimerExecuter.h"

using looptest::Counter;
using looptest::FakeClock;
using looptest::FunctionCallable;
using looptest::kHour;
using looptest::RunOnLoop;
using testsupport::LogCaptureTest;

namespace {

// A loop that only keeps timers, driven by hand: the tests call ExecuteTimers themselves.
class ManualLoop : public EventLoopInterface {
public:
    explicit ManualLoop(FakeClock& clock) : timers(clock.AsClock()) {}
    void QueueCallable(Callable* callable) override { delete callable; }
    void* AddTimer(ZynTimerBase* timer) override {
        timers.AddTimer(timer);
        return nullptr;
    }
    void RemoveTimer(ZynTimerBase* timer, void*) override { timers.RemoveTimer(timer); }
    ZynTimerExecuter timers;
};

// A timer owner whose callback does what the test asks, on the owner's single timer member.
class Owner {
public:
    explicit Owner(EventLoopInterface& loop) : _loop(loop) {}
    ~Owner() { delete timer; }

    ZynTimer<Owner>* Arm(uint32_t interval, bool periodic = false) {
        delete timer;
        timer = new ZynTimer<Owner>(interval, periodic, &_loop, this, &Owner::OnTimer);
        timer->Start();
        return timer;
    }
    void OnTimer(ZynTimerBase& fired) {
        ++fires;
        EXPECT_EQ(&fired, timer);
        if (onFire) {
            onFire();
        }
    }

    ZynTimer<Owner>* timer = nullptr;
    int fires = 0;
    std::function<void()> onFire;

private:
    EventLoopInterface& _loop;
};

class ZynTimerTest : public LogCaptureTest {
protected:
    FakeClock clock;
    ManualLoop loop{clock};
};

TEST_F(ZynTimerTest, OneShotFiresOnceWhenItsDeadlineHasCome) {
    Owner owner(loop);
    EXPECT_EQ(loop.timers.GetTimeToNextTimer(), ZynTimerExecuter::kNoTimer);
    owner.Arm(100);
    EXPECT_TRUE(owner.timer->IsRegistered());
    EXPECT_EQ(loop.timers.GetTimeToNextTimer(), 100u);

    clock.Advance(99);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 0u);
    EXPECT_EQ(loop.timers.GetTimeToNextTimer(), 1u);
    clock.Advance(1);
    EXPECT_EQ(loop.timers.GetTimeToNextTimer(), 0u);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 1u);
    EXPECT_EQ(owner.fires, 1);
    EXPECT_EQ(loop.timers.GetEntryCount(), 0u);
    clock.Advance(1000);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 0u);

    // A fired one-shot timer stays registered: starting it again only logs.
    EXPECT_TRUE(owner.timer->IsRegistered());
    owner.timer->Start();
    EXPECT_EQ(log.AssertionCount("!_registered"), 1u);
    EXPECT_EQ(loop.timers.GetEntryCount(), 0u);
}

TEST_F(ZynTimerTest, PeriodicTimerCountsItsIntervalFromTheEndOfItsCallback) {
    Owner owner(loop);
    owner.onFire = [&] { clock.Advance(10); };  // the callback takes 10 ms
    owner.Arm(50, /*periodic=*/true);
    clock.Advance(50);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 1u);
    EXPECT_EQ(loop.timers.GetTimeToNextTimer(), 50u);
    clock.Advance(49);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 0u);
    clock.Advance(1);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 1u);
    EXPECT_EQ(owner.fires, 2);

    delete owner.timer;  // cancels it
    owner.timer = nullptr;
    EXPECT_EQ(loop.timers.GetEntryCount(), 0u);
    EXPECT_EQ(loop.timers.GetTimeToNextTimer(), ZynTimerExecuter::kNoTimer);
}

TEST_F(ZynTimerTest, CallbackReplacingItsOwnTimer) {
    Owner owner(loop);
    owner.onFire = [&] {
        if (owner.fires < 3) {
            owner.Arm(100);  // deletes the timer whose callback is running
        }
    };
    owner.Arm(100);
    for (int round = 1; round <= 3; ++round) {
        clock.Advance(100);
        EXPECT_EQ(loop.timers.ExecuteTimers(), 1u) << round;
        EXPECT_EQ(owner.fires, round);
        // The emptied entry is purged; only the new timer remains, with its own deadline.
        EXPECT_EQ(loop.timers.GetEntryCount(), round < 3 ? 1u : 0u);
        if (round < 3) {
            EXPECT_EQ(loop.timers.GetTimeToNextTimer(), 100u);
        }
    }
    clock.Advance(1000);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 0u);
}

TEST_F(ZynTimerTest, CallbackDeletingItsOwnPeriodicTimerStopsIt) {
    Owner owner(loop);
    owner.onFire = [&] {
        delete owner.timer;
        owner.timer = nullptr;
    };
    owner.Arm(10, /*periodic=*/true);
    clock.Advance(10);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 1u);
    EXPECT_EQ(loop.timers.GetEntryCount(), 0u);
    clock.Advance(10);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 0u);
    EXPECT_EQ(owner.fires, 1);
}

TEST_F(ZynTimerTest, TimerStartedInsideACallbackFiresInThatPassOnlyWhenAlreadyDue) {
    Owner first(loop), due(loop), later(loop);
    first.onFire = [&] {
        due.Arm(0);
        later.Arm(5);
    };
    first.Arm(20);
    clock.Advance(20);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 2u);
    EXPECT_EQ(due.fires, 1);
    EXPECT_EQ(later.fires, 0);
    clock.Advance(5);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 1u);
    EXPECT_EQ(later.fires, 1);
}

TEST_F(ZynTimerTest, CallbackDeletingAnotherDueTimerKeepsItFromFiring) {
    Owner a(loop), b(loop), c(loop);
    a.onFire = [&] {
        delete b.timer;
        b.timer = nullptr;
    };
    a.Arm(30);
    b.Arm(30);
    c.Arm(10);  // earliest of the three, whatever the order of registration
    EXPECT_EQ(loop.timers.GetTimeToNextTimer(), 10u);
    clock.Advance(30);
    EXPECT_EQ(loop.timers.ExecuteTimers(), 2u);
    EXPECT_EQ(a.fires, 1);
    EXPECT_EQ(b.fires, 0);
    EXPECT_EQ(c.fires, 1);
    EXPECT_EQ(loop.timers.GetEntryCount(), 0u);
}

// Timers on a running event-loop processor: armed and deleted on the loop's thread.
class LoopTimerOwner : public Owner {
public:
    LoopTimerOwner(EventLoopInterface& loop, Counter& fired) : Owner(loop), _fired(fired) {
        onFire = [this] {
            threads.push_back(std::this_thread::get_id());
            _fired.Increment();
        };
    }
    std::vector<std::thread::id> threads;

private:
    Counter& _fired;
};

TEST_F(ZynTimerTest, TimersFireOnTheLoopThread) {
    FakeClock loopClock;
    EventLoopProcessor processor("timers", kHour, loopClock.AsClock());
    ASSERT_TRUE(processor.Startup());
    Counter oneShotFired, periodicFired;
    LoopTimerOwner oneShot(processor, oneShotFired), periodic(processor, periodicFired);
    RunOnLoop(processor, [&] {
        oneShot.Arm(500);
        periodic.Arm(1000, /*periodic=*/true);
    });
    // After moving the clock, a queued callable wakes the loop, which then looks at its timers.
    auto advance = [&](uint64_t ms) {
        loopClock.Advance(ms);
        processor.QueueCallable(new FunctionCallable([] {}));
    };
    // A callback has run, but its pass may not be over: let the loop finish it before the clock
    // moves on, since a periodic timer takes its next deadline after its callback.
    auto awaitFire = [&](Counter& fired, int count) {
        fired.WaitFor(count);
        RunOnLoop(processor, [] {});
    };
    advance(500);
    awaitFire(oneShotFired, 1);
    advance(500);
    awaitFire(periodicFired, 1);
    advance(1000);
    awaitFire(periodicFired, 2);
    processor.Shutdown();
    EXPECT_TRUE(processor.WaitShutdownCompletion());
    EXPECT_EQ(oneShot.fires, 1);
    EXPECT_EQ(periodic.fires, 2);
    for (const auto& id : oneShot.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    // The loop thread has been joined: the owners may delete their timers here.
}

// Arms its first timer in Initialize, then a new one from each callback, on the real clock.
class RearmingLoop : public EventLoopProcessor {
public:
    RearmingLoop() : EventLoopProcessor("rearming"), owner(*this) {
        owner.onFire = [this] {
            fired.Increment();
            if (owner.fires < 3) {
                owner.Arm(2);
            }
        };
    }
    bool Initialize() override {
        owner.Arm(1);
        return EventLoopProcessor::Initialize();
    }
    Counter fired;
    Owner owner;
};

TEST_F(ZynTimerTest, ReArmedOneShotTimersOnTheMonotonicClock) {
    RearmingLoop processor;
    ASSERT_TRUE(processor.Startup());
    processor.fired.WaitFor(3);
    processor.Shutdown();
    EXPECT_TRUE(processor.WaitShutdownCompletion());
    EXPECT_EQ(processor.owner.fires, 3);
}

}  // namespace
