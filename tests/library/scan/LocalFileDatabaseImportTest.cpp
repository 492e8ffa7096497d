#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "ShownCounts.h"
#include "base/Trace.h"
#include "library/importers/WmpImporter.h"
#include "library/scan/LocalFileDatabase.h"

using testsupport::LogCapture;
using Rows = std::vector<std::vector<std::string>>;

namespace librarytest {
namespace {

struct ImportState {
    TrackInfoMap tracks;
    PlaylistInfoMap playlists;
    bool parseOk = true;
    bool changes = false;
    int imports = 0;
    int marked = 0;
    std::set<std::string> refusedLocations;  // the scanner stores no row for these
    std::function<void()> onLookup;          // the pacing hook
    std::function<void()> onImport;          // runs as the importer reads the library
};

class FakeImporter : public MusicImporter {
public:
    explicit FakeImporter(std::shared_ptr<ImportState> state) : _state(std::move(state)) {}
    bool Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) override {
        ++_state->imports;
        if (_state->onImport) {
            _state->onImport();
        }
        if (!_state->parseOk) {
            return false;
        }
        tracks = _state->tracks;
        playlists = _state->playlists;
        return true;
    }
    bool HasChangesSinceLastSuccessfulImport() override { return _state->changes; }
    void MarkSuccessfulImport() override { ++_state->marked; }

private:
    std::shared_ptr<ImportState> _state;
};

// The track-list scan: one row per track file under root 0.
class TrackScanner : public LibraryScanner {
public:
    TrackScanner(ScannerDatabase& db, std::shared_ptr<ImportState> state) : _db(db), _state(std::move(state)) {}
    bool Scan(unsigned, bool, const ZynFilePath&, int, const std::string&, bool, int64_t&) override { return false; }
    bool Scan(const TrackInfoMap& tracks, int64_t&) override {
        for (const auto& [id, track] : tracks) {
            if (_state->refusedLocations.count(track.location) != 0) {
                continue;
            }
            const ZynFilePath path = PathOf(track.location);
            if (_db.IsFileToBeScannedAndInserted(0, false, path, 1600000000, 1000, false)) {
                _db.InsertFile(0, false, path, MusicRecord(track.location, "md5:" + track.location), track.selected);
            }
        }
        return true;
    }

private:
    ScannerDatabase& _db;
    std::shared_ptr<ImportState> _state;
};

PlaylistInfo Playlist(const std::string& id, const std::string& name, std::vector<int> tracks) {
    PlaylistInfo p;
    p.persistentId = id;
    p.name = name;
    p.trackIds = std::move(tracks);
    return p;
}

class LocalFileDatabaseImportTest : public LibraryTest {
protected:
    void SetUp() override {
        config.config.SetMusicFilesSharing(2);
        for (int i = 1; i <= 80; ++i) {
            TrackInfo t;
            t.location = "/library/track " + std::to_string(i) + (i == 3 ? " it's.mp3" : ".mp3");
            state->tracks[i] = t;
        }
        Open();
    }
    void TearDown() override { db.reset(); }
    void Open() {
        db.reset();
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        auto state = this->state;
        parts.scannerFactory = [state](ScannerDatabase& view, bool, int64_t) {
            return std::make_unique<TrackScanner>(view, state);
        };
        auto importer = this->importer;
        parts.importerFactory = [state, importer](int) -> std::unique_ptr<MusicImporter> {
            if (importer) {
                return importer();
            }
            return std::make_unique<FakeImporter>(state);
        };
        parts.importPacer = [state] {
            if (state->onLookup) {
                state->onLookup();
            }
        };
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
    }
    bool Import() {
        bool ok = db->importMusicFilesAndPlaylists();
        signals.RunAll();
        return ok;
    }
    Rows Revisions() {
        return DbReader(DatabaseFile())
            .Rows(
                "select Revision, PlaylistAdditions, PlaylistDeletions, PlaylistItemAdditions, PlaylistItemDeletions "
                "from REVISIONS where Additions = 0 and Deletions = 0 order by Revision");
    }
    Rows Entries(const std::string& list) {
        return DbReader(DatabaseFile())
            .Rows("select x.FileHandle from LISTITEMS as l join XFILES as x on l.XFileId = x.Id where ListId = '" +
                  list + "' and l.RevisionDeleted is null order by l.Id");
    }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }

