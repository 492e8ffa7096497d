// Song counts as the choosers and the status sources show them: the count type of a chooser's row,
// the count labels, the upload estimate and the room left in the online library. Reads TheConfig's
// preferences only; GUI thread.
#pragma once

#include <QString>

#include <map>
#include <string>
#include <vector>

#include "base/ZynString.h"

// "0 new songs", "1 new song", "%L1 new songs" for new songs; "0 songs", "1 song", "%L1 songs"
// otherwise.
QString getSongCountLabel(int count, bool newSongs);

namespace UploadCounts {

// One row of the count maps that the label helpers fill.
struct LabelCount {
    QString label;
    int count = 0;
};

// The songs this upload run expects to upload.
int getTotalTrackEstimate();
// Songs the online library can still take after this run and the pending ones; negative when
// over the limit.
int getRemainingTrackCount(int pending);
QString getRemainingSpaceLabel(int pending);

// Per parsed playlist id: with pendingByKey (the latest selection summary's count per key), that
// count, labelled as new songs when the playlist is selected; without, the parsed count. Lists of
// unequal length are logged and leave the labels as they were.
void getPlaylistCountLabels(const std::map<std::string, int>* pendingByKey, std::map<std::string, LabelCount>& labels);
// The same from parsed-playlist lists the caller read (ConfigManager::GetParsedPlaylists).
void getPlaylistCountLabels(const std::map<std::string, int>* pendingByKey, const std::vector<ZynFilePath>& ids,
                            const std::vector<int>& counts, std::map<std::string, LabelCount>& labels);

}  // namespace UploadCounts
