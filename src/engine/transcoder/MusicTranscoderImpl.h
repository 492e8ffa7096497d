// The transcoder: a PCM decoder chosen by the source type feeds an MP3 encoder one block at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/transcoder/MusicEncoder.h"
#include "engine/transcoder/MusicTranscoder.h"
#include "engine/transcoder/PcmDecoder.h"

class MusicTranscoderImpl : public MusicTranscoder {
public:
    MusicTranscoderImpl(const ZynFilePath& sourcePath, XFileType sourceFileType, unsigned sourceDurationInSeconds,
                        uint16_t sourceNumberOfChannels, unsigned sourceSamplingInHertz, uint16_t destBitRateKbps,
                        unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);
    ~MusicTranscoderImpl() override;

    bool Init(long musicStart, int bitRateKbps) override;
    char* GetNextBuffer(int& size) override;

    // 16-bit values (over all channels) decoded so far, and the limit a range sets (0: none).
    int64_t SamplesDecoded() const { return _samplesDecoded; }
    int64_t SampleLimit() const { return _sampleLimit; }

protected:
    // The decoder for the source type, or null when the type has none.
    virtual std::unique_ptr<PcmDecoder> CreateDecoder();

private:
    std::unique_ptr<PcmDecoder> _decoder;
    std::unique_ptr<MusicEncoder> _encoder;
    int64_t _sampleLimit = 0;
    int64_t _samplesDecoded = 0;
};
