// Cost of reading tags, and the project's readers against TagLib plus an MD5 of each file (the
// goal: at most 1.2 times TagLib's time, read_over_taglib_md5).
// Cost of reading tags. MP3: ParseMp3 over a corpus of a few hundred files of about 0.5 MB, and the
// audio hash alone over the same byte ranges, so the cost of the tags shows as the difference.
// The corpus is made at start in a temporary folder (one lame clip under varied tags: ID3v1 only,
// 2.3 and 2.4, some with a 200 KiB front cover, some with long UTF-16 texts) and every file is
// read once before the runs, so they measure a warm cache. TUNEPOST_BENCH_KEEP_CORPUS=<folder>
// writes the corpus there and keeps it, so that other tag readers can be timed on the same files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "Id3TagBuilder.h"
#include "ToolRunner.h"
#include "base/StringUtils.h"
#include "library/tags/MediaFileParser.h"
#include "probe/ProbeSupport.h"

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
    const std::string& Folder() const { return _folder; }

private:
    void Build() {
        // 30 s of tone at 128 kbit/s: about 480 KB of audio.
        const std::string wav = _folder + "/clip.wav";
        const std::string mp3 = _folder + "/clip.mp3";
        std::string command = "sox -n -r 44100 -c 2 -b 16 '" + wav +
                              "' synth 30 sine 440 >/dev/null 2>&1 && lame --quiet -b 128 '" + wav + "' '" + mp3 +
                              "' >/dev/null 2>&1";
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
                    tag =
                        Id3TagBuilder(4).Text("TIT2", "Title " + n, Enc::Utf8).Picture(3, cover).Padding(1024).Build();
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

// The mixed corpus: WMA, FLAC, Ogg Vorbis and M4A files next to the MP3s above. One clip per
// format is encoded once (ffmpeg, flac, oggenc) and then copied under varied tags (ffmpeg stream
// copy, metaflac, vorbiscomment), every fourth FLAC, Ogg and M4A with a 200 KiB JPEG picture; the
// copies are repeated to a few hundred files. The same TUNEPOST_BENCH_KEEP_CORPUS folder keeps
// them (in "mixed"), so that another tag library's tag-only read can be timed on the same files.
namespace mixed {

struct MixedFile {
    std::string path;
    ZynFilePath filePath;
    XFileType type = FILETYPE_UNKNOWN;
    uint32_t size = 0;
    uint32_t musicStart = 0;  // the range the reader hashes, recorded by a first read
    uint32_t musicLength = 0;
    bool hashed = false;  // false for FLAC that keep the encoder's MD5 and hash nothing
};

bool Tool(const std::vector<std::string>& argv) { return tooltest::RunTool(argv) == 0; }

bool Parse(XFile& xfile, const MixedFile& file) {
    XFileErrorReason reason{};
    switch (file.type) {
        case FILETYPE_MP3:
            return MediaFileParser::ParseMp3(xfile, file.filePath, reason);
        case FILETYPE_WMA:
            return MediaFileParser::ParseSfa(xfile, file.filePath, reason);
        case FILETYPE_FLAC:
            return MediaFileParser::ParseFLAC(xfile, file.filePath, reason);
        case FILETYPE_OGGVORBIS:
            return MediaFileParser::ParseOggVorbis(xfile, file.filePath, reason);
        case FILETYPE_M4A:
            return MediaFileParser::ParseM4x(xfile, file.filePath, reason);
        default:
            return false;
    }
}

class MixedCorpus {
public:
    explicit MixedCorpus(const Corpus& mp3s) {
        for (const CorpusFile& mp3 : mp3s.Files()) {
            MixedFile file;
            file.path = mp3.path;
            file.filePath = mp3.filePath;
            file.type = FILETYPE_MP3;
            file.size = mp3.size;
            file.musicStart = mp3.musicStart;
            file.musicLength = mp3.musicLength;
            file.hashed = true;
            _files.push_back(file);
        }
        if (mp3s.Folder().empty()) {
            return;
        }
        _folder = mp3s.Folder() + "/mixed";
        std::filesystem::create_directories(_folder);
        if (!Build()) {
            _files.clear();
            return;
        }
        // A first read records each range; every file is then in the cache.
        for (MixedFile& file : _files) {
            XFile xfile;
            xfile.displayName = "bench";
            xfile.size = file.size;
            xfile.fileType = file.type;
            if (file.type != FILETYPE_MP3 && Parse(xfile, file)) {
                file.musicStart = xfile.Music().musicstart;
                file.musicLength = xfile.Music().musiclength;
                file.hashed = file.musicLength != 0;
            }
            benchmark::DoNotOptimize(Slurp(file.path).size());
        }
    }
    const std::vector<MixedFile>& Files() const { return _files; }

private:
    static constexpr int kVariants = 24;  // tagged copies made by the tools, per format
    static constexpr int kRepeats = 4;    // byte copies of each

    bool Build() {
        const std::string wav = _folder + "/clip.wav";
        const std::string flac = _folder + "/clip.flac";
        const std::string ogg = _folder + "/clip.ogg";
        const std::string wma = _folder + "/clip.wma";
        const std::string m4a = _folder + "/clip.m4a";
        // Noise compresses badly: about 200 KiB of JPEG.
        const std::string picture = _folder + "/cover.jpg";
        if (!Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "30", "sine", "440"}) ||
            !Tool({"flac", "-s", "-f", "-o", flac, wav}) || !Tool({"oggenc", "-Q", "-q", "3", "-o", ogg, wav}) ||
            !Tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "wmav2", "-b:a", "128k", wma}) ||
            !Tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "128k", m4a}) ||
            !Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "nullsrc=s=520x520,geq=lum='random(1)*255':cb=128:cr=128", "-frames:v", "1", "-q:v", "2",
                   picture})) {
            return false;
        }
        std::filesystem::remove(wav);
        const std::string cover = Slurp(picture);
        std::string coverText;
        Base64Encode(coverText, cover.data(), static_cast<unsigned>(cover.size()));
        for (int i = 0; i < kVariants; ++i) {
            const std::string n = std::to_string(i);
            const bool withPicture = i % 4 == 0;
            const std::string title = "Title " + n + (i % 3 == 0 ? std::string(500, 'y') : std::string());
            // FLAC: tags and a picture set by metaflac.
            const std::string f = _folder + "/" + n + ".flac";
            std::filesystem::copy_file(flac, f, std::filesystem::copy_options::overwrite_existing);
            std::vector<std::string> metaflac = {"metaflac",
                                                 "--set-tag=TITLE=" + title,
                                                 "--set-tag=ARTIST=Ärtist",
                                                 "--set-tag=ALBUM=Album",
                                                 "--set-tag=TRACKNUMBER=" + n + "/24",
                                                 "--set-tag=DATE=2004-05-01",
                                                 "--set-tag=GENRE=Jazz"};
            if (withPicture) {
                metaflac.push_back("--import-picture-from=3|image/jpeg||300x300x24|" + picture);
            }
            metaflac.push_back(f);
            // Ogg: comments written by vorbiscomment from a file (a picture is too long for an
            // argument).
            const std::string o = _folder + "/" + n + ".ogg";
            std::filesystem::copy_file(ogg, o, std::filesystem::copy_options::overwrite_existing);
            const std::string comments = _folder + "/" + n + ".txt";
            Spit(comments, "TITLE=" + title + "\nARTIST=Ärtist\nALBUM=Album\nTRACKNUMBER=" + n +
                               "/24\nDATE=2004\nGENRE=Jazz\n" + (withPicture ? "COVERART=" + coverText + "\n" : ""));
            // WMA: an ffmpeg stream copy with new tags. ffmpeg stores a picture as a stream of its
            // own, not as a "WM/Picture" attribute, so the WMA copies carry none.
            const std::string w = _folder + "/" + n + ".wma";
            const std::vector<std::string> ffmpeg = {"ffmpeg",
                                                     "-v",
                                                     "error",
                                                     "-y",
                                                     "-i",
                                                     wma,
                                                     "-c",
                                                     "copy",
                                                     "-metadata",
                                                     "title=" + title,
                                                     "-metadata",
                                                     "artist=Ärtist",
                                                     "-metadata",
                                                     "album=Album",
                                                     "-metadata",
                                                     "track=" + n,
                                                     "-metadata",
                                                     "genre=Jazz",
                                                     w};
            // M4A: an ffmpeg stream copy, the picture as cover art.
            const std::string a = _folder + "/" + n + ".m4a";
            std::vector<std::string> mp4 = {"ffmpeg", "-v", "error", "-y", "-i", m4a};
            if (withPicture) {
                mp4.insert(mp4.end(), {"-i", picture, "-map", "0", "-map", "1", "-disposition:v", "attached_pic"});
            }
            mp4.insert(mp4.end(), {"-c", "copy", "-metadata", "title=" + title, "-metadata", "artist=Ärtist",
                                   "-metadata", "album=Album", "-metadata", "track=" + n + "/24", a});
            if (!Tool(metaflac) || !Tool({"vorbiscomment", "-w", "-c", comments, o}) || !Tool(ffmpeg) || !Tool(mp4)) {
                return false;
            }
            std::filesystem::remove(comments);
            for (const auto& [path, type] : {std::pair{f, FILETYPE_FLAC}, std::pair{o, FILETYPE_OGGVORBIS},
                                             std::pair{w, FILETYPE_WMA}, std::pair{a, FILETYPE_M4A}}) {
                for (int r = 0; r < kRepeats; ++r) {
                    const std::string copy =
                        path + "." + std::to_string(r) + std::filesystem::path(path).extension().string();
                    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
                    MixedFile file;
                    file.path = copy;
                    file.filePath = ZynFilePath(ZynUtf8String(copy));
                    file.type = type;
                    file.size = static_cast<uint32_t>(std::filesystem::file_size(copy));
                    _files.push_back(file);
                }
                std::filesystem::remove(path);
            }
        }
        std::filesystem::remove(flac);
        std::filesystem::remove(ogg);
        std::filesystem::remove(wma);
        std::filesystem::remove(m4a);
        std::filesystem::remove(picture);
        return true;
    }

    std::string _folder;
    std::vector<MixedFile> _files;
};

