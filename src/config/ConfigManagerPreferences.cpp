// The preference accessors of ConfigManager: one key per preference, read and written through the
// preference store.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "config/ConfigManager.h"

namespace {

// Music source, upload selection and scanning.
const char kMusicFilesSharing[] = "MusicFilesSharing";
// Every key text below is handed to the store as it stands, so changing a string's text points its
// accessors at a different stored entry and leaves the old one unread.
const char kSharedMusicFolders[] = "SharedMusicFolders";
// Holds a list even though the accessors use one path: SetMyMusicFolder writes a one-element list
// and GetMyMusicFolder takes the first element.
const char kMyMusicFolder[] = "MyMusicFolder";
const char kMusicFolderMountPoints[] = "MusicFolderMountPoints";
const char kFilterOutPodcasts[] = "FilterOutPodcasts";
const char kPlaylistsSharing[] = "PlaylistsSharing";
const char kPlaylistFiltering[] = "PlaylistFiltering";
const char kSelectedPlaylists[] = "SelectedPlaylists";
// The three parsed-playlist keys hold parallel lists that GetParsedPlaylists and
// SetParsedPlaylists read and write together under one mutex.
const char kParsedPlaylistNames[] = "ParsedPlaylistNames";
const char kParsedPlaylistExternalIds[] = "ParsedPlaylistExternalIds";
// Stored as a list of decimal texts, not as ints; GetParsedPlaylistCounts and
// SetParsedPlaylistCounts convert in each direction.
const char kParsedPlaylistCounts[] = "ParsedPlaylistCounts";
const char kManualSync[] = "ManualSync";
const char kFirstScanComplete[] = "FirstScanComplete";
const char kLastUploadTime[] = "LastUploadTime";
const char kITunesLibraryPath[] = "iTunesLibraryPath";
const char kITunesMusicFolderPath[] = "iTunesMusicFolderPath";
// Upload counters and estimates.
const char kMusicFilesUploaded[] = "MusicFilesUploaded";
const char kMusicFilesWithErrors[] = "MusicFilesWithErrors";
const char kCurrentBatchRevision[] = "CurrentBatchRevision";
const char kMusicEstimationStatus[] = "MusicEstimationStatus";
const char kMusicFileUnscannedEstimate[] = "MusicFileUnscannedEstimate";
const char kMusicCollectionStatus[] = "MusicCollectionStatus";
// Download state.
const char kExportMusic[] = "ExportMusic";
const char kDownloadMusic[] = "DownloadMusic";
const char kDownloadListToClear[] = "DownloadListToClear";
const char kDownloadPath[] = "DownloadPath";
const char kChoicesWaiting[] = "ChoicesWaiting";
const char kMusicTotalFilesToDownload[] = "MusicTotalFilesToDownload";
const char kMusicFilesDownloaded[] = "MusicFilesDownloaded";
const char kMusicFilesFailedToDownload[] = "MusicFilesFailedToDownload";
const char kDownloadFullFileBytesRemaining[] = "DownloadFullFileBytesRemaining";
// The incremental server tokens and last-download times below go through the 64-bit calls; reading
// them with GetInt would lose their upper bits.
const char kDownloadPurchasedIncrementalServerToken[] = "DownloadPurchasedIncrementalServerToken";
const char kDownloadAllIncrementalServerToken[] = "DownloadAllIncrementalServerToken";
const char kDownloadPurchasedLastDownloadTime[] = "DownloadPurchasedLastDownloadTime";
const char kDownloadAllLastDownloadTime[] = "DownloadAllLastDownloadTime";
const char kDownloadInProgressPurchasesOnly[] = "DownloadInProgressPurchasesOnly";
const char kDownloadInProgressIncremental[] = "DownloadInProgressIncremental";
const char kDownloadInProgressIncrementalServerToken[] = "DownloadInProgressIncrementalServerToken";
const char kDownloadInProgressLastDownloadTime[] = "DownloadInProgressLastDownloadTime";
const char kDownloadAllLocation[] = "DownloadAllLocation";
const char kDownloadAllLastPath[] = "DownloadAllLastPath";
const char kDownloadPurchasedLocation[] = "DownloadPurchasedLocation";
const char kDownloadPurchasedLastPath[] = "DownloadPurchasedLastPath";
const char kDownloadPurchasedAuto[] = "DownloadPurchasedAuto";
const char kPauseDownloadTimeout[] = "PauseDownloadTimeout";
// Account and sign-in.
const char kUsername[] = "Username";
const char kAccountSettings[] = "AccountSettings";
// These sign-in values, with kAccountSettings and kNetworkProxyPassword, go through the
// secure-string calls, while every other string key in this file uses plain GetString and
// SetString; keep each key's getter and setter on the same pair.
const char kCurrentSID[] = "CurrentSID";
const char kCurrentLSID[] = "CurrentLSID";
const char kCurrentAUTH[] = "CurrentAUTH";
const char kCurrentAccessToken[] = "CurrentAccessToken";
const char kCurrentRefreshToken[] = "CurrentRefreshToken";
const char kAccountAutologon[] = "AccountAutologon";
const char kComputerPrettyName[] = "ComputerPrettyName";
const char kARPAddress[] = "ARPAddress";
// Application.
const char kEnableCrashReporting[] = "EnableCrashReporting";
const char kEnableUiAutoStart[] = "EnableUiAutoStart";
const char kRestartPurpose[] = "RestartPurpose";
const char kRestartingForUpdate[] = "RestartingForUpdate";
const char kCommunicationProblems[] = "CommunicationProblems";
// Both bandwidth keys get a default in registerPreferenceDefaults and are read by the per-thread
// bandwidth calculation.
const char kUserAllowedBandwidthKbps[] = "UserAllowedBandwidthKbps";
const char kUserAllowedDownloadBandwidthKbps[] = "UserAllowedDownloadBandwidthKbps";
// Network.
const char kNetworkProxyEnabled[] = "NetworkProxyEnabled";
const char kNetworkProxyUsername[] = "NetworkProxyUsername";
const char kNetworkProxyPassword[] = "NetworkProxyPassword";
// The same key text is declared again in the proxy settings file; the two must stay equal, since
// registerPreferenceDefaults gives it a default here and loadProxySettings reads it there.
const char kNetworkProxyType[] = "NetworkProxyType";

// A decimal text as atoi reads it; a text that is not a number gives 0, one beyond the int range
// the nearest limit.
int TextToInt(const ZynUtf8String& text) {
    // strtoll reads base 10, skips leading white space and stops at the first non-digit, so
    // "12abc" gives 12 and a text with no digits gives 0; long long is wider than int, which is
    // why the checks below are needed.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // For example "3000000000" parses to 3000000000 and is clamped to 2147483647.
    if (value > 2147483647LL) {
        return 2147483647;
    }
    if (value < -2147483648LL) {
        // Written as a difference because the literal 2147483648 does not fit in int;
        // "-5000000000" gives -2147483648 here.
        return -2147483647 - 1;
    }
    return static_cast<int>(value);
}

}  // namespace

