#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>

#include "LogCapture.h"
#include "base/Trace.h"
#include "base/TraceSource.h"

using testsupport::LogCaptureTest;

namespace {

class TraceTest : public LogCaptureTest {
protected:
    void TearDown() override { SetLoggerLevel(TRACE_DEBUG); }
};

// Calls through a variable format so the length can be chosen at run time.
void LogText(int level, const std::string& text) {
    TraceMessage(level, __FILE__, __LINE__, __PRETTY_FUNCTION__, "%s", text.c_str());
}

TEST_F(TraceTest, MessageLengthLimit) {
    const struct {
        size_t length;
        bool logged;
    } cases[] = {{1, true}, {4095, true}, {4096, false}, {10000, false}};
    for (const auto& c : cases) {
        log.Clear();
        LogText(TRACE_INFO, std::string(c.length, 'x'));
        EXPECT_EQ(log.Lines().size(), c.logged ? 1u : 0u) << "length " << c.length;
        if (c.logged) {
            EXPECT_EQ(log.Lines()[0].message.size(), c.length);
        }
    }
}

TEST_F(TraceTest, EmptyMessageAndBadLevelsLogNothing) {
    ZYN_TRACE(TRACE_ERROR, "%s", "");
    ZYN_TRACE(4, "level four");
    ZYN_TRACE(-1, "level minus one");
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(TraceTest, LineCarriesLevelAndLocation) {
    const int line = __LINE__ + 1;
    ZYN_TRACE(TRACE_WARNING, "count %d of %s", 3, "five");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    EXPECT_EQ(l.level, TRACE_WARNING);
    EXPECT_EQ(l.message, "count 3 of five");
    EXPECT_EQ(l.line, line);
    // The file by its path in the project, not as the building machine handed it to the compiler.
    EXPECT_EQ(l.file, "tests/base/TraceTest.cpp");
    EXPECT_EQ(l.methodName, "TestBody");
    EXPECT_NE(l.className.find("TraceTest_LineCarriesLevelAndLocation_Test"), std::string::npos);
}

TEST_F(TraceTest, SourcePathIsTheProjectsOwn) {
    // Whatever precedes "tests/base/TraceTest.cpp" in this file's __FILE__ is the build's prefix.
    const std::string self = __FILE__;
    const std::string prefix = self.substr(0, self.size() - std::string("tests/base/TraceTest.cpp").size());
    const std::string engine = prefix + "src/engine/ServerProcessor.cpp";
    const std::string generated = prefix + "build/src/proto/generated/upload.pb.cc";
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {engine.c_str(), "src/engine/ServerProcessor.cpp"},
        {generated.c_str(), "build/src/proto/generated/upload.pb.cc"},
        {"/usr/include/c++/12/bits/stl_vector.h", "/usr/include/c++/12/bits/stl_vector.h"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.expected, TraceSourcePath(c.given)) << c.given;
    }
    EXPECT_EQ(nullptr, TraceSourcePath(nullptr));
}

TEST_F(TraceTest, ThresholdFiltersLowerLevels) {
    SetLoggerLevel(TRACE_WARNING);
    SetLoggerLevel(4);   // ignored
    SetLoggerLevel(-1);  // ignored
    ZYN_TRACE(TRACE_DEBUG, "debug");
    ZYN_TRACE(TRACE_INFO, "info");
    ZYN_TRACE(TRACE_WARNING, "warning");
    ZYN_TRACE(TRACE_ERROR, "error");
    ASSERT_EQ(log.Lines().size(), 2u) << log.Dump();
    EXPECT_EQ(log.Lines()[0].message, "warning");
    EXPECT_EQ(log.Lines()[1].message, "error");
}

// A line below the threshold is not formatted: its arguments (a path conversion, say) are not even
// evaluated. Held lines are kept whatever their level.
TEST_F(TraceTest, ArgumentsOfADroppedLineAreNotEvaluated) {
    int evaluated = 0;
    auto argument = [&evaluated] { return ++evaluated; };
    SetLoggerLevel(TRACE_INFO);
    EXPECT_FALSE(TraceEnabled(TRACE_DEBUG));
    EXPECT_TRUE(TraceEnabled(TRACE_INFO));
    EXPECT_FALSE(TraceEnabled(7));
    ZYN_TRACE(TRACE_DEBUG, "debug %d", argument());
    EXPECT_EQ(evaluated, 0);
    ZYN_TRACE(TRACE_INFO, "info %d", argument());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(log.Lines()[0].message, "info 1");
}

TEST_F(TraceTest, PortTraceDropsDebugOnly) {
    _Port_Trace(TRACE_DEBUG, __FILE__, __LINE__, __PRETTY_FUNCTION__, "port %d", 1);
    _Port_Trace(TRACE_ERROR, __FILE__, __LINE__, __PRETTY_FUNCTION__, "port %d", 2);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(log.Lines()[0].message, "port 2");
    EXPECT_EQ(log.Lines()[0].level, TRACE_ERROR);
}

TEST_F(TraceTest, AssertionLogsAndContinues) {
    int x = 0;
    bool reached = false;
    const int line = __LINE__ + 1;
    TRACE_ASSERT(x > 0);
    reached = true;
    TRACE_ASSERT((x >= 0) && (x < 4));  // holds: no line
    EXPECT_TRUE(reached);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(log.Lines()[0].message, "Assertion failure <x > 0>");
    EXPECT_EQ(log.Lines()[0].level, TRACE_ERROR);
    EXPECT_EQ(log.Lines()[0].line, line);
}

// Work that has named a failure writes the ERROR lines that follow from it at DEBUG; an assertion
// failure is a fault of the program and stays an ERROR line in any scope, nested or not, so the
// default log (INFO and up) shows it.
TEST_F(TraceTest, AssertionFailuresStayErrorsWhileOtherErrorsAreWrittenAsDebug) {
    SetLoggerLevel(TRACE_INFO);
    {
        TraceErrorsAsDebug quiet;
        ZYN_TRACE(TRACE_ERROR, "what follows from the failure");
        TRACE_ASSERT(1 + 1 == 3);
        {
            TraceErrorsAsDebug nested;
            TRACE_ASSERT_FAILED("tested by the caller");
        }
        ZYN_TRACE(TRACE_WARNING, "a warning stays a warning");
    }
    ZYN_TRACE(TRACE_ERROR, "an error after the scope");
    std::vector<std::pair<int, std::string>> shown;
    for (const testsupport::LogLine& line : log.Lines()) {
        shown.emplace_back(line.level, line.message);
    }
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{TRACE_ERROR, "Assertion failure <1 + 1 == 3>"},
                                                        {TRACE_ERROR, "Assertion failure <tested by the caller>"},
                                                        {TRACE_WARNING, "a warning stays a warning"},
                                                        {TRACE_ERROR, "an error after the scope"}}),
              shown)
        << log.Dump();
}

