// AAC source in an MPEG-4 file: the samples of the first audio track, read through our MPEG-4
// reader and decoded one at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/transcoder/PcmDecoder.h"

class Mp4File;

class PcmDecoderAac : public PcmDecoder {
public:
    static constexpr int kOutputBufferSize = 253952;

    PcmDecoderAac(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                  unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);
    ~PcmDecoderAac() override;

    bool Init(long musicStart, int bitRateKbps) override;
    int WaitForUpdate() override;
    int16_t* GetBuffer(int& count) override;

    // The sample (1-based) that decoding starts with.
    uint32_t FirstSample() const { return _firstSample; }

    // Why the AAC decoder stopped, in words, for its error code.
    static std::string DamageInWords(unsigned char error);

private:
    // Ends the stream as failed, with why (kept when a reason was given before).
    int Fail(const std::string& why);

    std::unique_ptr<Mp4File> _mp4;
    void* _faad = nullptr;  // the decoder handle
    std::vector<int16_t> _output;
    std::string _sample;
    uint32_t _sampleCount = 0;
    uint32_t _firstSample = 1;
    uint32_t _nextSample = 1;
    int _count = 0;
    bool _failed = false;
};
