/*
 * The two EngineTiming implementations: one that sleeps on the processor, reads the system clock
 * and draws real random numbers, and one whose waits never sleep and whose clock is its owner's.
 * Real hands every caller the same instance; ClockOnly builds a new one for each call.
 */
#include "base/EngineTiming.h"

#include <utility>

#include "base/Processor.h"
#include "base/RandomUtils.h"
#include "base/ZynPort.h"

namespace {

class RealEngineTiming : public EngineTiming {
public:
    bool Wait(Processor& processor, int64_t seconds) override {
        // A zero or negative wait does not sleep; it only reports whether shutdown is already
        // pending.
        if (seconds <= 0) {
            return processor.MustShutdown();
        }
        return processor.WaitMustShutdown(seconds);
    }
    bool WaitForAnswer(Processor& processor, int64_t seconds, const ConnectionLoss& loss) override {
        return ConnectionWakes::WaitOnProcessor(processor, seconds, loss);
    }
    // Whole milliseconds are divided down and truncated, so 1999 ms gives second 1.
    int64_t NowSeconds() override { return _Port_GetCurrentTimeMs() / 1000; }
    int Random(int min, int max) override { return RandomUtils::IntInRange(min, max); }
};

class ClockOnlyTiming : public EngineTiming {
public:
    explicit ClockOnlyTiming(std::function<int64_t()> now) : _now(std::move(now)) {}
    bool Wait(Processor& processor, int64_t) override { return processor.MustShutdown(); }
    int64_t NowSeconds() override { return _now(); }
    int Random(int min, int) override { return min; }

private:
    std::function<int64_t()> _now;
};

}  // namespace

std::shared_ptr<EngineTiming> EngineTiming::Real() {
    // Built once, on the first call, and then shared by every later caller.
    static std::shared_ptr<EngineTiming> real = std::make_shared<RealEngineTiming>();
    return real;
}

std::shared_ptr<EngineTiming> EngineTiming::ClockOnly(std::function<int64_t()> now) {
    return std::make_shared<ClockOnlyTiming>(std::move(now));
}
