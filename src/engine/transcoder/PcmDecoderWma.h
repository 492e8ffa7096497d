// WMA source: the ASF container and the WMA codecs, decoded and converted to 16-bit interleaved
// PCM at the stream's own rate and channel count, handed out in blocks of 253952 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/transcoder/PcmDecoder.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

class PcmDecoderWma : public PcmDecoder {
public:
    static constexpr int kBlockSize = 253952;

    PcmDecoderWma(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                  unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);
    ~PcmDecoderWma() override;

    bool Init(long musicStart, int bitRateKbps) override;
    int WaitForUpdate() override;
    int16_t* GetBuffer(int& count) override;

    // Why the library stopped, in words, for its error code (AVERROR).
    static std::string DamageInWords(long error);

private:
    static int ReadPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    bool OpenStream();
    // Decodes until the block is full or the stream has no more. Returns false on an error.
    bool FillBlock();
    // Converts a decoded frame into the block, dropping what lies before the range start and
    // keeping what does not fit for the next block.
    bool TakeFrame();
    // Ends the stream as failed with the library's error, and why in words (its own words for the
    // error when none is given; kept when a reason was given before).
    int Fail(long error, const char* why = nullptr);

    FILE* _file = nullptr;
    int64_t _fileSize = -1;
    AVIOContext* _io = nullptr;
    AVFormatContext* _format = nullptr;
    AVCodecContext* _codec = nullptr;
    SwrContext* _resampler = nullptr;
    AVPacket* _packet = nullptr;
    AVFrame* _frame = nullptr;
    int _streamIndex = -1;
    int _bytesPerSampleFrame = 0;
    int64_t _declaredSamples = 0;  // per channel, from the header; 0 when unknown
    int64_t _samplesDecoded = 0;   // per channel
    int64_t _samplesToDrop = 0;    // per channel, before the range start
    bool _inputDone = false;       // the demuxer has no more packets, the decoder was told so
    bool _decoderDone = false;     // the decoder has given its last frame
    std::vector<uint8_t> _block;
    int _blockBytes = 0;
    std::vector<uint8_t> _converted;  // one decoded frame as 16-bit interleaved PCM
    std::vector<uint8_t> _carry;      // converted bytes that did not fit in the last block
    bool _failed = false;
};
