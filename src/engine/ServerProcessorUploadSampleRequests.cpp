/*
 * Serves the service's sample challenges, one SampleUploadRequest per task, on the threads given
 * to the constructor. Each task finds the challenged track by its audio hash, or another copy of
 * its file. It transcodes the clamped stretch into a string and sends it to the sample URL with
 * the revision as context. The reply's verdicts are then written per track through a database
 * retry. _outstanding rises when a sample is queued and falls after its task has been served.
 * _unstored counts writes the retry gave up on, and both are guarded by _outstandingMutex.
 */
#include "engine/ServerProcessorUploadSampleRequests.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "engine/transcoder/MusicTranscoder.h"
#include "library/database/FileDatabaseUploads.h"
#include "proto/UploadRequests.h"

using namespace wireless_mobiro_brisko;

// Seconds are whole: the millisecond values are divided by 1000 after negatives become 0, and the
// length is cut to what is left of the track. For example, start 30500 and duration 30000 on a
// 200000 ms track give 30 to 60 s and 30 × 131072 = 3932160 bytes; start 190000 on the same track
// leaves only 10 s, ending at 200.
ServerProcessorUploadSampleRequests::SampleRange ServerProcessorUploadSampleRequests::RangeFor(int32_t startMillis,
                                                                                               int32_t durationMillis,
                                                                                               uint32_t trackMillis) {
    const int64_t trackSeconds = trackMillis / 1000;
    const int64_t start = std::min<int64_t>(std::max<int32_t>(startMillis, 0) / 1000, trackSeconds);
    const int64_t length = std::min<int64_t>(std::max<int32_t>(durationMillis, 0) / 1000, trackSeconds - start);
    SampleRange range;
    range.startSeconds = static_cast<unsigned>(start);
    range.endSeconds = static_cast<unsigned>(start + length);
    range.bufferBytes = length * kSampleBytesPerSecond;
    return range;
}

ServerProcessorUploadSampleRequests::ServerProcessorUploadSampleRequests(FileDatabaseUploads* database, int threads)
    : ServerProcessorProtobufUpload("ServerProcessorUploadSampleRequests", threads, 4096), _database(database) {}

ServerProcessorUploadSampleRequests::~ServerProcessorUploadSampleRequests() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

// The sample is counted only once the queue has taken the task, so a refused sample never raises
// the count the metadata upload waits on.
bool ServerProcessorUploadSampleRequests::QueueSample(std::unique_ptr<SampleUploadRequest> request) {
    if (!QueueTask(std::move(request), true, false)) {
        return false;
    }
    PThreadMutexLock lock(_outstandingMutex);
    ++_outstanding;
    return true;
}

int ServerProcessorUploadSampleRequests::GetOutstandingSampleCount() {
    PThreadMutexLock lock(_outstandingMutex);
    return _outstanding;
}

int ServerProcessorUploadSampleRequests::GetUnstoredAnswerCount() {
    PThreadMutexLock lock(_outstandingMutex);
    return _unstored;
}

// Returns true when the retry got the write stored; otherwise the loss is counted under the same
// mutex as the outstanding samples.
bool ServerProcessorUploadSampleRequests::store(DatabaseWriteRetry& retry, const std::function<bool()>& write) {
    if (retry.Written(write)) {
        return true;
    }
    PThreadMutexLock lock(_outstandingMutex);
    ++_unstored;
    return false;
}

void ServerProcessorUploadSampleRequests::decrementOutstanding() {
    PThreadMutexLock lock(_outstandingMutex);
    --_outstanding;
}

// The task is owned here and deleted on every return. The outstanding count falls only after a
// sample request has been served, whether it was sent, skipped or marked as failed.
void ServerProcessorUploadSampleRequests::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    auto* request = dynamic_cast<SampleUploadRequest*>(task);
    if (request == nullptr) {
        TRACE_ASSERT(request != nullptr);
        return;
    }
    processUploadSampleRequest(*request);
    decrementOutstanding();
}

