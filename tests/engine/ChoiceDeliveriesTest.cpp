// The deliveries of the person's choices wait beside the hub's loop, which is only handed a turn
// that runs the oldest of them: a turn the loop drops (its queue is full) or refuses (it stops)
// leaves its delivery waiting, in order, for a later turn or for the owner, who takes what is left
// once the loop has stopped; after that nothing more is taken.
#include <gtest/gtest.h>

#include <vector>

#include "../base/SignalTestSupport.h"
#include "base/SignalSlot.h"
#include "engine/ChoiceDeliveries.h"

namespace {

class Receiver {
public:
    Receiver(Signal<int>& signal, EventLoopInterface& loop) : _connectors(this, &loop) {
        _connectors.Connect<Connector1>(signal, &Receiver::Slot);
    }
    std::vector<int> seen;

private:
    void Slot(int value) { seen.push_back(value); }
    ConnectorGroup<Receiver> _connectors;
};

TEST(ChoiceDeliveriesTest, ADeliveryTheLoopDidNotRunWaitsInOrderForTheOwner) {
    signaltest::ManualLoop loop;
    ChoiceDeliveries deliveries(loop);
    Signal<int> signal;
    Receiver receiver(signal, deliveries);

    EmitSignal1(signal, 1);
    EmitSignal1(signal, 2);
    EXPECT_EQ(2u, loop.Size()) << "a turn each";
    ASSERT_TRUE(loop.RunOne());
    EXPECT_EQ(std::vector<int>{1}, receiver.seen);

    // A full loop drops the older turn: the next turn runs the older delivery all the same.
    loop.SetMaxSize(1);
    EmitSignal1(signal, 3);
    loop.RunAll();
    EXPECT_EQ((std::vector<int>{1, 2}), receiver.seen);
    EXPECT_EQ(1u, deliveries.Waiting());

    // A stopping loop refuses the turn: the delivery still waits.
    loop.SetRefuse(true);
    EmitSignal1(signal, 4);
    EXPECT_EQ(2u, deliveries.Waiting());

    for (Callable* delivery : deliveries.Close()) {
        delivery->Execute();
        delete delivery;
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), receiver.seen);
    EmitSignal1(signal, 5);
    EXPECT_EQ(0u, deliveries.Waiting()) << "taken after Close";
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), receiver.seen);
}

}  // namespace
