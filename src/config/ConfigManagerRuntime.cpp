// The run-time service values of ConfigManager.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"

namespace {

// The pause, in seconds, that ApplyServerPolicy sets for both uploads and downloads when the
// server asks to abort.
constexpr int kAbortPauseSeconds = 60;
// Policy caps used from ResetRunTimeValues until a server policy sets others.
constexpr int kInitialPolicyUploadBandwidthKbps = 10000;
constexpr int kInitialPolicyDownloadBandwidthKbps = 20000;
// Limits written by SetDefaultClientLimits when no server answer is applied.
constexpr int64_t kDefaultLockerTrackLimit = 20000;
constexpr int kDefaultTrackSizeLimitInMb = 1000;
// 1024 × 1024 bytes, used to turn the megabyte limit into bytes.
constexpr int64_t kBytesPerMb = 1048576;

}  // namespace

// Counters and pauses go back to zero and both policy caps to their initial values; the download
// pause is reset through its preference, so that zero is also written to the store.
void ConfigManager::ResetRunTimeValues() {
    SetScanAddedCount(0);
    SetScanFailureCount(0);
    SetPauseUploadTimeout(0);
    SetPauseDownloadTimeout(0);
    SetPolicyUploadBandwidthKbps(kInitialPolicyUploadBandwidthKbps);
    SetPolicyDownloadBandwidthKbps(kInitialPolicyDownloadBandwidthKbps);
}

// ---------------------------------------------------------------------------------------------
// Scan counters
// ---------------------------------------------------------------------------------------------

void ConfigManager::SetScanAddedCount(int value) {
    // Relaxed order is enough because only the count itself is read, not other data published with
    // it.
    _scanAddedCount.store(value, std::memory_order_relaxed);
}

int ConfigManager::GetScanFailureCount() {
    return _scanFailureCount.load(std::memory_order_relaxed);
}

void ConfigManager::SetScanFailureCount(int value) {
    _scanFailureCount.store(value, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Run state
// ---------------------------------------------------------------------------------------------

std::string ConfigManager::GetLibraryOpenProblem() {
    // The run-state values share one recursive mutex, so a thread holding it may call another
    // run-state accessor.
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    return _libraryOpenProblem;
}

void ConfigManager::SetLibraryOpenProblem(const std::string& problem, int32_t cause) {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    // Problem text and cause change under one lock; each getter reads only one of them, so reading
    // both takes two separate locks.
    _libraryOpenProblem = problem;
    _libraryOpenCause = cause;
}

int32_t ConfigManager::GetLibraryOpenCause() {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    return _libraryOpenCause;
}

bool ConfigManager::GetPlayerLibraryUnreadable() {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    return _playerLibraryUnreadable;
}

void ConfigManager::SetPlayerLibraryUnreadable(bool unreadable) {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    _playerLibraryUnreadable = unreadable;
}

std::string ConfigManager::GetDownloadDiskFullFolder() {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    return _downloadDiskFullFolder;
}

void ConfigManager::SetDownloadDiskFullFolder(const std::string& folder) {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    _downloadDiskFullFolder = folder;
}

ConfigManager::DownloadFolderProblem ConfigManager::GetDownloadFolderProblem() {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    return _downloadFolderProblem;
}

void ConfigManager::SetDownloadFolderProblem(DownloadFolderProblem problem) {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    _downloadFolderProblem = problem;
}

std::vector<std::string> ConfigManager::GetDownloadsLeftHidden() {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    // Returns a copy, so the caller can walk it while other threads add paths.
    return _downloadsLeftHidden;
}

void ConfigManager::AddDownloadLeftHidden(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    // A path already in the list is not added again; the search is linear and the order of first
    // addition is kept.
    if (std::find(_downloadsLeftHidden.begin(), _downloadsLeftHidden.end(), path) == _downloadsLeftHidden.end()) {
        _downloadsLeftHidden.push_back(path);
    }
}

int ConfigManager::GetPauseUploadTimeout() {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    return _pauseUploadTimeout;
}

bool ConfigManager::SetPauseUploadTimeout(int seconds) {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    // In-memory only and always reports success, unlike the download pause, which is a stored
    // preference.
    _pauseUploadTimeout = seconds;
    return true;
}

int ConfigManager::GetNetworkReachableTime() {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    return _networkReachableTime;
}

bool ConfigManager::SetNetworkReachableTime(int time) {
    std::lock_guard<std::recursive_mutex> lock(_runStateMutex);
    _networkReachableTime = time;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bandwidth
// ---------------------------------------------------------------------------------------------

int ConfigManager::GetPolicyUploadBandwidthKbps() {
    // The policy caps and client limits share the server-state recursive mutex, separate from the
    // run-state mutex.
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    return _policyUploadBandwidthKbps;
}

bool ConfigManager::SetPolicyUploadBandwidthKbps(int kbps) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _policyUploadBandwidthKbps = kbps;
    return true;
}

int ConfigManager::GetPolicyDownloadBandwidthKbps() {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    return _policyDownloadBandwidthKbps;
}

bool ConfigManager::SetPolicyDownloadBandwidthKbps(int kbps) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _policyDownloadBandwidthKbps = kbps;
    return true;
}

unsigned int ConfigManager::BandwidthKbpsPerThread(uint32_t configuredKbps, int policyKbps, int userKbps,
                                                   uint32_t threads) {
    // Both int terms are cast to unsigned, so a negative value becomes one above 2147483647 and
    // never wins the minimum.
    uint32_t kbps = std::min(configuredKbps, static_cast<uint32_t>(policyKbps));
    kbps = std::min(kbps, static_cast<uint32_t>(userKbps));
    // A real cap shared by more threads than it has kbps still limits each of them (0 is no cap).
    return kbps == 0 ? 0 : std::max(kbps / std::max<uint32_t>(threads, 1), 1u);
}

unsigned int ConfigManager::GetUploadBandwidthKbpsPerThread() {
    // Each term is read under its own lock; the config.xml values no longer change after start-up.
    const int policy = GetPolicyUploadBandwidthKbps();
    const int user = GetUserAllowedBandwidthKbps();
    return BandwidthKbpsPerThread(_configXml.ServerConfig.MaxUploadBandwidthKbps, policy, user,
                                  _configXml.ServerConfig.MusicUploadThreads);
}

unsigned int ConfigManager::GetDownloadBandwidthKbpsPerThread() {
    // Same steps as the upload path, with the download policy cap, the download user preference
    // and the download thread count.
    const int policy = GetPolicyDownloadBandwidthKbps();
    const int user = GetUserAllowedDownloadBandwidthKbps();
    return BandwidthKbpsPerThread(_configXml.ServerConfig.MaxDownloadBandwidthKbps, policy, user,
                                  _configXml.ServerConfig.MusicDownloadThreads);
}

// ---------------------------------------------------------------------------------------------
// Client limits
// ---------------------------------------------------------------------------------------------

int64_t ConfigManager::GetLockerTrackLimit() {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    return _lockerTrackLimit;
}

bool ConfigManager::SetLockerTrackLimit(int64_t value) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _lockerTrackLimit = value;
    return true;
}

