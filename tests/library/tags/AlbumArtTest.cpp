/*
 * Tests that MediaFileParser::ReadAlbumArt picks and returns album art from ID3, Ogg, FLAC, MP4
 * and ASF files, and that ReencodeAlbumArt shrinks large pictures. Each test builds a file in a
 * scratch folder, either with the tag builders followed by shared audio bytes or with external
 * encoders, then reads it back into the fixture's ParsedAlbumArt. Pictures above 131072 bytes are
 * expected to come back as JPEG thumbnails no larger than 256 pixels on a side, or as their
 * original bytes when they cannot be decoded. FreeImage messages go through a counting handler
 * that the fixture installs when each test is constructed, so assertions can check that decoder
 * warnings reach it.
 */
#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include <FreeImage.h>
#include <gtest/gtest.h>

#include "AsfHeaderBuilder.h"
#include "Id3TagBuilder.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "Mp4BoxBuilder.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/tags/MediaFileParser.h"

using namespace mediatest;

namespace {

// Stands in for the program's picture-library handler (PeerInit's): it tells the decoder of every
// message, and counts them.
std::atomic<int> gPictureMessages{0};
// Forwards each FreeImage message to NoteAlbumArtDecoderMessage and counts it; the count persists
// across tests, so a test that checks it sets it to 0 first.
void PictureMessage(FREE_IMAGE_FORMAT, const char*) {
    NoteAlbumArtDecoderMessage();
    ++gPictureMessages;
}

// Every test reads through path and art, so each Read overwrites the previous result and the file
// it was read from.
class AlbumArtTest : public testsupport::LogCaptureTest {
protected:
    // Installed before any decoding happens, so warnings from every picture decoded during the
    // test arrive in PictureMessage.
    AlbumArtTest() { FreeImage_SetOutputMessage(PictureMessage); }

    // A picture made by ffmpeg's test source, of the size and format (by extension).
    std::string Picture(const std::string& name, const std::string& size, const std::string& options = "-q:v 2") {
        // ffmpeg writes one frame of its test pattern; the output format follows the extension,
        // and options such as the noise filter make the picture compress poorly, which pushes its
        // size past the thumbnail threshold.
        const std::string path = folder / name;
        EXPECT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + size +
                                   ":duration=1 -frames:v 1 " + options + " " + Quoted(path)));
        return ReadBytes(path);
    }
    bool Read(const std::string& bytes, XFileUsage usage, const std::string& name = "song.mp3") {
        // The path is kept so tests can match it in logged messages, such as the too-large
        // warning.
        path = folder / name;
        WriteBytes(path, bytes);
        return MediaFileParser::ReadAlbumArt(PathOf(path), usage, art);
    }
    // Returns an empty string when no art was found, so a comparison with an expected picture
    // fails cleanly instead of dereferencing null.
    std::string Art() const { return art.data == nullptr ? std::string() : std::string(art.data, art.size); }
    // Width and height of a JPEG, decoded again.
    static std::pair<unsigned, unsigned> Decoded(const std::string& jpeg) {
        // FreeImage takes a non-const buffer pointer, hence the const_cast; the result is {0, 0}
        // when the bytes do not decode as a JPEG.
        FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())),
                                                static_cast<DWORD>(jpeg.size()));
        FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
        std::pair<unsigned, unsigned> size{0, 0};
        if (bitmap != nullptr) {
            size = {FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap)};
            FreeImage_Unload(bitmap);
        }
        FreeImage_CloseMemory(memory);
        return size;
    }

    testsupport::ScratchFolder folder;
    std::string path;
    ParsedAlbumArt art;
    const std::string audio = LameMp3(1.5);
};

