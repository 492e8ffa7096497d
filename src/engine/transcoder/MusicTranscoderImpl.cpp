/*
 * Turns an audio file of one of several source types into MP3 blocks, optionally limited to a
 * range in seconds. Init picks a PCM decoder by source type and opens it, then adopts the channel
 * count and rate the decoder reports, then builds a LAME encoder for that format. GetNextBuffer
 * pulls decoded blocks, encodes them, and hands out one non-empty encoded block per call, ending
 * with the encoder's flush. The base class owns the block handed out and frees it when the next
 * one replaces it. Init must come first: GetNextBuffer without a successful Init reports failure.
 */
#include "engine/transcoder/MusicTranscoderImpl.h"

#include <new>

#include "base/Trace.h"
#include "engine/transcoder/LameEncoder.h"
#include "engine/transcoder/PcmDecoderAac.h"
#include "engine/transcoder/PcmDecoderFlac.h"
#include "engine/transcoder/PcmDecoderMp3.h"
#include "engine/transcoder/PcmDecoderOgg.h"
#include "engine/transcoder/PcmDecoderWma.h"

MusicTranscoder::MusicTranscoder(const ZynFilePath& sourcePath, XFileType sourceFileType,
                                 unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                                 unsigned sourceSamplingInHertz, uint16_t destBitRateKbps,
                                 unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds)
    : _sourcePath(sourcePath),
      _sourceFileType(sourceFileType),
      _sourceDurationInSeconds(sourceDurationInSeconds),
      _sourceNumberOfChannels(sourceNumberOfChannels),
      _sourceSamplingInHertz(sourceSamplingInHertz),
      _destBitRateKbps(destBitRateKbps),
      _startOfRangeInSeconds(startOfRangeInSeconds),
      _endOfRangeInSeconds(endOfRangeInSeconds) {}

// Frees the last encoded block handed out, so a caller must not use it after the transcoder is
// destroyed.
MusicTranscoder::~MusicTranscoder() { delete[] _outputBuffer; }

// Takes over a buffer allocated with new[] and frees the previous one. The identity check keeps a
// buffer passed twice from being freed while it is still held; passing nullptr just frees the
// current one.
void MusicTranscoder::ReplaceOutputBuffer(char* buffer) {
    if (buffer != _outputBuffer) {
        delete[] _outputBuffer;
        _outputBuffer = buffer;
    }
}

// Gives null instead of throwing when allocation fails; the caller owns the result and must call
// Init before pulling buffers.
MusicTranscoder* CreateMusicTranscoder(const ZynFilePath& sourcePath, XFileType sourceFileType,
                                       unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                                       unsigned sourceSamplingInHertz, uint16_t destBitRateKbps,
                                       unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds) {
    return new (std::nothrow)
        MusicTranscoderImpl(sourcePath, sourceFileType, sourceDurationInSeconds, sourceNumberOfChannels,
                            sourceSamplingInHertz, destBitRateKbps, startOfRangeInSeconds, endOfRangeInSeconds);
}

namespace {

// Counts the 16-bit values a range spans over all channels, or gives 0 for no limit (also when end
// is not after start). For example, 10 s to 40 s of stereo at 44100 Hz gives 30 × 2 × 44100 =
// 2,646,000. The cast to int64_t comes before the multiplication, so the product cannot wrap in
// unsigned arithmetic.
int64_t RangeSampleLimit(unsigned start, unsigned end, unsigned channels, unsigned rate) {
    if (end == 0 || end <= start) {
        return 0;
    }
    return static_cast<int64_t>(end - start) * channels * rate;
}

}  // namespace

