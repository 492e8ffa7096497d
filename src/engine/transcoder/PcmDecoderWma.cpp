/*
 * Decodes WMA audio from an ASF file. libavformat demuxes through a custom I/O context that reads
 * the FILE* with ReadPacket and Seek, libavcodec decodes, and swresample converts each frame to
 * interleaved signed 16-bit at the stream's own rate and channel count. Init opens the file, calls
 * OpenStream and optionally seeks to the range start. Each WaitForUpdate calls FillBlock, which
 * pulls frames through TakeFrame until kBlockSize bytes are gathered and leaves any overflow in
 * _carry for the next block. The first failure's reason is kept in _failure, and _failed makes
 * later calls return -1.
 */
#include "engine/transcoder/PcmDecoderWma.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "base/Trace.h"
#include "base/ZynPort.h"

namespace {

// Size of the buffer handed to the I/O context, which owns it from then on.
constexpr int kIoBufferSize = 32768;
// How many samples per channel a stream read from its start may fall short of its declared length
// before it counts as cut short; this covers the roughly 2048-sample shortfall of a complete file
// with room to spare.
constexpr int64_t kDeclaredLengthTolerance = 8192;  // samples per channel

// OpenStream refuses an ASF file whose best audio stream uses any codec not listed here.
bool IsWmaCodec(AVCodecID id) {
    return id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2 || id == AV_CODEC_ID_WMAPRO ||
           id == AV_CODEC_ID_WMALOSSLESS;
}

}  // namespace

PcmDecoderWma::PcmDecoderWma(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                             unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds,
                             unsigned endOfRangeInSeconds)
    : PcmDecoder(path, sourceDurationInSeconds, sourceNumberOfChannels, sourceSamplingInHertz, startOfRangeInSeconds,
                 endOfRangeInSeconds) {}

// Each free call takes a null pointer, so cleanup also works after an Init that stopped part-way.
// The I/O buffer is freed through _io->buffer, the buffer the context holds at the end.
PcmDecoderWma::~PcmDecoderWma() {
    av_frame_free(&_frame);
    av_packet_free(&_packet);
    swr_free(&_resampler);
    avcodec_free_context(&_codec);
    avformat_close_input(&_format);  // leaves our own I/O context alone
    if (_io != nullptr) {
        av_freep(&_io->buffer);
        avio_context_free(&_io);
    }
    if (_file != nullptr) {
        fclose(_file);
    }
}

// Returns the number of bytes read, AVERROR_EOF at the end of the file, or AVERROR(EIO) when stdio
// reports an error.
int PcmDecoderWma::ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<PcmDecoderWma*>(opaque);
    const size_t got = fread(buffer, 1, static_cast<size_t>(size), self->_file);
    if (got == 0) {
        return ferror(self->_file) ? AVERROR(EIO) : AVERROR_EOF;
    }
    return static_cast<int>(got);
}

// AVSEEK_FORCE is stripped before whence is used. AVSEEK_SIZE asks for the total size, which is -1
// when Init could not measure it; otherwise the new position is returned.
int64_t PcmDecoderWma::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<PcmDecoderWma*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        return self->_fileSize;
    }
    if (fseeko(self->_file, static_cast<off_t>(offset), whence) != 0) {
        return AVERROR(errno);
    }
    return static_cast<int64_t>(ftello(self->_file));
}

