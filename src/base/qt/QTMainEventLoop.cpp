#include "base/qt/QTMainEventLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

#include "base/Trace.h"
#include "base/ZynTimer.h"

// ThreadSanitizer does not see inside Qt (which is not built with it), so the hand-over of a posted
// event through Qt's own queue lock is invisible to it: everything the posting thread wrote into
// the event and its callable would look raced with the GUI thread that reads and deletes them.
// Under ThreadSanitizer only, the posting thread releases the event's address after its last
// write and every thread that touches a received or discarded event acquires it first: exactly
// the ordering Qt's queue lock gives, and nothing more.
#if defined(__SANITIZE_THREAD__)
#define TUNEPOST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TUNEPOST_THREAD_SANITIZER 1
#endif
#endif

#ifdef TUNEPOST_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace {

inline void PostedEventHandedOver(const QEvent* event) {
#ifdef TUNEPOST_THREAD_SANITIZER
    __tsan_release(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

inline void PostedEventTakenOver(const QEvent* event) {
#ifdef TUNEPOST_THREAD_SANITIZER
    __tsan_acquire(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

// The handle that AddTimer returns: the Qt timer id, owned by the loop.
class QtTimerId {
public:
    explicit QtTimerId(int id) : _id(id) {}
    int id() const { return _id; }

private:
    int _id;
};

constexpr uint32_t kLargestQtInterval = 2147483647u;

QTMainEventLoop* s_instance = nullptr;

}  // namespace

// ---- CallableQEvent ----

CallableQEvent::CallableQEvent(Callable* callable) : QEvent(kType), _callable(nullptr) {
    _callable.store(callable, std::memory_order_release);
}

CallableQEvent::~CallableQEvent() {
    // Also reached for an event that never ran (its loop went first).
    PostedEventTakenOver(this);
    delete _callable.exchange(nullptr, std::memory_order_acq_rel);
}

Callable* CallableQEvent::GetCallable() const { return _callable.load(std::memory_order_acquire); }

// ---- QTMainEventLoop ----

QTMainEventLoop* QTMainEventLoop::Instance() {
    if (!s_instance) {
        TRACE_ASSERT(QCoreApplication::instance());
        s_instance = new QTMainEventLoop(QCoreApplication::instance());
    }
    return s_instance;
}

QTMainEventLoop::QTMainEventLoop(QObject* parent)
    : QObject(parent), _inTimerEvent(false), _removalPending(false), _nextSerial(1) {}

QTMainEventLoop::~QTMainEventLoop() {
    _timers.clear();
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

void QTMainEventLoop::QueueCallable(Callable* callable) {
    TRACE_ASSERT(thread());
    CallableQEvent* event = new CallableQEvent(callable);
    PostedEventHandedOver(event);
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
}

void* QTMainEventLoop::AddTimer(ZynTimerBase* timer) {
    uint32_t interval = timer->GetInterval();
    if (interval > kLargestQtInterval) {
        ZYN_TRACE(TRACE_WARNING, "This timer interval cannot be handled by QT timers. %u", interval);
        interval = kLargestQtInterval;
    }
    const int timerId = startTimer(static_cast<int>(interval));
    TRACE_ASSERT(timerId);
    if (!timerId) {
        ZYN_TRACE(TRACE_ERROR, "Failed to start QT timer");
        return nullptr;
    }
    // A timer removed earlier in this timer event may have left an emptied entry under the same id.
    _timers[timerId] = TimerEntry{timer, _nextSerial++};
    return new QtTimerId(timerId);
}

void QTMainEventLoop::RemoveTimer(ZynTimerBase* timer, void* handle) {
    TRACE_ASSERT(timer);
    if (!handle) {
        // The timer never got a Qt timer, or it was a one-shot timer that has fired.
        if (timer) {
            TRACE_ASSERT(!timer->IsPeriodic());
        }
        return;
    }
    QtTimerId* idObj = static_cast<QtTimerId*>(handle);
    const auto entry = _timers.find(idObj->id());
    if (entry != _timers.end() && entry->second.timer == timer) {
        killTimer(idObj->id());
        if (_inTimerEvent) {
            entry->second.timer = nullptr;
            _removalPending = true;
        } else {
            _timers.erase(entry);
        }
    }
    if (timer && timer->GetAdditionalData() == handle) {
        timer->SetAdditionalData(nullptr);
    }
    delete idObj;
}

bool QTMainEventLoop::event(QEvent* event) {
    // Before the first read: the event may come from another thread (see above).
    PostedEventTakenOver(event);
    if (event->type() == CallableQEvent::kType) {
        TRACE_ASSERT(QThread::currentThread() == thread());
        CallableQEvent* callableEvent = static_cast<CallableQEvent*>(event);
        TRACE_ASSERT(callableEvent->GetCallable());
        if (Callable* callable = callableEvent->GetCallable()) {
            callable->Execute();
        }
        return true;  // Qt deletes the event, and with it the callable
    }
    return QObject::event(event);
}

void QTMainEventLoop::timerEvent(QTimerEvent* event) {
    const int timerId = event->timerId();
    // A callback may run a nested event loop that fires timers too; only the outermost event purges.
    const bool outerTimerEvent = _inTimerEvent;
    _inTimerEvent = true;

    const auto entry = _timers.find(timerId);
    if (entry == _timers.end()) {
        TRACE_ASSERT(false);
    } else if (entry->second.timer) {
        ZynTimerBase* const timer = entry->second.timer;
        const uint64_t serial = entry->second.serial;
        timer->Fire();
        // The callback may have removed or deleted the timer, and started others.
        const auto after = _timers.find(timerId);
        if (after != _timers.end() && after->second.timer && after->second.serial == serial && !timer->IsPeriodic()) {
            killTimer(timerId);
            _timers.erase(after);
            QtTimerId* idObj = static_cast<QtTimerId*>(timer->GetAdditionalData());
            if (idObj) {
                TRACE_ASSERT(idObj->id() == timerId);
                timer->SetAdditionalData(nullptr);
                delete idObj;
            }
        }
    }

    if (!outerTimerEvent && _removalPending) {
        for (auto it = _timers.begin(); it != _timers.end();) {
            it = it->second.timer ? std::next(it) : _timers.erase(it);
        }
        _removalPending = false;
    }
    _inTimerEvent = outerTimerEvent;
}
