// The MPEG audio stream of an MP3 file, from its first frames: sampling rate, channels, bit rate
// and length. The length comes from a Xing, Info or VBRI frame when the encoder wrote one, else
// from the size of the audio and the bit rate.
#pragma once

#include <cstddef>
#include <cstdint>

struct MpegFrame {
    int version = 0;  // 1 (MPEG-1), 2 (MPEG-2) or 25 (MPEG-2.5)
    int layer = 0;    // 1, 2 or 3
    uint32_t bitRateKbps = 0;
    uint32_t sampleRate = 0;
    bool mono = false;     // the single-channel mode
    uint32_t length = 0;   // bytes, padding included
    uint32_t samples = 0;  // per channel

    // Reads the 4-byte header. False for anything but a valid header of a frame whose length it
    // gives (the free format, bit-rate index 0, is not taken).
    bool Parse(const unsigned char* header);
    bool SameStream(const MpegFrame& other) const {
        return version == other.version && layer == other.layer && sampleRate == other.sampleRate;
    }
};

struct MpegAudioInfo {
    uint64_t firstFrameOffset = 0;  // in the file
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint32_t bitRateKbps = 0;  // the average for a VBR stream, else the first frame's rate
    uint32_t lengthMs = 0;
    bool fromHeaderFrame = false;  // the length came from a Xing, Info or VBRI frame
};

// Finds the first frame of the audio in `head` (bytes of the file from `headOffset`), from file
// offset `audioStart` on, within the first `searchLimit` bytes. A frame counts when the frame that
// follows it has a valid header of the same stream, or when it ends where the audio ends
// (`audioEnd`, a file offset). False when there is no such frame.
bool ReadMpegAudio(const char* head, size_t headSize, uint64_t headOffset, uint64_t audioStart, uint64_t audioEnd,
                   MpegAudioInfo& info, size_t searchLimit = 65536);
