// Shared pieces of the hub and entry-point tests: children that record the tasks they are given
// (and can hold them, to look busy or fill their queue), a count of the process's threads and a
// callback that notes the core's notifications.
#pragma once

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineTasks.h"
#include "engine/Peer.h"
#include "engine/ServerProcessor.h"
#include "engine/ServerProcessorProtobufUpload.h"

namespace enginetest {

// One task as a recording child saw it.
struct RecordedTask {
    std::string child;     // the child's name
    std::string kind;      // "revision", "request", "upload"
    int revision = 0;      // of a revision task
    std::string url;       // of a request
    int context = 0;       // of a request
    std::string message;   // the request's message type
    std::string serverId;  // of an upload
    bool force = false;    // of an upload
};

// What every recording child saw, in order; children hold their tasks while `hold` is set.
class TaskJournal {
public:
    void Add(RecordedTask task) {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(std::move(task));
        _changed.notify_all();
    }
    std::vector<RecordedTask> Tasks() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _tasks;
    }
    std::vector<RecordedTask> Of(const std::string& child) {
        std::vector<RecordedTask> result;
        for (const RecordedTask& task : Tasks()) {
            if (task.child == child) {
                result.push_back(task);
            }
        }
        return result;
    }
    // Waits (a hang check: 20 real seconds at most) until count tasks were recorded.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20), [&] { return _tasks.size() >= count; });
    }
    // Waits (the same hang check) until the child has taken count tasks into its hands.
    bool WaitTaken(const std::string& child, int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20), [&] { return _taken[child] >= count; });
    }
    void Took(const std::string& child) {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_taken[child];
        _changed.notify_all();
    }
    void SetHold(bool hold) {
        std::lock_guard<std::mutex> lock(_mutex);
        _hold = hold;
        _changed.notify_all();
    }
    void WaitWhileHeld() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return !_hold; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<RecordedTask> _tasks;
    bool _hold = false;
    std::map<std::string, int> _taken;
};

// A child of the hub that records its tasks instead of serving them.
class RecordingChild : public ServerProcessorProtobufUpload {
public:
    RecordingChild(const std::string& name, int bound, std::shared_ptr<TaskJournal> journal)
        : ServerProcessorProtobufUpload(name, 1, bound), _journal(std::move(journal)) {}
    ~RecordingChild() override = default;

    void ProcessTask(TaskState* task) override {
        _journal->Took(GetName());
        _journal->WaitWhileHeld();
        RecordedTask seen;
        seen.child = GetName();
        if (auto* revision = dynamic_cast<MusicRevisionUploadRequest*>(task)) {
            seen.kind = "revision";
            seen.revision = revision->revision;
        } else if (auto* request = dynamic_cast<VantorProtobufWrapper*>(task)) {
            seen.kind = "request";
            seen.url = request->url;
            seen.context = request->context;
            seen.message = request->message ? request->message->GetTypeName() : "";
        } else if (auto* upload = dynamic_cast<MusicUploadRequest*>(task)) {
            seen.kind = "upload";
            seen.serverId = upload->file ? upload->file->Music().serverId : "";
            seen.force = upload->force;
        }
        delete task;
        if (GetPendingCount() > 0) {  // the hub counts what it queues to protobuf children only
            DecrementCount();
        }
        _journal->Add(seen);
    }

protected:
    bool handleProtobufResponse(const char*, size_t, int) override { return false; }

private:
    std::shared_ptr<TaskJournal> _journal;
};

inline ServerProcessor::ChildFactory Recording(const std::string& name, std::shared_ptr<TaskJournal> journal,
                                               int bound = 4096) {
    return [name, journal, bound](const EngineTree&) -> std::unique_ptr<ProcessorWithTaskQueue> {
        return std::make_unique<RecordingChild>(name, bound, journal);
    };
}

// Threads of this process right now.
inline int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(tasks);
    }
    return count;
}

// The thread count once it has come down to the expected one, or what it is after a short while.
// A joined thread may still be listed for a moment while the kernel releases it, so the count is
// read until it settles; a thread that still runs keeps it above.
inline int SettledThreadCount(int expected) {
    int count = ThreadCount();
    for (int i = 0; i < 2000 && count > expected; ++i) {
        std::this_thread::yield();
        count = ThreadCount();
    }
    return count;
}

// Counts the core's notifications and the threads of the process when Stopped() arrives.
class RecordingCallback : public PeerCallbackInterface {
public:
    void Started() override { ++started; }
    void Stopped() override {
        ++stopped;
        threadsAtStop = SettledThreadCount(expectedAtStop);
    }
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::atomic<int> threadsAtStop{0};
    int expectedAtStop = 0;
};

}  // namespace enginetest
