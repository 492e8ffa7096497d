// The layout of the program's own log file: the line that a PatternLayout with the log pattern
// writes, made without running the pattern's converters for every line.
#pragma once

#include <atomic>
#include <memory>

#include <log4cxx/helpers/pool.h>
#include <log4cxx/logstring.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/loggingevent.h>

// A PatternLayout with kLogLinePattern whose lines are built from what they share with the lines
// before them: the date and zone text of the current second, and the "[file:line Class::Method()]"
// tail of each place that logs (both taken from the log library's own formatters the first time),
// so a line costs a few appends. The bytes are those the pattern's converters give. The places are
// known from the events that TraceMessage makes (TraceEvent); any other event, and any line once a
// different pattern is set, is formatted as any PatternLayout formats it. Safe when several threads
// format at once.
class LogLineLayout : public log4cxx::PatternLayout {
public:
    static const char kLogLinePattern[];

    LogLineLayout();
    ~LogLineLayout() override;
    LogLineLayout(const LogLineLayout&) = delete;
    LogLineLayout& operator=(const LogLineLayout&) = delete;

    void activateOptions(log4cxx::helpers::Pool& pool) override;
    void format(log4cxx::LogString& output, const log4cxx::spi::LoggingEventPtr& event,
                log4cxx::helpers::Pool& pool) const override;

private:
    struct Caches;
    const std::unique_ptr<Caches> _caches;
    // False once another pattern replaced kLogLinePattern.
    std::atomic<bool> _ownPattern{true};
};
