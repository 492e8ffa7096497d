// Cost of reading MP3 tags: ParseMp3 over a corpus of a few hundred files of about 0.5 MB, and the
// audio hash alone over the same byte ranges, so the cost of the tags shows as the difference.
// The corpus is made at start in a temporary folder (one lame clip under varied tags: ID3v1 only,
// 2.3 and 2.4, some with a 200 KiB front cover, some with long UTF-16 texts) and every file is
// read once before the runs, so they measure a warm cache. TUNEPOST_BENCH_KEEP_CORPUS=<folder>
// writes the corpus there and keeps it, so that other tag readers can be timed on the same files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "Id3TagBuilder.h"
#include "library/MediaFileParser.h"

namespace {

using namespace mediatest;

struct CorpusFile {
    std::string path;
    ZynFilePath filePath;
    uint32_t size = 0;
    uint32_t musicStart = 0;
    uint32_t musicLength = 0;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Corpus {
public:
    Corpus() {
        const char* keep = std::getenv("TUNEPOST_BENCH_KEEP_CORPUS");
        _keep = keep != nullptr && *keep != '\0';
        if (_keep) {
            _folder = keep;
            std::filesystem::create_directories(_folder);
        } else {
            std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-bench-XXXXXX").string();
            _folder = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        }
        if (!_folder.empty()) {
            Build();
        }
    }
    ~Corpus() {
        if (!_keep && !_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(_folder, ignored);
        }
    }
    const std::vector<CorpusFile>& Files() const { return _files; }

private:
    void Build() {
        // 30 s of tone at 128 kbit/s: about 480 KB of audio.
        const std::string wav = _folder + "/clip.wav";
        const std::string mp3 = _folder + "/clip.mp3";
        std::string command = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 30 sine 440 >/dev/null 2>&1 && lame --quiet -b 128 '" +
                              wav + "' '" + mp3 + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return;
        }
        const std::string audio = Slurp(mp3);
        std::filesystem::remove(wav);
        std::filesystem::remove(mp3);
        std::string cover(200 * 1024, '\0');
        for (size_t i = 0; i < cover.size(); ++i) {
            cover[i] = static_cast<char>(i * 31 + (i >> 9));
        }
        const std::string longText(2000, 'x');
        for (int i = 0; i < 300; ++i) {
            const std::string n = std::to_string(i);
            std::string tag;
            std::string trailer;
            switch (i % 5) {
            case 0:  // ID3v1 only
                trailer = Id3v1Tag("Title " + n, "Artist", "Album", "2001", i % 20, 17);
                break;
            case 1:
            case 2: {  // 2.3, with a cover on every other one
                Id3TagBuilder b(3);
                b.Text("TIT2", "Title " + n).Text("TPE1", "Artist").Text("TALB", "Album").Text("TRCK", n + "/300");
                if (i % 2 == 0) {
                    b.Picture(3, cover);
                }
                tag = b.Padding(1024).Build();
                trailer = Id3v1Tag("Title " + n, "Artist", "Album", "2001", 1, 17);
                break;
            }
            case 3: {  // 2.4 with long UTF-16 texts
                Id3TagBuilder b(4);
                b.Text("TIT2", "Title " + n + longText, Enc::Utf16LE)
                    .Text("TPE1", "Ärtist" + longText, Enc::Utf16LE)
                    .Text("TALB", "Album" + longText, Enc::Utf16BENoBom)
                    .Comment("", longText, Enc::Utf16LE);
                tag = b.Padding(1024).Build();
                break;
            }
            default: {  // 2.4 with a cover
                tag = Id3TagBuilder(4).Text("TIT2", "Title " + n, Enc::Utf8).Picture(3, cover).Padding(1024).Build();
                break;
            }
            }
            CorpusFile file;
            file.path = _folder + "/" + n + ".mp3";
            Spit(file.path, tag + audio + trailer);
            file.filePath = ZynFilePath(ZynUtf8String(file.path));
            file.size = static_cast<uint32_t>(tag.size() + audio.size() + trailer.size());
            file.musicStart = static_cast<uint32_t>(tag.size());
            file.musicLength = static_cast<uint32_t>(audio.size());
            _files.push_back(file);
        }
        for (const CorpusFile& file : _files) {
            benchmark::DoNotOptimize(Slurp(file.path).size());  // warm the cache
        }
    }

    std::string _folder;
    bool _keep = false;
    std::vector<CorpusFile> _files;
};

const Corpus& TheCorpus() {
    static Corpus corpus;
    return corpus;
}

void Report(benchmark::State& state, size_t files, uint64_t bytes) {
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetLabel("warm cache");
}

void BM_ParseMp3Corpus(benchmark::State& state) {
    const auto& files = TheCorpus().Files();
    if (files.empty()) {
        state.SkipWithError("the corpus could not be made (sox and lame are needed)");
        return;
    }
    size_t count = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const CorpusFile& file : files) {
            XFile xfile;
            xfile.displayName = "bench.mp3";
            xfile.size = file.size;
            xfile.fileType = FILETYPE_MP3;
            XFileErrorReason reason{};
            benchmark::DoNotOptimize(MediaFileParser::ParseMp3(xfile, file.filePath, reason));
            ++count;
            bytes += file.size;
        }
    }
    Report(state, count, bytes);
}
BENCHMARK(BM_ParseMp3Corpus)->Unit(benchmark::kMillisecond);

void BM_AudioHashCorpus(benchmark::State& state) {
    const auto& files = TheCorpus().Files();
    if (files.empty()) {
        state.SkipWithError("the corpus could not be made (sox and lame are needed)");
        return;
    }
    size_t count = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const CorpusFile& file : files) {
            std::string hash;
            benchmark::DoNotOptimize(
                MediaFileParser::ComputeAudioHash(hash, file.filePath, file.musicStart, file.musicLength));
            ++count;
            bytes += file.size;
        }
    }
    Report(state, count, bytes);
}
BENCHMARK(BM_AudioHashCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
