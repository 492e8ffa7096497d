/*
 * Implements a recursive pthread mutex whose takers, while one thread holds the first turns, are
 * held back in proportion to their earlier holds. Lock goes straight to the mutex when the calling
 * thread already owns it, is the first-turns thread, or no first turns run. Any other thread waits
 * on _turnChanged under _turnMutex until _othersMayLockAt. Unlock of such a timed hold moves that
 * time later. ReleaseWholly and TakeAgain drop and retake a thread's whole depth.
 */
#include "library/database/FileDatabaseLock.h"

#include <algorithm>
#include <chrono>

FileDatabaseLock::FileDatabaseLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so the owner branch in Lock can take the mutex again without deadlocking.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

FileDatabaseLock::~FileDatabaseLock() { pthread_mutex_destroy(&_mutex); }

int64_t FileDatabaseLock::Now() const {
    if (_clock) {
        return _clock();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void FileDatabaseLock::SetClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> turns(_turnMutex);
    _clock = std::move(clock);
}

int64_t FileDatabaseLock::waitLocked(pthread_t self) const {
    if (!_firstTurns.load() || pthread_equal(_firstThread.load(), self)) {
        return 0;
    }
    // For example, with _othersMayLockAt at 1000 and Now() at 800 the wait is 200 microseconds;
    // once the time has passed it is 0.
    return std::max<int64_t>(0, _othersMayLockAt - Now());
}

int64_t FileDatabaseLock::TurnWaitMicroseconds() {
    std::lock_guard<std::mutex> turns(_turnMutex);
    return waitLocked(pthread_self());
}

void FileDatabaseLock::Lock() {
    const pthread_t self = pthread_self();
    if (pthread_equal(_owner.load(), self)) {
        // Held already by this thread: deeper, never a wait.
        pthread_mutex_lock(&_mutex);
        ++_depth;
        return;
    }
    // The pass itself (and everybody while no pass runs) goes straight to the mutex.
    const bool timed = _firstTurns.load() && !pthread_equal(_firstThread.load(), self);
    if (timed) {
        std::unique_lock<std::mutex> turns(_turnMutex);
        int64_t wait = waitLocked(self);
        if (wait > 0) {
            ++_waiting;
            while (wait > 0) {
                // Wakes on timeout or on EndFirstTurns. The wait is recomputed because another
                // hold's Unlock may have moved the time later.
                _turnChanged.wait_for(turns, std::chrono::microseconds(wait));
                wait = waitLocked(self);
            }
            --_waiting;
        }
    }
    pthread_mutex_lock(&_mutex);
    _owner.store(self);
    _depth = 1;
    _holdTimed = timed;
    if (timed) {
        _heldSince = Now();
    }
}

void FileDatabaseLock::Unlock() {
    if (--_depth == 0) {
        if (_holdTimed) {
            _holdTimed = false;
            std::lock_guard<std::mutex> turns(_turnMutex);
            const int64_t now = Now();
            const int64_t held = std::max<int64_t>(0, now - _heldSince);
            // A 10 ms hold gives 50 ms and a 100 ms hold is capped at 250 ms; max keeps any later
            // time already set.
            _othersMayLockAt =
                std::max(_othersMayLockAt, now + std::min(held * kOthersWaitPerHeld, kLongestWaitMicroseconds));
        }
        _owner.store(0);
    }
    pthread_mutex_unlock(&_mutex);
}

int FileDatabaseLock::ReleaseWholly() {
    if (!pthread_equal(_owner.load(), pthread_self())) {
        return 0;
    }
    const int depth = _depth;
    for (int i = 0; i < depth; ++i) {
        Unlock();
    }
    return depth;
}

void FileDatabaseLock::TakeAgain(int depth) {
    if (depth <= 0) {
        return;
    }
    // Takes the mutex directly, skipping the turn wait; with _holdTimed false this hold delays
    // nobody. The later Lock calls go through the owner branch.
    pthread_mutex_lock(&_mutex);
    _owner.store(pthread_self());
    _depth = 1;
    _holdTimed = false;
    for (int i = 1; i < depth; ++i) {
        Lock();
    }
}

void FileDatabaseLock::GiveFirstTurnsToThisThread() {
    std::lock_guard<std::mutex> turns(_turnMutex);
    _firstThread.store(pthread_self());
    _othersMayLockAt = 0;
    _firstTurns.store(true);
}

void FileDatabaseLock::EndFirstTurns() {
    {
        std::lock_guard<std::mutex> turns(_turnMutex);
        _firstTurns.store(false);
        _firstThread.store(0);
        _othersMayLockAt = 0;
    }
    // Waiters recompute to 0 once _firstTurns is false.
    _turnChanged.notify_all();
}
