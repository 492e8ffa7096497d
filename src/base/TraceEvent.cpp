/*
 * Builds the log event for a line: the library's location gets the full file text, its short name
 * and the line, while the function signature pointer is kept unparsed for FunctionText.
 */
#include "base/TraceEvent.h"

#include <log4cxx/spi/location/locationinfo.h>

namespace {

// Scans the whole text and keeps the position after the last '/' or '\'. So "src/base/Trace.cpp"
// gives "Trace.cpp", and a name without a separator comes back whole.
const char* ShortFileName(const char* file) {
    const char* shortName = file;
    for (const char* p = file; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            shortName = p + 1;
        }
    }
    return shortName;
}

}  // namespace

TraceEvent::TraceEvent(const log4cxx::LogString& logger, const log4cxx::LevelPtr& level,
                       const log4cxx::LogString& message, const char* file, int line, const char* function)
    : log4cxx::spi::LoggingEvent(logger, level, message,
                                 log4cxx::spi::LocationInfo(file, ShortFileName(file), function, line)),
      _function(function) {}

TraceEvent::~TraceEvent() = default;
