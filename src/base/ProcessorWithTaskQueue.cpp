/*
 * Adds a bounded producer-consumer queue to Processor. QueueTask pushes under _queueMutex and
 * signals _notEmpty. Each worker in Process pops from the back, signals _notFull and runs
 * ProcessTask without the lock. Shutdown broadcasts both conditions after the base sets the flag,
 * and producers and workers re-check MustShutdown after every wake. _inService counts tasks from
 * the pop until ProcessTask returns, and the call counters feed the statistics getters.
 */
#include "base/ProcessorWithTaskQueue.h"

ProcessorWithTaskQueue::ProcessorWithTaskQueue(const std::string& name, int threadsCount, int maxPendingQueue)
    : Processor(name, threadsCount),
      _maxPendingQueue(maxPendingQueue),
      _queueTaskCalls(0),
      _queueFullCalls(0),
      _queueLengthSum(0),
      _inService(0) {
    if (_maxPendingQueue < 1) {
        TRACE_ASSERT(maxPendingQueue > 0);
        _maxPendingQueue = 1;
    }
}

ProcessorWithTaskQueue::~ProcessorWithTaskQueue() {
    // The tasks are swapped out under the lock and deleted after it is released, so task
    // destructors run with _queueMutex free.
    std::deque<TaskState*> waiting;
    {
        PThreadMutexLock lock(_queueMutex);
        waiting.swap(_tasks);
    }
    for (TaskState* task : waiting) {
        delete task;
    }
}

void ProcessorWithTaskQueue::Shutdown() {
    Processor::Shutdown();
    // Under the queue mutex, so no worker or producer can miss it between its check and its wait.
    PThreadMutexLock lock(_queueMutex);
    _notEmpty.Broadcast();
    _notFull.Broadcast();
}

bool ProcessorWithTaskQueue::QueueTask(TaskState* task, bool wait, bool atBack) {
    PThreadMutexLock lock(_queueMutex);
    // The length is sampled before this task is added. For example, calls that find 0, 2 and 4
    // tasks waiting give an average of 2.0.
    _queueLengthSum += static_cast<int>(_tasks.size());
    ++_queueTaskCalls;
    if (IsFullLocked()) {
        ++_queueFullCalls;
        if (!wait) {
            return false;
        }
    }
    // Each wake re-checks both fullness and the shutdown flag. A task that arrives once shutdown
    // is requested is deleted but still reported as taken.
    while (IsFullLocked()) {
        if (MustShutdown()) {
            lock.Unlock();
            delete task;
            return true;
        }
        const int rc = _notFull.Wait(_queueMutex);
        const bool success = rc == 0;
        TRACE_ASSERT(success);
    }
    if (MustShutdown()) {
        lock.Unlock();
        delete task;
        return true;
    }
    if (atBack) {
        _tasks.push_back(task);
    } else {
        _tasks.push_front(task);
    }
    _notEmpty.Signal();
    return true;
}

bool ProcessorWithTaskQueue::Process(int /*threadIndex*/) {
    TRACE_ASSERT(IsInitialized());
    for (;;) {
        if (MustShutdown()) {
            return true;
        }
        PThreadMutexLock lock(_queueMutex);
        while (_tasks.empty()) {
            if (MustShutdown()) {
                return true;
            }
            const int rc = _notEmpty.Wait(_queueMutex);
            if (rc != 0) {
                ZYN_TRACE(TRACE_ERROR, "Error %d occurred while waiting for condition variable", rc);
            }
        }
        // This check is needed because Shutdown's broadcast wakes workers while tasks are still
        // queued.
        if (MustShutdown()) {
            return true;  // waiting tasks stay queued and go with the destructor
        }
        // Taking from the back serves atBack tasks next and front-queued tasks in arrival order.
        // For example, push_front A then B gives [B, A], so A leaves first.
        TaskState* task = _tasks.back();
        _tasks.pop_back();
        // Counted as unfinished from the moment it leaves the queue, under the same lock.
        ++_inService;
        // One slot has opened, so one blocked producer is woken.
        _notFull.Signal();
        lock.Unlock();

        ProcessTask(task);
        // The decrement happens under the lock, so GetUnfinishedTaskCount reaches 0 only after
        // ProcessTask has returned.
        PThreadMutexLock served(_queueMutex);
        --_inService;
    }
}

int ProcessorWithTaskQueue::GetQueueSize() {
    PThreadMutexLock lock(_queueMutex);
    return static_cast<int>(_tasks.size());
}

int ProcessorWithTaskQueue::GetUnfinishedTaskCount() {
    PThreadMutexLock lock(_queueMutex);
    return static_cast<int>(_tasks.size()) + _inService;
}

int ProcessorWithTaskQueue::GetQueuedTaskCount() {
    PThreadMutexLock lock(_queueMutex);
    return _queueTaskCalls;
}

double ProcessorWithTaskQueue::GetAverageQueueSize() {
    PThreadMutexLock lock(_queueMutex);
    return _queueTaskCalls == 0 ? 0.0 : static_cast<double>(_queueLengthSum) / _queueTaskCalls;
}

double ProcessorWithTaskQueue::GetQueueFullPercent() {
    PThreadMutexLock lock(_queueMutex);
    // For example, 3 calls that met a full queue out of 12 give 25.0.
    return _queueTaskCalls == 0 ? 0.0 : 100.0 * _queueFullCalls / _queueTaskCalls;
}
