// The work unit of an event loop and the loop contract.
#pragma once

class ZynTimerBase;

// A unit of work. It belongs to the loop it was handed to from the moment it is queued; the loop
// deletes it after running it, or instead of running it.
class Callable {
public:
    virtual ~Callable() = default;
    virtual void Execute() = 0;
};

// An event loop: runs queued callables and millisecond timers one at a time on one thread.
class EventLoopInterface {
public:
    virtual ~EventLoopInterface() = default;

    // Takes ownership of the callable: it runs later on the loop's thread, or is deleted unrun.
    // May be called from any thread.
    virtual void QueueCallable(Callable* callable) = 0;
    // Registers a started timer; the handle is the loop's own and may be null.
    virtual void* AddTimer(ZynTimerBase* timer) = 0;
    // Unregisters the timer; safe while the loop fires timers, also from the timer's own callback.
    virtual void RemoveTimer(ZynTimerBase* timer, void* handle) = 0;

    // QueueCallable for callers that hold a lock of their own which deleting a callable may need.
    // Returns false when the loop refuses the callable (it is shutting down): the callable then
    // stays with the caller. When the loop had to make room, `dropped` receives the oldest
    // callable, taken out unrun, for the caller to delete once it holds no lock; otherwise it is
    // null. Loops that never refuse nor drop keep this default.
    virtual bool TryQueueCallable(Callable* callable, Callable*& dropped) {
        dropped = nullptr;
        QueueCallable(callable);
        return true;
    }
};
