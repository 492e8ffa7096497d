/*
 * Opens an MP3 file and reads its head into memory: the ID3v2 tag plus up to 64 KiB after it. The
 * walker then checks the tag, ReadTail looks at the last bytes for an ID3v1 tag and an APE footer,
 * and the MPEG audio is searched for between the tag's end and those trailing tags. Open must run
 * first, because ReadAt, Audio and Hash use the file handle, _fileSize, _head and the results it
 * stores. A malformed ID3v2 tag ends Open before the tail or the audio is read.
 */
#include "library/Mp3File.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include <taglib/id3v1tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include "base/ZynPort.h"
#include "library/MediaFileParser.h"

namespace {

// Bytes read after the ID3v2 tag to find the first frames.
constexpr size_t kFramesWindow = 65536;
// An ID3v1 tag fills the file's last 128 bytes and starts with "TAG"; an APE footer is 32 bytes
// and starts with "APETAGEX".
constexpr size_t kId3v1Size = 128;
constexpr size_t kApeFooterSize = 32;

// TagLib reads tags from a TagLib::File; this one is a few bytes already in memory.
class MemoryFile : public TagLib::File {
public:
    // Gives the ID3v1 parser a file over an in-memory stream; the stream must outlive it, and it
    // offers no tag, properties or saving of its own.
    explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

uint32_t LittleEndian32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // Byte 0 is the lowest: the bytes 01 02 00 00 give 0x0201, that is 513.
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

}  // namespace

Mp3File::Mp3File() = default;

Mp3File::~Mp3File() = default;

bool Mp3File::ReadAt(uint64_t offset, size_t count, std::string& out) const {
    // The buffer is sized first and then cut to what fread gave, so a short read keeps the bytes
    // that came and returns false; a failed seek clears it; a count of 0 succeeds without seeking.
    out.resize(count);
    if (count == 0) {
        return true;
    }
    if (fseeko(_file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        out.clear();
        return false;
    }
    out.resize(std::fread(out.data(), 1, count, _file.get()));
    return out.size() == count;
}

Mp3File::Result Mp3File::Open(const ZynFilePath& path, const std::string& display) {
    _file.reset(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    struct stat info {};
    if (!_file || fstat(fileno(_file.get()), &info) != 0) {
        return Result::CannotOpen;
    }
    _fileSize = static_cast<uint64_t>(info.st_size);

    // The head: the tag and the first frames after it, in at most two reads.
    ReadAt(0, static_cast<size_t>(std::min<uint64_t>(_fileSize, kFramesWindow)), _head);
    const uint64_t tagSize = Id3v2Walker::TagSizeOf(_head.data(), _head.size());
    if (tagSize != 0 && tagSize <= _fileSize) {
        const uint64_t wanted = std::min<uint64_t>(_fileSize, tagSize + kFramesWindow);
        if (wanted > _head.size()) {
            std::string rest;
            ReadAt(_head.size(), static_cast<size_t>(wanted - _head.size()), rest);
            _head += rest;
        }
    }
    // Only Malformed stops here; with NoTag the walker's TagSize stays 0 and the audio is looked
    // for from the file's start.
    if (_walker.Read(_head.data(), _head.size(), _fileSize, display) == Id3v2Walker::Result::Malformed) {
        return Result::Malformed;
    }
    // ReadTail runs after the walker because it uses the tag's size to keep the tail out of the
    // ID3v2 tag.
    ReadTail();

    // The audio ends before the appended bytes and any APE tag ReadTail accepted.
    const uint64_t audioEnd = _fileSize - AppendedBytes() - _apeBytes;
    _hasAudio = ReadMpegAudio(_head.data(), _head.size(), 0, _walker.TagSize(), audioEnd, _audio);
    return Result::Ok;
}

void Mp3File::ReadTail() {
    const uint64_t tagEnd = _walker.TagSize();
    // At most 160 bytes, never reaching back into the ID3v2 tag: a 1100-byte file with a 1000-byte
    // tag reads 100 bytes, too few to hold an ID3v1 tag.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(_fileSize - tagEnd, kId3v1Size + kApeFooterSize));
    std::string tail;
    // When the head already holds the whole file, the tail comes from memory without another read.
    if (_fileSize <= _head.size()) {
        tail = _head.substr(static_cast<size_t>(_fileSize - count), count);
    } else if (!ReadAt(_fileSize - count, count, tail)) {
        return;
    }
    if (tail.size() >= kId3v1Size && tail.compare(tail.size() - kId3v1Size, 3, "TAG") == 0) {
        _hasId3v1 = true;
        TagLib::ByteVectorStream stream(TagLib::ByteVector(tail.data() + tail.size() - kId3v1Size, kId3v1Size));
        MemoryFile file(&stream);
        const TagLib::ID3v1::Tag tag(&file, 0);
        _id3v1.title = Utf8(tag.title());
        _id3v1.artist = Utf8(tag.artist());
        _id3v1.album = Utf8(tag.album());
        _id3v1.comment = Utf8(tag.comment());
        _id3v1.year = static_cast<uint16_t>(std::min(tag.year(), 0xFFFFu));
        _id3v1.track = static_cast<uint16_t>(std::min(tag.track(), 0xFFFFu));
        _id3v1.genre = static_cast<int>(tag.genreNumber());
        // The ID3v1 bytes are cut off, so an APE footer is looked for just before them.
        tail.resize(tail.size() - kId3v1Size);
    }
    // An APE tag ends with a 32-byte footer; its size counts the footer and the items, and a
    // header of 32 bytes more when its flags say so.
    if (tail.size() >= kApeFooterSize && tail.compare(tail.size() - kApeFooterSize, 8, "APETAGEX") == 0) {
        const char* footer = tail.data() + tail.size() - kApeFooterSize;
        // The size field at offset 12, plus 32 when bit 31 of the flags at offset 20 is set: a
        // size of 2000 with that bit gives 2032.
        const uint64_t size =
            uint64_t{LittleEndian32(footer + 12)} + ((LittleEndian32(footer + 20) & 0x80000000u) ? 32 : 0);
        const uint64_t room = _fileSize - AppendedBytes() - tagEnd;
        // An APE size larger than the room between the ID3v2 tag and the appended bytes is dropped
        // to 0, so it cannot push audioEnd below the tag.
        _apeBytes = size <= room ? size : 0;
    }
}

bool Mp3File::Audio(MpegAudioInfo& info) const {
    if (_hasAudio) {
        // `info` is written only when audio was found; otherwise it keeps what the caller had.
        info = _audio;
    }
    return _hasAudio;
}

bool Mp3File::Hash(uint32_t start, uint32_t length, std::string& out) const {
    // False without an open file; otherwise ComputeAudioHash works from the stored file size.
    return _file && MediaFileParser::ComputeAudioHash(out, _file.get(), _fileSize, start, length);
}
