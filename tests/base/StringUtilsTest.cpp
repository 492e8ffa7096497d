#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "base/StringUtils.h"

using testsupport::LogCaptureTest;

namespace {

// The published lookup3 self-test values (driver5), whose initial values are 0 and 1.
TEST(HashLittleTest, PublishedVectors) {
    const char* fourScore = "Four score and seven years ago";
    EXPECT_EQ(hashlittle("", 0, 0), 0xDEADBEEFu);
    EXPECT_EQ(hashlittle(fourScore, 30, 0), 0x17770551u);
    EXPECT_EQ(hashlittle(fourScore, 30, 1), 0xCD628161u);
}

TEST(HashLittleTest, FixedInitialValue) {
    // Empty input: the start value unmixed.
    EXPECT_EQ(hashlittle("", 0), 0x5FCA5CB4u);
    EXPECT_EQ(hashlittle("abc", 3), 0x43523EE5u);
    EXPECT_EQ(hashlittle("x", 1), hashlittle("x", 1, 0x811C9DC5u));
}

TEST(HashLittleTest, AlignmentAndLengthDoNotMatter) {
    // Every tail length 0..12 after 0, 1 and 2 full blocks, at every alignment.
    alignas(8) char buffer[48];
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (size_t length = 0; length <= 36; ++length) {
        const uint32_t aligned = hashlittle(text.data(), length);
        for (size_t offset = 1; offset < 8; ++offset) {
            std::memcpy(buffer + offset, text.data(), length);
            EXPECT_EQ(hashlittle(buffer + offset, length), aligned) << length << " at " << offset;
        }
    }
    // Every byte of the input counts, the last one of each block included.
    for (size_t length = 1; length <= 36; ++length) {
        std::string changed = text.substr(0, length);
        changed.back() ^= 1;
        EXPECT_NE(hashlittle(changed.data(), length), hashlittle(text.data(), length)) << length;
    }
}

TEST(HashStringTest, SignedDecimalText) {
    EXPECT_EQ(StringUtils::HashString("abc", 3), "1129463525");
    EXPECT_EQ(StringUtils::HashString("", 0), "1607097524");
    // A hash with the top bit set is written as a negative number.
    std::string data;
    for (int i = 0; hashlittle(data.data(), data.size()) < 0x80000000u; ++i) {
        data = "key" + std::to_string(i);
    }
    const std::string text = StringUtils::HashString(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(text, std::to_string(static_cast<int32_t>(hashlittle(data.data(), data.size()))));
    EXPECT_EQ(text[0], '-');
    // A negative length hashes nothing.
    EXPECT_EQ(StringUtils::HashString("abc", -1), "1607097524");
}

TEST(Base64Test, Rfc4648Vectors) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        std::string out;
        Base64Encode(out, c.in, static_cast<unsigned>(std::strlen(c.in)));
        EXPECT_EQ(out, c.out) << '"' << c.in << '"';
    }
}

TEST(Base64Test, BinaryBytesAndAppending) {
    char digest[16];
    for (int i = 0; i < 16; ++i) {
        digest[i] = static_cast<char>(i);
    }
    std::string out = "prefix:";
    Base64Encode(out, digest, 16);
    EXPECT_EQ(out, "prefix:AAECAwQFBgcICQoLDA0ODw==");

    // Bytes with the top bit set (negative as char) use the last characters of the alphabet.
    const char high[] = {'\xFB', '\xFF', '\xBF', '\xFF', '\xFE'};
    out.clear();
    Base64Encode(out, high, sizeof high);
    EXPECT_EQ(out, "+/+///4=");

    // Embedded zero bytes are data, not the end.
    out.clear();
    Base64Encode(out, "\0\0\0\0", 4);
    EXPECT_EQ(out, "AAAAAA==");
}

class TokenizeStringTest : public LogCaptureTest {};

TEST_F(TokenizeStringTest, Pieces) {
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {",a", {"a"}},
        {"abc", {"abc"}},
        {"a,b", {"a", "b"}},
        {",,", {""}},
        {",", {}},
        {"SID=x,LSID=y,Auth=z", {"SID=x", "LSID=y", "Auth=z"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces;
        StringUtils::TokenizeString(pieces, c.text, ',');
        EXPECT_EQ(pieces, c.pieces) << '"' << c.text << '"';
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(TokenizeStringTest, AppendsToTheList) {
    std::vector<std::string> pieces = {"old"};
    StringUtils::TokenizeString(pieces, "SID=1\nAuth=2\n", '\n');
    EXPECT_EQ(pieces, (std::vector<std::string>{"old", "SID=1", "Auth=2"}));
}

TEST_F(TokenizeStringTest, EmptyTextLogsAssertion) {
    std::vector<std::string> pieces;
    StringUtils::TokenizeString(pieces, "", ',');
    StringUtils::TokenizeString(pieces, nullptr, ',');
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(log.AssertionCount("*s"), 2u);
    // A NUL delimiter never matches inside the text and never reads past its end.
    StringUtils::TokenizeString(pieces, "ab", '\0');
    EXPECT_EQ(pieces, (std::vector<std::string>{"ab"}));
}

}  // namespace

TEST(CountOfTest, OneTakesTheSingularEveryOtherCountThePlural) {
    struct Case {
        long long count;
        const char* text;
    };
    const Case cases[] = {{1, "1 second"}, {0, "0 seconds"}, {2, "2 seconds"}, {-1, "-1 seconds"},
                          {11, "11 seconds"}, {21, "21 seconds"}, {4294967297LL, "4294967297 seconds"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, StringUtils::CountOf(c.count, "second", "seconds")) << c.count;
    }
}
