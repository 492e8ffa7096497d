/*
 * Decodes AAC audio from an MPEG-4 file into interleaved 16-bit PCM, one track sample per call.
 * Init opens the file through Mp4File and checks for an audio track. For a range start it backs up
 * to a sync sample, then configures a FAAD decoder from the track's decoder description; the rate
 * and channel count FAAD reports replace the expected ones. WaitForUpdate reads samples in order
 * from _nextSample and decodes each into the fixed _output buffer, returning once one yields PCM;
 * GetBuffer hands out that buffer until the next decode overwrites it. A failure keeps its first
 * reason and makes each later WaitForUpdate return -1.
 */
#include "engine/transcoder/PcmDecoderAac.h"

#include <neaacdec.h>

#include <cctype>

#include "base/Trace.h"
#include "library/tags/Mp4File.h"

PcmDecoderAac::PcmDecoderAac(const ZynFilePath& path, unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                             unsigned sourceSamplingInHertz, unsigned startOfRangeInSeconds,
                             unsigned endOfRangeInSeconds)
    : PcmDecoder(path, sourceDurationInSeconds, sourceNumberOfChannels, sourceSamplingInHertz, startOfRangeInSeconds,
                 endOfRangeInSeconds) {}

// _faad is still null when Init never ran or failed before the decoder was opened.
PcmDecoderAac::~PcmDecoderAac() {
    if (_faad != nullptr) {
        NeAACDecClose(static_cast<NeAACDecHandle>(_faad));
    }
}

// Both arguments are ignored. The 253952-byte output size becomes 126976 16-bit values, and the
// same byte count is passed to NeAACDecDecode2.
bool PcmDecoderAac::Init(long, int) {
    const ZynUtf8String name(_path);
    _output.resize(kOutputBufferSize / sizeof(int16_t));
    _mp4 = std::make_unique<Mp4File>();
    if (!_mp4->Open(_path, name.c_str())) {
        ZYN_TRACE(TRACE_ERROR, "Cannot open %s", name.c_str());
        _failure = "its MP4 structure cannot be read (the file is cut short or damaged)";
        return false;
    }
    if (!_mp4->HasAudioTrack()) {
        ZYN_TRACE(TRACE_WARNING, "File %s contains no AUDIO track", name.c_str());
        _failure = "it holds no audio track";
        return false;
    }
    _sampleCount = _mp4->SampleCount();
    _sample.reserve(static_cast<size_t>(_mp4->MaxSampleSize()) + 4);

    if (_startOfRangeInSeconds != 0 && _sourceDurationInSeconds != 0) {
        // Scales the file's duration, in its own time units, by start/duration. For example,
        // 441000 units over 10 s with a start at 4 s gives 441000 × 4 / 10 = 176400.
        const uint64_t time = _mp4->Duration() * _startOfRangeInSeconds / _sourceDurationInSeconds;
        const uint32_t atTime = _mp4->SampleAtTime(time);
        // Decoding must begin at a sync sample, so output may start slightly before the range
        // start.
        _firstSample = atTime == 0 ? 0 : _mp4->SyncSampleAtOrBefore(atTime);
        if (_firstSample == 0) {
            // The range starts past the last sample: nothing to decode.
            _ended = true;
        }
        _nextSample = _firstSample;
    }

    NeAACDecHandle faad = NeAACDecOpen();
    if (faad == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Could not initialize decoder for file %s", name.c_str());
        // No _failure is set here, so the transcoder's generic reason applies.
        return false;
    }
    _faad = faad;
    // Reads sample 1 only to check that the first frame lies inside the file; decoding later reads
    // from _nextSample again.
    if (!_mp4->ReadSample(1, _sample)) {
        ZYN_TRACE(TRACE_ERROR, "Couldn't read *FIRST* frame of file %s", name.c_str());
        _failure = "its AAC audio is damaged (its first frame lies outside the file)";
        return false;
    }
    // LC and the default rate are fallbacks for what the description leaves open. 16-bit output
    // matches PcmDecoder's format, and no down-mixing keeps the stream's own channel count.
    NeAACDecConfigurationPtr configuration = NeAACDecGetCurrentConfiguration(faad);
    configuration->defObjectType = LC;
    configuration->defSampleRate = _sourceSamplingInHertz != 0 ? _sourceSamplingInHertz : 44100;
    configuration->outputFormat = FAAD_FMT_16BIT;
    configuration->downMatrix = 0;
    configuration->useOldADTSFormat = 0;
    NeAACDecSetConfiguration(faad, configuration);

    std::string info = _mp4->EsConfiguration();
    unsigned long rate = 0;
    unsigned char channels = 0;
    // A negative return, or a zero rate or channel count, all count as an unreadable description.
    if (info.empty() ||
        NeAACDecInit2(faad, reinterpret_cast<unsigned char*>(info.data()), static_cast<unsigned long>(info.size()),
                      &rate, &channels) < 0 ||
        rate == 0 || channels == 0) {
        ZYN_TRACE(TRACE_ERROR, "Could not initialize decoder for file %s", name.c_str());
        _failure = "its AAC audio description cannot be read";
        return false;
    }
    // What the decoder will put out (an SBR stream doubles the rate of its core).
    _sourceSamplingInHertz = static_cast<unsigned>(rate);
    _sourceNumberOfChannels = channels;
    return true;
}

