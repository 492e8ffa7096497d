/*
 * Sends one queued revision of the library's changes to the upload service and stores what it
 * answers. sendRevision lists the revision's songs by audio hash, reads its delta and sends at
 * most one kind of request: track metadata, playlists or playlist entries, the last two as
 * deletions then creations. send runs the base's retry loop synchronously; handleProtobufResponse
 * checks the reply's type and routes it to that kind's handler, which stores the answers and sets
 * _handled, the value send returns. _expected, _handled, _deleting and _lossesBefore carry state
 * from a send to its handlers, on the single worker thread the constructor asks for. A revision is
 * marked uploaded only when all of its answers were stored.
 */
#include "engine/ServerProcessorUploadRequests.h"

#include <string>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "library/database/FileDatabaseUploads.h"
#include "library/database/SongHashListing.h"
#include "proto/UploadRequests.h"

using namespace wireless_mobiro_brisko;

ServerProcessorUploadRequests::ServerProcessorUploadRequests(FileDatabaseUploads* database, SampleUploadQueue* samples,
                                                             ServerProcessorProtobufUpload* uploadState,
                                                             ServerProcessorProtobufUpload* musicUpload,
                                                             int maxPendingQueue)
    : ServerProcessorProtobufUpload("ServerProcessorUploadRequests", 1, maxPendingQueue),
      _database(database),
      _samples(samples),
      _uploadState(uploadState),
      _musicUpload(musicUpload) {
    // The computer's name is read once here and goes into every sample request queued from a
    // metadata reply.
    ZynUtf8String name;
    TheConfig->GetComputerPrettyName(name);
    _computerName = name.str();
}

ServerProcessorUploadRequests::~ServerProcessorUploadRequests() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

bool ServerProcessorUploadRequests::send(const std::string& url, std::unique_ptr<google::protobuf::MessageLite> message,
                                         int revision, UploadResponse_ResponseType expected) {
    // The revision travels as the wrapper's context and comes back as the handlers' revision.
    // _handled stays false unless a handler sets it, so send returns false for a reply that failed
    // to parse, had the wrong type or never arrived.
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
    // Deletions go out before creations. An empty part is skipped, and a shutdown skips the rest,
    // so the result is then false.
    for (const Request* part : {&deletions, &creations}) {
        if (size(*part) == 0 || MustShutdown()) {
            continue;
        }
        auto message = std::make_unique<Request>(*part);
        finish(*message, part == &deletions ? UploadOperation::OPERATION_DELETE : UploadOperation::OPERATION_CREATE,
               uploader);
        // _deleting tells handlePlaylistEntryResponse that the reply answers deletions; it is
        // cleared right after the send so that no later reply sees it.
        _deleting = part == &deletions;
        const bool sent = send(url, std::move(message), revision, expected);
        _deleting = false;
        if (!sent) {
            return false;
        }
    }
    return !MustShutdown();
}

void ServerProcessorUploadRequests::ProcessTask(TaskState* task) {
    // The task is owned here and freed when ProcessTask returns. Each path below lowers the
    // pending count exactly once, because sendRevision does so on every one of its exits.
    std::unique_ptr<TaskState> owned(task);
    auto* request = dynamic_cast<MusicRevisionUploadRequest*>(task);
    if (request == nullptr) {
        TRACE_ASSERT(request != nullptr);
        DecrementCount();
        return;
    }
    sendRevision(request->revision);
    if (GetQueueSize() == 0 && !MustShutdown()) {
        // Nothing left to send: the songs listed meanwhile go into the hash index at once. One
        // attempt, which holds back no revision queued meanwhile: where the database refuses it, the
        // songs stay found as they are, and the next rest (or start) writes them.
        SongHashListing::UploadRests(_database->File());
    }
}

