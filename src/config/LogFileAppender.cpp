#include "config/LogFileAppender.h"

#include <memory>
#include <vector>

#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/rolling/fixedwindowrollingpolicy.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>
#include <log4cxx/spi/loggerrepository.h>

#include "config/LogLineLayout.h"

namespace {

const size_t kLogFileMaxSize = 0x500000;  // 5 MiB
const int kLogFileMinIndex = 1;
const int kLogFileMaxIndex = 2;

// The log library (1.0.0) frees a fixed-window rolling policy's private part with the size of its
// base's part, which memory checkers rightly report. The policies made here are therefore kept for
// the life of the process and never freed.
void KeepForProcessLifetime(const log4cxx::rolling::RollingPolicyPtr& policy) {
    static auto* const kept = new std::vector<log4cxx::rolling::RollingPolicyPtr>();
    kept->push_back(policy);
}

}  // namespace

log4cxx::AppenderPtr InstallLogFileAppender(const std::string& logFile, const std::string& rolledPattern) {
    log4cxx::helpers::Pool pool;
    auto layout = std::make_shared<LogLineLayout>();

    auto rolling = std::make_shared<log4cxx::rolling::FixedWindowRollingPolicy>();
    rolling->setMinIndex(kLogFileMinIndex);
    rolling->setMaxIndex(kLogFileMaxIndex);
    rolling->setFileNamePattern(rolledPattern);
    rolling->activateOptions(pool);
    KeepForProcessLifetime(rolling);

    auto trigger = std::make_shared<log4cxx::rolling::SizeBasedTriggeringPolicy>();
    trigger->setMaxFileSize(kLogFileMaxSize);

    auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
    appender->setLayout(layout);
    // UTF-8 whatever the locale (none set gives plain ASCII otherwise).
    appender->setEncoding(LOG4CXX_STR("UTF-8"));
    appender->setFile(logFile);
    appender->setAppend(true);
    appender->setRollingPolicy(rolling);
    appender->setTriggeringPolicy(trigger);
    appender->activateOptions(pool);

    log4cxx::Logger::getRootLogger()->addAppender(appender);
    log4cxx::LogManager::getLoggerRepository()->setConfigured(true);
    return appender;
}
