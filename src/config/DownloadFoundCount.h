// The download counter beside ConfigManager's four: of the songs a download run counts as
// downloaded, those it found in the download folder as an earlier run left them (not fetched). The
// database stores it with the others (FileDatabase::StoreDownloadCounters); the Download tab's end
// text reads it.
#pragma once

#include "config/ConfigManager.h"
#include "config/UserPreferences.h"

namespace download_counters {

inline constexpr char kMusicFilesAlreadyThere[] = "MusicFilesAlreadyThere";

inline int GetMusicFilesAlreadyThere(ConfigManager& config) {
    return config._prefs->GetInt(ZynUtf8String(kMusicFilesAlreadyThere));
}

inline bool SetMusicFilesAlreadyThere(ConfigManager& config, int value) {
    return config._prefs->SetEstimateInt(ZynUtf8String(kMusicFilesAlreadyThere), value);
}

}  // namespace download_counters
