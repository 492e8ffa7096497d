// The MP3 encoder: constant bit rate, joint stereo for two channels, mono otherwise, no VBR/Info
// tag (a stream cannot go back and rewrite its first frame).
#pragma once

#include <cstdint>

#include "engine/transcoder/MusicEncoder.h"

struct lame_global_struct;

class LameEncoder : public MusicEncoder {
public:
    static constexpr int kOutputBufferSize = 147456;
    static constexpr int kFlushBufferSize = 7200;

    // A channel count or sampling rate of 0 logs an assertion and becomes 2 or 44100.
    LameEncoder(uint16_t channels, unsigned samplingInHertz, uint16_t bitRateKbps);
    ~LameEncoder() override;

    bool Init() override;
    char* ConvertedBufferNew(const int16_t* pcm, int count, int& size) override;
    char* FlushBufferNew(int& size) override;
    // The constant rate the encoder settled on: the asked rate rounded to one of MPEG's own rates
    // for the output sampling rate (245 becomes 256; 320 at 22050 Hz becomes 160).
    int OutputBitRateKbps() const override;

    LameEncoder(const LameEncoder&) = delete;
    LameEncoder& operator=(const LameEncoder&) = delete;

private:
    uint16_t _sourceNumberOfChannels;
    unsigned _sourceSamplingInHertz;
    uint16_t _bitRateKbps;
    lame_global_struct* _lame = nullptr;
    bool _initialised = false;
};