    std::shared_ptr<ImportState> state = std::make_shared<ImportState>();
    // Another importer than the fake one, when set before Open.
    std::function<std::unique_ptr<MusicImporter>()> importer;
    std::unique_ptr<LocalFileDatabase> db;
};

TEST_F(LocalFileDatabaseImportTest, MovingTheLastEntryToTheFront) {
    state->playlists["P1"] = Playlist("P1", "Mix", {1, 2, 3, 4});
    ASSERT_TRUE(Import());
    EXPECT_EQ(4u, Entries("P1").size());
    const Rows before = Revisions();
    state->playlists["P1"].trackIds = {4, 1, 2, 3};
    state->changes = true;
    signals.updatedRevisions.clear();
    ASSERT_TRUE(Import());
    Rows after = Revisions();
    ASSERT_EQ(before.size() + 1, after.size());
    EXPECT_EQ((std::vector<std::string>{after.back()[0], "0", "0", "3", "3"}), after.back());
    EXPECT_EQ((Rows{{"/library/track 4.mp3"},
                    {"/library/track 1.mp3"},
                    {"/library/track 2.mp3"},
                    {"/library/track 3 it's.mp3"}}),
              Entries("P1"));
}

TEST_F(LocalFileDatabaseImportTest, DeletingALongPlaylistCutsItsEntries) {
    std::vector<int> ids;
    for (int i = 1; i <= 70; ++i) {
        ids.push_back(i);
    }
    state->playlists["P1"] = Playlist("P1", "Long", ids);
    ASSERT_TRUE(Import());
    const unsigned before = db->GetCurrentRevision();
    state->playlists.clear();
    state->changes = true;
    signals.updatedRevisions.clear();
    ASSERT_TRUE(Import());
    const int r = static_cast<int>(before);
    Rows all = Revisions();
    Rows last(all.end() - 4, all.end());
    EXPECT_EQ((Rows{{std::to_string(r + 1), "0", "0", "0", "32"},
                    {std::to_string(r + 2), "0", "0", "0", "32"},
                    {std::to_string(r + 3), "0", "0", "0", "6"},
                    {std::to_string(r + 4), "0", "1", "0", "0"}}),
              last);
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{r + 1, false}, {r + 2, false}, {r + 3, false}, {r + 4, false}}),
              signals.updatedRevisions);
    EXPECT_EQ(1, Value("select count(*) from LISTS where RevisionDeleted is not null"));
}

TEST_F(LocalFileDatabaseImportTest, FirstImportHonoursThePlaylistChoice) {
    for (int i = 0; i < 5; ++i) {
        std::string id = "P" + std::to_string(i);
        state->playlists[id] = Playlist(id, "List '" + std::to_string(i), {i * 2 + 1, i * 2 + 2});
    }
    config.config.SetPlaylistFiltering(true);
    config.config.SetSelectedPlaylists({PathOf("P1"), PathOf("P3")});
    ASSERT_TRUE(Import());
    EXPECT_EQ(5u, config.StoredList("ParsedPlaylistExternalIds").size());
    EXPECT_EQ((Rows{{"List '1", "P1"}, {"List '3", "P3"}}),
              DbReader(DatabaseFile()).Rows("select Name, ExternalId from LISTS order by ExternalId"));
    // Tracks 3, 4, 7 and 8 stay selected; every other track is stored unselected.
    EXPECT_EQ(4, Value("select count(*) from XFILES where MusicUploadSelected = 1"));
    EXPECT_EQ(76, Value("select count(*) from XFILES where MusicUploadSelected = 0"));
    EXPECT_TRUE(config.config.GetFirstScanComplete());
    EXPECT_EQ(1, state->marked);
}

TEST_F(LocalFileDatabaseImportTest, MissingTracksAndEmptyPlaylists) {
    state->refusedLocations.insert("/library/track 2.mp3");
    state->playlists["with'quote"] = Playlist("with'quote", "It's mine", {1, 2, 999});
    state->playlists["only-refused"] = Playlist("only-refused", "Refused", {2});
    {
        LogCapture log;
        ASSERT_TRUE(Import());
        EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                                "LocalFileDatabase::importPlaylists(): failed to find file with external "
                                "player id 999"));
    }
    EXPECT_EQ((Rows{{"It's mine", "with'quote"}}), DbReader(DatabaseFile()).Rows("select Name, ExternalId from LISTS"));
    EXPECT_EQ((Rows{{"/library/track 1.mp3"}}), Entries("with''quote"));

    // A stored playlist whose tracks all vanish is deleted.
    state->refusedLocations.insert("/library/track 1.mp3");
    state->changes = true;
    ASSERT_TRUE(Import());
    EXPECT_EQ(0, Value("select count(*) from LISTS where RevisionDeleted is null"));
}

