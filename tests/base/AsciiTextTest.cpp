// ASCII-only case: A-Z change, every other byte (digits, signs, UTF-8 sequences) stays.
#include <gtest/gtest.h>

#include <string>

#include "base/AsciiText.h"

namespace {

static_assert(AsciiToLower('A') == 'a' && AsciiToLower('Z') == 'z' && AsciiToLower('@') == '@');
static_assert(AsciiToLower('[') == '[' && AsciiToLower('a') == 'a');

TEST(AsciiTextTest, LowerCasesOnlyAsciiLetters) {
    std::string text = "HTTPS://Example.ORG/\xC3\x84\xC3\xA4-09";
    AsciiLowerInPlace(text);
    EXPECT_EQ("https://example.org/\xC3\x84\xC3\xA4-09", text);
}

TEST(AsciiTextTest, EqualIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } const cases[] = {
        {"M4A ", "m4a ", true}, {"mp42", "MP42", true}, {"en-US", "EN-us", true},
        {"", "", true},         {"mp4", "mp42", false}, {"\xC3\x84", "\xC3\xA4", false},  // no case beyond ASCII
        {"a@", "A`", false},  // the bytes next to A-Z and a-z are no letters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, AsciiEqualIgnoringCase(c.a, c.b)) << c.a << " / " << c.b;
    }
}

}  // namespace
