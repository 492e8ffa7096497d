/*
 * Runs a processor's worker threads and coordinates its shutdown. Startup creates one thread per
 * index through CreateThread, and each thread enters processorThreadHelper and then the virtual
 * Process. Shutdown first cascades to sub-processors, then sets the atomic flag under the state
 * mutex, broadcasts the condition and runs the registered wakes. WaitShutdownCompletion then waits
 * for the sub-processors and joins the threads under the sub-processor mutex, caching the result
 * for later calls. The thread-creation hook is a process-wide static guarded by its own mutex.
 */
#include "base/Processor.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "base/Trace.h"

Processor::Processor(const std::string& name, int threadsCount)
    : _name(name),
      _threadsCount(threadsCount),
      _initialized(false),
      _mustShutdown(false),
      _shutdownCompleted(false),
      _shutdownResult(false) {
    TRACE_ASSERT(_threadsCount > 0);
}

Processor::~Processor() {
    _subprocessors.clear();
    _threads.clear();
}

bool Processor::Initialize() {
    TRACE_ASSERT(!_initialized);
    _initialized = true;
    return true;
}

namespace {

// A function-local static is built on first use, so the hook mutex does not depend on the order of
// static initialisation.
PThreadMutex& HookMutex() {
    static PThreadMutex mutex;
    return mutex;
}

Processor::ThreadCreationHook& Hook() {
    static Processor::ThreadCreationHook hook;
    return hook;
}

}  // namespace

void Processor::SetThreadCreationHook(ThreadCreationHook hook) {
    PThreadMutexLock lock(HookMutex());
    Hook() = std::move(hook);
}

int Processor::CreateThread(pthread_t* thread, void* (*entry)(void*), void* argument) {
    ThreadCreationHook hook;
    {
        PThreadMutexLock lock(HookMutex());
        // The hook is copied under the lock and called after it is released, so the hook runs with
        // HookMutex free.
        hook = Hook();
    }
    if (hook) {
        const int refused = hook(_name);
        if (refused != 0) {
            return refused;
        }
    }
    return pthread_create(thread, nullptr, entry, argument);
}

bool Processor::Startup() {
    if (!_initialized && !Initialize()) {
        return false;
    }

    PThreadMutexLock lock(_subprocessorsMutex);
    if (!_threads.empty()) {
        TRACE_ASSERT(_threads.empty());
        return false;
    }
    for (int index = 0; index < _threadsCount; ++index) {
        // Each start record goes to the heap and belongs to the new thread, which frees it in
        // processorThreadHelper. It is deleted here only when thread creation fails.
        auto* start = new ThreadStart{this, index};
        pthread_t thread;
        const int rc = CreateThread(&thread, &Processor::processorThreadHelper, start);
        if (rc != 0) {
            TRACE_ASSERT(rc == 0);
            delete start;
            // Stop and join what already runs, so the owner may delete the processor right away.
            lock.Unlock();
            // Shutdown takes _mutex before _subprocessorsMutex, so the lock is released first to
            // keep that order. CompleteShutdownLocked(false) then joins the threads already in
            // _threads and records false, so a later WaitShutdownCompletion also returns false.
            Shutdown();
            PThreadMutexLock completion(_subprocessorsMutex);
            CompleteShutdownLocked(false);
            return false;
        }
        _threads.push_back(thread);
    }
    return true;
}

void* Processor::processorThreadHelper(void* argument) {
    std::unique_ptr<ThreadStart> pthreadArg(static_cast<ThreadStart*>(argument));
    TRACE_ASSERT(pthreadArg.get());
    if (!pthreadArg) {
        return nullptr;
    }
    const bool ok = pthreadArg->processor->Process(pthreadArg->threadIndex);
    // The exit value carries the result: CompleteShutdownLocked reads a null exit value as
    // failure.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(ok ? 1 : 0));
}

bool Processor::Process(int /*threadIndex*/) {
    TRACE_ASSERT(IsInitialized());
    WaitMustShutdown();
    return true;
}

bool Processor::MustShutdown() { return _mustShutdown.load(std::memory_order_acquire); }

void Processor::WaitMustShutdown() {
    PThreadMutexLock lock(_mutex);
    // Shutdown sets the flag under this same mutex before it broadcasts, so a waiter cannot miss
    // the wake between its check and its wait. The loop absorbs spurious wake-ups.
    while (!_mustShutdown) {
        _condition.Wait(_mutex);
    }
}

bool Processor::WaitMustShutdown(int64_t seconds) {
    PThreadMutexLock lock(_mutex);
    if (_mustShutdown || seconds <= 0) {
        return _mustShutdown;
    }
    // Seconds are clamped before the multiplication by 1000, so the millisecond count cannot
    // overflow. Zero or negative seconds return the flag without waiting.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000;
    const uint64_t milliseconds = static_cast<uint64_t>(std::min(seconds, kMaxSeconds)) * 1000u;
    return PThreadTimedWaitFor(_condition, _mutex, milliseconds, [this] { return _mustShutdown.load(); });
}

