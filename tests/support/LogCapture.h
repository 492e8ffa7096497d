// An in-memory log appender for tests: while a LogCapture lives, every line that reaches the
// root logger is recorded with its level, message and location, and the threshold is DEBUG.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

struct LogLine {
    int level;  // TRACE_DEBUG .. TRACE_ERROR
    std::string message;
    std::string file;  // as the call site gave it
    int line;
    std::string className;  // derived by the back end from the function signature
    std::string methodName;
};

class CaptureAppender;

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    void Clear();
    // Lines whose message equals the text exactly.
    size_t Count(const std::string& message) const;
    size_t Count(int level, const std::string& message) const;
    // Lines whose message contains the text.
    size_t CountContaining(const std::string& part) const;
    size_t CountContaining(int level, const std::string& part) const;
    bool Contains(const std::string& message) const { return Count(message) > 0; }
    // The assertion line for a condition text, as TRACE_ASSERT writes it.
    size_t AssertionCount(const std::string& condition) const;
    // Every message, one a line, for failure output.
    std::string Dump() const;

private:
    std::shared_ptr<CaptureAppender> _appender;
    int _oldLevel;
};

// Fixture for tests that check log lines.
class LogCaptureTest : public ::testing::Test {
protected:
    LogCapture log;
};

}  // namespace testsupport
