// Small text helpers: the lookup3 hash and its text, splitting delimited text, base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bob Jenkins' lookup3 hash of the bytes (little-endian, read one byte at a time, so any
// alignment works) with the foundation's fixed initial value 0x811C9DC5.
uint32_t hashlittle(const void* data, size_t length);

// The same hash with a chosen initial value.
uint32_t hashlittle(const void* data, size_t length, uint32_t initval);

// Appends the standard base64 text (A-Z, a-z, 0-9, "+", "/", "=" padding) of the bytes to out.
void Base64Encode(std::string& out, const char* data, unsigned length);

namespace StringUtils {

// hashlittle of the bytes written as a signed decimal number ("%d"). A negative length
// hashes nothing.
std::string HashString(const char* data, int length);

// Appends the pieces of the text between delimiters to the list: one leading delimiter is
// skipped, empty pieces between two delimiters are kept, a trailing delimiter adds nothing.
// An empty (or null) text logs the assertion "*s" and appends nothing.
void TokenizeString(std::vector<std::string>& tokens, const char* s, char delimiter);

// The count and its noun for a line of text: the singular for exactly one, the plural otherwise
// (CountOf(1, "second", "seconds") is "1 second", CountOf(0, ...) "0 seconds").
std::string CountOf(long long count, const char* one, const char* many);

}  // namespace StringUtils
