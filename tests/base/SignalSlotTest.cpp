/*
 * Exercises the signal library against ManualLoop, where queued deliveries wait until the test
 * runs or deletes them, and against CountedPayload, whose counters show how many copies each
 * emission makes and when the last one is freed. The tests check delivery order, copy counts for
 * by-reference and by-value slots, and what happens when a loop refuses or drops calls or has no
 * loop at all. They also follow the connector ref count on the signal's list across disconnects,
 * destroyed groups and a signal removed while deliveries are still queued. Debug builds also check
 * the rule about which thread may destroy a connection.
 */
#include "base/SignalSlot.h"

#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "SignalTestSupport.h"

using signaltest::CountedPayload;
using signaltest::ManualLoop;

namespace {

// Records what its slots received, with the address of the payload for the by-reference slots.
class Receiver {
public:
    // A null loop makes the slots run on the emitting thread, as the no-loop test shows.
    explicit Receiver(EventLoopInterface* loop) : connectors(this, loop) {}

    void ByRef(const CountedPayload& payload) {
        values.push_back(payload.Value());
        // Keeping the address lets a test prove that several deliveries of one emission point at
        // the same payload object.
        addresses.push_back(&payload);
    }
    void ByValue(CountedPayload payload) { values.push_back(payload.Value()); }
    void First(const CountedPayload& payload) { tagged.emplace_back("first", payload.Value()); }
    void Second(const CountedPayload& payload) { tagged.emplace_back("second", payload.Value()); }
    void Pair(int number, const CountedPayload& payload) {
        tagged.emplace_back(std::to_string(number), payload.Value());
    }
    void NoArgument() { ++calls; }

    std::vector<int> values;
    std::vector<const CountedPayload*> addresses;
    std::vector<std::pair<std::string, int>> tagged;
    int calls = 0;
    ConnectorGroup<Receiver> connectors;
};

// SetUp zeroes the payload counters so each test's copy counts start at 0.
class SignalSlotTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override { CountedPayload::Reset(); }
    void TearDown() override {
        // Every test frees whatever it created, and no library assertion fired.
        EXPECT_EQ(0, CountedPayload::Live());
        EXPECT_EQ(0u, log.CountContaining("Assertion failure")) << log.Dump();
    }

    ManualLoop loop;
};

// Even with no connection left, the emission still takes its one copy of the payload, and frees it
// before EmitSignal1 returns.
TEST_F(SignalSlotTest, EmissionWithoutConnectionIsFreedBeforeEmitReturns) {
    Signal<CountedPayload> signal;
    Receiver receiver(&loop);
    receiver.connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);
    receiver.connectors.DisconnectAll();

    EmitSignal1(signal, CountedPayload(7));

    EXPECT_EQ(1, CountedPayload::copies.load());
    EXPECT_EQ(0, CountedPayload::Live());
    EXPECT_EQ(0u, loop.Size());
}

// Three connections on two loops share a single emission copy; each queued delivery holds it, so
// it lives until the last delivery on either loop has run.
TEST_F(SignalSlotTest, OnePayloadCopyPerEmissionSharedByItsDeliveries) {
    Signal<CountedPayload> signal;
    ManualLoop otherLoop;
    Receiver first(&loop);
    Receiver second(&loop);
    Receiver third(&otherLoop);
    for (Receiver* receiver : {&first, &second, &third}) {
        receiver->connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);
    }

    {
        CountedPayload payload(42);
        EmitSignal1(signal, payload);
    }
    // The emitter's copy went with its scope; the emission holds the only other one.
    EXPECT_EQ(1, CountedPayload::copies.load());
    EXPECT_EQ(1, CountedPayload::Live());
    EXPECT_TRUE(first.values.empty()) << "the emitter must not run a queued slot";

    // Two deliveries on this loop run, but the one queued on otherLoop keeps the emission, so one
    // payload is still live.
    EXPECT_EQ(2, loop.RunAll());
    EXPECT_EQ(1, CountedPayload::Live()) << "the last delivery still holds the emission";
    EXPECT_EQ(1, otherLoop.RunAll());

    EXPECT_EQ(1, CountedPayload::copies.load());
    EXPECT_EQ(0, CountedPayload::Live());
    ASSERT_EQ(1u, third.addresses.size());
    // Equal addresses show all three slots saw the same object, not copies of it.
    EXPECT_EQ(first.addresses[0], second.addresses[0]);
    EXPECT_EQ(first.addresses[0], third.addresses[0]);
    EXPECT_EQ(std::vector<int>{42}, third.values);
}

