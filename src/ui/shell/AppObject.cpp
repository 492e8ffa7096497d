/*
 * Turns termination signals, the session manager's commit request, the login manager's sleep and
 * shutdown notices, the single-instance peer's messages and address changes into the application's
 * signals. InitFromMainWindow arms each source from _sources once; a source that fails to start is
 * logged and dropped while the others go on. A timer polls the address watch; news starts a reach
 * probe on a worker thread, which stores its answer in members and queues onProbeFinished onto the
 * GUI loop, where the thread is joined before those members are read. At most one probe runs, and
 * a change seen meanwhile makes a fresh probe replace the stale answer.
 */
#include "ui/shell/AppObject.h"

#include <QSessionManager>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <system_error>
#include <utility>

#include "base/EventLoopInterface.h"
#include "base/FunctionCallable.h"
#include "base/Trace.h"
#include "base/qt/QTMainEventLoop.h"
#include "config/ConfigManager.h"
#include "platform/NetlinkAddressWatch.h"
#include "platform/SocketUtilities.h"
#include "ui/shell/LogindWatch.h"
#include "ui/shell/TerminationSignalWatch.h"
#include "ui/status/StatusSingletons.h"

namespace {

// The port whose route the reach probe tests.
constexpr uint16_t kWebPort = 80;

}  // namespace

AppObject::SystemSources AppObject::DefaultSystemSources() {
    SystemSources sources;
    sources.bus = [] { return QDBusConnection::systemBus(); };
    sources.openAddressWatch = [](std::string& error) { return NetlinkAddressWatch::Open(error); };
    sources.webHost = []() -> std::string {
        return TheConfig != nullptr ? TheConfig->_configXml.ServerConfig.PublicWebHost.str() : std::string();
    };
    sources.reachProbe = [](const std::string& host, std::string& linkAddress) {
        // Only the link address is handed back; the host and local addresses the lookup fills are
        // dropped.
        uint32_t hostAddress = 0;
        uint32_t localAddress = 0;
        return SocketUtilities::GetLocalInterfaceToReachHost(host, kWebPort, hostAddress, localAddress, linkAddress);
    };
    return sources;
}

// The sources start as the defaults; setSystemSources may replace them before InitFromMainWindow.
AppObject::AppObject(int& argc, char** argv, SingleInstancePeer::Locations locations)
    : QApplication(argc, argv),
      _peer(new SingleInstancePeer(QString::fromLatin1(kApplicationId), std::move(locations), this)),
      _sources(DefaultSystemSources()) {
    connect(_peer, &SingleInstancePeer::messageReceived, this, &AppObject::onPeerMessage);
    // A probe still running when the event loop ends may use the configuration, which goes soon after.
    connect(this, &QCoreApplication::aboutToQuit, this, &AppObject::joinProbe);
}

AppObject::~AppObject() {
    // The probe's thread captures this and writes its members, so it is joined before anything is
    // torn down; the timer goes before the watch it polls.
    joinProbe();
    delete _ipTimer;
    _ipTimer = nullptr;
    _addressWatch.reset();
    delete _logindWatch;
    _logindWatch = nullptr;
    delete _terminationWatch;
    _terminationWatch = nullptr;
    // Set only once InitFromMainWindow reached its end, so singletons that were never created are
    // not destroyed.
    if (_createdStatusSingletons) {
        DestroyStatusSingletons();
    }
}

void AppObject::setActivationWindow(QWidget* window, bool activateOnMessage) {
    _peer->setActivationWindow(window);
    _activateOnMessage = activateOnMessage;
}

void AppObject::setSystemSources(SystemSources sources) {
    // Arming reads bus, openAddressWatch and terminationSignals only once.
    TRACE_ASSERT(!_initialised);
    _sources = std::move(sources);
}

bool AppObject::InitFromMainWindow() {
    if (_initialised) {
        return true;
    }
    _initialised = true;

    // End of the session.
    if (_sources.terminationSignals) {
        // An empty or false entry in _sources skips its source; a watch that fails to start is
        // deleted and its pointer cleared, so the destructor deletes only what runs.
        _terminationWatch = new TerminationSignalWatch(this);
        std::string error;
        if (_terminationWatch->start(error)) {
            connect(_terminationWatch, &TerminationSignalWatch::terminationRequested, this,
                    &AppObject::onTerminationSignal);
        } else {
            ZYN_TRACE(TRACE_INFO, "Termination signals are not caught: %s", error.c_str());
            delete _terminationWatch;
            _terminationWatch = nullptr;
        }
    }
    // Ends the program the same way as a termination signal: both emit shutdownApp.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        ZYN_TRACE(TRACE_INFO, "The session manager asked to end the session");
        emit shutdownApp();
    });

    // Sleep, wake-up and shutdown notices of the login manager.
    if (_sources.bus) {
        _logindWatch = new LogindWatch(_sources.bus(), this);
        QString error;
        if (_logindWatch->start(error)) {
            connect(_logindWatch, &LogindWatch::prepareForSleep, this, &AppObject::onPrepareForSleep);
            connect(_logindWatch, &LogindWatch::prepareForShutdown, this, &AppObject::onPrepareForShutdown);
        } else {
            // The bus's own error texts begin a sentence: after the colon they go on in lower case.
            if (error.size() > 1 && error[0].isUpper() && error[1].isLower()) {
                error[0] = error[0].toLower();
            }
            ZYN_TRACE(TRACE_INFO, "Sleep and shutdown notices are not available: %s", error.toUtf8().constData());
            delete _logindWatch;
            _logindWatch = nullptr;
        }
    }

    // Address changes.
    if (_sources.openAddressWatch) {
        std::string error;
        _addressWatch = _sources.openAddressWatch(error);
        // A missing watch only logs: the timer below still starts, and winIpTimer then returns at
        // once on each tick.
        if (!_addressWatch) {
            ZYN_TRACE(TRACE_INFO, "Address change notices are not available: %s", error.c_str());
        }
    }
    _ipTimer = new QTimer(this);
    _ipTimer->setInterval(kAddressPollIntervalMs);
    connect(_ipTimer, &QTimer::timeout, this, &AppObject::winIpTimer);
    _ipTimer->start();

    // Created last and flagged, so the destructor destroys them only when this point was reached.
    CreateStatusSingletons();
    _createdStatusSingletons = true;
    return true;
}

