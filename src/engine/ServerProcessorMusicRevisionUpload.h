// Turns a revision whose metadata is uploaded into one music upload per file of that revision that
// the service asked for, in queue order.
//
// Built by the server processor as
//     new ServerProcessorMusicRevisionUpload(database, musicUpload)
// and fed MusicRevisionUploadRequests (one thread, queue bound 4096).
#pragma once

#include "base/ProcessorWithTaskQueue.h"

class FileDatabase;
class ServerProcessorMusicUpload;

class ServerProcessorMusicRevisionUpload : public ProcessorWithTaskQueue {
public:
    static constexpr int kQueueLimit = 4096;

    ServerProcessorMusicRevisionUpload(FileDatabase* database, ServerProcessorMusicUpload* musicUpload);
    ~ServerProcessorMusicRevisionUpload() override;

    void ProcessTask(TaskState* task) override;

private:
    FileDatabase* _database;
    ServerProcessorMusicUpload* _musicUpload;
};
