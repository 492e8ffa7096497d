// Building the requests of the uploader protocol. Every request carries the uploader id, the
// machine identifier of this computer. The builders only fill messages; SerializeMessage turns
// one into the body of its post.
//
// Endpoints and the reply type each one answers with:
//   UpAuthRequest                 /upqv/upauth                  AUTH_RESPONSE
//   ClientStateRequest            /upqv/clientstate             CLIENT_STATE_RESPONSE
//   DeleteUploadRequestedRequest  /upqv/deleteuploadrequested   DELETE_UPLOAD_REQUESTED_RESPONSE
//   GetJobsRequest                /upqv/getjobs                 GETJOBS_RESPONSE
//   UpdateUploadStateRequest      /upqv/uploadstate             UPDATE_UPLOAD_STATE_RESPONSE
//   UploadMetadataRequest         /upqv/metadata                METADATA_RESPONSE
//   UploadPlaylistRequest         /upqv/playlists               PLAYLIST_RESPONSE
//   UploadPlaylistEntryRequest    /upqv/playlistentries         PLAYLIST_ENTRY_RESPONSE
//   UploadSampleRequest           /upqv/sample                  SAMPLE_RESPONSE
#pragma once

#include <cstdint>
#include <string>

#include "config/XFile.h"
#include "upload.pb.h"

// The value sent for a stored server token: the token plus one (the largest token stays as it is).
int64_t FollowingServerToken(int64_t storedToken);

// Authorises this computer as an uploader. friendly_name is always sent: the computer's display
// name, or the uploader id when the name is empty.
wireless_mobiro_brisko::UpAuthRequest MakeUpAuthRequest(const std::string& uploaderId, const std::string& friendlyName);

// Asks for the account's limits and counts from the purchased-tracks point after the stored
// DownloadPurchasedIncrementalServerToken (get_purchased_tracks_since is always sent).
wireless_mobiro_brisko::ClientStateRequest MakeClientStateRequest(const std::string& uploaderId,
                                                                  int64_t purchasedIncrementalServerToken);

wireless_mobiro_brisko::DeleteUploadRequestedRequest MakeDeleteUploadRequestedRequest(const std::string& uploaderId);

wireless_mobiro_brisko::GetJobsRequest MakeGetJobsRequest(const std::string& uploaderId);

// START when uploading begins, STOPPED when the upload queue runs empty.
wireless_mobiro_brisko::UpdateUploadStateRequest MakeUpdateUploadStateRequest(
    const std::string& uploaderId, wireless_mobiro_brisko::UpdateUploadStateRequest_UploadState state);

// Appends one track, filled from the file for the metadata upload, to the revision's request.
wireless_mobiro_brisko::Track* AddMetadataTrack(wireless_mobiro_brisko::UploadMetadataRequest& request,
                                                const XFile& file);

// Completes a request that the library's delta reader filled: the uploader id, and for the
// playlist and entry requests the operation (OPERATION_CREATE for additions, OPERATION_DELETE for
// deletions).
void FinishMetadataRequest(wireless_mobiro_brisko::UploadMetadataRequest& request, const std::string& uploaderId);
void FinishPlaylistRequest(wireless_mobiro_brisko::UploadPlaylistRequest& request,
                           wireless_mobiro_brisko::UploadOperation_Operation operation, const std::string& uploaderId);
void FinishPlaylistEntryRequest(wireless_mobiro_brisko::UploadPlaylistEntryRequest& request,
                                wireless_mobiro_brisko::UploadOperation_Operation operation,
                                const std::string& uploaderId);

// The answer to one sample challenge: one TrackSample with the file's track (client_id the
// challenge's client_track_id), the challenge as the service sent it and the sample bytes;
// sample_format is not sent (it reads MP3).
wireless_mobiro_brisko::UploadSampleRequest MakeUploadSampleRequest(
    const std::string& uploaderId, const XFile& file, const wireless_mobiro_brisko::SignedChallengeInfo& challenge,
    const std::string& sample);
