#include "engine/ServerProcessorMusicRevisionUpload.h"

#include <memory>
#include <string>
#include <vector>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "engine/EngineTasks.h"
#include "engine/ServerProcessorMusicUpload.h"
#include "library/database/FileDatabaseUploads.h"
#include "library/database/UploadInfo.h"

ServerProcessorMusicRevisionUpload::ServerProcessorMusicRevisionUpload(FileDatabaseUploads* database,
                                                                       ServerProcessorMusicUpload* musicUpload)
    : ProcessorWithTaskQueue("ServerProcessorMusicRevisionUpload", 1, kQueueLimit),
      _database(database),
      _musicUpload(musicUpload) {}

ServerProcessorMusicRevisionUpload::~ServerProcessorMusicRevisionUpload() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

void ServerProcessorMusicRevisionUpload::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    auto* revision = dynamic_cast<MusicRevisionUploadRequest*>(task);
    if (revision == nullptr) {
        TRACE_ASSERT(revision != nullptr);
        return;
    }
    std::vector<std::unique_ptr<UploadInfo>> uploads;
    // Its songs are handed over only once their queue rows say so; meanwhile they wait here.
    DatabaseWriteRetry handOver(
        *this, *_timing, &_database->File(), DatabaseWriteKind::Upload, _databaseBackoff,
        "the handover of the songs of revision " + std::to_string(revision->revision) + " to the music upload");
    if (!handOver.Written([&] { return _database->GetMusicToUpload(uploads, revision->revision); })) {
        // Stopping, or refused for good: the songs stay queued for the status check and the next start.
        return;
    }
    const int retryStart = static_cast<int>(TheConfig->_configXml.ServerConfig.UploadExponentialRetryStartSeconds);
    for (std::unique_ptr<UploadInfo>& upload : uploads) {
        if (!upload->xfile || upload->xfile->Music().serverId.empty()) {
            continue;
        }
        auto request = std::make_unique<MusicUploadRequest>(std::move(upload->xfile), upload->sessionUrl,
                                                            upload->uploadUrl, retryStart, false);
        // Waits while the queue is full; taken (or dropped at shutdown) in the end.
        _musicUpload->QueueTaskCounted(std::move(request), true, false);
    }
}
