// The Unicode routines of the program: the two strict converters between UTF-16 and UTF-8, the
// UTF-8 checks and the one repair of bytes that are not UTF-8. They take no locks and may run on
// any thread; only the repair allocates. Only the string family, the port boundary and the repair's
// callers use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef char16_t UTF16;
typedef unsigned char UTF8;
typedef uint32_t UTF32;

// Result of a conversion; a string whose conversion failed keeps it as its error code.
enum ConversionResult {
    conversionOK = 0,     // conversion complete
    sourceExhausted = 1,  // the source ends inside a character
    targetExhausted = 2,  // the next character does not fit before the target end
    sourceIllegal = 3,    // ill-formed input
};

// On return the source start points just past the last character consumed and the target start
// just past the last unit or byte written. On a failure the source start points at the first unit
// or byte of the character that failed (for a surrogate pair, at its high surrogate) and nothing of
// that character has been written.

// Strict UTF-16 to UTF-8 for text inside the program: code points 1-8, 11, 12 and 14-31 are written
// as "?", U+FEFF, U+FFFE and U+FFFF are dropped; 0, tab, line feed and carriage return pass.
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd);

// Strict UTF-16 to UTF-8 that replaces and drops nothing: every well-formed UTF-16 text has exactly
// one result. It makes the names that the operating system gets.
ConversionResult ConvertUTF16toUTF8Exact(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                         UTF8* targetEnd);

// Strict UTF-8 to UTF-16; nothing is replaced or dropped in this direction.
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd);

// Whether the `length` bytes form exactly one well-formed UTF-8 sequence (length 1 to 4).
bool isLegalUTF8(const UTF8* source, int length);

// Whether the text is well-formed UTF-8. A negative length means up to the terminating zero byte.
// A null text is illegal; the empty text is legal; zero bytes inside an explicit length are legal
// one-byte sequences.
bool isStringLegalUTF8(const char* text, int length);

// The bytes as UTF-8 text for showing: each well-formed sequence (isLegalUTF8) is kept, every other
// byte becomes U+FFFD, one per byte.
std::string RepairedUTF8(std::string_view bytes);

// Bytes that follow a UTF-8 lead byte (0 for 0x00-0xBF, up to 5 for 0xFC-0xFF).
int UTF8TrailingBytes(UTF8 lead);
