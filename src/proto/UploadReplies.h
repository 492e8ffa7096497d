// Reading the one reply envelope of the uploader protocol, UploadResponse. Every reader (the
// sign-in session and the engine's upload processors) parses with ParseUploadResponse and reads the
// policy, the authorisation result and the client state with the functions below; the reply parts
// of the other kinds are read through the message's own getters.
#pragma once

#include <cstddef>
#include <string>

#include "config/ServerAnswers.h"
#include "upload.pb.h"

// Parses a reply body. False, the reply not to be used, when the body is malformed or a required
// field is missing anywhere in the reply (a TrackSampleResponse without client_track_id or
// response_code, a playlist or entry response without its status, a get-jobs reply without
// get_tracks_success, an incomplete job or challenge): the exchange has failed as a whole. A value
// that an enumeration does not declare in response_type or auth_status leaves that field unset, so
// it reads as its default (METADATA_RESPONSE, OK); in a required field it fails the parse.
bool ParseUploadResponse(const void* body, size_t length, wireless_mobiro_brisko::UploadResponse& response);
bool ParseUploadResponse(const std::string& body, wireless_mobiro_brisko::UploadResponse& response);

// The policy as plain values: abort only when present and true, each cap and retry_in_minutes when
// present, the two pause flags by value and whether either was present.
ServerPolicy ReadServerPolicy(const wireless_mobiro_brisko::ClientPolicy& policy);

// The client-state answer: the fields that the reply carries.
ClientStateAnswer ReadClientStateAnswer(const wireless_mobiro_brisko::ClientStateResponse& clientState);

// How the service answered an authorisation request.
enum class UpAuthOutcome {
    Authorized,    // auth_status OK
    AuthError,     // auth_error true: the authorisation itself failed
    NoAuthStatus,  // no auth_status ("Empty Auth Status")
    Refused,       // any other auth_status; the caller maps it to its own result
};

struct UpAuthAnswer {
    UpAuthOutcome outcome = UpAuthOutcome::NoAuthStatus;
    wireless_mobiro_brisko::UploadResponse_AuthStatus status = wireless_mobiro_brisko::UploadResponse::OK;
};

// auth_error is looked at first, then the presence of auth_status, then its value.
UpAuthAnswer ReadUpAuthAnswer(const wireless_mobiro_brisko::UploadResponse& response);

// Whether the service confirmed the deletion of the upload requests: auth_status reads OK, so a
// reply without auth_status counts as confirmed.
bool IsDeleteUploadRequestedConfirmed(const wireless_mobiro_brisko::UploadResponse& response);
