/*
 * Parses an ID3v2.2, 2.3 or 2.4 tag held in memory into a list of frames, checking each size field
 * against the bytes it holds before using it. Read(FILE*) reads the 10-byte header, sizes the tag
 * with TagSizeOf and loads that much. Read(head, ...) then resets all state, validates the header,
 * undoes whole-tag unsynchronisation for 2.2 and 2.3, skips any extended header and hands the body
 * to ParseFrames. Each recorded frame keeps its id (2.2 names mapped to 2.3 ones), its decoded
 * body, whether it is readable and, when its bytes lie unchanged in the file, their offset. The
 * text, comment and picture queries answer from that list alone, and every Malformed result leaves
 * it empty.
 */
#include "library/Id3v2Walker.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "base/Trace.h"
#include "base/ZynString.h"

namespace {

constexpr uint8_t kFlagUnsynchronisation = 0x80;
constexpr uint8_t kFlagExtendedHeader = 0x40;  // 2.3 and 2.4; in 2.2 it means a compressed tag
constexpr uint8_t kFlagFooter = 0x10;          // 2.4

// A plain big-endian value, used for 2.2 three-byte and 2.3 four-byte sizes. For example, 00 00 01
// 00 gives 256.
uint32_t BigEndian(const unsigned char* p, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// Four 7-bit bytes; false when a byte has its top bit set.
bool Synchsafe(const unsigned char* p, uint32_t& value) {
    // Each byte contributes seven bits. For example, 00 00 02 01 gives 2*128+1 = 257, and the
    // largest value is 2^28-1.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) {
            return false;
        }
        value = (value << 7) | p[i];
    }
    return true;
}

// Undoes unsynchronisation: every 0x00 that follows 0xFF was inserted and goes.
std::string Resynchronise(const char* data, size_t length) {
    // For example, FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00. Only the one byte after FF
    // is dropped, and the scan resumes after it; a trailing FF is kept.
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(data[i]);
        if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < length && data[i + 1] == 0) {
            ++i;
        }
    }
    return out;
}

// Tested by ASCII range, so the locale plays no part.
bool IsFrameIdCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The 2.3 name of a 2.2 frame; frames with no later counterpart keep their three letters.
std::string FrameIdOfVersion22(const char* id) {
    static const char* const kMap[][2] = {
        {"TT2", "TIT2"}, {"TAL", "TALB"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
        {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TYE", "TYER"}, {"TRK", "TRCK"}, {"TPA", "TPOS"},
        {"TBP", "TBPM"}, {"COM", "COMM"}, {"PIC", "APIC"}, {"TCP", "TCMP"},
    };
    // Names are compared on three bytes only, so `id` need not be terminated. A name with no entry
    // keeps three letters, which four-letter lookups never match.
    for (const auto& entry : kMap) {
        if (std::memcmp(entry[0], id, 3) == 0) {
            return entry[1];
        }
    }
    return std::string(id, 3);
}

// Encodings 1 and 2 use two-byte units and a two-byte zero terminator.
bool IsWide(int encoding) { return encoding == 1 || encoding == 2; }

// Length of a terminated text of the encoding at the start of [p, p + length): the bytes before
// the terminator; `next` gets the offset after the terminator (length when there is none).
size_t TerminatedLength(int encoding, const char* p, size_t length, size_t& next) {
    if (IsWide(encoding)) {
        // The terminator is sought only at even offsets, so zeros split across two units are not
        // taken for one. For example, 41 00 00 42 00 00 gives length 4 and next 6.
        for (size_t i = 0; i + 1 < length; i += 2) {
            if (p[i] == 0 && p[i + 1] == 0) {
                next = i + 2;
                return i;
            }
        }
        // With no terminator, the whole range is text and next equals length, leaving nothing
        // after it.
        next = length;
        return length;
    }
    const void* zero = std::memchr(p, 0, length);
    if (zero == nullptr) {
        next = length;
        return length;
    }
    size_t at = static_cast<const char*>(zero) - p;
    next = at + 1;
    return at;
}

}  // namespace

bool Id3v2Walker::Fail(const char* problem) {
    // Keeps the reason and returns false, so callers can write `return Fail(...)`.
    _problem = problem;
    return false;
}

// Takes the header bytes "ID3", version 04, revision 00, flags 10, then size 00 00 02 01: 10 + 257
// + 10 for the footer gives 277. Returns 0 for anything that is not a 2.2 to 2.4 header.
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
    // Reads at most 10 bytes, fewer for a tiny file, so head's size is what was actually read.
    std::string head(static_cast<size_t>(std::min<uint64_t>(fileSize, 10)), '\0');
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        // A failed seek is treated as no tag rather than as malformed.
        return Result::NoTag;
    }
    head.resize(std::fread(head.data(), 1, head.size(), file));
    const uint64_t tagSize = TagSizeOf(head.data(), head.size());
    // The body is loaded only when the tag fits in the file. Otherwise the 10-byte head goes on
    // alone, and the second Read reports the overrun as Malformed; a 0 from TagSizeOf ends as
    // NoTag there.
    if (tagSize > 10 && tagSize <= fileSize) {
        head.resize(static_cast<size_t>(tagSize));
        // A short read shrinks head, so the second Read reports "tag cut short" instead of parsing
        // zero filler.
        head.resize(10 + std::fread(head.data() + 10, 1, head.size() - 10, file));
    }
    return Read(head.data(), head.size(), fileSize, name);
}

