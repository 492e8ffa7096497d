#include <algorithm>
#include <atomic>
#include <cerrno>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "base/EventLoopProcessor.h"
#include "base/Processor.h"
#include "base/Trace.h"

using testsupport::LogCaptureTest;

namespace {

// Thread-safe record of what happened, in order.
class EventLog {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(event);
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : Events()) {
            if (e.rfind(prefix, 0) == 0) {
                out.push_back(e.substr(prefix.size()));
            }
        }
        return out;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _events;
};

// Records shutdown requests and completion waits; its threads wait for shutdown and may fail.
class RecordingProcessor : public Processor {
public:
    RecordingProcessor(const std::string& name, int threads, EventLog& events, int failingThread = -1)
        : Processor(name, threads), _events(events), _failingThread(failingThread) {}

    void Shutdown() override {
        _events.Add("shutdown:" + GetName());
        Processor::Shutdown();
    }
    bool WaitShutdownCompletion() override {
        _events.Add("wait:" + GetName());
        return Processor::WaitShutdownCompletion();
    }
    bool Process(int threadIndex) override {
        Processor::Process(threadIndex);
        _events.Add("exit:" + GetName() + "#" + std::to_string(threadIndex));
        return threadIndex != _failingThread;
    }

private:
    EventLog& _events;
    int _failingThread;
};

// Index of the first log line whose message equals the text; -1 when absent.
int LineIndex(const testsupport::LogCapture& log, const std::string& message) {
    const auto lines = log.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].message == message) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class ProcessorTest : public LogCaptureTest {
protected:
    EventLog events;
};

TEST_F(ProcessorTest, TreeShutsDownChildrenLastAddedFirstAndAwaitsThemFirstAddedFirst) {
    RecordingProcessor parent("parent", 2, events);
    RecordingProcessor a("A", 1, events), b("B", 1, events), c("C", 1, events);
    ASSERT_TRUE(parent.Startup());
    for (Processor* child : {&a, &b, &c}) {
        ASSERT_TRUE(child->Startup());
        parent.AddSubprocessor(child);
    }

    parent.Shutdown();
    parent.Shutdown();  // only logs
    EXPECT_EQ(events.With("shutdown:"), (std::vector<std::string>{"parent", "C", "B", "A", "parent"}));
    EXPECT_EQ(log.Count(TRACE_INFO, "parent Shutdown"), 2u);
    EXPECT_EQ(log.Count("A Shutdown"), 1u);

    EXPECT_TRUE(parent.WaitShutdownCompletion());
    EXPECT_EQ(events.With("wait:"), (std::vector<std::string>{"parent", "A", "B", "C"}));
    // Every child ended before the parent's own threads were joined.
    const int childrenDone = LineIndex(log, "parent All subprocessors are done");
    ASSERT_GE(childrenDone, 0) << log.Dump();
    for (const char* child : {"A done", "B done", "C done"}) {
        EXPECT_GE(LineIndex(log, child), 0) << child;
        EXPECT_LT(LineIndex(log, child), childrenDone) << child;
    }
    EXPECT_EQ(log.CountContaining("parent Join Thread 0"), 2u);
    EXPECT_EQ(log.CountContaining("parent Joined Thread 0"), 2u);
    EXPECT_LT(childrenDone, LineIndex(log, "parent done"));

    // A second wait returns the recorded result without joining again.
    EXPECT_TRUE(parent.WaitShutdownCompletion());
    EXPECT_EQ(log.Count(TRACE_INFO, "parent Shutdown already completed"), 1u);
    EXPECT_EQ(log.CountContaining("parent Join Thread 0"), 2u);
    EXPECT_EQ(log.Count("parent done"), 1u);
    EXPECT_EQ(log.AssertionCount("_mustShutdown"), 0u);
}

TEST_F(ProcessorTest, FailedThreadOrChildMakesTheResultFalseButEverythingIsJoined) {
    RecordingProcessor parent("parent", 1, events);
    RecordingProcessor failing("failing", 3, events, /*failingThread=*/1);
    RecordingProcessor healthy("healthy", 1, events);
    ASSERT_TRUE(parent.Startup());
    ASSERT_TRUE(failing.Startup());
    parent.AddSubprocessor(&failing);
    ASSERT_TRUE(healthy.Startup());
    parent.AddSubprocessor(&healthy);

    parent.Shutdown();
    EXPECT_FALSE(parent.WaitShutdownCompletion());
    EXPECT_EQ(log.Count("failing done"), 1u);
    EXPECT_EQ(log.Count("healthy done"), 1u);  // still awaited after a failed sibling
    EXPECT_EQ(log.Count("parent done"), 1u);
    EXPECT_EQ(events.With("exit:").size(), 5u);
    EXPECT_FALSE(parent.WaitShutdownCompletion());  // cached
    EXPECT_FALSE(failing.WaitShutdownCompletion());
    EXPECT_TRUE(healthy.WaitShutdownCompletion());
}

