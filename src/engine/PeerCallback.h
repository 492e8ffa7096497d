// The peer's callback registry: the one listener (the user interface's peer bridge) that hears
// when the core has started and stopped. The entry points (Peer.h) and the core (AppProcessor)
// both reach it here, so neither needs the other for it.
#pragma once

// Hears when the core has started and stopped. Both run on the thread that called PeerStart or
// PeerShutdown, under the callback mutex: they must not call back into the entry points.
class PeerCallbackInterface {
public:
    virtual void Started() = 0;
    virtual void Stopped() = 0;
    virtual ~PeerCallbackInterface() = default;
};

// Registers the callback (null removes it). Always true.
bool PeerSetCallback(PeerCallbackInterface* callback);

// The registered callback; the caller holds ThePeerCallbackMutex.
PeerCallbackInterface* PeerGetCallbackLocked();
