#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Id3TagBuilder.h"
#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "Mp4BoxBuilder.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/scan/FileScanner.h"

using namespace mediatest;

namespace {

// Records the scanner's calls; refuses inserts and raises the shutdown flag on request.
class FakeDatabase : public ScannerDatabase {
public:
    struct Row {
        std::string path;
        std::string displayPath;  // joined with "/"
        std::string name;
        bool isFolder;
        bool selected;
        XFileType type;
    };
    bool IsFileToBeScannedAndInserted(unsigned, bool, const ZynFilePath& path, int64_t, uint32_t, bool) override {
        offered.push_back(ZynNativePath::Display(path));
        return unchanged.count(ZynNativePath::Display(path)) == 0;
    }
    unsigned InsertFile(unsigned, bool, const ZynFilePath& path, std::unique_ptr<XFile> record,
                        bool selected) override {
        const std::string text = ZynNativePath::Display(path);
        if (refuse.count(text)) {
            return 0;
        }
        std::string display;
        for (const std::string& part : record->displayPath)
            display += (display.empty() ? "" : "/") + part;
        rows.push_back({text, display, record->displayName, record->isFolder, selected, record->fileType});
        if (onInsert) {
            onInsert();
        }
        if (shutdownAfterInserts > 0 && --shutdownAfterInserts == 0) {
            shutdown = true;
        }
        return static_cast<unsigned>(rows.size());
    }
    bool InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile>, XFileErrorReason reason) override {
        failures.emplace_back(ZynNativePath::Display(path), reason);
        return true;
    }
    bool RefuseFile(unsigned, const ZynFilePath&, const ZynFilePath& fullPath, std::unique_ptr<XFile> record,
                    XFileErrorReason reason, const PreciseTimes&) override {
        refused.push_back(ZynNativePath::Display(fullPath));
        return InsertScanFailure(fullPath, std::move(record), reason);
    }
    bool IsDownloadedCopy(unsigned, const ZynFilePath&, const ZynFilePath&, const char* md5hash) override {
        return downloaded.count(md5hash) > 0;
    }
    bool OpenRevisionHasChanges() override { return hasChanges; }
    bool MustStop() override { return shutdown; }

    const Row* Find(const std::string& path) const {
        for (const Row& row : rows) {
            if (row.path == path)
                return &row;
        }
        return nullptr;
    }

    std::vector<std::string> offered;
    std::vector<Row> rows;
    std::vector<std::pair<std::string, XFileErrorReason>> failures;
    std::vector<std::string> refused;  // kept as refused: not read again while unchanged
    std::set<std::string> refuse;
    std::set<std::string> downloaded;
    std::set<std::string> unchanged;  // paths the database already holds as they are
    bool hasChanges = false;
    bool shutdown = false;
    int shutdownAfterInserts = 0;
    std::function<void()> onInsert;  // runs after every insert
};

class FileScannerTest : public testsupport::LogCaptureTest {
protected:
    // A scanner whose pacer never sleeps (the sleeps it asks for are recorded) and whose wall clock
    // the test sets.
    std::unique_ptr<FileScanner> Scanner(bool initialScan = false) {
        auto scanner = std::make_unique<FileScanner>(db, initialScan, 0);
        scanner->SetPacer(std::make_unique<Pacer>(
            10, 50, [this] { return tick += 50; }, [this](unsigned ms) { sleeps.push_back(ms); }));
        scanner->SetWallClock([this] { return now; });
        return scanner;
    }
    std::string Root() const { return folder / "root"; }
    void Write(const std::string& relative, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(Root() + "/" + relative).parent_path());
        WriteBytes(Root() + "/" + relative, bytes);
    }
    // The walk of one root, ended as the pass ends it: its failures are published.
    bool ScanRoot(FileScanner& scanner, bool newRoot = true, bool rescan = false) {
        const bool scanned = scanner.Scan(1, newRoot, PathOf(Root()), ROOT_TYPE_MUSIC, "Music", rescan, skipTime);
        if (scanned) {
            scanner.PublishFailures();
        }
        return scanned;
    }

    librarytest::ScopedTestConfig settings;
    testsupport::ScratchFolder folder;
    FakeDatabase db;
    uint64_t tick = 0;
    std::vector<unsigned> sleeps;
    int64_t now = 1700000000;
    int64_t skipTime = 0;
    const std::string audio = LameMp3(1.5);
};

