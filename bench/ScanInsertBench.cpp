// Costs of a library scan on a database on disk, as a user's program meets them: a generated tree
// of small files in nested folders (10,000 and 50,000 files; artists of ten albums, twenty tracks an
// album, names of ordinary length, and in every album one more file that the readers refuse, as
// they refuse a damaged file) goes through the folder scanner and
// the full update (tag readers replaced by a stub, the pacer never sleeping), each step in a fresh
// process (bench/probe/ScanProbe.cpp), against baselines in processes of their own. Every step
// that writes the database is timed until the database is closed. The steps take turns, eleven
// rounds of each, and every counter is the median of its rounds:
// - first scan into an empty database against a bare walk that inserts the same XFILES rows into
//   a new file of the file format's schema (the table with its one index and trigger, without the
//   indexes and counters the program adds, whose cost is the program's) with one prepared statement
//   in one transaction, in the write-ahead log with synchronous=1: the lean walk (every folder
//   opened on its parent's descriptor, fstatat there, no string made per entry but the one path
//   kept for the walk, texts bound where they lie): first_scan_over_bare (wall time) and
//   first_scan_cpu_over_bare (CPU time), with the log's lines formatted but not written;
//   first_scan_logged_over_bare and first_scan_logged_cpu_over_bare for the same scan writing the
//   program's own log file (two lines for each file read);
// - the probed walk, the scan's anchor: the same walk and insert, each file also opened, a read
//   lease taken and given back (the lock test) and its first 189 bytes read (the type probe), the
//   system calls the scanner must make for each file it reads: first_scan_over_probed_walk (the
//   goal at most 1.5, aim 1.3) and first_scan_cpu_over_probed_walk, and probed_walk_over_bare
//   for what those calls cost the walk;
// - the file server's pass as the program runs it (LocalFileDatabase::Scan, its end counts
//   included, its preferences in the preference file on disk) over the library the first scan
//   made, nothing changed, against the lean walk of the tree (readdir, and fstatat on the folder's
//   descriptor, no string per entry): rescan_over_walk and rescan_cpu_over_walk for the pass after
//   the one that starts the program (what a running program spends on every such rescan; the goal
//   at most 1.3), startup_rescan_over_walk for that first pass of the process (it reads the known
//   files and counts), rescan_after_write_over_walk and rescan_after_write_cpu_over_walk for a pass
//   after the engine wrote one upload session (no row the known files or the counts come from
//   changed: it takes them over; the goal at most 1.5), rescan_after_state_over_walk for the pass
//   after the engine then recorded the song uploaded and counted its upload counters again (the
//   known files and the other counts do not read the upload state: it takes them over);
//   known_bytes_per_file is
//   the heap the known files take per live row for the look-ups of unchanged files, which the
//   passes keep while nothing changes;
// - the program's pass after every file's modification time changed, against the bare insert:
//   changed_rescan_over_bare;
// - the pass as the program runs it, in a process that opened the library, ran its start-up pass and
//   then paused for two seconds (the file server waits at least five between passes, and a change
//   comes whenever, so the pass does not run on what the last one left in the caches): a change in
//   one album's folder that the folder monitor (inotify) reports brings the pass, with the pacer's
//   share as the program chooses it (its sleeps, the share a background pass leaves to others,
//   added up but not slept: pacer_sleep_s), against the lean walk after the same pause, each in a
//   fresh process: program_rescan_over_walk for a change that alters nothing the library holds (a
//   picture saved in the folder; the goal at most 1.3), added_rescan_over_walk for a song copied in
//   and deleted_rescan_over_walk for a song deleted (the goal at most 1.5 each), with their CPU
//   ratios; *_known_reads and *_count_reads tell whether those passes read the known files or
//   counted again (0: they carried their own change over).
// Beside the figures, load_1min is the machine's one-minute load average as the rounds began
// (median; load_1min_max the highest).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "ProbeRun.h"

