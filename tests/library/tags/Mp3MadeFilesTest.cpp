// MP3 files made by the encoders and taggers that users have: the texts come through whole, the
// length agrees with ffprobe's, and the audio range and its hash follow the tags.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Id3TagBuilder.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "Mp3Expectations.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"
#include "base/Trace.h"
#include "library/tags/MediaFileParser.h"

using namespace mediatest;
using testsupport::ScratchFolder;

namespace {

// A tiny APE tag (version 2, footer only) with one title item.
std::string ApeTag(const std::string& title) {
    const auto le32 = [](uint32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return out;
    };
    const std::string item =
        le32(static_cast<uint32_t>(title.size())) + le32(0) + "Title" + std::string(1, '\0') + title;
    return item + "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) + le32(1) + le32(0) +
           std::string(8, '\0');
}

struct MadeFile {
    const char* what;
    // Makes the file at `mp3` from the WAV at `wav` (3 s of tone); false when a tool fails.
    bool (*make)(const std::string& wav, const std::string& mp3);
    const char* title;
    const char* artist;
    const char* album;
    bool id3v1;  // the file ends with an ID3v1 tag
};

bool Lame(const std::vector<std::string>& options, const std::string& wav, const std::string& mp3) {
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav);
    argv.push_back(mp3);
    return tooltest::RunTool(argv) == 0;
}

const std::vector<MadeFile>& MadeFiles() {
    static const std::vector<MadeFile> files = {
        {"lame, both tags, Latin-1 letters",
         [](const std::string& w, const std::string& m) {
             return Lame({"--tt", "Édith à l'Opéra", "--ta", "Jürgen Ørsted", "--tl", "Ça va"}, w, m);
         },
         "Édith à l'Opéra", "Jürgen Ørsted", "Ça va", true},
        {"lame, both tags, CJK and an emoji",
         [](const std::string& w, const std::string& m) {
             return Lame({"--tt", "Ünïcødé タイトル 🎵", "--ta", "歌手", "--tl", "アルバム 😀"}, w, m);
         },
         "Ünïcødé タイトル 🎵", "歌手", "アルバム 😀", true},
        {"ffmpeg, ID3v2.4 in UTF-8",
         [](const std::string& w, const std::string& m) {
             const std::string plain = m + ".plain.mp3";
             return Lame({"-t"}, w, plain) &&
                    tooltest::RunTool({"ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy", "-id3v2_version", "4",
                                       "-metadata", "title=Ħéllo 世界 🎶", "-metadata", "artist=Zoë", "-metadata",
                                       "album=Ōkami", m}) == 0;
         },
         "Ħéllo 世界 🎶", "Zoë", "Ōkami", false},
        {"ID3v2.2 before lame's audio",
         [](const std::string& w, const std::string& m) {
             if (!Lame({"-t"}, w, m)) {
                 return false;
             }
             const std::string tag = Id3TagBuilder(2)
                                         .Text("TT2", "Vieux Titre", Enc::Latin1)
                                         .Text("TP1", "Ärger", Enc::Utf16LE)
                                         .Text("TAL", "Åland", Enc::Latin1)
                                         .Build();
             WriteBytes(m, tag + ReadBytes(m));
             return true;
         },
         "Vieux Titre", "Ärger", "Åland", false},
        {"lame, ID3v1 only",
         [](const std::string& w, const std::string& m) {
             return Lame({"--id3v1-only", "--tt", "Old Title", "--ta", "Old Artist", "--tl", "Old Album"}, w, m);
         },
         "Old Title", "Old Artist", "Old Album", true},
        {"CBR 32 kbps",
         [](const std::string& w, const std::string& m) {
             return Lame({"-b", "32", "--cbr", "--tt", "C32"}, w, m);
         },
         "C32", "", "", true},
        {"CBR 96 kbps",
         [](const std::string& w, const std::string& m) {
             return Lame({"-b", "96", "--cbr", "--tt", "C96"}, w, m);
         },
         "C96", "", "", true},
        {"CBR 112 kbps",
         [](const std::string& w, const std::string& m) {
             return Lame({"-b", "112", "--cbr", "--tt", "C112"}, w, m);
         },
         "C112", "", "", true},
        {"CBR 160 kbps",
         [](const std::string& w, const std::string& m) {
             return Lame({"-b", "160", "--cbr", "--tt", "C160"}, w, m);
         },
         "C160", "", "", true},
        {"CBR 112 kbps without an Info frame",
         [](const std::string& w, const std::string& m) {
             return Lame({"-b", "112", "--cbr", "-t"}, w, m);
         },
         "", "", "", false},
        {"VBR",
         [](const std::string& w, const std::string& m) {
             return Lame({"-V", "2", "--tt", "Variable"}, w, m);
         },
         "Variable", "", "", true},
        {"an APE tag after the audio, then ID3v1",
         [](const std::string& w, const std::string& m) {
             if (!Lame({"-b", "128", "-t"}, w, m)) {
                 return false;
             }
             WriteBytes(
                 m, ReadBytes(m) + ApeTag("Ape Title") + Id3v1Tag("V1 Title", "V1 Artist", "V1 Album", "2001", 1, 17));
             return true;
         },
         "V1 Title", "V1 Artist", "V1 Album", true},
    };
    return files;
}

