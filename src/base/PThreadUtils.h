// Thin wrappers over POSIX threads: mutex, scoped lock, condition, timed wait, and a counting
// semaphore with a timed decrement. Every timed wait runs on the monotonic clock, so a change of the
// wall clock neither shortens nor stretches it.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

// Milliseconds of the monotonic clock (arbitrary origin, never goes back).
uint64_t PThreadMonotonicMilliseconds();

// The absolute monotonic time that lies the given number of milliseconds from now; saturates far in
// the future instead of overflowing.
struct timespec PThreadDeadlineAfterMilliseconds(uint64_t milliseconds);

// A plain mutex with default attributes.
class PThreadMutex {
public:
    PThreadMutex() { pthread_mutex_init(&_mutex, nullptr); }
    ~PThreadMutex() { pthread_mutex_destroy(&_mutex); }
    PThreadMutex(const PThreadMutex&) = delete;
    PThreadMutex& operator=(const PThreadMutex&) = delete;

    void Lock() { pthread_mutex_lock(&_mutex); }
    void Unlock() { pthread_mutex_unlock(&_mutex); }
    pthread_mutex_t* Native() { return &_mutex; }

private:
    pthread_mutex_t _mutex;
};

// Scoped lock: locks on construction and unlocks on destruction unless Unlock released it earlier.
class PThreadMutexLock {
public:
    explicit PThreadMutexLock(pthread_mutex_t* mutex) : _locked(true), _mutex(mutex) { pthread_mutex_lock(_mutex); }
    explicit PThreadMutexLock(PThreadMutex& mutex) : PThreadMutexLock(mutex.Native()) {}
    ~PThreadMutexLock() {
        if (_locked) {
            pthread_mutex_unlock(_mutex);
        }
    }
    PThreadMutexLock(const PThreadMutexLock&) = delete;
    PThreadMutexLock& operator=(const PThreadMutexLock&) = delete;

    // Releases the mutex early; the destructor then has nothing to do.
    void Unlock() {
        if (_locked) {
            _locked = false;
            pthread_mutex_unlock(_mutex);
        }
    }
    bool IsLocked() const { return _locked; }

private:
    bool _locked;
    pthread_mutex_t* _mutex;
};

// A condition variable whose timed waits measure against the monotonic clock.
class PThreadCondition {
public:
    PThreadCondition() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&_condition, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~PThreadCondition() { pthread_cond_destroy(&_condition); }
    PThreadCondition(const PThreadCondition&) = delete;
    PThreadCondition& operator=(const PThreadCondition&) = delete;

    void Signal() { pthread_cond_signal(&_condition); }
    void Broadcast() { pthread_cond_broadcast(&_condition); }
    // Waits without a time limit; the caller holds the mutex. Returns the pthread result.
    int Wait(PThreadMutex& mutex) { return pthread_cond_wait(&_condition, mutex.Native()); }
    int Wait(pthread_mutex_t* mutex) { return pthread_cond_wait(&_condition, mutex); }
    pthread_cond_t* Native() { return &_condition; }

private:
    pthread_cond_t _condition;
};

// One wait on the condition until the absolute monotonic deadline; the caller holds the mutex.
// True when the wait ended by a wake-up, false on time-out or error. A wake-up may be spurious:
// callers re-check their predicate and wait again with the same deadline.
bool PThreadTimedWaitUntil(PThreadCondition& condition, PThreadMutex& mutex, const struct timespec& deadline);
bool PThreadTimedWaitUntil(PThreadCondition& condition, pthread_mutex_t* mutex, const struct timespec& deadline);

// One wait on the condition of at most the given milliseconds; the caller holds the mutex.
// True when the wait ended by a wake-up, false on time-out or error.
bool PThreadTimedWait(PThreadCondition& condition, PThreadMutex& mutex, unsigned milliseconds);

// Waits until the predicate holds or the milliseconds have passed, whichever comes first; the caller
// holds the mutex, and the predicate is evaluated under it. Returns the predicate's last value.
template <typename Predicate>
bool PThreadTimedWaitFor(PThreadCondition& condition, PThreadMutex& mutex, uint64_t milliseconds, Predicate predicate) {
    const struct timespec deadline = PThreadDeadlineAfterMilliseconds(milliseconds);
    while (!predicate()) {
        if (!PThreadTimedWaitUntil(condition, mutex, deadline)) {
            return predicate();
        }
    }
    return true;
}

// A counting semaphore, starting at 0.
class PThreadTimedSemaphore {
public:
    PThreadTimedSemaphore() : _count(0) {}
    PThreadTimedSemaphore(const PThreadTimedSemaphore&) = delete;
    PThreadTimedSemaphore& operator=(const PThreadTimedSemaphore&) = delete;

    // Count + 1, waking one waiter.
    void increment();
    // Count - 1 without waiting; the count is expected above 0.
    void decrement();
    // Waits at most the given milliseconds for the count to be above 0, then takes one.
    // False when the time ran out with the count still 0.
    bool timedDecrement(unsigned milliseconds);

private:
    void DecrementLocked();

    PThreadCondition _condition;
    PThreadMutex _mutex;
    int _count;
};
