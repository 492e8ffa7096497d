/*
 * Runs a write to the library database again and again, with a doubling wait between attempts,
 * until it succeeds, is refused, or the processor must stop. Write resets the per-write failure
 * count and runs the callback inside a DatabaseFaultWatch to learn the fault code. It then chooses
 * an ERROR, WARN or INFO line from that count and from a process-wide counter of writes that are
 * failing now. Run sets the names used in those lines and then calls Write. AllWritten and
 * FailedAttempts add up over every write of the object.
 */
#include "engine/DatabaseWriteRetry.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "engine/EngineTiming.h"
#include "library/database/FileDatabase.h"
#include "library/database/SqliteUtils.h"

namespace {

// The retries of the process whose write is failing now: the first of them names the cause at
// ERROR, the others that meet the same state of the database at WARN.
std::atomic<int> g_failing{0};

// Counts this write as failing while it lives.
class FailingWrite {
public:
    // True for the first write of the process that fails now.
    bool Begin() {
        // Set before the increment so the destructor undoes exactly the one increment Begin made;
        // a FailingWrite that never began leaves the counter alone.
        _counted = true;
        // fetch_add returns the earlier value, so 0 means no other write of the process is failing
        // at this moment.
        return g_failing.fetch_add(1) == 0;
    }
    ~FailingWrite() {
        if (_counted) {
            g_failing.fetch_sub(1);
        }
    }

private:
    bool _counted = false;
};

// Upper-cases only an ASCII lower-case first letter, for names that start a log sentence; empty
// text comes back unchanged.
std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

}  // namespace

DatabaseWriteRetry::DatabaseWriteRetry(Processor& processor, EngineTiming& timing, std::string what, Backoff backoff)
    : _processor(processor), _timing(timing), _what(std::move(what)), _backoff(backoff) {}

// Keeps the default backoff and no names: each Run supplies what and waiting.
DatabaseWriteRetry::DatabaseWriteRetry(Processor& processor, EngineTiming& timing, FileDatabase& database)
    : _processor(processor), _timing(timing), _database(&database), _retryEveryFailure(true) {}

std::string DatabaseWriteRetry::CauseInWords(int fault) const {
    // Zero means the watch caught no fault code: the write returned false without a database
    // error.
    if (fault == 0) {
        return "the database refused the write";
    }
    return _database != nullptr ? _database->FailureInWords(fault) : ResultInWords(fault);
}

bool DatabaseWriteRetry::Run(const std::string& what, const std::string& waiting, const std::function<bool()>& write) {
    _what = what;
    _waiting = waiting;
    return Write(write) == Result::Written;
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Write(const std::function<bool()>& write) {
    // The clamps keep every wait at least one second and the cap no lower than the first wait.
    // With the defaults the waits run 5, 10, 20, 40, 80, 160, 300, 300 seconds; a backoff of {0,
    // 0} waits 1 second each time.
    const int64_t first = std::max<int64_t>(_backoff.firstSeconds, 1);
    const int64_t most = std::max(_backoff.maxSeconds, first);
    int64_t delay = 0;
    int64_t waited = 0;
    _failures = 0;
    // Lives for the whole Write, so the process counter stays raised through every wait and drops
    // on any return.
    FailingWrite failing;
    const std::string goesOn = _waiting.empty() ? std::string() : "; " + _waiting + " goes on";
    for (;;) {
        bool written = false;
        int fault = 0;
        {
            // While it lives, the raw lines of a passing failure are written at DEBUG: the cause is
            // named once below, in words.
            std::optional<DatabaseFaultWatch> watch(std::in_place);
            written = write();
            // Read while the watch still lives; the block ends the watch before any line below is
            // traced.
            fault = watch->Fault();
        }
        if (written) {
            if (_failures > 0) {
                ZYN_TRACE(TRACE_INFO,
                          "The library database can be written again: %s was written on attempt %d after %d "
                          "seconds of waiting%s",
                          _what.c_str(), _failures + 1, static_cast<int>(waited), goesOn.c_str());
            }
            return Result::Written;
        }
        ++_failedAttempts;
        // Only an object built by the first constructor gives up. There, a fault of 0 or a lasting
        // fault is Refused after one attempt.
        if (!_retryEveryFailure && (fault == 0 || !IsPassingFailure(fault))) {
            _allWritten = false;
            ZYN_TRACE(TRACE_ERROR,
                      "%s could not be written to the library database and is not tried again: the database "
                      "refused it (see the lines before)",
                      Capitalised(_what).c_str());
            return Result::Refused;
        }
        // Checked before the next wait, so a stopping processor does not begin one.
        if (_processor.MustShutdown()) {
            _allWritten = false;
            ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database (%s): the program is stopping",
                      Capitalised(_what).c_str(), CauseInWords(fault).c_str());
            return Result::ShuttingDown;
        }
        delay = delay == 0 ? first : std::min(2 * delay, most);
        ++_failures;
        // A download's work names its own first failure; the service's replies share one ERROR
        // while the database cannot be written.
        const bool named = _failures == 1 && (_retryEveryFailure || failing.Begin());
        // ERROR only on the first failure of this Write. For the first constructor it also needs
        // no other write of the process to be failing already, so a second write failing at the
        // same time starts at WARN.
        if (named) {
            const std::string file =
                _database != nullptr ? " <" + ZynNativePath::Display(_database->DatabaseFile()) + ">" : std::string();
            const std::string waits = _waiting.empty() ? std::string() : "; " + _waiting + " waits for it";
            ZYN_TRACE(TRACE_ERROR,
                      "The library database cannot be written now: %s. %s cannot be stored in the library "
                      "database%s meanwhile: it is kept and written again in %d seconds (the wait growing up to %d "
                      "seconds while the database cannot be written)%s",
                      CauseInWords(fault).c_str(), Capitalised(_what).c_str(), file.c_str(), static_cast<int>(delay),
                      static_cast<int>(most), waits.c_str());
        } else {
            ZYN_TRACE(TRACE_WARNING,
                      "The library database still cannot be written (%s, attempt %d): %s is written again in %d "
                      "seconds",
                      CauseInWords(fault).c_str(), _failures, _what.c_str(), static_cast<int>(delay));
        }
        // Added before the wait runs; on success this sum is reported as the seconds waited.
        waited += delay;
        // A true answer is taken as the processor stopping during the wait.
        if (_timing.Wait(_processor, delay)) {
            _allWritten = false;
            ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database: the program is stopping",
                      Capitalised(_what).c_str());
            return Result::ShuttingDown;
        }
    }
}
