// Turns a revision whose metadata is uploaded into one music upload per file of that revision that
// the service asked for, in queue order.
//
// Built by the server processor as
//     new ServerProcessorMusicRevisionUpload(database, musicUpload)
// and fed MusicRevisionUploadRequests (one thread, queue bound 4096). A handover of the queue that
// the library database refuses for a passing reason is asked for again after a growing wait.
#pragma once

#include <memory>

#include "base/EngineTiming.h"
#include "base/ProcessorWithTaskQueue.h"
#include "library/database/DatabaseWriteRetry.h"

class FileDatabaseUploads;
class ServerProcessorMusicUpload;

class ServerProcessorMusicRevisionUpload : public ProcessorWithTaskQueue {
public:
    static constexpr int kQueueLimit = 4096;

    ServerProcessorMusicRevisionUpload(FileDatabaseUploads* database, ServerProcessorMusicUpload* musicUpload);
    ~ServerProcessorMusicRevisionUpload() override;

    void ProcessTask(TaskState* task) override;

    // The waits of the retries (the real ones by default) and their lengths. Set before the
    // processor starts.
    void SetTiming(std::shared_ptr<EngineTiming> timing) { _timing = std::move(timing); }
    void SetDatabaseBackoff(DatabaseWriteRetry::Backoff backoff) { _databaseBackoff = backoff; }

private:
    FileDatabaseUploads* _database;
    ServerProcessorMusicUpload* _musicUpload;
    std::shared_ptr<EngineTiming> _timing = EngineTiming::Real();
    DatabaseWriteRetry::Backoff _databaseBackoff;
};
