#include "engine/DatabaseWriteRetry.h"

#include <algorithm>

#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/database/FileDatabase.h"

DatabaseWriteRetry::DatabaseWriteRetry(Processor& processor, EngineTiming& timing, FileDatabase& database)
    : _processor(processor), _timing(timing), _database(database) {}

bool DatabaseWriteRetry::Run(const std::string& what, const std::string& waiting,
                             const std::function<bool()>& write) {
    _failures = 0;
    int64_t delay = kFirstSeconds;
    for (;;) {
        bool stored = false;
        int fault = 0;
        {
            // The connection layer's own lines of a passing failure go to DEBUG: the cause is
            // named once, below.
            DatabaseFaultWatch watch;
            stored = write();
            fault = watch.Fault();
        }
        if (stored) {
            if (_failures > 0) {
                ZYN_TRACE(TRACE_INFO,
                          "The library database can be written again: %s is stored (after %d failed attempts); %s "
                          "goes on",
                          what.c_str(), _failures, waiting.c_str());
            }
            return true;
        }
        ++_failures;
        const std::string cause =
            fault != 0 ? _database.FailureInWords(fault) : std::string("the database refused the write");
        if (_failures == 1) {
            ZYN_TRACE(TRACE_ERROR,
                      "%s cannot be stored in the library database <%s> now: %s. Nothing is lost: %s waits, and the "
                      "write is tried again in %d seconds, then less and less often (at most every %d seconds)",
                      what.c_str(), ZynNativePath::Display(_database.DatabaseFile()).c_str(), cause.c_str(),
                      waiting.c_str(), static_cast<int>(delay), static_cast<int>(kMaxSeconds));
        } else {
            ZYN_TRACE(TRACE_DEBUG, "%s still cannot be stored (%s); next attempt in %d seconds", what.c_str(),
                      cause.c_str(), static_cast<int>(delay));
        }
        if (_processor.MustShutdown() || _timing.Wait(_processor, delay)) {
            ZYN_TRACE(TRACE_INFO, "%s was not stored before the shutdown", what.c_str());
            return false;
        }
        delay = std::min(2 * delay, kMaxSeconds);
    }
}