// Gives store-side defaults to seven keys; every other key read in this file gets whatever the
// store returns for an entry that was never set.
void ConfigManager::registerPreferenceDefaults() {
    _prefs->SetDefaultInt(kNetworkProxyType, 0);
    // With this default GetMusicFilesSharing returns -1 until a value has been written.
    _prefs->SetDefaultInt(kMusicFilesSharing, -1);
    _prefs->SetDefaultBool(kPlaylistsSharing, true);
    _prefs->SetDefaultBool(kEnableCrashReporting, true);
    _prefs->SetDefaultBool(kEnableUiAutoStart, true);
    // 0x7fffffff is the largest int, so an unset user limit never wins the minimum taken in
    // BandwidthKbpsPerThread; only the configured and policy caps then decide.
    _prefs->SetDefaultInt(kUserAllowedBandwidthKbps, 0x7fffffff);
    _prefs->SetDefaultInt(kUserAllowedDownloadBandwidthKbps, 0x7fffffff);
}

// Music source, upload selection and scanning.

int ConfigManager::GetMusicFilesSharing() { return _prefs->GetInt(kMusicFilesSharing); }
// Returns the store's result for the write; every setter in this file that returns bool passes
// that result on the same way.
bool ConfigManager::SetMusicFilesSharing(int value) { return _prefs->SetInt(kMusicFilesSharing, value); }

