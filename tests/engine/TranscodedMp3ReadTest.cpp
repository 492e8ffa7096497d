// The program's own transcodes of short tracks read back as music: the MP3 reader takes them with
// their true length (no Info frame: from the audio size and the rate) and hashes them whole, so a
// downloaded copy gets its duplicate protection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Mp3Expectations.h"
#include "ScratchFolder.h"
#include "TranscoderTestSupport.h"
#include "library/tags/MediaFileParser.h"

using transcodertest::Source;

namespace {

TEST(TranscodedMp3Read, ShortFlacAndOggTranscodesAreMusic) {
    testsupport::LogCapture log;
    const struct {
        Source source;
        unsigned kbps;
    } cases[] = {{Source::Flac16, 112}, {Source::Flac16, 160}, {Source::OggVorbis, 96}, {Source::OggVorbis, 245}};
    for (const auto& c : cases) {
        SCOPED_TRACE(transcodertest::SourceName(c.source) + " at " + std::to_string(c.kbps));
        testsupport::ScratchFolder folder;
        const transcodertest::Fixture fixture = transcodertest::MakeFixture(folder, c.source, 2);
        ASSERT_FALSE(fixture.path.empty());
        std::unique_ptr<MusicTranscoder> transcoder(transcodertest::NewTranscoder(fixture, c.kbps));
        ASSERT_TRUE(transcoder);
        const std::vector<char> bytes = transcodertest::DrainTranscoder(*transcoder);
        const std::string path = folder / "transcoded.mp3";
        transcodertest::WriteFile(path, bytes);

        XFile record;
        record.displayName = "transcoded.mp3";
        record.size = static_cast<uint32_t>(bytes.size());
        record.fileType = FILETYPE_MP3;
        XFileErrorReason reason{};
        ASSERT_TRUE(MediaFileParser::ParseMp3(record, ZynFilePath(ZynUtf8String(path)), reason)) << log.Dump();
        EXPECT_EQ(record.Music().bitrate, transcoder->OutputBitRateKbps());
        EXPECT_EQ(record.Music().md5hash.size(), 22u);
        mediatest::ExpectLengthAndRange(path, record.Music(), false);
    }
}

}  // namespace
