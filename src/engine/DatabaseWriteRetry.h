// Writes to the library database that must not be lost, such as what the service has answered
// already: a write that fails because the database cannot be written this time (another program
// holds its write lock past the busy timeout, the disk is full, an I/O error) is kept and tried
// again after a growing wait, 5 seconds doubling up to 300 by default, until it succeeds or the
// processor shuts down.
//
// One object serves one piece of work (a reply of the service and its writes): the first failure
// is one ERROR line that names the cause in words and what waits, each further failed attempt a
// WARN, and the write that succeeds after failures an INFO. The raw lines of the connection layer
// for those failures are written at DEBUG. A write that fails for another reason (the database
// refused the data itself) is not tried again: Write reports it and the caller leaves the work
// undone (for example, it does not mark the revision uploaded).
//
// The waits go through the processor's EngineTiming, so tests count them instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class EngineTiming;
class Processor;

// The waits between attempts: the first, doubled after each failed attempt up to the last.
struct DatabaseWriteBackoff {
    int64_t firstSeconds = 5;
    int64_t maxSeconds = 300;
};

class DatabaseWriteRetry {
public:
    using Backoff = DatabaseWriteBackoff;
    enum class Result {
        Written,       // the write succeeded (at once or on a later attempt)
        Refused,       // it failed for a reason that waiting does not mend
        ShuttingDown,  // the processor must shut down before it succeeded
    };

    // `what` names the work in the log lines ("the service's answer on the tracks of revision 3").
    DatabaseWriteRetry(Processor& processor, EngineTiming& timing, std::string what, Backoff backoff = Backoff());
    DatabaseWriteRetry(const DatabaseWriteRetry&) = delete;
    DatabaseWriteRetry& operator=(const DatabaseWriteRetry&) = delete;

    // Runs the write, which reports whether it succeeded, until it succeeds, fails for good or the
    // processor must shut down. The write must be safe to run again after a failure.
    Result Write(const std::function<bool()>& write);
    // The same as a bool: true when written.
    bool Written(const std::function<bool()>& write) { return Write(write) == Result::Written; }

    // True when every write of this object so far was written.
    bool AllWritten() const { return _allWritten; }
    // The failed attempts of this object so far.
    int FailedAttempts() const { return _failedAttempts; }

private:
    Processor& _processor;
    EngineTiming& _timing;
    const std::string _what;
    const Backoff _backoff;
    bool _allWritten = true;
    int _failedAttempts = 0;
};
