#include "base/EventLoopProcessor.h"

#include <algorithm>

#include "base/Trace.h"

EventLoopProcessor::EventLoopProcessor(const std::string& name, unsigned maxWaitMilliseconds,
                                       ZynTimerExecuter::Clock clock)
    : Processor(name, 1),
      _maxQueueSize(kMaxQueueSize),
      _maxWait(std::max(maxWaitMilliseconds, 1u)),
      _timers(std::move(clock)) {}

EventLoopProcessor::~EventLoopProcessor() {
    std::list<Callable*> unrun;
    {
        PThreadMutexLock lock(_queueMutex);
        unrun.swap(_queue);
    }
    for (Callable* callable : unrun) {
        delete callable;
    }
}

void EventLoopProcessor::Shutdown() {
    Processor::Shutdown();
    // Under the queue mutex, so the loop thread cannot miss it between its check and its wait.
    PThreadMutexLock lock(_queueMutex);
    _queueCondition.Broadcast();
}

bool EventLoopProcessor::TryQueueCallable(Callable* callable, Callable*& dropped) {
    dropped = nullptr;
    PThreadMutexLock lock(_queueMutex);
    if (MustShutdown()) {
        return false;
    }
    if (_queue.size() >= _maxQueueSize) {
        ZYN_TRACE(TRACE_ERROR, "Reached max event queue size of %d. Dropping older event.",
                  static_cast<int>(_maxQueueSize));
        dropped = _queue.front();
        _queue.pop_front();
        TRACE_ASSERT(false);
    }
    _queue.push_back(callable);
    _queueCondition.Signal();
    return true;
}

void EventLoopProcessor::QueueCallable(Callable* callable) {
    Callable* dropped = nullptr;
    // Whatever is deleted here is deleted outside the queue mutex: deleting a queued signal
    // delivery takes its signal's mutex.
    if (!TryQueueCallable(callable, dropped)) {
        delete callable;
    }
    delete dropped;
}

void* EventLoopProcessor::AddTimer(ZynTimerBase* timer) {
    _timers.AddTimer(timer);
    return nullptr;
}

void EventLoopProcessor::RemoveTimer(ZynTimerBase* timer, void* /*handle*/) { _timers.RemoveTimer(timer); }

size_t EventLoopProcessor::GetQueueSize() {
    PThreadMutexLock lock(_queueMutex);
    return _queue.size();
}

bool EventLoopProcessor::Process(int threadIndex) {
    TRACE_ASSERT(IsInitialized());
    TRACE_ASSERT(threadIndex == 0);
    for (;;) {
        if (MustShutdown()) {
            return true;
        }
        PThreadMutexLock lock(_queueMutex);
        // A timer due fires at this turn also when callables are waiting: callables that keep
        // coming would otherwise hold it back until the queue runs empty.
        bool timersDue = _timers.GetTimeToNextTimer() == 0;
        while (_queue.empty() && !timersDue) {
            if (MustShutdown()) {
                return true;
            }
            const uint64_t timeToNext = _timers.GetTimeToNextTimer();
            if (timeToNext == 0) {
                timersDue = true;
                break;
            }
            const uint64_t wait = std::min<uint64_t>(timeToNext, _maxWait);
            // A wake-up (a queued callable, the shutdown broadcast or a spurious one) ends the
            // wait with a look at the due timers; a time-out checks again.
            if (PThreadTimedWaitUntil(_queueCondition, _queueMutex, PThreadDeadlineAfterMilliseconds(wait))) {
                timersDue = true;
            }
        }
        if (MustShutdown()) {
            return true;  // what is still queued stays queued and goes with the destructor
        }
        Callable* callable = nullptr;
        if (!_queue.empty()) {
            callable = _queue.front();
            _queue.pop_front();
        }
        lock.Unlock();

        if (callable != nullptr) {
            callable->Execute();
            delete callable;
        }
        if (timersDue) {
            _timers.ExecuteTimers();
        }
    }
}