int ConfigManager::GetTrackSizeLimitInMb() {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    return _trackSizeLimitInMb;
}

bool ConfigManager::SetTrackSizeLimitInMb(int value) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _trackSizeLimitInMb = value;
    return true;
}

// The megabyte value is widened to 64 bits before the multiply: the default 1000 gives 1048576000,
// and 4096 gives 4294967296, which would not fit in an int.
int64_t ConfigManager::GetTrackSizeLimitInBytes() { return int64_t{GetTrackSizeLimitInMb()} * kBytesPerMb; }

int64_t ConfigManager::GetUserSongsInLocker() {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    return _userSongsInLocker;
}

bool ConfigManager::SetUserSongsInLocker(int64_t value) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _userSongsInLocker = value;
    return true;
}

int64_t ConfigManager::GetUserPurchasedTracksSince() {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    return _userPurchasedTracksSince;
}

bool ConfigManager::SetUserPurchasedTracksSince(int64_t value) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _userPurchasedTracksSince = value;
    return true;
}

int64_t ConfigManager::GetTotalTrackCount() {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    return _totalTrackCount;
}

bool ConfigManager::SetTotalTrackCount(int64_t value) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _totalTrackCount = value;
    return true;
}

void ConfigManager::StoreClientState(const ClientStateAnswer& answer) {
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    // Each limit the answer lacks keeps its current value.
    if (answer.lockerTrackLimit) {
        _lockerTrackLimit = *answer.lockerTrackLimit;
    }
    if (answer.trackSizeLimitInMb) {
        _trackSizeLimitInMb = *answer.trackSizeLimitInMb;
    }
    if (answer.userSongsInLocker) {
        _userSongsInLocker = *answer.userSongsInLocker;
    }
    if (answer.userPurchasedTracksSince) {
        _userPurchasedTracksSince = *answer.userPurchasedTracksSince;
    }
    // Without a total in the answer, the total falls back to the songs-in-locker value after the
    // update above, so with only userSongsInLocker = 500 given the total becomes 500.
    _totalTrackCount = answer.totalTrackCount ? *answer.totalTrackCount : _userSongsInLocker;
}

