/*
 * Checks how VorbisComments matches keys and finds values, then feeds the same comment lists
 * through both the FLAC and the Ogg Vorbis readers and expects identical XMusic fields from each.
 * The mapping test builds a fresh file for every case and reader, reads it, and compares every
 * field with a single table of expectations.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecFixtures.h"
#include "LogCapture.h"
#include "ReaderTestSupport.h"
#include "ScratchFolder.h"
#include "config/XMusic.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/VorbisComments.h"

using readertest::PathOf;
using readertest::ScannedRecord;
using testsupport::ScratchFolder;

namespace {

// A key matches, in any letter case, only when `=` follows it directly. A comment with no `=`, a
// longer or shorter key, or a space before `=` never matches, while a space inside the key itself
// is allowed.
TEST(VorbisCommentsTest, KeyMatching) {
    struct Case {
        const char* comment;
        const char* key;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"TITLE=x", "TITLE", true},    {"title=x", "TITLE", true},
        {"TiTlE=", "TITLE", true},     {"TITLEX=x", "TITLE", false},
        {"TITL=x", "TITLE", false},    {"TITLE", "TITLE", false},
        {"TITLE x=x", "TITLE", false}, {"ALBUM ARTIST=y", "ALBUM ARTIST", true},
        {"=x", "TITLE", false},        {"", "TITLE", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VorbisComments::Matches(c.comment, c.key), c.matches) << c.comment << " / " << c.key;
    }
}

// Only the first `=` splits key from value, so "COMMENT=a=b" yields "a=b". Lookup ignores case,
// and of two comments with the same key the one added first is the one returned.
TEST(VorbisCommentsTest, ValueIsEverythingAfterTheFirstEqualsSign) {
    const std::string first = "COMMENT=a=b";
    const std::string second = "comment=second";
    VorbisComments comments;
    comments.Add(first.data(), first.size());
    comments.Add(second.data(), second.size());
    EXPECT_EQ(comments.FindText("Comment"), "a=b");
    EXPECT_FALSE(comments.Has("TITLE"));
}

// The same tags through both readers give the same fields.
class VorbisCommentMappingTest : public testsupport::LogCaptureTest {
protected:
    using Reader = std::function<bool(const std::vector<std::string>&, XMusic&)>;

    // Writes a 2.5 s, stereo, 16-bit, 44100 Hz FLAC file carrying `tags`, reads it, and copies the
    // music fields out only if the read succeeds; every call overwrites the same file.
    bool ReadFlac(const std::vector<std::string>& tags, XMusic& music) {
        const std::string path = folder / "t.flac";
        EXPECT_TRUE(codectest::MakeFlac(path, 2.5, 2, 16, 44100, tags));
        auto record = ScannedRecord(path, FILETYPE_FLAC);
        XFileErrorReason reason;
        const bool ok = MediaFileParser::ParseFLAC(*record, PathOf(path), reason);
        if (ok) {
            music = record->Music();
        }
        return ok;
    }
    // The Ogg counterpart of ReadFlac, using the same length and the same single file name.
    bool ReadOgg(const std::vector<std::string>& tags, XMusic& music) {
        const std::string path = folder / "t.ogg";
        EXPECT_TRUE(codectest::MakeOgg(path, 2.5, tags));
        auto record = ScannedRecord(path, FILETYPE_OGGVORBIS);
        XFileErrorReason reason;
        const bool ok = MediaFileParser::ParseOggVorbis(*record, PathOf(path), reason);
        if (ok) {
            music = record->Music();
        }
        return ok;
    }

    ScratchFolder folder;
};

// Every case runs through both readers, so any field on which the two disagree fails with the
// reader's name in the message.
TEST_F(VorbisCommentMappingTest, BothReaders) {
    struct Expected {
        std::string name, artist, album, albumartist, comment, composer, genre;
        uint16_t year, track, trackCount, disc, discCount;
    };
    struct Case {
        const char* what;
        std::vector<std::string> tags;
        Expected expected;
    };
    // Field order follows Expected. For example, DATE=2004-05-01 gives year 2004, TRACKNUMBER=4/10
    // gives track 4 of 10, "x/5" gives track 0 with a count of 5, and "May 2004" gives year 0. An
    // empty expected name stands for the file name.
    const std::vector<Case> cases = {
        {"every key",
         {"TITLE=Tïtle", "ARTIST=Artist", "ALBUM=Album", "ALBUMARTIST=Band", "COMMENT=Nice", "COMPOSER=Writer",
          "GENRE=Jazz", "DATE=2004-05-01", "TRACKNUMBER=4/10", "DISCNUMBER=2/3"},
         {"Tïtle", "Artist", "Album", "Band", "Nice", "Writer", "Jazz", 2004, 4, 10, 2, 3}},
        {"ALBUM ARTIST as the fallback",
         {"TITLE=T", "ALBUM ARTIST=Fallback"},
         {"T", "", "", "Fallback", "", "", "", 0, 0, 0, 0, 0}},
        {"ALBUMARTIST wins over ALBUM ARTIST",
         {"TITLE=T", "ALBUM ARTIST=Fallback", "ALBUMARTIST=Main"},
         {"T", "", "", "Main", "", "", "", 0, 0, 0, 0, 0}},
        {"lower-case keys",
         {"title=Low", "artist=a", "tracknumber=4", "date=1987"},
         {"Low", "a", "", "", "", "", "", 1987, 4, 0, 0, 0}},
        {"first of two wins", {"TITLE=One", "TITLE=Two"}, {"One", "", "", "", "", "", "", 0, 0, 0, 0, 0}},
        {"no number in DATE or TRACKNUMBER",
         {"TITLE=T", "DATE=May 2004", "TRACKNUMBER=x/5"},
         {"T", "", "", "", "", "", "", 0, 0, 5, 0, 0}},
        {"no title: the file name", {"ARTIST=A"}, {"", "A", "", "", "", "", "", 0, 0, 0, 0, 0}},
    };
    // Each lambda captures `this`, so both readers write into this fixture's scratch folder.
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"FLAC", [this](const std::vector<std::string>& tags, XMusic& music) { return ReadFlac(tags, music); }},
        {"Ogg", [this](const std::vector<std::string>& tags, XMusic& music) { return ReadOgg(tags, music); }},
    };
    for (const auto& [readerName, read] : readers) {
        for (const Case& c : cases) {
            XMusic music;
            ASSERT_TRUE(read(c.tags, music)) << readerName << ": " << c.what << "\n" << log.Dump();
            const Expected& e = c.expected;
            const std::string where = std::string(readerName) + ": " + c.what;
            // The fallback name is the file name the read helper wrote, extension included:
            // "t.flac" or "t.ogg".
            const std::string fileName = std::string("t.") + (std::string(readerName) == "FLAC" ? "flac" : "ogg");
            EXPECT_EQ(music.name, e.name.empty() ? fileName : e.name) << where;
            EXPECT_EQ(music.artist, e.artist) << where;
            EXPECT_EQ(music.album, e.album) << where;
            EXPECT_EQ(music.albumartist, e.albumartist) << where;
            EXPECT_EQ(music.comment, e.comment) << where;
            EXPECT_EQ(music.composer, e.composer) << where;
            EXPECT_EQ(music.genre, e.genre) << where;
            EXPECT_EQ(music.year, e.year) << where;
            EXPECT_EQ(music.tracknumber, e.track) << where;
            EXPECT_EQ(music.trackcount, e.trackCount) << where;
            EXPECT_EQ(music.discnumber, e.disc) << where;
            EXPECT_EQ(music.disccount, e.discCount) << where;
        }
    }
}

}  // namespace
