// The tunepost program with its user interface (offscreen): one running copy per user, what a
// later start does, the start without a display and the orderly end on a signal.
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "ScratchFolder.h"

using apptest::ProgramResult;
using apptest::ProgramRunner;
using apptest::ReadWholeFile;

namespace {

class ProgramInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch / "home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        logFile = home + "/.local/share/Vantor/Tunepost/tunepost.log";
    }
    ProgramRunner Runner() { return ProgramRunner(scratch.Path(), {{"HOME", home}, {"TZ", "UTC"}}); }
    static void ExpectCleanExit(const ProgramResult& result, int code) {
        EXPECT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
        EXPECT_EQ(result.exitCode, code) << result.err;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
    }

    testsupport::ScratchFolder scratch;
    std::string home;
    std::string logFile;
};

TEST_F(ProgramInstanceTest, ALaterStartReachesTheRunningCopyAndEnds) {
    ProgramRunner first = Runner();
    first.Start({});
    ASSERT_TRUE(first.WaitUntilStarted());

    // The command line's own exits work beside it.
    ProgramResult version = Runner().Run({"-v"});
    ExpectCleanExit(version, 0);
    EXPECT_NE(version.out.find("Version: "), std::string::npos) << version.out;

    ProgramResult second = Runner().Run({});
    ExpectCleanExit(second, 0);
    EXPECT_NE(second.err.find("Other application is RUNNING"), std::string::npos) << second.err;
    // The start at log-in asks in its own words, so that the running copy shows nothing.
    ProgramResult atLogin = Runner().Run({"--autostart"});
    ExpectCleanExit(atLogin, 0);
    EXPECT_NE(atLogin.err.find("Other application is RUNNING"), std::string::npos) << atLogin.err;

    first.Signal(SIGTERM);
    ProgramResult result = first.Wait();
    ExpectCleanExit(result, 0);
    const std::string log = ReadWholeFile(logFile);
    EXPECT_NE(log.find("Msg received from other instance <Do I exist?>"), std::string::npos) << log;
    EXPECT_NE(log.find("Msg received from other instance <Do I exist? --autostart>"), std::string::npos) << log;
    // Offscreen there is no tray.
    EXPECT_NE(log.find(" WARN TId "), std::string::npos);
    EXPECT_NE(log.find("No system tray available: start Tunepost again to open its window"), std::string::npos);
    // Only the first copy started anything: one start banner.
    EXPECT_EQ(log.find("Tunepost process is starting up"), log.rfind("Tunepost process is starting up")) << log;
}

TEST_F(ProgramInstanceTest, ASignalEndsTheProgramInOrder) {
    ProgramRunner runner = Runner();
    // A config.xml beside the program, as the program writes it.
    ExpectCleanExit(runner.Run({"-w"}), 0);
    runner.Start({"-a", "someone@example.com", "-s", (scratch / "music")});
    ASSERT_TRUE(runner.WaitUntilStarted());
    runner.Signal(SIGTERM);
    ProgramResult result = runner.Wait();
    ExpectCleanExit(result, 0);
    const std::string log = ReadWholeFile(logFile);
    for (const char* line :
         {"Start-up complete; running the event loop", "Received signal 15: ending the program",
          "PeerInterface::StopPeer() called", "Exiting app", "Event loop ended with 0; shutting down"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_LT(log.find("PeerInterface::StopPeer() called"), log.find("Event loop ended with 0"));
    EXPECT_EQ(log.find("did not end in time"), std::string::npos) << log;
    EXPECT_EQ(log.find("Assertion failure"), std::string::npos) << log;
}

TEST_F(ProgramInstanceTest, WithoutADisplayItSaysSoAndEnds) {
    ProgramRunner runner(scratch.Path(), {{"HOME", home}, {"DISPLAY", ""}});
    ProgramResult result = runner.Run({});
    ExpectCleanExit(result, 1);
    EXPECT_NE(result.err.find("Tunepost: no display"), std::string::npos) << result.err;
}

}  // namespace