Id3v2Walker::Result Id3v2Walker::Read(const char* head, size_t headSize, uint64_t fileSize, const std::string& name) {
    // Every field is reset first, so a reused walker never keeps frames or a version from the
    // previous file, whatever the result.
    _name = name;
    _problem.clear();
    _version = 0;
    _tagSize = 0;
    _unsynchronised = false;
    _frames.clear();

    const auto* header = reinterpret_cast<const unsigned char*>(head);
    if (headSize < 3 || std::memcmp(head, "ID3", 3) != 0) {
        // Fewer than three bytes, or no ID3 magic, is no tag, not an error.
        return Result::NoTag;
    }
    if (headSize < 10) {
        Fail("tag header cut short");
        return Result::Malformed;
    }
    int version = header[3];
    if (version < 2 || version > 4) {
        // An unknown major version is passed over as no tag, so Id3File::Open still goes on to the
        // ID3 library.
        return Result::NoTag;
    }
    uint8_t flags = header[5];
    uint32_t size = 0;
    if (!Synchsafe(header + 6, size)) {
        Fail("tag size is not synchsafe");
        return Result::Malformed;
    }
    // The footer counts toward the tag's size in the file but is not part of the body handed on.
    uint64_t total = 10ull + size + ((version == 4 && (flags & kFlagFooter)) ? 10 : 0);
    if (total > fileSize) {
        Fail("tag size runs past the end of the file");
        return Result::Malformed;
    }
    // total is checked against the file, and 10 + size against the bytes actually held; both must
    // pass before body copies size bytes.
    if (10ull + size > headSize) {
        Fail("tag cut short");
        return Result::Malformed;
    }
    std::string body(head + 10, size);
    _version = version;
    _tagSize = total;
    _unsynchronised = (flags & kFlagUnsynchronisation) != 0;

    if (version == 2 && (flags & kFlagExtendedHeader)) {
        // A compressed 2.2 tag: no scheme was ever defined for it, so its frames are not read.
        return Result::Ok;
    }
    // File offsets mean something only when no bytes were removed, so with the flag set in any
    // version no frame is marked in place.
    bool offsetsValid = !_unsynchronised;
    if (_unsynchronised && version < 4) {
        // 2.2 and 2.3 unsynchronise the tag as a whole; 2.4 does it frame by frame.
        body = Resynchronise(body.data(), body.size());
    }
    size_t start = 0;
    // The extended-header flag is read only from 2.3 on, since a 2.2 tag with this flag bit set
    // has already returned above.
    if (version >= 3 && (flags & kFlagExtendedHeader)) {
        if (body.size() < 4) {
            Fail("extended header runs past the tag");
            return Result::Malformed;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(body.data());
        uint64_t skip = 0;
        if (version == 3) {
            // For example, a 2.3 size field of 6 skips 10 bytes; the 64-bit sum cannot wrap.
            skip = 4ull + BigEndian(p, 4);  // the size leaves out its own four bytes
        } else {
            uint32_t extended = 0;
            if (!Synchsafe(p, extended)) {
                Fail("extended header size is not synchsafe");
                return Result::Malformed;
            }
            skip = extended;  // counts itself
            // Below 6 bytes, a 2.4 extended header cannot hold its size field and its flag bytes.
            if (skip < 6) {
                Fail("extended header too small");
                return Result::Malformed;
            }
        }
        if (skip > body.size()) {
            Fail("extended header runs past the tag");
            return Result::Malformed;
        }
        start = static_cast<size_t>(skip);
    }
    // 10 + start is the file offset of the first frame; it is used only for frames that stay in
    // place.
    if (!ParseFrames(body.substr(start), 10 + start, offsetsValid, fileSize)) {
        _frames.clear();
        return Result::Malformed;
    }
    return Result::Ok;
}

bool Id3v2Walker::ParseFrames(const std::string& tag, uint64_t tagFileOffset, bool offsetsValid, uint64_t fileSize) {
    // A 2.2 frame header is three id bytes and a 3-byte size. Versions 2.3 and 2.4 use four id
    // bytes, a 4-byte size and two flag bytes, the second holding the format flags.
    const size_t headerSize = _version == 2 ? 6 : 10;
    const size_t idLength = _version == 2 ? 3 : 4;
    const auto* bytes = reinterpret_cast<const unsigned char*>(tag.data());
    size_t pos = 0;
    // All compressed frames together inflate to no more than the file holds.
    uint64_t inflateBudget = fileSize;
    // Stops when fewer bytes than a frame header remain; the trailing scrap is ignored rather than
    // treated as an error.
    while (pos + headerSize <= tag.size()) {
        const char* id = tag.data() + pos;
        if (id[0] == 0) {
            // A zero first byte starts padding and ends the frames; the remaining bytes are not
            // checked.
            break;  // padding
        }
        bool valid = true;
        for (size_t i = 0; i < idLength; ++i) {
            valid = valid && IsFrameIdCharacter(id[i]);
        }
        // Some players wrote 2.2 names, three letters and a zero, into 2.3 tags: such a frame is
        // passed over by its size.
        const bool shortName = _version == 3 && !valid && id[3] == 0 && IsFrameIdCharacter(id[0]) &&
                               IsFrameIdCharacter(id[1]) && IsFrameIdCharacter(id[2]);
        if (!valid && !shortName) {
            // Neither a frame nor padding: nothing after this point can be trusted, and a frame
            // header that is not one must not be read for its flags either.
            return Fail("frame id is not alphanumeric");
        }
        uint32_t size = 0;
        uint8_t formatFlags = 0;
        if (_version == 2) {
            size = BigEndian(bytes + pos + 3, 3);
        } else if (_version == 3) {
            // 2.3 sizes are plain 32-bit values, so only the bounds check below limits them.
            size = BigEndian(bytes + pos + 4, 4);
            formatFlags = bytes[pos + 9];
        } else {
            if (!Synchsafe(bytes + pos + 4, size)) {
                return Fail("frame size is not synchsafe");
            }
            formatFlags = bytes[pos + 9];
        }
        // Written as a subtraction so the sum cannot overflow; pos + headerSize <= tag.size()
        // holds from the loop test.
        if (size > tag.size() - pos - headerSize) {
            return Fail("frame runs past the tag");
        }
        Frame frame;
        // 2.2 ids are mapped so that every later lookup uses the four-letter names.
        frame.id = _version == 2 ? FrameIdOfVersion22(id) : std::string(id, 4);
        size_t dataStart = pos + headerSize;
        size_t dataLength = size;
        pos += headerSize + size;
        // Empty and misnamed frames are not recorded; pos has already moved past them.
        if (size == 0 || shortName) {
            continue;
        }

        bool compressed = false;
        bool encrypted = false;
        // Tag-wide unsynchronisation in 2.4 applies to each frame, because the body was not
        // resynchronised above.
        bool unsynchronised = _version == 4 && _unsynchronised;
        bool declared = false;
        uint32_t declaredSize = 0;
        size_t extra = 0;
        const unsigned char* d = bytes + dataStart;
        if (_version == 3) {
            // In 2.3, the 4-byte decompressed size comes first, then one encryption byte and one
            // group byte, before the data.
            compressed = formatFlags & 0x80;
            encrypted = formatFlags & 0x40;
            if (compressed) {
                if (dataLength < extra + 4) {
                    return Fail("frame flags run past the frame");
                }
                declaredSize = BigEndian(d + extra, 4);
                declared = true;
                extra += 4;
            }
            extra += encrypted ? 1 : 0;
            extra += (formatFlags & 0x20) ? 1 : 0;  // grouping identity
        } else if (_version == 4) {
            // In 2.4 the data length indicator, not the compression flag, supplies the declared
            // size. A compressed frame without flag 0x01 therefore stays undeclared and is not
            // read.
            compressed = formatFlags & 0x08;
            encrypted = formatFlags & 0x04;
            unsynchronised = unsynchronised || (formatFlags & 0x02);
            extra += (formatFlags & 0x40) ? 1 : 0;  // grouping identity
            extra += encrypted ? 1 : 0;             // encryption method
            if (formatFlags & 0x01) {               // data length indicator
                if (dataLength < extra + 4) {
                    return Fail("frame flags run past the frame");
                }
                if (!Synchsafe(d + extra, declaredSize)) {
                    return Fail("data length indicator is not synchsafe");
                }
                declared = true;
                extra += 4;
            }
        }
        // Guards the subtraction below. For example, a 2.3 frame with encryption and grouping but
        // a 1-byte body gives extra 2.
        if (extra > dataLength) {
            return Fail("frame flags run past the frame");
        }
        // Checked before any inflation; an oversized declaration fails the whole tag, not just the
        // frame.
        if (compressed && declared && declaredSize > kMaxDecompressedSize) {
            return Fail("compressed frame declares more than 16 MiB");
        }
        dataStart += extra;
        dataLength -= extra;

        // This is the size once decoded, so the text limit applies to the inflated size of a
        // compressed text frame.
        uint64_t contentSize = (compressed && declared) ? declaredSize : dataLength;
        // Only T-frames and COMM face the text limit; other frames are bounded by the tag and the
        // inflation budget.
        bool isText = frame.id[0] == 'T' || frame.id == "COMM";
        if (encrypted || (compressed && !declared) || (compressed && declaredSize > inflateBudget)) {
            // Encrypted, or compressed without a size that bounds the inflation: not read.
            frame.readable = false;
        } else if (isText && contentSize > kMaxTextFrameSize) {
            ZYN_TRACE(TRACE_WARNING, "MP3 warning. Frame %s of %llu bytes is too large to read in file: %s",
                      frame.id.c_str(), static_cast<unsigned long long>(contentSize), _name.c_str());
            frame.readable = false;
        } else {
            const char* raw = tag.data() + dataStart;
            std::string content = unsynchronised ? Resynchronise(raw, dataLength) : std::string(raw, dataLength);
            if (compressed) {
                // The budget is charged before inflating, so failed inflations still count. For
                // example, in a 1000-byte file a first frame declaring 700 leaves 300, and a
                // second declaring 400 is marked unreadable.
                inflateBudget -= declaredSize;
                std::string inflated(declaredSize, '\0');
                // The declared size bounds the output: data that inflates to more fails.
                uLongf outLength = declaredSize;
                int rc = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &outLength,
                                    reinterpret_cast<const Bytef*>(content.data()), content.size());
                // A zlib failure marks the frame unreadable but keeps it in the list, so Find
                // still sees its id.
                if (rc != Z_OK) {
                    frame.readable = false;
                    content.clear();
                } else {
                    inflated.resize(outLength);
                    content.swap(inflated);
                }
            }
            frame.body.swap(content);
            // A frame is in place only when the tag, the frame and the content are all unchanged
            // from the file. For example, the first frame of a plain 2.3 tag gets bodyOffset 10 +
            // 0 + 10 = 20.
            frame.inPlace = offsetsValid && !unsynchronised && !compressed;
            frame.bodyOffset = frame.inPlace ? tagFileOffset + dataStart : 0;
        }
        // Unreadable frames are kept too, recording that the id exists without a readable body.
        _frames.push_back(std::move(frame));
    }
    return true;
}

