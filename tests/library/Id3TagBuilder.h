// Writes ID3v2 tags (2.2, 2.3, 2.4) and ID3v1 tags byte by byte, with any frame, flag and size,
// lying ones included, for the MP3 reader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace mediatest {

// Text encodings of a frame; the two UTF-16 byte orders of encoding 1 are told apart here.
enum class Enc { Latin1, Utf16LE, Utf16BE, Utf16BENoBom, Utf8 };

// Decodes UTF-8 by its lead byte. The mask 0x3F >> extra keeps the payload bits of the lead byte;
// for example, 0xE2 has extra 2, so 0x0F keeps 0x2. A sequence cut short at the end just stops,
// and a stray continuation byte becomes a unit of its own value. Code points from 0x10000 up
// become surrogate pairs: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and
// 0xDC00 + 0x200 = 0xDE00.
inline std::u16string Utf16Of(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) {
            cp = c & (0x3F >> extra);
        }
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Each UTF-16 unit becomes two bytes, high byte first only when bigEndian is set.
inline std::string Wide(const std::u16string& units, bool bigEndian) {
    std::string out;
    for (char16_t u : units) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// Both byte orders with a BOM share encoding byte 1, since the BOM tells them apart. The final
// return is reached only for a value outside the enum.
inline int EncodingByte(Enc enc) {
    switch (enc) {
        case Enc::Latin1:
            return 0;
        case Enc::Utf16LE:
        case Enc::Utf16BE:
            return 1;
        case Enc::Utf16BENoBom:
            return 2;
        case Enc::Utf8:
            return 3;
    }
    return 0;
}

// The text in the encoding, with its terminator when `terminate` is set (no encoding byte).
inline std::string EncodeText(const std::string& utf8, Enc enc, bool terminate) {
    std::string out;
    switch (enc) {
        case Enc::Latin1:
            // Latin-1 keeps only the low byte of each unit, so characters above U+00FF come out
            // changed.
            for (char16_t u : Utf16Of(utf8)) {
                out.push_back(static_cast<char>(u & 0xFF));
            }
            break;
        case Enc::Utf8:
            out = utf8;
            break;
        case Enc::Utf16LE:
            // The BOM comes before the text, and any terminator goes after it.
            out = "\xFF\xFE" + Wide(Utf16Of(utf8), false);
            break;
        case Enc::Utf16BE:
            out = "\xFE\xFF" + Wide(Utf16Of(utf8), true);
            break;
        case Enc::Utf16BENoBom:
            out = Wide(Utf16Of(utf8), true);
            break;
    }
    if (terminate) {
        // Single-byte encodings end in one zero byte; UTF-16 ends in two.
        out += (enc == Enc::Latin1 || enc == Enc::Utf8) ? std::string(1, '\0') : std::string(2, '\0');
    }
    return out;
}

// Seven bits per byte with the top bit clear, so only values below 2^28 fit. For example, 200
// becomes 00 00 01 48.
inline std::string Synchsafe(uint32_t n) {
    return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
            static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
}
inline std::string BigEndian32(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// Inserts a zero byte after every 0xFF.
inline std::string Unsynchronise(const std::string& in) {
    std::string out;
    for (char c : in) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == 0xFF) {
            out.push_back('\0');
        }
    }
    return out;
}

struct Id3Frame {
    Id3Frame(std::string frameId, std::string frameBody) : id(std::move(frameId)), body(std::move(frameBody)) {}

    std::string id;           // four characters (2.2: three)
    // Stays uncompressed and unsynchronised here; Build applies both.
    std::string body;         // content as it is read back
    uint8_t formatFlags = 0;  // second flag byte (2.3 and 2.4)
    std::string prefix;       // bytes between header and body that the flags announce
    bool unsynchronise = false;
    bool compress = false;      // zlib-compress the body (the prefix is filled in by Build)
    // Negative means Build writes the real length of prefix plus data.
    int64_t sizeOverride = -1;  // a lying frame size
};

class Id3TagBuilder {
public:
    explicit Id3TagBuilder(int version) : _version(version) {}

