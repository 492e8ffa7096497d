// Ogg Vorbis source: little-endian 16-bit PCM in reads of at most 8192 bytes.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <string>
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

    // Why the Vorbis library stopped, in words, for its error code (OV_...).
    static std::string DamageInWords(long error);

private:
    // Ends the stream as failed, with why (kept when a reason was given before).
    int Fail(const std::string& why);

    OggVorbis_File _vorbis{};
    bool _open = false;
    std::vector<int16_t> _buffer;
    int _count = 0;
    bool _failed = false;
};
