// Costs of the library's side of a scan: a generated tree of small files walked with ReadFileTimes
// and fed through the full update (first scan into an empty database, rescan with nothing changed,
// rescan with every file changed), against a bare walk plus one batched insert of the same rows.
// As the database has it, every row commits on its own.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "base/FileTimes.h"
#include "base/Processor.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "config/XFile.h"
#include "library/FileDatabase.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace {

constexpr int kFiles = 10000;

struct Tree {
    Tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-scanbench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        for (int i = 0; i < kFiles; ++i) {
            std::string relative = "d";
            relative += std::to_string(i / 100);
            std::filesystem::create_directories(std::filesystem::path(folder) / "music" / relative);
            relative += "/f";
            relative += std::to_string(i);
            relative += ".mp3";
            std::ofstream(std::filesystem::path(folder) / "music" / relative) << "x";
            files.push_back(relative);
        }
    }
    ~Tree() { std::filesystem::remove_all(folder); }
    std::string folder;
    std::vector<std::string> files;
};

struct Setup {
    Setup() {
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(tree.folder + "/secret.key")));
        TheConfig = &config;
    }
    ~Setup() { TheConfig = nullptr; }
    Tree tree;
    ConfigManager config;
};

class Owner : public Processor {
public:
    Owner() : Processor("FileServer", 1) {}
};

// One full update over the tree; `sizeBump` changes every file's size as the scan sees it.
void ScanOnce(FileDatabase& db, const Tree& tree, unsigned rootId, bool newRoot, uint32_t sizeBump) {
    bool empty = false;
    db.BeginFullUpdate(true, false, false, empty);
    for (const std::string& file : tree.files) {
        ZynFileTimes times;
        ReadFileTimes((tree.folder + "/music/" + file).c_str(), times);
        const uint32_t size = static_cast<uint32_t>(times.size) + sizeBump;
        const ZynFilePath path{ZynUtf8String(file)};
        if (db.IsFileToBeScannedAndInserted(rootId, newRoot, path, times.modified, size, false)) {
            auto record = std::make_unique<XFile>(std::vector<std::string>{"music"}, file, times.created, times.modified,
                                                  size, false);
            record->fileType = FILETYPE_MP3;
            record->SetMediaType();
            record->Music().name = file;
            record->Music().md5hash = "md5-" + file;
            db.InsertFile(rootId, newRoot, path, std::move(record), true);
        }
    }
    {
        FileDatabaseLock::Holder hold(db.Lock());
        db.closePendingRevision(newRoot);
    }
    db.EndFullUpdate();
}

double g_firstScan = 0;

void BM_ScanThroughDatabase(benchmark::State& state) {
    Setup setup;
    Owner owner;
    FileDatabase db(owner, ZynFilePath(ZynUtf8String(setup.tree.folder)), 32);
    db.Initialize();
    bool undeleted = false;
    RootDirectory root{ROOT_TYPE_MUSIC, ZynFilePath(ZynUtf8String(setup.tree.folder + "/music"))};
    db.AddRootDirectory(root, undeleted);
    const unsigned rootId = db.GetRootIdByDirectory(root);
    double seconds[3] = {0, 0, 0};
    for (auto _ : state) {
        for (int pass = 0; pass < 3; ++pass) {
            auto start = std::chrono::steady_clock::now();
            ScanOnce(db, setup.tree, rootId, pass == 0, pass == 2 ? 1 : 0);
            seconds[pass] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    g_firstScan = seconds[0];
    state.counters["first_scan_s"] = seconds[0];
    state.counters["unchanged_rescan_s"] = seconds[1];
    state.counters["changed_rescan_s"] = seconds[2];
}
BENCHMARK(BM_ScanThroughDatabase)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ScanBareBatched(benchmark::State& state) {
    Setup setup;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        sqlite3* db = nullptr;
        sqlite3_open((setup.tree.folder + "/bare.db").c_str(), &db);
        sqlite3_exec(db, "create table XFILES (Id integer primary key autoincrement not null, RootId integer, "
                         "FileHandle text, DateModified integer, Size integer, MusicName text, MD5Hash text)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "insert into XFILES (RootId, FileHandle, DateModified, Size, MusicName, MD5Hash) "
                               "values (1, ?, ?, ?, ?, ?)",
                           -1, &stmt, nullptr);
        for (const std::string& file : setup.tree.files) {
            ZynFileTimes times;
            ReadFileTimes((setup.tree.folder + "/music/" + file).c_str(), times);
            std::string hash = "md5-" + file;
            sqlite3_bind_text(stmt, 1, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 2, times.modified);
            sqlite3_bind_int64(stmt, 3, times.size);
            sqlite3_bind_text(stmt, 4, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 5, hash.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (g_firstScan > 0 && seconds > 0) {
        state.counters["first_scan_over_bare"] = g_firstScan / seconds;
    }
}
BENCHMARK(BM_ScanBareBatched)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
