/*
 * Checks MediaFileParser::ParseFLAC on files made by a FLAC encoder and changed with metaflac or
 * byte edits. It covers the stream facts and bitrate, the MD5 identity, the refusal of unsupported
 * or damaged files with a reason and one warning line, and the album art range. Each read builds a
 * fresh scanned record from the path and seeds the error reason, so a test can tell whether the
 * parser set it.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecFixtures.h"
#include "LogCapture.h"
#include "ReaderTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "library/tags/MediaFileParser.h"

using codectest::FindBlock;
using codectest::FlacBlocks;
using codectest::MakeFlac;
using readertest::LogLine;
using readertest::Md5Text;
using readertest::PathOf;
using readertest::ScannedRecord;
using testsupport::ScratchFolder;
using tooltest::ReadFile;
using tooltest::RunTool;
using tooltest::WriteFile;

namespace {

// FLAC metadata block types: 0 is STREAMINFO and 6 is PICTURE.
constexpr int kStreamInfoBlock = 0;
constexpr int kPictureBlock = 6;

class FlacReaderTest : public testsupport::LogCaptureTest {
protected:
    bool Read(const std::string& path) {
        record = ScannedRecord(path, FILETYPE_FLAC);
        reason = XFILE_ERROR_TOO_LARGE;  // not a value the reader sets
        return MediaFileParser::ParseFLAC(*record, PathOf(path), reason);
    }
    // A FLAC with a front cover imported by metaflac.
    std::string FlacWithPicture(const std::string& name, const std::string& picture) {
        const std::string path = folder / name;
        const std::string picturePath = path + ".jpg";
        WriteFile(picturePath, picture);
        // The ALBUM comment lets the picture tests check that the other tags are still read.
        EXPECT_TRUE(MakeFlac(path, 1.5, 2, 16, 44100, {"ALBUM=Album"}));
        // The picture argument gives type 3 (front cover), the MIME type, an empty description and
        // 16x16x24 dimensions. The byte offsets in PictureLengthsPastTheBlockGiveNoPicture depend
        // on this layout.
        EXPECT_EQ(RunTool({"metaflac", "--import-picture-from=3|image/jpeg||16x16x24|" + picturePath, path}), 0);
        return path;
    }

    ScratchFolder folder;
    std::unique_ptr<XFile> record;
    XFileErrorReason reason = XFILE_ERROR_DRM;
};

TEST_F(FlacReaderTest, StreamFactsAndHash) {
    const std::string path = folder / "Song.flac";
    ASSERT_TRUE(MakeFlac(path, 3.9, 2, 16, 44100, {"TITLE=Song"}));
    ASSERT_TRUE(Read(path)) << log.Dump();
    const XMusic& music = record->Music();
    EXPECT_EQ(music.name, "Song");
    EXPECT_EQ(music.channels, 2);
    EXPECT_EQ(music.samplerate, 44100u);
    // 3.9 seconds are kept as whole seconds in milliseconds, so 3000, not 3900.
    EXPECT_EQ(music.stoptime, 3000u);  // whole seconds
    EXPECT_EQ(music.time, 3000u);
    EXPECT_EQ(music.starttime, 0u);
    // The file's size over the duration in units of 8 ms: kilobits per second.
    const uint64_t eighths = uint64_t{171990} * 125 / 44100;
    EXPECT_EQ(music.bitrate, record->size / eighths);
    EXPECT_EQ(music.transcodingtype, XFILE_TRANSCODING_EXPECTED);
    EXPECT_EQ(record->usage, XFILE_USAGE_NONE);
    EXPECT_EQ(music.albumartstartpos, 0u);
    EXPECT_EQ(music.albumartsize, 0u);
    // The identity is the encoder's MD5 of the decoded audio, as metaflac shows it.
    std::string hex;
    ASSERT_EQ(RunTool({"metaflac", "--show-md5sum", path}, &hex), 0);
    std::string digest;
    // metaflac prints 32 hex digits and a newline; each pair becomes one byte of the 16-byte
    // digest.
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) {
        digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    ASSERT_EQ(digest.size(), 16u);
    std::string expected;
    Base64Encode(expected, digest.data(), 16);
    // 16 bytes encode as 24 Base64 characters ending in "==", so the identity is the first 22.
    EXPECT_EQ(music.md5hash, expected.substr(0, 22));
    // With an MD5 in STREAMINFO no frame range is hashed, so the range stays zero.
    EXPECT_EQ(music.musicstart, 0u);
    EXPECT_EQ(music.musiclength, 0u);
}

TEST_F(FlacReaderTest, TwentyFourBitsAndOtherRatesAreTaken) {
    const std::string path = folder / "hi.flac";
    ASSERT_TRUE(MakeFlac(path, 2.2, 2, 24, 96000));
    ASSERT_TRUE(Read(path)) << log.Dump();
    EXPECT_EQ(record->Music().samplerate, 96000u);
    EXPECT_EQ(record->Music().stoptime, 2000u);
}

TEST_F(FlacReaderTest, UnsupportedStreams) {
    struct Case {
        const char* what;
        int channels;
        int bits;
    };
    // Each of these breaks the rule of two channels at 16 or 24 bits.
    const std::vector<Case> cases = {{"mono", 1, 16}, {"5.1", 6, 16}, {"8-bit", 2, 8}, {"32-bit", 2, 32}};
    for (const Case& c : cases) {
        log.Clear();
        const std::string path = folder / "x.flac";
        ASSERT_TRUE(MakeFlac(path, 1.5, c.channels, c.bits)) << c.what;
        EXPECT_FALSE(Read(path)) << c.what;
        EXPECT_EQ(reason, XFILE_ERROR_UNSUPPORTED_FLAC_TYPE) << c.what;
        // One channel reads in the singular.
        const std::string line = path + " is not uploaded: FLAC of " + std::to_string(c.channels) +
                                 (c.channels == 1 ? " channel and " : " channels and ") + std::to_string(c.bits) +
                                 " bits per sample, 66150 samples at 44100 Hz, is not supported (only 2 channels of "
                                 "16 or 24 bits with music in them)";
        EXPECT_EQ(log.Count(TRACE_WARNING, line), 1u) << c.what << "\n" << log.Dump();
    }
}

TEST_F(FlacReaderTest, Refusals) {
    const std::string headers = "%s is not uploaded: its FLAC headers cannot be read (the file is damaged or cut short)";
    const std::string shortPath = folder / "short.flac";
    ASSERT_TRUE(MakeFlac(shortPath, 0.5));
    const std::string whole = ReadFile(FlacWithPicture("whole.flac", std::string(5000, 'j')));
    const std::vector<codectest::FlacBlock> blocks = FlacBlocks(whole);
    const std::optional<codectest::FlacBlock> picture = FindBlock(blocks, kPictureBlock);
    ASSERT_TRUE(picture.has_value());
    struct Case {
        const char* what;
        std::string path;
        XFileErrorReason reason;
        std::string line;
    };
    auto writeCut = [&](const std::string& name, size_t length) {
        const std::string path = folder / name;
        WriteFile(path, whole.substr(0, length));
        return path;
    };
    // Every case here, including a missing file or one that is not FLAC, gives the no-music
    // reason; all but the first share the damaged-headers line.
    const std::vector<Case> cases = {
        {"shorter than a second", shortPath, XFILE_ERROR_NO_MUSIC, "FLAC error. No music in file: %s"},
        {"cut inside STREAMINFO", writeCut("cut1.flac", 20), XFILE_ERROR_NO_MUSIC, headers},
        {"cut inside the picture block", writeCut("cut2.flac", picture->offset + 100), XFILE_ERROR_NO_MUSIC, headers},
        {"cut at the end of the metadata", writeCut("cut3.flac", blocks.back().offset + 4 + blocks.back().length),
         XFILE_ERROR_NO_MUSIC, headers},
        {"not FLAC",
         [&] {
             const std::string path = folder / "text.flac";
             WriteFile(path, std::string(3000, 't'));
             return path;
         }(),
         XFILE_ERROR_NO_MUSIC, headers},
        {"missing", folder / "missing.flac", XFILE_ERROR_NO_MUSIC, headers},
    };
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_FALSE(Read(c.path)) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_EQ(log.Count(TRACE_WARNING, LogLine(c.line, c.path)), 1u) << c.what << "\n" << log.Dump();
    }
}

TEST_F(FlacReaderTest, ZeroMd5IsReplacedByTheHashOfTheAudioFrames) {
    const std::string made = folder / "made.flac";
    ASSERT_TRUE(MakeFlac(made, 1.5));
    std::string bytes = ReadFile(made);
    const std::vector<codectest::FlacBlock> blocks = FlacBlocks(bytes);
    const std::optional<codectest::FlacBlock> streaminfo = FindBlock(blocks, kStreamInfoBlock);
    ASSERT_TRUE(streaminfo.has_value());
    // The MD5 sits at offset 18 of STREAMINFO's data.
    bytes.replace(streaminfo->offset + 4 + 18, 16, std::string(16, '\0'));
    const std::string path = folder / "zero.flac";
    WriteFile(path, bytes);
    ASSERT_TRUE(Read(path)) << log.Dump();
    const XMusic& music = record->Music();
    // The audio frames start right after the last metadata block and run to the end of the file.
    const size_t framesStart = blocks.back().offset + 4 + blocks.back().length;
    EXPECT_EQ(music.musicstart, framesStart);
    EXPECT_EQ(music.musiclength, bytes.size() - framesStart);
    EXPECT_EQ(music.md5hash, Md5Text(bytes.substr(framesStart)));

    // Two such files with different audio get different identities.
    std::string other = bytes;
    // Changing one byte inside the frames must change the hash, which shows the frame bytes are
    // what is hashed.
    other[other.size() - 100] ^= 0x55;
    const std::string otherPath = folder / "other.flac";
    WriteFile(otherPath, other);
    const std::string first = music.md5hash;
    ASSERT_TRUE(Read(otherPath));
    EXPECT_NE(record->Music().md5hash, first);
}

TEST_F(FlacReaderTest, PicturePositionAndSize) {
    const std::string picture = "\xFF\xD8\xFF\xE0" + std::string(2000, 'c') + "\xFF\xD9";
    const std::string path = FlacWithPicture("pic.flac", picture);
    ASSERT_TRUE(Read(path)) << log.Dump();
    const XMusic& music = record->Music();
    EXPECT_EQ(record->usage, XFILE_USAGE_FLAC_ALBUM_ART);
    EXPECT_EQ(music.albumartsize, picture.size());
    EXPECT_EQ(ReadFile(path).substr(music.albumartstartpos, music.albumartsize), picture);
}

TEST_F(FlacReaderTest, PictureLengthsPastTheBlockGiveNoPicture) {
    const std::string original = ReadFile(FlacWithPicture("pic.flac", std::string(300, 'q')));
    const std::optional<codectest::FlacBlock> block = FindBlock(FlacBlocks(original), kPictureBlock);
    ASSERT_TRUE(block.has_value());
    // Past the 4-byte block header and the 4-byte picture type is the MIME length. The 10 bytes of
    // "image/jpeg" then lead to the description length, and the empty description plus 16 bytes of
    // width, height, depth and colour count lead to the data length.
    const size_t mimeLengthAt = block->offset + 8;
    const size_t descriptionLengthAt = mimeLengthAt + 4 + 10;
    const size_t dataLengthAt = descriptionLengthAt + 4 + 16;
    for (size_t at : {mimeLengthAt, descriptionLengthAt, dataLengthAt}) {
        // Both the block length and 0xFFFFFFFF point past the block's end from any of the three
        // fields.
        for (uint32_t value : {uint32_t(block->length), 0xFFFFFFFFu}) {
            std::string bytes = original;
            codectest::PutBe32(bytes, at, value);
            const std::string path = folder / "lying.flac";
            WriteFile(path, bytes);
            ASSERT_TRUE(Read(path)) << at << " " << value << "\n" << log.Dump();
            EXPECT_EQ(record->usage, XFILE_USAGE_NONE) << at << " " << value;
            EXPECT_EQ(record->Music().albumartstartpos, 0u);
            EXPECT_EQ(record->Music().albumartsize, 0u);
            // A bad picture is dropped without failing the read or losing the comment tags.
            EXPECT_EQ(record->Music().album, "Album");
        }
    }
}

}  // namespace
