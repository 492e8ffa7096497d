// The common base of the engine processors that talk to the upload service with protobuf
// requests: it posts one request, hands the reply to the subclass, sends the request again with a
// growing, jittered delay while the subclass asks for it, counts the requests queued or in
// progress, and applies the server's policy that comes with any reply.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <google/protobuf/message_lite.h>

#include "base/EngineTiming.h"
#include "base/PThreadUtils.h"
#include "base/ProcessorWithTaskQueue.h"
#include "library/database/DatabaseWriteRetry.h"
#include "upload.pb.h"

class ProtobufHttpClient;

// One request to the upload service.
class VantorProtobufWrapper : public ProcessorWithTaskQueue::TaskState {
public:
    VantorProtobufWrapper(std::string url, int context, std::unique_ptr<google::protobuf::MessageLite> message,
                          bool retry)
        : url(std::move(url)), context(context), message(std::move(message)), retry(retry) {}

    std::string url;  // the endpoint, without query
    int context;      // given back to handleProtobufResponse
    std::unique_ptr<google::protobuf::MessageLite> message;
    bool retry;  // whether the transport itself may retry
};

class ServerProcessorProtobufUpload : public ProcessorWithTaskQueue {
public:
    static constexpr int kMaxAttempts = 100;

    // What the common step made of a reply.
    enum class CommonResult {
        ParseFailed,  // the body is no reply: the subclass must not read it
        Proceed,      // parsed, the policy applied: the subclass handles the reply
        SendAgain,    // an upload pause has ended: the same request goes out again
    };

    ServerProcessorProtobufUpload(const std::string& name, int threadsCount, int maxPendingQueue);
    ~ServerProcessorProtobufUpload() override;

    // Posts the queued VantorProtobufWrapper.
    void ProcessTask(TaskState* task) override;

    // QueueTask that also raises the pending count when the queue accepted the task.
    bool QueueTaskCounted(TaskState* task, bool wait, bool atBack);
    // The same for a task the caller owns: deleted with the pointer when the queue refuses it.
    bool QueueTaskCounted(std::unique_ptr<TaskState> task, bool wait, bool atBack) {
        if (!QueueTaskCounted(task.get(), wait, atBack)) {
            return false;
        }
        task.release();
        return true;
    }
    int GetPendingCount();
    // Lowers the pending count as a task ends; true when it is 0 or less afterwards. The
    // worker-free hook runs when no task waits in the queue then.
    bool DecrementCount();
    // Called on the worker's thread each time a task ends and no other waits in the queue (a
    // worker is free; the pending count may be 0); it must only hand the news on (queue a
    // callable). Any thread.
    void SetWorkerFree(std::function<void()> workerFree);

    // The waits, clock and random source of this processor (the real ones by default). Set before
    // the processor starts.
    void SetTiming(std::shared_ptr<EngineTiming> timing) { _timing = std::move(timing); }
    EngineTiming& Timing() { return *_timing; }
    // The waits between the attempts of a library database write that is tried again (the default
    // 5 s doubling up to 300 s). Set before the processor starts.
    void SetDatabaseBackoff(DatabaseWriteRetry::Backoff backoff) { _databaseBackoff = backoff; }

    // Sends the wrapper's request until the subclass is content, at most kMaxAttempts times, with
    // the back-off between attempts; deletes the wrapper.
    void processProtobufMessage(VantorProtobufWrapper* wrapper);

protected:
    // The subclass's handling of one reply body; true when the request must be sent again.
    virtual bool handleProtobufResponse(const char* body, size_t length, int context) = 0;
    // Parses the reply into response and applies its policy (abort, caps, pauses; a pause of the
    // uploads is waited out here).
    CommonResult handleCommonResponse(const char* body, size_t length,
                                      wireless_mobiro_brisko::UploadResponse& response);
    // Waits on this processor through the timing seam; true when it must shut down.
    bool WaitSeconds(int64_t seconds) { return _timing->Wait(*this, seconds); }
    // The retry of the library database writes of one piece of work, waiting on this processor.
    DatabaseWriteRetry DatabaseRetry(std::string what) {
        return DatabaseWriteRetry(*this, *_timing, nullptr, DatabaseWriteKind::Upload, _databaseBackoff,
                                  std::move(what));
    }

private:
    PThreadMutex _countMutex;
    int _count = 0;
    std::function<void()> _workerFree;  // under _countMutex
    std::shared_ptr<EngineTiming> _timing = EngineTiming::Real();
    DatabaseWriteRetry::Backoff _databaseBackoff;
};
