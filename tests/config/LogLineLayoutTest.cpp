// The program's line layout against the log library's own PatternLayout with the same pattern:
// the same bytes for every kind of function signature, level, message, time and time zone, for
// functions that share a file and line, when the texts behind a location's pointers change, for
// events not made by TraceMessage, past the layout's cache bound and with several threads
// formatting at once; and the log file that InstallLogFileAppender sets up.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <log4cxx/helpers/date.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/location/locationinfo.h>
#include <log4cxx/spi/loggingevent.h>

#include "ScratchFolder.h"
#include "base/Trace.h"
#include "base/TraceEvent.h"
#include "config/LogFileAppender.h"
#include "config/LogLineLayout.h"

using log4cxx::log4cxx_time_t;
using log4cxx::spi::LocationInfo;
using log4cxx::spi::LoggingEvent;
using log4cxx::spi::LoggingEventPtr;

// Function signatures as the compiler writes them, from functions of every kind.
namespace signatures {

const char* g_destructorText = "";
const char* g_operatorText = "";

const char* FreeFunction(int, const char*) { return __PRETTY_FUNCTION__; }

template <typename T>
const char* FreeTemplate(T) {
    return __PRETTY_FUNCTION__;
}

struct Scanner {
    Scanner() : constructorText(__PRETTY_FUNCTION__) {}
    ~Scanner() { g_destructorText = __PRETTY_FUNCTION__; }
    const char* Member(const std::string&) const { return __PRETTY_FUNCTION__; }
    const char* operator()(int) { return __PRETTY_FUNCTION__; }
    static const char* WithCallback(std::function<void(int)>, const std::map<std::string, int>&) {
        return __PRETTY_FUNCTION__;
    }
    template <typename T>
    const char* MemberTemplate(const std::vector<T>&) {
        return __PRETTY_FUNCTION__;
    }
    const char* Lambda() {
        return [] { return __PRETTY_FUNCTION__; }();
    }
    struct Inner {
        static const char* Nested() { return __PRETTY_FUNCTION__; }
    };
    const char* constructorText;
};

// One lambda on one line, a function of its own in each instantiation.
template <typename T>
struct Holder {
    static const char* Run() {
        return [] { return __PRETTY_FUNCTION__; }();
    }
};

bool operator==(const Scanner&, const Scanner&) {
    g_operatorText = __PRETTY_FUNCTION__;
    return true;
}

void (*PointerReturning(const char** text))(int) {
    *text = __PRETTY_FUNCTION__;
    return nullptr;
}

}  // namespace signatures