bool AppObject::handlePowerEvent(long code, bool forMainWindow) {
    // Once a main window is known, notices addressed elsewhere are consumed without effect; before
    // that every notice is handled.
    if (_mainWindow != nullptr && !forMainWindow) {
        ZYN_TRACE(TRACE_DEBUG, "Ignored the power message as it was not for the main window.");
        return true;
    }
    // Handled codes return false. Example: kSuspend emits systemStartSleep, kResumeSuspend or
    // kResumeCritical emits systemWakeUp, kQuerySuspend and kResumeAutomatic only log.
    switch (code) {
        case kQuerySuspend:
            ZYN_TRACE(TRACE_WARNING, "system request to sleep");
            break;
        case kSuspend:
            ZYN_TRACE(TRACE_INFO, "Received system suspension (sleep) event");
            emit systemStartSleep();
            break;
        case kResumeCritical:
        case kResumeSuspend:
            ZYN_TRACE(TRACE_INFO, "Received system wake-up event %ld", code);
            emit systemWakeUp();
            break;
        case kResumeAutomatic:
            ZYN_TRACE(TRACE_INFO, "Received system wake-up event %ld - Ignored", code);
            break;
        default:
            break;
    }
    return false;
}

void AppObject::onPeerMessage(const QString& message) {
    // The updater's message is neither relayed as messageReceived nor brings the window forward.
    if (message == QLatin1String(kUpdateShutdownMessage)) {
        ZYN_TRACE(TRACE_INFO, "The updater asked the program to end");
        emit shutdownAppForUpdate();
        return;
    }
    emit messageReceived(message);
    // Only when setActivationWindow asked for it.
    if (_activateOnMessage) {
        _peer->activateWindow();
    }
}

void AppObject::onTerminationSignal(int signalNumber) {
    ZYN_TRACE(TRACE_INFO, "Received signal %d: ending the program", signalNumber);
    emit shutdownApp();
}

// PrepareForSleep true maps to kSuspend and false to kResumeSuspend, both marked as for the main
// window so they are never ignored.
void AppObject::onPrepareForSleep(bool start) { handlePowerEvent(start ? kSuspend : kResumeSuspend, true); }

void AppObject::onPrepareForShutdown(bool start) {
    if (!start) {
        // A shutdown that was called off.
        return;
    }
    ZYN_TRACE(TRACE_INFO, "The system is shutting down");
    emit shutdownApp();
}

void AppObject::winIpTimer() {
    // Without a watch, or when Drain reports nothing, the tick does nothing.
    if (!_addressWatch || !_addressWatch->Drain()) {
        return;
    }
    ZYN_TRACE(TRACE_WARNING, "Detected change of IP!");
    if (_probeRunning) {
        // The running probe may have looked before this change: its answer is replaced by a new one.
        _probeAgain = true;
        return;
    }
    startProbe();
}

void AppObject::startProbe() {
    // A finished but unjoined thread is joined first: assigning to a joinable std::thread would
    // terminate the program.
    joinProbe();
    _probeRunning = true;
    _probeAgain = false;
    // The host is read here on the GUI thread and copied into the worker with the probe function,
    // so the worker reads neither the configuration nor _sources.
    const std::string host = _sources.webHost ? _sources.webHost() : std::string();
    // The answer comes back as a callable on the GUI thread's loop; its handler joins the worker
    // before it reads what the worker stored.
    QTMainEventLoop* loop = QTMainEventLoop::Instance();
    try {
        _probeThread = std::thread([this, loop, host, probe = _sources.reachProbe] {
            std::string linkAddress;
            // An empty probe function counts as unreachable.
            _probeReached = probe && probe(host, linkAddress);
            _probeLinkAddress = std::move(linkAddress);
            // onProbeFinished runs later on the GUI thread and joins this thread before reading
            // the two members.
            loop->QueueCallable(new FunctionCallable([this] { onProbeFinished(); }));
        });
    } catch (const std::system_error& failure) {
        // The next change notice tries again.
        ZYN_TRACE(TRACE_ERROR, "Cannot start the address probe: %s", failure.what());
        // No thread runs, so the next change notice starts a fresh probe.
        _probeRunning = false;
    }
}

void AppObject::onProbeFinished() {
    joinProbe();
    _probeRunning = false;
    const bool reached = _probeReached;
    const std::string linkAddress = _probeLinkAddress;
    // An answer that may predate a newer change emits nothing; a fresh probe replaces it.
    if (_probeAgain) {
        startProbe();
        return;
    }
    if (!reached) {
        emit networkUnreachable();
        return;
    }
    // The stored address is the one sign-in found; it is not changed here.
    std::string stored;
    // The same link address as the stored one emits networkReachable; a different one, none stored
    // or no configuration emits networkSwitched.
    if (TheConfig != nullptr && TheConfig->GetARPAddress(stored) && stored == linkAddress) {
        emit networkReachable();
    } else {
        emit networkSwitched();
    }
}

void AppObject::joinProbe() {
    // Called from aboutToQuit, the destructor, startProbe and onProbeFinished; after a join it
    // does nothing.
    if (_probeThread.joinable()) {
        _probeThread.join();
    }
}
