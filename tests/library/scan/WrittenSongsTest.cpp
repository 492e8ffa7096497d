// A song whose tags are edited with its size and modification time kept (a tag editor that keeps
// the file's time, an edit that fits the tag's padding) is read again at the next pass while the
// program watches its folder, and its new tags go up in a revision; a song written again as it was
// costs one read and writes nothing. Real folders, the real change monitor, folder scanner, readers
// and database file.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "Id3TagBuilder.h"
#include "MediaFixtures.h"
#include "MonitorTestSupport.h"
#include "ShellWriteLock.h"
#include "library/scan/FileScanner.h"
#include "library/scan/FileSystemChangeMonitor.h"
#include "library/scan/LocalFileDatabase.h"
#include "upload.pb.h"

using monitortest::RecordingInotifyCalls;
using monitortest::WaitUntil;

namespace librarytest {
namespace {

namespace fs = std::filesystem;

// The files the readers read, by OS name (the scan thread is the only reader).
std::map<std::string, int> g_reads;
// The lock test says every file is held open for writing by another program.
std::atomic<bool> g_locked{false};

bool CountedMp3(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    ++g_reads[ZynNativePath(path).str()];
    return FileScanner::DefaultReaders().mp3(xfile, path, reason);
}

// The real change monitor behind the scan cycle's interface, its notifications recorded so that a
// test knows when the watching thread has handled a change.
class WatchingMonitor : public FolderChangeMonitor {
public:
    explicit WatchingMonitor(std::shared_ptr<RecordingInotifyCalls> calls) : monitor(std::move(calls)) {}
    void ResetDirectories(const std::vector<ZynFilePath>& folders) override { monitor.ResetDirectories(folders); }
    bool GetChangedDirectories(std::vector<ZynFilePath>& changed) override {
        return monitor.GetChangedDirectories(changed);
    }
    bool GetChanges(std::vector<ZynFilePath>& changed, std::vector<WrittenFiles>& written) override {
        return monitor.GetChangedDirectories(changed, written);
    }
    FileSystemChangeMonitor monitor;
};

// Every change made in one folder (not below it), counted.
class FolderWrites {
public:
    explicit FolderWrites(const std::string& folder) {
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(inotify_add_watch(_fd, folder.c_str(),
                                    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_DELETE),
                  0);
    }
    ~FolderWrites() { close(_fd); }
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;
    std::vector<std::string> Take() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t count; (count = read(_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                names.emplace_back(event->len > 0 ? event->name : "");
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int _fd = -1;
};

// The ID3v2 tag of the songs: always this many bytes, the rest padding, as a tagger leaves room
// for a later edit.
constexpr size_t kTagSize = 1024;

std::string Tag(const std::string& title) {
    mediatest::Id3TagBuilder tag(3);
    tag.Text("TIT2", title).Text("TPE1", "Artist").Text("TALB", "Album");
    const size_t used = tag.Build().size();
    return tag.Padding(kTagSize - used).Build();
}

class WrittenSongsTest : public LibraryTest {
protected:
    void SetUp() override {
        g_reads.clear();
        g_locked = false;
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.config.SetMusicFilesSharing(0);
        for (const std::string& made : {Music(), Other(), Aside()}) {
            fs::create_directories(made);
        }
        ASSERT_TRUE(Song("a.mp3", "Old Title", 440));
        ASSERT_TRUE(Song("b.mp3", "Other Song", 550));
        config.config.SetSharedMusicFolders({PathOf(Music()), PathOf(Other())});
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        auto monitor = std::make_unique<WatchingMonitor>(calls);
        watching = &monitor->monitor;
        parts.monitor = std::move(monitor);
        parts.importerFactory = [](int) { return std::unique_ptr<MusicImporter>(); };
        parts.busyTimeoutMs = 50;  // another program's lock fails a pass at once
        parts.scannerFactory = [this](ScannerDatabase& database, bool initialScan, int64_t lastScanTime) {
            auto scanner = std::make_unique<FileScanner>(database, initialScan, lastScanTime);
            FileScanner::Readers readers = FileScanner::DefaultReaders();
            readers.mp3 = &CountedMp3;
            scanner->SetReaders(readers);
            scanner->SetWallClock(clock.Clock());
            scanner->SetLockTest([](int fd) { return g_locked.load() || FileScanner::IsLockedForWriting(fd); });
            return scanner;
        };
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 30, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
        Pass();  // the first scan, which arms the monitor on both folders
        ASSERT_EQ("Old Title", Title("a.mp3"));
        calls->ForgetCounts();  // nothing was written below the roots since they were watched
        g_reads.clear();
    }
    void TearDown() override {
        db.reset();
        signals.RunAll();
    }

    std::string Music() const { return folder / "music"; }
    std::string Other() const { return folder / "other"; }
    std::string Aside() const { return folder / "aside"; }

    // A one-second MP3 of its own tone behind an ID3v2 tag of kTagSize bytes.
    bool Song(const std::string& name, const std::string& title, int hertz) {
        const std::string audio = Aside() + "/" + name + ".audio";
        if (!mediatest::ToneMp3(audio, hertz)) {
            return false;
        }
        mediatest::WriteBytes(Music() + "/" + name, Tag(title) + mediatest::ReadBytes(audio));
        return true;
    }
    // Writes the bytes over the start of the song in place, as a tag editor does with an edit that
    // fits the tag, and gives it back the times it had: its size and modification time are those
    // the library holds.
    void WriteInPlace(const std::string& name, const std::string& bytes, bool truncate) {
        const std::string path = Music() + "/" + name;
        struct stat before {};
        ASSERT_EQ(0, stat(path.c_str(), &before));
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), 0));
        ASSERT_EQ(0, close(fd));
        KeepTimes(path, before);
    }
    static void KeepTimes(const std::string& path, const struct stat& before) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
        struct stat after {};
        ASSERT_EQ(0, stat(path.c_str(), &after));
        ASSERT_EQ(before.st_size, after.st_size);
        ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    }
    void EditTitle(const std::string& name, const std::string& title) {
        const std::string tag = Tag(title);
        ASSERT_EQ(kTagSize, tag.size());
        WriteInPlace(name, tag, false);
    }
    // Waits until the watching thread has handled every change made so far: a file written in the
    // other folder after them is handled after them.
    void Settle() {
        const std::string name = "sentinel-" + std::to_string(++sentinels);
        mediatest::WriteBytes(Other() + "/" + name, "x");
        ASSERT_TRUE(WaitUntil([&] {
            return calls->SawWritten(name) && watching->HandledEventCount() == calls->EventsRead();
        })) << "the watching thread did not handle "
            << name;
    }
    void Pass() {
        clock.now += 31;
        db->Scan();
        signals.RunAll();
    }
    int Reads(const std::string& name) { return g_reads[Music() + "/" + name]; }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }
    std::string Title(const std::string& name) {
        const auto rows =
            DbReader(DatabaseFile())
                .Rows("select MusicName from XFILES where FileHandle = '" + name + "' and RevisionDeleted is null");
        return rows.size() == 1 ? rows[0][0] : "(" + std::to_string(rows.size()) + " live rows)";
    }
    long long Revisions() { return Value("select count(*) from REVISIONS"); }
    // The titles of the songs the revision sends.
    std::vector<std::string> TitlesSent(unsigned revision) {
        wireless_mobiro_brisko::UploadMetadataRequest metadata;
        wireless_mobiro_brisko::UploadPlaylistRequest playlists, gonePlaylists;
        wireless_mobiro_brisko::UploadPlaylistEntryRequest entries, goneEntries;
        std::vector<std::string> oversized;
        db->ReadDeltaFromDatabase(metadata, playlists, gonePlaylists, entries, goneEntries, revision, oversized);
        std::vector<std::string> titles;
        for (const auto& track : metadata.track()) {
            titles.push_back(track.title());
        }
        return titles;
    }

    std::shared_ptr<RecordingInotifyCalls> calls = std::make_shared<RecordingInotifyCalls>();
    FileSystemChangeMonitor* watching = nullptr;
    std::unique_ptr<LocalFileDatabase> db;
    int sentinels = 0;
};

