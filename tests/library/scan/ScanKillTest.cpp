// A first scan killed outright (SIGKILL) at chosen points leaves a database that passes SQLite's
// integrity check, and the next scan completes the work: every file of the folder in XFILES once,
// revisions whose counts match their rows and stay within the cap.
//
// The scan runs in a child: a fresh run of this test binary, told by the environment what to do.
// Its stand-in tag reader counts the files it reads; at the chosen one it tells the parent through
// a pipe and waits to be killed, so the kill points do not depend on timing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "LibraryTestSupport.h"
#include "ScannerDatabaseView.h"
#include "ScratchFolder.h"
#include "TestBinaryChild.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "library/database/FileDatabase.h"
#include "library/scan/FileScanner.h"
#include "library/scan/ScannerDatabase.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace {

using librarytest::OwnerProcessor;
using librarytest::PathOf;

constexpr unsigned kCap = 32;
constexpr int kFolders = 12;
constexpr int kFilesPerFolder = 50;
constexpr int kFiles = kFolders * kFilesPerFolder;
const char kChildVariable[] = "TUNEPOST_SCAN_KILL_CHILD";

using View = ScannerDatabaseView;

// What the stand-in reader does at the chosen file (child only).
struct StopPoint {
    int atRead = 0;            // 0: never stop
    bool commitFirst = false;  // commit the open batch first, as another thread's access would
    int pipeFd = -1;
    FileDatabase* db = nullptr;
};
StopPoint g_stop;
int g_reads = 0;

bool StubReader(XFile& xfile, const ZynFilePath& path, XFileErrorReason&) {
    if (++g_reads == g_stop.atRead) {
        if (g_stop.commitFirst) {
            g_stop.db->CommitPendingWrites();
        }
        const char ready = 'k';
        if (write(g_stop.pipeFd, &ready, 1) != 1) {
            _exit(6);
        }
        for (;;) {
            pause();  // until the parent's SIGKILL
        }
    }
    xfile.SetMediaType();
    xfile.Music().name = xfile.displayName;
    xfile.Music().md5hash = "md5-" + ZynNativePath(path).str();
    return true;
}

// One scan of the root through the full update, as the scan cycle runs it; `pacer` replaces the
// scanner's (null: one that never sleeps).
bool ScanRoot(FileDatabase& db, const std::string& music, std::unique_ptr<Pacer> pacer = nullptr) {
    bool undeleted = false;
    const RootDirectory root{ROOT_TYPE_MUSIC, PathOf(music)};
    bool newRoot = false;
    if (db.GetRootIdByDirectory(root) == 0) {
        if (!db.AddRootDirectory(root, undeleted)) {
            return false;
        }
        newRoot = true;
    }
    const unsigned rootId = db.GetRootIdByDirectory(root);
    bool empty = false;
    if (!db.BeginFullUpdate(true, false, false, empty)) {
        return false;
    }
    View view(db);
    FileScanner scanner(view, empty, 0);
    FileScanner::Readers readers;
    readers.mp3 = &StubReader;
    scanner.SetReaders(readers);
    scanner.SetPacer(pacer ? std::move(pacer) : std::make_unique<Pacer>(10, 50, nullptr, [](unsigned) {}));
    int64_t lockedSkip = 0;
    bool ok = scanner.Scan(rootId, newRoot, PathOf(music), ROOT_TYPE_MUSIC, "music", false, lockedSkip);
    {
        FileDatabaseLock::Holder hold(db.Lock());
        ok = db.closePendingRevision(newRoot) && ok;
        if (!ok) {
            db.AbortFullUpdate();
            return false;
        }
    }
    return db.EndFullUpdate();
}

// The child's configuration: a memory store, its key file in the parent's scratch folder.
struct ChildConfig {
    explicit ChildConfig(const std::string& folder) {
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(folder + "/child.key")));
        TheConfig = &config;
    }
    ~ChildConfig() { TheConfig = nullptr; }
    ConfigManager config;
};