TEST_F(LocalFileDatabaseImportTest, ShutdownInsideAPlaylistStepRollsItBack) {
    ASSERT_TRUE(Import());  // tracks only
    const unsigned revision = db->GetCurrentRevision();
    const long long rows = Value("select count(*) from REVISIONS");
    std::vector<int> ids;
    for (int i = 1; i <= 40; ++i) {
        ids.push_back(i);
    }
    state->playlists["P1"] = Playlist("P1", "Big", ids);
    state->changes = true;
    int lookups = 0;
    state->onLookup = [&] {
        if (++lookups == 40) {
            owner.Shutdown();
        }
    };
    signals.updatedRevisions.clear();
    EXPECT_FALSE(Import());
    EXPECT_EQ(revision, db->GetCurrentRevision());
    EXPECT_EQ(rows, Value("select count(*) from REVISIONS"));
    EXPECT_EQ(0, Value("select count(*) from LISTS"));
    EXPECT_TRUE(signals.updatedRevisions.empty());
}

TEST_F(LocalFileDatabaseImportTest, NothingChangedAndFailedParse) {
    state->playlists["P1"] = Playlist("P1", "Mix", {1, 2});
    ASSERT_TRUE(Import());
    signals.updatedRevisions.clear();
    signals.selections.clear();
    {
        LogCapture log;
        EXPECT_TRUE(Import());
        EXPECT_TRUE(log.Lines().empty()) << log.Dump();
        EXPECT_TRUE(signals.updatedRevisions.empty());
        EXPECT_TRUE(signals.selections.empty());
        EXPECT_EQ(1, state->imports);
    }
    const long long files = Value("select count(*) from XFILES");
    state->changes = true;
    state->parseOk = false;
    LogCapture log;
    EXPECT_FALSE(Import());
    EXPECT_EQ(files, Value("select count(*) from XFILES"));
    EXPECT_EQ(1u, log.CountContaining("LocalFileDatabase::importMusicFilesAndPlaylists(): parse FAILED in"));
    EXPECT_EQ(1u, signals.selections.size());
    // The playlists read before stay for the chooser.
    EXPECT_EQ(std::vector<std::string>{"P1"}, config.StoredList("ParsedPlaylistExternalIds"));
}

TEST_F(LocalFileDatabaseImportTest, ScanImportsWhenTheIntervalHasPassed) {
    db->Scan();  // the first pass imports at once
    EXPECT_EQ(1, state->imports);
    EXPECT_EQ(80, config.config.GetMusicEstimationStatus());
    state->changes = true;
    clock.now += 30;
    db->Scan();  // not strictly later than the interval
    EXPECT_EQ(1, state->imports);
    clock.now += 1;
    db->Scan();
    EXPECT_EQ(2, state->imports);
    EXPECT_EQ(0, Value("select count(*) from ROOTS"));
    signals.RunAll();
    EXPECT_EQ(2, signals.importFailed);  // after every track-list scan
}