void ConfigManager::GetSharedMusicFolders(std::vector<ZynFilePath>& value) {
    // The caller's vector goes straight to the store; unlike GetParsedPlaylistCounts, nothing
    // clears it here first.
    _prefs->GetStringList(kSharedMusicFolders, value);
}
bool ConfigManager::SetSharedMusicFolders(const std::vector<ZynFilePath>& value) {
    return _prefs->SetStringList(kSharedMusicFolders, value);
}

void ConfigManager::GetMusicFolderMountPoints(std::vector<ZynFilePath>& value) {
    _prefs->GetStringList(kMusicFolderMountPoints, value);
}
bool ConfigManager::SetMusicFolderMountPoints(const std::vector<ZynFilePath>& value) {
    return _prefs->SetStringList(kMusicFolderMountPoints, value);
}

void ConfigManager::GetMyMusicFolder(ZynFilePath& value) {
    std::vector<ZynFilePath> folders;
    _prefs->GetStringList(kMyMusicFolder, folders);
    // With no stored list, or an empty one, the output path is cleared rather than left as the
    // caller passed it.
    if (folders.empty()) {
        value.clear();
    } else {
        // Any elements after the first are ignored.
        value = folders.front();
    }
}
// By-value form of the overload above, for callers that want a returned path.
ZynFilePath ConfigManager::GetMyMusicFolder() {
    ZynFilePath value;
    GetMyMusicFolder(value);
    return value;
}
bool ConfigManager::SetMyMusicFolder(const ZynFilePath& value) {
    // Wraps the path in a one-element list, so the list holds one entry even when the path is
    // empty, and a later GetMyMusicFolder returns this path.
    return _prefs->SetStringList(kMyMusicFolder, std::vector<ZynFilePath>{value});
}

bool ConfigManager::GetFilterOutPodcasts() { return _prefs->GetBool(kFilterOutPodcasts); }
bool ConfigManager::SetFilterOutPodcasts(bool value) { return _prefs->SetBool(kFilterOutPodcasts, value); }

// Its default of true comes from registerPreferenceDefaults.
bool ConfigManager::SetPlaylistsSharing(bool value) { return _prefs->SetBool(kPlaylistsSharing, value); }

bool ConfigManager::GetPlaylistFiltering() { return _prefs->GetBool(kPlaylistFiltering); }
bool ConfigManager::SetPlaylistFiltering(bool value) { return _prefs->SetBool(kPlaylistFiltering, value); }

void ConfigManager::GetSelectedPlaylists(std::vector<ZynFilePath>& value) {
    _prefs->GetStringList(kSelectedPlaylists, value);
}
bool ConfigManager::SetSelectedPlaylists(const std::vector<ZynFilePath>& value) {
    return _prefs->SetStringList(kSelectedPlaylists, value);
}

void ConfigManager::GetParsedPlaylists(std::vector<ZynFilePath>& names, std::vector<ZynFilePath>& ids,
                                       std::vector<int>& counts) {
    // Holding the same mutex as SetParsedPlaylists keeps this call's three reads from interleaving
    // with that method's three writes; the inner accessors take no lock themselves, so this
    // non-recursive mutex is locked only once.
    std::lock_guard<std::mutex> lock(_parsedPlaylistsMutex);
    GetParsedPlaylistNames(names);
    GetParsedPlaylistExternalIds(ids);
    GetParsedPlaylistCounts(counts);
}

