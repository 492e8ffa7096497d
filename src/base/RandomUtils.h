// Random whole numbers from the C runtime's generator.
#pragma once

#include <cstdint>

namespace RandomUtils {

// A value from min to max, both included, every value equally likely, for every range an int
// can hold; min equal to max gives min. A min above max is outside the contract: it logs the
// assertion "min <= max" and returns min.
// Draws from rand(); seeding the generator is the caller's business.
int IntInRange(int min, int max);

// Exactly 15 random bits (0 to 32767) from rand(), for values whose stored or sent form holds
// 15 random bits, whatever the generator's RAND_MAX is.
int Random15Bits();

// The monotonic tick count in milliseconds, wrapping at 2^32.
uint32_t TickCount();

// Seeds rand() with the tick count.
void SeedFromTickCount();

}  // namespace RandomUtils
