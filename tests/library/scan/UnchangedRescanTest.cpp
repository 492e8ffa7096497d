// A pass of the scan cycle that finds nothing changed takes the counts and the known files of the
// pass before it; whatever anyone changes in the rows they come from in between (the engine, a
// selection, another process) makes the next pass count or read again, and a write to the queues
// alone does not. Real files, the real folder scanner and the real database file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "LogCapture.h"
#include "NoFolderMonitor.h"
#include "ScanHash.h"
#include "ShellWriteLock.h"
#include "ShownCounts.h"
#include "base/ZynNativePath.h"
#include "download.pb.h"
#include "library/scan/FileScanner.h"
#include "library/scan/LocalFileDatabase.h"

using Rows = std::vector<std::vector<std::string>>;

namespace librarytest {
namespace {

// The folder scanner's readers, each file read named to the test first (it may write meanwhile).
std::function<void(const std::string&)> g_onRead;
bool CountedMp3(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    if (g_onRead) {
        g_onRead(ZynNativePath(path).str());
    }
    return FileScanner::DefaultReaders().mp3(xfile, path, reason);
}

class UnchangedRescanTest : public LibraryTest {
protected:
    void SetUp() override {
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.config.SetMusicFilesSharing(0);
        ASSERT_TRUE(Run("mkdir -p '" + Music() + "/sub' '" + Other() + "'"));
        ASSERT_TRUE(Song("a.mp3", 440));
        ASSERT_TRUE(Song("b.mp3", 550));
        ASSERT_TRUE(Song("sub/c.mp3", 660));
        std::vector<ZynFilePath> roots = {PathOf(Music()), PathOf(Other())};
        config.config.SetSharedMusicFolders(roots);
        Open();
        Pass();  // the first scan
        Pass();  // it wrote: this one reads and counts again, and leaves what it found
        // The songs' metadata went out: the service's answers find them by their hash.
        ASSERT_TRUE(ListEverySong(*db));
    }
    // Opens the database as a start of the program does (a new one in place of the last).
    void Open() {
        db.reset();
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<NoMonitor>();
        parts.importerFactory = [](int) { return std::unique_ptr<MusicImporter>(); };
        parts.scannerFactory = [](ScannerDatabase& database, bool initialScan, int64_t lastScanTime) {
            auto scanner = std::make_unique<FileScanner>(database, initialScan, lastScanTime);
            FileScanner::Readers readers = FileScanner::DefaultReaders();
            readers.mp3 = &CountedMp3;
            scanner->SetReaders(readers);
            return scanner;
        };
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
    }
    void TearDown() override {
        g_onRead = nullptr;
        db.reset();
        signals.RunAll();
    }

    std::string Music() const { return folder / "music"; }
    std::string Other() const { return folder / "other"; }
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    // A short MP3 of its own tone (so of its own audio hash) under the music folder (or another).
    bool Song(const std::string& name, int hertz, const std::string& under = std::string()) {
        const std::string wav = folder / ("tone" + std::to_string(hertz) + ".wav");
        return Run("sox -n -r 22050 -c 1 -b 16 -e signed-integer '" + wav + "' synth 1 sine " +
                   std::to_string(hertz) + " && lame --quiet -b 32 '" + wav + "' '" +
                   (under.empty() ? Music() : under) + "/" + name + "'");
    }
    // One pass that the scan interval makes a rescan; what it sent is delivered.
    void Pass() {
        clock.now += 31;
        db->Scan();
        signals.RunAll();
    }
    ShownCounts ShownNow() {
        EXPECT_FALSE(signals.selections.empty());
        return signals.selections.empty() ? ShownCounts() : Shown(config.config, *signals.selections.back());
    }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }
    unsigned Id(const std::string& file) {
        return static_cast<unsigned>(
            Value("select Id from XFILES where FileHandle = '" + file + "' and RevisionDeleted is null"));
    }
    std::string Md5(const std::string& file) {
        Rows rows = DbReader(DatabaseFile())
                        .Rows("select MD5Hash from XFILES where FileHandle = '" + file + "' and RevisionDeleted is null");
        return rows.empty() ? std::string() : rows[0][0];
    }
    // A file's modification time in seconds since 1970, as the scan reads it.
    long long ModifiedOnDisk(const std::string& file) {
        struct stat info {};
        return ::stat((Music() + "/" + file).c_str(), &info) == 0 ? static_cast<long long>(info.st_mtime) : -1;
    }
    // The live files with their sizes, against what lies on disk under the music folder.
    Rows LiveFiles() {
        return DbReader(DatabaseFile())
            .Rows("select FileHandle, Size from XFILES where RevisionDeleted is null and IsFolder = 0 order by "
                  "FileHandle");
    }
    Rows FilesOnDisk() {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Music())) {
            if (entry.is_regular_file()) {
                files.emplace_back(std::filesystem::relative(entry.path(), Music()).string(),
                                   std::to_string(entry.file_size()));
            }
        }
        std::sort(files.begin(), files.end());
        Rows rows;
        for (const auto& [name, size] : files) {
            rows.push_back({name, size});
        }
        return rows;
    }

    std::unique_ptr<LocalFileDatabase> db;
};

