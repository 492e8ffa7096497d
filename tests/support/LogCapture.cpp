/*
 * Collects log4cxx events for the lifetime of a LogCapture by adding an appender to the root
 * logger, turning each event into a LogLine with a severity mapped from the log4cxx level. Appends
 * and queries share one mutex. Each query works on a copy of the lines taken under that lock. The
 * destructor removes the appender and sets the root level back to the one saved at construction.
 */
#include "LogCapture.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "base/Trace.h"

namespace testsupport {

class CaptureAppender : public log4cxx::AppenderSkeleton {
public:
    void close() override {}
    bool requiresLayout() const override { return false; }

    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        const auto& location = event->getLocationInformation();
        LogLine line;
        line.level = ToSeverity(event->getLevel()->toInt());
        line.message = event->getMessage();
        // A null file name is stored as an empty string, since a std::string cannot be built from
        // a null pointer.
        line.file = location.getFileName() != nullptr ? location.getFileName() : "";
        line.line = location.getLineNumber();
        line.className = location.getClassName();
        line.methodName = location.getMethodName();
        // The lock covers only the push, so events from several threads are added one at a time.
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(std::move(line));
    }

    // Returns a copy, so callers iterate without holding the lock while new events arrive.
    std::vector<LogLine> Lines() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.clear();
    }

private:
    // Thresholds, highest first: FATAL falls in TRACE_ERROR, and TRACE, below INFO, falls in
    // TRACE_DEBUG.
    static int ToSeverity(int log4cxxLevel) {
        if (log4cxxLevel >= log4cxx::Level::ERROR_INT)
            return TRACE_ERROR;
        if (log4cxxLevel >= log4cxx::Level::WARN_INT)
            return TRACE_WARNING;
        if (log4cxxLevel >= log4cxx::Level::INFO_INT)
            return TRACE_INFO;
        return TRACE_DEBUG;
    }

    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
};

LogCapture::LogCapture() : _appender(std::make_shared<CaptureAppender>()) {
    auto root = log4cxx::Logger::getRootLogger();
    const auto level = root->getLevel();
    // With no level set on the root, DEBUG is assumed, so the destructor then sets DEBUG
    // explicitly.
    _oldLevel = level ? level->toInt() : log4cxx::Level::DEBUG_INT;
    root->addAppender(_appender);
    // Runs after the old root level is saved, so the destructor can restore it.
    SetLoggerLevel(TRACE_DEBUG);
}

LogCapture::~LogCapture() {
    auto root = log4cxx::Logger::getRootLogger();
    root->removeAppender(_appender);
    root->setLevel(log4cxx::Level::toLevel(_oldLevel));
}

std::vector<LogLine> LogCapture::Lines() const { return _appender->Lines(); }

void LogCapture::Clear() { _appender->Clear(); }

// Whole-message match; CountContaining below matches a substring instead.
size_t LogCapture::Count(const std::string& message) const {
    size_t n = 0;
    for (const auto& line : Lines()) {
        n += line.message == message ? 1 : 0;
    }
    return n;
}

size_t LogCapture::Count(int level, const std::string& message) const {
    size_t n = 0;
    for (const auto& line : Lines()) {
        n += (line.level == level && line.message == message) ? 1 : 0;
    }
    return n;
}

size_t LogCapture::CountContaining(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : Lines()) {
        n += line.message.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

size_t LogCapture::CountContaining(int level, const std::string& part) const {
    size_t n = 0;
    for (const auto& line : Lines()) {
        n += line.level == level && line.message.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Exact match at error severity: condition "x > 0" counts messages equal to "Assertion failure <x
// > 0>".
size_t LogCapture::AssertionCount(const std::string& condition) const {
    return Count(TRACE_ERROR, "Assertion failure <" + condition + ">");
}

std::string LogCapture::Dump() const {
    std::string out;
    for (const auto& line : Lines()) {
        out += std::to_string(line.level) + " " + line.message + "\n";
    }
    return out;
}

}  // namespace testsupport
