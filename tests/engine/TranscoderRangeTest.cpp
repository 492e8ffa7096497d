// Ranges of whole seconds: where decoding starts, where it stops, and the MPEG frame header check
// that finds a frame after a seek into the middle of an MP3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "TranscoderTestSupport.h"
#include "base/ZynPort.h"
#include "engine/transcoder/MpegFrameHeader.h"
#include "engine/transcoder/MusicTranscoderImpl.h"
#include "engine/transcoder/PcmDecoderMp3.h"

using namespace transcodertest;

namespace {

// Endless blocks of a quiet square wave.
class EndlessDecoder : public PcmDecoder {
public:
    explicit EndlessDecoder(int blockValues)
        : PcmDecoder(ZynFilePath(u"/endless"), 60, 2, 44100, 10, 40), _block(static_cast<size_t>(blockValues)) {
        for (size_t i = 0; i < _block.size(); ++i) {
            // The block alternates between -1000 and 1000 every 100 values, that is every 50
            // stereo frames.
            _block[i] = static_cast<int16_t>((i / 100) % 2 ? 1000 : -1000);
        }
    }
    // Init always succeeds, WaitForUpdate always reports data and GetBuffer returns the same block
    // on every call, so this source never ends and only the transcoder's range can stop it.
    bool Init(long, int) override { return true; }
    int WaitForUpdate() override { return 1; }
    int16_t* GetBuffer(int& count) override {
        count = static_cast<int>(_block.size());
        return _block.data();
    }

private:
    std::vector<int16_t> _block;
};

class EndlessTranscoder : public MusicTranscoderImpl {
public:
    explicit EndlessTranscoder(int blockValues)
        : MusicTranscoderImpl(ZynFilePath(u"/endless.flac"), FILETYPE_FLAC, 60, 2, 44100, 128, 10, 40),
          _blockValues(blockValues) {}

protected:
    // The transcoder builds its decoder through this override, so the endless blocks take the
    // place of FLAC decoding.
    std::unique_ptr<PcmDecoder> CreateDecoder() override { return std::make_unique<EndlessDecoder>(_blockValues); }

private:
    int _blockValues;
};

TEST(TranscoderRangeTest, RangeStopsWithinOneBlockAfterItsEnd) {
    // The range runs from 10 to 40 seconds: 30 * 2 channels * 44100 = 2646000 sample values.
    const int64_t limit = (40 - 10) * 2 * 44100;
    // 88200 divides the limit exactly (30 blocks); 8192 and 131070 do not, so there the limit
    // falls inside a block.
    for (int blockValues : {131070, 8192, 44100 * 2}) {
        EndlessTranscoder transcoder(blockValues);
        ASSERT_TRUE(transcoder.Init(0, 0));
        EXPECT_EQ(transcoder.SampleLimit(), limit);
        const std::vector<char> mp3 = DrainTranscoder(transcoder);
        EXPECT_FALSE(transcoder.HasFailed());
        // Decoding stops with the first block that reaches the limit: at least the limit, and less
        // than one more block past it.
        EXPECT_GE(transcoder.SamplesDecoded(), limit) << blockValues;
        EXPECT_LT(transcoder.SamplesDecoded(), limit + blockValues) << blockValues;
        int size = -1;
        // After the range ends no buffer follows, and size is set to 0.
        EXPECT_EQ(transcoder.GetNextBuffer(size), nullptr) << "nothing after the end";
        EXPECT_EQ(size, 0);
    }
}

// Byte offsets of the frames of an MPEG-1 Layer III file, from the first frame on.
std::vector<long> FrameOffsets(const std::vector<char>& bytes, long first) {
    // MPEG-1 Layer III bit rates indexed by the top four bits of the third header byte; index 0
    // (free format) and 15 map to 0.
    static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    // Sampling rates indexed by bits 2 and 3 of the third byte; index 3 maps to 0.
    static const int kRates[4] = {44100, 48000, 32000, 0};
    std::vector<long> offsets;
    long position = first;
    while (position + 4 <= static_cast<long>(bytes.size())) {
        const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + position);
        // Stops at the first bytes that are not an MPEG-1 Layer III sync; the mask drops the
        // protection bit, so 0xFA and 0xFB both pass.
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) {
            break;
        }
        const int kbps = kKbps[h[2] >> 4];
        const int rate = kRates[(h[2] >> 2) & 3];
        // A free-format or reserved index gives no frame length, so the walk stops there.
        if (kbps == 0 || rate == 0) {
            break;
        }
        offsets.push_back(position);
        // 144 * bit rate / rate plus the padding bit: 128 kbps at 44100 Hz gives 144 * 128000 /
        // 44100 = 417, or 418 when padded.
        position += 144 * kbps * 1000 / rate + ((h[2] >> 1) & 1);
    }
    return offsets;
}