const Id3v2Walker::Frame* Id3v2Walker::Find(const char* id) const {
    // The first frame with the id wins; later duplicates are reached only by the loops that scan
    // every frame.
    for (const Frame& frame : _frames) {
        if (frame.id == id) {
            return &frame;
        }
    }
    return nullptr;
}

bool Id3v2Walker::DecodeText(int encoding, const char* bytes, size_t length, std::string& out) {
    // Returns false only for an unknown encoding. Known encodings return true even when the result
    // is empty or invalid text was dropped.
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
            // Encoding 2 is always big-endian without a mark; encoding 1 without a mark also falls
            // back to big-endian.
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
            // The terminator search starts after the mark, keeping units aligned. For example, FF
            // FE 41 00 00 00 gives at 2, n 2 and the single unit 0x0041.
            size_t n = TerminatedLength(encoding, bytes + at, length - at, next);
            std::u16string units;
            units.reserve(n / 2);
            for (size_t i = 0; i + 2 <= n; i += 2) {
                auto hi = static_cast<unsigned char>(bytes[at + i + (bigEndian ? 0 : 1)]);
                auto lo = static_cast<unsigned char>(bytes[at + i + (bigEndian ? 1 : 0)]);
                units.push_back(static_cast<char16_t>((hi << 8) | lo));
            }
            // An empty text leaves out empty and still returns true.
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
    // False means no readable frame with the id; true with an empty string covers an empty body
    // and an unknown encoding.
    if (frame == nullptr || !frame->readable) {
        return false;
    }
    out.clear();
    if (frame->body.empty()) {
        return true;
    }
    // The first body byte is the encoding byte; the text follows it.
    int encoding = static_cast<unsigned char>(frame->body[0]);
    if (!DecodeText(encoding, frame->body.data() + 1, frame->body.size() - 1, out)) {
        ZYN_TRACE(TRACE_ERROR, "Encoding Unknown!!! (%d)", encoding);
        out.clear();
    }
    return true;
}

