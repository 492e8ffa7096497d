// The order of the process-wide objects: globals are built before main and destroyed after it
// returns, after every object that was created on first use; a first-use object may therefore
// still log, emit on the global signal groups, take the core's mutexes and use the socket
// utilities while it is destroyed.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "platform/SocketUtilities.h"

namespace {

// Set in the child process that checks the order.
bool g_reportOrder = false;

// A global of this binary: built before main like the program's own globals.
struct GlobalProbe {
    ~GlobalProbe() {
        if (g_reportOrder) {
            std::fputs("global object destroyed\n", stderr);
        }
    }
} g_globalProbe;

// Created on first use inside main.
struct FirstUseProbe {
    ~FirstUseProbe() {
        SocketUtilities::SetNetworkProxyEnabledQuery(nullptr);
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        EmitSignal0(TheDownloadSignals.cancelDownload);
        PThreadMutexLock peer(ThePeerMutex);
        PThreadMutexLock callback(ThePeerCallbackMutex);
        ZYN_TRACE(TRACE_INFO, "first-use object destroyed, configuration %s", TheConfig == nullptr ? "gone" : "alive");
    }
};

FirstUseProbe& Probe() {
    static FirstUseProbe probe;
    return probe;
}

TEST(StaticSetupDeathTest, FirstUseObjectsGoBeforeTheGlobals) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto layout = std::make_shared<log4cxx::PatternLayout>("%m%n");
            log4cxx::Logger::getRootLogger()->addAppender(
                std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr()));
            SetLoggerLevel(TRACE_DEBUG);
            g_reportOrder = true;
            Probe();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "first-use object destroyed, configuration gone\n(.*\n)?global object destroyed");
}

}  // namespace
