#include "engine/ServerProcessorRequestJobs.h"

#include <string>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "engine/EngineTasks.h"
#include "library/database/FileDatabaseUploads.h"

using namespace wireless_mobiro_brisko;

ServerProcessorRequestJobs::ServerProcessorRequestJobs(FileDatabaseUploads* database,
                                                       ServerProcessorProtobufUpload* musicUpload)
    : ServerProcessorProtobufUpload("ServerProcessorRequestJobs", 1, 1),
      _database(database),
      _musicUpload(musicUpload) {}

ServerProcessorRequestJobs::~ServerProcessorRequestJobs() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

void ServerProcessorRequestJobs::ProcessTask(TaskState* task) {
    // The status check queues every poll with the pending count; a poll that was sent, dropped
    // while dormant or not a poll at all is done with here and lowers the count again.
    struct LowerCount {
        ServerProcessorRequestJobs& jobs;
        ~LowerCount() { jobs.DecrementCount(); }
    } lowerCount{*this};
    auto* wrapper = dynamic_cast<VantorProtobufWrapper*>(task);
    if (wrapper == nullptr) {
        TRACE_ASSERT(wrapper != nullptr);
        delete task;
        return;
    }
    _uploadsRunning = wrapper->context == 1;
    if (!_uploadsRunning && Timing().NowSeconds() < _dormantUntil) {
        ZYN_TRACE(TRACE_DEBUG, "ServerProcessorRequestJobs - Uploading or Dormant (%d)", _uploadsRunning ? 1 : 0);
        delete wrapper;
        return;
    }
    _dormantUntil = 0;
    processProtobufMessage(wrapper);
}

bool ServerProcessorRequestJobs::handleProtobufResponse(const char* body, size_t length, int) {
    UploadResponse response;
    CommonResult common = handleCommonResponse(body, length, response);
    if (common == CommonResult::SendAgain) {
        return true;
    }
    // A reply that does not parse lists no jobs.
    if (common == CommonResult::Proceed && response.response_type() != UploadResponse::GETJOBS_RESPONSE) {
        TRACE_ASSERT_FAILED("uploadResponse.response_type() == UploadResponse::GETJOBS_RESPONSE");
    }
    const auto& jobs = response.getjobs_response().tracks_to_upload();
    if (common == CommonResult::ParseFailed || jobs.empty()) {
        ZYN_TRACE(TRACE_DEBUG, "%s", "ServerProcessorRequestJobs - No jobs to perform");
        if (!_uploadsRunning) {
            goDormant();
        }
        return false;
    }
    const int retryDelay = static_cast<int>(TheConfig->_configXml.ServerConfig.UploadExponentialRetryStartSeconds);
    int queued = 0;
    for (const TracksToUpload& job : jobs) {
        if (MustShutdown()) {
            break;
        }
        const bool force = job.status() == TracksToUpload::FORCE_REUPLOAD;
        if (_uploadsRunning && !force) {
            continue;
        }
        const char* hash = job.client_id().c_str();
        // The id is stored before the look-up, so rows without a live file receive it too. The
        // service's id is kept while the database cannot be written; a song without it is not
        // uploaded (the service lists the job again).
        // A line about the song names it by its file's name; by its audio hash only when the library
        // has no file for it.
        XFile named;
        const std::string song = _database->ReadXFileByMD5(hash, named) && !named.displayName.empty()
                                     ? named.displayName
                                     : "the song with the audio hash " + job.client_id();
        DatabaseWriteRetry store = DatabaseRetry("the service's id for " + song + " from its jobs");
        const DatabaseWriteRetry::Result stored =
            store.Write([&] { return _database->UpdateServerId(hash, job.server_id().c_str(), XFILE_TO_UPLOAD); });
        if (stored == DatabaseWriteRetry::Result::ShuttingDown) {
            break;
        }
        if (stored != DatabaseWriteRetry::Result::Written) {
            continue;
        }
        auto file = std::make_unique<XFile>();
        if (!_database->ReadXFileByMD5(hash, *file)) {
            ZYN_TRACE(TRACE_DEBUG, "ServerProcessorRequestJobs - Skipping unknown track %s", hash);
            continue;
        }
        if (!file->Music().isSelected) {
            ZYN_TRACE(TRACE_DEBUG, "Skipping unselected track %s", hash);
            continue;
        }
        if (_musicUpload == nullptr) {
            continue;
        }
        auto request =
            std::make_unique<MusicUploadRequest>(std::move(file), std::string(), std::string(), retryDelay, force);
        if (_musicUpload->QueueTaskCounted(std::move(request), true, false)) {
            ++queued;
        }
    }
    if (queued > 0) {
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "%s", "ServerProcessorRequestJobs - All jobs were skipped");
    goDormant();
    return false;
}
