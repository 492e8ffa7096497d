// Writes to the library database that must not be lost, such as what the service has answered
// already (a reply on tracks or playlists, an export page, a finished download): a write that fails
// because the database cannot be written this time (another program holds its write lock past the
// busy timeout, the disk is full, an I/O error) is kept and tried again after a growing wait, 5
// seconds doubling up to 300 by default, until it succeeds or the processor shuts down.
//
// The first failure of a piece of work is one ERROR line that names the cause in words and what
// waits, each further failed attempt a WARN, and the write that succeeds after failures an INFO.
// The raw lines of the connection layer for those failures are written at DEBUG. The waits go
// through the processor's EngineTiming, so tests count them instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class EngineTiming;
class FileDatabase;
class Processor;

// The waits between attempts: the first, doubled after each failed attempt up to the last.
struct DatabaseWriteBackoff {
    int64_t firstSeconds = 5;
    int64_t maxSeconds = 300;
};

class DatabaseWriteRetry {
public:
    using Backoff = DatabaseWriteBackoff;
    // The default waits, the longest also the cap of other waits for the database's sake.
    static constexpr int64_t kFirstSeconds = 5;
    static constexpr int64_t kMaxSeconds = 300;

    enum class Result {
        Written,       // the write succeeded (at once or on a later attempt)
        Refused,       // it failed for a reason that waiting does not mend
        ShuttingDown,  // the processor must shut down before it succeeded
    };

    // One reply of the service and its writes; `what` names the work in the log lines ("the
    // service's answer on the tracks of revision 3"). Only a failure that passes (busy, locked,
    // full, I/O) is tried again; the first of the process's failing writes names the cause at
    // ERROR, the others that meet the same state of the database at WARN.
    DatabaseWriteRetry(Processor& processor, EngineTiming& timing, std::string what, Backoff backoff = Backoff());
    // Writes of the download: each Run names its work, the database file is named with the cause,
    // and every failure is tried again (what the service sent is never dropped).
    DatabaseWriteRetry(Processor& processor, EngineTiming& timing, FileDatabase& database);
    DatabaseWriteRetry(const DatabaseWriteRetry&) = delete;
    DatabaseWriteRetry& operator=(const DatabaseWriteRetry&) = delete;

    // Runs the write, which reports whether it succeeded, until it succeeds, fails for good or the
    // processor must shut down. The write must be safe to run again after a failure.
    Result Write(const std::function<bool()>& write);
    // The same as a bool: true when written.
    bool Written(const std::function<bool()>& write) { return Write(write) == Result::Written; }
    // Runs the write until it is stored. `what` names what the write stores ("The download of the
    // track ..."), `waiting` what waits meanwhile ("the download's record"). False when the
    // processor must shut down before the write was stored.
    bool Run(const std::string& what, const std::string& waiting, const std::function<bool()>& write);

    // True when every write of this object so far was written.
    bool AllWritten() const { return _allWritten; }
    // The failed attempts of this object so far.
    int FailedAttempts() const { return _failedAttempts; }
    // The failures of the last write before it succeeded (0: it succeeded at once).
    int Failures() const { return _failures; }

private:
    std::string CauseInWords(int fault) const;

    Processor& _processor;
    EngineTiming& _timing;
    FileDatabase* const _database = nullptr;
    const bool _retryEveryFailure = false;
    std::string _what;
    std::string _waiting;
    const Backoff _backoff;
    bool _allWritten = true;
    int _failedAttempts = 0;
    int _failures = 0;
};
