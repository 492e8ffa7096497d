// The log event that TraceMessage hands the logger: the log library's event, which also keeps the
// function signature of the line's call site as it was given.
#pragma once

#include <log4cxx/level.h>
#include <log4cxx/logstring.h>
#include <log4cxx/spi/loggingevent.h>

// The library's own location keeps the file text and the line as they were given, but hands the
// function signature out only parsed, as a fresh class and a fresh method string each time. A layout
// that keeps what it made for each place in the code (LogLineLayout) needs the signature itself:
// one file and line can hold several functions (a lambda in a template has one per instantiation,
// and a macro can expand to several functions on one line).
class TraceEvent final : public log4cxx::spi::LoggingEvent {
public:
    // `file` and `function` are not null; the location's short file name is the text after the
    // last '/' or '\' of `file`.
    TraceEvent(const log4cxx::LogString& logger, const log4cxx::LevelPtr& level, const log4cxx::LogString& message,
               const char* file, int line, const char* function);
    ~TraceEvent() override;
    TraceEvent(const TraceEvent&) = delete;
    TraceEvent& operator=(const TraceEvent&) = delete;

    // The signature that getLocationInformation() parses its class and method from (the same
    // pointer, so the same text).
    const char* FunctionText() const { return _function; }

private:
    const char* const _function;
};