bool Id3v2Walker::Comment(std::string& out) const {
    const Frame* emptyDescribed = nullptr;
    for (const Frame& frame : _frames) {
        // A COMM body starts with one encoding byte and three language bytes, then the
        // description; fewer than 4 bytes cannot hold those.
        if (frame.id != "COMM" || !frame.readable || frame.body.size() < 4) {
            continue;
        }
        int encoding = static_cast<unsigned char>(frame.body[0]);
        const char* desc = frame.body.data() + 4;
        size_t rest = frame.body.size() - 4;
        size_t next = 0;
        // The description is measured in the frame's own encoding, and next marks where the
        // comment text starts.
        size_t descLength = TerminatedLength(encoding, desc, rest, next);
        std::string description;
        if (!DecodeText(encoding, desc, descLength, description)) {
            continue;
        }
        // An exact "COMM" description wins at once, even after an empty-described frame was seen;
        // otherwise the first empty-described frame is used after the loop.
        if (description == "COMM") {
            return DecodeText(encoding, desc + next, rest - next, out);
        }
        if (description.empty() && emptyDescribed == nullptr) {
            emptyDescribed = &frame;
        }
    }
    if (emptyDescribed == nullptr) {
        return false;
    }
    int encoding = static_cast<unsigned char>(emptyDescribed->body[0]);
    const char* desc = emptyDescribed->body.data() + 4;
    size_t rest = emptyDescribed->body.size() - 4;
    size_t next = 0;
    // Recomputes next for the kept frame, since the loop stored only its pointer.
    TerminatedLength(encoding, desc, rest, next);
    return DecodeText(encoding, desc + next, rest - next, out);
}

