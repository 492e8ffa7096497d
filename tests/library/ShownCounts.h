// What the scan cycle shows of the library (the counts it leaves in the preferences and the last
// selection record it sent), and the same counted afresh from the database file with the test's
// own SQL, for the tests that check that counts taken over from an earlier pass are still true.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "LibraryDbReader.h"
#include "base/StatusSignals.h"
#include "config/ConfigManager.h"

namespace librarytest {

// Sets what the scan cycle shows of the library beside the same counts taken straight from the
// database file, so a test can compare the two with == and print both through operator<< when they
// differ. Shown copies four preference values and three fields of the last selection record.
// CountedAfresh rebuilds each value with its own SQL, reading the batch revision, the podcast
// filter, the last upload time and the sharing source from the same ConfigManager. Both sides
// should therefore be taken with that config unchanged between them.
struct ShownCounts {
    int toUpload = 0;       // MusicEstimationStatus
    int playlistItems = 0;  // MusicCollectionStatus
    int uploaded = 0;       // MusicFilesUploaded
    int withErrors = 0;     // MusicFilesWithErrors
    int newCount = 0;
    int unselected = 0;
    std::map<std::string, int> byKey;
    // The defaulted comparison covers every field, byKey included, so a key present on one side
    // only makes the two unequal.
    bool operator==(const ShownCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownCounts& c) {
    out << "{toUpload " << c.toUpload << ", playlistItems " << c.playlistItems << ", uploaded " << c.uploaded
        << ", withErrors " << c.withErrors << ", new " << c.newCount << ", unselected " << c.unselected << ", by key";
    // Keys print in the map's sorted order, so two dumps of equal maps read alike.
    for (const auto& [key, count] : c.byKey) {
        out << " " << key << ":" << count;
    }
    return out << "}";
}

inline ShownCounts Shown(ConfigManager& config, const StatusSignals::FileSelectionDesc& selection) {
    ShownCounts c;
    c.toUpload = config.GetMusicEstimationStatus();
    // Read from the preferences by name, with no getter.
    c.playlistItems = config._prefs->GetInt(ZynUtf8String("MusicCollectionStatus"));
    c.uploaded = config.GetMusicFilesUploaded();
    c.withErrors = config.GetMusicFilesWithErrors();
    c.newCount = selection.newCount;
    c.unselected = selection.unselectedCount;
    c.byKey = selection.countByKey;
    return c;
}

inline ShownCounts CountedAfresh(const std::string& databaseFile, ConfigManager& config) {
    DbReader db(databaseFile);
    const std::string batch = std::to_string(config.GetCurrentBatchRevision());
    // With the podcast filter on, only rows with MusicIsPodcast 0 count; with it off, 0 and 1 both
    // do.
    const std::string podcasts = config.GetFilterOutPodcasts() ? "(0)" : "(0, 1)";
    // Live rows are neither deleted nor folders and were added in the current batch or later; with
    // batch 3, a row added in revision 2 is left out and rows of 3 and 4 count.
    const std::string live = "RevisionDeleted is null and IsFolder = 0 and RevisionAdded >= " + batch;
    auto count = [&db](const std::string& sql) { return static_cast<int>(db.Value(sql)); };
    ShownCounts c;
    // Counting distinct MD5Hash makes two songs with one audio hash count once.
    c.toUpload = count(
        "select count(distinct MD5Hash) from XFILES where RevisionDeleted is null and MusicName is not null and "
        "FileType > 1 and MusicUploadSelected = 1 and RevisionAdded >= " +
        batch);
    c.playlistItems = count(
        "select count(*) from LISTITEMS as i join LISTS as l on l.ExternalId = i.ListId where l.RevisionDeleted is "
        "null and i.RevisionDeleted is null and l.MediaType = 1");
    c.uploaded = count("select count(distinct MD5Hash) from XFILES where " + live + " and MusicUploadStatus in (1, 2, 5)");
    c.withErrors =
        count("select count(distinct MD5Hash) from XFILES where " + live + " and MusicUploadStatus not in (0, 1, 2, 5)");
    // The last upload time is a Unix time, turned by datetime(..., 'unixepoch') into text that
    // compares with MusicLastScanned.
    c.newCount = count("select count(*) from XFILES where MusicLastScanned >= datetime(" +
                       std::to_string(config.GetLastUploadTime()) +
                       ", 'unixepoch') and MusicUploadSelected = 0 and MusicIsPodcast in " + podcasts);
    c.unselected =
        count("select count(*) from XFILES where MusicUploadSelected = 0 and IsFolder = 0 and MusicIsPodcast in " +
              podcasts);
    // Sources 2 and 3 group the unselected songs by playlist, 0 and 4 by root folder, and any
    // other value leaves byKey empty.
    const int source = config.GetMusicFilesSharing();
    std::string byKey;
    if (source == 2 || source == 3) {
        byKey =
            "select i.ListId, count(*) from LISTITEMS as i join XFILES as x on i.XFileId = x.Id where "
            "x.MusicUploadSelected = 0 and x.MusicIsPodcast in " +
            podcasts + " group by i.ListId";
    } else if (source == 0 || source == 4) {
        byKey =
            "select r.Directory, count(*) from ROOTS as r join XFILES as x on r.Id = x.RootId where "
            "x.MusicUploadSelected = 0 and x.IsFolder = 0 group by r.Directory";
    }
    if (!byKey.empty()) {
        for (const auto& row : db.Rows(byKey)) {
            // The query groups by its key column, so each key gets one row and no count is
            // overwritten.
            c.byKey[row[0]] = std::stoi(row[1]);
        }
    }
    return c;
}

}  // namespace librarytest
