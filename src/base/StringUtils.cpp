/*
 * Byte-level string helpers: a 32-bit hash, Base64 encoding, a decimal hash string, delimiter
 * splitting and count labels. hashlittle feeds its input through Mix in 12-byte blocks and passes
 * the last 1 to 12 bytes through Final. HashString prints that hash, and none of the functions
 * keeps state between calls.
 */
#include "base/StringUtils.h"

#include <cstdio>
#include <cstring>

#include "base/Trace.h"

namespace {

constexpr uint32_t kHashInitialValue = 0x811C9DC5u;

// Every shift used by Mix and Final lies between 4 and 25, so neither side of the rotation shifts
// by 0 or 32 bits.
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c;
    a ^= Rot(c, 4);
    c += b;
    b -= a;
    b ^= Rot(a, 6);
    a += c;
    c -= b;
    c ^= Rot(b, 8);
    b += a;
    a -= c;
    a ^= Rot(c, 16);
    c += b;
    b -= a;
    b ^= Rot(a, 19);
    a += c;
    c -= b;
    c ^= Rot(b, 4);
    b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b;
    c -= Rot(b, 14);
    a ^= c;
    a -= Rot(c, 11);
    b ^= a;
    b -= Rot(a, 25);
    c ^= b;
    c -= Rot(b, 16);
    a ^= c;
    a -= Rot(c, 4);
    b ^= a;
    b -= Rot(a, 14);
    c ^= b;
    c -= Rot(b, 24);
}

// Four bytes from k on, little-endian, at most `count` of them.
inline uint32_t Word(const uint8_t* k, size_t count) {
    // For example, bytes 01 02 with count 2 give 0x0201. A count above 4 still reads only four
    // bytes.
    uint32_t w = 0;
    for (size_t i = 0; i < count && i < 4; ++i) {
        w |= static_cast<uint32_t>(k[i]) << (8 * i);
    }
    return w;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

uint32_t hashlittle(const void* data, size_t length) { return hashlittle(data, length, kHashInitialValue); }

uint32_t hashlittle(const void* data, size_t length, uint32_t initval) {
    // Folding the length into the start keeps "ab" and "ab\0" apart, since Word pads missing bytes
    // with zeros.
    uint32_t a = 0xDEADBEEFu + static_cast<uint32_t>(length) + initval;
    uint32_t b = a;
    uint32_t c = a;
    // Empty input returns the seeded state without reading data, so data may then be null.
    if (length == 0) {
        return c;
    }
    const uint8_t* k = static_cast<const uint8_t*>(data);
    // Testing "> 12" rather than ">= 12" leaves at least one byte for Final. With 24 bytes there
    // is one Mix pass, and the second 12 go through Final.
    while (length > 12) {
        a += Word(k, 4);
        b += Word(k + 4, 4);
        c += Word(k + 8, 4);
        Mix(a, b, c);
        length -= 12;
        k += 12;
    }
    // The last 1 to 12 bytes; missing bytes count as zero.
    a += Word(k, length);
    if (length > 4) {
        b += Word(k + 4, length - 4);
    }
    if (length > 8) {
        c += Word(k + 8, length - 8);
    }
    Final(a, b, c);
    return c;
}

void Base64Encode(std::string& out, const char* data, unsigned length) {
    // Appends to out without clearing it. For 5 bytes, (5+2)/3*4 reserves 8 characters: one full
    // group and one padded group.
    out.reserve(out.size() + (static_cast<size_t>(length) + 2) / 3 * 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    unsigned i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += kBase64Alphabet[(group >> 6) & 0x3F];
        out += kBase64Alphabet[group & 0x3F];
    }
    // With 1 leftover byte there are two characters plus "==". With 2 leftover bytes there are
    // three characters plus "=".
    const unsigned rest = length - i;
    if (rest == 1) {
        const uint32_t group = uint32_t{bytes[i]} << 16;
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += kBase64Alphabet[(group >> 6) & 0x3F];
        out += '=';
    }
}

namespace StringUtils {

std::string HashString(const char* data, int length) {
    // A negative length hashes zero bytes.
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    char text[16];
    // The hash is printed as signed, so about half of all values carry a minus sign. "-2147483648"
    // fits in the 16 characters.
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(hashlittle(data, size)));
    return text;
}

void TokenizeString(std::vector<std::string>& tokens, const char* s, char delimiter) {
    if (s == nullptr) {
        s = "";
    }
    // Null or empty input appends nothing.
    TRACE_ASSERT(*s);
    if (*s == '\0') {
        return;
    }
    // Only one leading delimiter is skipped, so ",,a" gives "" and "a".
    if (*s == delimiter) {
        ++s;
    }
    // For example, ",a,,b," appends "a", "", "b". A trailing delimiter adds no empty token, and
    // existing tokens stay.
    while (*s != '\0') {
        const char* next = std::strchr(s, delimiter);
        // With delimiter '\0', strchr finds the terminator, so the whole rest becomes one token.
        if (next == nullptr || delimiter == '\0') {
            tokens.emplace_back(s);
            return;
        }
        tokens.emplace_back(s, static_cast<size_t>(next - s));
        s = next + 1;
    }
}

std::string CountOf(long long count, const char* one, const char* many) {
    // Only a count of exactly 1 uses one; 0 and negative counts use many, e.g. (2, "file",
    // "files") gives "2 files".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace StringUtils
