/*
 * Lets the GUI drive the engine from a thread of its own. PeerInterface is a QThread that, after
 * startInOwnThread, belongs to that thread, so requests queued to it run there and reach the
 * engine through PeerApi::Current(). That is an installed replacement when one is set, otherwise
 * the engine's own entry points. finish queues finishOnThread, which shuts the engine down, hands
 * the object back to the GUI thread and ends the loop, then waits for run to return. A
 * mutex-guarded flag records that run has finished.
 */
#include "ui/shell/PeerInterface.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include <mutex>
#include <utility>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"

namespace {

// The engine's own entry points.
class EnginePeerApi : public PeerApi {
public:
    int Start() override { return PeerStart(); }
    void Shutdown() override { PeerShutdown(); }
    void RegisterCallback() override { PeerSetCallback(&PeerCallback::Instance()); }
};

std::mutex theApiMutex;
// A function-local static, so the slot exists before its first use; reads and writes happen under
// theApiMutex.
std::unique_ptr<PeerApi>& InstalledApi() {
    static std::unique_ptr<PeerApi> api;
    return api;
}

std::mutex theInstanceMutex;
PeerInterface* theInstance = nullptr;

}  // namespace

void PeerCallback::Started() { ZYN_TRACE(TRACE_DEBUG, "%s", "PeerCallback::Started()"); }

void PeerCallback::Stopped() { ZYN_TRACE(TRACE_DEBUG, "%s", "PeerCallback::Stopped()"); }

PeerCallback& PeerCallback::Instance() {
    static PeerCallback callback;
    return callback;
}

PeerApi& PeerApi::Current() {
    static EnginePeerApi engine;
    std::lock_guard<std::mutex> lock(theApiMutex);
    // An installed replacement wins over the engine for every later call.
    return InstalledApi() ? *InstalledApi() : engine;
}

void PeerApi::Install(std::unique_ptr<PeerApi> api) {
    std::lock_guard<std::mutex> lock(theApiMutex);
    InstalledApi() = std::move(api);
}

// Built on the first call only, and the engine callback is registered once, at that moment.
PeerInterface* PeerInterface::instance() {
    std::lock_guard<std::mutex> lock(theInstanceMutex);
    if (theInstance == nullptr) {
        theInstance = new PeerInterface();
        PeerApi::Current().RegisterCallback();
    }
    return theInstance;
}

PeerInterface::PeerInterface() = default;

PeerInterface::~PeerInterface() {
    quit();
    wait();
    orderAfterRun();
}

void PeerInterface::startInOwnThread() {
    {
        std::lock_guard<std::mutex> lock(_runMutex);
        // Cleared before start so that a second run never reads the previous run's ended flag.
        _runEnded = false;
    }
    start(QThread::InheritPriority);
    // Moved after start: queued calls to the object then run in the new thread's event loop.
    moveToThread(this);
}

void PeerInterface::run() {
    exec();
    std::lock_guard<std::mutex> lock(_runMutex);
    _runEnded = true;
}

// Locking and unlocking the mutex orders the caller after run's last write of _runEnded.
void PeerInterface::orderAfterRun() { std::lock_guard<std::mutex> lock(_runMutex); }

bool PeerInterface::runEnded() {
    std::lock_guard<std::mutex> lock(_runMutex);
    return _runEnded;
}

bool PeerInterface::finish(int timeoutMs) {
    if (!isRunning()) {
        orderAfterRun();  // a thread that ended before: ordered before what follows all the same
        return true;
    }
    QMetaObject::invokeMethod(this, &PeerInterface::finishOnThread, Qt::QueuedConnection);
    // A negative timeout waits without limit. finish(500) on a loop still busy after 500 ms
    // returns false.
    const bool ended = timeoutMs < 0 ? wait() : wait(QDeadlineTimer(timeoutMs));
    return ended && runEnded();
}

void PeerInterface::finishOnThread() {
    // Shuts the engine down only when StartPeer succeeded and no stop has happened since.
    if (_engineStarted) {
        PeerApi::Current().Shutdown();
        _engineStarted = false;
    }
    // Back to the GUI thread, which deletes the object once the loop has ended.
    moveToThread(QCoreApplication::instance() != nullptr ? QCoreApplication::instance()->thread() : nullptr);
    quit();
}

bool PeerInterface::StartPeer() {
    ZYN_TRACE(TRACE_INFO, "PeerInterface::StartPeer() called");
    const int result = PeerApi::Current().Start();
    // Any nonzero result from Start counts as failure; peerStarted reports either outcome.
    if (result != 0) {
        emit peerStarted(false);
        ZYN_TRACE(TRACE_ERROR, "Thread creation failed with error %d", result);
        return false;
    }
    _engineStarted = true;
    emit peerStarted(true);
    ZYN_TRACE(TRACE_INFO, "Exiting PeerInterface::StartPeer()");
    return true;
}

bool PeerInterface::StopPeer(bool resetDb) {
    ZYN_TRACE(TRACE_INFO, "PeerInterface::StopPeer() called");
    PeerApi::Current().Shutdown();
    _engineStarted = false;
    // Besides the database files, the uploaded count and the batch revision start again from 0.
    if (resetDb) {
        AppUtils::DeleteDatabaseFiles();
        TheConfig->SetMusicFilesUploaded(0);
        TheConfig->SetCurrentBatchRevision(0);
        ZYN_TRACE(TRACE_INFO, "DB files deleted");
    }
    emit peerStopped(true);
    ZYN_TRACE(TRACE_INFO, "Exiting PeerInterface::StopPeer()");
    return true;
}

bool PeerInterface::ResetPeer(bool resetDb) {
    ZYN_TRACE(TRACE_INFO, "PeerInterface::ResetPeer() called");
    // StopPeer always returns true, so only the start can make this fail.
    if (!StopPeer(resetDb)) {
        ZYN_TRACE(TRACE_ERROR, "PeerInterface::ResetPeer() failed to stop peer.");
        return false;
    }
    if (!StartPeer()) {
        ZYN_TRACE(TRACE_ERROR, "PeerInterface::ResetPeer() failed to start peer.");
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "Exiting PeerInterface::ResetPeer()");
    return true;
}
