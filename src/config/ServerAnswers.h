// The service's answers that the configuration keeps as run-time values, as plain values: the
// client policy that may come with any reply of the uploader protocol, and the client-state answer.
// The protocol layer reads them out of the replies; ConfigManager stores them.
#pragma once

#include <cstdint>
#include <optional>

// The service's instructions to the uploader. Each optional holds the field when the reply carried
// it; flags read false when absent.
struct ServerPolicy {
    bool abort = false;  // present and true
    std::optional<int32_t> uploadCapKbps;
    std::optional<int32_t> downloadCapKbps;
    bool pauseGiven = false;  // pause_uploads or pause_downloads present
    bool pauseUploads = false;
    bool pauseDownloads = false;
    std::optional<int32_t> retryInMinutes;
};

// What applying a policy left for the caller to do.
struct ServerPolicyOutcome {
    bool aborted = false;        // the service said abort: both pauses are 60 s, nothing else applied
    bool uploadsPaused = false;  // uploads pause for pauseSeconds
    int pauseSeconds = 0;        // the pause that the policy gave, 0 to INT_MAX
};

// The account's limits and counts; each optional holds the field when the reply carried it.
struct ClientStateAnswer {
    std::optional<int64_t> lockerTrackLimit;
    std::optional<int64_t> userSongsInLocker;
    std::optional<int32_t> trackSizeLimitInMb;
    std::optional<int64_t> userPurchasedTracksSince;
    std::optional<int64_t> totalTrackCount;
};
