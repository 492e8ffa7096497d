/*
 * Wraps the LAME library as the transcoder's MP3 encoder. The constructor only stores the source
 * format. Init creates and configures the library handle once, and both ConvertedBufferNew and
 * FlushBufferNew call it first, so a caller that skips Init still gets it run on the first buffer.
 * Each of those two returns a new[] buffer that the caller frees. The library's error and message
 * output is routed to the trace log.
 */
#include "engine/transcoder/LameEncoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <new>

#include "base/Trace.h"

namespace {

// The encoder's error and message reports go to the log at error level; its debug reports are
// dropped.
__attribute__((format(printf, 1, 0))) void EncoderErrorOutput(const char* format, va_list args) {
    TraceMessageV(TRACE_ERROR, __FILE__, __LINE__, __PRETTY_FUNCTION__, format, args);
}

__attribute__((format(printf, 1, 0))) void EncoderMsgOutput(const char* format, va_list args) {
    TraceMessageV(TRACE_ERROR, __FILE__, __LINE__, __PRETTY_FUNCTION__, format, args);
}

void EncoderDebugOutput(const char*, va_list) {}

}  // namespace

LameEncoder::LameEncoder(uint16_t channels, unsigned samplingInHertz, uint16_t bitRateKbps)
    : _sourceNumberOfChannels(channels), _sourceSamplingInHertz(samplingInHertz), _bitRateKbps(bitRateKbps) {
    // The assertion only traces; the fallbacks below keep the encoder usable when the format is
    // missing.
    TRACE_ASSERT(_sourceNumberOfChannels && _sourceSamplingInHertz);
    if (_sourceNumberOfChannels == 0) {
        _sourceNumberOfChannels = 2;
    }
    if (_sourceSamplingInHertz == 0) {
        _sourceSamplingInHertz = 44100;
    }
}

LameEncoder::~LameEncoder() {
    // The handle exists only once Init has reached lame_init.
    if (_lame != nullptr) {
        lame_close(_lame);
    }
}

bool LameEncoder::Init() {
    // Calls after a success do nothing. After a failed lame_init_params, the existing handle is
    // reused and every setting is applied again.
    if (_initialised) {
        return true;
    }
    if (_lame == nullptr) {
        _lame = lame_init();
        if (_lame == nullptr) {
            ZYN_TRACE(TRACE_ERROR, "Parameters Initialization Error");
            return false;
        }
    }
    lame_set_bWriteVbrTag(_lame, 0);
    lame_set_errorf(_lame, EncoderErrorOutput);
    lame_set_msgf(_lame, EncoderMsgOutput);
    lame_set_debugf(_lame, EncoderDebugOutput);
    lame_set_num_channels(_lame, _sourceNumberOfChannels);
    lame_set_in_samplerate(_lame, static_cast<int>(_sourceSamplingInHertz));
    lame_set_VBR(_lame, vbr_off);
    lame_set_brate(_lame, _bitRateKbps);
    // Any channel count other than 2 is encoded as mono.
    lame_set_mode(_lame, _sourceNumberOfChannels == 2 ? JOINT_STEREO : MONO);
    if (lame_init_params(_lame) < 0) {
        ZYN_TRACE(TRACE_ERROR, "Parameters Initialization Error");
        return false;
    }
    _initialised = true;
    return true;
}

char* LameEncoder::ConvertedBufferNew(const int16_t* pcm, int count, int& size) {
    size = 0;
    if (!Init() || pcm == nullptr || count < 0) {
        return nullptr;
    }
    const bool stereo = _sourceNumberOfChannels == 2;
    // count is the number of 16-bit values, interleaved for stereo: 8192 values are 4096 samples
    // per channel.
    const int samplesPerChannel = stereo ? count / 2 : count;
    // The encoder's worst case is 1.25 bytes per sample and channel plus 7200; the fixed buffer
    // holds that for every stereo block, and a large mono block gets the room it needs.
    const int bufferSize = std::max(kOutputBufferSize, samplesPerChannel + samplesPerChannel / 4 + 7200);
    char* buffer = new (std::nothrow) char[bufferSize];
    if (buffer == nullptr) {
        return nullptr;
    }
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    int bufferUsedBytes;
    if (stereo) {
        bufferUsedBytes =
            lame_encode_buffer_interleaved(_lame, const_cast<short*>(pcm), samplesPerChannel, out, bufferSize);
    } else {
        // The mono samples go in as both channel arguments.
        bufferUsedBytes = lame_encode_buffer(_lame, pcm, pcm, samplesPerChannel, out, bufferSize);
    }
    // A negative result is a library error: the buffer is freed and size stays 0.
    if (bufferUsedBytes < 0) {
        ZYN_TRACE(TRACE_ERROR, "bufferUsedBytes < 0");
        delete[] buffer;
        return nullptr;
    }
    size = bufferUsedBytes;
    return buffer;
}

char* LameEncoder::FlushBufferNew(int& size) {
    size = 0;
    if (!Init()) {
        return nullptr;
    }
    char* buffer = new (std::nothrow) char[kFlushBufferSize];
    if (buffer == nullptr) {
        return nullptr;
    }
    // The buffer is returned even when nothing or an error came out. Size is then 0, and the
    // caller still frees it.
    int used = lame_encode_flush(_lame, reinterpret_cast<unsigned char*>(buffer), kFlushBufferSize);
    size = used > 0 ? used : 0;
    return buffer;
}

// 0 until Init has succeeded, since the handle's rate is settled by lame_init_params.
int LameEncoder::OutputBitRateKbps() const { return _initialised ? lame_get_brate(_lame) : 0; }
