// A one-thread processor that runs queued callables and timers, one at a time, in order.
//
// Each turn the thread takes the oldest queued callable (waiting when there is none, at most the
// maximum wait at a time) and runs it outside every lock; a turn that began with an empty queue then
// fires the due timers. After Shutdown no queued callable runs: they are deleted unrun.
//
// Lock order: queue mutex, then the processor's state mutex. Callers that hold a lock of their own
// which deleting a callable needs (a signal's list mutex) queue through TryQueueCallable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "base/EventLoopInterface.h"
#include "base/PThreadUtils.h"
#include "base/Processor.h"
#include "base/ZynTimerExecuter.h"

class EventLoopProcessor : public Processor, public EventLoopInterface {
public:
    static constexpr unsigned kMaxQueueSize = 100000;
    static constexpr unsigned kDefaultMaxWait = 60000;  // milliseconds

    // The maximum wait bounds each sleep of the loop thread; the clock drives the timers.
    explicit EventLoopProcessor(const std::string& name, unsigned maxWaitMilliseconds = kDefaultMaxWait,
                                ZynTimerExecuter::Clock clock = nullptr);
    // Deletes the callables still queued; the timers belong to their owners.
    ~EventLoopProcessor() override;

    void Shutdown() override;
    bool Process(int threadIndex) override;

    // Any thread. A full queue drops its oldest callable (logged); while shutting down the
    // callable is deleted at once.
    void QueueCallable(Callable* callable) override;
    bool TryQueueCallable(Callable* callable, Callable*& dropped) override;
    // On the loop's thread, or while it does not run. The handle is always null.
    void* AddTimer(ZynTimerBase* timer) override;
    void RemoveTimer(ZynTimerBase* timer, void* handle) override;

    size_t GetQueueSize();

private:
    const unsigned _maxQueueSize;
    const unsigned _maxWait;
    PThreadMutex _queueMutex;
    std::list<Callable*> _queue;
    PThreadCondition _queueCondition;
    ZynTimerExecuter _timers;
};
