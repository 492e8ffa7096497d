// The person's choices on their way to the hub's loop.
//
// A choice the window sends is a delivery of a signal, which a loop may drop unrun: a loop that
// stops deletes what is still queued, and one that is stopping refuses what comes. A choice must
// not go that way, so its deliveries wait here instead, in the order they came, and the loop is
// only handed a turn that runs the oldest of them. Once the loop has stopped, its owner takes what
// still waits (Close) and runs it itself, to keep it for the next start. Whatever else the loop
// runs follows the loop's own rule.
#pragma once

#include <deque>
#include <mutex>

#include "base/EventLoopInterface.h"

class ChoiceDeliveries : public EventLoopInterface {
public:
    explicit ChoiceDeliveries(EventLoopInterface& loop) : _loop(loop) {}
    // Deletes, unrun, what still waits (nothing after Close).
    ~ChoiceDeliveries() override;
    ChoiceDeliveries(const ChoiceDeliveries&) = delete;
    ChoiceDeliveries& operator=(const ChoiceDeliveries&) = delete;

    // Any thread. The delivery waits here, also while the loop stops, until Close; after Close it
    // is refused (TryQueueCallable answers false, QueueCallable deletes it).
    void QueueCallable(Callable* callable) override;
    bool TryQueueCallable(Callable* callable, Callable*& dropped) override;
    // The loop's.
    void* AddTimer(ZynTimerBase* timer) override { return _loop.AddTimer(timer); }
    void RemoveTimer(ZynTimerBase* timer, void* handle) override { _loop.RemoveTimer(timer, handle); }

    // Once the loop runs no more callables: takes no delivery any more and returns those still
    // waiting, oldest first, for the caller to run and delete.
    std::deque<Callable*> Close();
    size_t Waiting();

private:
    // A turn of the loop: runs the oldest delivery waiting.
    void RunOldest();

    EventLoopInterface& _loop;
    std::mutex _mutex;
    std::deque<Callable*> _waiting;
    bool _closed = false;
};