void ServerProcessorUploadSampleRequests::processUploadSampleRequest(const SampleUploadRequest& request) {
    // The challenge's client track id is the audio hash the track was listed under, and it is the
    // key of every database write below.
    const ChallengeInfo& challenge = request.challenge.challenge_info();
    const std::string& hash = challenge.client_track_id();
    XFile found;
    if (!_database->ReadXFileByMD5(hash.c_str(), found)) {
        // Deleted while the service's answer was awaited: nothing is left to make a sample of.
        ZYN_TRACE(TRACE_WARNING, "%s",
                  "The service asked for a sample of a song that is no longer in the music library (it was "
                  "deleted meanwhile): no sample is sent");
        ZYN_TRACE(TRACE_DEBUG, "No song in the library has the audio hash %s", hash.c_str());
        return;
    }
    DatabaseWriteRetry writes =
        DatabaseRetry("the failed sample of " + found.displayName + ", whose audio could not be cut");
    ZynFilePath path;
    std::unique_ptr<XFile> copy;
    // The first lookup fills path. When it fails, FindCopyInPlace fills both copy and path with
    // another file of the same hash.
    if (!_database->GetFilePathById(found.id, path, nullptr)) {
        // Deleted or moved while it was being sent (or its folder is not there now): that copy's
        // affair. The sample is cut from another copy of the audio, or the song waits for the next
        // pass, which finds the file gone (or back).
        if (!_database->FindCopyInPlace(hash.c_str(), found.id, copy, path)) {
            ZYN_TRACE(TRACE_WARNING,
                      "%s (file %u) is no longer where it was found and no copy of it is: the sample the service "
                      "asked for waits for the next look at its folder",
                      found.displayName.c_str(), found.id);
            return;
        }
        ZYN_TRACE(TRACE_INFO, "%s (file %u) is no longer where it was found: the sample is cut from its copy %s",
                  found.displayName.c_str(), found.id, ZynNativePath::Display(path).c_str());
    }
    // From here on, the file whose audio is cut is the copy when one was found, else the file read
    // by hash.
    XFile& file = copy ? *copy : found;
    const XMusic& music = file.Music();
    SampleRange range = RangeFor(challenge.start_millis(), challenge.duration_millis(), music.time);
    // The MP3 is capped at 128 kbps: a 320 kbps track is sent at 128, a 96 kbps one at 96.
    const uint16_t bitRate = music.bitrate < 128 ? music.bitrate : 128;
    // The track length goes in as whole seconds and the stretch as the clamped range; a null
    // result means the file type has no transcoder.
    std::unique_ptr<MusicTranscoder> transcoder(CreateMusicTranscoder(path, file.fileType, music.time / 1000,
                                                                      music.channels, music.samplerate, bitRate,
                                                                      range.startSeconds, range.endSeconds));
    std::string sample;
    bool initialised = false;
    if (transcoder) {
        // A file that cannot be transcoded is said once below, with why; the decoder's and the
        // transcoder's own lines about it are for debugging.
        TraceErrorsAsDebug toldBelow;
        // Decoding begins at the audio's start offset in the file, and the source bitrate is
        // passed uncapped.
        initialised = transcoder->Init(static_cast<long>(music.musicstart), music.bitrate);
        if (initialised) {
            sample.reserve(static_cast<size_t>(range.bufferBytes));
            // Buffers are appended until the transcoder runs dry or the next buffer would take the
            // sample past bufferBytes. That buffer is left out, so the sample never exceeds the
            // reserved size.
            for (;;) {
                int size = 0;
                char* buffer = transcoder->GetNextBuffer(size);
                if (buffer == nullptr || size <= 0 || static_cast<int64_t>(sample.size()) + size > range.bufferBytes) {
                    break;
                }
                sample.append(buffer, static_cast<size_t>(size));
            }
        }
    }
    // A missing transcoder, a failed Init and a failure reported after reading all land here.
    if (!initialised || transcoder->HasFailed()) {
        // What was cut is no sample of the track: the service would refuse it for good. The track
        // is marked as one whose transcoding failed, and is not uploaded.
        if (transcoder && !initialised) {
            ZYN_TRACE(TRACE_DEBUG, "%s", "Music Transcoder Initialization Failed!");
        }
        const std::string why = transcoder ? transcoder->FailureReason() : "its type cannot be converted";
        ZYN_TRACE(TRACE_ERROR, "%s is not uploaded: %s", ZynNativePath::Display(path).c_str(),
                  why.empty() ? "its audio cannot be read" : why.c_str());
        ZYN_TRACE(TRACE_DEBUG, "Sample for Client Id %s not sent: the transcoding failed", hash.c_str());
        // The empty server id and XFILE_TRANSCODE_ERROR are written through the retry, and if they
        // are not stored the loss is counted.
        store(writes, [&] { return _database->UpdateServerId(hash.c_str(), "", XFILE_TRANSCODE_ERROR); });
        return;
    }
    // The hash is set on the file's music before the request is built, so a copy found in place is
    // sent under the challenged id.
    file.Music().md5hash = hash;
    auto message = std::make_unique<UploadSampleRequest>(
        MakeUploadSampleRequest(TheConfig->_machineIdentifier.str(), file, request.challenge, sample));
    // The request's revision goes with the message and comes back as the revision argument of
    // handleProtobufResponse.
    processProtobufMessage(new VantorProtobufWrapper(TheConfig->_configXml.ServerConfig.SampleUploadUrl.str(),
                                                     request.revision, std::move(message), true));
}

