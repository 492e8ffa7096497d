#include "library/tags/Id3v2Walker.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <zlib.h>

#include "base/ByteOrder.h"
#include "base/Trace.h"
#include "base/ZynString.h"
#include "library/tags/ReaderBuffer.h"

namespace {

constexpr uint8_t kFlagUnsynchronisation = 0x80;
constexpr uint8_t kFlagExtendedHeader = 0x40;  // 2.3 and 2.4; in 2.2 it means a compressed tag
constexpr uint8_t kFlagFooter = 0x10;          // 2.4

// The text frames the tag readers ask for; only the first of each is kept.
constexpr const char* kTextIds[] = {"TIT2", "TALB", "TPE1", "TPE2", "TPE3", "TCOM", "TCON",
                                    "TYER", "TDRC", "TRCK", "TPOS", "TBPM", "TCMP"};

// Four 7-bit bytes; false when a byte has its top bit set.
bool Synchsafe(const unsigned char* p, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) {
            return false;
        }
        value = (value << 7) | p[i];
    }
    return true;
}

// Undoes unsynchronisation in place: every 0x00 that follows 0xFF was inserted and goes. Returns
// the length left.
size_t ResynchroniseInPlace(char* data, size_t length) {
    const char* first = static_cast<const char*>(std::memchr(data, '\xFF', length));
    if (first == nullptr) {
        return length;
    }
    size_t out = static_cast<size_t>(first - data);
    for (size_t i = out; i < length; ++i) {
        data[out++] = data[i];
        if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < length && data[i + 1] == 0) {
            ++i;
        }
    }
    return out;
}