TEST_F(FileScannerTest, WalksATree) {
    settings.config.SetManualSync(false);
    Write("sub/song.mp3", audio);
    Write("sub/deeper/other.mp3", Id3TagBuilder(3).Text("TIT2", "Other").Build() + audio);
    Write(".hidden.mp3", audio);
    Write("small.mp3", std::string(100, 'x'));
    Write("noise.wav", std::string(1000, 'w'));
    Write("notes.txt", std::string(1000, 't'));
    Write(std::string("bad\xFF.mp3"), audio);
    ASSERT_EQ(mkfifo((Root() + "/x.mp3").c_str(), 0644), 0);
    std::filesystem::create_symlink(Root() + "/sub/song.mp3", Root() + "/link.mp3");
    std::filesystem::create_directory_symlink(Root() + "/sub", Root() + "/looping");

    auto scanner = Scanner();
    ASSERT_TRUE(ScanRoot(*scanner)) << log.Dump();

    ASSERT_NE(db.Find(""), nullptr);
    EXPECT_EQ(db.Find("")->name, "Music");
    EXPECT_EQ(db.Find("")->displayPath, "");
    EXPECT_FALSE(db.Find("")->selected);
    ASSERT_NE(db.Find("sub"), nullptr);
    EXPECT_TRUE(db.Find("sub")->isFolder);
    EXPECT_EQ(db.Find("sub")->displayPath, "Music");
    EXPECT_TRUE(db.Find("sub")->selected) << "selected = not ManualSync";
    ASSERT_NE(db.Find("sub/deeper"), nullptr);
    EXPECT_EQ(db.Find("sub/deeper")->displayPath, "Music/sub");
    ASSERT_NE(db.Find("sub/song.mp3"), nullptr);
    EXPECT_EQ(db.Find("sub/song.mp3")->displayPath, "Music/sub");
    EXPECT_EQ(db.Find("sub/song.mp3")->type, FILETYPE_MP3);
    EXPECT_TRUE(db.Find("sub/song.mp3")->selected);
    ASSERT_NE(db.Find("sub/deeper/other.mp3"), nullptr);
    EXPECT_EQ(db.Find("sub/deeper/other.mp3")->displayPath, "Music/sub/deeper");
    EXPECT_EQ(db.rows.size(), 5u) << "nothing else is inserted";

    ASSERT_EQ(db.failures.size(), 2u);
    std::sort(db.failures.begin(), db.failures.end());
    EXPECT_EQ(db.failures[0].first, Root() + "/bad\xEF\xBF\xBD.mp3");
    EXPECT_EQ(db.failures[0].second, XFILE_ERROR_NAME_NOT_UTF8);
    EXPECT_EQ(db.failures[1].first, Root() + "/noise.wav");
    EXPECT_EQ(db.failures[1].second, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE);
    EXPECT_EQ(settings.config.GetScanFailureCount(), 2) << "every failure listed is counted";
    EXPECT_EQ(scanner->ExaminedCount(), 2u);

    EXPECT_EQ(log.Count(TRACE_INFO, "Skipping file(.hidden.mp3) because of attributes (0x22)"), 1u) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_INFO, "Skipping file notes.txt (in folder ), unsupported file type"), 1u);
    EXPECT_EQ(log.Count(TRACE_INFO, "Skipping x.mp3 (in folder ): not a regular file or folder"), 1u);
    EXPECT_EQ(log.Count(TRACE_INFO, "Skipping link.mp3 (in folder ): not a regular file or folder"), 1u);
    EXPECT_EQ(log.Count(TRACE_INFO, "Skipping looping (in folder ): not a regular file or folder"), 1u);
    EXPECT_EQ(log.Count(TRACE_WARNING, "Skipping a name that is not UTF-8 in folder " + Root()), 1u);
    EXPECT_EQ(log.CountContaining("small.mp3"), 0u) << "a file under 128 bytes is passed over silently";
    EXPECT_EQ(log.Count(TRACE_INFO, "Scan root type 1: abs:<" + Root() + "> - rel:<>"), 1u);
}

// A file this user may not open (the scan runs as another user than the file's owner) is neither a
// file another program holds nor a damaged one: it is listed among the failures as one that cannot
// be opened, its cause named once in the log, with no reader run on it and no rescan for a lock.
// Both with a write bit (the lock test is due) and without one.
TEST_F(FileScannerTest, AFileThatCannotBeOpenedIsListedWithItsCause) {
    Write("open.mp3", audio);
    Write("closed.mp3", audio);
    Write("readonly.mp3", audio);
    ASSERT_EQ(0, chmod(folder.Path().c_str(), 0755));
    ASSERT_EQ(0, chmod((Root() + "/closed.mp3").c_str(), 0600));
    ASSERT_EQ(0, chmod((Root() + "/readonly.mp3").c_str(), 0400));
    // Another user for this thread's file access: a file system user id other than 0 drops the
    // permission override root has.
    auto scanAsAnotherUser = [&](FileScanner& scanner) {
        const int previous = setfsuid(65534);
        const bool scanned = scanner.Scan(1, true, PathOf(Root()), ROOT_TYPE_MUSIC, "Music", false, skipTime);
        setfsuid(previous);
        scanner.PublishFailures();
        return scanned;
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        db.failures.clear();
        db.rows.clear();
        auto scanner = Scanner();
        ASSERT_TRUE(scanAsAnotherUser(*scanner)) << log.Dump();
        std::sort(db.failures.begin(), db.failures.end());
        EXPECT_EQ((std::vector<std::pair<std::string, XFileErrorReason>>{
                      {Root() + "/closed.mp3", XFILE_ERROR_FILE_UNREADABLE},
                      {Root() + "/readonly.mp3", XFILE_ERROR_FILE_UNREADABLE}}),
                  db.failures);
        EXPECT_NE(db.Find("open.mp3"), nullptr);
        EXPECT_EQ(2, settings.config.GetScanFailureCount());
        EXPECT_EQ(0, skipTime) << "no file is held by another program";
    }
    for (const char* name : {"closed.mp3", "readonly.mp3"}) {
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Skipping file " + Root() + "/" + name +
                                                   ": it cannot be opened (Permission denied); it is tried again "
                                                   "at the next scan"))
            << log.Dump();
        EXPECT_EQ(0u, log.CountContaining("Calling ParseMp3 <" + Root() + "/" + name + ">"));
    }
    EXPECT_EQ(0u, log.CountContaining("exclusive lock"));
    EXPECT_EQ(0u, log.CountContaining("damaged"));
}