class ThrowingAppender : public log4cxx::AppenderSkeleton {
public:
    void close() override {}
    bool requiresLayout() const override { return false; }
    void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override {
        ++calls;
        throw std::runtime_error("appender failure");
    }
    int calls = 0;
};

TEST_F(TraceTest, ThrowingAppenderDoesNotReachCaller) {
    auto throwing = std::make_shared<ThrowingAppender>();
    log4cxx::Logger::getRootLogger()->addAppender(throwing);
    EXPECT_NO_THROW(ZYN_TRACE(TRACE_ERROR, "still fine %d", 1));
    log4cxx::Logger::getRootLogger()->removeAppender(throwing);
    EXPECT_EQ(throwing->calls, 1);
}

}  // namespace

namespace {

// Every message is one line of the log: a line end at its end is the line's own, one within it
// (a file's name may hold one) is shown escaped, and so is any other control character, so that no
// message reads as a line of another time, level or place.
TEST_F(TraceTest, EveryMessageIsOneLine) {
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"Got error callback: LOST_SYNC\n", "Got error callback: LOST_SYNC"},
        {"ends in both\r\n", "ends in both"},
        {"Folder </music/a\n2026-12-16 10:00:00,000 Z ERROR forged>",
         "Folder </music/a\\n2026-12-16 10:00:00,000 Z ERROR forged>"},
        {"carriage\rreturn, escape \x1b[31m, delete \x7f and\ttab",
         "carriage\\rreturn, escape \\x1b[31m, delete \\x7f and\ttab"},
        {"K\xC3\xBCnstler", "K\xC3\xBCnstler"},
    };
    for (const auto& c : cases) {
        log.Clear();
        ZYN_TRACE(TRACE_INFO, "%s", c.text);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].message, c.logged);
    }
    log.Clear();
    ZYN_TRACE(TRACE_INFO, "%s", "\n");
    EXPECT_TRUE(log.Lines().empty()) << "a line end alone is an empty message: " << log.Dump();
}

TEST_F(TraceTest, Utf8TextPassesUnchanged) {
    ZYN_TRACE(TRACE_INFO, "Folder <%s>", "K\xC3\xBCnstler \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(log.Count("Folder <K\xC3\xBCnstler \xE6\x97\xA5\xE6\x9C\xAC>"), 1u) << log.Dump();
}

// Held lines reach the log only when released, in order, with their own levels and locations; the
// threshold in force at the release applies; WARNING and ERROR also go to standard error when asked.
TEST_F(TraceTest, HeldLinesWaitForTheirRelease) {
    TraceHoldLines();
    ZYN_TRACE(TRACE_DEBUG, "held %d", 1);
    const int warningLine = __LINE__ + 1;
    ZYN_TRACE(TRACE_WARNING, "held %d", 2);
    ZYN_TRACE(TRACE_ERROR, "held %d", 3);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();

    SetLoggerLevel(TRACE_INFO);
    testing::internal::CaptureStderr();
    TraceReleaseHeldLines(true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Tunepost: WARN held 2\nTunepost: ERROR held 3\n");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u) << log.Dump();
    EXPECT_EQ(lines[0].level, TRACE_WARNING);
    EXPECT_EQ(lines[0].message, "held 2");
    EXPECT_EQ(lines[0].line, warningLine);
    EXPECT_EQ(lines[0].file, "tests/base/TraceTest.cpp");
    EXPECT_EQ(lines[1].message, "held 3");

    // After the release lines go straight through, warnings copied to standard error too.
    testing::internal::CaptureStderr();
    ZYN_TRACE(TRACE_WARNING, "direct");
    ZYN_TRACE(TRACE_INFO, "not copied");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tunepost: WARN direct\n");
    EXPECT_EQ(log.Lines().size(), 4u);

    // Released without standard error, held lines go to the log only, and so do later ones.
    TraceHoldLines();
    ZYN_TRACE(TRACE_ERROR, "quiet");
    testing::internal::CaptureStderr();
    TraceReleaseHeldLines(false);
    ZYN_TRACE(TRACE_ERROR, "quiet too");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.Count(TRACE_ERROR, "quiet"), 1u);
    EXPECT_EQ(log.Count(TRACE_ERROR, "quiet too"), 1u);
}

}  // namespace
