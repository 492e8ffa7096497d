// The one handling of a library database write that the database refuses this time (another
// program holds its write lock past the busy timeout, the disk is full, a file of it cannot be
// written, an I/O error): what the write stores (an answer of the service, an export page, a
// finished download, a person's choice) is kept and written again after a growing wait, 5 seconds
// doubling up to 300 by default, until it is written, refused for good, given up by its owner or
// the processor stops.
//
// It has two faces with one back-off and one set of log lines. A processor's thread waits between
// the attempts (Write, Run); an event loop that must not wait (the hub's) makes one attempt at a
// time (Attempt) and arms a timer for RetryInSeconds().
//
// The log: a spell of refusals that waiting mends (another program's lock let go, room made on the
// disk) is no fault anyone must act on, and the window says meanwhile that writes wait: while no
// other write waits, the first failure of a write is a WARN that names the cause in words and what
// waits for it; the first failure of a write that meets the database while another already waits
// is a WARN that says what it keeps, and every further failure a WARN. A spell that lasts
// kLastingSeconds is such a fault: the failure of a write that has waited that long (the waits it
// announced before, however long its caller took) is the one ERROR of the spell, which says what
// mends it. The write that succeeds after failures is an INFO
// with the time that truly passed. The connection layer's own lines for those
// failures are written at DEBUG. The waits go through the processor's EngineTiming, so tests count
// them instead of sleeping.
//
// The window: while writes wait, TheStatusSignals.libraryWritesWaiting tells the status line of
// the side they belong to (uploads or downloads) why, and whether a person's choice waits. The
// open at start and the library's upkeep count for the one-ERROR rule but are not told: the open
// has its own line, and nothing waits for the upkeep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/LastingFault.h"
#include "base/StatusSignals.h"

class EngineTiming;
class FileDatabaseCore;
class Processor;

// The waits between attempts: the first, doubled after each failed attempt up to the last.
struct DatabaseWriteBackoff {
    int64_t firstSeconds = 5;
    int64_t maxSeconds = 300;
};

// Whose write it is. What a kind decides (which failures are tried again, which status line
// hears that it waits, whether a person's choice waits, the words of its log lines) is one row of
// traits per kind, all made in one place (DatabaseWriteRetry.cpp, TraitsOf); a new kind names all
// of them there, as the build fails without its row.
enum class DatabaseWriteKind {
    // The upload's (the service's answers, the upload queue): a failure that waiting mends
    // (IsPassingFailure) is tried again, any other is refused; the upload status line.
    Upload,
    // The download's: every failure is tried again, so that nothing the service sent is dropped;
    // the Download tab's status line.
    Download,
    // A person's choice, on the hub's loop: every failure is tried again until its owner gives up;
    // the upload status line says that the choice waits.
    Choice,
    // The opening of the database at start, with its start-up repairs: every failure is tried
    // again, and the lines say "opened" rather than "written". The window is not told: it shows
    // the open's own problem (ConfigManager::GetLibraryOpenProblem), as the troubleshooting does.
    Open,
    // The library's own upkeep that no one waits for (the change counters made again): every
    // failure is tried again, and the window is not told, as nothing waits meanwhile.
    Upkeep,
};

class DatabaseWriteRetry {
public:
    using Backoff = DatabaseWriteBackoff;
    using Kind = DatabaseWriteKind;
    // The default waits, the longest also the cap of other waits for the database's sake.
    static constexpr int64_t kFirstSeconds = 5;
    static constexpr int64_t kMaxSeconds = 300;
    // How long a write waits before its spell of refusals is a fault someone must act on (an ERROR).
    static constexpr int64_t kLastingSeconds = kLastingFaultSeconds;

    enum class Result {
        Written,       // the write succeeded (at once or on a later attempt)
        Later,         // Attempt only: refused this time, to be tried again after RetryInSeconds()
        Refused,       // it failed for a reason that waiting does not mend
        ShuttingDown,  // the processor must shut down before it succeeded
    };

    // The database names its file and a file of it that cannot be written in the ERROR line; null
    // names neither. `what` names the work as Name does.
    DatabaseWriteRetry(Processor& processor, EngineTiming& timing, FileDatabaseCore* database, Kind kind,
                       Backoff backoff = Backoff(), std::string what = "a write");
    // A write still waiting is no longer counted for the window.
    ~DatabaseWriteRetry();
    DatabaseWriteRetry(const DatabaseWriteRetry&) = delete;
    DatabaseWriteRetry& operator=(const DatabaseWriteRetry&) = delete;

