// The FLAC reader: stream facts from STREAMINFO, tags from VORBIS_COMMENT, the picture position
// from the first PICTURE block, read through libFLAC's metadata interface from one open file in
// one pass.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <FLAC/metadata.h>

#include "base/ByteOrder.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/ReaderBuffer.h"
#include "library/tags/VorbisComments.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

bool IsZero(const FLAC__byte (&bytes)[16]) {
    return std::all_of(std::begin(bytes), std::end(bytes), [](FLAC__byte b) { return b == 0; });
}

uint32_t LittleEndian32(const char* p) { return ReadLe32(reinterpret_cast<const unsigned char*>(p)); }

// What the reader takes from the metadata blocks, read in one pass over the open file.
struct FlacMetadata {
    bool hasStreamInfo = false;
    FLAC__StreamMetadata_StreamInfo streamInfo{};
    // The first VORBIS_COMMENT block's data, in the thread's reused buffer; `comments` refers into it.
    ReaderBuffer commentBlock{ReaderBuffer::kTag};
    VorbisComments comments;
    bool hasComments = false;
    uint64_t picturePosition = 0;
    uint32_t pictureSize = 0;
    uint64_t framesStart = 0;  // where the audio frames start: right after the last block
};

enum : int { kStreamInfo = 0, kVorbisComment = 4, kPicture = 6 };
// The largest comment block that is read; larger ones (pictures kept as comments) are passed over.
constexpr uint32_t kMaxCommentBlock = 16u * 1024 * 1024;

bool ReadExactly(FILE* file, uint64_t offset, void* buffer, size_t count) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, count, file) == count;
}

void ParseStreamInfo(const unsigned char* d, FLAC__StreamMetadata_StreamInfo& info) {
    info.min_blocksize = ReadBe16(d);
    info.max_blocksize = ReadBe16(d + 2);
    info.min_framesize = ReadBe24(d + 4);
    info.max_framesize = ReadBe24(d + 7);
    info.sample_rate = (uint32_t{d[10]} << 12) | (uint32_t{d[11]} << 4) | (d[12] >> 4);
    info.channels = ((d[12] >> 1) & 7) + 1;
    info.bits_per_sample = (((d[12] & 1) << 4) | (d[13] >> 4)) + 1;
    info.total_samples = (uint64_t{d[13] & 0x0Fu} << 32) | ReadBe32(d + 14);
    std::memcpy(info.md5sum, d + 18, 16);
}

// The Vorbis comments of a block: vendor length and text, count, then length and text of each;
// a count or length that runs past the block ends the list there.
void ParseComments(std::string_view block, VorbisComments& comments) {
    size_t at = 0;
    if (block.size() < 4) {
        return;
    }
    const uint32_t vendor = LittleEndian32(block.data());
    if (vendor > block.size() - 4 || block.size() - 4 - vendor < 4) {
        return;
    }
    at = 4 + vendor;
    uint32_t count = LittleEndian32(block.data() + at);
    at += 4;
    for (; count > 0 && block.size() - at >= 4; --count) {
        const uint32_t length = LittleEndian32(block.data() + at);
        at += 4;
        if (length > block.size() - at) {
            return;
        }
        comments.Add(block.data() + at, length);
        at += length;
    }
}

// The first PICTURE block's data position and size, from its own length fields, each checked
// against what is left of the block before the next is read; false for a block that lies.
bool ReadPicture(FILE* file, uint64_t blockOffset, uint32_t blockLength, uint64_t& position, uint32_t& size) {
    unsigned char field[4];
    uint64_t used = 8;
    if (blockLength < used || !ReadExactly(file, blockOffset + 4 + 4, field, 4)) {
        return false;
    }
    const uint32_t mime = ReadBe32(field);
    if (mime > blockLength - used || blockLength - used - mime < 4 ||
        !ReadExactly(file, blockOffset + 4 + used + mime, field, 4)) {
        return false;
    }
    used += mime + 4;
    const uint32_t description = ReadBe32(field);
    if (description > blockLength - used || blockLength - used - description < 20 ||
        !ReadExactly(file, blockOffset + 4 + used + description + 16, field, 4)) {
        return false;
    }
    used += description + 20;
    const uint32_t length = ReadBe32(field);
    if (length > blockLength - used) {
        return false;
    }
    position = blockOffset + 36 + mime + description;
    size = length;
    return true;
}

// The bytes before "fLaC": an ID3v2 tag, which FLAC decoders pass over.
uint64_t LeadingTagSize(FILE* file) {
    unsigned char header[10];
    if (!ReadExactly(file, 0, header, sizeof header) || std::memcmp(header, "ID3", 3) != 0) {
        return 0;
    }
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        size = (size << 7) | (header[i] & 0x7F);
    }
    return 10 + size;
}