bool ConfigManager::SetParsedPlaylists(const std::vector<ZynFilePath>& names, const std::vector<ZynFilePath>& ids,
                                       const std::vector<int>& counts) {
    std::lock_guard<std::mutex> lock(_parsedPlaylistsMutex);
    // Each result is kept in a named bool rather than chained with &&, so a failed write does not
    // stop the other lists from being written.
    const bool named = SetParsedPlaylistNames(names);
    const bool identified = SetParsedPlaylistExternalIds(ids);
    // SetParsedPlaylistCounts runs before the && chain is judged, so the counts are always
    // written; if only the names fail, ids and counts are still stored and the call returns false.
    return SetParsedPlaylistCounts(counts) && named && identified;
}

// The single-list accessors take no lock; use the combined pair when the three lists must stay in
// step.
void ConfigManager::GetParsedPlaylistNames(std::vector<ZynFilePath>& value) {
    _prefs->GetStringList(kParsedPlaylistNames, value);
}
bool ConfigManager::SetParsedPlaylistNames(const std::vector<ZynFilePath>& value) {
    return _prefs->SetStringList(kParsedPlaylistNames, value);
}

void ConfigManager::GetParsedPlaylistExternalIds(std::vector<ZynFilePath>& value) {
    _prefs->GetStringList(kParsedPlaylistExternalIds, value);
}
bool ConfigManager::SetParsedPlaylistExternalIds(const std::vector<ZynFilePath>& value) {
    return _prefs->SetStringList(kParsedPlaylistExternalIds, value);
}

void ConfigManager::GetParsedPlaylistCounts(std::vector<int>& value) {
    // Cleared first, so the output holds exactly one entry per stored text and nothing from the
    // caller.
    value.clear();
    std::vector<ZynFilePath> texts;
    _prefs->GetStringList(kParsedPlaylistCounts, texts);
    for (const ZynFilePath& text : texts) {
        // Each text goes through TextToInt: "12" gives 12, "abc" gives 0 and "3000000000" gives
        // 2147483647, so a damaged entry still yields one count rather than being dropped.
        value.push_back(TextToInt(ZynUtf8String(text)));
    }
}
bool ConfigManager::SetParsedPlaylistCounts(const std::vector<int>& value) {
    std::vector<ZynFilePath> texts;
    for (int count : value) {
        // Sixteen bytes hold the longest int text, "-2147483648", which is eleven characters plus
        // the terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%i", count);
        texts.push_back(ZynFilePath(ZynUtf8String(text)));
    }
    // The whole list is replaced in one store write; an empty vector stores an empty list.
    return _prefs->SetStringList(kParsedPlaylistCounts, texts);
}

bool ConfigManager::GetManualSync() { return _prefs->GetBool(kManualSync); }
bool ConfigManager::SetManualSync(bool value) { return _prefs->SetBool(kManualSync, value); }

bool ConfigManager::GetFirstScanComplete() { return _prefs->GetBool(kFirstScanComplete); }
bool ConfigManager::SetFirstScanComplete(bool value) { return _prefs->SetBool(kFirstScanComplete, value); }

int ConfigManager::GetLastUploadTime() { return _prefs->GetInt(kLastUploadTime); }
bool ConfigManager::SetLastUploadTime(int value) { return _prefs->SetInt(kLastUploadTime, value); }

void ConfigManager::GetITunesLibraryPath(ZynUtf8String& value) { _prefs->GetString(kITunesLibraryPath, value); }
// By-value form of the overload above.
ZynUtf8String ConfigManager::GetITunesLibraryPath() {
    ZynUtf8String value;
    GetITunesLibraryPath(value);
    return value;
}
bool ConfigManager::SetITunesLibraryPath(const ZynUtf8String& value) {
    return _prefs->SetString(kITunesLibraryPath, value);
}

void ConfigManager::GetITunesMusicFolderPath(ZynUtf8String& value) { _prefs->GetString(kITunesMusicFolderPath, value); }
bool ConfigManager::SetITunesMusicFolderPath(const ZynUtf8String& value) {
    return _prefs->SetString(kITunesMusicFolderPath, value);
}

