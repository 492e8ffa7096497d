/*
 * Checks GetFlacPicturePosAndSize against real FLAC files: the fixture writes a short FLAC and
 * imports a picture into it with metaflac, and the tests read the file back and compare the
 * reported position and size with the picture bytes and with offsets worked out from the picture
 * block. One test covers files that have no usable picture. Another patches each length field of
 * the picture block and expects failure, with both outputs set back to zero.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecFixtures.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"
#include "library/FlacPicture.h"

using codectest::FindBlock;
using codectest::FlacBlocks;
using testsupport::ScratchFolder;
using tooltest::ReadFile;
using tooltest::RunTool;
using tooltest::WriteFile;

namespace {

ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

// Block type of a FLAC PICTURE metadata block, as FindBlock takes it.
constexpr int kPictureBlock = 6;

class FlacPictureTest : public ::testing::Test {
protected:
    // A short FLAC with one imported picture; returns its path.
    std::string FlacWithPicture(const std::string& name, const std::string& mime, const std::string& description,
                                const std::string& bytes) {
        const std::string path = folder / name;
        const std::string picture = folder / (name + ".pic");
        WriteFile(picture, bytes);
        EXPECT_TRUE(codectest::MakeFlac(path, 1.5));
        // The import spec is type|MIME|description|width x height x depth|file, so the picture
        // always gets type 3 and a 16x16, 24-bit size.
        EXPECT_EQ(
            RunTool({"metaflac", "--import-picture-from=3|" + mime + "|" + description + "|16x16x24|" + picture, path}),
            0);
        return path;
    }

    ScratchFolder folder;
};

TEST_F(FlacPictureTest, PositionAndSizeOfTheFirstPicture) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0 not really a jpeg \xFF\xD9";
    struct Case {
        const char* mime;
        const char* description;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"image/jpeg", "", jpeg},
        {"image/png", "Front cover, ünïcode", "\x89PNG\r\n\x1A\n" + std::string(3000, 'p')},
    };
    for (const Case& c : cases) {
        const std::string path = FlacWithPicture("x.flac", c.mime, c.description, c.bytes);
        uint32_t position = 0;
        uint32_t size = 0;
        // The streamed message names the failing case, since both cases write the same "x.flac".
        ASSERT_TRUE(GetFlacPicturePosAndSize(PathOf(path), position, size)) << c.mime;
        const std::string file = ReadFile(path);
        EXPECT_EQ(file.substr(position, size), c.bytes) << c.mime;
        const std::optional<codectest::FlacBlock> block = FindBlock(FlacBlocks(file), kPictureBlock);
        ASSERT_TRUE(block.has_value());
        // Taking the block offset as its 4-byte header: 36 covers that header, the type, the MIME
        // and description lengths, the 16 bytes of width, height, depth and colours, and the data
        // length. The MIME and description texts are not terminated, so their lengths add in
        // directly.
        EXPECT_EQ(position, block->offset + 36 + std::string(c.mime).size() + std::string(c.description).size());
        if (std::string(c.description).empty()) {
            // With "image/jpeg" (10 bytes) and no description, this is 36 + 10 + 0.
            EXPECT_EQ(position, block->offset + 46);
        }
        unsigned byNamePosition = 0;
        unsigned byNameSize = 0;
        // The overload taking a C-string path and unsigned outputs must agree with the path
        // overload.
        EXPECT_TRUE(GetFlacPicturePosAndSize(path.c_str(), byNamePosition, byNameSize));
        EXPECT_EQ(byNamePosition, position);
        EXPECT_EQ(byNameSize, size);
    }
}

TEST_F(FlacPictureTest, NoPicture) {
    const std::string plain = folder / "plain.flac";
    ASSERT_TRUE(codectest::MakeFlac(plain, 1.5));
    const std::string notFlac = folder / "not.flac";
    WriteFile(notFlac, std::string(4096, 'n'));
    const std::string emptyPicture = FlacWithPicture("empty.flac", "image/jpeg", "", "");
    for (const std::string& path : {plain, notFlac, emptyPicture, folder / "missing.flac"}) {
        // Outputs start at 7, so these checks show that failure clears them rather than leaving
        // them untouched.
        uint32_t position = 7;
        uint32_t size = 7;
        EXPECT_FALSE(GetFlacPicturePosAndSize(PathOf(path), position, size)) << path;
        EXPECT_EQ(position, 0u) << path;
        EXPECT_EQ(size, 0u) << path;
    }
}

TEST_F(FlacPictureTest, LengthsPastTheBlockGiveNoPosition) {
    const std::string original = ReadFile(FlacWithPicture("x.flac", "image/jpeg", "desc", std::string(100, 'j')));
    const std::optional<codectest::FlacBlock> block = FindBlock(FlacBlocks(original), kPictureBlock);
    ASSERT_TRUE(block.has_value());
    // The MIME length follows the 4-byte block header and the 4-byte picture type.
    const size_t mimeLengthAt = block->offset + 8;
    // The 4 bytes of MIME length and the 10 bytes of "image/jpeg" lie before the description
    // length.
    const size_t descriptionLengthAt = mimeLengthAt + 4 + 10;
    // After the description length come the 4 bytes of "desc" and the 16 bytes of width, height,
    // depth and colours.
    const size_t dataLengthAt = descriptionLengthAt + 4 + 4 + 16;
    // Confirms that the offsets above hit the data length (100 picture bytes) before any of them
    // is patched.
    ASSERT_EQ(codectest::GetBe32(original, dataLengthAt), 100u);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Each case overwrites one big-endian length, either just past what the block holds or near
    // 2^32, so that adding it to an offset would wrap.
    const std::vector<Case> cases = {
        {"MIME length past the block", mimeLengthAt, uint32_t(block->length)},
        {"MIME length near 2^32", mimeLengthAt, 0xFFFFFFF0u},
        {"description length past the block", descriptionLengthAt, uint32_t(block->length - 20)},
        {"description length near 2^32", descriptionLengthAt, 0xFFFFFFFFu},
        {"data length past the block", dataLengthAt, 101},
        {"data length near 2^32", dataLengthAt, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        std::string bytes = original;
        codectest::PutBe32(bytes, c.at, c.value);
        const std::string path = folder / "patched.flac";
        WriteFile(path, bytes);
        uint32_t position = 7;
        uint32_t size = 7;
        // Every case rewrites the same file from the unpatched bytes, so only one field is wrong
        // at a time.
        EXPECT_FALSE(GetFlacPicturePosAndSize(PathOf(path), position, size)) << c.what;
        EXPECT_EQ(position, 0u) << c.what;
        EXPECT_EQ(size, 0u) << c.what;
    }
}

}  // namespace
