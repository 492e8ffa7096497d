// What a read MP3 must show against the file itself and against ffprobe: a length within 60 ms of
// ffprobe's, and the audio range from the end of the ID3v2 tag (footer included) to the ID3v1 tag
// or the end of the file, with its MD5. Self-contained, so that the engine's tests can use it on
// the transcoder's output.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ToolRunner.h"
#include "base/StringUtils.h"
#include "config/XFile.h"

namespace mediatest {

// ffprobe's duration of the file in milliseconds; -1 when it cannot tell.
inline double FfprobeMilliseconds(const std::string& path) {
    std::string out;
    if (tooltest::RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                          &out) != 0 ||
        out.empty()) {
        return -1;
    }
    return std::atof(out.c_str()) * 1000;
}

// The bytes of the ID3v2 tag at the start of the file (footer included); 0 without one.
inline size_t Id3v2TagBytes(const std::string& bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) {
        return 0;
    }
    size_t size = 0;
    for (int i = 6; i < 10; ++i) {
        size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
    }
    const bool footer = bytes[3] == 4 && (static_cast<unsigned char>(bytes[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

inline std::string Md5Base64Of(const std::string& bytes, size_t start, size_t end) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data() + start, end - start, digest, &length, EVP_md5(), nullptr);
    std::string text;
    Base64Encode(text, reinterpret_cast<const char*>(digest), length);
    return text.substr(0, 22);
}

inline void ExpectLengthAndRange(const std::string& path, const XMusic& music, bool id3v1) {
    const double probed = FfprobeMilliseconds(path);
    ASSERT_GT(probed, 0) << "ffprobe cannot read " << path;
    EXPECT_NEAR(static_cast<double>(music.stoptime), probed, 60.0);
    EXPECT_EQ(music.time, music.stoptime);
    const std::string bytes = tooltest::ReadFile(path);
    const size_t start = Id3v2TagBytes(bytes);
    const size_t end = bytes.size() - (id3v1 ? 128 : 0);
    ASSERT_EQ(bytes.compare(end, id3v1 ? 3 : 0, id3v1 ? "TAG" : ""), 0) << "the file's ID3v1 tag";
    EXPECT_EQ(music.musicstart, start);
    EXPECT_EQ(music.musiclength, end - start);
    EXPECT_EQ(music.md5hash, Md5Base64Of(bytes, start, end));
}

}  // namespace mediatest