// Both arguments are unused, because seeking uses the container's time stamps.
bool PcmDecoderWma::Init(long, int) {
    // The library's own messages would go to standard error; what matters reaches our log here.
    static std::once_flag quiet;
    // call_once sets the process-wide log level a single time, even when several decoders start on
    // different threads.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const ZynUtf8String name(_path);
    if (_path.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "Invalid argument for RenderFileToMMStream: file <%s>", name.c_str());
        return false;
    }
    _file = _Port_fopen(_path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (_file == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(AVERROR(errno)));
        ZYN_TRACE(TRACE_ERROR, "Audio type unrecognized, file %s", name.c_str());
        return false;
    }
    // The size is measured only to answer AVSEEK_SIZE in Seek and stays -1 if the seek to the end
    // fails; the rewind is needed either way so demuxing starts at byte 0.
    if (fseeko(_file, 0, SEEK_END) == 0) {
        _fileSize = ftello(_file);
    }
    fseeko(_file, 0, SEEK_SET);
    if (!OpenStream()) {
        ZYN_TRACE(TRACE_ERROR, "Audio type unrecognized, file %s", name.c_str());
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "File succesfuly rendered: %s", name.c_str());

    AVStream* stream = _format->streams[_streamIndex];
    if (_startOfRangeInSeconds != 0) {
        // Converts the start second to the stream's time base, so 10 s in a 1/1000 base gives
        // 10000. AVSEEK_FLAG_BACKWARD lands at or before that point, and TakeFrame drops the
        // surplus.
        const int64_t target = av_rescale_q(static_cast<int64_t>(_startOfRangeInSeconds) * AV_TIME_BASE, AV_TIME_BASE_Q,
                                            stream->time_base);
        const int result = av_seek_frame(_format, _streamIndex, target, AVSEEK_FLAG_BACKWARD);
        if (result < 0) {
            ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(result));
            return false;
        }
        // Flushing discards decoder state from before the seek so it cannot leak into the new
        // position.
        avcodec_flush_buffers(_codec);
        _samplesToDrop = -1;  // worked out from the first frame's time stamp
    }
    _packet = av_packet_alloc();
    _frame = av_frame_alloc();
    if (_packet == nullptr || _frame == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(AVERROR(ENOMEM)));
        return false;
    }
    // _block is sized only here, so FillBlock and TakeFrame depend on Init having succeeded;
    // WaitForUpdate checks _codec and _frame for that.
    _block.resize(kBlockSize);
    return true;
}

// Returns false on any failure and leaves whatever was already allocated in members for the
// destructor to free.
bool PcmDecoderWma::OpenStream() {
    uint8_t* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (ioBuffer == nullptr) {
        return false;
    }
    // The context is read-only (write flag 0), and this decoder is the opaque pointer passed back
    // to ReadPacket and Seek.
    _io = avio_alloc_context(ioBuffer, kIoBufferSize, 0, this, ReadPacket, nullptr, Seek);
    if (_io == nullptr) {
        av_free(ioBuffer);
        return false;
    }
    _format = avformat_alloc_context();
    if (_format == nullptr) {
        return false;
    }
    // Only our own reader and only the ASF demuxer: nothing in the file can make the library open
    // another file or protocol.
    _format->pb = _io;
    _format->flags |= AVFMT_FLAG_CUSTOM_IO;
    _format->format_whitelist = av_strdup("asf");
    _format->protocol_whitelist = av_strdup("none");
    const AVInputFormat* asf = av_find_input_format("asf");
    // The file name is empty because all input comes through the custom I/O context.
    int result = asf == nullptr ? AVERROR_DEMUXER_NOT_FOUND : avformat_open_input(&_format, "", asf, nullptr);
    if (result < 0) {
        // A failed open frees the format context (not our I/O context).
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(result));
        return false;
    }
    // This reads ahead to fill in stream parameters such as sample rate and channel count.
    result = avformat_find_stream_info(_format, nullptr);
    if (result < 0) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(result));
        return false;
    }
    const AVCodec* codec = nullptr;
    _streamIndex = av_find_best_stream(_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (_streamIndex < 0 || codec == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(_streamIndex < 0 ? _streamIndex : -1));
        return false;
    }
    const AVCodecParameters* parameters = _format->streams[_streamIndex]->codecpar;
    if (!IsWmaCodec(parameters->codec_id)) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(AVERROR_DECODER_NOT_FOUND));
        return false;
    }
    _codec = avcodec_alloc_context3(codec);
    if (_codec == nullptr) {
        return false;
    }
    // A damaged packet is an error, not something to paper over.
    _codec->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
    result = avcodec_parameters_to_context(_codec, parameters);
    if (result >= 0) {
        result = avcodec_open2(_codec, codec, nullptr);
    }
    if (result < 0) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(result));
        return false;
    }
    const int channels = _codec->ch_layout.nb_channels;
    if (channels <= 0 || _codec->sample_rate <= 0) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(AVERROR_INVALIDDATA));
        return false;
    }
    AVChannelLayout inLayout;
    // A layout with unspecified order is replaced by the default layout for its channel count, so
    // swresample gets a definite input layout.
    if (_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&inLayout, channels);
    } else {
        av_channel_layout_copy(&inLayout, &_codec->ch_layout);
    }
    AVChannelLayout outLayout;
    // Output uses the default layout with the same channel count and the same rate, so the
    // converter changes only sample format and layout, never the number of samples.
    av_channel_layout_default(&outLayout, channels);
    result = swr_alloc_set_opts2(&_resampler, &outLayout, AV_SAMPLE_FMT_S16, _codec->sample_rate, &inLayout,
                                 _codec->sample_fmt, _codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (result >= 0) {
        result = swr_init(_resampler);
    }
    if (result < 0) {
        ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", static_cast<long>(result));
        return false;
    }
    // The length the file's header announces, to tell a file cut short from a complete one.
    const AVStream* stream = _format->streams[_streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        // The stream duration is rescaled from its time base to samples, so 180000 in a 1/1000
        // base at 44100 Hz gives 7938000. The fallback container duration is in AV_TIME_BASE
        // units, and if neither is known _declaredSamples stays 0, which turns the length check
        // off.
        _declaredSamples = av_rescale_q(stream->duration, stream->time_base, AVRational{1, _codec->sample_rate});
    } else if (_format->duration != AV_NOPTS_VALUE && _format->duration > 0) {
        _declaredSamples = av_rescale_q(_format->duration, AV_TIME_BASE_Q, AVRational{1, _codec->sample_rate});
    }
    // The constructor's channel count and rate are replaced by the stream's own; for stereo each
    // sample frame is 4 bytes.
    _sourceNumberOfChannels = static_cast<uint16_t>(channels);
    _sourceSamplingInHertz = static_cast<unsigned>(_codec->sample_rate);
    _bytesPerSampleFrame = channels * static_cast<int>(sizeof(int16_t));
    return true;
}