TEST_F(ProcessorTest, ChildAddedDuringShutdownIsStoppedAtOnceAndNotListed) {
    RecordingProcessor parent("parent", 1, events);
    RecordingProcessor early("early", 1, events);
    RecordingProcessor late("late", 1, events);
    ASSERT_TRUE(parent.Startup());
    ASSERT_TRUE(early.Startup());
    parent.AddSubprocessor(&early);
    EXPECT_FALSE(parent.RemoveSubprocessor(&late));  // not listed
    EXPECT_TRUE(parent.RemoveSubprocessor(&early));
    parent.AddSubprocessor(&early);

    parent.Shutdown();
    EXPECT_FALSE(parent.RemoveSubprocessor(&early));  // stays for the cascade
    ASSERT_TRUE(late.Startup());
    parent.AddSubprocessor(&late);
    // Shut down and completed inside AddSubprocessor.
    EXPECT_TRUE(late.MustShutdown());
    EXPECT_EQ(log.Count("late done"), 1u);

    EXPECT_TRUE(parent.WaitShutdownCompletion());
    EXPECT_EQ(events.With("wait:"), (std::vector<std::string>{"late", "parent", "early"}));
    EXPECT_EQ(log.Count("late done"), 1u);
}

// While stopping, queues a callable on another loop, as a worker that reports its end does.
class ReportingProcessor : public Processor {
public:
    ReportingProcessor(EventLoopInterface& loop, std::atomic<int>& deleted)
        : Processor("reporting", 1), _loop(loop), _deleted(deleted) {}
    bool Process(int threadIndex) override {
        Processor::Process(threadIndex);
        _loop.QueueCallable(new looptest::FunctionCallable([] {}, [this] { ++_deleted; }));
        return true;
    }
    bool WaitShutdownCompletion() override {
        ++waits;
        return Processor::WaitShutdownCompletion();
    }
    std::atomic<int> waits{0};

private:
    EventLoopInterface& _loop;
    std::atomic<int>& _deleted;
};

TEST_F(ProcessorTest, ChildThatQueuesOnTheStoppedParentWhileStoppingDoesNotHangAddSubprocessor) {
    EventLoopProcessor parent("parent", looptest::kHour);
    ASSERT_TRUE(parent.Startup());
    parent.Shutdown();

    std::atomic<int> deleted{0};
    ReportingProcessor child(parent, deleted);
    ASSERT_TRUE(child.Startup());
    // The child's thread asks the parent whether it is shutting down while the child is joined here.
    parent.AddSubprocessor(&child);
    EXPECT_TRUE(child.MustShutdown());
    EXPECT_EQ(log.Count("reporting done"), 1u) << log.Dump();
    EXPECT_EQ(deleted.load(), 1);  // refused by the stopped loop and deleted unrun
    EXPECT_EQ(child.waits.load(), 1);
    // Not listed: the parent's completion does not wait for it again.
    EXPECT_TRUE(parent.WaitShutdownCompletion());
    EXPECT_EQ(child.waits.load(), 1);
}

class FailingInitializeProcessor : public Processor {
public:
    FailingInitializeProcessor() : Processor("noinit", 2) {}
    bool Initialize() override { return false; }
    int CreateThread(pthread_t* thread, void* (*entry)(void*), void* argument) override {
        ++threadsCreated;
        return Processor::CreateThread(thread, entry, argument);
    }
    int threadsCreated = 0;
};

TEST_F(ProcessorTest, InitializeFailureStartsNoThread) {
    FailingInitializeProcessor processor;
    EXPECT_FALSE(processor.Startup());
    EXPECT_EQ(processor.threadsCreated, 0);
    EXPECT_FALSE(processor.IsInitialized());
}

