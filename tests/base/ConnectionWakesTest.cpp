// The real wait after a lost connection: it ends at the lost origin's next answer or at the
// processor's shutdown, whichever comes first (which answers end it, and which do not, the engine's
// tests show on a held timing).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "base/ConnectionWakes.h"
#include "base/EngineTiming.h"
#include "base/Processor.h"

namespace {

// One thread that waits an hour for the loss through the real timing, and reports how it ended.
class WaitingProcessor : public Processor {
public:
    explicit WaitingProcessor(ConnectionLoss loss) : Processor("WaitingProcessor", 1), _loss(std::move(loss)) {}
    // Stopped and joined however the test ends.
    ~WaitingProcessor() override {
        if (_running) {
            Shutdown();
            WaitShutdownCompletion();
        }
    }
    bool Start() { return _running = Startup(); }
    bool Process(int) override {
        _started.set_value();
        _ended.set_value(EngineTiming::Real()->WaitForAnswer(*this, 3600, _loss));
        return true;
    }
    void WaitUntilStarted() { _started.get_future().wait(); }
    // Hang check: 60 real seconds at most; the answer (true: it must shut down).
    std::future<bool> Ended() { return _ended.get_future(); }

private:
    ConnectionLoss _loss;
    bool _running = false;
    std::promise<void> _started;
    std::promise<bool> _ended;
};

std::string UniqueOrigin(const char* name) {
    static std::atomic<int> next{0};
    return std::string("https://") + name + "-" + std::to_string(next++) + ".invalid:443";
}

TEST(ConnectionWakesTest, TheOriginsNextAnswerEndsTheHoursWait) {
    const std::string origin = UniqueOrigin("lost");
    WaitingProcessor processor(ConnectionWakes::LossOf(origin));
    std::future<bool> ended = processor.Ended();
    ASSERT_TRUE(processor.Start());
    processor.WaitUntilStarted();

    ConnectionWakes::NoteAnswer(origin);
    ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(60)));
    EXPECT_FALSE(ended.get()) << "woken, not shut down";
}

TEST(ConnectionWakesTest, AnAnswerBetweenTheLossAndTheWaitEndsItAtOnceAndAShutdownEndsItToo) {
    const std::string origin = UniqueOrigin("early");
    const ConnectionLoss loss = ConnectionWakes::LossOf(origin);
    ConnectionWakes::NoteAnswer(origin);
    {
        WaitingProcessor processor(loss);
        std::future<bool> ended = processor.Ended();
        ASSERT_TRUE(processor.Start());
        ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(60)));
        EXPECT_FALSE(ended.get());
    }
    // A wait that nothing answers ends with the processor's shutdown.
    WaitingProcessor processor(ConnectionWakes::LossOf(origin));
    std::future<bool> ended = processor.Ended();
    ASSERT_TRUE(processor.Start());
    processor.WaitUntilStarted();
    processor.Shutdown();
    ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(60)));
    EXPECT_TRUE(ended.get());
}

}  // namespace
