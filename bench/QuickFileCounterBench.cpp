// The quick file counter's folder walk over 20,000 files in nested folders, made once at start.
// Besides the time, the bytes the process read while walking are reported: the walk looks at
// directory entries only, so the figure stays near 0 however large the files are.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/ZynString.h"
#include "ui/common/QuickFileCounterThread.h"

namespace {

// Bytes this process has read through read-like calls so far.
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

class Tree {
public:
    Tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = pattern;
        // 20 artists x 25 albums x 40 tracks, each file 4 KiB.
        const std::string content(4096, 'x');
        for (int artist = 0; artist < 20; ++artist) {
            const std::string artistFolder = root + "/artist" + std::to_string(artist);
            mkdir(artistFolder.c_str(), 0700);
            for (int album = 0; album < 25; ++album) {
                const std::string albumFolder = artistFolder + "/album" + std::to_string(album);
                mkdir(albumFolder.c_str(), 0700);
                for (int track = 0; track < 40; ++track) {
                    std::ofstream(albumFolder + "/track" + std::to_string(track) + ".mp3") << content;
                }
            }
        }
    }
    ~Tree() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

void BM_QuickFileCounterWalk(benchmark::State& state) {
    static Tree tree;
    const ZynFilePath root{ZynUtf8String(tree.root)};
    long long bytesRead = 0;
    unsigned count = 0;
    for (auto _ : state) {
        QuickFileCounterThread counter(nullptr, 0, {root});
        const long long before = BytesRead();
        counter.start();
        counter.wait();
        bytesRead = BytesRead() - before;
        count = counter.getCount();
    }
    state.counters["files"] = count;
    state.counters["bytes_read"] = static_cast<double>(bytesRead);
}
BENCHMARK(BM_QuickFileCounterWalk)->Unit(benchmark::kMillisecond);

}  // namespace
