// Recognising the 4-byte header of an MPEG audio frame, to find where frames start after a seek
// into the middle of an MP3 file.
#pragma once

#include <cstdint>
#include <cstdio>

// True when the four bytes form a valid frame header: the 11 sync bits set; version and layer not
// reserved; bit-rate index not 15; sampling-rate index not 3; emphasis not reserved; and for MPEG-1
// Layer II none of the bit-rate and mode pairs that the standard forbids (32, 48, 56 and 80 kbps
// need single channel; 224 kbps and above need one of the two-channel modes).
bool IsValidMpegFrameHeader(const uint8_t header[4]);

// Reads the file forward from its current position until four consecutive bytes form a valid
// frame header, and leaves the file positioned at the first of them. Returns that byte offset,
// or -1 when the end of the file (or a read error) comes first.
long long FindMpegFrameSync(FILE* file);
