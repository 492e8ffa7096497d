// The signal library on event-loop processors: delivery across threads, to the emitter's own loop,
// and to a loop that shuts down.
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "SignalTestSupport.h"
#include "base/EventLoopProcessor.h"
#include "base/SignalSlot.h"

using looptest::kHour;
using looptest::RunOnLoop;
using signaltest::CountedPayload;

namespace {

// Deliveries run on a loop thread while the test thread reads the results, so each delivery is
// recorded under the mutex; onPayload lets a test count down a latch per delivery.
class LoopReceiver {
public:
    // Slots connected through this group run on the given loop.
    explicit LoopReceiver(EventLoopInterface* loop) : connectors(this, loop) {}

    void OnPayload(const CountedPayload& payload) {
        std::lock_guard<std::mutex> lock(_mutex);
        values.push_back(payload.Value());
        threads.push_back(std::this_thread::get_id());
        // The hook runs while the non-recursive mutex is held, so it must not call Values().
        if (onPayload) {
            onPayload();
        }
    }
    // Taking the payload by value makes a Connector1 connection copy it once more per call before
    // forwarding.
    void OnPayloadCopy(CountedPayload payload) { OnPayload(payload); }
    std::vector<int> Values() {
        std::lock_guard<std::mutex> lock(_mutex);
        return values;
    }

    std::function<void()> onPayload;
    std::vector<int> values;
    std::vector<std::thread::id> threads;
    ConnectorGroup<LoopReceiver> connectors;

private:
    std::mutex _mutex;
};

// TearDown requires every payload to be freed and no library assertion to be logged.
class SignalLoopTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override { CountedPayload::Reset(); }
    void TearDown() override {
        EXPECT_EQ(0, CountedPayload::Live());
        EXPECT_EQ(0u, log.CountContaining("Assertion failure")) << log.Dump();
    }

    static void Stop(EventLoopProcessor& loop) {
        loop.Shutdown();
        EXPECT_TRUE(loop.WaitShutdownCompletion());
    }

    Signal<CountedPayload> signal;
};

// After Shutdown the loop refuses callables: the emission's single copy is freed before emit
// returns, nothing is queued, and the receiver stays connected with 1 ref.
TEST_F(SignalLoopTest, EmittingToAProcessorThatShutsDownFreesTheCallAtOnce) {
    EventLoopProcessor loop("receiver", kHour);
    ASSERT_TRUE(loop.Startup());
    LoopReceiver receiver(&loop);
    receiver.connectors.Connect<Connector1ByRef>(signal, &LoopReceiver::OnPayload);
    loop.Shutdown();

    EmitSignal1(signal, CountedPayload(1));

    EXPECT_EQ(1, CountedPayload::copies.load());
    EXPECT_EQ(0, CountedPayload::Live()) << "refused delivery freed before emit returned";
    EXPECT_EQ(0u, loop.GetQueueSize());
    EXPECT_TRUE(loop.WaitShutdownCompletion());
    EXPECT_TRUE(receiver.Values().empty());
    EXPECT_EQ(1u, signal.GetList()->GetConnectorRefCount());
}

// Emitting from the loop's own thread only queues the delivery. seenWhenEmitReturned starts at 1,
// so it reads 0 only if the lambda ran and saw no delivery yet.
TEST_F(SignalLoopTest, EmittingToTheEmittersOwnLoopReturnsBeforeTheSlotRuns) {
    EventLoopProcessor loop("own", kHour);
    ASSERT_TRUE(loop.Startup());
    LoopReceiver receiver(&loop);
    std::latch delivered(1);
    receiver.onPayload = [&] { delivered.count_down(); };
    std::thread::id loopThread;
    size_t seenWhenEmitReturned = 1;
    RunOnLoop(loop, [&] {
        loopThread = std::this_thread::get_id();
        receiver.connectors.Connect<Connector1ByRef>(signal, &LoopReceiver::OnPayload);
        EmitSignal1(signal, CountedPayload(5));
        seenWhenEmitReturned = receiver.Values().size();
    });
    // The slot runs after the RunOn callable, so the test waits for it before reading results.
    delivered.wait();

    EXPECT_EQ(0u, seenWhenEmitReturned);
    EXPECT_EQ(std::vector<int>{5}, receiver.Values());
    EXPECT_EQ(loopThread, receiver.threads.at(0));
    // The connections are torn down on the loop thread, which is where their slots run.
    RunOnLoop(loop, [&] { receiver.connectors.DisconnectAll(); });
    Stop(loop);
}

