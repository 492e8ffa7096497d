// The program's application object. Besides being the QApplication it
//  - owns the single-instance peer: a later start sends "Do I exist?" to the running one, which
//    relays it as messageReceived; the updater's "MOBIRO_DESKTOP_MEDIA_PRIVATE_MESSAGE" over the same
//    per-user socket becomes shutdownAppForUpdate instead;
//  - turns the desktop's events into signals for the main window: the end of the session (SIGTERM,
//    SIGHUP, SIGINT, the session manager's commit request, the login manager's shutdown notice),
//    sleep and wake-up (the login manager's PrepareForSleep), and changes of the machine's addresses
//    (a routing-socket watch polled every 10 s, then a probe of the way to the service's web host).
// Every source degrades on its own: one that is missing is logged and the program runs on without it.
// GUI thread only.
#pragma once

#include <QApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ui/shell/SingleInstancePeer.h"

class LogindWatch;
class NetlinkAddressWatch;
class QTimer;
class TerminationSignalWatch;

class AppObject : public QApplication {
    Q_OBJECT

public:
    static constexpr char kApplicationId[] = "VantorTunepostUI";
    static constexpr char kUpdateShutdownMessage[] = "MOBIRO_DESKTOP_MEDIA_PRIVATE_MESSAGE";
    static constexpr int kAddressPollIntervalMs = 10000;

    // The power event codes that handlePowerEvent knows.
    enum PowerEvent : long {
        kQuerySuspend = 0,
        kSuspend = 4,
        kResumeCritical = 6,
        kResumeSuspend = 7,
        kResumeAutomatic = 18,
    };

    // What InitFromMainWindow arms. The program uses the defaults; tests hand in their own.
    struct SystemSources {
        // The bus of the login manager (the system bus).
        std::function<QDBusConnection()> bus;
        // The address-change watch (the routing socket); null with the reason when it cannot open.
        std::function<std::unique_ptr<NetlinkAddressWatch>(std::string& error)> openAddressWatch;
        // The host whose route tells which network the machine is on (config.xml's PublicWebHost).
        std::function<std::string()> webHost;
        // Runs on a worker thread: the link (hardware) address of the interface that reaches the host
        // on port 80; false when the host cannot be reached.
        std::function<bool(const std::string& host, std::string& linkAddress)> reachProbe;
        // Whether SIGTERM, SIGHUP and SIGINT are caught.
        bool terminationSignals = true;
    };
    static SystemSources DefaultSystemSources();

    AppObject(int& argc, char** argv, SingleInstancePeer::Locations locations = SingleInstancePeer::DefaultLocations());
    ~AppObject() override;

    SingleInstancePeer* peer() const { return _peer; }
    // The peer's answers (see SingleInstancePeer).
    bool isClient() { return _peer->isClient(); }
    bool sendMessage(const QString& message, int timeoutMs) { return _peer->sendMessage(message, timeoutMs); }
    // The window that a message from a later start brings forward (never shows it).
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);

    // The main window: power notices addressed elsewhere are ignored once it is known.
    void setMainWindow(QWidget* window) { _mainWindow = window; }
    QWidget* mainWindow() const { return _mainWindow; }

    // Before InitFromMainWindow only.
    void setSystemSources(SystemSources sources);

    // Called once the main window exists; later calls do nothing. Arms the session-end sources, the
    // login manager's notices, the address-change watch and its 10 s timer, and creates the three
    // status singletons. Always true.
    bool InitFromMainWindow();

    // One power notice by its code; forMainWindow tells whether it was addressed to the main window.
    // True when the notice is consumed.
    bool handlePowerEvent(long code, bool forMainWindow);

    // Tests: whether a reach probe is running.
    bool isProbeRunning() const { return _probeRunning; }

signals:
    void systemWakeUp();
    void systemStartSleep();
    void networkReachable();
    void networkUnreachable();
    void networkSwitched();
    void shutdownApp();
    void shutdownAppForUpdate();
    // Any other message from a later start of the program ("Do I exist?").
    void messageReceived(const QString& message);

public slots:
    // Every 10 s: when the address watch has news, logs it and probes the way to the web host.
    void winIpTimer();

private:
    void onPeerMessage(const QString& message);
    void onTerminationSignal(int signalNumber);
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);
    void startProbe();
    void onProbeFinished();
    void joinProbe();

    SingleInstancePeer* _peer;
    bool _activateOnMessage = false;
    QPointer<QWidget> _mainWindow;
    SystemSources _sources;

    bool _initialised = false;
    bool _createdStatusSingletons = false;
    TerminationSignalWatch* _terminationWatch = nullptr;
    LogindWatch* _logindWatch = nullptr;
    std::unique_ptr<NetlinkAddressWatch> _addressWatch;
    QTimer* _ipTimer = nullptr;

    // The reach probe: at most one at a time; a change noticed while it runs makes it run again.
    std::thread _probeThread;
    bool _probeRunning = false;
    bool _probeAgain = false;
    // Written by the probe's thread, read on the GUI thread once it was joined.
    bool _probeReached = false;
    std::string _probeLinkAddress;
};
