/*
 * Decodes an MP3 file to signed 16-bit interleaved PCM through mpg123 in feed mode. The
 * constructor sets up the handle and its allowed output formats. Init opens the file and, for a
 * range, seeks to an estimated byte position. Each WaitForUpdate call then pulls decoded bytes,
 * feeding the decoder reads of kReadSize bytes whenever it asks for more, and GetBuffer exposes
 * what that call produced. The first failure's reason stays in _failure, and _failed makes every
 * later WaitForUpdate return -1.
 */
#include "engine/transcoder/PcmDecoderMp3.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynPort.h"
#include "engine/transcoder/MpegFrameHeader.h"

namespace {

// Four frames: what a decoder's own delay handling may leave out of a complete stream.
constexpr int64_t kAnnouncedLengthTolerance = 4 * 1152;

}  // namespace

PcmDecoderMp3::PcmDecoderMp3(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                             unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds,
                             unsigned endOfRangeInSeconds)
    : PcmDecoder(path, sourceDurationInSeconds, sourceNumberOfChannels, sourceSamplingInHertz, startOfRangeInSeconds,
                 endOfRangeInSeconds),
      _input(kReadSize),
      _output(kOutputBufferSize) {
    // If creation fails the handle stays null, so Init returns false and WaitForUpdate returns 0.
    int error = MPG123_OK;
    _handle = mpg123_new(nullptr, &error);
    if (_handle == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Unable to create mpg123 handle: %s", mpg123_plain_strerror(error));
        return;
    }
    mpg123_param(_handle, MPG123_VERBOSE, 0, 0);
    // Quiet: the library writes nothing to standard error; its errors reach the log through here.
    mpg123_param(_handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // 16-bit signed output at whatever rate and channel count the stream has.
    mpg123_format_none(_handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    // In feed mode the library opens no file itself; WaitForUpdate pushes bytes in with
    // mpg123_feed.
    if (mpg123_open_feed(_handle) != MPG123_OK) {
        ZYN_TRACE(TRACE_ERROR, "Unable to create mpg123 handle: %s", mpg123_strerror(_handle));
        mpg123_delete(_handle);
        _handle = nullptr;
    }
}

PcmDecoderMp3::~PcmDecoderMp3() {
    // The handle is closed before it is deleted, and both steps are skipped when the constructor
    // left it null.
    if (_handle != nullptr) {
        mpg123_close(_handle);
        mpg123_delete(_handle);
    }
    if (_file != nullptr) {
        fclose(_file);
    }
}

// Returns false when the handle or file is missing or the seek fails; with no range start,
// decoding begins at the file's first byte.
bool PcmDecoderMp3::Init(long musicStart, int bitRateKbps) {
    if (_handle == nullptr) {
        return false;
    }
    _file = _Port_fopen(_path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (_file == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Unable to open file: %s with error %d", ZynUtf8String(_path).c_str(), errno);
        return false;
    }
    if (_startOfRangeInSeconds == 0) {
        return true;
    }
    // The byte position is musicStart plus the bitrate in bytes per second times the start second.
    // For example 128 kbps gives 128 * 1024 / 8 = 16384 bytes a second, so musicStart 4096 and a
    // start of 30 s give 4096 + 491520 = 495616; long long keeps the product from overflowing.
    const long long target =
        static_cast<long long>(musicStart) + static_cast<long long>(bitRateKbps) * 1024 / 8 * _startOfRangeInSeconds;
    // Negative inputs are rejected before fseeko runs, because || stops at the first true test.
    if (musicStart < 0 || bitRateKbps < 0 || fseeko(_file, static_cast<off_t>(target), SEEK_SET) != 0) {
        ZYN_TRACE(TRACE_ERROR, "Unable to seek in file: %s to byte %ld", ZynUtf8String(_path).c_str(),
                  static_cast<long>(target));
        return false;
    }
    // Decoding starts at the frame header itself, so the first frame after the position is kept.
    _startOffset = FindMpegFrameSync(_file);
    // A negative offset means no frame header was found after the seek position.
    if (_startOffset < 0) {
        ZYN_TRACE(TRACE_ERROR, "Unable to read sync frame from file: %s starting at byte %ld",
                  ZynUtf8String(_path).c_str(), static_cast<long>(target));
        return false;
    }
    return true;
}

// Each phrase completes a sentence about the file, so every one starts in lower case with "its" or
// "it".
std::string PcmDecoderMp3::DamageInWords(int error) {
    switch (error) {
        case MPG123_OUT_OF_SYNC:
        case MPG123_RESYNC_FAIL:
            return "its MP3 audio is damaged (no MP3 frame can be found after a broken one)";
        case MPG123_BAD_DECODER_SETUP:
        case MPG123_BAD_PARS:
            return "its MP3 audio is damaged (a frame's header is broken)";
        case MPG123_OUT_OF_MEM:
            return "its MP3 audio needs more memory than there is";
        case MPG123_ERR_READER:
            return "it cannot be read to its end";
        default:
            // The library's own words for what it met.
            return std::string("its MP3 audio is damaged (") + mpg123_plain_strerror(error) + ")";
    }
}

// Only the first reason is kept, so a later error cannot hide the first cause; setting both flags
// makes WaitForUpdate return -1 from then on.
int PcmDecoderMp3::Fail(const std::string& why) {
    if (_failure.empty()) {
        _failure = why;
    }
    _failed = true;
    _ended = true;
    return -1;
}

// Returns 1 with samples ready, 0 at the end (or when Init never succeeded), -1 on failure;
// _outputCount is reset first so GetBuffer reports nothing after a 0 or -1.
int PcmDecoderMp3::WaitForUpdate() {
    _outputCount = 0;
    if (_failed) {
        return -1;
    }
    if (_ended || _handle == nullptr || _file == nullptr) {
        return 0;
    }
    for (;;) {
        size_t done = 0;
        // Decoding is tried with no new input first, so output from bytes already fed is drained
        // before the file is read again.
        const int result = mpg123_decode(_handle, nullptr, 0, _output.data(), _output.size(), &done);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(_handle, &rate, &channels, &encoding);
            // The first format event is checked too, so the channel count and rate given to the
            // constructor must match the stream itself, not just stay constant.
            if (channels != _sourceNumberOfChannels || rate != static_cast<long>(_sourceSamplingInHertz) ||
                encoding != MPG123_ENC_SIGNED_16) {
                ZYN_TRACE(TRACE_ERROR,
                          "Unsupported change of format from %ld Hz to %ld Hz and %s to %d (encoding value %d)",
                          static_cast<long>(_sourceSamplingInHertz), rate,
                          StringUtils::CountOf(static_cast<long long>(_sourceNumberOfChannels), "channel", "channels")
                              .c_str(),
                          channels, encoding);
                return Fail("its MP3 audio changes its format part-way");
            }
            // A format event carries no audio, so decoding is retried at once.
            continue;
        }
        // MPG123_ERR keeps its real cause in mpg123_errcode; other negative results are the cause
        // themselves, except NEED_MORE, which is negative but only asks for input.
        if (result == MPG123_ERR || (result < 0 && result != MPG123_NEED_MORE)) {
            ZYN_TRACE(TRACE_ERROR, "MP3 decoding error: %s", mpg123_strerror(_handle));
            return Fail(DamageInWords(result == MPG123_ERR ? mpg123_errcode(_handle) : result));
        }
        if (done > 0) {
            // done is in bytes. For example 4608 bytes of stereo output make 2304 int16_t values
            // and 1152 samples per channel; the max guards against a channel count of zero.
            _outputCount = static_cast<int>(done / sizeof(int16_t));
            _samplesPerChannelDecoded += _outputCount / std::max<int>(1, _sourceNumberOfChannels);
            return 1;
        }
        if (result == MPG123_DONE) {
            _ended = true;
            return 0;
        }
        if (result == MPG123_NEED_MORE) {
            // Reads at most kReadSize bytes from the file's current position; a short read still
            // feeds what it got.
            const size_t got = fread(_input.data(), 1, _input.size(), _file);
            if (got == 0) {
                // A zero-byte read is either a read error or the end of the file, and ferror tells
                // them apart.
                if (ferror(_file)) {
                    const int error = errno;
                    ZYN_TRACE(TRACE_ERROR, "MP3 decoding error %d reading input file", error);
                    return Fail(std::string("it cannot be read to its end (") + std::strerror(error) + ")");
                }
                _ended = true;
                // When the stream announces its length (an Info or Xing frame), a stream read from
                // its start that ends well short of it comes from a file that was cut off.
                const off_t announced = mpg123_length(_handle);
                // The check only runs when decoding began at the file's start, since a range start
                // skips samples. For example 441000 announced samples with 430000 decoded fails,
                // as 430000 + 4608 < 441000.
                if (_startOfRangeInSeconds == 0 && announced > 0 &&
                    _samplesPerChannelDecoded + kAnnouncedLengthTolerance < static_cast<int64_t>(announced)) {
                    ZYN_TRACE(TRACE_ERROR, "MP3 decoding error: %s", "the file ends before its announced length");
                    return Fail("the file ends before its announced length");
                }
                return 0;
            }
            if (mpg123_feed(_handle, _input.data(), got) != MPG123_OK) {
                ZYN_TRACE(TRACE_ERROR, "MP3 decoding error: %s", mpg123_strerror(_handle));
                return Fail(DamageInWords(mpg123_errcode(_handle)));
            }
        }
    }
}

// The pointer is the same on every call, but its contents and count are valid only until the next
// WaitForUpdate.
int16_t* PcmDecoderMp3::GetBuffer(int& count) {
    count = _outputCount;
    return reinterpret_cast<int16_t*>(_output.data());
}
