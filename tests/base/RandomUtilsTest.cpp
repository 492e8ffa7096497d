#include <climits>
#include <cstdint>
#include <cstdlib>

#include "LogCapture.h"
#include "base/RandomUtils.h"

using testsupport::LogCaptureTest;

namespace {

class RandomUtilsTest : public LogCaptureTest {
protected:
    // A fixed seed keeps every run of these tests the same.
    void SetUp() override { std::srand(20240613); }
};

TEST_F(RandomUtilsTest, EveryRangeStaysInBoundsAndEnds) {
    const struct {
        int min;
        int max;
    } ranges[] = {
        {1, 2},                  // 2 values
        {0, 32768},              // 32769 values: one more than a 15-bit draw covers
        {-16384, 16384},         // 32769 values around zero
        {0, INT_MAX},            // 2^31 values
        {INT_MIN, -1},           // 2^31 values, all negative
        {INT_MIN, INT_MAX},      // every int
        {INT_MAX - 1, INT_MAX},  // top of the int range
    };
    for (const auto& r : ranges) {
        bool sawMin = false;
        bool sawMax = false;
        for (int i = 0; i < 20000; ++i) {
            const int v = RandomUtils::IntInRange(r.min, r.max);
            ASSERT_GE(v, r.min) << r.min << ".." << r.max;
            ASSERT_LE(v, r.max) << r.min << ".." << r.max;
            sawMin |= v == r.min;
            sawMax |= v == r.max;
        }
        if (static_cast<int64_t>(r.max) - r.min < 10) {
            EXPECT_TRUE(sawMin && sawMax) << r.min << ".." << r.max;
        }
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(RandomUtilsTest, SingleValueRangeReturnsItWithoutAssertion) {
    // The jitter of a 1 s retry delay: -(1 / 2) to 1 / 2.
    for (const int value : {0, 7, -3, INT_MIN, INT_MAX}) {
        EXPECT_EQ(RandomUtils::IntInRange(value, value), value);
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    // Outside the contract: logged, and it must neither hang nor divide by zero.
    EXPECT_EQ(RandomUtils::IntInRange(5, -5), 5);
    EXPECT_EQ(log.AssertionCount("min <= max"), 1u) << log.Dump();
}

// Values above 32767 must come up as often as the range says: a 15-bit draw never gives them.
TEST_F(RandomUtilsTest, WideRangesUseTheirUpperHalf) {
    const struct {
        int min;
        int max;
        int64_t split;  // values at or above it are half of the range
    } ranges[] = {
        {0, 32767 * 2 + 1, 32768},
        {0, INT_MAX, int64_t{1} << 30},
        {INT_MIN, INT_MAX, 0},
    };
    const int draws = 40000;
    for (const auto& r : ranges) {
        int upper = 0;
        for (int i = 0; i < draws; ++i) {
            upper += RandomUtils::IntInRange(r.min, r.max) >= r.split;
        }
        EXPECT_NEAR(upper / double(draws), 0.5, 0.02) << r.min << ".." << r.max;
    }
}

// With n = 3 * 2^29, a plain modulo of a 31-bit draw makes the values below 2^31 - n twice as
// likely as the others; unbiased, they are one third of the results.
TEST_F(RandomUtilsTest, NoModuloBias) {
    const int n = 3 << 29;
    const int64_t lowPart = (int64_t{1} << 31) - n;
    const int draws = 60000;
    int low = 0;
    for (int i = 0; i < draws; ++i) {
        low += RandomUtils::IntInRange(0, n - 1) < lowPart;
    }
    EXPECT_NEAR(low / double(draws), double(lowPart) / n, 0.015);

    // Small ranges: every value about equally often.
    int counts[5] = {};
    for (int i = 0; i < 50000; ++i) {
        ++counts[RandomUtils::IntInRange(1, 5) - 1];
    }
    for (int c : counts) {
        EXPECT_NEAR(c / 50000.0, 0.2, 0.01);
    }
}

TEST_F(RandomUtilsTest, Random15BitsUsesExactlyFifteenBits) {
    int orOfAll = 0;
    int bitCounts[15] = {};
    const int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        const int v = RandomUtils::Random15Bits();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
        orOfAll |= v;
        for (int bit = 0; bit < 15; ++bit) {
            bitCounts[bit] += (v >> bit) & 1;
        }
    }
    EXPECT_EQ(orOfAll, 0x7FFF);
    for (int bit = 0; bit < 15; ++bit) {
        EXPECT_NEAR(bitCounts[bit] / double(draws), 0.5, 0.03) << "bit " << bit;
    }
}

}  // namespace
