// A process started only to measure the tag readers, so that what it measures is what a user's scan
// meets in a process of its own (the heap, the page faults and the memory of a fresh process, not
// what earlier benchmarks left behind).
//
//   tunepost_bench_tag_probe peak <mp3 file>
//       reads the file as the scanner does (ParseMp3), then its picture as the upload does
//       (ReadAlbumArt), and prints "<peak resident KiB> <1 when read as music, else 0> <wall ms>".
//   tunepost_bench_tag_probe art <mp3 file>
//       only the picture, as the upload reads it: prints "<peak resident KiB> <1 when read> <wall ms>".
//   tunepost_bench_tag_probe peak
//       the baseline: prints the peak of the process doing nothing.
//   tunepost_bench_tag_probe ours <list file>
//   tunepost_bench_tag_probe taglib <list file>
//       reads every file of the list (lines "<file type number> <path>") once, with the project's
//       readers or with TagLib (tags and audio properties) plus an MD5 of the whole file, and prints
//       "<wall ms> <cpu ms> <files read>" of that loop.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <log4cxx/helpers/loglog.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "ProbeSupport.h"
#include "base/ZynString.h"
#include "library/tags/MediaFileParser.h"

namespace {

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

bool ParseAs(XFileType type, XFile& xfile, const ZynFilePath& path) {
    XFileErrorReason reason{};
    switch (type) {
        case FILETYPE_MP3:
            return MediaFileParser::ParseMp3(xfile, path, reason);
        case FILETYPE_WMA:
            return MediaFileParser::ParseSfa(xfile, path, reason);
        case FILETYPE_FLAC:
            return MediaFileParser::ParseFLAC(xfile, path, reason);
        case FILETYPE_OGGVORBIS:
            return MediaFileParser::ParseOggVorbis(xfile, path, reason);
        case FILETYPE_M4A:
            return MediaFileParser::ParseM4x(xfile, path, reason);
        default:
            return false;
    }
}

int Peak(int argc, char** argv, bool pictureOnly) {
    int music = 0;
    const auto start = std::chrono::steady_clock::now();
    if (argc == 3 && pictureOnly) {
        ParsedAlbumArt art;
        const ZynFilePath path{ZynUtf8String(argv[2])};
        music = MediaFileParser::ReadAlbumArt(path, XFILE_USAGE_ID3_ALBUM_ART, art) ? 1 : 0;
    } else if (argc == 3) {
        const ZynFilePath path{ZynUtf8String(argv[2])};
        XFile xfile;
        xfile.displayName = "probe.mp3";
        xfile.fileType = FILETYPE_MP3;
        if (ParseAs(FILETYPE_MP3, xfile, path)) {
            music = 1;
            ParsedAlbumArt art;
            MediaFileParser::ReadAlbumArt(path, xfile.usage, art);
        }
    }
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long kib = probe::PeakKiB();
    std::printf("%ld %d %.1f\n", kib, music, wallMs);
    return kib > 0 ? 0 : 1;
}

int ReadList(bool ours, const char* list) {
    struct Entry {
        XFileType type;
        std::string path;
        ZynFilePath filePath;
    };
    std::vector<Entry> entries;
    std::ifstream in(list);
    int type = 0;
    std::string path;
    while (in >> type && std::getline(in >> std::ws, path)) {
        entries.push_back({static_cast<XFileType>(type), path, ZynFilePath(ZynUtf8String(path))});
    }
    if (entries.empty()) {
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuMs();
    uint64_t sink = 0;
    size_t read = 0;
    for (const Entry& entry : entries) {
        if (ours) {
            XFile xfile;
            xfile.displayName = "probe";
            xfile.fileType = entry.type;
            read += ParseAs(entry.type, xfile, entry.filePath) ? 1 : 0;
        } else {
            TagLib::FileRef ref(entry.path.c_str(), true, TagLib::AudioProperties::Average);
            if (!ref.isNull() && ref.tag() != nullptr) {
                sink += ref.tag()->title().size();
                ++read;
            }
            if (ref.audioProperties() != nullptr) {
                sink += static_cast<uint64_t>(ref.audioProperties()->lengthInMilliseconds());
            }
            sink += probe::Md5WholeFile(entry.path.c_str());
        }
    }
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %.3f %zu\n", wallMs, CpuMs() - cpuStart, read + (sink == 1 ? 1 : 0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    log4cxx::helpers::LogLog::setQuietMode(true);
    if (argc >= 2 && std::strcmp(argv[1], "peak") == 0 && argc <= 3) {
        return Peak(argc, argv, false);
    }
    if (argc == 3 && std::strcmp(argv[1], "art") == 0) {
        return Peak(argc, argv, true);
    }
    if (argc == 3 && (std::strcmp(argv[1], "ours") == 0 || std::strcmp(argv[1], "taglib") == 0)) {
        return ReadList(std::strcmp(argv[1], "ours") == 0, argv[2]);
    }
    return 2;
}
