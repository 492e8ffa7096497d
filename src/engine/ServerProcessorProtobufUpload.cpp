/*
 * Carries the shared work of the upload-service processors. ProcessTask takes a queued request
 * wrapper, and processProtobufMessage posts it and hands each reply body to the subclass's
 * handleProtobufResponse. While the subclass asks for it, the request is posted again after a
 * jittered, doubling delay. handleCommonResponse is the parsing and policy step that subclasses
 * call from that hook. A pending count under its own mutex is raised by QueueTaskCounted and
 * lowered by DecrementCount, which also fires the worker-free hook.
 */
#include "engine/ServerProcessorProtobufUpload.h"

#include <algorithm>
#include <cstdint>

#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "engine/EngineProtobufClient.h"
#include "proto/SerializeMessage.h"
#include "proto/UploadReplies.h"

ServerProcessorProtobufUpload::ServerProcessorProtobufUpload(const std::string& name, int threadsCount,
                                                             int maxPendingQueue)
    : ProcessorWithTaskQueue(name, threadsCount, maxPendingQueue) {}

ServerProcessorProtobufUpload::~ServerProcessorProtobufUpload() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

void ServerProcessorProtobufUpload::ProcessTask(TaskState* task) {
    // A task of any other type is asserted, freed and dropped without a request being posted.
    auto* wrapper = dynamic_cast<VantorProtobufWrapper*>(task);
    if (wrapper == nullptr) {
        TRACE_ASSERT(wrapper != nullptr);
        delete task;
        return;
    }
    processProtobufMessage(wrapper);
}

bool ServerProcessorProtobufUpload::QueueTaskCounted(TaskState* task, bool wait, bool atBack) {
    // Raised before the task is queued, so that a worker that finishes it at once never takes the
    // count below 0; lowered again when the queue refuses it.
    {
        PThreadMutexLock lock(_countMutex);
        ++_count;
    }
    const bool accepted = QueueTask(task, wait, atBack);
    if (!accepted) {
        PThreadMutexLock lock(_countMutex);
        --_count;
    }
    return accepted;
}

int ServerProcessorProtobufUpload::GetPendingCount() {
    PThreadMutexLock lock(_countMutex);
    return _count;
}

bool ServerProcessorProtobufUpload::DecrementCount() {
    // The hook is copied under the count's mutex and called only after that mutex is released, so
    // neither the hook nor GetQueueSize runs with _countMutex held.
    std::function<void()> workerFree;
    bool none = false;
    {
        PThreadMutexLock lock(_countMutex);
        --_count;
        if (_count < 0) {
            TRACE_ASSERT_FAILED("_count >= 0");
        }
        none = _count <= 0;
        workerFree = _workerFree;
    }
    // The queue's own lock, taken outside the count's.
    if (workerFree && (none || GetQueueSize() == 0)) {
        workerFree();
    }
    return none;
}

void ServerProcessorProtobufUpload::SetWorkerFree(std::function<void()> workerFree) {
    PThreadMutexLock lock(_countMutex);
    _workerFree = std::move(workerFree);
}

void ServerProcessorProtobufUpload::processProtobufMessage(VantorProtobufWrapper* wrapper) {
    std::unique_ptr<VantorProtobufWrapper> owned(wrapper);
    const auto& xml = TheConfig->_configXml.ServerConfig;
    // Both bounds are clamped to INT32_MAX / 2, so a delay plus its jitter of at most half of it
    // still fits in an int.
    int delay = static_cast<int>(std::min<uint32_t>(xml.ExponentialRetryStartSeconds, INT32_MAX / 2));
    int cap = static_cast<int>(std::min<uint32_t>(xml.ExponentialRetryMaxSeconds, INT32_MAX / 2));

    std::string body;
    if (owned->message) {
        SerializeMessage(*owned->message, body);
    }
    std::string url = owned->url + "?version=1";
    EngineProtobufClient client(*this, *_timing);

    for (int attempts = 0;;) {
        // When performRequest reports failure, the loop ends at once and no back-off follows.
        if (!client.performRequest(url, body.data(), static_cast<int>(body.size()), owned->retry)) {
            break;
        }
        if (MustShutdown()) {
            break;
        }
        ++attempts;
        const std::string& reply = client.response();
        if (!handleProtobufResponse(reply.data(), reply.size(), owned->context)) {
            break;
        }
        // There is no wait after the hundredth attempt: the request is given up even though the
        // subclass still asks for it.
        if (attempts == kMaxAttempts) {
            break;
        }
        TheConfig->SetCommunicationProblems(true);
        ZYN_TRACE(TRACE_DEBUG, "%s retrying in %s", "ServerProcessorProtobufUpload::processProtobufMessage",
                  StringUtils::CountOf(delay, "second", "seconds").c_str());
        // For example, a delay of 10 waits about 5 to 15 seconds; if 12 is drawn, the next delay
        // is min(24, cap). With a cap of 60 the delay settles at 60, and the waits jitter around
        // it. A delay of 1 has no jitter, and a start of 0 never waits.
        int waited = delay + _timing->Random(-(delay / 2), delay / 2);
        if (WaitSeconds(waited)) {
            break;
        }
        delay = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(waited), cap));
        client.clearResponse();
    }
}

ServerProcessorProtobufUpload::CommonResult ServerProcessorProtobufUpload::handleCommonResponse(
    const char* body, size_t length, wireless_mobiro_brisko::UploadResponse& response) {
    if (!ParseUploadResponse(body, length, response)) {
        ZYN_TRACE(TRACE_ERROR, "%s", "ServerProcessorMetadataUpload failed to parse response");
        return CommonResult::ParseFailed;
    }
    if (!response.has_policy()) {
        return CommonResult::Proceed;
    }
    // The policy is applied to the configuration before its outcome is checked. An abort only
    // raises the critical-error signal and still lets the subclass handle the reply.
    ServerPolicyOutcome outcome = TheConfig->ApplyServerPolicy(ReadServerPolicy(response.policy()));
    if (outcome.aborted) {
        EmitSignal1(ThePeerSignals.criticalError, PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
        return CommonResult::Proceed;
    }
    if (outcome.uploadsPaused) {
        // When the pause ends in a shutdown, the subclass gets Proceed, so the request is not sent
        // again.
        if (WaitSeconds(outcome.pauseSeconds) || MustShutdown()) {
            return CommonResult::Proceed;
        }
        return CommonResult::SendAgain;
    }
    return CommonResult::Proceed;
}
