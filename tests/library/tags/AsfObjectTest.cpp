/*
 * Checks how AsfObject reads ASF headers that AsfFileBuilder assembles byte by byte: content and
 * extended description texts, typed attribute values, file and stream properties, and the byte
 * range of an embedded picture. Each test writes the built bytes into a scratch folder, parses
 * them by path, and reads the results back through the getters. The captured log is part of what
 * is checked: failure cases expect exactly one matching warning or error line, or none. Damaged
 * lengths must not stop parsing; they leave the affected fields empty.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AsfHeaderBuilder.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"
#include "base/Trace.h"
#include "library/tags/AsfObject.h"

using namespace asftest;
using testsupport::ScratchFolder;
using tooltest::ReadFile;
using tooltest::WriteFile;

namespace {

// Wraps a UTF-8 path string in the ZynFilePath type that AsfObject::Parse takes.
ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

// The five Content Description texts in builder order; the tests read the first as title, the
// second as author and the fourth as description, and the last is empty.
const std::vector<std::u16string> kDescription = {u"Title Ünï", u"The Author", u"(c)", u"A comment", u""};

// A header with every object the readers use.
AsfFileBuilder FullHeader(const std::vector<Descriptor>& descriptors) {
    // The file properties values come back unchanged from GetSendDuration and GetMaxBitrate, and
    // the 22-byte header extension payload logs as a 46-byte object, so 24 bytes of each object
    // are its own header.
    AsfFileBuilder builder;
    builder.FileProperties(38120000, 128015)
        .Object(kHeaderExtensionId, std::string(22, '\0'))
        .AudioStream(2, 48000)
        .ContentDescription(kDescription)
        .Extended(descriptors);
    return builder;
}

class AsfObjectTest : public testsupport::LogCaptureTest {
protected:
    // Every call writes to the same default name, so a later write replaces the earlier file.
    std::string Write(const std::string& bytes, const std::string& name = "x.wma") {
        const std::string path = folder / name;
        WriteFile(path, bytes);
        return path;
    }
    bool Parse(AsfObject& asf, const std::string& bytes) { return asf.Parse(PathOf(Write(bytes))); }

    ScratchFolder folder;
};

TEST_F(AsfObjectTest, ReadsTextsAttributesAndStreamFacts) {
    const AsfFileBuilder builder = FullHeader({
        Text(u"WM/AlbumTitle", u"The Album"),
        Text(u"WM/AlbumArtist", u"Band"),
        Text(u"WM/Composer", u"Writer"),
        Text(u"WM/Genre", u"Jazz"),
        Text(u"WM/Year", u"2004-05-01"),
        Dword(u"WM/TrackNumber", 7),
    });
    // The Data Object's size is its 50-byte header plus these 1234 packet bytes.
    const std::string packets(1234, '\x33');
    AsfObject asf;
    ASSERT_TRUE(Parse(asf, builder.Build(packets))) << log.Dump();
    EXPECT_EQ(asf.GetTitle().str(), "Title Ünï");
    EXPECT_EQ(asf.GetAuthor().str(), "The Author");
    EXPECT_EQ(asf.GetDescription().str(), "A comment");
    EXPECT_EQ(asf.GetAlbum().str(), "The Album");
    EXPECT_EQ(asf.GetAlbumArtist().str(), "Band");
    EXPECT_EQ(asf.GetComposer().str(), "Writer");
    EXPECT_EQ(asf.GetGenre().str(), "Jazz");
    EXPECT_EQ(asf.GetYear(), 2004);
    EXPECT_EQ(asf.GetTrackNumber(), 7);
    EXPECT_EQ(asf.GetSendDuration(), 38120000u);
    EXPECT_EQ(asf.GetMaxBitrate(), 128015u);
    EXPECT_EQ(asf.GetChannels(), 2);
    EXPECT_EQ(asf.GetSamplesPerSecond(), 48000u);
    EXPECT_EQ(asf.GetHeaderSize(), builder.TrueHeaderSize());
    EXPECT_EQ(asf.GetDataObjectSize(), 50u + packets.size());
    AsfPicture picture;
    // No WM/Picture descriptor is present, so no picture is reported.
    EXPECT_FALSE(asf.GetPicture(picture));
    // The positions chain by object size, 0 + 104 = 104 and 104 + 46 = 150, and each object must
    // be logged exactly once.
    for (const char* found :
         {"Found ASF File Properties at position 0 size 104", "Found ASF Header Extension at position 104 size 46",
          "Found ASF Stream Properties at position 150 size 96"}) {
        EXPECT_EQ(log.Count(TRACE_DEBUG, found), 1u) << found << "\n" << log.Dump();
    }
}

TEST_F(AsfObjectTest, AttributeValueTypes) {
    struct Case {
        const char* what;
        std::vector<Descriptor> descriptors;
        std::string expected;
    };
    // The second descriptor field is the value type: 0 text, 1 byte array, 2 boolean, 3 32-bit, 4
    // 64-bit and 5 16-bit. Byte arrays and booleans are skipped and the search goes on, while a
    // 64-bit match ends it with an empty result even when a usable match follows. A 32-bit value
    // shorter than four bytes also gives nothing.
    const std::vector<Case> cases = {
        {"text", {Text(u"WM/TrackNumber", u"12/14")}, "12/14"},
        {"number", {Dword(u"WM/TrackNumber", 9)}, "9"},
        {"text up to its first zero unit", {{u"WM/TrackNumber", 0, Utf16Le(u"3") + Utf16Le(u"junk"), {}, {}}}, "3"},
        {"byte array passed over", {{u"WM/TrackNumber", 1, "\x01\x02", {}, {}}, Dword(u"WM/TrackNumber", 4)}, "4"},
        {"boolean passed over", {{u"WM/TrackNumber", 2, Le32(1), {}, {}}, Text(u"WM/TrackNumber", u"5")}, "5"},
        {"64-bit number gives nothing", {{u"WM/TrackNumber", 4, Le64(6), {}, {}}, Dword(u"WM/TrackNumber", 8)}, ""},
        {"16-bit number gives nothing", {{u"WM/TrackNumber", 5, Le16(6), {}, {}}}, ""},
        {"first of two wins", {Text(u"WM/TrackNumber", u"1"), Text(u"WM/TrackNumber", u"2")}, "1"},
        {"name must match exactly", {Text(u"WM/TrackNumberX", u"1"), Text(u"WM/Track", u"2")}, ""},
        {"name without terminator", {{u"WM/TrackNumber", 3, Le32(11), {}, {}, false}}, "11"},
        {"short number gives nothing", {{u"WM/TrackNumber", 3, Le16(6), {}, {}}}, ""},
    };
    for (const Case& c : cases) {
        AsfObject asf;
        ASSERT_TRUE(Parse(asf, AsfFileBuilder().AudioStream().Extended(c.descriptors).Build())) << c.what;
        EXPECT_EQ(asf.GetAttribute(u"WM/TrackNumber").str(), c.expected) << c.what;
    }
}

TEST_F(AsfObjectTest, LeadingNumbers) {
    // Only leading decimal digits count, after skipping leading spaces; a non-digit first gives 0,
    // and a value above the 16-bit range, as 70000, gives 0 rather than a wrapped number.
    const std::vector<std::pair<std::u16string, uint16_t>> cases = {
        {u"2004", 2004}, {u"2004-05-01", 2004}, {u" 7/12", 7}, {u"x7", 0}, {u"", 0}, {u"70000", 0}};
    for (const auto& [text, expected] : cases) {
        AsfObject asf;
        ASSERT_TRUE(Parse(
            asf,
            AsfFileBuilder().AudioStream().Extended({Text(u"WM/Year", text), Text(u"WM/TrackNumber", text)}).Build()));
        EXPECT_EQ(asf.GetYear(), expected);
        EXPECT_EQ(asf.GetTrackNumber(), expected);
    }
}

TEST_F(AsfObjectTest, AlbumFallsBackToTitleOnlyWithoutExtendedDescription) {
    AsfObject without;
    // With no Extended Content Description object, the album falls back to the title.
    ASSERT_TRUE(Parse(without, AsfFileBuilder().AudioStream().ContentDescription(kDescription).Build()));
    EXPECT_EQ(without.GetAlbum().str(), "Title Ünï");
    EXPECT_EQ(without.GetGenre().str(), "");

    // Any Extended Content Description object, even one without WM/AlbumTitle, turns the fallback
    // off.
    AsfObject withOther;
    ASSERT_TRUE(Parse(
        withOther,
        AsfFileBuilder().AudioStream().ContentDescription(kDescription).Extended({Text(u"WM/Genre", u"Pop")}).Build()));
    EXPECT_EQ(withOther.GetAlbum().str(), "");
}

TEST_F(AsfObjectTest, StreamFacts) {
    AsfObject none;
    // Without any stream object the parse fails and the stream getters stay at zero.
    ASSERT_FALSE(Parse(none, AsfFileBuilder().FileProperties(1, 1).Build()));
    EXPECT_EQ(none.GetChannels(), 0);
    EXPECT_EQ(none.GetSamplesPerSecond(), 0u);

    // A later stream replaces the earlier one: audio then video reads as not audio.
    AsfObject video;
    // The getters then give 2 and 44100, not the 1 and 22050 that the audio stream carried.
    ASSERT_FALSE(Parse(video, AsfFileBuilder().AudioStream(1, 22050).Stream(VideoMediaGuid(), 1, 1).Build()));
    EXPECT_EQ(video.GetChannels(), 2);
    EXPECT_EQ(video.GetSamplesPerSecond(), 44100u);

    AsfObject mono;
    ASSERT_TRUE(Parse(mono, AsfFileBuilder().Stream(VideoMediaGuid(), 1, 1).AudioStream(1, 22050).Build()));
    EXPECT_EQ(mono.GetChannels(), 1);
    EXPECT_EQ(mono.GetSamplesPerSecond(), 22050u);

    // Objects too small for their fields are not read.
    AsfObject small;
    // The sizes 79 and 71 are below what the file and stream properties need. Both objects are
    // skipped, so the parse fails for lack of an audio stream and the send duration and bitrate
    // stay zero.
    ASSERT_FALSE(Parse(small, AsfFileBuilder().FileProperties(5, 5, 79).Stream(AudioMediaGuid(), 2, 8000, 71).Build()));
    EXPECT_EQ(small.GetSendDuration(), 0u);
    EXPECT_EQ(small.GetMaxBitrate(), 0u);
    EXPECT_EQ(small.GetChannels(), 2);
}

TEST_F(AsfObjectTest, ParseFailures) {
    const std::string eof = "EOF while reading asf header for %s, broken/incomplete file?";
    const std::string pastEnd = "Last ASF header put past the end of object for file %s, broken/incomplete file?";
    // The size in this line differs from case to case, so the loop checks it by its fixed parts
    // rather than by the whole text.
    const std::string invalid = "Invalid size (%lld) in header for %s, broken/incomplete file?";
    const std::string good = AsfFileBuilder().AudioStream().ContentDescription(kDescription).Build();
    const uint64_t goodHeader = AsfFileBuilder().AudioStream().ContentDescription(kDescription).TrueHeaderSize();
    struct Case {
        const char* what;
        std::string bytes;
        std::string line;  // the format of the expected line, %s standing for the path
    };
    const std::vector<Case> cases = {
        {"empty file", "", "Cannot parse empty file %s"},
        {"cut inside the preamble", good.substr(0, 20), eof},
        {"cut inside the header", good.substr(0, goodHeader - 10), invalid},
        {"cut inside the first bytes of the data object", good.substr(0, goodHeader + 20), eof},
        {"header size past the file", AsfFileBuilder().AudioStream().HeaderSize(1 << 20).Build(), invalid},
        {"header size over 1 MiB",
         AsfFileBuilder().AudioStream().HeaderSize((1 << 20) + 1).Build(std::string(1 << 21, 'x')), invalid},
        {"header size above 32 bits", AsfFileBuilder().AudioStream().HeaderSize(uint64_t{1} << 32).Build(), invalid},
        {"header size below its preamble", AsfFileBuilder().AudioStream().HeaderSize(29).Build(), invalid},
        {"encryption object", AsfFileBuilder().AudioStream().Object(kContentEncryptionId, "abcd").Build(),
         "WMA warning. DRM file skipped: %s"},
        {"more objects counted than present", AsfFileBuilder().AudioStream().Count(3).Build(std::string(40, 'x')),
         pastEnd},
        {"object size 0", AsfFileBuilder().Object(0x12345678, "abc", 0).AudioStream().Build(), pastEnd},
        {"object size 23", AsfFileBuilder().Object(0x12345678, "abc", 23).AudioStream().Build(), pastEnd},
        {"object past the buffer", AsfFileBuilder().AudioStream().Object(0x12345678, "abc", 500).Build(), pastEnd},
        {"object size near 2^64", AsfFileBuilder().AudioStream().Object(0x12345678, "abc", ~uint64_t{0} - 8).Build(),
         pastEnd},
        // The last object reaches into the Data Object, leaving no room for its size.
        {"no room for the data object",
         AsfFileBuilder().AudioStream().Object(0x12345678, std::string(6, 'y'), 50).Build(), pastEnd},
        {"video only", AsfFileBuilder().Stream(VideoMediaGuid(), 0, 0).Build(), ""},
        {"no stream", AsfFileBuilder().ContentDescription(kDescription).Build(), ""},
    };
    for (const Case& c : cases) {
        log.Clear();
        const std::string path = Write(c.bytes);
        AsfObject asf;
        EXPECT_FALSE(asf.Parse(PathOf(path))) << c.what;
        if (c.line.empty()) {
            // An empty expected line means nothing at warning or error level may be logged.
            EXPECT_EQ(log.Count(TRACE_WARNING, "") + log.Count(TRACE_ERROR, ""), 0u) << c.what << "\n" << log.Dump();
            continue;
        }
        if (c.line == invalid) {
            EXPECT_EQ(log.CountContaining("in header for " + path + ", broken/incomplete file?"), 1u) << c.what << "\n"
                                                                                                      << log.Dump();
            EXPECT_EQ(log.CountContaining("Invalid size ("), 1u) << c.what;
            continue;
        }
        std::string expected = c.line;
        // Every other expected line has exactly one %s, which stands for the written path.
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(log.Count(expected), 1u) << c.what << "\n" << log.Dump();
    }

    log.Clear();
    AsfObject missing;
    // A path that does not exist fails with an error naming it in angle brackets.
    EXPECT_FALSE(missing.Parse(PathOf(folder / "missing.wma")));
    EXPECT_EQ(log.Count(TRACE_ERROR, "File <" + folder / "missing.wma" + "> not found"), 1u) << log.Dump();
}

TEST_F(AsfObjectTest, InvalidSizeLineShowsTheSize) {
    // 5000000 is above the 1 MiB limit and is printed in decimal in the warning.
    const std::string path = Write(AsfFileBuilder().AudioStream().HeaderSize(5000000).Build());
    AsfObject asf;
    EXPECT_FALSE(asf.Parse(PathOf(path)));
    EXPECT_EQ(log.Count(TRACE_WARNING, "Invalid size (5000000) in header for " + path + ", broken/incomplete file?"),
              1u)
        << log.Dump();
}

TEST_F(AsfObjectTest, ContentDescriptionLengthsPastTheObjectGiveEmptyTexts) {
    // The header ends with the Content Description, so a text past it would be read from the
    // Data Object that follows.
    AsfObject titleTooLong;
    // The lengths are byte counts for the five texts in order. A 60-byte title runs past the
    // object, so the title and the author after it are both empty.
    ASSERT_TRUE(Parse(titleTooLong, AsfFileBuilder()
                                        .AudioStream()
                                        .ContentDescription({u"T", u"A"}, std::vector<uint16_t>{60, 4, 0, 0, 0})
                                        .Build()));
    EXPECT_EQ(titleTooLong.GetTitle().str(), "");
    EXPECT_EQ(titleTooLong.GetAuthor().str(), "");

    AsfObject authorTooLong;
    // A 4-byte title holds "T" and its zero unit, so the title is read, but once the author's
    // length 0xFFFF overruns, the description after it is empty too.
    ASSERT_TRUE(Parse(authorTooLong, AsfFileBuilder()
                                         .AudioStream()
                                         .ContentDescription({u"T", u"A"}, std::vector<uint16_t>{4, 0xFFFF, 0, 0, 0})
                                         .Build()));
    EXPECT_EQ(authorTooLong.GetTitle().str(), "T");
    EXPECT_EQ(authorTooLong.GetAuthor().str(), "");
    EXPECT_EQ(authorTooLong.GetDescription().str(), "");

    AsfObject tooShort;
    // A 3-byte Content Description is too short for its length fields; the parse still succeeds
    // with an empty title.
    ASSERT_TRUE(Parse(tooShort, AsfFileBuilder().AudioStream().Object(kContentDescriptionId, "\x02\x00\x00").Build()));
    EXPECT_EQ(tooShort.GetTitle().str(), "");
}

TEST_F(AsfObjectTest, LyingDescriptorLengthsEndTheWalkAtTheObject) {
    const std::string padding = Utf16Le(u"padding");
    struct Case {
        const char* what;
        std::vector<Descriptor> descriptors;
        std::optional<uint16_t> count;
    };
    // In each case WM/Genre is never reached: the first case names it with a false name length,
    // and the other two put it after a lying length or behind a count of 40 that the object does
    // not hold.
    const std::vector<Case> cases = {
        {"name length past the object", {{u"WM/Genre", 0, Utf16Le(u"Pop"), uint16_t(200), {}}}, {}},
        {"value length past the object",
         {{u"WM/Other", 0, padding, {}, uint16_t(padding.size() + 20)}, Text(u"WM/Genre", u"Pop")},
         {}},
        {"more descriptors counted than present", {Text(u"WM/Other", u"x")}, uint16_t(40)},
    };
    for (const Case& c : cases) {
        log.Clear();
        AsfObject asf;
        ASSERT_TRUE(Parse(asf, AsfFileBuilder().AudioStream().Extended(c.descriptors, c.count).Build())) << c.what;
        EXPECT_EQ(asf.GetGenre().str(), "") << c.what;
        // Each lie must trip the position check exactly once, and the parse must still succeed.
        EXPECT_EQ(log.AssertionCount("position <= _end"), 1u) << c.what << "\n" << log.Dump();
        AsfPicture picture;
        EXPECT_FALSE(asf.GetPicture(picture)) << c.what;
    }
}

TEST_F(AsfObjectTest, PicturePositionFromTheParsedTexts) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg bytes \xFF\xD9";
    const std::string png = "\x89PNG\r\n\x1A\n png bytes";
    struct Case {
        const char* what;
        std::string value;
        uint8_t type;
        bool fits;
        std::string bytes;
        int offsetInValue;  // -1: not checked
    };
    // The offset in a value is 1 type byte, a 4-byte length, the UTF-16 MIME type with its zero
    // unit, and the UTF-16 description with its zero unit. For "image/jpeg" with no description
    // that is 1 + 4 + 22 + 2 = 29; for "image/png" with "Front" it is 5 + 20 + 12 = 37.
    const std::vector<Case> cases = {
        {"front jpeg, no description", PictureValue(3, u"image/jpeg", u"", jpeg), 3, true, jpeg, 29},
        {"front png with a description", PictureValue(3, u"image/png", u"Front", png), 3, true, png, 5 + 20 + 12},
        {"back cover", PictureValue(4, u"image/jpeg", u"", jpeg), 4, true, jpeg, 29},
        {"picture longer than its value", PictureValue(3, u"image/jpeg", u"", jpeg, uint32_t(jpeg.size() + 1)), 3,
         false, "", -1},
        {"length near 2^32", PictureValue(3, u"image/jpeg", u"", jpeg, 0xFFFFFFF0u), 3, false, "", -1},
        {"MIME type without terminator", std::string("\x03", 1) + Le32(4) + Utf16Le(u"image/png", false), 3, false, "",
         -1},
        {"type byte only", std::string("\x03", 1), 3, false, "", -1},
    };
    // WM/Genre comes first so the picture is found after walking past another descriptor.
    for (const Case& c : cases) {
        const std::string path = Write(AsfFileBuilder()
                                           .AudioStream()
                                           .Extended({Text(u"WM/Genre", u"Pop"), {u"WM/Picture", 1, c.value, {}, {}}})
                                           .Build());
        AsfObject asf;
        ASSERT_TRUE(asf.Parse(PathOf(path))) << c.what;
        AsfPicture picture;
        // GetPicture succeeds even when the data does not fit; only the data pointer, position and
        // size show that.
        ASSERT_TRUE(asf.GetPicture(picture)) << c.what;
        EXPECT_EQ(picture.type, c.type) << c.what;
        // Starting at 99 shows that GetPicturePosAndSize writes 0 into both when there is no
        // usable front cover.
        uint32_t position = 99;
        uint32_t size = 99;
        const bool front = asf.GetPicturePosAndSize(position, size);
        std::string cover;
        EXPECT_EQ(asf.GetFrontCoverPicture(cover), c.fits && c.type == 3) << c.what;
        // A back cover, type 4, still has a position, but the front cover getters treat it as
        // absent.
        if (!c.fits || c.type != 3) {
            EXPECT_FALSE(front) << c.what;
            EXPECT_EQ(position, 0u) << c.what;
            EXPECT_EQ(size, 0u) << c.what;
            EXPECT_EQ(cover, "") << c.what;
        }
        if (!c.fits) {
            EXPECT_EQ(picture.data, nullptr) << c.what;
            continue;
        }
        // The bytes at the position, read from the file, are the picture.
        EXPECT_EQ(ReadFile(path).substr(picture.position, picture.size), c.bytes) << c.what;
        const std::string file = ReadFile(path);
        // The value is located in the whole file, so picture.position must be an offset from the
        // start of the file, not from the header.
        const size_t valueAt = file.find(c.value);
        ASSERT_NE(valueAt, std::string::npos);
        EXPECT_EQ(picture.position, valueAt + c.offsetInValue) << c.what;
        if (c.type == 3) {
            EXPECT_TRUE(front) << c.what;
            EXPECT_EQ(position, picture.position) << c.what;
            EXPECT_EQ(size, c.bytes.size()) << c.what;
            EXPECT_EQ(cover, c.bytes) << c.what;
        }
    }
}

TEST_F(AsfObjectTest, PictureOfAnotherTypeThanByteArrayIsNoPicture) {
    AsfObject asf;
    // The first WM/Picture is text typed, and it hides the byte array that follows it.
    ASSERT_TRUE(Parse(asf, AsfFileBuilder()
                               .AudioStream()
                               .Extended({Text(u"WM/Picture", u"x"),
                                          {u"WM/Picture", 1, PictureValue(3, u"image/jpeg", u"", "x"), {}, {}}})
                               .Build()));
    AsfPicture picture;
    EXPECT_FALSE(asf.GetPicture(picture));
}

}  // namespace
