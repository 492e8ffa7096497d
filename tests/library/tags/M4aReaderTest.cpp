/*
 * Tests for the M4A reader. Most tests build MP4 bytes from an Mp4Spec with BuildMp4, write them
 * into a scratch folder and run MediaFileParser::ParseM4x on a freshly scanned XFile. They then
 * check the return value, the error reason, the file type after the parse, and the warnings caught
 * by the captured log. Other tests open Mp4File directly to check sample tables, cover art and
 * byte positions, and some encode real files with ffmpeg and compare against ffprobe. The
 * faulty-tree and truncation tests only expect a refusal or a false read, so running them under
 * AddressSanitizer is what catches an over-read.
 */
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "MediaFixtures.h"
#include "Mp4BoxBuilder.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/Mp4File.h"

using namespace mediatest;
using testsupport::ScratchFolder;

namespace {

// HE-AAC signalled backwards-compatibly: AAC LC, then the sync extension 0x2B7 with the SBR flag.
const std::string kHeAac("\x13\x10\x56\xE5\x98", 5);
// HE-AAC signalled hierarchically: the audio object type is 5 (SBR) itself.
const std::string kHeAacExplicit("\x2B\x92\x08\x00", 4);

// Fixture built on LogCaptureTest, so `log` holds every trace line of the current test. Each Parse
// call replaces `path`, `xfile` and `reason`, so checks must run before the next call.
class M4aReaderTest : public testsupport::LogCaptureTest {
protected:
    // Writes the bytes to folder/name, fills a new XFile the way the scanner would with the
    // guessed `type`, and returns what ParseM4x reports. With the default name, repeated calls
    // overwrite the same file, and `path` stays the same for the log-line checks.
    bool Parse(const std::string& bytes, XFileType type = FILETYPE_M4A, const std::string& name = "song.m4a") {
        path = folder / name;
        WriteBytes(path, bytes);
        xfile = std::make_unique<XFile>();
        ScannedRecord(*xfile, path, type);
        // An out-of-range sentinel, so a failed parse that never sets a reason does not look like
        // the reason left over from the previous row.
        reason = static_cast<XFileErrorReason>(-1);
        return MediaFileParser::ParseM4x(*xfile, PathOf(path), reason);
    }
    // Always writes under the default name "song.m4a", which is also the name that Tags expects as
    // a fallback title.
    bool Parse(const Mp4Spec& spec, XFileType type = FILETYPE_M4A) { return Parse(BuildMp4(spec), type); }
    // Only valid after a Parse call; `xfile` is null before the first one.
    const XMusic& Music() const { return xfile->Music(); }

