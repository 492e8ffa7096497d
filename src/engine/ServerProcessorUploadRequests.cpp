#include "engine/ServerProcessorUploadRequests.h"

#include <vector>

#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "library/database/FileDatabase.h"
#include "proto/UploadRequests.h"

using namespace wireless_mobiro_brisko;

ServerProcessorUploadRequests::ServerProcessorUploadRequests(FileDatabase* database, SampleUploadQueue* samples,
                                                             ServerProcessorProtobufUpload* uploadState,
                                                             ServerProcessorProtobufUpload* musicUpload,
                                                             int maxPendingQueue)
    : ServerProcessorProtobufUpload("ServerProcessorUploadRequests", 1, maxPendingQueue),
      _database(database),
      _samples(samples),
      _uploadState(uploadState),
      _musicUpload(musicUpload) {
    ZynUtf8String name;
    TheConfig->GetComputerPrettyName(name);
    _computerName = name.str();
}

ServerProcessorUploadRequests::~ServerProcessorUploadRequests() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

bool ServerProcessorUploadRequests::send(const std::string& url, std::unique_ptr<google::protobuf::MessageLite> message,
                                         int revision, UploadResponse_ResponseType expected) {
    _expected = expected;
    _handled = false;
    processProtobufMessage(new VantorProtobufWrapper(url, revision, std::move(message), true));
    return _handled;
}

template <typename Request, typename Size, typename Finish>
bool ServerProcessorUploadRequests::sendDeletionsThenCreations(const Request& deletions, const Request& creations,
                                                               Size size, Finish finish, const std::string& url,
                                                               UploadResponse_ResponseType expected, int revision,
                                                               const std::string& uploader) {
    for (const Request* part : {&deletions, &creations}) {
        if (size(*part) == 0 || MustShutdown()) {
            continue;
        }
        auto message = std::make_unique<Request>(*part);
        finish(*message, part == &deletions ? UploadOperation::OPERATION_DELETE : UploadOperation::OPERATION_CREATE,
               uploader);
        if (!send(url, std::move(message), revision, expected)) {
            return false;
        }
    }
    return !MustShutdown();
}

void ServerProcessorUploadRequests::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    auto* request = dynamic_cast<MusicRevisionUploadRequest*>(task);
    if (request == nullptr) {
        TRACE_ASSERT(request != nullptr);
        DecrementCount();
        return;
    }
    const int revision = request->revision;
    // A revision can be queued twice (the first scan closed it while the start queued every revision
    // not yet uploaded). Sent again, its answers would only overwrite the state of tracks whose
    // upload is already under way.
    if (_database->IsRevisionUploaded(revision)) {
        ZYN_TRACE(TRACE_INFO, "Revision %d is uploaded already", revision);
        DecrementCount();
        return;
    }
    const auto& urls = TheConfig->_configXml.ServerConfig;
    const std::string uploader = TheConfig->_machineIdentifier.str();

    auto metadata = std::make_unique<UploadMetadataRequest>();
    auto playlistAdd = std::make_unique<UploadPlaylistRequest>();
    auto playlistDelete = std::make_unique<UploadPlaylistRequest>();
    auto entryAdd = std::make_unique<UploadPlaylistEntryRequest>();
    auto entryDelete = std::make_unique<UploadPlaylistEntryRequest>();
    std::vector<std::string> oversized;
    _database->ReadDeltaFromDatabase(*metadata, *playlistAdd, *playlistDelete, *entryAdd, *entryDelete,
                                     static_cast<unsigned>(revision), oversized);

    // Tracks left out for their size are marked whatever the revision sends, so that a revision of
    // nothing but oversized tracks does not leave them waiting for good.
    for (const std::string& hash : oversized) {
        _database->UpdateServerId(hash.c_str(), "", XFILE_TOO_LARGE);
    }

    if (metadata->track_size() > 0) {
        ZYN_TRACE(TRACE_DEBUG, "Sending Metadata Update for Revision %d", revision);
        TRACE_ASSERT(playlistAdd->playlist_size() == 0);
        TRACE_ASSERT(entryAdd->playlist_entry_size() == 0);
        FinishMetadataRequest(*metadata, uploader);
        if (send(urls.MetadataUploadUrl.str(), std::move(metadata), revision, UploadResponse::METADATA_RESPONSE)) {
            markUploaded(revision);
            ZYN_TRACE(TRACE_INFO, "Metadata Uploaded for Revision %d", revision);
        }
    } else if (playlistAdd->playlist_size() > 0 || playlistDelete->playlist_size() > 0) {
        ZYN_TRACE(TRACE_DEBUG, "Sending Metadata Update for Revision %d", revision);
        TRACE_ASSERT(entryAdd->playlist_entry_size() == 0);
        if (sendDeletionsThenCreations(
                *playlistDelete, *playlistAdd, [](const UploadPlaylistRequest& part) { return part.playlist_size(); },
                FinishPlaylistRequest, urls.PlaylistUploadUrl.str(), UploadResponse::PLAYLIST_RESPONSE, revision,
                uploader)) {
            markUploaded(revision);
            ZYN_TRACE(TRACE_INFO, "Playlists Uploaded for Revision %d", revision);
        }
    } else if (entryAdd->playlist_entry_size() > 0 || entryDelete->playlist_entry_size() > 0) {
        ZYN_TRACE(TRACE_DEBUG, "Sending Metadata Update for Revision %d", revision);
        TRACE_ASSERT(playlistAdd->playlist_size() == 0);
        if (sendDeletionsThenCreations(
                *entryDelete, *entryAdd,
                [](const UploadPlaylistEntryRequest& part) { return part.playlist_entry_size(); },
                FinishPlaylistEntryRequest, urls.PlaylistEntryUploadUrl.str(), UploadResponse::PLAYLIST_ENTRY_RESPONSE,
                revision, uploader)) {
            markUploaded(revision);
            ZYN_TRACE(TRACE_INFO, "Playlist Items Uploaded for Revision %d", revision);
        }
    } else {
        _database->MarkRevisionUploaded(revision);
        ZYN_TRACE(TRACE_INFO, "No Additions for Revision %d", revision);
    }
    DecrementCount();
}

