/*
 * Decodes an Ogg Vorbis file with vorbisfile, reading the file through stdio callbacks that use
 * off_t offsets. Init opens the stream, replaces the constructor's channel count and rate with the
 * stream's own, and seeks to the range start by time. Each WaitForUpdate then reads one chunk of
 * little-endian signed 16-bit PCM into _buffer for GetBuffer. A clean end, decoder errors, a
 * stream without its final page and a format change part-way are told apart, and only the first
 * failure's reason is kept.
 */
#include "engine/transcoder/PcmDecoderOgg.h"

#include <cerrno>
#include <string>
#include <sys/types.h>

#include "base/Trace.h"
#include "base/ZynPort.h"

namespace {

size_t ReadCallback(void* data, size_t size, size_t count, void* source) {
    return fread(data, size, count, static_cast<FILE*>(source));
}

// fseeko takes an off_t rather than a long; TellCallback narrows ftello's result back to long for
// the library.
int SeekCallback(void* source, ogg_int64_t offset, int whence) {
    return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), whence);
}

int CloseCallback(void* source) { return fclose(static_cast<FILE*>(source)); }

long TellCallback(void* source) { return static_cast<long>(ftello(static_cast<FILE*>(source))); }

}  // namespace

// _buffer holds kReadSize bytes as 4096 int16_t values, exactly what ov_read is asked to fill.
PcmDecoderOgg::PcmDecoderOgg(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                             unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds,
                             unsigned endOfRangeInSeconds)
    : PcmDecoder(path, sourceDurationInSeconds, sourceNumberOfChannels, sourceSamplingInHertz, startOfRangeInSeconds,
                 endOfRangeInSeconds),
      _buffer(kReadSize / sizeof(int16_t)) {}

// ov_clear runs only once ov_open_callbacks has succeeded; before that, Init closes the file
// itself.
PcmDecoderOgg::~PcmDecoderOgg() {
    if (_open) {
        ov_clear(&_vorbis);  // closes the file through the close callback
    }
}

// Both arguments are unused, because this decoder seeks by time rather than by a byte estimate.
bool PcmDecoderOgg::Init(long, int) {
    FILE* file = _Port_fopen(_path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (file == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Unable to open file: %s with error %d", ZynUtf8String(_path).c_str(), errno);
        return false;
    }
    const ov_callbacks callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
    const int opened = ov_open_callbacks(file, &_vorbis, nullptr, 0, callbacks);
    if (opened != 0) {
        ZYN_TRACE(TRACE_ERROR, "Unable to initialize file: %s", ZynUtf8String(_path).c_str());
        _failure = DamageInWords(opened);
        // A failed ov_open_callbacks leaves the file to the caller, so it is closed here; after
        // success, ov_clear closes it.
        fclose(file);
        return false;
    }
    _open = true;
    const vorbis_info* info = ov_info(&_vorbis, -1);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
        ZYN_TRACE(TRACE_ERROR, "Unable to initialize file: %s", ZynUtf8String(_path).c_str());
        return false;
    }
    _sourceNumberOfChannels = static_cast<uint16_t>(info->channels);
    _sourceSamplingInHertz = static_cast<unsigned>(info->rate);
    // Without a known duration or a seekable stream, the range start is ignored and decoding
    // begins at the start of the stream.
    if (_startOfRangeInSeconds != 0 && _sourceDurationInSeconds != 0 && ov_seekable(&_vorbis)) {
        if (ov_time_seek(&_vorbis, static_cast<double>(_startOfRangeInSeconds)) != 0) {
            ZYN_TRACE(TRACE_ERROR, "OggVorbis Decode Error from file %s", ZynUtf8String(_path).c_str());
            return false;
        }
    }
    return true;
}

std::string PcmDecoderOgg::DamageInWords(long error) {
    switch (error) {
        case OV_HOLE:
            return "its Ogg audio is damaged (its data breaks off and goes on elsewhere)";
        case OV_EBADLINK:
            return "its Ogg audio is damaged (a part of the stream is broken)";
        case OV_EREAD:
            return "it cannot be read to its end";
        case OV_ENOTVORBIS:
            return "it holds no Vorbis audio";
        case OV_EBADHEADER:
        case OV_EVERSION:
            return "its Vorbis header cannot be read";
        case OV_EFAULT:
            return "its Ogg audio cannot be decoded (the decoder failed)";
        default:
            return "its Ogg audio is damaged (error " + std::to_string(error) + " of its decoder)";
    }
}

int PcmDecoderOgg::Fail(const std::string& why) {
    if (_failure.empty()) {
        _failure = why;
    }
    _failed = true;
    _ended = true;
    return -1;
}

int PcmDecoderOgg::WaitForUpdate() {
    _count = 0;
    if (_failed) {
        return -1;
    }
    if (!_open || _ended) {
        return 0;
    }
    int section = 0;
    // Asks for little-endian (0), 16-bit (2), signed (1) samples; section receives the index of
    // the chained link the data came from.
    const long got = ov_read(&_vorbis, reinterpret_cast<char*>(_buffer.data()), kReadSize, 0, 2, 1, &section);
    if (got < 0) {
        ZYN_TRACE(TRACE_ERROR, "OggVorbis Decode Error from file %s", ZynUtf8String(_path).c_str());
        return Fail(DamageInWords(got));
    }
    if (got == 0) {
        _ended = true;
        // A complete stream ends with a page that says so; without it the file was cut short.
        if (_vorbis.os.e_o_s == 0) {
            ZYN_TRACE(TRACE_ERROR, "OggVorbis Decode Error from file %s", ZynUtf8String(_path).c_str());
            return Fail("its Ogg audio breaks off before its last page (the file is cut short or damaged)");
        }
        return 0;
    }
    // A chained stream whose later part has another format cannot go on into the same encoder.
    const vorbis_info* info = ov_info(&_vorbis, section);
    // The comparison is against the values Init took from the first link, so only a later link
    // with a different format fails.
    if (info == nullptr || info->channels != _sourceNumberOfChannels ||
        info->rate != static_cast<long>(_sourceSamplingInHertz)) {
        ZYN_TRACE(TRACE_ERROR, "OggVorbis Decode Error from file %s", ZynUtf8String(_path).c_str());
        return Fail("its Ogg audio changes its format part-way");
    }
    // got is in bytes, so 8192 bytes become 4096 int16_t values, interleaved across channels.
    _count = static_cast<int>(got / static_cast<long>(sizeof(int16_t)));
    return 1;
}

int16_t* PcmDecoderOgg::GetBuffer(int& count) {
    count = _count;
    return _buffer.data();
}