const MixedCorpus& TheMixedCorpus() {
    static MixedCorpus corpus(TheCorpus());
    return corpus;
}

// Reads every file of the type (FILETYPE_UNKNOWN: every file) once per iteration.
void BM_ParseMixed(benchmark::State& state, XFileType type) {
    const auto& all = TheMixedCorpus().Files();
    std::vector<const MixedFile*> files;
    for (const MixedFile& file : all) {
        if (type == FILETYPE_UNKNOWN || file.type == type) {
            files.push_back(&file);
        }
    }
    if (files.empty()) {
        state.SkipWithError(
            "the mixed corpus could not be made (sox, lame, flac, metaflac, oggenc, vorbiscomment and ffmpeg are "
            "needed)");
        return;
    }
    size_t count = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const MixedFile* file : files) {
            XFile xfile;
            xfile.displayName = "bench";
            xfile.size = file->size;
            xfile.fileType = file->type;
            benchmark::DoNotOptimize(Parse(xfile, *file));
            ++count;
            bytes += file->size;
        }
    }
    Report(state, count, bytes);
}

// The audio hash alone over the ranges the readers hash; FLAC files that keep the encoder's MD5
// hash nothing, so their tag cost is the whole read.
void BM_AudioHashMixed(benchmark::State& state, XFileType type) {
    const auto& all = TheMixedCorpus().Files();
    std::vector<const MixedFile*> files;
    for (const MixedFile& file : all) {
        if ((type == FILETYPE_UNKNOWN || file.type == type) && file.hashed) {
            files.push_back(&file);
        }
    }
    if (files.empty()) {
        state.SkipWithError("no file of this kind hashes a range");
        return;
    }
    size_t count = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const MixedFile* file : files) {
            std::string hash;
            benchmark::DoNotOptimize(
                MediaFileParser::ComputeAudioHash(hash, file->filePath, file->musicStart, file->musicLength));
            ++count;
            bytes += file->size;
        }
    }
    Report(state, count, bytes);
}