void ServerProcessorUploadRequests::sendRevision(int revision) {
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
    // The revision is marked uploaded only if nothing written for it before the mark was lost.
    _lossesBefore = _database->File().TransferWriteLosses();

    auto metadata = std::make_unique<UploadMetadataRequest>();
    auto playlistAdd = std::make_unique<UploadPlaylistRequest>();
    auto playlistDelete = std::make_unique<UploadPlaylistRequest>();
    auto entryAdd = std::make_unique<UploadPlaylistEntryRequest>();
    auto entryDelete = std::make_unique<UploadPlaylistEntryRequest>();
    std::vector<std::string> oversized;
    unsigned entriesWaiting = 0;
    // The service's answers find the revision's songs by their audio hash: they are listed for that
    // first. Not listed, the revision is not sent (the next start sends it again).
    DatabaseWriteRetry listing =
        DatabaseRetry("the hash listing of the tracks of revision " + std::to_string(revision));
    const auto list = [&] { return SongHashListing::ListRevision(_database->File(), static_cast<unsigned>(revision)); };
    // A listing that was not written, whether refused or cut short by a shutdown, ends the task
    // here and leaves the revision unmarked.
    if (listing.Write(list) != DatabaseWriteRetry::Result::Written) {
        DecrementCount();
        return;
    }
    // The delta fills the five requests and puts in oversized the hashes of the tracks left out
    // for their size.
    _database->ReadDeltaFromDatabase(*metadata, *playlistAdd, *playlistDelete, *entryAdd, *entryDelete,
                                     static_cast<unsigned>(revision), oversized, &entriesWaiting);

    // Tracks left out for their size are marked whatever the revision sends, so that a revision of
    // nothing but oversized tracks does not leave them waiting for good.
    DatabaseWriteRetry sizeWrites =
        DatabaseRetry("the size check of the tracks of revision " + std::to_string(revision));
    for (const std::string& hash : oversized) {
        // Only a shutdown stops this loop. A refused write still lets the other tracks be marked,
        // and AllWritten then reports the gap.
        if (sizeWrites.Write([&] { return _database->UpdateServerId(hash.c_str(), "", XFILE_TOO_LARGE); }) ==
            DatabaseWriteRetry::Result::ShuttingDown) {
            break;
        }
    }
    if (!sizeWrites.AllWritten()) {
        // Not marked: the next start sends the revision again.
        DecrementCount();
        return;
    }

    // The kinds are tried in this order, and at most one kind is sent per revision: track
    // metadata, then playlists, then playlist entries once none waits for its playlist. A revision
    // with none of them is marked without being announced.
    if (metadata->track_size() > 0) {
        ZYN_TRACE(TRACE_DEBUG, "Sending Metadata Update for Revision %d", revision);
        TRACE_ASSERT(playlistAdd->playlist_size() == 0);
        TRACE_ASSERT(entryAdd->playlist_entry_size() == 0);
        FinishMetadataRequest(*metadata, uploader);
        // The success line is logged only when the reply was handled and markUploaded also
        // succeeded; markUploaded can still refuse.
        if (send(urls.MetadataUploadUrl.str(), std::move(metadata), revision, UploadResponse::METADATA_RESPONSE) &&
            markUploaded(revision, true)) {
            ZYN_TRACE(TRACE_INFO, "Metadata Uploaded for Revision %d", revision);
        }
    } else if (playlistAdd->playlist_size() > 0 || playlistDelete->playlist_size() > 0) {
        ZYN_TRACE(TRACE_DEBUG, "Sending Metadata Update for Revision %d", revision);
        TRACE_ASSERT(entryAdd->playlist_entry_size() == 0);
        if (sendDeletionsThenCreations(
                *playlistDelete, *playlistAdd, [](const UploadPlaylistRequest& part) { return part.playlist_size(); },
                FinishPlaylistRequest, urls.PlaylistUploadUrl.str(), UploadResponse::PLAYLIST_RESPONSE, revision,
                uploader) &&
            markUploaded(revision, true)) {
            ZYN_TRACE(TRACE_INFO, "Playlists Uploaded for Revision %d", revision);
        }
    } else if (entriesWaiting > 0) {
        // Entries of a playlist that has no server id yet (its revision could not be completed):
        // sent without it, the service would take them into no playlist.
        ZYN_TRACE(TRACE_WARNING,
                  "Revision %d is not sent now: %u of its playlist entries wait for their playlist to reach the "
                  "service; it is sent again at the next start",
                  revision, entriesWaiting);
    } else if (entryAdd->playlist_entry_size() > 0 || entryDelete->playlist_entry_size() > 0) {
        ZYN_TRACE(TRACE_DEBUG, "Sending Metadata Update for Revision %d", revision);
        TRACE_ASSERT(playlistAdd->playlist_size() == 0);
        if (sendDeletionsThenCreations(
                *entryDelete, *entryAdd,
                [](const UploadPlaylistEntryRequest& part) { return part.playlist_entry_size(); },
                FinishPlaylistEntryRequest, urls.PlaylistEntryUploadUrl.str(), UploadResponse::PLAYLIST_ENTRY_RESPONSE,
                revision, uploader) &&
            markUploaded(revision, true)) {
            ZYN_TRACE(TRACE_INFO, "Playlist Items Uploaded for Revision %d", revision);
        }
    } else if (markUploaded(revision, false)) {
        ZYN_TRACE(TRACE_INFO, "No Additions for Revision %d", revision);
    }
    // Every branch above reaches this line, including the one that leaves the revision waiting.
    DecrementCount();
}

