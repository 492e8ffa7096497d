#include "engine/ChoiceDeliveries.h"

#include "base/FunctionCallable.h"

ChoiceDeliveries::~ChoiceDeliveries() {
    for (Callable* delivery : Close()) {
        delete delivery;
    }
}

bool ChoiceDeliveries::TryQueueCallable(Callable* callable, Callable*& dropped) {
    dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed) {
            return false;
        }
        _waiting.push_back(callable);
    }
    // A turn the loop refuses (it is stopping) or drops (its queue is full) leaves the delivery
    // here: a later turn runs it, or the owner does at Close. The turn holds nothing of a signal,
    // so deleting it here is safe under the caller's lock.
    Callable* turn = new FunctionCallable([this] { RunOldest(); });
    if (!_loop.TryQueueCallable(turn, dropped)) {
        delete turn;
    }
    return true;
}

void ChoiceDeliveries::QueueCallable(Callable* callable) {
    Callable* dropped = nullptr;
    if (!TryQueueCallable(callable, dropped)) {
        delete callable;
    }
    delete dropped;
}

void ChoiceDeliveries::RunOldest() {
    Callable* oldest = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_waiting.empty()) {
            return;
        }
        oldest = _waiting.front();
        _waiting.pop_front();
    }
    oldest->Execute();
    delete oldest;
}

std::deque<Callable*> ChoiceDeliveries::Close() {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    std::deque<Callable*> left;
    left.swap(_waiting);
    return left;
}

size_t ChoiceDeliveries::Waiting() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _waiting.size();
}
