// The order of the process-wide objects: globals are built before main and destroyed after it
// returns, after every object that was created on first use; a first-use object may therefore
// still log, emit on the global signal groups, take the core's mutexes and use the socket
// utilities while it is destroyed. The configuration is gone by then: PeerCleanup deleted it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include "ScratchFolder.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "engine/Peer.h"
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

// Created on first use inside main, while the configuration is there.
struct FirstUseProbe {
    FirstUseProbe() {
        ZYN_TRACE(TRACE_INFO, "first-use object created, configuration %s", TheConfig == nullptr ? "gone" : "alive");
    }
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

// The child's part: the core starts and ends as in main (on a home and a config.xml of its own),
// with a first-use object made in between; then the process exits.
[[noreturn]] void StartAndEndTheCoreThenExit() {
    auto layout = std::make_shared<log4cxx::PatternLayout>("%m%n");
    log4cxx::Logger::getRootLogger()->addAppender(
        std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr()));
    g_reportOrder = true;
    {
        testsupport::ScratchFolder scratch;
        const std::string home = scratch / "home";
        const std::string config = scratch / "config.xml";
        if (mkdir(home.c_str(), 0700) != 0 || setenv("HOME", home.c_str(), 1) != 0) {
            std::exit(2);
        }
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR"}) {
            unsetenv(name);
        }
        const char* argv[] = {"app_tests", "-f", config.c_str()};
        if (!PeerInit(3, argv) || TheConfig == nullptr) {
            std::exit(3);
        }
        Probe();
        PeerCleanup();
    }
    std::exit(0);
}

TEST(StaticSetupDeathTest, FirstUseObjectsGoBeforeTheGlobals) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartAndEndTheCoreThenExit(), ::testing::ExitedWithCode(0),
                "first-use object created, configuration alive\n(.*\n)*"
                "first-use object destroyed, configuration gone\n(.*\n)?global object destroyed");
}

}  // namespace