std::unique_ptr<Processor::ShutdownWake> Processor::WakeOnShutdown(std::function<void()> wake) {
    PThreadMutexLock lock(_mutex);
    // The wake stays registered even when it runs here. A later Shutdown returns early because the
    // flag is set, so the wake does not run twice.
    if (_mustShutdown) {
        wake();
    }
    const uint64_t number = _nextShutdownWake++;
    _shutdownWakes.emplace(number, std::move(wake));
    return std::make_unique<ShutdownWake>(*this, number);
}

Processor::ShutdownWake::~ShutdownWake() {
    PThreadMutexLock lock(_processor._mutex);
    _processor._shutdownWakes.erase(_number);
}

void Processor::Shutdown() {
    ZYN_TRACE(TRACE_INFO, "%s Shutdown", _name.c_str());
    PThreadMutexLock lock(_mutex);
    // Repeated calls stop here, so children are asked and wakes run only on the first call.
    if (_mustShutdown) {
        return;
    }
    {
        PThreadMutexLock subLock(_subprocessorsMutex);
        for (auto it = _subprocessors.rbegin(); it != _subprocessors.rend(); ++it) {
            (*it)->Shutdown();
        }
    }
    _mustShutdown = true;
    _condition.Broadcast();
    for (const auto& entry : _shutdownWakes) {
        entry.second();
    }
}

bool Processor::WaitShutdownCompletion() {
    ZYN_TRACE(TRACE_INFO, "%s", _name.c_str());
    WaitMustShutdown();

    PThreadMutexLock lock(_subprocessorsMutex);
    // A second caller blocks on _subprocessorsMutex until the first has finished, then returns the
    // cached result.
    if (_shutdownCompleted) {
        ZYN_TRACE(TRACE_INFO, "%s Shutdown already completed", _name.c_str());
        return _shutdownResult;
    }
    // No threads means Startup never created any, and that counts as failure.
    if (_threads.empty()) {
        TRACE_ASSERT(!_threads.empty());
        _shutdownResult = false;
        _shutdownCompleted = true;
        ZYN_TRACE(TRACE_INFO, "%s Empty threads collection", _name.c_str());
        return false;
    }
    return CompleteShutdownLocked(true);
}

bool Processor::CompleteShutdownLocked(bool result) {
    // Children are waited for in the order they were added, and any false result from a child
    // makes the whole result false. The own threads are still joined afterwards.
    for (Processor* child : _subprocessors) {
        const bool childResult = child->WaitShutdownCompletion();
        result = result && childResult;
    }
    ZYN_TRACE(TRACE_INFO, "%s All subprocessors are done", _name.c_str());

    for (pthread_t thread : _threads) {
        const unsigned long handle = static_cast<unsigned long>(thread);
        ZYN_TRACE(TRACE_INFO, "%s Join Thread 0%lx", _name.c_str(), handle);
        void* exitValue = nullptr;
        const int rc = pthread_join(thread, &exitValue);
        ZYN_TRACE(TRACE_INFO, "%s Joined Thread 0%lx", _name.c_str(), handle);
        if (rc != 0) {
            TRACE_ASSERT(rc == 0);
            ZYN_TRACE(TRACE_INFO, "%s Join failed", _name.c_str());
            return false;
        }
        result = result && exitValue != nullptr;
    }

    _shutdownResult = result;
    _shutdownCompleted = true;
    ZYN_TRACE(TRACE_INFO, "%s done", _name.c_str());
    return result;
}

void Processor::AddSubprocessor(Processor* child) {
    {
        PThreadMutexLock lock(_mutex);
        // The flag is checked under _mutex, which Shutdown also holds while it walks
        // _subprocessors. So a child is either listed before that walk or stopped below, and is
        // never missed.
        if (!_mustShutdown) {
            PThreadMutexLock subLock(_subprocessorsMutex);
            _subprocessors.push_back(child);
            return;
        }
    }
    // Stopped outside the state mutex: the child's threads may ask this processor whether it is
    // shutting down (or queue on its loop) while they stop, and the join below waits for them.
    child->Shutdown();
    child->WaitShutdownCompletion();
}

bool Processor::RemoveSubprocessor(Processor* child) {
    PThreadMutexLock lock(_mutex);
    if (_mustShutdown) {
        return false;
    }
    PThreadMutexLock subLock(_subprocessorsMutex);
    auto it = std::find(_subprocessors.begin(), _subprocessors.end(), child);
    if (it == _subprocessors.end()) {
        return false;
    }
    _subprocessors.erase(it);
    return true;
}
