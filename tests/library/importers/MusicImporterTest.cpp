/*
 * Checks the shared parts of MusicImporter: the once-per-change report of the playlist selection
 * settings, the starting and reset states of the track and playlist records, and how
 * saveParsedPlaylists stores a playlist map in the configuration. Each test that touches settings
 * holds a ScopedTestConfig, and the importer picks up the filtering flag and the selected
 * playlists from that configuration when it is asked.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImporterTestSupport.h"
#include "LogCapture.h"
#include "library/importers/MusicImporter.h"

using importertest::PathOf;
using importertest::ScopedTestConfig;

namespace {

// Only the shared settings check is under test; the rest does nothing.
class NullImporter : public MusicImporter {
public:
    bool Import(TrackInfoMap&, PlaylistInfoMap&) override { return true; }
    bool HasChangesSinceLastSuccessfulImport() override { return false; }
    void MarkSuccessfulImport() override {}
};

// HaveSelectionSettingsChanged compares the filtering flag with what it saw on its previous call,
// and compares the selection as well only while filtering is on. Each change is therefore reported
// by exactly one call.
TEST(MusicImporterTest, SelectionSettingsChangesAreReportedOnce) {
    ScopedTestConfig settings;
    ConfigManager& config = settings.config;
    NullImporter importer;

    EXPECT_FALSE(importer.HaveSelectionSettingsChanged()) << "fresh, filtering off";
    config.SetSelectedPlaylists({PathOf("A")});
    EXPECT_FALSE(importer.HaveSelectionSettingsChanged()) << "a selection does not count while filtering is off";

    config.SetPlaylistFiltering(true);
    EXPECT_TRUE(importer.HaveSelectionSettingsChanged()) << "filtering turned on";
    EXPECT_FALSE(importer.HaveSelectionSettingsChanged()) << "no edit";
    config.SetSelectedPlaylists({PathOf("A"), PathOf("B")});
    EXPECT_TRUE(importer.HaveSelectionSettingsChanged()) << "an edit while on";
    EXPECT_FALSE(importer.HaveSelectionSettingsChanged()) << "no edit";
    config.SetSelectedPlaylists({PathOf("B"), PathOf("A")});
    EXPECT_TRUE(importer.HaveSelectionSettingsChanged()) << "another order is another selection";

    config.SetPlaylistFiltering(false);
    // Turning filtering off counts as a change, even though the selection is left as it was.
    EXPECT_TRUE(importer.HaveSelectionSettingsChanged()) << "filtering turned off";
    EXPECT_FALSE(importer.HaveSelectionSettingsChanged());

    // Turning filtering on again with the same selection is a change again.
    config.SetPlaylistFiltering(true);
    EXPECT_TRUE(importer.HaveSelectionSettingsChanged());
}

// A new importer starts out remembering filtering as off, so one built while filtering is already
// on reports a change on its first call and none on its second.
TEST(MusicImporterTest, FreshImporterWithFilteringOnReportsAChange) {
    ScopedTestConfig settings;
    settings.config.SetPlaylistFiltering(true);
    NullImporter importer;
    EXPECT_TRUE(importer.HaveSelectionSettingsChanged());
    EXPECT_FALSE(importer.HaveSelectionSettingsChanged());
}

// A TrackInfo starts selected, with every other flag, number and text cleared; Reset returns it to
// exactly that state.
TEST(MusicImporterTest, RecordsStartEmptyAndSelected) {
    TrackInfo track;
    EXPECT_TRUE(track.selected);
    EXPECT_FALSE(track.inPlaylist);
    EXPECT_FALSE(track.isPodcast);
    EXPECT_EQ(track.rating, 0);
    EXPECT_EQ(track.playCount, 0);
    EXPECT_EQ(track.dateAdded, 0);
    EXPECT_EQ(track.datePlayed, 0);
    EXPECT_TRUE(track.location.empty());
    EXPECT_TRUE(track.album.empty());

    track.location = "/m/a.mp3";
    track.album = "A";
    track.rating = 4;
    track.playCount = 3;
    track.datePlayed = 5;
    track.inPlaylist = track.isPodcast = true;
    track.selected = false;
    track.Reset();
    EXPECT_TRUE(track.selected);
    EXPECT_FALSE(track.inPlaylist || track.isPodcast);
    EXPECT_TRUE(track.location.empty() && track.album.empty());
    // Before Reset these held 4, 3 and 5, so the expected zero sum needs all three to be cleared.
    EXPECT_EQ(track.rating + track.playCount + track.datePlayed, 0);

    PlaylistInfo playlist;
    EXPECT_EQ(playlist.flags, 0);
    playlist.name = "n";
    playlist.persistentId = "p";
    playlist.trackIds = {1, 2};
    // The copy is taken before Clear and must keep its own track ids {1, 2} after the original has
    // been emptied.
    PlaylistInfo copy(playlist);
    playlist.Clear();
    EXPECT_TRUE(playlist.name.empty() && playlist.persistentId.empty() && playlist.trackIds.empty());
    EXPECT_EQ(copy.trackIds, std::vector<int>({1, 2}));

    TrackInfoMap tracks{{1, TrackInfo()}};
    PlaylistInfoMap playlists{{"p", copy}};
    // ClearImportResult removes every entry from both maps.
    ClearImportResult(tracks, playlists);
    EXPECT_TRUE(tracks.empty());
    EXPECT_TRUE(playlists.empty());
}

// saveParsedPlaylists writes three configuration lists of equal length (ids, names and track
// counts), and position i of each list describes the same playlist. Each count is the decimal
// string of the number of track ids.
TEST(MusicImporterTest, ParsedPlaylistsAreStoredAsThreeParallelLists) {
    ScopedTestConfig settings;
    PlaylistInfoMap playlists;
    // playlists[id] creates the entry when it is absent, and the persistent id is kept equal to
    // the key.
    auto add = [&](const std::string& id, const std::string& name, std::vector<int> tracks) {
        PlaylistInfo& playlist = playlists[id];
        playlist.name = name;
        playlist.persistentId = id;
        playlist.trackIds = std::move(tracks);
    };
    // Byte order of the ids: upper case before lower case, and the two-byte "Ä" after both.
    add("b1", "Zw\xC3\xB6lf Songs", {1, 2, 3});
    add("B2", "\xE6\x97\xA5\xE6\x9C\xAC", {});
    // These are twelve copies of track 7; duplicates are counted, so this playlist is stored with
    // the count "12".
    add("\xC3\x84x", "Rock", std::vector<int>(12, 7));
    add("a0", "Mix", {4});
    saveParsedPlaylists(playlists);

    EXPECT_EQ(settings.StoredList("ParsedPlaylistExternalIds"),
              std::vector<std::string>({"B2", "a0", "b1", "\xC3\x84x"}));
    EXPECT_EQ(settings.StoredList("ParsedPlaylistNames"),
              std::vector<std::string>({"\xE6\x97\xA5\xE6\x9C\xAC", "Mix", "Zw\xC3\xB6lf Songs", "Rock"}));
    EXPECT_EQ(settings.StoredList("ParsedPlaylistCounts"), std::vector<std::string>({"0", "1", "3", "12"}));

    // No playlists empties all three.
    saveParsedPlaylists(PlaylistInfoMap());
    EXPECT_TRUE(settings.StoredList("ParsedPlaylistExternalIds").empty());
    EXPECT_TRUE(settings.StoredList("ParsedPlaylistNames").empty());
    EXPECT_TRUE(settings.StoredList("ParsedPlaylistCounts").empty());
}

}  // namespace