MusicTranscoderImpl::MusicTranscoderImpl(const ZynFilePath& sourcePath, XFileType sourceFileType,
                                         unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                                         unsigned sourceSamplingInHertz, uint16_t destBitRateKbps,
                                         unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds)
    : MusicTranscoder(sourcePath, sourceFileType, sourceDurationInSeconds, sourceNumberOfChannels,
                      sourceSamplingInHertz, destBitRateKbps, startOfRangeInSeconds, endOfRangeInSeconds) {
    TRACE_ASSERT(_sourceFileType == FILETYPE_MP3 || _sourceFileType == FILETYPE_WMA ||
                 _sourceFileType == FILETYPE_M4A || _sourceFileType == FILETYPE_M4B ||
                 _sourceFileType == FILETYPE_FLAC || _sourceFileType == FILETYPE_OGGVORBIS ||
                 _sourceFileType == FILETYPE_ALAC);
    TRACE_ASSERT(_destFileType == FILETYPE_MP3 || _destFileType == FILETYPE_OGGVORBIS);
    TRACE_ASSERT(!startOfRangeInSeconds ? true : (sourceDurationInSeconds > 0));
    TRACE_ASSERT(!endOfRangeInSeconds ? true : (sourceDurationInSeconds > 0));
    TRACE_ASSERT((endOfRangeInSeconds || startOfRangeInSeconds)
                     ? ((endOfRangeInSeconds && (endOfRangeInSeconds > startOfRangeInSeconds)) &&
                        (endOfRangeInSeconds <= sourceDurationInSeconds) &&
                        (startOfRangeInSeconds <= sourceDurationInSeconds))
                     : true);
    // Computed from the expected format; Init recomputes it when the decoder finds another one.
    _sampleLimit =
        RangeSampleLimit(_startOfRangeInSeconds, _endOfRangeInSeconds, _sourceNumberOfChannels, _sourceSamplingInHertz);
}

MusicTranscoderImpl::~MusicTranscoderImpl() = default;

// Only constructs; nothing is opened until the decoder's Init. Each decoder gets the same path,
// expected format and range. Types without a case give null, which Init reports as unreadable
// audio; a subclass can override this to supply its own decoder.
std::unique_ptr<PcmDecoder> MusicTranscoderImpl::CreateDecoder() {
    PcmDecoder* decoder = nullptr;
    switch (_sourceFileType) {
        case FILETYPE_WMA:
            decoder =
                new (std::nothrow) PcmDecoderWma(_sourcePath, _sourceDurationInSeconds, _sourceNumberOfChannels,
                                                 _sourceSamplingInHertz, _startOfRangeInSeconds, _endOfRangeInSeconds);
            break;
        case FILETYPE_MP3:
            decoder =
                new (std::nothrow) PcmDecoderMp3(_sourcePath, _sourceDurationInSeconds, _sourceNumberOfChannels,
                                                 _sourceSamplingInHertz, _startOfRangeInSeconds, _endOfRangeInSeconds);
            break;
        case FILETYPE_M4A:
            decoder =
                new (std::nothrow) PcmDecoderAac(_sourcePath, _sourceDurationInSeconds, _sourceNumberOfChannels,
                                                 _sourceSamplingInHertz, _startOfRangeInSeconds, _endOfRangeInSeconds);
            break;
        case FILETYPE_FLAC:
            decoder =
                new (std::nothrow) PcmDecoderFlac(_sourcePath, _sourceDurationInSeconds, _sourceNumberOfChannels,
                                                  _sourceSamplingInHertz, _startOfRangeInSeconds, _endOfRangeInSeconds);
            break;
        case FILETYPE_OGGVORBIS:
            decoder =
                new (std::nothrow) PcmDecoderOgg(_sourcePath, _sourceDurationInSeconds, _sourceNumberOfChannels,
                                                 _sourceSamplingInHertz, _startOfRangeInSeconds, _endOfRangeInSeconds);
            break;
        default:
            break;
    }
    return std::unique_ptr<PcmDecoder>(decoder);
}

