/*
 * Checks two ways of typing a file: mapping a path's extension to a file type under a media class,
 * and probing a file's first bytes for an ftyp box that marks it as M4A. The extension rows each
 * run with a cleared log capture so their assertions can be counted. The probe fixture writes each
 * case into its own temporary folder, which TearDown removes. Unopenable paths are first probed in
 * a forked child, so a blocking probe fails the test instead of hanging it.
 */
#include "base/FileTypeUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "base/Trace.h"
#include "base/ZynString.h"

namespace {

ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

using FileTypeUtilsExtensionTest = testsupport::LogCaptureTest;

// The extension is what follows the last dot, even across a slash: "folder/song" is too long and
// "b/song" has no row. Matching ignores case, a class sees only its own rows, and MEDIA_CLASS_NONE
// matches nothing. Only "x.", with its empty extension, asserts and logs.
TEST_F(FileTypeUtilsExtensionTest, ExtensionTable) {
    using FTU = FileTypeUtils;
    const struct {
        const char* path;
        FTU::MediaClass mediaClass;
        XFileType want;
        size_t assertions;  // of the empty extension
    } kCases[] = {
        {"/Music/Song.MP3", FTU::MEDIA_CLASS_MUSIC, FILETYPE_MP3, 0},
        {"/Music/Song.MP3", FTU::MEDIA_CLASS_ANY, FILETYPE_MP3, 0},
        {"/Music/Song.MP3", FTU::MEDIA_CLASS_NONE, FILETYPE_UNKNOWN, 0},
        {"/Music/Song.MP3", FTU::MEDIA_CLASS_PHOTO, FILETYPE_UNKNOWN, 0},  // no photo rows
        {"song.Ogg", FTU::MEDIA_CLASS_MUSIC, FILETYPE_OGGVORBIS, 0},
        {"song.oga", FTU::MEDIA_CLASS_ANY, FILETYPE_OGGVORBIS, 0},
        {"song.aac", FTU::MEDIA_CLASS_MUSIC, FILETYPE_M4A, 0},
        {"song.m4b", FTU::MEDIA_CLASS_MUSIC, FILETYPE_M4B, 0},
        {"song.FlAc", FTU::MEDIA_CLASS_MUSIC, FILETYPE_FLAC, 0},
        {"/Musik/Künstler/Lied.Wma", FTU::MEDIA_CLASS_MUSIC, FILETYPE_WMA, 0},
        {"/my.folder/song", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 0},  // "folder/song": over-long
        {"/a.b/song", FTU::MEDIA_CLASS_ANY, FILETYPE_UNKNOWN, 0},          // "b/song": no row
        {"/Music/song", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 0},
        {"song.mp3x", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 0},
        {"song.mp", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 0},
        {"song.jpg", FTU::MEDIA_CLASS_ANY, FILETYPE_UNKNOWN, 0},
        {"song.abcdefghijk", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 0},  // 11 characters
        {"song.mp3.abcdefghijkl", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 0},
        {"x.", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 1},
        {"", FTU::MEDIA_CLASS_MUSIC, FILETYPE_UNKNOWN, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " class " + std::to_string(c.mediaClass));
        log.Clear();
        EXPECT_EQ(c.want, FileTypeUtils::GetSupportedMediaTypeFromExtension(PathOf(c.path), c.mediaClass));
        EXPECT_EQ(c.assertions, log.AssertionCount("i"));
        // Equal counts mean the assertion is the only line, so every other row must log nothing.
        EXPECT_EQ(c.assertions, log.Lines().size()) << log.Dump();
    }
}

class FileTypeUtilsProbeTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "filetype-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, hence the writable buffer. The name it made
        // becomes the folder.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        _dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(_dir); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (_dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path _dir;
};

// A box size, "ftyp", the major brand, a minor version and the compatible brands.
std::string FileTypeBox(const std::string& major, const std::string& compatible) {
    return std::string("\0\0\0\x20", 4) + "ftyp" + major + std::string("\0\0\0\0", 4) + compatible;
}

// The type changes only on a match, to FILETYPE_M4A. An empty file comes back FILETYPE_UNKNOWN,
// and every other miss leaves FILETYPE_MP3.
TEST_F(FileTypeUtilsProbeTest, ProbeTable) {
    const std::string farMp4 = FileTypeBox("qt  ", "qt  ") + std::string(170, 'x') + "mp4";
    // Guards that the appended "mp4" lies beyond the bytes the probe reads; changing the box
    // layout or padding could break that.
    ASSERT_GT(farMp4.find("mp4"), 188u);
    const struct {
        const char* label;
        std::string bytes;
        bool want;
        XFileType wantType;  // the probe starts from FILETYPE_MP3
    } kCases[] = {
        {"M4A ", FileTypeBox("M4A ", ""), true, FILETYPE_M4A},
        {"mp42", FileTypeBox("mp42", "isom"), true, FILETYPE_M4A},
        {"mp4 among the compatible brands", FileTypeBox("qt  ", "qt  mp41"), true, FILETYPE_M4A},
        {"mp4 in the first 11 bytes", std::string("\0\0\0\x0b", 4) + "ftypmp4", true, FILETYPE_M4A},
        {"isom", FileTypeBox("isom", "avc1"), true, FILETYPE_M4A},
        {"qt  ", FileTypeBox("qt  ", "qt  "), false, FILETYPE_MP3},
        {"mp4 beyond the bytes read", farMp4, false, FILETYPE_MP3},
        {"no ftyp", std::string("\0\0\0\x20", 4) + "moovM4A mp42isom", false, FILETYPE_MP3},
        {"ftyp only", std::string("\0\0\0\x08", 4) + "ftyp", false, FILETYPE_MP3},
        {"MP3", "ID3\x03\x00\x00\x00\x00\x00\x00", false, FILETYPE_MP3},
        {"empty file", "", false, FILETYPE_UNKNOWN},
    };
    int index = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string path = Write("probe" + std::to_string(index++), c.bytes);
        XFileType type = FILETYPE_MP3;
        EXPECT_EQ(c.want, FileTypeUtils::ProbeFileType(PathOf(path), type));
        EXPECT_EQ(c.wantType, type);
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(FileTypeUtilsProbeTest, UnopenableFileLogsAndLeavesTheType) {
    const std::string fifo = (_dir / "fifo.m4a").string();
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A missing file, a folder and a FIFO without a writer.
    const std::string kPaths[] = {(_dir / "missing song.m4a").string(), _dir.string(), fifo};
    for (const std::string& path : kPaths) {
        SCOPED_TRACE(path);
        // First in a child: a probe that waits for a FIFO's writer fails here instead of hanging.
        ASSERT_EQ(0, childtest::RunInChild([&] {
                      XFileType type = FILETYPE_MP3;
                      // The exit code carries the answer. RunInChild returns -1 when the alarm or
                      // a crash ends the child, so expecting 0 catches both a hang and an
                      // unexpected success.
                      return FileTypeUtils::ProbeFileType(PathOf(path), type) ? 1 : 0;
                  }));
        // Clearing here drops earlier lines, so the counts below see only this probe's single open
        // error.
        log.Clear();
        XFileType type = FILETYPE_MP3;
        EXPECT_FALSE(FileTypeUtils::ProbeFileType(PathOf(path), type));
        EXPECT_EQ(FILETYPE_MP3, type);
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Unable to open file " + path)) << log.Dump();
        EXPECT_EQ(1u, log.Lines().size()) << log.Dump();
    }
}

}  // namespace