bool IsFrameIdCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsStrictIdCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The 2.3 name of a 2.2 frame; frames with no later counterpart keep their three letters.
void FrameIdOfVersion22(const char* id, char (&out)[5]) {
    static const char* const kMap[][2] = {
        {"TT2", "TIT2"}, {"TAL", "TALB"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
        {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TYE", "TYER"}, {"TRK", "TRCK"}, {"TPA", "TPOS"},
        {"TBP", "TBPM"}, {"COM", "COMM"}, {"PIC", "APIC"}, {"TCP", "TCMP"},
    };
    for (const auto& entry : kMap) {
        if (std::memcmp(entry[0], id, 3) == 0) {
            std::memcpy(out, entry[1], 5);
            return;
        }
    }
    std::memcpy(out, id, 3);
    out[3] = '\0';
}

bool IsWide(int encoding) { return encoding == 1 || encoding == 2; }

// Length of a terminated text of the encoding at the start of [p, p + length): the bytes before
// the terminator; `next` gets the offset after the terminator (length when there is none).
size_t TerminatedLength(int encoding, const char* p, size_t length, size_t& next) {
    if (IsWide(encoding)) {
        for (size_t i = 0; i + 1 < length; i += 2) {
            if (p[i] == 0 && p[i + 1] == 0) {
                next = i + 2;
                return i;
            }
        }
        next = length;
        return length;
    }
    const void* zero = std::memchr(p, 0, length);
    if (zero == nullptr) {
        next = length;
        return length;
    }
    size_t at = static_cast<size_t>(static_cast<const char*>(zero) - p);
    next = at + 1;
    return at;
}

// Where the picture bytes of an APIC (PIC) content start, and its type; false when the content
// is too short for its fields.
bool PictureStart(int version, std::string_view body, uint8_t& type, size_t& at) {
    if (body.size() < 2) {
        return false;
    }
    const int encoding = static_cast<unsigned char>(body[0]);
    at = 1;
    if (version == 2) {
        at += 3;  // image format, three characters
    } else {
        const void* zero = std::memchr(body.data() + at, 0, body.size() - at);
        if (zero == nullptr) {
            return false;
        }
        at = static_cast<size_t>(static_cast<const char*>(zero) - body.data()) + 1;  // MIME type, terminator
    }
    if (at >= body.size()) {
        return false;
    }
    type = static_cast<uint8_t>(body[at]);
    ++at;
    size_t next = 0;
    TerminatedLength(encoding, body.data() + at, body.size() - at, next);
    at += next;
    return true;
}

// The description of a COMM content and where its text starts; false when the content is too
// short or its encoding unknown.
bool CommentDescription(std::string_view body, std::string& description, size_t& textAt) {
    if (body.size() < 4) {
        return false;
    }
    const int encoding = static_cast<unsigned char>(body[0]);
    const char* desc = body.data() + 4;
    const size_t rest = body.size() - 4;
    size_t next = 0;
    const size_t length = TerminatedLength(encoding, desc, rest, next);
    textAt = 4 + next;
    return Id3v2Walker::DecodeText(encoding, desc, length, description);
}

}  // namespace

// Where the frames' bytes come from: positions count from the first byte after the tag header.
class Id3v2Walker::Source {
public:
    explicit Source(uint64_t size) : _size(size) {}
    virtual ~Source() = default;
    uint64_t Size() const { return _size; }
    // `count` bytes (a few) at `pos`, to look at; null when they are not all there.
    virtual const unsigned char* Peek(uint64_t pos, size_t count) = 0;
    // `count` bytes at `pos` that may be rewritten and stay while the walker is asked; null when
    // they cannot be had.
    virtual char* Take(uint64_t pos, size_t count) = 0;
    // Makes bytes that Take gave last stay while the walker is asked (the frame is kept); the
    // pointer to use from now on.
    virtual char* Own(char* taken) { return taken; }
    // The source is the file itself: the bytes of a picture can stay there.
    virtual bool InFile() const = 0;

protected:
    uint64_t _size;
};

namespace {

// The tag's bytes in memory.
class MemorySource : public Id3v2Walker::Source {
public:
    MemorySource(char* bytes, uint64_t size) : Source(size), _bytes(bytes) {}
    const unsigned char* Peek(uint64_t pos, size_t count) override {
        return pos <= _size && count <= _size - pos ? reinterpret_cast<const unsigned char*>(_bytes + pos) : nullptr;
    }
    char* Take(uint64_t pos, size_t count) override {
        return pos <= _size && count <= _size - pos ? _bytes + pos : nullptr;
    }
    bool InFile() const override { return false; }

private:
    char* _bytes;
};

// The tag in an open file: frame headers are read through a window, and only the frames that are
// kept are read whole (all of them together no more than a budget).
class FileSource : public Id3v2Walker::Source {
public:
    static constexpr size_t kWindow = 65536;

    FileSource(FILE* file, uint64_t base, uint64_t size, std::deque<std::string>& owned, uint64_t budget)
        : Source(size), _file(file), _base(base), _owned(owned), _budget(budget) {}
    const unsigned char* Peek(uint64_t pos, size_t count) override {
        if (pos > _size || count > _size - pos) {
            return nullptr;
        }
        if (pos < _windowPos || pos + count > _windowPos + _window.size()) {
            _window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, _size - pos)));
            _windowPos = pos;
            _window.resize(ReadAt(pos, _window.size(), _window.data()));
            if (count > _window.size()) {
                return nullptr;
            }
        }
        return reinterpret_cast<const unsigned char*>(_window.data() + (pos - _windowPos));
    }
    // The bytes go into one reused buffer until Own keeps them.
    char* Take(uint64_t pos, size_t count) override {
        if (pos > _size || count > _size - pos || count > _budget) {
            return nullptr;
        }
        _pending.resize(count);
        if (count <= kWindow) {
            const unsigned char* bytes = Peek(pos, count);
            if (bytes == nullptr) {
                return nullptr;
            }
            std::memcpy(_pending.data(), bytes, count);
            return _pending.data();
        }
        return ReadAt(pos, count, _pending.data()) == count ? _pending.data() : nullptr;
    }
    char* Own(char* taken) override {
        if (taken != _pending.data()) {
            return taken;
        }
        _budget -= std::min<uint64_t>(_budget, _pending.size());
        std::string& kept = _owned.emplace_back(std::move(_pending));
        _pending = std::string();
        return kept.data();
    }
    bool InFile() const override { return true; }

private:
    size_t ReadAt(uint64_t pos, size_t count, char* out) {
        if (fseeko(_file, static_cast<off_t>(_base + pos), SEEK_SET) != 0) {
            return 0;
        }
        return std::fread(out, 1, count, _file);
    }

    FILE* _file;
    uint64_t _base;
    std::deque<std::string>& _owned;
    uint64_t _budget;
    std::string _window;
    uint64_t _windowPos = 0;
    std::string _pending;
};

}  // namespace

Id3v2Walker::Id3v2Walker(std::vector<std::string> privateOwners) : _privateOwners(std::move(privateOwners)) {}

Id3v2Walker::~Id3v2Walker() = default;

