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

// The byte length of the frame that starts with the header (padding included), or 0 for an
// invalid header or a free-format one (bit-rate index 0), whose length the header does not give.
int MpegFrameLength(const uint8_t header[4]);

// Reads the file forward from its current position to the first valid frame header that is
// followed, where its frame ends, by a valid header of the same version, layer and sampling rate,
// and leaves the file positioned at it. Frame data that merely looks like a header is passed
// over. When no header is confirmed that way up to the end of the file, the first valid header
// found is taken. Returns the byte offset, or -1 when there is none (or on a read error).
long long FindMpegFrameSync(FILE* file);
