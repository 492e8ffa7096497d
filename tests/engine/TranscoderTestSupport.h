// Audio fixtures made at test time with sox, lame, flac, oggenc and ffmpeg, and a check of MP3
// output through the MPEG audio decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "base/XFileType.h"
#include "base/ZynString.h"
#include "engine/transcoder/MusicTranscoder.h"

namespace transcodertest {

constexpr double kSineHz = 440.0;

enum class Source {
    Mp3Stereo,
    Mp3MonoTagged,  // an ID3v2 tag in front of the audio
    Flac16,
    Flac24,
    FlacMono,
    OggVorbis,
    M4a,
    Wma,
};

struct Fixture {
    std::string name;
    std::string path;
    XFileType type = FILETYPE_UNKNOWN;
    unsigned seconds = 0;
    uint16_t channels = 0;
    unsigned rate = 0;
    int bitRateKbps = 0;
    long musicStart = 0;  // byte offset of the audio after a leading tag

    ZynFilePath FilePath() const { return ZynFilePath(ZynUtf8String(path)); }
};

// Runs a shell command; true when it exits with 0.
bool Run(const std::string& command);

// A sine of kSineHz at 44100 Hz in the folder, made for the source kind; fails the test (and
// returns a fixture with an empty path) when a tool fails.
Fixture MakeFixture(const testsupport::ScratchFolder& folder, Source source, unsigned seconds = 3);

std::string SourceName(Source source);

std::vector<char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<char>& bytes);

// A transcoder for the whole fixture (or a range), initialised; null with a test failure when Init
// fails.
MusicTranscoder* NewTranscoder(const Fixture& fixture, unsigned bitRateKbps = 128, unsigned start = 0,
                               unsigned end = 0);

// Every buffer of the transcoder, concatenated.
std::vector<char> DrainTranscoder(MusicTranscoder& transcoder);

struct Mp3Check {
    bool decoded = false;
    int channels = 0;
    long rate = 0;
    int64_t framesPerChannel = 0;
    double frequencyHz = 0;  // of the first channel, from its zero crossings
};

Mp3Check CheckMp3(const std::vector<char>& bytes);

}  // namespace transcodertest