BENCHMARK_CAPTURE(BM_ParseMixed, wma, FILETYPE_WMA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseMixed, flac, FILETYPE_FLAC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseMixed, ogg, FILETYPE_OGGVORBIS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseMixed, m4a, FILETYPE_M4A)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseMixed, mp3, FILETYPE_MP3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseMixed, all, FILETYPE_UNKNOWN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioHashMixed, wma, FILETYPE_WMA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioHashMixed, flac, FILETYPE_FLAC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioHashMixed, ogg, FILETYPE_OGGVORBIS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioHashMixed, m4a, FILETYPE_M4A)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioHashMixed, mp3, FILETYPE_MP3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioHashMixed, all, FILETYPE_UNKNOWN)->Unit(benchmark::kMillisecond);

// The project's readers against TagLib over the same mixed corpus, in one benchmark: each
// iteration reads every file with the project's reader, then reads every file's tags and audio
// properties with TagLib and takes an MD5 of the whole file (what a reader that hashes the audio
// must at least do). The order of the two halves alternates between iterations, so that a change
// of load hits both alike. read_over_taglib_md5 is the ratio of the two times.
void BM_ReadersOverTagLibAndMd5(benchmark::State& state) {
    const auto& files = TheMixedCorpus().Files();
    if (files.empty()) {
        state.SkipWithError("the mixed corpus could not be made");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    Clock::duration baseline{};
    bool oursFirst = true;
    uint64_t sink = 0;
    for (auto _ : state) {
        const auto readOurs = [&] {
            const auto start = Clock::now();
            for (const MixedFile& file : files) {
                XFile xfile;
                xfile.displayName = "bench";
                xfile.size = file.size;
                xfile.fileType = file.type;
                sink += Parse(xfile, file) ? 1 : 0;
            }
            ours += Clock::now() - start;
        };
        const auto readBaseline = [&] {
            const auto start = Clock::now();
            for (const MixedFile& file : files) {
                TagLib::FileRef ref(file.path.c_str(), true, TagLib::AudioProperties::Average);
                if (!ref.isNull() && ref.tag() != nullptr) {
                    sink += ref.tag()->title().size();
                }
                if (ref.audioProperties() != nullptr) {
                    sink += static_cast<uint64_t>(ref.audioProperties()->lengthInMilliseconds());
                }
                sink += probe::Md5WholeFile(file.path.c_str());
            }
            baseline += Clock::now() - start;
        };
        if (oursFirst) {
            readOurs();
            readBaseline();
        } else {
            readBaseline();
            readOurs();
        }
        oursFirst = !oursFirst;
    }
    benchmark::DoNotOptimize(sink);
    const double oursSeconds = std::chrono::duration<double>(ours).count();
    const double baselineSeconds = std::chrono::duration<double>(baseline).count();
    state.counters["read_over_taglib_md5"] = baselineSeconds > 0 ? oursSeconds / baselineSeconds : 0;
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["ours_ms_per_pass"] = oursSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["taglib_md5_ms_per_pass"] = baselineSeconds * 1000 / static_cast<double>(state.iterations());
    state.SetLabel("warm cache");
}
BENCHMARK(BM_ReadersOverTagLibAndMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same comparison as a user's scan meets it: each side reads the whole corpus in a process
// started for it (tunepost_bench_tag_probe: the project's readers in one, TagLib plus an MD5 of
// each file in another), the two alternating, seven times each. A fresh process pays for every
// buffer it takes from the system, which a long-lived benchmark process has already paid for.
// read_over_taglib_md5_fresh is the median of the ratios of the two reading loops' wall times
// (the processes' start-up is the same program's and is left out); the CPU-time ratio beside it.
struct ProbeRun {
    double wallMs = -1;
    double cpuMs = -1;
};

ProbeRun RunProbe(const std::string& mode, const std::string& list) {
    const std::string command = std::string("'") + TUNEPOST_TAG_PROBE + "' " + mode + " '" + list + "'";
    ProbeRun run;
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr) {
        return run;
    }
    size_t files = 0;
    if (std::fscanf(probe, "%lf %lf %zu", &run.wallMs, &run.cpuMs, &files) != 3) {
        run.wallMs = -1;
    }
    if (pclose(probe) != 0) {
        run.wallMs = -1;
    }
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ReadersOverTagLibAndMd5FreshProcess(benchmark::State& state) {
    const auto& files = TheMixedCorpus().Files();
    if (files.empty()) {
        state.SkipWithError("the mixed corpus could not be made");
        return;
    }
    const std::string list = TheCorpus().Folder() + "/probe-list.txt";
    {
        std::ofstream out(list);
        for (const MixedFile& file : files) {
            out << static_cast<int>(file.type) << ' ' << file.path << '\n';
        }
    }
    constexpr int kRuns = 7;
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
    std::vector<double> oursMs;
    std::vector<double> baselineMs;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            ProbeRun ours;
            ProbeRun baseline;
            if (i % 2 == 0) {
                ours = RunProbe("ours", list);
                baseline = RunProbe("taglib", list);
            } else {
                baseline = RunProbe("taglib", list);
                ours = RunProbe("ours", list);
            }
            if (ours.wallMs <= 0 || baseline.wallMs <= 0) {
                state.SkipWithError("a probe run failed");
                return;
            }
            wallRatios.push_back(ours.wallMs / baseline.wallMs);
            cpuRatios.push_back(baseline.cpuMs > 0 ? ours.cpuMs / baseline.cpuMs : 0);
            oursMs.push_back(ours.wallMs);
            baselineMs.push_back(baseline.wallMs);
        }
    }
    state.counters["read_over_taglib_md5_fresh"] = Median(wallRatios);
    state.counters["cpu_over_taglib_md5_fresh"] = Median(cpuRatios);
    state.counters["ours_ms"] = Median(oursMs);
    state.counters["taglib_md5_ms"] = Median(baselineMs);
    state.counters["files"] = static_cast<double>(files.size());
    state.SetLabel("fresh processes, warm cache, median of 7");
}
BENCHMARK(BM_ReadersOverTagLibAndMd5FreshProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace mixed

}  // namespace