bool Id3v2Walker::PrivateData(const char* owner, std::string& out) const {
    size_t ownerLength = std::strlen(owner);
    for (const Frame& frame : _frames) {
        if (frame.id != "PRIV" || !frame.readable) {
            continue;
        }
        const std::string& body = frame.body;
        // The owner must match in full and be followed by its zero byte, so owner "abc" does not
        // match a body starting "abcd". The data is everything after that zero.
        if (body.size() > ownerLength && body.compare(0, ownerLength, owner) == 0 && body[ownerLength] == 0) {
            out = body.substr(ownerLength + 1);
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
    // Any TCMP other than exactly "0" counts, including an empty or unreadable frame, whose text
    // stays empty.
    return text != "0";
}

// Unreadable APIC frames count too, since only the id is checked.
bool Id3v2Walker::HasPicture() const { return Find("APIC") != nullptr; }

bool Id3v2Walker::FindPicture(uint8_t type, Picture& picture) const {
    for (const Frame& frame : _frames) {
        if (frame.id != "APIC" || !frame.readable || frame.body.size() < 2) {
            continue;
        }
        const std::string& body = frame.body;
        int encoding = static_cast<unsigned char>(body[0]);
        size_t at = 1;
        // 2.2 PIC has a fixed three-character image format; later versions have a zero-terminated
        // MIME type.
        if (_version == 2) {
            at += 3;  // image format, three characters
        } else {
            const void* zero = std::memchr(body.data() + at, 0, body.size() - at);
            if (zero == nullptr) {
                continue;
            }
            at = static_cast<const char*>(zero) - body.data() + 1;  // MIME type and its terminator
        }
        // The picture type byte must still lie within the body.
        if (at >= body.size()) {
            continue;
        }
        uint8_t pictureType = static_cast<uint8_t>(body[at]);
        ++at;
        size_t next = 0;
        // The description is in the frame's encoding. next skips it and its terminator, or runs to
        // the end when it is unterminated, which leaves a zero-size picture.
        TerminatedLength(encoding, body.data() + at, body.size() - at, next);
        at += next;
        if (pictureType != type) {
            continue;
        }
        picture.type = pictureType;
        picture.data = body.data() + at;
        picture.size = static_cast<uint32_t>(body.size() - at);
        // The offset adds the header part to the frame body's offset, so it stays 0 unless the
        // frame was in place. For example, bodyOffset 20 and at 30 give 50.
        picture.fileOffset = (frame.inPlace && !_unsynchronised) ? frame.bodyOffset + at : 0;
        return true;
    }
    return false;
}