TEST_F(WrittenSongsTest, TitleEditedWithSizeAndTimeKeptIsReadAndGoesUp) {
    const long long revisions = Revisions();
    const unsigned before = db->GetCurrentRevision();
    EditTitle("a.mp3", "A Much Longer New Title");
    Settle();
    Pass();

    EXPECT_EQ(1, Reads("a.mp3"));
    EXPECT_EQ(0, Reads("b.mp3")) << "a song not written is not read";
    EXPECT_EQ("A Much Longer New Title", Title("a.mp3"));
    EXPECT_EQ("Other Song", Title("b.mp3"));
    // The change is a revision of its own, as a changed file's is: the old row went, the new one
    // came, and the revision sends the new title.
    ASSERT_EQ(revisions + 1, Revisions());
    const unsigned revision = db->GetCurrentRevision();
    ASSERT_EQ(before + 1, revision);
    EXPECT_EQ(1, Value("select Additions from REVISIONS where Revision = " + std::to_string(revision)));
    EXPECT_EQ(1, Value("select Deletions from REVISIONS where Revision = " + std::to_string(revision)));
    EXPECT_EQ(std::vector<std::string>{"A Much Longer New Title"}, TitlesSent(revision));

    // The next pass, with nothing written, reads nothing again.
    Settle();
    Pass();
    EXPECT_EQ(1, Reads("a.mp3"));
    EXPECT_EQ(revisions + 1, Revisions());
}

