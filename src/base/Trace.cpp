#include "base/Trace.h"

#include <cstdio>
#include <string>

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>

namespace {

// The four level handles, taken once before main in the order ERROR, DEBUG, WARN, INFO.
const log4cxx::LevelPtr g_levelError = log4cxx::Level::getError();
const log4cxx::LevelPtr g_levelDebug = log4cxx::Level::getDebug();
const log4cxx::LevelPtr g_levelWarn = log4cxx::Level::getWarn();
const log4cxx::LevelPtr g_levelInfo = log4cxx::Level::getInfo();

const log4cxx::LevelPtr* LevelHandle(int level) {
    switch (level) {
    case TRACE_DEBUG: return &g_levelDebug;
    case TRACE_INFO: return &g_levelInfo;
    case TRACE_WARNING: return &g_levelWarn;
    case TRACE_ERROR: return &g_levelError;
    default: return nullptr;
    }
}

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

void TraceMessage(int level, const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceMessageV(level, file, line, function, format, args);
    va_end(args);
}

void TraceMessageV(int level, const char* file, int line, const char* function, const char* format,
                   va_list args) {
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
        const char* fileName = file != nullptr ? file : "";
        const log4cxx::spi::LocationInfo location(fileName, ShortFileName(fileName),
                                                  function != nullptr ? function : "", line);
        const log4cxx::LevelPtr* handle = LevelHandle(level);
        if (handle == nullptr) {
            return;
        }
        if (!log4cxx::Logger::getRootLogger()->isEnabledFor(*handle)) {
            return;
        }
        log4cxx::Logger::getRootLogger()->forcedLog(*handle, std::string(buffer, static_cast<size_t>(length)),
                                                   location);
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

void SetLoggerLevel(int level) {
    const log4cxx::LevelPtr* handle = LevelHandle(level);
    if (handle == nullptr) {
        return;
    }
    try {
        log4cxx::Logger::getRootLogger()->setLevel(*handle);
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
