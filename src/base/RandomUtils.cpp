#include "base/RandomUtils.h"

#include <chrono>
#include <cstdlib>

#include "base/Trace.h"

namespace {

// Bits that every draw of rand() supplies uniformly: the largest k with 2^k - 1 <= RAND_MAX.
constexpr unsigned BitsPerDraw() {
    unsigned bits = 0;
    while (bits < 62 && ((uint64_t{1} << (bits + 1)) - 1) <= static_cast<uint64_t>(RAND_MAX)) {
        ++bits;
    }
    return bits;
}

constexpr unsigned kBitsPerDraw = BitsPerDraw();
constexpr uint64_t kDrawMask = (uint64_t{1} << kBitsPerDraw) - 1;
static_assert(kBitsPerDraw >= 15, "rand() must supply at least 15 bits");

// count (at most 32) uniformly random bits.
uint32_t DrawBits(unsigned count) {
    uint64_t value = 0;
    unsigned have = 0;
    while (have < count) {
        const int randomNumber = std::rand();
        TRACE_ASSERT(randomNumber >= 0 && randomNumber <= RAND_MAX);
        const uint64_t draw = static_cast<uint64_t>(static_cast<unsigned>(randomNumber));
        if (draw > kDrawMask) {
            // Only when RAND_MAX + 1 is no power of two: the values above the mask would bias.
            continue;
        }
        value = (value << kBitsPerDraw) | draw;
        have += kBitsPerDraw;
    }
    return static_cast<uint32_t>(value & ((uint64_t{1} << count) - 1));
}

}  // namespace

namespace RandomUtils {

int IntInRange(int min, int max) {
    // A single value (a back-off of 1 s has a jitter of 0 to 0) is a range like any other.
    TRACE_ASSERT(min <= max);
    if (min >= max) {
        return min;
    }
    // 2 to 2^32 values.
    const uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
    unsigned bits = 1;
    while ((uint64_t{1} << bits) < count) {
        ++bits;
    }
    // Rejection of the draws at or above count: each round succeeds with a chance above one half.
    for (;;) {
        const uint64_t draw = DrawBits(bits);
        if (draw < count) {
            return static_cast<int>(static_cast<int64_t>(min) + static_cast<int64_t>(draw));
        }
    }
}

int Random15Bits() { return static_cast<int>(DrawBits(15)); }

uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SeedFromTickCount() { std::srand(TickCount()); }

}  // namespace RandomUtils
