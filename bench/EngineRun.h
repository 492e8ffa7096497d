// What the benchmarks of whole engine runs share (bench/FirstUploadBench.cpp,
// bench/DownloadInPlaceBench.cpp): the corpus of distinct small songs, made once and kept between
// runs; the fake service in this process, at full speed, with the configuration the engine probe
// reads; busy loops that make the machine busy; the engine probe (bench/probe/EngineRunProbe.cpp)
// run in a process of its own while this process notes how many songs' audio the service took.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchClock.h"
#include "FakeService.h"
#include "Id3TagBuilder.h"
#include "ProbeRun.h"
#include "config/ConfigXmlWriter.h"

extern char** environ;

namespace enginebench {

constexpr int kTracksPerAlbum = 20;
constexpr int kAlbumsPerArtist = 10;
constexpr int kBaseClips = 8;

// Where song `index` of a corpus lies and what its tags say: artists' folders of ten albums of
// twenty tracks, names about as long as a collection's usually are.
struct Song {
    std::string artist;
    std::string album;
    std::string title;
    int track = 0;
    std::string path;  // below the corpus's folder
};

inline Song SongAt(int index) {
    Song song;
    char text[96];
    std::snprintf(text, sizeof text, "Artist Name %03d", index / (kTracksPerAlbum * kAlbumsPerArtist));
    song.artist = text;
    const int album = index / kTracksPerAlbum;
    std::snprintf(text, sizeof text, "Album Title %d", album + 1);
    song.album = text;
    song.track = index % kTracksPerAlbum + 1;
    std::snprintf(text, sizeof text, "Song Title %d", index + 1);
    song.title = text;
    std::snprintf(text, sizeof text, "%02d - Song Title %d.mp3", song.track, index + 1);
    song.path = song.artist + "/" + song.album + "/" + text;
    return song;
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 0.35 seconds of a tone (its pitch by `clip`) as lame makes it at 64 kbit/s, 44.1 kHz mono: an Info
// frame of 208 bytes, then the audio. Empty when sox or lame failed, or the Info frame is not there.
inline std::string BaseClip(const std::string& folder, int clip) {
    const std::string wav = folder + "/clip" + std::to_string(clip) + ".wav";
    const std::string mp3 = folder + "/clip" + std::to_string(clip) + ".mp3";
    const std::string command = "sox -n -r 44100 -c 1 -b 16 '" + wav + "' synth 0.35 sine " +
                                std::to_string(220 + 55 * clip) + " >/dev/null 2>&1 && lame --quiet -b 64 '" + wav +
                                "' '" + mp3 + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return std::string();
    }
    std::string audio = Slurp(mp3);
    std::filesystem::remove(wav);
    std::filesystem::remove(mp3);
    // The frame header of 64 kbit/s at 44.1 kHz, mono, and "Info" after its side information.
    if (audio.size() < 2 * 208 || audio.compare(0, 3, "\xff\xfb\x50", 3) != 0 || audio.compare(21, 4, "Info") != 0) {
        return std::string();
    }
    return audio;
}

// The folder of `songs` distinct small MP3s (each an ID3v2.3 tag with title, artist, album and track
// number, and 0.35 seconds of audio: one block of the file system, about 3.7 KB), made once under the benchmarks' build folder
// (TUNEPOST_BENCH_CORPUS_DIR moves it) and kept: a later run finds it complete. Every song's audio is
// its own: one of eight tones as lame encodes them, with the song's number written into the Info
// frame's last bytes, which neither the Info tag nor its check sum covers, so each song's audio
// hash is its own and decoders play them all alike. Empty when it could not be made.
inline std::string SongCorpus(int songs) {
    const char* base = std::getenv("TUNEPOST_BENCH_CORPUS_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(base != nullptr ? base : TUNEPOST_BENCH_CORPUS) / ("songs-" + std::to_string(songs));
    const std::filesystem::path stamp = folder / ".complete-2";
    if (std::filesystem::exists(stamp)) {
        return folder.string();
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    std::vector<std::string> clips;
    for (int clip = 0; clip < kBaseClips; ++clip) {
        clips.push_back(BaseClip(folder.string(), clip));
        if (clips.back().empty()) {
            return std::string();
        }
    }
    for (int index = 0; index < songs; ++index) {
        const Song song = SongAt(index);
        if (song.track == 1) {
            std::filesystem::create_directories((folder / song.path).parent_path(), error);
        }
        std::string audio = clips[static_cast<size_t>(index % kBaseClips)];
        const uint64_t number = static_cast<uint64_t>(index) + 1;
        for (int byte = 0; byte < 8; ++byte) {
            audio[static_cast<size_t>(192 + byte)] = static_cast<char>(number >> (8 * byte));
        }
        const std::string tag = mediatest::Id3TagBuilder(3)
                                    .Text("TIT2", song.title)
                                    .Text("TPE1", song.artist)
                                    .Text("TALB", song.album)
                                    .Text("TRCK", std::to_string(song.track) + "/" + std::to_string(kTracksPerAlbum))
                                    .Build();
        std::ofstream out(folder / song.path, std::ios::binary);
        out << tag << audio;
        if (!out) {
            return std::string();
        }
    }
    std::ofstream(stamp) << songs << "\n";
    return folder.string();
}

// The machine's one-minute load average.
inline double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

// Rounds of each case: TUNEPOST_BENCH_ROUNDS, else the benchmark's own number.
inline int Rounds(int rounds) {
    const char* text = std::getenv("TUNEPOST_BENCH_ROUNDS");
    const int asked = text != nullptr ? std::atoi(text) : 0;
    return asked > 0 ? asked : rounds;
}

// A working folder on disk (TUNEPOST_BENCH_DIR, else /var/tmp), removed at the end.
class WorkFolder {
public:
    explicit WorkFolder(const char* name) {
        const char* base = std::getenv("TUNEPOST_BENCH_DIR");
        std::string pattern = (std::filesystem::path(base != nullptr ? base : "/var/tmp") / name).string() + "-XXXXXX";
        _path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~WorkFolder() {
        std::error_code error;
        std::filesystem::remove_all(_path, error);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};

// `count` shell loops that spin until they are killed, as other programs keep a machine busy.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            char shell[] = "sh";
            char option[] = "-c";
            char loop[] = "while :; do :; done";
            char* argv[] = {shell, option, loop, nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) == 0) {
                _pids.push_back(pid);
            }
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : _pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> _pids;
};

// The fake service of the tests in this process, as the one for trying the program by hand serves
// (no request kept, one request a connection), with one account, and config.xml for the probe.
class Service {
public:
    static constexpr const char* kEmail = "bench@example.com";
    static constexpr const char* kPassword = "bench pass+word";

    explicit Service(const std::string& folder) {
        std::filesystem::create_directories(folder + "/service");
        fakeservice::FakeService::Options options;
        options.folder = folder + "/service";
        options.keepRequests = false;
        fake = std::make_unique<fakeservice::FakeService>(options);
        {
            auto lock = fake->library().Lock();
            fake->library().account.email = kEmail;
            fake->library().account.password = kPassword;
        }
        configXml = folder + "/config.xml";
        std::ofstream(configXml) << ConfigXmlWriter::Write(fake->Config());
    }
    ~Service() { fake->Stop(); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The songs whose audio the service has taken.
    size_t SongsWithAudio() {
        auto lock = fake->library().Lock();
        return fake->library().serverIdsWithAudio.size();
    }

    std::unique_ptr<fakeservice::FakeService> fake;
    std::string configXml;
};

// Notes every tenth of a second, on the monotonic clock the probe's times are on, how many songs'
// audio the service has taken; tells how many it had taken at a moment.
class SongCount {
public:
    explicit SongCount(Service& service) : _service(service) {
        _thread = std::thread([this] {
            while (!_stop) {
                Note();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~SongCount() { Stop(); }
    void Stop() {
        if (_thread.joinable()) {
            _stop = true;
            _thread.join();
            Note();
        }
    }
    // The count of the last note at or before the moment (0 before the first).
    double At(double moment) {
        std::lock_guard<std::mutex> lock(_mutex);
        double count = 0;
        for (const auto& [at, songs] : _notes) {
            if (at > moment) {
                break;
            }
            count = static_cast<double>(songs);
        }
        return count;
    }

private:
    void Note() {
        const size_t songs = _service.SongsWithAudio();
        std::lock_guard<std::mutex> lock(_mutex);
        _notes.emplace_back(benchclock::WallSeconds(), songs);
    }
    Service& _service;
    std::mutex _mutex;
    std::vector<std::pair<double, size_t>> _notes;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The engine probe in a fresh process; its figures, empty when it failed.
inline std::map<std::string, double> RunEngineProbe(const std::vector<std::string>& arguments) {
    return benchprobe::RunProbe(TUNEPOST_ENGINE_PROBE, arguments);
}

}  // namespace enginebench
