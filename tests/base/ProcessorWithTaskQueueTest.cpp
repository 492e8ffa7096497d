#include <algorithm>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "base/ProcessorWithTaskQueue.h"

using looptest::Counter;
using testsupport::LogCaptureTest;

namespace {

// What happened to the tasks, by name.
class TaskLog {
public:
    void Add(std::vector<std::string>& list, const std::string& name) {
        std::lock_guard<std::mutex> lock(_mutex);
        list.push_back(name);
    }
    std::vector<std::string> Processed() const { return Get(_processed); }
    std::vector<std::string> DeletedUnprocessed() const { return Get(_deletedUnprocessed); }

    std::vector<std::string> _processed;
    std::vector<std::string> _deletedUnprocessed;

private:
    std::vector<std::string> Get(const std::vector<std::string>& list) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return list;
    }
    mutable std::mutex _mutex;
};

class NamedTask : public ProcessorWithTaskQueue::TaskState {
public:
    NamedTask(TaskLog& log, std::string name) : _log(log), _name(std::move(name)) {}
    ~NamedTask() override {
        if (!processed) {
            _log.Add(_log._deletedUnprocessed, _name);
        }
    }
    const std::string& Name() const { return _name; }
    bool processed = false;

private:
    TaskLog& _log;
    std::string _name;
};

// Serves NamedTasks; the task named "blocker" holds its worker until released.
class Worker : public ProcessorWithTaskQueue {
public:
    Worker(int threads, int maxPendingQueue, TaskLog& log)
        : ProcessorWithTaskQueue("Worker", threads, maxPendingQueue), _log(log) {}
    ~Worker() override { ZYN_TRACE_QUEUE_STATISTICS(*this); }

    void ProcessTask(TaskState* state) override {
        auto* task = static_cast<NamedTask*>(state);
        task->processed = true;
        if (task->Name() == "blocker") {
            blockerStarted.count_down();
            releaseBlocker.wait();
        }
        _log.Add(_log._processed, task->Name());
        delete task;
        processed.Increment();
    }

    std::latch blockerStarted{1};
    std::latch releaseBlocker{1};
    Counter processed;

private:
    TaskLog& _log;
};

// Waits until the worker has counted the given number of QueueTask calls. The count is read under
// the queue mutex, which a counted producer that found the queue full gives up only by starting its
// wait for room: once the count is seen, such producers are blocked. Gives up after a minute.
bool WaitForQueueTaskCalls(ProcessorWithTaskQueue& worker, int calls) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (worker.GetQueuedTaskCount() < calls) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class TaskQueueTest : public LogCaptureTest {
protected:
    NamedTask* Task(const std::string& name) { return new NamedTask(tasks, name); }
    // Starts the worker and occupies its single thread with the blocker.
    void StartBlocked(Worker& worker) {
        ASSERT_TRUE(worker.Startup());
        ASSERT_TRUE(worker.QueueTask(Task("blocker"), false, false));
        worker.blockerStarted.wait();
    }
    void Stop(Worker& worker) {
        worker.Shutdown();
        EXPECT_TRUE(worker.WaitShutdownCompletion());
    }
    TaskLog tasks;
};

TEST_F(TaskQueueTest, ArrivalOrderAndTasksThatJumpTheLine) {
    Worker worker(1, 10, tasks);
    StartBlocked(worker);
    for (const char* name : {"A", "B", "C"}) {
        ASSERT_TRUE(worker.QueueTask(Task(name), false, false));
    }
    ASSERT_TRUE(worker.QueueTask(Task("D"), false, /*atBack=*/true));
    ASSERT_TRUE(worker.QueueTask(Task("E"), false, /*atBack=*/true));
    EXPECT_EQ(worker.GetQueueSize(), 5);
    worker.releaseBlocker.count_down();
    worker.processed.WaitFor(6);
    Stop(worker);
    EXPECT_EQ(tasks.Processed(), (std::vector<std::string>{"blocker", "E", "D", "A", "B", "C"}));
}

TEST_F(TaskQueueTest, LimitBelowOneBecomesOne) {
    Worker worker(1, 0, tasks);
    EXPECT_EQ(log.AssertionCount("maxPendingQueue > 0"), 1u);
    ASSERT_TRUE(worker.QueueTask(Task("A"), false, false));  // not started: stays queued
    NamedTask* refused = Task("B");
    EXPECT_FALSE(worker.QueueTask(refused, false, false));
    delete refused;  // still the caller's
    EXPECT_EQ(worker.GetQueueSize(), 1);
}