void ServerProcessorUploadRequests::markUploaded(int revision) {
    _database->MarkRevisionUploaded(revision);
    TheConfig->SetMusicFilesUploaded(_database->GetUploadedFilesCount());
    TheConfig->SetMusicFilesWithErrors(_database->GetFilesWithErrorsCount());
    EmitSignal1(TheDatabaseSignals.metadataUploaded, revision);
}

bool ServerProcessorUploadRequests::handleProtobufResponse(const char* body, size_t length, int revision) {
    ZYN_TRACE(TRACE_DEBUG, "Handling Common Response for Revision %d", revision);
    UploadResponse response;
    switch (handleCommonResponse(body, length, response)) {
        case CommonResult::ParseFailed:
            return false;
        case CommonResult::SendAgain:
            return true;
        case CommonResult::Proceed:
            break;
    }
    // An empty body parses as a reply without a type: it answers nothing.
    if (!response.has_response_type()) {
        ZYN_TRACE(TRACE_ERROR, "Reply without a response type for Revision %d", revision);
        return false;
    }
    if (response.response_type() != _expected) {
        ZYN_TRACE(TRACE_ERROR, "Unkonwn Response for Revision %d", revision);
        return false;
    }
    switch (response.response_type()) {
        case UploadResponse::METADATA_RESPONSE:
            ZYN_TRACE(TRACE_DEBUG, "Handling Metadata Response for Revision %d", revision);
            return handleMetadataResponse(response.metadata_response(), revision);
        case UploadResponse::PLAYLIST_RESPONSE:
            ZYN_TRACE(TRACE_DEBUG, "Handling Playlist Response for Revision %d", revision);
            handlePlaylistResponse(response.playlist_response());
            return false;
        case UploadResponse::PLAYLIST_ENTRY_RESPONSE:
            ZYN_TRACE(TRACE_DEBUG, "Handling Playlist Entry Response for Revision %d", revision);
            handlePlaylistEntryResponse(response.playlist_entry_response());
            return false;
        default:
            ZYN_TRACE(TRACE_ERROR, "Unkonwn Response for Revision %d", revision);
            return false;
    }
}

