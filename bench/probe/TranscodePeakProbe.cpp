// A process started only to measure memory: transcodes one file to MP3 (or, with no file, does
// nothing), then prints its peak resident size in KiB (VmHWM of /proc/self/status, which belongs
// to this program's own address space: the rusage figure of a started child would keep the peak
// of the process that started it).
//   tunepost_bench_transcode_probe <file> <file type number> <seconds>   exit 0 when transcoded
//   tunepost_bench_transcode_probe                                       the baseline: exit 0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <log4cxx/helpers/loglog.h>

#include "ProbeSupport.h"
#include "base/ZynString.h"
#include "engine/transcoder/MusicTranscoder.h"

namespace {

// Prints the peak resident size in KiB; false when it cannot be read.
bool PrintPeakKiB() {
    const long kib = probe::PeakKiB();
    std::printf("%ld\n", kib);
    return kib > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        return PrintPeakKiB() ? 0 : 1;
    }
    if (argc != 4) {
        return 2;
    }
    log4cxx::helpers::LogLog::setQuietMode(true);
    const auto type = static_cast<XFileType>(std::atoi(argv[2]));
    const auto seconds = static_cast<unsigned>(std::atoi(argv[3]));
    std::unique_ptr<MusicTranscoder> transcoder(
        CreateMusicTranscoder(ZynFilePath(ZynUtf8String(argv[1])), type, seconds, 2, 44100, 320, 0, 0));
    if (!transcoder || !transcoder->Init(0, 0)) {
        return 1;
    }
    int size = 0;
    while (transcoder->GetNextBuffer(size) != nullptr) {
    }
    if (transcoder->HasFailed()) {
        return 1;
    }
    transcoder.reset();
    return PrintPeakKiB() ? 0 : 1;
}
