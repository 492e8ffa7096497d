#include "engine/DownloadProcessor.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/Trace.h"
#include "base/TransferThreadId.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "engine/DownloadTasks.h"
#include "engine/DownloadWaits.h"
#include "library/database/FileDatabase.h"
#include "library/tags/MediaFileParser.h"
#include "service/ExportTrackClient.h"

namespace {

int DownloadThreads() {
    return static_cast<int>(std::clamp<uint32_t>(TheConfig->_configXml.ServerConfig.MusicDownloadThreads, 1, 64));
}

int ClampKbps(int64_t kbps) {
    return static_cast<int>(std::clamp<int64_t>(kbps, DownloadProcessor::kMinTargetKbps, INT_MAX));
}

}  // namespace

DownloadProcessor::DownloadProcessor(FileDatabase* database)
    : ProcessorWithTaskQueue("DownloadProcessor", DownloadThreads(), 4096),
      _database(database),
      _targetKbps(ClampKbps(TheConfig->GetDownloadBandwidthKbpsPerThread())),
      _retryDelay(DownloadWaits::StartSeconds()) {}

DownloadProcessor::~DownloadProcessor() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

int64_t DownloadProcessor::TransferTimeoutSeconds(int64_t trackSizeBytes, int targetKbps) {
    const int64_t kbytesPerSecond = std::max(targetKbps, kMinTargetKbps) / 8;
    const int64_t timeout = 10 * ((std::max<int64_t>(trackSizeBytes, 0) / 1024) / kbytesPerSecond);
    return std::max<int64_t>(timeout, 60);
}

int DownloadProcessor::TargetKbpsFromSpeed(double bytesPerSecond) {
    if (!(bytesPerSecond > 0)) {
        return kMinTargetKbps;
    }
    const double kbps = bytesPerSecond / 1024 * 8;
    return kbps >= static_cast<double>(INT_MAX) ? INT_MAX : ClampKbps(static_cast<int64_t>(kbps));
}

std::string DownloadProcessor::DownloadedFileHash(const std::string& path) {
    XFile record;
    record.fileType = FILETYPE_MP3;
    XFileErrorReason reason = XFILE_ERROR_NO_MUSIC;
    ZynFilePath filePath;
    if (ZynNativePath::ToFilePath(path, filePath) && MediaFileParser::ParseMp3(record, filePath, reason)) {
        ZYN_TRACE(TRACE_DEBUG, "Downloaded file %s has the hash %s", path.c_str(), record.Music().md5hash.c_str());
        return record.Music().md5hash.c_str();
    }
    ZYN_TRACE(TRACE_WARNING, "No audio hash for the downloaded file %s", path.c_str());
    return std::string();
}

void DownloadProcessor::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    auto* request = dynamic_cast<DownloadRequest*>(task);
    if (request == nullptr) {
        TRACE_ASSERT(request != nullptr);
        return;
    }
    processDownloadRequest(*request);
}

void DownloadProcessor::processDownloadRequest(const DownloadRequest& request) {
    const char* songId = request.songId.c_str();
    DownloadWaits::WaitOutPause(*this, *_timing);
    if (MustShutdown()) {
        _database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_QUEUED);
        return;
    }
    StatusSignals::DownloadTrackDesc desc;
    desc.name = request.description;
    EmitSignal2(TheStatusSignals.fileDownloadStarted, TransferThreadId(), desc);

    const int targetKbps = _targetKbps.load();
    const int64_t timeout = TransferTimeoutSeconds(request.trackSize, targetKbps);
    ExportTrackClient client(this, request.songId, request.fileName, request.destinationFolder);
    client.setExpectedSize(request.trackSize);
    client.setWaiter([this](int seconds) { _timing->Wait(*this, seconds); });
    client.setRandomSource([this](int min, int max) { return _timing->Random(min, max); });
    bool retry = false;
    if (client.Execute(static_cast<long>(std::min<int64_t>(timeout, LONG_MAX)), targetKbps, retry)) {
        const std::string hash = DownloadedFileHash(client.finalPath());
        if (!hash.empty()) {
            _database->AddAlreadyDownloaded(hash.c_str(), client.finalPath().c_str());
        } else {
            ZYN_TRACE(TRACE_ERROR, "Empty hash, could not save to prevent dupes.");
        }
        _targetKbps.store(TargetKbpsFromSpeed(client.downloadSpeed()));
        _retryDelay.store(DownloadWaits::StartSeconds());
        _database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_DOWNLOADED);
        // The Download tab counts the songs downloaded from these counters: they move with every
        // song, not only when the queue next looks whether the run is over.
        _database->IsDoneWithDownloads();
    } else if (MustShutdown() || retry) {
        _database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_QUEUED);
        EmitSignal1(TheStatusSignals.fileDownloadFinished, TransferThreadId());
        waitBeforeRetry();
    } else {
        ZYN_TRACE(TRACE_ERROR, "Failed to download song id=%s", songId);
        _database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_FAILED);
        _database->IsDoneWithDownloads();  // the counters, as above
    }
    EmitSignal1(TheStatusSignals.fileDownloadFinished, TransferThreadId());
}

void DownloadProcessor::waitBeforeRetry() {
    const int delay = DownloadWaits::Jittered(*_timing, _retryDelay.load());
    _retryDelay.store(delay);
    ZYN_TRACE(TRACE_DEBUG, "Waiting %d seconds until retrying", delay);
    _timing->Wait(*this, delay);
    _retryDelay.store(DownloadWaits::Doubled(delay, DownloadWaits::MaxSeconds()));
}
