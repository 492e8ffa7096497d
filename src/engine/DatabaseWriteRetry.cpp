#include "engine/DatabaseWriteRetry.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/Processor.h"
#include "base/Trace.h"
#include "engine/EngineTiming.h"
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
        _counted = true;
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

}  // namespace

DatabaseWriteRetry::DatabaseWriteRetry(Processor& processor, EngineTiming& timing, std::string what, Backoff backoff)
    : _processor(processor), _timing(timing), _what(std::move(what)), _backoff(backoff) {}

DatabaseWriteRetry::Result DatabaseWriteRetry::Write(const std::function<bool()>& write) {
    const int64_t first = std::max<int64_t>(_backoff.firstSeconds, 1);
    const int64_t most = std::max(_backoff.maxSeconds, first);
    int64_t delay = 0;
    int64_t waited = 0;
    int failures = 0;
    FailingWrite failing;
    for (;;) {
        bool written = false;
        int fault = 0;
        {
            // While it lives, the raw lines of a passing failure are written at DEBUG: the cause is
            // named once below, in words.
            std::optional<DatabaseFaultWatch> watch(std::in_place);
            written = write();
            fault = watch->Fault();
        }
        if (written) {
            if (failures > 0) {
                ZYN_TRACE(TRACE_INFO,
                          "The library database can be written again: %s was written on attempt %d after %d "
                          "seconds of waiting",
                          _what.c_str(), failures + 1, static_cast<int>(waited));
            }
            return Result::Written;
        }
        ++_failedAttempts;
        if (fault == 0 || !IsPassingFailure(fault)) {
            _allWritten = false;
            ZYN_TRACE(TRACE_ERROR,
                      "%s could not be written to the library database and is not tried again: the database "
                      "refused it (see the lines before)",
                      _what.c_str());
            return Result::Refused;
        }
        if (_processor.MustShutdown()) {
            _allWritten = false;
            ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database (%s): the program is stopping",
                      _what.c_str(), ResultInWords(fault).c_str());
            return Result::ShuttingDown;
        }
        delay = delay == 0 ? first : std::min(2 * delay, most);
        ++failures;
        if (failures == 1 && failing.Begin()) {
            std::string what = _what;
            if (!what.empty() && what[0] >= 'a' && what[0] <= 'z') {
                what[0] = static_cast<char>(what[0] - 'a' + 'A');
            }
            ZYN_TRACE(TRACE_ERROR,
                      "The library database cannot be written now: %s. %s is kept and written again in %d seconds, "
                      "the wait growing up to %d seconds while the database cannot be written",
                      ResultInWords(fault).c_str(), what.c_str(), static_cast<int>(delay), static_cast<int>(most));
        } else {
            ZYN_TRACE(TRACE_WARNING,
                      "The library database still cannot be written (%s, attempt %d): %s is written again in %d "
                      "seconds",
                      ResultInWords(fault).c_str(), failures, _what.c_str(), static_cast<int>(delay));
        }
        waited += delay;
        if (_timing.Wait(_processor, delay)) {
            _allWritten = false;
            ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database: the program is stopping",
                      _what.c_str());
            return Result::ShuttingDown;
        }
    }
}