TEST_F(ProcessorTest, ZeroThreadsStartsNothingAndCompletesFalse) {
    Processor processor("zero", 0);
    EXPECT_EQ(log.AssertionCount("_threadsCount > 0"), 1u);
    EXPECT_TRUE(processor.Startup());
    processor.Shutdown();
    EXPECT_FALSE(processor.WaitShutdownCompletion());
    EXPECT_EQ(log.Count(TRACE_INFO, "zero Empty threads collection"), 1u);
    EXPECT_EQ(log.AssertionCount("!_threads.empty()"), 1u);
    EXPECT_FALSE(processor.WaitShutdownCompletion());
    EXPECT_EQ(log.Count("zero Shutdown already completed"), 1u);
}

TEST_F(ProcessorTest, SecondStartupFailsWithoutInitializingAgain) {
    Processor processor("twice", 1);
    ASSERT_TRUE(processor.Startup());
    EXPECT_FALSE(processor.Startup());
    EXPECT_EQ(log.AssertionCount("_threads.empty()"), 1u);
    EXPECT_EQ(log.AssertionCount("!_initialized"), 0u);
    processor.Shutdown();
    EXPECT_TRUE(processor.WaitShutdownCompletion());
    EXPECT_EQ(log.CountContaining("twice Join Thread 0"), 1u);
}

// Starts a child in Initialize, then fails to create its third thread.
class PartialStartProcessor : public RecordingProcessor {
public:
    explicit PartialStartProcessor(EventLog& events)
        : RecordingProcessor("partial", 4, events), child("child", 1, events) {}
    bool Initialize() override {
        if (!child.Startup()) {
            return false;
        }
        AddSubprocessor(&child);
        return Processor::Initialize();
    }
    int CreateThread(pthread_t* thread, void* (*entry)(void*), void* argument) override {
        if (attempts++ == 2) {
            return EAGAIN;
        }
        return Processor::CreateThread(thread, entry, argument);
    }
    int attempts = 0;
    RecordingProcessor child;
};

TEST_F(ProcessorTest, ThreadCreationFailureStopsAndJoinsWhatWasStarted) {
    auto processor = std::make_unique<PartialStartProcessor>(events);
    EXPECT_FALSE(processor->Startup());
    EXPECT_EQ(log.AssertionCount("rc == 0"), 1u);
    // Both started threads and the child's thread have ended by the time Startup returns.
    auto exited = events.With("exit:");
    std::sort(exited.begin(), exited.end());
    EXPECT_EQ(exited, (std::vector<std::string>{"child#0", "partial#0", "partial#1"})) << log.Dump();
    EXPECT_TRUE(processor->MustShutdown());
    EXPECT_TRUE(processor->child.MustShutdown());
    EXPECT_EQ(log.CountContaining("partial Joined Thread 0"), 2u);
    EXPECT_EQ(log.Count("child done"), 1u);
    // The owner may still wait; the result stays the failure.
    EXPECT_FALSE(processor->WaitShutdownCompletion());
    EXPECT_EQ(log.Count("partial Shutdown already completed"), 1u);
    processor.reset();
}

// Its threads return at once, so only the wait for Shutdown holds its completion back; signals
// when a thread has entered that completion wait, and notes each shutdown request before acting on it.
class EnteringProcessor : public Processor {
public:
    EnteringProcessor() : Processor("blocking", 1) {}
    bool Process(int /*threadIndex*/) override { return true; }
    void Shutdown() override {
        shutdownRequested = true;
        Processor::Shutdown();
    }
    bool WaitShutdownCompletion() override {
        entered.count_down();
        return Processor::WaitShutdownCompletion();
    }
    std::latch entered{1};
    std::atomic<bool> shutdownRequested{false};
};

// Records whether its parent had been asked to shut down when its own completion was awaited. (It
// reads the parent's note rather than MustShutdown: the parent holds its sub-processor mutex here.)
// Its threads return at once too, so a faulty completion wait fails the test instead of blocking it.
class ObservingChild : public Processor {
public:
    explicit ObservingChild(EnteringProcessor& parent) : Processor("observer", 1), _parent(parent) {}
    bool Process(int /*threadIndex*/) override { return true; }
    bool WaitShutdownCompletion() override {
        parentShuttingDown = _parent.shutdownRequested.load();
        awaited = true;
        return Processor::WaitShutdownCompletion();
    }
    std::atomic<bool> awaited{false};
    std::atomic<bool> parentShuttingDown{false};

private:
    EnteringProcessor& _parent;
};