// musicStart and bitRateKbps go only to the decoder's Init. Whenever a step fails, its half-built
// part is reset, so GetNextBuffer finds a missing decoder or encoder and reports failure.
bool MusicTranscoderImpl::Init(long musicStart, int bitRateKbps) {
    switch (_sourceFileType) {
        case FILETYPE_FLAC:
        case FILETYPE_M4A:
        case FILETYPE_M4B:
        case FILETYPE_MP3:
        case FILETYPE_OGGVORBIS:
        case FILETYPE_WMA:
            break;
        default:
            ZYN_TRACE(TRACE_ERROR, "FileType %d not supported by this transcoder", static_cast<int>(_sourceFileType));
            _failureReason = "its type cannot be converted";
            return false;
    }

    _decoder = CreateDecoder();
    if (!_decoder || !_decoder->Init(musicStart, bitRateKbps)) {
        ZYN_TRACE(TRACE_ERROR, "Could not initialize the PCM Stream for file %s", ZynUtf8String(_sourcePath).c_str());
        // The decoder's own reason is preferred; a null decoder (failed allocation or no decoder
        // for the type) gets the generic one.
        _failureReason = _decoder && !_decoder->Failure().empty() ? _decoder->Failure() : "its audio cannot be read";
        _decoder.reset();
        return false;
    }

    // The encoder takes the format the decoder found in the stream, which is the expected one unless
    // the file says otherwise; encoding at another rate or channel count would give garbage.
    const uint16_t channels = _decoder->Channels();
    const unsigned rate = _decoder->SamplingRate();
    // A zero from the decoder counts as unknown and keeps the expected values. If 22050 Hz was
    // expected but the stream reports 44100 Hz, both fields and the sample limit follow the
    // stream.
    if (channels != 0 && rate != 0 && (channels != _sourceNumberOfChannels || rate != _sourceSamplingInHertz)) {
        _sourceNumberOfChannels = channels;
        _sourceSamplingInHertz = rate;
        _sampleLimit = RangeSampleLimit(_startOfRangeInSeconds, _endOfRangeInSeconds, channels, rate);
    }

    _encoder.reset(new (std::nothrow) LameEncoder(_sourceNumberOfChannels, _sourceSamplingInHertz, _destBitRateKbps));
    if (!_encoder || !_encoder->Init()) {
        ZYN_TRACE(TRACE_ERROR, "Could not initialize Stream Encoder");
        _failureReason = "the MP3 encoder cannot be set up for it";
        _encoder.reset();
        return false;
    }
    // Records the rate the encoder reports it uses, not the requested one.
    _outputBitRateKbps = _encoder->OutputBitRateKbps();
    return true;
}

// Returns the next non-empty encoded block with its size in bytes, or null with size 0. Because
// the encoder may hold PCM back, one call can consume several decoded blocks. Once null has been
// returned, every later call returns null at once; _failed tells failure apart from a normal end.
char* MusicTranscoderImpl::GetNextBuffer(int& size) {
    size = 0;
    if (_ended) {
        return nullptr;
    }
    if (!_encoder || !_decoder) {
        // Never initialised, or Init failed: there is no audio to give, and that is no end.
        _ended = true;
        _failed = true;
        return nullptr;
    }

    int status = 0;
    // The limit is tested once per call, so a range ends within one decoded block after its end.
    if (_sampleLimit == 0 || _samplesDecoded < _sampleLimit) {
        while ((status = _decoder->WaitForUpdate()) == 1) {
            int count = 0;
            int16_t* pcm = _decoder->GetBuffer(count);
            // An empty block is skipped rather than taken as the end.
            if (pcm == nullptr || count <= 0) {
                continue;
            }
            // Counted before encoding, so the limit test on the next call includes this block.
            _samplesDecoded += count;
            int encodedSize = 0;
            // Each call returns a new buffer; a size of 0 means the encoder produced no bytes yet
            // for this PCM.
            char* encoded = _encoder->ConvertedBufferNew(pcm, count, encodedSize);
            if (encoded == nullptr) {
                _failureReason = "the MP3 encoder failed on its audio";
                status = -1;
                break;
            }
            // Taken over even when empty, so its memory is freed at the next replacement.
            ReplaceOutputBuffer(encoded);
            if (encodedSize != 0) {
                size = encodedSize;
                return _outputBuffer;
            }
        }
    }

    // A negative status comes from the decoder or from an encoder failure; a reason already set
    // for the encoder is kept.
    if (status < 0) {
        ZYN_TRACE(TRACE_ERROR, "Stream conversion failed for file %s", ZynUtf8String(_sourcePath).c_str());
        if (_failureReason.empty()) {
            _failureReason = !_decoder->Failure().empty() ? _decoder->Failure() : "its audio cannot be decoded";
        }
        _ended = true;
        _failed = true;
        // Frees the block handed out earlier, so callers must not keep a block across calls.
        ReplaceOutputBuffer(nullptr);
        return nullptr;
    }

    // Normal end (status 0, or the limit was reached). The stream is marked ended before the
    // flush, so the flush runs only once; a flush without bytes returns null at once.
    _ended = true;
    int flushSize = 0;
    ReplaceOutputBuffer(_encoder->FlushBufferNew(flushSize));
    if (flushSize > 0) {
        size = flushSize;
        return _outputBuffer;
    }
    return nullptr;
}
