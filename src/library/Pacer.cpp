#include "library/Pacer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/PThreadUtils.h"
#include "base/Trace.h"

namespace {

void SleepMilliseconds(unsigned milliseconds) {
    struct timespec rest;
    rest.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    rest.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// The system's monotonic clock at the resolution of its tick (a few milliseconds, far below the
// 50 ms slice): asked at every element of the work, it costs a fraction of the precise clock.
uint64_t CoarseMonotonicMilliseconds() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
        return PThreadMonotonicMilliseconds();
    }
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

Pacer::Pacer(unsigned percent, unsigned timeSlice, Clock clock, Sleeper sleeper)
    : _percent(percent),
      _timeSlice(timeSlice),
      _sliceStart(0),
      _clock(clock ? std::move(clock) : Clock(&CoarseMonotonicMilliseconds)),
      _sleeper(sleeper ? std::move(sleeper) : Sleeper(&SleepMilliseconds)) {
    StorePercent(percent);
    TRACE_ASSERT(_timeSlice > 0);
    _sliceStart = Now();
}

void Pacer::SetPercent(unsigned percent) { StorePercent(percent); }

void Pacer::SetPercentIfIncreased(unsigned percent) {
    if (percent > _percent) {
        StorePercent(percent);
    }
}

void Pacer::StorePercent(unsigned percent) {
    _percent = percent;
    TRACE_ASSERT(_percent > 0 && _percent <= 100);
    // A share of 0 would divide by zero below, and one above 100 would make the sleep wrap to the
    // longest one; both are held to the nearest valid share.
    _percent = std::clamp(_percent, 1u, 100u);
}

uint32_t Pacer::Now() const { return static_cast<uint32_t>(_clock()); }

void Pacer::Pace() {
    const uint32_t elapsed = Now() - _sliceStart;
    if (elapsed >= _timeSlice) {
        Sleep(elapsed);
    }
}

void Pacer::Sleep(uint32_t elapsed) {
    // 64-bit product: a slice that ran for more than about twelve hours must not wrap.
    const uint64_t sleep = static_cast<uint64_t>(elapsed) * 100u / _percent - elapsed;
    if (sleep > 0 && _beforeSleep) {
        _beforeSleep();
    }
    _sleeper(static_cast<unsigned>(std::min<uint64_t>(sleep, kMaxSleepMs)));
    _sliceStart = Now();
}
