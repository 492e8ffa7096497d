/*
 * Registers a timer with its event loop on Start and removes it on destruction, using the handle
 * kept from AddTimer.
 */
#include "base/ZynTimer.h"

#include "base/Trace.h"

ZynTimerBase::ZynTimerBase(uint32_t interval, bool periodic, EventLoopInterface* eventLoop)
    : _periodic(periodic), _registered(false), _interval(interval), _eventLoop(eventLoop), _additionalData(nullptr) {}

ZynTimerBase::~ZynTimerBase() {
    if (_registered) {
        // The handle from AddTimer is passed back to the loop, so it can find and release the
        // timer.
        _eventLoop->RemoveTimer(this, _additionalData);
        _registered = false;
        _additionalData = nullptr;
    }
}

void ZynTimerBase::Start() {
    if (_registered) {
        TRACE_ASSERT(!_registered);
        return;
    }
    TRACE_ASSERT(!_additionalData);
    _additionalData = _eventLoop->AddTimer(this);
    _registered = true;
}