class Mp3MadeFilesTest : public testsupport::LogCaptureTest {};

TEST_F(Mp3MadeFilesTest, TextsLengthsAndAudioRange) {
    ScratchFolder folder;
    const std::string wav = folder / "tone.wav";
    WriteToneWav(wav, 3.0);
    int index = 0;
    for (const MadeFile& made : MadeFiles()) {
        SCOPED_TRACE(made.what);
        const std::string path = folder / (std::to_string(index++) + ".mp3");
        ASSERT_TRUE(made.make(wav, path));
        XFile record;
        ScannedRecord(record, path, FILETYPE_MP3);
        XFileErrorReason reason{};
        ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), reason)) << log.Dump();
        const XMusic& music = record.Music();
        EXPECT_EQ(music.name, made.title[0] != '\0' ? std::string(made.title) : record.displayName);
        EXPECT_EQ(music.artist, made.artist);
        EXPECT_EQ(music.album, made.album);
        ExpectLengthAndRange(path, music, made.id3v1);
    }
}

// Tags that real taggers leave behind, damaged in the ways other readers forgive, each before the
// same real audio: the file is music with the title the tag still gives, its length agrees with
// ffprobe's, and the audio range starts after the first tag (as its header gives it) and runs to
// the end of the file.
TEST_F(Mp3MadeFilesTest, DamagedTagsBeforeRealAudio) {
    ScratchFolder folder;
    const std::string wav = folder / "tone.wav";
    WriteToneWav(wav, 3.0);
    const std::string plain = folder / "plain.mp3";
    ASSERT_TRUE(Lame({"-b", "128"}, wav, plain));
    const std::string audio = ReadBytes(plain);
    ASSERT_NE(audio.compare(0, 3, "ID3"), 0) << "lame wrote no tag";

    const std::string comment(300, 'c');
    std::string cover = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(6000, 'j');
    Id3Frame blank{"TXX ", std::string(1, '\0') + "a frame some tagger named with a blank"};
    Id3Frame pastTheTag{"TALB", std::string(1, '\0') + "Cut album"};
    pastTheTag.sizeOverride = 400;
    const std::string small = Id3TagBuilder(4).Text("TIT2", "New Title").Padding(16).Build();
    const std::string bigCover(100 * 1024, 'b');
    const std::string older = Id3TagBuilder(3).Text("TIT2", "Old Title").Picture(3, bigCover).Padding(1024).Build();

    struct Case {
        const char* what;
        std::string tag;
        const char* title;
        const char* album;
    };
    const std::vector<Case> cases = {
        {"2.4 with plain frame sizes, a 300-byte comment and a picture",
         Id3TagBuilder(4)
             .PlainFrameSizes()
             .Text("TIT2", "Plain Sizes")
             .Comment("", comment)
             .Picture(3, cover)
             .Text("TALB", "Whole Album")
             .Padding(512)
             .Build(),
         "Plain Sizes", "Whole Album"},
        {"padding that is not zeros", Id3TagBuilder(3).Text("TIT2", "Odd Padding").Padding(300, '\xFF').Build(),
         "Odd Padding", ""},
        {"a blank in a frame id",
         Id3TagBuilder(3).Text("TIT2", "Blank Id").Add(blank).Text("TALB", "Past the blank").Build(), "Blank Id",
         "Past the blank"},
        {"a last frame past the tag", Id3TagBuilder(4).Text("TIT2", "Before the cut").Add(pastTheTag).Build(),
         "Before the cut", ""},
        {"a small tag in front of a tag with a 100-KB picture", small + older, "New Title", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / ("damaged" + std::to_string(index++) + ".mp3");
        WriteBytes(path, c.tag + audio);
        XFile record;
        ScannedRecord(record, path, FILETYPE_MP3);
        XFileErrorReason reason{};
        ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), reason)) << log.Dump();
        const XMusic& music = record.Music();
        EXPECT_EQ(music.name, c.title);
        EXPECT_EQ(music.album, c.album);
        ExpectLengthAndRange(path, music, false);
    }
    // What the first case's tag still gives beyond its title, and the range of the last: the
    // older tag lies inside the hashed audio.
    const std::string first = folder / "damaged0.mp3";
    XFile record;
    ScannedRecord(record, first, FILETYPE_MP3);
    XFileErrorReason reason{};
    ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(first), reason));
    EXPECT_EQ(record.Music().comment, comment);
    ASSERT_EQ(record.Music().albumartsize, cover.size());
    EXPECT_EQ(ReadBytes(first).substr(record.Music().albumartstartpos, cover.size()), cover);
    XFile chained;
    ScannedRecord(chained, folder / "damaged4.mp3", FILETYPE_MP3);
    ASSERT_TRUE(MediaFileParser::ParseMp3(chained, PathOf(folder / "damaged4.mp3"), reason));
    EXPECT_EQ(chained.Music().musicstart, small.size());
    EXPECT_EQ(chained.Music().musiclength, older.size() + audio.size());
}