// The child: "<scratch folder>|<read to stop at>|<commit first 0/1>|<pipe fd>".
[[noreturn]] void RunChild(const std::string& spec) {
    const std::vector<std::string> parts = testsupport::TestBinaryChild::Parts(spec, '|');
    if (parts.size() != 4) {
        _exit(7);
    }
    const std::string folder = parts[0];
    ChildConfig config(folder);
    OwnerProcessor owner;
    FileDatabase db(owner, PathOf(folder + "/db"), kCap);
    if (!db.Initialize()) {
        _exit(8);
    }
    g_stop = StopPoint{std::stoi(parts[1]), parts[2] == "1", std::stoi(parts[3]), &db};
    ScanRoot(db, folder + "/music");
    _exit(9);  // the scan ended before the stop point
}

// Starts a child that scans and stops at the given read; returns once it waits there, then kills it.
// False when the child ended before.
bool ScanAndKillAt(const std::string& folder, int atRead, bool commitFirst) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const std::string spec =
        folder + "|" + std::to_string(atRead) + "|" + (commitFirst ? "1" : "0") + "|" + std::to_string(fds[1]);
    const pid_t child = testsupport::TestBinaryChild{"ScanKillTest.*", kChildVariable, spec, {}, {fds[0]}}.Start();
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return false;
    }
    char ready = 0;
    const bool waiting = read(fds[0], &ready, 1) == 1;
    close(fds[0]);
    if (waiting) {
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return waiting && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Rows of one query, each row's columns joined with "|".
std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            row += (i > 0 ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
}

class ScanKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In a child nothing of the parent's set-up is made: it would be left behind by the kill.
        if (const char* spec = std::getenv(kChildVariable)) {
            RunChild(spec);
        }
        scratch = std::make_unique<testsupport::ScratchFolder>();
        config = std::make_unique<librarytest::ScopedTestConfig>();
        for (int d = 0; d < kFolders; ++d) {
            const std::string dir = Music() + "/Artist " + std::to_string(d % 3) + "/Album " + std::to_string(d);
            std::filesystem::create_directories(dir);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string relative = dir.substr(Music().size() + 1) + "/Track " + std::to_string(f) + ".mp3";
                std::ofstream(dir + "/Track " + std::to_string(f) + ".mp3") << std::string(200, 'x');
                files.insert(relative);
            }
            folders.insert(dir.substr(Music().size() + 1));
            folders.insert(dir.substr(Music().size() + 1, dir.find('/', Music().size() + 1) - Music().size() - 1));
        }
        folders.insert("");  // the root itself
    }

    std::string Folder() const { return scratch->Path(); }
    std::string Music() const { return *scratch / "music"; }
    std::string Db() const { return *scratch / "db"; }
    std::string DbFile() const { return *scratch / "db/ServerDatabase.db"; }

    // Opens the file as it was left, without the library.
    sqlite3* OpenRaw() {
        sqlite3* db = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(DbFile().c_str(), &db));
        return db;
    }

    std::unique_ptr<testsupport::ScratchFolder> scratch;
    std::unique_ptr<librarytest::ScopedTestConfig> config;
    std::set<std::string> files;
    std::set<std::string> folders;
};