void Id3v2Walker::Reset(const std::string& name) {
    _name = name;
    _problem.clear();
    _version = 0;
    _tagSize = 0;
    _unsynchronised = false;
    _plainSizes = false;
    _inflateBudget = 0;
    _texts.clear();
    _describedComment = Frame{};
    _plainComment = Frame{};
    _private.assign(_privateOwners.size(), Frame{});
    _pictures.clear();
    _hasPicture = false;
    _owned.clear();
}

void Id3v2Walker::Stop(const char* problem) {
    if (_problem.empty()) {
        _problem = problem;
    }
}

uint64_t Id3v2Walker::TagSizeOf(const char* head, size_t headSize) {
    const auto* header = reinterpret_cast<const unsigned char*>(head);
    uint32_t size = 0;
    if (headSize < 10 || std::memcmp(head, "ID3", 3) != 0 || header[3] < 2 || header[3] > 4 ||
        !Synchsafe(header + 6, size)) {
        return 0;
    }
    return 10ull + size + ((header[3] == 4 && (header[5] & kFlagFooter)) ? 10 : 0);
}

Id3v2Walker::Result Id3v2Walker::Read(FILE* file, uint64_t fileSize, const std::string& name) {
    Reset(name);
    char header[10];
    const size_t headerSize = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof header));
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(header, 1, headerSize, file) != headerSize) {
        return Result::NoTag;
    }
    const uint64_t tagSize = TagSizeOf(header, headerSize);
    const uint8_t flags = tagSize != 0 ? static_cast<uint8_t>(header[5]) : 0;
    if (tagSize != 0 && header[3] != 2 && !(header[3] == 3 && (flags & kFlagUnsynchronisation))) {
        // The frames are walked in the file itself: only their headers and the frames that are
        // kept are read, and a picture's bytes stay where they are.
        const uint32_t bodySize = ReadHeader(reinterpret_cast<const unsigned char*>(header), fileSize);
        FileSource source(file, 10, std::min<uint64_t>(bodySize, fileSize - 10), _owned, 2ull * kMaxDecompressedSize);
        ReadBody(source, flags, !_unsynchronised);
        return Result::Ok;
    }
    if (tagSize == 0) {
        return Read(header, headerSize, fileSize, name);
    }
    // A 2.2 tag or one unsynchronised as a whole is read into memory.
    if (!_buffer) {
        _buffer = std::make_unique<ReaderBuffer>(ReaderBuffer::kTag);
    }
    const size_t wanted = static_cast<size_t>(std::min(tagSize, fileSize));
    char* bytes = _buffer->Resize(wanted);
    if (bytes == nullptr) {
        return Result::NoTag;
    }
    std::memcpy(bytes, header, sizeof header);
    const size_t got = 10 + std::fread(bytes + 10, 1, wanted - 10, file);
    return Read(bytes, got, fileSize, name);
}

uint32_t Id3v2Walker::ReadHeader(const unsigned char* header, uint64_t fileSize) {
    uint32_t bodySize = 0;
    Synchsafe(header + 6, bodySize);
    _version = header[3];
    _tagSize = 10ull + bodySize + ((_version == 4 && (header[5] & kFlagFooter)) ? 10 : 0);
    _unsynchronised = (header[5] & kFlagUnsynchronisation) != 0;
    _inflateBudget = fileSize;
    if (_tagSize > fileSize) {
        Stop("tag size runs past the end of the file");
    }
    return bodySize;
}

Id3v2Walker::Result Id3v2Walker::Read(char* tag, size_t size, uint64_t fileSize, const std::string& name) {
    Reset(name);
    const auto* header = reinterpret_cast<const unsigned char*>(tag);
    if (size < 3 || std::memcmp(tag, "ID3", 3) != 0) {
        return Result::NoTag;
    }
    if (size < 10) {
        Stop("tag header cut short");
        return Result::NoTag;
    }
    const int version = header[3];
    if (version < 2 || version > 4) {
        return Result::NoTag;
    }
    const uint8_t flags = header[5];
    uint32_t bodySize = 0;
    if (!Synchsafe(header + 6, bodySize)) {
        Stop("tag size is not synchsafe");
        return Result::NoTag;
    }
    ReadHeader(header, fileSize);
    if (version == 2 && (flags & kFlagExtendedHeader)) {
        // A compressed 2.2 tag: no scheme was ever defined for it, so its frames are not read.
        return Result::Ok;
    }
    char* body = tag + 10;
    size_t available = std::min<size_t>(bodySize, size - 10);
    if (_unsynchronised && version < 4) {
        // 2.2 and 2.3 unsynchronise the tag as a whole; 2.4 does it frame by frame.
        available = ResynchroniseInPlace(body, available);
    }
    MemorySource source(body, available);
    ReadBody(source, flags, !_unsynchronised);
    return Result::Ok;
}