// Names that are not UTF-8 cannot be stored: a folder, or a file with a music extension, is listed
// among the scan failures under its name with the bad bytes shown as U+FFFD, and counted with the
// failures the window shows as songs that could not be uploaded; other files are not.
TEST_F(FileScannerTest, NamesThatAreNotUtf8AreListedAsFailures) {
    Write(std::string("Caf\xE9/song.mp3"), audio);
    Write(std::string("caf\xE9.txt"), std::string(1000, 't'));
    Write(std::string("\xC0\xAF\xED\xA0\x80.flac"), audio);  // an overlong "/" and a surrogate
    Write(std::string("ok \xC3\xA9\xF0\x9F\x8E\xB5.mp3"), audio);
    auto scanner = Scanner();
    ASSERT_TRUE(ScanRoot(*scanner)) << log.Dump();
    std::sort(db.failures.begin(), db.failures.end());
    const std::string bad = "\xEF\xBF\xBD";
    EXPECT_EQ((std::vector<std::pair<std::string, XFileErrorReason>>{
                  {Root() + "/Caf" + bad, XFILE_ERROR_NAME_NOT_UTF8},
                  {Root() + "/" + bad + bad + bad + bad + bad + ".flac", XFILE_ERROR_NAME_NOT_UTF8}}),
              db.failures);
    EXPECT_NE(db.Find("ok \xC3\xA9\xF0\x9F\x8E\xB5.mp3"), nullptr);
    EXPECT_EQ(settings.config.GetScanFailureCount(), 2);
    EXPECT_EQ(log.Count(TRACE_WARNING, "Skipping a name that is not UTF-8 in folder " + Root()), 3u);
}

// A name that is not UTF-8 is named in the log once, not at every pass: again only when it changes
// (its size or time) or when another folder holds it. It is listed among the failures at every pass.
TEST_F(FileScannerTest, ANameThatIsNotUtf8IsNamedOnceUntilItChanges) {
    const std::string name = std::string("Caf\xE9.mp3");
    Write(name, audio);
    Write("other/" + name, audio);
    const std::string line = "Skipping a name that is not UTF-8 in folder " + Root();
    const std::string otherLine = "Skipping a name that is not UTF-8 in folder " + Root() + "/other";
    for (int pass = 1; pass <= 3; ++pass) {
        db.failures.clear();
        auto scanner = Scanner();
        ASSERT_TRUE(ScanRoot(*scanner)) << log.Dump();
        EXPECT_EQ(2u, db.failures.size()) << "pass " << pass;
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, line)) << "pass " << pass << "\n" << log.Dump();
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, otherLine)) << "pass " << pass;
    }
    // Changed: named once more, then quiet again.
    Write(name, audio + "more");
    for (int pass = 1; pass <= 2; ++pass) {
        auto scanner = Scanner();
        ASSERT_TRUE(ScanRoot(*scanner)) << log.Dump();
        EXPECT_EQ(2u, log.Count(TRACE_WARNING, line)) << "pass " << pass;
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, otherLine)) << "pass " << pass;
    }
}

TEST_F(FileScannerTest, RootThatCannotBeOpenedIsReported) {
    auto scanner = Scanner();
    int error = 0;
    EXPECT_FALSE(scanner->CanReadRoot(PathOf(Root()), error));
    EXPECT_EQ(ENOENT, error);
    Write("song.mp3", audio);
    EXPECT_FALSE(scanner->CanReadRoot(PathOf(Root() + "/song.mp3"), error));
    EXPECT_EQ(ENOTDIR, error);
    EXPECT_TRUE(scanner->CanReadRoot(PathOf(Root()), error));
    EXPECT_EQ(0, error);
}

TEST_F(FileScannerTest, ManualSyncAndNewRootDecideTheSelection) {
    settings.config.SetManualSync(true);
    Write("a/song.mp3", audio);
    for (bool newRoot : {true, false}) {
        db.rows.clear();
        auto scanner = Scanner();
        ASSERT_TRUE(ScanRoot(*scanner, newRoot));
        ASSERT_NE(db.Find("a"), nullptr);
        EXPECT_FALSE(db.Find("a")->selected);
        ASSERT_NE(db.Find("a/song.mp3"), nullptr);
        EXPECT_EQ(db.Find("a/song.mp3")->selected, newRoot);
    }
}

// What the walk needs besides the folders is read once for the scanner's pass, not per folder: the
// manual-sync flag as the pass began holds for all of it (a change while it runs waits for the next
// pass), a folder's device comes from its parent's listing (only the root's is looked up) and a
// folder is opened by its name in its parent (only the root by its whole path).
TEST_F(FileScannerTest, PreferencesAndDevicesAreReadOncePerPassNotPerFolder) {
    settings.config.SetManualSync(false);
    for (const char* file : {"one/a.mp3", "one/two/b.mp3", "one/two/three/c.mp3", "four/d.mp3"}) {
        Write(file, audio);
    }
    auto scanner = Scanner();
    db.onInsert = [this] { settings.config.SetManualSync(true); };
    std::vector<std::string> looked;
    FileScanner::FolderCalls calls = FileScanner::DefaultFolderCalls();
    calls.device = [&looked, device = calls.device](const char* name, uint64_t& value) {
        looked.push_back(name);
        return device(name, value);
    };
    std::vector<std::string> byPath;
    calls.open = [&byPath, open = calls.open](int parentFd, const char* name, const char* osName) {
        if (parentFd < 0) {
            byPath.push_back(osName);
        }
        return open(parentFd, name, osName);
    };
    scanner->SetFolderCalls(calls);
    ASSERT_TRUE(ScanRoot(*scanner, false));
    EXPECT_EQ(byPath, std::vector<std::string>{Root()});
    ASSERT_EQ(db.rows.size(), 9u);
    for (const FakeDatabase::Row& row : db.rows) {
        EXPECT_TRUE(row.selected || row.path.empty()) << row.path;  // the root itself is never selected
    }
    EXPECT_EQ(looked, std::vector<std::string>{Root()});
}

