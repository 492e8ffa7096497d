// The thread of a preference file that writes the values it holds back (PreferenceFile::SetDeferred)
// once they have waited the file's longest wait, so that they reach the file also while nothing
// else is written: a program at rest after its last upload, scan or download still has its counts
// on disk within that wait. The write is the file's own (PreferenceFile::Flush): whole, synced and
// under the writers' lock, here on this thread rather than on the thread that set the value (the
// window's, for one).
//
// A write that fails keeps the values held back and is tried again after the same wait: its first
// failure is one WARN naming the file and the cause, the write that succeeds after failures one
// INFO. The owner starts it with the first value held back and stops and joins it before it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/EventLoopProcessor.h"
#include "base/ZynTimer.h"
#include "base/ZynTimerExecuter.h"

class PreferenceFile;

class HeldValueWriter : public EventLoopProcessor {
public:
    // Writes `file`'s held values; `clock` (milliseconds, monotonic: the system's when empty) times
    // the waits, `maxWaitMs` bounds each sleep of the thread.
    HeldValueWriter(PreferenceFile& file, ZynTimerExecuter::Clock clock, unsigned maxWaitMs);
    // Deletes the timer; runs after the thread has been shut down and joined.
    ~HeldValueWriter() override;

    // Any thread: a value began to be held back. The write is due the file's longest wait from
    // now; one already due sooner stands.
    void Held();

private:
    // On the thread: arms the timer for the longest wait unless one is armed.
    void Arm();
    void OnDue(ZynTimerBase& timer);

    PreferenceFile& _file;
    std::unique_ptr<ZynTimer<HeldValueWriter>> _timer;  // on the thread only
    bool _failing = false;                              // the last write failed (said once)
};
