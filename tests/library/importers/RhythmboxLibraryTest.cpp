/*
 * Checks RhythmboxLibrary, which reads the player's song database and playlist file from one
 * folder and hands each record to a callback, together with FileUriToPath, which turns a location
 * URI into a local path. ReadSongs and ReadPlaylists return Ok, Missing, Failed or Stopped. The
 * fixture collects the delivered records into vectors, so a test can check what came and in which
 * order, and it captures log lines so a test can check what was reported. Further tests cover the
 * stop check, external and self-declared XML entities, and the default folder taken from
 * XDG_DATA_HOME.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImporterTestSupport.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/importers/RhythmboxLibrary.h"

using importertest::PathOf;
using testsupport::ScratchFolder;

namespace {

// Each row gives a URI, the expected result and the path expected afterwards; on anything but Ok
// the path comes back empty. The scheme and the host compare without case, and an empty host or
// localhost counts as local. Any other host or scheme is NotLocal, and a relative, empty or badly
// escaped location is Invalid. %2F decodes to a slash, while %00 and %FF (a byte never found in
// UTF-8) are refused.
TEST(FileUriToPathTest, Table) {
    struct Case {
        const char* uri;
        FileUriResult result;
        const char* path;
    } cases[] = {
        {"file:///home/u/Music/a%20b.mp3", FileUriResult::Ok, "/home/u/Music/a b.mp3"},
        {"file:///home/u/M%C3%BCsic/x.mp3", FileUriResult::Ok, "/home/u/M\xC3\xBCsic/x.mp3"},
        {"file://localhost/home/u/x.mp3", FileUriResult::Ok, "/home/u/x.mp3"},
        {"FILE://LocalHost/home/u/x.mp3", FileUriResult::Ok, "/home/u/x.mp3"},
        {"file:/home/u/x.mp3", FileUriResult::Ok, "/home/u/x.mp3"},
        {"file:///a%2Fb.mp3", FileUriResult::Ok, "/a/b.mp3"},
        {"http://radio.invalid/stream", FileUriResult::NotLocal, ""},
        {"smb://server/share/x.mp3", FileUriResult::NotLocal, ""},
        {"file://server/share/x.mp3", FileUriResult::NotLocal, ""},
        {"/home/u/x.mp3", FileUriResult::NotLocal, ""},
        {"file:Music/x.mp3", FileUriResult::Invalid, ""},  // relative
        {"file://", FileUriResult::Invalid, ""},
        {"file:///home/u/100%zz.mp3", FileUriResult::Invalid, ""},
        {"file:///home/u/5%2", FileUriResult::Invalid, ""},
        {"file:///home/u/a%00b.mp3", FileUriResult::Invalid, ""},
        {"file:///home/u/%FF.mp3", FileUriResult::Invalid, ""},
    };
    for (const Case& c : cases) {
        // Preset so that a failing call has to clear it for the path check to pass.
        std::string path = "stale";
        EXPECT_EQ(FileUriToPath(c.uri, path), c.result) << c.uri;
        EXPECT_EQ(path, c.path) << c.uri;
    }
}

class RhythmboxLibraryTest : public testsupport::LogCaptureTest {
protected:
    void Write(const char* name, const std::string& content) {
        // Binary mode writes the text byte for byte, and trunc replaces any earlier content of the
        // file.
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << content;
    }

    ScratchFolder folder;
    // Must stay declared after folder: members are built in declaration order, and this
    // initializer reads folder.Path().
    RhythmboxLibrary library{PathOf(folder.Path())};
    std::vector<RhythmboxSong> songs;
    std::vector<RhythmboxPlaylist> playlists;
    std::function<void(const RhythmboxSong&)> onSong = [this](const RhythmboxSong& s) { songs.push_back(s); };
    std::function<void(const RhythmboxPlaylist&)> onPlaylist = [this](const RhythmboxPlaylist& p) {
        playlists.push_back(p);
    };
};

// Only entries of type song that have a location are delivered, in document order; radio, podcast
// and ignore entries, and a song without a location, are passed over. Field values keep the raw
// text of their elements with entities decoded, and an absent element leaves its optional field
// empty.
TEST_F(RhythmboxLibraryTest, ReadsSongsAndTheirFields) {
    Write("rhythmdb.xml",
          "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n"
          "  <entry type=\"song\"><title>One</title><album>A &amp; B</album><location>file:///m/1.mp3</location>"
          "<play-count>3</play-count><rating>4.000000</rating><first-seen>100</first-seen>"
          "<last-played>200</last-played><hidden>0</hidden></entry>\n"
          "  <entry type=\"iradio\"><location>http://radio.invalid/</location></entry>\n"
          "  <entry type=\"podcast-post\"><location>http://pod.invalid/1.mp3</location></entry>\n"
          "  <entry type=\"ignore\"><location>file:///m/cover.jpg</location></entry>\n"
          "  <entry type=\"song\"><location>file:///m/lost.mp3</location><hidden>1</hidden></entry>\n"
          "  <entry type=\"song\"><title>No location</title></entry>\n"
          "  <entry type=\"song\"><location>file:///m/2.mp3</location><mb-trackid><x>deep</x></mb-trackid></entry>\n"
          "</rhythmdb>\n");
    std::string version;
    // nullptr passes no stop check, and the third argument receives the version attribute of the
    // root element.
    ASSERT_EQ(library.ReadSongs(onSong, nullptr, &version), RhythmboxLibrary::Result::Ok) << log.Dump();
    EXPECT_EQ(version, "2.0");
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0].location, "file:///m/1.mp3");
    EXPECT_FALSE(songs[0].hidden);
    EXPECT_EQ(songs[0].album, "A & B");
    EXPECT_EQ(songs[0].playCount, "3");
    EXPECT_EQ(songs[0].rating, "4.000000");
    EXPECT_EQ(songs[0].firstSeen, "100");
    EXPECT_EQ(songs[0].lastPlayed, "200");
    // The player hides a song whose file it did not find or whose disk is away: it is still one.
    EXPECT_EQ(songs[1].location, "file:///m/lost.mp3");
    EXPECT_TRUE(songs[1].hidden);
    // Delivered even though it holds an unknown element that has a child of its own.
    EXPECT_EQ(songs[2].location, "file:///m/2.mp3");
    EXPECT_FALSE(songs[2].hidden);
    EXPECT_FALSE(songs[2].album || songs[2].playCount || songs[2].rating || songs[2].firstSeen || songs[2].lastPlayed);
}

// ReadPlaylists delivers every playlist whatever its type, automatic and queue ones included, so
// leaving out unwanted types falls to the caller. Locations come in document order, and the rule
// elements of an automatic playlist yield none.
TEST_F(RhythmboxLibraryTest, ReadsPlaylistsWithTheirEntries) {
    Write("playlists.xml",
          "<?xml version=\"1.0\"?>\n<rhythmdb-playlists>\n"
          "  <playlist name=\"My Top Rated\" type=\"automatic\"><conjunction><equals prop=\"type\">song</equals>"
          "</conjunction></playlist>\n"
          "  <playlist name=\"Play Queue\" type=\"queue\"><location>file:///m/1.mp3</location></playlist>\n"
          "  <playlist name=\"Mix \xC3\xA4\" type=\"static\"><location>file:///m/2.mp3</location>"
          "<location>file:///m/1.mp3</location></playlist>\n"
          "</rhythmdb-playlists>\n");
    ASSERT_EQ(library.ReadPlaylists(onPlaylist), RhythmboxLibrary::Result::Ok) << log.Dump();
    ASSERT_EQ(playlists.size(), 3u);
    EXPECT_EQ(playlists[0].type, "automatic");
    EXPECT_TRUE(playlists[0].locations.empty());
    EXPECT_EQ(playlists[1].type, "queue");
    EXPECT_EQ(playlists[2].name, "Mix \xC3\xA4");
    EXPECT_EQ(playlists[2].type, "static");
    EXPECT_EQ(playlists[2].locations, std::vector<std::string>({"file:///m/2.mp3", "file:///m/1.mp3"}));
}

TEST_F(RhythmboxLibraryTest, MissingMalformedAndForeignFiles) {
    std::string version = "stale";
    // With no files in the folder, both reads report Missing and the version is reset from "stale"
    // to empty.
    EXPECT_EQ(library.ReadSongs(onSong, nullptr, &version), RhythmboxLibrary::Result::Missing);
    EXPECT_EQ(version, "");
    EXPECT_EQ(library.ReadPlaylists(onPlaylist), RhythmboxLibrary::Result::Missing);

    // The document breaks off inside an entry, so the read fails with one parse error line. The
    // version read from the root element before the break is not returned.
    Write("rhythmdb.xml", "<?xml version=\"1.0\"?>\n<rhythmdb version=\"2.0\"><entry type=\"song\">");
    EXPECT_EQ(library.ReadSongs(onSong, nullptr, &version), RhythmboxLibrary::Result::Failed);
    EXPECT_EQ(version, "");
    EXPECT_EQ(log.CountContaining("RhythmboxLibrary: parse fatal error at line"), 1u) << log.Dump();

    // Well-formed XML with another root element is refused, with an error line naming the file's
    // full path.
    Write("playlists.xml", "<?xml version=\"1.0\"?>\n<plist><dict/></plist>\n");
    EXPECT_EQ(library.ReadPlaylists(onPlaylist), RhythmboxLibrary::Result::Failed);
    EXPECT_EQ(log.Count(TRACE_ERROR, "RhythmboxLibrary: <" + folder / "playlists.xml" + "> is not a playlist file"), 1u)
        << log.Dump();

    // An empty folder path gives Missing, not Failed.
    RhythmboxLibrary nowhere{ZynFilePath()};
    EXPECT_EQ(nowhere.ReadSongs(onSong), RhythmboxLibrary::Result::Missing);
}

// The stop check is asked before the file is opened and then every hundred entries.
TEST_F(RhythmboxLibraryTest, StopCheckEndsTheRead) {
    std::string content = "<?xml version=\"1.0\"?>\n<rhythmdb version=\"2.0\">\n";
    for (int i = 0; i < 250; ++i) {
        content += "<entry type=\"song\"><location>file:///m/" + std::to_string(i) + ".mp3</location></entry>\n";
    }
    Write("rhythmdb.xml", content + "</rhythmdb>\n");
    int asked = 0;
    auto stopOnThird = [&asked] { return ++asked == 3; };
    EXPECT_EQ(library.ReadSongs(onSong, stopOnThird), RhythmboxLibrary::Result::Stopped);
    EXPECT_EQ(asked, 3);            // at the start, at entry 100 and at entry 200
    EXPECT_EQ(songs.size(), 199u);  // the 200th entry is not delivered

    asked = 0;
    songs.clear();
    // Stopping at the first call, which comes before the file is opened, delivers nothing.
    EXPECT_EQ(library.ReadSongs(onSong, [&asked] { return ++asked == 1; }), RhythmboxLibrary::Result::Stopped);
    EXPECT_TRUE(songs.empty());
}

TEST_F(RhythmboxLibraryTest, NothingOutsideTheFileIsRead) {
    ScratchFolder elsewhere;
    const std::string secret = elsewhere / "secret.txt";
    std::ofstream(secret) << "SECRET-TEXT";
    Write("rhythmdb.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE rhythmdb [<!ENTITY secret SYSTEM \"file://" + secret +
                              "\">]>\n<rhythmdb version=\"2.0\"><entry type=\"song\"><album>[&secret;]</album>"
                              "<location>file:///m/&secret;.mp3</location></entry></rhythmdb>\n");
    // The result is not checked. Refusing the file and reading it without the entity both pass, as
    // long as the outside file's text appears in no field and in no log line.
    library.ReadSongs(onSong);
    for (const RhythmboxSong& song : songs) {
        EXPECT_EQ(song.location.find("SECRET"), std::string::npos) << song.location;
        EXPECT_EQ(song.album->find("SECRET"), std::string::npos) << *song.album;
    }
    EXPECT_EQ(log.Dump().find("SECRET"), std::string::npos) << log.Dump();
}

// A library file that declares entities of its own is refused before anything is expanded, with one
// error line: whether its entities expand often (beyond any count limit) or only a few times into a
// lot of text.
TEST_F(RhythmboxLibraryTest, EntityDeclarationsAreRefused) {
    // In the first case, g stands for 10^6 copies of a: 10^8 characters reached through about 1.1
    // million references. In the second case, c stands for 100 copies of a 100000-character text:
    // 10^7 characters reached through only 110 references.
    struct Case {
        size_t firstLength;  // the text of entity a
        char last;           // b .. last each hold ten references to the one before
    } cases[] = {{100, 'g'}, {100000, 'c'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        std::string entities = "<!ENTITY a \"" + std::string(c.firstLength, 'a') + "\">";
        for (char name = 'b'; name <= c.last; ++name) {
            entities += std::string("<!ENTITY ") + name + " \"";
            for (int i = 0; i < 10; ++i) {
                entities += std::string("&") + static_cast<char>(name - 1) + ";";
            }
            entities += "\">";
        }
        // The album refers to the last entity, so a parser that expanded it would have to build
        // the whole text.
        Write("rhythmdb.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE rhythmdb [" + entities +
                                  "]>\n<rhythmdb version=\"2.0\"><entry type=\"song\"><album>&" +
                                  std::string(1, c.last) +
                                  ";</album><location>file:///m/a.mp3</location></entry></rhythmdb>\n");
        // The log is cleared for each case, so the counts below see only this case's lines; songs
        // is not cleared and must stay empty over both cases.
        log.Clear();
        EXPECT_EQ(library.ReadSongs(onSong), RhythmboxLibrary::Result::Failed);
        EXPECT_TRUE(songs.empty());
        // The error names a, the first entity declared, although the document uses only the last
        // one.
        EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                                "XML file declares the entity <a>: a file that declares entities is not "
                                "read, nothing is imported"))
            << log.Dump();
        // Counting every error-level line shows that the refusal is reported once and that nothing
        // else fails after it.
        size_t errors = 0;
        for (const auto& line : log.Lines()) {
            errors += line.level == TRACE_ERROR ? 1 : 0;
        }
        EXPECT_EQ(1u, errors) << log.Dump();
    }
}

// The default folder is rhythmbox under XDG_DATA_HOME. The database and playlist files are
// rhythmdb.xml and playlists.xml inside whatever folder the library was given.
TEST(RhythmboxLibraryFolderTest, DefaultFolderIsUnderTheUserDataFolder) {
    ScratchFolder data;
    testsupport::ScopedEnvironment environment;
    environment.Set("XDG_DATA_HOME", data.Path());
    EXPECT_EQ(ZynUtf8String(RhythmboxLibrary::DefaultFolder()).str(), data / "rhythmbox");
    RhythmboxLibrary library(RhythmboxLibrary::DefaultFolder());
    EXPECT_EQ(ZynUtf8String(library.DatabasePath()).str(), data / "rhythmbox/rhythmdb.xml");
    EXPECT_EQ(ZynUtf8String(library.PlaylistsPath()).str(), data / "rhythmbox/playlists.xml");
}

}  // namespace