// A folder's entries are taken in the byte order of their stored paths, whatever order the folder
// lists them in (here the reverse of it): its files by name, then its folders, each one's paths
// ("Album (Live)/...") before those of a folder whose name is a part of its name ("Album/..."). So
// the rows of a new folder reach the database's index of the paths in its order.
TEST_F(FileScannerTest, AFoldersEntriesAreTakenInTheOrderOfTheirPaths) {
    for (const char* file :
         {"b.mp3", "a.mp3", "Album/02.mp3", "Album/01.mp3", "Album (Live)/01.mp3", "Album-2/x.mp3", "Zed/z.mp3"}) {
        Write(file, audio);
    }
    auto scanner = Scanner();
    FileScanner::FolderCalls calls = FileScanner::DefaultFolderCalls();
    std::map<DIR*, std::vector<dirent>> listings;
    calls.next = [&listings, next = calls.next](DIR* dir) -> const dirent* {
        auto listing = listings.find(dir);
        if (listing == listings.end()) {
            std::vector<dirent> entries;
            while (const dirent* entry = next(dir)) {
                entries.push_back(*entry);
            }
            std::sort(entries.begin(), entries.end(),
                      [](const dirent& a, const dirent& b) { return std::strcmp(a.d_name, b.d_name) < 0; });
            listing = listings.emplace(dir, std::move(entries)).first;
        }
        if (listing->second.empty()) {
            listings.erase(listing);
            errno = 0;
            return nullptr;
        }
        static dirent served;
        served = listing->second.back();  // the greatest name first
        listing->second.pop_back();
        return &served;
    };
    scanner->SetFolderCalls(calls);
    ASSERT_TRUE(ScanRoot(*scanner)) << log.Dump();
    std::vector<std::string> inserted;
    for (const FakeDatabase::Row& row : db.rows) {
        inserted.push_back(row.path);
    }
    EXPECT_EQ(inserted,
              (std::vector<std::string>{"", "a.mp3", "b.mp3", "Album (Live)", "Album (Live)/01.mp3", "Album-2",
                                        "Album-2/x.mp3", "Album", "Album/01.mp3", "Album/02.mp3", "Zed", "Zed/z.mp3"}));
}

TEST_F(FileScannerTest, MissingRootIsAnEmptyWalk) {
    auto scanner = Scanner();
    EXPECT_TRUE(ScanRoot(*scanner));
    EXPECT_EQ(db.rows.size(), 1u) << "only the root itself";
    EXPECT_FALSE(scanner->Scan(1, true, PathOf(Root()), static_cast<RootType>(7), "Music", false, skipTime));
    EXPECT_EQ(log.Count(TRACE_ERROR, "Invalid type 7 for root: abs:<" + Root() + "> - rel:<>"), 1u);
}

TEST_F(FileScannerTest, AttributeSeamShowsTheTemporaryAndSystemPaths) {
    Write("notes.txt", std::string(1000, 't'));
    Write("system.mp3", audio);
    auto scanner = Scanner();
    scanner->SetAttributeMapper([](const std::string& name, mode_t mode) {
        uint32_t attributes = FileScanner::DefaultAttributes(name, mode);
        if (name == "notes.txt")
            attributes |= FileScanner::ATTRIBUTE_TEMPORARY;
        if (name == "system.mp3")
            attributes |= FileScanner::ATTRIBUTE_SYSTEM;
        return attributes;
    });
    ASSERT_TRUE(ScanRoot(*scanner));
    ASSERT_EQ(db.failures.size(), 1u);
    EXPECT_EQ(db.failures[0].first, Root() + "/notes.txt");
    EXPECT_EQ(db.failures[0].second, XFILE_ERROR_TEMPORARY_FILE) << "even without a music extension";
    EXPECT_EQ(settings.config.GetScanFailureCount(), 1) << "and counted, as it is listed";
    EXPECT_EQ(log.Count(TRACE_INFO, "Skipping file(system.mp3) because of attributes (0x24)"), 1u) << log.Dump();
    EXPECT_EQ(db.Find("system.mp3"), nullptr);
}