// A by-value slot copies from the emission at each call: one copy for the emission plus one per
// call, so 3 for two connections.
TEST_F(SignalSlotTest, ByValueSlotCopiesOnceMoreWhenCalled) {
    Signal<CountedPayload> signal;
    Receiver receiver(&loop);
    receiver.connectors.Connect<Connector1>(signal, &Receiver::ByValue);
    receiver.connectors.Connect<Connector1>(signal, &Receiver::ByValue);

    EmitSignal1(signal, CountedPayload(3));
    EXPECT_EQ(1, CountedPayload::copies.load());
    loop.RunAll();

    EXPECT_EQ(3, CountedPayload::copies.load());  // the emission's, then one per by-value call
    EXPECT_EQ((std::vector<int>{3, 3}), receiver.values);
}

// Deliveries follow connection order within each emission: Second was connected first, so each
// emission gives "second" before "first".
TEST_F(SignalSlotTest, ReceiverConnectedTwiceGetsTwoDeliveriesInConnectionOrder) {
    Signal<CountedPayload> signal;
    Receiver receiver(&loop);
    receiver.connectors.Connect<Connector1ByRef>(signal, &Receiver::Second);
    receiver.connectors.Connect<Connector1ByRef>(signal, &Receiver::First);

    EmitSignal1(signal, CountedPayload(1));
    EmitSignal1(signal, CountedPayload(2));
    EXPECT_EQ(4, loop.RunAll());

    const std::vector<std::pair<std::string, int>> expected = {
        {"second", 1}, {"first", 1}, {"second", 2}, {"first", 2}};
    EXPECT_EQ(expected, receiver.tagged);
}

// Only the payload is copied, once, for the emission; the int argument does not touch the
// counters.
TEST_F(SignalSlotTest, TwoArgumentsAndNoArgumentReachTheirSlots) {
    Signal<int, CountedPayload> pairSignal;
    Signal<> plainSignal;
    Receiver receiver(&loop);
    receiver.connectors.Connect<Connector2ValueAndRef>(pairSignal, &Receiver::Pair);
    receiver.connectors.Connect<Connector0>(plainSignal, &Receiver::NoArgument);
    // The full connector class names the same connection.
    receiver.connectors.Connect<Connector0<Receiver>>(plainSignal, &Receiver::NoArgument);

    EmitSignal2(pairSignal, 5, CountedPayload(9));
    EmitSignal0(plainSignal);
    loop.RunAll();

    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"5", 9}}), receiver.tagged);
    EXPECT_EQ(2, receiver.calls);
    EXPECT_EQ(1, CountedPayload::copies.load());
}

// The group goes while three deliveries are queued; each RunOne then frees one emission, so Live
// drops from 3 to 1 after two runs and to 0 after the third.
TEST_F(SignalSlotTest, GroupDestroyedWithDeliveriesQueuedRunsNoSlotAndFreesEverything) {
    Signal<CountedPayload> signal;
    auto receiver = std::make_unique<Receiver>(&loop);
    receiver->connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);
    for (int i = 0; i < 3; ++i) {
        EmitSignal1(signal, CountedPayload(i));
    }
    EXPECT_EQ(3, CountedPayload::Live());

    receiver.reset();
    // The connection's ref stays until its last queued delivery is done.
    EXPECT_EQ(1u, signal.GetList()->GetConnectorRefCount());
    EXPECT_TRUE(loop.RunOne());
    EXPECT_TRUE(loop.RunOne());
    EXPECT_EQ(1u, signal.GetList()->GetConnectorRefCount());
    EXPECT_EQ(1, CountedPayload::Live());
    EXPECT_TRUE(loop.RunOne());
    EXPECT_EQ(0u, signal.GetList()->GetConnectorRefCount());
    EXPECT_EQ(0, CountedPayload::Live());
}

// DeleteAll frees both emissions without calling the slot, and the connection itself keeps its
// ref.
TEST_F(SignalSlotTest, DeliveriesDeletedUnrunReleaseTheirReferences) {
    Signal<CountedPayload> signal;
    Receiver receiver(&loop);
    receiver.connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);
    EmitSignal1(signal, CountedPayload(1));
    EmitSignal1(signal, CountedPayload(2));

    loop.DeleteAll();

    EXPECT_TRUE(receiver.values.empty());
    EXPECT_EQ(0, CountedPayload::Live());
    EXPECT_EQ(1u, signal.GetList()->GetConnectorRefCount());  // still connected
}

// The refused delivery is freed at once; the payload stays live only because the delivery queued
// on the live loop holds it.
TEST_F(SignalSlotTest, LoopThatRefusesFreesTheCallAtOnce) {
    Signal<CountedPayload> signal;
    ManualLoop closingLoop;
    Receiver live(&loop);
    Receiver closing(&closingLoop);
    live.connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);
    closing.connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);
    closingLoop.SetRefuse(true);

    EmitSignal1(signal, CountedPayload(4));
    EXPECT_EQ(1, CountedPayload::Live()) << "the delivery to the live loop still holds it";
    EXPECT_EQ(0u, closingLoop.Size());
    loop.RunAll();
    EXPECT_EQ(std::vector<int>{4}, live.values);

    // With the live receiver gone, the refused delivery is the only one, so the payload is freed
    // before emit returns.
    live.connectors.DisconnectAll();
    EmitSignal1(signal, CountedPayload(5));
    EXPECT_EQ(0, CountedPayload::Live()) << "only a refused delivery: freed before emit returns";
    EXPECT_TRUE(closing.values.empty());
}

