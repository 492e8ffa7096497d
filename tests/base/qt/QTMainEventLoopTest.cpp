#include "base/qt/QTMainEventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../LoopTestSupport.h"
#include "LogCapture.h"
#include "base/EventLoopProcessor.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/ZynTimer.h"

using looptest::FunctionCallable;
using looptest::kHour;

namespace {

// Records the type of every event that reaches the watched object.
class EventTypeRecorder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        types.push_back(static_cast<int>(event->type()));
        return false;
    }
    std::vector<int> types;
};

// A GUI-thread application without a display, and the loop bound to it.
class QtLoopTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        _application = std::make_unique<QCoreApplication>(_argc, _argv);
        loop = QTMainEventLoop::Instance();
    }
    void TearDown() override {
        _application.reset();  // takes the loop along
        EXPECT_EQ(0u, log.CountContaining("Assertion failure")) << log.Dump();
    }

    // Runs the Qt event loop until something quits it. A guard ends a hung test as a failure.
    void RunUntilQuit() {
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guardFired = true;
            QCoreApplication::quit();
        });
        guard.start(60000);
        QCoreApplication::exec();
        EXPECT_FALSE(guardFired) << "the event loop was never quit";
    }

    int RegisteredQtTimers() const {
        return static_cast<int>(QAbstractEventDispatcher::instance()->registeredTimers(loop).size());
    }

    QTMainEventLoop* loop = nullptr;

private:
    int _argc = 1;
    char _name[16] = "tests";
    char* _argv[2] = {_name, nullptr};
    std::unique_ptr<QCoreApplication> _application;
};

TEST_F(QtLoopTest, InstanceIsOneChildOfTheApplication) {
    EXPECT_EQ(loop, QTMainEventLoop::Instance());
    EXPECT_EQ(QCoreApplication::instance(), loop->parent());
    EXPECT_EQ(static_cast<EventLoopInterface*>(loop),
              static_cast<EventLoopInterface*>(loop->qt_metacast("EventLoopInterface")));
    EXPECT_EQ(static_cast<QObject*>(loop), loop->qt_metacast("QTMainEventLoop"));
}

TEST_F(QtLoopTest, CallableFromAWorkerThreadRunsOnTheGuiThreadAsEvent11001) {
    EventTypeRecorder recorder;
    loop->installEventFilter(&recorder);
    QThread* ranOn = nullptr;
    std::thread worker([&] {
        loop->QueueCallable(new FunctionCallable([&] {
            ranOn = QThread::currentThread();
            // A callable may queue further callables.
            loop->QueueCallable(new FunctionCallable([] { QCoreApplication::quit(); }));
        }));
    });
    worker.join();

    RunUntilQuit();

    EXPECT_EQ(QCoreApplication::instance()->thread(), ranOn);
    EXPECT_EQ((std::vector<int>{11001, 11001}), recorder.types);
    loop->removeEventFilter(&recorder);
}

TEST_F(QtLoopTest, CallablesStillPostedWhenTheApplicationEndsAreDeletedUnrun) {
    bool ran = false;
    bool deleted = false;
    loop->QueueCallable(new FunctionCallable([&] { ran = true; }, [&] { deleted = true; }));

    TearDown();
    SetUp();

    EXPECT_FALSE(ran);
    EXPECT_TRUE(deleted);
}

// Receives the upload start on the GUI loop, as the status singletons do.
class GuiReceiver {
public:
    GuiReceiver() : _connectors(this, QTMainEventLoop::Instance()) {
        _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileUploadStarted, &GuiReceiver::OnUploadStarted);
    }
    void OnUploadStarted(unsigned long thread, const StatusSignals::TrackDesc& track) {
        ranOn = QThread::currentThread();
        received.emplace_back(thread, track.name);
        if (received.size() == 2) {
            QCoreApplication::quit();
        }
    }

    QThread* ranOn = nullptr;
    std::vector<std::pair<unsigned long, std::string>> received;

private:
    ConnectorGroup<GuiReceiver> _connectors;
};

TEST_F(QtLoopTest, GlobalSignalFromAWorkerProcessorReachesAGuiReceiverOnTheGuiThread) {
    GuiReceiver receiver;
    EventLoopProcessor worker("worker", kHour);
    ASSERT_TRUE(worker.Startup());
    worker.QueueCallable(new FunctionCallable([] {
        EmitSignal2(TheStatusSignals.fileUploadStarted, 7ul, StatusSignals::TrackDesc{"First", 100});
        EmitSignal2(TheStatusSignals.fileUploadStarted, 7ul, StatusSignals::TrackDesc{"Second", 200});
    }));

    RunUntilQuit();
    worker.Shutdown();
    EXPECT_TRUE(worker.WaitShutdownCompletion());

    EXPECT_EQ(QCoreApplication::instance()->thread(), receiver.ranOn);
    const std::vector<std::pair<unsigned long, std::string>> expected = {{7ul, "First"}, {7ul, "Second"}};
    EXPECT_EQ(expected, receiver.received);
}

// Owns its one-shot timer the way the system's timer users do: each wait is a new timer object.
class TimerOwner {
public:
    explicit TimerOwner(QTMainEventLoop* loop) : _loop(loop) {}
    ~TimerOwner() { delete timer; }

    void Arm(uint32_t interval, bool periodic = false) {
        delete timer;
        timer = new ZynTimer<TimerOwner>(interval, periodic, _loop, this, &TimerOwner::OnTimer);
        timer->Start();
    }
    void OnTimer(ZynTimerBase& fired) {
        ++fires;
        onFire(fired);
    }

