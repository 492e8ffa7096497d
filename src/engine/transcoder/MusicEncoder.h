// The encoder interface of the transcoder: 16-bit interleaved PCM in, MP3 bytes out.
#pragma once

#include <cstdint>

class MusicEncoder {
public:
    virtual ~MusicEncoder() = default;

    virtual bool Init() = 0;

    // A new buffer (new[], owned by the caller) with size bytes of MP3 for count 16-bit values;
    // size 0 when the encoder kept the input for later; null with size 0 on a failure.
    virtual char* ConvertedBufferNew(const int16_t* pcm, int count, int& size) = 0;

    // A new buffer (new[], owned by the caller) with the encoder's last bytes.
    virtual char* FlushBufferNew(int& size) = 0;
    // The bit rate (kbps) of the MP3 that comes out once Init has succeeded: an encoder may round
    // the asked rate to one its format has. 0 when it cannot tell.
    virtual int OutputBitRateKbps() const { return 0; }
};