    // Names the work in the log lines: `what` stores ("the service's answer on the tracks of
    // revision 3"), `waiting` what waits for it meanwhile ("the download"; empty for nothing).
    void Name(std::string what, std::string waiting = std::string());

    // The blocking face. Runs the write, which reports whether it succeeded, until it succeeds,
    // fails for good or the processor must shut down, waiting on the processor between attempts.
    // The write must be safe to run again after a failure. Never answers Later. Written and Run
    // are the same write, answered as a bool (true when written); Run names the work first.
    Result Write(const std::function<bool()>& write);
    bool Written(const std::function<bool()>& write) { return Write(write) == Result::Written; }
    bool Run(const std::string& what, const std::string& waiting, const std::function<bool()>& write) {
        Name(what, waiting);
        return Written(write);
    }
    // The cause of the running attempt's failure in the write's own words, in place of the
    // database's result (the open names what it could not do: "its version cannot be read: ...").
    // Called by the write before it answers false; each attempt starts without one.
    void Explain(std::string cause) { _explained = std::move(cause); }

    // The non-blocking face: one attempt. Later: the caller tries again after RetryInSeconds().
    Result Attempt(const std::function<bool()>& write);
    // The wait before the next attempt, after Attempt answered Later.
    int64_t RetryInSeconds() const { return _delay; }
    // Gives up a write that waits (its owner's limit): one WARN with the reason; the window stops
    // counting it.
    void GiveUp(const std::string& reason);
    // The owner's limit, for the non-blocking face: the failed attempt that makes `attempts`
    // failures of the write gives it up (one WARN with the reason, as GiveUp) and answers Refused,
    // rather than announce a next attempt that never comes. 0: no limit.
    void LimitAttempts(int attempts, std::string reason) {
        _attemptLimit = attempts;
        _limitReason = std::move(reason);
    }

    // True when every write of this object so far was written.
    bool AllWritten() const { return _allWritten; }
    // The failed attempts of this object so far.
    int FailedAttempts() const { return _failedAttempts; }
    // The failures of the current write (0: it succeeded at once, or none was made yet).
    int Failures() const { return _failures; }
    // The database's result at the last refusal that gave one (0: none).
    int LastFault() const { return _fault; }
    // The cause the window names for a database result.
    static StatusSignals::ChoiceFailure CauseOf(int fault);

private:
    // A write that does not wait starts afresh: no failures, no wait.
    void Begin();
    // One attempt and its log lines; Later when it is to be tried again after _delay.
    Result Once(const std::function<bool()>& write);
    // Ends the current write with its result (anything but Later): the window stops counting it,
    // and the next write starts afresh.
    Result Finish(Result result);
    // Ends the current write as its processor stops, with one line naming `cause` (empty: the
    // stop itself cut the attempt short, or the cause was said while it waited); an open that
    // stops is no fault and says so at INFO.
    Result Stop(const std::string& cause);
    // Gives the current write up: one WARN with the reason.
    void Abandon(const std::string& reason);
    // The write's own explanation when it gave one, else the database's result in words.
    std::string CauseInWords(int fault) const;
    // Starts and ends this write's wait as the window and the one-ERROR rule count it.
    bool BeginWait();
    void EndWait();
    // The log lines, in the words of the kind: the write that succeeded after failures; a failure
    // to be tried again (`named`: the first of the process, which names the cause; `lasting`: the
    // spell's ERROR, after kLastingSeconds); one refused for good.
    void LogWritten() const;
    void LogWaiting(int fault, bool named, bool lasting, int64_t most) const;
    void LogRefused(int fault) const;

    Processor& _processor;
    EngineTiming& _timing;
    FileDatabaseCore* const _database;
    const Kind _kind;
    const Backoff _backoff;
    std::string _what;
    std::string _waiting;
    std::string _explained;  // the running attempt's cause in the write's words (Explain)
    bool _allWritten = true;
    int _failedAttempts = 0;
    int _failures = 0;
    int _fault = 0;
    int64_t _delay = 0;
    int64_t _waited = 0;        // the waits the current write announced before its last attempt
    int64_t _firstFailure = 0;  // the clock's seconds at the current write's first failure
    bool _counted = false;      // this write is counted as waiting
    int _attemptLimit = 0;
    std::string _limitReason;
};
