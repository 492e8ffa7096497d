// The decoder interface of the transcoder: a source file as blocks of 16-bit signed interleaved PCM.
#pragma once

#include <cstdint>
#include <string>

#include "base/ZynString.h"

class PcmDecoder {
public:
    virtual ~PcmDecoder() = default;

    // Opens the source and, with a range start, positions decoding there. musicStart (the byte
    // offset of the audio data) and bitRateKbps are used by the MP3 decoder only.
    virtual bool Init(long musicStart, int bitRateKbps) = 0;

    // 1 when a new block is ready, 0 at the end of the audio, -1 on an error.
    virtual int WaitForUpdate() = 0;

    // The block of the last WaitForUpdate that answered 1; count is its number of 16-bit values.
    virtual int16_t* GetBuffer(int& count) = 0;

    // The stream's channel count and sampling rate, known after Init (the expected ones until a
    // decoder learns otherwise from the stream itself).
    uint16_t Channels() const { return _sourceNumberOfChannels; }
    unsigned SamplingRate() const { return _sourceSamplingInHertz; }
    // Why Init or WaitForUpdate failed, in words ("the file ends before its last sample"); empty
    // when the decoder does not say.
    const std::string& Failure() const { return _failure; }

    PcmDecoder(const PcmDecoder&) = delete;
    PcmDecoder& operator=(const PcmDecoder&) = delete;

protected:
    PcmDecoder(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
               unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds)
        : _path(path),
          _sourceDurationInSeconds(sourceDurationInSeconds),
          _sourceNumberOfChannels(sourceNumberOfChannels),
          _sourceSamplingInHertz(sourceSamplingInHertz),
          _startOfRangeInSeconds(startOfRangeInSeconds),
          _endOfRangeInSeconds(endOfRangeInSeconds) {}

    ZynFilePath _path;
    unsigned _sourceDurationInSeconds;
    uint16_t _sourceNumberOfChannels;
    unsigned _sourceSamplingInHertz;
    unsigned _startOfRangeInSeconds;
    unsigned _endOfRangeInSeconds;
    bool _ended = false;
    std::string _failure;
};
