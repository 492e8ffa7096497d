// A named group of worker threads with an orderly, cascading shutdown.
//
// Life: constructed -> Startup (Initialize, then the threads) -> Shutdown (sub-processors first,
// last added first; then this one's flag) -> WaitShutdownCompletion (sub-processors in the order
// added, then this one's threads joined in start order) -> deleted by its owner. There is no restart.
//
// Lock order: the state mutex before the sub-processor mutex; a parent's mutexes before a child's.
// A child added during shutdown is stopped and joined with none of the parent's mutexes held.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/PThreadUtils.h"

class Processor {
public:
    Processor(const std::string& name, int threadsCount);
    // Frees the bookkeeping only: it neither signals nor joins the threads, so a processor is deleted
    // after WaitShutdownCompletion has returned (or when Startup failed).
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Builds the processor's state on the caller's thread before any worker exists. Subclasses call
    // the base, which marks the processor initialised.
    virtual bool Initialize();
    // Requests shutdown of every sub-processor (last added first), then of this one. Returns at once.
    virtual void Shutdown();
    // Blocks until shutdown was requested, then until every sub-processor has completed and every
    // own thread has ended. True only when everything ended cleanly; later calls return the same.
    virtual bool WaitShutdownCompletion();
    // The body of each worker thread, given its index 0 .. threads - 1.
    virtual bool Process(int threadIndex);

    // Initializes when not yet done, then starts the worker threads. False when either fails; when
    // a thread cannot be created, those already started are stopped and joined before it returns.
    bool Startup();

    bool IsInitialized() const { return _initialized; }
    bool MustShutdown();
    // Blocks until shutdown is requested.
    void WaitMustShutdown();
    // Interruptible sleep of the given whole seconds; returns true when shutdown was requested.
    bool WaitMustShutdown(int64_t seconds);

    // Calls wake when shutdown is requested, for as long as the returned registration lives: for a
    // wait that the processor's condition cannot reach, such as a poll of sockets. When shutdown was
    // requested already, wake runs at once. It runs under the state mutex, on the thread that
    // requests the shutdown (or registers), so it must return at once and take no lock.
    class ShutdownWake;
    [[nodiscard]] std::unique_ptr<ShutdownWake> WakeOnShutdown(std::function<void()> wake);

    // Adds an already started child. When this processor is shutting down, the child is shut down
    // and waited for at once instead (with no lock of this processor held), and is not added.
    void AddSubprocessor(Processor* child);
    // False when shutting down (the cascade reaches the child) or when the child is not listed.
    bool RemoveSubprocessor(Processor* child);

    const std::string& GetName() const { return _name; }

    // Tests: consulted before every thread of every processor is created, with the processor's
    // name; an answer other than 0 refuses the thread with that error code. Empty removes it.
    using ThreadCreationHook = std::function<int(const std::string& processorName)>;
    static void SetThreadCreationHook(ThreadCreationHook hook);

    // Thread entry; the argument is a heap start record owned by the thread.
    static void* processorThreadHelper(void* pthreadArg);

protected:
    // Creates one worker thread running the entry on the argument; returns the pthread result.
    virtual int CreateThread(pthread_t* thread, void* (*entry)(void*), void* argument);

private:
    struct ThreadStart {
        Processor* processor;
        int threadIndex;
    };

    // Waits for the sub-processors and joins the threads; the sub-processor mutex is held.
    bool CompleteShutdownLocked(bool result);

    std::string _name;
    int _threadsCount;
    bool _initialized;
    // Set under `_mutex` (its waiters wake on `_condition`); read without it by MustShutdown, which
    // long work asks at every element.
    std::atomic<bool> _mustShutdown;
    bool _shutdownCompleted;
    bool _shutdownResult;
    PThreadCondition _condition;
    PThreadMutex _mutex;
    PThreadMutex _subprocessorsMutex;
    std::vector<pthread_t> _threads;
    std::vector<Processor*> _subprocessors;
    // Under `_mutex`, by the number each registration got.
    std::map<uint64_t, std::function<void()>> _shutdownWakes;
    uint64_t _nextShutdownWake = 0;
};

// Ends a wake-up registered with WakeOnShutdown: once it is gone, the wake no longer runs (nor runs
// still on another thread). It must go before its processor.
class Processor::ShutdownWake {
public:
    ShutdownWake(Processor& processor, uint64_t number) : _processor(processor), _number(number) {}
    ~ShutdownWake();
    ShutdownWake(const ShutdownWake&) = delete;
    ShutdownWake& operator=(const ShutdownWake&) = delete;

private:
    Processor& _processor;
    const uint64_t _number;
};
