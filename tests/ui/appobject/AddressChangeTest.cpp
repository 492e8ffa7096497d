/*
 * Tests how the app object reacts to network address changes. A datagram socket pair stands in for
 * the address watch: the test writes notices into one end, and the watch reads the other. Each
 * call to winIpTimer polls that watch. A probe on another thread answers from a mutex-guarded
 * table and can be held back until the test releases it. The tests check which signal follows a
 * probe's answer and the stored address, that a poll only logs a change and probes after notices,
 * and that a change during a running probe repeats it once.
 */
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppObjectTestSupport.h"
#include "base/Trace.h"
#include "platform/NetlinkAddressWatch.h"

namespace {

using Names = std::vector<std::string>;

// The address watch over a socket pair that the test writes, and a probe that answers from the
// test's table (and may be held back until the test lets it go).
class AddressChangeTest : public apptest::AppObjectTest {
protected:
    AddressChangeTest() {
        int fds[2];
        // fds[0] goes to the watch and fds[1] stays for writing. SOCK_DGRAM keeps each write a
        // separate message, so two notices arrive as two datagrams.
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fds));
        _writer = fds[1];
        AppObject::SystemSources sources = QuietSources();
        sources.openAddressWatch = [fd = fds[0]](std::string&) { return std::make_unique<NetlinkAddressWatch>(fd); };
        sources.webHost = [] { return std::string("www.example.invalid"); };
        // Counts the call and records the host, then blocks while _holdProbes is set. It then
        // returns the answer last given by Answer.
        sources.reachProbe = [this](const std::string& host, std::string& linkAddress) {
            std::unique_lock<std::mutex> lock(_mutex);
            ++_probes;
            _hosts.push_back(host);
            _changed.notify_all();
            _changed.wait(lock, [this] { return !_holdProbes; });
            linkAddress = _found;
            return _reached;
        };
        app->setSystemSources(sources);
        app->InitFromMainWindow();
    }
    ~AddressChangeTest() override {
        // Release must come before app.reset(): a held probe would keep waiting, and the join in
        // reset would then never return.
        Release();
        app.reset();  // joins a probe still running
        close(_writer);
    }

    // One notice is one 6-byte datagram; a short write fails the test at once.
    void Notice() { ASSERT_EQ(6, write(_writer, "change", 6)); }
    void Answer(bool reached, const std::string& found) {
        std::lock_guard<std::mutex> lock(_mutex);
        _reached = reached;
        _found = found;
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(_mutex);
        _holdProbes = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _holdProbes = false;
        _changed.notify_all();
    }
    int Probes() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _probes;
    }
    size_t ChangeLines() const { return log.Count(TRACE_WARNING, "Detected change of IP!"); }

    std::vector<std::string> _hosts;

private:
    int _writer = -1;
    std::mutex _mutex;
    std::condition_variable _changed;
    int _probes = 0;
    bool _holdProbes = false;
    bool _reached = true;
    std::string _found;
};

// The probe fails: unreachable, whatever is stored. The found address equals the stored one:
// reachable. Otherwise switched, even when both are empty, as the last case shows.
TEST_F(AddressChangeTest, TheProbesAnswerAndTheStoredAddressDecideTheSignal) {
    struct Case {
        const char* name;
        bool reached;
        const char* found;
        const char* stored;
        const char* signal;
    };
    const Case cases[] = {
        {"lookup failed", false, "", "00:1A:2B:3C:4D:5E", "networkUnreachable"},
        {"same network", true, "00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E", "networkReachable"},
        {"nothing stored", true, "00:1A:2B:3C:4D:5E", "", "networkSwitched"},
        {"another network", true, "00:1A:2B:3C:4D:5E", "66:77:88:99:AA:BB", "networkSwitched"},
        {"no link address found, none stored", true, "", "", "networkSwitched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emitted.clear();
        Answer(c.reached, c.found);
        ASSERT_TRUE(config.SetARPAddress(c.stored));
        Notice();
        app->winIpTimer();
        ASSERT_TRUE(apptest::RunUntil([&] { return !emitted.empty(); })) << log.Dump();
        EXPECT_EQ(Names({c.signal}), emitted);
        std::string stored;
        config.GetARPAddress(stored);
        EXPECT_EQ(c.stored, stored) << "the stored address never changes here";
    }
    // Each case makes exactly one probe, always to the host from webHost.
    EXPECT_EQ(std::vector<std::string>(std::size(cases), "www.example.invalid"), _hosts);
}

TEST_F(AddressChangeTest, OnlyAPollWithNoticesLogsAChangeAndProbes) {
    Answer(false, "");
    // No notice yet, so this poll logs no change.
    app->winIpTimer();
    EXPECT_EQ(0u, ChangeLines());

    Notice();
    Notice();
    app->winIpTimer();
    ASSERT_TRUE(apptest::RunUntil([&] { return !emitted.empty(); }));
    EXPECT_EQ(1u, ChangeLines()) << "two notices before one poll are one change";

    // No new notice since the last poll, so there is no second change line and no second probe.
    app->winIpTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(1u, ChangeLines());
    EXPECT_EQ(1, Probes());
    EXPECT_EQ(Names({"networkUnreachable"}), emitted);
}

TEST_F(AddressChangeTest, TheGuiLoopRunsWhileAProbeWaitsAndAChangeMeanwhileRepeatsTheProbeOnce) {
    Hold();
    Answer(true, "00:1A:2B:3C:4D:5E");
    Notice();
    app->winIpTimer();
    ASSERT_TRUE(apptest::RunUntil([&] { return Probes() == 1; }));
    EXPECT_TRUE(app->isProbeRunning());

    // The GUI thread is free: its timers fire while the probe hangs.
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(apptest::RunUntil([&] { return timerRan; }));

    // A new change while the probe runs starts no second one beside it.
    Notice();
    app->winIpTimer();
    // This second poll follows no new notice, which leaves the total at two change lines: one per
    // poll that had notices.
    app->winIpTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(2u, ChangeLines());
    EXPECT_EQ(1, Probes());
    EXPECT_TRUE(emitted.empty());

    // The first answer may predate that change: it is dropped and one fresh probe gives the signal.
    Release();
    ASSERT_TRUE(apptest::RunUntil([&] { return !emitted.empty(); }));
    QCoreApplication::processEvents();
    // The held answer is dropped and a second probe runs unheld, because Release cleared
    // _holdProbes.
    EXPECT_EQ(2, Probes());
    EXPECT_EQ(Names({"networkSwitched"}), emitted);
    EXPECT_FALSE(app->isProbeRunning());
}

}  // namespace
