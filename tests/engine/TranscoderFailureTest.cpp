// What the transcoder does with sources it cannot or must not convert: refused types, damaged
// files, a format change inside an MP3, FLAC streams of the wrong shape.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "LogCapture.h"
#include "TranscoderTestSupport.h"
#include "base/Trace.h"
#include "engine/TranscoderInputStream.h"
#include "engine/transcoder/LameEncoder.h"
#include "engine/transcoder/PcmDecoderFlac.h"

using namespace transcodertest;

namespace {

TEST(TranscoderFailureTest, AlacAndM4bAreRefusedAtInit) {
    // The capture collects trace lines, so each test can count exact error, debug and assertion
    // messages; a count of 1 also shows a message is logged once and not repeated.
    testsupport::LogCapture log;
    const ZynFilePath path(u"/music/none.m4a");
    std::unique_ptr<MusicTranscoder> alac(CreateMusicTranscoder(path, FILETYPE_ALAC, 10, 2, 44100, 128, 0, 0));
    // ALAC is refused by its type at Init, before any file is read, so the path need not exist.
    EXPECT_FALSE(alac->Init(0, 128));
    EXPECT_EQ(log.Count(TRACE_ERROR, "FileType 11 not supported by this transcoder"), 1u) << log.Dump();

    std::unique_ptr<MusicTranscoder> m4b(CreateMusicTranscoder(path, FILETYPE_M4B, 10, 2, 44100, 128, 0, 0));
    // M4B passes the type check but then fails to open its PCM stream on the missing path, which
    // logs a different line from ALAC's refusal.
    EXPECT_FALSE(m4b->Init(0, 128));
    EXPECT_EQ(log.Count(TRACE_ERROR, "Could not initialize the PCM Stream for file /music/none.m4a"), 1u);
    // Starting at -1 shows that GetNextBuffer writes 0 into size on a failed transcoder rather
    // than leaving the value as it was.
    int size = -1;
    EXPECT_EQ(m4b->GetNextBuffer(size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(m4b->HasFailed()) << "a stream over it must not look complete";
}

TEST(TranscoderFailureTest, ConstructionChecksOnlyLog) {
    testsupport::LogCapture log;
    // A WAV type, a duration of 0 and a range from 5 to 3 seconds each break a constructor check;
    // each check only logs an assertion, and an object is still returned.
    std::unique_ptr<MusicTranscoder> wav(
        CreateMusicTranscoder(ZynFilePath(u"/a.wav"), FILETYPE_WAV, 0, 2, 44100, 128, 5, 3));
    ASSERT_TRUE(wav);
    EXPECT_EQ(log.AssertionCount("_sourceFileType == FILETYPE_MP3 || _sourceFileType == FILETYPE_WMA || "
                                 "_sourceFileType == FILETYPE_M4A || _sourceFileType == FILETYPE_M4B || "
                                 "_sourceFileType == FILETYPE_FLAC || _sourceFileType == FILETYPE_OGGVORBIS || "
                                 "_sourceFileType == FILETYPE_ALAC"),
              1u)
        << log.Dump();
    // With a duration of 0, a nonzero start and a nonzero end each trip their own check once.
    EXPECT_EQ(log.AssertionCount("!startOfRangeInSeconds ? true : (sourceDurationInSeconds > 0)"), 1u);
    EXPECT_EQ(log.AssertionCount("!endOfRangeInSeconds ? true : (sourceDurationInSeconds > 0)"), 1u);
}

TEST(TranscoderFailureTest, StereoMp3FollowedByMonoStopsAtTheFormatChange) {
    testsupport::ScratchFolder folder;
    const Fixture stereo = MakeFixture(folder, Source::Mp3Stereo, 2);
    const Fixture mono = MakeFixture(folder, Source::Mp3MonoTagged, 2);
    ASSERT_FALSE(stereo.path.empty() || mono.path.empty());
    std::vector<char> joined = ReadFile(stereo.path);
    const std::vector<char> second = ReadFile(mono.path);
    // The mono file's bytes before musicStart (its tag) are left out, so the joined file is the
    // whole stereo file followed directly by mono frames.
    joined.insert(joined.end(), second.begin() + mono.musicStart, second.end());
    Fixture both = stereo;
    both.path = folder / "both.mp3";
    // Two 2-second fixtures joined give 4 seconds of audio.
    both.seconds = 4;
    WriteFile(both.path, joined);

    testsupport::LogCapture log;
    TranscoderInputStream stream(NewTranscoder(both), 0);
    std::vector<char> buffer(100000);
    int got;
    int total = 0;
    // read gives a positive byte count per chunk, 0 at a clean end and -1 on failure; the loop
    // stops on either, and got keeps which one it was.
    while ((got = stream.read(buffer.data(), static_cast<int>(buffer.size()))) > 0) {
        total += got;
    }
    EXPECT_EQ(got, -1);
    EXPECT_GT(total, 0) << "the stereo part was converted";
    // The stream's reader names the file and says why (failureReason) once; the decoder's and the
    // transcoder's own lines are for debugging.
    EXPECT_EQ(stream.failureReason(), "its MP3 audio changes its format part-way");
    EXPECT_EQ(
        log.Count(TRACE_DEBUG,
                  "Unsupported change of format from 44100 Hz to 44100 Hz and 2 channels to 1 (encoding value 208)"),
        1u)
        << log.Dump();
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Stream conversion failed for file " + both.path), 1u);
    // A failed stream stays failed: later reads give -1 again, never 0, so a caller cannot take
    // the failure for a clean end.
    EXPECT_EQ(stream.read(buffer.data(), 10), -1) << "no further buffers";
}

TEST(TranscoderFailureTest, MonoFlacIsAFailureNotAnEmptyTrack) {
    testsupport::ScratchFolder folder;
    const Fixture mono = MakeFixture(folder, Source::FlacMono, 1);
    ASSERT_FALSE(mono.path.empty());
    testsupport::LogCapture log;
    std::unique_ptr<MusicTranscoder> transcoder(NewTranscoder(mono));
    ASSERT_TRUE(transcoder);
    // Draining gives no bytes at all; only HasFailed tells this apart from a track that is merely
    // empty.
    EXPECT_TRUE(DrainTranscoder(*transcoder).empty());
    EXPECT_TRUE(transcoder->HasFailed());
    EXPECT_EQ(log.Count(TRACE_ERROR, "ERROR: this example only supports 16bit or 24bit stereo streams"), 1u)
        << log.Dump();
    EXPECT_EQ(log.Count(TRACE_ERROR, "Stream conversion failed for file " + mono.path), 1u);
}

TEST(TranscoderFailureTest, TwentyFourBitExtremesClampForEveryDither) {
    // For every dither value from 0 to 254, the largest and smallest 24-bit samples must land
    // exactly on 32767 and -32768, so adding dither never wraps past the 16-bit limits.
    for (int dither = 0; dither <= 254; ++dither) {
        ASSERT_EQ(PcmDecoderFlac::DitherTo16(8388607, dither), 32767) << dither;
        ASSERT_EQ(PcmDecoderFlac::DitherTo16(-8388608, dither), -32768) << dither;
    }
    // 256 is exactly one 16-bit step; 255 with dither 1 also reaches that step, and -1 with no
    // dither stays -1 instead of rounding to 0.
    EXPECT_EQ(PcmDecoderFlac::DitherTo16(256, 0), 1);
    EXPECT_EQ(PcmDecoderFlac::DitherTo16(255, 1), 1);
    EXPECT_EQ(PcmDecoderFlac::DitherTo16(-1, 0), -1);
}

TEST(TranscoderFailureTest, EncoderWithoutAFormatLogsAndEncodesStereoAt44100) {
    testsupport::LogCapture log;
    LameEncoder encoder(0, 0, 128);
    // Zero channels and a zero rate log one assertion; the rest of the test shows the encoder
    // still initialises and encodes as stereo at 44100 Hz.
    EXPECT_EQ(log.AssertionCount("_sourceNumberOfChannels && _sourceSamplingInHertz"), 1u) << log.Dump();
    ASSERT_TRUE(encoder.Init());
    ASSERT_TRUE(encoder.Init()) << "a second Init succeeds at once";
    // One second of stereo is 88200 values; i / 2 gives both values of a frame the same time
    // index, so left and right carry the same sine.
    std::vector<int16_t> pcm(2 * 44100);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(8000.0 * std::sin(static_cast<double>(i / 2) * 2 * M_PI * kSineHz / 44100));
    }
    std::vector<char> mp3;
    int size = 0;
    // The returned buffer is held in a unique_ptr<char[]>, so the test owns and frees it; size
    // receives its length in bytes.
    std::unique_ptr<char[]> encoded(encoder.ConvertedBufferNew(pcm.data(), static_cast<int>(pcm.size()), size));
    ASSERT_TRUE(encoded);
    mp3.insert(mp3.end(), encoded.get(), encoded.get() + size);
    // The flush returns what the encoder still holds, appended after the first buffer so the MP3
    // checked below is complete.
    std::unique_ptr<char[]> last(encoder.FlushBufferNew(size));
    ASSERT_TRUE(last);
    mp3.insert(mp3.end(), last.get(), last.get() + size);
    const Mp3Check check = CheckMp3(mp3);
    EXPECT_EQ(check.channels, 2);
    EXPECT_EQ(check.rate, 44100);
    EXPECT_NEAR(check.frequencyHz, kSineHz, kSineHz * 0.02);
}

// The WMA path reads ASF files holding a WMA codec and nothing else, whatever else the media
// library could open.
TEST(TranscoderFailureTest, WmaPathTakesOnlyWmaInAsf) {
    testsupport::ScratchFolder folder;
    const Fixture mp3 = MakeFixture(folder, Source::Mp3Stereo, 1);
    ASSERT_FALSE(mp3.path.empty());
    const std::string mp3InAsf = folder / "mp3-in-asf.wma";
    // ffmpeg copies the MP3 audio unchanged into an ASF container, giving a file with an ASF
    // container whose codec is MP3, not WMA.
    ASSERT_TRUE(
        transcodertest::Run("ffmpeg -nostdin -v error -y -i '" + mp3.path + "' -c:a copy -f asf '" + mp3InAsf + "'"));
    // The bare MP3 and the MP3 inside ASF must both be refused with the same unrecognized-type
    // error and at least one "Failed with error" line.
    for (const std::string& path : {mp3.path, mp3InAsf}) {
        testsupport::LogCapture log;
        std::unique_ptr<MusicTranscoder> transcoder(
            CreateMusicTranscoder(ZynFilePath(ZynUtf8String(path)), FILETYPE_WMA, 1, 2, 44100, 128, 0, 0));
        EXPECT_FALSE(transcoder->Init(0, 128)) << path;
        EXPECT_EQ(log.Count(TRACE_ERROR, "Audio type unrecognized, file " + path), 1u) << log.Dump();
        EXPECT_GE(log.CountContaining("Failed with error "), 1u);
    }
}

// A damaged copy of each format: cut off in the middle, or with garbage written over its middle.
struct Damage {
    // The format of the fixture that is damaged.
    Source source;
    // True cuts the file at its middle; false overwrites bytes from the middle on.
    bool truncate;
};

// gtest prints a parameter through PrintTo in failure messages, e.g. "Flac16 truncated".
void PrintTo(const Damage& damage, std::ostream* out) {
    *out << SourceName(damage.source) << (damage.truncate ? " truncated" : " corrupt");
}

class DamagedSourceTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedSourceTest, FailsInitOrEndsWithAnError) {
    testsupport::ScratchFolder folder;
    Fixture fixture = MakeFixture(folder, GetParam().source, 3);
    ASSERT_FALSE(fixture.path.empty());
    std::vector<char> bytes = ReadFile(fixture.path);
    const size_t middle = bytes.size() / 2;
    if (GetParam().truncate) {
        // Keeps only the first half of the bytes.
        bytes.resize(middle);
    } else {
        // A fixed seed and a fixed linear congruential step give the same damage on every run: up
        // to 3000 bytes from the middle, each set to the top byte of the next step.
        uint32_t noise = 0x9E3779B9u;
        for (size_t i = middle; i < middle + 3000 && i < bytes.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            bytes[i] = static_cast<char>(noise >> 24);
        }
    }
    fixture.path = folder / ("damaged-" + fixture.name);
    WriteFile(fixture.path, bytes);