    Id3TagBuilder& Text(const std::string& id, const std::string& text, Enc enc = Enc::Latin1) {
        // Encoding byte and then the text, with no terminator.
        return Add({id, std::string(1, static_cast<char>(EncodingByte(enc))) + EncodeText(text, enc, false)});
    }
    Id3TagBuilder& RawEncodingText(const std::string& id, int encodingByte, const std::string& bytes) {
        return Add({id, std::string(1, static_cast<char>(encodingByte)) + bytes});
    }
    Id3TagBuilder& Comment(const std::string& description, const std::string& text, Enc enc = Enc::Latin1) {
        // Encoding byte, the language "eng", the terminated description and the unterminated text.
        // Version 2.2 uses the three-character ID.
        return Add({_version == 2 ? "COM" : "COMM", std::string(1, static_cast<char>(EncodingByte(enc))) + "eng" +
                                                        EncodeText(description, enc, true) +
                                                        EncodeText(text, enc, false)});
    }
    Id3TagBuilder& Private(const std::string& owner, const std::string& data) {
        // Owner text, a zero byte, then the data as is.
        return Add({"PRIV", owner + std::string(1, '\0') + data});
    }
    // The picture body; the picture bytes are its last `bytes.size()` bytes.
    static std::string PictureBody(int version, int type, const std::string& bytes,
                                   const std::string& description = std::string(), Enc enc = Enc::Latin1) {
        std::string body(1, static_cast<char>(EncodingByte(enc)));
        // Version 2.2 takes a three-character image format with no terminator; later versions take
        // a zero-terminated MIME type.
        body += version == 2 ? std::string("JPG") : std::string("image/jpeg") + std::string(1, '\0');
        body.push_back(static_cast<char>(type));
        body += EncodeText(description, enc, true);
        return body + bytes;
    }
    Id3TagBuilder& Picture(int type, const std::string& bytes, const std::string& description = std::string()) {
        // Version 2.2 uses the three-character ID.
        return Add({_version == 2 ? "PIC" : "APIC", PictureBody(_version, type, bytes, description)});
    }
    Id3TagBuilder& Add(Id3Frame frame) {
        _frames.push_back(std::move(frame));
        return *this;
    }
    Id3TagBuilder& Unsynchronised() {
        // Tag header flag 0x80: unsynchronisation. Build applies it to the whole body only before
        // version 2.4.
        _flags |= 0x80;
        return *this;
    }
    Id3TagBuilder& ExtendedHeader() {
        // Tag header flag 0x40: Build writes a 6-byte extended header ahead of the frames.
        _flags |= 0x40;
        return *this;
    }
    // Padding of `bytes` bytes of `fill` (zeros in a sound tag).
    Id3TagBuilder& Padding(size_t bytes, char fill = '\0') {
        // Written after the last frame and counted in the tag size.
        _padding = bytes;
        _paddingFill = fill;
        return *this;
    }
    // 2.4 frame sizes written as plain integers, as some taggers do.
    Id3TagBuilder& PlainFrameSizes() {
        _plainSizes = true;
        return *this;
    }
    Id3TagBuilder& SizeOverride(std::string fourBytes) {
        // Four raw bytes that replace the computed tag size in the header; empty means computed.
        _sizeOverride = std::move(fourBytes);
        return *this;
    }

    // Builds the body in order: extended header, frames, padding, then tag-level
    // unsynchronisation. The header comes last because its size must count the final body.
    std::string Build() const {
        std::string frames;
        if (_flags & 0x40) {
            if (_version == 3) {
                frames += BigEndian32(6) + std::string(6, '\0');  // flags and padding size
            } else {
                // Synchsafe size 6, one flag byte counted, and that flag byte zero: 4 + 1 + 1
                // bytes.
                frames += Synchsafe(6) + std::string(1, '\x01') + std::string(1, '\0');
            }
        }
        for (const Id3Frame& f : _frames) {
            std::string data = f.body;
            std::string prefix = f.prefix;
            uint8_t flags = f.formatFlags;
            if (f.compress) {
                // Compresses into a buffer of compressBound size, then shrinks it to the length
                // zlib reports.
                uLongf length = compressBound(data.size());
                std::string packed(length, '\0');
                compress(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                         data.size());
                packed.resize(length);
                if (_version == 3) {
                    flags |= 0x80;
                    // In version 2.3, flag 0x80 and a big-endian decompressed size go in front of
                    // any given prefix.
                    prefix = BigEndian32(static_cast<uint32_t>(data.size())) + prefix;
                } else {
                    // In version 2.4, compression (0x08) needs the data length indicator (0x01),
                    // whose synchsafe size follows the prefix.
                    flags |= 0x08 | 0x01;
                    prefix += Synchsafe(static_cast<uint32_t>(data.size()));
                }
                data = packed;
            }
            if (f.unsynchronise) {
                // Frame-level unsynchronisation covers the possibly compressed data but not the
                // prefix.
                data = Unsynchronise(data);
                flags |= 0x02;
            }
            data = prefix + data;
            uint32_t size =
                f.sizeOverride >= 0 ? static_cast<uint32_t>(f.sizeOverride) : static_cast<uint32_t>(data.size());
            if (_version == 2) {
                // Version 2.2 frames have a three-character ID, a 24-bit big-endian size and no
                // flag bytes.
                frames += f.id.substr(0, 3) + std::string{static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                                                          static_cast<char>(size)};
            } else {
                // The first flag byte is always zero; the second takes the format flags, including
                // those set above.
                frames += f.id + ((_version == 3 || _plainSizes) ? BigEndian32(size) : Synchsafe(size)) +
                          std::string(1, '\0') +
                          std::string(1, static_cast<char>(flags));
            }
            frames += data;
        }
        frames += std::string(_padding, _paddingFill);
        // Version 2.4 unsynchronises per frame, so the whole body is left alone even though the
        // header flag is still written.
        if ((_flags & 0x80) && _version < 4) {
            frames = Unsynchronise(frames);
        }
        std::string header = "ID3";
        header.push_back(static_cast<char>(_version));
        header.push_back('\0');
        header.push_back(static_cast<char>(_flags));
        // The size counts everything after the 10-byte header, including the extended header and
        // padding.
        header += _sizeOverride.empty() ? Synchsafe(static_cast<uint32_t>(frames.size())) : _sizeOverride;
        return header + frames;
    }

private:
    int _version;
    uint8_t _flags = 0;
    size_t _padding = 0;
    char _paddingFill = '\0';
    bool _plainSizes = false;
    std::string _sizeOverride;
    std::vector<Id3Frame> _frames;
};

// A 128-byte ID3v1.1 tag.
inline std::string Id3v1Tag(const std::string& title, const std::string& artist, const std::string& album,
                            const std::string& year, int track, int genre) {
    // Pads with zero bytes, then cuts to n, so longer texts are truncated.
    auto field = [](const std::string& s, size_t n) { return (s + std::string(n, '\0')).substr(0, n); };
    // 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128 bytes. The zero byte before the track is what
    // lets the last comment byte hold a track number.
    std::string tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field("", 28) +
                      std::string(1, '\0') + std::string(1, static_cast<char>(track)) +
                      std::string(1, static_cast<char>(genre));
    return tag;
}

}  // namespace mediatest
