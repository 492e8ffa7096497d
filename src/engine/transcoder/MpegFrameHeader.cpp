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

long long FindMpegFrameSync(FILE* file) {
    off_t position = ftello(file);
    if (position < 0) {
        return -1;
    }
    uint8_t window[4];
    if (fread(window, 1, 4, file) != 4) {
        return -1;
    }
    for (;;) {
        if (IsValidMpegFrameHeader(window)) {
            if (fseeko(file, position, SEEK_SET) != 0) {
                return -1;
            }
            return position;
        }
        int next = fgetc(file);
        if (next == EOF) {
            return -1;
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = window[3];
        window[3] = static_cast<uint8_t>(next);
        ++position;
    }
}