void Id3v2Walker::ReadBody(Source& source, uint8_t flags, bool offsetsValid) {
    uint64_t start = 0;
    if (_version >= 3 && (flags & kFlagExtendedHeader)) {
        const unsigned char* p = source.Peek(0, 4);
        if (p == nullptr) {
            Stop("extended header runs past the tag");
            return;
        }
        uint64_t skip = 0;
        if (_version == 3) {
            skip = 4ull + ReadBe32(p);  // the size leaves out its own four bytes
        } else {
            uint32_t extended = 0;
            if (!Synchsafe(p, extended)) {
                Stop("extended header size is not synchsafe");
                return;
            }
            skip = extended;  // counts itself
            if (skip < 6) {
                Stop("extended header too small");
                return;
            }
        }
        if (skip > source.Size()) {
            Stop("extended header runs past the tag");
            return;
        }
        start = skip;
    }
    ParseFrames(source, start, offsetsValid);
}

bool Id3v2Walker::Lands(Source& source, uint64_t next) const {
    const uint64_t size = source.Size();
    if (next == size) {
        return true;
    }
    const unsigned char* first = source.Peek(next, 1);
    if (first == nullptr) {
        return false;
    }
    if (*first == 0) {
        return true;  // the padding
    }
    const unsigned char* header = source.Peek(next, 10);
    if (header == nullptr) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (!IsStrictIdCharacter(static_cast<char>(header[i]))) {
            return false;
        }
    }
    return true;
}

