/*
 * Tests the WMA reader (MediaFileParser::ParseSfa) on two kinds of file: a real WMAv2 file encoded
 * by an ffmpeg run, and ASF files assembled byte by byte with AsfFileBuilder. Each test writes its
 * bytes into a scratch folder and calls Read, which fills the fixture's record and reason. It then
 * checks the tag fields, the stream properties, the byte range hashed as the music, where the
 * album art lies, or the refusal reason and its captured log lines. The fixture's log comes from
 * LogCaptureTest and is dumped when an assertion fails.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AsfHeaderBuilder.h"
#include "LogCapture.h"
#include "ReaderTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"
#include "base/Trace.h"
#include "library/tags/MediaFileParser.h"

using namespace asftest;
using readertest::LogLine;
using readertest::Md5Text;
using readertest::PathOf;
using readertest::ScannedRecord;
using testsupport::ScratchFolder;
using tooltest::ReadFile;
using tooltest::RunTool;
using tooltest::WriteFile;

namespace {

class WmaReaderTest : public testsupport::LogCaptureTest {
protected:
    // Writes the bytes under the given name in the scratch folder and returns the full path. The
    // name matters because the reader can take a track number from it.
    std::string Write(const std::string& bytes, const std::string& name = "Song.wma") {
        const std::string path = folder / name;
        WriteFile(path, bytes);
        return path;
    }
    // Runs the reader over the file; `record` holds the result.
    bool Read(const std::string& path) {
        // A fresh record on every call, so each case in a loop starts from empty fields.
        record = ScannedRecord(path, FILETYPE_WMA);
        reason = XFILE_ERROR_TOO_LARGE;  // not a value the reader sets
        return MediaFileParser::ParseSfa(*record, PathOf(path), reason);
    }

    ScratchFolder folder;
    std::unique_ptr<XFile> record;
    XFileErrorReason reason = XFILE_ERROR_DRM;
};

TEST_F(WmaReaderTest, RealWmav2File) {
    const std::string path = folder / "Real.wma";
    // Encodes three seconds of a 440 Hz stereo tone as WMAv2 at 64 kbit/s, with the tags checked
    // below. The test needs ffmpeg on the path and stops if ffmpeg exits with anything but 0.
    ASSERT_EQ(RunTool({"ffmpeg",    "-v",
                       "error",     "-y",
                       "-f",        "lavfi",
                       "-i",        "sine=frequency=440:duration=3",
                       "-ac",       "2",
                       "-c:a",      "wmav2",
                       "-b:a",      "64k",
                       "-metadata", "title=Song Tïtle",
                       "-metadata", "artist=The Artist",
                       "-metadata", "album=An Album",
                       "-metadata", "genre=Rock",
                       "-metadata", "track=4/12",
                       "-metadata", "WM/Year=2004",
                       "-metadata", "album_artist=Band",
                       "-metadata", "composer=Writer",
                       path}),
              0);
    ASSERT_TRUE(Read(path)) << log.Dump();
    const XMusic& music = record->Music();
    EXPECT_EQ(music.name, "Song Tïtle");
    EXPECT_EQ(music.artist, "The Artist");
    EXPECT_EQ(music.album, "An Album");
    EXPECT_EQ(music.albumartist, "Band");
    EXPECT_EQ(music.composer, "Writer");
    EXPECT_EQ(music.genre, "Rock");
    EXPECT_EQ(music.tracknumber, 4);
    EXPECT_EQ(music.year, 2004);
    EXPECT_EQ(music.channels, 2);
    EXPECT_EQ(music.samplerate, 44100u);
    // The encoded duration is not exact, so anything within 200 ms of 3000 is accepted.
    EXPECT_NEAR(music.stoptime, 3000, 200);
    EXPECT_EQ(music.time, music.stoptime);
    EXPECT_GT(music.bitrate, 0);
    EXPECT_EQ(music.transcodingtype, XFILE_TRANSCODING_EXPECTED);
    EXPECT_EQ(record->usage, XFILE_USAGE_NONE);
    // The hash covers the Data Object, which starts right after the header and is the rest of
    // this file.
    const std::string bytes = ReadFile(path);
    // An ASF object starts with a 16-byte GUID followed by its 64-bit little-endian size. Only the
    // low three bytes of that size are read, which is enough for a header under 16 MiB.
    const uint64_t headerSize =
        uint8_t(bytes[16]) | (uint64_t(uint8_t(bytes[17])) << 8) | (uint64_t(uint8_t(bytes[18])) << 16);
    EXPECT_EQ(music.musicstart, headerSize);
    EXPECT_GT(music.musiclength, 0u);
    EXPECT_EQ(music.md5hash, Md5Text(bytes.substr(music.musicstart, music.musiclength)));
}

TEST_F(WmaReaderTest, FieldsFromTheHeader) {
    AsfFileBuilder builder;
    builder.FileProperties(38120000, 128015)
        .AudioStream(1, 22050)
        .ContentDescription({u"Title", u"Author", u"(c)", u"Comment", u""})
        .Extended({Text(u"WM/AlbumTitle", u"Album"), Text(u"WM/AlbumArtist", u"Album Artist"),
                   Text(u"WM/Composer", u"Composer"), Text(u"WM/Genre", u"Genre"), Text(u"WM/Year", u"1999"),
                   Dword(u"WM/TrackNumber", 11)});
    const std::string packets(777, '\x44');
    // The name "03 Name.wma" could give track 3, but track 11 from WM/TrackNumber is expected, so
    // the tag wins over the file name.
    const std::string path = Write(builder.Build(packets), "03 Name.wma");
    ASSERT_TRUE(Read(path)) << log.Dump();
    const XMusic& music = record->Music();
    EXPECT_EQ(music.name, "Title");
    EXPECT_EQ(music.artist, "Author");
    EXPECT_EQ(music.comment, "Comment");
    EXPECT_EQ(music.album, "Album");
    EXPECT_EQ(music.albumartist, "Album Artist");
    EXPECT_EQ(music.composer, "Composer");
    EXPECT_EQ(music.genre, "Genre");
    EXPECT_EQ(music.year, 1999);
    EXPECT_EQ(music.tracknumber, 11);
    EXPECT_EQ(music.stoptime, 3812u);  // Send Duration / 10000
    EXPECT_EQ(music.bitrate, 128);     // (Maximum Bitrate + 1) / 1000
    EXPECT_EQ(music.channels, 1);
    EXPECT_EQ(music.samplerate, 22050u);
    EXPECT_EQ(music.musicstart, builder.TrueHeaderSize());
    // The Data Object's own header is 50 bytes (GUID 16, size 8, file ID 16, packet count 8,
    // reserved 2). Its length is that plus the 777 packet bytes, 827 here.
    EXPECT_EQ(music.musiclength, 50 + packets.size());
    const std::string bytes = ReadFile(path);
    // The hash runs from the end of the header to the end of the file, so it includes the Data
    // Object's 50-byte header.
    EXPECT_EQ(music.md5hash, Md5Text(bytes.substr(builder.TrueHeaderSize())));
}

// Each case builds a file whose content description holds only the title "Title". It then checks
// which album and track number the reader settles on.
TEST_F(WmaReaderTest, AlbumAndTrackNumberRules) {
    struct Case {
        const char* what;
        AsfFileBuilder builder;
        const char* name;
        std::string album;
        uint16_t track;
    };
    auto base = [] {
        AsfFileBuilder b;
        b.FileProperties(20000000, 64000).AudioStream().ContentDescription({u"Title"});
        return b;
    };
    std::vector<Case> cases;
    // Without an extended content description the album falls back to the title.
    cases.push_back({"no extended description: album is the title", base(), "x.wma", "Title", 0});
    // "6/10" gives 6; the total after the slash is not taken.
    cases.push_back({"track number as text", base().Extended({Text(u"WM/TrackNumber", u"6/10")}), "x.wma", "", 6});
    cases.push_back({"track number as a number", base().Extended({Dword(u"WM/TrackNumber", 6)}), "x.wma", "", 6});
    // Type 1 is a byte array in ASF attribute terms; its single byte 6 is not used as a track
    // number.
    cases.push_back({"track number as a byte array is passed over",
                     base().Extended({{u"WM/TrackNumber", 1, "\x06", {}, {}}}), "x.wma", "", 0});
    // The boolean entry is skipped, and the later DWORD entry of the same name supplies 8.
    cases.push_back({"track number as a boolean is passed over",
                     base().Extended({{u"WM/TrackNumber", 2, Le32(1), {}, {}}, Dword(u"WM/TrackNumber", 8)}), "x.wma",
                     "", 8});
    cases.push_back({"track number of type 4 gives nothing", base().Extended({{u"WM/TrackNumber", 4, Le64(6), {}, {}}}),
                     "x.wma", "", 0});
    // With an album set and no track tag, the leading "05" of the file name becomes track 5. The
    // earlier cases use "x.wma", which has no number to take.
    cases.push_back({"track from the file name when there is an album", base().Extended({Text(u"WM/AlbumTitle", u"A")}),
                     "05 Song.wma", "A", 5});
    for (const Case& c : cases) {
        ASSERT_TRUE(Read(Write(c.builder.Build(), c.name))) << c.what << "\n" << log.Dump();
        EXPECT_EQ(record->Music().album, c.album) << c.what;
        EXPECT_EQ(record->Music().tracknumber, c.track) << c.what;
    }
}

// Each case stores one WM/Picture attribute beside an album. It then checks where the reader says
// the picture bytes lie in the file.
TEST_F(WmaReaderTest, Pictures) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg \xFF\xD9";
    const std::string png = "\x89PNG\r\n\x1A\n" + std::string(300, 'p');
    struct Case {
        const char* what;
        std::string value;
        bool front;
        std::string bytes;
    };
    // Picture type 3 is expected as the front cover and 4 as the back. The last case declares a
    // picture length five bytes longer than the value holds.
    const std::vector<Case> cases = {
        {"front jpeg", PictureValue(3, u"image/jpeg", u"", jpeg), true, jpeg},
        {"front png with a description", PictureValue(3, u"image/png", u"Cover of the album", png), true, png},
        {"back cover", PictureValue(4, u"image/jpeg", u"", jpeg), false, ""},
        {"picture longer than its value", PictureValue(3, u"image/jpeg", u"", jpeg, uint32_t(jpeg.size() + 5)), false,
         ""},
    };
    for (const Case& c : cases) {
        AsfFileBuilder builder;
        builder.FileProperties(20000000, 64000)
            .AudioStream()
            .Extended({Text(u"WM/AlbumTitle", u"A"), {u"WM/Picture", 1, c.value, {}, {}}});
        const std::string path = Write(builder.Build());
        ASSERT_TRUE(Read(path)) << c.what << "\n" << log.Dump();
        const XMusic& music = record->Music();
        // Every case, including those with no art position, marks the record as carrying WMA album
        // art.
        EXPECT_EQ(record->usage, XFILE_USAGE_WMA_ALBUM_ART) << c.what;
        const std::string bytes = ReadFile(path);
        if (!c.front) {
            EXPECT_EQ(music.albumartstartpos, 0u) << c.what;
            EXPECT_EQ(music.albumartsize, 0u) << c.what;
            continue;
        }
        // The start and size must point at exactly the image bytes inside the file.
        EXPECT_EQ(bytes.substr(music.albumartstartpos, music.albumartsize), c.bytes) << c.what;
        if (c.bytes == jpeg) {
            // 29 bytes precede the image in the value: 1 type byte, a 4-byte length, "image/jpeg"
            // with its terminator as 11 UTF-16 units (22 bytes), and the empty description's
            // 2-byte terminator.
            EXPECT_EQ(music.albumartstartpos, bytes.find(c.value) + 29) << c.what;
        }
    }
}

// Each case is a file the reader must refuse, with the reason it must report and the log lines
// that must each appear exactly once. LogLine fills the file's path into each line's %s.
TEST_F(WmaReaderTest, Refusals) {
    const std::string refused = "WMA warning. File without Audio Stream or with DRM skipped: %s";
    struct Case {
        const char* what;
        std::string bytes;
        XFileErrorReason reason;
        std::vector<std::string> lines;
    };
    // In "no duration", 9999 / 10000 gives 0 ms. "truncated file" keeps 25 bytes, fewer than the
    // 30-byte header of the ASF Header Object.
    const std::vector<Case> cases = {
        {"encryption object",
         AsfFileBuilder().FileProperties(20000000, 1).AudioStream().Object(kContentEncryptionId, "drm").Build(),
         XFILE_ERROR_DRM,
         {"WMA warning. DRM file skipped: %s", refused}},
        {"video only",
         AsfFileBuilder().FileProperties(20000000, 1).Stream(VideoMediaGuid(), 0, 0).Build(),
         XFILE_ERROR_DRM,
         {refused}},
        {"empty file", "", XFILE_ERROR_DRM, {"Cannot parse empty file %s", refused}},
        {"truncated file",
         AsfFileBuilder().FileProperties(20000000, 1).AudioStream().Build().substr(0, 25),
         XFILE_ERROR_DRM,
         {"EOF while reading asf header for %s, broken/incomplete file?", refused}},
        {"no duration",
         AsfFileBuilder().FileProperties(9999, 1).AudioStream().Build(),
         XFILE_ERROR_NO_MUSIC,
         {"WMA error. No music in file: %s"}},
        {"no file properties",
         AsfFileBuilder().AudioStream().Build(),
         XFILE_ERROR_NO_MUSIC,
         {"WMA error. No music in file: %s"}},
        {"empty data object",
         AsfFileBuilder().FileProperties(20000000, 1).AudioStream().Build(""),
         XFILE_ERROR_NO_MUSIC,
         {"Audio hash could not be computed for %s"}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so every count covers only this case's lines.
        log.Clear();
        // A copy, because the cases are const and one of them is patched before it is written.
        std::string bytes = c.bytes;
        if (std::string(c.what) == "empty data object") {
            // The Data Object claims no bytes at all: nothing to hash.
            const size_t dataAt = bytes.size() - 50;
            bytes.replace(dataAt + 16, 8, Le64(0));
        }
        const std::string path = Write(bytes);
        EXPECT_FALSE(Read(path)) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        for (const std::string& line : c.lines) {
            EXPECT_EQ(log.Count(LogLine(line, path)), 1u) << c.what << ": " << line << "\n" << log.Dump();
        }
    }

    // A path with no file behind it is refused with reason DRM, a not-found line and the same
    // refusal line.
    log.Clear();
    const std::string missing = folder / "missing.wma";
    EXPECT_FALSE(Read(missing));
    EXPECT_EQ(reason, XFILE_ERROR_DRM);
    EXPECT_EQ(log.Count("File <" + missing + "> not found"), 1u);
    EXPECT_EQ(log.Count(LogLine(refused, missing)), 1u);
}

}  // namespace
