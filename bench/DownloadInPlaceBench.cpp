// "Download my library" when the songs are already in the download folder, as a person's program
// runs it: the fake service in this process offers an online library of 10,000 songs (the first
// 10,000 of bench/EngineRun.h's corpus); a first run of the engine probe (bench/probe/EngineRunProbe.cpp)
// downloads them all into its download folder (not measured); then each round is a fresh probe
// process, started on what the last one left, that presses "Download my library" once the engine has
// started and runs until the Download tab would say "Download complete": once with every song in
// place, once after 100 of the files were deleted (they are fetched again). A run whose end could
// not be stored (complete 0: the Download tab goes on showing the run) is measured to its last song
// counted. The benchmark's argument
// `busy` starts that many busy loops beside each round (0: the machine as it is). Counters, medians
// of the rounds (TUNEPOST_BENCH_ROUNDS, else three), for the run with every song in place (in_place_)
// and the one that fetches 100 (fetch100_):
// - cpu_ms_per_found: the probe process's CPU time from the press to the end, per song found in
//   place (the goal at most 1 ms);
// - written_per_found_KB: the bytes written into the library database's files and into the
//   preference file, per song found (the goal at most 1 KB), from db_MB, pref_writes and pref_KB;
// - commits and commits_per_s (the goal one a cut, about one a second), with the most any one
//   connection made a second (max_conn_commits_per_s);
// - press_to_end_s: the wall time from the press to the end (press_to_counted_s: to the last song
//   counted), and complete: 1 when the Download tab then says "Download complete";
// - found and fetched (songs found in place, and fetched), temp_MB (SQLite's temporary files);
// load_1min is the load average as each round began. first_download_s is the first, unmeasured
// download of all of them; ends_stored_by_bench how many runs' ends the benchmark had to store.
// To run only this one: build-bench/bench/tunepost_bench --benchmark_filter=BM_DownloadInPlace.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "EngineRun.h"

namespace {

constexpr int kSongs = 10000;
constexpr int kRefetched = 100;

// The online library: every song of the corpus with its tags and its audio.
void OfferSongs(enginebench::Service& service, const std::string& corpus) {
    auto lock = service.fake->library().Lock();
    fakeservice::FakeLibrary& library = service.fake->library();
    for (int index = 0; index < kSongs; ++index) {
        const enginebench::Song song = enginebench::SongAt(index);
        fakeservice::FakeOnlineTrack track;
        track.info.set_id("online-" + std::to_string(index + 1));
        track.info.set_title(song.title);
        track.info.set_artist(song.artist);
        track.info.set_album(song.album);
        track.info.set_track_number(song.track);
        const std::string audio = enginebench::Slurp(corpus + "/" + song.path);
        track.info.set_track_size(static_cast<int64_t>(audio.size()));
        library.downloadTracks[track.info.id()] = audio;
        library.onlineTracks.push_back(std::move(track));
    }
}

// When a run's end could not be stored (ended 0; SQLITE_FULL where the clearing of a list of 10,000
// songs outgrows the program's statement journal in memory), clears the finished list as that end
// would have, with the sqlite3 program, so that the next run is a new download rather than the rest
// of this one; false when that failed.
bool StoreEndOfRun(const std::map<std::string, double>& figures, const std::string& engine, int& stored) {
    if (figures.at("ended") == 1) {
        return true;
    }
    ++stored;
    const std::string database = engine + "/home/.local/share/Vantor/Tunepost/ServerDatabase.db";
    return std::system(("sqlite3 '" + database + "' 'delete from FILESTODOWNLOAD' >/dev/null").c_str()) == 0;
}

// Deletes `count` of the songs in the download folder, spread over it; false when there are fewer.
bool DeleteSongs(const std::string& folder, int count) {
    std::vector<std::filesystem::path> songs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mp3") {
            songs.push_back(entry.path());
        }
    }
    if (songs.size() < static_cast<size_t>(count)) {
        return false;
    }
    std::sort(songs.begin(), songs.end());
    const size_t step = songs.size() / static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        std::filesystem::remove(songs[static_cast<size_t>(i) * step]);
    }
    return true;
}