    ScratchFolder folder;
    std::string path;
    std::unique_ptr<XFile> xfile;
    XFileErrorReason reason{};
};

// Indexes tracks[0], so it relies on a default Mp4Spec holding at least one track. The default
// brand "M4A " keeps its trailing space, because ftyp brands are four bytes.
Mp4Spec WithEntry(const std::string& entry, const std::string& brand = "M4A ") {
    Mp4Spec spec;
    spec.brand = brand;
    spec.tracks[0].entry = entry;
    return spec;
}

TEST_F(M4aReaderTest, DecisionTable) {
    // `type` is the scanner's guess handed to Parse, and `typeAfter` is the fileType the parser
    // leaves behind, which can differ from it (ALAC, M4P, or M4B coming out as M4A).
    struct Row {
        const char* what;
        std::function<Mp4Spec()> spec;
        XFileType type;
        bool ok;
        XFileErrorReason reason;
        XFileType typeAfter;
        std::string line;  // the warning, with %s the path
    };
    // These specs need edits after WithEntry, so they are built here and captured by copy in their
    // rows' lambdas.
    Mp4Spec noTracks = WithEntry(AacEntry());
    // Clearing the tracks leaves a moov with no trak at all, which is the "contains no tracks"
    // case, unlike videoOnly, which has a track that is not audio.
    noTracks.tracks.clear();
    Mp4Spec videoOnly = WithEntry(AacEntry());
    videoOnly.tracks[0].handler = "vide";
    Mp4Spec silent = WithEntry(AacEntry());
    silent.tracks[0].duration = 0;
    // Rows worth reading together: ALAC is reported as Apple Lossless only under the M4A brand,
    // while under mp42 it fails on the object type. HE-AAC passes under M4A but not under mp42.
    // The hierarchical form fails under either brand.
    const std::vector<Row> rows = {
        {"AAC LC, brand M4A", [] { return WithEntry(AacEntry()); }, FILETYPE_M4A, true, {}, FILETYPE_M4A, ""},
        {"AAC LC, brand mp42", [] { return WithEntry(AacEntry(), "mp42"); }, FILETYPE_M4A, true, {}, FILETYPE_M4A, ""},
        {"brand case ignored", [] { return WithEntry(AacEntry(), "m4a "); }, FILETYPE_M4A, true, {}, FILETYPE_M4A, ""},
        {"brand isom", [] { return WithEntry(AacEntry(), "isom"); }, FILETYPE_M4A, false,
         XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, FILETYPE_M4A, "MP4 warning. File %s with invalid 'ftyp' was skipped"},
        {"ALAC under M4A", [] { return WithEntry(SoundEntry("alac", 2, Box("alac", std::string(28, '\0')))); },
         FILETYPE_M4A, false, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, FILETYPE_ALAC,
         "File %s is in unsupported format (Apple Lossless)"},
        {"ALAC under mp42 falls to the object type",
         [] { return WithEntry(SoundEntry("alac", 2, Box("alac", std::string(28, '\0'))), "mp42"); }, FILETYPE_M4A,
         false, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, FILETYPE_M4A,
         "MP4 file skipped. Invalid type 0 and/or sub-type 0 or sbr 0 for file %s"},
        {"HE-AAC under mp42", [] { return WithEntry(AacEntry(2, kHeAac), "mp42"); }, FILETYPE_M4A, false,
         XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, FILETYPE_M4A,
         "MP4 file skipped. Invalid type 64 and/or sub-type 2 or sbr 1 for file %s"},
        {"HE-AAC under M4A", [] { return WithEntry(AacEntry(2, kHeAac)); }, FILETYPE_M4A, true, {}, FILETYPE_M4A, ""},
        {"hierarchical HE-AAC under M4A", [] { return WithEntry(AacEntry(2, kHeAacExplicit)); }, FILETYPE_M4A, false,
         XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, FILETYPE_M4A,
         "M4A file skipped. Invalid type 64 and/or sub-type 5 or sbr 0 for file %s"},
        {"AAC LC in a 5-byte configuration without SBR under mp42",
         [] { return WithEntry(AacEntry(2, std::string("\x12\x10\x56\xE5\x00", 5)), "mp42"); },
         FILETYPE_M4A,
         true,
         {},
         FILETYPE_M4A,
         ""},
        {"object type 0x67", [] { return WithEntry(AacEntry(2, std::string("\x12\x10", 2), 0x67)); }, FILETYPE_M4A,
         false, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, FILETYPE_M4A,
         "M4A file skipped. Invalid type 103 and/or sub-type 0 or sbr 0 for file %s"},
        {"bit rate above 320", [] { return WithEntry(AacEntry(2, std::string("\x12\x10", 2), 0x67, 700000)); },
         FILETYPE_M4A, false, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, FILETYPE_M4A,
         "M4A file skipped, most likely ALAC (Apple Lossless). Invalid type 103 and/or sub-type 0 or sbr 0 for file "
         "%s"},
        {"M4B with AAC", [] { return WithEntry(AacEntry(), "M4B "); }, FILETYPE_M4B, true, {}, FILETYPE_M4A, ""},
        {"M4B with drms",
         [] { return WithEntry(SoundEntry("drms", 2, Esds(0x40, 128000, std::string("\x12\x10", 2))), "M4B "); },
         FILETYPE_M4B, false, XFILE_ERROR_DRM, FILETYPE_M4P, "File %s is in unsupported format (Apple DRM file)"},
        {"M4B with enca",
         [] { return WithEntry(SoundEntry("enca", 2, Esds(0x40, 128000, std::string("\x12\x10", 2))), "M4B "); },
         FILETYPE_M4B, false, XFILE_ERROR_DRM, FILETYPE_M4P, "File %s is in unsupported format (Apple DRM file)"},
        {"zero tracks", [noTracks] { return noTracks; }, FILETYPE_M4A, false, XFILE_ERROR_NO_MUSIC, FILETYPE_M4A,
         "File %s contains no tracks"},
        {"no audio track", [videoOnly] { return videoOnly; }, FILETYPE_M4A, false, XFILE_ERROR_NO_MUSIC, FILETYPE_M4A,
         "File %s contains no AUDIO track"},
        {"duration 0", [silent] { return silent; }, FILETYPE_M4A, false, XFILE_ERROR_NO_MUSIC, FILETYPE_M4A,
         "MP4 error. No music in file: %s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared per row, so the exact count of 1 below covers only this row's parse.
        log.Clear();
        // The spec is built anew for each row through its lambda. Parse also sets `path`, which
        // the line substitution below needs, so this call must come first.
        EXPECT_EQ(Parse(row.spec(), row.type), row.ok) << log.Dump();
        EXPECT_EQ(xfile->fileType, row.typeAfter);
        if (!row.ok) {
            EXPECT_EQ(reason, row.reason);
            std::string line = row.line;
            // Each row's line holds exactly one "%s". Without it, find returns npos and replace
            // would throw.
            line.replace(line.find("%s"), 2, path);
            EXPECT_EQ(log.Count(TRACE_WARNING, line), 1u) << log.Dump();
            // Only the object-type refusals and the DRM rows check that the music part is gone.
            // The "skipped, most likely ALAC" line does not contain "skipped. Invalid", so the
            // bit-rate row is not checked here.
            if (row.line.find("skipped. Invalid") != std::string::npos || row.reason == XFILE_ERROR_DRM) {
                EXPECT_EQ(xfile->GetMediaType(), XMEDIA_TYPE_NONE) << "the music part is removed";
            }
        } else {
            // Every accepted row is expected to be marked for transcoding.
            EXPECT_EQ(Music().transcodingtype, XFILE_TRANSCODING_EXPECTED);
        }
    }
}

TEST_F(M4aReaderTest, RefusalsBeforeTheFileIsRead) {
    // An M4P guess is refused as DRM before any reading, which is why the content need not be MP4
    // at all.
    EXPECT_FALSE(Parse(std::string("not even read"), FILETYPE_M4P, "locked.m4p"));
    EXPECT_EQ(reason, XFILE_ERROR_DRM);
    EXPECT_EQ(log.Count(TRACE_WARNING, "File " + path + " is in unsupported format (Apple DRM file)"), 1u);
    // No container warning appears, which shows the file was never opened.
    EXPECT_EQ(log.CountContaining("MPEG-4 container"), 0u) << "the file is not opened";

    log.Clear();
    // A valid MP4 handed in with a type ParseM4x does not handle trips one assertion, and the
    // error line names the type by its number.
    EXPECT_FALSE(Parse(BuildMp4(WithEntry(AacEntry())), FILETYPE_MP3));
    EXPECT_EQ(reason, XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE);
    EXPECT_EQ(log.AssertionCount("false"), 1u);
    EXPECT_EQ(log.Count(TRACE_ERROR, "File " + path + " is in unsupported format type 16"), 1u) << log.Dump();

    log.Clear();
    // A hundred bytes of 'x' are no box tree, so the refusal comes from the container check with
    // the NO_MUSIC reason.
    EXPECT_FALSE(Parse(std::string(100, 'x')));
    EXPECT_EQ(reason, XFILE_ERROR_NO_MUSIC);
    EXPECT_EQ(log.Count(TRACE_WARNING, "Error, file " + path + " does not seem to have a valid MPEG-4 container"), 1u);
}

TEST_F(M4aReaderTest, StreamValues) {
    // The first AacEntry argument is the sample entry's channel count (6 here), which the 2-byte
    // configuration overrides. The declared 128400 bit/s rounds to 128 as (128400 + 500) / 1000.
    Mp4Spec spec = WithEntry(AacEntry(6, std::string("\x12\x10", 2), 0x40, 128400));
    // 132400 units at a time scale of 44100 is 3002.26 ms, so the expected 3002 shows the
    // milliseconds are truncated, not rounded.
    spec.tracks[0].duration = 44100 * 3 + 100;  // 3002.26 ms
    ASSERT_TRUE(Parse(spec)) << log.Dump();
    EXPECT_EQ(Music().stoptime, 3002u);
    EXPECT_EQ(Music().time, 3002u);
    EXPECT_EQ(Music().bitrate, 128);
    EXPECT_EQ(Music().samplerate, 44100u);
    EXPECT_EQ(Music().channels, 2) << "from the 2-byte configuration, not the sample entry";
    EXPECT_EQ(Music().transcodingtype, XFILE_TRANSCODING_EXPECTED);

    // The channel quirk: the low two bits of the channel configuration (7 gives 3).
    ASSERT_TRUE(Parse(WithEntry(AacEntry(8, std::string("\x12\x38", 2)))));
    // The sample entry says 8, but the configuration decides the count.
    EXPECT_EQ(Music().channels, 3);
    // No configuration: the sample entry's count, for versions 0, 1 and 2.
    for (int version : {0, 1, 2}) {
        Mp4Spec entry =
            WithEntry(SoundEntry("mp4a", 1, Esds(0x40, 0, std::string("\x12\x08\x56\xE5\x00", 5)), version));
        ASSERT_TRUE(Parse(entry)) << version << log.Dump();
        EXPECT_EQ(Music().channels, 1) << version;
    }
    // A bit rate computed from the samples: 10 samples of 100 bytes over 3000 ms.
    Mp4Spec computed = WithEntry(AacEntry(2, std::string("\x12\x10", 2), 0x40, 0));
    // The declared bit rate is 0, which forces the computed path: 10 × 19000 bytes = 1520000 bits
    // over 3 s = 506666 bit/s.
    computed.tracks[0].sampleSizes = std::vector<uint32_t>(10, 19000);  // 1520000 bits / 3 s
    ASSERT_TRUE(Parse(computed));
    EXPECT_EQ(Music().bitrate, 507) << "(506666 + 500) / 1000";
    // mdhd version 1 with a 64-bit duration.
    Mp4Spec wide = WithEntry(AacEntry());
    // Version 1 stores a 64-bit duration. At a time scale of 1000 the units are already
    // milliseconds, so only the bit above 32 bits is lost.
    wide.tracks[0].mdhdVersion = 1;
    wide.tracks[0].timeScale = 1000;
    wide.tracks[0].duration = 0x100000000ull + 5000;
    ASSERT_TRUE(Parse(wide));
    EXPECT_EQ(Music().stoptime, 5000u) << "the duration in ms is truncated to 32 bits";
}

TEST_F(M4aReaderTest, Tags) {
    Mp4Spec spec = WithEntry(AacEntry());
    // "\xA9" is split from names that start with a hex digit (alb, ART, cmt, day), because a hex
    // escape would swallow those letters. trkn holds track 3 of 12 and disk holds 1 of 2. The
    // third Item argument is the data box's type.
    spec.ilst = Item("\xA9nam", "Name") +
                Item(
                    "\xA9"
                    "alb",
                    "Album") +
                Item(
                    "\xA9"
                    "ART",
                    "Artist") +
                Item("aART", "Album Artist") + Item("\xA9wrt", "Writer") +
                Item(
                    "\xA9"
                    "cmt",
                    "Comment") +
                Item(
                    "\xA9"
                    "day",
                    "2004-05-01") +
                Item("tmpo", Be16(120), 21) + Item("trkn", Be16(0) + Be16(3) + Be16(12) + Be16(0), 0) +
                Item("disk", Be16(0) + Be16(1) + Be16(2), 0) + Item("cpil", std::string(1, '\x01'), 21) +
                Item("gnre", Be16(18), 0) + Item("\xA9gen", "Ignored");
    ASSERT_TRUE(Parse(spec)) << log.Dump();
    EXPECT_EQ(Music().name, "Name");
    EXPECT_EQ(Music().album, "Album");
    EXPECT_EQ(Music().artist, "Artist");
    EXPECT_EQ(Music().albumartist, "Album Artist");
    EXPECT_EQ(Music().composer, "Writer");
    EXPECT_EQ(Music().comment, "Comment");
    // Only the leading year of "2004-05-01" is kept.
    EXPECT_EQ(Music().year, 2004);
    EXPECT_EQ(Music().bpm, 120);
    EXPECT_EQ(Music().tracknumber, 3);
    EXPECT_EQ(Music().trackcount, 12);
    EXPECT_EQ(Music().discnumber, 1);
    EXPECT_EQ(Music().disccount, 2);
    EXPECT_EQ(Music().compilation, 1);
    // When gnre gives a name, the ©gen text "Ignored" loses.
    EXPECT_EQ(Music().genre, "Rock") << "gnre 18 names genre 17";
    // Without a covr item the record gets no album-art usage.
    EXPECT_EQ(xfile->usage, XFILE_USAGE_NONE);

    struct GenreCase {
        std::string items;
        std::string genre;
    };
    // gnre 0 and 149 give no name, so the ©gen text is used, while 1 and 148 do give names. ©gen
    // alone is taken as it stands.
    for (const GenreCase& c : std::vector<GenreCase>{{Item("gnre", Be16(0), 0) + Item("\xA9gen", "Text"), "Text"},
                                                     {Item("gnre", Be16(149), 0) + Item("\xA9gen", "Text"), "Text"},
                                                     {Item("gnre", Be16(148), 0), "Synthpop"},
                                                     {Item("gnre", Be16(1), 0), "Blues"},
                                                     {Item("\xA9gen", "Only Text"), "Only Text"}}) {
        spec.ilst = c.items;
        ASSERT_TRUE(Parse(spec));
        EXPECT_EQ(Music().genre, c.genre);
    }

    // Counts of 0 are not taken; the file name then gives nothing either (no album).
    spec.ilst = Item("trkn", Be16(0) + Be16(4) + Be16(0) + Be16(0), 0) + Item("disk", Be16(0) + Be16(2) + Be16(0), 0) +
                Item("\xA9nam", "bad\xC3(") + Item("covr", "JPEGDATA", 13);
    // This checks that "meta" is also read without the four bytes of version and flags.
    spec.metaFullBox = false;  // "meta" without its version and flags
    ASSERT_TRUE(Parse(spec)) << log.Dump();
    EXPECT_EQ(Music().tracknumber, 4);
    EXPECT_EQ(Music().trackcount, 0);
    EXPECT_EQ(Music().discnumber, 2);
    EXPECT_EQ(Music().disccount, 0);
    // The invalid title is taken as empty, so the name falls back to the file name.
    EXPECT_EQ(Music().name, "song.m4a") << "an invalid text is empty";
    EXPECT_EQ(xfile->usage, XFILE_USAGE_M4A_ALBUM_ART);
    // The covr item sets the album-art usage, but the position and size stay 0 because the file is
    // transcoded.
    EXPECT_EQ(Music().albumartstartpos, 0u) << "transcoded, so no position";
    EXPECT_EQ(Music().albumartsize, 0u);
}

TEST_F(M4aReaderTest, CoverArtAndItsPosition) {
    Mp4Spec spec = WithEntry(AacEntry());
    // Two data boxes under one covr: both are counted, and CoverArt returns the first.
    spec.ilst = Box("covr", DataBox(13, "FIRSTCOVER") + DataBox(14, "SECOND"));
    path = folder / "art.m4a";
    WriteBytes(path, BuildMp4(spec));
    Mp4File file;
    ASSERT_TRUE(file.Open(PathOf(path), path));
    EXPECT_EQ(file.CoverArtCount(), 2u);
    std::string bytes;
    ASSERT_TRUE(file.CoverArt(bytes));
    EXPECT_EQ(bytes, "FIRSTCOVER");
    unsigned position = 0, size = 0;
    ASSERT_TRUE(GetAlbumArtPosition(&file, position, size));
    // The reported position and size are offsets into the file itself, so slicing the raw bytes
    // must yield the first cover.
    EXPECT_EQ(ReadBytes(path).substr(position, size), "FIRSTCOVER");

    // Each helper given a null handle returns false and raises one "handle" assertion, which makes
    // five for the five calls below.
    EXPECT_FALSE(isFtypM4a(nullptr));
    EXPECT_FALSE(isFtypMp42(nullptr));
    EXPECT_FALSE(isAppleLossless(nullptr));
    // Starting the outputs at 1 makes it visible that the failing call zeroes them.
    uint64_t start = 1, end = 1;
    EXPECT_FALSE(GetMdatAtomPosition(nullptr, start, end));
    EXPECT_EQ(start + end, 0u);
    EXPECT_FALSE(GetAlbumArtPosition(nullptr, position, size));
    EXPECT_EQ(position + size, 0u);
    EXPECT_EQ(log.AssertionCount("handle"), 5u);
}

TEST_F(M4aReaderTest, HashCoversTheMdatEndOffsetInBytesFromItsStart) {
    Mp4Spec spec = WithEntry(AacEntry());
    spec.mdatFirst = true;
    // ftyp takes 24 bytes, and the free box (8-byte header plus 9968 bytes) brings the mdat start
    // to offset 10000.
    const uint64_t ftypSize = 8 + 16;
    const uint64_t samples = 1000;
    spec.beforeMdat = Box("free", std::string(10000 - ftypSize - 8, '\0'));
    // The mdat box is 8 + 4988992 + 1000 = 4990000 bytes, so it ends at 5000000. That end offset
    // is what musiclength reports, not the box size.
    spec.mdatPayload = 5000000 - 10000 - 8 - samples;
    const std::string bytes = BuildMp4(spec);
    ASSERT_TRUE(Parse(bytes)) << log.Dump();
    EXPECT_EQ(Music().musicstart, 10000u);
    EXPECT_EQ(Music().musiclength, 5000000u);
    // The hash starts at musicstart and covers musiclength bytes, so it ends at 5010000 unless the
    // file is shorter.
    EXPECT_EQ(Music().md5hash, Md5Base64(bytes, 10000, std::min<size_t>(5010000, bytes.size())));

    // mdat at the very end: the range is clipped at the end of the file.
    Mp4Spec last = WithEntry(AacEntry());
    const std::string tail = BuildMp4(last);
    ASSERT_TRUE(Parse(tail));
    // With mdat last, the whole file size is the mdat end offset, and the hash runs from
    // musicstart to the end of the file.
    EXPECT_EQ(Music().musiclength, tail.size());
    EXPECT_EQ(Music().md5hash, Md5Base64(tail, Music().musicstart, tail.size()));

    // No mdat at all: nothing to hash, so the file is refused.
    std::string noMdat = tail.substr(0, Music().musicstart);
    log.Clear();
    EXPECT_FALSE(Parse(noMdat));
    EXPECT_EQ(reason, XFILE_ERROR_NO_MUSIC);
    EXPECT_EQ(log.Count(TRACE_WARNING, "Audio hash could not be computed for " + path), 1u) << log.Dump();
}

TEST_F(M4aReaderTest, SampleTables) {
    Mp4Spec spec = WithEntry(AacEntry());
    Mp4Track& track = spec.tracks[0];
    // Seven samples at 3 per chunk make chunks of 3, 3 and 1 samples. Sync samples are 1, 4 and 7,
    // and each sample lasts 1024 units.
    track.sampleSizes = {10, 20, 30, 40, 50, 60, 70};
    track.samplesPerChunk = 3;
    track.syncSamples = {1, 4, 7};
    track.sampleDelta = 1024;
    // The same checks run with 32-bit stco and 64-bit co64 chunk offsets.
    for (bool co64 : {false, true}) {
        track.co64 = co64;
        path = folder / "samples.m4a";
        const std::string bytes = BuildMp4(spec);
        WriteBytes(path, bytes);
        Mp4File file;
        ASSERT_TRUE(file.Open(PathOf(path), path)) << log.Dump();
        EXPECT_EQ(file.SampleCount(), 7u);
        EXPECT_EQ(file.MaxSampleSize(), 70u);
        EXPECT_EQ(file.EsConfiguration(), std::string("\x12\x10", 2));
        // This assumes the first "mdat" in the bytes is the box type. The samples lie back to back
        // after it, so each one starts where the previous one ended.
        const size_t mdatData = bytes.find("mdat") + 4;
        size_t at = mdatData;
        for (uint32_t n = 1; n <= 7; ++n) {
            std::string sample;
            ASSERT_TRUE(file.ReadSample(n, sample)) << n;
            EXPECT_EQ(sample, bytes.substr(at, track.sampleSizes[n - 1])) << n;
            at += track.sampleSizes[n - 1];
        }
        std::string sample;
        // Sample numbers are 1-based, so 0 and 8 are both out of range.
        EXPECT_FALSE(file.ReadSample(0, sample));
        EXPECT_FALSE(file.ReadSample(8, sample));
        // SampleAtTime returns t / 1024 + 1: 0 and 1023 give 1, and 5123 gives 6. 7168 lies past
        // the 7 × 1024 units of samples and gives 0.
        EXPECT_EQ(file.SampleAtTime(0), 1u);
        EXPECT_EQ(file.SampleAtTime(1023), 1u);
        EXPECT_EQ(file.SampleAtTime(1024 * 5 + 3), 6u);
        EXPECT_EQ(file.SampleAtTime(1024 * 7), 0u) << "past the end";
        // Each lookup returns the nearest sync sample at or below n: 6 gives 4, 7 is itself a sync
        // sample, and 3 gives 1.
        EXPECT_EQ(file.SyncSampleAtOrBefore(6), 4u);
        EXPECT_EQ(file.SyncSampleAtOrBefore(7), 7u);
        EXPECT_EQ(file.SyncSampleAtOrBefore(3), 1u);
    }
    track.syncSamples.clear();
    path = folder / "nosync.m4a";
    WriteBytes(path, BuildMp4(spec));
    Mp4File file;
    ASSERT_TRUE(file.Open(PathOf(path), path));
    EXPECT_EQ(file.SyncSampleAtOrBefore(6), 6u) << "without stss every sample is a sync sample";
}

// Files made by ffmpeg: the reader's sample table against ffprobe's packets.
TEST_F(M4aReaderTest, RealFilesMadeByFfmpeg) {
    // A 3-second tone that every case encodes. ffmpeg and ffprobe must be runnable, or the ASSERTs
    // end the test.
    const std::string wav = folder / "tone.wav";
    WriteToneWav(wav, 3.0);
    struct Case {
        const char* name;
        std::string options;
        bool ok;
        XFileType typeAfter;
    };
    // ALAC is refused and leaves the type ALAC, but its sample table is still compared below,
    // because Mp4File opens it independently.
    const std::vector<Case> cases = {
        {"aac.m4a", "-c:a aac -b:a 128k", true, FILETYPE_M4A},
        {"mp42.m4a", "-c:a aac -b:a 96k -brand mp42", true, FILETYPE_M4A},
        {"alac.m4a", "-c:a alac", false, FILETYPE_ALAC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder / c.name;
        ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -i " + Quoted(wav) + " " + c.options +
                                   " -metadata title=Real -metadata artist=Maker -metadata album=Disc"
                                   " -metadata track=2/9 -metadata date=2011 " +
                                   Quoted(file)));
        XFile record;
        ScannedRecord(record, file, FILETYPE_M4A);
        XFileErrorReason why{};
        EXPECT_EQ(MediaFileParser::ParseM4x(record, PathOf(file), why), c.ok) << log.Dump();
        EXPECT_EQ(record.fileType, c.typeAfter);
        if (c.ok) {
            EXPECT_EQ(record.Music().name, "Real");
            EXPECT_EQ(record.Music().artist, "Maker");
            EXPECT_EQ(record.Music().album, "Disc");
            EXPECT_EQ(record.Music().tracknumber, 2);
            EXPECT_EQ(record.Music().trackcount, 9);
            EXPECT_EQ(record.Music().year, 2011);
            EXPECT_EQ(record.Music().samplerate, 44100u);
            EXPECT_EQ(record.Music().channels, 2);
            // 60 ms of slack around 3000, since an encoded file need not last exactly as long as
            // the tone.
            EXPECT_NEAR(record.Music().stoptime, 3000, 60);
        }

        // Every packet that ffprobe lists is the reader's sample n, at the same place.
        const std::string packets = folder / "packets.txt";
        ASSERT_TRUE(
            mediatest::Run("ffprobe -v error -select_streams a:0 -show_entries packet=pts,size,pos -of csv=p=0 -o " +
                           Quoted(packets) + " " + Quoted(file)));
        Mp4File mp4;
        ASSERT_TRUE(mp4.Open(PathOf(file), file));
        const std::string bytes = ReadBytes(file);
        std::istringstream lines(ReadBytes(packets));
        std::string line;
        uint32_t n = 0;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            ++n;
            long long pts = 0, size = 0, pos = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%lld", &pts, &size, &pos), 3) << line;
            std::string sample;
            ASSERT_TRUE(mp4.ReadSample(n, sample)) << n;
            ASSERT_EQ(static_cast<long long>(sample.size()), size) << n;
            ASSERT_EQ(sample, bytes.substr(static_cast<size_t>(pos), static_cast<size_t>(size))) << n;
        }
        EXPECT_EQ(mp4.SampleCount(), n);
        EXPECT_GT(n, 10u);
        // Half the duration must land strictly inside the table, not on the first or last sample.
        const uint32_t middle = mp4.SampleAtTime(mp4.Duration() / 2);
        EXPECT_GT(middle, 1u);
        EXPECT_LT(middle, n);
        EXPECT_EQ(mp4.SyncSampleAtOrBefore(middle), middle) << "audio samples are all sync samples";
    }
}

