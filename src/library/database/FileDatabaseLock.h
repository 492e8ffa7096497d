// The library database's lock: a recursive mutex and its scoped holder, with first turns for a
// folder pass.
//
// The pass asks for the lock for every file it meets, the transfers (the engine's threads) for
// every song and revision they record, each for longer. Left to the mutex alone, the transfers of a
// first upload take the lock as often as they can, and a first scan runs at half its speed.
// While a pass has the first turns, the other threads together hold the lock at most a sixth of the
// time: after one of them held it, the others wait five times as long before they take it again
// (at most kLongestWaitMicroseconds), unless they hold it already. The pass itself never waits for its
// turn, and the end of its first turns lets every waiting thread go at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class FileDatabaseLock {
public:
    // The others' share of the lock while a pass has the first turns, as the wait after each of
    // their holds (kOthersWaitPerHeld times the hold).
    static constexpr int64_t kOthersWaitPerHeld = 5;
    static constexpr int64_t kLongestWaitMicroseconds = 250'000;

    FileDatabaseLock();
    ~FileDatabaseLock();
    FileDatabaseLock(const FileDatabaseLock&) = delete;
    FileDatabaseLock& operator=(const FileDatabaseLock&) = delete;

    void Lock();
    void Unlock();

    // The calling thread (a folder pass) has the first turns until EndFirstTurns.
    void GiveFirstTurnsToThisThread();
    void EndFirstTurns();
    // How long the calling thread would wait for its turn now (microseconds; 0: it goes at once).
    int64_t TurnWaitMicroseconds();
    // Threads waiting for their turn now.
    int WaitingForTurn() const { return _waiting.load(); }
    // Lets go of the lock the calling thread holds, however deep, and returns how deep it held it;
    // TakeAgain takes it back as deep, without waiting for a turn (the thread was inside an
    // operation already).
    int ReleaseWholly();
    void TakeAgain(int depth);
    // How deep the calling thread holds the lock (0: it does not hold it).
    int DepthOfThisThread() const { return pthread_equal(_owner.load(), pthread_self()) ? _depth : 0; }
    // Seam for tests: the monotonic microseconds holds and turns are timed with.
    void SetClock(std::function<int64_t()> clock);

    class Holder {
    public:
        explicit Holder(FileDatabaseLock& lock) : _lock(lock) { _lock.Lock(); }
        ~Holder() { _lock.Unlock(); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

    private:
        FileDatabaseLock& _lock;
    };

private:
    int64_t Now() const;
    int64_t waitLocked(pthread_t self) const;  // under _turnMutex

    pthread_mutex_t _mutex;
    // The thread that holds the mutex (0: none), and for how deep; the depth and the hold's start
    // are the holder's own.
    std::atomic<pthread_t> _owner{0};
    int _depth = 0;
    bool _holdTimed = false;
    int64_t _heldSince = 0;

    mutable std::mutex _turnMutex;
    std::condition_variable _turnChanged;
    std::atomic<bool> _firstTurns{false};
    std::atomic<pthread_t> _firstThread{0};
    int64_t _othersMayLockAt = 0;
    std::atomic<int> _waiting{0};
    std::function<int64_t()> _clock;
};
