// The database work an upload does for each song, with the real library database on disk, at
// 5,000, 50,000 and 100,000 distinct live songs (bench/probe/UploadDatabaseProbe.cpp says what one
// revision's work is): each library is made once, then each round copies it and runs 24 revisions
// of it in a fresh process, the sizes taking turns, seven rounds. Counters, medians of the rounds:
// per_song_us_<N> (the median of a round's revisions, microseconds of wall time per song), the
// goals per_song_50000_over_5000 (at most 1.5) and per_song_100000_over_5000 (at most 2), each the
// median of the rounds' own ratios, and the machine's load average (one minute) when the run began and
// ended, load_1min_start and load_1min_end.
// The counts of a start, a pass and an upload at 50,000 songs (the songs to upload and both upload
// counts, counted afresh): counts_ms_50000, the median of seven rounds of a fresh process, each
// the median of its 15 counts.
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

constexpr int kRounds = 7;
constexpr int kRevisions = 24;
const int kSizes[] = {5000, 50000, 100000};

std::map<std::string, double> RunProbe(const std::vector<std::string>& arguments) {
    return benchprobe::RunProbe(TUNEPOST_UPLOAD_DB_PROBE, arguments);
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

void BM_UploadDatabasePerSong(benchmark::State& state) {
    const char* base = std::getenv("TUNEPOST_BENCH_DIR");
    std::string pattern =
        (std::filesystem::path(base != nullptr ? base : "/var/tmp") / "tunepost-uploaddbbench-XXXXXX").string();
    const std::string folder = mkdtemp(pattern.data());
    std::map<std::string, std::vector<double>> rounds;
    state.counters["load_1min_start"] = LoadAverage();
    for (auto _ : state) {
        for (const int size : kSizes) {
            if (RunProbe({"make", std::to_string(size), folder + "/library-" + std::to_string(size)}).count("songs") ==
                0) {
                state.SkipWithError("the library could not be made");
                std::filesystem::remove_all(folder);
                return;
            }
        }
        for (int round = 0; round < kRounds; ++round) {
            std::map<int, double> perSong;
            for (const int size : kSizes) {
                const std::string copy = folder + "/round";
                std::filesystem::remove_all(copy);
                std::filesystem::copy(folder + "/library-" + std::to_string(size), copy,
                                      std::filesystem::copy_options::recursive);
                const auto figures = RunProbe({"upload", copy, std::to_string(kRevisions)});
                if (figures.count("per_song_us") == 0) {
                    state.SkipWithError("a probe failed");
                    std::filesystem::remove_all(folder);
                    return;
                }
                perSong[size] = figures.at("per_song_us");
                rounds["per_song_us_" + std::to_string(size)].push_back(perSong[size]);
            }
            rounds["per_song_50000_over_5000"].push_back(perSong[50000] / perSong[5000]);
            rounds["per_song_100000_over_5000"].push_back(perSong[100000] / perSong[5000]);
        }
    }
    std::filesystem::remove_all(folder);
    for (const auto& [name, values] : rounds) {
        state.counters[name] = benchclock::Median(values);
    }
    state.counters["load_1min_end"] = LoadAverage();
}
BENCHMARK(BM_UploadDatabasePerSong)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_UploadCountsAt50000Songs(benchmark::State& state) {
    const char* base = std::getenv("TUNEPOST_BENCH_DIR");
    std::string pattern =
        (std::filesystem::path(base != nullptr ? base : "/var/tmp") / "tunepost-countsbench-XXXXXX").string();
    const std::string folder = mkdtemp(pattern.data());
    std::vector<double> rounds;
    state.counters["load_1min_start"] = LoadAverage();
    for (auto _ : state) {
        if (RunProbe({"make", "50000", folder + "/library"}).count("songs") == 0) {
            state.SkipWithError("the library could not be made");
            std::filesystem::remove_all(folder);
            return;
        }
        for (int round = 0; round < kRounds; ++round) {
            const auto figures = RunProbe({"counts", folder + "/library", "15"});
            if (figures.count("counts_ms") == 0) {
                state.SkipWithError("a probe failed");
                std::filesystem::remove_all(folder);
                return;
            }
            rounds.push_back(figures.at("counts_ms"));
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["counts_ms_50000"] = benchclock::Median(rounds);
    state.counters["load_1min_end"] = LoadAverage();
}
BENCHMARK(BM_UploadCountsAt50000Songs)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