void ConfigManager::SetDefaultClientLimits() {
    // Read before taking the server-state mutex: the counter has a mutex of its own.
    const int64_t uploaded = GetMusicFilesUploaded();
    std::lock_guard<std::recursive_mutex> lock(_serverStateMutex);
    _lockerTrackLimit = kDefaultLockerTrackLimit;
    // The uploaded counter stands in for both the songs in locker and the total until a server
    // answer is stored.
    _userSongsInLocker = uploaded;
    _totalTrackCount = uploaded;
    _userPurchasedTracksSince = 0;
    _trackSizeLimitInMb = kDefaultTrackSizeLimitInMb;
}

// ---------------------------------------------------------------------------------------------
// Server policy
// ---------------------------------------------------------------------------------------------

int ConfigManager::PolicyPauseSeconds(const std::optional<int32_t>& retryInMinutes) {
    // A missing, zero or negative retry means no pause.
    if (!retryInMinutes || *retryInMinutes <= 0) {
        return 0;
    }
    // INT_MAX / 60 is 35791394; any larger minute count would overflow when multiplied, so it is
    // clamped to INT_MAX.
    if (*retryInMinutes > INT_MAX / 60) {
        return INT_MAX;
    }
    // Example: 5 minutes gives 300 seconds.
    return *retryInMinutes * 60;
}

void ConfigManager::ApplyPolicyBandwidthCaps(const ServerPolicy& policy) {
    // Only a positive cap that differs from the current one is applied, so a missing or zero cap
    // keeps the cap in force and the trace appears only on a change.
    if (policy.uploadCapKbps && *policy.uploadCapKbps > 0 && *policy.uploadCapKbps != GetPolicyUploadBandwidthKbps()) {
        ZYN_TRACE(TRACE_INFO, "Server Policy set to limit upload bandwidth to %d kbps", *policy.uploadCapKbps);
        SetPolicyUploadBandwidthKbps(*policy.uploadCapKbps);
    }
    if (policy.downloadCapKbps && *policy.downloadCapKbps > 0 &&
        *policy.downloadCapKbps != GetPolicyDownloadBandwidthKbps()) {
        ZYN_TRACE(TRACE_INFO, "Server Policy set to limit download bandwidth to %d kbps", *policy.downloadCapKbps);
        SetPolicyDownloadBandwidthKbps(*policy.downloadCapKbps);
    }
}

ServerPolicyOutcome ConfigManager::ApplyServerPolicy(const ServerPolicy& policy) {
    ServerPolicyOutcome outcome;
    // Abort pauses both directions for kAbortPauseSeconds and returns at once, before the
    // bandwidth caps are looked at.
    if (policy.abort) {
        ZYN_TRACE(TRACE_INFO, "%s", "Server Policy set to ABORT");
        SetPauseUploadTimeout(kAbortPauseSeconds);
        SetPauseDownloadTimeout(kAbortPauseSeconds);
        outcome.aborted = true;
        return outcome;
    }

    // Caps are applied whether or not the policy gives a pause.
    ApplyPolicyBandwidthCaps(policy);

    if (!policy.pauseGiven) {
        // Without a pause in the policy, the current pause timeouts are left as they are.
        return outcome;
    }
    if (!policy.retryInMinutes) {
        // Only traced; the method goes on, and PolicyPauseSeconds then gives 0 for the missing
        // retry.
        TRACE_ASSERT_FAILED("clientPolicy.has_retry_in_minutes()");
    }
    // The same seconds value serves both directions and is returned in the outcome.
    const int seconds = PolicyPauseSeconds(policy.retryInMinutes);
    outcome.pauseSeconds = seconds;

    if (policy.pauseUploads) {
        // Writes only on a change; for downloads the same check below saves a preference write.
        if (GetPauseUploadTimeout() != seconds) {
            SetPauseUploadTimeout(seconds);
        }
        ZYN_TRACE(TRACE_INFO, "Server Policy set to pause uploads for %s",
                  StringUtils::CountOf(seconds, "second", "seconds").c_str());
        // Only the upload pause is recorded as a flag in the outcome.
        outcome.uploadsPaused = true;
    } else {
        // A policy that gives a pause but not for uploads clears any upload pause in force.
        SetPauseUploadTimeout(0);
    }

    if (policy.pauseDownloads) {
        if (GetPauseDownloadTimeout() != seconds) {
            SetPauseDownloadTimeout(seconds);
        }
        ZYN_TRACE(TRACE_INFO, "Server Policy set to pause downloads for %s",
                  StringUtils::CountOf(seconds, "second", "seconds").c_str());
    } else {
        // Likewise a download pause in force is cleared, through its stored preference.
        SetPauseDownloadTimeout(0);
    }
    return outcome;
}
