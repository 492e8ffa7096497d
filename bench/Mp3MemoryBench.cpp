// The MP3 reader's memory on the two tags that once took it to gigabytes: a 256-MiB tag made of
// 11-byte frames and a 200-MiB picture, each before 5 s of real audio. Each file is read in a
// process started for it (tunepost_bench_tag_probe), as the scanner reads it (ParseMp3) and then
// as the upload reads its picture (ReadAlbumArt, which refuses one over its limit). The goal: the
// peak resident size stays below the file's size plus 64 MB (peak_over_file_MB below 64). The
// picture alone is read in a process of its own too (album_art_peak_MB).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "Id3TagBuilder.h"

namespace {

using namespace mediatest;

struct Probed {
    long peakKiB = -1;
    int music = 0;
    double wallMs = 0;
};

Probed Probe(const std::string& path, const char* mode = "peak") {
    std::string command = std::string("'") + TUNEPOST_TAG_PROBE + "' " + mode;
    if (!path.empty()) {
        command += " '" + path + "'";
    }
    Probed probed;
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr) {
        return probed;
    }
    if (std::fscanf(probe, "%ld %d %lf", &probed.peakKiB, &probed.music, &probed.wallMs) != 3) {
        probed.peakKiB = -1;
    }
    if (pclose(probe) != 0) {
        probed.peakKiB = -1;
    }
    return probed;
}

// A 2.3 title frame.
std::string TitleFrame(const std::string& title) {
    return "TIT2" + BigEndian32(static_cast<uint32_t>(title.size() + 1)) + std::string(3, '\0') + title;
}

class BigFiles {
public:
    BigFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-mp3-memory-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        _folder = pattern;
        const std::string wav = _folder + "/clip.wav";
        const std::string mp3 = _folder + "/clip.mp3";
        const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + wav +
                                    "' synth 5 sine 440 >/dev/null 2>&1 && lame --quiet -b 128 '" + wav + "' '" + mp3 +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return;
        }
        std::ifstream in(mp3, std::ios::binary);
        _audio.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        _ok = !_audio.empty() && WriteTinyFrames() && WritePicture();
    }
    ~BigFiles() {
        if (!_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(_folder, ignored);
        }
    }
    bool Ok() const { return _ok; }
    std::string TinyFrames() const { return _folder + "/tiny-frames.mp3"; }
    std::string Picture() const { return _folder + "/picture.mp3"; }

private:
    // The largest tag there is (2^28 - 1 bytes) of 11-byte 2.3 frames: a title first, then frames
    // of the kinds the walker looks into (text, comment, private, picture) with one byte each.
    bool WriteTinyFrames() {
        constexpr uint32_t kBody = (1u << 28) - 1;
        std::ofstream out(TinyFrames(), std::ios::binary);
        out << "ID3" << '\x03' << '\0' << '\0' << Synchsafe(kBody);
        const std::string title = TitleFrame("Tiny Frames");
        out << title;
        const char* ids[] = {"TXXX", "COMM", "PRIV", "APIC", "TPE1", "TCON"};
        std::string chunk;
        uint64_t written = title.size();
        size_t next = 0;
        while (written + 11 <= kBody) {
            chunk += ids[next++ % 6];
            chunk += BigEndian32(1) + std::string(2, '\0') + "x";
            written += 11;
            if (chunk.size() >= (1u << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk << std::string(kBody - written, '\0') << _audio;
        return static_cast<bool>(out);
    }

    // A 2.3 tag holding a title and a 200-MiB front cover.
    bool WritePicture() {
        constexpr uint32_t kPicture = 200u << 20;
        const std::string head = Id3TagBuilder::PictureBody(3, 3, std::string());
        const std::string title = TitleFrame("Big Picture");
        const uint32_t frame = static_cast<uint32_t>(head.size()) + kPicture;
        std::ofstream out(Picture(), std::ios::binary);
        out << "ID3" << '\x03' << '\0' << '\0' << Synchsafe(static_cast<uint32_t>(title.size()) + 10 + frame) << title
            << "APIC" << BigEndian32(frame) << std::string(2, '\0') << head;
        const std::string block(1u << 20, '\xAB');
        for (uint32_t i = 0; i < (kPicture >> 20); ++i) {
            out << block;
        }
        out << _audio;
        return static_cast<bool>(out);
    }

    std::string _folder;
    std::string _audio;
    bool _ok = false;
};

void BM_Mp3PeakMemory(benchmark::State& state, bool tinyFrames) {
    BigFiles files;
    if (!files.Ok()) {
        state.SkipWithError("the files could not be made (sox and lame are needed, and 500 MB of disk)");
        return;
    }
    const std::string path = tinyFrames ? files.TinyFrames() : files.Picture();
    Probed probed;
    for (auto _ : state) {
        probed = Probe(path);
    }
    const Probed idle = Probe(std::string());
    const Probed art = Probe(path, "art");
    if (probed.peakKiB < 0 || idle.peakKiB < 0 || probed.music != 1) {
        state.SkipWithError("the probe failed or did not read the file as music");
        return;
    }
    const double fileMb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    const double peakMb = static_cast<double>(probed.peakKiB) * 1024 / 1e6;
    state.counters["file_MB"] = fileMb;
    state.counters["peak_MB"] = peakMb;
    state.counters["idle_peak_MB"] = static_cast<double>(idle.peakKiB) * 1024 / 1e6;
    state.counters["peak_over_file_MB"] = peakMb - fileMb;
    state.counters["read_ms"] = probed.wallMs;
    // The picture alone, as the upload asks for it: a picture over the limit is refused unread.
    state.counters["album_art_peak_MB"] = static_cast<double>(art.peakKiB) * 1024 / 1e6;
    state.counters["album_art_ms"] = art.wallMs;
    state.SetLabel("goal: peak_over_file_MB < 64");
}
BENCHMARK_CAPTURE(BM_Mp3PeakMemory, tag_of_tiny_frames, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mp3PeakMemory, picture_of_200_MiB, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
