#include "base/Trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "base/TraceEvent.h"
#include "base/TraceSource.h"

static_assert(std::is_same_v<log4cxx::LogString, std::string>, "log4cxx must keep its texts in UTF-8");

namespace {

// The four level handles, taken once before main in the order ERROR, DEBUG, WARN, INFO.
const log4cxx::LevelPtr g_levelError = log4cxx::Level::getError();
const log4cxx::LevelPtr g_levelDebug = log4cxx::Level::getDebug();
const log4cxx::LevelPtr g_levelWarn = log4cxx::Level::getWarn();
const log4cxx::LevelPtr g_levelInfo = log4cxx::Level::getInfo();

const log4cxx::LevelPtr* LevelHandle(int level) {
    switch (level) {
        case TRACE_DEBUG:
            return &g_levelDebug;
        case TRACE_INFO:
            return &g_levelInfo;
        case TRACE_WARNING:
            return &g_levelWarn;
        case TRACE_ERROR:
            return &g_levelError;
        default:
            return nullptr;
    }
}

// The root logger, taken once: the repository keeps the same root for the program's life (a reset
// of the configuration changes its level and appenders, not the object). Never destroyed, so a
// line logged from a static destructor still finds it.
const log4cxx::LoggerPtr& RootLogger() {
    static const log4cxx::LoggerPtr* const root = new log4cxx::LoggerPtr(log4cxx::Logger::getRootLogger());
    return *root;
}

// Lines kept while the start-up holds them (TraceHoldLines).
// The file and function texts are the call sites' literals (__FILE__, __PRETTY_FUNCTION__), which
// live as long as the program.
struct HeldLine {
    int level;
    const char* file;
    const char* function;
    int line;
    std::string message;
};

constexpr size_t kMostHeldLines = 1000;

std::atomic<bool> g_holding{false};
std::atomic<bool> g_copyToStandardError{false};

const char* const kLevelNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};

void CopyToStandardError(int level, const std::string& message) {
    if (level >= TRACE_WARNING) {
        std::fprintf(stderr, "Tunepost: %s %s\n", kLevelNames[level], message.c_str());
        std::fflush(stderr);
    }
}

std::mutex& HeldLinesMutex() {
    static std::mutex* const mutex = new std::mutex();  // outlives every static destructor
    return *mutex;
}

std::vector<HeldLine>& HeldLines() {
    static std::vector<HeldLine>* const lines = new std::vector<HeldLine>();
    return *lines;
}

// Keeps the line when lines are held; false when they are not.
bool HoldLine(int level, const char* file, int line, const char* function, const char* text, size_t length) {
    if (!g_holding.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(HeldLinesMutex());
    if (!g_holding.load(std::memory_order_relaxed)) {
        return false;
    }
    std::vector<HeldLine>& lines = HeldLines();
    if (lines.size() < kMostHeldLines) {
        lines.push_back(HeldLine{level, file, function, line, std::string(text, length)});
    }
    return true;
}

void ForcedLog(const log4cxx::LevelPtr& handle, const char* file, int line, const char* function,
               const std::string& message) {
    const log4cxx::LoggerPtr& root = RootLogger();
    if (!root->isEnabledFor(handle)) {
        return;
    }
    // What the logger's own forcedLogLS does, with an event that keeps the function signature for
    // the log file's layout. The message is UTF-8 already and goes in as it is: the logger's
    // std::string overloads would decode it in the C library's locale, which turns every non-ASCII
    // character into "?" when none is set.
    const log4cxx::spi::LoggingEventPtr event = std::make_shared<TraceEvent>(
        root->getName(), handle, message, file != nullptr ? file : "", line, function != nullptr ? function : "");
    log4cxx::helpers::Pool pool;
    root->callAppenders(event, pool);
}

// The thread's TraceErrorsAsDebug scopes.
thread_local int t_errorsAsDebug = 0;

}  // namespace

TraceErrorsAsDebug::TraceErrorsAsDebug() { ++t_errorsAsDebug; }

TraceErrorsAsDebug::~TraceErrorsAsDebug() { --t_errorsAsDebug; }

void TraceHoldLines() {
    std::lock_guard<std::mutex> lock(HeldLinesMutex());
    g_holding.store(true, std::memory_order_release);
}

void TraceReleaseHeldLines(bool toStandardError) {
    std::vector<HeldLine> lines;
    {
        std::lock_guard<std::mutex> lock(HeldLinesMutex());
        g_holding.store(false, std::memory_order_release);
        lines.swap(HeldLines());
    }
    g_copyToStandardError.store(toStandardError, std::memory_order_relaxed);
    for (const HeldLine& held : lines) {
        if (toStandardError) {
            CopyToStandardError(held.level, held.message);
        }
        try {
            ForcedLog(*LevelHandle(held.level), held.file, held.line, held.function, held.message);
        } catch (...) {
        }
    }
}

