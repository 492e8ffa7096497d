// A stand-in for a file's audio hash where the tag readers are stubbed: 32 hexadecimal digits, as
// long as the MD5 a reader stores, spread as real hashes are (in no order of the text).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace librarytest {

inline std::string HexDigestOf(const std::string& text) {
    uint64_t halves[2] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
    for (uint64_t& half : halves) {
        for (const char c : text) {
            half = (half ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
    }
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(halves[0]),
                  static_cast<unsigned long long>(halves[1]));
    return digits;
}

}  // namespace librarytest
