// The tunepost program with its user interface (offscreen): one running copy per user, what a
// later start does, the start without a display and the orderly end on a signal.
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <utility>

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
    // A copy of the program with a folder of its own (its output files, its program folder and,
    // unless given, its own XDG_RUNTIME_DIR), for the same user and user folder.
    ProgramRunner Copy(const std::string& name, std::map<std::string, std::string> environment = {}) {
        environment.emplace("HOME", home);
        environment.emplace("TZ", "UTC");
        return ProgramRunner(scratch / name, std::move(environment));
    }
    // The waits of a later start: it says so after probeMs without an answer and gives up after
    // waitMs.
    static std::map<std::string, std::string> Waits(int probeMs, int waitMs) {
        return {{"TUNEPOST_INSTANCE_PROBE_MS", std::to_string(probeMs)},
                {"TUNEPOST_INSTANCE_WAIT_MS", std::to_string(waitMs)}};
    }
    // The copy ended after saying that the running copy answered.
    static void ExpectAnswered(const ProgramResult& result) {
        ExpectCleanExit(result, 0);
        EXPECT_NE(result.err.find("Other application is RUNNING"), std::string::npos) << result.err;
    }
    // How many copies started the program (one start banner each) up to now.
    size_t Starts() const {
        const std::string log = ReadWholeFile(logFile);
        size_t count = 0;
        for (size_t at = log.find("Start-up complete; running the event loop"); at != std::string::npos;
             at = log.find("Start-up complete; running the event loop", at + 1)) {
            ++count;
        }
        return count;
    }
    // The running copy ends in order on SIGTERM.
    void EndInOrder(ProgramRunner& running) {
        ASSERT_TRUE(running.Running()) << "the running copy is still there";
        running.Signal(SIGTERM);
        ExpectCleanExit(running.Wait(), 0);
    }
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
    // What the later start was given is said where the person who typed it reads it: an argument
    // that is no option, and the settings that the running copy does not take.
    const std::string music = scratch / "other-music";
    ProgramResult typed = Runner().Run({"-x", "-s", music});
    ExpectCleanExit(typed, 0);
    EXPECT_NE(typed.err.find("Tunepost: \"-x\" is not an option of the program; it is ignored"), std::string::npos)
        << typed.err;
    EXPECT_NE(typed.err.find("Tunepost is already running and goes on with its own settings: those of this start "
                             "are not used (-s " +
                             music + ")"),
              std::string::npos)
        << typed.err;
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
    // Offscreen there is no tray: said at INFO, as the desktop's way rather than a fault.
    EXPECT_NE(log.find(" INFO TId "), std::string::npos);
    EXPECT_NE(log.find("No system tray available: start Tunepost again to open its window"), std::string::npos);
    // Only the first copy started anything: one start banner.
    EXPECT_EQ(log.find("Tunepost process is starting up"), log.rfind("Tunepost process is starting up")) << log;
}

// The first and the later start differ in XDG_RUNTIME_DIR (set, unset, another folder): the later
// one still finds the running copy, hands its start over and ends.
struct RuntimeFolderCase {
    const char* name;
    bool firstHasOne;
    bool laterHasOne;
};

class ProgramRuntimeFolderTest : public ProgramInstanceTest, public ::testing::WithParamInterface<RuntimeFolderCase> {
};