// Imports that find nothing new show the counts of the last one and take over its known files;
// what the engine writes meanwhile, or another process, makes the next import count again, and
// read the known files again where it changed what they hold.
TEST_F(LocalFileDatabaseImportTest, ImportsThatFindNothingNewTakeOverTheLastCounts) {
    state->playlists["P1"] = Playlist("P1", "Chosen", {1, 2, 3});
    state->playlists["P2"] = Playlist("P2", "Not chosen", {4, 5, 6, 7});
    config.config.SetPlaylistFiltering(true);
    config.config.SetSelectedPlaylists({PathOf("P1")});
    state->changes = true;  // the player says it changed every time; nothing does
    auto pass = [this] {
        clock.now += 31;
        signals.selections.clear();
        db->Scan();
        signals.RunAll();
        EXPECT_EQ(1u, signals.selections.size());
        return signals.selections.empty() ? ShownCounts() : Shown(config.config, *signals.selections.back());
    };
    pass();
    pass();                              // the first import's choice of playlists is behind: the other one is added now
    const ShownCounts counted = pass();  // which wrote: this one counts and reads again
    ASSERT_TRUE(ListEverySong(*db));     // the tracks' metadata went out
    EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), counted);
    EXPECT_EQ(3, counted.toUpload);
    EXPECT_EQ(7, counted.playlistItems);
    EXPECT_EQ((std::map<std::string, int>{{"P2", 4}}), counted.byKey);
    const FileDatabase::RowReads settled = db->GetRowReads();
    EXPECT_EQ(counted, pass());
    EXPECT_EQ(settled.counts, db->GetRowReads().counts);
    EXPECT_EQ(settled.knownFiles, db->GetRowReads().knownFiles);

    struct Case {
        const char* write;
        std::function<void()> run;
        bool counted;  // counted again (the program's own answer moves the upload counts as it writes)
        bool read;     // the known files are read again (the upload state is not in them)
    } cases[] = {
        {"the service's answer for a track",
         [&] { db->UpdateServerId("md5:/library/track 1.mp3", "server-1", XFILE_UPLOAD_UPLOADED); }, false, false},
        {"another process deletes a track's row",
         [&] { ASSERT_TRUE(RunSql("delete from XFILES where FileHandle = '/library/track 2.mp3';")); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        const FileDatabase::RowReads before = db->GetRowReads();
        c.run();
        const ShownCounts shown = pass();
        EXPECT_EQ(c.counted, db->GetRowReads().counts > before.counts);
        EXPECT_EQ(before.knownFiles + (c.read ? 1 : 0), db->GetRowReads().knownFiles);
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), shown);
        EXPECT_EQ(80, Value("select count(*) from XFILES where RevisionDeleted is null"));
        pass();
    }
    EXPECT_EQ(1, CountedAfresh(DatabaseFile(), config.config).uploaded);
}

// The time a failed import took reads in the singular for one second.
TEST_F(LocalFileDatabaseImportTest, AFailedImportsTimeReadsAsACount) {
    state->parseOk = false;
    for (const int seconds : {1, 2}) {
        SCOPED_TRACE(seconds);
        LogCapture log;
        state->onImport = [&] { clock.now += seconds; };
        clock.now += 4000;  // past any wait for the next attempt
        db->Scan();
        EXPECT_EQ(1u, log.Count("LocalFileDatabase::importMusicFilesAndPlaylists(): parse FAILED in " +
                                std::string(seconds == 1 ? "1 second" : "2 seconds")))
            << log.Dump();
    }
}

// A library that does not parse is tried again later and later (the import interval, doubling up
// to an hour), said once at error level; a success goes back to the import interval.
TEST_F(LocalFileDatabaseImportTest, FailedImportsAreRetriedLaterAndLater) {
    state->parseOk = false;
    LogCapture log;
    std::vector<int64_t> attempts;
    const int64_t start = clock.now;
    for (int64_t second = 0; second <= 8000; second += 5) {
        clock.now = start + second;
        const int before = state->imports;
        db->Scan();
        if (state->imports != before) {
            attempts.push_back(second);
        }
    }
    EXPECT_EQ((std::vector<int64_t>{0, 30, 90, 210, 450, 930, 1890, 3810, 7410}), attempts);
    EXPECT_EQ(3600, db->ImportRetryDelay());
    EXPECT_EQ(1u,
              log.Count(TRACE_ERROR, "LocalFileDatabase::importMusicFilesAndPlaylists(): parse FAILED in 0 seconds"))
        << log.Dump();

    state->parseOk = true;
    clock.now = start + 7410 + 3600;
    db->Scan();
    EXPECT_EQ(0, db->ImportRetryDelay());
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "LocalFileDatabase::Scan(): the player's library was imported again"));
    EXPECT_EQ(80, Value("select count(*) from XFILES where RevisionDeleted is null"));
}

}  // namespace
}  // namespace librarytest

