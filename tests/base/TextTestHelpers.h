// Small helpers for the text tests: hex views of string contents and raw construction.
#pragma once

#include <cstdio>
#include <string>

#include "base/ZynString.h"

namespace texttest {

// "41 C3 A9": the bytes, upper-case hex, separated by blanks.
inline std::string HexBytes(const char* data, size_t length) {
    std::string out;
    char piece[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof(piece), "%02X", static_cast<unsigned char>(data[i]));
        if (!out.empty())
            out += ' ';
        out += piece;
    }
    return out;
}

inline std::string HexBytes(const std::string& bytes) { return HexBytes(bytes.data(), bytes.size()); }

inline std::string Hex(const ZynAbstractString& s) { return HexBytes(s.data(), s.length()); }

// "0041 D83D": the UTF-16 units.
inline std::string HexUnits(const ZynUtf16String& s) {
    std::string out;
    char piece[6];
    for (size_t i = 0; i < s.unitCount(); ++i) {
        std::snprintf(piece, sizeof(piece), "%04X", static_cast<unsigned>(s.units()[i]));
        if (!out.empty())
            out += ' ';
        out += piece;
    }
    return out;
}

// A UTF-8 string holding the bytes as they are, without validation.
inline ZynUtf8String RawUtf8(const std::string& bytes) {
    ZynUtf8String s;
    s.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return s;
}

// A path from UTF-8 text.
inline ZynFilePath Path(const char* utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

// A path as UTF-8 text, for comparisons.
inline std::string Utf8(const ZynUtf16String& s) { return ZynUtf8String(s).str(); }

// A log message with each run of bytes outside ASCII, or of "?", written as one "~". How the log
// back end shows text outside ASCII depends on the process locale ("?" per byte in the C locale),
// so tests compare log lines that carry such text in this shape.
inline std::string AsciiShape(const std::string& message) {
    std::string out;
    bool inRun = false;
    for (const char c : message) {
        const bool odd = static_cast<unsigned char>(c) >= 0x80 || c == '?';
        if (odd) {
            if (!inRun)
                out += '~';
        } else {
            out += c;
        }
        inRun = odd;
    }
    return out;
}

}  // namespace texttest