// Returns true only when the mark was stored and MarkRevisionUploaded did not report AnswersLost.
// With announce set, it also updates the counters and emits metadataUploaded.
bool ServerProcessorUploadRequests::markUploaded(int revision, bool announce) {
    DatabaseWriteRetry mark = DatabaseRetry("the mark of revision " + std::to_string(revision) + " as uploaded");
    FileDatabaseUploads::RevisionMark result = FileDatabaseUploads::RevisionMark::NotWritten;
    // The lambda keeps MarkRevisionUploaded's own result, so that after the write AnswersLost can
    // be told apart from a plain mark.
    if (!mark.Written([&] {
            result = _database->MarkRevisionUploaded(revision, _lossesBefore);
            return result != FileDatabaseUploads::RevisionMark::NotWritten;
        })) {
        return false;
    }
    if (result == FileDatabaseUploads::RevisionMark::AnswersLost) {
        // What was written for it may have been lost: it goes again, before the revisions waiting.
        if (!QueueTaskCounted(std::make_unique<MusicRevisionUploadRequest>(revision), false, true)) {
            ZYN_TRACE(TRACE_ERROR, "Upload request queue full: revision %d is sent again at the next start", revision);
        }
        return false;
    }
    if (!announce) {
        return true;
    }
    _database->Counts().UpdateUploadCounters();
    EmitSignal1(TheDatabaseSignals.metadataUploaded, revision);
    return true;
}

bool ServerProcessorUploadRequests::handleProtobufResponse(const char* body, size_t length, int revision) {
    ZYN_TRACE(TRACE_DEBUG, "Handling Common Response for Revision %d", revision);
    UploadResponse response;
    // A reply that failed to parse is not sent again and leaves _handled false. SendAgain, which
    // follows an upload pause, repeats the whole request.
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
    // A reply of another type than the one send expects is not handled, so the revision stays
    // unmarked.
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
            // The playlist and entry handlers never ask for the request again; a failed write is
            // left to the next start through _handled.
            handlePlaylistResponse(response.playlist_response(), revision);
            return false;
        case UploadResponse::PLAYLIST_ENTRY_RESPONSE:
            ZYN_TRACE(TRACE_DEBUG, "Handling Playlist Entry Response for Revision %d", revision);
            handlePlaylistEntryResponse(response.playlist_entry_response(), revision);
            return false;
        default:
            ZYN_TRACE(TRACE_ERROR, "Unkonwn Response for Revision %d", revision);
            return false;
    }
}