// The file that once brought the process down: a 2.3 frame whose id holds a non-alphanumeric byte
// and whose compression flag is set. The walk stops at that frame, the audio after the tag is
// read with the title of its ID3v1 tag, and the album-art reader finds no picture.
TEST_F(Mp3MadeFilesTest, CompressedFrameBehindABadIdEndsTheFramesCleanly) {
    const std::string path = std::string(TUNEPOST_LIBRARY_FIXTURES) + "/compressed-frame-crash.mp3";
    XFile record;
    ScannedRecord(record, path, FILETYPE_MP3);
    XFileErrorReason reason{};
    ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), reason)) << log.Dump();
    EXPECT_EQ(record.Music().name, "Song 2 ünïcødé") << "from its ID3v1 tag";
    EXPECT_EQ(record.Music().musicstart, 104u);
    EXPECT_EQ(log.Count(TRACE_WARNING,
                        "MP3 warning. ID3v2 tag read only in part (frame id is not alphanumeric) in file: " + path),
              1u)
        << log.Dump();
    ParsedAlbumArt art;
    EXPECT_FALSE(MediaFileParser::ReadAlbumArt(PathOf(path), XFILE_USAGE_ID3_ALBUM_ART, art));
    EXPECT_EQ(art.size, 0u);
}

// A compressed frame is inflated no further than it declares, and one that declares more than the
// whole file is not inflated at all: the rest of the tag is still read.
TEST_F(Mp3MadeFilesTest, CompressedFramesAreBounded) {
    ScratchFolder folder;
    const std::string audio = LameMp3(1.0);
    Id3Frame bomb{"TALB", std::string(1, '\0') + std::string(4 << 20, 'a')};
    bomb.compress = true;  // 4 MiB of text in a few KiB, declaring its true size: more than the file
    Id3Frame liar{"TPE1", std::string(1, '\0') + std::string(100000, 'b')};
    liar.compress = true;
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string path = folder / "bomb.mp3";
        WriteBytes(path, Id3TagBuilder(version).Add(bomb).Text("TIT2", "Kept").Build() + audio);
        XFile record;
        ScannedRecord(record, path, FILETYPE_MP3);
        XFileErrorReason reason{};
        ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), reason)) << log.Dump();
        EXPECT_EQ(record.Music().name, "Kept");
        EXPECT_EQ(record.Music().album, "");
    }
    // Together, compressed frames inflate to no more than the file holds: the first fits, the
    // second no longer does.
    Id3Frame first{"TIT2", std::string(1, '\0') + std::string(12000, 't')};
    first.compress = true;
    Id3Frame second{"TALB", std::string(1, '\0') + std::string(12000, 'u')};
    second.compress = true;
    {
        const std::string path = folder / "two.mp3";
        const std::string bytes = Id3TagBuilder(4).Add(first).Add(second).Build() + audio;
        ASSERT_LT(bytes.size(), 24002u);
        WriteBytes(path, bytes);
        XFile record;
        ScannedRecord(record, path, FILETYPE_MP3);
        XFileErrorReason reason{};
        ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), reason)) << log.Dump();
        EXPECT_EQ(record.Music().name, std::string(12000, 't'));
        EXPECT_EQ(record.Music().album, "");
    }
    // A 2.3 frame that declares 10 bytes but inflates to 100000: not read.
    std::string tag = Id3TagBuilder(3).Add(liar).Text("TIT2", "Kept").Build();
    const size_t at = tag.find("TPE1") + 10;
    tag.replace(at, 4, std::string("\0\0\0\x0a", 4));
    const std::string path = folder / "liar.mp3";
    WriteBytes(path, tag + audio);
    XFile record;
    ScannedRecord(record, path, FILETYPE_MP3);
    XFileErrorReason reason{};
    ASSERT_TRUE(MediaFileParser::ParseMp3(record, PathOf(path), reason)) << log.Dump();
    EXPECT_EQ(record.Music().name, "Kept");
    EXPECT_EQ(record.Music().artist, "");
}

}  // namespace
