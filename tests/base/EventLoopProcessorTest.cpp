/*
 * Runs an EventLoopProcessor's thread against callables and timers. It checks run order, that
 * queuing wakes a sleeping loop, how a full queue and a shut-down loop dispose of callables, and
 * that a due timer is not starved by a busy queue. Tracker wraps callables so a test can read
 * which ids ran and which were deleted without running. Both of its lists sit behind one mutex
 * because the loop thread and the test thread touch them. Most loops get an hour's maximum wait,
 * so a missed wake-up shows as a hang.
 */
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "base/EventLoopProcessor.h"
#include "base/Trace.h"
#include "base/ZynTimer.h"

using looptest::FunctionCallable;
using looptest::kHour;
using looptest::RunOnLoop;
using testsupport::LogCaptureTest;

namespace {

// Which tracked callables ran and which were deleted unrun, by id.
class Tracker {
public:
    // The run function and the deletion function share a flag. Deletion records the id only while
    // the flag is unset, so a callable that ran and was later deleted appears only in Ran. alsoRun
    // lets a test add work, such as opening a latch.
    Callable* Make(int id, std::function<void()> alsoRun = {}) {
        auto ran = std::make_shared<bool>(false);
        return new FunctionCallable(
            [this, id, ran, alsoRun] {
                *ran = true;
                Add(_ran, id);
                if (alsoRun) {
                    alsoRun();
                }
            },
            [this, id, ran] {
                if (!*ran) {
                    Add(_deletedUnrun, id);
                }
            });
    }
    std::vector<int> Ran() const { return Get(_ran); }
    std::vector<int> DeletedUnrun() const { return Get(_deletedUnrun); }

private:
    void Add(std::vector<int>& list, int id) {
        std::lock_guard<std::mutex> lock(_mutex);
        list.push_back(id);
    }
    std::vector<int> Get(const std::vector<int>& list) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return list;
    }
    mutable std::mutex _mutex;
    std::vector<int> _ran;
    std::vector<int> _deletedUnrun;
};

void StopLoop(EventLoopProcessor& loop) {
    loop.Shutdown();
    EXPECT_TRUE(loop.WaitShutdownCompletion());
}

using EventLoopProcessorTest = LogCaptureTest;

