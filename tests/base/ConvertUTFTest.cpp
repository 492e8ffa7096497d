/*
 * Exercises the UTF-16/UTF-8 converters, the two UTF-8 validity checks and RepairedUTF8 through
 * case tables. Each row names its input, the expected result code, how far the source pointer
 * moved and what was written. The two helpers give the target exactly the room a row asks for,
 * plus one guard element filled with a marker, so any write past the end fails the row. They then
 * turn the advanced source and target pointers into a consumed count and the written text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TextTestHelpers.h"
#include "base/ConvertUTF.h"

using testsupport::LogCaptureTest;
using texttest::HexBytes;

namespace {

struct Utf16To8Run {
    ConversionResult result;
    size_t consumed;  // units
    std::string written;
};

// Converts into room bytes plus a guard byte, with the end pointer at target.data() + room. exact
// picks ConvertUTF16toUTF8Exact. Example, "pair into room for three": room 4, source 'A' then a
// pair. 'A' takes one byte, leaving three, and the four-byte form no longer fits. So the result is
// targetExhausted, consumed is 1 and written is 41.
Utf16To8Run RunUtf16To8(const std::u16string& source, size_t room, bool exact = false) {
    std::vector<UTF8> target(room + 1, 0xEE);
    const UTF16* s = source.data();
    UTF8* t = target.data();
    const ConversionResult r =
        exact ? ConvertUTF16toUTF8Exact(&s, source.data() + source.size(), &t, target.data() + room)
              : ConvertUTF16toUTF8(&s, source.data() + source.size(), &t, target.data() + room);
    EXPECT_EQ(target[room], 0xEE) << "wrote past the target end";
    // s - source.data() counts the units the converter accepted, and the string from target.data()
    // to t is exactly what it wrote, so fill bytes never appear in the result.
    return {r, static_cast<size_t>(s - source.data()), std::string(target.data(), t)};
}

struct Utf8To16Run {
    ConversionResult result;
    size_t consumed;  // bytes
    std::u16string written;
};

// Same harness for UTF-8 to UTF-16: room 16-bit units plus a guard unit. begin is kept so consumed
// is measured from the start of the source in bytes.
Utf8To16Run RunUtf8To16(const std::string& source, size_t room) {
    std::vector<UTF16> target(room + 1, 0xEEEE);
    const UTF8* begin = reinterpret_cast<const UTF8*>(source.data());
    const UTF8* s = begin;
    UTF16* t = target.data();
    const ConversionResult r = ConvertUTF8toUTF16(&s, begin + source.size(), &t, target.data() + room);
    EXPECT_EQ(target[room], 0xEEEE) << "wrote past the target end";
    return {r, static_cast<size_t>(s - begin), std::u16string(target.data(), t)};
}

// These rows show that an illegal or incomplete unit stops the conversion at that unit while
// keeping earlier output. The default converter turns C0 controls other than tab, LF, CR and zero
// into '?'. It drops the BOM, U+FFFE and U+FFFF. A dropped character is consumed even with zero
// room.
TEST(ConvertUTF16toUTF8, ResultsPositionsAndBytes) {
    const struct {
        const char* name;
        std::u16string source;
        size_t room;
        ConversionResult result;
        size_t consumed;
        std::string written;  // hex
    } cases[] = {
        {"character beyond U+FFFF", u"\xD83D\xDE00", 8, conversionOK, 2, "F0 9F 98 80"},
        {"two and three bytes", u"\x00E9\x20AC", 8, conversionOK, 2, "C3 A9 E2 82 AC"},
        {"lone low surrogate, source unmoved", u"\xDE00", 8, sourceIllegal, 0, ""},
        {"text before a lone low surrogate stays", u"A\xDE00", 8, sourceIllegal, 1, "41"},
        {"high surrogate as last unit", u"A\xD83D", 8, sourceExhausted, 1, "41"},
        {"high surrogate before a plain unit",
         u"\xD83D"
         u"A",
         8, sourceIllegal, 0, ""},
        {"three bytes into room for two", u"\x20AC", 2, targetExhausted, 0, ""},
        {"pair into room for three", u"A\xD83D\xDE00", 4, targetExhausted, 1, "41"},
        {"controls: tab, LF, CR pass, ESC becomes ?", u"\x0009\x000A\x000D\x001B", 8, conversionOK, 4, "09 0A 0D 3F"},
        {"controls 1-8, 11, 12, 14-31 become ?", std::u16string(u"\x0001\x0008\x000B\x000C\x000E\x001F"), 8,
         conversionOK, 6, "3F 3F 3F 3F 3F 3F"},
        {"zero passes", std::u16string(u"A\0B", 3), 8, conversionOK, 3, "41 00 42"},
        {"BOM and noncharacters dropped",
         u"A\x0007\xFEFF"
         u"B\xFFFE\xFFFF",
         8, conversionOK, 6, "41 3F 42"},
        {"dropped character needs no room", u"\xFEFF", 0, conversionOK, 1, ""},
        {"DEL and U+FFFD kept", u"\x007F\xFFFD", 8, conversionOK, 2, "7F EF BF BD"},
    };
    for (const auto& c : cases) {
        const Utf16To8Run run = RunUtf16To8(c.source, c.room);
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(run.consumed, c.consumed) << c.name;
        EXPECT_EQ(HexBytes(run.written), c.written) << c.name;
    }
}

// The exact variant encodes controls, the BOM and the noncharacters as ordinary UTF-8 instead of
// replacing or dropping them. Surrogates are treated as in the default converter: a lone low one
// is illegal, a trailing high one exhausts the source.
TEST(ConvertUTF16toUTF8Exact, ReplacesAndDropsNothing) {
    const Utf16To8Run run = RunUtf16To8(u"\x0001\x001B\xFEFF\xFFFE\xFFFF\n", 32, true);
    EXPECT_EQ(run.result, conversionOK);
    EXPECT_EQ(HexBytes(run.written), "01 1B EF BB BF EF BF BE EF BF BF 0A");
    // Still strict about surrogates.
    EXPECT_EQ(RunUtf16To8(u"\xDC00", 8, true).result, sourceIllegal);
    EXPECT_EQ(RunUtf16To8(u"\xD800", 8, true).result, sourceExhausted);
}

// A sequence cut off by the source end gives sourceExhausted, even when its lead byte starts a
// form that is never accepted (F8 followed by one byte). A complete bad form gives sourceIllegal.
// Either way the source stops at the lead byte, so consumed counts only the bytes before it.
TEST(ConvertUTF8toUTF16, ResultsPositionsAndUnits) {
    const struct {
        const char* name;
        std::string source;
        size_t room;
        ConversionResult result;
        size_t consumed;
        std::u16string written;
    } cases[] = {
        {"four-byte sequence to a pair", "\xF0\x9F\x98\x80", 4, conversionOK, 4, u"\xD83D\xDE00"},
        {"controls and BOM pass through", "\x01\xEF\xBB\xBF", 4, conversionOK, 4, u"\x0001\xFEFF"},
        {"cut short at the end", "a\xE2\x82", 4, sourceExhausted, 1, u"a"},
        {"lead F8 cut short is exhausted", "\xF8\x88", 4, sourceExhausted, 0, u""},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 4, sourceIllegal, 0, u""},
        {"encoded surrogate", "\xED\xA0\x80", 4, sourceIllegal, 0, u""},
        {"overlong zero", "\xC0\x80", 4, sourceIllegal, 0, u""},
        {"overlong three-byte form", "\xE0\x9F\xBF", 4, sourceIllegal, 0, u""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4, sourceIllegal, 0, u""},
        {"bad second byte", "x\xC3\x28", 4, sourceIllegal, 1, u"x"},
        {"stray continuation byte", "\x80", 4, sourceIllegal, 0, u""},
        {"pair into room for one unit", "\xF0\x9F\x98\x80", 1, targetExhausted, 0, u""},
        {"unit into no room", "ab", 1, targetExhausted, 1, u"a"},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4, conversionOK, 4, u"\xDBFF\xDFFF"},
    };
    for (const auto& c : cases) {
        const Utf8To16Run run = RunUtf8To16(c.source, c.room);
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(run.consumed, c.consumed) << c.name;
        EXPECT_TRUE(run.written == c.written) << c.name;
    }
}

// Exactly enough room both ways: four bytes for the character and two units for its pair, so
// neither direction reports targetExhausted.
TEST(ConvertUTF, SupplementaryCharacterRoundTrip) {
    const Utf16To8Run there = RunUtf16To8(u"\xD83D\xDE00", 4);
    ASSERT_EQ(there.result, conversionOK);
    const Utf8To16Run back = RunUtf8To16(there.written, 2);
    ASSERT_EQ(back.result, conversionOK);
    EXPECT_TRUE(back.written == u"\xD83D\xDE00");
}

// The given length must match what the lead byte announces, so both a short sequence and extra
// bytes after a complete one are illegal.
TEST(IsLegalUTF8, Sequences) {
    const struct {
        std::string bytes;
        bool legal;
    } cases[] = {
        {"A", true},
        {"\x7F", true},
        {"\x80", false},      // continuation byte as lead
        {"\xC1\xBF", false},  // overlong two-byte form
        {"\xC2\x80", true},
        {"\xC3\x28", false},
        {"\xC0\x80", false},      // overlong zero
        {"\xE0\x9F\xBF", false},  // overlong three-byte form
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},   // last before the surrogates
        {"\xED\xA0\x80", false},  // encoded surrogate
        {"\xED\x41\x80", false},
        {"\xEF\xBF\xBF", true},
        {"\xE2\x82\x41", false},      // bad third byte
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xF0\x9F\x98\x41", false},  // bad fourth byte
        {"\xF8\x88\x80\x80\x80", false},
        {"\xC3", false},  // length does not match the lead byte
        {"\xC3\xA9\x41", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLegalUTF8(reinterpret_cast<const UTF8*>(c.bytes.data()), static_cast<int>(c.bytes.size())), c.legal)
            << HexBytes(c.bytes);
    }
    // Zero length and a null pointer are rejected rather than treated as empty.
    EXPECT_FALSE(isLegalUTF8(reinterpret_cast<const UTF8*>("A"), 0));
    EXPECT_FALSE(isLegalUTF8(nullptr, 1));
}

class IsStringLegalUTF8Test : public LogCaptureTest {};

// Length -1 reads up to the terminating zero byte, so a leading zero ends the text at once and it
// is legal. The same bytes with length 3 are checked in full and fail. Length 0 is legal whatever
// the bytes; a null text is not.
TEST_F(IsStringLegalUTF8Test, Texts) {
    const struct {
        const char* name;
        const char* text;
        int length;
        bool legal;
    } cases[] = {
        {"plain text to its zero byte", "abc", -1, true},
        {"zero byte inside the length", "a\0b", 3, true},
        {"empty text", "", -1, true},
        {"explicit length 0", "\xC3\x28", 0, true},
        {"four-byte sequence", "\xF0\x9F\x98\x80", -1, true},
        {"first byte zero does not excuse the rest", "\0\xC3\x28", 3, false},
        {"first byte zero, text to the zero byte", "\0\xC3\x28", -1, true},
        {"invalid pair", "\xC3\x28", -1, false},
        {"sequence cut by the length", "a\xC3\xA9", 2, false},
        {"sequence cut at the end", "a\xE2\x82", -1, false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", -1, false},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80", -1, false},
        {"bad second byte after ED", "\xED\x41\x80", -1, false},
        {"null text", nullptr, -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isStringLegalUTF8(c.text, c.length), c.legal) << c.name;
    }
    // Valid four-byte sequences are ordinary text: they write no log line.
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// Well-formed sequences are kept, and every byte outside one becomes its own U+FFFD. An encoded
// surrogate therefore yields three replacements, and a cut sequence followed by 'A' keeps the 'A'.
TEST(RepairedUTF8Test, KeepsWellFormedSequencesAndReplacesEveryOtherByte) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string bytes;
        std::string shown;
    } const cases[] = {
        {"", ""},
        {"Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},  // two- and four-byte forms
        {"Caf\xE9", "Caf" + r},                                            // Latin-1
        {"\xC0\xAF", r + r},                                               // overlong "/"
        {"\xE0\x80\xAF", r + r + r},                                       // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},                                       // encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                               // past U+10FFFF
        {"\xE2\x82", r + r},                                               // cut at the end
        {"\xE2\x82\x41", r + r + "A"},                                     // cut inside
        {"\x80\xBF", r + r},                                               // lone continuation bytes
        {std::string("a\0b", 3), std::string("a\0b", 3)},                  // zero bytes are text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexBytes(c.shown), HexBytes(RepairedUTF8(c.bytes))) << HexBytes(c.bytes);
    }
}

}  // namespace