// With room for one callable, ManualLoop drops the oldest whichever signal queued it; the dropped
// delivery is deleted, so Live stays at 1 and only value 3 reaches the slot.
TEST_F(SignalSlotTest, FullLoopDropsTheOldestDeliveryOfAnySignal) {
    Signal<CountedPayload> first;
    Signal<CountedPayload> second;
    Receiver receiver(&loop);
    receiver.connectors.Connect<Connector1ByRef>(first, &Receiver::ByRef);
    receiver.connectors.Connect<Connector1ByRef>(second, &Receiver::ByRef);
    loop.SetMaxSize(1);

    EmitSignal1(first, CountedPayload(1));
    EmitSignal1(second, CountedPayload(2));  // drops the delivery of the other signal
    EXPECT_EQ(1, CountedPayload::Live());
    EmitSignal1(second, CountedPayload(3));  // drops one of its own
    EXPECT_EQ(1, CountedPayload::Live());

    loop.RunAll();
    EXPECT_EQ(std::vector<int>{3}, receiver.values);
}

// Without a loop, the slot runs before EmitSignal1 returns, and the payload is freed by then.
TEST_F(SignalSlotTest, ConnectionWithoutLoopRunsOnTheEmittingThreadBeforeEmitReturns) {
    Signal<CountedPayload> signal;
    Receiver receiver(nullptr);
    receiver.connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);

    EmitSignal1(signal, CountedPayload(6));

    EXPECT_EQ(std::vector<int>{6}, receiver.values);
    EXPECT_EQ(0, CountedPayload::Live());
}

TEST_F(SignalSlotTest, DisconnectedConnectorStaysWithItsGroupAndReceivesNothing) {
    Signal<CountedPayload> signal;
    Receiver receiver(&loop);
    // Connect returns the connector, which stays owned by the group after Disconnect;
    // disconnecting takes its ref off the signal's list.
    Connector* connector = receiver.connectors.Connect<Connector1ByRef>(signal, &Receiver::ByRef);
    EmitSignal1(signal, CountedPayload(1));
    EXPECT_TRUE(connector->IsConnected());

    connector->Disconnect();
    EXPECT_FALSE(connector->IsConnected());
    connector->Disconnect();  // twice is harmless
    EmitSignal1(signal, CountedPayload(2));
    loop.RunAll();

    EXPECT_TRUE(receiver.values.empty());
    EXPECT_EQ(0u, signal.GetList()->GetConnectorRefCount());
}

// A pointer argument is handed on as is; the library neither copies nor deletes the object, so the
// test deletes it.
TEST_F(SignalSlotTest, PointerPayloadIsPassedOnAndNotDeleted) {
    struct Holder {
        void Take(CountedPayload* payload) { taken = payload; }
        CountedPayload* taken = nullptr;
    } holder;
    Signal<CountedPayload*> signal;
    ManualLoop pointerLoop;
    ConnectorGroup<Holder> group(&holder, &pointerLoop);
    group.Connect<Connector1>(signal, &Holder::Take);

    auto* payload = new CountedPayload(8);
    EmitSignal1(signal, payload);
    pointerLoop.RunAll();

    EXPECT_EQ(payload, holder.taken);
    EXPECT_EQ(1, CountedPayload::Live());
    delete holder.taken;  // the receiver owns it
}

// A list that reports its own deletion.
class ObservedList : public ConnectorRefList {
public:
    explicit ObservedList(bool* deleted) : _deleted(deleted) {}
    ~ObservedList() override { *_deleted = true; }

private:
    bool* _deleted;
};

struct OrphanCase {
    const char* name;
    int queuedBeforeRemoval;   // deliveries queued before the signal goes
    bool disconnectBeforeRun;  // the receiver goes before those deliveries run
};

// gtest calls this to print a parameter, so failures name the case.
void PrintTo(const OrphanCase& orphanCase, std::ostream* out) { *out << orphanCase.name; }

class SignalOrphanTest : public SignalSlotTest, public ::testing::WithParamInterface<OrphanCase> {};

