// A stand-in for a file's audio hash where the tag readers are stubbed: 32 hexadecimal digits, as
// long as the MD5 a reader stores, spread as real hashes are (in no order of the text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace librarytest {

// The digest's 32 digits and a zero into `digits`, with no string made.
inline void HexDigestInto(const char* text, size_t length, char (&digits)[33]) {
    uint64_t halves[2] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
    for (uint64_t& half : halves) {
        for (size_t i = 0; i < length; ++i) {
            half = (half ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ULL;
        }
    }
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(halves[0]),
                  static_cast<unsigned long long>(halves[1]));
}

inline std::string HexDigestOf(const std::string& text) {
    char digits[33];
    HexDigestInto(text.data(), text.size(), digits);
    return digits;
}

}  // namespace librarytest
