// The engine processors' waits, wall clock and random numbers, behind one seam. Every back-off,
// server pause, poll and dormancy of the transfer processors goes through an EngineTiming, so
// tests hand in one that records the waits and moves a clock of its own instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/ConnectionWakes.h"

class Processor;

class EngineTiming {
public:
    virtual ~EngineTiming() = default;

    // Waits up to the given seconds on behalf of the processor, ending early when it must shut
    // down. True when the processor must shut down (the caller stops what it was doing).
    virtual bool Wait(Processor& processor, int64_t seconds) = 0;
    // The same for a back-off after a lost connection: it also ends as soon as the lost origin
    // answers any request of the program (ConnectionWakes). The base waits as Wait does.
    virtual bool WaitForAnswer(Processor& processor, int64_t seconds, const ConnectionLoss& loss) {
        (void)loss;
        return Wait(processor, seconds);
    }
    // Wall-clock seconds since 1970.
    virtual int64_t NowSeconds() = 0;
    // A whole number from min to max, both included (min when min is not below max).
    virtual int Random(int min, int max) = 0;

    // The real one: the processor's interruptible sleep, the system clock, RandomUtils::IntInRange.
    static std::shared_ptr<EngineTiming> Real();
    // One for work that never waits itself (its owner's loop comes back to it when the wait is
    // over): Wait only answers whether the processor must shut down, Random gives min, and the
    // clock is the owner's.
    static std::shared_ptr<EngineTiming> ClockOnly(std::function<int64_t()> now);
};