bool ServerProcessorUploadRequests::handleMetadataResponse(const UploadMetadataResponse& response, int revision) {
    // The count of unstored sample answers is taken before any sample is queued. If it has changed
    // by the end, this revision is not marked.
    const int unstoredBefore = _samples != nullptr ? _samples->GetUnstoredAnswerCount() : 0;
    for (const SignedChallengeInfo& challenge : response.signed_challenge_info()) {
        if (MustShutdown()) {
            break;
        }
        // Without a sample queue, the challenges are read and dropped.
        if (_samples == nullptr) {
            continue;
        }
        _samples->QueueSample(std::make_unique<SampleUploadRequest>(_computerName, challenge, revision));
    }

    // The answers of the reply, stored together (one transaction) once they are all read.
    std::vector<FileDatabaseUploads::TrackAnswer> answers;
    // Each answer is gathered first: its hash, its server id, the status to store and a queue flag
    // that only an UPLOAD_REQUESTED with a server id sets.
    auto store = [&](const char* hash, const std::string& serverId, XFileUploadStatus status, bool queue) {
        answers.push_back({hash, serverId, status, queue});
    };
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
                store(hash, serverId, XFILE_UPLOAD_IDENTIFIED, false);
                // Matched, existing and requested tracks clear the track-limit flag, and only
                // TRACK_COUNT_LIMIT_REACHED sets it, so the last answer in the reply that touches
                // the flag decides it.
                TheConfig->_trackLimitExceeded = false;
                break;
            case TrackSampleResponse::UPLOAD_REQUESTED:
                // A requested upload without a server id is stored as NO_SERVERID, and the whole
                // metadata request goes out again once the answers are stored.
                if (serverId.empty()) {
                    ZYN_TRACE(TRACE_ERROR, "No ServerId received for ClientId %s at revision %d", hash, revision);
                    store(hash, "", XFILE_NO_SERVERID, false);
                    needsRetry = true;
                } else {
                    store(hash, serverId, XFILE_TO_UPLOAD, true);
                    TheConfig->_trackLimitExceeded = false;
                    wantsMusic = true;
                }
                break;
            case TrackSampleResponse::TRANSIENT_ERROR:
                ZYN_TRACE(TRACE_ERROR, "Transient Error received for ClientId %s at revision %d", hash, revision);
                store(hash, serverId, XFILE_TRANSIENT_ERROR, false);
                needsRetry = true;
                break;
            case TrackSampleResponse::PERMANENT_ERROR:
                ZYN_TRACE(TRACE_ERROR, "Permanent Error received for ClientId %s at revision %d", hash, revision);
                store(hash, serverId, XFILE_PERMANENT_FAILURE, false);
                break;
            case TrackSampleResponse::TRACK_COUNT_LIMIT_REACHED:
                ZYN_TRACE(TRACE_ERROR, "Track Limit Exceeded - Track %s at revision %d not uploaded", hash, revision);
                store(hash, serverId, XFILE_LIMIT_EXCEEDED, false);
                TheConfig->_trackLimitExceeded = true;
                break;
            case TrackSampleResponse::REJECT_STORE_TRACK:
                ZYN_TRACE(TRACE_ERROR, "Reject Store Track received for ClientId %s at revision %d", hash, revision);
                store(hash, serverId, XFILE_REJECT_STORE_TRACK, false);
                break;
            case TrackSampleResponse::REJECT_STORE_TRACK_BY_LABEL:
                ZYN_TRACE(TRACE_ERROR, "Reject by Label Code received for ClientId %s at revision %d", hash, revision);
                store(hash, serverId, XFILE_REJECT_STORE_TRACK_BY_LABEL, false);
                break;
            // Any code not listed above is stored as a permanent failure.
            default:
                ZYN_TRACE(TRACE_ERROR, "Unknown Error %d received for ClientId %s at revision %d", code, hash,
                          revision);
                store(hash, serverId, XFILE_PERMANENT_FAILURE, false);
                break;
        }
    }
    // What the service answered is kept while the database cannot be written: the answers are
    // written again until they are stored (or the program stops).
    DatabaseWriteRetry writes =
        DatabaseRetry("the service's answer on the tracks of revision " + std::to_string(revision));
    // A shutdown during the loop leaves the answers unwritten, and the shutdown check below then
    // returns false.
    if (!answers.empty() && !MustShutdown()) {
        writes.Write([&] { return _database->RecordAnswers(revision, answers); });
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
    // A refused answer write, or a change in the unstored sample answers since unstoredBefore,
    // keeps the revision unmarked.
    if (!writes.AllWritten() ||
        (_samples != nullptr && _samples->GetUnstoredAnswerCount() != unstoredBefore)) {
        // Not marked uploaded: the next start sends what is not stored again.
        ZYN_TRACE(TRACE_ERROR,
                  "Revision %d is not marked uploaded: answers of the service on its tracks could not be stored; it "
                  "is sent again at the next start",
                  revision);
        return false;
    }
    // The retry returns true before _handled is set, so a request that runs out of attempts leaves
    // the revision unmarked.
    if (needsRetry) {
        ZYN_TRACE(TRACE_DEBUG, "Metadata Upload for Revision %d needs retry", revision);
        return true;
    }
    _handled = true;
    // STARTED is queued only for a reply that asked for audio, and only while the music processor
    // has nothing pending.
    if (wantsMusic && (_musicUpload == nullptr || _musicUpload->GetPendingCount() == 0) && _uploadState != nullptr) {
        ZYN_TRACE(TRACE_DEBUG, "%s", "Set Upload State in UploadFE to STARTED");
        auto state = std::make_unique<UpdateUploadStateRequest>(
            MakeUpdateUploadStateRequest(TheConfig->_machineIdentifier.str(), UpdateUploadStateRequest::START));
        auto wrapper = std::make_unique<VantorProtobufWrapper>(TheConfig->_configXml.ServerConfig.UploadStateUrl.str(),
                                                               0, std::move(state), true);
        // The state request is queued without the pending count; when that queue is full, it is
        // not sent and an error line is logged.
        if (!_uploadState->QueueTask(std::move(wrapper), false, false)) {
            ZYN_TRACE(TRACE_ERROR, "%s", "UploadState queue full");
        }
    }
    return false;
}

