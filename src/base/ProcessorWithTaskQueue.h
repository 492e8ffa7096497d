// A processor whose threads serve one bounded queue of task records.
//
// Producers hand tasks over with QueueTask; any free worker takes the next one and passes it to
// ProcessTask, outside every lock. Tasks are served in the order queued, except that a task queued
// with atBack set is served before every task already waiting (of several such, the most recent
// first).
//
// Lock order: queue mutex, then the processor's state mutex.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "base/PThreadUtils.h"
#include "base/Processor.h"
#include "base/Trace.h"

class ProcessorWithTaskQueue : public Processor {
public:
    // A task record; subclasses carry the data. Owned by the producer until QueueTask accepts it,
    // then by the queue, then by ProcessTask.
    class TaskState {
    public:
        virtual ~TaskState() = default;
    };

    // A queue limit below 1 becomes 1.
    ProcessorWithTaskQueue(const std::string& name, int threadsCount, int maxPendingQueue);
    // Deletes the tasks still waiting.
    ~ProcessorWithTaskQueue() override;

    void Shutdown() override;
    bool Process(int threadIndex) override;
    // The subclass's work; it owns the task and deletes it.
    virtual void ProcessTask(TaskState* task) = 0;

    // True when the queue took the task: it was queued, or deleted because the processor is
    // shutting down. False when the queue was full and wait was false: the task is still the
    // caller's. With wait set a full queue blocks until a worker takes a task or shutdown.
    bool QueueTask(TaskState* task, bool wait, bool atBack);
    // The same for a task the caller owns: it goes to the queue when the queue takes it and is
    // deleted with the pointer otherwise.
    bool QueueTask(std::unique_ptr<TaskState> task, bool wait, bool atBack) {
        if (!QueueTask(task.get(), wait, atBack)) {
            return false;
        }
        task.release();
        return true;
    }

    int GetQueueSize();
    // The tasks waiting plus those a worker has taken and not finished yet: 0 only when the queue
    // is empty and no ProcessTask of this processor runs.
    int GetUnfinishedTaskCount();
    // Statistics of the QueueTask calls so far.
    int GetQueuedTaskCount();
    double GetAverageQueueSize();
    double GetQueueFullPercent();

private:
    bool IsFullLocked() const { return static_cast<int>(_tasks.size()) >= _maxPendingQueue; }

    int _maxPendingQueue;
    PThreadMutex _queueMutex;
    std::deque<TaskState*> _tasks;  // workers take from the back
    PThreadCondition _notEmpty;
    PThreadCondition _notFull;
    int _queueTaskCalls;
    int _queueFullCalls;
    int _queueLengthSum;
    int _inService;  // tasks taken from the queue whose ProcessTask has not returned
};

// The queue statistics line, for a task-queue processor's destructor (named after it).
#define ZYN_TRACE_QUEUE_STATISTICS(processor)                                                                  \
    ZYN_TRACE(TRACE_INFO, "%s: queued task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f", __FUNCTION__, \
              (processor).GetQueuedTaskCount(), (processor).GetQueueFullPercent(), (processor).GetAverageQueueSize())