// The figures of one run, named with the prefix; false when the run failed. Its figures go to the
// Download tab's end, or to the last song counted when the end did not come (ended is then 0).
bool NoteRun(const std::map<std::string, double>& figures, const std::string& prefix, int fetched,
             std::map<std::string, std::vector<double>>& rounds) {
    if (figures.empty() || figures.at("total") != kSongs || figures.at("downloaded") != kSongs ||
        figures.at("already_there") != kSongs - fetched) {
        return false;
    }
    const double found = figures.at("already_there");
    const double seconds = figures.at("press_to_end_s");
    rounds[prefix + "cpu_ms_per_found"].push_back(figures.at("cpu_s") * 1e3 / found);
    rounds[prefix + "written_per_found_KB"].push_back((figures.at("db_bytes") + figures.at("pref_bytes")) / 1e3 /
                                                      found);
    rounds[prefix + "db_MB"].push_back(figures.at("db_bytes") / 1e6);
    rounds[prefix + "temp_MB"].push_back(figures.at("temp_bytes") / 1e6);
    rounds[prefix + "pref_writes"].push_back(figures.at("pref_writes"));
    rounds[prefix + "pref_KB"].push_back(figures.at("pref_bytes") / 1e3);
    rounds[prefix + "commits"].push_back(figures.at("commits"));
    rounds[prefix + "commits_per_s"].push_back(figures.at("commits") / seconds);
    double most = 0;
    for (int k = 1; figures.count("connection_" + std::to_string(k) + "_commits") != 0; ++k) {
        most = std::max(most, figures.at("connection_" + std::to_string(k) + "_commits"));
    }
    rounds[prefix + "max_conn_commits_per_s"].push_back(most / seconds);
    rounds[prefix + "press_to_end_s"].push_back(seconds);
    rounds[prefix + "press_to_counted_s"].push_back(figures.at("press_to_counted_s"));
    rounds[prefix + "complete"].push_back(figures.at("complete"));
    rounds[prefix + "found"].push_back(found);
    rounds[prefix + "fetched"].push_back(figures.at("downloaded") - found);
    return true;
}

void BM_DownloadInPlace(benchmark::State& state) {
    const int busy = static_cast<int>(state.range(0));
    const std::string corpus = enginebench::SongCorpus(kSongs);
    if (corpus.empty()) {
        state.SkipWithError("the songs could not be made (sox and lame are needed)");
        return;
    }
    std::map<std::string, std::vector<double>> rounds;
    int storedByBench = 0;
    for (auto _ : state) {
        const enginebench::WorkFolder work("tunepost-downloadinplace");
        enginebench::Service service(work.Path());
        OfferSongs(service, corpus);
        const std::string engine = work.Path() + "/engine";
        const std::vector<std::string> run = {"download", engine, service.configXml, enginebench::Service::kEmail,
                                              enginebench::Service::kPassword};
        const auto first = enginebench::RunEngineProbe(run);
        if (first.empty() || first.at("downloaded") != kSongs) {
            state.SkipWithError("the first download failed");
            return;
        }
        state.counters["first_download_s"] = first.at("press_to_end_s");
        state.counters["first_download_complete"] = first.at("complete");
        if (!StoreEndOfRun(first, engine, storedByBench)) {
            state.SkipWithError("the end of the first download could not be stored");
            return;
        }
        for (int round = 0; round < enginebench::Rounds(3); ++round) {
            rounds["load_1min"].push_back(enginebench::LoadAverage());
            std::map<std::string, double> inPlace;
            std::map<std::string, double> refetch;
            {
                const enginebench::BusyLoops loops(busy);
                inPlace = enginebench::RunEngineProbe(run);
                if (inPlace.empty() || !StoreEndOfRun(inPlace, engine, storedByBench) ||
                    !DeleteSongs(engine + "/home/Music", kRefetched)) {
                    state.SkipWithError("the run with every song in place failed");
                    return;
                }
                refetch = enginebench::RunEngineProbe(run);
                if (refetch.empty() || !StoreEndOfRun(refetch, engine, storedByBench)) {
                    state.SkipWithError("the run that fetches 100 songs failed");
                    return;
                }
            }
            if (!NoteRun(inPlace, "in_place_", 0, rounds) || !NoteRun(refetch, "fetch100_", kRefetched, rounds)) {
                state.SkipWithError("a download run failed");
                return;
            }
        }
    }
    for (const auto& [name, values] : rounds) {
        state.counters[name] = benchclock::Median(values);
    }
    state.counters["load_1min_max"] = *std::max_element(rounds["load_1min"].begin(), rounds["load_1min"].end());
    state.counters["ends_stored_by_bench"] = storedByBench;
}
BENCHMARK(BM_DownloadInPlace)->ArgName("busy")->Arg(0)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
