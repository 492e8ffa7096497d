/*
 * Builds audio fixtures by running external tools through the shell, feeds them to the engine's
 * transcoder, and decodes MP3 output with mpg123 to check it. MakeFixture makes a sine WAV with
 * sox, encodes it with the tool for the source kind, and records type, channels, rate, a nominal
 * bit rate and where the audio starts after an ID3v2 tag. NewTranscoder passes those facts to
 * CreateMusicTranscoder and Init. DrainTranscoder joins the output buffers, and CheckMp3 decodes
 * them and estimates the tone's frequency from zero crossings.
 */
#include "TranscoderTestSupport.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace transcodertest {

bool Run(const std::string& command) {
    // Output is discarded and only an exit status of 0 counts as success, so a missing tool, a
    // shell that cannot start or a nonzero exit all return false.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status == 0;
}

std::string SourceName(Source source) {
    switch (source) {
        case Source::Mp3Stereo:
            return "Mp3Stereo";
        case Source::Mp3MonoTagged:
            return "Mp3MonoTagged";
        case Source::Flac16:
            return "Flac16";
        case Source::Flac24:
            return "Flac24";
        case Source::FlacMono:
            return "FlacMono";
        case Source::OggVorbis:
            return "OggVorbis";
        case Source::M4a:
            return "M4a";
        case Source::Wma:
            return "Wma";
    }
    // Reached only for a value outside the listed enumerators, such as one made by a cast.
    return "unknown";
}

