// Views of the objects inside an ASF Header Object. A view looks into the header buffer that
// AsfObject owns and never reads outside its object: every offset is checked against the object's
// end, and the fixed-layout views expose their fields only when the object is large enough.
// All numbers are little-endian.
#pragma once

#include <cstdint>

#include "base/ZynString.h"

namespace asf {

// The header buffer starts at this file offset: right after the Header Object's 30-byte preamble.
constexpr uint64_t kBufferFileOffset = 30;
// Every object starts with its GUID (16 bytes) and its size (64-bit), which counts these 24 bytes.
constexpr uint64_t kObjectHeaderSize = 24;

// UTF-16LE bytes (any alignment) as UTF-8, up to the first zero unit; an odd last byte is ignored.
ZynUtf8String Utf16LeToUtf8(const unsigned char* bytes, uint64_t byteCount);

// The number of bytes that a zero-terminated UTF-16LE text takes inside [bytes, bytes + available),
// terminator included; 0 when no terminator lies inside.
uint64_t TerminatedUtf16LeSize(const unsigned char* bytes, uint64_t available);

}  // namespace asf

// Common base of the header object views: the buffer (not owned), where the object's data starts
// (after its 24-byte object header) and where the object ends, as offsets in the buffer.
class AsfBase {
public:
    AsfBase(const unsigned char* buffer, uint64_t dataStart, uint64_t end);
    virtual ~AsfBase();
    AsfBase(const AsfBase&) = delete;
    AsfBase& operator=(const AsfBase&) = delete;

protected:
    uint64_t DataSize() const { return _end > _dataStart ? _end - _dataStart : 0; }
    // The object's data when it holds at least `needed` bytes, else null.
    const unsigned char* DataOfAtLeast(uint64_t needed) const;

    const unsigned char* _buffer;
    uint64_t _dataStart;
    uint64_t _end;
};

// File Properties: play duration and maximum bit rate. Both read 0 when the object holds fewer
// than 80 data bytes.
class AsfFileProperties : public AsfBase {
public:
    static constexpr uint64_t kDataSize = 80;
    AsfFileProperties(const unsigned char* buffer, uint64_t dataStart, uint64_t end);
    bool IsUsable() const { return _data != nullptr; }
    uint64_t GetSendDuration() const;  // 100-nanosecond units
    uint32_t GetMaxBitrate() const;    // bits per second

private:
    const unsigned char* _data;
};

// Stream Properties: the stream type and, for an audio stream, its wave format record.
class AsfStreamProperties : public AsfBase {
public:
    static constexpr uint64_t kDataSize = 72;
    AsfStreamProperties(const unsigned char* buffer, uint64_t dataStart, uint64_t end);
    bool IsAudio() const { return _waveFormat != nullptr; }
    // 0 for a stream that is not audio.
    uint16_t GetChannels() const;
    uint32_t GetSamplesPerSecond() const;

private:
    const unsigned char* _data;
    const unsigned char* _waveFormat;
};

// Content Description: five texts whose byte lengths lead the object. A text that does not fit
// inside the object reads empty.
class AsfContentDescription : public AsfBase {
public:
    static constexpr uint64_t kDataSize = 10;
    AsfContentDescription(const unsigned char* buffer, uint64_t dataStart, uint64_t end);
    ZynUtf8String GetTitle() const { return GetText(0); }
    ZynUtf8String GetAuthor() const { return GetText(1); }
    ZynUtf8String GetCopyright() const { return GetText(2); }
    ZynUtf8String GetDescription() const { return GetText(3); }
    ZynUtf8String GetRating() const { return GetText(4); }

private:
    ZynUtf8String GetText(int index) const;
    const unsigned char* _data;
};

// Extended Content Description: named attributes (descriptors).
class AsfExtendedContentDescription : public AsfBase {
public:
    // Value types of a descriptor.
    enum ValueType : uint16_t {
        kUnicode = 0,
        kByteArray = 1,
        kBool = 2,
        kDword = 3,
        kQword = 4,
        kWord = 5,
    };
    AsfExtendedContentDescription(const unsigned char* buffer, uint64_t dataStart, uint64_t end);
    // The value of the first descriptor with exactly this name, as text: a Unicode value up to its
    // first zero unit, a 32-bit number as decimal text. Byte arrays and booleans are passed over
    // (the search goes on); any other type gives an empty text. No match: empty.
    ZynUtf8String FindAttribute(const char16_t* name) const;
    // The byte-array value of the first descriptor with this name: its bytes (inside the header
    // buffer), their count and the file offset where they begin. False when there is none, or when
    // the matching descriptor is not a byte array.
    bool FindBinaryAttribute(const char16_t* name, const unsigned char** value, uint32_t* valueLength,
                             uint32_t* filePosition) const;

private:
    struct Descriptor {
        uint64_t nameOffset;
        uint16_t nameLength;
        uint16_t valueType;
        uint64_t valueOffset;
        uint16_t valueLength;
    };
    // Walks to the first descriptor named `name`; false when there is none or the walk would leave
    // the object.
    bool Find(const char16_t* name, bool skipNonText, Descriptor& found) const;
    bool NameEquals(const Descriptor& descriptor, const char16_t* name) const;
};

// Header Extension: kept, not read.
class AsfHeaderExtension : public AsfBase {
public:
    AsfHeaderExtension(const unsigned char* buffer, uint64_t dataStart, uint64_t end);
};
