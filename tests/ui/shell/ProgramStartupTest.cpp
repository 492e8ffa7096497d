// The program's start-up pieces: options that end it early, the libcurl version check, the
// machine identifier found at start, the order of the teardown and the end after the display went
// away.
#include <net/if_arp.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QtGlobal>

#include <curl/curl.h>

#include "ScopedEnvironment.h"
#include "UiTestSupport.h"
#include "base/Trace.h"
#include "ui/shell/ProgramStartup.h"

namespace {

TEST(ProgramStartupTest, OptionsThatEndTheProgramBeforeTheUserInterface) {
    struct Case {
        std::vector<const char*> arguments;
        bool endsEarly;
    };
    const Case cases[] = {
        {{}, false},
        {{"-v"}, true},
        {{"-h"}, true},
        {{"-w", "-f", "x.xml"}, true},
        {{"-f", "x.xml", "-w"}, true},
        {{"-f"}, true},  // a missing value ends it with the usage
        {{"-a", "someone", "-m"}, true},
        {{"-db", "/tmp/db", "-s", "/music", "-m", "id", "stray"}, false},
        {{"-f", "-v"}, false},  // "-v" is the file's name here
        {{"-m", "-w"}, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"tunepost"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string line;
        for (const char* argument : c.arguments) {
            line += std::string(argument) + " ";
        }
        EXPECT_EQ(ProgramStartup::EndsBeforeUserInterface(static_cast<int>(argv.size()), argv.data()), c.endsEarly)
            << line;
    }
}

// What a start was given and does not use: the arguments that are no option, and the settings that
// a start handing over to the running copy gives to no one.
TEST(ProgramStartupTest, TheArgumentsThatAreNoOptionAndTheSettingsAreTold) {
    using Names = std::vector<std::string>;
    struct Case {
        std::vector<const char*> arguments;
        Names notOptions;
        Names settings;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{"--autostart"}, {}, {}},
        {{"-x", "-f", "/etc/x.xml", "stray"}, {"-x", "stray"}, {"-f /etc/x.xml"}},
        {{"-s", "/music:/more", "-m", "id", "-db", "-x"}, {}, {"-s /music:/more", "-m id", "-db -x"}},
        {{"--help", "-a", "someone"}, {"--help"}, {"-a someone"}},
        {{"-a"}, {}, {}},  // a missing value ends the start with the usage before this is asked
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"tunepost"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProgramStartup::CommandLineReading reading =
            ProgramStartup::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(c.notOptions, reading.notOptions) << argv.size();
        EXPECT_EQ(c.settings, reading.settings) << argv.size();
    }
}

TEST(ProgramStartupTest, ADisplayIsOneOfThreeVariables) {
    testsupport::ScopedEnvironment environment;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.Unset(name);
    }
    EXPECT_FALSE(ProgramStartup::HasDisplay());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.Set(name, "");
        EXPECT_FALSE(ProgramStartup::HasDisplay()) << name;
        environment.Set(name, ":1");
        EXPECT_TRUE(ProgramStartup::HasDisplay()) << name;
        environment.Unset(name);
    }
}

// The waits for the running copy: 5 s until the start says so, 20 s in all, unless the two
// variables give whole milliseconds from 1 to 600000; the whole wait is never shorter than the probe.
TEST(ProgramStartupTest, TheWaitsForTheRunningCopyComeFromTheEnvironment) {
    struct Case {
        const char* probe;  // null: unset
        const char* wait;
        int probeMs;
        int waitMs;
    };
    const Case cases[] = {
        {nullptr, nullptr, 5000, 20000},  {"100", "400", 100, 400},   {"", "", 5000, 20000},
        {"0", "-5", 5000, 20000},         {"12ms", "1e3", 5000, 20000}, {"600001", "600000", 5000, 600000},
        {"30000", nullptr, 30000, 30000}, {"1", "1", 1, 1},
    };
    testsupport::ScopedEnvironment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.probe ? c.probe : "unset") + "/" + (c.wait ? c.wait : "unset"));
        for (const auto& [name, value] : {std::pair{"TUNEPOST_INSTANCE_PROBE_MS", c.probe},
                                          std::pair{"TUNEPOST_INSTANCE_WAIT_MS", c.wait}}) {
            if (value == nullptr) {
                environment.Unset(name);
            } else {
                environment.Set(name, value);
            }
        }
        const ProgramStartup::RunningCopyTiming timing = ProgramStartup::RunningCopyTimingFromEnvironment();
        EXPECT_EQ(timing.probeMs, c.probeMs);
        EXPECT_EQ(timing.waitMs, c.waitMs);
    }
}

class CurlVersionTest : public testsupport::LogCaptureTest {};