wireless_mobiro_brisko::DownloadTrackInfo Track(const std::string& id) {
    wireless_mobiro_brisko::DownloadTrackInfo track;
    track.set_id(id);
    track.set_title("Title");
    track.set_album("Album");
    track.set_artist("Artist");
    track.set_track_size(1000);
    return track;
}

TEST_F(UnchangedRescanTest, PassesThatFindNothingChangedShowTheCountsOfTheLastOne) {
    // Something to count in every count: one song uploaded, one failed, one not selected.
    db->UpdateServerId(Md5("a.mp3").c_str(), "server-a", XFILE_UPLOAD_UPLOADED);
    db->UpdateServerId(Md5("b.mp3").c_str(), "", XFILE_UPLOAD_ERROR);
    ASSERT_TRUE(RunSql("update XFILES set MusicUploadSelected = 0 where FileHandle = 'sub/c.mp3';"));
    Pass();
    const ShownCounts counted = ShownNow();
    EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), counted);
    EXPECT_EQ(1, counted.uploaded);
    EXPECT_EQ(1, counted.withErrors);
    EXPECT_EQ(1, counted.unselected);
    const FileDatabase::RowReads before = db->GetRowReads();
    const long long revisions = Value("select count(*) from REVISIONS");

    for (int pass = 0; pass < 3; ++pass) {
        signals.selections.clear();
        Pass();
        EXPECT_EQ(counted, ShownNow()) << "pass " << pass;
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow()) << "pass " << pass;
    }
    const FileDatabase::RowReads after = db->GetRowReads();
    EXPECT_EQ(before.counts, after.counts);
    EXPECT_EQ(before.knownFiles, after.knownFiles);
    EXPECT_EQ(revisions, Value("select count(*) from REVISIONS"));
    EXPECT_EQ(FilesOnDisk(), LiveFiles());
}

