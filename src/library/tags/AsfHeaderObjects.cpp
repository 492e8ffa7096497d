/*
 * Reads fields out of the objects of an ASF header kept in one shared buffer, and turns stored
 * UTF-16LE text into UTF-8. Each view gets the buffer and its object's data start and end offsets.
 * The fixed-layout views call DataOfAtLeast once in their constructor and keep the data pointer,
 * so each getter only checks that pointer for null before reading at a fixed offset. The Extended
 * Content Description has no fixed layout: Find walks its descriptors with a bounds check at each
 * step, and FindAttribute and FindBinaryAttribute read the value it matches. No view copies or
 * frees the buffer, so the buffer must outlive them.
 */
#include "library/tags/AsfHeaderObjects.h"

#include <cstring>
#include <string>

#include "base/ByteOrder.h"
#include "base/Trace.h"

namespace asf {

// Each unit is built from two bytes by ReadLe16, so no aligned load is needed. For the bytes
// 'A',0,'B',0,0,0 with byteCount 6, units holds "AB" and the loop stops at the zero unit at offset
// 4. An empty result returns before any conversion.
ZynUtf8String Utf16LeToUtf8(const unsigned char* bytes, uint64_t byteCount) {
    std::u16string units;
    units.reserve(byteCount / 2);
    for (uint64_t i = 0; i + 1 < byteCount; i += 2) {
        const char16_t unit = static_cast<char16_t>(ReadLe16(bytes + i));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    if (units.empty()) {
        return ZynUtf8String();
    }
    return ZynUtf8String(ZynUtf16String(units));
}

// The search steps over whole units from the start, so a zero pair that straddles two units does
// not count. For 'A',0,0,'B' the pairs are ('A',0) and (0,'B'), and the result is 0.
uint64_t TerminatedUtf16LeSize(const unsigned char* bytes, uint64_t available) {
    for (uint64_t i = 0; i + 1 < available; i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            return i + 2;
        }
    }
    return 0;
}

}  // namespace asf

AsfBase::AsfBase(const unsigned char* buffer, uint64_t dataStart, uint64_t end)
    : _buffer(buffer), _dataStart(dataStart), _end(end) {}

AsfBase::~AsfBase() = default;

// DataSize is 0 when _end is not past _dataStart, so a malformed object gives null instead of a
// wrapped size.
const unsigned char* AsfBase::DataOfAtLeast(uint64_t needed) const {
    return DataSize() >= needed ? _buffer + _dataStart : nullptr;
}

// File Properties: Send Duration at data offset 48, Maximum Bitrate at 76.
AsfFileProperties::AsfFileProperties(const unsigned char* buffer, uint64_t dataStart, uint64_t end)
    : AsfBase(buffer, dataStart, end), _data(DataOfAtLeast(kDataSize)) {}

// The duration at 48 takes 8 bytes and ends at 56; the bitrate at 76 takes 4 and ends at 80, which
// equals kDataSize, so the one check in the constructor covers both reads.
uint64_t AsfFileProperties::GetSendDuration() const { return _data != nullptr ? ReadLe64(_data + 48) : 0; }

uint32_t AsfFileProperties::GetMaxBitrate() const { return _data != nullptr ? ReadLe32(_data + 76) : 0; }

namespace {

// ASF Audio Media {F8699E40-5B4D-11CF-A8FD-00805F5C442B} as it is stored.
const unsigned char kAudioMediaGuid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                           0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// The type-specific data of a stream, read as a wave format record: format tag, channels (at 2),
// samples per second (at 4).
constexpr uint64_t kWaveFormatOffset = 54;

}  // namespace

AsfStreamProperties::AsfStreamProperties(const unsigned char* buffer, uint64_t dataStart, uint64_t end)
    : AsfBase(buffer, dataStart, end), _data(DataOfAtLeast(kDataSize)), _waveFormat(nullptr) {
    // The first 16 data bytes are the stream type. The wave format fields read at 54+2 and 54+4
    // end at byte 62, which lies inside the 72 bytes that _data guarantees.
    if (_data != nullptr && std::memcmp(_data, kAudioMediaGuid, sizeof kAudioMediaGuid) == 0) {
        _waveFormat = _data + kWaveFormatOffset;
    }
}

uint16_t AsfStreamProperties::GetChannels() const { return _waveFormat != nullptr ? ReadLe16(_waveFormat + 2) : 0; }

uint32_t AsfStreamProperties::GetSamplesPerSecond() const {
    return _waveFormat != nullptr ? ReadLe32(_waveFormat + 4) : 0;
}

AsfContentDescription::AsfContentDescription(const unsigned char* buffer, uint64_t dataStart, uint64_t end)
    : AsfBase(buffer, dataStart, end), _data(DataOfAtLeast(kDataSize)) {}