// The list and connector are built by hand, and each emission is allocated with new and passed to
// emitSignal; Live is 0 at the end, so the emissions are freed.
TEST_P(SignalOrphanTest, ListOutlivesItsSignalUntilTheLastRefGoes) {
    const OrphanCase& param = GetParam();
    bool deleted = false;
    ConnectorRefList* list = new ObservedList(&deleted);
    Receiver receiver(&loop);
    auto* connector = new Connector1ByRef<Receiver, CountedPayload>(&loop, &receiver, &Receiver::ByRef);
    list->Connect(connector);
    for (int i = 0; i < param.queuedBeforeRemoval; ++i) {
        list->emitSignal(*new Emission1<CountedPayload>(CountedPayload(i)));
    }

    // After RemoveSignal the list stays alive as long as the connector holds its ref.
    list->RemoveSignal();  // what the signal's destructor does
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(list->HasSignal());
    EXPECT_EQ(1u, list->GetConnectorRefCount());

    // Deleting the connector deletes the list at once only when nothing is queued; with two
    // deliveries queued, the list lasts until they run, and they call no slot.
    if (param.disconnectBeforeRun) {
        delete connector;
        EXPECT_EQ(param.queuedBeforeRemoval == 0, deleted);
        loop.RunAll();
        EXPECT_TRUE(receiver.values.empty());
    } else {
        loop.RunAll();
        EXPECT_EQ(param.queuedBeforeRemoval, static_cast<int>(receiver.values.size()))
            << "deliveries queued before the signal went still arrive";
        EXPECT_FALSE(deleted);
        delete connector;
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(0, CountedPayload::Live());
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalOrphanTest,
                         ::testing::Values(OrphanCase{"NothingQueued", 0, true},
                                           OrphanCase{"QueuedThenDisconnected", 2, true},
                                           OrphanCase{"QueuedRunThenDisconnected", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no connector ref left, RemoveSignal deletes the list immediately.
TEST_F(SignalSlotTest, SignalWithoutConnectionsTakesItsListAlong) {
    bool deleted = false;
    ConnectorRefList* list = new ObservedList(&deleted);
    list->RemoveSignal();
    EXPECT_TRUE(deleted);
}

#ifndef NDEBUG
// The check of the rule that a connection is destroyed on the thread that runs its slots.
class DestroyRuleTest : public SignalSlotTest {
protected:
    // Emits once and runs the delivery on a thread of its own; while its slot waits, the connection
    // is destroyed on this thread.
    void DestroyWhileBlockedOnAnotherThread() {
        // entered makes sure the slot is running on loopThread before the group is destroyed here;
        // release keeps that slot blocked until after the destruction, then lets it finish.
        std::latch entered(1);
        std::latch release(1);
        struct Blocking {
            void Slot() {
                entered->count_down();
                release->wait();
            }
            std::latch* entered;
            std::latch* release;
        } blocking{&entered, &release};
        auto group = std::make_unique<ConnectorGroup<Blocking>>(&blocking, &loop);
        group->Connect<Connector0>(signal, &Blocking::Slot);
        EmitSignal0(signal);

        std::thread loopThread([&] { loop.RunOne(); });
        entered.wait();
        group.reset();
        release.count_down();
        loopThread.join();
    }

    Signal<> signal;
};

// One reported assertion is expected; clearing the log keeps TearDown's no-assertion check from
// counting it.
TEST_F(DestroyRuleTest, DestroyingAConnectionWhileItsSlotRunsElsewhereIsReported) {
    DestroyWhileBlockedOnAnotherThread();
    EXPECT_EQ(1u, log.AssertionCount("destroyedOnItsLoopThread"));
    // Clearing here means the fixture's TearDown still catches any assertion other than the
    // expected one.
    log.Clear();  // the fixture checks that no other assertion fired
}

// The first delivery resets the group from inside its own slot, on the loop thread; the second
// delivery, queued earlier, then runs after the group is gone.
TEST_F(DestroyRuleTest, DestroyingOnTheLoopThreadOrAfterTheLoopStoppedIsQuiet) {
    // Inside its own slot, on the loop thread.
    struct SelfDestroying {
        void Slot() { group.reset(); }
        std::unique_ptr<ConnectorGroup<SelfDestroying>> group;
    } self;
    self.group = std::make_unique<ConnectorGroup<SelfDestroying>>(&self, &loop);
    self.group->Connect<Connector0>(signal, &SelfDestroying::Slot);
    EmitSignal0(signal);
    EmitSignal0(signal);
    std::thread([&] { loop.RunAll(); }).join();
    EXPECT_EQ(nullptr, self.group);

    // With a delivery queued but no loop running it.
    Receiver receiver(&loop);
    receiver.connectors.Connect<Connector0>(signal, &Receiver::NoArgument);
    EmitSignal0(signal);
    receiver.connectors.DisconnectAll();
    loop.RunAll();

    EXPECT_EQ(0u, log.AssertionCount("destroyedOnItsLoopThread"));
}
#endif

}  // namespace
