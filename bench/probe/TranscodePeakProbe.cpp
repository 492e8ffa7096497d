// A process started only to measure memory: transcodes one file to MP3 (or, with no file, does
// nothing) and exits, so that its peak resident size is the transcoder's own and not what an
// earlier benchmark left in the process.
//   tunepost_bench_transcode_probe <file> <file type number> <seconds>   exit 0 when transcoded
//   tunepost_bench_transcode_probe                                       the baseline: exit 0
#include <cstdlib>
#include <memory>

#include <log4cxx/helpers/loglog.h>

#include "base/ZynString.h"
#include "engine/transcoder/MusicTranscoder.h"

int main(int argc, char** argv) {
    if (argc == 1) {
        return 0;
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
    return transcoder->HasFailed() ? 1 : 0;
}
