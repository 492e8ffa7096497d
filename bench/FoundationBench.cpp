// Costs on the hot paths of the foundation: text conversion of paths, and a log call whose level
// is below the threshold (the message is still formatted).
#include <string>

#include <benchmark/benchmark.h>
#include <log4cxx/logger.h>

#include "base/Trace.h"
#include "base/ZynString.h"

namespace {

void BM_Utf8ToFilePath(benchmark::State& state) {
    const std::string text = "/home/user/Music/K\xC3\xBCnstler/\xE6\x97\xA5\xE6\x9C\xAC/01 Track.flac";
    const ZynUtf8String utf8(text);
    for (auto _ : state) {
        ZynFilePath path(utf8);
        benchmark::DoNotOptimize(path.data());
    }
}
BENCHMARK(BM_Utf8ToFilePath);

void BM_FilePathToUtf8(benchmark::State& state) {
    const ZynFilePath path(ZynUtf8String("/home/user/Music/Artist/Album/01 Track.flac"));
    for (auto _ : state) {
        ZynUtf8String text(path);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FilePathToUtf8);

void BM_TraceBelowThreshold(benchmark::State& state) {
    SetLoggerLevel(TRACE_ERROR);
    for (auto _ : state) {
        ZYN_TRACE(TRACE_DEBUG, "%s Join Thread 0%lx", "ServerProcessor", 12345ul);
    }
}
BENCHMARK(BM_TraceBelowThreshold);

}  // namespace