// Each kind of write between two passes, by this process or another: the next pass shows what a
// fresh count gives. It counts again when the write changed rows the counts read (the songs' rows,
// in any column) other than by the program's own writes of a song's upload state, which move the
// upload counts as they are written, and reads the known files again when it changed what they
// hold (a row added or deleted, its place, size, time or revisions); a write to the queues alone
// leaves both as they stand. The pass after it takes both over again.
TEST_F(UnchangedRescanTest, EveryKindOfWriteShowsInTheNextPass) {
    unsigned revision = 0;
    struct Case {
        const char* write;
        std::function<void()> run;
        bool counted;  // the next pass counts again
        bool read;     // and reads the known files again
    } cases[] = {
        {"the service's answer for a song (server id and upload state)",
         [&] { db->UpdateServerId(Md5("a.mp3").c_str(), "server-a", XFILE_UPLOAD_IDENTIFIED); }, false, false},
        {"a song queued for upload",
         [&] { db->AddToUpload(Md5("b.mp3").c_str(), static_cast<int>(db->GetCurrentRevision())); }, false, false},
        {"its upload session opened",
         [&] { EXPECT_TRUE(db->UpdateUploadSession(Id("b.mp3"), UPLOAD_QUEUE_HANDED_OUT, "session", "upload")); },
         false, false},
        {"its upload failed until the next start",
         [&] { EXPECT_TRUE(db->FailUploadUntilNextStart(Id("b.mp3"), Md5("b.mp3").c_str())); }, false, false},
        {"the queue repaired at a start", [&] { EXPECT_TRUE(db->ResetUploadQueue()); }, true, false},
        {"its upload ended with an error",
         [&] { EXPECT_TRUE(db->RemoveFromUpload(Id("b.mp3"), Md5("b.mp3").c_str(), XFILE_UPLOAD_ERROR)); }, false,
         false},
        {"a song selected again for its metadata",
         [&] { EXPECT_TRUE(db->SelectCommon(SelectionCondition::OneFile(Id("sub/c.mp3")), revision)); }, true, true},
        {"another process leaves a song unselected",
         [&] { ASSERT_TRUE(RunSql("update XFILES set MusicUploadSelected = 0 where FileHandle = 'b.mp3';")); }, true,
         false},
        {"every unselected song selected", [&] { EXPECT_TRUE(db->SelectAllUnselected(revision)); }, true, true},
        {"a track queued for download", [&] { db->AddSongToDownload(Track("song-1")); }, false, false},
        {"its download state", [&] { EXPECT_TRUE(db->UpdateSongDownloadStatus("song-1", DOWNLOAD_QUEUE_DOWNLOADED)); },
         false, false},
        {"a download recorded", [&] { EXPECT_TRUE(db->AddAlreadyDownloaded("downloaded-hash", "/elsewhere/x.mp3")); },
         false, false},
        {"another process deletes a song's row",
         [&] { ASSERT_TRUE(RunSql("delete from XFILES where FileHandle = 'a.mp3';")); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        const FileDatabase::RowReads settled = db->GetRowReads();
        c.run();
        signals.selections.clear();
        Pass();
        const FileDatabase::RowReads next = db->GetRowReads();
        EXPECT_EQ(c.counted, next.counts > settled.counts);
        EXPECT_EQ(settled.knownFiles + (c.read ? 1 : 0), next.knownFiles);
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
        EXPECT_EQ(FilesOnDisk(), LiveFiles());
        // What that pass wrote itself (a song back in the library) is read once more by the next;
        // then the passes take both over again.
        Pass();
        const FileDatabase::RowReads settledAgain = db->GetRowReads();
        signals.selections.clear();
        Pass();
        EXPECT_EQ(settledAgain.counts, db->GetRowReads().counts);
        EXPECT_EQ(settledAgain.knownFiles, db->GetRowReads().knownFiles);
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
    }
}

// The known files a pass keeps for the next one answer for the rows only while nobody changed them:
// a row that another process deleted, stamped deleted or changed, and files that came, changed or
// went on disk, are all found by the next pass.
TEST_F(UnchangedRescanTest, KeptKnownFilesStillSeeRowsOthersChangedAndFilesThatChanged) {
    std::string hashBefore;
    struct Case {
        const char* change;
        std::function<void()> run;
        bool readAgain;                      // the known files are read from the rows again
        std::function<void()> seen = [] {};  // what shows the change was seen
    } cases[] = {
        {"another process deletes a song's row",
         [&] { ASSERT_TRUE(RunSql("delete from XFILES where FileHandle = 'b.mp3';")); }, true},
        {"another process stamps a song's row deleted",
         [&] {
             ASSERT_TRUE(RunSql("update XFILES set RevisionDeleted = (select max(Revision) from REVISIONS) where "
                                "FileHandle = 'b.mp3' and RevisionDeleted is null;"));
         },
         true},
        {"another process changes a song's stored size",
         [&] {
             ASSERT_TRUE(RunSql("update XFILES set Size = Size + 1 where FileHandle = 'sub/c.mp3' and RevisionDeleted "
                                "is null;"));
         },
         true},
        {"the engine records a song uploaded",
         [&] { db->UpdateServerId(Md5("a.mp3").c_str(), "server-a", XFILE_UPLOAD_UPLOADED); }, false},
        {"a song deleted on disk", [&] { ASSERT_EQ(0, std::remove((Music() + "/b.mp3").c_str())); }, false},
        {"a song added on disk", [&] { ASSERT_TRUE(Song("d.mp3", 770)); }, false},
        // Another tone of the same length makes a file of the same size; a scan knows a changed
        // file by its size or its time, so the new one has a time of its own (an edit a moment
        // later), not one that may fall in the second the old file was written.
        {"a song changed on disk",
         [&] {
             hashBefore = Md5("a.mp3");
             const auto written = std::filesystem::last_write_time(Music() + "/a.mp3");
             ASSERT_TRUE(Song("a.mp3", 880));
             std::filesystem::last_write_time(Music() + "/a.mp3", written + std::chrono::seconds(10));
         },
         false,
         [&] {
             EXPECT_FALSE(hashBefore.empty());
             EXPECT_NE(hashBefore, Md5("a.mp3")) << "the new audio was not read";
             EXPECT_FALSE(Md5("a.mp3").empty());
             EXPECT_EQ(ModifiedOnDisk("a.mp3"),
                       Value("select DateModified from XFILES where FileHandle = 'a.mp3' and RevisionDeleted is null"));
         }},
        {"the song deleted on disk is back", [&] { ASSERT_TRUE(Song("b.mp3", 550)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Pass();
        const unsigned settled = db->GetRowReads().knownFiles;
        const long long liveRows = Value("select count(*) from XFILES where RevisionDeleted is null");
        c.run();
        Pass();
        EXPECT_EQ(settled + (c.readAgain ? 1 : 0), db->GetRowReads().knownFiles);
        EXPECT_EQ(FilesOnDisk(), LiveFiles());
        EXPECT_EQ(1, Value("select count(*) from XFILES where FileHandle = 'sub' and IsFolder = 1 and "
                           "RevisionDeleted is null"));
        c.seen();
        if (std::string(c.change) == "the engine records a song uploaded") {
            EXPECT_EQ(liveRows, Value("select count(*) from XFILES where RevisionDeleted is null"));
            EXPECT_EQ("server-a",
                      DbReader(DatabaseFile())
                          .Rows("select ServerId from XFILES where FileHandle = 'a.mp3' and RevisionDeleted is null")
                          .at(0)
                          .at(0));
        }
    }
    EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
}

// A folder taken out of the settings deletes its songs in the pass that finds it gone: the counts
// it shows and the known files the next pass uses follow.
TEST_F(UnchangedRescanTest, AFolderTakenOutOfTheSettings) {
    ASSERT_TRUE(Song("x.mp3", 990, Other()));
    Pass();
    Pass();
    EXPECT_EQ(4, ShownNow().toUpload);
    const unsigned settled = db->GetRowReads().knownFiles;
    std::vector<ZynFilePath> roots = {PathOf(Music())};
    config.config.SetSharedMusicFolders(roots);
    signals.selections.clear();
    Pass();
    EXPECT_EQ(3, ShownNow().toUpload);
    EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
    EXPECT_EQ(0, Value("select count(*) from XFILES where FileHandle = 'x.mp3' and RevisionDeleted is null"));
    EXPECT_EQ(settled + 1, db->GetRowReads().knownFiles);
    EXPECT_EQ(FilesOnDisk(), LiveFiles());
}

// A pass applies what it changed itself (a song added, deleted, changed, come back) to the known
// files and to the counts it can tell: the next pass reads and counts nothing again, and both show
// what a fresh count gives. Only what the pass cannot tell is counted again, in the pass itself: a
// song whose audio the library has in another file, or a new folder (its row takes the column's
// default selection).
TEST_F(UnchangedRescanTest, APassCarriesItsOwnChangesToTheNextOne) {
    int64_t bWritten = 0;
    struct Case {
        const char* change;
        std::function<void()> run;
        bool counted;  // the pass that finds it counts again
    } cases[] = {
        {"a song added", [&] { ASSERT_TRUE(Song("d.mp3", 770)); }, false},
        {"a song deleted",
         [&] {
             bWritten = ModifiedOnDisk("b.mp3");
             ASSERT_EQ(0, std::remove((Music() + "/b.mp3").c_str()));
         },
         false},
        {"the deleted song back as it was (its row lives again)",
         [&] {
             ASSERT_TRUE(Song("b.mp3", 550));
             std::filesystem::last_write_time(
                 Music() + "/b.mp3",
                 std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(bWritten)));
         },
         false},
        {"a song changed",
         [&] {
             const auto written = std::filesystem::last_write_time(Music() + "/a.mp3");
             ASSERT_TRUE(Song("a.mp3", 880));
             std::filesystem::last_write_time(Music() + "/a.mp3", written + std::chrono::seconds(10));
         },
         false},
        {"a copy of a song's audio", [&] { ASSERT_TRUE(Run("cp '" + Music() + "/d.mp3' '" + Music() + "/d2.mp3'")); },
         true},
        {"a song in a new folder",
         [&] {
             ASSERT_TRUE(Run("mkdir -p '" + Music() + "/new'"));
             ASSERT_TRUE(Song("new/f.mp3", 1100));
         },
         true},
        {"the copy deleted", [&] { ASSERT_EQ(0, std::remove((Music() + "/d2.mp3").c_str())); }, true},
        {"a song that failed to upload deleted", [&] { ASSERT_EQ(0, std::remove((Music() + "/sub/c.mp3").c_str())); },
         false},
    };
    // Songs that count in the upload counts: the song deleted and come back was uploaded, another
    // one failed.
    db->UpdateServerId(Md5("b.mp3").c_str(), "server-b", XFILE_UPLOAD_UPLOADED);
    db->UpdateServerId(Md5("sub/c.mp3").c_str(), "", XFILE_UPLOAD_ERROR);
    Pass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const FileDatabase::RowReads settled = db->GetRowReads();
        const long long revisions = Value("select count(*) from REVISIONS");
        c.run();
        signals.selections.clear();
        Pass();
        EXPECT_EQ(revisions + 1, Value("select count(*) from REVISIONS")) << "the change was not found";
        EXPECT_EQ(settled.knownFiles, db->GetRowReads().knownFiles);
        EXPECT_EQ(c.counted, db->GetRowReads().counts > settled.counts);
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
        EXPECT_EQ(FilesOnDisk(), LiveFiles());

        const FileDatabase::RowReads carried = db->GetRowReads();
        signals.selections.clear();
        Pass();
        EXPECT_EQ(carried.knownFiles, db->GetRowReads().knownFiles);
        EXPECT_EQ(carried.counts, db->GetRowReads().counts);
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
        EXPECT_EQ(revisions + 1, Value("select count(*) from REVISIONS")) << "the next pass changed something";
    }
    // What was carried over the passes is what the rows hold: a pass of a process started now, which
    // reads everything, finds nothing to change.
    const long long revisions = Value("select count(*) from REVISIONS");
    db.reset();
    LocalFileDatabaseParts parts;
    parts.clock = clock.Clock();
    parts.monitor = std::make_unique<NoMonitor>();
    db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
    ASSERT_TRUE(db->Initialize());
    signals.selections.clear();
    Pass();
    EXPECT_EQ(revisions, Value("select count(*) from REVISIONS"));
    EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
}

// What others change while a pass runs (this process's engine through another connection, another
// process while the pass sleeps) is not taken for the pass's own: what it changed is read or counted
// again, in the pass or the next one, and shows as a fresh count shows it.
TEST_F(UnchangedRescanTest, ChangesMadeElsewhereWhileAPassRunsAreSeen) {
    unsigned revision = 0;
    // Another process writes while the pass's pacer sleeps (which commits what the pass wrote).
    auto otherProcess = [&](const std::string& sql) {
        ASSERT_TRUE(db->CommitPendingWrites());
        ASSERT_TRUE(RunSql(sql));
    };
    struct Case {
        const char* change;
        std::function<void()> run;
        bool read;  // the next pass reads the known files again
    } cases[] = {
        {"the engine selects a song again for its metadata",
         [&] { EXPECT_TRUE(db->SelectCommon(SelectionCondition::OneFile(Id("sub/c.mp3")), revision)); }, true},
        {"the engine records a song uploaded",
         [&] { EXPECT_TRUE(db->UpdateServerId(Md5("b.mp3").c_str(), "server-b", XFILE_UPLOAD_UPLOADED)); }, false},
        {"another process changes a song's stored size",
         [&] { otherProcess("update XFILES set Size = Size + 1 where FileHandle = 'b.mp3';"); }, true},
        {"another process leaves a song unselected",
         [&] { otherProcess("update XFILES set MusicUploadSelected = 0 where FileHandle = 'a.mp3';"); }, false},
        {"another process deletes a song's row",
         [&] { otherProcess("delete from XFILES where FileHandle = 'sub/c.mp3';"); }, true},
    };
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Pass();
        const FileDatabase::RowReads settled = db->GetRowReads();
        // The pass finds a new song, and while it reads it the other write is made.
        const std::string name = "new" + std::to_string(++added) + ".mp3";
        ASSERT_TRUE(Song(name, 1200 + 10 * added));
        g_onRead = [&](const std::string& path) {
            if (path == Music() + "/" + name) {
                const Case& running = c;  // taken before this closure goes with g_onRead
                g_onRead = nullptr;
                running.run();
            }
        };
        signals.selections.clear();
        Pass();
        EXPECT_EQ(nullptr, g_onRead) << "the new song was not read";
        EXPECT_EQ(settled.knownFiles, db->GetRowReads().knownFiles);
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
        signals.selections.clear();
        Pass();
        EXPECT_EQ(settled.knownFiles + (c.read ? 1 : 0), db->GetRowReads().knownFiles);
        EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
        EXPECT_EQ(FilesOnDisk(), LiveFiles());
    }
}

// A trigger that counts the changes, dropped by another program while this one runs, and a change
// made meanwhile that it would have counted: the next pass reads the known files again and finds the
// change, and the trigger is made again, so that what is written later is seen as well.
TEST_F(UnchangedRescanTest, ADroppedTriggerMakesTheNextPassReadAgain) {
    Pass();
    const unsigned settled = db->GetRowReads().knownFiles;
    ASSERT_TRUE(
        RunSql("drop trigger XFILES_LISTING_COUNTED; update XFILES set Size = Size + 1 where FileHandle = "
               "'a.mp3';"));
    Pass();
    EXPECT_EQ(settled + 1, db->GetRowReads().knownFiles);
    EXPECT_EQ(FilesOnDisk(), LiveFiles()) << "the size another program changed stayed";
    EXPECT_EQ(1, Value("select count(*) from sqlite_master where name = 'XFILES_LISTING_COUNTED'"));

    Pass();
    const unsigned again = db->GetRowReads().knownFiles;
    ASSERT_TRUE(RunSql("update XFILES set Size = Size + 1 where FileHandle = 'b.mp3';"));
    Pass();
    EXPECT_EQ(again + 1, db->GetRowReads().knownFiles);
    EXPECT_EQ(FilesOnDisk(), LiveFiles());
    EXPECT_EQ(CountedAfresh(DatabaseFile(), config.config), ShownNow());
}

// Counters that another program changed cannot be made again while it holds the library's write
// lock (the sqlite3 program here): the remake is the library's one write retry, as the other writes
// are: one ERROR names the cause, it is tried again only once its growing wait is over on the
// database's clock (a WARN each time), and an INFO says when it was made. Meanwhile nothing remembered
// is taken for current: a change made under the lock is seen by the next pass.
TEST_F(UnchangedRescanTest, CountersThatALockKeepsFromBeingMadeAgainAreTriedAgainOnTheBackoff) {
    Pass();
    ASSERT_TRUE(RunSql("drop trigger XFILES_LISTING_COUNTED;"));
    testsupport::LogCapture log;
    const auto attempts = [&] { return log.CountContaining("emake of the change counters"); };
    {
        ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        db->ChangeVersion(FileDatabase::kFileListing);
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                          "The library database cannot be written now: database is locked "
                                          "(SQLITE_BUSY, 5). The remake of the change counters cannot be stored in "
                                          "the library database <" +
                                              DatabaseFile() +
                                              "> meanwhile: it is tried again in 5 seconds (the wait growing up to "
                                              "300 seconds while the database cannot be written); nothing waits for "
                                              "it: until it is made, counts and known files are read again after "
                                              "any write"))
            << log.Dump();
        // Not before its wait is over, then after 5 and 10 seconds.
        clock.now += 4;
        db->ChangeVersion(FileDatabase::kFileListing);
        EXPECT_EQ(1u, attempts()) << log.Dump();
        clock.now += 1;
        db->ChangeVersion(FileDatabase::kFileListing);
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                          "The library database still cannot be written (database is locked "
                                          "(SQLITE_BUSY, 5), attempt 2): the remake of the change counters is tried "
                                          "again in 10 seconds"))
            << log.Dump();
        clock.now += 9;
        db->ChangeVersion(FileDatabase::kFileListing);
        EXPECT_EQ(2u, attempts()) << log.Dump();
    }
    ASSERT_TRUE(RunSql("update XFILES set Size = Size + 1 where FileHandle = 'a.mp3';"));
    const unsigned before = db->GetRowReads().knownFiles;
    clock.now += 1;
    Pass();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO,
                                      "The library database can be written again: the remake of the change "
                                      "counters was written on attempt 3, 46 seconds after its first refusal"))
        << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(1, Value("select count(*) from sqlite_master where name = 'XFILES_LISTING_COUNTED'"));
    EXPECT_EQ(before + 1, db->GetRowReads().knownFiles);
    EXPECT_EQ(FilesOnDisk(), LiveFiles()) << "the size another program changed stayed";
}

