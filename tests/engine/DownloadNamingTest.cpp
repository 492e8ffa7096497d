// Where a queued track is stored and what its transfer may take: the names made from its tags, and
// the time-out and target bit rate of the download processor.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "../library/LibraryTestConfig.h"
#include "LogCapture.h"
#include "download.pb.h"
#include "engine/DownloadProcessor.h"
#include "engine/DownloadTasks.h"
#include "engine/PersistentDownloadQueueProcessor.h"

using wireless_mobiro_brisko::DownloadTrackInfo;

namespace {

// Builds the string by appending text the given number of times, so a count of zero or less gives
// an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

struct NamingCase {
    // Label shown through SCOPED_TRACE, so a failing expectation names its case.
    const char* what;
    // An unset tag is never written into the track; an empty or blank one is written and left to
    // the naming to judge.
    std::optional<std::string> albumArtist, artist, album, title;
    // Zero is written as a track number but gives no number prefix, as the "track number 0" case
    // expects.
    std::optional<int> number;
    // Expected: the folder below the download folder ("" for the folder itself) and the stem;
    // no value: the track is refused.
    std::optional<std::string> folder, stem;
};

const std::string kCjk = Repeat("\xe6\xbc\xa2", 100);  // 300 bytes of a three-byte character

// Fields in order: label, album artist, artist, album, title, number, folder, stem. In the first
// case "A/B" is chosen over "C", its slash and the album's question mark become underscores, and 3
// is padded to "03 ".
const NamingCase kNamingCases[] = {
    {"album artist before artist", "A/B", "C", "X?", "Song", 3, "/A_B/X_", "03 Song"},
    {"artist without album artist", std::nullopt, "C", "X", "Song", 12, "/C/X", "12 Song"},
    {"empty album artist falls back", "", "C", std::nullopt, "Song", std::nullopt, "/C", "Song"},
    {"track number 0", "A", std::nullopt, "X", "Song", 0, "/A/X", "Song"},
    {"only an album", std::nullopt, std::nullopt, "X", "Song", 1, "/X", "01 Song"},
    {"none of the three", std::nullopt, std::nullopt, std::nullopt, "Song", std::nullopt, "", "Song"},
    {"dots and slashes stay inside", "..", "C", "../..", "a/../b", 2, "/__/_____", "02 a____b"},
    {"folder of blanks is left out", "   ", std::nullopt, "X", "Song", std::nullopt, "/X", "Song"},
    {"long names cut at a character", std::nullopt, std::nullopt, kCjk, kCjk, 1, "/" + Repeat("\xe6\xbc\xa2", 66),
     "01 " + Repeat("\xe6\xbc\xa2", 65)},
    {"blanks-only title", "A", std::nullopt, "X", "   ", 3, std::nullopt, std::nullopt},
    {"no title", "A", std::nullopt, "X", std::nullopt, 3, std::nullopt, std::nullopt},
};

// Every case must either be refused with the missing-title log line or yield a folder, a
// description and a file name that all match the expected stem.
TEST(DownloadNamingTest, TagsGiveFolderNameAndDescription) {
    librarytest::ScopedTestConfig config;
    const std::string downloads = "/home/listener/Music/Downloads";
    for (const NamingCase& c : kNamingCases) {
        SCOPED_TRACE(c.what);
        DownloadTrackInfo track;
        track.set_id("song-1");
        track.set_track_size(4096);
        if (c.albumArtist)
            track.set_album_artist(*c.albumArtist);
        if (c.artist)
            track.set_artist(*c.artist);
        if (c.album)
            track.set_album(*c.album);
        if (c.title)
            track.set_title(*c.title);
        if (c.number)
            track.set_track_number(*c.number);

        // Capture starts before the call, so only lines logged by this one DescribeDownload are
        // searched.
        testsupport::LogCapture log;
        DownloadRequest request;
        const bool described = PersistentDownloadQueueProcessor::DescribeDownload(track, downloads, request);
        // No expected stem means the track is refused.
        if (!c.stem) {
            EXPECT_FALSE(described);
            EXPECT_TRUE(
                log.Contains("PersistentDownloadQueueProcessor::ProcessTask(): Missing song title: songId=song-1"));
            continue;
        }
        ASSERT_TRUE(described);
        // The folder is appended to the download path, so the "none of the three" case lands in
        // the download folder itself.
        EXPECT_EQ(downloads + *c.folder, request.destinationFolder);
        EXPECT_EQ(*c.stem, request.description);
        EXPECT_EQ(*c.stem + ".mp3", request.fileName);
        EXPECT_EQ("song-1", request.songId);
        EXPECT_EQ(4096, request.trackSize);
        // In the long-name case both the folder and the stem come to 198 bytes, a whole number of
        // three-byte characters, so no character is split.
        EXPECT_LE(request.description.size(), PersistentDownloadQueueProcessor::kMaxComponentBytes);
    }
}

TEST(DownloadNamingTest, NoDownloadFolderRefusesTheTrack) {
    librarytest::ScopedTestConfig config;
    DownloadTrackInfo track;
    track.set_id("song-2");
    track.set_title("Song");
    // An empty path and a relative one are both refused, each logging the message exactly once.
    for (const char* folder : {"", "relative/folder"}) {
        testsupport::LogCapture log;
        DownloadRequest request;
        EXPECT_FALSE(PersistentDownloadQueueProcessor::DescribeDownload(track, folder, request)) << folder;
        EXPECT_EQ(1u, log.CountContaining("The download folder is not set: songId=song-2"));
    }
}

// Rates are treated as kilobits per second with 1 KiB = 1024 bytes, so 320 kbps is 40 KiB/s.
TEST(DownloadNamingTest, TimeoutAndTargetBitRate) {
    struct {
        int64_t size;
        int kbps;
        int64_t timeout;
    } const timeouts[] = {
        {4 * 1024 * 1024, 320, 1020},  // 4096 KiB at 40 KiB/s: 102 s, ten times over
        {100 * 1024, 320, 60},         // never under a minute
        {1024 * 1024, 4, 10240},       // below 8 kbps the least rate counts: no division by zero
        {1024 * 1024, 0, 10240},
        {-5, 320, 60},  // a size read back negative
        {INT64_MAX, 8, 10 * ((INT64_MAX / 1024) / 1)},
    };
    // The streamed size and rate identify a failing row.
    for (const auto& t : timeouts) {
        EXPECT_EQ(t.timeout, DownloadProcessor::TransferTimeoutSeconds(t.size, t.kbps)) << t.size << " at " << t.kbps;
    }

    struct {
        double bytesPerSecond;
        int kbps;
    } const targets[] = {
        {40960, 320}, {40959, 319}, {1023, 8}, {0, 8}, {-1, 8}, {1e300, INT_MAX},
    };
    // 40960 bytes/s is exactly 320 kbps and one byte less drops to 319, so the rate is rounded
    // down. 1023, 0 and -1 are raised to the least rate of 8, and 1e300 is held at INT_MAX.
    for (const auto& t : targets) {
        EXPECT_EQ(t.kbps, DownloadProcessor::TargetKbpsFromSpeed(t.bytesPerSecond)) << t.bytesPerSecond;
    }
}

}  // namespace