TEST_F(FileScannerTest, FilesOpenForWritingElsewhereAreSkipped) {
    Write("busy.mp3", audio);
    const std::string busy = Root() + "/busy.mp3";
    const int writer = open(busy.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    now = 1800000000;
    auto scanner = Scanner();
    ASSERT_TRUE(ScanRoot(*scanner));
    EXPECT_EQ(db.Find("busy.mp3"), nullptr);
    EXPECT_EQ(skipTime, 1800000000) << "the skip time comes from the clock";
    EXPECT_EQ(log.Count(TRACE_WARNING, "FileScanner::scanDirectory(): Skipping file " + busy +
                                           " as we failed to open it with exclusive lock."),
              1u)
        << log.Dump();

    // The same file made read-only while it stays open is read.
    ASSERT_EQ(chmod(busy.c_str(), 0444), 0);
    skipTime = 0;
    auto again = Scanner();
    ASSERT_TRUE(ScanRoot(*again));
    EXPECT_NE(db.Find("busy.mp3"), nullptr);
    EXPECT_EQ(skipTime, 0);
    close(writer);
    EXPECT_FALSE(FileScanner::IsLockedForWriting(PathOf(busy)));
}

// The lock test (and any open) is only for a file the database asks to be read: an unchanged file
// is counted from the walk alone, even while another program holds it open for writing.
TEST_F(FileScannerTest, OnlyFilesToBeReadAreOpenedAndLockTested) {
    Write("old.mp3", audio);
    Write("new.mp3", audio);
    Write("busy.mp3", audio);
    Write("readonly.mp3", audio);
    ASSERT_EQ(chmod((Root() + "/readonly.mp3").c_str(), 0444), 0);
    db.unchanged = {"old.mp3"};
    std::vector<std::string> tested;
    auto scanner = Scanner();
    scanner->SetLockTest([&tested](int fd) {
        const std::filesystem::path opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
        tested.push_back(opened.filename().string());
        return tested.back() == "busy.mp3";
    });
    ASSERT_TRUE(ScanRoot(*scanner, false));
    std::sort(tested.begin(), tested.end());
    EXPECT_EQ(tested, (std::vector<std::string>{"busy.mp3", "new.mp3"})) << "not the unchanged or the read-only file";
    EXPECT_NE(db.Find("new.mp3"), nullptr);
    EXPECT_NE(db.Find("readonly.mp3"), nullptr);
    EXPECT_EQ(db.Find("busy.mp3"), nullptr);
    EXPECT_EQ(skipTime, now);
    EXPECT_EQ(scanner->ExaminedCount(), 3u) << "old, new and read-only; the skipped file is not counted";
    EXPECT_EQ(log.CountContaining("old.mp3>"), 0u) << "no reader ran for the unchanged file\n" << log.Dump();
}

// A writer that opens a file while the reader works, or after the scan, gets it at once: without
// waiting, an open for writing is refused only while a read lease is held.
bool OpensForWritingAtOnce(const std::string& path) {
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) {
        return false;
    }
    close(writer);
    return true;
}

int g_writableWhileRead = -1;

// The scan's lock test holds a read lease only while its own descriptor is open, which it closes
// before the reader runs.
TEST_F(FileScannerTest, NoLeaseOutlivesTheScansOwnOpen) {
    Write("new.mp3", audio);
    auto scanner = Scanner();
    FileScanner::Readers readers;
    readers.mp3 = [](XFile& xfile, const ZynFilePath& path, XFileErrorReason&) {
        g_writableWhileRead = OpensForWritingAtOnce(ZynNativePath(path).str()) ? 1 : 0;
        xfile.SetMediaType();
        xfile.Music().md5hash = "hash";
        return true;
    };
    scanner->SetReaders(readers);
    ASSERT_TRUE(ScanRoot(*scanner, false));
    ASSERT_NE(db.Find("new.mp3"), nullptr);
    EXPECT_EQ(g_writableWhileRead, 1) << "the lease was still held while the reader ran";
    EXPECT_TRUE(OpensForWritingAtOnce(Root() + "/new.mp3")) << std::strerror(errno);
}

// A file whose path no longer names it when the reader opens it (its disk unmounted while the walk
// still had its folder open, or the file moved or replaced) is not kept as refused: the reader's
// failure says nothing of the file, which is read again when it is back as it was. A file the reader
// really refuses is kept as refused.
std::string g_movedAway;
TEST_F(FileScannerTest, AFileGoneWhileItIsReadIsNotKeptAsRefused) {
    Write("gone.mp3", audio);
    Write("junk.mp3", audio);
    g_movedAway = folder / "aside.mp3";
    auto scanner = Scanner();
    FileScanner::Readers readers;
    readers.mp3 = [](XFile&, const ZynFilePath& path, XFileErrorReason& reason) {
        const std::string name = ZynNativePath(path).str();
        if (name.ends_with("/gone.mp3")) {
            std::filesystem::rename(name, g_movedAway);  // where the reader's own open fails
        }
        reason = XFILE_ERROR_INVALID_MP3;
        return false;
    };
    scanner->SetReaders(readers);
    ASSERT_TRUE(ScanRoot(*scanner, false));
    EXPECT_EQ(std::vector<std::string>{Root() + "/junk.mp3"}, db.refused);
    EXPECT_EQ((std::vector<std::pair<std::string, XFileErrorReason>>{{Root() + "/junk.mp3", XFILE_ERROR_INVALID_MP3}}),
              db.failures);
    EXPECT_EQ(1u, log.Count(TRACE_INFO, Root() + "/gone.mp3 is gone or was replaced while it was read: it is read "
                                                 "again at the next scan"))
        << log.Dump();
}

TEST_F(FileScannerTest, PacingShares) {
    Write("a.mp3", audio);
    Write("b.mp3", audio);
    struct Case {
        bool initialScan, rescan, hasChanges;
        unsigned sleep;  // after each 50 ms slice: 50 × 100 / share − 50
    };
    for (const Case& c : std::vector<Case>{
             {false, false, false, 450}, {false, true, false, 5}, {false, false, true, 5}, {true, true, true, 0}}) {
        sleeps.clear();
        db.hasChanges = c.hasChanges;
        auto scanner = Scanner(c.initialScan);
        ASSERT_TRUE(ScanRoot(*scanner, true, c.rescan));
        ASSERT_FALSE(sleeps.empty());
        for (unsigned ms : sleeps) {
            EXPECT_EQ(ms, c.sleep);
        }
    }
}

