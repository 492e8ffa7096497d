#include "engine/ServerProcessorMusicUpload.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/TransferThreadId.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "engine/UploadContent.h"
#include "library/database/FileDatabaseUploads.h"
#include "proto/UploadRequests.h"

using namespace wireless_mobiro_brisko;

namespace {

const char* const kContentType = "audio/mpeg";

}  // namespace

ServerProcessorMusicUpload::ServerProcessorMusicUpload(FileDatabaseUploads* database,
                                                       ServerProcessorProtobufUpload* uploadState, int threads,
                                                       std::shared_ptr<EngineTiming> timing)
    : ServerProcessorProtobufUpload("ServerProcessorMusicUpload", threads, kQueueLimit),
      _database(database),
      _uploadState(uploadState) {
    SetTiming(std::move(timing));
    _tickleInterval = static_cast<int>(TheConfig->_configXml.ServerConfig.TickleIncrement);
    _nextTickleTime = Timing().NowSeconds() + _tickleInterval;
}

ServerProcessorMusicUpload::~ServerProcessorMusicUpload() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

ServerProcessorMusicUpload::TickleDeviceNow::~TickleDeviceNow() {
    if (_armed) {
        const int64_t now = _processor.Timing().NowSeconds();
        PThreadMutexLock lock(_processor._tickleMutex);
        _processor._nextTickleTime = now;
    }
}

int ServerProcessorMusicUpload::tickleInterval() {
    PThreadMutexLock lock(_tickleMutex);
    return _tickleInterval;
}

int64_t ServerProcessorMusicUpload::nextTickleTime() {
    PThreadMutexLock lock(_tickleMutex);
    return _nextTickleTime;
}

bool ServerProcessorMusicUpload::handleProtobufResponse(const char*, size_t, int) {
    // This processor sends no protobuf requests.
    TRACE_ASSERT(false);
    return false;
}

void ServerProcessorMusicUpload::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    auto* request = dynamic_cast<MusicUploadRequest*>(task);
    if (request == nullptr || !request->file) {
        TRACE_ASSERT(request != nullptr && request->file);
    } else {
        processMusicUploadRequest(*request);
    }
    if (DecrementCount()) {
        sendStopped();
    }
}

void ServerProcessorMusicUpload::sendStopped() {
    if (_uploadState == nullptr) {
        return;
    }
    auto state = std::make_unique<UpdateUploadStateRequest>(
        MakeUpdateUploadStateRequest(TheConfig->_machineIdentifier.str(), UpdateUploadStateRequest::STOPPED));
    ZYN_TRACE(TRACE_DEBUG, "%s", "Set Upload State in UploadFE to STOPPED");
    auto wrapper = std::make_unique<VantorProtobufWrapper>(TheConfig->_configXml.ServerConfig.UploadStateUrl.str(), 0,
                                                           std::move(state), true);
    if (!_uploadState->QueueTask(std::move(wrapper), false, false)) {
        ZYN_TRACE(TRACE_ERROR, "%s", "UploadState queue full");
    }
}

bool ServerProcessorMusicUpload::storeOutcome(const std::string& what, const std::string& path, const char* failure,
                                              const std::function<bool()>& write) {
    // What the service has done (an upload completed, a session started) is kept while the
    // database cannot be written.
    DatabaseWriteRetry retry = DatabaseRetry(what);
    const DatabaseWriteRetry::Result result = retry.Write(write);
    if (result == DatabaseWriteRetry::Result::Refused) {
        ZYN_TRACE(TRACE_ERROR, "%s %s", failure, path.c_str());
    }
    return result == DatabaseWriteRetry::Result::Written;
}

void ServerProcessorMusicUpload::removeFromUpload(const XFile& file, XFileUploadStatus status,
                                                  const std::string& path) {
    const std::string hash = file.Music().md5hash;
    const unsigned id = file.id;
    const std::string what =
        status == XFILE_UPLOAD_UPLOADED ? "the end of the upload of " + path : "the failed upload of " + path;
    storeOutcome(what, path, "Failed to delete upload item",
                 [&] { return _database->RemoveFromUpload(id, hash.c_str(), status); });
}

