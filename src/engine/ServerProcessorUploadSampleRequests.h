// Answers the service's sample challenges: cuts the challenged stretch of a track, encodes it as
// MP3 at no more than 128 kbps, sends it with the track's metadata and stores the verdict. Runs on
// several threads; the metadata upload waits for the outstanding count to reach 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/PThreadUtils.h"
#include "engine/EngineTasks.h"
#include "engine/ServerProcessorProtobufUpload.h"

class FileDatabaseUploads;

class ServerProcessorUploadSampleRequests : public ServerProcessorProtobufUpload, public SampleUploadQueue {
public:
    static constexpr int64_t kSampleBytesPerSecond = 131072;

    // The stretch of a track to cut for a challenge, in whole seconds, and the bytes reserved for
    // its MP3. The service's numbers are clamped to the track: negative values count as 0, the
    // range ends at the track's end, and the size is computed in 64 bits from the clamped length.
    struct SampleRange {
        unsigned startSeconds = 0;
        unsigned endSeconds = 0;
        int64_t bufferBytes = 0;
    };
    static SampleRange RangeFor(int32_t startMillis, int32_t durationMillis, uint32_t trackMillis);

    ServerProcessorUploadSampleRequests(FileDatabaseUploads* database, int threads);
    ~ServerProcessorUploadSampleRequests() override;

    bool QueueSample(std::unique_ptr<SampleUploadRequest> request) override;
    int GetOutstandingSampleCount() override;
    int GetUnstoredAnswerCount() override;

    void ProcessTask(TaskState* task) override;

    // Stores the verdicts of a sample reply; true when any entry asks for the request again.
    bool handleSampleResponse(const wireless_mobiro_brisko::UploadSampleResponse& response, int revision);

protected:
    bool handleProtobufResponse(const char* body, size_t length, int revision) override;

private:
    void processUploadSampleRequest(const SampleUploadRequest& request);
    void decrementOutstanding();
    // Runs the write with the retry of the library database (waiting while it cannot be written);
    // a write that is not stored in the end is counted (GetUnstoredAnswerCount).
    bool store(DatabaseWriteRetry& retry, const std::function<bool()>& write);

    FileDatabaseUploads* _database;
    PThreadMutex _outstandingMutex;
    int _outstanding = 0;
    int _unstored = 0;  // under _outstandingMutex
};
