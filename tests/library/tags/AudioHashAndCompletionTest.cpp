/*
 * Checks two MediaFileParser helpers. ComputeAudioHash must hash exactly the requested byte range
 * of a file, cut at its end, and leave the output alone when it fails. CompleteMusicInfo fills a
 * record's missing name, track number, time, channels and sample rate.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFixtures.h"
#include "ScratchFolder.h"
#include "library/tags/MediaFileParser.h"

using namespace mediatest;

namespace {

TEST(AudioHash, RangesOfAFile) {
    testsupport::ScratchFolder folder;
    std::string bytes;
    // The bytes vary along the file, so hashes of different ranges differ.
    for (int i = 0; i < 100000; ++i) {
        bytes.push_back(static_cast<char>(i * 7 + i / 251));
    }
    const std::string path = folder / "data.bin";
    WriteBytes(path, bytes);

    struct Case {
        unsigned start, length;
        bool ok;
        size_t end;  // of the hashed bytes
    };
    // The hashed range is from start to the smaller of start + length and the file size, read in
    // 32768-byte blocks. A start at or past the end, or a zero length, fails.
    const std::vector<Case> cases = {
        {0, 100000, true, 100000},
        {10, 32768, true, 32778},     // exactly one block
        {1, 70000, true, 70001},      // blocks and a rest
        {99000, 5000, true, 100000},  // a length past the end stops at the end
        {0, 0xFFFFFFFFu, true, 100000},
        {99999, 1, true, 100000},
        {100000, 10, false, 0},  // a start at the end
        {200000, 10, false, 0},  // a start past the end
        {0, 0, false, 0},        // no bytes
    };
    for (const Case& c : cases) {
        // The output is seeded so the test can see it untouched after a failure.
        std::string out = "unchanged";
        EXPECT_EQ(MediaFileParser::ComputeAudioHash(out, PathOf(path), c.start, c.length), c.ok) << c.start;
        EXPECT_EQ(out, c.ok ? Md5Base64(bytes, c.start, c.end) : std::string("unchanged")) << c.start;
    }
    std::string out = "unchanged";
    EXPECT_FALSE(MediaFileParser::ComputeAudioHash(out, PathOf(folder / "missing"), 0, 10));
    EXPECT_FALSE(MediaFileParser::ComputeAudioHash(out, PathOf(folder.Path()), 0, 10)) << "a folder";
    EXPECT_EQ(out, "unchanged");
}

TEST(CompleteMusicInfo, NamesNumbersAndDefaults) {
    struct Case {
        std::string displayName, album, name;
        uint16_t tracknumber;
        std::string expectedName;
        uint16_t expectedTrack;
    };
    // A number is taken from two leading digits of the display name, and only when the album is
    // set and the name is empty. One or three digits give 0, as do "07" and "07 ", while "07-x"
    // gives 7 and "99é.mp3" gives 99. A name and track number already set are kept.
    const std::vector<Case> cases = {
        {"05 Song.mp3", "Album", "", 0, "05 Song.mp3", 5},
        {"05 Song.mp3", "", "", 0, "05 Song.mp3", 0},
        {"05 Song.mp3", "Album", "Title", 9, "Title", 9},
        {"123 x.mp3", "Album", "", 0, "123 x.mp3", 0},
        {"5 x.mp3", "Album", "", 0, "5 x.mp3", 0},
        {"07", "Album", "", 0, "07", 0},
        {"07 ", "Album", "", 0, "07 ", 0},
        {"07-x", "Album", "", 0, "07-x", 7},
        {"99é.mp3", "Album", "", 0, "99é.mp3", 99},
    };
    for (const Case& c : cases) {
        XFile record;
        record.displayName = c.displayName;
        record.SetMediaType();
        record.Music().album = c.album;
        record.Music().name = c.name;
        record.Music().tracknumber = c.tracknumber;
        record.Music().stoptime = 1234;
        record.Music().starttime = 99;
        record.Music().channels = 0;
        record.Music().samplerate = 0;
        MediaFileParser::CompleteMusicInfo(record);
        EXPECT_EQ(record.Music().name, c.expectedName) << c.displayName;
        EXPECT_EQ(record.Music().tracknumber, c.expectedTrack) << c.displayName;
        // The time becomes the stop time and the start time is reset to 0; zero channels and rate
        // become 2 and 44100.
        EXPECT_EQ(record.Music().time, 1234u);
        EXPECT_EQ(record.Music().starttime, 0u);
        EXPECT_EQ(record.Music().channels, 2);
        EXPECT_EQ(record.Music().samplerate, 44100u);
    }
    // Channels and rate that are already set are left alone.
    XFile mono;
    mono.displayName = "x";
    mono.SetMediaType();
    mono.Music().channels = 1;
    mono.Music().samplerate = 22050;
    MediaFileParser::CompleteMusicInfo(mono);
    EXPECT_EQ(mono.Music().channels, 1);
    EXPECT_EQ(mono.Music().samplerate, 22050u);
}

}  // namespace
