/*
 * Checks the Zyn string classes with gtest: how they convert between encodings, what error codes
 * they keep, and how they compare. The table test builds each string inside a lambda. It then
 * reduces the result through Of to hex content plus an error code, and checks those against the
 * row and the single ERROR line the fixture's log captured. The other tests cover the two trailing
 * zero bytes, error codes through copy, assignment, Append, operator+, clear and move, and the
 * byte-wise ordering of UTF-16 units that std::map relies on. Tests without the fixture wrap
 * expected failures in a local LogCapture.
 */
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TextTestHelpers.h"
#include "base/Trace.h"
#include "base/ZynString.h"

using testsupport::LogCaptureTest;
using texttest::AsciiShape;
using texttest::Hex;
using texttest::HexUnits;
using texttest::Path;
using texttest::RawUtf8;
using texttest::Utf8;

namespace {

// What a conversion made: the content in hex (bytes, or UTF-16 units for UTF-16 results) and the
// error code.
struct Made {
    // Space-separated hex: bytes look like 41 42, UTF-16 units like D83D DE00.
    std::string hex;
    int code;
};

// The ZynUtf16String overload is the exact match for UTF-16 results, so those print as four-digit
// units; other strings go through the ZynAbstractString overload and print as bytes.
Made Of(const ZynUtf16String& s) { return {HexUnits(s), s.errorCode()}; }
Made Of(const ZynAbstractString& s) { return {Hex(s), s.errorCode()}; }

class ZynStringConversionTest : public LogCaptureTest {};

TEST_F(ZynStringConversionTest, ConversionTable) {
    const struct {
        const char* name;
        // A lambda rather than a value, so the conversion and its logging run only after
        // log.Clear() in the loop and land in this case's capture.
        std::function<Made()> make;
        std::string hex;
        int code;
        std::string logLine;  // the one ERROR line, or empty for none
    } cases[] = {
        // UTF-8 from bytes: validated.
        {"utf8: plain", [] { return Of(ZynUtf8String("AB")); }, "41 42", 0, ""},
        {"utf8: null pointer", [] { return Of(ZynUtf8String(static_cast<const char*>(nullptr))); }, "", 0, ""},
        {"utf8: invalid pair", [] { return Of(ZynUtf8String("\xC3\x28")); }, "", -1, "Invalid UTF-8 string <\xC3\x28>"},
        {"utf8: overlong zero", [] { return Of(ZynUtf8String("\xC0\x80")); }, "", -1,
         "Invalid UTF-8 string <\xC0\x80>"},
        {"utf8: overlong three-byte form", [] { return Of(ZynUtf8String("\xE0\x9F\xBF")); }, "", -1,
         "Invalid UTF-8 string <\xE0\x9F\xBF>"},
        {"utf8: encoded surrogate", [] { return Of(ZynUtf8String("\xED\xA0\x80")); }, "", -1,
         "Invalid UTF-8 string <\xED\xA0\x80>"},
        {"utf8: above U+10FFFF", [] { return Of(ZynUtf8String("\xF4\x90\x80\x80")); }, "", -1,
         "Invalid UTF-8 string <\xF4\x90\x80\x80>"},
        {"utf8: four-byte sequence", [] { return Of(ZynUtf8String("\xF0\x9F\x98\x80")); }, "F0 9F 98 80", 0, ""},
        {"utf8: zero byte inside the length", [] { return Of(ZynUtf8String("a\0b", 3)); }, "61 00 62", 0, ""},
        {"utf8: first byte zero, invalid rest", [] { return Of(ZynUtf8String("\0\xC3\x28", 3)); }, "", -1,
         "Invalid UTF-8 string <>"},
        {"utf8: explicit length is not overrun", [] { return Of(ZynUtf8String("ab\xC3\x28tail", 4)); }, "", -1,
         "Invalid UTF-8 string <ab\xC3\x28>"},
        {"utf8: explicit length cuts a sequence", [] { return Of(ZynUtf8String("a\xC3\xA9", 2)); }, "", -1,
         "Invalid UTF-8 string <a\xC3>"},
        {"utf8: standard string", [] { return Of(ZynUtf8String(std::string("\xC3\xA9"))); }, "C3 A9", 0, ""},
        {"utf8: invalid standard string", [] { return Of(ZynUtf8String(std::string("x\xFF"))); }, "", -1,
         "Invalid UTF-8 string <x\xFF>"},
        {"utf8: empty standard string", [] { return Of(ZynUtf8String(std::string())); }, "", 0, ""},

        // UTF-16 to UTF-8: the "?" and U+FEFF rules.
        {"16->8: controls and BOM",
         [] {
             // The literal is split because a hex escape swallows every following hex digit, and B
             // would join the escape. Traced: A gives 41, the control unit gives 3F, U+FEFF is
             // dropped, B gives 42.
             return Of(
                 ZynUtf8String(ZynUtf16String(u"A\x0007\xFEFF"
                                              u"B")));
         },
         "41 3F 42", 0, ""},
        {"16->8: tab, LF, CR pass, ESC becomes ?",
         [] { return Of(ZynUtf8String(ZynUtf16String(u"\x0009\x000A\x000D\x001B"))); }, "09 0A 0D 3F", 0, ""},
        {"16->8: noncharacters only", [] { return Of(ZynUtf8String(ZynUtf16String(u"\xFFFE\xFFFF"))); }, "", 0, ""},
        {"16->8: zero unit kept", [] { return Of(ZynUtf8String(ZynUtf16String(u"A\0B", 3))); }, "41 00 42", 0, ""},
        {"16->8: pair", [] { return Of(ZynUtf8String(ZynUtf16String(u"\xD83D\xDE00"))); }, "F0 9F 98 80", 0, ""},
        {"16->8: lone low surrogate", [] { return Of(ZynUtf8String(ZynUtf16String(u"a\xDE00"))); }, "", 3,
         "Failed to convert UTF16 string. Error: 3"},
        {"16->8: trailing high surrogate", [] { return Of(ZynUtf8String(ZynUtf16String(u"a\xD83D"))); }, "", 1,
         "Failed to convert UTF16 string. Error: 1"},
        {"16->8: high surrogate before a plain unit",
         [] {
             // Split for the same reason: a would otherwise extend the escape after the high
             // surrogate.
             return Of(
                 ZynUtf8String(ZynUtf16String(u"\xD83D"
                                              u"a")));
         },
         "", 3, "Failed to convert UTF16 string. Error: 3"},
        {"16->8: odd byte length",
         [] {
             ZynUtf16String odd;
             // Three bytes make one whole unit plus a stray byte. The conversion logs the
             // assertion as this case's one ERROR line and converts only the whole unit, giving
             // 41.
             odd.AssignBytes("A\0B", 3);
             return Of(ZynUtf8String(odd));
         },
         "41", 0, "Assertion failure <(src_sz % 2) == 0>"},
        {"16->8: empty", [] { return Of(ZynUtf8String(ZynUtf16String())); }, "", 0, ""},

        // UTF-8 to UTF-16: strict, nothing replaced or dropped.
        {"8->16: four-byte sequence", [] { return Of(ZynUtf16String(ZynUtf8String("\xF0\x9F\x98\x80"))); }, "D83D DE00",
         0, ""},
        {"8->16: control and BOM pass", [] { return Of(ZynUtf16String(ZynUtf8String("\x01\xEF\xBB\xBF"))); },
         "0001 FEFF", 0, ""},
        {"8->16: encoded surrogate", [] { return Of(ZynUtf16String(RawUtf8("ab\xED\xA0\x80"))); }, "", 3,
         "Conversion of <\xED\xA0\x80> returned 3"},
        {"8->16: overlong form", [] { return Of(ZynUtf16String(RawUtf8("\xC0\x80z"))); }, "", 3,
         "Conversion of <\xC0\x80z> returned 3"},
        {"8->16: cut short", [] { return Of(ZynUtf16String(RawUtf8("A\xE2\x82"))); }, "", 1,
         "Conversion of <\xE2\x82> returned 1"},
        {"8->16: empty", [] { return Of(ZynUtf16String(ZynUtf8String(""))); }, "", 0, ""},

        // Latin-1 to UTF-8.
        {"latin1: zero byte ends the text", [] { return Of(ZynUtf8String(ZynLatin1String("A\xE9\0B", 4))); },
         "41 C3 A9", 0, ""},
        {"latin1: control bytes", [] { return Of(ZynUtf8String(ZynLatin1String("\x01\x09\x0A\x0D\x1F\x7F\xFF"))); },
         "3F 09 0A 0D 3F 7F C3 BF", 0, ""},
        {"latin1: 0x80 and 0xA0", [] { return Of(ZynUtf8String(ZynLatin1String("\x80\xA0"))); }, "C2 80 C2 A0", 0, ""},
        {"latin1: leading zero byte", [] { return Of(ZynUtf8String(ZynLatin1String("\0A", 2))); }, "", 0, ""},
        {"latin1: raw copy", [] { return Of(ZynLatin1String("\xE9\x01")); }, "E9 01", 0, ""},

        // System code page (UTF-8) to UTF-16.
        {"ambient: UTF-8 text", [] { return Of(ZynUtf16String(ZynAmbientString("/m\xC3\xBAsica"))); },
         "002F 006D 00FA 0073 0069 0063 0061", 0, ""},
        {"ambient: not UTF-8",
         [] {
             return Of(
                 ZynUtf16String(ZynAmbientString("a\xE9"
                                                 "xy")));
         },
         "", 3, "Conversion failed with error 3"},
        {"ambient: null", [] { return Of(ZynUtf16String(ZynAmbientString(nullptr))); }, "", 0, ""},
    };
    // Each row runs in turn inside the same test, so a failure message names the row through
    // c.name.
    for (const auto& c : cases) {
        // Without this, lines from earlier rows would be counted against this one.
        log.Clear();
        const Made made = c.make();
        EXPECT_EQ(made.hex, c.hex) << c.name;
        EXPECT_EQ(made.code, c.code) << c.name;
        const auto lines = log.Lines();
        if (c.logLine.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << log.Dump();
        } else {
            // ASSERT rather than EXPECT: a wrong count ends the test before lines[0] is read from
            // an empty list, which also skips the remaining rows.
            ASSERT_EQ(lines.size(), 1u) << c.name << ": " << log.Dump();
            EXPECT_EQ(AsciiShape(lines[0].message), AsciiShape(c.logLine)) << c.name;
            // Only ERROR level counts as the expected line, even when the message text matches.
            EXPECT_EQ(lines[0].level, TRACE_ERROR) << c.name;
        }
    }
}

TEST(ZynStringTest, EveryBufferEndsInTwoZeroBytes) {
    const ZynUtf8String u8("ab");
    // Four bytes are compared so that the two bytes past the text "ab" are checked too.
    EXPECT_EQ(std::memcmp(u8.data(), "ab\0\0", 4), 0);
    const ZynUtf16String u16(u"x");
    // Index 1 is the unit just after the single character.
    EXPECT_EQ(u16.units()[1], 0);
    const ZynUtf8String fromLatin1{ZynLatin1String("\xE9")};
    // The Latin-1 byte becomes two UTF-8 bytes, so length() counts the converted text and the two
    // indexes past it must both hold zero.
    EXPECT_EQ(fromLatin1.data()[fromLatin1.length()], 0);
    EXPECT_EQ(fromLatin1.data()[fromLatin1.length() + 1], 0);
    // Empty strings give an empty text, never null.
    const ZynUtf8String empty;
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(ZynUtf16String().units()[0], 0);
}

// A failed text: empty with error code -1.
ZynUtf8String Failed() {
    // The invalid byte logs an ERROR, which this local capture takes in; the returned string
    // carries code -1.
    testsupport::LogCapture quiet;
    return ZynUtf8String("\xFF");
}

TEST(ZynStringErrorCode, AssignCopiesFailureAndValidCopyResetsIt) {
    ZynUtf8String target("old");
    // Assignment carries the code along with the empty content, replacing the old text.
    target = Failed();
    EXPECT_TRUE(target.isEmpty());
    EXPECT_EQ(target.errorCode(), -1);

    // A string that once failed becomes valid again when valid text is copied into it.
    target = ZynUtf8String("new");
    EXPECT_EQ(target.str(), "new");
    EXPECT_EQ(target.errorCode(), 0);

    ZynUtf8String copy(Failed());
    EXPECT_EQ(copy.errorCode(), -1);
    // A copy of a copy still carries -1, so the failure travels through any number of copies.
    ZynUtf8String second(copy);
    EXPECT_EQ(second.errorCode(), -1);

    // Copying an empty valid string empties the target and clears its code.
    ZynUtf8String cleared(Failed());
    cleared = ZynUtf8String("");
    EXPECT_TRUE(cleared.isEmpty());
    EXPECT_EQ(cleared.errorCode(), 0);

    // A UTF-16 string that failed, assigned from a valid one.
    testsupport::LogCapture quiet;
    // The overlong form gives code 3, as in the table row for it.
    ZynUtf16String u16{RawUtf8("\xC0\x80")};
    ASSERT_EQ(u16.errorCode(), 3);
    u16 = ZynUtf16String(u"ok");
    EXPECT_EQ(u16.errorCode(), 0);
    EXPECT_EQ(u16.str(), u"ok");

    // AssignBytes also makes a valid string.
    ZynUtf8String raw(Failed());
    raw.AssignBytes("xy", 2);
    EXPECT_EQ(raw.errorCode(), 0);
    EXPECT_EQ(raw.str(), "xy");

    ZynUtf8String self("same");
    const ZynUtf8String& alias = self;
    // Assigning through a reference to itself must leave the text intact.
    self = alias;
    EXPECT_EQ(self.str(), "same");
}

TEST(ZynStringErrorCode, AppendAndPlusKeepCodes) {
    ZynUtf16String text(u"ab");
    testsupport::LogCapture quiet;
    const ZynUtf16String failed{RawUtf8("\xED\xA0\x80")};
    ASSERT_EQ(failed.errorCode(), 3);

    // Text only grows from parts that are valid and non-empty; the code of the skipped part is not
    // taken over.
    text.Append(failed);  // a failed or empty part is not appended
    text.Append(ZynUtf16String());
    EXPECT_EQ(text.str(), u"ab");
    EXPECT_EQ(text.errorCode(), 0);

    ZynUtf16String stillFailed(failed);
    stillFailed.Append(ZynUtf16String(u"cd"));  // a failed string stays empty and failed
    EXPECT_TRUE(stillFailed.isEmpty());
    EXPECT_EQ(stillFailed.errorCode(), 3);

    const struct {
        const char* name;
        ZynUtf16String left;
        ZynUtf16String right;
        std::u16string text;
        int code;
    } sums[] = {
        {"valid + valid", ZynUtf16String(u"ab"), ZynUtf16String(u"cd"), u"abcd", 0},
        {"empty + valid", ZynUtf16String(), ZynUtf16String(u"cd"), u"cd", 0},
        {"valid + failed", ZynUtf16String(u"ab"), failed, u"ab", 0},
        {"failed + valid", failed, ZynUtf16String(u"cd"), u"", 3},
    };
    for (const auto& s : sums) {
        // As traced in the rows, a failed right side is ignored, while a failed left side gives an
        // empty sum with the left code 3.
        const ZynUtf16String sum = s.left + s.right;
        EXPECT_EQ(sum.str(), s.text) << s.name;
        EXPECT_EQ(sum.errorCode(), s.code) << s.name;
    }

    // Appending to itself doubles the text.
    ZynUtf8String twice("ab");
    // The argument aliases the target, yet "ab" becomes "abab" rather than a longer repeat.
    twice.Append(twice);
    EXPECT_EQ(twice.str(), "abab");
}

TEST(ZynStringTest, ClearAndMove) {
    ZynUtf8String s(Failed());
    // clear() resets the error code to 0 as well as the content.
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.errorCode(), 0);

