/*
 * Builds every request of the uploader protocol and puts the uploader id into each one. Stored
 * server tokens go through FollowingServerToken before they are sent. Metadata, playlist and
 * playlist-entry requests come in already filled and are completed by the Finish functions. The
 * sample request combines FillSampleTrack with a copy of the service's challenge.
 */
#include "proto/UploadRequests.h"

#include <limits>

#include "proto/TrackBuilder.h"

using namespace wireless_mobiro_brisko;

int64_t FollowingServerToken(int64_t storedToken) {
    // The guard keeps the addition from overflowing: 41 gives 42, and INT64_MAX gives INT64_MAX.
    return storedToken == std::numeric_limits<int64_t>::max() ? storedToken : storedToken + 1;
}

UpAuthRequest MakeUpAuthRequest(const std::string& uploaderId, const std::string& friendlyName) {
    UpAuthRequest request;
    request.set_uploader_id(uploaderId);
    // friendly_name is empty only when uploaderId is empty too.
    request.set_friendly_name(friendlyName.empty() ? uploaderId : friendlyName);
    return request;
}

ClientStateRequest MakeClientStateRequest(const std::string& uploaderId, int64_t purchasedIncrementalServerToken) {
    ClientStateRequest request;
    request.set_uploader_id(uploaderId);
    // A stored token of 100 sends 101, including on a first run, when the stored value may be 0
    // and 1 is sent.
    request.set_get_purchased_tracks_since(FollowingServerToken(purchasedIncrementalServerToken));
    return request;
}

DeleteUploadRequestedRequest MakeDeleteUploadRequestedRequest(const std::string& uploaderId) {
    DeleteUploadRequestedRequest request;
    request.set_uploader_id(uploaderId);
    return request;
}

GetJobsRequest MakeGetJobsRequest(const std::string& uploaderId) {
    GetJobsRequest request;
    request.set_uploader_id(uploaderId);
    return request;
}

UpdateUploadStateRequest MakeUpdateUploadStateRequest(const std::string& uploaderId,
                                                      UpdateUploadStateRequest_UploadState state) {
    UpdateUploadStateRequest request;
    request.set_state(state);
    request.set_uploader_id(uploaderId);
    return request;
}

Track* AddMetadataTrack(UploadMetadataRequest& request, const XFile& file) {
    // add_track appends to the request, which owns the new Track.
    Track* track = request.add_track();
    FillTrack(*track, file, TrackPurpose::MetadataUpload);
    return track;
}

void FinishMetadataRequest(UploadMetadataRequest& request, const std::string& uploaderId) {
    request.set_uploader_id(uploaderId);
}

void FinishPlaylistRequest(UploadPlaylistRequest& request, UploadOperation_Operation operation,
                           const std::string& uploaderId) {
    // mutable_upload_operation creates the sub-message if needed, so the operation is always
    // present.
    request.mutable_upload_operation()->set_operation(operation);
    request.set_uploader_id(uploaderId);
}

void FinishPlaylistEntryRequest(UploadPlaylistEntryRequest& request, UploadOperation_Operation operation,
                                const std::string& uploaderId) {
    request.mutable_upload_operation()->set_operation(operation);
    request.set_uploader_id(uploaderId);
}

UploadSampleRequest MakeUploadSampleRequest(const std::string& uploaderId, const XFile& file,
                                            const SignedChallengeInfo& challenge, const std::string& sample) {
    UploadSampleRequest request;
    request.set_uploader_id(uploaderId);
    TrackSample* trackSample = request.add_track_sample();
    // The challenge supplies client_track_id, which becomes the sample track's client_id.
    const ChallengeInfo& challengeInfo = challenge.challenge_info();
    FillSampleTrack(*trackSample->mutable_track(), file, challengeInfo.client_track_id());
    SignedChallengeInfo* signedChallenge = trackSample->mutable_signed_challenge_info();
    // CopyFrom replaces the whole sub-message, so the signed challenge goes back exactly as
    // received.
    signedChallenge->CopyFrom(challenge);
    trackSample->set_sample(sample);
    return request;
}