namespace {

constexpr int kTracks = 20;  // per album
constexpr int kAlbums = 10;  // per artist
constexpr int kRounds = 11;   // a single step varies by a sixth from one minute to the next here

// The music tree and a working folder, on disk (not a memory file system).
struct Tree {
    explicit Tree(int files) {
        const char* base = std::getenv("TUNEPOST_BENCH_DIR");
        std::string pattern =
            (std::filesystem::path(base != nullptr ? base : "/var/tmp") / "tunepost-scanbench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        music = folder + "/music";
        const std::string body(200, 'x');  // above the scanner's 128-byte floor
        const std::string damaged(300, 'd');
        const int artists = files / (kAlbums * kTracks);
        char name[128];
        for (int a = 0; a < artists; ++a) {
            std::snprintf(name, sizeof name, "The Artist Known As Number %03d", a);
            const std::string artist = music + "/" + name;
            for (int b = 0; b < kAlbums; ++b) {
                std::snprintf(name, sizeof name, "%d - An Album Whose Title Is Long Enough %d", 1990 + b, b + 1);
                const std::string dir = artist + "/" + name;
                std::filesystem::create_directories(dir);
                for (int t = 0; t < kTracks; ++t) {
                    std::snprintf(name, sizeof name, "%02d - A Song With A Title Of Ordinary Length.mp3", t + 1);
                    std::ofstream(dir + "/" + name) << body;
                }
                std::ofstream(dir + "/21 - A Song The Readers Refuse.mp3") << damaged;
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

// One step in a fresh probe process: its figures by name ("wall", "cpu", "known_bytes"); empty
// when it failed.
std::map<std::string, double> RunProbe(const std::vector<std::string>& arguments) {
    return benchprobe::RunProbe(TUNEPOST_SCAN_PROBE, arguments);
}

// The machine's one-minute load average.
double LoadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = -1;
        }
        std::fclose(file);
    }
    return load;
}

void BM_LibraryScan(benchmark::State& state) {
    const Tree tree(static_cast<int>(state.range(0)));
    std::map<std::string, std::vector<double>> rounds;
    for (auto _ : state) {
        for (int round = 1; round <= kRounds; ++round) {
            rounds["load_1min"].push_back(LoadAverage());
            const std::string db = tree.folder + "/db" + std::to_string(round);
            const auto bare = RunProbe({"bare", tree.music, db + "-bare"});
            const auto probed = RunProbe({"bare-probe", tree.music, db + "-probed"});
            const auto first = RunProbe({"first", tree.music, db});
            const auto logged = RunProbe({"first-logged", tree.music, db + "-logged"});
            const auto walk = RunProbe({"walk", tree.music});
            const auto rescan = RunProbe({"rescan", tree.music, db});
            const auto known = RunProbe({"known", tree.music, db});
            const auto pausedWalk = RunProbe({"walk-paused", tree.music});
            const auto unchanged = RunProbe({"program", tree.music, db, "unchanged"});
            const auto added = RunProbe({"program", tree.music, db, "added"});
            const auto pausedWalkAgain = RunProbe({"walk-paused", tree.music});
            const auto deleted = RunProbe({"program", tree.music, db, "deleted"});
            tree.Touch(10);
            const auto changed = RunProbe({"changed", tree.music, db});
            if (bare.empty() || probed.empty() || first.empty() || logged.empty() || walk.empty() || rescan.empty() ||
                known.empty() || changed.empty() || pausedWalk.empty() || pausedWalkAgain.empty() ||
                unchanged.empty() || added.empty() || deleted.empty()) {
                state.SkipWithError("a probe failed");
                return;
            }
            rounds["first_scan_s"].push_back(first.at("wall"));
            rounds["bare_insert_s"].push_back(bare.at("wall"));
            rounds["first_scan_over_bare"].push_back(first.at("wall") / bare.at("wall"));
            rounds["first_scan_cpu_over_bare"].push_back(first.at("cpu") / bare.at("cpu"));
            rounds["probed_walk_s"].push_back(probed.at("wall"));
            rounds["probed_walk_over_bare"].push_back(probed.at("wall") / bare.at("wall"));
            rounds["first_scan_over_probed_walk"].push_back(first.at("wall") / probed.at("wall"));
            rounds["first_scan_cpu_over_probed_walk"].push_back(first.at("cpu") / probed.at("cpu"));
            rounds["first_scan_logged_over_bare"].push_back(logged.at("wall") / bare.at("wall"));
            rounds["first_scan_logged_cpu_over_bare"].push_back(logged.at("cpu") / bare.at("cpu"));
            rounds["walk_s"].push_back(walk.at("wall"));
            rounds["unchanged_rescan_s"].push_back(rescan.at("wall"));
            rounds["rescan_over_walk"].push_back(rescan.at("wall") / walk.at("wall"));
            rounds["rescan_cpu_over_walk"].push_back(rescan.at("cpu") / walk.at("cpu"));
            rounds["startup_rescan_over_walk"].push_back(rescan.at("startup_wall") / walk.at("wall"));
            rounds["rescan_after_write_over_walk"].push_back(rescan.at("after_write_wall") / walk.at("wall"));
            rounds["rescan_after_write_cpu_over_walk"].push_back(rescan.at("after_write_cpu") / walk.at("cpu"));
            rounds["rescan_after_state_over_walk"].push_back(rescan.at("after_state_wall") / walk.at("wall"));
            rounds["known_bytes_per_file"].push_back(known.at("known_bytes"));
            rounds["changed_rescan_over_bare"].push_back(changed.at("wall") / bare.at("wall"));
            // The program's passes against the paused walk taken next to them.
            const double walkWall = (pausedWalk.at("wall") + pausedWalkAgain.at("wall")) / 2;
            const double walkCpu = (pausedWalk.at("cpu") + pausedWalkAgain.at("cpu")) / 2;
            rounds["paused_walk_s"].push_back(walkWall);
            for (const auto& [name, figures] :
                 {std::pair<std::string, const std::map<std::string, double>*>{"program", &unchanged},
                  {"added", &added},
                  {"deleted", &deleted}}) {
                rounds[name + "_rescan_over_walk"].push_back(figures->at("wall") / walkWall);
                rounds[name + "_rescan_cpu_over_walk"].push_back(figures->at("cpu") / walkCpu);
                rounds[name + "_known_reads"].push_back(figures->at("known_reads"));
                rounds[name + "_count_reads"].push_back(figures->at("count_reads"));
            }
            rounds["pacer_sleep_s"].push_back(unchanged.at("pacer_s"));
            std::filesystem::remove_all(db);
            std::filesystem::remove_all(db + "-bare");
            std::filesystem::remove_all(db + "-logged");
            std::filesystem::remove_all(db + "-probed");
        }
    }
    for (const auto& [name, values] : rounds) {
        state.counters[name] = benchclock::Median(values);
    }
    state.counters["load_1min_max"] = *std::max_element(rounds["load_1min"].begin(), rounds["load_1min"].end());
}
BENCHMARK(BM_LibraryScan)->Arg(10000)->Arg(50000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What keeping the audio hash's indexes costs a first scan, on trees of 50,000 and 200,000 files:
// the first scan into a new database (as in BM_LibraryScan), the same scan with those indexes
// dropped from the new file before it, and the probed walk and insert into the file format's
// schema (as in BM_LibraryScan), each in a fresh process, taking turns, five rounds (medians).
// Counters: first_scan_over_no_hash_index (the goal at most 1.1), first_scan_over_probed_walk (the
// goal at most 1.5), first_scan_written_over_size (the bytes the first scan handed to write calls, the
// write-ahead log and its checkpoints included, over the database's size after it; the goal at most
// 2, where a file in write-ahead-log mode is written once into the log and once from it, and each
// log frame carries 24 bytes beside its page: 2.006 at the least), and the figures they come from.
void BM_FirstScanHashIndex(benchmark::State& state) {
    const Tree tree(static_cast<int>(state.range(0)));
    std::map<std::string, std::vector<double>> rounds;
    for (auto _ : state) {
        for (int round = 1; round <= 5; ++round) {
            rounds["load_1min"].push_back(LoadAverage());
            const std::string db = tree.folder + "/first" + std::to_string(round);
            const auto probed = RunProbe({"bare-probe", tree.music, db + "-probed"});
            const auto first = RunProbe({"first", tree.music, db});
            const auto unindexed = RunProbe({"first-no-hash-index", tree.music, db + "-unindexed"});
            if (probed.empty() || first.empty() || unindexed.empty() || first.at("db_bytes") <= 0) {
                state.SkipWithError("a probe failed");
                return;
            }
            rounds["first_scan_s"].push_back(first.at("wall"));
            rounds["no_hash_index_s"].push_back(unindexed.at("wall"));
            rounds["probed_walk_s"].push_back(probed.at("wall"));
            rounds["first_scan_over_no_hash_index"].push_back(first.at("wall") / unindexed.at("wall"));
            rounds["first_scan_cpu_over_no_hash_index"].push_back(first.at("cpu") / unindexed.at("cpu"));
            rounds["first_scan_over_probed_walk"].push_back(first.at("wall") / probed.at("wall"));
            rounds["first_scan_written_MB"].push_back(first.at("written_bytes") / 1e6);
            rounds["first_scan_db_MB"].push_back(first.at("db_bytes") / 1e6);
            rounds["first_scan_written_over_size"].push_back(first.at("written_bytes") / first.at("db_bytes"));
            rounds["no_hash_index_written_over_size"].push_back(unindexed.at("written_bytes") /
                                                                unindexed.at("db_bytes"));
            for (const std::string& folder : {db, db + "-probed", db + "-unindexed"}) {
                std::filesystem::remove_all(folder);
            }
        }
    }
    for (const auto& [name, values] : rounds) {
        state.counters[name] = benchclock::Median(values);
    }
    state.counters["load_1min_max"] = *std::max_element(rounds["load_1min"].begin(), rounds["load_1min"].end());
}
BENCHMARK(BM_FirstScanHashIndex)->Arg(50000)->Arg(200000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What a running program keeps resident of a first scan of the library: the file server's first
// pass into a new database and the pass after it, on a thread of their own as in the program, in a
// fresh process (three rounds, medians): first_scan_resident_MB is the growth of the process's
// resident anonymous memory over the passes, first_scan_heap_MB the heap in use after them (the
// database's page caches, the known files the passes keep, the counts). What is resident beyond
// the heap in use is free heap the allocator kept.
void BM_LibraryScanResident(benchmark::State& state) {
    const Tree tree(static_cast<int>(state.range(0)));
    std::map<std::string, std::vector<double>> rounds;
    for (auto _ : state) {
        for (int round = 1; round <= 3; ++round) {
            const std::string db = tree.folder + "/resident" + std::to_string(round);
            const auto resident = RunProbe({"resident", tree.music, db});
            if (resident.empty()) {
                state.SkipWithError("a probe failed");
                return;
            }
            rounds["first_scan_resident_MB"].push_back((resident.at("resident_kb") - resident.at("before_kb")) / 1024);
            rounds["first_scan_heap_MB"].push_back(resident.at("heap_kb") / 1024);
            std::filesystem::remove_all(db);
        }
    }
    for (const auto& [name, values] : rounds) {
        state.counters[name] = benchclock::Median(values);
    }
}
BENCHMARK(BM_LibraryScanResident)->Arg(10000)->Arg(50000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