TEST_F(CurlVersionTest, OnlyTheBuildsOwnVersionFollowedByABlankPasses) {
    const std::string own = ProgramStartup::ExpectedCurlPrefix();
    EXPECT_EQ(own, std::string("libcurl/") + LIBCURL_VERSION + " ");
    struct Case {
        std::string text;
        bool passes;
    };
    const Case cases[] = {
        {curl_version(), true},
        {own + "OpenSSL/3.0", true},
        {"libcurl/7.21.20", false},
        {"libcurl/7.21.2 OpenSSL/1.0", own == "libcurl/7.21.2 "},
        {std::string("libcurl/") + LIBCURL_VERSION + "0 OpenSSL/3.0", false},
        {std::string("libcurl/") + LIBCURL_VERSION, false},
        {"", false},
    };
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_EQ(ProgramStartup::CheckCurlVersion(c.text.c_str()), c.passes) << c.text;
        EXPECT_EQ(log.Count(TRACE_ERROR, "cURL version is invalid"), c.passes ? 0U : 1U) << c.text;
        EXPECT_EQ(log.AssertionCount("false"), c.passes ? 0U : 1U) << c.text;
        EXPECT_EQ(log.Count(TRACE_DEBUG, "version " + c.text), c.passes ? 1U : 0U) << log.Dump();
    }
    log.Clear();
    EXPECT_FALSE(ProgramStartup::CheckCurlVersion(nullptr));
    EXPECT_TRUE(log.Contains("cURL version is invalid"));
}

class StartupValuesTest : public uitest::ConfigTest {
protected:
    AppUtils::MachineIdentifierSources Adapters(std::vector<NetworkAdapter> adapters) {
        AppUtils::MachineIdentifierSources sources;
        sources.listAdapters = [adapters](std::vector<NetworkAdapter>& out) {
            out = adapters;
            return 0;
        };
        sources.machineIdFiles = {folder / "machine-id"};
        return sources;
    }
};

// A usable adapter, then -m, then the machine id; with none of them an error, and nothing stored.
TEST_F(StartupValuesTest, MachineIdentifierOrderAdapterThenCommandLineThenMachineId) {
    NetworkAdapter adapter;
    adapter.name = "eth0";
    adapter.index = 2;
    adapter.hardwareType = ARPHRD_ETHER;
    adapter.address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    NetworkAdapter random = adapter;
    random.address = {0x02, 0xFC, 0x00, 0x00, 0x00, 0x01};
    std::ofstream(folder / "machine-id") << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";

    config._machineIdentifier = ZynUtf8String("from-the-command-line");
    ProgramStartup::StoreMachineIdentifier(Adapters({adapter}));
    EXPECT_STREQ(config._machineIdentifier.c_str(), "00:1A:2B:3C:4D:5E");

    config._machineIdentifier = ZynUtf8String("from-the-command-line");
    ProgramStartup::StoreMachineIdentifier(Adapters({random}));
    EXPECT_STREQ(config._machineIdentifier.c_str(), "from-the-command-line");
    EXPECT_EQ(log.Count(TRACE_INFO, "No usable network adapter: the machine identifier given with -m stays in force"),
              1U);

    config._machineIdentifier = ZynUtf8String();
    ProgramStartup::StoreMachineIdentifier(Adapters({random}));
    QString derived;
    ASSERT_TRUE(AppUtils::GetSystemMachineIdentifier(derived, Adapters({})));
    EXPECT_EQ(QString::fromUtf8(config._machineIdentifier.c_str()), derived);
    EXPECT_EQ(log.Count(TRACE_ERROR, "Failed to get machine identifier, using old one"), 0U);

    std::remove((folder / "machine-id").c_str());
    config._machineIdentifier = ZynUtf8String();
    ProgramStartup::StoreMachineIdentifier(Adapters({random}));
    EXPECT_TRUE(config._machineIdentifier.isEmpty());
    EXPECT_EQ(log.Count(TRACE_ERROR, "Failed to get machine identifier, using old one"), 1U);
}

// Teardown actions that record their names in order; the two waits end or not as given.
ProgramStartup::TeardownActions RecordingActions(std::vector<std::string>& ran, bool peerEnds, bool sessionEnds) {
    auto wait = [&ran](const char* name, bool ends) {
        return [&ran, name, ends] {
            ran.push_back(name);
            return ends;
        };
    };
    auto act = [&ran](const char* name) { return [&ran, name] { ran.push_back(name); }; };
    ProgramStartup::TeardownActions actions;
    actions.stopPeerThread = wait("peer thread", peerEnds);
    actions.stopSession = wait("session", sessionEnds);
    actions.stopBackgroundWork = act("background work");
    actions.destroyMainWindow = act("main window");
    actions.destroyStatusSingletons = act("status singletons");
    actions.terminateXml = act("xml");
    actions.cleanupConfiguration = act("configuration");
    actions.removeProxyResolver = act("proxy resolver");
    actions.removeCrashHandler = act("crash handler");
    actions.cleanupCurl = act("curl");
    actions.destroyTranslator = act("translator");
    actions.destroyApplication = act("application");
    actions.releaseSingleInstance = act("single instance");
    actions.endAtOnce = act("end at once");
    return actions;
}