// Upload counters and estimates.

int ConfigManager::GetMusicFilesUploaded() {
    // All three counters share one recursive mutex, so a thread that already holds it can call
    // these accessors again without deadlock.
    std::lock_guard<std::recursive_mutex> lock(_countersMutex);
    return _prefs->GetInt(kMusicFilesUploaded);
}
// Counted again at every song's end and when the library opens: the store may hold a change back.
bool ConfigManager::SetMusicFilesUploaded(int value) {
    std::lock_guard<std::recursive_mutex> lock(_countersMutex);
    return _prefs->SetEstimateInt(kMusicFilesUploaded, value);
}

int ConfigManager::GetMusicFilesWithErrors() {
    std::lock_guard<std::recursive_mutex> lock(_countersMutex);
    return _prefs->GetInt(kMusicFilesWithErrors);
}
bool ConfigManager::SetMusicFilesWithErrors(int value) {
    std::lock_guard<std::recursive_mutex> lock(_countersMutex);
    return _prefs->SetEstimateInt(kMusicFilesWithErrors, value);
}

int ConfigManager::GetCurrentBatchRevision() {
    std::lock_guard<std::recursive_mutex> lock(_countersMutex);
    return _prefs->GetInt(kCurrentBatchRevision);
}
// Takes the same counter lock but writes with plain SetInt, not the estimate write used for the
// two counts above.
bool ConfigManager::SetCurrentBatchRevision(int value) {
    std::lock_guard<std::recursive_mutex> lock(_countersMutex);
    return _prefs->SetInt(kCurrentBatchRevision, value);
}

int ConfigManager::GetMusicEstimationStatus() { return _prefs->GetInt(kMusicEstimationStatus); }
// The three counts of the counter refresh are made again at every pass: their store may hold a
// change back rather than write the preference file at once each time.
bool ConfigManager::SetMusicEstimationStatus(int value) {
    return _prefs->SetEstimateInt(kMusicEstimationStatus, value);
}

int ConfigManager::GetMusicFileUnscannedEstimate() { return _prefs->GetInt(kMusicFileUnscannedEstimate); }
bool ConfigManager::SetMusicFileUnscannedEstimate(int value) {
    return _prefs->SetEstimateInt(kMusicFileUnscannedEstimate, value);
}

bool ConfigManager::SetMusicCollectionStatus(int value) {
    return _prefs->SetEstimateInt(kMusicCollectionStatus, value);
}

// Download state.

bool ConfigManager::GetExportMusic() { return _prefs->GetBool(kExportMusic); }
bool ConfigManager::SetExportMusic(bool value) { return _prefs->SetBool(kExportMusic, value); }

bool ConfigManager::GetDownloadMusic() { return _prefs->GetBool(kDownloadMusic); }
bool ConfigManager::SetDownloadMusic(bool value) { return _prefs->SetBool(kDownloadMusic, value); }

bool ConfigManager::GetDownloadListToClear() { return _prefs->GetBool(kDownloadListToClear); }
bool ConfigManager::SetDownloadListToClear(bool value) { return _prefs->SetBool(kDownloadListToClear, value); }

void ConfigManager::GetChoicesWaiting(ZynUtf8String& value) { _prefs->GetString(kChoicesWaiting, value); }
bool ConfigManager::SetChoicesWaiting(const ZynUtf8String& value) { return _prefs->SetString(kChoicesWaiting, value); }

void ConfigManager::GetDownloadPath(ZynUtf8String& value) { _prefs->GetString(kDownloadPath, value); }
bool ConfigManager::SetDownloadPath(const ZynUtf8String& value) { return _prefs->SetString(kDownloadPath, value); }

// The download counts use the estimate write like the upload counters but take no counter mutex.
int ConfigManager::GetMusicTotalFilesToDownload() { return _prefs->GetInt(kMusicTotalFilesToDownload); }
bool ConfigManager::SetMusicTotalFilesToDownload(int value) {
    return _prefs->SetEstimateInt(kMusicTotalFilesToDownload, value);
}

