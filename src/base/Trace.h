// The one log call of the program, and the log-and-continue assertion.
#pragma once

#include <cstdarg>

// Levels of TraceMessage; any other value logs nothing.
enum TraceSeverity {
    TRACE_DEBUG = 0,
    TRACE_INFO = 1,
    TRACE_WARNING = 2,
    TRACE_ERROR = 3,
};

#define ZYN_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Formats a printf-style message (at most 4095 characters; a longer one is dropped whole)
// and hands it with the caller's file, line and function signature to the root logger.
// Never throws, never reports a failure.
void TraceMessage(int level, const char* file, int line, const char* function, const char* format, ...)
    ZYN_PRINTF_FORMAT(5, 6);
void TraceMessageV(int level, const char* file, int line, const char* function, const char* format, va_list args)
    ZYN_PRINTF_FORMAT(5, 0);

// Sets the root logger's threshold: 0 DEBUG, 1 INFO, 2 WARN, 3 ERROR; other values change nothing.
void SetLoggerLevel(int level);

// Start-up, before the log has anywhere to write: from TraceHoldLines on, every line is kept in
// memory (the first 1000) instead of being handed to the logger, so what the start-up finds before
// the log exists (a damaged preference file, a value read before logging) is not lost.
void TraceHoldLines();
// Ends the holding and hands the held lines, in order and with their own locations, to the root
// logger, which applies its threshold. With `toStandardError` (the program runs without a log
// file) the held WARNING and ERROR lines, and those logged from then on, are also written to
// standard error ("Tunepost: WARN <message>"); a release without it ends that copying.
void TraceReleaseHeldLines(bool toStandardError);

extern "C" {
// Entry for the C port layer: a DEBUG message is dropped unformatted, the rest goes to TraceMessageV.
void _Port_Trace(int level, const char* file, int line, const char* function, const char* format, ...)
    ZYN_PRINTF_FORMAT(5, 6);
}

// True when a line of this level would be written or kept: lines are being held, the level is
// copied to standard error, or the root logger is enabled for it. Cheap; no formatting.
bool TraceEnabled(int level);

// While one lives on a thread, that thread's ERROR lines are written at DEBUG: work that has met a
// failure it names once itself keeps what follows from it out of the ERROR lines. Assertion
// failures stay ERROR lines (TraceAssertionFailure): a fault of the program is never what follows
// from a busy database. Scopes nest; each belongs to the thread that made it.
class TraceErrorsAsDebug {
public:
    TraceErrorsAsDebug();
    ~TraceErrorsAsDebug();
    TraceErrorsAsDebug(const TraceErrorsAsDebug&) = delete;
    TraceErrorsAsDebug& operator=(const TraceErrorsAsDebug&) = delete;
};

// Logs at the given level with the call site's location. The arguments are evaluated (and the
// line formatted) only when the level is enabled: a DEBUG line costs nothing in a quiet log.
#define ZYN_TRACE(level, ...)                                                                   \
    do {                                                                                        \
        const int zynTraceLevel_ = (level);                                                     \
        if (TraceEnabled(zynTraceLevel_)) {                                                     \
            TraceMessage(zynTraceLevel_, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__); \
        }                                                                                       \
    } while (0)

// Logs "Assertion failure <condition>" at ERROR level, whatever the thread's TraceErrorsAsDebug
// scopes: a state that must not happen is always shown in the default log.
void TraceAssertionFailure(const char* file, int line, const char* function, const char* condition);

// Logs "Assertion failure <condition>" at ERROR level when the condition is false, then goes on.
#define TRACE_ASSERT(condition)                                                         \
    do {                                                                                \
        if (!(condition)) {                                                             \
            TraceAssertionFailure(__FILE__, __LINE__, __PRETTY_FUNCTION__, #condition); \
        }                                                                               \
    } while (0)

// The same for a condition the caller tested itself; `text` names it.
#define TRACE_ASSERT_FAILED(text) TraceAssertionFailure(__FILE__, __LINE__, __PRETTY_FUNCTION__, (text))