    testsupport::LogCapture log;
    std::unique_ptr<MusicTranscoder> transcoder(CreateMusicTranscoder(fixture.FilePath(), fixture.type, fixture.seconds,
                                                                      fixture.channels, fixture.rate, 128, 0, 0));
    // The reason names what is wrong with the file, in words: the decoders' libraries tell it.
    const std::set<std::string> general = {"its audio cannot be read", "its audio cannot be decoded", ""};
    // Either outcome passes: refusal at Init, or a stream that ends in failure; in both the reason
    // must name the problem, not a catch-all phrase or nothing.
    if (!transcoder->Init(fixture.musicStart, fixture.bitRateKbps)) {
        EXPECT_EQ(general.count(transcoder->FailureReason()), 0u) << "refused at Init: " << transcoder->FailureReason();
        return;
    }
    // The stream takes over the transcoder, hence release.
    TranscoderInputStream stream(transcoder.release(), 0);
    std::vector<char> buffer(65536);
    int got;
    while ((got = stream.read(buffer.data(), static_cast<int>(buffer.size()))) > 0) {
    }
    // A damaged file must end with -1, not with the 0 of a clean end.
    EXPECT_EQ(got, -1) << log.Dump();
    EXPECT_EQ(log.CountContaining("Stream conversion failed for file " + fixture.path), 1u);
    EXPECT_EQ(general.count(stream.failureReason()), 0u) << stream.failureReason();
    // "error -" would mean the reason carries a raw negative library code instead of words.
    EXPECT_EQ(stream.failureReason().find("error -"), std::string::npos) << "a bare number: " << stream.failureReason();
}

// Gives each instance a test name such as Flac16Truncated; gtest needs these names unique and made
// of letters and digits.
std::string DamageName(const ::testing::TestParamInfo<Damage>& info) {
    return SourceName(info.param.source) + (info.param.truncate ? "Truncated" : "Corrupt");
}

// Each source is damaged both ways except Flac24, which is only overwritten.
INSTANTIATE_TEST_SUITE_P(Sources, DamagedSourceTest,
                         ::testing::Values(Damage{Source::Mp3Stereo, true}, Damage{Source::Mp3Stereo, false},
                                           Damage{Source::Flac16, true}, Damage{Source::Flac16, false},
                                           Damage{Source::Flac24, false}, Damage{Source::OggVorbis, true},
                                           Damage{Source::OggVorbis, false}, Damage{Source::M4a, true},
                                           Damage{Source::M4a, false}, Damage{Source::Wma, true},
                                           Damage{Source::Wma, false}),
                         DamageName);

}  // namespace