// Out-of-memory and read errors get fixed phrases; anything else uses the library's text, or the
// number when the library has no text for it.
std::string PcmDecoderWma::DamageInWords(long error) {
    if (error == AVERROR(ENOMEM)) {
        return "its WMA audio needs more memory than there is";
    }
    if (error == AVERROR(EIO) || error == AVERROR_EOF) {
        return "it cannot be read to its end";
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(static_cast<int>(error), text, sizeof text) < 0 || text[0] == '\0') {
        return "its WMA audio is damaged (error " + std::to_string(error) + " of its decoder)";
    }
    // The library's own words ("Invalid data found when processing input"), in lower case.
    if (std::isupper(static_cast<unsigned char>(text[0])) && std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return std::string("its WMA audio is damaged (") + text + ")";
}

// The code is logged on every call, even when an earlier reason is kept.
int PcmDecoderWma::Fail(long error, const char* why) {
    ZYN_TRACE(TRACE_ERROR, "Failed with error %ld", error);
    if (_failure.empty()) {
        _failure = why != nullptr ? std::string(why) : DamageInWords(error);
    }
    _failed = true;
    _ended = true;
    return -1;
}

// Returns false only when conversion fails; a frame with no samples is accepted and ignored.
bool PcmDecoderWma::TakeFrame() {
    const int samples = _frame->nb_samples;
    if (samples <= 0) {
        return true;
    }
    // -1, set by Init after a seek, means the count must still be worked out from this first
    // frame. For example a start of 10 s at 44100 Hz is sample 441000, and a frame stamped at 9.8
    // s sits at 432180, so 8820 samples are dropped; without a time stamp nothing is dropped.
    if (_samplesToDrop < 0) {
        _samplesToDrop = 0;
        const int64_t pts = _frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            const AVRational sampleBase{1, _codec->sample_rate};
            const int64_t framePosition = av_rescale_q(pts, _format->streams[_streamIndex]->time_base, sampleBase);
            const int64_t startPosition = static_cast<int64_t>(_startOfRangeInSeconds) * _codec->sample_rate;
            _samplesToDrop = std::max<int64_t>(0, startPosition - framePosition);
        }
    }
    // Counted before any dropping, so the length check in FillBlock sees every decoded sample.
    _samplesDecoded += samples;
    std::vector<uint8_t>& converted = _converted;
    converted.resize(static_cast<size_t>(samples) * _bytesPerSampleFrame);
    uint8_t* out = converted.data();
    // Input and output rates match, so room for samples output samples is enough; got is the
    // per-channel count actually converted.
    const int got = swr_convert(_resampler, &out, samples, const_cast<const uint8_t**>(_frame->extended_data), samples);
    if (got < 0) {
        Fail(got, "its WMA audio cannot be converted to 16-bit samples");
        return false;
    }
    int first = 0;
    // Dropping can span several frames: whatever this frame cannot cover stays in _samplesToDrop.
    if (_samplesToDrop > 0) {
        first = static_cast<int>(std::min<int64_t>(_samplesToDrop, got));
        _samplesToDrop -= first;
    }
    const size_t begin = static_cast<size_t>(first) * _bytesPerSampleFrame;
    const size_t end = static_cast<size_t>(got) * _bytesPerSampleFrame;
    // Bytes that do not fit replace _carry; FillBlock calls here only while _carry is empty, so
    // nothing already carried is overwritten.
    const size_t room = static_cast<size_t>(kBlockSize - _blockBytes);
    const size_t fits = std::min(room, end - begin);
    std::memcpy(_block.data() + _blockBytes, converted.data() + begin, fits);
    _blockBytes += static_cast<int>(fits);
    _carry.assign(converted.begin() + static_cast<std::ptrdiff_t>(begin + fits),
                  converted.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

// Each call starts a new block, taking leftover _carry first and then decoded frames.
bool PcmDecoderWma::FillBlock() {
    _blockBytes = 0;
    if (!_carry.empty()) {
        // A carry larger than a block fills it and the rest waits for the next call; the loop
        // below then does not run, since _carry is still non-empty.
        const size_t fits = std::min(_carry.size(), static_cast<size_t>(kBlockSize));
        std::memcpy(_block.data(), _carry.data(), fits);
        _blockBytes = static_cast<int>(fits);
        _carry.erase(_carry.begin(), _carry.begin() + static_cast<std::ptrdiff_t>(fits));
    }
    // The loop stops when the block is full, when a frame has overflowed into _carry, or when the
    // decoder has given its last frame.
    while (_blockBytes < kBlockSize && _carry.empty() && !_decoderDone) {
        // Frames are asked for before packets are read, so every frame already decoded is taken
        // before more input goes in.
        int result = avcodec_receive_frame(_codec, _frame);
        if (result == 0) {
            const bool taken = TakeFrame();
            av_frame_unref(_frame);
            if (!taken) {
                return false;
            }
            continue;
        }
        if (result == AVERROR_EOF) {
            _decoderDone = true;
            // Read from its start, a stream must last as long as its header says, give or take the
            // codec's delay (a complete file comes about 2048 samples short).
            if (_startOfRangeInSeconds == 0 && _declaredSamples > 0 &&
                _samplesDecoded + kDeclaredLengthTolerance < _declaredSamples) {
                Fail(AVERROR_INVALIDDATA,
                     "its WMA audio stops short of its announced length (the file is cut short or damaged)");
                return false;
            }
            break;
        }
        // Any result other than EAGAIN, which asks for more input, is a decoding error.
        if (result != AVERROR(EAGAIN)) {
            Fail(result);
            return false;
        }
        // Once the end of input has been signalled there are no packets left, so another request
        // for input cannot be met and ends the stream as failed.
        if (_inputDone) {
            ZYN_TRACE(TRACE_ERROR, "Unexpected event received while processing stream.");
            if (_failure.empty()) {
                _failure = "its WMA decoder stopped before the end of its audio";
            }
            _failed = true;
            _ended = true;
            return false;
        }
        result = av_read_frame(_format, _packet);
        if (result == AVERROR_EOF) {
            _inputDone = true;
            // A null packet starts draining, so the decoder's buffered frames come out and then
            // AVERROR_EOF.
            avcodec_send_packet(_codec, nullptr);
            continue;
        }
        if (result < 0) {
            Fail(result);
            return false;
        }
        // Packets from other streams in the file are released without decoding.
        if (_packet->stream_index == _streamIndex) {
            result = avcodec_send_packet(_codec, _packet);
            av_packet_unref(_packet);
            if (result < 0 && result != AVERROR(EAGAIN)) {
                Fail(result);
                return false;
            }
        } else {
            av_packet_unref(_packet);
        }
    }
    return true;
}

// Returns 1 with a block ready, 0 at the end or when Init did not finish, -1 on failure.
int PcmDecoderWma::WaitForUpdate() {
    if (_failed) {
        return -1;
    }
    if (_ended || _codec == nullptr || _frame == nullptr) {
        return 0;
    }
    if (!FillBlock()) {
        return -1;
    }
    // An empty block after a successful fill means the decoder is done and nothing was carried.
    if (_blockBytes == 0) {
        _ended = true;
        return 0;
    }
    return 1;
}

// count is in int16_t values interleaved across channels, so a full block of 253952 bytes is
// 126976 values.
int16_t* PcmDecoderWma::GetBuffer(int& count) {
    count = _blockBytes / static_cast<int>(sizeof(int16_t));
    return reinterpret_cast<int16_t*>(_block.data());
}