TEST_F(ScanKillTest, AKilledFirstScanLeavesASoundFileAndTheNextScanCompletesIt) {
    struct Kill {
        int atRead;
        bool commitFirst;
    };
    struct Case {
        const char* name;
        std::vector<Kill> kills;  // one child per kill; the scan after the last one runs here
    };
    const Case cases[] = {
        {"inside the first revision", {{10, false}}},
        {"after revisions closed, open batch uncommitted", {{150, false}}},
        {"part of the open revision committed", {{150, true}}},
        {"at the last file", {{kFiles, false}}},
        {"the resuming scan killed too", {{150, true}, {77, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Db());
        std::filesystem::create_directories(Db());
        for (const Kill& kill : c.kills) {
            ASSERT_TRUE(ScanAndKillAt(Folder(), kill.atRead, kill.commitFirst)) << "the child was not killed";
            sqlite3* raw = OpenRaw();
            EXPECT_EQ(std::vector<std::string>{"ok"}, Rows(raw, "pragma integrity_check"));
            const int stored = std::stoi(Rows(raw, "select count(*) from XFILES where IsFolder = 0")[0]);
            EXPECT_LT(stored, kFiles) << "killed mid-scan";
            sqlite3_close(raw);
        }

        {
            OwnerProcessor finisher;
            FileDatabase db(finisher, PathOf(Db()), kCap);
            ASSERT_TRUE(db.Initialize());
            g_stop = StopPoint{};
            ASSERT_TRUE(ScanRoot(db, Music()));
        }

        sqlite3* raw = OpenRaw();
        EXPECT_EQ(std::vector<std::string>{"ok"}, Rows(raw, "pragma integrity_check"));
        // Every file and folder once, live.
        const std::vector<std::string> stored =
            Rows(raw, "select FileHandle from XFILES where RevisionDeleted is null and IsFolder = 0");
        EXPECT_EQ(files, std::set<std::string>(stored.begin(), stored.end()));
        EXPECT_EQ(files.size(), stored.size()) << "a file stored twice";
        const std::vector<std::string> storedFolders = Rows(raw, "select FileHandle from XFILES where IsFolder = 1");
        EXPECT_EQ(folders, std::set<std::string>(storedFolders.begin(), storedFolders.end()));
        EXPECT_EQ(folders.size(), storedFolders.size()) << "a folder stored twice";
        EXPECT_EQ(std::vector<std::string>{"0"},
                  Rows(raw, "select count(*) from XFILES where RevisionDeleted is not null"));
        // Each revision holds exactly the rows stamped with it, at most the cap; none is left open.
        EXPECT_EQ(std::vector<std::string>{},
                  Rows(raw,
                       "select Revision, Additions, (select count(*) from XFILES where RevisionAdded = Revision) "
                       "from REVISIONS where Additions != (select count(*) from XFILES where RevisionAdded = "
                       "Revision) or Deletions != 0 or Additions > " +
                           std::to_string(kCap)));
        EXPECT_EQ(std::vector<std::string>{"0"},
                  Rows(raw, "select count(*) from XFILES where RevisionAdded not in (select Revision from REVISIONS)"));
        EXPECT_EQ(std::vector<std::string>{"0"}, Rows(raw, "select count(*) from XFILEDELETIONS"));
        // Revisions are numbered without a gap.
        EXPECT_EQ(Rows(raw, "select max(Revision) - min(Revision) + 1 from REVISIONS where Additions > 0"),
                  Rows(raw, "select count(*) from REVISIONS where Additions > 0"));
        sqlite3_close(raw);
    }
}

// Where the scanner's pacer sleeps, no batch of the scan is open: another connection can take the
// write lock at once.
TEST_F(ScanKillTest, ThePacerSleepsWithNothingUncommitted) {
    OwnerProcessor owner;
    FileDatabase db(owner, PathOf(Db()), kCap);
    std::filesystem::create_directories(Db());
    ASSERT_TRUE(db.Initialize());
    g_stop = StopPoint{};
    ASSERT_TRUE(ScanRoot(db, Music()));  // first scan: full speed, no sleep
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Music())) {
        if (entry.is_regular_file()) {
            std::filesystem::last_write_time(entry.path(), entry.last_write_time() + std::chrono::seconds(60));
        }
    }

    uint64_t now = 0;
    int sleeps = 0;
    int sleepsWithChanges = 0;
    int refused = 0;
    auto pacer = std::make_unique<Pacer>(
        10, 50, [&now] { return now += 20; },
        [&](unsigned) {
            ++sleeps;
            sleepsWithChanges += db.OpenRevisionHasChanges() ? 1 : 0;
            sqlite3* raw = OpenRaw();
            if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                ++refused;
            }
            sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(raw);
        });
    ASSERT_TRUE(ScanRoot(db, Music(), std::move(pacer)));
    EXPECT_GT(sleepsWithChanges, 0) << "the rescan slept " << sleeps << " times";
    EXPECT_EQ(0, refused);
    sqlite3* raw = OpenRaw();
    EXPECT_EQ(std::vector<std::string>{std::to_string(kFiles)},
              Rows(raw, "select count(*) from XFILES where IsFolder = 0 and RevisionDeleted is null"));
    sqlite3_close(raw);
}

}  // namespace