// A refused insert stops the walk, which says once, at the folder where it stopped, that it stopped
// there (not again for every folder above it).
TEST_F(FileScannerTest, FailedInsertsStopTheWalk) {
    Write("sub/deeper/low.mp3", audio);
    Write("sub/inner.mp3", audio);
    Write("top.mp3", audio);
    struct Case {
        const char* refused;
        std::string stoppedAt;
    };
    const Case cases[] = {
        {"sub", Root()},
        {"top.mp3", Root()},
        {"sub/inner.mp3", Root() + "/sub"},
        {"sub/deeper/low.mp3", Root() + "/sub/deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        db.refuse = {c.refused};
        db.rows.clear();
        log.Clear();
        auto scanner = Scanner();
        EXPECT_FALSE(ScanRoot(*scanner));
        EXPECT_EQ(1u, log.CountContaining("The folder scan stopped")) << log.Dump();
        EXPECT_EQ(1u, log.Count(TRACE_INFO, "The folder scan stopped at <" + c.stoppedAt +
                                                ">: the library database did not store what it found there"))
            << log.Dump();
    }
    db.refuse = {"sub"};
    db.rows.clear();
    auto refusedFolder = Scanner();
    EXPECT_FALSE(ScanRoot(*refusedFolder));
    EXPECT_EQ(db.Find("sub/inner.mp3"), nullptr) << "no recursion below a folder that was not inserted";

    db.refuse = {""};
    auto rootRefused = Scanner();
    EXPECT_FALSE(ScanRoot(*rootRefused));
}

TEST_F(FileScannerTest, ShutdownEndsTheWalkWithinOneFile) {
    for (int i = 0; i < 5; ++i) {
        Write("f" + std::to_string(i) + ".mp3", audio);
    }
    Write("bad.wav", std::string(500, 'w'));
    for (bool initialScan : {false, true}) {
        SCOPED_TRACE(initialScan);
        db.rows.clear();
        db.shutdown = false;
        db.shutdownAfterInserts = 2;  // the root folder and one file
        auto scanner = Scanner(initialScan);
        settings.config.SetScanFailureCount(77);
        EXPECT_TRUE(ScanRoot(*scanner)) << "a shutdown inside the walk ends it with true";
        EXPECT_EQ(db.rows.size(), 2u);
        EXPECT_EQ(settings.config.GetScanFailureCount(), static_cast<int>(scanner->FailedCount()))
            << "the counts are published";
    }

    db.shutdown = true;
    auto stopped = Scanner();
    EXPECT_FALSE(ScanRoot(*stopped)) << "a shutdown before the walk";
}

// A first scan and a later one find the same and make the one open of each file (lock test and
// type probe) on the scanning thread; files the database does not ask to be read are neither
// opened nor tested.
TEST_F(FileScannerTest, AFirstScanAndALaterOneFindTheSameAndTestOnlyTheFilesTheyRead) {
    for (const std::string& dir : {std::string(), std::string("sub/")}) {
        for (int i = 0; i < 5; ++i) {
            Write(dir + "new" + std::to_string(i) + ".mp3", audio);
        }
        Write(dir + "old.mp3", audio);
        Write(dir + "broken.mp3", std::string(500, 'x'));
        Write(dir + "busy.mp3", audio);
        Write(dir + "readonly.mp3", audio);
        ASSERT_EQ(chmod((Root() + "/" + dir + "readonly.mp3").c_str(), 0444), 0);
    }
    std::vector<int> writers;
    for (const char* name : {"/busy.mp3", "/sub/busy.mp3", "/readonly.mp3"}) {
        writers.push_back(open((Root() + name).c_str(), O_WRONLY));
        ASSERT_GE(writers.back(), 0);
    }
    db.unchanged = {"old.mp3", "sub/old.mp3"};

    struct Outcome {
        std::vector<std::pair<std::string, XFileType>> rows;
        std::vector<std::pair<std::string, XFileErrorReason>> failures;
        std::vector<std::string> tested;
        int64_t skipTime;
        unsigned examined, failed;
        size_t lockedLines;
        bool testedElsewhere;
    };
    auto scan = [&](bool initialScan) {
        db.rows.clear();
        db.failures.clear();
        skipTime = 0;
        log.Clear();
        Outcome outcome{};
        std::mutex mutex;
        const std::thread::id scanning = std::this_thread::get_id();
        auto scanner = Scanner(initialScan);
        scanner->SetLockTest([&](int fd) {
            std::lock_guard<std::mutex> lock(mutex);
            const std::filesystem::path opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
            outcome.tested.push_back(opened.parent_path().filename().string() + "/" + opened.filename().string());
            outcome.testedElsewhere = std::this_thread::get_id() != scanning;
            return FileScanner::IsLockedForWriting(fd);
        });
        EXPECT_TRUE(ScanRoot(*scanner)) << log.Dump();
        for (const auto& row : db.rows) {
            outcome.rows.emplace_back(row.path, row.type);
        }
        std::sort(outcome.rows.begin(), outcome.rows.end());
        outcome.failures = db.failures;
        std::sort(outcome.failures.begin(), outcome.failures.end());
        std::sort(outcome.tested.begin(), outcome.tested.end());
        outcome.skipTime = skipTime;
        outcome.examined = scanner->ExaminedCount();
        outcome.failed = scanner->FailedCount();
        outcome.lockedLines = log.CountContaining("as we failed to open it with exclusive lock.");
        return outcome;
    };
    const Outcome inTurn = scan(false);
    const Outcome first = scan(true);
    EXPECT_FALSE(inTurn.testedElsewhere);
    EXPECT_FALSE(first.testedElsewhere);

    EXPECT_EQ(inTurn.rows.size(), 1u + 1u + 2u * 6u) << "root, sub, five new and the read-only file in each";
    EXPECT_EQ(first.rows, inTurn.rows);
    EXPECT_EQ(inTurn.failures.size(), 2u) << "the broken files";
    EXPECT_EQ(first.failures, inTurn.failures);
    const std::vector<std::string> tested = {"root/broken.mp3", "root/busy.mp3", "root/new0.mp3", "root/new1.mp3",
                                             "root/new2.mp3",   "root/new3.mp3", "root/new4.mp3", "sub/broken.mp3",
                                             "sub/busy.mp3",    "sub/new0.mp3",  "sub/new1.mp3",  "sub/new2.mp3",
                                             "sub/new3.mp3",    "sub/new4.mp3"};
    EXPECT_EQ(inTurn.tested, tested) << "neither the unchanged nor the read-only files";
    EXPECT_EQ(first.tested, tested);
    for (const Outcome* outcome : {&inTurn, &first}) {
        EXPECT_EQ(outcome->skipTime, now);
        EXPECT_EQ(outcome->lockedLines, 2u);
        EXPECT_EQ(outcome->examined, 2u * 7u) << "new, read-only and unchanged; not the busy or broken ones";
        EXPECT_EQ(outcome->failed, 2u);
    }
    for (int writer : writers) {
        close(writer);
    }
}

TEST_F(FileScannerTest, DispatchByType) {
    Mp4Spec spec;
    spec.tracks[0].entry = AacEntry();
    const std::string m4a = BuildMp4(spec);
    struct Row {
        const char* name;
        std::string bytes;
        bool ok;
        XFileType type;
        std::vector<std::string> lines;  // "%s" stands for the path
    };
    const std::vector<Row> rows = {
        {"thing.xyz", std::string(500, 'x'), false, FILETYPE_UNKNOWN, {"addFileTypeInfo: Unknown file type for <%s>"}},
        {"noise.wav", std::string(500, 'w'), false, FILETYPE_WAV, {"addFileTypeInformation returned false for <%s>"}},
        {"song.mp3", audio, true, FILETYPE_MP3, {"Calling ParseMp3 <%s>", "ParseMp3 returned true for <%s>"}},
        {"broken.mp3",
         std::string(500, 'x'),
         false,
         FILETYPE_MP3,
         {"Calling ParseMp3 <%s>", "ParseMp3 returned false for <%s>"}},
        {"song.m4a", m4a, true, FILETYPE_M4A, {"Calling ParseM4x <%s>", "ParseM4x returned true for <%s>"}},
        {"disguised.mp3", m4a, true, FILETYPE_M4A, {"Calling ParseM4x <%s>", "ParseM4x returned true for <%s>"}},
        {"song.flac",
         std::string(500, 'f'),
         true,
         FILETYPE_FLAC,
         {"Calling ParseFLAC <%s>", "ParseFLAC returned true for <%s>"}},
        {"song.ogg",
         std::string(500, 'o'),
         true,
         FILETYPE_OGGVORBIS,
         {"Calling ParseOggVorbis <%s>", "ParseOggVorbis returned true for <%s>"}},
        {"song.wma",
         std::string(500, 'w'),
         true,
         FILETYPE_WMA,
         {"Calling ParseSfa <%s>", "ParseSfa returned true for <%s>"}},
    };
    // Readers that only fill a music part stand in for the FLAC, Ogg and WMA ones.
    FileScanner::Readers readers = FileScanner::DefaultReaders();
    readers.flac = readers.ogg = readers.wma = [](XFile& xfile, const ZynFilePath&, XFileErrorReason&) {
        xfile.SetMediaType();
        return true;
    };
    TrackInfo track;
    track.rating = 4;
    track.playCount = -3;
    track.dateAdded = 0x100000005ll;
    track.datePlayed = 0x200000007ll;
    track.isPodcast = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.Clear();
        const std::string path = folder / row.name;
        WriteBytes(path, row.bytes);
        auto scanner = Scanner();
        scanner->SetReaders(readers);
        XFile record({"Music"}, row.name, 1, 2, static_cast<uint32_t>(row.bytes.size()), false);
        XFileErrorReason reason = XFILE_ERROR_DRM;
        EXPECT_EQ(scanner->addFileTypeInformation(record, PathOf(path), track, reason), row.ok);
        EXPECT_EQ(record.fileType, row.type);
        for (std::string line : row.lines) {
            line.replace(line.find("%s"), 2, path);
            EXPECT_EQ(log.Count(line), 1u) << line << "\n" << log.Dump();
            if (line.find("Parse") != std::string::npos) {
                // Every file of every scan: the readers' calls are for debugging.
                EXPECT_EQ(log.Count(TRACE_DEBUG, line), 1u) << line << "\n" << log.Dump();
            }
        }
        if (!row.ok && row.type != FILETYPE_MP3) {
            EXPECT_EQ(reason, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE);
        }
        if (record.GetMediaType() == XMEDIA_TYPE_MUSIC) {
            EXPECT_EQ(record.Music().rating, 4);
            EXPECT_EQ(record.Music().playCount, 0);
            EXPECT_EQ(record.Music().dateAdded, 5u);
            EXPECT_EQ(record.Music().datePlayed, 7u);
            EXPECT_TRUE(record.Music().isPodcast);
        }
    }
}

