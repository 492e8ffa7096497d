// A whole first upload as a person's program makes it: a new library database, a first scan of a
// folder of distinct small MP3s (bench/EngineRun.h's corpus, 50,000 songs, and 100,000 with
// TUNEPOST_BENCH_LARGE=1) with the real tag readers, the uploads running from the scan's start at
// full speed against the fake service in this process, until the service's answers on the last
// revision are stored. Each round runs in a fresh engine probe process
// (bench/probe/EngineRunProbe.cpp says what it counts and how); the benchmark's argument `busy`
// starts that many busy loops beside it (0: the machine as it is). Counters are medians of the rounds
// (TUNEPOST_BENCH_ROUNDS, else three):
// - written_over_size: the bytes written into the library database's files (main file, write-ahead
//   log, journal; not the log, not temporary files) from the engine's start to the last revision
//   answered, over the database's size then (the goal at most 3);
// - scan_written_over_size: the same bytes up to the first scan's end (its last batch committed)
//   over that final size (the goal at most 2.2), and scan_written_over_scan_size over the size at
//   the scan's end;
// - written_MB, scan_written_MB, wal_share (the write-ahead log's part of them), db_MB, temp_MB and
//   scan_temp_MB (SQLite's temporary files), log_MB and scan_log_MB (the program's log), pref_writes
//   (the preference file replaced), close_MB (what the stop wrote after);
// - scan_s, after_scan_s (the scan's end to the last revision answered), answered_s (both);
// - scan_thread_commits_per_s: the scan thread's commits during the scan; then per connection of the
//   process, in the order they first committed, conn<k>_per_s_in_scan and conn<k>_per_s_after_scan
//   (its commits a second during the scan, and from its end to the last revision answered),
//   max_conn_per_s_after_scan and commits_per_s_after_scan (all connections);
// - uploads_per_min_in_scan and uploads_per_min_after_scan: the songs whose audio the service took,
//   a minute, during the scan and after it until the last revision answered;
// - songs, songs_with_id (the service's id stored at the end), load_1min (at each round's start).
// BM_FirstScanSlowedUnderUpload is the same with the music files read from a disk that delivers one
// every SLOW_READ_US microseconds (a file's read waits for its turn), so that the first scan of
// 50,000 songs lasts about two minutes (TUNEPOST_BENCH_SLOW_SCAN_S moves it): the bytes of a batch
// that joins the upload's writes for longer.
// To run only these: build-bench/bench/tunepost_bench --benchmark_filter='BM_FirstUpload|BM_FirstScanSlowed'.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "EngineRun.h"

