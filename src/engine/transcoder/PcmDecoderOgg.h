// Ogg Vorbis source: little-endian 16-bit PCM in reads of at most 8192 bytes.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <vector>

#include "engine/transcoder/PcmDecoder.h"

class PcmDecoderOgg : public PcmDecoder {
public:
    static constexpr int kReadSize = 8192;

    PcmDecoderOgg(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                  unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);
    ~PcmDecoderOgg() override;

    bool Init(long musicStart, int bitRateKbps) override;
    int WaitForUpdate() override;
    int16_t* GetBuffer(int& count) override;

private:
    int Fail();

    OggVorbis_File _vorbis{};
    bool _open = false;
    std::vector<int16_t> _buffer;
    int _count = 0;
    bool _failed = false;
};
