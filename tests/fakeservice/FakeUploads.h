// What the fake's metadata, playlist and entry endpoints know: the tracks and playlists the
// uploader sent, the server ids handed out, and per-hash answers that tests script. Guarded by its
// own mutex (use Lock()).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "upload.pb.h"

namespace fakeservice {

// A scripted answer for one track hash in a metadata reply.
struct TrackAnswer {
    wireless_mobiro_brisko::TrackSampleResponse_ResponseCode code =
        wireless_mobiro_brisko::TrackSampleResponse::UPLOAD_REQUESTED;
    bool withServerId = true;  // UPLOAD_REQUESTED without an id when false
    bool once = false;         // used for one reply only, then the default answer
    std::optional<int> challengeMillis;  // challenge this track (start, duration) instead of answering
    int challengeStartMillis = 0;
};

class FakeUploads {
public:
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(_mutex); }

    // Hash -> server id of every track the fake knows.
    std::map<std::string, std::string> tracks;
    std::map<std::string, TrackAnswer> answers;
    // Client id -> server id of playlists and entries created; deleted client ids.
    std::map<std::string, std::string> playlists;
    std::map<std::string, std::string> entries;
    std::vector<std::string> deletedPlaylists;
    std::vector<std::string> deletedEntries;
    // A policy attached to the next reply of these endpoints.
    std::optional<wireless_mobiro_brisko::ClientPolicy> nextPolicy;
    int nextServerId = 1;
    // The jobs that the get-jobs endpoint lists, and the upload states received, in order.
    std::vector<wireless_mobiro_brisko::TracksToUpload> jobs;
    std::vector<wireless_mobiro_brisko::UpdateUploadStateRequest_UploadState> uploadStates;

private:
    std::mutex _mutex;
};

}  // namespace fakeservice
