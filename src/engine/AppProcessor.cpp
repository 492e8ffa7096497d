/*
 * Runs the root processor. The constructor takes the server options from a factory that tests can
 * set, and Initialize checks the settings and starts the server processor before the base
 * initialisation. Process only waits for shutdown. The destructor sends Stopped to the peer
 * callback when the core was marked started.
 */
#include "engine/AppProcessor.h"

#include <cstring>
#include <mutex>

#include "base/GlobalSignals.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "engine/PeerCallback.h"

namespace {

// Guards the factory, so setting it and building options for a new AppProcessor never overlap.
std::mutex theOptionsMutex;
std::function<ServerProcessor::Options()>& OptionsFactory() {
    // A function-local static exists at its first use, whatever order the static objects are
    // initialised in.
    static std::function<ServerProcessor::Options()> factory;
    return factory;
}

ServerProcessor::Options CurrentOptions() {
    std::lock_guard<std::mutex> lock(theOptionsMutex);
    // An empty factory gives default-constructed options; a set factory runs while the lock is
    // held.
    return OptionsFactory() ? OptionsFactory()() : ServerProcessor::Options();
}

std::string Hashed(const std::string& text) {
    // The log shows the account and machine values only as hashes.
    return StringUtils::HashString(text.data(), static_cast<int>(text.size()));
}

}  // namespace

void AppProcessor::SetServerOptionsFactory(std::function<ServerProcessor::Options()> factory) {
    std::lock_guard<std::mutex> lock(theOptionsMutex);
    OptionsFactory() = std::move(factory);
}

AppProcessor::AppProcessor() : Processor("AppProcessor", 1) {
    TRACE_ASSERT(TheConfig != NULL);
    _serverProcessor = std::make_unique<ServerProcessor>(CurrentOptions());
}

AppProcessor::~AppProcessor() {
    if (_started) {
        PeerCallbackInterface* callback = nullptr;
        // The callback is fetched and called while ThePeerCallbackMutex is held, so it cannot be
        // replaced between the lookup and Stopped().
        PThreadMutexLock lock(ThePeerCallbackMutex);
        callback = PeerGetCallbackLocked();
        if (callback != nullptr) {
            callback->Stopped();
        } else {
            ZYN_TRACE(TRACE_DEBUG, "%s", "PeerCallback is NULL");
        }
    }
    _serverProcessor.reset();
}

bool AppProcessor::Initialize() {
    // A second call returns true without repeating any step.
    if (IsInitialized()) {
        return true;
    }
    ZynUtf8String account;
    TheConfig->GetUsername(account);
    const std::string machine = TheConfig->_machineIdentifier.str();
    if (account.isEmpty() || machine.empty()) {
        ZYN_TRACE(TRACE_ERROR, "%s", "Screen Name and machineIdentifier are required settings for the Peer to start");
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "Screen Name: %s   -  Machine Identifier: %s", Hashed(account.str()).c_str(),
              Hashed(machine).c_str());
    // A sharing value of -1 is replaced by 1 and flushed at once, because Flush is what writes the
    // values the store holds back.
    if (TheConfig->GetMusicFilesSharing() == -1) {
        TheConfig->SetMusicFilesSharing(1);
        TheConfig->_prefs->Flush();
    }
    TheConfig->SetTraceLevel(TheConfig->_traceLevel);
    if (!_serverProcessor->Initialize()) {
        return false;
    }
    // The hub's loop is started here rather than on this processor's thread, so that a start that
    // cannot create it is reported to the caller instead of leaving a core without a hub.
    if (!_serverProcessor->Startup()) {
        ZYN_TRACE(TRACE_ERROR, "%s", "Failed to Startup() ServerProcessor");
        return false;
    }
    // The child is added only after its start succeeded, so a failed start leaves no subprocessor
    // behind.
    AddSubprocessor(_serverProcessor.get());
    ZYN_TRACE(TRACE_DEBUG, "%s", "ServerProcessor started");
    return Processor::Initialize();
}

bool AppProcessor::Process(int threadIndex) {
    // The processor was built with one thread, so only index 0 reaches this method.
    TRACE_ASSERT(0 == threadIndex);
    // Blocks until shutdown is requested, then reports success.
    WaitMustShutdown();
    return true;
}