void Id3v2Walker::ParseFrames(Source& source, uint64_t start, bool offsetsValid) {
    const size_t headerSize = _version == 2 ? 6 : 10;
    const size_t idLength = _version == 2 ? 3 : 4;
    const uint64_t size = source.Size();
    const uint64_t fileOffset = 10;  // of the first byte after the tag header
    uint64_t pos = start;
    while (size - pos >= headerSize) {
        // A copy: looking ahead may move the window the header came from.
        unsigned char bytes[10];
        if (const unsigned char* header = source.Peek(pos, headerSize); header != nullptr) {
            std::memcpy(bytes, header, headerSize);
        } else {
            Stop("tag cannot be read");
            return;
        }
        const char* id = reinterpret_cast<const char*>(bytes);
        if (id[0] == 0) {
            return;  // the padding
        }
        bool valid = true;
        bool blanksOnly = IsFrameIdCharacter(id[0]);
        for (size_t i = 0; i < idLength; ++i) {
            valid = valid && IsFrameIdCharacter(id[i]);
            blanksOnly = blanksOnly && (IsFrameIdCharacter(id[i]) || id[i] == ' ');
        }
        // Frames whose id is not one but reads as a name (2.2 names, three letters and a zero,
        // written into 2.3 tags by some players; a blank in the id) are passed over by their size.
        const bool shortName = _version == 3 && !valid && id[3] == 0 && IsFrameIdCharacter(id[0]) &&
                               IsFrameIdCharacter(id[1]) && IsFrameIdCharacter(id[2]);
        const bool passOver = !valid && (shortName || blanksOnly);
        if (!valid && !passOver) {
            // Neither a frame nor zero padding: nothing after this point can be trusted, and a
            // frame header that is not one must not be read for its flags either.
            Stop("frame id is not alphanumeric");
            return;
        }
        uint32_t frameSize = 0;
        uint8_t formatFlags = 0;
        if (_version == 2) {
            frameSize = ReadBe24(bytes + 3);
        } else if (_version == 3) {
            frameSize = ReadBe32(bytes + 4);
            formatFlags = bytes[9];
        } else {
            const uint32_t plain = ReadBe32(bytes + 4);
            uint32_t synchsafe = 0;
            const bool isSynchsafe = Synchsafe(bytes + 4, synchsafe);
            formatFlags = bytes[9];
            const uint64_t after = pos + headerSize;
            if (_plainSizes) {
                frameSize = plain;
            } else if (isSynchsafe && (plain < 0x80 || Lands(source, after + synchsafe))) {
                frameSize = synchsafe;
            } else if (Lands(source, after + plain)) {
                frameSize = plain;
                _plainSizes = true;
            } else if (isSynchsafe) {
                frameSize = synchsafe;
            } else {
                Stop("frame size is not synchsafe");
                return;
            }
        }
        if (frameSize > size - pos - headerSize) {
            Stop("frame runs past the tag");
            return;
        }
        uint64_t dataStart = pos + headerSize;
        size_t dataLength = frameSize;
        pos += headerSize + frameSize;
        if (frameSize == 0 || passOver) {
            continue;
        }

        Frame frame;
        if (_version == 2) {
            FrameIdOfVersion22(id, frame.id);
        } else {
            std::memcpy(frame.id, id, 4);
        }
        const bool isText = frame.id[0] == 'T' || std::memcmp(frame.id, "COMM", 5) == 0;
        const bool commentOpen = _describedComment.data == nullptr || _plainComment.data == nullptr;
        const bool privateOpen =
            std::any_of(_private.begin(), _private.end(), [](const Frame& f) { return f.data == nullptr; });
        const bool wanted = (commentOpen && std::memcmp(frame.id, "COMM", 5) == 0) ||
                            (privateOpen && std::memcmp(frame.id, "PRIV", 5) == 0) ||
                            std::memcmp(frame.id, "APIC", 5) == 0 ||
                            (frame.id[0] == 'T' && Find(frame.id) == nullptr &&
                             std::any_of(std::begin(kTextIds), std::end(kTextIds),
                                         [&frame](const char* text) { return std::memcmp(text, frame.id, 5) == 0; }));
        if (!wanted) {
            continue;
        }
        if (std::memcmp(frame.id, "APIC", 5) == 0) {
            _hasPicture = true;
        }

        bool encrypted = false;
        bool unsynchronised = _version == 4 && _unsynchronised;
        bool declared = false;
        bool broken = false;
        size_t extra = 0;
        // The bytes the flags add: a grouping identity, an encryption method, a size (6 at most).
        const unsigned char* d = source.Peek(dataStart, std::min<size_t>(dataLength, 6));
        if (d == nullptr) {
            Stop("tag cannot be read");
            return;
        }
        if (_version == 3) {
            frame.compressed = formatFlags & 0x80;
            encrypted = formatFlags & 0x40;
            if (frame.compressed) {
                if (dataLength < 4) {
                    broken = true;
                } else {
                    frame.inflatedSize = ReadBe32(d);
                    declared = true;
                    extra += 4;
                }
            }
            extra += encrypted ? 1 : 0;
            extra += (formatFlags & 0x20) ? 1 : 0;  // grouping identity
        } else if (_version == 4) {
            frame.compressed = formatFlags & 0x08;
            encrypted = formatFlags & 0x04;
            unsynchronised = unsynchronised || (formatFlags & 0x02);
            extra += (formatFlags & 0x40) ? 1 : 0;  // grouping identity
            extra += encrypted ? 1 : 0;             // encryption method
            if (formatFlags & 0x01) {               // data length indicator
                if (dataLength < extra + 4 || !Synchsafe(d + extra, frame.inflatedSize)) {
                    broken = true;
                } else {
                    declared = true;
                    extra += 4;
                }
            }
        }
        if (broken || extra > dataLength) {
            // The frame's own fields are damaged; its extent is known, so the walk goes on.
            frame.readable = false;
            Keep(frame, isText);
            continue;
        }
        dataStart += extra;
        dataLength -= extra;
        const uint64_t contentSize = (frame.compressed && declared) ? frame.inflatedSize : dataLength;
        if (encrypted || (frame.compressed && (!declared || frame.inflatedSize > kMaxDecompressedSize))) {
            // Encrypted, or compressed without a size that bounds the inflation: not read.
            frame.readable = false;
        } else if (isText && contentSize > kMaxTextFrameSize) {
            ZYN_TRACE(TRACE_WARNING, "MP3 warning. Frame %s of %llu bytes is too large to read in file: %s", frame.id,
                      static_cast<unsigned long long>(contentSize), _name.c_str());
            frame.readable = false;
        } else {
            frame.inPlace = offsetsValid && !unsynchronised && !frame.compressed;
            // A picture walked in the file stays there: only its start is read, for its type.
            const bool pictureInFile = source.InFile() && frame.inPlace && std::memcmp(frame.id, "APIC", 5) == 0;
            const size_t taken = pictureInFile ? std::min<size_t>(dataLength, kPictureStartRead) : dataLength;
            char* raw = source.Take(dataStart, taken);
            if (raw == nullptr) {
                frame.readable = false;
            } else {
                if (unsynchronised) {
                    dataLength = ResynchroniseInPlace(raw, dataLength);
                }
                frame.data = raw;
                frame.size = static_cast<uint32_t>(pictureInFile ? taken : dataLength);
                frame.storedSize = static_cast<uint32_t>(dataLength);
                frame.bodyOffset = frame.inPlace ? fileOffset + dataStart : 0;
            }
        }
        if (Frame* kept = Keep(frame, isText); kept != nullptr && kept->data != nullptr) {
            kept->data = source.Own(const_cast<char*>(kept->data));
        }
    }
    if (pos < size) {
        const unsigned char* rest = source.Peek(pos, static_cast<size_t>(size - pos));
        if (rest != nullptr && std::any_of(rest, rest + (size - pos), [](unsigned char c) { return c != 0; })) {
            Stop("frame header cut short");
        }
    }
}

