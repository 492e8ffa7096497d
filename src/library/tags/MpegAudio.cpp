/*
 * Finds and describes the first MPEG audio frame of an MP3 stream. Parse decodes and checks one
 * 4-byte header into an MpegFrame. ReadMpegAudio scans a buffer of file bytes for a header and
 * accepts it only when the frame after it parses and matches it, or when it ends exactly at the
 * audio end. It then takes the length and average bit rate from a Xing, Info or VBRI frame inside
 * that first frame when one is there. Otherwise it derives the length from the audio size and the
 * bit rate.
 */
#include "library/tags/MpegAudio.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"

namespace {

// Kilobits per second by version group, layer and index (0 free, 15 invalid).
const uint16_t kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
const uint32_t kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

bool MpegFrame::Parse(const unsigned char* h) {
    // The 11-bit frame sync: all of the first byte and the top three bits of the second.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int versionBits = (h[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layerBits = (h[1] >> 1) & 3;    // 0 reserved, 1 layer III, 2 layer II, 3 layer I
    const int bitRateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    // Rejects the reserved version and layer, the free format (index 0), the invalid bit-rate
    // index 15, the reserved sampling-rate index and the reserved emphasis value. The table
    // entries for indexes 0 and 15 are 0, so every accepted frame has a non-zero bit rate to
    // divide by later.
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3 ||
        (h[3] & 3) == 2) {
        return false;
    }
    version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    layer = 4 - layerBits;
    bitRateKbps = kBitRates[version == 1 ? 0 : 1][layer - 1][bitRateIndex];
    // MPEG-2 halves and MPEG-2.5 quarters the MPEG-1 rate: 44100 becomes 22050 or 11025.
    sampleRate = kSampleRates[rateIndex] >> (version == 1 ? 0 : version == 2 ? 1 : 2);
    mono = (h[3] >> 6) == 3;
    const uint32_t padding = (h[2] >> 1) & 1;
    if (layer == 1) {
        samples = 384;
        length = (12000 * bitRateKbps / sampleRate + padding) * 4;
    } else {
        samples = (layer == 3 && version != 1) ? 576 : 1152;
        // MPEG-1 Layer III at 128 kbps and 44100 Hz without padding: 1152 / 8 × 1000 × 128 / 44100
        // = 417 bytes (truncated).
        length = samples / 8 * 1000 * bitRateKbps / sampleRate + padding;
    }
    if (layer == 2 && version == 1) {
        // Bit rates that MPEG-1 Layer II allows only with one channel, or only with two.
        const bool monoOnly = bitRateKbps == 32 || bitRateKbps == 48 || bitRateKbps == 56 || bitRateKbps == 80;
        if ((monoOnly && !mono) || (bitRateKbps >= 224 && mono)) {
            return false;
        }
    }
    // A length of at least 4 keeps the header inside its own frame, so the next frame's offset
    // always lies past this header.
    return length >= 4;
}

bool ReadMpegAudio(const char* head, size_t headSize, uint64_t headOffset, uint64_t audioStart, uint64_t audioEnd,
                   MpegAudioInfo& info, size_t searchLimit) {
    if (audioStart < headOffset || audioEnd <= audioStart) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(head);
    const uint64_t headEnd = headOffset + headSize;
    // The scan stays within the bytes actually held, within the audio and within the search limit.
    // Checking at + 4 against this end keeps every header read inside `head`.
    const uint64_t searchEnd = std::min<uint64_t>({headEnd, audioEnd, audioStart + searchLimit});
    for (uint64_t at = audioStart; at + 4 <= searchEnd; ++at) {
        const unsigned char* h = bytes + (at - headOffset);
        if (h[0] != 0xFF) {
            continue;
        }
        MpegFrame frame;
        if (!frame.Parse(h)) {
            continue;
        }
        const uint64_t next = at + frame.length;
        // A frame that ends exactly at the audio end is taken without a follower. Otherwise the
        // next header must be held in the buffer, lie within the audio, parse, and share version,
        // layer and rate.
        if (next != audioEnd) {
            MpegFrame following;
            if (next + 4 > headEnd || next + 4 > audioEnd || !following.Parse(bytes + (next - headOffset)) ||
                !following.SameStream(frame)) {
                continue;
            }
        }
        info = MpegAudioInfo{};
        info.firstFrameOffset = at;
        info.sampleRate = frame.sampleRate;
        info.channels = frame.mono ? 1 : 2;
        info.bitRateKbps = frame.bitRateKbps;
        const uint64_t audioBytes = audioEnd - at;

        // A Xing or Info frame sits after the side information; a VBRI frame 32 bytes in.
        const size_t sideInfo = frame.version == 1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17);
        // Only the bytes of this frame that are in the buffer can be read, so each field below is
        // read only when `available` covers it.
        const uint64_t available = std::min<uint64_t>(frame.length, headEnd - at);
        uint32_t frames = 0;
        uint32_t streamBytes = 0;
        bool variable = false;
        const unsigned char* xing = h + 4 + sideInfo;
        const unsigned char* vbri = h + 36;
        if (available >= 4 + sideInfo + 8 && (std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0)) {
            const uint32_t flags = ReadBe32(xing + 4);
            // The frame count (flag 1) and the byte count (flag 2) follow the 8 bytes of tag and
            // flags, in that order. A count that is absent does not move the later field.
            size_t field = 8;
            if ((flags & 1) && available >= 4 + sideInfo + field + 4) {
                frames = ReadBe32(xing + field);
                field += 4;
            }
            if ((flags & 2) && available >= 4 + sideInfo + field + 4) {
                streamBytes = ReadBe32(xing + field);
            }
            // Only "Xing" marks a variable bit rate. An "Info" frame keeps the first frame's rate.
            variable = xing[0] == 'X';
        } else if (available >= 36 + 18 && std::memcmp(vbri, "VBRI", 4) == 0) {
            streamBytes = ReadBe32(vbri + 10);
            frames = ReadBe32(vbri + 14);
            variable = true;
        }
        if (frames != 0) {
            // 10000 frames × 1152 samples × 1000 / 44100 Hz = 261224 ms.
            const uint64_t ms = uint64_t{frames} * frame.samples * 1000 / frame.sampleRate;
            info.lengthMs = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
            info.fromHeaderFrame = true;
            if (variable && ms != 0) {
                const uint64_t size = streamBytes != 0 ? streamBytes : audioBytes;
                // Bits per millisecond equal kilobits per second. When the header frame gives no
                // byte count, the bytes from this frame to the audio end are used instead.
                info.bitRateKbps = static_cast<uint32_t>(size * 8 / ms);
            }
        } else {
            // Bytes × 8 / kbps gives milliseconds: 4000000 bytes at 128 kbps = 32000000 / 128 =
            // 250000 ms.
            const uint64_t ms = audioBytes * 8 / frame.bitRateKbps;
            info.lengthMs = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
        }
        return true;
    }
    return false;
}
