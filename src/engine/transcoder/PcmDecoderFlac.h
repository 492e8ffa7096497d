// FLAC source: 16-bit and 24-bit stereo streams, one decoded frame per block.
#pragma once

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/transcoder/PcmDecoder.h"

class PcmDecoderFlac : public PcmDecoder {
public:
    static constexpr int kBufferSize = 262140;

    PcmDecoderFlac(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                   unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);
    ~PcmDecoderFlac() override;

    bool Init(long musicStart, int bitRateKbps) override;
    int WaitForUpdate() override;
    int16_t* GetBuffer(int& count) override;

    // A 24-bit sample as 16 bits: the dither (0 to 254) added, clamped to the largest 24-bit value,
    // then shifted right by 8 bits.
    static int16_t DitherTo16(int32_t sample, int dither);

private:
    static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* client);
    static void MetadataCallback(const FLAC__StreamDecoder* decoder, const FLAC__StreamMetadata* metadata,
                                 void* client);
    static void ErrorCallback(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status, void* client);

    FLAC__StreamDecoderWriteStatus Write(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    int NextDither();
    int Fail();
    // Keeps the first reason of a failure, in words.
    void Explain(const std::string& why);
    static const char* DamageInWords(FLAC__StreamDecoderErrorStatus status);
    int EndOfStream();

    FLAC__StreamDecoder* _decoder = nullptr;
    std::vector<int16_t> _buffer;
    int _count = 0;
    uint64_t _totalSamples = 0;
    unsigned _bitsPerSample = 0;
    uint64_t _samplesPerChannelDecoded = 0;
    bool _seeked = false;
    bool _blockPending = false;
    bool _failed = false;
    // Each decoder dithers from its own generator with a fixed seed, so one file always gives the
    // same bytes, whatever else draws random numbers in the process.
    std::minstd_rand _dither{12345u};
};
