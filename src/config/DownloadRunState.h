// Two preferences of the download runs beside ConfigManager's:
// - "DownloadListTakenOver": a new run took over the list of a cancelled one that could not be
//   cleared; its tracks already stored or failed are queued again before the run is served, so
//   that the run counts them as its own (found in their place, or fetched) and says what was there.
// - "DownloadFoldersMade": the download folders runs made (or first used), each with its mount
//   height then (DownloadFileClient::MountHeight), one "<height> <path>" a line, the latest first,
//   at most kFoldersKept. A start or a new run tells by it a folder that is gone, or whose disk was
//   unplugged and left its bare mount point, from one never made: such a folder is waited for,
//   never made anew.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config/ConfigManager.h"
#include "config/UserPreferences.h"

namespace download_run {

inline constexpr char kDownloadListTakenOver[] = "DownloadListTakenOver";
inline constexpr char kDownloadFoldersMade[] = "DownloadFoldersMade";
inline constexpr int kFoldersKept = 8;

inline bool GetListTakenOver(ConfigManager& config) {
    return config._prefs->GetBool(ZynUtf8String(kDownloadListTakenOver));
}

inline bool SetListTakenOver(ConfigManager& config, bool value) {
    return config._prefs->SetBool(ZynUtf8String(kDownloadListTakenOver), value);
}

// The remembered folders, the latest first, as (height, path).
inline std::vector<std::pair<int, std::string>> FoldersMade(ConfigManager& config) {
    ZynUtf8String stored;
    config._prefs->GetString(ZynUtf8String(kDownloadFoldersMade), stored);
    const std::string lines = stored.str();
    std::vector<std::pair<int, std::string>> folders;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end;
        const size_t space = lines.find(' ', start);
        if (space < end) {
            folders.emplace_back(std::atoi(lines.substr(start, space - start).c_str()),
                                 lines.substr(space + 1, end - space - 1));
        }
        start = end + 1;
    }
    return folders;
}

// The mount height the folder had when a run made it, or -1 when no run did.
inline int FolderMadeHeight(ConfigManager& config, const std::string& folder) {
    for (const auto& [height, path] : FoldersMade(config)) {
        if (path == folder) {
            return height;
        }
    }
    return -1;
}

// Remembers the folder with its mount height, in front of the others (a path that cannot stand on
// a line of its own is not kept).
inline bool RememberFolderMade(ConfigManager& config, const std::string& folder, int height) {
    if (folder.empty() || folder.find('\n') != std::string::npos || height < 0) {
        return false;
    }
    std::string kept = std::to_string(height) + " " + folder;
    int count = 1;
    for (const auto& [otherHeight, path] : FoldersMade(config)) {
        if (path != folder && count < kFoldersKept) {
            kept += "\n" + std::to_string(otherHeight) + " " + path;
            ++count;
        }
    }
    return config._prefs->SetString(ZynUtf8String(kDownloadFoldersMade), ZynUtf8String(kept));
}

}  // namespace download_run
