/*
 * Decodes FLAC through libFLAC's callback decoder into interleaved 16-bit stereo PCM, one frame
 * per block. Init opens the file and reads the metadata, during which MetadataCallback records the
 * total sample count and the stream's format. For a range start, Init then seeks to the
 * proportional sample. WaitForUpdate drives single decoding steps until Write has turned a frame
 * into _buffer, dithering 24-bit samples down to 16 bits. ErrorCallback and Write's checks set
 * _failed and a reason; a stream read from its start is checked at its end. The callbacks get this
 * object as client data, so it must not move while the decoder lives.
 */
#include "engine/transcoder/PcmDecoderFlac.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/Trace.h"
#include "base/ZynPort.h"

PcmDecoderFlac::PcmDecoderFlac(const ZynFilePath& path, unsigned sourceDurationInSeconds,
                               uint16_t sourceNumberOfChannels, unsigned sourceSamplingInHertz,
                               unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds)
    : PcmDecoder(path, sourceDurationInSeconds, sourceNumberOfChannels, sourceSamplingInHertz, startOfRangeInSeconds,
                 endOfRangeInSeconds) {}

// _decoder is null when Init never ran or its initialisation failed.
PcmDecoderFlac::~PcmDecoderFlac() {
    if (_decoder != nullptr) {
        // Finishing closes the file that the decoder was initialised on.
        FLAC__stream_decoder_finish(_decoder);
        FLAC__stream_decoder_delete(_decoder);
    }
}

// For example, 1000 with a dither of 200 gives 1200 >> 8 = 4. The clamp matters near the top:
// 8388607 + 100 would shift to 32768, which wraps to -32768 as int16_t, but clamped it gives
// 32767.
int16_t PcmDecoderFlac::DitherTo16(int32_t sample, int dither) {
    int32_t value = std::min<int32_t>(sample + dither, 8388607);
    return static_cast<int16_t>(value >> 8);
}

// Each draw lies in 0 to 254, and so does the mean of four, which clusters around the middle.
// Draws of 10, 200, 50 and 100 give 360 / 4 = 90.
int PcmDecoderFlac::NextDither() {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += static_cast<int>(_dither() % 255);
    }
    return sum / 4;
}

// Both arguments are ignored.
bool PcmDecoderFlac::Init(long, int) {
    FILE* file = _Port_fopen(_path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (file == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Error %d opening file <%s>", errno, ZynUtf8String(_path).c_str());
        _failure = std::string("it cannot be opened (") + strerror(errno) + ")";
        return false;
    }
    _decoder = FLAC__stream_decoder_new();
    if (_decoder == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "ERROR: allocating flac decoder\n");
        fclose(file);
        return false;
    }
    // With MD5 checking on, finishing the decoder reports a signature mismatch, which EndOfStream
    // relies on.
    FLAC__stream_decoder_set_md5_checking(_decoder, true);
    FLAC__StreamDecoderInitStatus status =
        FLAC__stream_decoder_init_FILE(_decoder, file, WriteCallback, MetadataCallback, ErrorCallback, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        ZYN_TRACE(TRACE_ERROR, "ERROR: initializing decoder: %s\n", FLAC__StreamDecoderInitStatusString[status]);
        _failure = "its FLAC header cannot be read";
        // On a failed initialisation the decoder does not own the file.
        fclose(file);
        FLAC__stream_decoder_delete(_decoder);
        _decoder = nullptr;
        return false;
    }
    // Needs its size before the first Write can run. 262140 bytes hold 131070 values, or 65535
    // stereo samples, the largest FLAC block.
    _buffer.resize(kBufferSize / sizeof(int16_t));
    // MetadataCallback runs inside this call; _failed catches an error the callbacks reported
    // while the call still succeeded.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(_decoder) || _failed) {
        ZYN_TRACE(TRACE_ERROR, "Error locating the initial audio frame");
        // What the header's reading met first is told by the callbacks; this is what it means here.
        _failure = "its FLAC header cannot be read";
        return false;
    }
    if (_startOfRangeInSeconds != 0 && _sourceDurationInSeconds != 0) {
        // _totalSamples counts per channel. For example, 13,230,000 samples over 300 s with a
        // start at 60 s gives the target 2,646,000.
        const uint64_t target = _totalSamples * _startOfRangeInSeconds / _sourceDurationInSeconds;
        if (!FLAC__stream_decoder_seek_absolute(_decoder, target)) {
            ZYN_TRACE(TRACE_ERROR, "Seek error");
            _failure = "its FLAC audio is damaged (the place to start from cannot be found)";
            return false;
        }
        // Samples before the target are never decoded, so EndOfStream skips its completeness and
        // MD5 checks.
        _seeked = true;
        // The seek decodes the frame from the target sample on into the buffer; that block comes first.
        _blockPending = _count > 0;
    }
    return true;
}

// libFLAC passes only STREAMINFO unless other types are asked for; any other type trips the
// assertion.
void PcmDecoderFlac::MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    auto* self = static_cast<PcmDecoderFlac*>(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        TRACE_ASSERT(false);
        return;
    }
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    self->_totalSamples = info.total_samples;
    self->_bitsPerSample = info.bits_per_sample;
    {
        // Checks the expected values against the stream's; after that the stream's values win for
        // Channels and SamplingRate.
        const unsigned _sourceSamplingInHertz = self->_sourceSamplingInHertz;
        TRACE_ASSERT(_sourceSamplingInHertz == metadata->data.stream_info.sample_rate);
        const unsigned _sourceNumberOfChannels = self->_sourceNumberOfChannels;
        TRACE_ASSERT(_sourceNumberOfChannels == metadata->data.stream_info.channels);
    }
    self->_sourceSamplingInHertz = info.sample_rate;
    self->_sourceNumberOfChannels = static_cast<uint16_t>(info.channels);
}

