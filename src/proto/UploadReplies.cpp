/*
 * Parses the UploadResponse envelope and turns its policy, client-state and authorisation parts
 * into plain structs. The policy and client-state readers copy a field only when it is present, so
 * absent ones keep the defaults of ServerPolicy and ClientStateAnswer. ReadUpAuthAnswer condenses
 * auth_error and auth_status into a single outcome.
 */
#include "proto/UploadReplies.h"

#include <climits>

using namespace wireless_mobiro_brisko;

bool ParseUploadResponse(const void* body, size_t length, UploadResponse& response) {
    // Clear makes a refused body leave an empty response instead of an earlier reply.
    if (length > static_cast<size_t>(INT_MAX) || (body == nullptr && length != 0)) {
        response.Clear();
        return false;
    }
    // The checking parse: a missing required field anywhere fails it.
    return response.ParseFromArray(length == 0 ? "" : body, static_cast<int>(length));
}

bool ParseUploadResponse(const std::string& body, UploadResponse& response) {
    return ParseUploadResponse(body.data(), body.size(), response);
}

ServerPolicy ReadServerPolicy(const ClientPolicy& policy) {
    ServerPolicy values;
    // An absent abort and one that is present but false both give false.
    values.abort = policy.has_abort() && policy.abort();
    if (policy.has_bandwidth_cap_kbps()) {
        values.uploadCapKbps = policy.bandwidth_cap_kbps();
    }
    if (policy.has_download_bandwidth_cap_kbps()) {
        values.downloadCapKbps = policy.download_bandwidth_cap_kbps();
    }
    // The pause values are read even when absent, giving their declared defaults; pauseGiven is
    // what records whether either was sent.
    values.pauseGiven = policy.has_pause_uploads() || policy.has_pause_downloads();
    values.pauseUploads = policy.pause_uploads();
    values.pauseDownloads = policy.pause_downloads();
    if (policy.has_retry_in_minutes()) {
        values.retryInMinutes = policy.retry_in_minutes();
    }
    return values;
}

ClientStateAnswer ReadClientStateAnswer(const ClientStateResponse& clientState) {
    ClientStateAnswer answer;
    // Each count is copied only when present, so an absent one keeps its ClientStateAnswer
    // default.
    if (clientState.has_locker_track_limit()) {
        answer.lockerTrackLimit = clientState.locker_track_limit();
    }
    if (clientState.has_user_songs_in_locker()) {
        answer.userSongsInLocker = clientState.user_songs_in_locker();
    }
    if (clientState.has_track_size_limit_in_mb()) {
        answer.trackSizeLimitInMb = clientState.track_size_limit_in_mb();
    }
    if (clientState.has_user_purchased_tracks_since()) {
        answer.userPurchasedTracksSince = clientState.user_purchased_tracks_since();
    }
    if (clientState.has_total_track_count()) {
        answer.totalTrackCount = clientState.total_track_count();
    }
    return answer;
}

UpAuthAnswer ReadUpAuthAnswer(const UploadResponse& response) {
    UpAuthAnswer answer;
    // status is copied whatever the outcome; an absent auth_status reads as OK.
    answer.status = response.auth_status();
    // auth_error is checked first, so a reply with auth_error true and an OK status still counts
    // as AuthError.
    if (response.auth_error()) {
        answer.outcome = UpAuthOutcome::AuthError;
    } else if (!response.has_auth_status()) {
        answer.outcome = UpAuthOutcome::NoAuthStatus;
    } else if (response.auth_status() == UploadResponse::OK) {
        answer.outcome = UpAuthOutcome::Authorized;
    } else {
        answer.outcome = UpAuthOutcome::Refused;
    }
    return answer;
}

bool IsDeleteUploadRequestedConfirmed(const UploadResponse& response) {
    // There is no presence check: a missing auth_status reads as the OK default and counts as
    // confirmed.
    return response.auth_status() == UploadResponse::OK;
}