TEST_F(FileScannerTest, EveryFormatThroughItsReader) {
    const std::string wav = folder / "tone.wav";
    WriteToneWav(wav, 5.0);  // the Ogg reader's audio start is only known past the first pages
    std::filesystem::create_directories(Root());
    ASSERT_TRUE(mediatest::Run("flac -s -o " + Quoted(Root() + "/song.flac") + " " + Quoted(wav)));
    ASSERT_TRUE(mediatest::Run("oggenc -Q -o " + Quoted(Root() + "/song.ogg") + " " + Quoted(wav)));
    Write("song.mp3", audio);
    auto scanner = Scanner();
    ASSERT_TRUE(ScanRoot(*scanner)) << log.Dump();
    for (const auto& [name, type] : std::vector<std::pair<std::string, XFileType>>{
             {"song.flac", FILETYPE_FLAC}, {"song.ogg", FILETYPE_OGGVORBIS}, {"song.mp3", FILETYPE_MP3}}) {
        ASSERT_NE(db.Find(name), nullptr) << name << "\n" << log.Dump();
        EXPECT_EQ(db.Find(name)->type, type);
    }
    EXPECT_TRUE(db.failures.empty());
    EXPECT_EQ(log.Count(TRACE_DEBUG, "ParseFLAC returned true for <" + Root() + "/song.flac>"), 1u);
}

