// The timer list of an event-loop processor. It has no lock: it is used on the loop's own thread
// only (or while that thread does not run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>

class ZynTimerBase;

class ZynTimerExecuter {
public:
    // Milliseconds on a monotonic clock; the default is the system's monotonic clock.
    using Clock = std::function<uint64_t()>;
    // GetTimeToNextTimer's answer when no timer is pending.
    static constexpr uint64_t kNoTimer = std::numeric_limits<uint64_t>::max();

    explicit ZynTimerExecuter(Clock clock = nullptr);
    ZynTimerExecuter(const ZynTimerExecuter&) = delete;
    ZynTimerExecuter& operator=(const ZynTimerExecuter&) = delete;

    // Appends the timer with the deadline now + its interval.
    void AddTimer(ZynTimerBase* timer);
    // Drops the timer's entry; during ExecuteTimers the entry is only emptied and purged afterwards.
    void RemoveTimer(ZynTimerBase* timer);
    // Milliseconds until the earliest deadline, 0 when it has come, kNoTimer without timers.
    uint64_t GetTimeToNextTimer();
    // Fires every timer whose deadline has come, in registration order, and returns how many fired.
    unsigned ExecuteTimers();

    // Number of entries, emptied ones included.
    size_t GetEntryCount() const { return _entries.size(); }
    uint64_t Now() const { return _clock(); }

private:
    struct Entry {
        uint64_t deadline;
        ZynTimerBase* timer;
    };

    void PurgeEmptied();

    Clock _clock;
    bool _executing;
    bool _needsCleanup;
    std::list<Entry> _entries;
};