TEST(TranscoderRangeTest, Mp3RangeStartsAtTheFirstFrameAfterItsBytePosition) {
    testsupport::ScratchFolder folder;
    const Fixture mono = MakeFixture(folder, Source::Mp3MonoTagged, 6);
    ASSERT_FALSE(mono.path.empty());
    // More than 10 bytes before the audio shows a tag is present, so the offsets below are counted
    // from musicStart rather than from 0.
    ASSERT_GT(mono.musicStart, 10) << "the fixture has its tag";
    const std::vector<char> bytes = ReadFile(mono.path);
    const std::vector<long> frames = FrameOffsets(bytes, mono.musicStart);
    ASSERT_GT(frames.size(), 200u);

    for (unsigned start : {1u, 2u, 5u}) {
        // The estimate of the range's byte position from the audio start and the bit rate; the
        // search stops at the next real frame, past any frame data that looks like a header.
        const long target = mono.musicStart + mono.bitRateKbps * 128L * start;
        // A 64 kbps file with start 2 gives musicStart + 64 * 128 * 2 = musicStart + 16384; the
        // expected offset is the first real frame at or after that.
        long nextFrame = -1;
        for (long offset : frames) {
            if (offset >= target) {
                nextFrame = offset;
                break;
            }
        }
        ASSERT_GT(nextFrame, 0);
        // A one-second range from start, over the mono fixture at 44100 Hz.
        PcmDecoderMp3 decoder(mono.FilePath(), mono.seconds, 1, 44100, start, start + 1);
        ASSERT_TRUE(decoder.Init(mono.musicStart, mono.bitRateKbps));
        // StartOffset must land exactly on a frame from the walk above, not on header-like bytes
        // inside frame data.
        EXPECT_EQ(decoder.StartOffset(), nextFrame) << "start " << start;
    }

    // The range itself: from second 2 to second 4, about two seconds of the sine.
    std::unique_ptr<MusicTranscoder> transcoder(NewTranscoder(mono, 64, 2, 4));
    ASSERT_TRUE(transcoder);
    const Mp3Check check = CheckMp3(DrainTranscoder(*transcoder));
    ASSERT_TRUE(check.decoded);
    EXPECT_EQ(check.channels, 1);
    // Two seconds are 88200 frames; the allowance is 16384 plus the encoder's 3 * 1152.
    EXPECT_NEAR(static_cast<double>(check.framesPerChannel), 2 * 44100.0, 16384 + 3 * 1152);
    EXPECT_NEAR(check.frequencyHz, kSineHz, kSineHz * 0.02);
}

TEST(TranscoderRangeTest, RangeOfEachSeekingDecoderLastsAsLongAsTheRange) {
    testsupport::ScratchFolder folder;
    for (Source source : {Source::Flac16, Source::OggVorbis, Source::M4a, Source::Wma}) {
        const Fixture fixture = MakeFixture(folder, source, 5);
        ASSERT_FALSE(fixture.path.empty());
        // Seconds 2 to 3 of a 5-second fixture: one second.
        std::unique_ptr<MusicTranscoder> transcoder(NewTranscoder(fixture, 128, 2, 3));
        ASSERT_TRUE(transcoder);
        const Mp3Check check = CheckMp3(DrainTranscoder(*transcoder));
        ASSERT_TRUE(check.decoded) << fixture.name;
        EXPECT_FALSE(transcoder->HasFailed()) << fixture.name;
        // One second plus at most one block (WMA's is the largest) and the encoder's delay.
        EXPECT_GE(check.framesPerChannel, 44100) << fixture.name;
        // 253952 / 4 is WMA's stereo block, 63488 samples per channel; the bound is 44100 + 63488
        // + 3456 = 111044.
        EXPECT_LE(check.framesPerChannel, 44100 + 253952 / 4 + 3 * 1152) << fixture.name;
    }
}