// A song written over with its size and time kept so that the readers refuse it now leaves the
// library as a changed song would: its row goes in a revision, and its failure is listed.
TEST_F(WrittenSongsTest, SongWrittenUnreadableLeavesTheLibraryAsAChangedOneDoes) {
    const long long revisions = Revisions();
    const std::string bytes = mediatest::ReadBytes(Music() + "/a.mp3");
    WriteInPlace("a.mp3", bytes.substr(0, kTagSize) + std::string(bytes.size() - kTagSize, '\0'), false);
    Settle();
    Pass();
    EXPECT_EQ(1, Reads("a.mp3"));
    EXPECT_EQ("(0 live rows)", Title("a.mp3"));
    ASSERT_EQ(revisions + 1, Revisions());
    const std::string revision = std::to_string(db->GetCurrentRevision());
    EXPECT_EQ(0, Value("select Additions from REVISIONS where Revision = " + revision));
    EXPECT_EQ(1, Value("select Deletions from REVISIONS where Revision = " + revision));
    EXPECT_EQ(1, Value("select count(*) from SCANFAILURES where FilePath like '%/a.mp3'"));
}

// A song written again as it was, in place or moved in over its name (another inode, another
// creation time) with its times: one read, no revision, its row as it was, and nothing written to the
// database's folder.
TEST_F(WrittenSongsTest, SongWrittenAgainAsItWasCostsOneReadAndWritesNothing) {
    const struct {
        const char* how;
        std::function<void()> write;
    } cases[] = {
        {"rewritten in place byte for byte",
         [this] { WriteInPlace("a.mp3", mediatest::ReadBytes(Music() + "/a.mp3"), true); }},
        {"its own tag written over it", [this] { EditTitle("a.mp3", "Old Title"); }},
        {"a copy moved in over its name",
         [this] {
             const std::string path = Music() + "/a.mp3";
             const std::string copy = Music() + "/.a.mp3.part";
             struct stat before {};
             ASSERT_EQ(0, stat(path.c_str(), &before));
             mediatest::WriteBytes(copy, mediatest::ReadBytes(path));
             KeepTimes(copy, before);
             fs::rename(copy, path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        g_reads.clear();
        const long long revisions = Revisions();
        const long long id = Value("select Id from XFILES where FileHandle = 'a.mp3' and RevisionDeleted is null");
        c.write();
        Settle();
        FolderWrites writes(folder.Path());
        Pass();
        // (taken before this test's own reads of the file, which write its log's index)
        EXPECT_EQ(std::vector<std::string>(), writes.Take()) << "the database's folder was written";
        EXPECT_EQ(1, Reads("a.mp3"));
        EXPECT_EQ(revisions, Revisions());
        EXPECT_EQ(id, Value("select Id from XFILES where FileHandle = 'a.mp3' and RevisionDeleted is null"));
        EXPECT_EQ("Old Title", Title("a.mp3"));
    }
}

// A written song that is held open for writing by another program when the pass comes is not read
// then; its row stays as it is, and the pass that next scans its folder (here the one that a skipped
// locked file brings after five minutes) compares it, though nothing was written meanwhile.
TEST_F(WrittenSongsTest, WrittenSongThatCannotBeReadNowIsComparedAtALaterPass) {
    EditTitle("a.mp3", "Edited While Open");
    Settle();
    g_locked = true;
    Pass();
    g_locked = false;
    EXPECT_EQ(0, Reads("a.mp3"));
    EXPECT_EQ("Old Title", Title("a.mp3"));

    Pass();  // nothing changed: no scan
    EXPECT_EQ(0, Reads("a.mp3"));
    clock.now += 300;
    Pass();
    EXPECT_EQ(1, Reads("a.mp3"));
    EXPECT_EQ("Edited While Open", Title("a.mp3"));
}

// A song this program downloaded into a watched folder (written under a hidden name, then renamed
// into place) is read once and left out; the passes after it, also those that other writes bring,
// read it no more and make no revision of it.
TEST_F(WrittenSongsTest, DownloadIntoAWatchedFolderIsReadOnceAndLeftOut) {
    const std::string hash =
        DbReader(DatabaseFile())
            .Rows("select MD5Hash from XFILES where FileHandle = 'b.mp3' and RevisionDeleted is null")
            .at(0)
            .at(0);
    const std::string place = Music() + "/Downloaded.mp3";
    ASSERT_TRUE(db->AddAlreadyDownloaded(hash.c_str(), place.c_str()));
    const long long revisions = Revisions();
    mediatest::WriteBytes(Music() + "/.Downloaded.mp3.download", mediatest::ReadBytes(Music() + "/b.mp3"));
    fs::rename(Music() + "/.Downloaded.mp3.download", place);
    Settle();
    Pass();
    EXPECT_EQ(1, Reads("Downloaded.mp3"));
    EXPECT_EQ("(0 live rows)", Title("Downloaded.mp3"));
    EXPECT_EQ(revisions, Revisions());

    for (int pass = 0; pass < 2; ++pass) {
        mediatest::WriteBytes(Other() + "/other-" + std::to_string(pass) + ".txt", "x");
        Settle();
        Pass();
    }
    EXPECT_EQ(1, Reads("Downloaded.mp3"));
    EXPECT_EQ(revisions, Revisions());
}

// A pass that another program's lock on the database fails keeps the songs written for its retry,
// which compares them once the database can be written.
TEST_F(WrittenSongsTest, WrittenSongOfAFailedPassIsComparedByItsRetry) {
    EditTitle("a.mp3", "Edited While Locked");
    Settle();
    {
        ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        Pass();
        EXPECT_GT(db->ScanRetryDelay(), 0) << "the pass did not fail";
    }
    EXPECT_EQ("Old Title", Title("a.mp3"));
    Pass();
    EXPECT_EQ(0, db->ScanRetryDelay());
    EXPECT_EQ("Edited While Locked", Title("a.mp3"));
}

// More songs written below a folder between two passes than the monitor names: the pass compares by
// size and time alone, as without the names, so a kept time hides the edit made among them, and
// nothing past the bound is read or kept.
TEST_F(WrittenSongsTest, PassWithMoreWrittenSongsThanTheBoundComparesBySizeAndTime) {
    fs::create_directories(Music() + "/many");
    Settle();
    Pass();  // the new folder's row
    for (size_t i = 0; i <= FileSystemChangeMonitor::kMaxWrittenFiles; ++i) {
        mediatest::WriteBytes(Music() + "/many/" + std::to_string(i) + ".mp3", "x");  // too small to be a song
        if (i % 1024 == 0) {
            Settle();
        }
    }
    EditTitle("a.mp3", "Lost Among Many");
    Settle();
    const long long revisions = Revisions();
    Pass();
    EXPECT_EQ(0, Reads("a.mp3"));
    EXPECT_EQ("Old Title", Title("a.mp3"));
    EXPECT_EQ(revisions, Revisions());

    // The names were not kept for a later pass either.
    mediatest::WriteBytes(Other() + "/next.txt", "x");
    Settle();
    Pass();
    EXPECT_EQ(0, Reads("a.mp3"));
}

}  // namespace
}  // namespace librarytest