// Walks the metadata blocks of the open file: every block header must be readable, the first
// block must be STREAMINFO, and the walk ends at the block marked last.
bool ReadMetadata(FILE* file, uint64_t fileSize, FlacMetadata& out) {
    uint64_t offset = LeadingTagSize(file);
    char marker[4];
    if (!ReadExactly(file, offset, marker, 4) || std::memcmp(marker, "fLaC", 4) != 0) {
        return false;
    }
    offset += 4;
    bool pictureSeen = false;
    for (bool first = true;; first = false) {
        unsigned char header[4];
        if (!ReadExactly(file, offset, header, 4)) {
            return false;
        }
        const bool last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7F;
        const uint32_t length = ReadBe24(header + 1);
        if (offset + 4 + length > fileSize || (first && (type != kStreamInfo || length < 34))) {
            return false;
        }
        if (type == kStreamInfo && !out.hasStreamInfo) {
            unsigned char data[34];
            if (!ReadExactly(file, offset + 4, data, sizeof data)) {
                return false;
            }
            ParseStreamInfo(data, out.streamInfo);
            out.hasStreamInfo = true;
        } else if (type == kVorbisComment && !out.hasComments && length <= kMaxCommentBlock) {
            char* block = out.commentBlock.Resize(length);
            if (block == nullptr || !ReadExactly(file, offset + 4, block, length)) {
                return false;
            }
            out.hasComments = true;
            ParseComments(std::string_view(block, length), out.comments);
        } else if (type == kPicture && !pictureSeen) {
            pictureSeen = true;
            uint64_t position = 0;
            uint32_t size = 0;
            if (ReadPicture(file, offset, length, position, size) && size != 0) {
                out.picturePosition = position;
                out.pictureSize = size;
            }
        }
        offset += 4 + uint64_t{length};
        if (last) {
            break;
        }
    }
    out.framesStart = offset;
    return out.hasStreamInfo;
}

}  // namespace

bool MediaFileParser::ParseFLAC(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    TRACE_ASSERT(xfile.fileType == FILETYPE_FLAC);
    const std::string display = ZynNativePath::Display(path);
    // One open file for everything. The metadata must be whole: every block readable and the
    // audio frames starting inside the file. A file cut inside its metadata has no music.
    std::unique_ptr<FILE, FileCloser> file(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    struct stat status {};
    FlacMetadata metadata;
    if (!file || fstat(fileno(file.get()), &status) != 0 ||
        !ReadMetadata(file.get(), static_cast<uint64_t>(status.st_size), metadata) ||
        static_cast<uint64_t>(status.st_size) <= metadata.framesStart) {
        ZYN_TRACE(TRACE_WARNING, "%s is not uploaded: its FLAC headers cannot be read (the file is damaged or cut short)",
                  display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
    const uint64_t framesStart = metadata.framesStart;
    const FLAC__StreamMetadata_StreamInfo& info = metadata.streamInfo;
    const uint64_t totalSamples = info.total_samples;
    const uint32_t sampleRate = info.sample_rate;
    // The duration in units of 8 ms.
    const uint64_t eighths = sampleRate != 0 ? totalSamples * 125 / sampleRate : 0;
    if (info.channels != 2 || (info.bits_per_sample != 16 && info.bits_per_sample != 24) || totalSamples == 0 ||
        sampleRate == 0 || eighths == 0) {
        ZYN_TRACE(TRACE_WARNING,
                  "%s is not uploaded: FLAC of %s and %s per sample, %s at %d Hz, is not supported (only 2 "
                  "channels of 16 or 24 bits with music in them)",
                  display.c_str(), StringUtils::CountOf(info.channels, "channel", "channels").c_str(),
                  StringUtils::CountOf(info.bits_per_sample, "bit", "bits").c_str(),
                  StringUtils::CountOf(static_cast<long long>(totalSamples), "sample", "samples").c_str(),
                  static_cast<int>(sampleRate));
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

    if (metadata.hasComments) {
        metadata.comments.ApplyTo(music);
    }

    if (metadata.pictureSize != 0 && metadata.picturePosition <= UINT32_MAX) {
        xfile.usage = XFILE_USAGE_FLAC_ALBUM_ART;
        music.albumartstartpos = static_cast<uint32_t>(metadata.picturePosition);
        music.albumartsize = metadata.pictureSize;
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
    music.musiclength = static_cast<uint32_t>(std::min<uint64_t>(fileSize - framesStart, UINT32_MAX));
    return HashMusicRange(xfile, file.get(), fileSize, path, reason);
}