ZynUtf8String AsfContentDescription::GetText(int index) const {
    if (_data == nullptr) {
        return ZynUtf8String();
    }
    // The five texts follow the five lengths one after the other.
    uint64_t offset = kDataSize;
    // The five 16-bit lengths fill bytes 0 to 9. With a title length of 6, the title spans 10 to
    // 16 and the author starts at 16. Sums of 16-bit lengths cannot overflow the 64-bit offset.
    for (int i = 0; i < index; ++i) {
        offset += ReadLe16(_data + 2 * i);
    }
    const uint64_t length = ReadLe16(_data + 2 * index);
    if (offset + length > DataSize()) {
        return ZynUtf8String();
    }
    return asf::Utf16LeToUtf8(_data + offset, length);
}

AsfExtendedContentDescription::AsfExtendedContentDescription(const unsigned char* buffer, uint64_t dataStart,
                                                             uint64_t end)
    : AsfBase(buffer, dataStart, end) {}

bool AsfExtendedContentDescription::NameEquals(const Descriptor& descriptor, const char16_t* name) const {
    const unsigned char* bytes = _buffer + descriptor.nameOffset;
    size_t i = 0;
    for (; name[i] != 0; ++i) {
        // A unit is compared only when both of its bytes lie inside the stored name.
        if (2 * i + 1 >= descriptor.nameLength || ReadLe16(bytes + 2 * i) != name[i]) {
            return false;
        }
    }
    // The stored name may carry its terminator; nothing else may follow.
    return 2 * i + 1 >= descriptor.nameLength || ReadLe16(bytes + 2 * i) == 0;
}

bool AsfExtendedContentDescription::Find(const char16_t* name, bool skipNonText, Descriptor& found) const {
    // Each step of the walk must end inside the object.
    auto within = [this](uint64_t position) {
        if (position <= _end) {
            return true;
        }
        TRACE_ASSERT(position <= _end);
        return false;
    };
    uint64_t position = _dataStart;
    // Each bound is checked before the bytes it covers are read. A descriptor is fully
    // bounds-checked before its name is compared, so a skipped descriptor still moves position
    // past its value.
    if (!within(position + 2)) {
        return false;
    }
    const uint16_t count = ReadLe16(_buffer + position);
    position += 2;
    for (uint16_t i = 0; i < count; ++i) {
        Descriptor descriptor{};
        if (!within(position + 2)) {
            return false;
        }
        descriptor.nameLength = ReadLe16(_buffer + position);
        descriptor.nameOffset = position + 2;
        position = descriptor.nameOffset + descriptor.nameLength;
        if (!within(position + 4)) {
            return false;
        }
        descriptor.valueType = ReadLe16(_buffer + position);
        descriptor.valueLength = ReadLe16(_buffer + position + 2);
        descriptor.valueOffset = position + 4;
        position = descriptor.valueOffset + descriptor.valueLength;
        if (!within(position)) {
            return false;
        }
        if (!NameEquals(descriptor, name)) {
            continue;
        }
        if (skipNonText && (descriptor.valueType == kByteArray || descriptor.valueType == kBool)) {
            continue;
        }
        found = descriptor;
        return true;
    }
    return false;
}

ZynUtf8String AsfExtendedContentDescription::FindAttribute(const char16_t* name) const {
    Descriptor descriptor{};
    if (!Find(name, true, descriptor)) {
        return ZynUtf8String();
    }
    const unsigned char* value = _buffer + descriptor.valueOffset;
    switch (descriptor.valueType) {
        case kUnicode:
            return asf::Utf16LeToUtf8(value, descriptor.valueLength);
        case kDword:
            if (descriptor.valueLength < 4) {
                return ZynUtf8String();
            }
            return ZynUtf8String(std::to_string(ReadLe32(value)));
        default:
            return ZynUtf8String();
    }
}

bool AsfExtendedContentDescription::FindBinaryAttribute(const char16_t* name, const unsigned char** value,
                                                        uint32_t* valueLength, uint32_t* filePosition) const {
    Descriptor descriptor{};
    // Passing false means the first descriptor with this name decides the result: if it is not a
    // byte array, a later byte-array descriptor of the same name is never reached. Each output
    // pointer may be null.
    if (!Find(name, false, descriptor) || descriptor.valueType != kByteArray) {
        return false;
    }
    if (value != nullptr) {
        *value = _buffer + descriptor.valueOffset;
    }
    if (valueLength != nullptr) {
        *valueLength = descriptor.valueLength;
    }
    if (filePosition != nullptr) {
        // The header buffer is at most 1 MiB, so the offset fits.
        *filePosition = static_cast<uint32_t>(descriptor.valueOffset + asf::kBufferFileOffset);
    }
    return true;
}

AsfHeaderExtension::AsfHeaderExtension(const unsigned char* buffer, uint64_t dataStart, uint64_t end)
    : AsfBase(buffer, dataStart, end) {}