TEST_F(AlbumArtTest, Id3PicksTheFrontCoverElseOtherElseTheBack) {
    const std::string front(5000, 'F'), back(4000, 'B'), other(3000, 'O');
    // The same three orderings run for ID3v2.2, 2.3 and 2.4; picture types are 3 front, 4 back, 0
    // other, giving the priority front, then other, then back.
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(
            Read(Id3TagBuilder(version).Picture(4, back).Picture(3, front).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
        EXPECT_EQ(Art(), front);
        EXPECT_FALSE(art.isText);
        ASSERT_TRUE(Read(Id3TagBuilder(version).Picture(4, back).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
        EXPECT_EQ(Art(), back);
        ASSERT_TRUE(
            Read(Id3TagBuilder(version).Picture(4, back).Picture(0, other).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
        EXPECT_EQ(Art(), other);
    }
    // An unsynchronised tag has no picture position, but its bytes are still read.
    const std::string jpegLike = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300, 'J');
    ASSERT_TRUE(
        Read(Id3TagBuilder(3).Unsynchronised().Picture(3, jpegLike).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
    EXPECT_EQ(Art(), jpegLike);

    // A tag without APIC fails the read and leaves art null with size 0.
    EXPECT_FALSE(Read(Id3TagBuilder(3).Text("TIT2", "No picture").Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
    EXPECT_EQ(art.data, nullptr);
    EXPECT_EQ(art.size, 0u);
}

// The picture reader walks the tag in the file and reads only the picture's bytes: the same
// picture comes out of every kind of tag the scan reads, damaged ones included.
TEST_F(AlbumArtTest, Id3PicturesOfEveryKindOfTag) {
    // The leading bytes and the trailing 0xFF 0x00 0xFF make unsynchronisation actually change the
    // bytes, so the reader must undo it to match.
    const std::string front = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, 'F') + "\xFF\x00\xFF";
    Id3Frame unsynchronised{"APIC", Id3TagBuilder::PictureBody(4, 3, front)};
    unsynchronised.unsynchronise = true;
    Id3Frame compressed3{"APIC", Id3TagBuilder::PictureBody(3, 3, front)};
    compressed3.compress = true;
    Id3Frame compressed4{"APIC", Id3TagBuilder::PictureBody(4, 3, front)};
    compressed4.compress = true;
    Id3Frame grouped{"APIC", Id3TagBuilder::PictureBody(4, 3, front, "described")};
    // In ID3v2.4, 0x40 is the grouping-identity flag and 0x01 the data-length indicator, so the
    // body is preceded by a group byte and a synchsafe length.
    grouped.formatFlags = 0x40 | 0x01;
    grouped.prefix = std::string(1, '\x02') + Synchsafe(static_cast<uint32_t>(grouped.body.size()));
    Id3TagBuilder manyFrames(3);
    // Each frame is a 10-byte header plus 2 bytes of body, so 8000 frames take 96000 bytes and the
    // picture's frame header lies beyond the first 65536.
    for (int i = 0; i < 8000; ++i) {  // frame headers past the first 64 KiB
        manyFrames.Text("TXXX", std::string(1, '\0') + "x");
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2.4 with plain frame sizes",
         Id3TagBuilder(4).PlainFrameSizes().Comment("", std::string(300, 'c')).Picture(3, front).Build()},
        {"2.4 with plain frame sizes, a frame longer than the read-ahead first",
         Id3TagBuilder(4).PlainFrameSizes().Comment("", std::string(70000, 'c')).Picture(3, front).Build()},
        {"2.4 frame unsynchronised", Id3TagBuilder(4).Add(unsynchronised).Build()},
        {"2.3 frame compressed", Id3TagBuilder(3).Add(compressed3).Build()},
        {"2.4 frame compressed", Id3TagBuilder(4).Add(compressed4).Build()},
        {"2.4 extended header, grouping and data length", Id3TagBuilder(4).ExtendedHeader().Add(grouped).Build()},
        {"2.3 picture after 8000 frames", manyFrames.Picture(3, front).Build()},
        {"2.3 frame past the tag after the picture", Id3TagBuilder(3)
                                                         .Picture(3, front)
                                                         .Add([] {
                                                             Id3Frame cut{"TALB", std::string(1, '\0') + "cut"};
                                                             // This frame claims 100000 bytes, running past the
                                                             // tag's end; the picture before it must still be
                                                             // returned.
                                                             cut.sizeOverride = 100000;
                                                             return cut;
                                                         }())
                                                         .Build()},
    };
    for (const auto& [what, tag] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(Read(tag + audio, XFILE_USAGE_ID3_ALBUM_ART)) << log.Dump();
        EXPECT_EQ(Art(), front);
    }
    // A picture after the frames end (at an id that is not one) is not there.
    EXPECT_FALSE(
        Read(Id3TagBuilder(3).Add({"T\x01XX", "x"}).Picture(3, front).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
}

TEST_F(AlbumArtTest, LargePicturesBecomeThumbnails) {
    // 800x600 with noise at quality 2 keeps the JPEG above 131072 bytes, so it is reencoded.
    const std::string large = Picture("large.jpg", "800x600", "-vf noise=alls=40:allf=t -q:v 2");
    ASSERT_GT(large.size(), 131072u);
    ASSERT_TRUE(Read(Id3TagBuilder(3).Picture(3, large).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART)) << log.Dump();
    ASSERT_LT(art.size, large.size());
    const std::string thumbnail = Art();
    EXPECT_EQ(thumbnail.substr(0, 3), "\xFF\xD8\xFF");
    auto [width, height] = Decoded(thumbnail);
    // 800x600 scaled to a longest side of 256 gives 256x192, and 256*3 equals 192*4.
    EXPECT_EQ(std::max(width, height), 256u);
    EXPECT_EQ(width * 3, height * 4) << "the proportions stay";

    // At quality 1 a 640x480 test pattern stays under the threshold, so its bytes are returned
    // unchanged.
    const std::string small = Picture("small.jpg", "640x480", "-q:v 1");
    ASSERT_LE(small.size(), 131072u);
    ASSERT_TRUE(Read(Id3TagBuilder(4).Picture(3, small).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
    EXPECT_EQ(Art(), small) << "small pictures are passed on untouched";

    const std::string png = Picture("large.png", "400x300", "-vf noise=alls=40:allf=t");
    ASSERT_GT(png.size(), 131072u);
    ASSERT_TRUE(Read(Id3TagBuilder(3).Picture(3, png).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
    EXPECT_EQ(Art().substr(0, 3), "\xFF\xD8\xFF") << "a large PNG becomes a JPEG";
    // A 400x300 PNG also becomes 256x192.
    EXPECT_EQ(Decoded(Art()).first, 256u);
}

TEST_F(AlbumArtTest, PicturesThatAreNotDecodedKeepTheirBytes) {
    const std::string tinyPng = Picture("tiny.png", "8x8", "");
    // Sentinel values show that a failed reencode resets outSize to 0.
    void* out = reinterpret_cast<void*>(1);
    unsigned outSize = 99;
    // An 8x8 PNG is already smaller than any JPEG thumbnail made of it, so the function reports
    // failure.
    EXPECT_FALSE(ReencodeAlbumArt(tinyPng.data(), static_cast<unsigned>(tinyPng.size()), &out, &outSize))
        << "its thumbnail would be larger";
    EXPECT_EQ(outSize, 0u);
    EXPECT_FALSE(ReencodeAlbumArt(nullptr, 10, &out, &outSize));

    const std::string bmp = Picture("big.bmp", "320x320", "");
    ASSERT_GT(bmp.size(), 131072u);
    // A PNG that claims 60000 x 60000 pixels: only its header is ever read.
    std::string hugePng = std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" + Be32(60000) + Be32(60000) +
                          std::string("\x08\x02\x00\x00\x00", 5) + Be32(0x12345678);
    // The zero padding pushes this PNG past the 131072-byte threshold, as bmp and the truncated
    // JPEG are, so all three are candidates for shrinking.
    hugePng += std::string(200000, '\0');
    const std::string jpeg = Picture("cut.jpg", "800x600", "-vf noise=alls=40:allf=t -q:v 2");
    // Cutting the noisy JPEG to two thirds makes the decoder warn, which the counter below checks.
    const std::string truncated = jpeg.substr(0, jpeg.size() * 2 / 3);
    gPictureMessages = 0;
    for (const std::string& picture : {bmp, hugePng, truncated}) {
        ASSERT_TRUE(Read(Id3TagBuilder(3).Picture(3, picture).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
        EXPECT_EQ(art.size, picture.size());
        EXPECT_TRUE(Art() == picture) << "the original bytes stay";
    }
    // The cut JPEG's warning reached the handler installed before: the decoder never replaces it.
    EXPECT_GT(gPictureMessages.load(), 0);
}

TEST_F(AlbumArtTest, PicturesOver16MiBAreNotRead) {
    // 17 MiB is 17825792 bytes, over the 16 MiB (16777216) limit, so the read fails before the
    // picture's bytes are read and logs its size once.
    const std::string huge(17 * 1024 * 1024, 'H');
    EXPECT_FALSE(Read(Id3TagBuilder(3).Picture(3, huge).Build() + audio, XFILE_USAGE_ID3_ALBUM_ART));
    EXPECT_EQ(art.data, nullptr);
    EXPECT_EQ(log.CountContaining("Album art of 17825792 bytes in file " + path + " is too large to read"), 1u)
        << log.Dump();
}

TEST_F(AlbumArtTest, UsageWithoutAPicture) {
    // With no art usage the read succeeds without producing any art.
    ASSERT_TRUE(Read(audio, XFILE_USAGE_NONE));
    EXPECT_EQ(art.data, nullptr);
    EXPECT_EQ(art.size, 0u);
}

TEST_F(AlbumArtTest, OggCoverArtIsKeptAsText) {
    const std::string wav = folder / "tone.wav";
    WriteToneWav(wav, 1.5);
    // The COVERART value is expected back exactly as written, flagged as text rather than decoded.
    const std::string cover = "Q09WRVJBUlQgYnl0ZXM=";
    const std::string ogg = folder / "song.ogg";
    ASSERT_TRUE(mediatest::Run("oggenc -Q -c COVERART=" + cover + " -o " + Quoted(ogg) + " " + Quoted(wav)));
    ASSERT_TRUE(MediaFileParser::ReadAlbumArt(PathOf(ogg), XFILE_USAGE_OGG_VORBIS_ALBUM_ART, art)) << log.Dump();
    EXPECT_EQ(Art(), cover);
    EXPECT_TRUE(art.isText);

    const std::string plain = folder / "plain.ogg";
    ASSERT_TRUE(mediatest::Run("oggenc -Q -c TITLE=x -o " + Quoted(plain) + " " + Quoted(wav)));
    EXPECT_FALSE(MediaFileParser::ReadAlbumArt(PathOf(plain), XFILE_USAGE_OGG_VORBIS_ALBUM_ART, art));
    EXPECT_EQ(log.Count(TRACE_DEBUG, "No album art vorbis comments for file: " + plain), 1u) << log.Dump();
    // A WAV is not an Ogg stream, so opening fails and an error is logged instead of the debug
    // message.
    EXPECT_FALSE(MediaFileParser::ReadAlbumArt(PathOf(wav), XFILE_USAGE_OGG_VORBIS_ALBUM_ART, art));
    EXPECT_EQ(log.Count(TRACE_ERROR, "Unable to open file callbacks for file: " + wav), 1u);
}

TEST_F(AlbumArtTest, FlacPictureBlock) {
    const std::string wav = folder / "tone.wav";
    WriteToneWav(wav, 1.5);
    const std::string picture = Picture("cover.jpg", "64x48");
    const std::string flac = folder / "song.flac";
    // metaflac adds a picture block holding the JPEG's bytes, which must come back unchanged.
    ASSERT_TRUE(mediatest::Run("flac -s -o " + Quoted(flac) + " " + Quoted(wav) +
                               " && metaflac --import-picture-from=" + Quoted(folder / "cover.jpg") + " " +
                               Quoted(flac)));
    ASSERT_TRUE(MediaFileParser::ReadAlbumArt(PathOf(flac), XFILE_USAGE_FLAC_ALBUM_ART, art)) << log.Dump();
    EXPECT_EQ(Art(), picture);
    EXPECT_FALSE(art.isText);

    const std::string bare = folder / "bare.flac";
    ASSERT_TRUE(mediatest::Run("flac -s -o " + Quoted(bare) + " " + Quoted(wav)));
    EXPECT_FALSE(MediaFileParser::ReadAlbumArt(PathOf(bare), XFILE_USAGE_FLAC_ALBUM_ART, art));
}

TEST_F(AlbumArtTest, M4aCoverArt) {
    Mp4Spec spec;
    spec.tracks[0].entry = AacEntry();
    // Two data boxes under covr; only the first cover is returned.
    spec.ilst = Box("covr", DataBox(13, "FIRST-COVER") + DataBox(13, "SECOND"));
    ASSERT_TRUE(Read(BuildMp4(spec), XFILE_USAGE_M4A_ALBUM_ART, "song.m4a")) << log.Dump();
    EXPECT_EQ(Art(), "FIRST-COVER");
    spec.ilst = Item("\xA9nam", "No cover");
    EXPECT_FALSE(Read(BuildMp4(spec), XFILE_USAGE_M4A_ALBUM_ART, "song.m4a"));
}

TEST_F(AlbumArtTest, WmaFrontCoverOnly) {
    using namespace asftest;
    const std::string picture(3000, 'W');
    // Type 3 is accepted whatever its MIME type or description; type 4 fails the read and leaves
    // art empty.
    for (const auto& [type, mime, description, expected] :
         std::vector<std::tuple<uint8_t, std::u16string, std::u16string, bool>>{
             {3, u"image/jpeg", u"", true},
             {3, u"image/png", u"A described cover", true},
             {4, u"image/jpeg", u"", false}}) {
        AsfFileBuilder builder;
        builder.FileProperties(20000000, 64000)
            .AudioStream()
            .Extended({Text(u"WM/AlbumTitle", u"A"),
                       {u"WM/Picture", 1, PictureValue(type, mime, description, picture), {}, {}}});
        EXPECT_EQ(Read(builder.Build(), XFILE_USAGE_WMA_ALBUM_ART, "song.wma"), expected) << int(type) << log.Dump();
        EXPECT_EQ(Art(), expected ? picture : std::string());
    }
}

}  // namespace
