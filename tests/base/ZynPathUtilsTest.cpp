/*
 * Table tests for appending a component to a file path, splitting a path into folder and file
 * name, and sanitizing a file name, plus a check of two threads making their first sanitizer calls
 * at once. A path that failed to convert carries error code 3. Appending keeps such a path failed
 * and ignores such a component, while splitting refuses it and leaves its outputs as they were.
 * Sanitizing turns separators, reserved punctuation, dots and control bytes into underscores and
 * trims outer spaces.
 */
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TextTestHelpers.h"
#include "base/ZynPathUtils.h"

using texttest::Path;
using texttest::RawUtf8;
using texttest::Utf8;

namespace {

// A path that failed to convert (error code 3).
ZynFilePath FailedPath() {
    // The capture keeps the conversion's log line for the bad bytes out of the test output.
    testsupport::LogCapture quiet;
    // ED A0 80 is the UTF-8 form of a UTF-16 surrogate, which UTF-8 does not allow, so the
    // conversion fails.
    return ZynFilePath(ZynUtf16String(RawUtf8("\xED\xA0\x80")));
}

TEST(ZynFilePathAppendPath, Table) {
    const struct {
        const char* name;
        ZynFilePath path;
        ZynUtf16String component;
        std::string result;
        int code;
    } cases[] = {
        {"plain", Path("/a"), ZynUtf16String(u"b"), "/a/b", 0},
        {"root", Path("/"), ZynUtf16String(u"b"), "/b", 0},
        {"path ends in separator", Path("/a/"), ZynUtf16String(u"b"), "/a/b", 0},
        {"relative", Path("a"), ZynUtf16String(u"b/c"), "a/b/c", 0},
        {"empty path becomes the component", ZynFilePath(), ZynUtf16String(u"b"), "b", 0},
        {"empty component changes nothing", Path("/a"), ZynUtf16String(), "/a", 0},
        {"failed component changes nothing", Path("/a"), FailedPath(), "/a", 0},
        {"failed path stays failed", FailedPath(), ZynUtf16String(u"b"), "", 3},
        {"component starting with a separator", Path("/a"), ZynUtf16String(u"/b"), "/a//b", 0},
        {"multi-byte component", Path("/m"), Path("caf\xC3\xA9"), "/m/caf\xC3\xA9", 0},
    };
    for (const auto& c : cases) {
        ZynFilePath path = c.path;
        path.AppendPath(c.component);
        // A component that starts with a separator is appended as it is and gives "/a//b"; only a
        // separator at the end of the path itself is not doubled.
        EXPECT_EQ(Utf8(path), c.result) << c.name;
        EXPECT_EQ(path.errorCode(), c.code) << c.name;
    }

    // Repeated appends never double the separator.
    ZynFilePath built(u"/");
    // A separator is added only when the path does not already end in one, so starting from the
    // root gives a single leading slash.
    built.AppendPath(ZynUtf16String(u"music"));
    built.AppendPath(ZynUtf16String(u"artist"));
    built.AppendPath(ZynUtf16String(u"01 song.mp3"));
    EXPECT_EQ(Utf8(built), "/music/artist/01 song.mp3");
}

TEST(ZynPathUtilsSplitPath, Table) {
    const struct {
        const char* name;
        ZynFilePath path;
        bool ok;
        std::string directory;
        std::string file;
    } cases[] = {
        {"absolute", Path("/a/b.mp3"), true, "/a", "b.mp3"},
        {"file in the root", Path("/b.mp3"), true, "/", "b.mp3"},
        {"the root", Path("/"), true, "/", ""},
        {"relative", Path("a/b/c.mp3"), true, "a/b", "c.mp3"},
        {"no separator", Path("b.mp3"), true, ".", "b.mp3"},
        {"trailing separator", Path("/a/"), true, "/a", ""},
        {"double separator", Path("/a//b"), true, "/a/", "b"},
        {"multi-byte name", Path("/m/\xE2\x82\xAC.mp3"), true, "/m", "\xE2\x82\xAC.mp3"},
        {"empty", ZynFilePath(), false, "untouched", "untouched"},
        {"failed", FailedPath(), false, "untouched", "untouched"},
    };
    for (const auto& c : cases) {
        // Both outputs are preset to "untouched", so the failing cases show that SplitPath writes
        // nothing when it returns false.
        ZynFilePath directory = Path("untouched");
        ZynFilePath file = Path("untouched");
        // The folder is the text before the last separator, "/" when that separator is the first
        // character, and "." when there is none. With "/a//b" only the last separator goes, which
        // leaves "/a/".
        EXPECT_EQ(ZynPathUtils::SplitPath(c.path, &directory, &file), c.ok) << c.name;
        EXPECT_EQ(Utf8(directory), c.directory) << c.name;
        EXPECT_EQ(Utf8(file), c.file) << c.name;
    }

    ZynFilePath file;
    // A null folder pointer is allowed; only the file name is written.
    EXPECT_TRUE(ZynPathUtils::SplitPath(Path("/x/y"), nullptr, &file));
    EXPECT_EQ(Utf8(file), "y");
}

class SanitizeFileNameTest : public testsupport::LogCaptureTest {};

TEST_F(SanitizeFileNameTest, Table) {
    const struct {
        const char* name;
        std::string input;
        std::string output;
        int code;
    } cases[] = {
        {"outer spaces go, inner stay", "  AC/DC: Live. ", "AC_DC_ Live_", 0},
        {"no way up", "../../etc", "______etc", 0},
        {"dots only", "..", "__", 0},
        {"spaces only", "   ", "", 0},
        {"empty", "", "", 0},
        {"every replaced character", "\\/:*?\"<>|+,.;[]", "_______________", 0},
        {"characters that stay", "a-b_c (d) 'e' & f!#$%=@~{}", "a-b_c (d) 'e' & f!#$%=@~{}", 0},
        {"control bytes",
         "a\x01\tb\nc\x1F"
         "d\x7F",
         "a__b_c_d\x7F", 0},
        {"multi-byte text survives", "Bj\xC3\xB6rk \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
         "Bj\xC3\xB6rk \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5", 0},
        {"zero byte ends the text", std::string("ab\0cd", 5), "ab", 0},
        {"spaces before a zero byte go", std::string("ab  \0cd", 7), "ab", 0},
        {"leading tab is not a space", "\tx", "_x", 0},
        {"invalid UTF-8", "a\xFF", "", -1},
    };
    for (const auto& c : cases) {
        // The input is built from the raw bytes, so multi-byte UTF-8 passes through unchanged. A
        // byte sequence that is not valid UTF-8 gives an empty output with error code -1.
        ZynLatin1String input(c.input.data(), static_cast<int>(c.input.size()));
        // The output starts non-empty, so every case shows that it is replaced and not appended
        // to.
        ZynUtf8String output("previous");
        ZynPathUtils::SanitizeFileName(input, output);
        EXPECT_EQ(output.str(), c.output) << c.name;
        EXPECT_EQ(output.errorCode(), c.code) << c.name;
    }
}

TEST(SanitizeFileName, FirstCallsOnTwoThreads) {
    // The latch lets both threads start their first sanitizer call at the same moment, and both
    // must still get ':' replaced.
    std::latch start(2);
    std::string results[2];
    auto work = [&](int i) {
        start.arrive_and_wait();
        ZynUtf8String output;
        ZynPathUtils::SanitizeFileName(ZynUtf8String("a:b"), output);
        results[i] = output.str();
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(results[0], "a_b");
    EXPECT_EQ(results[1], "a_b");
}

}  // namespace
