/*
 * Tests how the application object turns power notices, the single-instance peer's messages,
 * termination signals and the login manager's bus signals into its own signals and log lines. Each
 * test starts from the fixture's fresh AppObject and signal record, swaps in system sources
 * through setSystemSources before InitFromMainWindow, and then compares the recorded signal names
 * and the captured log. The login manager tests run against a session bus and reach it through
 * named connections that TearDown closes again.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppObjectTestSupport.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "platform/NetlinkAddressWatch.h"
#include "ui/shell/LogindWatch.h"
#include "ui/status/TrackStatus.h"

namespace {

using Names = std::vector<std::string>;

// Adds nothing to the shared fixture; it gives these tests their suite name and LogindTest its
// base.
class PowerAndSessionTest : public apptest::AppObjectTest {};

TEST_F(PowerAndSessionTest, PowerNoticesGiveTheirSignalsAndLogLines) {
    struct Notice {
        long code;
        bool forMainWindow;
    };
    struct Case {
        const char* name;
        bool mainWindowKnown;
        std::vector<Notice> notices;
        Names expected;
        std::vector<std::pair<int, std::string>> lines;
        bool consumed;  // of the last notice
    };
    // With the main window known, a notice that is not for it is consumed and logged at debug
    // level only; with no main window known, the same notice is handled as if it were for the main
    // window.
    const std::vector<Case> cases = {
        {"sleep then wake-up",
         true,
         {{4, true}, {7, true}},
         {"systemStartSleep", "systemWakeUp"},
         {{TRACE_INFO, "Received system suspension (sleep) event"}, {TRACE_INFO, "Received system wake-up event 7"}},
         false},
        {"critical resume",
         true,
         {{6, true}},
         {"systemWakeUp"},
         {{TRACE_INFO, "Received system wake-up event 6"}},
         false},
        {"automatic resume alone",
         true,
         {{18, true}},
         {},
         {{TRACE_INFO, "Received system wake-up event 18 - Ignored"}},
         false},
        {"request to sleep", true, {{0, true}}, {}, {{TRACE_WARNING, "system request to sleep"}}, false},
        {"for another window",
         true,
         {{4, false}},
         {},
         {{TRACE_DEBUG, "Ignored the power message as it was not for the main window."}},
         true},
        {"before the main window is known",
         false,
         {{4, false}},
         {"systemStartSleep"},
         {{TRACE_INFO, "Received system suspension (sleep) event"}},
         false},
        {"unknown code", true, {{99, true}}, {}, {}, false},
    };
    QWidget mainWindow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emitted.clear();
        log.Clear();
        // Passing nullptr leaves the main window unknown, the one case where the forMainWindow
        // flag stops deciding anything.
        app->setMainWindow(c.mainWindowKnown ? &mainWindow : nullptr);
        bool consumed = false;
        for (const Notice& notice : c.notices) {
            // Only the last notice's return value survives the loop, which is why the expected
            // consumed flag refers to it.
            consumed = app->handlePowerEvent(notice.code, notice.forMainWindow);
        }
        EXPECT_EQ(c.expected, emitted);
        EXPECT_EQ(c.consumed, consumed);
        // Asserting the count first keeps the indexing below inside the log's lines; Dump shows
        // them all on failure.
        ASSERT_EQ(c.lines.size(), log.Lines().size()) << log.Dump();
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(c.lines[i].first, log.Lines()[i].level);
            EXPECT_EQ(c.lines[i].second, log.Lines()[i].message);
        }
    }
}

TEST_F(PowerAndSessionTest, TheUpdatersMessageEndsTheProgramAndOthersAreRelayedToTheWindow) {
    QWidget window;
    window.setWindowState(Qt::WindowMinimized);
    app->setActivationWindow(&window);

    // Emitting the peer's signal directly skips the socket, so only AppObject's handling of the
    // message is tested.
    emit app->peer()->messageReceived(QString::fromLatin1(AppObject::kUpdateShutdownMessage));
    EXPECT_EQ(Names({"shutdownAppForUpdate"}), emitted);
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized) << "the updater's message activates nothing";

    emitted.clear();
    emit app->peer()->messageReceived(QStringLiteral("Do I exist?"));
    EXPECT_EQ(Names({"messageReceived:Do I exist?"}), emitted);
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(window.isVisible()) << "activation never shows the hidden window";
}

TEST_F(PowerAndSessionTest, EachTerminationSignalEndsTheProgramOnceAndTheOldHandlersComeBack) {
    struct sigaction before = {};
    // The handler in place before the AppObject installs its own, so that the end of the test can
    // check the destructor put it back.
    ASSERT_EQ(0, sigaction(SIGHUP, nullptr, &before));

    AppObject::SystemSources sources = QuietSources();
    sources.terminationSignals = true;
    app->setSystemSources(sources);
    ASSERT_TRUE(app->InitFromMainWindow());

    int expected = 0;
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        // One signal at a time, waiting for its shutdownApp before sending the next, so the
        // expected count goes 1, 2, 3.
        ASSERT_EQ(0, kill(getpid(), signalNumber));
        ++expected;
        ASSERT_TRUE(apptest::RunUntil([&] { return static_cast<int>(emitted.size()) == expected; })) << log.Dump();
        EXPECT_EQ(1u,
                  log.Count(TRACE_INFO, "Received signal " + std::to_string(signalNumber) + ": ending the program"));
    }
    // Two at once give two.
    raise(SIGTERM);
    raise(SIGTERM);
    ASSERT_TRUE(apptest::RunUntil([&] { return emitted.size() == 5u; }));
    // One more pass over the queue, so that a duplicate shutdownApp already queued would show in
    // the comparison below.
    QCoreApplication::processEvents();
    EXPECT_EQ(Names(5, "shutdownApp"), emitted);

    // Destroying the AppObject is what has to restore SIGHUP's earlier handler.
    app.reset();
    struct sigaction after = {};
    ASSERT_EQ(0, sigaction(SIGHUP, nullptr, &after));
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST_F(PowerAndSessionTest, InitialisingTwiceArmsOneTimerAndOneWatch) {
    int opened = 0;
    AppObject::SystemSources sources = QuietSources();
    sources.openAddressWatch = [&opened](std::string&) {
        ++opened;
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fds));
        close(fds[1]);
        return std::make_unique<NetlinkAddressWatch>(fds[0]);
    };
    app->setSystemSources(sources);

    EXPECT_TRUE(app->InitFromMainWindow());
    EXPECT_TRUE(app->InitFromMainWindow());
    EXPECT_EQ(1, opened);
    int pollTimers = 0;
    for (const QTimer* timer : app->findChildren<QTimer*>()) {
        // Only active, repeating timers with the poll interval count; a second InitFromMainWindow
        // must not arm another one.
        if (timer->interval() == AppObject::kAddressPollIntervalMs && timer->isActive() && !timer->isSingleShot()) {
            ++pollTimers;
        }
    }
    EXPECT_EQ(1, pollTimers);
    // A "not available" line would mean one of the sources failed to start.
    EXPECT_EQ(0u, log.CountContaining("not available")) << log.Dump();

    // The status singletons exist from here on: what the core reports now is kept.
    std::thread core([] {
        // Emitted from another thread, the signal reaches the status side queued; DeliverQueued
        // runs it before the entries are counted.
        EmitSignal2(TheStatusSignals.fileUploadStarted, 3ul, StatusSignals::TrackDesc{"Song", 10});
    });
    core.join();
    uitest::DeliverQueued();
    EXPECT_EQ(1u, TrackStatus::Instance()->entries().size());
}

// The login manager's notices, through a stand-in that owns its name on this test's session bus.
class LogindTest : public PowerAndSessionTest {
protected:
    void SetUp() override {
        // Without a session bus address the tests fail at once with a hint instead of timing out.
        ASSERT_NE(nullptr, std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
    }
    void TearDown() override {
        for (const char* name : {"fake-login1", "watcher", "stranger"}) {
            // Named connections stay registered until closed, so each test starts with fresh
            // connections under the same names.
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
        }
    }

    static QDBusConnection Connection(const char* name) {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(name));
    }
    static void Notice(QDBusConnection bus, const char* member, bool value) {
        // Builds the signal the way the login manager sends it: on LogindWatch's path and
        // interface, with one boolean argument.
        QDBusMessage message =
            QDBusMessage::createSignal(QString::fromLatin1(LogindWatch::kPath),
                                       QString::fromLatin1(LogindWatch::kInterface), QString::fromLatin1(member));
        message << value;
        ASSERT_TRUE(bus.send(message));
    }
    void InitOnSessionBus() {
        AppObject::SystemSources sources = QuietSources();
        sources.bus = [] { return Connection("watcher"); };
        app->setSystemSources(sources);
        ASSERT_TRUE(app->InitFromMainWindow());
    }
};

TEST_F(LogindTest, SleepWakeUpAndShutdownNoticesFollowFromTheLoginManagerOnly) {
    QDBusConnection fake = Connection("fake-login1");
    ASSERT_TRUE(fake.isConnected());
    // Owning LogindWatch's service name is what makes this connection's signals count.
    ASSERT_TRUE(fake.registerService(QString::fromLatin1(LogindWatch::kService)));
    InitOnSessionBus();
    EXPECT_EQ(0u, log.CountContaining("not available")) << log.Dump();

    // Another client of the bus sends the same signals: no owner of the name, no notice. Its call
    // afterwards makes sure the bus handled them before the stand-in's.
    QDBusConnection stranger = Connection("stranger");
    Notice(stranger, "PrepareForSleep", true);
    Notice(stranger, "PrepareForShutdown", true);
    ASSERT_TRUE(stranger.interface()->isServiceRegistered(QString::fromLatin1(LogindWatch::kService)).value());

    // PrepareForSleep true and then false give start-sleep and wake-up; PrepareForShutdown false
    // gives nothing and true gives shutdownApp.
    Notice(fake, "PrepareForSleep", true);
    Notice(fake, "PrepareForSleep", false);
    Notice(fake, "PrepareForShutdown", false);  // called off: nothing
    Notice(fake, "PrepareForShutdown", true);
    // Waiting for at least three lets any extra signal, such as one from the stranger, show up in
    // the exact comparison below.
    ASSERT_TRUE(apptest::RunUntil([&] { return emitted.size() >= 3; })) << log.Dump();
    EXPECT_EQ(Names({"systemStartSleep", "systemWakeUp", "shutdownApp"}), emitted);
    // The bus's wake-up is logged with the same line as power notice 7.
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Received system wake-up event 7"));
}

TEST_F(LogindTest, WithoutTheLoginManagerOrABusOnlyTheInfoLineIsLogged) {
    struct Case {
        const char* name;
        std::function<QDBusConnection()> bus;
        std::string line;
    };
    // A socket path in the scratch folder that nothing listens on, so connecting to it fails.
    const std::string noBus = folder / "no-bus";
    const std::vector<Case> cases = {
        {"a bus without the login manager", [] { return Connection("watcher"); },
         "Sleep and shutdown notices are not available: org.freedesktop.login1 is not on the bus"},
        {"no bus at all",
         [noBus] { return QDBusConnection::connectToBus(QString::fromStdString("unix:path=" + noBus), "nobus"); },
         "Sleep and shutdown notices are not available: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh AppObject, so that each one is initialised only once and with its
        // own bus source.
        app.reset();
        int argc = 1;
        char name[] = "appobject_tests";
        char* argv[] = {name, nullptr};
        app = std::make_unique<AppObject>(argc, argv, Locations());
        log.Clear();
        AppObject::SystemSources sources = QuietSources();
        sources.bus = c.bus;
        app->setSystemSources(sources);
        EXPECT_TRUE(app->InitFromMainWindow());
        const std::vector<testsupport::LogLine> lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << log.Dump();
        EXPECT_EQ(TRACE_INFO, lines[0].level);
        // rfind from position 0 returns 0 only when the message begins with the expected text.
        EXPECT_EQ(0u, lines[0].message.rfind(c.line, 0)) << lines[0].message;
        // The bus's error goes on in lower case after the colon.
        const char next = lines[0].message.size() > c.line.size() ? lines[0].message[c.line.size()] : 'x';
        EXPECT_FALSE(next >= 'A' && next <= 'Z') << lines[0].message;
        app.reset();
        // Closes the failed "nobus" connection, so that a later connection under that name starts
        // anew.
        QDBusConnection::disconnectFromBus("nobus");
    }
}

}  // namespace