// When the peer thread or the session's thread is still running after its wait, nothing it may
// use goes: the process ends at once after the error lines.
TEST(ProgramTeardownTest, EverythingThatReadsTheConfigurationEndsBeforeIt) {
    const std::vector<std::string> all{"peer thread",       "session", "background work", "main window",
                                       "status singletons", "xml",     "configuration",   "proxy resolver",
                                       "crash handler",     "curl",    "translator",      "application"};
    const std::vector<std::string> atOnce{"peer thread", "session", "end at once"};
    const struct {
        bool peerEnds;
        bool sessionEnds;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("peer ") + (c.peerEnds ? "ends" : "runs") + ", session " +
                     (c.sessionEnds ? "ends" : "runs"));
        testsupport::LogCapture log;
        std::vector<std::string> ran;
        ProgramStartup::RunTeardown(RecordingActions(ran, c.peerEnds, c.sessionEnds));
        const bool ended = c.peerEnds && c.sessionEnds;
        EXPECT_EQ(ran, ended ? all : atOnce);
        EXPECT_EQ(log.Count(TRACE_ERROR, "Shutdown: the peer thread did not end in time"), c.peerEnds ? 0U : 1U);
        EXPECT_EQ(log.Count(TRACE_ERROR, "Shutdown: the sign-in session did not end in time"), c.sessionEnds ? 0U : 1U);
        EXPECT_EQ(log.Count(TRACE_ERROR, "Shutdown: the program ends at once, without its teardown"), ended ? 0U : 1U);
    }
}

// After the display went away the core, the session and the background work end and the held
// preferences are written; the windows and the application stay (they cannot go without a
// display), so this copy's single-instance lock and socket are given up on their own, whether the
// threads ended or not; then the process ends at once.
TEST(ProgramTeardownTest, ALostDisplayEndsTheCoreAndWritesThePreferencesBeforeTheProcessEnds) {
    const struct {
        bool peerEnds;
        bool sessionEnds;
        std::vector<std::string> ran;
    } cases[] = {
        {true, true, {"peer thread", "session", "background work", "configuration", "single instance", "end at once"}},
        {false, true, {"peer thread", "session", "single instance", "end at once"}},
        {true, false, {"peer thread", "session", "single instance", "end at once"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("peer ") + (c.peerEnds ? "ends" : "runs") + ", session " +
                     (c.sessionEnds ? "ends" : "runs"));
        testsupport::LogCapture log;
        std::vector<std::string> ran;
        ProgramStartup::RunDisplayLostTeardown(RecordingActions(ran, c.peerEnds, c.sessionEnds));
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(log.Count(TRACE_WARNING, "The display went away: the program ends"), 1U);
        EXPECT_EQ(log.Count(TRACE_ERROR, "Shutdown: the peer thread did not end in time"), c.peerEnds ? 0U : 1U);
    }
}

// The platform plugin says that its connection broke and ends the process right after: the
// program's action runs then, once, on the GUI thread, and for no other message.
TEST(ProgramStartupTest, TheDisplayLostMessageOfThePlatformPluginRunsTheActionOnce) {
    const struct {
        const char* message;
        bool lost;
    } texts[] = {
        {"The X11 connection broke (error 1). Did the X11 server die?", true},
        {"The X11 connection broke: I/O error (code 1)", true},
        {"The Wayland connection broke. Did the Wayland compositor die?", true},
        {"The Wayland connection experienced a fatal error: Broken pipe", true},
        {"QXcbConnection: XCB error: 3 (BadWindow)", false},
        {"This plugin does not support propagateSizeHints()", false},
        {"the X11 connection broke", false},
    };
    for (const auto& text : texts) {
        EXPECT_EQ(ProgramStartup::SaysDisplayIsLost(QString::fromLatin1(text.message)), text.lost) << text.message;
    }

    testsupport::LogCapture log;
    int runs = 0;
    ProgramStartup::RouteQtMessagesToLog();
    ProgramStartup::OnDisplayLost([&runs] { ++runs; });
    qWarning("QXcbConnection: XCB error: 3 (BadWindow)");
    // Off the GUI thread the message is logged and nothing more.
    std::thread([] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }).join();
    EXPECT_EQ(runs, 0);
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    EXPECT_EQ(runs, 1);
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.Count(TRACE_WARNING, "Qt: The X11 connection broke (error 1). Did the X11 server die?"), 3U);
    ProgramStartup::OnDisplayLost(nullptr);
    qInstallMessageHandler(nullptr);
}

}  // namespace