namespace {

// Every connection's commits a second in the scan and after it, and the figures they add up to.
void ConnectionRates(const std::map<std::string, double>& figures, double scanSeconds, double afterSeconds,
                     std::map<std::string, std::vector<double>>& rounds) {
    double scanThread = 0;
    double after = 0;
    double maxAfter = 0;
    for (int k = 1;; ++k) {
        const std::string name = "connection_" + std::to_string(k);
        const auto inScan = figures.find(name + "_commits_by_scan_end");
        const auto whole = figures.find(name + "_commits");
        if (whole == figures.end()) {
            break;
        }
        const double scanCommits = inScan != figures.end() ? inScan->second : 0;
        scanThread += figures.count(name + "_scan_commits_by_scan_end") ? figures.at(name + "_scan_commits_by_scan_end")
                                                                          : 0;
        const double afterCommits = whole->second - scanCommits;
        rounds["conn" + std::to_string(k) + "_per_s_in_scan"].push_back(scanCommits / scanSeconds);
        rounds["conn" + std::to_string(k) + "_per_s_after_scan"].push_back(afterCommits / afterSeconds);
        after += afterCommits;
        maxAfter = std::max(maxAfter, afterCommits / afterSeconds);
    }
    rounds["scan_thread_commits_per_s"].push_back(scanThread / scanSeconds);
    rounds["commits_per_s_after_scan"].push_back(after / afterSeconds);
    rounds["max_conn_per_s_after_scan"].push_back(maxAfter);
}

void RunFirstUploads(benchmark::State& state, bool slowed) {
    const int songs = static_cast<int>(state.range(0));
    const int busy = static_cast<int>(state.range(1));
    const std::string corpus = enginebench::SongCorpus(songs);
    if (corpus.empty()) {
        state.SkipWithError("the songs could not be made (sox and lame are needed)");
        return;
    }
    std::string slowRead = "0";
    if (slowed) {
        const char* target = std::getenv("TUNEPOST_BENCH_SLOW_SCAN_S");
        const double seconds = target != nullptr && std::atof(target) > 0 ? std::atof(target) : 120;
        slowRead = std::to_string(static_cast<long>(seconds * 1e6 / songs));
    }
    std::map<std::string, std::vector<double>> rounds;
    for (auto _ : state) {
        for (int round = 0; round < enginebench::Rounds(3); ++round) {
            const enginebench::WorkFolder work("tunepost-firstupload");
            enginebench::Service service(work.Path());
            rounds["load_1min"].push_back(enginebench::LoadAverage());
            std::map<std::string, double> figures;
            enginebench::SongCount count(service);
            {
                const enginebench::BusyLoops loops(busy);
                figures = enginebench::RunEngineProbe({"upload", work.Path() + "/engine", corpus, service.configXml,
                                                       enginebench::Service::kEmail,
                                                       enginebench::Service::kPassword, slowRead});
            }
            count.Stop();
            if (figures.empty() || figures.at("db_size") <= 0 || figures.at("songs") != songs) {
                state.SkipWithError("a run of the engine failed");
                return;
            }
            const double size = figures.at("db_size");
            const double scanSeconds = figures.at("scan_end_at") - figures.at("scan_start_at");
            const double afterSeconds = figures.at("answered_at") - figures.at("scan_end_at");
            rounds["written_over_size"].push_back(figures.at("db_bytes") / size);
            rounds["scan_written_over_size"].push_back(figures.at("db_bytes_by_scan_end") / size);
            rounds["scan_written_over_scan_size"].push_back(figures.at("db_bytes_by_scan_end") /
                                                            figures.at("db_size_at_scan_end"));
            rounds["written_MB"].push_back(figures.at("db_bytes") / 1e6);
            rounds["scan_written_MB"].push_back(figures.at("db_bytes_by_scan_end") / 1e6);
            rounds["wal_share"].push_back(figures.at("wal_bytes") / figures.at("db_bytes"));
            rounds["db_MB"].push_back(size / 1e6);
            rounds["temp_MB"].push_back(figures.at("temp_bytes") / 1e6);
            rounds["scan_temp_MB"].push_back(figures.at("temp_bytes_by_scan_end") / 1e6);
            rounds["log_MB"].push_back(figures.at("log_bytes") / 1e6);
            rounds["scan_log_MB"].push_back(figures.at("log_bytes_by_scan_end") / 1e6);
            rounds["pref_writes"].push_back(figures.at("pref_writes"));
            rounds["close_MB"].push_back(figures.at("db_bytes_at_stop") / 1e6);
            rounds["scan_s"].push_back(scanSeconds);
            rounds["after_scan_s"].push_back(afterSeconds);
            rounds["answered_s"].push_back(figures.at("answered_s"));
            rounds["cpu_s"].push_back(figures.at("cpu_s"));
            ConnectionRates(figures, scanSeconds, afterSeconds, rounds);
            const double atStart = count.At(figures.at("scan_start_at"));
            const double atScanEnd = count.At(figures.at("scan_end_at"));
            const double atAnswered = count.At(figures.at("answered_at"));
            rounds["uploads_per_min_in_scan"].push_back((atScanEnd - atStart) * 60 / scanSeconds);
            rounds["uploads_per_min_after_scan"].push_back((atAnswered - atScanEnd) * 60 / afterSeconds);
            rounds["uploads_by_answered"].push_back(atAnswered);
            rounds["songs"].push_back(figures.at("songs"));
            rounds["songs_with_id"].push_back(figures.at("songs_with_id"));
        }
    }
    for (const auto& [name, values] : rounds) {
        state.counters[name] = benchclock::Median(values);
    }
    state.counters["load_1min_max"] = *std::max_element(rounds["load_1min"].begin(), rounds["load_1min"].end());
    state.counters["slow_read_us"] = std::atof(slowRead.c_str());
}

void BM_FirstUpload(benchmark::State& state) { RunFirstUploads(state, false); }
void BM_FirstScanSlowedUnderUpload(benchmark::State& state) { RunFirstUploads(state, true); }

// The 100,000-song runs take a quarter of an hour and more: only when asked for.
bool Large() {
    const char* large = std::getenv("TUNEPOST_BENCH_LARGE");
    return large != nullptr && std::atoi(large) != 0;
}

void FirstUploadCases(benchmark::internal::Benchmark* benchmark) {
    for (const int busy : {0, 8}) {
        benchmark->Args({50000, busy});
    }
    if (Large()) {
        for (const int busy : {0, 8}) {
            benchmark->Args({100000, busy});
        }
    }
}

BENCHMARK(BM_FirstUpload)
    ->ArgNames({"songs", "busy"})
    ->Apply(FirstUploadCases)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_FirstScanSlowedUnderUpload)
    ->ArgNames({"songs", "busy"})
    ->Args({50000, 0})
    ->Args({50000, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
