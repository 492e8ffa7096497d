// What the fake's metadata, playlist, entry and sample endpoints know: the tracks and playlists the
// uploader sent, the server ids handed out, the samples checked, and per-hash answers that tests
// script. Guarded by its own mutex (use Lock()).
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "upload.pb.h"

namespace fakeservice {

// A scripted answer for one track hash in a metadata reply.
struct TrackAnswer {
    wireless_mobiro_brisko::TrackSampleResponse_ResponseCode code =
        wireless_mobiro_brisko::TrackSampleResponse::UPLOAD_REQUESTED;
    bool withServerId = true;              // UPLOAD_REQUESTED without an id when false
    bool once = false;                     // used for one reply only, then the default answer
    std::optional<int> challengeMillis{};  // challenge this track (start, duration) instead of answering
    int challengeStartMillis = 0;
};

// What the sample endpoint found in one track sample, and what it answered.
struct SampleCheck {
    std::string hash;
    bool signatureValid = false;
    bool mp3 = false;          // the bytes decode as MPEG audio layer III (an empty sample does not)
    int maxKbps = 0;           // the highest frame bit rate
    double seconds = 0;        // decoded length
    int expectedSeconds = 0;   // the challenged stretch, clamped to the track's duration
    bool sampleValid = false;  // MP3 of at most 128 kbps and about the expected length, or
                               // empty for a stretch under a second
    wireless_mobiro_brisko::TrackSampleResponse_ResponseCode answered =
        wireless_mobiro_brisko::TrackSampleResponse::MATCHED;
};

class FakeUploads {
public:
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(_mutex); }

    // The signature the fake gives a challenge (and expects back with its sample).
    static std::string Signature(const wireless_mobiro_brisko::ChallengeInfo& challenge) {
        return "signed:" + challenge.client_track_id() + ":" + std::to_string(challenge.start_millis()) + ":" +
               std::to_string(challenge.duration_millis());
    }

    // Helpers of the endpoints; the caller holds the lock.
    // Attaches nextPolicy, if any, to the reply and forgets it.
    void AttachPolicy(wireless_mobiro_brisko::UploadResponse& response) {
        if (nextPolicy) {
            *response.mutable_policy() = *nextPolicy;
            nextPolicy.reset();
        }
    }
    std::string NewServerId(const char* prefix) { return std::string(prefix) + std::to_string(nextServerId++); }
    // The server id of a track, handed out on first use.
    std::string TrackServerId(const std::string& hash) {
        auto known = tracks.find(hash);
        if (known != tracks.end()) {
            return known->second;
        }
        return tracks[hash] = NewServerId("track-");
    }
    // The track ids of the entries the online playlist of this client id holds, sorted; empty for
    // a playlist the service does not hold.
    std::vector<std::string> OnlineEntryTracks(const std::string& playlistClientId) const {
        std::vector<std::string> found;
        const auto list = playlists.find(playlistClientId);
        if (list == playlists.end()) {
            return found;
        }
        for (const auto& [clientId, serverList] : entryPlaylists) {
            const auto track = entryTracks.find(clientId);
            if (serverList == list->second && entries.count(clientId) > 0 && track != entryTracks.end()) {
                found.push_back(track->second);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // Keeps awaitingAudio in step with an answer given for the hash.
    void NoteAnswer(const std::string& hash, wireless_mobiro_brisko::TrackSampleResponse_ResponseCode code) {
        if (code == wireless_mobiro_brisko::TrackSampleResponse::UPLOAD_REQUESTED) {
            awaitingAudio.insert(hash);
        } else if (code == wireless_mobiro_brisko::TrackSampleResponse::MATCHED ||
                   code == wireless_mobiro_brisko::TrackSampleResponse::ALREADY_EXISTS) {
            awaitingAudio.erase(hash);
        }
    }
    // The scripted answer for a hash, if any; one scripted "once" is used up.
    static std::optional<TrackAnswer> TakeAnswer(std::map<std::string, TrackAnswer>& scripted,
                                                 const std::string& hash) {
        auto found = scripted.find(hash);
        if (found == scripted.end()) {
            return std::nullopt;
        }
        TrackAnswer answer = found->second;
        if (answer.once) {
            scripted.erase(found);
        }
        return answer;
    }

    // Hash -> server id of every track the fake knows.
    std::map<std::string, std::string> tracks;
    // The tracks whose audio the fake asked for (UPLOAD_REQUESTED) and has not received yet: their
    // metadata sent again is answered UPLOAD_REQUESTED again, as the service has no audio to match.
    std::set<std::string> awaitingAudio;
    std::map<std::string, TrackAnswer> answers;
    // Every this many tracks the fake has not heard of (0: none) get a challenge of their first
    // five seconds in place of an answer, and their sample, once valid, is answered UPLOAD_REQUESTED
    // (a hand run's stand-in for a service that asks for samples); the count of such new tracks.
    int challengeEvery = 0;
    int newTracksSeen = 0;
    // Per-hash verdicts of the sample endpoint for a valid sample (code, without id, once; the
    // challenge fields are not used there). Without one a valid sample is MATCHED.
    std::map<std::string, TrackAnswer> sampleAnswers;
    std::vector<SampleCheck> samples;
    // Client id -> server id of playlists and entries created; the client ids of the playlists
    // deleted and the server ids of the entries deleted (a deletion names an entry by its server id).
    std::map<std::string, std::string> playlists;
    std::map<std::string, std::string> entries;
    std::vector<std::string> deletedPlaylists;
    std::vector<std::string> deletedEntries;
    // Entry client id -> the server id of the playlist it was created in, and of its track.
    std::map<std::string, std::string> entryPlaylists;
    std::map<std::string, std::string> entryTracks;
    // The server ids named by deletions that the service refused: a playlist or an entry it does
    // not hold under that id (an entry: not in the playlist named).
    std::vector<std::string> refusedDeletions;
    // Client ids of entries refused as the service refuses them: without a playlist it created
    // (an empty or unknown playlist_id) or without a track it knows.
    std::vector<std::string> refusedEntries;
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
