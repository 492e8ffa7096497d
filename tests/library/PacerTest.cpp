#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "library/Pacer.h"

namespace {

// A hand-driven clock and a sleep that only records what it was asked.
struct FakeTime {
    uint64_t now = 0;
    std::vector<unsigned> sleeps;

    Pacer Make(unsigned percent, unsigned slice = 50) {
        return Pacer(
            percent, slice, [this] { return now; }, [this](unsigned ms) { sleeps.push_back(ms); });
    }
};

class PacerTest : public testsupport::LogCaptureTest {};

// The share is asked only when a slice has run its time, and the sleep follows that answer.
TEST_F(PacerTest, ShareIsAskedOnlyWhenASleepIsDue) {
    FakeTime time;
    Pacer pacer = time.Make(100);
    int asked = 0;
    auto share = [&asked] {
        ++asked;
        return 20u;
    };
    time.now += 49;
    pacer.Pace(share);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(time.sleeps.empty());
    time.now += 1;
    pacer.Pace(share);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(time.sleeps, std::vector<unsigned>{200});
    EXPECT_EQ(pacer.GetPercent(), 20u);
}

TEST_F(PacerTest, SleepKeepsTheShareOfWallTime) {
    struct Case {
        unsigned percent;
        uint64_t ran;
        unsigned sleep;
    } cases[] = {
        {10, 50, 450},                      // the documented example: 50 ms of work, then 450 ms of rest
        {20, 50, 200},    {90, 50, 5},      // 5000 / 90 = 55 (integer division) - 50
        {100, 80, 0},     {10, 200, 1000},  // 1800 would be due; no single sleep is longer than a second
        {1, 40000, 1000},
    };
    for (const Case& c : cases) {
        FakeTime time;
        time.now = 7000;
        Pacer pacer = time.Make(c.percent);
        // The hook runs before a real sleep only (not before the zero-length one at 100 percent).
        std::vector<size_t> sleepsBeforeHook;
        pacer.SetBeforeSleep([&] { sleepsBeforeHook.push_back(time.sleeps.size()); });
        time.now += c.ran;
        pacer.Pace();
        ASSERT_EQ(time.sleeps.size(), 1u) << c.percent << " " << c.ran;
        EXPECT_EQ(time.sleeps[0], c.sleep) << c.percent << " " << c.ran;
        EXPECT_EQ(sleepsBeforeHook, c.sleep > 0 ? std::vector<size_t>{0} : std::vector<size_t>{}) << c.percent;
    }
    EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
}

TEST_F(PacerTest, ShortRunsDoNotSleepAndEachSleepStartsANewSlice) {
    FakeTime time;
    Pacer pacer = time.Make(50);
    time.now += 49;
    pacer.Pace();
    EXPECT_TRUE(time.sleeps.empty());
    time.now += 1;  // the slice has now run 50 ms in all
    pacer.Pace();
    ASSERT_EQ(time.sleeps, std::vector<unsigned>({50}));
    time.now += 30;  // a new slice began at the end of the sleep
    pacer.Pace();
    EXPECT_EQ(time.sleeps.size(), 1u);
}

// The tick count is 32 bits wide; a slice across its wrap still measures the right time.
TEST_F(PacerTest, SliceAcrossTheTickWrapMeasuresTheRightTime) {
    FakeTime time;
    time.now = 0xFFFFFFF0u;
    Pacer pacer = time.Make(50);
    time.now = 0x100000020u;  // 48 ms later
    pacer.Pace();
    EXPECT_TRUE(time.sleeps.empty());
    time.now = 0x100000030u;  // 64 ms
    pacer.Pace();
    EXPECT_EQ(time.sleeps, std::vector<unsigned>({64}));
}

TEST_F(PacerTest, ShareChanges) {
    FakeTime time;
    Pacer pacer = time.Make(20);
    pacer.SetPercentIfIncreased(10);
    EXPECT_EQ(pacer.GetPercent(), 20u);
    pacer.SetPercentIfIncreased(30);
    EXPECT_EQ(pacer.GetPercent(), 30u);
    pacer.SetPercent(10);
    EXPECT_EQ(pacer.GetPercent(), 10u);
    EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
}

// A share outside 1..100 is reported and held to the nearest valid one: 0 would divide by zero,
// and above 100 the sleep would wrap around to the longest.
TEST_F(PacerTest, ShareOutsideTheRangeIsReportedAndHeld) {
    FakeTime time;
    Pacer pacer = time.Make(0);
    EXPECT_EQ(log.AssertionCount("_percent > 0 && _percent <= 100"), 1u);
    EXPECT_EQ(pacer.GetPercent(), 1u);
    pacer.SetPercent(150);
    EXPECT_EQ(log.AssertionCount("_percent > 0 && _percent <= 100"), 2u);
    EXPECT_EQ(pacer.GetPercent(), 100u);
    time.now += 60;
    pacer.Pace();
    EXPECT_EQ(time.sleeps, std::vector<unsigned>({0}));
    pacer.SetPercentIfIncreased(101);
    EXPECT_EQ(log.AssertionCount("_percent > 0 && _percent <= 100"), 3u);

    time.Make(10, 0);
    EXPECT_EQ(log.AssertionCount("_timeSlice > 0"), 1u);
}

}  // namespace
