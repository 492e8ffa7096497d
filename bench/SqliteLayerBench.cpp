// Costs of the SQLite access layer: writing file rows one statement (one commit) each, as a writer
// outside a transaction writes them, against one batched insert of the same rows; and ordering
// titles through the sort collation against the binary order.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "DescribedSchema.h"
#include "library/database/SqlFormat.h"
#include "library/database/SqliteUtils.h"

namespace {

// Rows written by each insert benchmark and titles ordered by each sort benchmark; the row-by-row
// and batched runs use the same count, so their ratio compares equal work.
constexpr int kRows = 10000;

// A fresh database file in the temporary folder for one benchmark run.
struct BenchFile {
    // mkdtemp replaces the XXXXXX in path in place and returns the folder it made; path is then
    // reused for the database file inside that folder.
    BenchFile() {
        path = (std::filesystem::temp_directory_path() / "tunepost-bench-XXXXXX").string();
        folder = mkdtemp(path.data());
        path = folder + "/bench.db";
    }
    ~BenchFile() { std::filesystem::remove_all(folder); }
    std::string folder;
    std::string path;
};

// Seconds of the first benchmark of each pair, so that the second reports the ratio.
double g_layerSeconds = 0;
// BM_OrderByZynSort sets this and BM_OrderByBinary reads it; while it stays 0, the ratio counter
// is left out.
double g_zynSortSeconds = 0;

// Uses the monotonic clock, so wall-clock adjustments during a run do not skew the ratios.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// No transaction is open, so each insert commits on its own. Every 32nd row also writes a
// REVISIONS row and advances revision: rows 32, 64, … 9984 give 312 revision rows, and the last 16
// file rows keep revision 313.
void BM_XFilesRowByRowThroughLayer(benchmark::State& state) {
    for (auto _ : state) {
        // Making the file, opening the database and creating the tables is paused, so only the
        // inserts count.
        state.PauseTiming();
        auto file = std::make_unique<BenchFile>();
        auto database = std::make_unique<Database>(ZynFilePath(ZynUtf8String(file->path)));
        auto owned = std::make_unique<DatabaseHandle>(*database);
        DatabaseHandle& handle = *owned;
        handle.Execute(benchschema::kXFiles, DB_HERE);
        handle.Execute(benchschema::kRevisions, DB_HERE);
        state.ResumeTiming();
        // The ratio uses this wall time rather than the framework's, so it is kept for
        // BM_XFilesBatchedBare.
        auto start = std::chrono::steady_clock::now();
        int revision = 1;
        for (int i = 0; i < kRows; ++i) {
            std::string name = "Track " + std::to_string(i) + " It's";
            std::string handlePath = "Artist/Album/" + name + ".mp3";
            // Every name holds an apostrophe, so each row's texts go through the %q quoting as a
            // writer's would.
            handle.Execute(SqlFormat("insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, "
                                     "IsFolder, Size, FileType, Usage, DateCreated, DateModified, MusicName, "
                                     "MusicArtist, MusicDuration, MD5Hash, MusicUploadStatus) values (%d, '%q', %d, "
                                     "'%q', '%q', %d, %d, %d, %d, %d, %d, '%q', '%q', %d, '%q', %d)",
                                     1, handlePath.c_str(), revision, name.c_str(), "Music|Artist|Album", 0, 4000000,
                                     16, 2, 1700000000, 1700000000, name.c_str(), "Artist", 180000,
                                     "0123456789abcdef0123456789abcdef", 0),
                           DB_HERE);
            if ((i + 1) % 32 == 0) {
                handle.Execute(SqlFormat("insert into REVISIONS values (%d, %d, %d, %d, %d, %d, %d, %d, %d)", revision,
                                         32, 0, 0, 0, 0, 0, 1700000000, 0),
                               DB_HERE);
                ++revision;
            }
        }
        g_layerSeconds = SecondsSince(start);
        // The handle is released before the database it refers to, and the database before its
        // folder is removed.
        state.PauseTiming();
        owned.reset();
        database.reset();
        file.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_XFilesRowByRowThroughLayer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Inserts the same rows with the same constant values, but as one prepared statement in one
// transaction with synchronous=1, binding only the three texts per row. It writes no REVISIONS
// rows.
void BM_XFilesBatchedBare(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto file = std::make_unique<BenchFile>();
        sqlite3* db = nullptr;
        sqlite3_open(file->path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA synchronous=1", nullptr, nullptr, nullptr);
        sqlite3_exec(db, benchschema::kXFiles, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, "
                           "Size, FileType, Usage, DateCreated, DateModified, MusicName, MusicArtist, MusicDuration, "
                           "MD5Hash, MusicUploadStatus) values (1, ?, 1, ?, 'Music|Artist|Album', 0, 4000000, 16, 2, "
                           "1700000000, 1700000000, ?, 'Artist', 180000, '0123456789abcdef0123456789abcdef', 0)",
                           -1, &stmt, nullptr);
        for (int i = 0; i < kRows; ++i) {
            std::string name = "Track " + std::to_string(i) + " It's";
            std::string handlePath = "Artist/Album/" + name + ".mp3";
            // SQLITE_TRANSIENT makes SQLite copy the text, because name and handlePath are
            // destroyed at the end of each pass of the loop.
            sqlite3_bind_text(stmt, 1, handlePath.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            // Reset lets the statement run again; the old bindings stay until the next binds
            // replace them.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        double seconds = SecondsSince(start);
        // Reported only when the row-by-row benchmark ran first in this process; for example, 4 s
        // row by row over 0.05 s batched gives 80.
        if (g_layerSeconds > 0 && seconds > 0) {
            state.counters["row_by_row_over_batched"] = g_layerSeconds / seconds;
        }
        state.PauseTiming();
        sqlite3_close(db);
        file.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_XFilesBatchedBare)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Titles with numbers, articles and accents, in the shape a music library has.
std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    titles.reserve(kRows);
    const char* words[] = {"The ", "Caf\xC3\xA9 ", "Rock and Roll ", "Track ", "Beatles, The ", "R.E.M. "};
    for (int i = 0; i < kRows; ++i) {
        // 7919 shares no factor with 10,000, so (i * 7919) % kRows visits each number from 0 to
        // 9999 exactly once in scattered order; i = 1 gives the accented word followed by 7919.
        titles.push_back(std::string(words[i % 6]) + std::to_string((i * 7919) % kRows));
    }
    return titles;
}

// The table is filled once, before timing, in one transaction. Each timed pass opens a fresh
// handle and steps through every row. The time per pass is the whole loop's wall time divided by
// its passes.
void OrderTitles(benchmark::State& state, const char* order, double* seconds) {
    BenchFile file;
    Database database{ZynFilePath(ZynUtf8String(file.path))};
    {
        DatabaseHandle handle(database);
        handle.Execute("create table T (Title text)", DB_HERE);
        handle.BeginTransaction();
        for (const std::string& title : Titles()) {
            handle.Execute(SqlFormat("insert into T values ('%q')", title.c_str()), DB_HERE);
        }
        handle.CommitTransaction();
    }
    auto start = std::chrono::steady_clock::now();
    int64_t runs = 0;
    for (auto _ : state) {
        ++runs;
        DatabaseHandle handle(database);
        handle.Query(order);
        int rows = 0;
        while (handle.NextRow(DB_HERE)) {
            ++rows;
        }
        handle.EndQuery();
        benchmark::DoNotOptimize(rows);
    }
    *seconds = runs > 0 ? SecondsSince(start) / static_cast<double>(runs) : 0;
}

void BM_OrderByZynSort(benchmark::State& state) {
    // Must run before BM_OrderByBinary so that the per-query time the ratio needs is already set.
    OrderTitles(state, "select Title from T order by Title collate ZYNSORT", &g_zynSortSeconds);
}
BENCHMARK(BM_OrderByZynSort)->Unit(benchmark::kMillisecond);

void BM_OrderByBinary(benchmark::State& state) {
    double seconds = 0;
    OrderTitles(state, "select Title from T order by Title", &seconds);
    // For example, 12 ms per query with the collation over 3 ms in binary order gives 4.
    if (g_zynSortSeconds > 0 && seconds > 0) {
        state.counters["zynsort_over_binary"] = g_zynSortSeconds / seconds;
    }
}
BENCHMARK(BM_OrderByBinary)->Unit(benchmark::kMillisecond);

}  // namespace
