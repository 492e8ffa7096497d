/*
 * Tests the text forms of the schema enumerations. Each value is written either as a hyphenated
 * name or as its decimal number, and must read back from every text listed for it. Table rows
 * carry type-erased write and read functions, so one loop drives the round trip for all
 * enumerations. Further tests cover rejected input, the 32-bit number limits and the separate
 * boolean converters.
 */
#include "config/SchemaEnumerations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row: an enumeration value, the text it is written as, and the texts that read back to it.
struct TextCase {
    const char* label;
    // Points at Write<E> for the row's enumeration. It takes the value as int, so rows of
    // different enumerations fit in one array.
    std::string (*toText)(int);
    bool (*fromText)(const std::string&, int&);
    int value;
    std::string written;
    std::vector<std::string> readable;
};

template <typename E>
std::string Write(int value) {
    return EnumToText(static_cast<E>(value));
}

template <typename E>
bool Read(const std::string& text, int& value) {
    // Seeds the result with a value no row expects. A call that returns true without writing the
    // result then shows up as a mismatch.
    E parsed = static_cast<E>(-12345);
    if (!EnumFromText(text, parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

// Expands to the first three TextCase fields: the enumeration name as a string, then its Write and
// Read instantiations.
#define ENUM_IO(E) #E, &Write < E>, &Read < E>

// Most named values write their name and also read back from their number, e.g. FILETYPE-MP3 from
// "16". Some XFileUsage values are written as numbers yet still read by name. Values with no name,
// such as 111, 10 or -7, write and read as plain decimal text.
const TextCase kCases[] = {
    {ENUM_IO(XFileType), FILETYPE_INVALID, "FILETYPE-INVALID", {"FILETYPE-INVALID", "-1"}},
    {ENUM_IO(XFileType), FILETYPE_UNKNOWN, "FILETYPE-UNKNOWN", {"FILETYPE-UNKNOWN", "0"}},
    {ENUM_IO(XFileType), FILETYPE_MP3, "FILETYPE-MP3", {"FILETYPE-MP3", "16"}},
    {ENUM_IO(XFileType), FILETYPE_OGGVORBIS, "FILETYPE-OGGVORBIS", {"FILETYPE-OGGVORBIS"}},
    {ENUM_IO(XFileType), FILETYPE_CUT, "FILETYPE-CUT", {"FILETYPE-CUT"}},
    {ENUM_IO(XFileType), 111, "111", {"111"}},  // the gap among the image kinds
    {ENUM_IO(XFileType), FILETYPE_WBMP, "FILETYPE-WBMP", {"FILETYPE-WBMP", "112"}},
    {ENUM_IO(XFileType), FILETYPE_MPEGTS, "FILETYPE-MPEGTS", {"FILETYPE-MPEGTS"}},
    {ENUM_IO(XFileUsage), XFILE_USAGE_NONE, "XFILE-USAGE-NONE", {"XFILE-USAGE-NONE", "0"}},
    {ENUM_IO(XFileUsage),
     XFILE_USAGE_SMALL_ALBUM_ART_FOR_DIRECTORY_CONTENT,
     "XFILE-USAGE-SMALL-ALBUM-ART-FOR-DIRECTORY-CONTENT",
     {"XFILE-USAGE-SMALL-ALBUM-ART-FOR-DIRECTORY-CONTENT"}},
    {ENUM_IO(XFileUsage), XFILE_USAGE_ID3_ALBUM_ART, "2", {"2", "XFILE-USAGE-ID3-ALBUM-ART"}},
    {ENUM_IO(XFileUsage), XFILE_USAGE_FLAC_ALBUM_ART, "7", {"7", "XFILE-USAGE-FLAC-ALBUM-ART"}},
    {ENUM_IO(XFileUsage), XFILE_USAGE_UPDATED_DB_REVISION, "9", {"9", "XFILE-USAGE-UPDATED-DB-REVISION"}},
    {ENUM_IO(XFileUsage), XFILE_USAGE_DOWNLOAD_ALBUM_ART, "4096", {"4096", "XFILE-USAGE-DOWNLOAD-ALBUM-ART"}},
    {ENUM_IO(XFileUsage), 10, "10", {"10"}},
    {ENUM_IO(XFileTranscoding),
     XFILE_TRANSCODING_EXPECTED,
     "XFILE-TRANSCODING-EXPECTED",
     {"XFILE-TRANSCODING-EXPECTED", "10"}},
    {ENUM_IO(XFileTranscoding), 1, "1", {"1"}},
    {ENUM_IO(XFileStoreFileType), XFILE_STORE_PROMO_FILE, "XFILE-STORE-PROMO-FILE", {"XFILE-STORE-PROMO-FILE"}},
    {ENUM_IO(XFileUploadStatus), XFILE_NO_SERVERID, "XFILE-NO-SERVERID", {"XFILE-NO-SERVERID"}},
    {ENUM_IO(XFileUploadStatus),
     XFILE_REJECT_STORE_TRACK_BY_LABEL,
     "XFILE-REJECT-STORE-TRACK-BY-LABEL",
     {"XFILE-REJECT-STORE-TRACK-BY-LABEL", "14"}},
    {ENUM_IO(XFileUploadStatus), 15, "15", {"15"}},
    {ENUM_IO(XFileErrorReason),
     XFILE_ERROR_UNSUPPORTED_ALAC_TYPE,
     "XFILE-ERROR-UNSUPPORTED-ALAC-TYPE",
     {"XFILE-ERROR-UNSUPPORTED-ALAC-TYPE"}},
    {ENUM_IO(XPhotoImageSize), XPHOTO_MAX_IMAGE_SIZE, "XPHOTO-MAX-IMAGE-SIZE", {"XPHOTO-MAX-IMAGE-SIZE", "3"}},
    {ENUM_IO(XPhotoImageSize), -7, "-7", {"-7"}},
};

TEST(SchemaEnumerationsTest, ValuesAndTextsGoBothWays) {
    for (const TextCase& c : kCases) {
        // Names the enumeration and value in any failure reported inside this iteration.
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.value));
        EXPECT_EQ(c.written, c.toText(c.value));
        for (const std::string& text : c.readable) {
            int value = 0;
            EXPECT_TRUE(c.fromText(text, value)) << text;
            EXPECT_EQ(c.value, value) << text;
        }
    }
}

TEST(SchemaEnumerationsTest, InvalidTextsFailAndLeaveTheValue) {
    // Underscored names are no text forms; names of another enumeration are not accepted either.
    const char* kBad[] = {"FILETYPE_MP3", "filetype-mp3", "",    "-",          "16 ",         " 16",
                          "1x",           "0x10",         "+16", "4294967296", "-2147483649", "XFILE-TO-UPLOAD"};
    for (const char* text : kBad) {
        // Each rejected text must leave the variable as FILETYPE_WAV. The list covers underscores,
        // lower case, empty text, a lone sign, surrounding spaces, trailing letters, hex and plus
        // prefixes, and numbers one past either end of the 32-bit range.
        XFileType type = FILETYPE_WAV;
        EXPECT_FALSE(EnumFromText(text, type)) << text;
        EXPECT_EQ(FILETYPE_WAV, type) << text;
    }
    // XFileUsage also refuses its names in underscore form, again without touching the value.
    XFileUsage usage = XFILE_USAGE_NONE;
    EXPECT_FALSE(EnumFromText("XFILE_USAGE_ID3_ALBUM_ART", usage));
    EXPECT_EQ(XFILE_USAGE_NONE, usage);
}

TEST(SchemaEnumerationsTest, NumbersAtThe32BitLimitsAreAccepted) {
    XFileUploadStatus status = XFILE_TO_UPLOAD;
    // Both extremes of a signed 32-bit int are accepted and written back as plain decimal,
    // although no enumerator has these values.
    ASSERT_TRUE(EnumFromText("2147483647", status));
    EXPECT_EQ(2147483647, status);
    EXPECT_EQ("2147483647", EnumToText(status));
    ASSERT_TRUE(EnumFromText("-2147483648", status));
    EXPECT_EQ("-2147483648", EnumToText(status));
}

TEST(SchemaEnumerationsTest, Booleans) {
    EXPECT_EQ("true", BooleanToText(true));
    EXPECT_EQ("false", BooleanToText(false));
    const struct {
        const char* text;
        bool value;
    } kReadable[] = {{"true", true}, {"false", false}, {"1", true},    {"0", false},
                     {"7", true},    {"-1", true},     {"000", false}, {"99999999999999999999", true}};
    // Any decimal number other than zero reads as true, including "-1" and a number far past 64
    // bits. "000" is zero and so reads as false. Each value is seeded with the opposite of the
    // expected result, so a read that writes nothing fails the check.
    for (const auto& c : kReadable) {
        bool value = !c.value;
        EXPECT_TRUE(BooleanFromText(c.text, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
    // Upper case, other words, a decimal point and leading spaces are refused, and a refused text
    // leaves the value as it was.
    for (const char* text : {"TRUE", "yes", "", "-", "1.0", " true"}) {
        bool value = true;
        EXPECT_FALSE(BooleanFromText(text, value)) << text;
        EXPECT_TRUE(value) << text;
    }
}

}  // namespace
