// Short files of every format, made by the encoders a user has: each is music with an audio hash
// of its own, but for FLAC and Ogg Vorbis under a second (their durations are whole seconds),
// which are refused as holding no music; none is refused for a hash that cannot be computed.
#include <cmath>
#include <functional>
#include <set>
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

using readertest::PathOf;
using readertest::ScannedRecord;
using testsupport::ScratchFolder;
using tooltest::RunTool;

namespace {

using Reader = bool (*)(XFile&, const ZynFilePath&, XFileErrorReason&);

// A sine tone (or silence) of `seconds`, stereo at 44100 Hz, through ffmpeg's encoder `codec`.
bool FfmpegMade(const std::string& path, double seconds, const std::string& codec, const std::string& format,
                bool silent = false) {
    const std::string source = silent ? "anullsrc=r=44100:cl=stereo:d=" + std::to_string(seconds)
                                      : "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds);
    return RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2", "-c:a", codec, "-f", format,
                    path}) == 0;
}

// A WAV tone of sox encoded by the program `args` names, the WAV's path in place of "IN".
bool ToolMade(const std::string& path, double seconds, std::vector<std::string> args) {
    const std::string wav = path + ".wav";
    if (!codectest::MakeWav(wav, seconds)) {
        return false;
    }
    for (std::string& arg : args) {
        if (arg == "IN") {
            arg = wav;
        } else if (arg == "OUT") {
            arg = path;
        }
    }
    return RunTool(args) == 0 && std::remove(wav.c_str()) == 0;
}

struct Maker {
    const char* what;
    const char* extension;
    XFileType type;
    Reader read;
    // FLAC and Ogg Vorbis durations are whole seconds, so under a second is none; the others keep
    // milliseconds, and whatever the encoder added to the audio (a few frames at most).
    bool wholeSeconds;
    std::function<bool(const std::string&, double)> make;
};

class ShortFilesTest : public testsupport::LogCaptureTest {
protected:
    ScratchFolder folder;
};

TEST_F(ShortFilesTest, EveryFormatAtEveryShortLength) {
    const std::vector<Maker> makers = {
        {"Ogg Vorbis by oggenc", "ogg", FILETYPE_OGGVORBIS, MediaFileParser::ParseOggVorbis, true,
         [](const std::string& path, double s) { return codectest::MakeOgg(path, s); }},
        {"Ogg Vorbis by oggenc at high quality", "ogg", FILETYPE_OGGVORBIS, MediaFileParser::ParseOggVorbis, true,
         [](const std::string& path, double s) {
             return ToolMade(path, s, {"oggenc", "-Q", "-q", "8", "-o", "OUT", "IN"});
         }},
        {"Ogg Vorbis by sox", "ogg", FILETYPE_OGGVORBIS, MediaFileParser::ParseOggVorbis, true,
         [](const std::string& path, double s) { return ToolMade(path, s, {"sox", "IN", "OUT"}); }},
        {"Ogg Vorbis by ffmpeg", "ogg", FILETYPE_OGGVORBIS, MediaFileParser::ParseOggVorbis, true,
         [](const std::string& path, double s) { return FfmpegMade(path, s, "libvorbis", "ogg"); }},
        {"silent Ogg Vorbis by ffmpeg", "ogg", FILETYPE_OGGVORBIS, MediaFileParser::ParseOggVorbis, true,
         [](const std::string& path, double s) { return FfmpegMade(path, s, "libvorbis", "ogg", true); }},
        {"FLAC by flac", "flac", FILETYPE_FLAC, MediaFileParser::ParseFLAC, true,
         [](const std::string& path, double s) { return codectest::MakeFlac(path, s); }},
        {"FLAC by ffmpeg", "flac", FILETYPE_FLAC, MediaFileParser::ParseFLAC, true,
         [](const std::string& path, double s) { return FfmpegMade(path, s, "flac", "flac"); }},
        {"MP3 by lame", "mp3", FILETYPE_MP3, MediaFileParser::ParseMp3, false,
         [](const std::string& path, double s) { return ToolMade(path, s, {"lame", "--quiet", "IN", "OUT"}); }},
        {"MP3 by ffmpeg", "mp3", FILETYPE_MP3, MediaFileParser::ParseMp3, false,
         [](const std::string& path, double s) { return FfmpegMade(path, s, "libmp3lame", "mp3"); }},
        {"silent MP3 by ffmpeg", "mp3", FILETYPE_MP3, MediaFileParser::ParseMp3, false,
         [](const std::string& path, double s) { return FfmpegMade(path, s, "libmp3lame", "mp3", true); }},
        {"AAC in M4A by ffmpeg", "m4a", FILETYPE_M4A, MediaFileParser::ParseM4x, false,
         [](const std::string& path, double s) { return FfmpegMade(path, s, "aac", "ipod"); }},
        {"WMA by ffmpeg", "wma", FILETYPE_WMA, MediaFileParser::ParseSfa, false,
         [](const std::string& path, double s) { return FfmpegMade(path, s, "wmav2", "asf"); }},
    };
    const std::string hashFailure = "Audio hash could not be computed for %s";
    for (const Maker& maker : makers) {
        std::set<std::string> hashes;
        for (const double seconds : {0.1, 0.5, 1.0, 1.5, 2.0, 3.0}) {
            const std::string what = std::string(maker.what) + ", " + std::to_string(seconds) + " s";
            const std::string path = folder / ("short-" + std::to_string(seconds) + "." + maker.extension);
            ASSERT_TRUE(maker.make(path, seconds)) << what;
            log.Clear();
            std::unique_ptr<XFile> record = ScannedRecord(path, maker.type);
            XFileErrorReason reason = XFILE_ERROR_TOO_LARGE;  // not a value a reader sets
            const bool read = maker.read(*record, PathOf(path), reason);
            EXPECT_EQ(log.Count(TRACE_WARNING, readertest::LogLine(hashFailure, path)), 0u) << what << "\n"
                                                                                             << log.Dump();
            if (maker.wholeSeconds && seconds < 1.0) {
                // Under a second is no music, whatever the encoder added around it.
                EXPECT_FALSE(read) << what;
                EXPECT_EQ(reason, XFILE_ERROR_NO_MUSIC) << what << "\n" << log.Dump();
                continue;
            }
            if (maker.wholeSeconds && seconds == 1.0 && !read) {
                // Exactly a second is music or not by the encoder's padding; refused, it is as no
                // music.
                EXPECT_EQ(reason, XFILE_ERROR_NO_MUSIC) << what << "\n" << log.Dump();
                continue;
            }
            EXPECT_TRUE(read) << what << "\n" << log.Dump();
            if (!read) {
                continue;
            }
            const XMusic& music = record->Music();
            EXPECT_EQ(music.md5hash.size(), 22u) << what;
            if (maker.wholeSeconds) {
                EXPECT_EQ(music.stoptime, static_cast<uint32_t>(std::floor(seconds)) * 1000) << what;
            } else {
                EXPECT_GE(music.stoptime, static_cast<uint32_t>(seconds * 1000) - 30) << what;
                EXPECT_LE(music.stoptime, static_cast<uint32_t>(seconds * 1000) + 150) << what;
            }
            // Each length is other audio, so an identity of its own.
            EXPECT_TRUE(hashes.insert(music.md5hash).second) << what;
        }
    }
}

}  // namespace