// Returns true to have the request sent again, either on the common handling's SendAgain or when
// an entry was a transient error. A reply that cannot be parsed is dropped.
bool ServerProcessorUploadSampleRequests::handleProtobufResponse(const char* body, size_t length, int revision) {
    UploadResponse response;
    switch (handleCommonResponse(body, length, response)) {
        case CommonResult::ParseFailed:
            return false;
        case CommonResult::SendAgain:
            return true;
        case CommonResult::Proceed:
            break;
    }
    // A reply of another type is only asserted on; its sample_response is still read.
    if (response.response_type() != UploadResponse::SAMPLE_RESPONSE) {
        TRACE_ASSERT_FAILED("uploadResponse.response_type() == UploadResponse_ResponseType_SAMPLE_RESPONSE");
    }
    return handleSampleResponse(response.sample_response(), revision);
}

bool ServerProcessorUploadSampleRequests::handleSampleResponse(const UploadSampleResponse& response, int revision) {
    bool retry = false;
    // What the service answered is kept while the database cannot be written.
    DatabaseWriteRetry writes =
        DatabaseRetry("the service's answer on the samples of revision " + std::to_string(revision));
    for (const TrackSampleResponse& track : response.track_sample_response()) {
        // On shutdown the remaining entries are not stored, but the counters below are still
        // refreshed.
        if (MustShutdown()) {
            break;
        }
        const char* hash = track.client_track_id().c_str();
        const char* serverId = track.server_track_id().c_str();
        switch (track.response_code()) {
            case TrackSampleResponse::MATCHED:
            case TrackSampleResponse::ALREADY_EXISTS: {
                const bool matched = track.response_code() == TrackSampleResponse::MATCHED;
                ZYN_TRACE(TRACE_DEBUG,
                          "ServerProcessorUploadRequests::handleSampleResponse track %s for Client Id %s Server id %s "
                          "at Revision %d",
                          matched ? "matched" : "already exists", hash, serverId, revision);
                // MATCHED and ALREADY_EXISTS share this path and differ only in the state written
                // with the server id.
                store(writes, [&] {
                    return _database->UpdateServerId(hash, serverId,
                                                     matched ? XFILE_UPLOAD_IDENTIFIED : XFILE_ALREADY_EXISTS);
                });
                break;
            }
            case TrackSampleResponse::UPLOAD_REQUESTED:
                ZYN_TRACE(TRACE_DEBUG,
                          "ServerProcessorUploadRequests::handleSampleResponse upload requested for Client Id %s "
                          "Server id %s at Revision %d",
                          hash, serverId, revision);
                // Unlike the other verdicts, this one is tied to the revision through
                // RecordAnswers rather than written by hash alone.
                store(writes, [&] {
                    return _database->RecordAnswers(revision, {{hash, serverId, XFILE_TO_UPLOAD, true}});
                });
                break;
            case TrackSampleResponse::TRANSIENT_ERROR:
                ZYN_TRACE(
                    TRACE_ERROR,
                    "ServerProcessorUploadRequests::handleSampleResponse transient error for Client Id %s Revision %d",
                    hash, revision);
                // Nothing is written for a transient error. The flag makes the whole request go
                // out again, including entries already stored.
                retry = true;
                break;
            default:
                ZYN_TRACE(
                    TRACE_ERROR,
                    "ServerProcessorUploadRequests::handleSampleResponse permanent error for Client Id %s Revision %d",
                    hash, revision);
                // Any code not handled above counts as permanent, and the track keeps no server
                // id.
                store(writes, [&] { return _database->UpdateServerId(hash, "", XFILE_IDENTIFY_ERROR); });
                break;
        }
    }
    // These figures are published after every reply, read from the database's counts.
    TheConfig->SetMusicFilesUploaded(_database->Counts().GetUploadedFilesCount());
    TheConfig->SetMusicFilesWithErrors(_database->Counts().GetFilesWithErrorsCount());
    return retry;
}
