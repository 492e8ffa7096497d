// The FLAC reader: stream facts from STREAMINFO, tags from VORBIS_COMMENT, the picture position
// from the first PICTURE block, read through libFLAC's metadata interface.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include <FLAC/metadata.h>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "library/FlacPicture.h"
#include "library/MediaFileParser.h"
#include "library/VorbisComments.h"

namespace {

struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};

struct IteratorDeleter {
    void operator()(FLAC__Metadata_SimpleIterator* iterator) const { FLAC__metadata_simple_iterator_delete(iterator); }
};

bool IsZero(const FLAC__byte (&bytes)[16]) {
    return std::all_of(std::begin(bytes), std::end(bytes), [](FLAC__byte b) { return b == 0; });
}

// Where the audio frames start: right after the last metadata block.
bool AudioFramesStart(const char* osName, uint64_t& start) {
    std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorDeleter> iterator(FLAC__metadata_simple_iterator_new());
    if (!iterator || !FLAC__metadata_simple_iterator_init(iterator.get(), osName, true, false)) {
        return false;
    }
    while (!FLAC__metadata_simple_iterator_is_last(iterator.get())) {
        if (!FLAC__metadata_simple_iterator_next(iterator.get())) {
            return false;
        }
    }
    const off_t offset = FLAC__metadata_simple_iterator_get_block_offset(iterator.get());
    if (offset < 0) {
        return false;
    }
    start = static_cast<uint64_t>(offset) + 4 + FLAC__metadata_simple_iterator_get_block_length(iterator.get());
    return true;
}

}  // namespace

bool MediaFileParser::ParseFLAC(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    TRACE_ASSERT(xfile.fileType == FILETYPE_FLAC);
    const std::string display = ZynNativePath::Display(path);
    const ZynNativePath name(path);
    // The metadata must be whole: every block header readable and the audio frames starting
    // inside the file. A file cut inside its metadata has no music.
    FLAC__StreamMetadata streaminfo;
    uint64_t framesStart = 0;
    struct stat status {};
    if (!name.ok() || !FLAC__metadata_get_streaminfo(name.c_str(), &streaminfo) ||
        !AudioFramesStart(name.c_str(), framesStart) || _Port_FileStat(path, &status) != 0 ||
        static_cast<uint64_t>(status.st_size) <= framesStart) {
        ZYN_TRACE(TRACE_WARNING, "Error, FLAC file %s does not seem to have a valid headers", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    const FLAC__StreamMetadata_StreamInfo& info = streaminfo.data.stream_info;
    const uint64_t totalSamples = info.total_samples;
    const uint32_t sampleRate = info.sample_rate;
    // The duration in units of 8 ms.
    const uint64_t eighths = sampleRate != 0 ? totalSamples * 125 / sampleRate : 0;
    TRACE_ASSERT(streaminfo.type == FLAC__METADATA_TYPE_STREAMINFO);
    if (streaminfo.type != FLAC__METADATA_TYPE_STREAMINFO || info.channels != 2 ||
        (info.bits_per_sample != 16 && info.bits_per_sample != 24) || totalSamples == 0 || sampleRate == 0 ||
        eighths == 0) {
        ZYN_TRACE(TRACE_WARNING, "Unsupported FLAC file %s with type=%d, channels=%d, bps=%d, total samples %d, sample rate %d",
                  display.c_str(), static_cast<int>(streaminfo.type), static_cast<int>(info.channels),
                  static_cast<int>(info.bits_per_sample), static_cast<int>(totalSamples), static_cast<int>(sampleRate));
        reason = XFILE_ERROR_UNSUPPORTED_FLAC_TYPE;
        return false;
    }
    TRACE_ASSERT(xfile.GetMediaType() != XMEDIA_TYPE_MUSIC);
    xfile.SetMediaType();
    XMusic& music = xfile.Music();
    music.channels = 2;
    music.samplerate = sampleRate;
    // Whole seconds, on purpose: the stored duration is part of the track's identity.
    music.stoptime = static_cast<uint32_t>(std::min<uint64_t>(totalSamples / sampleRate * 1000, UINT32_MAX));
    music.time = music.stoptime;
    if (music.stoptime == 0) {
        ZYN_TRACE(TRACE_WARNING, "FLAC error. No music in file: %s", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    // size * 8 / milliseconds, that is kilobits per second.
    music.bitrate = static_cast<uint16_t>(std::min<uint64_t>(xfile.size / eighths, UINT16_MAX));

    FLAC__StreamMetadata* tagsBlock = nullptr;
    if (FLAC__metadata_get_tags(name.c_str(), &tagsBlock) && tagsBlock != nullptr) {
        std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter> tags(tagsBlock);
        TRACE_ASSERT(tags->type == FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (tags->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            VorbisComments comments;
            const FLAC__StreamMetadata_VorbisComment& block = tags->data.vorbis_comment;
            for (uint32_t i = 0; i < block.num_comments; ++i) {
                comments.Add(reinterpret_cast<const char*>(block.comments[i].entry), block.comments[i].length);
            }
            comments.ApplyTo(music);
        }
    }

    if (GetFlacPicturePosAndSize(path, music.albumartstartpos, music.albumartsize)) {
        xfile.usage = XFILE_USAGE_FLAC_ALBUM_ART;
    } else {
        xfile.usage = XFILE_USAGE_NONE;
        music.albumartstartpos = 0;
        music.albumartsize = 0;
    }

    music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    CompleteMusicInfo(xfile);

    if (!IsZero(info.md5sum)) {
        std::string hash;
        Base64Encode(hash, reinterpret_cast<const char*>(info.md5sum), sizeof info.md5sum);
        hash.resize(hash.size() - 2);
        music.md5hash = hash;
        return true;
    }
    // An encoder that did not compute the MD5 of the audio leaves it all zeros; taken as it is, it
    // would give every such file one identity. Those files are known by the hash of their audio
    // frames instead.
    if (framesStart > UINT32_MAX) {
        ZYN_TRACE(TRACE_WARNING, "Audio hash could not be computed for %s", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    music.musicstart = static_cast<uint32_t>(framesStart);
    music.musiclength =
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(status.st_size) - framesStart, UINT32_MAX));
    return HashMusicRange(xfile, path, reason);
}
