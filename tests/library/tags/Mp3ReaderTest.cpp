/*
 * Tests the MP3 reader by building ID3v2 tags (versions 2.2, 2.3 and 2.4) and ID3v1 trailers in
 * memory, joining them to generated MPEG audio, and writing the result to a scratch file. Each
 * test then runs MediaFileParser::ParseMp3 on that file and checks the XMusic fields, the hashed
 * audio range, the album-art position and the captured log lines. The fixture's Parse replaces the
 * file, the record and the reason on every call, so one test can parse many inputs in turn, and
 * Music() always shows the last one. A few tests call Mp3Rules, Id3v2Walker or HashMusicRange
 * directly, and two run external tagging tools to write real-world tags.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Id3TagBuilder.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/tags/Id3v2Walker.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/Mp3Rules.h"

using namespace mediatest;
using testsupport::ScratchFolder;

namespace {

// The 2.2 name of a frame.
std::string V22(const std::string& id) {
    // Maps 2.3/2.4 four-letter frame ids to their three-letter 2.2 names. It covers every id the
    // frame table uses, so each table case can run unchanged under 2.2.
    static const std::map<std::string, std::string> map = {
        {"TIT2", "TT2"}, {"TALB", "TAL"}, {"TPE1", "TP1"}, {"TPE2", "TP2"}, {"TPE3", "TP3"}, {"TCOM", "TCM"},
        {"TCON", "TCO"}, {"TYER", "TYE"}, {"TRCK", "TRK"}, {"TPOS", "TPA"}, {"TBPM", "TBP"}, {"TCMP", "TCP"}};
    auto found = map.find(id);
    // An id not in the map is returned as it is; for example, V22("TDRC") gives "TDRC".
    return found == map.end() ? id : found->second;
}

// The refusal of a file without readable MP3 audio: a warning, in words.
std::string NoMp3Audio(const std::string& path) {
    // The warning is built from the same path that Parse wrote, so tests can count this exact line
    // in the log.
    return path + " is not uploaded: no MP3 audio can be read in it (the file is damaged or is not an MP3)";
}

// LogCaptureTest supplies the `log` member that the tests count, clear and dump.
class Mp3ReaderTest : public testsupport::LogCaptureTest {
protected:
    // Writes the bytes as a file of the name and reads it.
    bool Parse(const std::string& bytes, const std::string& name = "song.mp3") {
        // Replacing path also moves every expected log line and every ReadBytes(path) check to the
        // newest file.
        path = folder / name;
        WriteBytes(path, bytes);
        // A fresh record on each call keeps fields from an earlier parse from leaking into the
        // next checks.
        xfile = std::make_unique<XFile>();
        ScannedRecord(*xfile, path, FILETYPE_MP3);
        // The cast sets a sentinel before the call, so a check of `reason` cannot pass on a value
        // left over from an earlier Parse.
        reason = static_cast<XFileErrorReason>(-1);
        // Returns the parser's verdict; the fields it filled are then read through Music().
        return MediaFileParser::ParseMp3(*xfile, PathOf(path), reason);
    }
    // Valid only after Parse has created xfile; before that the pointer is null.
    const XMusic& Music() const { return xfile->Music(); }

    ScratchFolder folder;
    std::string path;
    std::unique_ptr<XFile> xfile;
    XFileErrorReason reason{};
    // Shared untagged audio that the tests place after tags and before ID3v1 trailers; its length
    // shows up later as the 3030 ms stoptime.
    const std::string audio = LameMp3(3.0);
};

// What a frame set must give; the same for 2.2, 2.3 and 2.4.
struct FrameCase {
    // Label that SCOPED_TRACE shows when a case fails.
    const char* what;
    std::vector<std::pair<std::string, std::string>> texts;     // frame id (2.3 name), Latin-1 text
    std::vector<std::pair<std::string, std::string>> comments;  // description, text
    // Only the fields listed here are checked; any field left out of a case is not compared.
    std::map<std::string, std::string> expected;                // field name -> value
};

// Turns a field into a string so the table can hold every expectation as text. Numbers go through
// to_string; track and disc become "number/count", so a TRCK of "3" reads "3/0". An unknown name
// gives "?", so a misspelt key in a case fails instead of passing.
std::string Field(const XMusic& m, const std::string& name) {
    if (name == "name")
        return m.name;
    if (name == "album")
        return m.album;
    if (name == "artist")
        return m.artist;
    if (name == "albumartist")
        return m.albumartist;
    if (name == "composer")
        return m.composer;
    if (name == "comment")
        return m.comment;
    if (name == "genre")
        return m.genre;
    if (name == "year")
        return std::to_string(m.year);
    if (name == "track")
        return std::to_string(m.tracknumber) + "/" + std::to_string(m.trackcount);
    if (name == "disc")
        return std::to_string(m.discnumber) + "/" + std::to_string(m.disccount);
    if (name == "bpm")
        return std::to_string(m.bpm);
    if (name == "compilation")
        return std::to_string(m.compilation);
    return "?";
}

const std::vector<FrameCase>& FrameCases() {
    // The cases show the artist order: TPE1 comes first, then the band (TPE2), then the conductor
    // (TPE3) ahead of the composer (TCOM). An empty TPE1 is passed over. Negative numbers become 0
    // while their counts stay, so "-4/9" reads "0/9". Among comments, the one described "COMM"
    // wins over an empty description, and iTunNORM and iTunSMPB comments are never taken.
    static const std::vector<FrameCase> cases = {
        {"every text frame",
         {{"TIT2", "Title"},
          {"TALB", "Album"},
          {"TPE1", "Lead"},
          {"TPE2", "Band"},
          {"TCOM", "Writer"},
          {"TCON", "Jazz"},
          {"TYER", "1999"},
          {"TRCK", "3/12"},
          {"TPOS", "2/3"},
          {"TBPM", "128"}},
         {},
         {{"name", "Title"},
          {"album", "Album"},
          {"artist", "Lead"},
          {"albumartist", "Band"},
          {"composer", "Writer"},
          {"genre", "Jazz"},
          {"year", "1999"},
          {"track", "3/12"},
          {"disc", "2/3"},
          {"bpm", "128"},
          {"compilation", "0"}}},
        {"band alone fills artist and album artist",
         {{"TPE2", "Band"}},
         {},
         {{"artist", "Band"}, {"albumartist", "Band"}}},
        {"conductor before composer",
         {{"TPE3", "Conductor"}, {"TCOM", "Writer"}},
         {},
         {{"artist", "Conductor"}, {"composer", "Writer"}, {"albumartist", ""}}},
        {"composer as the last artist", {{"TCOM", "Writer"}}, {}, {{"artist", "Writer"}}},
        {"an empty lead artist is not taken", {{"TPE1", ""}, {"TPE2", "Band"}}, {}, {{"artist", ""}}},
        {"track without a count", {{"TRCK", "3"}, {"TPOS", "1"}}, {}, {{"track", "3/0"}, {"disc", "1/0"}}},
        {"negative numbers are not kept",
         {{"TRCK", "-4/9"}, {"TBPM", "-1"}, {"TYER", "-5"}},
         {},
         {{"track", "0/9"}, {"bpm", "0"}, {"year", "0"}}},
        {"numeric genre", {{"TCON", "(17)"}}, {}, {{"genre", "Rock"}}},
        {"compilation present", {{"TCMP", "1"}}, {}, {{"compilation", "1"}}},
        {"compilation 0", {{"TCMP", "0"}}, {}, {{"compilation", "0"}}},
        {"comment described COMM wins", {}, {{"", "plain"}, {"COMM", "described"}}, {{"comment", "described"}}},
        {"comment with an empty description", {}, {{"iTunNORM", " 0000"}, {"", "plain"}}, {{"comment", "plain"}}},
        {"technical comments stay out", {}, {{"iTunNORM", " 0000"}, {"iTunSMPB", " 1"}}, {{"comment", ""}}},
    };
    return cases;
}

// The parameter is the ID3v2 minor version: 2, 3 or 4.
class Mp3FrameTableTest : public Mp3ReaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(Mp3FrameTableTest, GivesTheSameFieldsInEveryVersion) {
    const int version = GetParam();
    for (const FrameCase& c : FrameCases()) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh builder, so frames from one case never reach the next.
        Id3TagBuilder tag(version);
        for (const auto& [id, text] : c.texts) {
            // Under 2.2 the ids are turned into three-letter names; the texts and expectations
            // stay the same.
            tag.Text(version == 2 ? V22(id) : id, text);
        }
        for (const auto& [description, text] : c.comments) {
            // Comments are added in the listed order, which is the order the comment-choice cases
            // depend on.
            tag.Comment(description, text);
        }
        // The 64 bytes of padding after the frames check that the reader stops at the padding.
        ASSERT_TRUE(Parse(tag.Padding(64).Build() + audio)) << log.Dump();
        for (const auto& [field, value] : c.expected) {
            EXPECT_EQ(Field(Music(), field), value) << field;
        }
        // Cases that do not list a title check that the reader falls back to the file name,
        // song.mp3.
        EXPECT_EQ(Music().name.empty() ? "" : Music().name,
                  c.expected.count("name") ? c.expected.at("name") : std::string("song.mp3"));
    }
}

// The suffix gives the test names v2_2, v2_3 and v2_4.
INSTANTIATE_TEST_SUITE_P(Versions, Mp3FrameTableTest, ::testing::Values(2, 3, 4),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

// Shows the year order across three parses: "2004-05-01" in TDRC alone gives 2004; a non-empty
// TYER of 1999 beats TDRC; an empty TYER gives way to TDRC again.
TEST_F(Mp3ReaderTest, YearFromTheRecordingTimeWhenThereIsNoYearFrame) {
    for (int version : {3, 4}) {  // 2.2 has no recording-time frame
        ASSERT_TRUE(Parse(Id3TagBuilder(version).Text("TDRC", "2004-05-01").Build() + audio)) << log.Dump();
        EXPECT_EQ(Music().year, 2004) << version;
        ASSERT_TRUE(Parse(Id3TagBuilder(version).Text("TYER", "1999").Text("TDRC", "2004").Build() + audio));
        EXPECT_EQ(Music().year, 1999) << version;
        ASSERT_TRUE(Parse(Id3TagBuilder(version).Text("TYER", "").Text("TDRC", "2004").Build() + audio));
        EXPECT_EQ(Music().year, 2004) << version;
    }
}

// An empty ID3v2 year gives way to the ID3v1 year, as an empty title gives way to the ID3v1 title.
TEST_F(Mp3ReaderTest, EmptyYearFramesFallBackToId3v1) {
    // The arguments are title, artist, album, year, track number and numeric genre; the later mono
    // test reads track 5 and genre "Rock" from them.
    const std::string trailer = Id3v1Tag("V1 Title", "V1 Artist", "V1 Album", "1987", 5, 17);
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        Id3TagBuilder tag(version);
        // Title and year frames are present but empty; 2.4 also gets an empty TDRC, so that no v2
        // source of a year is left.
        tag.Text(version == 2 ? "TT2" : "TIT2", "").Text(version == 2 ? "TYE" : "TYER", "");
        if (version == 4) {
            tag.Text("TDRC", "");
        }
        ASSERT_TRUE(Parse(tag.Build() + audio + trailer)) << log.Dump();
        EXPECT_EQ(Music().name, "V1 Title");
        EXPECT_EQ(Music().year, 1987);
        // A non-empty v2 year (2010) wins over the trailer's 1987.
        ASSERT_TRUE(
            Parse(Id3TagBuilder(version).Text(version == 2 ? "TYE" : "TYER", "2010").Build() + audio + trailer));
        EXPECT_EQ(Music().year, 2010);
    }
}

TEST(Mp3GenreRule, NumbersNamesAndRests) {
    // A bare number or "(n)" becomes its genre name. An out-of-table "(200)" followed by a
    // refinement of two or more characters gives the refinement, while "(200)X" stays as it is.
    // Unclosed or empty parentheses, out-of-range numbers and an overflowing number all come back
    // unchanged. "141" shows that a name is returned exactly as the table holds it, trailing space
    // included.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"17", "Rock"},
        {"(17)", "Rock"},
        {"(0)", "Blues"},
        {"(147)", "Synthpop"},
        {"141", "Christian Rock "},
        {"(200)Two Words", "Two Words"},
        {"(200)X", "(200)X"},
        {"(200)", "(200)"},
        {"200", "200"},
        {"Plain Name", "Plain Name"},
        {"(255)x", "(255)x"},
        {"(255)Longer", "(255)Longer"},
        {"(17", "(17"},
        {"()Rest", "()Rest"},
        {"99999999999999999999", "99999999999999999999"},
        {"", ""},
    };
    for (const auto& [text, genre] : cases) {
        EXPECT_EQ(Mp3Rules::GenreOfContentType(text), genre) << text;
    }
}

TEST_F(Mp3ReaderTest, TextEncodingsOfVersion24) {
    // The title mixes a Latin-1 letter, a character from the Basic Multilingual Plane and one
    // beyond it, which takes a surrogate pair in UTF-16. Each form must come back as the same
    // UTF-8 string.
    const std::string title = "Tïtle ☃ 𝄞";
    for (Enc enc : {Enc::Utf16LE, Enc::Utf16BE, Enc::Utf16BENoBom, Enc::Utf8}) {
        ASSERT_TRUE(Parse(Id3TagBuilder(4).Text("TIT2", title, enc).Build() + audio)) << log.Dump();
        EXPECT_EQ(Music().name, title) << static_cast<int>(enc);
    }
    // Latin-1 can hold only the first word, so this run uses a shorter title.
    ASSERT_TRUE(Parse(Id3TagBuilder(4).Text("TIT2", "Tïtle", Enc::Latin1).Build() + audio));
    EXPECT_EQ(Music().name, "Tïtle");
}

TEST_F(Mp3ReaderTest, TextEncodingsOfVersion23) {
    // 2.3 allows only UTF-16 with a BOM and Latin-1, and this title stays inside the Basic
    // Multilingual Plane.
    const std::string title = "Tïtle ☃";
    for (Enc enc : {Enc::Utf16LE, Enc::Utf16BE}) {
        ASSERT_TRUE(Parse(Id3TagBuilder(3).Text("TIT2", title, enc).Text("TALB", "Älbum", enc).Build() + audio))
            << log.Dump();
        EXPECT_EQ(Music().name, title) << static_cast<int>(enc);
        EXPECT_EQ(Music().album, "Älbum");
    }
    ASSERT_TRUE(Parse(Id3TagBuilder(3).Text("TIT2", "Tïtle", Enc::Latin1).Build() + audio));
    EXPECT_EQ(Music().name, "Tïtle");
}

TEST_F(Mp3ReaderTest, AListGivesItsFirstValue) {
    // Encoding byte 3 (UTF-8 in 2.4) with NUL-separated values: only the value before the first
    // NUL is kept. The UTF-16 case below checks the same rule.
    ASSERT_TRUE(Parse(Id3TagBuilder(4).RawEncodingText("TPE1", 3, std::string("One\0Two", 7)).Build() + audio));
    EXPECT_EQ(Music().artist, "One");
    ASSERT_TRUE(Parse(Id3TagBuilder(4).Text("TPE1", std::string("Uno\0Dos", 7), Enc::Utf16LE).Build() + audio));
    EXPECT_EQ(Music().artist, "Uno");
}

TEST_F(Mp3ReaderTest, UnknownEncodingLogsAndEmptiesTheText) {
    // Encoding byte 7 matches no known encoding: the error is logged once, TALB reads as empty,
    // and the TPE1 frame after it is still read.
    ASSERT_TRUE(Parse(Id3TagBuilder(4).RawEncodingText("TALB", 7, "Album").Text("TPE1", "Artist").Build() + audio));
    EXPECT_EQ(log.Count(TRACE_ERROR, "Encoding Unknown!!! (7)"), 1u) << log.Dump();
    EXPECT_EQ(Music().album, "");
    EXPECT_EQ(Music().artist, "Artist");
}

TEST_F(Mp3ReaderTest, InvalidUtf8GivesAnEmptyText) {
    // The text is not valid UTF-8, so it is emptied and the title falls back to the file name.
    ASSERT_TRUE(Parse(Id3TagBuilder(4).RawEncodingText("TIT2", 3, "bad\xC3(").Build() + audio));
    EXPECT_EQ(Music().name, "song.mp3");
}

TEST_F(Mp3ReaderTest, ExtendedHeaderUnsynchronisationAndDataLengthIndicator) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        // The extended header must be skipped in both versions for the first frame to be found.
        ASSERT_TRUE(Parse(Id3TagBuilder(version).ExtendedHeader().Text("TIT2", "Behind the extension").Build() + audio))
            << log.Dump();
        EXPECT_EQ(Music().name, "Behind the extension");
    }
    // A whole 2.3 tag unsynchronised: the title holds bytes 0xFF that the scheme protects.
    ASSERT_TRUE(Parse(Id3TagBuilder(3).Unsynchronised().Text("TIT2", "ÿÿ title ÿ").Build() + audio)) << log.Dump();
    EXPECT_EQ(Music().name, "ÿÿ title ÿ");
    // 2.4 frames unsynchronised one by one, with a data-length indicator and a grouping byte.
    Id3Frame frame{"TIT2", std::string(1, '\0') + "\xFF\xFF x"};
    frame.unsynchronise = true;
    // Grouping (0x40) and data-length indicator (0x01); the prefix holds the group byte first and
    // then the synchsafe length of frame.body.
    frame.formatFlags = 0x40 | 0x01;
    frame.prefix = std::string(1, '\x07') + Synchsafe(static_cast<uint32_t>(frame.body.size()));
    ASSERT_TRUE(Parse(Id3TagBuilder(4).Add(frame).Build() + audio)) << log.Dump();
    EXPECT_EQ(Music().name, "ÿÿ x");
    // A compressed 2.3 frame and a compressed 2.4 frame.
    for (int version : {3, 4}) {
        // 300 bytes after a Latin-1 encoding byte, compressed by the builder; the reader must
        // inflate them to get the album back.
        Id3Frame packed{"TALB", std::string(1, '\0') + std::string(300, 'a')};
        packed.compress = true;
        ASSERT_TRUE(Parse(Id3TagBuilder(version).Add(packed).Build() + audio)) << log.Dump();
        EXPECT_EQ(Music().album, std::string(300, 'a')) << version;
    }
}

TEST_F(Mp3ReaderTest, EncryptedFramesAreSkipped) {
    for (int version : {3, 4}) {
        Id3Frame secret{"TALB", std::string(1, '\0') + "cipher"};
        // The encryption flag sits at different bits in 2.3 (0x40) and 2.4 (0x04); the prefix
        // carries the method byte. The encrypted album is dropped, and the plain title after it is
        // still read.
        secret.formatFlags = version == 3 ? 0x40 : 0x04;
        secret.prefix = std::string(1, '\x80');  // the encryption method
        ASSERT_TRUE(Parse(Id3TagBuilder(version).Add(secret).Text("TIT2", "Plain").Build() + audio)) << log.Dump();
        EXPECT_EQ(Music().name, "Plain") << version;
        EXPECT_EQ(Music().album, "") << version;
    }
}

TEST_F(Mp3ReaderTest, StoreFrames) {
    // Private frames with store owners: a non-empty store id marks a purchased file, md5hash takes
    // the store id's data and labelcode the label frame. musicstart and musiclength stay 0, so no
    // audio range is recorded.
    ASSERT_TRUE(Parse(Id3TagBuilder(3)
                          .Private("Vantor/StoreId", "Tstore123")
                          .Private("Vantor/PromoId", "Ppromo")
                          .Private("Vantor/StoreLabelCode", "LBL-1")
                          .Build() +
                      audio))
        << log.Dump();
    EXPECT_EQ(Music().storeType, XFILE_STORE_PURCHASED_FILE);
    EXPECT_EQ(Music().md5hash, "Tstore123");
    EXPECT_EQ(Music().labelcode, "LBL-1");
    EXPECT_EQ(Music().musicstart, 0u);
    EXPECT_EQ(Music().musiclength, 0u);

    for (int version : {3, 4}) {
        // An empty store id with a promo id marks a promo file, with md5hash taken from the promo
        // data; the label is absent.
        ASSERT_TRUE(Parse(
            Id3TagBuilder(version).Private("Vantor/StoreId", "").Private("Vantor/PromoId", "Ppromo").Build() + audio));
        EXPECT_EQ(Music().storeType, XFILE_STORE_PROMO_FILE) << version;
        EXPECT_EQ(Music().md5hash, "Ppromo");
        EXPECT_EQ(Music().labelcode, "");
    }

    // An owner that only starts like a store owner is not one.
    const std::string tag = Id3TagBuilder(3).Private("Vantor/StoreIdX", "no").Padding(100).Build();
    const std::string trailer = Id3v1Tag("T", "A", "B", "2001", 4, 17);
    const std::string bytes = tag + audio + trailer;
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(Music().storeType, XFILE_NOT_STORE_FILE);
    EXPECT_EQ(Music().musicstart, tag.size());
    EXPECT_EQ(Music().musiclength, audio.size());
    EXPECT_EQ(Music().md5hash.size(), 22u);
    // Md5Base64 takes start and end offsets into bytes; bytes.size() - 128 cuts off the trailer.
    EXPECT_EQ(Music().md5hash, Md5Base64(bytes, tag.size(), bytes.size() - 128));
}

TEST_F(Mp3ReaderTest, UntaggedAudioIsHashedWholeAndNamedAfterItsFile) {
    ASSERT_TRUE(Parse(audio, "07 Untagged.mp3")) << log.Dump();
    EXPECT_EQ(Music().name, "07 Untagged.mp3");
    // The leading "07" of the file name is not taken as a track number.
    EXPECT_EQ(Music().tracknumber, 0) << "no album, so no number from the name";
    EXPECT_EQ(Music().musicstart, 0u);
    EXPECT_EQ(Music().musiclength, audio.size());
    // With no tags, the whole file is the range, from 0 to its size.
    EXPECT_EQ(Music().md5hash, Md5Base64(audio, 0, audio.size()));
    // lame's Info frame counts 116 frames of 1152 samples: 3030 ms at 44100 Hz.
    EXPECT_EQ(Music().stoptime, 3030u);
    EXPECT_EQ(Music().time, 3030u);
    EXPECT_EQ(Music().bitrate, 128);
    EXPECT_EQ(Music().samplerate, 44100u);
    EXPECT_EQ(Music().channels, 2);
    EXPECT_EQ(Music().transcodingtype, XFILE_TRANSCODING_EXPECTED);
    // No picture was read, so no album-art usage is set.
    EXPECT_EQ(xfile->usage, XFILE_USAGE_NONE);
    // The record was scanned as MP3, so the type assertion never fires.
    EXPECT_EQ(log.AssertionCount("xfile.fileType == FILETYPE_MP3"), 0u);
}

TEST_F(Mp3ReaderTest, MonoAudioAndAnId3v1Tag) {
    // LameMp3(2.0, 1) gives a single-channel file, checked through the channels field.
    const std::string mono = LameMp3(2.0, 1);
    ASSERT_TRUE(Parse(mono + Id3v1Tag("Old Title", "Old Artist", "Old Album", "1987", 5, 17))) << log.Dump();
    EXPECT_EQ(Music().channels, 1);
    EXPECT_EQ(Music().name, "Old Title");
    EXPECT_EQ(Music().artist, "Old Artist");
    EXPECT_EQ(Music().album, "Old Album");
    EXPECT_EQ(Music().year, 1987);
    EXPECT_EQ(Music().tracknumber, 5);
    EXPECT_EQ(Music().genre, "Rock");
    // The trailer's 128 bytes are left out of the audio length.
    EXPECT_EQ(Music().musiclength, mono.size());
}

TEST_F(Mp3ReaderTest, WrongTypeLogsTheAssertionAndStillReads) {
    path = folder / "x.mp3";
    WriteBytes(path, audio);
    XFile record;
    // The record is typed WAV although it holds MP3 audio.
    ScannedRecord(record, path, FILETYPE_WAV);
    XFileErrorReason why{};
    EXPECT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), why));
    // The mismatch is logged once as an assertion, yet the parse still succeeds.
    EXPECT_EQ(log.AssertionCount("xfile.fileType == FILETYPE_MP3"), 1u);
}

TEST_F(Mp3ReaderTest, PicturesAndTheirPositions) {
    const std::string front(3000, 'F'), back(2000, 'B'), other(1000, 'O');
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        // Type 3 (front) is chosen even though type 4 (back) comes first. albumartstartpos is an
        // offset into the file where the raw picture bytes begin.
        std::string tag = Id3TagBuilder(version).Picture(4, back).Picture(3, front).Build();
        ASSERT_TRUE(Parse(tag + audio)) << log.Dump();
        EXPECT_EQ(xfile->usage, XFILE_USAGE_ID3_ALBUM_ART);
        ASSERT_EQ(Music().albumartsize, front.size());
        std::string bytes = ReadBytes(path);
        EXPECT_EQ(bytes.substr(Music().albumartstartpos, Music().albumartsize), front);

        // A type-0 picture is chosen before the back cover, whatever their order.
        ASSERT_TRUE(Parse(Id3TagBuilder(version).Picture(4, back).Picture(0, other).Build() + audio));
        EXPECT_EQ(Music().albumartsize, other.size()) << "other comes before the back cover";

        // When only a back cover exists it is used, and the position must skip its description
        // text.
        ASSERT_TRUE(Parse(Id3TagBuilder(version).Picture(4, back, "described").Build() + audio));
        ASSERT_EQ(Music().albumartsize, back.size());
        EXPECT_EQ(ReadBytes(path).substr(Music().albumartstartpos, back.size()), back);
    }
}

// The bytes of each picture as the album-art reader takes them, straight or compressed.
TEST_F(Mp3ReaderTest, PictureBytesInMemory) {
    const std::string front(3000, 'F'), back(2000, 'B');
    // The body of a type-4 picture, compressed so the walker has to inflate it in memory.
    Id3Frame packed{"APIC", Id3TagBuilder::PictureBody(3, 4, back)};
    packed.compress = true;
    // Reads the whole buffer as a tag and returns the bytes of the picture of exactly that type,
    // or an empty string when none matches.
    const auto read = [&](std::string bytes, uint8_t type) {
        Id3v2Walker walker;
        EXPECT_EQ(walker.Read(bytes.data(), bytes.size(), bytes.size(), "mem"), Id3v2Walker::Result::Ok);
        Id3v2Walker::Picture picture;
        return walker.FindPicture(type, picture) ? std::string(picture.data, picture.size) : std::string();
    };
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        const std::string bytes = Id3TagBuilder(version).Picture(4, back).Picture(3, front).Build() + audio;
        EXPECT_EQ(read(bytes, 3), front);
        EXPECT_EQ(read(bytes, 4), back);
        // No type-0 picture exists, so none is returned, showing that FindPicture does not fall
        // back to another type.
        EXPECT_EQ(read(bytes, 0), "");
    }
    for (int version : {3, 4}) {
        // The compressed back cover comes back inflated in both 2.3 and 2.4.
        EXPECT_EQ(read(Id3TagBuilder(version).Add(packed).Build() + audio, 4), back) << version;
    }
}

TEST_F(Mp3ReaderTest, PictureBehindADataLengthIndicatorAndAGroupingByte) {
    const std::string picture(5000, 'P');
    Id3Frame frame{"APIC", Id3TagBuilder::PictureBody(4, 3, picture, "desc", Enc::Utf16LE)};
    // The group byte and the data-length indicator sit between the frame header and the picture
    // body; the extended header moves everything further in. The position must account for all of
    // these.
    frame.formatFlags = 0x40 | 0x01;
    frame.prefix = std::string(1, '\x01') + Synchsafe(static_cast<uint32_t>(frame.body.size()));
    ASSERT_TRUE(Parse(Id3TagBuilder(4).ExtendedHeader().Add(frame).Build() + audio)) << log.Dump();
    ASSERT_EQ(Music().albumartsize, picture.size());
    EXPECT_EQ(ReadBytes(path).substr(Music().albumartstartpos, picture.size()), picture);
}

TEST_F(Mp3ReaderTest, PicturesThatDoNotStandInTheFileHaveNoPosition) {
    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(500, 'J');
    // Inside a tag unsynchronised as a whole, the picture is flagged as album art but gets neither
    // a position nor a size.
    ASSERT_TRUE(Parse(Id3TagBuilder(3).Unsynchronised().Picture(3, picture).Build() + audio)) << log.Dump();
    EXPECT_EQ(xfile->usage, XFILE_USAGE_ID3_ALBUM_ART);
    EXPECT_EQ(Music().albumartstartpos, 0u);
    EXPECT_EQ(Music().albumartsize, 0u);

    Id3Frame unsynchronised{"APIC", Id3TagBuilder::PictureBody(4, 3, picture)};
    unsynchronised.unsynchronise = true;
    Id3Frame compressed{"APIC", Id3TagBuilder::PictureBody(4, 3, picture)};
    compressed.compress = true;
    // Unsynchronised or compressed 2.4 frames report the picture's size but a position of 0, since
    // their bytes do not stand as they are in the file.
    for (const Id3Frame& frame : {unsynchronised, compressed}) {
        ASSERT_TRUE(Parse(Id3TagBuilder(4).Add(frame).Build() + audio)) << log.Dump();
        EXPECT_EQ(xfile->usage, XFILE_USAGE_ID3_ALBUM_ART);
        EXPECT_EQ(Music().albumartstartpos, 0u);
        EXPECT_EQ(Music().albumartsize, picture.size());
    }
}

TEST_F(Mp3ReaderTest, TagsWrittenByTheTaggingTool) {
    path = folder / "04 tool.mp3";
    WriteBytes(path, audio);
    // The tool writes an ID3v1 tag as well, which the length check below shows by leaving out 128
    // bytes; genre 17 reads back as "Rock".
    ASSERT_TRUE(mediatest::Run(
        "id3v2 -t 'Tool Title' -a 'Tool Artist' -A 'Tool Album' -T 4/9 -g 17 -y 2003 -c 'A note' " + Quoted(path)));
    XFile record;
    ScannedRecord(record, path, FILETYPE_MP3);
    XFileErrorReason why{};
    ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), why)) << log.Dump();
    const XMusic& m = record.Music();
    EXPECT_EQ(m.name, "Tool Title");
    EXPECT_EQ(m.artist, "Tool Artist");
    EXPECT_EQ(m.album, "Tool Album");
    EXPECT_EQ(m.tracknumber, 4);
    EXPECT_EQ(m.trackcount, 9);
    EXPECT_EQ(m.genre, "Rock");
    EXPECT_EQ(m.year, 2003);
    EXPECT_EQ(m.comment, "A note");
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(m.musicstart + m.musiclength, bytes.size() - 128) << "the ID3v1 tag is left out";
    // The hash covers exactly the recorded range, from musicstart to musicstart + musiclength.
    EXPECT_EQ(m.md5hash, Md5Base64(bytes, m.musicstart, m.musicstart + m.musiclength));
}

TEST_F(Mp3ReaderTest, Version24WithAFrontCoverWrittenByFfmpeg) {
    const std::string source = folder / "plain.mp3";
    const std::string cover = folder / "cover.jpg";
    path = folder / "tagged.mp3";
    WriteBytes(source, audio);
    // Makes a one-frame 160x120 test image to use as the cover.
    ASSERT_TRUE(mediatest::Run(
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:duration=1 -frames:v 1 " + Quoted(cover)));
    // Copies the audio and the image into a 2.4 tag without re-encoding, so the stored picture
    // bytes must equal the image file's bytes.
    ASSERT_TRUE(
        mediatest::Run("ffmpeg -nostdin -loglevel error -i " + Quoted(source) + " -i " + Quoted(cover) +
                       " -map 0 -map 1 -c copy -id3v2_version 4 -metadata title='Tïtle 4' -metadata artist=Artist4"
                       " -metadata album=Album4 -metadata track=3/12 -metadata date=2004-05-01 -metadata genre=Jazz"
                       " -metadata:s:v comment='Cover (front)' " +
                       Quoted(path)));
    XFile record;
    ScannedRecord(record, path, FILETYPE_MP3);
    XFileErrorReason why{};
    ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), why)) << log.Dump();
    const XMusic& m = record.Music();
    EXPECT_EQ(m.name, "Tïtle 4");
    EXPECT_EQ(m.artist, "Artist4");
    EXPECT_EQ(m.album, "Album4");
    EXPECT_EQ(m.tracknumber, 3);
    EXPECT_EQ(m.trackcount, 12);
    // Taken from the full date "2004-05-01".
    EXPECT_EQ(m.year, 2004);
    EXPECT_EQ(m.genre, "Jazz");
    EXPECT_EQ(record.usage, XFILE_USAGE_ID3_ALBUM_ART);
    const std::string picture = ReadBytes(cover);
    ASSERT_EQ(m.albumartsize, picture.size());
    EXPECT_EQ(ReadBytes(path).substr(m.albumartstartpos, m.albumartsize), picture);
}

TEST_F(Mp3ReaderTest, Refusals) {
    // 4000 bytes with no MPEG header are refused with one warning and no error-level lines.
    EXPECT_FALSE(Parse(std::string(4000, 'x')));
    EXPECT_EQ(reason, XFILE_ERROR_INVALID_MP3);
    EXPECT_EQ(log.Count(TRACE_WARNING, NoMp3Audio(path)), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining(TRACE_ERROR, ""), 0u) << "a refused file is no fault to act on\n" << log.Dump();

    // Fewer bytes than any file of music holds, even when they form a frame.
    log.Clear();
    // The first 100 bytes of real audio are still refused.
    EXPECT_FALSE(Parse(audio.substr(0, 100)));
    EXPECT_EQ(reason, XFILE_ERROR_INVALID_MP3);
    EXPECT_EQ(log.Count(TRACE_WARNING, NoMp3Audio(path)), 1u) << log.Dump();

    log.Clear();
    XFileErrorReason why{};
    // A path that was never written is refused with the same reason; xfile is the record left by
    // the previous Parse.
    EXPECT_FALSE(MediaFileParser::ParseMp3(*xfile, PathOf(folder / "missing.mp3"), why));
    EXPECT_EQ(why, XFILE_ERROR_INVALID_MP3);
}

TEST(Mp3AudioRange, TagsCoveringTheWholeFileLeaveNoAudio) {
    uint32_t start = 7, length = 7;
    // The arguments are file size, prepended tag bytes and appended tag bytes: 1000 - 100 - 128 =
    // 772 bytes of audio starting at 100.
    EXPECT_TRUE(Mp3Rules::AudioRange(1000, 100, 128, start, length));
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(length, 772u);
    for (auto [prepended, appended] :
         {std::pair{872, 128}, std::pair{1000, 0}, std::pair{900, 128}, std::pair{0, 1000}}) {
        EXPECT_FALSE(Mp3Rules::AudioRange(1000, prepended, appended, start, length)) << prepended << "+" << appended;
    }
}

// A damaged tag costs only what it damages: the frames before the damage are kept, a frame whose
// own fields are bad is passed over, and the file is music as long as its audio is there. Each
// case with its log line. Run under AddressSanitizer too.
TEST_F(Mp3ReaderTest, DamagedTagsKeepWhatCameBefore) {
    Id3Frame huge{"TALB", std::string(1, '\0') + "zz"};
    // 0x80000000 is the 2 GiB that the case label names.
    huge.formatFlags = 0x80;  // 2.3 compressed, declaring 2 GiB
    huge.prefix = BigEndian32(0x80000000u);
    Id3Frame huge24{"TALB", std::string(1, '\0') + "zz"};
    // 2.4 compression (0x08) with a data-length indicator (0x01) declaring Synchsafe(0x0FFFFFFF),
    // about 256 MiB.
    huge24.formatFlags = 0x08 | 0x01;
    huge24.prefix = Synchsafe(0x0FFFFFFF);
    Id3Frame badIndicator{"TALB", std::string(1, '\0') + "zzzzzz"};
    badIndicator.formatFlags = 0x01;
    // Every byte has its top bit set, so the indicator cannot be synchsafe.
    badIndicator.prefix = std::string("\x80\x80\x80\x80", 4);
    Id3Frame pastTag{"TALB", std::string(1, '\0') + "abc"};
    // The declared size of 5000 runs past the end of the tag.
    pastTag.sizeOverride = 5000;
    std::string notSynchsafe = Id3TagBuilder(4).Text("TIT2", "Kept").Text("TALB", "abc").Build();
    // The offset is 10 for the tag header, plus 15 for the TIT2 frame (10-byte header, encoding
    // byte, "Kept"), plus 7 for the last size byte of TALB's header. The size 0x04 becomes 0x84,
    // which is not synchsafe, and as a plain 132 it is larger than what is left.
    notSynchsafe[10 + 15 + 7] = static_cast<char>(0x84);  // TALB's low size byte with its top bit set

    struct Case {
        const char* what;
        std::string bytes;
        const char* title;  // what the reader gives
        const char* album;
        const char* problem;  // the warning's reason; empty when the tag is whole
    };
    const std::vector<Case> cases = {
        {"a frame past the tag", Id3TagBuilder(3).Text("TIT2", "Kept").Add(pastTag).Build() + audio, "Kept", "",
         "frame runs past the tag"},
        {"a 2.4 size that is neither synchsafe nor plain", notSynchsafe + audio, "Kept", "",
         "frame size is not synchsafe"},
        {"a bad id", Id3TagBuilder(3).Text("TIT2", "Kept").Add({"TA\x01B", "x"}).Text("TALB", "Lost").Build() + audio,
         "Kept", "", "frame id is not alphanumeric"},
        {"2.3 compression declaring 2 GiB", Id3TagBuilder(3).Add(huge).Text("TIT2", "After").Build() + audio, "After",
         "", ""},
        {"2.4 compression declaring 256 MiB", Id3TagBuilder(4).Add(huge24).Text("TIT2", "After").Build() + audio,
         "After", "", ""},
        {"a data length indicator that is not synchsafe",
         Id3TagBuilder(4).Add(badIndicator).Text("TIT2", "After").Build() + audio, "After", "", ""},
        {"a tag size that is not synchsafe: no tag",
         Id3TagBuilder(3).Text("TIT2", "Unseen").SizeOverride(std::string("\0\0\x80\x10", 4)).Build() + audio,
         "song.mp3", "", "tag size is not synchsafe"},
        {"an extended header past the tag",
         Id3TagBuilder(3).ExtendedHeader().SizeOverride(Synchsafe(2)).Build() + audio, "song.mp3", "",
         "extended header runs past the tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        ASSERT_TRUE(Parse(c.bytes)) << log.Dump();
        EXPECT_EQ(Music().name, c.title);
        EXPECT_EQ(Music().album, c.album);
        // Even with a damaged tag the audio range is still hashed, giving 22 base64 characters.
        EXPECT_EQ(Music().md5hash.size(), 22u);
        const std::string line =
            std::string("MP3 warning. ID3v2 tag read only in part (") + c.problem + ") in file: " + path;
        // A partial-read warning is expected only in the cases that name a problem; the oversize
        // compression and indicator cases must log none.
        EXPECT_EQ(log.Count(TRACE_WARNING, line), c.problem[0] != '\0' ? 1u : 0u) << log.Dump();
    }

    // No audio after the tag: still refused, as a file without an MPEG header.
    const std::string good = Id3TagBuilder(3).Text("TIT2", "Title").Padding(50).Build();
    // With the tag cut short or declared far longer than the file, no audio follows the tag, so
    // each file is refused as having no MPEG audio.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"tag size runs past the end of the file", good.substr(0, good.size() - 20)},
        {"tag size runs past the end of the file",
         Id3TagBuilder(3).SizeOverride(Synchsafe(1 << 20)).Build() + audio.substr(0, 1000)},
        {"tag header cut short", std::string("ID3\x03\0", 5)},
    };
    for (const auto& [problem, bytes] : refused) {
        SCOPED_TRACE(problem);
        log.Clear();
        EXPECT_FALSE(Parse(bytes));
        EXPECT_EQ(reason, XFILE_ERROR_INVALID_MP3);
        EXPECT_EQ(log.Count(TRACE_WARNING, NoMp3Audio(path)), 1u) << log.Dump();
    }
}

// 2.4 frame sizes written as plain integers: a frame of 128 bytes or more would break the walk
// if they were read as synchsafe ones.
TEST_F(Mp3ReaderTest, PlainFrameSizesOfVersion24) {
    const std::string picture(5000, 'P');
    const std::string comment(300, 'c');
    Id3TagBuilder tag(4);
    // The 300-byte comment and the 5000-byte picture both exceed 127 bytes, so their sizes are
    // written differently in synchsafe and plain form, and a wrong reading would lose the album
    // frame after them.
    tag.Text("TIT2", "Short").Comment("", comment).Picture(3, picture).Text("TALB", "After the picture");
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain);
        if (plain) {
            // The builder is reused, so the second pass holds the same frames, now with plain
            // sizes.
            tag.PlainFrameSizes();
        }
        ASSERT_TRUE(Parse(tag.Padding(100).Build() + audio)) << log.Dump();
        EXPECT_EQ(Music().name, "Short");
        EXPECT_EQ(Music().comment, comment);
        EXPECT_EQ(Music().album, "After the picture");
        ASSERT_EQ(Music().albumartsize, picture.size());
        EXPECT_EQ(ReadBytes(path).substr(Music().albumartstartpos, picture.size()), picture);
        // Neither way of writing the sizes may lead to a partial-read warning.
        EXPECT_EQ(log.CountContaining("read only in part"), 0u) << log.Dump();
    }
    // The plain reading also ends on the tag's end and on the padding.
    ASSERT_TRUE(Parse(Id3TagBuilder(4).PlainFrameSizes().Comment("", comment).Build() + audio)) << log.Dump();
    EXPECT_EQ(Music().comment, comment);
}

// Tags put in front of older tags: the texts come from the first, the audio is searched after the
// last (however far the older ones reach past the first frames' window), and the hashed range
// starts after the first, so the older tags lie inside it.
TEST_F(Mp3ReaderTest, TagsInFrontOfTags) {
    const std::string first = Id3TagBuilder(4).Text("TIT2", "Newest").Build();
    // The 70000-byte picture pushes any third tag well past the tag in front of it.
    const std::string second = Id3TagBuilder(3).Text("TIT2", "Older").Picture(3, std::string(70000, 'p')).Build();
    const std::string third = Id3TagBuilder(2).Text("TT2", "Oldest").Padding(10).Build();
    for (const std::string& older : {second, second + third, third}) {
        ASSERT_TRUE(Parse(first + older + audio)) << log.Dump();
        EXPECT_EQ(Music().name, "Newest");
        EXPECT_EQ(xfile->usage, XFILE_USAGE_NONE) << "the pictures of older tags are not read";
        EXPECT_EQ(Music().stoptime, 3030u);
        // The hash range starts right after the newest tag, so the older tags count as part of the
        // music length.
        EXPECT_EQ(Music().musicstart, first.size());
        EXPECT_EQ(Music().musiclength, older.size() + audio.size());
    }
}

TEST_F(Mp3ReaderTest, OtherBadInputFailsCleanly) {
    EXPECT_FALSE(Parse(std::string()));
    EXPECT_EQ(reason, XFILE_ERROR_INVALID_MP3);
    EXPECT_EQ(log.Count(TRACE_WARNING, NoMp3Audio(path)), 1u) << log.Dump();

    log.Clear();
    // 2000 bytes of padding and no audio: a tag alone is still refused.
    EXPECT_FALSE(Parse(Id3TagBuilder(4).Text("TIT2", "Only a tag").Padding(2000).Build()));
    EXPECT_EQ(reason, XFILE_ERROR_INVALID_MP3);
    EXPECT_EQ(log.Count(TRACE_WARNING, NoMp3Audio(path)), 1u) << log.Dump();

    // A text frame over 1 MiB is not read; the rest of the file is.
    log.Clear();
    for (int version : {3, 4}) {
        // 2 << 20 bytes of text plus the encoding byte give the 2097153 bytes in the warning; the
        // title falls back to the file name, while TALB is still read.
        ASSERT_TRUE(
            Parse(Id3TagBuilder(version).Text("TIT2", std::string(2 << 20, 'a')).Text("TALB", "Kept").Build() + audio))
            << log.Dump();
        EXPECT_EQ(Music().name, "song.mp3");
        EXPECT_EQ(Music().album, "Kept");
        EXPECT_EQ(log.CountContaining("MP3 warning. Frame TIT2 of 2097153 bytes is too large to read"), 1u)
            << log.Dump();
        log.Clear();
    }
}

TEST_F(Mp3ReaderTest, FailedHashRefusesTheFile) {
    path = folder / "gone.mp3";
    XFile record;
    // Built by hand instead of through ScannedRecord: a display name, a media type, and a 100-byte
    // range starting at 0, in a file that does not exist.
    record.displayName = "gone.mp3";
    record.SetMediaType();
    record.Music().musicstart = 0;
    record.Music().musiclength = 100;
    XFileErrorReason why{};
    // Hashing fails, so the result is false with XFILE_ERROR_NO_MUSIC, md5hash stays empty, and
    // one warning names the path.
    EXPECT_FALSE(MediaFileParser::HashMusicRange(record, PathOf(path), why));
    EXPECT_EQ(why, XFILE_ERROR_NO_MUSIC);
    EXPECT_EQ(record.Music().md5hash, "");
    EXPECT_EQ(log.Count(TRACE_WARNING, "Audio hash could not be computed for " + path), 1u) << log.Dump();
}

}  // namespace
