#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "library/database/FileDatabaseLock.h"

namespace {

// A hold of another thread, timed by the test's clock.
void HoldOnAnotherThread(FileDatabaseLock& lock, std::atomic<int64_t>& now, int64_t from, int64_t to) {
    std::thread([&] {
        now = from;
        lock.Lock();
        lock.Lock();  // held already: deeper, no wait and no hold of its own
        lock.Unlock();
        now = to;
        lock.Unlock();
    }).join();
}

int64_t WaitOnAnotherThread(FileDatabaseLock& lock) {
    int64_t wait = -1;
    std::thread([&] { wait = lock.TurnWaitMicroseconds(); }).join();
    return wait;
}

// A pass with the first turns: every hold of another thread makes the others wait five times as
// long (at most a quarter of a second), the pass never waits, and without first turns nobody does.
TEST(FileDatabaseLockTest, WhileAPassHasTheFirstTurnsTheOthersHoldTheLockASixthOfTheTime) {
    FileDatabaseLock lock;
    std::atomic<int64_t> now{1'000'000};
    lock.SetClock([&now] { return now.load(); });

    HoldOnAnotherThread(lock, now, 1'000'000, 1'002'000);
    EXPECT_EQ(WaitOnAnotherThread(lock), 0) << "no pass: nobody waits";

    lock.GiveFirstTurnsToThisThread();
    HoldOnAnotherThread(lock, now, 2'000'000, 2'001'000);
    EXPECT_EQ(WaitOnAnotherThread(lock), 5'000);
    EXPECT_EQ(lock.TurnWaitMicroseconds(), 0) << "the pass itself never waits";
    now = 2'002'500;
    EXPECT_EQ(WaitOnAnotherThread(lock), 3'500);
    // The pass's own holds do not count.
    lock.Lock();
    now = 2'003'000;
    lock.Unlock();
    EXPECT_EQ(WaitOnAnotherThread(lock), 3'000);

    // A long hold: a quarter of a second at most.
    HoldOnAnotherThread(lock, now, 3'000'000, 3'500'000);
    EXPECT_EQ(WaitOnAnotherThread(lock), FileDatabaseLock::kLongestWaitMicroseconds);

    lock.EndFirstTurns();
    EXPECT_EQ(WaitOnAnotherThread(lock), 0);
}

// A thread waiting for its turn goes as soon as the pass ends its first turns, whenever its turn
// would have come.
TEST(FileDatabaseLockTest, TheEndOfThePassLetsEveryWaitingThreadGo) {
    FileDatabaseLock lock;
    std::atomic<int64_t> now{5'000'000};
    lock.SetClock([&now] { return now.load(); });
    lock.GiveFirstTurnsToThisThread();
    HoldOnAnotherThread(lock, now, 5'000'000, 5'080'000);  // its next turn: 250 ms on, never reached
    std::atomic<bool> held{false};
    std::thread waiting([&] {
        lock.Lock();
        held = true;
        lock.Unlock();
    });
    while (lock.WaitingForTurn() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(held.load());
    lock.EndFirstTurns();
    waiting.join();
    EXPECT_TRUE(held.load());
    EXPECT_EQ(lock.WaitingForTurn(), 0);
}

}  // namespace
