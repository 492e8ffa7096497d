// MP3 source: the file is fed to the MPEG audio decoder 16384 bytes at a time.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/transcoder/PcmDecoder.h"

struct mpg123_handle_struct;

class PcmDecoderMp3 : public PcmDecoder {
public:
    static constexpr int kReadSize = 16384;
    static constexpr int kOutputBufferSize = 32768;

    PcmDecoderMp3(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                  unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);
    ~PcmDecoderMp3() override;

    bool Init(long musicStart, int bitRateKbps) override;
    int WaitForUpdate() override;
    int16_t* GetBuffer(int& count) override;

    // Where decoding started in the file: 0, or with a range the first frame header at or after
    // the range's estimated byte position.
    long long StartOffset() const { return _startOffset; }

    // Why mpg123 stopped, in words, for its error code.
    static std::string DamageInWords(int error);

private:
    // Ends the stream as failed, with why (kept when a reason was given before).
    int Fail(const std::string& why);

    mpg123_handle_struct* _handle = nullptr;
    FILE* _file = nullptr;
    std::vector<unsigned char> _input;
    std::vector<unsigned char> _output;
    int _outputCount = 0;
    long long _startOffset = 0;
    int64_t _samplesPerChannelDecoded = 0;
    bool _failed = false;
};