TEST(TranscoderRangeTest, RangeStartPastTheLastFrameFailsInit) {
    testsupport::ScratchFolder folder;
    const Fixture mp3 = MakeFixture(folder, Source::Mp3Stereo, 1);
    ASSERT_FALSE(mp3.path.empty());
    // The decoder is told of 100 seconds and a range from 50 to 60, but the file holds one second,
    // so the estimated start lies past the last frame.
    PcmDecoderMp3 decoder(mp3.FilePath(), 100, 2, 44100, 50, 60);
    EXPECT_FALSE(decoder.Init(mp3.musicStart, mp3.bitRateKbps));
}

// Four header bytes, whether they must pass, and the text shown when they do not.
struct HeaderCase {
    uint8_t bytes[4];
    bool valid;
    const char* what;
};

TEST(MpegFrameHeaderTest, ValidatesEveryField) {
    // The cases change one field at a time: sync, version, layer, bit-rate index, rate index,
    // emphasis, and the bit-rate and channel-mode pairs that MPEG-1 Layer II forbids.
    const HeaderCase cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, true, "MPEG-1 Layer III 128 kbps 44.1 kHz joint stereo"},
        {{0xFF, 0xF3, 0x48, 0xC4}, true, "MPEG-2 Layer III 32 kbps mono"},
        {{0xFF, 0xE3, 0x18, 0xC4}, true, "MPEG-2.5 Layer III"},
        {{0xFF, 0xFD, 0x18, 0xC0}, true, "MPEG-1 Layer II 32 kbps single channel"},
        {{0xFF, 0xFD, 0xE4, 0x00}, true, "MPEG-1 Layer II 384 kbps stereo"},
        {{0xFF, 0xFD, 0x04, 0x00}, true, "MPEG-1 Layer II free format stereo"},
        {{0xFF, 0xFD, 0x64, 0x00}, true, "MPEG-1 Layer II 96 kbps stereo"},
        {{0xFF, 0xF5, 0x18, 0x00}, true, "MPEG-2 Layer II 8 kbps stereo: only MPEG-1 pairs are forbidden"},
        {{0xFE, 0xFB, 0x90, 0x64}, false, "first sync byte"},
        {{0xFF, 0xDB, 0x90, 0x64}, false, "sync bits of the second byte"},
        {{0xFF, 0xEB, 0x90, 0x64}, false, "reserved version"},
        {{0xFF, 0xF9, 0x90, 0x64}, false, "reserved layer"},
        {{0xFF, 0xFB, 0xF0, 0x64}, false, "bit-rate index 15"},
        {{0xFF, 0xFB, 0x9C, 0x64}, false, "sampling-rate index 3"},
        {{0xFF, 0xFB, 0x90, 0x66}, false, "reserved emphasis"},
        {{0xFF, 0xFD, 0x14, 0x00}, false, "Layer II 32 kbps stereo"},
        {{0xFF, 0xFD, 0x24, 0x40}, false, "Layer II 48 kbps joint stereo"},
        {{0xFF, 0xFD, 0x34, 0x80}, false, "Layer II 56 kbps dual channel"},
        {{0xFF, 0xFD, 0x54, 0x00}, false, "Layer II 80 kbps stereo"},
        {{0xFF, 0xFD, 0xB4, 0xC0}, false, "Layer II 224 kbps single channel"},
        {{0xFF, 0xFD, 0xC4, 0xC0}, false, "Layer II 256 kbps single channel"},
        {{0xFF, 0xFD, 0xD4, 0xC0}, false, "Layer II 320 kbps single channel"},
        {{0xFF, 0xFD, 0xE4, 0xC0}, false, "Layer II 384 kbps single channel"},
    };
    for (const HeaderCase& c : cases) {
        EXPECT_EQ(IsValidMpegFrameHeader(c.bytes), c.valid) << c.what;
    }
}