namespace {

const char* HiddenFunction() { return __PRETTY_FUNCTION__; }

std::vector<const char*> Signatures() {
    signatures::Scanner scanner;
    const char* pointerReturning = "";
    signatures::PointerReturning(&pointerReturning);
    EXPECT_TRUE(scanner == scanner);
    std::vector<const char*> texts = {
        signatures::FreeFunction(0, nullptr),
        signatures::FreeTemplate(1.5),
        signatures::FreeTemplate(std::string()),
        scanner.constructorText,
        scanner.Member(""),
        scanner(0),
        signatures::Scanner::WithCallback({}, {}),
        scanner.MemberTemplate(std::vector<std::map<int, std::string>>()),
        scanner.Lambda(),
        signatures::Scanner::Inner::Nested(),
        HiddenFunction(),
        pointerReturning,
        signatures::g_operatorText,
        signatures::Holder<int>::Run(),
        signatures::Holder<double>::Run(),
        "int main(int, char**)",
        "main",
        "",
        "void Ärger::Lösen(const char*)",
    };
    {
        signatures::Scanner gone;
        (void)gone;
    }
    texts.push_back(signatures::g_destructorText);
    return texts;
}

const char* const kFiles[] = {
    "/work/src/library/scan/LibraryScanner.cpp",
    "src/base/Trace.cpp",
    "NoFolder.cpp",
    "",
    "/home/jürgen/src/Überblick.cpp",
};

const char* const kMessages[] = {
    "Calling ParseMp3 /music/Artist/Album/01 Track.mp3",
    "Ärger – 東京 🎵 done",
    "100% of %s and %d%% [x:1 A::B()]",
    "",
};

// 2023-11-14 22:13:20 UTC on the second, then 999 ms, the last microsecond and the next second.
constexpr log4cxx_time_t kSecond = 1700000000LL * 1000000;
// Central Europe's spring change (2024-03-31 01:00 UTC) and New York's autumn one
// (2024-11-03 06:00 UTC), each from the last millisecond before it.
constexpr log4cxx_time_t kBerlinChange = 1711846800LL * 1000000;
constexpr log4cxx_time_t kNewYorkChange = 1730613600LL * 1000000;
const log4cxx_time_t kTimes[] = {
    kSecond,
    kSecond + 999000,
    kSecond + 999999,
    kSecond + 1000000,
    kSecond + 1000500,
    kBerlinChange - 1000,
    kBerlinChange,
    kNewYorkChange - 1000,
    kNewYorkChange,
    1719835200LL * 1000000 + 123000,  // midsummer
    4102444800LL * 1000000 + 7000,    // 2100-01-01
    0,
    kSecond + 1000500,  // back in time: a second met before
};

const char* const kZones[] = {"UTC",           "Asia/Kolkata",     "America/St_Johns",
                              "Europe/Berlin", "America/New_York", "<+0545>-5:45"};

// Sets TZ (and the C library's zone) for one test and puts both back.
class ScopedTimeZone {
public:
    ScopedTimeZone() {
        const char* old = std::getenv("TZ");
        if (old != nullptr) {
            _old = old;
        }
    }
    ~ScopedTimeZone() {
        if (_old) {
            setenv("TZ", _old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    void Set(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> _old;
};

class LogLineLayoutTest : public ::testing::Test {
protected:
    void TearDown() override {
        log4cxx::helpers::Date::setGetCurrentTimeFunction(&log4cxx::helpers::Date::getCurrentTimeStd);
    }

    // An event as TraceMessage makes it, at the given time (through the log library's clock).
    static LoggingEventPtr EventAt(log4cxx_time_t when, const log4cxx::LevelPtr& level, const std::string& message,
                                   const char* file, int line, const char* function) {
        log4cxx::helpers::Date::setGetCurrentTimeFunction([when] { return when; });
        LoggingEventPtr event = std::make_shared<TraceEvent>("root", level, message, file, line, function);
        log4cxx::helpers::Date::setGetCurrentTimeFunction(&log4cxx::helpers::Date::getCurrentTimeStd);
        return event;
    }

    static std::string Format(const log4cxx::Layout& layout, const LoggingEventPtr& event) {
        log4cxx::helpers::Pool pool;
        std::string text;
        layout.format(text, event, pool);
        return text;
    }

    // Counts the events that the two layouts format differently and reports the first few.
    static int Differences(const log4cxx::PatternLayout& reference, const LogLineLayout& layout,
                           const std::vector<LoggingEventPtr>& events, const std::string& context) {
        int differences = 0;
        for (const LoggingEventPtr& event : events) {
            const std::string expected = Format(reference, event);
            const std::string ours = Format(layout, event);
            if (ours != expected && ++differences <= 5) {
                ADD_FAILURE() << context << "\n  pattern: " << expected << "  layout:  " << ours;
            }
        }
        return differences;
    }

    const log4cxx::LevelPtr levels[4] = {log4cxx::Level::getDebug(), log4cxx::Level::getInfo(),
                                         log4cxx::Level::getWarn(), log4cxx::Level::getError()};
};

TEST_F(LogLineLayoutTest, FormatsWhatThePatternFormatsInEveryZoneForEveryPlaceLevelAndMessage) {
    const std::vector<const char*> signatures = Signatures();
    ScopedTimeZone zone;
    for (const char* zoneName : kZones) {
        zone.Set(zoneName);
        // Fresh layouts for each zone: both keep the text of the second they formatted last.
        const log4cxx::PatternLayout reference(LogLineLayout::kLogLinePattern);
        const LogLineLayout layout;
        int line = 0;
        for (const log4cxx_time_t when : kTimes) {
            std::vector<LoggingEventPtr> events;
            for (const char* file : kFiles) {
                for (const char* signature : signatures) {
                    const int place = line++ % 7 * 500;
                    for (const log4cxx::LevelPtr& level : levels) {
                        for (const char* message : kMessages) {
                            events.push_back(EventAt(when, level, message, file, place, signature));
                        }
                    }
                }
            }
            ASSERT_EQ(events.front()->getTimeStamp(), when) << "the events carry the chosen time";
            EXPECT_EQ(Differences(reference, layout, events, std::string(zoneName) + " at " + std::to_string(when)), 0);
        }
    }

    // What the zones give, written out: the table above compares against a pattern that they did
    // reach.
    const struct {
        const char* zone;
        log4cxx_time_t when;
        const char* line;
    } written[] = {
        {"UTC", kSecond, "2023-11-14 22:13:20,000 Z INFO TId "},
        {"UTC", kSecond + 999999, "2023-11-14 22:13:20,999 Z INFO TId "},
        {"Asia/Kolkata", kSecond, "2023-11-15 03:43:20,000 +0530 INFO TId "},
        {"America/St_Johns", kSecond, "2023-11-14 18:43:20,000 -0330 INFO TId "},
        {"Europe/Berlin", kBerlinChange - 1000, "2024-03-31 01:59:59,999 +0100 INFO TId "},
        {"Europe/Berlin", kBerlinChange, "2024-03-31 03:00:00,000 +0200 INFO TId "},
        {"America/New_York", kNewYorkChange - 1000, "2024-11-03 01:59:59,999 -0400 INFO TId "},
        {"America/New_York", kNewYorkChange, "2024-11-03 01:00:00,000 -0500 INFO TId "},
    };
    for (const auto& expected : written) {
        zone.Set(expected.zone);
        const LogLineLayout layout;
        const std::string text =
            Format(layout, EventAt(expected.when, levels[1], "Go", "/src/A.cpp", 12, "void A::Run()"));
        EXPECT_EQ(text.rfind(expected.line, 0), 0u) << expected.zone << ": " << text;
        const std::string tail = " Go [/src/A.cpp:12 A::Run()]\n";
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
    }
}

// A location's texts are kept by their pointers; the same pointers naming other texts give the
// new texts' file, class and method.
TEST_F(LogLineLayoutTest, FollowsNewTextsBehindTheSamePointers) {
    const log4cxx::PatternLayout reference(LogLineLayout::kLogLinePattern);
    const LogLineLayout layout;
    char file[64] = "/src/First.cpp";
    char function[64] = "void First::Run()";
    const LoggingEventPtr first = EventAt(kSecond, levels[1], "one", file, 10, function);
    ASSERT_EQ(Format(layout, first), Format(reference, first));

    std::strcpy(function, "int Second::Go(int)");
    const LoggingEventPtr second = EventAt(kSecond, levels[1], "two", file, 10, function);
    EXPECT_EQ(Format(layout, second), Format(reference, second));
    EXPECT_NE(Format(layout, second).find("[/src/First.cpp:10 Second::Go()]"), std::string::npos);

    std::strcpy(file, "/src/Third.cpp");
    const LoggingEventPtr third = EventAt(kSecond, levels[1], "three", file, 10, function);
    EXPECT_EQ(Format(layout, third), Format(reference, third));
}

// Functions that share a file and a line are places of their own, each with its class and method;
// an event that TraceMessage did not make, at such a place, is formatted by the pattern's converters.
TEST_F(LogLineLayoutTest, FunctionsSharingAFileAndLineKeepTheirOwnNames) {
    const log4cxx::PatternLayout reference(LogLineLayout::kLogLinePattern);
    const LogLineLayout layout;
    const char* const file = "/src/Holder.h";
    const char* const functions[] = {signatures::Holder<int>::Run(), signatures::Holder<double>::Run(),
                                     signatures::Holder<int>::Run()};
    std::vector<std::string> lines;
    for (const char* function : functions) {
        const LoggingEventPtr event = EventAt(kSecond, levels[1], "run", file, 7, function);
        lines.push_back(Format(layout, event));
        EXPECT_EQ(lines.back(), Format(reference, event));
    }
    EXPECT_NE(lines[0].find("[/src/Holder.h:7 signatures::Holder<int>::Run()]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[/src/Holder.h:7 signatures::Holder<double>::Run()]"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], lines[0]);

    log4cxx::helpers::Date::setGetCurrentTimeFunction([] { return kSecond; });
    const auto foreign = std::make_shared<LoggingEvent>(
        "root", levels[1], "run", LocationInfo(file, "Holder.h", "void signatures::Other::Go()", 7));
    log4cxx::helpers::Date::setGetCurrentTimeFunction(&log4cxx::helpers::Date::getCurrentTimeStd);
    const std::string text = Format(layout, foreign);
    EXPECT_EQ(text, Format(reference, foreign));
    EXPECT_NE(text.find("[/src/Holder.h:7 signatures::Other::Go()]"), std::string::npos) << text;
}

// More places than the layout keeps: every line stays right while the kept ones are dropped.
TEST_F(LogLineLayoutTest, StaysRightPastThePlacesItKeeps) {
    const log4cxx::PatternLayout reference(LogLineLayout::kLogLinePattern);
    const LogLineLayout layout;
    std::vector<LoggingEventPtr> events;
    for (int round = 0; round < 2; ++round) {
        for (int line = 0; line < 10000; ++line) {
            events.push_back(
                EventAt(kSecond + line * 1000, levels[line % 4], "m", "/src/Many.cpp", line, "void Many::Line()"));
        }
    }
    EXPECT_EQ(Differences(reference, layout, events, "many places"), 0);
}

// Still a PatternLayout: it says its pattern, and another pattern set on it formats as that pattern.
TEST_F(LogLineLayoutTest, IsAPatternLayoutWithThePatternAndFollowsAnotherOne) {
    LogLineLayout layout;
    const log4cxx::PatternLayout& asPattern = layout;
    EXPECT_EQ(asPattern.getConversionPattern(), "%d{yyyy-MM-dd HH:mm:ss,SSS Z} %p TId %t %m [%F:%L %C::%M()]%n");
    EXPECT_NE(log4cxx::cast<log4cxx::PatternLayout>(std::make_shared<LogLineLayout>()), nullptr);

    const LoggingEventPtr event = EventAt(kSecond, levels[2], "changed", "/src/A.cpp", 12, "void A::Run()");
    layout.setConversionPattern("%p %m (%C.%M)%n");
    EXPECT_EQ(Format(layout, event), "WARN changed (A.Run)\n");

    log4cxx::helpers::Pool pool;
    layout.setOption("ConversionPattern", LogLineLayout::kLogLinePattern);
    layout.activateOptions(pool);
    const log4cxx::PatternLayout reference(LogLineLayout::kLogLinePattern);
    EXPECT_EQ(Format(layout, event), Format(reference, event));
}

// Several threads format through one layout at once, over many seconds and places.
TEST_F(LogLineLayoutTest, SeveralThreadsFormatAtOnce) {
    const log4cxx::PatternLayout reference(LogLineLayout::kLogLinePattern);
    const std::vector<const char*> signatures = Signatures();
    std::vector<LoggingEventPtr> events;
    std::vector<std::string> expected;
    for (int i = 0; i < 96; ++i) {
        events.push_back(
            EventAt(kSecond + i * 250000, levels[i % 4], kMessages[i % 3], kFiles[i % 3], i % 5, signatures[i % 12]));
        expected.push_back(Format(reference, events.back()));
    }

    const LogLineLayout layout;
    std::atomic<int> differences{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            log4cxx::helpers::Pool pool;
            for (int round = 0; round < 40; ++round) {
                for (size_t n = 0; n < events.size(); ++n) {
                    // Each thread walks the events from its own start, so the seconds keep changing.
                    const size_t i = (n + static_cast<size_t>(t) * 29) % events.size();
                    std::string text;
                    layout.format(text, events[i], pool);
                    if (text != expected[i]) {
                        differences.fetch_add(1);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(differences.load(), 0);
}

}  // namespace

namespace logfile {

struct Reader {
    void ReadOne(const std::string& path) {
        line = __LINE__ + 1;
        ZYN_TRACE(TRACE_INFO, "Calling ParseMp3 %s", path.c_str());
    }
    int line = 0;
};

}  // namespace logfile

namespace {

// The local date and time of a moment as the log writes it, and its zone as strftime gives it.
std::string LocalDateAndTime(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string LocalZone(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%z", &local);
    return text;
}

// The program's log file reads as before: date, time with milliseconds, zone, level, thread,
// message, then file, line, class and method.
TEST(LogFileAppenderTest, WritesTheLineFieldsAsBefore) {
    testsupport::ScratchFolder scratch;
    const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    const time_t start = std::time(nullptr);
    const log4cxx::AppenderPtr appender = InstallLogFileAppender(scratch / "Program.log", scratch / "Program.%i.log");
    logfile::Reader reader;
    reader.ReadOne("/music/Ärger/100% – 01.mp3");
    const time_t end = std::time(nullptr);
    root->removeAppender(appender);
    appender->close();

    std::ifstream file(scratch / "Program.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::regex fields(
        "([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}),[0-9]{3} (Z|[-+][0-9]{4}) INFO TId ([^ ]+) "
        "(.*) \\[([^ ]*):([0-9]+) ([^ ]+)::([^ ]+)\\(\\)\\]\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log, match, fields)) << log;
    EXPECT_GE(match[1].str(), LocalDateAndTime(start));
    EXPECT_LE(match[1].str(), LocalDateAndTime(end));
    const std::string zone = LocalZone(end);
    EXPECT_EQ(match[2].str(), zone == "+0000" ? "Z" : zone);
    EXPECT_EQ(match[4].str(), "Calling ParseMp3 /music/Ärger/100% – 01.mp3");
    // The file by its path in the project, whatever path the compiler was handed.
    EXPECT_EQ(match[5].str(), "tests/config/LogLineLayoutTest.cpp");
    EXPECT_EQ(match[6].str(), std::to_string(reader.line));
    EXPECT_EQ(match[7].str(), "logfile::Reader");
    EXPECT_EQ(match[8].str(), "ReadOne");
}

}  // namespace
