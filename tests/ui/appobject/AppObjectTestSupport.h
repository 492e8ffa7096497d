// Shared set-up of the application object's tests: a configuration over in-memory preferences, a
// fresh AppObject whose single-instance files live in the test's scratch folder, and a record of the
// signals it emits in the order they came.
#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/shell/AppObject.h"

namespace apptest {

// Runs the GUI thread's events until the condition holds or the guard (a bound for work that
// arrives from other threads and processes, never a wait the test relies on) runs out.
inline bool RunUntil(const std::function<bool()>& condition, int guardMs = 10000) {
    const QDeadlineTimer guard(guardMs);
    while (!condition()) {
        if (guard.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class AppObjectTest : public uitest::ConfigTest {
protected:
    AppObjectTest() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<AppObject>(_argc, _argv, Locations());
        Record();
    }
    ~AppObjectTest() override { app.reset(); }

    SingleInstancePeer::Locations Locations() const {
        return {QString::fromStdString(folder / "user")};
    }

    // Sources that reach nothing of the machine: no bus, no address watch, no signal handlers.
    static AppObject::SystemSources QuietSources() {
        AppObject::SystemSources sources;
        sources.terminationSignals = false;
        return sources;
    }

    // The signals emitted so far, by name ("messageReceived:<text>" for that one).
    std::vector<std::string> emitted;

    std::unique_ptr<AppObject> app;

private:
    void Record() {
        AppObject* a = app.get();
        const auto note = [this](const char* name) { return [this, name] { emitted.emplace_back(name); }; };
        QObject::connect(a, &AppObject::systemWakeUp, note("systemWakeUp"));
        QObject::connect(a, &AppObject::systemStartSleep, note("systemStartSleep"));
        QObject::connect(a, &AppObject::networkReachable, note("networkReachable"));
        QObject::connect(a, &AppObject::networkUnreachable, note("networkUnreachable"));
        QObject::connect(a, &AppObject::networkSwitched, note("networkSwitched"));
        QObject::connect(a, &AppObject::shutdownApp, note("shutdownApp"));
        QObject::connect(a, &AppObject::shutdownAppForUpdate, note("shutdownAppForUpdate"));
        QObject::connect(a, &AppObject::messageReceived, [this](const QString& message) {
            emitted.push_back("messageReceived:" + message.toStdString());
        });
    }

    int _argc = 1;
    char _name[16] = "appobject_tests";
    char* _argv[2] = {_name, nullptr};
};

}  // namespace apptest
