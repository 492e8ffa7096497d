// The music transcoder against the same work done by the command-line tools: a 60-second stereo
// 44.1 kHz source of each format to MP3 at 320 kbps, constant bit rate, joint stereo. Reports
// source seconds transcoded per second for both, and the transcoder's peak memory for a 15-second
// and a 60-second source (one block at a time, so it should not grow with the length), each in a
// process started for that purpose beside the same process doing nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <log4cxx/helpers/loglog.h>

#include "base/ZynString.h"
#include "engine/transcoder/MusicTranscoder.h"

namespace {

struct Format {
    const char* name;
    const char* extension;
    const char* encode;  // ffmpeg output options, or null to let sox write the file
    XFileType type;
};

const Format kFormats[] = {
    {"flac", "flac", nullptr, FILETYPE_FLAC},
    {"vorbis", "ogg", "-c:a libvorbis -q:a 5", FILETYPE_OGGVORBIS},
    {"aac", "m4a", "-c:a aac -b:a 192k", FILETYPE_M4A},
    {"wma", "wma", "-c:a wmav2 -b:a 192k", FILETYPE_WMA},
};

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The fixture folder, made once and removed at exit.
const std::string& Folder() {
    static const std::string folder = [] {
        // The transcoders' error lines have no appender here; say nothing about that.
        log4cxx::helpers::LogLog::setQuietMode(true);
        std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return pattern;
    }();
    return folder;
}

// A sine sweep of the given length in the format; empty when a tool failed.
std::string Fixture(const Format& format, int seconds) {
    static std::map<std::string, std::string> made;
    const std::string key = std::string(format.name) + std::to_string(seconds);
    auto found = made.find(key);
    if (found != made.end()) {
        return found->second;
    }
    const std::string wav = Folder() + "/" + key + ".wav";
    const std::string out = Folder() + "/" + key + "." + format.extension;
    const std::string synth = " synth " + std::to_string(seconds) + " sine 200-2000 gain -3";
    bool ok;
    if (format.encode == nullptr) {
        ok = Run("sox -n -r 44100 -c 2 -b 16 '" + out + "'" + synth);
    } else {
        ok = Run("sox -n -r 44100 -c 2 -b 16 '" + wav + "'" + synth) &&
             Run("ffmpeg -nostdin -v error -y -i '" + wav + "' " + format.encode + " '" + out + "'");
    }
    made[key] = ok ? out : std::string();
    return made[key];
}

// Transcodes the whole file; the number of MP3 bytes, or -1 when the transcoder failed.
long long Transcode(const std::string& path, XFileType type, int seconds) {
    std::unique_ptr<MusicTranscoder> transcoder(CreateMusicTranscoder(
        ZynFilePath(ZynUtf8String(path)), type, static_cast<unsigned>(seconds), 2, 44100, 320, 0, 0));
    if (!transcoder || !transcoder->Init(0, 0)) {
        return -1;
    }
    long long total = 0;
    int size = 0;
    while (transcoder->GetNextBuffer(size) != nullptr) {
        total += size;
    }
    return transcoder->HasFailed() ? -1 : total;
}

// The peak resident memory in KiB of a process started to transcode the file (with no file: of the
// same process doing nothing, the baseline), as it reports it; -1 when it failed.
long PeakKiB(const std::string& path, XFileType type, int seconds) {
    std::string command = std::string("'") + TUNEPOST_TRANSCODE_PROBE + "'";
    if (!path.empty()) {
        command += " '" + path + "' " + std::to_string(static_cast<int>(type)) + " " + std::to_string(seconds);
    }
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr) {
        return -1;
    }
    long kib = -1;
    if (std::fscanf(probe, "%ld", &kib) != 1) {
        kib = -1;
    }
    return pclose(probe) == 0 ? kib : -1;
}

void BM_Transcoder(benchmark::State& state) {
    const Format& format = kFormats[state.range(0)];
    state.SetLabel(format.name);
    const std::string path = Fixture(format, 60);
    if (path.empty()) {
        state.SkipWithError("fixture could not be made");
        return;
    }
    for (auto _ : state) {
        if (Transcode(path, format.type, 60) < 0) {
            state.SkipWithError("transcoding failed");
            return;
        }
    }
    state.counters["source_s_per_s"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    const std::string shorter = Fixture(format, 15);
    // Measured in fresh processes; the baseline is the same process transcoding nothing.
    state.counters["peak_KiB_15s"] = static_cast<double>(PeakKiB(shorter, format.type, 15));
    state.counters["peak_KiB_60s"] = static_cast<double>(PeakKiB(path, format.type, 60));
    state.counters["peak_KiB_idle"] = static_cast<double>(PeakKiB(std::string(), format.type, 0));
}
BENCHMARK(BM_Transcoder)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegPipedIntoLame(benchmark::State& state) {
    const Format& format = kFormats[state.range(0)];
    state.SetLabel(format.name);
    const std::string path = Fixture(format, 60);
    if (path.empty()) {
        state.SkipWithError("fixture could not be made");
        return;
    }
    const std::string out = Folder() + "/tools-" + format.name + ".mp3";
    for (auto _ : state) {
        if (!Run("ffmpeg -nostdin -v error -i '" + path + "' -f wav - | lame --quiet -b 320 --cbr -m j -t - '" + out +
                 "'")) {
            state.SkipWithError("the tools failed");
            return;
        }
    }
    state.counters["source_s_per_s"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegPipedIntoLame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
