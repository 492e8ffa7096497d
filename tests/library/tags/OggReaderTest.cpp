/*
 * Checks the Ogg Vorbis reader against files built by the fixture encoder and edited with the
 * vorbiscomment tool. It covers the fields the reader fills, the byte range it hashes and where
 * that range starts, the usage that picture comments set, and the reason and log line for each
 * refused file. Each test writes its files into a scratch folder, reads them through the fixture's
 * Read helper, and inspects the record and the captured log. Some tests also open a file with
 * vorbisfile directly, to learn the byte offset it stands at once open, and compare the hash range
 * with that offset.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecFixtures.h"
#include "LogCapture.h"
#include "ReaderTestSupport.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"
#include "base/Trace.h"
#include "library/tags/MediaFileParser.h"

#include <vorbis/vorbisfile.h>

using codectest::MakeOgg;
using readertest::LogLine;
using readertest::Md5Text;
using readertest::PathOf;
using readertest::ScannedRecord;
using testsupport::ScratchFolder;
using tooltest::ReadFile;
using tooltest::RunTool;
using tooltest::WriteFile;

namespace {

// Every Read replaces `record`, so a test must check a record's fields before it reads again; the
// `log` member comes from the base class and gathers the reader's trace lines.
class OggReaderTest : public testsupport::LogCaptureTest {
protected:
    // Builds a fresh record of the Ogg Vorbis type for `path` and returns whatever the parser
    // returns, leaving the parser's reason in `reason`.
    bool Read(const std::string& path) {
        record = ScannedRecord(path, FILETYPE_OGGVORBIS);
        // Seeding this on every call means a reason left by an earlier Read can never satisfy a
        // later refusal check.
        reason = XFILE_ERROR_TOO_LARGE;  // not a value the reader sets
        return MediaFileParser::ParseOggVorbis(*record, PathOf(path), reason);
    }

    ScratchFolder folder;
    std::unique_ptr<XFile> record;
    XFileErrorReason reason = XFILE_ERROR_DRM;
};

// A 3.9 s stereo file at 44100 Hz: the times come out in whole seconds and the bitrate only within
// bounds.
TEST_F(OggReaderTest, StreamFactsAndHashRange) {
    const std::string path = folder / "Song.ogg";
    ASSERT_TRUE(MakeOgg(path, 3.9, {"TITLE=Song", "ALBUM=Album"}));
    ASSERT_TRUE(Read(path)) << log.Dump();
    const XMusic& music = record->Music();
    EXPECT_EQ(music.name, "Song");
    EXPECT_EQ(music.channels, 2);
    EXPECT_EQ(music.samplerate, 44100u);
    // 3.9 s cut down to whole seconds gives 3000 ms, not 3900.
    EXPECT_EQ(music.stoptime, 3000u);
    EXPECT_EQ(music.time, 3000u);
    EXPECT_GT(music.bitrate, 0);
    EXPECT_LT(music.bitrate, 200);
    EXPECT_EQ(music.transcodingtype, XFILE_TRANSCODING_EXPECTED);
    EXPECT_EQ(record->usage, XFILE_USAGE_NONE);
    // The range starts where vorbisfile stands once the stream is open, past the headers, and is
    // as long as the sample count says.
    OggVorbis_File vorbis;
    // ov_fopen returns 0 on success, and ov_raw_tell gives the byte offset vorbisfile has reached;
    // ov_clear frees the handle before the file is read back as bytes.
    ASSERT_EQ(ov_fopen(path.c_str(), &vorbis), 0);
    const int64_t rawTell = ov_raw_tell(&vorbis);
    ov_clear(&vorbis);
    const std::string bytes = ReadFile(path);
    const size_t audioStart = codectest::OggAudioStart(bytes);
    ASSERT_GT(audioStart, 0u);
    // vorbisfile may already have read past the first audio page, so its offset can lie beyond
    // where the audio begins, never before it.
    EXPECT_GE(rawTell, int64_t(audioStart));
    EXPECT_EQ(music.musicstart, rawTell);
    EXPECT_EQ(music.musiclength, 171990u);  // 44100 × 3.9
    // The sample count, 171990, also serves as the byte length of the hashed slice that starts at
    // rawTell.
    EXPECT_EQ(music.md5hash, Md5Text(bytes.substr(rawTell, 171990)));
}

// A short file holds all its audio on one page, past which vorbisfile stands once open: nothing
// would be left to hash from there. Its range starts where the audio does, right after the
// headers, so it is music with an identity that its tags do not change.
TEST_F(OggReaderTest, AudioOnOnePageIsHashedFromTheHeadersEnd) {
    const std::string path = folder / "onepage.ogg";
    ASSERT_TRUE(MakeOgg(path, 1.2, {"TITLE=Short"}));
    const std::string bytes = ReadFile(path);
    const size_t audioStart = codectest::OggAudioStart(bytes);
    ASSERT_GT(audioStart, 0u);
    OggVorbis_File vorbis;
    ASSERT_EQ(ov_fopen(path.c_str(), &vorbis), 0);
    const int64_t rawTell = ov_raw_tell(&vorbis);
    ov_clear(&vorbis);
    // If vorbisfile does not stand at the end of the file, this fixture does not exercise the
    // one-page case, so the test stops here.
    ASSERT_EQ(rawTell, int64_t(bytes.size())) << "the fixture's audio is not on one page";

    ASSERT_TRUE(Read(path)) << log.Dump();
    const XMusic& music = record->Music();
    EXPECT_EQ(music.name, "Short");
    EXPECT_EQ(music.stoptime, 1000u);
    // Here the range starts at the end of the headers, not at rawTell, which equals the file size.
    EXPECT_EQ(music.musicstart, audioStart);
    EXPECT_EQ(music.musiclength, 52920u);  // 44100 × 1.2
    // The slice runs from the audio start to the end of the file.
    EXPECT_EQ(music.md5hash, Md5Text(bytes.substr(audioStart)));
    const std::string hash = music.md5hash;

    // Rewriting the comments changes the header size (asserted next) and so shifts the audio; an
    // equal hash afterwards shows the hash is tied to the audio bytes, not to their offset.
    ASSERT_EQ(RunTool({"vorbiscomment", "-w", "-t", "TITLE=Retitled", "-t", "ARTIST=Someone", path}), 0);
    ASSERT_NE(ReadFile(path).size(), bytes.size());
    ASSERT_TRUE(Read(path)) << log.Dump();
    EXPECT_EQ(record->Music().name, "Retitled");
    EXPECT_EQ(record->Music().md5hash, hash);
}

// A COVERART or METADATA_BLOCK_PICTURE comment, in either case, marks the file as holding album
// art, yet no start or size is recorded; a key that only begins with COVERART marks nothing.
TEST_F(OggReaderTest, PictureCommentsGiveUsageWithoutPosition) {
    struct Case {
        const char* what;
        std::string comment;
        XFileUsage usage;
    };
    const std::vector<Case> cases = {
        {"COVERART", "COVERART=/9j/4AAQSkZJRgABAQ==", XFILE_USAGE_OGG_VORBIS_ALBUM_ART},
        {"METADATA_BLOCK_PICTURE", "metadata_block_picture=AAAAAwAAAAppbWFnZS9qcGVn", XFILE_USAGE_OGG_VORBIS_ALBUM_ART},
        {"neither", "COVERARTX=abc", XFILE_USAGE_NONE},
    };
    // Each case rebuilds the same path from scratch and then appends its comment after TITLE, so
    // no earlier case's comment carries over.
    for (const Case& c : cases) {
        const std::string path = folder / "pic.ogg";
        ASSERT_TRUE(MakeOgg(path, 2.5, {"TITLE=x"})) << c.what;
        ASSERT_EQ(RunTool({"vorbiscomment", "-a", "-t", c.comment, path}), 0) << c.what;
        ASSERT_TRUE(Read(path)) << c.what << "\n" << log.Dump();
        EXPECT_EQ(record->usage, c.usage) << c.what;
        EXPECT_EQ(record->Music().albumartstartpos, 0u) << c.what;
        EXPECT_EQ(record->Music().albumartsize, 0u) << c.what;
    }
}

// Each broken, unsupported or missing input must be refused with its reason and exactly one log
// line at the expected level.
TEST_F(OggReaderTest, Refusals) {
    const std::string callbacks = "Unable to open file callbacks for file: %s";
    const std::string good = folder / "good.ogg";
    ASSERT_TRUE(MakeOgg(good, 1.5));
    const std::string cut = folder / "cut.ogg";
    // 200 bytes ends the file partway through its headers.
    WriteFile(cut, ReadFile(good).substr(0, 200));
    const std::string shortPath = folder / "short.ogg";
    ASSERT_TRUE(MakeOgg(shortPath, 0.5));
    // The headers whole, the audio pages gone.
    const std::string headersOnly = folder / "headers.ogg";
    const std::string goodBytes = ReadFile(good);
    // Keeps every byte up to the first audio page and drops the rest.
    WriteFile(headersOnly, goodBytes.substr(0, codectest::OggAudioStart(goodBytes)));
    const std::string oggFlac = folder / "flac.ogg";
    // A two-second sine encoded as FLAC inside an Ogg container, so the container is valid but the
    // stream is not Vorbis.
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=2", "-c:a", "flac", "-f",
                       "ogg", oggFlac}),
              0);
    const std::string empty = folder / "empty.ogg";
    WriteFile(empty, "");
    struct Case {
        const char* what;
        std::string path;
        XFileErrorReason reason;
        int level;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"Ogg stream that is not Vorbis", oggFlac, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, TRACE_ERROR, callbacks},
        {"cut inside the headers", cut, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, TRACE_ERROR, callbacks},
        {"empty file", empty, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, TRACE_ERROR, callbacks},
        {"shorter than a second", shortPath, XFILE_ERROR_NO_MUSIC, TRACE_WARNING,
         "OggVorbis error. No music in file: %s"},
        {"headers without audio", headersOnly, XFILE_ERROR_NO_MUSIC, TRACE_WARNING,
         "OggVorbis error. No music in file: %s"},
        {"missing", folder / "missing.ogg", XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, TRACE_ERROR,
         "Unable to open file: %s with error 2"},
        {"a folder", folder.Path(), XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, TRACE_ERROR,
         "Unable to open file: %s with error 21"},
    };
    for (const Case& c : cases) {
        // Cleared before each case, so the count of exactly one belongs to this read alone.
        log.Clear();
        EXPECT_FALSE(Read(c.path)) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        // The expected line is the case's format text combined with the case's own path.
        EXPECT_EQ(log.Count(c.level, LogLine(c.line, c.path)), 1u) << c.what << "\n" << log.Dump();
    }
}

}  // namespace