bool Id3v2Walker::ChargeInflation(Frame& frame) {
    if (!frame.readable) {
        return false;
    }
    if (!frame.compressed) {
        return true;
    }
    if (frame.inflatedSize > _inflateBudget) {
        frame.readable = false;
        return false;
    }
    _inflateBudget -= frame.inflatedSize;
    return true;
}

Id3v2Walker::Frame* Id3v2Walker::Keep(const Frame& original, bool isText) {
    Frame frame = original;
    const std::string_view id(frame.id);
    if (id == "APIC") {
        if (!ChargeInflation(frame)) {
            return nullptr;
        }
        uint8_t type = 0;
        size_t at = 0;
        const std::string_view body = Content(frame);
        if (!PictureStart(_version, body, type, at)) {
            return nullptr;
        }
        for (const PictureFrame& picture : _pictures) {
            if (picture.type == type) {
                return nullptr;
            }
        }
        _pictures.push_back({type, frame});
        return &_pictures.back().frame;
    }
    if (id == "COMM") {
        if (!ChargeInflation(frame)) {
            return nullptr;
        }
        std::string description;
        size_t textAt = 0;
        if (!CommentDescription(Content(frame), description, textAt)) {
            return nullptr;
        }
        if (description == "COMM" && _describedComment.data == nullptr) {
            _describedComment = frame;
            return &_describedComment;
        }
        if (description.empty() && _plainComment.data == nullptr) {
            _plainComment = frame;
            return &_plainComment;
        }
        return nullptr;
    }
    if (id == "PRIV") {
        if (!ChargeInflation(frame)) {
            return nullptr;
        }
        const std::string_view body = Content(frame);
        for (size_t i = 0; i < _privateOwners.size(); ++i) {
            const std::string& owner = _privateOwners[i];
            if (_private[i].data == nullptr && body.size() > owner.size() &&
                body.compare(0, owner.size(), owner) == 0 && body[owner.size()] == 0) {
                _private[i] = frame;
                return &_private[i];
            }
        }
        return nullptr;
    }
    if (isText) {
        ChargeInflation(frame);
        _texts.push_back(frame);
        return &_texts.back();
    }
    return nullptr;
}

std::string_view Id3v2Walker::Content(const Frame& frame) const {
    if (!frame.readable || frame.data == nullptr) {
        return {};
    }
    if (!frame.compressed) {
        return {frame.data, frame.size};
    }
    _inflated.resize(frame.inflatedSize);
    // The declared size bounds the output: data that inflates to more fails.
    uLongf outLength = frame.inflatedSize;
    const int rc = uncompress(reinterpret_cast<Bytef*>(_inflated.data()), &outLength,
                              reinterpret_cast<const Bytef*>(frame.data), frame.size);
    if (rc != Z_OK) {
        return {};
    }
    return {_inflated.data(), outLength};
}

const Id3v2Walker::Frame* Id3v2Walker::Find(const char* id) const {
    for (const Frame& frame : _texts) {
        if (std::strcmp(frame.id, id) == 0) {
            return &frame;
        }
    }
    return nullptr;
}

