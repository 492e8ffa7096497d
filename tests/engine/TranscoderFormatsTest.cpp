// Every source format transcodes to MP3 that decodes back to the source's sine, and does so the
// same way every time.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "TranscoderTestSupport.h"
#include "engine/TranscoderInputStream.h"

using namespace transcodertest;

namespace {

// The largest decoded block of each source, in samples per channel, plus the encoder's delay and
// padding: the output may differ from the source's length by that much.
int64_t LengthTolerance(const Fixture& fixture) {
    int64_t block = 0;
    switch (fixture.type) {
        case FILETYPE_WMA:
            // Block sizes are in bytes of 16-bit samples, so halving gives sample values and
            // dividing by channels gives samples per channel: stereo WMA gives 253952 / 2 / 2 =
            // 63488.
            block = 253952 / 2 / fixture.channels;
            break;
        case FILETYPE_FLAC:
            block = 262140 / 2 / fixture.channels;
            break;
        case FILETYPE_MP3:
            block = 32768 / 2 / fixture.channels;
            break;
        default:
            // Any other type, such as Ogg Vorbis and M4A here, gets 8192 samples per channel.
            block = 8192;
            break;
    }
    // Stereo FLAC: 262140 / 2 / 2 = 65535, plus 3 * 1152 = 3456, a tolerance of 68991 samples per
    // channel.
    return block + 3 * 1152;
}

class TranscoderFormatTest : public ::testing::TestWithParam<Source> {
protected:
    testsupport::ScratchFolder folder;
};

TEST_P(TranscoderFormatTest, DecodesBackAsTheSourceSine) {
    const Fixture fixture = MakeFixture(folder, GetParam());
    ASSERT_FALSE(fixture.path.empty());
    std::unique_ptr<MusicTranscoder> transcoder(NewTranscoder(fixture));
    ASSERT_TRUE(transcoder);
    const std::vector<char> mp3 = DrainTranscoder(*transcoder);
    // A clean run must both end and not fail.
    EXPECT_FALSE(transcoder->HasFailed());
    EXPECT_TRUE(transcoder->HasEnded());

    const Mp3Check check = CheckMp3(mp3);
    ASSERT_TRUE(check.decoded) << fixture.name;
    EXPECT_EQ(check.channels, fixture.channels);
    EXPECT_EQ(check.rate, 44100);
    // Source length per channel, e.g. 3 seconds give 132300 frames.
    const int64_t sourceFrames = static_cast<int64_t>(fixture.seconds) * 44100;
    EXPECT_LE(std::llabs(check.framesPerChannel - sourceFrames), LengthTolerance(fixture))
        << check.framesPerChannel << " frames against " << sourceFrames;
    EXPECT_NEAR(check.frequencyHz, kSineHz, kSineHz * 0.02);
}

TEST_P(TranscoderFormatTest, SameBytesEveryTimeAndFromAnySeekPosition) {
    const Fixture fixture = MakeFixture(folder, GetParam());
    ASSERT_FALSE(fixture.path.empty());
    std::unique_ptr<MusicTranscoder> first(NewTranscoder(fixture));
    std::unique_ptr<MusicTranscoder> second(NewTranscoder(fixture));
    ASSERT_TRUE(first && second);
    const std::vector<char> straight = DrainTranscoder(*first);
    // More than 20000 bytes keeps every seek position below inside the output with bytes left to
    // read.
    ASSERT_GT(straight.size(), 20000u);
    // Two transcoders over the same file must give identical bytes, or a resumed upload would join
    // two different encodings.
    EXPECT_TRUE(straight == DrainTranscoder(*second)) << "two transcodings of " << fixture.name << " differ";

    // A resumed upload seeks a fresh stream and must go on with the very bytes it stopped at.
    for (int position : {1, 4096, static_cast<int>(straight.size() / 2), static_cast<int>(straight.size() - 7)}) {
        // Each position gets a fresh transcoder behind a fresh stream, as a resumed upload would,
        // so the bytes after the seek come from a transcoding that produced nothing before it.
        TranscoderInputStream stream(NewTranscoder(fixture), 0);
        ASSERT_GE(stream.seek(position), 0) << position;
        std::vector<char> rest;
        char chunk[3000];
        int got;
        while ((got = stream.read(chunk, sizeof chunk)) > 0) {
            rest.insert(rest.end(), chunk, chunk + got);
        }
        // A clean end gives 0, not the -1 of a failure.
        EXPECT_EQ(got, 0);
        // The rest must be exactly the tail of the straight output from the position on, length
        // included.
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), straight.begin() + position, straight.end()) &&
                    rest.size() == straight.size() - static_cast<size_t>(position))
            << "from " << position;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TranscoderFormatTest,
                         ::testing::Values(Source::Mp3Stereo, Source::Mp3MonoTagged, Source::Flac16, Source::Flac24,
                                           Source::OggVorbis, Source::M4a, Source::Wma),
                         [](const ::testing::TestParamInfo<Source>& info) { return SourceName(info.param); });

}  // namespace

namespace {

// Upload and sample threads each run a transcoder of their own at the same time.
TEST(TranscoderThreadsTest, ParallelTranscodersGiveWhatEachGivesAlone) {
    testsupport::ScratchFolder folder;
    const std::vector<Source> sources = {Source::Mp3Stereo, Source::Flac24, Source::OggVorbis, Source::M4a,
                                         Source::Wma};
    std::vector<Fixture> fixtures;
    std::vector<std::vector<char>> alone;
    for (Source source : sources) {
        fixtures.push_back(MakeFixture(folder, source, 2));
        ASSERT_FALSE(fixtures.back().path.empty());
        std::unique_ptr<MusicTranscoder> transcoder(NewTranscoder(fixtures.back()));
        ASSERT_TRUE(transcoder);
        alone.push_back(DrainTranscoder(*transcoder));
    }
    // Two threads per source, ten in all; thread i takes fixture i % 5, so each source runs twice
    // at once alongside the others.
    std::vector<std::vector<char>> together(2 * fixtures.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < together.size(); ++i) {
        threads.emplace_back([&, i] {
            std::unique_ptr<MusicTranscoder> transcoder(NewTranscoder(fixtures[i % fixtures.size()]));
            // A null transcoder leaves the entry empty, which fails the comparison below.
            if (transcoder) {
                together[i] = DrainTranscoder(*transcoder);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < together.size(); ++i) {
        EXPECT_TRUE(together[i] == alone[i % fixtures.size()]) << fixtures[i % fixtures.size()].name;
    }
}

}  // namespace
