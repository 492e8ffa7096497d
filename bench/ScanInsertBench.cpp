// Costs of a library scan on a database on disk: a generated tree of 10,000 small files in nested
// folders goes through the folder scanner and the full update (tag readers replaced by a stub, the
// pacer never sleeping), against baselines measured in the same run:
// - first scan into an empty database, against a bare walk (readdir and stat) that inserts the
//   same XFILES rows into a file of the same schema with one prepared statement in one transaction
//   (counter first_scan_over_bare);
// - a rescan with nothing changed, against a bare stat walk of the tree (rescan_over_walk), and
//   against the same walk plus a lock test of every file (rescan_over_walk_and_lock_test; the
//   first scan is also set against the bare insert plus that lock test:
//   first_scan_over_bare_and_lock_test). The scanner lock tests only the files it reads, at the
//   one open that also reads the type probe's bytes; the lock-test figures show that open's cost;
// - a rescan after every file's modification time changed (changed_rescan_over_bare).
// The log stands at the program's default level (INFO) without an appender: lines are formatted,
// not written. All times are wall times: a first scan makes its files' opens on a second thread
// ahead of its inserts (the scanner's read-ahead), the baselines work on one.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "ScannerDatabaseView.h"
#include "base/FileTimes.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "config/XFile.h"
#include "library/FileDatabase.h"
#include "library/FileScanner.h"
#include "library/ScannerDatabase.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace {

constexpr int kArtists = 10;
constexpr int kAlbums = 10;
constexpr int kTracks = 100;  // 10 x 10 x 100 = 10,000 files

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The music tree and a working folder, on disk (not a memory file system).
struct Tree {
    Tree() {
        const char* base = std::getenv("TUNEPOST_BENCH_DIR");
        std::string pattern =
            (std::filesystem::path(base != nullptr ? base : "/var/tmp") / "tunepost-scanbench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        music = folder + "/music";
        const std::string body(200, 'x');  // above the scanner's 128-byte floor
        for (int a = 0; a < kArtists; ++a) {
            for (int b = 0; b < kAlbums; ++b) {
                const std::string dir = music + "/Artist " + std::to_string(a) + "/Album " + std::to_string(b);
                std::filesystem::create_directories(dir);
                for (int t = 0; t < kTracks; ++t) {
                    std::ofstream(dir + "/Track " + std::to_string(t) + ".mp3") << body;
                }
            }
        }
    }
    ~Tree() { std::filesystem::remove_all(folder); }

    // Moves every file's modification time forward by `seconds`.
    void Touch(int seconds) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(music)) {
            if (entry.is_regular_file()) {
                std::filesystem::last_write_time(entry.path(), entry.last_write_time() + std::chrono::seconds(seconds));
            }
        }
    }

    std::string folder;
    std::string music;
};

struct Config {
    explicit Config(const std::string& folder) {
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(folder + "/secret.key")));
        TheConfig = &config;
    }
    ~Config() { TheConfig = nullptr; }
    ConfigManager config;
};

class Owner : public Processor {
public:
    Owner() : Processor("FileServer", 1) {}
};

using ScanView = ScannerDatabaseView;

// The stand-in tag reader: a music record named after the file, with a hash of its own.
bool StubReader(XFile& xfile, const ZynFilePath& path, XFileErrorReason&) {
    xfile.SetMediaType();
    XMusic& music = xfile.Music();
    music.name = xfile.displayName;
    music.album = xfile.displayPath.empty() ? std::string() : xfile.displayPath.back();
    music.artist = "Artist";
    music.md5hash = "md5-" + ZynNativePath(path).str();
    music.stoptime = 180000;
    return true;
}

// One scan of the tree's root through the full update.
void ScanTree(FileDatabase& db, unsigned rootId, const std::string& music, bool newRoot) {
    bool empty = false;
    db.BeginFullUpdate(true, false, false, empty);
    ScanView view(db);
    FileScanner scanner(view, empty, 0);
    FileScanner::Readers readers;
    readers.mp3 = &StubReader;
    scanner.SetReaders(readers);
    scanner.SetPacer(std::make_unique<Pacer>(10, 50, nullptr, [](unsigned) {}));
    int64_t lockedSkip = 0;
    scanner.Scan(rootId, newRoot, ZynFilePath(ZynUtf8String(music)), ROOT_TYPE_MUSIC, "music", false, lockedSkip);
    {
        FileDatabaseLock::Holder hold(db.Lock());
        db.closePendingRevision(newRoot);
    }
    db.EndFullUpdate();
}

// Walks the tree with readdir and stat, handing every file (relative path, stat) to `visit`.
void Walk(const std::string& root, const std::string& relative,
          const std::function<void(const std::string&, const struct stat&)>& visit) {
    const std::string dirPath = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (stat((root + "/" + rel).c_str(), &st) != 0) {
            continue;
        }
        visit(rel, st);
        if (S_ISDIR(st.st_mode)) {
            Walk(root, rel, visit);
        }
    }
    closedir(dir);
}