namespace librarytest {
namespace {

// The import through the real folder scanner and the default pacing, over audio files made here.
TEST_F(LocalFileDatabaseImportTest, ImportThroughTheFolderScanner) {
    const std::string wav = folder / "tone.wav";
    const std::string mp3 = folder / "one.mp3";
    const std::string flac = folder / "two.flac";
    const std::string make = "sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + wav +
                             "' synth 4 sine 440 && lame --quiet "
                             "--tt One '" +
                             wav + "' '" + mp3 + "' && flac --silent -T TITLE=Two -o '" + flac + "' '" + wav + "'";
    ASSERT_EQ(0, std::system((make + " >/dev/null 2>&1").c_str()));
    state->tracks.clear();
    state->tracks[1].location = mp3;
    state->tracks[2].location = flac;
    state->tracks[3].location = folder / "missing.mp3";
    state->playlists["P1"] = Playlist("P1", "Mix", {2, 1, 3});
    db.reset();
    LocalFileDatabaseParts parts;
    parts.clock = clock.Clock();
    auto state = this->state;
    parts.importerFactory = [state](int) { return std::make_unique<FakeImporter>(state); };
    db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
    ASSERT_TRUE(db->Initialize());

    ASSERT_TRUE(Import());
    EXPECT_EQ((Rows{{"One"}, {"Two"}}),
              DbReader(DatabaseFile())
                  .Rows("select MusicName from XFILES where IsFolder = 0 and RevisionDeleted is null "
                        "order by MusicName"));
    EXPECT_EQ(2u, Entries("P1").size());
    EXPECT_EQ(1, Value("select count(*) from LISTS where ExternalId = 'P1'"));
}

// The player hides the songs of a disk that is away (its library file says <hidden>1</hidden>):
// they stay in the library with their playlist entries, as any track of a folder that is away.
TEST_F(LocalFileDatabaseImportTest, SongsThePlayerHidesWhileTheirDiskIsAwayStay) {
    const std::string disk = folder / "disk";
    const std::string away = folder / "disk-away";
    const std::string player = folder / "rhythmbox";
    std::filesystem::create_directories(disk);
    std::filesystem::create_directories(player);
    const std::string wav = folder / "tone.wav";
    const std::string home = folder / "home.mp3";
    const std::string song = disk + "/song.mp3";
    const std::string make = "sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + wav +
                             "' synth 4 sine 440 && lame --quiet --tt Home '" + wav + "' '" + home +
                             "' && lame --quiet -b 96 --tt Away '" + wav + "' '" + song + "'";
    ASSERT_EQ(0, std::system((make + " >/dev/null 2>&1").c_str()));
    const auto writeLibrary = [&](const char* more) {
        // As the player replaces it: a new file renamed over the old one.
        std::ofstream(player + "/rhythmdb.xml.tmp", std::ios::trunc)
            << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n"
            << "  <entry type=\"song\"><title>Home</title><location>file://" << home << "</location></entry>\n"
            << "  <entry type=\"song\"><title>Away</title><location>file://" << song << "</location><mountpoint>file://"
            << disk << "</mountpoint>" << more << "</entry>\n</rhythmdb>\n";
        std::filesystem::rename(player + "/rhythmdb.xml.tmp", player + "/rhythmdb.xml");
    };
    writeLibrary("");
    std::ofstream(player + "/playlists.xml")
        << "<?xml version=\"1.0\"?>\n<rhythmdb-playlists>\n  <playlist name=\"Mix\" type=\"static\"><location>file://"
        << song << "</location><location>file://" << home << "</location></playlist>\n</rhythmdb-playlists>\n";
    db.reset();
    LocalFileDatabaseParts parts;
    parts.clock = clock.Clock();
    OwnerProcessor* processor = &owner;
    parts.importerFactory = [processor, player](int) {
        return std::make_unique<WmpImporter>(processor, PathOf(player));
    };
    db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
    ASSERT_TRUE(db->Initialize());
    const std::string live =
        "select MusicName from XFILES where IsFolder = 0 and RevisionDeleted is null order by MusicName";

    ASSERT_TRUE(Import());
    ASSERT_EQ((Rows{{"Away"}, {"Home"}}), DbReader(DatabaseFile()).Rows(live));
    ASSERT_EQ((Rows{{song}, {home}}), Entries("Mix"));

    // The disk goes: the player marks its song hidden.
    std::filesystem::rename(disk, away);
    writeLibrary("<hidden>1</hidden>");
    ASSERT_TRUE(Import());
    EXPECT_EQ((Rows{{"Away"}, {"Home"}}), DbReader(DatabaseFile()).Rows(live));
    EXPECT_EQ((Rows{{song}, {home}}), Entries("Mix"));
    EXPECT_EQ(0, Value("select count(*) from LISTITEMS where RevisionDeleted is not null"));

    // It comes back: nothing changes.
    std::filesystem::rename(away, disk);
    writeLibrary("");
    const long long revisions = Value("select count(*) from REVISIONS");
    ASSERT_TRUE(Import());
    EXPECT_EQ((Rows{{"Away"}, {"Home"}}), DbReader(DatabaseFile()).Rows(live));
    EXPECT_EQ((Rows{{song}, {home}}), Entries("Mix"));
    EXPECT_EQ(revisions, Value("select count(*) from REVISIONS"));
}

// The player's library in its own files: one that does not parse waits for the retry of the failed
// import, but once it is mended (its file written again) it is read at the next pass, however long
// the retry would still wait. A library that keeps failing is not read again at every pass.
TEST_F(LocalFileDatabaseImportTest, AMendedPlayerLibraryIsReadAtTheNextPass) {
    const std::string player = folder / "rhythmbox";
    std::filesystem::create_directories(player);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(player + "/" + name, std::ios::trunc) << text;
    };
    write("rhythmdb.xml", "<?xml version=\"1.0\"?>\n<rhythmdb version=\"2.0\"><entry type=\"song\">");
    config.config.SetMusicFilesSharing(3);
    Processor* processor = &owner;
    importer = [processor, player] { return std::make_unique<WmpImporter>(processor, PathOf(player)); };
    Open();