TEST_F(FileScannerTest, DownloadedFilesBecomeScanFailuresAndAreNotCounted) {
    Write("mine.mp3", audio);
    db.downloaded.insert(Md5Base64(audio, 0, audio.size()));
    auto scanner = Scanner();
    ASSERT_TRUE(ScanRoot(*scanner));
    ASSERT_EQ(db.failures.size(), 1u);
    EXPECT_EQ(db.failures[0].second, XFILE_ERROR_DOWNLOADED_FILE);
    EXPECT_EQ(db.Find("mine.mp3"), nullptr);
    EXPECT_EQ(scanner->ExaminedCount(), 0u);
    EXPECT_EQ(scanner->FailedCount(), 0u);
}

TEST_F(FileScannerTest, TrackListScan) {
    Write("played.mp3", audio);
    Write("empty.mp3", "");
    std::map<int, TrackInfo> tracks;
    tracks[1].location = Root() + "/missing.mp3";
    tracks[2].location = "C:\\Music\\x.mp3";
    tracks[3].location = Root() + "/empty.mp3";
    tracks[4].location = Root() + "/played.mp3";
    tracks[4].playCount = 9;
    auto scanner = Scanner();
    ASSERT_TRUE(scanner->Scan(tracks, false, skipTime)) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_ERROR, "getFileInfo failed on file " + tracks[1].location + ". Skipping it"), 1u);
    EXPECT_EQ(log.Count(TRACE_ERROR, "getFileInfo failed on file C:\\Music\\x.mp3. Skipping it"), 1u);
    EXPECT_EQ(log.Count(TRACE_INFO, "Skipping file <" + tracks[3].location + "> with size = 0."), 1u) << log.Dump();
    ASSERT_EQ(db.rows.size(), 1u);
    EXPECT_EQ(db.rows[0].path, tracks[4].location);
    EXPECT_EQ(db.rows[0].name, "played.mp3");

    db.shutdown = true;
    auto stopped = Scanner();
    EXPECT_FALSE(stopped->Scan(tracks, false, skipTime));
}

TEST(TrackPriorityComparator, ScoresAndOrder) {
    const int64_t now = 1700000000;
    const int64_t day = 86400;
    struct Case {
        int64_t played, added;
        bool inPlaylist;
        int playCount, rating;
        int score;
    };
    // Highest play count 10: thresholds 8, 5 and 3, compared strictly.
    const std::vector<Case> cases = {
        {now - day, now - 14 * day, true, 10, 5, 3 + 1 + 3 + 3 + 3},  // the score-13 example
        {0, 0, false, 0, 0, 0},
        {now - 7 * day, now - 30 * day, false, 8, 2, 1 + 0 + 2},  // exactly a week or a month: the lower band
        {now - 7 * day + 1, now - 30 * day + 1, false, 9, 3, 3 + 1 + 3 + 1},
        {0, 0, false, 5, 4, 1 + 2},
        {0, 0, false, 6, 0, 2},
        {0, 0, false, 4, 0, 1},
        {0, 0, false, 3, 6, 0},
    };
    TrackPriorityComparator comparator(10, now);
    for (const Case& c : cases) {
        TrackInfo track;
        track.datePlayed = c.played;
        track.dateAdded = c.added;
        track.inPlaylist = c.inPlaylist;
        track.playCount = c.playCount;
        track.rating = c.rating;
        EXPECT_EQ(comparator.Score(track), c.score) << c.playCount << " " << c.rating;
    }
    TrackInfo a, b, high;
    a.album = "Beta";
    b.album = "Alpha";
    high.album = "Zeta";
    high.rating = 5;
    EXPECT_TRUE(comparator(&b, &a)) << "equal scores by album bytes";
    EXPECT_FALSE(comparator(&a, &b));
    EXPECT_TRUE(comparator(&high, &b)) << "higher scores first";
    // Thresholds are truncated: 7 gives 5, 3 and 2.
    TrackPriorityComparator seven(7, now);
    TrackInfo three;
    three.playCount = 3;
    EXPECT_EQ(seven.Score(three), 1) << "3 > 2 but not > 3";
}

}  // namespace