// Holds a claimed song for the length of one request.
class ServerProcessorMusicUpload::Claim {
public:
    Claim(ServerProcessorMusicUpload& processor, std::string song) : _processor(processor), _song(std::move(song)) {}
    ~Claim() { _processor.release(_song); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    ServerProcessorMusicUpload& _processor;
    const std::string _song;
};

std::string ServerProcessorMusicUpload::SongKey(const XFile& file) {
    const std::string& hash = file.Music().md5hash;
    return hash.empty() ? "#" + std::to_string(file.id) : hash;
}

bool ServerProcessorMusicUpload::claim(const XFile& file) {
    PThreadMutexLock lock(_claimMutex);
    const std::string song = SongKey(file);
    // Both are the queue's own course, not news: a song queued twice, or one whose folder was taken
    // out of the upload, deselected or deleted since it was queued (a folder removed drops every
    // request of its songs still queued, which may be thousands).
    if (_claims.count(song) > 0) {
        ZYN_TRACE(TRACE_DEBUG, "File %u or a copy of it is being uploaded already; the request is dropped", file.id);
        return false;
    }
    if (!_database->IsWaitingForUpload(file.id)) {
        ZYN_TRACE(TRACE_DEBUG, "File %u no longer waits for its upload; the request is dropped", file.id);
        return false;
    }
    _claims[song] = TransferThreadId();
    return true;
}

void ServerProcessorMusicUpload::release(const std::string& song) {
    PThreadMutexLock lock(_claimMutex);
    const auto found = _claims.find(song);
    if (found != _claims.end() && found->second == TransferThreadId()) {
        _claims.erase(found);
    }
}

void ServerProcessorMusicUpload::processMusicUploadRequest(MusicUploadRequest& request) {
    for (int pause = TheConfig->GetPauseUploadTimeout(); pause > 0 && !MustShutdown();
         pause = TheConfig->GetPauseUploadTimeout()) {
        ZYN_TRACE(TRACE_INFO, "Server Policy set to pause uploads for %s",
                  StringUtils::CountOf(pause, "second", "seconds").c_str());
        WaitSeconds(pause);
    }
    if (MustShutdown()) {
        return;
    }
    if (!claim(*request.file)) {
        return;
    }
    Claim held(*this, SongKey(*request.file));
    ZynFilePath path;
    if (!_database->GetFilePathById(request.file->id, path, nullptr) && !takeCopyInPlace(request, path)) {
        return;
    }
    processPeltaUpload(request, path);
}

bool ServerProcessorMusicUpload::takeCopyInPlace(MusicUploadRequest& request, ZynFilePath& path) {
    // Deleted or moved since it was queued (or its folder is not there now). That is this copy's
    // affair: the song goes up from another copy of its audio, or waits for the next pass, which
    // finds the file gone (or back) and hands the song over again.
    const XFile& gone = *request.file;
    std::unique_ptr<XFile> copy;
    if (!_database->FindCopyInPlace(gone.Music().md5hash.c_str(), gone.id, copy, path)) {
        ZYN_TRACE(TRACE_WARNING,
                  "%s (file %u) is no longer where it was found and no copy of it is: it waits for the next look "
                  "at its folder",
                  gone.displayName.c_str(), gone.id);
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "%s (file %u) is no longer where it was found: its copy %s (file %u) is uploaded instead",
              gone.displayName.c_str(), gone.id, ZynNativePath::Display(path).c_str(), copy->id);
    if (copy->Music().serverId.empty()) {
        copy->Music().serverId = gone.Music().serverId;  // the song's, which a later copy may not hold yet
    }
    request.file = std::move(copy);
    return true;
}

bool ServerProcessorMusicUpload::tickleDecision(const std::string& path, TickleDeviceNow& guard) {
    const int64_t now = Timing().NowSeconds();
    const bool fewWaiting = GetQueueSize() < kTickleBelowWaiting;
    PThreadMutexLock lock(_tickleMutex);
    if (now <= _nextTickleTime && !fewWaiting) {
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "Send tickle for file %s", path.c_str());
    guard.Arm();
    _tickleInterval =
        std::min(_tickleInterval * 2, static_cast<int>(TheConfig->_configXml.ServerConfig.TickleMaxInterval));
    _nextTickleTime = now + _tickleInterval;
    return true;
}

void ServerProcessorMusicUpload::processPeltaUpload(MusicUploadRequest& request, const ZynFilePath& filePath) {
    const std::string path = ZynNativePath::Display(filePath);
    const XFile& file = *request.file;
    const XMusic& music = file.Music();
    if (music.serverId.empty()) {
        ZYN_TRACE(TRACE_ERROR, "File %s has empty ServerId", path.c_str());
        removeFromUpload(file, XFILE_UPLOAD_ERROR, path);
        return;
    }
    // What the upload needs of the record once a retry has taken the record over.
    const std::string album = music.album;
    const std::string artistKey = UploadContent::ArtistKey(music);
    const std::string displayName = file.displayName;

    UploadMetadata metadata;
    UploadContent::FillMetadata(request, metadata);
    bool transcodeError = false;
    std::string transcodeFailure;
    std::unique_ptr<PeltaClientInputStream> stream(UploadContent::CreateInputStream(
        request, filePath, metadata, [this] { return MustShutdown(); }, transcodeError, &transcodeFailure));
    if (!stream) {
        if (transcodeError) {
            ZYN_TRACE(TRACE_ERROR, "%s is not uploaded: %s", path.c_str(),
                      transcodeFailure.empty() ? "its audio cannot be read" : transcodeFailure.c_str());
        } else {
            ZYN_TRACE(TRACE_ERROR, "Failed to create input stream for %s", path.c_str());
        }
        if (transcodeError) {
            // The file cannot be transcoded: it leaves the queue, kept while the database refuses it.
            removeFromUpload(file, XFILE_TRANSCODE_ERROR, path);
        }
        return;
    }
    const int64_t size = stream->size();
    if (size > TheConfig->GetTrackSizeLimitInBytes()) {
        ZYN_TRACE(TRACE_ERROR, "File %s exceeds max upload size", path.c_str());
        removeFromUpload(file, XFILE_TOO_LARGE, path);
        return;
    }
    // A transcoding's length is known only at its end: its estimate is what is shown and what the
    // time-out allows for.
    const int64_t expectedSize = stream->estimatedSize();
    EmitSignal2(TheStatusSignals.fileUploadStarted, TransferThreadId(),
                StatusSignals::TrackDesc{UploadContent::TrackName(request),
                                         static_cast<uint32_t>(std::max<int64_t>(expectedSize, 0))});

    TickleDeviceNow guard(*this);
    metadata["SyncNow"] = tickleDecision(path, guard) ? "true" : "false";

    ParsedAlbumArt art;
    UploadContent::ChooseAlbumArt(_albumArtCache, request, filePath, metadata, art);
    const long timeout = calculateTransferTimeout(expectedSize);

    PeltaClient client(this, displayName, path, size, kContentType, timeout, request.sessionUrl, request.uploadUrl,
                       TheConfig->_configXml.ServerConfig.MusicUploadUrl.str());
    client.setWaiter([this](int seconds) { WaitSeconds(seconds); });
    client.setLossWaiter(
        [this](int seconds, const ConnectionLoss& loss) { Timing().WaitForAnswer(*this, seconds, loss); });
    client.setRandomSource([this](int min, int max) { return Timing().Random(min, max); });

    bool newSession = request.sessionUrl.empty();
    if (!newSession) {
        if (!client.querySessionStatus()) {
            if (MustShutdown()) {
                // The stop cut the question short: the row keeps its session for the next start,
                // and no new one is begun on the way out.
                ZYN_TRACE(TRACE_INFO, "The upload of %s stops with the program; the next start goes on with it",
                          path.c_str());
                return;
            }
            if (client.sessionGone()) {
                ZYN_TRACE(TRACE_INFO,
                          "The service no longer holds the upload session of %s: its upload begins again with a new "
                          "session",
                          path.c_str());
            } else {
                ZYN_TRACE(TRACE_ERROR, "Failed to start upload for %s", path.c_str());
            }
            newSession = true;
        } else if (client.bytesTransferred() > 0 && client.bytesTransferred() == client.bytesTotal()) {
            removeFromUpload(file, XFILE_UPLOAD_UPLOADED, path);
            ZYN_TRACE(TRACE_INFO, "Successfully uploaded %s", path.c_str());
            guard.Disarm();
            return;
        } else if (client.bytesTransferred() == 0) {
            newSession = true;
        }
    }
    if (newSession) {
        const UploadState state = client.startUploadSession(art.data, art.size, art.isText, metadata);
        if (!HandleUploadResult(path, expectedSize, client, request, state)) {
            return;
        }
    }
    if (MustShutdown()) {
        return;
    }
    const int64_t offset = client.bytesTransferred();
    if (offset > 0) {
        EmitSignal2(TheStatusSignals.fileUploadSkipBytes, TransferThreadId(), static_cast<unsigned int>(offset));
        if (offset > INT32_MAX || stream->seek(static_cast<int>(offset)) < 0) {
            ZYN_TRACE(TRACE_ERROR, "Failed to seek for %s", path.c_str());
            return;
        }
    }
    const UploadState state = client.doUpload(stream.release());
    HandleUploadResult(path, expectedSize, client, request, state);
    if (state == UPLOAD_COMPLETED) {
        guard.Disarm();
        _albumArtCache.SetUrl(album, artistKey, client.albumArtUrl());
    }
    recordUploadSpeed(client.getUploadSpeed());
}

void ServerProcessorMusicUpload::recordUploadSpeed(double bytesPerSecond) {
    PThreadMutexLock lock(_speedMutex);
    _uploadSpeed = bytesPerSecond;
}

long ServerProcessorMusicUpload::calculateTransferTimeout(int64_t size) {
    PThreadMutexLock lock(_speedMutex);
    ZYN_TRACE(TRACE_DEBUG, "FileSize=%lld speed=%lfBs", static_cast<long long>(size), _uploadSpeed);
    if (size <= 0) {
        ZYN_TRACE(TRACE_ERROR, "%s", "Missing file size. Using the time-out of a transfer of unknown size.");
        return 0;
    }
    if (_uploadSpeed < kMinimumSpeedBytesPerSecond) {
        _uploadSpeed = kMinimumSpeedBytesPerSecond;
    }
    const auto timeout = static_cast<long>(static_cast<double>(size) / _uploadSpeed * 3);
    return std::max(timeout, kMinimumTimeoutSeconds);
}

bool ServerProcessorMusicUpload::HandleUploadResult(const std::string& path, int64_t size, PeltaClient& client,
                                                    MusicUploadRequest& request, UploadState state) {
    const XFile& file = *request.file;
    switch (state) {
        case UPLOAD_COMPLETED:
            ZYN_TRACE(TRACE_INFO, "Successfully uploaded %s", path.c_str());
            removeFromUpload(file, XFILE_UPLOAD_UPLOADED, path);
            return false;
        case UPLOAD_IN_PROGRESS:
            ZYN_TRACE(TRACE_INFO, "Starting upload for %s", path.c_str());
            return storeOutcome("the session of the upload of " + path + ", before its audio is sent", path,
                                "Failed to update upload item", [&] {
                                    return _database->UpdateUploadSession(
                                        file.id, 1, client.sessionControlUrl().c_str(), client.uploadUrl().c_str());
                                });
        case UPLOAD_RETRY:
        case UPLOAD_SERVER_BUSY:
            return requeueUpload(path, size, client, request, state);
        case UPLOAD_RESEND_METADATA:
            ZYN_TRACE(TRACE_INFO, "Resend metadata for %s (id:%d)", path.c_str(), static_cast<int>(file.id));
            EmitSignal1(TheStatusSignals.resendMetadata, static_cast<unsigned int>(file.id));
            return false;
        case UPLOAD_TOO_LARGE:
            ZYN_TRACE(TRACE_ERROR, "Failed to upload %s", path.c_str());
            removeFromUpload(file, XFILE_TOO_LARGE, path);
            return false;
        case UPLOAD_FAILED:
        default:
            if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
                // Deleted while it was sent: the normal course, not a fault to act on.
                ZYN_TRACE(TRACE_WARNING, "%s was deleted while it was being sent, so it is not uploaded", path.c_str());
            } else if (client.streamFailed()) {
                // The file's own fault, met part-way: said once, with why.
                ZYN_TRACE(TRACE_ERROR, "%s is not uploaded: %s", path.c_str(),
                          client.streamFailure().empty() ? "its audio cannot be read to its end"
                                                         : client.streamFailure().c_str());
            } else {
                ZYN_TRACE(TRACE_ERROR, "Failed to upload %s", path.c_str());
            }
            if (client.serverUrlRefused()) {
                // The service's fault, and perhaps a passing one: the file is tried again at the next
                // start, not in this run.
                storeOutcome("the failed upload of " + path, path, "Failed to delete upload item", [&] {
                    return _database->FailUploadUntilNextStart(file.id, file.Music().md5hash.c_str());
                });
                return false;
            }
            // A transcoding that stopped part-way is the file's fault, not the service's.
            removeFromUpload(file, client.streamFailed() ? XFILE_TRANSCODE_ERROR : XFILE_UPLOAD_ERROR, path);
            return false;
    }
}

