/*
 * Converts UTF-16 to UTF-8 and UTF-8 to UTF-16, and checks or repairs UTF-8. Both converters move
 * the caller's source and target pointers forward. They stop at the first character that is cut
 * short, illegal or too large for the target, and leave source at that character's start so the
 * caller can go on from there. The plain UTF-16 entry cleans text: it turns most control
 * characters into '?' and drops the byte order mark and U+FFFE/U+FFFF; the Exact entry keeps every
 * character. isLegalUTF8 judges a single sequence, and isStringLegalUTF8 and RepairedUTF8 walk a
 * string with it.
 */
#include "base/ConvertUTF.h"

#include <cstring>

namespace {

const UTF32 kHighSurrogateStart = 0xD800;
const UTF32 kHighSurrogateEnd = 0xDBFF;
const UTF32 kLowSurrogateStart = 0xDC00;
const UTF32 kLowSurrogateEnd = 0xDFFF;
const UTF32 kMaxBmp = 0xFFFF;
const UTF32 kMaxLegalUtf32 = 0x10FFFF;

// Payload bits of a lead byte, by the number of trailing bytes.
const UTF8 kLeadPayloadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
// Marker bits of a lead byte, by the total length of the sequence.
const UTF8 kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// NUL, tab (9), line feed (10) and carriage return (13) are kept.
bool IsReplacedControl(UTF32 ch) { return (ch >= 1 && ch <= 8) || ch == 11 || ch == 12 || (ch >= 14 && ch <= 31); }

bool IsDropped(UTF32 ch) { return ch == 0xFEFF || ch == 0xFFFE || ch == 0xFFFF; }

ConversionResult ConvertUTF16toUTF8Impl(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                        UTF8* targetEnd, bool cleanText) {
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        const UTF16* const characterStart = source;
        UTF32 ch = *source++;
        if (ch >= kHighSurrogateStart && ch <= kHighSurrogateEnd) {
            // A high surrogate at the very end is sourceExhausted, with source left on it so the
            // caller can supply the rest.
            if (source >= sourceEnd) {
                source = characterStart;
                result = sourceExhausted;
                break;
            }
            const UTF32 ch2 = *source;
            if (ch2 < kLowSurrogateStart || ch2 > kLowSurrogateEnd) {
                source = characterStart;
                result = sourceIllegal;
                break;
            }
            // Example: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
            ch = ((ch - kHighSurrogateStart) << 10) + (ch2 - kLowSurrogateStart) + 0x10000;
            ++source;
        } else if (ch >= kLowSurrogateStart && ch <= kLowSurrogateEnd) {
            source = characterStart;
            result = sourceIllegal;
            break;
        }
        if (cleanText) {
            if (IsReplacedControl(ch)) {
                ch = '?';
            } else if (IsDropped(ch)) {
                // A dropped character writes nothing and needs no target space.
                continue;
            }
        }
        int bytesToWrite;
        if (ch < 0x80) {
            bytesToWrite = 1;
        } else if (ch < 0x800) {
            bytesToWrite = 2;
        } else if (ch < 0x10000) {
            bytesToWrite = 3;
        } else {
            bytesToWrite = 4;
        }
        // A character is written whole or not at all.
        if (targetEnd - target < bytesToWrite) {
            source = characterStart;
            result = targetExhausted;
            break;
        }
        // target moves past the whole character first, then the bytes are filled backwards, six
        // bits at a time. Example: U+00E9 gives a last byte of (0xE9 | 0x80) & 0xBF = 0xA9, then
        // 0x03 | 0xC0 = 0xC3.
        target += bytesToWrite;
        UTF8* p = target;
        switch (bytesToWrite) {
            case 4:
                *--p = static_cast<UTF8>((ch | 0x80) & 0xBF);
                ch >>= 6;
                [[fallthrough]];
            case 3:
                *--p = static_cast<UTF8>((ch | 0x80) & 0xBF);
                ch >>= 6;
                [[fallthrough]];
            case 2:
                *--p = static_cast<UTF8>((ch | 0x80) & 0xBF);
                ch >>= 6;
                [[fallthrough]];
            case 1:
                *--p = static_cast<UTF8>(ch | kFirstByteMark[bytesToWrite]);
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

}  // namespace

// Bytes below 0xC0, continuation bytes among them, count as a one-byte sequence that isLegalUTF8
// then refuses when it is at or above 0x80.
int UTF8TrailingBytes(UTF8 lead) {
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd) {
    return ConvertUTF16toUTF8Impl(sourceStart, sourceEnd, targetStart, targetEnd, true);
}

ConversionResult ConvertUTF16toUTF8Exact(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                         UTF8* targetEnd) {
    return ConvertUTF16toUTF8Impl(sourceStart, sourceEnd, targetStart, targetEnd, false);
}

bool isLegalUTF8(const UTF8* source, int length) {
    if (source == nullptr || length < 1 || length > 4) {
        return false;
    }
    const UTF8 lead = source[0];
    // 0x80-0xC1 are continuation bytes or leads of overlong two-byte forms; leads above 0xF4 would
    // go past U+10FFFF.
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4) {
        return false;
    }
    // The lead byte announces the length of its sequence; a different length is not one sequence.
    if (UTF8TrailingBytes(lead) + 1 != length) {
        return false;
    }
    // Starts at the third byte, because the second byte has its own narrower range below.
    for (int i = 2; i < length; ++i) {
        if (source[i] < 0x80 || source[i] > 0xBF) {
            return false;
        }
    }
    if (length >= 2) {
        const UTF8 second = source[1];
        UTF8 low = 0x80;
        UTF8 high = 0xBF;
        // Example: E0 80 80 is an overlong form of U+0000 and fails because E0 needs a second byte
        // of at least A0.
        switch (lead) {
            case 0xE0:
                low = 0xA0;
                break;  // no overlong three-byte forms
            case 0xED:
                high = 0x9F;
                break;  // no encoded surrogates
            case 0xF0:
                low = 0x90;
                break;  // no overlong four-byte forms
            case 0xF4:
                high = 0x8F;
                break;  // nothing above U+10FFFF
            default:
                break;
        }
        if (second < low || second > high) {
            return false;
        }
    }
    return true;
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd) {
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        const int extraBytes = UTF8TrailingBytes(*source);
        // Example: lead E2 with only 2 bytes left needs 2 more, and 2 >= 2, so the result is
        // exhausted with source unmoved.
        if (extraBytes >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, extraBytes + 1)) {
            result = sourceIllegal;
            break;
        }
        UTF32 ch = source[0] & kLeadPayloadMask[extraBytes];
        for (int i = 1; i <= extraBytes; ++i) {
            ch = (ch << 6) | (source[i] & 0x3F);
        }
        if (ch <= kMaxBmp) {
            if (ch >= kHighSurrogateStart && ch <= kLowSurrogateEnd) {
                result = sourceIllegal;
                break;
            }
            if (target >= targetEnd) {
                result = targetExhausted;
                break;
            }
            *target++ = static_cast<UTF16>(ch);
        } else if (ch > kMaxLegalUtf32) {
            result = sourceIllegal;
            break;
        } else {
            // A character above U+FFFF needs two units. Example: 0x1F600 - 0x10000 = 0xF600 gives
            // 0xD83D and 0xDE00.
            if (targetEnd - target < 2) {
                result = targetExhausted;
                break;
            }
            ch -= 0x10000;
            *target++ = static_cast<UTF16>((ch >> 10) + kHighSurrogateStart);
            *target++ = static_cast<UTF16>((ch & 0x3FF) + kLowSurrogateStart);
        }
        // source moves only after a full write, so on any stop it points at the start of the
        // failed sequence.
        source += extraBytes + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Each byte that does not begin a legal, complete sequence becomes U+FFFD, and the walk moves one
// byte on. Example: "A\xC3" gives "A" then EF BF BD.
std::string RepairedUTF8(std::string_view bytes) {
    std::string repaired;
    repaired.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto* sequence = reinterpret_cast<const UTF8*>(bytes.data() + i);
        const size_t length = static_cast<size_t>(UTF8TrailingBytes(*sequence)) + 1;
        // The length is checked before isLegalUTF8, so it never reads past the end.
        if (length <= bytes.size() - i && isLegalUTF8(sequence, static_cast<int>(length))) {
            repaired.append(bytes.substr(i, length));
            i += length;
        } else {
            repaired += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return repaired;
}

bool isStringLegalUTF8(const char* text, int length) {
    if (text == nullptr) {
        return false;
    }
    // A negative length means the text ends at its first NUL.
    const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    const UTF8* p = reinterpret_cast<const UTF8*>(text);
    const UTF8* const end = p + size;
    while (p < end) {
        const int sequenceLength = UTF8TrailingBytes(*p) + 1;
        // A final sequence cut short makes the whole string illegal.
        if (sequenceLength > end - p) {
            return false;
        }
        if (!isLegalUTF8(p, sequenceLength)) {
            return false;
        }
        p += sequenceLength;
    }
    return true;
}