TEST_F(ProcessorTest, CompletionWaitBlocksUntilShutdownIsRequested) {
    EnteringProcessor processor;
    ObservingChild child(processor);
    ASSERT_TRUE(processor.Startup());
    ASSERT_TRUE(child.Startup());
    processor.AddSubprocessor(&child);
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread waiter([&] {
        result = processor.WaitShutdownCompletion();
        returned = true;
    });
    processor.entered.wait();
    // A completion wait that did not wait for Shutdown would reach the child now: give it the chance.
    for (int i = 0; i < 10000 && !child.awaited.load(); ++i) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned.load());
    processor.Shutdown();
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(child.awaited.load());
    EXPECT_TRUE(child.parentShuttingDown.load());
    EXPECT_EQ(log.Count(TRACE_INFO, "blocking"), 1u);
}

TEST_F(ProcessorTest, InterruptibleSleep) {
    Processor processor("sleeper", 1);
    ASSERT_TRUE(processor.Startup());
    EXPECT_FALSE(processor.WaitMustShutdown(int64_t{0}));
    EXPECT_FALSE(processor.WaitMustShutdown(int64_t{-5}));

    std::latch sleeping(1);
    bool woke = false;
    std::thread sleeper([&] {
        sleeping.count_down();
        woke = processor.WaitMustShutdown(int64_t{3600});  // cut short by Shutdown
    });
    sleeping.wait();
    processor.Shutdown();
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(processor.WaitMustShutdown(int64_t{0}));
    EXPECT_TRUE(processor.WaitMustShutdown(int64_t{3600}));  // at once
    EXPECT_TRUE(processor.WaitMustShutdown(INT64_MAX));
    EXPECT_TRUE(processor.WaitShutdownCompletion());
}

// A wake registered for the shutdown runs once when it comes (a child's too, by the cascade), at
// once when it came before, and never once its registration is gone.
TEST_F(ProcessorTest, ShutdownWakesRunWhileRegistered) {
    Processor parent("parent", 1);
    Processor child("child", 1);
    ASSERT_TRUE(parent.Startup());
    ASSERT_TRUE(child.Startup());
    parent.AddSubprocessor(&child);
    int childWakes = 0;
    int parentWakes = 0;
    int goneWakes = 0;
    auto childWake = child.WakeOnShutdown([&] { ++childWakes; });
    auto parentWake = parent.WakeOnShutdown([&] { ++parentWakes; });
    parent.WakeOnShutdown([&] { ++goneWakes; }).reset();
    EXPECT_EQ(childWakes + parentWakes, 0);
    parent.Shutdown();
    parent.Shutdown();
    EXPECT_EQ(childWakes, 1);
    EXPECT_EQ(parentWakes, 1);
    EXPECT_EQ(goneWakes, 0);
    int lateWakes = 0;
    auto lateWake = child.WakeOnShutdown([&] { ++lateWakes; });
    EXPECT_EQ(lateWakes, 1);
    EXPECT_TRUE(parent.WaitShutdownCompletion());
}

TEST(PThreadTimedSemaphoreTest, CountsAndTimesOut) {
    PThreadTimedSemaphore semaphore;
    semaphore.increment();
    semaphore.increment();
    EXPECT_TRUE(semaphore.timedDecrement(15000));
    EXPECT_TRUE(semaphore.timedDecrement(15000));
    EXPECT_FALSE(semaphore.timedDecrement(20));
    EXPECT_FALSE(semaphore.timedDecrement(0));
}

TEST(PThreadTimedSemaphoreTest, IncrementFromAnotherThreadEndsTheWait) {
    PThreadTimedSemaphore semaphore;
    std::latch ready(1);
    std::thread producer([&] {
        ready.wait();
        semaphore.increment();
    });
    ready.count_down();
    EXPECT_TRUE(semaphore.timedDecrement(60000));
    producer.join();
    EXPECT_FALSE(semaphore.timedDecrement(1));
}

TEST_F(ProcessorTest, SemaphoreDecrementOnZeroIsReported) {
    PThreadTimedSemaphore semaphore;
    semaphore.increment();
    semaphore.decrement();
    EXPECT_EQ(log.AssertionCount("_count > 0"), 0u);
    semaphore.decrement();
    EXPECT_EQ(log.AssertionCount("_count > 0"), 1u);
}

}  // namespace
