/*
 * Turns millisecond counts into absolute CLOCK_MONOTONIC deadlines and waits on conditions until
 * them. The semaphore builds on these waits: it keeps its count under its own mutex and wakes one
 * waiter per increment. A timed decrement goes through PThreadTimedWaitFor, which re-checks the
 * count after each wake-up against one fixed deadline, so spurious wake-ups do not stretch the
 * wait.
 */
#include "base/PThreadUtils.h"

#include <limits>

#include "base/Trace.h"

uint64_t PThreadMonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Whole seconds and leftover milliseconds are added separately. For example, 2500 ms from 5 s
// 900000000 ns gives 7 s 1400000000 ns, which the carry turns into 8 s 400000000 ns.
struct timespec PThreadDeadlineAfterMilliseconds(uint64_t milliseconds) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Far enough for any wait of this program, small enough to stay clear of overflow.
    constexpr uint64_t kMaxSeconds = static_cast<uint64_t>(std::numeric_limits<time_t>::max() / 4);
    const uint64_t seconds = milliseconds / 1000u;
    struct timespec deadline;
    // Comparing against kMaxSeconds minus now, instead of adding first, keeps the sum from
    // overflowing. Such a request gets kMaxSeconds with no nanoseconds, and the later carry of one
    // second still stays within kMaxSeconds.
    if (seconds >= kMaxSeconds - static_cast<uint64_t>(now.tv_sec)) {
        deadline.tv_sec = static_cast<time_t>(kMaxSeconds);
        deadline.tv_nsec = 0;
        return deadline;
    }
    long nanoseconds = now.tv_nsec + static_cast<long>(milliseconds % 1000u) * 1000000L;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(seconds);
    if (nanoseconds >= 1000000000L) {
        nanoseconds -= 1000000000L;
        deadline.tv_sec += 1;
    }
    deadline.tv_nsec = nanoseconds;
    return deadline;
}

bool PThreadTimedWaitUntil(PThreadCondition& condition, pthread_mutex_t* mutex, const struct timespec& deadline) {
    // Only a zero result counts as a wake-up, which may be spurious; ETIMEDOUT or any other error
    // gives false.
    return pthread_cond_timedwait(condition.Native(), mutex, &deadline) == 0;
}

bool PThreadTimedWaitUntil(PThreadCondition& condition, PThreadMutex& mutex, const struct timespec& deadline) {
    return PThreadTimedWaitUntil(condition, mutex.Native(), deadline);
}

bool PThreadTimedWait(PThreadCondition& condition, PThreadMutex& mutex, unsigned milliseconds) {
    return PThreadTimedWaitUntil(condition, mutex, PThreadDeadlineAfterMilliseconds(milliseconds));
}

void PThreadTimedSemaphore::increment() {
    PThreadMutexLock lock(_mutex);
    ++_count;
    _condition.Signal();
}

void PThreadTimedSemaphore::decrement() {
    PThreadMutexLock lock(_mutex);
    DecrementLocked();
}

// The caller holds _mutex. Since increment signals a single waiter, a waiter that leaves units
// behind passes the wake-up on, so several increments made before anyone ran still release several
// waiters.
void PThreadTimedSemaphore::DecrementLocked() {
    TRACE_ASSERT(_count > 0);
    --_count;
    if (_count > 0) {
        // Let the next waiter proceed as well.
        _condition.Signal();
    }
}

bool PThreadTimedSemaphore::timedDecrement(unsigned milliseconds) {
    PThreadMutexLock lock(_mutex);
    // The predicate runs under _mutex, so false means the deadline passed with the count still 0.
    if (!PThreadTimedWaitFor(_condition, _mutex, milliseconds, [this] { return _count > 0; })) {
        return false;
    }
    DecrementLocked();
    return true;
}