int ConfigManager::GetMusicFilesDownloaded() { return _prefs->GetInt(kMusicFilesDownloaded); }
bool ConfigManager::SetMusicFilesDownloaded(int value) { return _prefs->SetEstimateInt(kMusicFilesDownloaded, value); }

int ConfigManager::GetMusicFilesFailedToDownload() { return _prefs->GetInt(kMusicFilesFailedToDownload); }
bool ConfigManager::SetMusicFilesFailedToDownload(int value) {
    return _prefs->SetEstimateInt(kMusicFilesFailedToDownload, value);
}

// Bytes remaining use the 64-bit estimate write, since a byte total can exceed the int range.
bool ConfigManager::SetDownloadFullFileBytesRemaining(int64_t value) {
    return _prefs->SetEstimateInt64(kDownloadFullFileBytesRemaining, value);
}

int64_t ConfigManager::GetDownloadPurchasedIncrementalServerToken() {
    return _prefs->GetInt64(kDownloadPurchasedIncrementalServerToken);
}
bool ConfigManager::SetDownloadPurchasedIncrementalServerToken(int64_t value) {
    return _prefs->SetInt64(kDownloadPurchasedIncrementalServerToken, value);
}

int64_t ConfigManager::GetDownloadAllIncrementalServerToken() {
    return _prefs->GetInt64(kDownloadAllIncrementalServerToken);
}
bool ConfigManager::SetDownloadAllIncrementalServerToken(int64_t value) {
    return _prefs->SetInt64(kDownloadAllIncrementalServerToken, value);
}

int64_t ConfigManager::GetDownloadPurchasedLastDownloadTime() {
    return _prefs->GetInt64(kDownloadPurchasedLastDownloadTime);
}
bool ConfigManager::SetDownloadPurchasedLastDownloadTime(int64_t value) {
    return _prefs->SetInt64(kDownloadPurchasedLastDownloadTime, value);
}

int64_t ConfigManager::GetDownloadAllLastDownloadTime() { return _prefs->GetInt64(kDownloadAllLastDownloadTime); }
bool ConfigManager::SetDownloadAllLastDownloadTime(int64_t value) {
    return _prefs->SetInt64(kDownloadAllLastDownloadTime, value);
}

bool ConfigManager::GetDownloadInProgressPurchasesOnly() { return _prefs->GetBool(kDownloadInProgressPurchasesOnly); }
bool ConfigManager::SetDownloadInProgressPurchasesOnly(bool value) {
    return _prefs->SetBool(kDownloadInProgressPurchasesOnly, value);
}

bool ConfigManager::GetDownloadInProgressIncremental() { return _prefs->GetBool(kDownloadInProgressIncremental); }
bool ConfigManager::SetDownloadInProgressIncremental(bool value) {
    return _prefs->SetBool(kDownloadInProgressIncremental, value);
}

// The in-progress token and time have keys of their own beside the purchased and all variants;
// nothing in these accessors copies between them.
int64_t ConfigManager::GetDownloadInProgressIncrementalServerToken() {
    return _prefs->GetInt64(kDownloadInProgressIncrementalServerToken);
}
bool ConfigManager::SetDownloadInProgressIncrementalServerToken(int64_t value) {
    return _prefs->SetInt64(kDownloadInProgressIncrementalServerToken, value);
}

int64_t ConfigManager::GetDownloadInProgressLastDownloadTime() {
    return _prefs->GetInt64(kDownloadInProgressLastDownloadTime);
}
bool ConfigManager::SetDownloadInProgressLastDownloadTime(int64_t value) {
    return _prefs->SetInt64(kDownloadInProgressLastDownloadTime, value);
}

int ConfigManager::GetDownloadAllLocation() { return _prefs->GetInt(kDownloadAllLocation); }
bool ConfigManager::SetDownloadAllLocation(int value) { return _prefs->SetInt(kDownloadAllLocation, value); }

