/*
 * Keeps the one listener in a file-local pointer; PeerSetCallback takes ThePeerCallbackMutex
 * itself, while PeerGetCallbackLocked relies on the caller holding it.
 */
#include "engine/PeerCallback.h"

#include "base/GlobalSignals.h"
#include "base/PThreadUtils.h"
#include "base/Trace.h"

namespace {

PeerCallbackInterface* theCallback = nullptr;  // guarded by ThePeerCallbackMutex

}  // namespace

PeerCallbackInterface* PeerGetCallbackLocked() { return theCallback; }

bool PeerSetCallback(PeerCallbackInterface* callback) {
    ZYN_TRACE(TRACE_DEBUG, "%s", "PeerSetCallback()");
    PThreadMutexLock lock(ThePeerCallbackMutex);
    theCallback = callback;
    return true;
}
