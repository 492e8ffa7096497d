/*
 * Reads an MP3's tags and its first audio frames through one open file. Open reads the head, which
 * is up to the first ID3v2 tag plus 64 KiB, into a reusable buffer and hands it to Id3v2Walker.
 * ReadTail then checks at most the last 160 bytes for an ID3v1 tag and an APE footer.
 * FindAudioWindow steps over ID3v2 tags that follow the first, and ReadMpegAudio searches for
 * frames that end where the trailing tags begin. The accessors and Hash depend on Open having run,
 * and Hash reads through the same handle.
 */
#include "library/tags/Mp3File.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include <taglib/id3v1tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include "base/ByteOrder.h"
#include "base/ZynPort.h"
#include "library/tags/MediaFileParser.h"

namespace {

// Bytes read after the ID3v2 tag to find the first frames.
constexpr size_t kFramesWindow = 65536;
constexpr size_t kId3v1Size = 128;
constexpr size_t kApeFooterSize = 32;

// TagLib reads tags from a TagLib::File; this one is a few bytes already in memory.
class MemoryFile : public TagLib::File {
public:
    // Only lets TagLib::ID3v1::Tag read 128 bytes from a stream; it has no tag, properties or
    // saving of its own.
    explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

// Passing true makes TagLib produce UTF-8 rather than Latin-1.
std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

}  // namespace

Mp3File::Mp3File(std::vector<std::string> privateOwners) : _walker(std::move(privateOwners)) {}

Mp3File::~Mp3File() = default;

// Returns 0 for an empty request or a failed seek; a short count means end of file or a read
// error.
size_t Mp3File::ReadAt(uint64_t offset, size_t count, char* out) const {
    if (count == 0 || fseeko(_file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        return 0;
    }
    return std::fread(out, 1, count, _file.get());
}

// Returns CannotOpen only when the file, its size or a buffer cannot be had. A file without tags
// or frames still gives Ok.
Mp3File::Result Mp3File::Open(const ZynFilePath& path, const std::string& display) {
    _file.reset(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    struct stat info {};
    if (!_file || fstat(fileno(_file.get()), &info) != 0) {
        return Result::CannotOpen;
    }
    _fileSize = static_cast<uint64_t>(info.st_size);

    // The head: the first tag and the first frames after it, in at most two reads.
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(_fileSize, kFramesWindow));
    char* head = _head.Resize(wanted);
    if (head == nullptr) {
        return Result::CannotOpen;
    }
    _headSize = ReadAt(0, wanted, head);
    const uint64_t tagSize = Id3v2Walker::TagSizeOf(head, _headSize);
    // A second read is needed only when a tag was found and the first read filled its window. For
    // example, a 200,000-byte tag in a 5 MB file raises the head to 265,536 bytes and reads the
    // 200,000 bytes still missing.
    if (tagSize != 0 && _headSize == wanted) {
        wanted = static_cast<size_t>(std::min<uint64_t>(_fileSize, tagSize + kFramesWindow));
        if (wanted > _headSize) {
            head = _head.Resize(wanted);
            if (head == nullptr) {
                return Result::CannotOpen;
            }
            _headSize += ReadAt(_headSize, wanted - _headSize, head + _headSize);
        }
    }
    _walker.Read(head, _headSize, _fileSize, display);
    // Must follow the walker, whose tag size marks where the tail search may begin.
    ReadTail();

    const uint64_t appended = AppendedBytes() + _apeBytes;
    // For example, a 1,000,000-byte file with an ID3v1 tag and a 2,000-byte APE tag leaves the
    // audio ending at 997,872.
    const uint64_t audioEnd = _fileSize > appended ? _fileSize - appended : 0;
    const char* window = nullptr;
    uint64_t windowOffset = 0;
    const size_t windowSize = FindAudioWindow(window, windowOffset);
    _hasAudio = window != nullptr &&
                ReadMpegAudio(window, windowSize, windowOffset, _audioSearchStart, audioEnd, _audio, kFramesWindow);
    return Result::Ok;
}

size_t Mp3File::FindAudioWindow(const char*& window, uint64_t& windowOffset) {
    window = _head.Data();
    windowOffset = 0;
    size_t windowSize = _headSize;
    // Loads the window at `offset` unless the head already holds `count` bytes from there.
    const auto cover = [&](uint64_t offset, size_t count) {
        if (offset >= windowOffset && offset + count <= windowOffset + windowSize) {
            return true;
        }
        // Callers pass only offsets below the file size, so this subtraction cannot wrap.
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(_fileSize - offset, kFramesWindow));
        char* bytes = _frames.Resize(wanted);
        if (bytes == nullptr) {
            return false;
        }
        window = bytes;
        windowOffset = offset;
        windowSize = ReadAt(offset, wanted, bytes);
        // A short read still replaces the window but reports failure when the requested bytes are
        // not all there.
        return offset + count <= windowOffset + windowSize;
    };
    // A tag put in front of another leaves the older one in place: the audio starts after both.
    uint64_t at = _walker.TagSize();
    // Ten bytes is the size of an ID3v2 header, which is enough for TagSizeOf to read a tag's
    // length.
    while (at < _fileSize && _fileSize - at >= 10 && cover(at, 10)) {
        const uint64_t next = Id3v2Walker::TagSizeOf(window + (at - windowOffset), 10);
        if (next == 0) {
            break;
        }
        at += next;
    }
    _audioSearchStart = at;
    if (at >= _fileSize) {
        window = nullptr;
        return 0;
    }
    if (!cover(at, static_cast<size_t>(std::min<uint64_t>(_fileSize - at, kFramesWindow)))) {
        // When the full window cannot be loaded, whatever was read is kept only if it still
        // contains the audio start.
        window = windowSize > 0 && at >= windowOffset && at < windowOffset + windowSize ? window : nullptr;
    }
    // The size is that of the whole window; the caller finds the search start through windowOffset
    // and _audioSearchStart.
    return windowSize;
}

void Mp3File::ReadTail() {
    const uint64_t tagEnd = _walker.TagSize();
    if (tagEnd >= _fileSize) {
        return;
    }
    // At most 160 bytes are taken, and never any from inside the leading tag.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(_fileSize - tagEnd, kId3v1Size + kApeFooterSize));
    char bytes[kId3v1Size + kApeFooterSize];
    // A file that fits in the head is already in memory, so no read is needed.
    if (_fileSize <= _headSize) {
        std::memcpy(bytes, _head.Data() + (_fileSize - count), count);
    } else if (ReadAt(_fileSize - count, count, bytes) != count) {
        return;
    }
    std::string_view tail(bytes, count);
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
        // Dropping the ID3v1 bytes puts an APE footer, if there is one, at the new end of the
        // tail.
        tail.remove_suffix(kId3v1Size);
    }
    // An APE tag ends with a 32-byte footer; its size counts the footer and the items, and a
    // header of 32 bytes more when its flags say so.
    if (tail.size() >= kApeFooterSize && tail.compare(tail.size() - kApeFooterSize, 8, "APETAGEX") == 0) {
        const auto* footer = reinterpret_cast<const unsigned char*>(tail.data() + tail.size() - kApeFooterSize);
        // Footer bytes 12 and 20 hold the little-endian size and flags. For example, a size of
        // 1,000 with the top flag bit set gives 1,032.
        const uint64_t size = uint64_t{ReadLe32(footer + 12)} + ((ReadLe32(footer + 20) & 0x80000000u) ? 32 : 0);
        const uint64_t room = _fileSize - AppendedBytes() - tagEnd;
        // A size larger than the bytes between the leading tag and the ID3v1 tag is ignored, which
        // leaves no APE bytes.
        _apeBytes = size <= room ? size : 0;
    }
}

bool Mp3File::Audio(MpegAudioInfo& info) const {
    if (_hasAudio) {
        info = _audio;
    }
    return _hasAudio;
}

bool Mp3File::Hash(uint32_t start, uint32_t length, std::string& out) const {
    return _file && MediaFileParser::ComputeAudioHash(out, _file.get(), _fileSize, start, length);
}