void ConfigManager::GetDownloadAllLastPath(ZynUtf8String& value) { _prefs->GetString(kDownloadAllLastPath, value); }
bool ConfigManager::SetDownloadAllLastPath(const ZynUtf8String& value) {
    return _prefs->SetString(kDownloadAllLastPath, value);
}

int ConfigManager::GetDownloadPurchasedLocation() { return _prefs->GetInt(kDownloadPurchasedLocation); }
bool ConfigManager::SetDownloadPurchasedLocation(int value) {
    return _prefs->SetInt(kDownloadPurchasedLocation, value);
}

void ConfigManager::GetDownloadPurchasedLastPath(ZynUtf8String& value) {
    _prefs->GetString(kDownloadPurchasedLastPath, value);
}
bool ConfigManager::SetDownloadPurchasedLastPath(const ZynUtf8String& value) {
    return _prefs->SetString(kDownloadPurchasedLastPath, value);
}

bool ConfigManager::GetDownloadPurchasedAuto() { return _prefs->GetBool(kDownloadPurchasedAuto); }
bool ConfigManager::SetDownloadPurchasedAuto(bool value) { return _prefs->SetBool(kDownloadPurchasedAuto, value); }

// The download pause lives in the preferences, while the upload pause is an in-memory value kept
// under the run-state mutex.
int ConfigManager::GetPauseDownloadTimeout() { return _prefs->GetInt(kPauseDownloadTimeout); }
bool ConfigManager::SetPauseDownloadTimeout(int value) { return _prefs->SetInt(kPauseDownloadTimeout, value); }

// Account and sign-in.

void ConfigManager::GetUsername(ZynUtf8String& value) { _prefs->GetString(kUsername, value); }
bool ConfigManager::SetUsername(const ZynUtf8String& value) { return _prefs->SetString(kUsername, value); }

// Read and written only through the secure-string calls.
void ConfigManager::GetAccountSettings(ZynUtf8String& value) { _prefs->GetSecureString(kAccountSettings, value); }
bool ConfigManager::SetAccountSettings(const ZynUtf8String& value) {
    return _prefs->SetSecureString(kAccountSettings, value);
}

void ConfigManager::GetCurrentSID(ZynUtf8String& value) { _prefs->GetSecureString(kCurrentSID, value); }
bool ConfigManager::SetCurrentSID(const ZynUtf8String& value) { return _prefs->SetSecureString(kCurrentSID, value); }

bool ConfigManager::SetCurrentLSID(const ZynUtf8String& value) { return _prefs->SetSecureString(kCurrentLSID, value); }

void ConfigManager::GetCurrentAUTH(ZynUtf8String& value) { _prefs->GetSecureString(kCurrentAUTH, value); }
bool ConfigManager::SetCurrentAUTH(const ZynUtf8String& value) { return _prefs->SetSecureString(kCurrentAUTH, value); }

void ConfigManager::GetCurrentAccessToken(ZynUtf8String& value) { _prefs->GetSecureString(kCurrentAccessToken, value); }
bool ConfigManager::SetCurrentAccessToken(const ZynUtf8String& value) {
    return _prefs->SetSecureString(kCurrentAccessToken, value);
}

void ConfigManager::GetCurrentRefreshToken(ZynUtf8String& value) {
    _prefs->GetSecureString(kCurrentRefreshToken, value);
}
bool ConfigManager::SetCurrentRefreshToken(const ZynUtf8String& value) {
    return _prefs->SetSecureString(kCurrentRefreshToken, value);
}

// Kept as an int, not a bool, so more than two values can be stored.
int ConfigManager::GetAccountAutologon() { return _prefs->GetInt(kAccountAutologon); }
bool ConfigManager::SetAccountAutologon(int value) { return _prefs->SetInt(kAccountAutologon, value); }

