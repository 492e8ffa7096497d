/*
 * Checks that Sha1Hex gives its digest as lower-case hex text, that ConfigKeyAccepted takes a key
 * only when that digest equals the expected text exactly, and that the built-in digest has a valid
 * shape.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/ConfigKey.h"

namespace {

// Each expected value is 40 lower-case hex characters, so comparing whole strings checks both the
// case and the length of the output.
TEST(ConfigKeyTest, Sha1IsFortyLowerCaseHexDigits) {
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(ConfigKeyTest, OnlyTheKeyWhoseDigestMatchesIsAccepted) {
    const std::string digest = "a9993e364706816aba3e25717850c26c9cd0d89d";
    EXPECT_TRUE(ConfigKeyAccepted("abc", digest));
    EXPECT_FALSE(ConfigKeyAccepted("abd", digest));
    EXPECT_FALSE(ConfigKeyAccepted("", "da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // The expected digest must be in the one form: upper case or a wrong length accepts nothing.
    EXPECT_FALSE(ConfigKeyAccepted("abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"));
    EXPECT_FALSE(ConfigKeyAccepted("abc", digest.substr(0, 39)));
    EXPECT_FALSE(ConfigKeyAccepted("abc", ""));
}

// An empty built-in digest passes. Otherwise it must have the one form ConfigKeyAccepted matches:
// 40 lower-case hex digits.
TEST(ConfigKeyTest, BuiltInDigestIsEmptyOrWellFormed) {
    const std::string_view digest = BuiltInConfigKeyDigest();
    if (!digest.empty()) {
        EXPECT_EQ(digest.size(), 40u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    }
}

}  // namespace
