// Small FLAC and Ogg Vorbis fixtures made at test time with sox, flac, metaflac, oggenc and
// vorbiscomment, and a reader of FLAC metadata block headers for tests that patch a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace codectest {

// A sine tone as WAV.
inline bool MakeWav(const std::string& path, double seconds, int channels = 2, int bits = 16, int rate = 44100) {
    return tooltest::RunTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
                              std::to_string(bits), path, "synth", std::to_string(seconds), "sine", "440"}) == 0;
}

// A sine tone as FLAC, encoded by flac from sox's WAV; `tags` are NAME=value comments.
inline bool MakeFlac(const std::string& path, double seconds, int channels = 2, int bits = 16, int rate = 44100,
                     const std::vector<std::string>& tags = {}) {
    const std::string wav = path + ".wav";
    if (!MakeWav(wav, seconds, channels, bits, rate)) {
        return false;
    }
    std::vector<std::string> args = {"flac", "-s", "-f", "-o", path};
    for (const std::string& tag : tags) {
        args.push_back("-T");
        args.push_back(tag);
    }
    args.push_back(wav);
    return tooltest::RunTool(args) == 0 && std::remove(wav.c_str()) == 0;
}

// A sine tone as Ogg Vorbis, encoded by oggenc; `tags` are NAME=value comments.
inline bool MakeOgg(const std::string& path, double seconds, const std::vector<std::string>& tags = {},
                    int rate = 44100) {
    const std::string wav = path + ".wav";
    if (!MakeWav(wav, seconds, 2, 16, rate)) {
        return false;
    }
    std::vector<std::string> args = {"oggenc", "-Q", "-q", "0", "-o", path};
    for (const std::string& tag : tags) {
        args.push_back("-c");
        args.push_back(tag);
    }
    args.push_back(wav);
    return tooltest::RunTool(args) == 0 && std::remove(wav.c_str()) == 0;
}

struct FlacBlock {
    size_t offset;  // of the 4-byte block header
    int type;
    size_t length;  // of the block's data
};

// The metadata blocks of FLAC bytes that start with "fLaC".
inline std::vector<FlacBlock> FlacBlocks(const std::string& bytes) {
    std::vector<FlacBlock> blocks;
    size_t offset = 4;
    while (offset + 4 <= bytes.size()) {
        const auto header = static_cast<unsigned char>(bytes[offset]);
        const size_t length = (size_t(static_cast<unsigned char>(bytes[offset + 1])) << 16) |
                              (size_t(static_cast<unsigned char>(bytes[offset + 2])) << 8) |
                              size_t(static_cast<unsigned char>(bytes[offset + 3]));
        blocks.push_back({offset, header & 0x7F, length});
        if ((header & 0x80) != 0) {
            break;
        }
        offset += 4 + length;
    }
    return blocks;
}

inline std::optional<FlacBlock> FindBlock(const std::vector<FlacBlock>& blocks, int type) {
    for (const FlacBlock& block : blocks) {
        if (block.type == type) {
            return block;
        }
    }
    return std::nullopt;
}

inline void PutBe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

inline uint32_t GetBe32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

}  // namespace codectest

namespace codectest {

// The byte offset right after the page on which the third packet (the last Vorbis header) ends:
// where the audio pages begin. 0 when the bytes do not hold that many packets.
inline size_t OggAudioStart(const std::string& bytes) {
    size_t offset = 0;
    int packets = 0;
    while (offset + 27 <= bytes.size() && bytes.compare(offset, 4, "OggS") == 0) {
        const size_t segments = static_cast<unsigned char>(bytes[offset + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) {
            const auto lacing = static_cast<unsigned char>(bytes[offset + 27 + i]);
            body += lacing;
            if (lacing < 255) {
                ++packets;
            }
        }
        offset += 27 + segments + body;
        if (packets >= 3) {
            return offset;
        }
    }
    return 0;
}

}  // namespace codectest
