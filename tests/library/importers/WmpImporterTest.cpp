/*
 * Checks WmpImporter, which reads the player's library through RhythmboxLibrary and turns it into
 * the TrackInfoMap and PlaylistInfoMap of the shared importer interface. It also checks the
 * importer's change check, which draws on a WmpDatabaseMonitor, stored file states and the
 * selection settings. Each test points XDG_DATA_HOME at a scratch folder, writes the XML files
 * there with the small builders below, and runs Import on freshly cleared maps. The import tests
 * check which entries become tracks, how their values are read, how static playlists are matched
 * to tracks by location, and that a failure leaves both maps empty. The change-check tests inject
 * a clock, a monitor factory and failing notification calls to tell apart what the monitor detects
 * and what the file states detect.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ImporterTestSupport.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "library/importers/WmpDatabaseMonitor.h"
#include "library/importers/WmpImporter.h"
#include "platform/InotifyCalls.h"

using importertest::PathOf;
using importertest::ScopedTestConfig;
using testsupport::ScratchFolder;

namespace {

// The builders insert their text unescaped, so callers pass text that is already valid XML, such
// as &amp;.
std::string Entry(const std::string& type, const std::string& body) {
    return "  <entry type=\"" + type + "\"><title>t</title>" + body + "</entry>\n";
}
std::string Song(const std::string& location, const std::string& more = std::string()) {
    return Entry("song", "<location>" + location + "</location>" + more);
}
std::string Database(const std::string& entries) {
    return "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n" + entries + "</rhythmdb>\n";
}
std::string Playlist(const std::string& name, const std::string& type, const std::vector<std::string>& locations) {
    std::string text = "  <playlist name=\"" + name + "\" show-browser=\"false\" type=\"" + type + "\">";
    for (const std::string& location : locations) {
        text += "<location>" + location + "</location>";
    }
    return text + "</playlist>\n";
}
std::string Playlists(const std::string& playlists) {
    return "<?xml version=\"1.0\"?>\n<rhythmdb-playlists>\n" + playlists + "</rhythmdb-playlists>\n";
}

// Polls until the condition holds; false after ten seconds. The monitor works on a thread of its own.
bool WaitUntil(const std::function<bool()>& condition) {
    // steady_clock is used so that a change of the system clock cannot stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Notification calls that cannot start: the monitor never watches.
class FailingInotifyCalls : public InotifyCalls {
public:
    int Init() override {
        errno = EMFILE;
        return -1;
    }
};

class WmpImporterTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        // The importer's default folder is rhythmbox under XDG_DATA_HOME, so this points every
        // importer in the test at folder.
        environment.Set("XDG_DATA_HOME", data.Path());
        std::filesystem::create_directories(folder);
    }

    void Write(const char* name, const std::string& content) {
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << content;
    }
    // As the player does it: a new file renamed over the old one.
    void Replace(const char* name, const std::string& content) {
        const std::string temporary = folder + "/" + name + ".tmp";
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
        std::filesystem::rename(temporary, folder + "/" + name);
    }
    // A replacement with the same size and modification time: only the monitor can tell.
    void ReplaceUnchanged(const char* name) {
        // The copy has the same size, and utimensat gives it the original's access and
        // modification times before the rename. stat therefore shows nothing new, while the
        // monitor still sees a rename.
        const std::string path = folder + "/" + name;
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        const std::string temporary = path + ".tmp";
        std::filesystem::copy_file(path, temporary, std::filesystem::copy_options::overwrite_existing);
        struct timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, temporary.c_str(), times, 0), 0);
        std::filesystem::rename(temporary, path);
    }

    bool Import(WmpImporter& importer) {
        // The maps are cleared first, so whatever they hold afterwards comes from this one import.
        tracks.clear();
        playlists.clear();
        return importer.Import(tracks, playlists);
    }
    bool Import() {
        WmpImporter importer(nullptr);
        return Import(importer);
    }

    testsupport::ScopedEnvironment environment;
    ScratchFolder data;
    std::string folder = data / "rhythmbox";
    ScopedTestConfig settings;
    TrackInfoMap tracks;
    PlaylistInfoMap playlists;
};

// Only song entries become tracks, hidden ones included. Their ids run from 0 in document order,
// and skipped entries take no id; locations are stored as decoded paths. A non-file scheme is
// skipped with an info line, and a file URI that yields no local path is skipped with a warning.
TEST_F(WmpImporterTest, TakesLocalSongFiles) {
    Write(
        "rhythmdb.xml",
        Database(Song("file:///home/u/Music/a%20b.mp3") +  // 0
                 Entry("iradio", "<location>http://radio.invalid/</location>") +
                 Song("file:///home/u/M%C3%BCsic/c.ogg") +  // 1
                 Entry("podcast-post", "<location>file:///home/u/pod.mp3</location>") +
                 Entry("ignore", "<location>file:///home/u/cover.jpg</location>") +
                 Song("file:///media/u/Disk/lost.mp3", "<hidden>1</hidden>") +    // 2: the scan decides
                 Song("file://localhost/home/u/d.flac") +                            // 3
                 Song("http://shop.invalid/e.mp3") + Song("smb://server/share/f.mp3") + Song("file:Music/g.mp3") +
                 Song("file:///home/u/100%zz.mp3") + Song("file:///home/u/h%00.mp3") + Song("file:///home/u/%FF.mp3") +
                 Song("file:///home/u/last.mp3")));  // 4
    ASSERT_TRUE(Import()) << log.Dump();
    std::vector<std::string> locations;
    int expectedId = 0;
    // The ids must come out as 0, 1, 2, 3 and 4 in that order, one per kept song.
    for (const auto& [id, track] : tracks) {
        EXPECT_EQ(id, expectedId++);
        locations.push_back(track.location);
    }
    EXPECT_EQ(locations, std::vector<std::string>({"/home/u/Music/a b.mp3", "/home/u/M\xC3\xBCsic/c.ogg",
                                                   "/media/u/Disk/lost.mp3", "/home/u/d.flac", "/home/u/last.mp3"}));
    for (const char* uri : {"http://shop.invalid/e.mp3", "smb://server/share/f.mp3"}) {
        EXPECT_EQ(log.Count(TRACE_INFO, std::string("Skipping library entry ") + uri + ": not a local file"), 1u)
            << uri << log.Dump();
    }
    for (const char* uri :
         {"file:Music/g.mp3", "file:///home/u/100%zz.mp3", "file:///home/u/h%00.mp3", "file:///home/u/%FF.mp3"}) {
        EXPECT_EQ(log.Count(TRACE_WARNING,
                            std::string("Skipping library entry ") + uri + ": its location is no local file name"),
                  1u)
            << uri << log.Dump();
    }
}

// Ratings are rounded to a whole number and capped at 5: 2.5 gives 3, 7 gives 5 and "4,000000"
// gives 4. A value that cannot be read keeps its default and logs one warning naming the element
// and the location. Dates must be whole seconds, so "1e9" is refused.
TEST_F(WmpImporterTest, ValuesOfATrack) {
    struct Case {
        std::string elements;
        int rating, playCount;
        int64_t dateAdded, datePlayed;
        std::string album;
        const char* warning;  // the element named by a "Failed to read" line, or null
    } cases[] = {
        {"<rating>0</rating>", 0, 0, 0, 0, "", nullptr},
        {"<rating>2.5</rating>", 3, 0, 0, 0, "", nullptr},
        {"<rating>4,000000</rating>", 4, 0, 0, 0, "", nullptr},
        {"<rating>5.0</rating>", 5, 0, 0, 0, "", nullptr},
        {"<rating>7</rating>", 5, 0, 0, 0, "", nullptr},
        {"<rating>x</rating>", 0, 0, 0, 0, "", "rating"},
        {"<play-count>12</play-count><first-seen>1300000000</first-seen><last-played>1400000000</last-played>"
         "<album>Blue &amp; Green</album>",
         0, 12, 1300000000, 1400000000, "Blue & Green", nullptr},
        {"<play-count>many</play-count>", 0, 0, 0, 0, "", "play-count"},
        {"<first-seen>yesterday</first-seen>", 0, 0, 0, 0, "", "first-seen"},
        {"<last-played>1e9</last-played>", 0, 0, 0, 0, "", "last-played"},
        {"", 0, 0, 0, 0, "", nullptr},  // every element missing: the defaults
    };
    std::string entries;
    for (size_t i = 0; i < std::size(cases); ++i) {
        entries += Song("file:///m/" + std::to_string(i) + ".mp3", cases[i].elements);
    }
    Write("rhythmdb.xml", Database(entries));
    ASSERT_TRUE(Import()) << log.Dump();
    ASSERT_EQ(tracks.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const TrackInfo& track = tracks[static_cast<int>(i)];
        EXPECT_EQ(track.rating, c.rating) << c.elements;
        EXPECT_EQ(track.playCount, c.playCount) << c.elements;
        EXPECT_EQ(track.dateAdded, c.dateAdded) << c.elements;
        EXPECT_EQ(track.datePlayed, c.datePlayed) << c.elements;
        EXPECT_EQ(track.album, c.album) << c.elements;
        EXPECT_FALSE(track.isPodcast || track.inPlaylist);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.Count(TRACE_WARNING, std::string("Failed to read ") + c.warning + " for file:///m/" +
                                                   std::to_string(i) + ".mp3"),
                      1u)
                << c.elements << log.Dump();
        }
    }
    // Four cases hold unreadable text (rating x, play-count many, first-seen yesterday and
    // last-played 1e9), and no other case may warn.
    EXPECT_EQ(log.CountContaining("Failed to read"), 4u) << log.Dump();
}

// A track is left unselected only when the first scan is complete and manual sync is on; every
// other combination selects it.
TEST_F(WmpImporterTest, SelectionFollowsTheFirstScanAndManualSync) {
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3")));
    struct Case {
        bool firstScanComplete, manualSync, selected;
    } cases[] = {{false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        settings.config.SetFirstScanComplete(c.firstScanComplete);
        settings.config.SetManualSync(c.manualSync);
        ASSERT_TRUE(Import());
        EXPECT_EQ(tracks[0].selected, c.selected) << c.firstScanComplete << c.manualSync;
    }
}

// Only static playlists are imported, keyed by name with the name as persistent id, and each
// location is looked up among the imported tracks. The first Road gives b twice (ids 1 and 1) and
// drops the radio entry. The second Road has the same name and appends a as id 0, so the result is
// {1, 1, 0}. Empty matches no track and is not kept.
TEST_F(WmpImporterTest, StaticPlaylistsMatchTracksByLocation) {
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3") + Song("file:///m/b.mp3") + Song("file:///m/c.mp3") +
                                   Entry("iradio", "<location>http://radio.invalid/</location>")));
    Write("playlists.xml",
          Playlists(Playlist("My Top Rated", "automatic", {}) + Playlist("Play Queue", "queue", {"file:///m/c.mp3"}) +
                    Playlist("Road", "static", {"file:///m/b.mp3", "http://radio.invalid/", "file:///m/b.mp3"}) +
                    Playlist("Empty", "static", {"file:///m/gone.mp3"}) +
                    Playlist("Road", "static", {"file:///m/a.mp3"})));
    ASSERT_TRUE(Import()) << log.Dump();
    ASSERT_EQ(playlists.size(), 1u);
    const PlaylistInfo& road = playlists["Road"];
    EXPECT_EQ(road.name, "Road");
    EXPECT_EQ(road.persistentId, "Road");
    EXPECT_EQ(road.trackIds, std::vector<int>({1, 1, 0}));
    EXPECT_TRUE(tracks[0].inPlaylist);
    EXPECT_TRUE(tracks[1].inPlaylist);
    EXPECT_FALSE(tracks[2].inPlaylist) << "the play queue is not a playlist";

    // The logged item count is the number of locations in the file (three for the first Road), not
    // the number matched.
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Processing playlist Road - item count (3)"), 1u) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Processing playlist Road - item count (1)"), 1u);
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Playlist file found in imported files file:///m/b.mp3"), 2u);
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Playlist file not found in imported files http://radio.invalid/"), 1u);
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Playlist file not found in imported files file:///m/gone.mp3"), 1u);
    EXPECT_EQ(log.CountContaining("Processing playlist Play Queue"), 0u);
    EXPECT_EQ(log.CountContaining("Processing playlist My Top Rated"), 0u);
}

TEST_F(WmpImporterTest, PlaylistFileIsOptionalButMustBeWellFormed) {
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3")));
    ASSERT_TRUE(Import()) << "no playlists.xml: no playlists";
    EXPECT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(playlists.empty());

    // Keeping only the first 90 characters breaks off the playlist file, and the whole import then
    // fails, including the tracks already read.
    Write("playlists.xml", Playlists(Playlist("Road", "static", {"file:///m/a.mp3"})).substr(0, 90));
    EXPECT_FALSE(Import());
    EXPECT_TRUE(tracks.empty() && playlists.empty());
    EXPECT_EQ(log.CountContaining("RhythmboxLibrary: parse fatal error"), 1u) << log.Dump();
}

TEST_F(WmpImporterTest, MissingOrMalformedLibraryFails) {
    Write("playlists.xml", Playlists(Playlist("Road", "static", {"file:///m/a.mp3"})));
    // Without rhythmdb.xml the import fails even though a playlist file is present.
    EXPECT_FALSE(Import());
    EXPECT_TRUE(tracks.empty() && playlists.empty());
    EXPECT_EQ(log.Count(TRACE_ERROR, "GetAllMusicList failed"), 1u) << log.Dump();

    // Songs come before the document breaks off; none of them is kept.
    log.Clear();
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3") + Song("file:///m/b.mp3")).substr(0, 150));
    EXPECT_FALSE(Import());
    EXPECT_TRUE(tracks.empty() && playlists.empty());
    EXPECT_EQ(log.CountContaining("RhythmboxLibrary: parse fatal error"), 1u) << log.Dump();
    // The same error line as for a missing file follows the parse error.
    EXPECT_EQ(log.Count(TRACE_ERROR, "GetAllMusicList failed"), 1u);
}

TEST_F(WmpImporterTest, ExternalEntityIsNotRead) {
    ScratchFolder elsewhere;
    const std::string secret = elsewhere / "secret.txt";
    std::ofstream(secret) << "SECRET-TEXT";
    Write("rhythmdb.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE rhythmdb [<!ENTITY secret SYSTEM \"file://" + secret +
                              "\">]>\n<rhythmdb version=\"2.0\"><entry type=\"song\"><album>&secret;</album>"
                              "<location>file:///m/&secret;a.mp3</location></entry></rhythmdb>\n");
    // The result is not checked; the only requirement is that the outside file's text reaches no
    // track.
    Import();
    for (const auto& [id, track] : tracks) {
        EXPECT_EQ(track.location.find("SECRET"), std::string::npos) << track.location;
        EXPECT_EQ(track.album.find("SECRET"), std::string::npos) << track.album;
    }
}

TEST_F(WmpImporterTest, VersionOfThePlayersLibrary) {
    std::string version = "stale";
    // With no library file the call returns false and resets the version from "stale" to empty. A
    // document that breaks off also empties it, even though its root element with the version was
    // read.
    EXPECT_FALSE(GetWmpVersion(version));
    EXPECT_EQ(version, "");
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3")));
    EXPECT_TRUE(GetWmpVersion(version));
    EXPECT_EQ(version, "2.0");
    Write("rhythmdb.xml", "<rhythmdb version=\"2.0\"><entry>");
    EXPECT_FALSE(GetWmpVersion(version));
    EXPECT_EQ(version, "");
}

// The quick file counter: no owner, and the playlists are stored whatever the result.
TEST_F(WmpImporterTest, CounterImportsWithoutOwnerAndStoresPlaylists) {
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3") + Song("file:///m/b.mp3")));
    Write("playlists.xml", Playlists(Playlist("Road", "static", {"file:///m/b.mp3", "file:///m/a.mp3"})));
    WmpImporter importer(nullptr);
    ASSERT_TRUE(Import(importer));
    // One Road playlist with two matched tracks is stored as name Road, id Road and count 2.
    saveParsedPlaylists(playlists);
    EXPECT_EQ(tracks.size(), 2u);
    EXPECT_EQ(importertest::StoredList(settings.config, "ParsedPlaylistNames"), std::vector<std::string>({"Road"}));
    EXPECT_EQ(importertest::StoredList(settings.config, "ParsedPlaylistExternalIds"),
              std::vector<std::string>({"Road"}));
    EXPECT_EQ(importertest::StoredList(settings.config, "ParsedPlaylistCounts"), std::vector<std::string>({"2"}));
}

// While the owner runs, 150 songs pass the stop check made at entry 100. After Shutdown the import
// stops before the file is read, so no RhythmboxLibrary line is logged and both maps stay empty.
TEST_F(WmpImporterTest, OwnerThatMustShutDownStopsTheImport) {
    std::string entries;
    for (int i = 0; i < 150; ++i) {
        entries += Song("file:///m/" + std::to_string(i) + ".mp3");
    }
    Write("rhythmdb.xml", Database(entries));
    Processor owner("file server", 0);
    WmpImporter importer(&owner);
    ASSERT_TRUE(Import(importer));
    EXPECT_EQ(tracks.size(), 150u);

    owner.Shutdown();
    log.Clear();
    EXPECT_FALSE(Import(importer));
    EXPECT_TRUE(tracks.empty() && playlists.empty());
    EXPECT_EQ(log.CountContaining("RhythmboxLibrary"), 0u) << "nothing read: " << log.Dump();
}

// ---------------------------------------------------------------------------------------------
// Change check
// ---------------------------------------------------------------------------------------------

TEST_F(WmpImporterTest, ChangeCheckBeforeAnyStoredImport) {
    // Before MarkSuccessfulImport no monitor exists. The check then reports a change and logs one
    // assertion naming _wmpDatabaseMonitor.get().
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3")));
    WmpImporter importer(nullptr);
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
    EXPECT_EQ(log.AssertionCount("_wmpDatabaseMonitor.get()"), 1u) << log.Dump();
}

// Each of three sources can report a change here: the monitor's flag, the file states stored by
// MarkSuccessfulImport, and the selection settings.
TEST_F(WmpImporterTest, MonitorAndFileStatesTellOfChanges) {
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3")));
    Write("playlists.xml", Playlists(""));
    WmpImporter importer(nullptr);
    // A fixed clock makes the stored import time a known value, 1700000000.
    importer.SetClock([] { return 1700000000; });
    WmpDatabaseMonitor* monitor = nullptr;
    importer.SetMonitorFactory([&monitor](const ZynFilePath& watched) {
        auto made = std::make_unique<WmpDatabaseMonitor>(watched);
        // The importer keeps ownership of the monitor; this raw pointer lets the test read the
        // monitor while the importer holds it.
        monitor = made.get();
        return made;
    });
    ASSERT_TRUE(Import(importer));
    importer.MarkSuccessfulImport();
    // The monitor exists only after MarkSuccessfulImport, so that call is what made it.
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(importer.GetLastSuccessfulImportTime(), 1700000000);
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport()) << "nothing changed";

    // The monitor watches from the moment the import was stored.
    ASSERT_TRUE(monitor->IsMonitoring());

    // The player replaces its library by rename: the monitor sees it, and so do the file states.
    Replace("rhythmdb.xml", Database(Song("file:///m/a.mp3") + Song("file:///m/b.mp3")));
    // This wait takes and clears the monitor's flag, so the true that follows comes from the file
    // states: the library now holds two songs and its size has changed.
    ASSERT_TRUE(WaitUntil([&] { return monitor->TestAndClearChanged(); }));
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
    ASSERT_TRUE(Import(importer));
    EXPECT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "not stored yet";
    importer.MarkSuccessfulImport();
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    // A replacement that keeps the size and the modification time: only the monitor sees it.
    ReplaceUnchanged("playlists.xml");
    // Size and time are as before, so only the monitor's flag can give this true. Reading the flag
    // clears it, and the next call finds nothing.
    EXPECT_TRUE(WaitUntil([&] { return importer.HasChangesSinceLastSuccessfulImport(); }));
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    // A settings change is reported once, like the monitor's flag.
    settings.config.SetPlaylistFiltering(true);
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "a settings change";
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());
}

// With notification calls that fail, only the stored file states remain. A new modification time
// stays a change on every call until MarkSuccessfulImport stores the new state. A playlist file
// that did not exist at the last stored import also counts as a change.
TEST_F(WmpImporterTest, FileStatesTellOfChangesWithoutAMonitor) {
    Write("rhythmdb.xml", Database(Song("file:///m/a.mp3")));
    WmpImporter importer(nullptr);
    importer.SetMonitorFactory([](const ZynFilePath& watched) {
        return std::make_unique<WmpDatabaseMonitor>(watched, std::make_shared<FailingInotifyCalls>());
    });
    ASSERT_TRUE(Import(importer));
    importer.MarkSuccessfulImport();
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    const std::string path = folder + "/rhythmdb.xml";
    // Both times are set to 1600000000 seconds, far from the time of the write, so the stored
    // modification time no longer matches.
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "a new modification time";
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "until an import is stored";
    ASSERT_TRUE(Import(importer));
    importer.MarkSuccessfulImport();
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    Write("playlists.xml", Playlists(""));
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "a playlist file that appeared";
}

// GetFolder and the path handed to the monitor factory are both the rhythmbox folder under
// XDG_DATA_HOME. The first Terminate ends the monitor without an assertion; a second Terminate
// finds no monitor and logs one.
TEST_F(WmpImporterTest, MonitorWatchesThePlayersFolder) {
    WmpImporter importer(nullptr);
    EXPECT_EQ(ZynUtf8String(importer.GetFolder()).str(), folder);
    ZynFilePath watched;
    importer.SetMonitorFactory([&watched](const ZynFilePath& path) {
        watched = path;
        return std::make_unique<WmpDatabaseMonitor>(path, std::make_shared<FailingInotifyCalls>());
    });
    importer.MarkSuccessfulImport();
    importer.MarkSuccessfulImport();  // the monitor is made once
    EXPECT_EQ(ZynUtf8String(watched).str(), folder);
    importer.Terminate();
    EXPECT_EQ(log.AssertionCount("_wmpDatabaseMonitor.get()"), 0u);
    importer.Terminate();
    EXPECT_EQ(log.AssertionCount("_wmpDatabaseMonitor.get()"), 1u);
}

}  // namespace