// Bad input: each is a failed parse with its log line (or a false sample read), never an over-read.
// Run under AddressSanitizer too.
TEST_F(M4aReaderTest, FaultyTreesAreRefused) {
    const std::string good = BuildMp4(WithEntry(AacEntry()));
    // Subtracting 4 moves from the type to the box start, where its size field lies.
    const size_t moov = good.find("moov") - 4;
    const size_t stsz = good.find("stsz") - 4;
    const size_t esds = good.find("esds") - 4;
    auto patch = [&](size_t at, const std::string& bytes) {
        std::string copy = good;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    Mp4Spec shortData = WithEntry(AacEntry());
    // The data box holds 8 header bytes plus 4, which is 12, under the 16 its reader needs.
    shortData.ilst = Box("\xA9nam", Box("data", std::string(4, '\0')));
    struct Row {
        const char* what;
        std::string bytes;
        std::string line;  // part of the box warning
    };
    // In ISO BMFF, a size of 1 means a 64-bit size follows the type. stsz + 16 is its sample
    // count. esds + 13 is the ES descriptor's length, and + 18 is the decoder descriptor's, both
    // offsets holding while each length fits in one byte.
    const std::vector<Row> rows = {
        {"size 0 inside a box", patch(good.find("trak") - 4, Be32(0)), "Box 'trak' at offset"},
        {"size below its header", patch(good.find("mdia") - 4, Be32(7)), "has a size below its header"},
        {"box past its parent", patch(good.find("mdia") - 4, Be32(100000)), "runs past its parent"},
        {"huge largesize", patch(moov, Be32(1) + "moov" + Be64(0xFFFFFFFFFFFF0000ull)),
         "runs past the end of the file"},
        {"huge stsz count", patch(stsz + 16, Be32(0x40000000)), "counts more entries than it holds"},
        {"lying ES descriptor length", patch(esds + 13, std::string(1, '\x7F')), "Box 'esds'"},
        {"lying decoder descriptor length", patch(esds + 13 + 5, std::string(1, '\x7E')), "Box 'esds'"},
        {"data box under 16 bytes", BuildMp4(shortData), "is shorter than 16 bytes"},
        {"top-level box past the end", good + Be32(500) + "free", "runs past the end of the file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.Clear();
        EXPECT_FALSE(Parse(row.bytes)) << log.Dump();
        // Every faulty tree ends the same way: the specific box warning plus the generic container
        // warning, with the NO_MUSIC reason.
        EXPECT_EQ(reason, XFILE_ERROR_NO_MUSIC);
        EXPECT_EQ(log.CountContaining(row.line), 1u) << log.Dump();
        EXPECT_EQ(log.Count(TRACE_WARNING, "Error, file " + path + " does not seem to have a valid MPEG-4 container"),
                  1u);
    }
}

TEST_F(M4aReaderTest, CutAtManyLengthsNeverOverReads) {
    const std::string wav = folder / "tone.wav";
    const std::string file = folder / "whole.m4a";
    WriteToneWav(wav, 1.5);
    ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -i " + Quoted(wav) + " -c:a aac -metadata title=T " +
                               Quoted(file)));
    const std::string whole = ReadBytes(file);
    size_t refused = 0;
    // The lengths run 0 to 8 one by one, then 10, 12, 14, 17 and so on, growing by about a seventh
    // each step. This keeps the number of parses modest while still testing many short prefixes.
    for (size_t length = 0; length < whole.size(); length += 1 + length / 7) {
        log.Clear();
        // A prefix may still parse, and only a refusal's reason is checked. It must be one of the
        // two reasons the reader uses for bad content.
        if (!Parse(whole.substr(0, length))) {
            ++refused;
            EXPECT_TRUE(reason == XFILE_ERROR_NO_MUSIC || reason == XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE) << length;
        }
    }
    EXPECT_GT(refused, 10u);
}

TEST_F(M4aReaderTest, SampleOffsetsPastTheEndGiveAFalseRead) {
    Mp4Spec spec = WithEntry(AacEntry());
    std::string bytes = BuildMp4(spec);
    const size_t stco = bytes.find("stco") - 4;
    // In stco, the first chunk offset follows the size, type, version/flags and entry count, at 16
    // bytes in.
    bytes.replace(stco + 16, 4, Be32(0xFFFFFF00u));  // the first chunk's offset
    path = folder / "offsets.m4a";
    WriteBytes(path, bytes);
    Mp4File file;
    ASSERT_TRUE(file.Open(PathOf(path), path));
    std::string sample;
    EXPECT_FALSE(file.ReadSample(1, sample));
    // Only the first chunk points past the end, so sample 5, which lies in the second chunk, still
    // reads.
    EXPECT_TRUE(file.ReadSample(5, sample)) << "the second chunk is intact";
}

}  // namespace
