/*
 * Tests the importer that reads a player's XML property-list library into a track map and a
 * playlist map, along with the helper that turns file URLs into local paths. String builders
 * assemble small libraries in memory, and the fixture writes them to a scratch folder whose path
 * is set in the test configuration. Each importer gets an injected clock and pacer so that timing
 * and sleeps can be set and recorded. Each import checks that the importer's temporary copy of the
 * library is gone afterwards. The tests cover track and playlist filtering, selection rules,
 * change detection, parse failures, entity declarations, shutdown and pacing.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImporterTestSupport.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "library/importers/ITunesImporter.h"

using importertest::PathOf;
using importertest::ScopedTestConfig;
using testsupport::ScratchFolder;

namespace {

// ---------------------------------------------------------------------------------------------
// Writing small libraries
// ---------------------------------------------------------------------------------------------

std::string Value(const std::string& key, const std::string& element, const std::string& text) {
    // Builds one key/value line of a dict at track depth, for example
    // "<key>Album</key><string>First</string>" with its tabs and newline.
    return "\t\t\t<key>" + key + "</key><" + element + ">" + text + "</" + element + ">\n";
}
std::string Flag(const std::string& key, bool value) {
    // Plist booleans are empty elements, so a flag is written as <true/> or <false/> rather than
    // through Value.
    return "\t\t\t<key>" + key + "</key><" + (value ? "true" : "false") + "/>\n";
}
std::string Location(const std::string& url) { return Value("Location", "string", url); }

// One entry of "Tracks": the id key, then the dict with its Track ID and the given values.
std::string Track(int id, const std::string& values) {
    // The outer key and the "Track ID" value carry the same number, and each track gets the
    // persistent id "P" plus its number; values are inserted after both, so a test controls
    // whether they come before or after a Location.
    return "\t\t<key>" + std::to_string(id) + "</key>\n\t\t<dict>\n" +
           Value("Track ID", "integer", std::to_string(id)) +
           Value("Persistent ID", "string", "P" + std::to_string(id)) + values + "\t\t</dict>\n";
}

std::string Playlist(const std::string& name, const std::string& persistentId, const std::vector<int>& items,
                     const std::string& values = std::string()) {
    // Every playlist carries the same "Playlist ID" of 99, so the tests tell playlists apart by
    // the persistent id, which is the key of the resulting map.
    std::string text = "\t\t<dict>\n" + Value("Name", "string", name) + Value("Playlist ID", "integer", "99") +
                       Value("Playlist Persistent ID", "string", persistentId) + values +
                       "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
    for (int id : items) {
        text += "\t\t\t\t<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>\n";
    }
    return text + "\t\t\t</array>\n\t\t</dict>\n";
}

// The top text goes between "Major Version" and "Library Persistent ID", letting a test add
// library-level keys such as "Music Folder".
std::string Library(const std::string& tracks, const std::string& playlists, const std::string& top = std::string()) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n" +
           top + "\t<key>Library Persistent ID</key><string>LIB1</string>\n\t<key>Tracks</key>\n\t<dict>\n" + tracks +
           "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" + playlists + "\t</array>\n</dict>\n</plist>\n";
}

const char kPrefix[] = "file://localhost/";

std::string FileUrl(const std::string& rest) { return kPrefix + rest; }

class ITunesImporterTest : public testsupport::LogCaptureTest {
protected:
    // Points the configuration at the scratch library before any test body runs, so every importer
    // made here reads that file.
    void SetUp() override { settings.config.SetITunesLibraryPath(ZynUtf8String(libraryPath)); }

    void WriteLibrary(const std::string& content) {
        // Truncates so that a shorter rewrite in the same test cannot leave the tail of an earlier
        // library behind.
        std::ofstream(libraryPath, std::ios::binary | std::ios::trunc) << content;
    }

    // An importer whose pacer never sleeps and whose clock the test sets.
    std::unique_ptr<ITunesImporter> MakeImporter(Processor* owner = nullptr) {
        auto importer = std::make_unique<ITunesImporter>(owner);
        // The lambda captures the fixture, so a test changes what the importer reads as "now"
        // simply by assigning the now field.
        importer->SetClock([this] { return now; });
        // Each reading of the pacer clock advances it by pacerStep, so every paced stretch seems
        // to take exactly pacerStep ms; requested sleeps are recorded in sleeps and never slept.
        importer->SetPacerTime([this] { return pacerNow += pacerStep; }, [this](unsigned ms) { sleeps.push_back(ms); });
        return importer;
    }

    bool Import(ITunesImporter& importer) {
        // The maps are cleared first so that results from an earlier import in the same test
        // cannot satisfy the assertions that follow.
        tracks.clear();
        playlists.clear();
        const bool ok = importer.Import(tracks, playlists);
        // The importer works on a temporary copy in the library's folder; any file other than the
        // library still there means the copy was not removed.
        EXPECT_EQ(OtherFilesInFolder(), 0u) << "the temporary copy was left behind";
        return ok;
    }
    bool Import(const std::string& content) {
        WriteLibrary(content);
        return Import(*MakeImporter());
    }

    size_t OtherFilesInFolder() {
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            // Counts every entry whose full path differs from the library's path; the comparison
            // works because both come from the same folder path.
            files += entry.path().string() != libraryPath ? 1 : 0;
        }
        return files;
    }

    void SetModified(int64_t seconds) {
        // The first entry sets the access time and the second the modification time, both to whole
        // seconds; the change check reads the modification time.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, libraryPath.c_str(), times, 0), 0);
    }

    ScopedTestConfig settings;
    ScratchFolder folder;
    // All test files live in the scratch folder, so OtherFilesInFolder can treat anything besides
    // this file as a leftover copy.
    std::string libraryPath = folder / "iTunes Music Library.xml";
    TrackInfoMap tracks;
    PlaylistInfoMap playlists;
    int64_t now = 0;
    uint64_t pacerNow = 0;
    // Zero by default, so in most tests the pacer clock never moves.
    uint64_t pacerStep = 0;
    std::vector<unsigned> sleeps;
};

// ---------------------------------------------------------------------------------------------
// Locations
// ---------------------------------------------------------------------------------------------

TEST(DecodeFileUrlTest, Table) {
    struct Case {
        const char* rest;  // after "file://localhost/"
        bool ok;
        const char* path;
    } cases[] = {
        {"C:/Music/A%20B/x.mp3", true, "C:\\Music\\A B\\x.mp3"},
        {"/server/share/x.mp3", true, "\\\\server\\share\\x.mp3"},
        {"//server/share/x.mp3", true, "\\\\server\\share\\x.mp3"},
        {"home/u/M%C3%BCsic/x.mp3", true, "/home/u/M\xC3\xBCsic/x.mp3"},
        {"home/u/M%c3%bcsic/x.mp3", true, "/home/u/M\xC3\xBCsic/x.mp3"},
        {"home/u/100%zz.mp3", true, "/home/u/100%zz.mp3"},  // not an escape: kept as it stands
        {"home/u/50%", true, "/home/u/50%"},
        {"home/u/5%2", true, "/home/u/5%2"},
        {"home/a%2Fb.mp3", true, "/home/a/b.mp3"},
        {"C:/a%2Fb.mp3", true, "C:\\a/b.mp3"},
        {"home/u/a%00b.mp3", false, ""},
        {"home/u/%FF%FE.mp3", false, ""},  // not UTF-8
        {"home/u/%C3.mp3", false, ""},
        {"", true, "/"},
    };
    for (const Case& c : cases) {
        // Starting from "stale" shows that a failed decode empties the output and a successful one
        // replaces it rather than appending.
        std::string out = "stale";
        // The table pins the rules: a drive letter gives backslashes, one or two leading slashes
        // give a UNC path, anything else becomes an absolute POSIX path; hex escapes decode in
        // either case, while malformed escapes stay literal; a NUL or invalid UTF-8 fails. An
        // encoded slash is decoded after the separators are converted, so "C:/a%2Fb.mp3" gives
        // "C:\a/b.mp3".
        EXPECT_EQ(DecodeFileUrl(c.rest, out), c.ok) << c.rest;
        EXPECT_EQ(out, c.path) << c.rest;
    }
}

// Which track dicts become tracks: only "file://localhost/" URLs of audio files, each taken when
// its Location is met, with the values read before it.
TEST_F(ITunesImporterTest, TracksAreTakenAtAFileLocation) {
    const std::string tracksXml =
        Track(1, Value("Album", "string", "First") + Value("Play Count", "integer", "7") +
                     Location(FileUrl("home/u/M%C3%BCsic/a%20b.mp3"))) +
        Track(2, Location("http://radio.invalid/stream.mp3")) + Track(3, Location("file:///home/u/c.mp3")) +
        Track(4, Value("Album", "string", "No file")) + Track(5, Location(FileUrl("home/u/clip.m4v"))) +
        Track(6, Location(FileUrl("home/u/clip.mp4"))) + Track(7, Location(FileUrl("home/u/upper.MP4"))) +
        Track(8, Location(FileUrl("home/u/noextension"))) + Track(9, Location(FileUrl("home/u/zero%00.mp3"))) +
        Track(10, Location(FileUrl("C:/Music/x.m4a")) + Value("Album", "string", "after the location"));
    // Of the ten dicts only 1, 7 and 10 are expected: 2 is http, 3 lacks "localhost", 4 has no
    // Location, 5, 6 and 8 are treated as video, and 9 fails to decode because of its %00.
    ASSERT_TRUE(Import(Library(tracksXml, ""))) << log.Dump();

    std::vector<int> ids;
    for (const auto& [id, track] : tracks) {
        ids.push_back(id);
    }
    // The comparison relies on the track map iterating in ascending id order.
    EXPECT_EQ(ids, std::vector<int>({1, 7, 10}));
    EXPECT_EQ(tracks[1].location, "/home/u/M\xC3\xBCsic/a b.mp3");
    EXPECT_EQ(tracks[1].album, "First");
    EXPECT_EQ(tracks[1].playCount, 7);
    // Track 7 is kept while track 6 (".mp4") is skipped, so the test expects upper-case ".MP4" not
    // to count as video.
    EXPECT_EQ(tracks[7].location, "/home/u/upper.MP4");
    EXPECT_EQ(tracks[10].location, "C:\\Music\\x.m4a");
    // Track 10's Album follows its Location, and a track is taken as soon as its Location is read.
    EXPECT_EQ(tracks[10].album, "") << "values after the Location belong to no track";

    for (const char* video : {"home/u/clip.m4v", "home/u/clip.mp4", "home/u/noextension"}) {
        EXPECT_EQ(log.Count(TRACE_INFO, "ItunesImporter skipped video file <" + FileUrl(video) + ">"), 1u)
            << video << log.Dump();
    }
    EXPECT_EQ(log.CountContaining("ItunesImporter skipped track 9"), 1u) << log.Dump();
    // The http track is dropped without any log line that names it.
    EXPECT_EQ(log.CountContaining("stream.mp3"), 0u);
}

// A library that begins with a byte-order mark, and holds characters that XML forbids, imports.
TEST_F(ITunesImporterTest, LibraryWithByteOrderMarkImports) {
    const std::string tracksXml =
        Track(1, Value("Album", "string", "A\xEF\xBF\xBF") + Location(FileUrl("home/u/a.mp3")));
    ASSERT_TRUE(Import("\xEF\xBB\xBF" + Library(tracksXml, Playlist("Mix\xEF\xBF\xBE", "MIX", {1})))) << log.Dump();
    // The test expects each forbidden character of the input to be replaced by a question mark
    // rather than making the parse fail.
    EXPECT_EQ(tracks[1].album, "A???");
    EXPECT_EQ(playlists["MIX"].name, "Mix???");
}

// A track dict without a Location (a streamed track) leaves none of its values to the next track.
TEST_F(ITunesImporterTest, StreamedTrackLeavesNothingToTheNextTrack) {
    const std::string tracksXml =
        Track(1, Value("Album", "string", "Radio") + Value("Play Count", "integer", "9") +
                     Value("Rating", "integer", "100") + Value("Date Added", "date", "2011-01-02T12:30:00Z") +
                     Value("Play Date UTC", "date", "2012-01-02T12:30:00Z") + Flag("Podcast", true) +
                     Value("Track Type", "string", "Remote")) +
        Track(2, Location(FileUrl("home/u/a.mp3")));
    // With podcasts filtered out, a Podcast flag left over from track 1 would leave track 2
    // unselected, so the selected check below also tests for leaks.
    settings.config.SetFilterOutPodcasts(true);
    ASSERT_TRUE(Import(Library(tracksXml, ""))) << log.Dump();
    ASSERT_EQ(tracks.size(), 1u);
    const TrackInfo& track = tracks[2];
    EXPECT_EQ(track.album, "");
    EXPECT_EQ(track.playCount, 0);
    EXPECT_EQ(track.rating, 0);
    EXPECT_EQ(track.dateAdded, 0);
    EXPECT_EQ(track.datePlayed, 0);
    EXPECT_FALSE(track.isPodcast);
    EXPECT_TRUE(track.selected);
}

TEST_F(ITunesImporterTest, RatingsAndDates) {
    struct Case {
        const char* rating;
        int stars;
    } ratings[] = {{"0", 0}, {"20", 1}, {"50", 3}, {"60", 3}, {"90", 5}, {"100", 5}, {"120", 5}, {"-20", 0}};
    std::string tracksXml;
    int id = 1;
    for (const Case& c : ratings) {
        tracksXml +=
            Track(id, Value("Rating", "integer", c.rating) + Location(FileUrl("r" + std::to_string(id) + ".mp3")));
        ++id;
    }
    tracksXml += Track(50, Value("Date Added", "date", "2011-01-02T12:30:00Z") +
                               Value("Play Date UTC", "date", "1970-01-01T00:00:01Z") + Location(FileUrl("d1.mp3")));
    tracksXml += Track(51, Value("Date Added", "date", "2011-01-02") + Value("Play Date UTC", "date", "yesterday") +
                               Location(FileUrl("d2.mp3")));
    ASSERT_TRUE(Import(Library(tracksXml, ""))) << log.Dump();
    id = 1;
    for (const Case& c : ratings) {
        EXPECT_EQ(tracks[id].rating, c.stars) << c.rating;
        ++id;
    }
    // 2011-01-02T12:30:00Z in Unix seconds: 1293840000 for 2011-01-01, plus 86400 for one day,
    // plus 45000 for 12.5 hours.
    EXPECT_EQ(tracks[50].dateAdded, 1293971400);
    EXPECT_EQ(tracks[50].datePlayed, 1);
    // Dates that lack a time part or are not dates at all read as 0 rather than failing the
    // import.
    EXPECT_EQ(tracks[51].dateAdded, 0);
    EXPECT_EQ(tracks[51].datePlayed, 0);
}

// Selection: podcasts (by genre or by flag) are left unselected when they are filtered out;
// otherwise everything is selected until the first scan completes, and afterwards only without
// manual sync.
TEST_F(ITunesImporterTest, SelectionFollowsThePreferences) {
    const std::string tracksXml =
        Track(1, Location(FileUrl("song.mp3"))) +
        Track(2, Value("Genre", "string", "Podcast") + Location(FileUrl("p1.mp3"))) +
        Track(3, Flag("Podcast", true) + Location(FileUrl("p2.mp3"))) +
        Track(4, Flag("Podcast", false) + Value("Genre", "string", "Rock") + Location(FileUrl("rock.mp3")));
    struct Case {
        bool filterOutPodcasts, firstScanComplete, manualSync;
        bool song, podcast;
    } cases[] = {
        {false, false, false, true, true}, {false, false, true, true, true},  {false, true, false, true, true},
        {false, true, true, false, false}, {true, false, false, true, false}, {true, true, false, true, false},
    };
    // The file is written once; each case changes only the settings and uses a fresh importer.
    WriteLibrary(Library(tracksXml, ""));
    for (const Case& c : cases) {
        settings.config.SetFilterOutPodcasts(c.filterOutPodcasts);
        settings.config.SetFirstScanComplete(c.firstScanComplete);
        settings.config.SetManualSync(c.manualSync);
        ASSERT_TRUE(Import(*MakeImporter()));
        ASSERT_EQ(tracks.size(), 4u);
        EXPECT_FALSE(tracks[1].isPodcast);
        // A podcast is recognised either by the genre "Podcast" or by the Podcast flag, while a
        // false flag with another genre is not a podcast.
        EXPECT_TRUE(tracks[2].isPodcast && tracks[3].isPodcast);
        EXPECT_FALSE(tracks[4].isPodcast);
        EXPECT_EQ(tracks[1].selected, c.song);
        EXPECT_EQ(tracks[4].selected, c.song);
        EXPECT_EQ(tracks[2].selected, c.podcast);
        EXPECT_EQ(tracks[3].selected, c.podcast);
    }
}

// ---------------------------------------------------------------------------------------------
// Playlists
// ---------------------------------------------------------------------------------------------

TEST_F(ITunesImporterTest, OnlyUserPlaylistsWithTakenTracksAreKept) {
    const std::string tracksXml = Track(1, Location(FileUrl("a.mp3"))) + Track(2, Location(FileUrl("b.mp3"))) +
                                  Track(3, Location("http://radio.invalid/s")) + Track(4, Location(FileUrl("d.mp3")));
    const std::string playlistsXml =
        Playlist("Library", "MASTER", {1, 2}, Flag("Master", true)) +
        Playlist("Music", "MUSIC", {1}, Flag("Music", true)) +
        Playlist("Hidden", "HIDDEN", {1}, Flag("Visible", false)) +
        Playlist("Folder", "FOLDER", {1}, Flag("Folder", true)) +
        Playlist("Smart", "SMART1", {1}, Value("Smart Info", "data", "AQI=")) +
        Playlist("Criteria", "SMART2", {1}, Value("Smart Criteria", "data", "AQI=")) +
        Playlist("Purchased", "DIST", {1}, Value("Distinguished Kind", "integer", "19")) +
        Playlist("LIBRARY", "USERLIB", {1}) + Playlist("Only a stream", "STREAM", {3}) +
        Playlist("Visible one", "VISIBLE", {2}, Flag("Visible", true) + Flag("Master", false)) +
        Playlist("Mix \xC3\xA4", "MIX", {4, 3, 1, 4});
    ASSERT_TRUE(Import(Library(tracksXml, playlistsXml))) << log.Dump();

    // Only MIX and VISIBLE are expected to survive: the other playlists are master, Music, hidden,
    // folder, smart or distinguished lists, the one named "LIBRARY", or a list whose only track is
    // not a file.
    ASSERT_EQ(playlists.size(), 2u);
    const PlaylistInfo& mix = playlists["MIX"];
    EXPECT_EQ(mix.name, "Mix \xC3\xA4");
    EXPECT_EQ(mix.persistentId, "MIX");
    // Order and duplicates are kept, and only the stream track 3 is dropped from {4, 3, 1, 4}.
    EXPECT_EQ(mix.trackIds, std::vector<int>({4, 1, 4}));
    EXPECT_EQ(playlists["VISIBLE"].trackIds, std::vector<int>({2}));
    // Tracks are marked inPlaylist only through kept playlists; track 1 is also in the master
    // list, which is not kept.
    EXPECT_TRUE(tracks[1].inPlaylist && tracks[2].inPlaylist && tracks[4].inPlaylist);

    EXPECT_EQ(log.Count(TRACE_INFO, "Playlist 'Only a stream': skipping trackId 3 (not a file URL)"), 1u) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_INFO, "Playlist 'Mix \xC3\xA4': skipping trackId 3 (not a file URL)"), 1u);
    // Playlists that are left out for their kind are not logged.
    EXPECT_EQ(log.CountContaining("Playlist 'Library'"), 0u);
}

// A playlist without a name or persistent id of its own never takes another playlist's.
TEST_F(ITunesImporterTest, PlaylistDictStartsAfresh) {
    const std::string tracksXml = Track(1, Location(FileUrl("a.mp3"))) + Track(2, Location(FileUrl("b.mp3")));
    const std::string nameless =
        "\t\t<dict>\n\t\t\t<key>Playlist Items</key><array><dict><key>Track ID</key><integer>2</integer></dict>"
        "</array>\n\t\t</dict>\n";
    // The nameless dict comes right after "First", so a name or id carried over from it would make
    // a second playlist or mark track 2.
    ASSERT_TRUE(Import(Library(tracksXml, Playlist("First", "P1", {1}) + nameless))) << log.Dump();
    ASSERT_EQ(playlists.size(), 1u);
    EXPECT_EQ(playlists["P1"].trackIds, std::vector<int>({1}));
    EXPECT_FALSE(tracks[2].inPlaylist);
}

TEST_F(ITunesImporterTest, MusicFolderIsStored) {
    struct Case {
        std::string url;
        std::string stored;
    } cases[] = {
        {FileUrl("home/u/M%C3%BCsic/iTunes/iTunes%20Media/"), "/home/u/M\xC3\xBCsic/iTunes/iTunes Media/"},
        {FileUrl("C:/Users/u/Music/iTunes/"), "C:\\Users\\u\\Music\\iTunes\\"},
        {"file://short", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Import(Library("", "", Value("Music Folder", "string", c.url)))) << log.Dump();
        // Starting from "unset" shows that the import overwrites the stored folder even with an
        // empty string.
        ZynUtf8String stored("unset");
        settings.config.GetITunesMusicFolderPath(stored);
        EXPECT_EQ(stored.str(), c.stored) << c.url;
    }
}

// ---------------------------------------------------------------------------------------------
// Change check, failures, shutdown and size
// ---------------------------------------------------------------------------------------------

TEST_F(ITunesImporterTest, ChangeCheckWaitsUntilTheLibraryHasSettled) {
    const int64_t imported = 1700000000;
    WriteLibrary(Library(Track(1, Location(FileUrl("a.mp3"))), ""));
    SetModified(imported);
    auto importer = MakeImporter();
    ASSERT_TRUE(Import(*importer));
    // Records the file time of this import as the baseline for later change checks.
    importer->MarkSuccessfulImport();

    now = imported + 5000;
    // The file time still equals the stored one, so even a clock far ahead reports nothing.
    EXPECT_FALSE(importer->HasChangesSinceLastSuccessfulImport()) << "unchanged file";

    SetModified(imported + 600);  // the player rewrote it ten minutes later
    // The rewrite was at imported+600; at +899 it is 299 s old and not reported, at +901 it is 301
    // s old and reported, so a change counts only once the file has been quiet for about 300 s.
    now = imported + 899;
    EXPECT_FALSE(importer->HasChangesSinceLastSuccessfulImport());
    now = imported + 901;
    EXPECT_TRUE(importer->HasChangesSinceLastSuccessfulImport());

    // Importing again without marking it stored changes nothing; marking it does.
    ASSERT_TRUE(Import(*importer));
    EXPECT_TRUE(importer->HasChangesSinceLastSuccessfulImport());
    importer->MarkSuccessfulImport();
    EXPECT_FALSE(importer->HasChangesSinceLastSuccessfulImport());

    settings.config.SetPlaylistFiltering(true);
    EXPECT_TRUE(importer->HasChangesSinceLastSuccessfulImport()) << "a settings change";
    // A settings change is reported only once: the second call right after it returns false.
    EXPECT_FALSE(importer->HasChangesSinceLastSuccessfulImport());

    std::filesystem::remove(libraryPath);
    // A library that cannot be stat'ed counts as changed and logs an error.
    EXPECT_TRUE(importer->HasChangesSinceLastSuccessfulImport()) << "a missing library";
    EXPECT_EQ(log.Count(TRACE_ERROR, "Error calling _Port_GetFileInfo on <" + libraryPath + ">"), 1u) << log.Dump();
}

TEST_F(ITunesImporterTest, FailedImportsLeaveBothMapsEmpty) {
    auto importer = MakeImporter();
    EXPECT_FALSE(Import(*importer));
    // With no library file written yet, the import fails at the file-info step.
    EXPECT_EQ(log.Count(TRACE_ERROR, "Error calling GetFileInfo on file <" + libraryPath + ">"), 1u) << log.Dump();
    EXPECT_TRUE(tracks.empty() && playlists.empty());

    // Tracks and a playlist come before the document breaks off; none of them is kept.
    std::string content = Library(Track(1, Location(FileUrl("a.mp3"))), Playlist("Mix", "MIX", {1}));
    // Cutting 30 bytes ends the document inside its closing tags, after the track and playlist
    // dicts are complete, so any partial results would show in the maps.
    content.resize(content.size() - 30);
    WriteLibrary(content);
    // Cleared so that the counts below see only this import's errors.
    log.Clear();
    EXPECT_FALSE(Import(*importer));
    EXPECT_TRUE(tracks.empty() && playlists.empty());
    EXPECT_EQ(log.Count(TRACE_ERROR, "ITunesImporter::Scan(): failed"), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining("parse exception: fatal error"), 1u);

    // A failed parse is not a new file time to store.
    WriteLibrary(Library(Track(1, Location(FileUrl("a.mp3"))), ""));
    SetModified(1000);
    ASSERT_TRUE(Import(*importer));
    importer->MarkSuccessfulImport();
    WriteLibrary(content);
    SetModified(5000);
    EXPECT_FALSE(Import(*importer));
    // Marking after a failed parse keeps the time from the last good import (1000), so the file
    // stamped 5000 is still reported as changed.
    importer->MarkSuccessfulImport();
    now = 1000000;
    EXPECT_TRUE(importer->HasChangesSinceLastSuccessfulImport());
}

// An anonymised export gives its tracks text ids: such tracks cannot be taken, and the import says
// why once, with how many were left out.
TEST_F(ITunesImporterTest, TracksWithoutNumericIdsAreCountedOnce) {
    // Builds a track whose map key and Track ID are the given text, with a chosen element type, to
    // mimic tracks that lack numeric ids.
    auto textTrack = [](const std::string& id, const std::string& element, const std::string& file) {
        return "\t\t<key>" + id + "</key>\n\t\t<dict>\n" + Value("Track ID", element, id) + Location(FileUrl(file)) +
               "\t\t</dict>\n";
    };
    const std::string tracksXml = textTrack("a1b2", "string", "x.mp3") + textTrack("c3d4", "integer", "y.mp3") +
                                  textTrack("12abc", "integer", "z.mp3") + Track(7, Location(FileUrl("w.mp3")));
    ASSERT_TRUE(Import(Library(tracksXml, Playlist("Mix", "MIX", {7})))) << log.Dump();
    ASSERT_EQ(1u, tracks.size());
    EXPECT_EQ("/w.mp3", tracks[7].location);
    EXPECT_EQ(1u, log.Count(TRACE_WARNING,
                            "ITunesImporter: 3 tracks left out: their Track ID is not a number (the "
                            "library file may be an anonymised export)"))
        << log.Dump();

    ASSERT_TRUE(Import(Library(Track(7, Location(FileUrl("w.mp3"))), "")));
    // The log is not cleared, so the count stays at one only if the second, all-numeric import
    // adds no such warning.
    EXPECT_EQ(1u, log.CountContaining("left out: their Track ID")) << "nothing to say about a library with numbers";
}

// A library file that declares entities of its own is refused before anything is expanded: nested
// entities would otherwise make gigabytes of text out of a few kilobytes.
TEST_F(ITunesImporterTest, LibraryDeclaringEntitiesIsRefused) {
    std::string declarations = "<!ENTITY e0 \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    // Each level refers to the previous one ten times, so e11 stands for 10^11 copies of the e0
    // text.
    for (int level = 1; level < 12; ++level) {
        std::string body;
        for (int copy = 0; copy < 10; ++copy) {
            body += "&e" + std::to_string(level - 1) + ";";
        }
        declarations += "<!ENTITY e" + std::to_string(level) + " \"" + body + "\">\n";
    }
    std::string content = Library(Track(1, Value("Album", "string", "&e11;") + Location(FileUrl("a.mp3"))), "");
    const std::string doctypeEnd = "PropertyList-1.0.dtd\"";
    // The internal subset is inserted right after the DOCTYPE's system identifier, so the document
    // stays well formed apart from the declarations.
    content.insert(content.find(doctypeEnd) + doctypeEnd.size(), " [\n" + declarations + "]");
    EXPECT_FALSE(Import(content));
    EXPECT_TRUE(tracks.empty() && playlists.empty());
    // The error names e0, the first declaration, so the file is refused at the first entity it
    // declares.
    EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                            "XML file declares the entity <e0>: a file that declares entities is not "
                            "read, nothing is imported"))
        << log.Dump();
}

TEST_F(ITunesImporterTest, ShutdownStopsTheParseOnTheTenthLeaf) {
    std::string tracksXml;
    for (int id = 1; id <= 3; ++id) {
        tracksXml += Track(id, Location(FileUrl("t" + std::to_string(id) + ".mp3")));
    }
    WriteLibrary(Library(tracksXml, Playlist("Mix", "MIX", {1, 2})));
    // The owner passed to the importer is what the parse checks for a shutdown request.
    Processor owner("file server", 0);
    auto importer = MakeImporter(&owner);
    ASSERT_TRUE(Import(*importer)) << "no shutdown requested yet";
    ASSERT_EQ(tracks.size(), 3u);

    owner.Shutdown();
    // After Shutdown the same importer fails mid-parse and both maps end up empty rather than
    // partly filled.
    EXPECT_FALSE(Import(*importer));
    EXPECT_TRUE(tracks.empty() && playlists.empty());
    EXPECT_EQ(log.Count(TRACE_ERROR, "AppleXmlParser::Scan(): unknown exception"), 1u) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_ERROR, "ITunesImporter::Scan(): failed"), 1u);

    // The quick file counter has no owner and is never stopped.
    EXPECT_TRUE(Import(*MakeImporter(nullptr)));
}

// A library of thousands of tracks parses in full, paced; the pacer's share rises past the
// 4096th leaf.
TEST_F(ITunesImporterTest, LargeLibraryParsesAndThePaceRises) {
    std::string tracksXml;
    for (int id = 1; id <= 5000; ++id) {
        // The album cycles through 50 values, so most tracks share an album name.
        tracksXml += Track(id, Value("Album", "string", "A" + std::to_string(id % 50)) +
                                   Location(FileUrl("m/" + std::to_string(id) + ".mp3")));
    }
    // The playlist names the first, a middle and the last track, so its three items show the parse
    // reached the end.
    WriteLibrary(Library(tracksXml, Playlist("All", "ALL", {1, 2500, 5000})));
    pacerStep = 50;  // every reading of the pacer's clock is 50 ms later: each step sleeps
    auto importer = MakeImporter();
    ASSERT_TRUE(Import(*importer));
    EXPECT_EQ(tracks.size(), 5000u);
    EXPECT_EQ(playlists["ALL"].trackIds.size(), 3u);

    // One pace step every tenth leaf: 50 ms of work earn 200 ms of sleep at 20 percent, 116 ms at
    // 30 and 75 ms at 40. Leaf 4096 raises the share to 30, so the step at leaf 4100 is the first
    // at 30; leaf 16384 raises it to 40 (four leaves a track: about 20000 in all).
    ASSERT_GT(sleeps.size(), 1700u);
    EXPECT_EQ(sleeps[0], 200u);
    // A step comes every tenth leaf, so step index n falls at leaf 10(n+1): index 408 is leaf
    // 4090, still at 20 percent, and index 409 is leaf 4100.
    EXPECT_EQ(sleeps[408], 200u);
    EXPECT_EQ(sleeps[409], 116u);
    EXPECT_EQ(sleeps[1637], 116u);
    // Index 1637 is leaf 16380, just before the share rises at leaf 16384; index 1638 is leaf
    // 16390, the first step at 40 percent.
    EXPECT_EQ(sleeps[1638], 75u);
    EXPECT_EQ(sleeps.back(), 75u);
}

}  // namespace
