// Unsigned integers of a fixed byte order read from a byte buffer (the container and tag readers).
// The caller has checked that the bytes are there; any alignment works.
#pragma once

#include <cstdint>

// Big-endian: the first byte is the most significant.
constexpr uint16_t ReadBe16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint32_t ReadBe24(const unsigned char* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
}
constexpr uint32_t ReadBe32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
constexpr uint64_t ReadBe64(const unsigned char* p) { return (uint64_t{ReadBe32(p)} << 32) | ReadBe32(p + 4); }

// Little-endian: the first byte is the least significant.
constexpr uint16_t ReadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t ReadLe32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint64_t ReadLe64(const unsigned char* p) {
    return uint64_t{ReadLe32(p)} | (uint64_t{ReadLe32(p + 4)} << 32);
}