    ZynTimer<TimerOwner>* timer = nullptr;
    int fires = 0;
    std::function<void(ZynTimerBase&)> onFire = [](ZynTimerBase&) {};

private:
    QTMainEventLoop* _loop;
};

TEST_F(QtLoopTest, IntervalAboveTheLargestSigned32BitValueIsClampedWithAWarning) {
    // What Qt reports for a timer of the largest interval it takes (Qt keeps such long timers in
    // whole seconds, so compare with its own report rather than with the number).
    QObject reference;
    const int referenceId = reference.startTimer(2147483647);
    ASSERT_NE(0, referenceId);
    const auto referenceInfo = QAbstractEventDispatcher::instance()->registeredTimers(&reference).at(0);

    const struct {
        uint32_t interval;
        bool warned;
    } cases[] = {{3000000000u, true}, {2147483648u, true}, {4294967295u, true}, {2147483647u, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        log.Clear();
        TimerOwner owner(loop);
        owner.Arm(c.interval);

        const std::string warning = "This timer interval cannot be handled by QT timers. " + std::to_string(c.interval);
        EXPECT_EQ(c.warned ? 1u : 0u, log.Count(TRACE_WARNING, warning)) << log.Dump();
        const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(loop);
        ASSERT_EQ(1, timers.size());
        EXPECT_EQ(referenceInfo.interval, timers[0].interval);
        EXPECT_EQ(referenceInfo.timerType, timers[0].timerType);
        EXPECT_NE(nullptr, owner.timer->GetAdditionalData());

        delete owner.timer;
        owner.timer = nullptr;
        EXPECT_EQ(0, RegisteredQtTimers());
        EXPECT_EQ(0u, loop->GetTimerCount());
    }
    reference.killTimer(referenceId);
}

TEST_F(QtLoopTest, OneShotTimerFiresOnceAndFreesItsHandle) {
    TimerOwner owner(loop);
    owner.onFire = [&](ZynTimerBase&) {
        // Quit only after a later pass, so that a second firing would be seen.
        QTimer::singleShot(20, [] { QCoreApplication::quit(); });
    };
    owner.Arm(1);

    RunUntilQuit();

    EXPECT_EQ(1, owner.fires);
    EXPECT_EQ(nullptr, owner.timer->GetAdditionalData());
    EXPECT_TRUE(owner.timer->IsRegistered());
    EXPECT_EQ(0, RegisteredQtTimers());
    EXPECT_EQ(0u, loop->GetTimerCount());
    delete owner.timer;  // changes nothing in the loop
    owner.timer = nullptr;
    EXPECT_EQ(0u, loop->GetTimerCount());
}

TEST_F(QtLoopTest, CallbackThatReplacesItsOwnTimerRearmsCleanly) {
    TimerOwner owner(loop);
    owner.onFire = [&](ZynTimerBase&) {
        if (owner.fires < 3) {
            owner.Arm(1);  // deletes the timer whose callback runs; Qt may hand out its id again
        } else {
            QCoreApplication::quit();
        }
    };
    owner.Arm(1);

    RunUntilQuit();

    EXPECT_EQ(3, owner.fires);
    EXPECT_EQ(0, RegisteredQtTimers());
    EXPECT_EQ(0u, loop->GetTimerCount());
}

TEST_F(QtLoopTest, PeriodicTimerRemovedFromAnotherTimersCallbackStopsAtOnce) {
    TimerOwner periodic(loop);
    TimerOwner remover(loop);
    TimerOwner ender(loop);
    int periodicFiresWhenRemoved = -1;
    size_t entriesDuringRemoval = 0;
    periodic.onFire = [&](ZynTimerBase&) {
        if (periodic.fires == 2) {
            remover.Arm(0);
        }
    };
    remover.onFire = [&](ZynTimerBase&) {
        periodicFiresWhenRemoved = periodic.fires;
        delete periodic.timer;
        periodic.timer = nullptr;
        entriesDuringRemoval = loop->GetTimerCount();
        ender.Arm(30);  // enough periodic intervals for a surviving timer to show
    };
    ender.onFire = [](ZynTimerBase&) { QCoreApplication::quit(); };
    periodic.Arm(1, true);

    RunUntilQuit();

    // A busy machine may let the 1 ms timer fire once more before the remover runs; what counts
    // is that it never fires after its removal.
    EXPECT_GE(periodicFiresWhenRemoved, 2);
    EXPECT_EQ(periodicFiresWhenRemoved, periodic.fires);
    EXPECT_EQ(2u, entriesDuringRemoval) << "the emptied periodic entry waits for the end of the event";
    EXPECT_EQ(0, RegisteredQtTimers());
    EXPECT_EQ(0u, loop->GetTimerCount());
}

TEST(QtLoopWithoutDispatcherTest, TimerThatQtCannotStartIsReportedAndNeverRegistered) {
    testsupport::LogCapture log;
    // A thread that Qt did not start has no event dispatcher, so Qt refuses its timers.
    std::thread([&] {
        QTMainEventLoop loop;
        auto* timer = new ZynTimer<QTMainEventLoop>(10, false, &loop, &loop, nullptr);
        timer->Start();
        EXPECT_EQ(nullptr, timer->GetAdditionalData());
        EXPECT_EQ(0u, loop.GetTimerCount());
        delete timer;
    }).join();

    EXPECT_EQ(1u, log.AssertionCount("timerId"));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Failed to start QT timer"));
    EXPECT_EQ(2u, log.CountContaining("")) << log.Dump();
}

}  // namespace