// A file the readers refuse is read once: the passes after it leave it unread while its size and
// time stay as they were, and its scan failure stays in the table as the pass would have written it
// (the same row, not written again), counted among the scan's failures. Changed, it is read again;
// gone, or taken by the readers, its failure goes.
TEST_F(UnchangedRescanTest, ARefusedFileIsReadAgainOnlyWhenItChanged) {
    const std::string junk(300, 'j');  // no audio the readers know
    auto write = [&](const std::string& name) { std::ofstream(Music() + "/" + name, std::ios::binary) << junk; };
    write("bad.mp3");
    write("sub/bad2.mp3");
    std::map<std::string, int> reads;
    g_onRead = [&](const std::string& path) { ++reads[path.substr(Music().size() + 1)]; };
    auto failures = [&] {
        return DbReader(DatabaseFile()).Rows("select rowid, FilePath, ErrorReason from SCANFAILURES order by rowid");
    };
    Pass();
    EXPECT_EQ(1, reads["bad.mp3"]);
    EXPECT_EQ(1, reads["sub/bad2.mp3"]);
    const Rows refused = failures();
    ASSERT_EQ(2u, refused.size());
    EXPECT_EQ(Music() + "/bad.mp3", refused[0][1]);
    EXPECT_EQ(Music() + "/sub/bad2.mp3", refused[1][1]);
    EXPECT_EQ(2, config.config.GetScanFailureCount());

    // Another song changes, then nothing does: neither refused file is read, the failures stand.
    reads.clear();
    const auto written = std::filesystem::last_write_time(Music() + "/a.mp3");
    ASSERT_TRUE(Song("a.mp3", 880));
    std::filesystem::last_write_time(Music() + "/a.mp3", written + std::chrono::seconds(10));
    Pass();
    Pass();
    EXPECT_EQ((std::map<std::string, int>{{"a.mp3", 1}}), reads);
    EXPECT_EQ(refused, failures());
    EXPECT_EQ(2, config.config.GetScanFailureCount());

    // A pass that failed for the database's sake lets go of the rows it knew: the next one reads the
    // table again and records both failures, still without reading the files.
    reads.clear();
    db->BeginScanFailures();
    db->EndScanFailures(true);
    Pass();
    EXPECT_TRUE(reads.empty());
    const Rows recordedAnew = failures();
    ASSERT_EQ(2u, recordedAnew.size());
    EXPECT_EQ(Music() + "/bad.mp3", recordedAnew[0][1]);
    EXPECT_EQ(Music() + "/sub/bad2.mp3", recordedAnew[1][1]);
    Pass();
    EXPECT_EQ(recordedAnew, failures()) << "then kept as they are";
    EXPECT_EQ(2, config.config.GetScanFailureCount());

    // Changed: read again, and refused again.
    reads.clear();
    std::filesystem::last_write_time(Music() + "/bad.mp3", written + std::chrono::seconds(20));
    Pass();
    EXPECT_EQ((std::map<std::string, int>{{"bad.mp3", 1}}), reads);
    EXPECT_EQ(2u, failures().size());
    EXPECT_EQ(1, Value("select count(*) from SCANFAILURES where FilePath = '" + Music() + "/bad.mp3'"));

    // Taken by the readers now, and gone: their failures go.
    reads.clear();
    ASSERT_TRUE(Song("sub/bad2.mp3", 1300));
    ASSERT_EQ(0, std::remove((Music() + "/bad.mp3").c_str()));
    Pass();
    EXPECT_EQ((std::map<std::string, int>{{"sub/bad2.mp3", 1}}), reads);
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(0, config.config.GetScanFailureCount());
    EXPECT_EQ(FilesOnDisk(), LiveFiles());
}