std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector rather than an error.
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Any earlier file at the path is replaced; a failed write is not reported.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// The size of a leading ID3v2 tag (header, body and footer), 0 when there is none.
long Id3v2Size(const std::vector<char>& bytes) {
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') {
        return 0;
    }
    // The tag size is syncsafe: four bytes of seven bits each. Example: bytes 00 00 02 01 give (2
    // << 7) | 1 = 257, so the whole tag is 10 + 257 = 267 bytes, or 277 when bit 0x10 of byte 5
    // marks a footer.
    auto b = [&](int i) { return static_cast<long>(static_cast<unsigned char>(bytes[i]) & 0x7F); };
    long size = (b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
    const bool footer = (static_cast<unsigned char>(bytes[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace

Fixture MakeFixture(const testsupport::ScratchFolder& folder, Source source, unsigned seconds) {
    Fixture f;
    f.name = SourceName(source);
    f.seconds = seconds;
    f.rate = 44100;
    f.channels = 2;
    const std::string secs = std::to_string(seconds);
    // Intermediate WAV names start with the fixture name, so each source kind in one folder gets
    // its own files.
    const std::string stereo = folder / (f.name + "-stereo.wav");
    const std::string mono = folder / (f.name + "-mono.wav");
    // Makes `seconds` of the kSineHz tone at 44100 Hz with the given channel count and sample
    // bits, 3 dB below full scale.
    auto sine = [&](const std::string& wav, int channels, int bits) {
        return Run("sox -n -r 44100 -c " + std::to_string(channels) + " -b " + std::to_string(bits) + " '" + wav +
                   "' synth " + secs + " sine " + std::to_string(static_cast<int>(kSineHz)) + " gain -3");
    };
    bool ok = false;
    switch (source) {
        case Source::Mp3Stereo:
            f.path = folder / "stereo.mp3";
            f.type = FILETYPE_MP3;
            // Each case sets bitRateKbps to a fixed figure, not one measured from the encoded
            // file.
            f.bitRateKbps = 128;
            ok = sine(stereo, 2, 16) && Run("lame --quiet -b 128 '" + stereo + "' '" + f.path + "'");
            break;
        case Source::Mp3MonoTagged:
            f.path = folder / "mono.mp3";
            f.type = FILETYPE_MP3;
            f.channels = 1;
            f.bitRateKbps = 64;
            // The ID3v2 tag goes in front of the audio, so this is the kind whose musicStart comes
            // out nonzero.
            ok = sine(mono, 1, 16) && Run("lame --quiet -b 64 -m m --id3v2-only --tt 'A title' --ta 'An artist' '" +
                                          mono + "' '" + f.path + "'");
            break;
        case Source::Flac16:
            f.path = folder / "sixteen.flac";
            f.type = FILETYPE_FLAC;
            f.bitRateKbps = 900;
            ok = sine(stereo, 2, 16) && Run("flac --silent -f -o '" + f.path + "' '" + stereo + "'");
            break;
        case Source::Flac24:
            f.path = folder / "twentyfour.flac";
            f.type = FILETYPE_FLAC;
            f.bitRateKbps = 1400;
            ok = sine(stereo, 2, 24) && Run("flac --silent -f -o '" + f.path + "' '" + stereo + "'");
            break;
        case Source::FlacMono:
            f.path = folder / "mono.flac";
            f.type = FILETYPE_FLAC;
            f.channels = 1;
            f.bitRateKbps = 500;
            ok = sine(mono, 1, 16) && Run("flac --silent -f -o '" + f.path + "' '" + mono + "'");
            break;
        case Source::OggVorbis:
            f.path = folder / "vorbis.ogg";
            f.type = FILETYPE_OGGVORBIS;
            f.bitRateKbps = 160;
            ok = sine(stereo, 2, 16) && Run("oggenc -Q -o '" + f.path + "' '" + stereo + "'");
            break;
        case Source::M4a:
            f.path = folder / "aac.m4a";
            f.type = FILETYPE_M4A;
            f.bitRateKbps = 128;
            ok = sine(stereo, 2, 16) &&
                 Run("ffmpeg -nostdin -v error -y -i '" + stereo + "' -c:a aac -b:a 128k '" + f.path + "'");
            break;
        case Source::Wma:
            f.path = folder / "wma2.wma";
            f.type = FILETYPE_WMA;
            f.bitRateKbps = 128;
            ok = sine(stereo, 2, 16) &&
                 Run("ffmpeg -nostdin -v error -y -i '" + stereo + "' -c:a wmav2 -b:a 128k '" + f.path + "'");
            break;
    }
    // EXPECT_TRUE records the failure and lets the test go on; the cleared path is what callers
    // can test for.
    EXPECT_TRUE(ok) << "making the fixture " << f.name;
    if (!ok) {
        f.path.clear();
        return f;
    }
    // Only MP3 fixtures are scanned for a leading tag; every other kind starts at byte 0.
    f.musicStart = f.type == FILETYPE_MP3 ? Id3v2Size(ReadFile(f.path)) : 0;
    return f;
}

MusicTranscoder* NewTranscoder(const Fixture& fixture, unsigned bitRateKbps, unsigned start, unsigned end) {
    // The constructor gets the requested output rate, narrowed to uint16_t, while Init below gets
    // the fixture's own rate and tag offset.
    std::unique_ptr<MusicTranscoder> transcoder(CreateMusicTranscoder(fixture.FilePath(), fixture.type, fixture.seconds,
                                                                      fixture.channels, fixture.rate,
                                                                      static_cast<uint16_t>(bitRateKbps), start, end));
    if (!transcoder || !transcoder->Init(fixture.musicStart, fixture.bitRateKbps)) {
        ADD_FAILURE() << "transcoder for " << fixture.name << " does not initialise";
        return nullptr;
    }
    // On success the caller owns the transcoder and must delete it; on failure the unique_ptr has
    // already deleted it.
    return transcoder.release();
}

std::vector<char> DrainTranscoder(MusicTranscoder& transcoder) {
    std::vector<char> out;
    int size = 0;
    // Ends at the first null buffer; GetNextBuffer sets size for each buffer it returns.
    while (char* buffer = transcoder.GetNextBuffer(size)) {
        out.insert(out.end(), buffer, buffer + size);
    }
    return out;
}

Mp3Check CheckMp3(const std::vector<char>& bytes) {
    Mp3Check check;
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) {
        return check;
    }
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears every output format and then allows each supported rate, mono or stereo, in signed
    // 16-bit only, which is why the samples below are read as int16_t.
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    mpg123_open_feed(handle);
    // The whole input is fed at once, so once it is used up a read returns something other than
    // MPG123_OK and the loop ends.
    mpg123_feed(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::vector<unsigned char> out(65536);
    int64_t crossings = 0;
    int64_t firstCrossing = 0;
    int64_t lastCrossing = 0;
    int previousSign = 0;
    bool formatChanged = false;
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(handle, out.data(), out.size(), &done);
        if (result == MPG123_NEW_FORMAT) {
            int encoding = 0;
            long rate = 0;
            int channels = 0;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            // A second format unlike the first marks the stream as changed, and decoded then stays
            // false.
            if (check.channels != 0 && (channels != check.channels || rate != check.rate)) {
                formatChanged = true;
            }
            check.channels = channels;
            check.rate = rate;
            continue;
        }
        // Samples read before any format is known are skipped, which also keeps the division by
        // channels away from zero.
        if (done > 0 && check.channels > 0) {
            const auto* pcm = reinterpret_cast<const int16_t*>(out.data());
            const size_t values = done / sizeof(int16_t);
            // Steps by the channel count, so only the first channel of the interleaved samples is
            // examined.
            for (size_t i = 0; i < values; i += static_cast<size_t>(check.channels)) {
                // Samples within ±300 count as silence and leave previousSign alone, so
                // near-silent noise makes no crossing and a crossing through a quiet stretch still
                // counts.
                const int sign = pcm[i] > 300 ? 1 : (pcm[i] < -300 ? -1 : 0);
                if (sign != 0) {
                    if (previousSign != 0 && sign != previousSign) {
                        // Frame index within the whole stream, not within this read.
                        const int64_t at = check.framesPerChannel + static_cast<int64_t>(i) / check.channels;
                        if (crossings == 0) {
                            firstCrossing = at;
                        }
                        lastCrossing = at;
                        ++crossings;
                    }
                    previousSign = sign;
                }
            }
            check.framesPerChannel += static_cast<int64_t>(values / static_cast<size_t>(check.channels));
        }
        // Ends on any result other than OK: end of stream, a need for more input, or an error.
        if (result != MPG123_OK) {
            break;
        }
    }
    mpg123_delete(handle);
    check.decoded = check.framesPerChannel > 0 && !formatChanged;
    // Half a period between two crossings; silence before the first and after the last (the
    // encoder's delay and padding) does not count.
    if (check.rate > 0 && crossings > 1 && lastCrossing > firstCrossing) {
        // N crossings span N - 1 half periods. Example: 441 crossings 22050 frames apart at 44100
        // Hz give 440 / 2 / 0.5 = 440 Hz.
        check.frequencyHz = static_cast<double>(crossings - 1) / 2.0 /
                            (static_cast<double>(lastCrossing - firstCrossing) / static_cast<double>(check.rate));
    }
    return check;
}

}  // namespace transcodertest