TEST(MpegFrameHeaderTest, FrameLengthsFromTheHeader) {
    // A length of 0 stands for a header that gives no length: free format, or an invalid header.
    const struct {
        uint8_t bytes[4];
        int length;
        const char* what;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 417, "MPEG-1 Layer III 128 kbps 44.1 kHz"},
        {{0xFF, 0xFB, 0x92, 0x64}, 418, "the same, padded"},
        {{0xFF, 0xFB, 0x94, 0x64}, 384, "MPEG-1 Layer III 128 kbps 48 kHz"},
        {{0xFF, 0xF3, 0x48, 0xC4}, 144, "MPEG-2 Layer III 32 kbps 16 kHz"},
        {{0xFF, 0xF3, 0x82, 0xC4}, 209, "MPEG-2 Layer III 64 kbps 22.05 kHz, padded"},
        {{0xFF, 0xE3, 0x18, 0xC4}, 72, "MPEG-2.5 Layer III 8 kbps 8 kHz"},
        {{0xFF, 0xFD, 0x64, 0x00}, 288, "MPEG-1 Layer II 96 kbps 48 kHz"},
        {{0xFF, 0xFF, 0x40, 0x00}, 136, "MPEG-1 Layer I 128 kbps 44.1 kHz"},
        {{0xFF, 0xFA, 0x06, 0x21}, 0, "free format: not in the header"},
        {{0xFF, 0xFB, 0xF0, 0x64}, 0, "invalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MpegFrameLength(c.bytes), c.length) << c.what;
    }
}

// Audio data that happens to look like a header (here a free-format one, and a 64 kbps one whose
// frame end holds no header) is passed over: decoding from it made the decoder take a stream of
// another sampling rate and fail.
TEST(MpegFrameHeaderTest, SyncSearchTakesTheHeaderThatTheNextFrameConfirms) {
    testsupport::ScratchFolder folder;
    const std::string path = folder / "frames.bin";
    // Layout: three filler bytes, look-alikes at 3 and 7, filler 0x22 up to 300, then real frames
    // at 300 and 717.
    std::vector<char> bytes(3, 0x11);
    for (int b : {0xFF, 0xFA, 0x06, 0x21}) {  // free-format look-alike at 3
        bytes.push_back(static_cast<char>(b));
    }
    // 144 * 64000 / 44100 = 208, so this look-alike would need a header at 7 + 208 = 215, where
    // only filler lies.
    for (int b : {0xFF, 0xFB, 0x50, 0x00}) {  // 64 kbps look-alike at 7 (208 bytes), nothing at 215
        bytes.push_back(static_cast<char>(b));
    }
    bytes.resize(300, 0x22);
    const size_t real = bytes.size();
    for (int frame = 0; frame < 2; ++frame) {  // two 128-kbps frames of 417 bytes
        std::vector<char> header = {char(0xFF), char(0xFB), char(0x90), 0x64};
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.resize(bytes.size() + 413, 0x33);
    }
    WriteFile(path, bytes);
    FILE* file = _Port_fopen(ZynFilePath(ZynUtf8String(path)), ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    ASSERT_NE(file, nullptr);
    // The free-format look-alike gives no length and the 64 kbps one finds no header after it, so
    // the search settles on 300, whose frame is followed by a header at 717.
    EXPECT_EQ(FindMpegFrameSync(file), static_cast<long long>(real));
    EXPECT_EQ(ftello(file), static_cast<off_t>(real)) << "left at the header";
    // From the second frame on nothing confirms it (the file ends): the first header is taken.
    ASSERT_EQ(fseeko(file, static_cast<off_t>(real + 1), SEEK_SET), 0);
    // From 301 the header at 300 is behind the search, so the frame at 717 is taken.
    EXPECT_EQ(FindMpegFrameSync(file), static_cast<long long>(real + 417));
    fclose(file);
}

TEST(MpegFrameHeaderTest, SyncSearchSkipsFalseStartsAndStopsAtTheEnd) {
    testsupport::ScratchFolder folder;
    const std::string path = folder / "bytes.bin";
    // A reserved-layer look-alike at 2, a valid header at 9.
    WriteFile(path, {0x00, 0x11, char(0xFF), char(0xF9), char(0x90), 0x64, char(0xFF), 0x00, 0x00, char(0xFF),
                     char(0xFB), char(0x90), 0x64, 0x01});
    FILE* file = _Port_fopen(ZynFilePath(ZynUtf8String(path)), ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    ASSERT_NE(file, nullptr);
    // The reserved-layer bytes at 2 and the lone 0xFF at 6, followed by 0x00, are passed over.
    EXPECT_EQ(FindMpegFrameSync(file), 9);
    EXPECT_EQ(fgetc(file), 0xFF) << "left at the header";
    ASSERT_EQ(fseek(file, 10, SEEK_SET), 0);
    // From 10 on no sync byte remains before the end, so the search gives -1.
    EXPECT_EQ(FindMpegFrameSync(file), -1);
    fclose(file);
}

}  // namespace