// The refused files outlive the process: the database file keeps each with its size and times, so
// a start reads none of them again and logs nothing of them at ERROR, their failures listed and
// counted as before. A refused file replaced by another of the same size within the same second is
// still told changed by its times to the nanosecond, and read again.
TEST_F(UnchangedRescanTest, AStartReadsNoRefusedFileAgainButOneReplacedWithinTheSecond) {
    auto write = [&](const std::string& name, char fill) {
        std::ofstream(Music() + "/" + name, std::ios::binary) << std::string(300, fill);
    };
    write("bad.mp3", 'j');
    write("sub/bad2.mp3", 'j');
    std::map<std::string, int> reads;
    g_onRead = [&](const std::string& path) { ++reads[path.substr(Music().size() + 1)]; };
    auto failures = [&] {
        return DbReader(DatabaseFile()).Rows("select FilePath, ErrorReason from SCANFAILURES order by FilePath");
    };
    Pass();
    EXPECT_EQ((std::map<std::string, int>{{"bad.mp3", 1}, {"sub/bad2.mp3", 1}}), reads);
    const Rows refused = failures();
    ASSERT_EQ(2u, refused.size());

    for (int start = 0; start < 2; ++start) {
        Open();
        testsupport::LogCapture log;
        reads.clear();
        Pass();
        EXPECT_TRUE(reads.empty()) << "start " << start;
        EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
        EXPECT_EQ(refused, failures());
        EXPECT_EQ(2, config.config.GetScanFailureCount());
    }

    // Replaced within the second it was last written in, by a file of the same size: with its
    // modification time a little later, or set back to the very time the refused one had.
    struct stat before {};
    ASSERT_EQ(0, ::stat((Music() + "/bad.mp3").c_str(), &before));
    const struct {
        const char* what;
        long nanoseconds;
    } replacements[] = {
        {"later within the same second", before.st_mtim.tv_nsec == 999999999 ? 0 : before.st_mtim.tv_nsec + 1},
        {"its time set back", before.st_mtim.tv_nsec},
    };
    char fill = 'k';
    for (const auto& replacement : replacements) {
        write("bad.mp3", fill++);
        const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec, replacement.nanoseconds}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, (Music() + "/bad.mp3").c_str(), times, 0));
        reads.clear();
        Pass();
        EXPECT_EQ((std::map<std::string, int>{{"bad.mp3", 1}}), reads) << replacement.what;
        // Read once, then left again, also by the next start.
        reads.clear();
        Pass();
        Open();
        Pass();
        EXPECT_TRUE(reads.empty()) << replacement.what;
        EXPECT_EQ(refused, failures());
    }

    // Gone, its kept refusal goes with its failure; a file of that name later is read.
    ASSERT_EQ(0, std::remove((Music() + "/bad.mp3").c_str()));
    Pass();
    EXPECT_EQ(1, Value("select count(*) from REFUSEDFILES"));
    Open();
    write("bad.mp3", 'j');
    reads.clear();
    Pass();
    EXPECT_EQ((std::map<std::string, int>{{"bad.mp3", 1}}), reads);
}