// Every decoder error is fatal here. Explain keeps the first reason, and _failed makes
// WaitForUpdate return -1 after the step that raised it.
void PcmDecoderFlac::ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto* self = static_cast<PcmDecoderFlac*>(client);
    ZYN_TRACE(TRACE_ERROR, "Got error callback: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
    self->Explain(std::string("its FLAC audio is damaged (") + DamageInWords(status) + ")");
    self->_failed = true;
    self->_ended = true;
}

// Static entry for libFLAC; client is the object given when the decoder was initialised.
FLAC__StreamDecoderWriteStatus PcmDecoderFlac::WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[], void* client) {
    return static_cast<PcmDecoderFlac*>(client)->Write(frame, buffer);
}

// Runs for each decoded frame, including the one the seek decodes.
FLAC__StreamDecoderWriteStatus PcmDecoderFlac::Write(const FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    // With no total count, the end-of-stream completeness check would have nothing to compare
    // with, so such streams are refused.
    if (_totalSamples == 0) {
        ZYN_TRACE(TRACE_ERROR,
                  "ERROR: this example only works for FLAC files that have a _totalSamples count in STREAMINFO\n");
        Explain("its FLAC header gives no sample count");
        _failed = true;
        _ended = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned channels = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    if (channels != 2 || (bits != 16 && bits != 24)) {
        ZYN_TRACE(TRACE_ERROR, "ERROR: this example only supports 16bit or 24bit stereo streams\n");
        Explain("it is not 16-bit or 24-bit stereo FLAC");
        _failed = true;
        _ended = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned blocksize = frame->header.blocksize;
    // The frame needs blocksize × 2 values: a 4096 block takes 8192.
    if (static_cast<size_t>(blocksize) * 2 > _buffer.size()) {
        ZYN_TRACE(TRACE_ERROR, "ERROR: this example only supports 16bit or 24bit stereo streams\n");
        Explain("its FLAC blocks are larger than this program reads");
        _failed = true;
        _ended = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    int16_t* out = _buffer.data();
    // 16-bit samples are copied unchanged, left then right.
    if (bits == 16) {
        for (unsigned i = 0; i < blocksize; ++i) {
            *out++ = static_cast<int16_t>(buffer[0][i]);
            *out++ = static_cast<int16_t>(buffer[1][i]);
        }
    } else {
        for (unsigned i = 0; i < blocksize; ++i) {
            *out++ = DitherTo16(buffer[0][i], NextDither());
            *out++ = DitherTo16(buffer[1][i], NextDither());
        }
    }
    // _count covers both channels, while _samplesPerChannelDecoded counts per channel so it can be
    // compared with _totalSamples.
    _count = static_cast<int>(blocksize * 2);
    _samplesPerChannelDecoded += blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The cause reported first is not replaced by a later, more general one.
void PcmDecoderFlac::Explain(const std::string& why) {
    if (_failure.empty()) {
        _failure = why;
    }
}

const char* PcmDecoderFlac::DamageInWords(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            return "a frame does not start where one should";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            return "a frame's header is broken";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            return "a frame does not match its checksum";
        default:
            return "its data cannot be read";
    }
}

// Also ends the stream, so each later WaitForUpdate returns -1 through _failed.
int PcmDecoderFlac::Fail() {
    _failed = true;
    _ended = true;
    return -1;
}

// At the end of the stream, a stream read from its start must have given every sample that its
// header announces and match its MD5 signature; otherwise the file is damaged.
int PcmDecoderFlac::EndOfStream() {
    _ended = true;
    if (_seeked) {
        return 0;
    }
    if (_samplesPerChannelDecoded < _totalSamples) {
        ZYN_TRACE(TRACE_ERROR, "Got error callback: %s\n", "stream ends before its last sample");
        Explain("the file ends before its last sample");
        return Fail();
    }
    // Returns false here on an MD5 mismatch, because MD5 checking was turned on in Init.
    if (!FLAC__stream_decoder_finish(_decoder)) {
        ZYN_TRACE(TRACE_ERROR, "Got error callback: %s\n", "MD5 signature mismatch");
        Explain("its FLAC audio is damaged (it does not match its MD5 signature)");
        return Fail();
    }
    return 0;
}

int PcmDecoderFlac::WaitForUpdate() {
    if (_failed) {
        return -1;
    }
    if (_decoder == nullptr || _ended) {
        return 0;
    }
    // The block the seek decoded is handed out first, without decoding again.
    if (_blockPending) {
        _blockPending = false;
        return 1;
    }
    // Cleared so that only a new Write ends the loop, because a step may consume metadata or yield
    // no frame.
    _count = 0;
    while (_count == 0) {
        // Checked before each step: at the end of the stream a step gives no frame, and the loop
        // would never end.
        if (FLAC__stream_decoder_get_state(_decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            return EndOfStream();
        }
        const bool ok = FLAC__stream_decoder_process_single(_decoder);
        // Tested before ok, because a callback can flag an error while the step itself reports
        // success.
        if (_failed) {
            return -1;
        }
        if (!ok) {
            ZYN_TRACE(TRACE_ERROR, "Got error callback: %s\n",
                      FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(_decoder)]);
            Explain("its FLAC audio cannot be decoded");
            return Fail();
        }
    }
    return 1;
}

int16_t* PcmDecoderFlac::GetBuffer(int& count) {
    count = _count;
    return _buffer.data();
}