bool ServerProcessorMusicUpload::requeueUpload(const std::string& path, int64_t size, PeltaClient& client,
                                               MusicUploadRequest& request, UploadState state) {
    int delay = request.retryDelaySeconds;
    delay += Timing().Random(-(delay / 2), delay / 2);
    // A transfer cut off or a busy service: the normal course of a long upload, not a fault. One cut
    // off by the stop goes on at the next start.
    // A wait for a lost connection ends as soon as the service answers another request, one after
    // a refusal for an expired sign-in once the program has signed in again: the upload is then
    // tried once at once, and its back-off goes on from where it was should that fail too. A busy
    // service, or a transfer stopped for a pause, keeps its wait; so does the step after an early
    // wake (ConnectionWakes::AnsweredSince).
    const std::optional<ConnectionLoss>& loss = client.connectionLoss();
    const bool wakeable = loss && !request.wokenEarly;
    if (MustShutdown()) {
        ZYN_TRACE(TRACE_INFO, "The upload of %s stops with the program; the next start goes on with it", path.c_str());
    } else {
        // While the service cannot be reached, that is said once for the spell, not per attempt.
        const std::string when = StringUtils::CountOf(delay, "second", "seconds");
        const std::string goesOn =
            !wakeable ? "it goes on in " + when
            : loss->origin == ConnectionWakes::kSignIn
                ? "it goes on once the program has signed in again, in " + when + " at the latest"
                : "it goes on once the service answers again, in " + when + " at the latest";
        ZYN_TRACE(client.connectionLost() ? TRACE_DEBUG : TRACE_INFO, "The upload of %s %s; %s", path.c_str(),
                  state == UPLOAD_SERVER_BUSY ? "waits: the service is busy" : "was interrupted", goesOn.c_str());
    }
    const bool stopping = wakeable ? Timing().WaitForAnswer(*this, delay, *loss) : WaitSeconds(delay);
    const bool wokenEarly = wakeable && ConnectionWakes::AnsweredSince(*loss);
    if (stopping || MustShutdown()) {
        return false;
    }
    const int64_t maxDelay = TheConfig->_configXml.ServerConfig.ExponentialRetryMaxSeconds;
    const int nextDelay = static_cast<int>(std::min<int64_t>(int64_t{delay} * 2, maxDelay));
    const unsigned fileId = request.file->id;
    const std::string song = SongKey(*request.file);
    // The bytes that reached the service, with what the last PUT sent: a file cut off near its end
    // waits behind the others, one cut off early (or refused by a busy server) goes first.
    const int64_t sent = client.bytesSent();
    const bool front = state == UPLOAD_SERVER_BUSY || (state == UPLOAD_RETRY && sent < (size / 10) * 9);
    ZYN_TRACE(TRACE_DEBUG, "Resume upload for %s queued to %s (%lld, %d)", path.c_str(), front ? "front" : "back",
              static_cast<long long>(sent), static_cast<int>(size));
    // The row is queued again before the task exists, so that a thread that takes the task at once
    // cannot have its session overwritten; that thread claims the file anew.
    storeOutcome("the interrupted upload of " + path + ", to be resumed", path, "Failed update database for ", [&] {
        return _database->UpdateUploadSession(fileId, 0, client.sessionControlUrl().c_str(),
                                              client.uploadUrl().c_str());
    });
    release(song);
    // The force flag stays: a forced re-upload that needs a new session still asks not to rematch.
    auto retry = std::make_unique<MusicUploadRequest>(std::move(request.file), client.sessionControlUrl(),
                                                      client.uploadUrl(), nextDelay, request.force);
    retry->wokenEarly = wokenEarly;
    // The task queue serves a task queued "at back" before every waiting one.
    if (!QueueTaskCounted(std::move(retry), false, front)) {
        ZYN_TRACE(TRACE_ERROR, "Failed to requeue %s", path.c_str());
    }
    return false;
}