    ZynUtf8String moved(Failed());
    // Moving carries -1 into the target and leaves the source empty with code 0.
    ZynUtf8String target(std::move(moved));
    EXPECT_EQ(target.errorCode(), -1);
    EXPECT_EQ(moved.errorCode(), 0);  // NOLINT: a moved-from string is empty and valid
    EXPECT_TRUE(moved.isEmpty());

    ZynFilePath a(u"/a");
    ZynFilePath b;
    b = std::move(a);
    EXPECT_EQ(Utf8(b), "/a");
    EXPECT_TRUE(a.isEmpty());  // NOLINT

    std::vector<ZynFilePath> paths;
    // One hundred push_backs make the vector reallocate and move its paths several times; for i =
    // 99, 99 % 26 = 21 and 'a' + 21 is 'v', hence "/music/v".
    for (int i = 0; i < 100; ++i) {
        paths.push_back(ZynFilePath(u"/music/") +
                        ZynUtf16String(std::u16string(1, static_cast<char16_t>(u'a' + i % 26))));
    }
    EXPECT_EQ(Utf8(paths[99]), "/music/v");
}

TEST(ZynUtf16StringCompare, ByteOrderOfLittleEndianUnits) {
    const struct {
        std::u16string left;
        std::u16string right;
        int sign;
    } cases[] = {
        {u"ab", u"abc", -1},        {u"abc", u"ab", 1}, {u"ab", u"ab", 0}, {u"", u"a", -1}, {u"", u"", 0},
        {u"B", u"a", -1},            // case-sensitive
        {u"\x0100", u"\x0001", -1},  // bytes 00 01 against 01 00
        {u"\x00FF", u"\x0100", 1},   // bytes FF 00 against 00 01: not code point order
    };
    for (const auto& c : cases) {
        const int r = ZynUtf16String::Compare(ZynUtf16String(c.left), ZynUtf16String(c.right));
        // Compare may return any magnitude, so the result is reduced to -1, 0 or 1 before matching
        // the sign.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << Utf8(ZynUtf16String(c.left)) << " vs " << Utf8(ZynUtf16String(c.right));
    }

    // The map orders keys through ZynFilePath's own ordering, the same byte order as Compare.
    std::map<ZynFilePath, int> byPath;
    byPath[ZynFilePath(u"\x0001")] = 1;
    byPath[ZynFilePath(u"\x0100")] = 2;
    byPath[ZynFilePath(u"abc")] = 3;
    byPath[ZynFilePath(u"ab")] = 4;
    std::vector<int> order;
    for (const auto& entry : byPath)
        order.push_back(entry.second);
    // Traced: U+0100 stored as 00 01 sorts before U+0001 stored as 01 00; both come before "ab", a
    // prefix of "abc". That gives values 2, 1, 4, 3.
    EXPECT_EQ(order, (std::vector<int>{2, 1, 4, 3}));
    // A freshly built equal path finds the existing key, so equality is by content.
    EXPECT_EQ(byPath.count(ZynFilePath(u"ab")), 1u);
}

TEST(ZynStringTest, FilePathFromUtf8AndOperatorPlus) {
    // The two UTF-8 bytes of é become the single unit 00E9.
    const ZynFilePath path = Path("/music/caf\xC3\xA9");
    EXPECT_EQ(path.str(), u"/music/caf\x00E9");
    // operator+ adds no separator.
    EXPECT_EQ(Utf8(path + ZynUtf16String(u".tmp")), "/music/caf\xC3\xA9.tmp");
    // The operator+ on the line above returned a new path and left this one unchanged.
    EXPECT_EQ(Utf8(path), "/music/caf\xC3\xA9");
    // ZynUtf8String equality and order are by bytes.
    EXPECT_TRUE(ZynUtf8String("a") < ZynUtf8String("ab"));
    EXPECT_TRUE(ZynUtf8String("ab") == ZynUtf8String(std::string("ab")));
    // The lead byte C3 is above 7A, the byte of z, so é sorts after z by bytes even though this is
    // UTF-8 text.
    EXPECT_FALSE(ZynUtf8String("\xC3\xA9") < ZynUtf8String("z"));
}

}  // namespace