TEST_P(ProgramRuntimeFolderTest, ALaterStartFindsTheRunningCopyWhateverItsRuntimeFolder) {
    const RuntimeFolderCase& c = GetParam();
    ProgramRunner first = Copy("first");
    if (!c.firstHasOne) {
        first.Unset("XDG_RUNTIME_DIR");
    }
    first.Start({});
    ASSERT_TRUE(first.WaitUntilStarted());
    for (const char* arguments : {"", "--autostart"}) {
        ProgramRunner later = Copy(std::string("later") + arguments);  // another runtime folder
        if (!c.laterHasOne) {
            later.Unset("XDG_RUNTIME_DIR");
        }
        ExpectAnswered(later.Run(arguments[0] != '\0' ? std::vector<std::string>{arguments} : std::vector<std::string>{}));
    }
    EXPECT_EQ(Starts(), 1U);
    EndInOrder(first);
    const std::string log = ReadWholeFile(logFile);
    EXPECT_NE(log.find("Msg received from other instance <Do I exist?>"), std::string::npos) << log;
    EXPECT_NE(log.find("Msg received from other instance <Do I exist? --autostart>"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramRuntimeFolderTest,
                         ::testing::Values(RuntimeFolderCase{"FirstSetLaterUnset", true, false},
                                           RuntimeFolderCase{"FirstUnsetLaterSet", false, true},
                                           RuntimeFolderCase{"TwoOtherFolders", true, true}),
                         [](const ::testing::TestParamInfo<RuntimeFolderCase>& info) {
                             return std::string(info.param.name);
                         });

// The running copy is stopped (a busy or swapping machine) for longer than the probe: a later start
// says that it waits and goes on asking; continued in time, the running copy answers. Stopped for
// longer than the whole wait, the later start ends with the reason (the start at log-in quietly,
// a person's start with a message box as well) and never runs beside it.
TEST_F(ProgramInstanceTest, ALaterStartWaitsForAStoppedCopyAndNeverRunsBesideIt) {
    ProgramRunner first = Copy("first");
    first.Start({});
    ASSERT_TRUE(first.WaitUntilStarted());
    const std::string noAnswer = "Tunepost is already running (process " + std::to_string(first.Pid()) +
                                 ") but does not answer; try again in a moment.";

    first.Signal(SIGSTOP);
    ProgramRunner patient = Copy("patient", Waits(100, 60000));
    patient.Start({});
    ASSERT_TRUE(patient.WaitForError("Tunepost is already running (process " + std::to_string(first.Pid()) +
                                     ") but has not answered within 100 ms; waiting for it a little longer"));
    first.Signal(SIGCONT);
    ExpectAnswered(patient.Wait());

    first.Signal(SIGSTOP);
    ProgramRunner atLogin = Copy("atLogin", Waits(50, 200));
    ProgramResult quiet = atLogin.Run({"--autostart"});
    ExpectCleanExit(quiet, 1);
    EXPECT_NE(quiet.err.find(noAnswer), std::string::npos) << quiet.err;

    // A person's start says it on the terminal and in a message box, which waits for the person.
    ProgramRunner person = Copy("person", Waits(50, 200));
    person.Start({});
    ASSERT_TRUE(person.WaitForError(noAnswer));
    EXPECT_TRUE(person.Running());
    EXPECT_FALSE(person.CatchesEndSignals()) << "it does not go on to run the program";
    person.Signal(SIGKILL);
    person.Wait();

    first.Signal(SIGCONT);
    EXPECT_EQ(Starts(), 1U);
    ExpectAnswered(Copy("afterwards").Run({}));
    EXPECT_EQ(Starts(), 1U);
    EndInOrder(first);
}

// A running copy killed with SIGKILL leaves its lock and socket behind: the next start takes them
// over and is the running copy, which the start after it reaches.
TEST_F(ProgramInstanceTest, TheStartAfterAKilledCopyTakesOver) {
    ProgramRunner first = Copy("first");
    first.Start({});
    ASSERT_TRUE(first.WaitUntilStarted());
    const pid_t killed = first.Pid();
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait().signal, SIGKILL);

    ProgramRunner next = Copy("next", Waits(100, 1000));
    next.Start({});
    ASSERT_TRUE(next.WaitUntilStarted());
    ExpectAnswered(Copy("later").Run({}));
    EndInOrder(next);
    const std::string log = ReadWholeFile(logFile);
    EXPECT_NE(log.find("Took over the single-instance lock of process " + std::to_string(killed) + ", which is gone"),
              std::string::npos)
        << log;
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
