/*
 * Tests how UploadContent prepares a queued music upload: the metadata map built from a request
 * and the client's counters, the input stream chosen for a file (raw bytes for MP3, a transcoding
 * otherwise), how transcoder failures are reported, which album art is picked, and the
 * AlbumArtUrlCache key rules. The fixture builds on MusicUploadTest. QueueTrack registers a track
 * under a hash, RequestFor fetches that track's request, Stream opens it, and Drain reads it to
 * the end. Some cases make real audio and pictures with the external ffmpeg, sox and flac tools,
 * so those tools must be on the path.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LogCapture.h"
#include "MusicUploadTestSupport.h"
#include "TranscoderTestSupport.h"
#include "engine/AlbumArtUrlCache.h"
#include "engine/UploadContent.h"
#include "library/tags/MpegAudio.h"

using enginetest::MusicUploadTest;
using transcodertest::Source;

namespace {

class UploadContentTest : public MusicUploadTest {
protected:
    // Builds the request for an already queued hash and opens its stream with a cancel callback
    // that always answers false, so the transcoding is never cut short. The transcode error flag
    // is dropped here; the failure test checks it directly. The caller owns the returned stream,
    // which is null when creation fails.
    std::unique_ptr<PeltaClientInputStream> Stream(const std::string& hash, const std::string& path,
                                                   UploadMetadata& metadata) {
        auto request = RequestFor(hash);
        bool transcodeError = false;
        return std::unique_ptr<PeltaClientInputStream>(UploadContent::CreateInputStream(
            *request, PathOf(path), metadata, [] { return false; }, transcodeError));
    }
    static std::vector<char> Drain(PeltaClientInputStream& stream) {
        std::vector<char> bytes;
        char buffer[8192];
        // Loops until read returns 0 or a negative value, so a read error ends the loop like end
        // of stream and shows up only as short output.
        for (int read; (read = stream.read(buffer, sizeof buffer)) > 0;) {
            bytes.insert(bytes.end(), buffer, buffer + read);
        }
        return bytes;
    }
    static ZynFilePath PathOf(const std::string& path) { return librarytest::PathOf(path); }
};

// The total song count is estimated minus errors minus unscanned, floored at 0: 100-10-5 gives
// "95", and 3-10-0 gives -7, which is sent as "0". Each case runs with force off and on, and only
// TrackDoNotRematch follows it.
TEST_F(UploadContentTest, MetadataKeysAndFormats) {
    struct Case {
        int estimated, errors, unscanned;
        const char* total;
    } cases[] = {
        {100, 10, 5, "95"},
        {3, 10, 0, "0"},  // a negative sum is clamped
        {0, 0, 0, "0"},
    };
    // The hash holds '+', '/' and '=' so the test shows ClientId percent-encoded while ServerId
    // keeps the raw hash behind its "srv-" prefix. The empty title makes the display name stand
    // in.
    QueueTrack("a+b/c=", WriteFile("t.mp3", "x"), FILETYPE_MP3, [](XFile& file) {
        file.Music().name = "";
        file.displayName = "t.mp3";
    });
    config.config.SetMusicFilesUploaded(42);
    auto request = RequestFor("a+b/c=");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        config.config.SetMusicEstimationStatus(c.estimated);
        config.config.SetMusicFilesWithErrors(c.errors);
        config.config.SetMusicFileUnscannedEstimate(c.unscanned);
        for (bool force : {false, true}) {
            request->force = force;
            UploadMetadata metadata;
            UploadContent::FillMetadata(*request, metadata);
            const UploadMetadata expected = {
                {"ClientTotalSongCount", c.total},
                {"CurrentTotalUploadedCount", "42"},
                {"CurrentUploadingTrack", "t.mp3"},  // no title: the display name
                {"CurrentUploadingTrackArtist", "Artist"},
                {"ClientId", "a%2Bb%2Fc%3D"},
                {"ServerId", "srv-a+b/c="},
                {"TrackDoNotRematch", force ? "true" : "false"},
                {"UploaderId", "machine-7"},
            };
            EXPECT_EQ(expected, metadata);
        }
    }
}

TEST_F(UploadContentTest, Mp3GoesAsItIsAndOtherTypesAreTranscodedAtMost320) {
    testsupport::ScratchFolder mp3Folder;
    testsupport::ScratchFolder flacFolder;
    const transcodertest::Fixture mp3 = transcodertest::MakeFixture(mp3Folder, Source::Mp3Stereo, 2);
    const transcodertest::Fixture flac = transcodertest::MakeFixture(flacFolder, Source::Flac16, 3);
    ASSERT_FALSE(mp3.path.empty());
    ASSERT_FALSE(flac.path.empty());
    QueueTrack("mp3", mp3.path);
    // A stated rate of 1000 kbps is above the cap, so the transcoding is sent at 320. A time of
    // 3000 matches the 3-second fixture and feeds the size estimate.
    QueueTrack("flac", flac.path, FILETYPE_FLAC, [](XFile& file) {
        file.Music().bitrate = 1000;
        file.Music().time = file.Music().stoptime = 3000;
    });

    UploadMetadata metadata;
    auto raw = Stream("mp3", mp3.path, metadata);
    ASSERT_TRUE(raw);
    EXPECT_EQ("128", metadata["TrackBitRate"]);
    const std::string file = ReadFile(mp3.path);
    // For a raw MP3 the stream's size is the file's exact length, and the drained bytes must match
    // the file byte for byte.
    EXPECT_EQ(static_cast<int>(file.size()), raw->size());
    const std::vector<char> rawBytes = Drain(*raw);
    EXPECT_EQ(file, std::string(rawBytes.begin(), rawBytes.end()));

    metadata.clear();
    auto transcoded = Stream("flac", flac.path, metadata);
    ASSERT_TRUE(transcoded);
    EXPECT_EQ("320", metadata["TrackBitRate"]);
    EXPECT_EQ(-1, transcoded->size()) << "a transcoding's length is known only at its end";
    // The estimate uses 1024 bits per kilobit: 320*1024/8*3 = 122880 bytes. The real output below
    // is checked against 320000/8*3 = 120000 bytes, within half a second's worth.
    EXPECT_EQ(320 * 1024 / 8 * 3, transcoded->estimatedSize());
    const std::vector<char> mp3Bytes = Drain(*transcoded);
    const transcodertest::Mp3Check check = transcodertest::CheckMp3(mp3Bytes);
    ASSERT_TRUE(check.decoded);
    // Duration is the decoded frames per channel divided by the sample rate, which must come out
    // within 0.2 s of 3 s.
    EXPECT_NEAR(3.0, static_cast<double>(check.framesPerChannel) / check.rate, 0.2);
    // 3 s at 320 kbps.
    EXPECT_NEAR(320000 / 8 * 3, static_cast<double>(mp3Bytes.size()), 320000 / 8 / 2);
}

// lame encodes a constant rate only at MPEG's own rates: the service is told the rate of the MP3 it
// receives, which the first frame of the stream carries.
TEST_F(UploadContentTest, TrackBitRateIsTheRateOfTheMp3Sent) {
    testsupport::ScratchFolder flacFolder;
    const transcodertest::Fixture flac = transcodertest::MakeFixture(flacFolder, Source::Flac16, 2);
    ASSERT_FALSE(flac.path.empty());
    // The stated rate is mapped to the MPEG rate the encoder uses: 245 is sent as 256, 100 as 96,
    // 128 stays 128, and 1000 is capped at 320.
    const struct {
        uint16_t trackKbps;
        const char* sent;
    } cases[] = {{245, "256"}, {100, "96"}, {128, "128"}, {1000, "320"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trackKbps);
        const std::string hash = "flac" + std::to_string(c.trackKbps);
        // Each case gets its own copy of the FLAC so that every queued hash points at a distinct
        // path.
        const std::string path = WriteFile(hash + ".flac", ReadFile(flac.path));  // one file per track
        QueueTrack(hash, path, FILETYPE_FLAC, [&c](XFile& file) {
            file.Music().bitrate = c.trackKbps;
            file.Music().time = file.Music().stoptime = 2000;
        });
        UploadMetadata metadata;
        auto stream = Stream(hash, path, metadata);
        ASSERT_TRUE(stream);
        EXPECT_EQ(c.sent, metadata["TrackBitRate"]);
        const std::vector<char> bytes = Drain(*stream);
        ASSERT_GT(bytes.size(), 4u);
        MpegFrame first;
        // Parses the first four bytes as an MPEG frame header, so the stream must begin directly
        // with a frame. Its bitrate must equal the TrackBitRate already reported in the metadata.
        ASSERT_TRUE(first.Parse(reinterpret_cast<const unsigned char*>(bytes.data())));
        EXPECT_EQ(std::to_string(first.bitRateKbps), c.sent);
    }
}

TEST_F(UploadContentTest, TranscoderInitFailureIsToldToTheCaller) {
    // 4096 'z' bytes are not a FLAC, so the transcoder cannot start. CreateInputStream then
    // returns null, sets transcodeError and logs the failure.
    const std::string path = WriteFile("broken.flac", std::string(4096, 'z'));
    QueueTrack("broken", path, FILETYPE_FLAC);
    testsupport::LogCapture log;
    UploadMetadata metadata;
    auto request = RequestFor("broken");
    bool transcodeError = false;
    EXPECT_FALSE(UploadContent::CreateInputStream(
        *request, PathOf(path), metadata, [] { return false; }, transcodeError));
    EXPECT_TRUE(transcodeError);
    EXPECT_TRUE(log.Contains("Failed to init transcoder")) << log.Dump();
    // The queue is the music upload's to change (QueueWriteRetryTest).
    EXPECT_EQ("0", Status("broken"));
}

TEST_F(UploadContentTest, AlbumArtPrecedence) {
    const std::string jpeg = folder / "cover.jpg";
    // Makes an 8x8 red JPEG to use as the embedded cover, so its exact bytes can be compared
    // later.
    ASSERT_TRUE(
        transcodertest::Run("ffmpeg -loglevel error -f lavfi -i color=c=red:s=8x8 -frames:v 1 -y '" + jpeg + "'"));
    const std::string cover = ReadFile(jpeg);
    ASSERT_FALSE(cover.empty());
    // A FLAC with the cover embedded, in a folder that also holds a picture file.
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder / "embedded" + "'").c_str()));
    const std::string embeddedFlac = folder / "embedded/track.flac";
    // Pipes a 1 s 440 Hz sine from sox into flac, embedding the JPEG as the picture.
    ASSERT_TRUE(transcodertest::Run(
        "sox -n -r 44100 -c 2 -b 16 -t wav - synth 1 sine 440 2>/dev/null | flac --silent -f --picture='" + jpeg +
        "' -o '" + embeddedFlac + "' -"));
    // A folder picture next to the embedded FLAC competes with the embedded cover.
    WriteFile("embedded/Folder.jpg", "folder picture");

    // artStart and artSize become the record's album-art position and size. expected holds only
    // the album-art metadata keys, and bytes is what ChooseAlbumArt must put into the
    // ParsedAlbumArt.
    struct Case {
        const char* name;
        std::string path;
        XFileType type;
        XFileUsage usage;
        uint32_t artStart, artSize;
        const char* cachedArtist;  // the cache knows (Album, this) when set
        const char* albumArtist;
        UploadMetadata expected;  // album-art keys only
        std::string bytes;
    };
    const std::string mp3 = WriteFile("plain/track.mp3", "not really audio");
    // Order as tested: a cached URL for (album, artist key) comes first. An MP3 with a nonzero
    // start sends the position. A transcoded file sends its embedded picture's bytes, ignoring the
    // position. Otherwise a picture file from the track's folder is used. With the album artist
    // "Band", the lookup misses the entry cached under "Artist", so the position is sent instead.
    const std::vector<Case> cases = {
        {"cached URL first",
         mp3,
         FILETYPE_MP3,
         XFILE_USAGE_ID3_ALBUM_ART,
         100,
         2000,
         "Artist",
         "",
         {{"AlbumArtUrl", "https://art/known"}},
         ""},
        {"cache keyed by the album artist",
         mp3,
         FILETYPE_MP3,
         XFILE_USAGE_NONE,
         100,
         2000,
         "Artist",
         "Band",
         {{"AlbumArtStart", "100"}, {"AlbumArtLength", "2000"}},
         ""},
        {"MP3 sends the picture's position",
         mp3,
         FILETYPE_MP3,
         XFILE_USAGE_ID3_ALBUM_ART,
         100,
         2000,
         nullptr,
         "",
         {{"AlbumArtStart", "100"}, {"AlbumArtLength", "2000"}},
         ""},
        {"a position of 0 is none", mp3, FILETYPE_MP3, XFILE_USAGE_NONE, 0, 2000, nullptr, "", {}, ""},
        {"transcoded file sends the embedded bytes, not the position",
         embeddedFlac,
         FILETYPE_FLAC,
         XFILE_USAGE_FLAC_ALBUM_ART,
         100,
         2000,
         nullptr,
         "",
         {},
         cover},
        {"no embedded picture: the folder's",
         embeddedFlac,
         FILETYPE_FLAC,
         XFILE_USAGE_NONE,
         0,
         0,
         nullptr,
         "",
         {},
         "folder picture"},
        {"AlbumArtSmall.jpg comes last and wins",
         WriteFile("small/track.mp3", "x"),
         FILETYPE_MP3,
         XFILE_USAGE_NONE,
         0,
         0,
         nullptr,
         "",
         {},
         "small"},
        {"131073 bytes are ignored, 131072 taken",
         WriteFile("limit/track.mp3", "x"),
         FILETYPE_MP3,
         XFILE_USAGE_NONE,
         0,
         0,
         nullptr,
         "",
         {},
         std::string(131072, 'f')},
        {"a failed embedded read falls back to folder.jpg in lower case",
         WriteFile("lower/track.mp3", "x"),
         FILETYPE_MP3,
         XFILE_USAGE_ID3_ALBUM_ART,
         0,
         0,
         nullptr,
         "",
         {},
         "lower case"},
        {"nothing at all", WriteFile("none/track.mp3", "x"), FILETYPE_MP3, XFILE_USAGE_NONE, 0, 0, nullptr, "", {}, ""},
    };
    // The picture files are laid out so that AlbumArtSmall.jpg beats Folder.jpg, unless it is
    // larger than 131072 bytes. A lower-case folder.jpg is still found.
    WriteFile("small/Folder.jpg", "folder");
    WriteFile("small/AlbumArtSmall.jpg", "small");
    WriteFile("limit/Folder.jpg", std::string(131072, 'f'));
    WriteFile("limit/AlbumArtSmall.jpg", std::string(131073, 's'));
    WriteFile("lower/folder.jpg", "lower case");

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a distinct hash so its request never meets another case's.
        const std::string hash = "art" + std::to_string(++n);
        auto record = librarytest::MusicRecord("T", hash, 10, c.type);
        record->usage = c.usage;
        record->Music().album = "Album";
        record->Music().artist = "Artist";
        record->Music().albumartist = c.albumArtist;
        record->Music().albumartstartpos = c.artStart;
        record->Music().albumartsize = c.artSize;
        MusicUploadRequest request(std::move(record), "", "", 5, false);
        // A fresh cache per case keeps a URL stored for one case from changing the next one.
        AlbumArtUrlCache cache;
        if (c.cachedArtist != nullptr) {
            cache.SetUrl("Album", c.cachedArtist, "https://art/known");
        }
        UploadMetadata metadata;
        ParsedAlbumArt art;
        UploadContent::ChooseAlbumArt(cache, request, PathOf(c.path), metadata, art);
        EXPECT_EQ(c.expected, metadata);
        // A null art.data means no bytes were chosen and is compared as an empty string.
        EXPECT_EQ(c.bytes, std::string(art.data != nullptr ? art.data : "", art.size));
        EXPECT_FALSE(art.isText);
    }
}

// A song without album, artist or art is common and nothing to act on: no warning for it.
TEST(AlbumArtUrlCacheTest, StoresTheFirstUrlOfAnAlbumAndArtist) {
    // The log capture proves that rejected empty values and cache misses raise no warning.
    testsupport::LogCapture log;
    AlbumArtUrlCache cache;
    std::string url;
    EXPECT_FALSE(cache.GetUrl("Album", "Artist", url));
    // An empty album, artist or URL is refused by SetUrl, and a lookup with an empty album misses.
    EXPECT_FALSE(cache.SetUrl("", "Artist", "https://a")) << "an empty album is never cached";
    EXPECT_FALSE(cache.SetUrl("Album", "", "https://a"));
    EXPECT_FALSE(cache.SetUrl("Album", "Artist", ""));
    EXPECT_FALSE(cache.GetUrl("", "Artist", url));
    EXPECT_TRUE(cache.SetUrl("Album", "Artist", "https://first"));
    // A second URL for the same album and artist is refused, and the first URL stays stored.
    EXPECT_FALSE(cache.SetUrl("Album", "Artist", "https://second"));
    ASSERT_TRUE(cache.GetUrl("Album", "Artist", url));
    EXPECT_EQ("https://first", url);
    EXPECT_FALSE(cache.GetUrl("Album", "Other", url));
    EXPECT_EQ(0u, log.CountContaining(TRACE_WARNING, "AlbumArtUrlCache"));

    XMusic music;
    music.artist = "Artist";
    EXPECT_EQ("Artist", UploadContent::ArtistKey(music));
    // ArtistKey uses the album artist once it is set, and falls back to the track artist
    // otherwise.
    music.albumartist = "Band";
    EXPECT_EQ("Band", UploadContent::ArtistKey(music));
}

}  // namespace
