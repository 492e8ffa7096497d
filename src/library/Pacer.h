// A CPU-share throttle for long background work: the caller runs for a time slice, then Pace()
// sleeps long enough that its running time stays near the chosen share of wall time.
//
// Used once per file or per element of work by the folder scanner, the player-library import and
// the library parser. The clock and the sleep can be replaced, so that tests never wait.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

class Pacer {
public:
    // Milliseconds on a monotonic clock (any origin).
    using Clock = std::function<uint64_t()>;
    // Sleeps the given number of milliseconds.
    using Sleeper = std::function<void(unsigned)>;
    // Runs just before a sleep, e.g. to let go of what others may wait for.
    using BeforeSleep = std::function<void()>;

    // The share is 1 to 100 percent; every caller passes a 50 ms time slice. A share outside
    // 1..100 or a slice of 0 logs an assertion; the share is then held to 1..100. The slice starts
    // now. A null clock or sleeper means the system's (the monotonic clock at its tick's
    // resolution, which is cheap enough to read at every element).
    Pacer(unsigned percent, unsigned timeSlice, Clock clock = nullptr, Sleeper sleeper = nullptr);

    // Replaces the share (held to 1..100 with an assertion when outside).
    void SetPercent(unsigned percent);
    // Raises the share only when the new value is larger (same check).
    void SetPercentIfIncreased(unsigned percent);
    unsigned GetPercent() const { return _percent; }
    void SetBeforeSleep(BeforeSleep beforeSleep) { _beforeSleep = std::move(beforeSleep); }

    // When the current slice has run for at least the time slice, sleeps so that the slice's
    // running time is the share of slice plus sleep (at most 1000 ms at once), then starts a new
    // slice. Otherwise returns at once.
    void Pace();
    // The same with the share asked of `share` only when a sleep is due (the share then stays set):
    // a caller whose share takes work to find pays for it once a slice, not at every element.
    template <typename Share>
    void Pace(Share share) {
        const uint32_t elapsed = Now() - _sliceStart;
        if (elapsed >= _timeSlice) {
            SetPercent(share());
            Sleep(elapsed);
        }
    }

    // The longest single sleep of Pace().
    static constexpr unsigned kMaxSleepMs = 1000;

private:
    void StorePercent(unsigned percent);
    // The sleep of a slice that has run `elapsed` milliseconds, and the start of the next one.
    void Sleep(uint32_t elapsed);
    uint32_t Now() const;

    unsigned _percent;
    unsigned _timeSlice;
    uint32_t _sliceStart;  // a tick reading in milliseconds; differences wrap like the tick count
    Clock _clock;
    Sleeper _sleeper;
    BeforeSleep _beforeSleep;
};
