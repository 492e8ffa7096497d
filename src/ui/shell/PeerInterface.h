// The user interface's only door to the transfer engine: a Qt thread that lives in itself and runs
// its own event loop, so that the blocking start and shutdown of the engine never run on the GUI
// thread. The main window queues requests to its slots and hears the answers through queued
// signals; requests run one at a time, in the order they were queued.
#pragma once

#include <QString>
#include <QThread>

#include <memory>
#include <mutex>

#include "engine/Peer.h"

// The engine's entry points as the bridge calls them: by default the engine's own (PeerStart,
// PeerShutdown, PeerSetCallback with the process-wide PeerCallback). Tests install fakes.
class PeerApi {
public:
    virtual ~PeerApi() = default;
    // Creates and starts the engine: 0, else an error code.
    virtual int Start() = 0;
    // Stops the engine and waits for it; harmless when it does not run.
    virtual void Shutdown() = 0;
    // Registers the process-wide callback of the engine (once, when the bridge is created).
    virtual void RegisterCallback() = 0;

    // The entry points in force. Null puts the engine's own back.
    static PeerApi& Current();
    static void Install(std::unique_ptr<PeerApi> api);
};

// Hears the engine's start and stop; it only logs them (the bridge answers the main window itself).
class PeerCallback : public PeerCallbackInterface {
public:
    void Started() override;
    void Stopped() override;
    // The one the bridge registers.
    static PeerCallback& Instance();
};

class PeerInterface : public QThread {
    Q_OBJECT

public:
    // The process-wide bridge: created on the first call (no parent), which also registers the
    // engine's callback; the same object afterwards.
    static PeerInterface* instance();

    // A bridge of its own (tests); the program uses instance().
    PeerInterface();
    ~PeerInterface() override;

    // GUI thread: starts the thread at the inherited priority and moves the object into it, so that
    // its slots run there.
    void startInOwnThread();
    // GUI thread, at the program's end: queues a final request that stops the engine if it still
    // runs and then ends the thread's loop, and waits for it at most timeoutMs (negative: without a
    // bound). Requests queued before it run first. False when the thread had not ended in time;
    // true means everything the thread did (the engine's shutdown included) is over, so what it
    // used may go.
    bool finish(int timeoutMs = -1);

public slots:
    bool StartPeer();
    bool StopPeer(bool resetDb);
    bool ResetPeer(bool resetDb);

signals:
    void peerStarted(bool success);
    void peerConnected();
    void peerStopped(bool success);
    void peerReset(bool success);
    void peerAuthenticationError();
    void peerVersionError();
    void peerTooManyConnectionError();
    void remotePeerOnLine(QString peer);
    void peerMusicEvent(QString peer, QString xml);

protected:
    // The thread's event loop, then the mark that it is over (see orderAfterRun).
    void run() override;

private slots:
    void finishOnThread();

private:
    // After QThread::wait has returned: takes and releases the lock that run released last, which
    // orders all the thread did before what follows here. Qt's wait does that too, but through
    // locks the thread checker cannot see, so without this it would take the teardown of what the
    // thread used (the engine's entry points and mutexes) for a race.
    void orderAfterRun();
    // Whether run has ended (read under the same lock, so it orders as orderAfterRun does).
    [[nodiscard]] bool runEnded();

    bool _engineStarted = false;  // peer thread only
    std::mutex _runMutex;
    bool _runEnded = false;  // under _runMutex
};
