#include "ui/common/UploadCounts.h"

#include <QObject>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/Trace.h"
#include "base/ZynString.h"
#include "config/ConfigManager.h"

namespace {

int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

std::string Utf8(const ZynFilePath& path) { return ZynUtf8String(path).str(); }

}  // namespace

QString getSongCountLabel(int count, bool newSongs) {
    if (newSongs) {
        if (count == 0) {
            //: Count of new songs when there are none
            return QObject::tr("0 new songs");
        }
        if (count == 1) {
            //: Count of new songs when there is exactly one
            return QObject::tr("1 new song");
        }
        //: Count of new songs; %L1 is the number
        return QObject::tr("%L1 new songs").arg(count);
    }
    if (count == 0) {
        //: Count of songs when there are none
        return QObject::tr("0 songs");
    }
    if (count == 1) {
        //: Count of songs when there is exactly one
        return QObject::tr("1 song");
    }
    //: Count of songs; %L1 is the number
    return QObject::tr("%L1 songs").arg(count);
}

namespace UploadCounts {

int getTotalTrackEstimate() {
    return ClampToInt(static_cast<int64_t>(TheConfig->GetMusicEstimationStatus()) +
                      TheConfig->GetMusicFileUnscannedEstimate() - TheConfig->GetMusicFilesWithErrors());
}

int getRemainingTrackCount(int pending) {
    const int64_t toUpload = static_cast<int64_t>(getTotalTrackEstimate()) - TheConfig->GetMusicFilesUploaded();
    return ClampToInt(TheConfig->GetLockerTrackLimit() - TheConfig->GetUserSongsInLocker() - toUpload - pending);
}

QString getRemainingSpaceLabel(int pending) {
    const int remaining = getRemainingTrackCount(pending);
    if (remaining >= 2) {
        //: Room left in the online library; %L1 is a number of songs
        return QObject::tr("Remaining space: %L1 songs").arg(remaining);
    }
    if (remaining == 1) {
        //: Room left in the online library for exactly one song
        return QObject::tr("Remaining space: 1 song");
    }
    if (remaining == 0) {
        //: No room left in the online library
        return QObject::tr("Remaining space: 0 songs");
    }
    if (remaining == -1) {
        //: One song more than the online library can take
        return QObject::tr("Remaining space: <span style=\"color: red\">1 song over</span>");
    }
    //: More songs than the online library can take; %L1 is how many too many
    return QObject::tr("Remaining space: <span style=\"color: red\">%L1 songs over</span>")
        .arg(-static_cast<qlonglong>(remaining));
}

void getPlaylistCountLabels(const std::map<std::string, int>* pendingByKey, std::map<std::string, LabelCount>& labels) {
    std::vector<ZynFilePath> names;
    std::vector<ZynFilePath> ids;
    std::vector<int> counts;
    TheConfig->GetParsedPlaylists(names, ids, counts);
    getPlaylistCountLabels(pendingByKey, ids, counts, labels);
}

void getPlaylistCountLabels(const std::map<std::string, int>* pendingByKey, const std::vector<ZynFilePath>& ids,
                            const std::vector<int>& counts, std::map<std::string, LabelCount>& labels) {
    std::vector<ZynFilePath> selectedPaths;
    TheConfig->GetSelectedPlaylists(selectedPaths);
    const bool filtering = TheConfig->GetPlaylistFiltering();

    if (ids.size() != counts.size()) {
        ZYN_TRACE(TRACE_ERROR, "Saved playlist info inconsistent");
        return;
    }
    labels.clear();
    std::vector<std::string> selected;
    for (const ZynFilePath& path : selectedPaths) {
        selected.push_back(Utf8(path));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string id = Utf8(ids[i]);
        if (pendingByKey != nullptr) {
            const bool isSelected = !filtering || std::find(selected.begin(), selected.end(), id) != selected.end();
            auto found = pendingByKey->find(id);
            const int count = found == pendingByKey->end() ? 0 : found->second;
            labels[id] = LabelCount{getSongCountLabel(count, isSelected), count};
        } else {
            labels[id] = LabelCount{getSongCountLabel(counts[i], false), counts[i]};
        }
    }
}

}  // namespace UploadCounts