bool Id3v2Walker::DecodeText(int encoding, const char* bytes, size_t length, std::string& out) {
    out.clear();
    size_t next = 0;
    switch (encoding) {
        case 0: {
            size_t n = TerminatedLength(0, bytes, length, next);
            out = ZynUtf8String(ZynLatin1String(bytes, static_cast<int>(n))).str();
            return true;
        }
        case 3: {
            size_t n = TerminatedLength(3, bytes, length, next);
            ZynUtf8String text(bytes, static_cast<int>(n));
            out = text.isValid() ? text.str() : std::string();
            return true;
        }
        case 1:
        case 2: {
            bool bigEndian = true;  // UTF-16 without a byte order mark is big-endian
            size_t at = 0;
            if (encoding == 1 && length >= 2) {
                auto b0 = static_cast<unsigned char>(bytes[0]);
                auto b1 = static_cast<unsigned char>(bytes[1]);
                if (b0 == 0xFF && b1 == 0xFE) {
                    bigEndian = false;
                    at = 2;
                } else if (b0 == 0xFE && b1 == 0xFF) {
                    at = 2;
                }
            }
            size_t n = TerminatedLength(encoding, bytes + at, length - at, next);
            std::u16string units;
            units.reserve(n / 2);
            for (size_t i = 0; i + 2 <= n; i += 2) {
                const auto* unit = reinterpret_cast<const unsigned char*>(bytes + at + i);
                units.push_back(static_cast<char16_t>(bigEndian ? ReadBe16(unit) : ReadLe16(unit)));
            }
            if (!units.empty()) {
                ZynUtf8String text{ZynUtf16String(units)};
                out = text.isValid() ? text.str() : std::string();
            }
            return true;
        }
        default:
            return false;
    }
}

bool Id3v2Walker::Text(const char* id, std::string& out) const {
    const Frame* frame = Find(id);
    if (frame == nullptr || !frame->readable) {
        return false;
    }
    out.clear();
    const std::string_view body = Content(*frame);
    if (body.empty()) {
        return true;
    }
    const int encoding = static_cast<unsigned char>(body[0]);
    if (!DecodeText(encoding, body.data() + 1, body.size() - 1, out)) {
        ZYN_TRACE(TRACE_ERROR, "Encoding Unknown!!! (%d)", encoding);
        out.clear();
    }
    return true;
}

bool Id3v2Walker::Comment(std::string& out) const {
    const Frame& frame = _describedComment.data != nullptr ? _describedComment : _plainComment;
    if (frame.data == nullptr) {
        return false;
    }
    const std::string_view body = Content(frame);
    std::string description;
    size_t textAt = 0;
    if (!CommentDescription(body, description, textAt)) {
        return false;
    }
    return DecodeText(static_cast<unsigned char>(body[0]), body.data() + textAt, body.size() - textAt, out);
}

bool Id3v2Walker::PrivateData(const char* owner, std::string& out) const {
    for (size_t i = 0; i < _privateOwners.size(); ++i) {
        if (_privateOwners[i] == owner && _private[i].data != nullptr) {
            const std::string_view body = Content(_private[i]);
            if (body.size() <= _privateOwners[i].size()) {
                return false;
            }
            out.assign(body.substr(_privateOwners[i].size() + 1));
            return true;
        }
    }
    return false;
}

bool Id3v2Walker::Compilation() const {
    if (Find("TCMP") == nullptr) {
        return false;
    }
    std::string text;
    Text("TCMP", text);
    return text != "0";
}

bool Id3v2Walker::FindPicture(uint8_t type, Picture& picture) const {
    for (const PictureFrame& candidate : _pictures) {
        if (candidate.type != type) {
            continue;
        }
        const std::string_view body = Content(candidate.frame);
        uint8_t found = 0;
        size_t at = 0;
        if (!PictureStart(_version, body, found, at)) {
            return false;
        }
        picture.type = found;
        picture.fileOffset = (candidate.frame.inPlace && !_unsynchronised) ? candidate.frame.bodyOffset + at : 0;
        if (candidate.frame.size < candidate.frame.storedSize) {
            // Only its start was read: the picture's bytes are in the file.
            picture.data = nullptr;
            picture.size = candidate.frame.storedSize - static_cast<uint32_t>(at);
        } else {
            picture.data = body.data() + at;
            picture.size = static_cast<uint32_t>(body.size() - at);
        }
        return true;
    }
    return false;
}