bool ServerProcessorUploadRequests::handleMetadataResponse(const UploadMetadataResponse& response, int revision) {
    for (const SignedChallengeInfo& challenge : response.signed_challenge_info()) {
        if (MustShutdown()) {
            break;
        }
        if (_samples == nullptr) {
            continue;
        }
        _samples->QueueSample(std::make_unique<SampleUploadRequest>(_computerName, challenge, revision));
    }

    bool needsRetry = false;
    bool wantsMusic = false;
    for (const TrackSampleResponse& track : response.track_sample_response()) {
        if (MustShutdown()) {
            break;
        }
        const char* hash = track.client_track_id().c_str();
        const std::string& serverId = track.server_track_id();
        const int code = track.response_code();
        switch (code) {
            case TrackSampleResponse::MATCHED:
            case TrackSampleResponse::ALREADY_EXISTS:
                ZYN_TRACE(TRACE_DEBUG,
                          "ServerProcessorUploadRequests::handleMetadataResponse track %s for Client Id %s Server id "
                          "%s at Revision %d",
                          code == TrackSampleResponse::MATCHED ? "matched" : "already exists", hash, serverId.c_str(),
                          revision);
                _database->UpdateServerId(hash, serverId.c_str(), XFILE_UPLOAD_IDENTIFIED);
                TheConfig->_trackLimitExceeded = false;
                break;
            case TrackSampleResponse::UPLOAD_REQUESTED:
                if (serverId.empty()) {
                    ZYN_TRACE(TRACE_ERROR, "No ServerId received for ClientId %s at revision %d", hash, revision);
                    _database->UpdateServerId(hash, "", XFILE_NO_SERVERID);
                    needsRetry = true;
                } else {
                    _database->AddToUpload(hash, revision);
                    _database->UpdateServerId(hash, serverId.c_str(), XFILE_TO_UPLOAD);
                    TheConfig->_trackLimitExceeded = false;
                    wantsMusic = true;
                }
                break;
            case TrackSampleResponse::TRANSIENT_ERROR:
                ZYN_TRACE(TRACE_ERROR, "Transient Error received for ClientId %s at revision %d", hash, revision);
                _database->UpdateServerId(hash, serverId.c_str(), XFILE_TRANSIENT_ERROR);
                needsRetry = true;
                break;
            case TrackSampleResponse::PERMANENT_ERROR:
                ZYN_TRACE(TRACE_ERROR, "Permanent Error received for ClientId %s at revision %d", hash, revision);
                _database->UpdateServerId(hash, serverId.c_str(), XFILE_PERMANENT_FAILURE);
                break;
            case TrackSampleResponse::TRACK_COUNT_LIMIT_REACHED:
                ZYN_TRACE(TRACE_ERROR, "Track Limit Exceeded - Track %s at revision %d not uploaded", hash, revision);
                _database->UpdateServerId(hash, serverId.c_str(), XFILE_LIMIT_EXCEEDED);
                TheConfig->_trackLimitExceeded = true;
                break;
            case TrackSampleResponse::REJECT_STORE_TRACK:
                ZYN_TRACE(TRACE_ERROR, "Reject Store Track received for ClientId %s at revision %d", hash, revision);
                _database->UpdateServerId(hash, serverId.c_str(), XFILE_REJECT_STORE_TRACK);
                break;
            case TrackSampleResponse::REJECT_STORE_TRACK_BY_LABEL:
                ZYN_TRACE(TRACE_ERROR, "Reject by Label Code received for ClientId %s at revision %d", hash, revision);
                _database->UpdateServerId(hash, serverId.c_str(), XFILE_REJECT_STORE_TRACK_BY_LABEL);
                break;
            default:
                ZYN_TRACE(TRACE_ERROR, "Unknown Error %d received for ClientId %s at revision %d", code, hash,
                          revision);
                _database->UpdateServerId(hash, serverId.c_str(), XFILE_PERMANENT_FAILURE);
                break;
        }
    }

    // The revision's metadata is complete only once its samples went out.
    while (_samples != nullptr && _samples->GetOutstandingSampleCount() > 0) {
        if (WaitSeconds(kSamplePollSeconds)) {
            break;
        }
    }
    if (MustShutdown()) {
        return false;
    }
    if (needsRetry) {
        ZYN_TRACE(TRACE_DEBUG, "Metadata Upload for Revision %d needs retry", revision);
        return true;
    }
    _handled = true;
    if (wantsMusic && (_musicUpload == nullptr || _musicUpload->GetPendingCount() == 0) && _uploadState != nullptr) {
        ZYN_TRACE(TRACE_DEBUG, "%s", "Set Upload State in UploadFE to STARTED");
        auto state = std::make_unique<UpdateUploadStateRequest>(
            MakeUpdateUploadStateRequest(TheConfig->_machineIdentifier.str(), UpdateUploadStateRequest::START));
        auto wrapper = std::make_unique<VantorProtobufWrapper>(TheConfig->_configXml.ServerConfig.UploadStateUrl.str(),
                                                               0, std::move(state), true);
        if (!_uploadState->QueueTask(std::move(wrapper), false, false)) {
            ZYN_TRACE(TRACE_ERROR, "%s", "UploadState queue full");
        }
    }
    return false;
}

void ServerProcessorUploadRequests::handlePlaylistResponse(const UploadPlaylistResponse& response) {
    for (const PlaylistResponse& playlist : response.playlist_response()) {
        if (MustShutdown()) {
            return;
        }
        _database->UpdatePlaylists(playlist.client_id().c_str(), playlist.server_id().c_str());
    }
    _handled = true;
}

void ServerProcessorUploadRequests::handlePlaylistEntryResponse(const UploadPlaylistEntryResponse& response) {
    for (const PlaylistEntryResponse& entry : response.playlist_entry_response()) {
        if (MustShutdown()) {
            return;
        }
        _database->UpdatePlaylistEntry(entry.client_id().c_str(), entry.server_id().c_str());
    }
    _handled = true;
}
