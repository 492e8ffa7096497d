#include "engine/transcoder/MpegFrameHeader.h"

#include <sys/types.h>

bool IsValidMpegFrameHeader(const uint8_t h[4]) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int version = (h[1] >> 3) & 0x03;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = (h[1] >> 1) & 0x03;    // 0: reserved, 1: III, 2: II, 3: I
    const int bitRateIndex = (h[2] >> 4) & 0x0F;
    const int rateIndex = (h[2] >> 2) & 0x03;
    const int mode = (h[3] >> 6) & 0x03;  // 3: single channel
    const int emphasis = h[3] & 0x03;     // 2: reserved
    if (version == 1 || layer == 0 || bitRateIndex == 15 || rateIndex == 3 || emphasis == 2) {
        return false;
    }
    if (version == 3 && layer == 2) {
        const bool singleChannel = mode == 3;
        switch (bitRateIndex) {
            case 1:  // 32 kbps
            case 2:  // 48
            case 3:  // 56
            case 5:  // 80
                return singleChannel;
            case 11:  // 224
            case 12:  // 256
            case 13:  // 320
            case 14:  // 384
                return !singleChannel;
            default:
                break;
        }
    }
    return true;
}

int MpegFrameLength(const uint8_t h[4]) {
    if (!IsValidMpegFrameHeader(h)) {
        return 0;
    }
    static const int kKbps[2][3][15] = {
        // MPEG-1: Layer I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG-2 and 2.5: Layer I, II, III
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const int version = (h[1] >> 3) & 0x03;
    const int layer = (h[1] >> 1) & 0x03;  // 3: Layer I, 2: Layer II, 1: Layer III
    const int kbps = kKbps[version == 3 ? 0 : 1][3 - layer][(h[2] >> 4) & 0x0F];
    const int rate = kRates[version][(h[2] >> 2) & 0x03];
    const int padding = (h[2] >> 1) & 0x01;
    if (kbps == 0 || rate == 0) {
        return 0;  // free format: the length is not in the header
    }
    if (layer == 3) {
        return (12 * kbps * 1000 / rate + padding) * 4;
    }
    const int samplesPerFrameOver8 = (layer == 1 && version != 3) ? 72 : 144;
    return samplesPerFrameOver8 * kbps * 1000 / rate + padding;
}

namespace {

// The next frame of the same stream has the same version, layer and sampling rate.
bool SameStream(const uint8_t a[4], const uint8_t b[4]) {
    return (a[1] & 0x1E) == (b[1] & 0x1E) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

// True when a valid header of the same stream follows the header at position right where its
// frame ends. The file is left at an unspecified position.
bool ConfirmedByNextHeader(FILE* file, off_t position, const uint8_t header[4]) {
    const int length = MpegFrameLength(header);
    uint8_t next[4];
    return length > 0 && fseeko(file, position + length, SEEK_SET) == 0 && fread(next, 1, 4, file) == 4 &&
           IsValidMpegFrameHeader(next) && SameStream(header, next);
}

}  // namespace

long long FindMpegFrameSync(FILE* file) {
    off_t position = ftello(file);
    if (position < 0) {
        return -1;
    }
    uint8_t window[4];
    if (fread(window, 1, 4, file) != 4) {
        return -1;
    }
    // Frame data may hold four bytes that pass as a header; decoding from such a look-alike can
    // make the decoder take a stream of another rate. A header counts once the header of the
    // frame after it is where its length says; without one anywhere (a free-format stream, a
    // range in the last frame) the first look-alike is taken, as before.
    off_t firstLookAlike = -1;
    for (;;) {
        if (IsValidMpegFrameHeader(window)) {
            if (firstLookAlike < 0) {
                firstLookAlike = position;
            }
            const bool confirmed = ConfirmedByNextHeader(file, position, window);
            if (fseeko(file, confirmed ? position : position + 4, SEEK_SET) != 0) {
                return -1;
            }
            if (confirmed) {
                return position;
            }
        }
        int next = fgetc(file);
        if (next == EOF) {
            break;
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = window[3];
        window[3] = static_cast<uint8_t>(next);
        ++position;
    }
    if (ferror(file) || firstLookAlike < 0 || fseeko(file, firstLookAlike, SEEK_SET) != 0) {
        return -1;
    }
    return firstLookAlike;
}