// Lowers the first letter only when the second is not a capital, so a leading acronym is kept:
// "Bad data" becomes "bad data", but "AAC data" stays. A null or empty message gets the generic
// text.
std::string PcmDecoderAac::DamageInWords(unsigned char error) {
    // The decoder's message, as it words it ("Invalid number of channels"), in lower case.
    const char* message = NeAACDecGetErrorMessage(error);
    std::string text = message != nullptr && message[0] != '\0' ? message : "its data cannot be read";
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return "its AAC audio is damaged (" + text + ")";
}

// Returns -1, so WaitForUpdate can return its result directly.
int PcmDecoderAac::Fail(const std::string& why) {
    if (_failure.empty()) {
        _failure = why;
    }
    _failed = true;
    _ended = true;
    return -1;
}

// _count is cleared first, so GetBuffer after a 0 or -1 reports no values. Samples that decode to
// no PCM are skipped, and the loop moves on to the next.
int PcmDecoderAac::WaitForUpdate() {
    _count = 0;
    if (_failed) {
        return -1;
    }
    if (_ended || _faad == nullptr) {
        return 0;
    }
    auto faad = static_cast<NeAACDecHandle>(_faad);
    while (_nextSample != 0 && _nextSample <= _sampleCount) {
        // Advanced before decoding, so the next call continues after this sample even when this
        // one returns a block.
        const uint32_t n = _nextSample++;
        if (!_mp4->ReadSample(n, _sample)) {
            // The sample table points outside the file: it was cut off or damaged.
            ZYN_TRACE(TRACE_ERROR, "FAAD Decode Error %d from m4a file %s", -1, ZynUtf8String(_path).c_str());
            return Fail(
                "its AAC audio is damaged (a sample lies outside the file: it is cut short or its sample "
                "table is broken)");
        }
        NeAACDecFrameInfo frame{};
        void* out = _output.data();
        NeAACDecDecode2(faad, &frame, reinterpret_cast<unsigned char*>(_sample.data()),
                        static_cast<unsigned long>(_sample.size()), &out, kOutputBufferSize);
        if (frame.error != 0) {
            ZYN_TRACE(TRACE_ERROR, "FAAD Decode Error %d from m4a file %s", static_cast<int>(frame.error),
                      ZynUtf8String(_path).c_str());
            return Fail(DamageInWords(frame.error));
        }
        if (frame.samples > 0) {
            // Compared with the count Init adopted, which the encoder was built for.
            if (frame.channels != _sourceNumberOfChannels) {
                ZYN_TRACE(TRACE_ERROR, "FAAD Decode Error %d from m4a file %s", 0, ZynUtf8String(_path).c_str());
                return Fail("its AAC audio changes its channel count part-way");
            }
            // frame.samples counts 16-bit values over all channels: 1024 per channel in stereo
            // gives 2048.
            _count = static_cast<int>(frame.samples);
            return 1;
        }
    }
    // Running past the last sample is a normal end.
    _ended = true;
    return 0;
}

int16_t* PcmDecoderAac::GetBuffer(int& count) {
    count = _count;
    return _output.data();
}