    LogCapture log;
    // Failed reads at 0, 30, 90 and 210 s: the next waits 240 s.
    const int64_t start = clock.now;
    for (int64_t second = 0; second <= 300; second += 5) {
        clock.now = start + second;
        db->Scan();
    }
    ASSERT_EQ(240, db->ImportRetryDelay());
    EXPECT_EQ(4u, log.CountContaining("parse FAILED")) << log.Dump();
    EXPECT_EQ(0, Value("select count(*) from XFILES"));

    // Mended: read at the next pass, 5 s later.
    write("rhythmdb.xml",
          "<?xml version=\"1.0\"?>\n<rhythmdb version=\"2.0\">\n  <entry type=\"song\"><title>t</title>"
          "<location>file:///library/track%201.mp3</location></entry>\n</rhythmdb>\n");
    clock.now += 5;
    db->Scan();
    EXPECT_EQ(0, db->ImportRetryDelay());
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "LocalFileDatabase::Scan(): the player's library was imported again"))
        << log.Dump();
    EXPECT_EQ(1, Value("select count(*) from XFILES where RevisionDeleted is null"));

    // Broken again: the first retry waits the import interval; a pass with nothing changed reads
    // nothing, a write of the file brings a read at the next pass.
    write("rhythmdb.xml", "<rhythmdb version=\"2.0\"><entry>");
    clock.now += 31;
    db->Scan();
    ASSERT_EQ(30, db->ImportRetryDelay());
    const size_t failures = log.CountContaining("parse FAILED");
    clock.now += 5;
    db->Scan();
    EXPECT_EQ(failures, log.CountContaining("parse FAILED")) << "nothing changed: the retry waits";
    write("rhythmdb.xml", "<rhythmdb version=\"2.0\"><entry> ");
    clock.now += 5;
    db->Scan();
    EXPECT_EQ(failures + 1, log.CountContaining("parse FAILED")) << "changed: read again at once";
    EXPECT_EQ(60, db->ImportRetryDelay());
}

// A player library that cannot be read keeps the playlists found before in the preferences (the
// playlist chooser shows them) and is said to be unreadable; a good read clears that.
TEST_F(LocalFileDatabaseImportTest, AFailedImportKeepsTheParsedPlaylists) {
    state->playlists["P1"] = Playlist("P1", "Mix", {1, 2});
    ASSERT_TRUE(Import());
    std::vector<ZynFilePath> names;
    config.config.GetParsedPlaylistNames(names);
    ASSERT_EQ(std::vector<ZynFilePath>{PathOf("Mix")}, names);
    EXPECT_FALSE(config.config.GetPlayerLibraryUnreadable());

    state->parseOk = false;
    state->changes = true;
    EXPECT_FALSE(Import());
    config.config.GetParsedPlaylistNames(names);
    EXPECT_EQ(std::vector<ZynFilePath>{PathOf("Mix")}, names);
    std::vector<int> counts;
    config.config.GetParsedPlaylistCounts(counts);
    EXPECT_EQ(std::vector<int>{2}, counts);
    EXPECT_TRUE(config.config.GetPlayerLibraryUnreadable());

    state->parseOk = true;
    ASSERT_TRUE(Import());
    EXPECT_FALSE(config.config.GetPlayerLibraryUnreadable());
}

}  // namespace
}  // namespace librarytest
