// Builds ASF files for tests, object by object: any GUID, any object size, any object count,
// followed by a Data Object. Sizes are right unless a test overrides them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace asftest {

inline std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
inline std::string Le32(uint32_t v) { return Le16(uint16_t(v & 0xFFFF)) + Le16(uint16_t(v >> 16)); }
inline std::string Le64(uint64_t v) { return Le32(uint32_t(v & 0xFFFFFFFF)) + Le32(uint32_t(v >> 32)); }

// UTF-16LE bytes of the text, with a terminating zero unit when asked.
inline std::string Utf16Le(const std::u16string& text, bool terminated = true) {
    std::string out;
    for (char16_t unit : text) {
        out += Le16(uint16_t(unit));
    }
    if (terminated) {
        out += Le16(0);
    }
    return out;
}

// A GUID as stored: its first 32 bits identify the object; the rest is filler unless given.
inline std::string Guid(uint32_t first, const std::string& rest = std::string(12, '\x11')) {
    return Le32(first) + rest;
}

enum : uint32_t {
    kHeaderId = 0x75B22630,
    kDataId = 0x75B22636,
    kFilePropertiesId = 0x8CABDCA1,
    kStreamPropertiesId = 0xB7DC0791,
    kContentDescriptionId = 0x75B22633,
    kExtendedContentDescriptionId = 0xD2D0A440,
    kHeaderExtensionId = 0x5FBF03B5,
    kContentEncryptionId = 0x2211B3FB,
};

// ASF Audio Media and ASF Video Media stream types.
inline std::string AudioMediaGuid() {
    return std::string("\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16);
}
inline std::string VideoMediaGuid() {
    return std::string("\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16);
}

struct Descriptor {
    std::u16string name;
    uint16_t type;
    std::string value;
    std::optional<uint16_t> nameLength;  // a lying length when set
    std::optional<uint16_t> valueLength;
    bool terminatedName = true;
};

inline Descriptor Text(const std::u16string& name, const std::u16string& value) {
    return {name, 0, Utf16Le(value), {}, {}};
}
inline Descriptor Dword(const std::u16string& name, uint32_t value) { return {name, 3, Le32(value), {}, {}}; }

// A "WM/Picture" value: type, data length, MIME type, description, bytes.
inline std::string PictureValue(uint8_t type, const std::u16string& mime, const std::u16string& description,
                                const std::string& bytes, std::optional<uint32_t> lyingLength = {}) {
    return std::string(1, char(type)) + Le32(lyingLength.value_or(uint32_t(bytes.size()))) + Utf16Le(mime) +
           Utf16Le(description) + bytes;
}

class AsfFileBuilder {
public:
    // An object with its data; `size` replaces the true size (24 + data) when given.
    AsfFileBuilder& Object(uint32_t id, const std::string& data, std::optional<uint64_t> size = {},
                           const std::string& guidRest = std::string(12, '\x11')) {
        _objects += Guid(id, guidRest) + Le64(size.value_or(24 + data.size())) + data;
        ++_count;
        return *this;
    }
    // Send Duration (100 ns units) at data offset 48 and Maximum Bitrate at 76 of 80 data bytes.
    AsfFileBuilder& FileProperties(uint64_t sendDuration, uint32_t maxBitrate, size_t dataSize = 80) {
        std::string data(80, '\0');
        data.replace(48, 8, Le64(sendDuration));
        data.replace(76, 4, Le32(maxBitrate));
        data.resize(dataSize, '\0');
        return Object(kFilePropertiesId, data);
    }
    // A stream of the given type whose type-specific data is a wave format record.
    AsfFileBuilder& Stream(const std::string& typeGuid, uint16_t channels, uint32_t rate, size_t dataSize = 72) {
        std::string data = typeGuid + std::string(16, '\0') + Le64(0) + Le32(18) + Le32(0) + Le16(1) + Le32(0);
        data += Le16(0x161) + Le16(channels) + Le32(rate) + Le32(16000) + Le16(2) + Le16(16);
        data.resize(dataSize, '\0');
        return Object(kStreamPropertiesId, data);
    }
    AsfFileBuilder& AudioStream(uint16_t channels = 2, uint32_t rate = 44100) {
        return Stream(AudioMediaGuid(), channels, rate);
    }
    // The five texts with their true lengths, or with the given lengths.
    AsfFileBuilder& ContentDescription(const std::vector<std::u16string>& texts,
                                       std::optional<std::vector<uint16_t>> lengths = {}) {
        std::string data;
        std::string bodies;
        for (size_t i = 0; i < 5; ++i) {
            const std::string body = i < texts.size() ? Utf16Le(texts[i]) : std::string();
            data += Le16(lengths ? (*lengths)[i] : uint16_t(body.size()));
            bodies += body;
        }
        return Object(kContentDescriptionId, data + bodies);
    }
    AsfFileBuilder& Extended(const std::vector<Descriptor>& descriptors, std::optional<uint16_t> count = {}) {
        std::string data = Le16(count.value_or(uint16_t(descriptors.size())));
        for (const Descriptor& d : descriptors) {
            const std::string name = Utf16Le(d.name, d.terminatedName);
            data += Le16(d.nameLength.value_or(uint16_t(name.size()))) + name;
            data += Le16(d.type) + Le16(d.valueLength.value_or(uint16_t(d.value.size()))) + d.value;
        }
        return Object(kExtendedContentDescriptionId, data);
    }
    // Replaces the counted number of header objects.
    AsfFileBuilder& Count(uint32_t count) {
        _countOverride = count;
        return *this;
    }
    // Replaces the header size of the preamble.
    AsfFileBuilder& HeaderSize(uint64_t size) {
        _headerSizeOverride = size;
        return *this;
    }
    // The size of the preamble and objects, which is where the Data Object begins.
    uint64_t TrueHeaderSize() const { return 30 + _objects.size(); }

    // The file: preamble, objects, then a Data Object whose packets are the given bytes.
    std::string Build(const std::string& packets = std::string(4000, '\x5A')) const {
        const std::string preamble = Guid(kHeaderId) + Le64(_headerSizeOverride.value_or(TrueHeaderSize())) +
                                     Le32(_countOverride.value_or(_count)) + std::string("\x01\x02", 2);
        const std::string data = Guid(kDataId) + Le64(50 + packets.size()) + std::string(16, '\x22') + Le64(1) +
                                 std::string("\x01\x01", 2) + packets;
        return preamble + _objects + data;
    }

private:
    std::string _objects;
    uint32_t _count = 0;
    std::optional<uint32_t> _countOverride;
    std::optional<uint64_t> _headerSizeOverride;
};

}  // namespace asftest