// The baseline: the same XFILES rows (folders and music files, every column the scan writes) into
// a database of the same schema, one prepared statement, one transaction.
double BareWalkAndInsert(const std::string& music, const std::string& dbFile) {
    auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(dbFile.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=1", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "insert into XFILES(RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
        "Usage, DateCreated, DateModified,TranscodingType,MusicChannels,MusicName,MusicAlbum,MusicArtist,"
        "MusicAlbumArtist,MusicComposer,MusicComment,MusicGenre,MusicYear,MusicDuration,MusicTrackCount,"
        "MusicTrackNumber,MusicDiscCount,MusicDiscNumber,MusicCompilation, MusicBitRate,MusicSampleRate,MusicBpm,"
        "MusicAlbumArtStart,MusicAlbumArtSize,MusicAlbumArtType,MusicAlbumArt,MusicStart,MusicLength,MD5Hash,"
        "MusicRating,MusicPlayCount,MusicDateAdded,MusicDatePlayed,MusicUploadStatus,MusicUploadSelected,"
        "MusicIsPodcast,StoreType,MusicLabelCode) values(1,?1,?2,?3,?4,?5,?6,16,0,?7,?7,0,0,?8,?9,'Artist','','','','',"
        "0,180000,0,0,0,0,0,0,0,0,0,0,0,'',0,0,?10,0,0,0,0,0,1,0,0,'')",
        -1, &stmt, nullptr);
    int count = 0;
    Walk(music, "", [&](const std::string& rel, const struct stat& st) {
        const size_t slash = rel.rfind('/');
        const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        const std::string hash = "md5-" + rel;
        sqlite3_bind_text(stmt, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, 2 + count / 32);
        sqlite3_bind_text(stmt, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, ("music|" + parent).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 5, S_ISDIR(st.st_mode) ? 1 : 0);
        sqlite3_bind_int(stmt, 6, S_ISDIR(st.st_mode) ? 0 : static_cast<int>(st.st_size));
        sqlite3_bind_int(stmt, 7, static_cast<int>(st.st_mtime));
        sqlite3_bind_text(stmt, 8, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 9, parent.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 10, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        ++count;
    });
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return SecondsSince(start);
}

// A fresh library database in its own folder.
struct Library {
    Library(const std::string& folder, const std::string& music) : db(owner, ZynFilePath(ZynUtf8String(folder)), 32) {
        std::filesystem::create_directories(folder);
        db.Initialize();
        bool undeleted = false;
        RootDirectory root{ROOT_TYPE_MUSIC, ZynFilePath(ZynUtf8String(music))};
        db.AddRootDirectory(root, undeleted);
        rootId = db.GetRootIdByDirectory(root);
    }
    Owner owner;
    FileDatabase db;
    unsigned rootId = 0;
};

void BM_LibraryScan(benchmark::State& state) {
    // The log at the program's own default level (INFO), with nowhere to write to.
    SetLoggerLevel(TRACE_INFO);
    Tree tree;
    Config config(tree.folder);
    int round = 0;
    double first = 0, bare = 0, walk = 0, lockWalk = 0, rescan = 0, changed = 0;
    for (auto _ : state) {
        ++round;
        const std::string dbFolder = tree.folder + "/db" + std::to_string(round);
        // The baseline writes into a file made with the library's schema.
        { Library schema(dbFolder + "-bare", tree.music); }
        bare = BareWalkAndInsert(tree.music, dbFolder + "-bare/ServerDatabase.db");

        Library library(dbFolder, tree.music);
        auto start = std::chrono::steady_clock::now();
        ScanTree(library.db, library.rootId, tree.music, true);
        first = SecondsSince(start);

        start = std::chrono::steady_clock::now();
        int files = 0;
        Walk(tree.music, "", [&](const std::string&, const struct stat& st) { files += S_ISREG(st.st_mode) ? 1 : 0; });
        walk = SecondsSince(start);
        benchmark::DoNotOptimize(files);

        start = std::chrono::steady_clock::now();
        int locked = 0;
        Walk(tree.music, "", [&](const std::string& rel, const struct stat& st) {
            if (S_ISREG(st.st_mode)) {
                locked += FileScanner::IsLockedForWriting(ZynFilePath(ZynUtf8String(tree.music + "/" + rel))) ? 1 : 0;
            }
        });
        lockWalk = SecondsSince(start);
        benchmark::DoNotOptimize(locked);

        start = std::chrono::steady_clock::now();
        ScanTree(library.db, library.rootId, tree.music, false);
        rescan = SecondsSince(start);

        tree.Touch(round * 10);
        start = std::chrono::steady_clock::now();
        ScanTree(library.db, library.rootId, tree.music, false);
        changed = SecondsSince(start);
    }
    state.counters["first_scan_s"] = first;
    state.counters["bare_insert_s"] = bare;
    state.counters["first_scan_over_bare"] = bare > 0 ? first / bare : 0;
    const double bareAndLockTest = bare + (lockWalk - walk);
    state.counters["first_scan_over_bare_and_lock_test"] = bareAndLockTest > 0 ? first / bareAndLockTest : 0;
    state.counters["walk_s"] = walk;
    state.counters["unchanged_rescan_s"] = rescan;
    state.counters["rescan_over_walk"] = walk > 0 ? rescan / walk : 0;
    state.counters["walk_lock_test_s"] = lockWalk;
    state.counters["rescan_over_walk_and_lock_test"] = lockWalk > 0 ? rescan / lockWalk : 0;
    state.counters["changed_rescan_s"] = changed;
    state.counters["changed_rescan_over_bare"] = bare > 0 ? changed / bare : 0;
}
// Each repetition builds its own tree and databases; the median of the repetitions stands, as
// single runs vary with the host (two threads are at work in a first scan).
BENCHMARK(BM_LibraryScan)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