// Queue size is read inside each callable, so it counts what is still waiting. Callable 0 sees 1
// and 2; callable 1 records before it queues 3, so it sees only 2. Callable 2 sees only 3, and 3
// sees nothing.
TEST_F(EventLoopProcessorTest, CallablesRunInQueueOrderOneATurnOnTheLoopThread) {
    EventLoopProcessor loop("loop", kHour);
    std::vector<std::pair<int, size_t>> seen;  // id, callables still queued while it ran
    std::thread::id loopThread;
    std::latch done(1);
    auto record = [&](int id) {
        seen.emplace_back(id, loop.GetQueueSize());
        loopThread = std::this_thread::get_id();
    };
    loop.QueueCallable(new FunctionCallable([&] { record(0); }));
    loop.QueueCallable(new FunctionCallable([&] {
        record(1);
        // Queued from the loop itself: runs after everything queued before.
        loop.QueueCallable(new FunctionCallable([&] {
            record(3);
            done.count_down();
        }));
    }));
    loop.QueueCallable(new FunctionCallable([&] { record(2); }));
    ASSERT_TRUE(loop.Startup());
    done.wait();
    StopLoop(loop);

    const std::vector<std::pair<int, size_t>> expected{{0, 2}, {1, 1}, {2, 1}, {3, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_NE(loopThread, std::this_thread::get_id());
}

TEST_F(EventLoopProcessorTest, CallableQueuedWhileTheLoopSleepsRunsPromptly) {
    // With an hour's maximum wait, a missed wake-up hangs the test.
    EventLoopProcessor loop("sleepy", kHour);
    ASSERT_TRUE(loop.Startup());
    for (int i = 0; i < 200; ++i) {
        RunOnLoop(loop, [] {});
    }
    StopLoop(loop);
}

TEST_F(EventLoopProcessorTest, IdleLoopShutsDownWithoutWaitingOutItsSleep) {
    EventLoopProcessor loop("idle", kHour);
    ASSERT_TRUE(loop.Startup());
    RunOnLoop(loop, [] {});  // the thread goes back to its wait
    StopLoop(loop);
    EXPECT_EQ(log.Count("idle done"), 1u);
}

// The queue is filled to kMaxQueueSize before start, so nothing leaves it. The unnamed first
// callable's deletion check proves it is deleted after the newcomer was added. Then id 1 is handed
// back and id 2 is dropped. The run goes from 3 to limit + 2, which is limit callables.
TEST_F(EventLoopProcessorTest, FullQueueDropsTheOldestCallable) {
    const int limit = static_cast<int>(EventLoopProcessor::kMaxQueueSize);
    auto loop = std::make_unique<EventLoopProcessor>("full", kHour);
    Tracker tracker;
    // The oldest callable's destructor takes the queue mutex: it must run after that is released.
    loop->QueueCallable(new FunctionCallable([] {}, [&] { EXPECT_EQ(loop->GetQueueSize(), size_t(limit)); }));
    for (int id = 1; id < limit; ++id) {
        loop->QueueCallable(tracker.Make(id));
    }
    EXPECT_EQ(loop->GetQueueSize(), size_t(limit));
    EXPECT_EQ(log.Lines().size(), 0u);

    loop->QueueCallable(tracker.Make(limit));
    EXPECT_EQ(log.Count(TRACE_ERROR, "Reached max event queue size of 100000. Dropping older event."), 1u);
    EXPECT_EQ(log.AssertionCount("false"), 1u);
    EXPECT_EQ(loop->GetQueueSize(), size_t(limit));

    // The variant for callers holding their own lock hands the dropped callable back.
    Callable* dropped = nullptr;
    EXPECT_TRUE(loop->TryQueueCallable(tracker.Make(limit + 1), dropped));
    ASSERT_NE(dropped, nullptr);
    EXPECT_TRUE(tracker.DeletedUnrun().empty());
    delete dropped;
    EXPECT_EQ(tracker.DeletedUnrun(), std::vector<int>{1});
    EXPECT_EQ(loop->GetQueueSize(), size_t(limit));

    std::latch done(1);
    loop->QueueCallable(tracker.Make(limit + 2, [&] { done.count_down(); }));  // drops id 2
    ASSERT_TRUE(loop->Startup());
    done.wait();
    StopLoop(*loop);
    const auto ran = tracker.Ran();
    ASSERT_EQ(ran.size(), size_t(limit));
    EXPECT_EQ(ran.front(), 3);
    EXPECT_EQ(ran.back(), limit + 2);
    EXPECT_EQ(tracker.DeletedUnrun(), (std::vector<int>{1, 2}));
}

// The first callable holds the loop thread, so ids 1 to 3 are still queued at Shutdown. They never
// run, and they are deleted only when the processor is destroyed, after 4 and 5.
TEST_F(EventLoopProcessorTest, AfterShutdownNoQueuedCallableRunsAndAllAreDeleted) {
    auto loop = std::make_unique<EventLoopProcessor>("stopping", kHour);
    Tracker tracker;
    std::latch started(1), release(1);
    ASSERT_TRUE(loop->Startup());
    loop->QueueCallable(new FunctionCallable([&] {
        started.count_down();
        release.wait();
    }));
    started.wait();
    for (int id = 1; id <= 3; ++id) {
        loop->QueueCallable(tracker.Make(id));
    }
    loop->Shutdown();
    release.count_down();
    EXPECT_TRUE(loop->WaitShutdownCompletion());
    EXPECT_TRUE(tracker.Ran().empty());
    EXPECT_TRUE(tracker.DeletedUnrun().empty());  // still queued

    // Refused at once; the deletion runs outside the queue mutex.
    loop->QueueCallable(new FunctionCallable([] {}, [&] { EXPECT_EQ(loop->GetQueueSize(), 3u); }));
    loop->QueueCallable(tracker.Make(4));
    EXPECT_EQ(tracker.DeletedUnrun(), std::vector<int>{4});
    Callable* refused = tracker.Make(5);
    Callable* dropped = nullptr;
    // Refusal returns false and drops nothing. The callable stays the caller's, which must delete
    // it.
    EXPECT_FALSE(loop->TryQueueCallable(refused, dropped));
    EXPECT_EQ(dropped, nullptr);
    EXPECT_EQ(tracker.DeletedUnrun(), std::vector<int>{4});  // still the caller's
    delete refused;

    loop.reset();
    EXPECT_TRUE(tracker.Ran().empty());
    EXPECT_EQ(tracker.DeletedUnrun(), (std::vector<int>{4, 5, 1, 2, 3}));
    // Each captured line must mention the loop's name.
    EXPECT_EQ(log.Lines().size(), log.CountContaining("stopping")) << log.Dump();
}

struct Idle {
    void OnTimer(ZynTimerBase&) {}
};

// The clock always reads 0, so the hour-away timer is never due. With a maximum wait of 1 the loop
// keeps waking idle, and the latch opens after five clock reads, meaning several waits.
TEST_F(EventLoopProcessorTest, WithNothingDueTheLoopWakesAtItsMaximumWait) {
    std::atomic<int> clockReads{0};
    std::latch severalWaits(5);
    auto clock = [&]() -> uint64_t {
        if (++clockReads <= 5) {
            severalWaits.count_down();
        }
        return 0;
    };
    EventLoopProcessor loop("poller", 1, clock);
    // A timer an hour away; each wait of the loop reads the clock once to learn that.
    Idle idle;
    ZynTimer<Idle> far(kHour, false, &loop, &idle, &Idle::OnTimer);
    far.Start();
    ASSERT_TRUE(loop.Startup());
    severalWaits.wait();
    RunOnLoop(loop, [] {});
    StopLoop(loop);
}

// A timer that falls due while callables keep the queue busy fires between them: each callable
// here queues the next before it ends, so that the queue is never empty when the loop takes one.
TEST_F(EventLoopProcessorTest, ADueTimerFiresWhileCallablesKeepTheQueueBusy) {
    looptest::FakeClock clock;
    EventLoopProcessor loop("busy", kHour, clock.AsClock());
    struct Due {
        std::atomic<bool> fired{false};
        void OnTimer(ZynTimerBase&) { fired = true; }
    } due;
    ZynTimer<Due> timer(1000, false, &loop, &due, &Due::OnTimer);
    timer.Start();
    std::atomic<int> ran{0};
    std::latch chainEnded(1);
    std::function<void()> next = [&] {
        if (due.fired || ++ran >= 1000) {
            chainEnded.count_down();
            return;
        }
        loop.QueueCallable(new FunctionCallable(next));
    };
    loop.QueueCallable(new FunctionCallable(next));
    // The clock moves before start, so the timer is already due at the first callable. The 1000
    // cap ends the chain if the timer never fires; ran at most 1 shows it fired after one callable
    // at most.
    clock.Advance(1000);
    ASSERT_TRUE(loop.Startup());
    chainEnded.wait();
    EXPECT_TRUE(due.fired) << "the timer waited for an empty queue";
    EXPECT_LE(ran.load(), 1);
    StopLoop(loop);
}

}  // namespace
