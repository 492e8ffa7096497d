// The GUI thread's event loop for in-house callables, queued signal deliveries and timers.
//
// Callables queued from any thread travel as Qt events of type 11001 (CallableQEvent) to the loop
// object and run on the GUI thread in Qt's event order; timers run as Qt timers of the loop object.
// GUI receivers bind their ConnectorGroup to QTMainEventLoop::Instance().
#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "base/EventLoopInterface.h"

// A queued callable on its way to the GUI thread; deleting the event deletes the callable, whether
// or not it ran.
class CallableQEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(11001);

    explicit CallableQEvent(Callable* callable);
    ~CallableQEvent() override;
    CallableQEvent(const CallableQEvent&) = delete;
    CallableQEvent& operator=(const CallableQEvent&) = delete;

    // Read on the GUI thread.
    Callable* GetCallable() const;

private:
    // Published by the posting thread, taken over by the GUI thread.
    std::atomic<Callable*> _callable;
};

class QTMainEventLoop : public QObject, public EventLoopInterface {
    Q_OBJECT

public:
    // The process-wide instance, created on first use as a child of the application object, which
    // destroys it. GUI thread only, after the application object exists.
    static QTMainEventLoop* Instance();

    explicit QTMainEventLoop(QObject* parent = nullptr);
    // Forgets the timers (neither they nor their handles are touched); callables still posted are
    // deleted unrun with their events.
    ~QTMainEventLoop() override;

    // Any thread: posts the callable to the GUI thread with normal priority.
    void QueueCallable(Callable* callable) override;
    // GUI thread. Intervals above 2147483647 ms are clamped (with a warning); null when Qt cannot
    // start the timer, which then never fires.
    void* AddTimer(ZynTimerBase* timer) override;
    // GUI thread; safe from inside a timer callback.
    void RemoveTimer(ZynTimerBase* timer, void* handle) override;

    bool event(QEvent* event) override;

    // Registered timers, emptied entries included (GUI thread; for diagnostics and tests).
    size_t GetTimerCount() const { return _timers.size(); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct TimerEntry {
        ZynTimerBase* timer;  // null: removed during a timer event, purged at its end
        uint64_t serial;      // tells a timer apart from a later one that Qt gave the same id
    };

    bool _inTimerEvent;
    bool _removalPending;
    uint64_t _nextSerial;
    std::map<int, TimerEntry> _timers;
};