TEST_F(SignalLoopTest, ManyEmittersAndChangingReceiversOnTwoLoops) {
    constexpr int kEmitters = 4;
    constexpr int kPerEmitter = 2000;
    auto steadyLoopOwner = std::make_unique<EventLoopProcessor>("steady", kHour);
    auto changingLoopOwner = std::make_unique<EventLoopProcessor>("changing", kHour);
    EventLoopProcessor& steadyLoop = *steadyLoopOwner;
    EventLoopProcessor& changingLoop = *changingLoopOwner;
    ASSERT_TRUE(steadyLoop.Startup());
    ASSERT_TRUE(changingLoop.Startup());

    // The steady receiver gets everything, in each emitter's order.
    std::latch allDelivered(kEmitters * kPerEmitter);
    // Held by unique_ptr so it can be destroyed after its loop has stopped.
    auto steady = std::make_unique<LoopReceiver>(&steadyLoop);
    steady->onPayload = [&] { allDelivered.count_down(); };
    RunOnLoop(steadyLoop, [&] { steady->connectors.Connect<Connector1ByRef>(signal, &LoopReceiver::OnPayload); });

    // Receivers on the other loop come and go (on their own loop thread) while emissions arrive.
    std::unique_ptr<LoopReceiver> changing;
    std::atomic<bool> emittersDone(false);
    std::latch changingStarted(1);
    // Runs at least 20 cycles and keeps going until the emitters finish. Each cycle builds a
    // receiver with two connections and destroys it, both on the changing loop's thread. The latch
    // opens at the start of cycle 1, after one full cycle is done.
    std::thread changer([&] {
        for (int cycle = 0; cycle < 20 || !emittersDone.load(); ++cycle) {
            if (cycle == 1) {
                changingStarted.count_down();
            }
            RunOnLoop(changingLoop, [&] {
                changing = std::make_unique<LoopReceiver>(&changingLoop);
                changing->connectors.Connect<Connector1>(signal, &LoopReceiver::OnPayloadCopy);
                changing->connectors.Connect<Connector1ByRef>(signal, &LoopReceiver::OnPayload);
            });
            RunOnLoop(changingLoop, [&] { changing.reset(); });
        }
    });

    changingStarted.wait();
    std::vector<std::thread> emitters;
    for (int e = 0; e < kEmitters; ++e) {
        emitters.emplace_back([&, e] {
            for (int i = 0; i < kPerEmitter; ++i) {
                // The emitter sits in the hundred-thousands and the index below them, e.g. emitter
                // 2, i 15 gives 200015; 2000 per emitter never reaches 100000.
                EmitSignal1(signal, CountedPayload(e * 100000 + i));
            }
        });
    }
    for (std::thread& emitter : emitters) {
        emitter.join();
    }
    emittersDone = true;
    changer.join();
    // Counts only the steady receiver's deliveries: 4 times 2000 gives 8000.
    allDelivered.wait();

    // next[e] is the index expected next from emitter e, so values arriving out of order or
    // skipped fail; at the end every entry must be 2000.
    std::vector<int> next(kEmitters, 0);
    for (int value : steady->Values()) {
        const int emitter = value / 100000;
        EXPECT_EQ(next[emitter], value % 100000) << "emitter " << emitter;
        next[emitter] = value % 100000 + 1;
    }
    EXPECT_EQ(std::vector<int>(kEmitters, kPerEmitter), next);

    Stop(steadyLoop);
    Stop(changingLoop);
    steady.reset();  // after its loop stopped running callables
    // Deliveries still queued on the stopped loops go with them, and with them the last refs.
    steadyLoopOwner.reset();
    changingLoopOwner.reset();
    EXPECT_EQ(0u, signal.GetList()->GetConnectorRefCount());
}

}  // namespace
