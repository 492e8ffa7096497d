/*
 * Keeps timers in a list of entries with absolute deadlines on a millisecond clock, fires the due
 * ones and reschedules the periodic ones. While ExecuteTimers runs, RemoveTimer only empties an
 * entry (null timer, deadline 0) and sets _needsCleanup, so the loop's iterator stays valid; the
 * emptied entries are purged once the pass ends.
 */
#include "base/ZynTimerExecuter.h"

#include "base/PThreadUtils.h"
#include "base/Trace.h"
#include "base/ZynTimer.h"

ZynTimerExecuter::ZynTimerExecuter(Clock clock)
    : _clock(clock ? std::move(clock) : Clock(&PThreadMonotonicMilliseconds)),
      _executing(false),
      _needsCleanup(false) {}

void ZynTimerExecuter::AddTimer(ZynTimerBase* timer) {
    // With the clock at 1000 and an interval of 250, the deadline is 1250. Adding the same timer
    // twice gives two entries.
    _entries.push_back(Entry{_clock() + timer->GetInterval(), timer});
}

void ZynTimerExecuter::RemoveTimer(ZynTimerBase* timer) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->timer != timer) {
            continue;
        }
        // Erasing here could invalidate ExecuteTimers' iterator, so the entry is only emptied.
        if (_executing) {
            it->deadline = 0;
            it->timer = nullptr;
            _needsCleanup = true;
        } else {
            _entries.erase(it);
        }
        return;
    }
}

uint64_t ZynTimerExecuter::GetTimeToNextTimer() {
    bool found = false;
    uint64_t earliest = 0;
    for (const Entry& entry : _entries) {
        if (entry.timer != nullptr && (!found || entry.deadline < earliest)) {
            earliest = entry.deadline;
            found = true;
        }
    }
    if (!found) {
        return kNoTimer;
    }
    const uint64_t now = _clock();
    // An overdue deadline gives 0; with earliest 1250 and now 1100 the answer is 150.
    return earliest <= now ? 0 : earliest - now;
}

unsigned ZynTimerExecuter::ExecuteTimers() {
    TRACE_ASSERT(!_executing);
    _executing = true;
    unsigned count = 0;
    const uint64_t now = _clock();
    // Entries appended by a callback are visited too, against the same now.
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        ZynTimerBase* timer = it->timer;
        if (timer == nullptr || it->deadline > now) {
            continue;
        }
        timer->Fire();
        ++count;
        // An emptied entry means the callback removed the timer, so it must not be touched again.
        if (it->timer != timer) {
            continue;  // the callback removed or deleted the timer
        }
        if (timer->IsPeriodic()) {
            // The next deadline counts from the clock after firing, not from the old deadline.
            it->deadline = _clock() + timer->GetInterval();
        } else {
            it->deadline = 0;
            it->timer = nullptr;
            _needsCleanup = true;
        }
    }
    _executing = false;
    if (_needsCleanup) {
        PurgeEmptied();
    }
    return count;
}

void ZynTimerExecuter::PurgeEmptied() {
    _entries.remove_if([](const Entry& entry) { return entry.timer == nullptr; });
    _needsCleanup = false;
}
