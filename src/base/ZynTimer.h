// Millisecond timers that run on an event loop: one-shot or periodic.
//
// A timer is started once. A one-shot timer that has fired stays registered, so to wait again the
// owner deletes it and starts a new one. Deleting a timer cancels it; the loop never owns a timer.
#pragma once

#include <cstdint>

#include "base/EventLoopInterface.h"

class ZynTimerBase {
public:
    ZynTimerBase(uint32_t interval, bool periodic, EventLoopInterface* eventLoop);
    // Unregisters the timer from its loop when it was started.
    virtual ~ZynTimerBase();
    ZynTimerBase(const ZynTimerBase&) = delete;
    ZynTimerBase& operator=(const ZynTimerBase&) = delete;

    // Called by the loop when the deadline has come.
    virtual void Fire() = 0;

    // Registers the timer with its loop; starting it twice only logs.
    void Start();

    bool IsPeriodic() const { return _periodic; }
    bool IsRegistered() const { return _registered; }
    uint32_t GetInterval() const { return _interval; }
    EventLoopInterface* GetEventLoop() const { return _eventLoop; }
    // The loop's handle, as AddTimer returned it; a loop may clear it once it has freed it.
    void* GetAdditionalData() const { return _additionalData; }
    void SetAdditionalData(void* handle) { _additionalData = handle; }

private:
    bool _periodic;
    bool _registered;
    uint32_t _interval;
    EventLoopInterface* _eventLoop;
    void* _additionalData;
};

// A timer that calls a member function of its owner, passing the timer itself.
template <typename T>
class ZynTimer : public ZynTimerBase {
public:
    using Callback = void (T::*)(ZynTimerBase&);

    ZynTimer(uint32_t interval, bool periodic, EventLoopInterface* eventLoop, T* object, Callback callback)
        : ZynTimerBase(interval, periodic, eventLoop), _object(object), _callback(callback) {}

    // The callback may delete this timer; nothing of it is touched afterwards.
    void Fire() override { (_object->*_callback)(*this); }

private:
    T* _object;
    Callback _callback;
};