const char* TraceSourcePath(const char* file) {
    // Every file of the project is compiled the same way, so what precedes this file's own project
    // path in its __FILE__ precedes every other's.
    static const size_t prefix = [] {
        static constexpr char kSelf[] = __FILE__;
        static constexpr char kOwn[] = "src/base/Trace.cpp";
        const size_t self = sizeof(kSelf) - 1;
        const size_t own = sizeof(kOwn) - 1;
        return self >= own && std::strcmp(kSelf + self - own, kOwn) == 0 ? self - own : size_t{0};
    }();
    if (file == nullptr || prefix == 0 || std::strncmp(file, __FILE__, prefix) != 0) {
        return file;
    }
    return file + prefix;
}

void TraceMessage(int level, const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceMessageV(level, file, line, function, format, args);
    va_end(args);
}

namespace {

// A message as one line of the log: the line ends it carries at its end are the line's own end,
// and a line end or other control character within it (a file's name may hold one) is written as
// an escape ("\n", "\r", "\x1b"), so that no message breaks the line of its time, level and
// place, nor reads as lines of its own. The tab stays.
std::string OnOneLine(const char* text, size_t length) {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
    }
    std::string line;
    line.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f) {
            line += static_cast<char>(c);
        } else if (c == '\t') {
            line += '\t';
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            static const char kDigits[] = "0123456789abcdef";
            line += "\\x";
            line += kDigits[c >> 4];
            line += kDigits[c & 0xf];
        }
    }
    return line;
}

void LogLine(int level, const char* file, int line, const char* function, const char* format, va_list args)
    ZYN_PRINTF_FORMAT(5, 0);

// Formats and hands on one line at the level given.
void LogLine(int level, const char* file, int line, const char* function, const char* format, va_list args) {
    file = TraceSourcePath(file);
    try {
        char buffer[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
#pragma GCC diagnostic pop
        // Empty, failed, or longer than 4095 characters: nothing is logged, not even a truncated line.
        if (length <= 0 || length >= static_cast<int>(sizeof(buffer))) {
            return;
        }
        const log4cxx::LevelPtr* handle = LevelHandle(level);
        if (handle == nullptr) {
            return;
        }
        const std::string message = OnOneLine(buffer, static_cast<size_t>(length));
        if (message.empty() || HoldLine(level, file, line, function, message.data(), message.size())) {
            return;
        }
        if (g_copyToStandardError.load(std::memory_order_relaxed)) {
            CopyToStandardError(level, message);
        }
        ForcedLog(*handle, file, line, function, message);
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

void LogAtLevel(int level, const char* file, int line, const char* function, const char* format, ...)
    ZYN_PRINTF_FORMAT(5, 6);
void LogAtLevel(int level, const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogLine(level, file, line, function, format, args);
    va_end(args);
}

}  // namespace

void TraceMessageV(int level, const char* file, int line, const char* function, const char* format, va_list args) {
    if (level == TRACE_ERROR && t_errorsAsDebug > 0) {
        level = TRACE_DEBUG;
        if (!TraceEnabled(level)) {
            return;
        }
    }
    LogLine(level, file, line, function, format, args);
}

void TraceAssertionFailure(const char* file, int line, const char* function, const char* condition) {
    LogAtLevel(TRACE_ERROR, file, line, function, "Assertion failure <%s>", condition != nullptr ? condition : "");
}

bool TraceEnabled(int level) {
    const log4cxx::LevelPtr* handle = LevelHandle(level);
    if (handle == nullptr) {
        return false;
    }
    if (g_holding.load(std::memory_order_acquire) ||
        (level >= TRACE_WARNING && g_copyToStandardError.load(std::memory_order_relaxed))) {
        return true;
    }
    try {
        return RootLogger()->isEnabledFor(*handle);
    } catch (...) {
        return false;
    }
}

void SetLoggerLevel(int level) {
    const log4cxx::LevelPtr* handle = LevelHandle(level);
    if (handle == nullptr) {
        return;
    }
    try {
        RootLogger()->setLevel(*handle);
    } catch (...) {
    }
}

extern "C" void _Port_Trace(int level, const char* file, int line, const char* function, const char* format, ...) {
    if (level == TRACE_DEBUG) {
        return;
    }
    va_list args;
    va_start(args, format);
    TraceMessageV(level, file, line, function, format, args);
    va_end(args);
}
