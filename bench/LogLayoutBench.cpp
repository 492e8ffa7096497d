// The cost of a log line's text: a first library scan writes two INFO lines per file, each
// formatted by the log file's layout. A typical scan line ("Calling ParseMp3 <path>" from a
// scanner's member function, an event as TraceMessage makes it) is formatted by the log library's
// PatternLayout with the log pattern and by LogLineLayout, in turns within the same run. Counters: pattern_ns_per_line,
// layout_ns_per_line and layout_over_pattern (the layout's time over the pattern's; the lower the
// better). The whole line, formatted and written to the log file set up as the program sets it up,
// is measured the same way: file_line_over_pattern (with LogLineLayout over with PatternLayout).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <log4cxx/helpers/date.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/loggingevent.h>

#include "BenchClock.h"
#include "base/Trace.h"
#include "base/TraceEvent.h"
#include "config/LogFileAppender.h"
#include "config/LogLineLayout.h"

namespace {

// A scanner's member function, the place of the scan lines.
struct MediaScanner {
    static const char* Signature(const std::string&, bool) { return __PRETTY_FUNCTION__; }
    void Parse(const std::string& path) { ZYN_TRACE(TRACE_INFO, "Calling ParseMp3 %s", path.c_str()); }
};

std::string TrackPath(size_t i) {
    return "/home/user/Music/Artist " + std::to_string(i % 97) + "/Album " + std::to_string(i % 13) + "/" +
           std::to_string(i % 20 + 1) + " Some Track Title.mp3";
}

// Lines 100 us apart, as a scan that finds a file every 200 us logs them: a new second every
// 10000 lines, and one at the wrap.
std::vector<log4cxx::spi::LoggingEventPtr> ScanLines(size_t count) {
    const char* const signature = MediaScanner::Signature("", false);
    const log4cxx::log4cxx_time_t start = log4cxx::helpers::Date::currentTime();
    std::vector<log4cxx::spi::LoggingEventPtr> events;
    for (size_t i = 0; i < count; ++i) {
        const log4cxx::log4cxx_time_t when = start + static_cast<log4cxx::log4cxx_time_t>(i) * 100;
        log4cxx::helpers::Date::setGetCurrentTimeFunction([when] { return when; });
        events.push_back(std::make_shared<TraceEvent>("root", log4cxx::Level::getInfo(),
                                                      "Calling ParseMp3 " + TrackPath(i), __FILE__, 128, signature));
    }
    log4cxx::helpers::Date::setGetCurrentTimeFunction(&log4cxx::helpers::Date::getCurrentTimeStd);
    return events;
}

// Seconds to format every event once, each into a fresh string as the appender does.
double FormatAll(const log4cxx::Layout& layout, const std::vector<log4cxx::spi::LoggingEventPtr>& events,
                 log4cxx::helpers::Pool& pool) {
    const double start = benchclock::WallSeconds();
    for (const auto& event : events) {
        std::string text;
        layout.format(text, event, pool);
        benchmark::DoNotOptimize(text.data());
    }
    return benchclock::WallSeconds() - start;
}

void BM_ScanLineFormat(benchmark::State& state) {
    const std::vector<log4cxx::spi::LoggingEventPtr> events = ScanLines(4096);
    const log4cxx::PatternLayout pattern(LogLineLayout::kLogLinePattern);
    const LogLineLayout layout;
    log4cxx::helpers::Pool pool;
    std::vector<double> patternSeconds;
    std::vector<double> layoutSeconds;
    for (auto _ : state) {
        patternSeconds.push_back(FormatAll(pattern, events, pool));
        layoutSeconds.push_back(FormatAll(layout, events, pool));
    }
    const double lines = static_cast<double>(events.size());
    const double patternLine = benchclock::Median(patternSeconds) / lines;
    const double layoutLine = benchclock::Median(layoutSeconds) / lines;
    state.counters["pattern_ns_per_line"] = patternLine * 1e9;
    state.counters["layout_ns_per_line"] = layoutLine * 1e9;
    state.counters["layout_over_pattern"] = layoutLine / patternLine;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * events.size()));
}
BENCHMARK(BM_ScanLineFormat)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The whole line through Trace into the log file, rolled at 5 MiB as the program's is.
void BM_ScanLineToLogFile(benchmark::State& state) {
    std::string folderPattern = (std::filesystem::temp_directory_path() / "tunepost-logbench-XXXXXX").string();
    const std::string folder = mkdtemp(folderPattern.data());
    const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    const log4cxx::AppenderPtr appender = InstallLogFileAppender(folder + "/Bench.log", folder + "/Bench.%i.log");
    const log4cxx::LevelPtr oldLevel = root->getLevel();
    SetLoggerLevel(TRACE_INFO);
    const log4cxx::LayoutPtr layout = appender->getLayout();
    const auto pattern = std::make_shared<log4cxx::PatternLayout>(LogLineLayout::kLogLinePattern);

    std::vector<std::string> paths;
    for (size_t i = 0; i < 2048; ++i) {
        paths.push_back(TrackPath(i));
    }
    MediaScanner scanner;
    auto writeAll = [&] {
        const double start = benchclock::WallSeconds();
        for (const std::string& path : paths) {
            scanner.Parse(path);
        }
        return benchclock::WallSeconds() - start;
    };
    std::vector<double> patternSeconds;
    std::vector<double> layoutSeconds;
    for (auto _ : state) {
        appender->setLayout(pattern);
        patternSeconds.push_back(writeAll());
        appender->setLayout(layout);
        layoutSeconds.push_back(writeAll());
    }
    root->removeAppender(appender);
    appender->close();
    root->setLevel(oldLevel);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    const double lines = static_cast<double>(paths.size());
    state.counters["pattern_file_ns_per_line"] = benchclock::Median(patternSeconds) / lines * 1e9;
    state.counters["layout_file_ns_per_line"] = benchclock::Median(layoutSeconds) / lines * 1e9;
    state.counters["file_line_over_pattern"] = benchclock::Median(layoutSeconds) / benchclock::Median(patternSeconds);
}
BENCHMARK(BM_ScanLineToLogFile)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