// Songs the program downloaded into a watched folder are left out as its own copies, each read
// once: kept with their size and times as refused files are, neither a pass after a new song nor a
// start reads them again while they are as they were, and they never count as failures. A changed
// one is read again.
TEST_F(UnchangedRescanTest, DownloadedSongsInAWatchedFolderAreReadOnce) {
    const std::string downloads = Music() + "/Downloads";
    ASSERT_TRUE(Run("mkdir -p '" + downloads + "/Artist'"));
    config.config.SetDownloadPath(ZynUtf8String(downloads));
    const std::vector<std::string> names = {"Downloads/one.mp3", "Downloads/two.mp3", "Downloads/Artist/three.mp3"};
    int hertz = 700;
    for (const std::string& name : names) {
        ASSERT_TRUE(Song(name, hertz += 37));
        const std::string hash = ScanHash(Music() + "/" + name);
        ASSERT_NE("(not read)", hash);
        ASSERT_TRUE(db->AddAlreadyDownloaded(hash.c_str(), (Music() + "/" + name).c_str()));
    }
    const int failuresBefore = config.config.GetScanFailureCount();
    std::map<std::string, int> reads;
    g_onRead = [&](const std::string& path) { ++reads[path.substr(Music().size() + 1)]; };
    const std::string downloaded = std::to_string(static_cast<int>(XFILE_ERROR_DOWNLOADED_FILE));
    auto leftOut = [&] { return Value("select count(*) from SCANFAILURES where ErrorReason = " + downloaded); };

    Pass();
    EXPECT_EQ((std::map<std::string, int>{{names[0], 1}, {names[1], 1}, {names[2], 1}}), reads);
    EXPECT_EQ(3, leftOut());
    EXPECT_EQ(0, Value("select count(*) from XFILES where FileHandle like 'Downloads/%' and IsFolder = 0"));

    // A new song: only it is read.
    reads.clear();
    ASSERT_TRUE(Song("new.mp3", 990));
    Pass();
    EXPECT_EQ((std::map<std::string, int>{{"new.mp3", 1}}), reads);
    EXPECT_EQ(3, leftOut());
    EXPECT_EQ(failuresBefore, config.config.GetScanFailureCount());

    // Starts: none is read again, and they are still left out.
    for (int start = 0; start < 2; ++start) {
        Open();
        reads.clear();
        Pass();
        EXPECT_TRUE(reads.empty()) << "start " << start;
        EXPECT_EQ(3, leftOut());
        EXPECT_EQ(failuresBefore, config.config.GetScanFailureCount());
    }

    // Changed: read again (and left out again, its audio being the download's).
    const std::string changed = Music() + "/" + names[1];
    std::filesystem::last_write_time(changed, std::filesystem::last_write_time(changed) + std::chrono::seconds(10));
    reads.clear();
    Pass();
    EXPECT_EQ((std::map<std::string, int>{{names[1], 1}}), reads);
    EXPECT_EQ(3, leftOut());
    EXPECT_EQ(0, Value("select count(*) from XFILES where FileHandle like 'Downloads/%' and IsFolder = 0"));
}

}  // namespace
}  // namespace librarytest