TEST_F(TaskQueueTest, FullQueueWithoutWaitingRefusesAndWithWaitingBlocksUntilAWorkerTakesOne) {
    Worker worker(1, 1, tasks);
    StartBlocked(worker);
    ASSERT_TRUE(worker.QueueTask(Task("A"), false, false));  // fills the queue

    NamedTask* refused = Task("refused");
    EXPECT_FALSE(worker.QueueTask(refused, false, false));
    EXPECT_TRUE(tasks.DeletedUnprocessed().empty());  // not deleted: the caller keeps it
    delete refused;

    bool accepted = false;
    std::thread producer([&] { accepted = worker.QueueTask(Task("B"), /*wait=*/true, false); });
    EXPECT_TRUE(WaitForQueueTaskCalls(worker, 4));  // blocker, A, refused, B
    EXPECT_EQ(worker.GetQueueSize(), 1);            // B waits for room
    worker.releaseBlocker.count_down();             // the worker takes A, making room for B
    producer.join();
    EXPECT_TRUE(accepted);
    worker.processed.WaitFor(3);
    Stop(worker);
    EXPECT_EQ(tasks.Processed(), (std::vector<std::string>{"blocker", "A", "B"}));
    EXPECT_EQ(tasks.DeletedUnprocessed(), std::vector<std::string>{"refused"});
}

TEST_F(TaskQueueTest, ShutdownReleasesBlockedProducersAndDeletesRefusedAndWaitingTasks) {
    auto worker = std::make_unique<Worker>(1, 1, tasks);
    StartBlocked(*worker);
    ASSERT_TRUE(worker->QueueTask(Task("A"), false, false));  // full from here on

    std::vector<std::thread> producers;
    std::vector<char> results(3, 0);
    std::latch producing(3);
    for (int i = 0; i < 3; ++i) {
        producers.emplace_back([&, i] {
            producing.count_down();
            results[i] = worker->QueueTask(Task("P" + std::to_string(i)), /*wait=*/true, false) ? 1 : 0;
        });
    }
    producing.wait();
    EXPECT_TRUE(WaitForQueueTaskCalls(*worker, 5));  // blocker, A, P0..P2
    EXPECT_EQ(worker->GetQueueSize(), 1);            // every producer waits for room
    worker->Shutdown();
    for (auto& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(results, (std::vector<char>{1, 1, 1}));
    EXPECT_EQ(tasks.DeletedUnprocessed().size(), 3u);  // P0..P2, by the queue

    // A full queue with wait set after the request: deleted and accepted, without blocking.
    EXPECT_TRUE(worker->QueueTask(Task("late"), /*wait=*/true, /*atBack=*/true));
    EXPECT_EQ(tasks.DeletedUnprocessed().size(), 4u);

    worker->releaseBlocker.count_down();
    EXPECT_TRUE(worker->WaitShutdownCompletion());
    EXPECT_EQ(tasks.Processed(), std::vector<std::string>{"blocker"});  // A was never started
    worker.reset();
    const auto deleted = tasks.DeletedUnprocessed();
    ASSERT_EQ(deleted.size(), 5u);
    EXPECT_EQ(deleted.back(), "A");
}

TEST_F(TaskQueueTest, ShutdownReleasesIdleWorkers) {
    Worker worker(4, 8, tasks);
    ASSERT_TRUE(worker.Startup());
    ASSERT_TRUE(worker.QueueTask(Task("A"), false, false));
    worker.processed.WaitFor(1);  // at least one worker has been through its wait
    Stop(worker);
    EXPECT_EQ(log.CountContaining("Worker Joined Thread 0"), 4u);
}

TEST_F(TaskQueueTest, StatisticsLine) {
    {
        Worker worker(1, 2, tasks);  // never started: every task stays queued
        EXPECT_EQ(worker.GetQueuedTaskCount(), 0);
        EXPECT_EQ(worker.GetQueueFullPercent(), 0.0);
        EXPECT_EQ(worker.GetAverageQueueSize(), 0.0);
        ASSERT_TRUE(worker.QueueTask(Task("A"), false, false));  // sees 0
        ASSERT_TRUE(worker.QueueTask(Task("B"), false, false));  // sees 1
        NamedTask* refused = Task("C");
        ASSERT_FALSE(worker.QueueTask(refused, false, false));  // sees 2: full
        delete refused;
        EXPECT_EQ(worker.GetQueuedTaskCount(), 3);
        EXPECT_NEAR(worker.GetQueueFullPercent(), 33.33, 0.01);
        EXPECT_EQ(worker.GetAverageQueueSize(), 1.0);
    }
    EXPECT_EQ(log.Count(TRACE_INFO, "~Worker: queued task=3  - queue full pct=33.3 %  - avg queue size=1.0"), 1u)
        << log.Dump();
    auto deleted = tasks.DeletedUnprocessed();  // the refused one by the test, the rest by the queue
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
