// Polls the service for jobs and turns the tracks it asks for into music uploads. When the service
// has nothing usable it goes dormant for a day: polls of context 0 are dropped until then, while a
// poll of context 1 (uploading just started, or downloads are on) always goes out and ends it.
#pragma once

#include <cstdint>

#include "engine/ServerProcessorProtobufUpload.h"

class FileDatabaseUploads;

class ServerProcessorRequestJobs : public ServerProcessorProtobufUpload {
public:
    static constexpr int64_t kDormantSeconds = 86400;

    // The music-upload processor takes the uploads (queued with its pending count).
    ServerProcessorRequestJobs(FileDatabaseUploads* database, ServerProcessorProtobufUpload* musicUpload);
    ~ServerProcessorRequestJobs() override;

    void ProcessTask(TaskState* task) override;

protected:
    bool handleProtobufResponse(const char* body, size_t length, int context) override;

private:
    void goDormant() { _dormantUntil = Timing().NowSeconds() + kDormantSeconds; }

    FileDatabaseUploads* _database;
    ServerProcessorProtobufUpload* _musicUpload;
    int64_t _dormantUntil = 0;
    bool _uploadsRunning = false;
};