void ConfigManager::GetComputerPrettyName(ZynUtf8String& value) {
    _prefs->GetString(kComputerPrettyName, value);
    // An empty stored name falls back to _machineIdentifier; the fallback is returned but not
    // written back, so the stored entry stays empty.
    if (value.isEmpty()) {
        value = _machineIdentifier;
    }
}
bool ConfigManager::SetComputerPrettyName(const ZynUtf8String& value) {
    return _prefs->SetString(kComputerPrettyName, value);
}

bool ConfigManager::GetARPAddress(std::string& value) {
    ZynUtf8String stored;
    _prefs->GetString(kARPAddress, stored);
    if (stored.isEmpty()) {
        // Returns false and leaves the caller's string untouched when no address is stored; an
        // empty stored address is treated the same as none.
        return false;
    }
    // Copied out as a std::string only after the emptiness check.
    value = stored.str();
    return true;
}
// Takes a raw C string and wraps it in a ZynUtf8String before writing.
bool ConfigManager::SetARPAddress(const char* value) { return _prefs->SetString(kARPAddress, ZynUtf8String(value)); }

// Application.

bool ConfigManager::GetEnableCrashReporting() { return _prefs->GetBool(kEnableCrashReporting); }
bool ConfigManager::SetEnableCrashReporting(bool value) { return _prefs->SetBool(kEnableCrashReporting, value); }

bool ConfigManager::GetEnableUiAutoStart() { return _prefs->GetBool(kEnableUiAutoStart); }
bool ConfigManager::SetEnableUiAutoStart(bool value) { return _prefs->SetBool(kEnableUiAutoStart, value); }

int ConfigManager::GetRestartPurpose() { return _prefs->GetInt(kRestartPurpose); }
// Takes no value and always writes 0, so GetRestartPurpose returns 0 after this call.
bool ConfigManager::SetRestartPurpose() { return _prefs->SetInt(kRestartPurpose, 0); }

bool ConfigManager::GetRestartingForUpdate() { return _prefs->GetBool(kRestartingForUpdate); }
bool ConfigManager::SetRestartingForUpdate(bool value) { return _prefs->SetBool(kRestartingForUpdate, value); }

bool ConfigManager::GetCommunicationProblems() { return _prefs->GetBool(kCommunicationProblems); }
bool ConfigManager::SetCommunicationProblems(bool value) { return _prefs->SetBool(kCommunicationProblems, value); }

// Read by GetUploadBandwidthKbpsPerThread as the user term of the minimum.
int ConfigManager::GetUserAllowedBandwidthKbps() { return _prefs->GetInt(kUserAllowedBandwidthKbps); }
bool ConfigManager::SetUserAllowedBandwidthKbps(int value) { return _prefs->SetInt(kUserAllowedBandwidthKbps, value); }

// Read by GetDownloadBandwidthKbpsPerThread; its default is the largest int from
// registerPreferenceDefaults.
int ConfigManager::GetUserAllowedDownloadBandwidthKbps() { return _prefs->GetInt(kUserAllowedDownloadBandwidthKbps); }

// Network.

bool ConfigManager::GetNetworkProxyEnabled() { return _prefs->GetBool(kNetworkProxyEnabled); }
// Kept apart from NetworkProxyType, which decides what loadProxySettings loads; nothing in this
// file ties the two together.
bool ConfigManager::SetNetworkProxyEnabled(bool value) { return _prefs->SetBool(kNetworkProxyEnabled, value); }

void ConfigManager::GetNetworkProxyUsername(ZynUtf8String& value) { _prefs->GetString(kNetworkProxyUsername, value); }
bool ConfigManager::SetNetworkProxyUsername(const ZynUtf8String& value) {
    return _prefs->SetString(kNetworkProxyUsername, value);
}

// The proxy password uses the secure-string calls while the proxy username above uses plain
// strings.
void ConfigManager::GetNetworkProxyPassword(ZynUtf8String& value) {
    _prefs->GetSecureString(kNetworkProxyPassword, value);
}
bool ConfigManager::SetNetworkProxyPassword(const ZynUtf8String& value) {
    return _prefs->SetSecureString(kNetworkProxyPassword, value);
}