void ServerProcessorUploadRequests::handlePlaylistResponse(const UploadPlaylistResponse& response, int revision) {
    DatabaseWriteRetry writes =
        DatabaseRetry("the service's answer on the playlists of revision " + std::to_string(revision));
    // A shutdown returns with _handled false, so the revision stays unmarked.
    for (const PlaylistResponse& playlist : response.playlist_response()) {
        if (MustShutdown()) {
            return;
        }
        // A refused write skips that playlist and moves on to the next; AllWritten below records
        // the miss.
        if (writes.Write([&] {
                return _database->UpdatePlaylists(playlist.client_id().c_str(), playlist.server_id().c_str());
            }) == DatabaseWriteRetry::Result::ShuttingDown) {
            return;
        }
    }
    // Their entries go out only with the playlists' server ids: a revision whose ids are not all
    // stored is not marked, and is sent again at the next start.
    _handled = writes.AllWritten();
}

void ServerProcessorUploadRequests::handlePlaylistEntryResponse(const UploadPlaylistEntryResponse& response,
                                                                int revision) {
    if (_deleting) {
        // Entries are deleted by the service's own ids: the answer brings no id to store.
        _handled = true;
        return;
    }
    DatabaseWriteRetry writes =
        DatabaseRetry("the service's answer on the playlist entries of revision " + std::to_string(revision));
    // The same rule as for playlists: a refusal moves on to the next entry, and a shutdown returns
    // with _handled false.
    for (const PlaylistEntryResponse& entry : response.playlist_entry_response()) {
        if (MustShutdown()) {
            return;
        }
        if (writes.Write([&] {
                return _database->UpdatePlaylistEntry(entry.client_id().c_str(), entry.server_id().c_str());
            }) == DatabaseWriteRetry::Result::ShuttingDown) {
            return;
        }
    }
    _handled = writes.AllWritten();
}
