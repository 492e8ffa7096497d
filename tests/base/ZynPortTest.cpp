/*
 * Exercises the platform file layer against a fresh temporary folder for each test. It covers
 * opening files by mode index and type, refusals and the errno they set, stat and file-info
 * queries, directory creation, and conversion between UTF-16 file paths and the UTF-8 names the OS
 * sees. The fixture makes the folder with mkdtemp in SetUp and removes it recursively in TearDown.
 * Its helpers write, read and list entries with plain POSIX calls, so results are checked apart
 * from the code under test. Paths whose units cannot become an OS name fail with EILSEQ or EINVAL,
 * and OS names that are not valid UTF-8 are refused on the way back. A last test checks the
 * millisecond wall clock.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "TextTestHelpers.h"
#include "base/FileTimes.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"
#include "base/ZynPort.h"

using texttest::HexBytes;
using texttest::Path;

namespace {

// A fresh temporary folder per test, removed with everything in it afterwards.
class PortTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing six X's in place, which is why the string's buffer is
        // passed as writable data.
        std::string pattern = ::testing::TempDir() + "zynport.XXXXXX";
        // If this fails, _root stays empty, so TearDown's lstat fails and nothing is removed.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _root = pattern;
    }
    // Removes whatever the test left, links and FIFOs included.
    void TearDown() override { RemoveTree(_root); }

    // The OS name of an entry of the folder.
    std::string Native(const std::string& name) const { return _root + "/" + name; }
    // The path of an entry of the folder; the name is UTF-8.
    ZynFilePath At(const std::string& name) const { return Path(Native(name).c_str()); }
    // The path of an entry whose name is given as UTF-16.
    ZynFilePath At16(const std::u16string& name) const {
        // Appending UTF-16 units keeps lone surrogates or a zero unit that UTF-8 text could not
        // carry, so the refusal cases can build such paths.
        ZynFilePath path = Path(_root.c_str());
        path.AppendPath(ZynUtf16String(name));
        return path;
    }

    void WriteFile(const std::string& osName, const std::string& content) const {
        // Set-up files are written with open and write instead of the port layer, so they do not
        // depend on the code under test.
        const int fd = open(osName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << osName;
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    std::string ReadFile(const std::string& osName) const {
        std::string content;
        FILE* f = std::fopen(osName.c_str(), "rb");
        // A missing file reads as "<missing>", which no expected result equals.
        if (f == nullptr)
            return "<missing>";
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            content.append(buffer, n);
        std::fclose(f);
        return content;
    }
    // The folder's entry names, sorted by the set and without "." and "..". Used to show what was
    // created and that refused opens created nothing.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        DIR* dir = opendir(_root.c_str());
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(dir);
        return names;
    }

    std::string _root;

private:
    // Works depth first. Names are collected and the listing closed before recursing, so no
    // directory stream stays open while its entries go. lstat keeps links from being followed out
    // of the folder.
    static void RemoveTree(const std::string& osName) {
        struct stat st;
        if (lstat(osName.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            if (DIR* dir = opendir(osName.c_str())) {
                std::vector<std::string> names;
                while (dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..")
                        names.push_back(name);
                }
                closedir(dir);
                for (const auto& name : names)
                    RemoveTree(osName + "/" + name);
            }
            rmdir(osName.c_str());
        } else {
            unlink(osName.c_str());
        }
    }
};

TEST_F(PortTest, FopenModeTable) {
    // Each mode, shown by what writing "X" into a file holding "abc" leaves behind.
    const struct {
        int index;
        int type;
        const char* result;
    } cases[] = {
        {0, ZYN_FILE_BINARY, "abc"}, {1, ZYN_FILE_BINARY, "X"},   {2, ZYN_FILE_BINARY, "abcX"},
        {3, ZYN_FILE_BINARY, "Xbc"}, {4, ZYN_FILE_BINARY, "X"},   {5, ZYN_FILE_BINARY, "abcX"},
        {0, ZYN_FILE_TEXT, "abc"},   {1, ZYN_FILE_TEXT, "X"},     {2, ZYN_FILE_TEXT, "abcX"},
        {3, ZYN_FILE_TEXT, "Xbc"},   {4, ZYN_FILE_TEXT, "X"},     {5, ZYN_FILE_TEXT, "abcX"},
        {7, ZYN_FILE_TEXT, "X"},     {6, ZYN_FILE_BINARY, "abc"}, {11, ZYN_FILE_BINARY, "abcX"},
    };
    // Each case rewrites "abc" first, so results do not carry over. Indexes 0 and 6 leave "abc"
    // because the write is lost on a read-only stream. Indexes 1, 4 and 7 truncate to "X", 3
    // overwrites the first byte, and 2, 5 and 11 append.
    for (const auto& c : cases) {
        WriteFile(Native("mode"), "abc");
        // Binary and text types give the same bytes here, as POSIX fopen makes no difference
        // between them.
        FILE* f = _Port_fopen(At("mode"), c.index, c.type);
        ASSERT_NE(f, nullptr) << c.index << "/" << c.type;
        std::fputs("X", f);
        std::fclose(f);
        EXPECT_EQ(ReadFile(Native("mode")), c.result) << c.index << "/" << c.type;
    }
}

TEST_F(PortTest, FopenRefusals) {
    const struct {
        const char* name;
        ZynFilePath path;
        int index;
        int type;
        // The errno each refusal must leave. A type other than binary or text gives ENOENT, a
        // negative index EINVAL, a folder EISDIR and a device ENXIO. Units that cannot become
        // UTF-8 give EILSEQ, and a zero unit gives EINVAL.
        int error;
    } cases[] = {
        {"type 3", At("x"), 1, 3, ENOENT},
        {"type 0", At("x"), 1, 0, ENOENT},
        {"negative index", At("x"), -1, ZYN_FILE_BINARY, EINVAL},
        {"missing file", At("missing"), ZYN_FOPEN_READ, ZYN_FILE_BINARY, ENOENT},
        {"folder for reading", Path(_root.c_str()), ZYN_FOPEN_READ, ZYN_FILE_BINARY, EISDIR},
        {"folder for reading as text", Path(_root.c_str()), ZYN_FOPEN_READ, ZYN_FILE_TEXT, EISDIR},
        {"folder for writing", Path(_root.c_str()), ZYN_FOPEN_WRITE, ZYN_FILE_BINARY, EISDIR},
        {"folder for update", Path(_root.c_str()), ZYN_FOPEN_READ_UPDATE, ZYN_FILE_BINARY, EISDIR},
        {"device for reading", Path("/dev/null"), ZYN_FOPEN_READ, ZYN_FILE_BINARY, ENXIO},
        {"unpaired surrogate", At16(u"bad\xD800.mp3"), ZYN_FOPEN_WRITE, ZYN_FILE_BINARY, EILSEQ},
        {"zero unit inside", At16(std::u16string(u"a\0b", 3)), ZYN_FOPEN_WRITE, ZYN_FILE_BINARY, EINVAL},
    };
    for (const auto& c : cases) {
        // errno is cleared first, so each check sees what this call set and not a leftover value.
        errno = 0;
        EXPECT_EQ(_Port_fopen(c.path, c.index, c.type), nullptr) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
    errno = 0;
    // A null unit pointer is refused like a missing file.
    EXPECT_EQ(_Port_fopen(static_cast<const char16_t*>(nullptr), 0, ZYN_FILE_BINARY), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Nothing was created by the refused opens.
    EXPECT_TRUE(Entries().empty());

    // A FIFO without a writer: a plain open for reading would wait for one for good. Each open is
    // tried in a child first, so that one that blocks fails the test rather than hanging it.
    ASSERT_EQ(mkfifo(Native("fifo").c_str(), 0600), 0);
    for (const int type : {ZYN_FILE_BINARY, ZYN_FILE_TEXT}) {
        for (const int index : {ZYN_FOPEN_READ, ZYN_FOPEN_READ_UPDATE}) {
            SCOPED_TRACE(std::to_string(index) + "/" + std::to_string(type));
            const int childError = childtest::RunInChild([&] {
                errno = 0;
                FILE* f = _Port_fopen(At("fifo"), index, type);
                return f == nullptr ? errno : 0;
            });
            // The FIFO is refused with ENXIO, the same code as the device above, for both read
            // modes and both types.
            ASSERT_EQ(childError, ENXIO);
            errno = 0;
            EXPECT_EQ(_Port_fopen(At("fifo"), index, type), nullptr);
            EXPECT_EQ(errno, ENXIO);
        }
    }
    // The FIFO made by the test is the only entry, so none of the refused opens created a file.
    EXPECT_EQ(Entries(), std::set<std::string>{"fifo"});
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();  // refusals are not logged here
}

TEST_F(PortTest, FopenByUnits) {
    const ZynFilePath path = At("units.txt");
    // The path's raw UTF-16 units open the same file as the path object, and the text type writes
    // "line\n" unchanged.
    FILE* f = _Port_fopen(path.units(), ZYN_FOPEN_WRITE, ZYN_FILE_TEXT);
    ASSERT_NE(f, nullptr);
    std::fputs("line\n", f);
    std::fclose(f);
    EXPECT_EQ(ReadFile(Native("units.txt")), "line\n");
}

TEST_F(PortTest, FileStat) {
    WriteFile(Native("five"), "12345");
    struct stat st;
    EXPECT_EQ(_Port_FileStat(At("five"), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(_Port_FileStat(Path(_root.c_str()), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(_Port_FileStat(At("five").units(), &st), 0);

    // A missing file, a path without OS name and the empty path fail without a log line.
    EXPECT_EQ(_Port_FileStat(At("missing"), &st), -1);
    // A lone low surrogate has no OS name, and the call fails like a missing file, without
    // logging.
    EXPECT_EQ(_Port_FileStat(At16(u"\xDC00"), &st), -1);
    EXPECT_EQ(_Port_FileStat(ZynFilePath(), &st), -1);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();

    // Only null arguments log, one ERROR line per call, hence the count of two.
    EXPECT_EQ(_Port_FileStat(At("five"), nullptr), -1);
    EXPECT_EQ(_Port_FileStat(static_cast<const char16_t*>(nullptr), &st), -1);
    EXPECT_EQ(log.Count(TRACE_ERROR, "Invalid arguments calling filestat"), 2u) << log.Dump();
}

TEST_F(PortTest, GetFileInfo) {
    WriteFile(Native("old.mp3"), "0123456789");
    const struct timespec times[2] = {{10, 0}, {10, 0}};  // 1970-01-01 00:00:10 UTC
    // Flags of 0 follow links and set both access and modification times to 10 seconds, so the
    // expected modification time is exact.
    ASSERT_EQ(utimensat(AT_FDCWD, Native("old.mp3").c_str(), times, 0), 0);

    int64_t created = -1, modified = -1, size = -1;
    // Times come back in seconds and the size in bytes.
    ASSERT_EQ(_Port_GetFileInfo(At("old.mp3"), &created, &modified, &size), 0);
    EXPECT_EQ(modified, 10);
    EXPECT_EQ(size, 10);
    ZynFileTimes direct;
    ASSERT_EQ(ReadFileTimes(Native("old.mp3").c_str(), direct), 0);
    // Whether the file system records a birth time decides the created value, so the test reads it
    // directly through ReadFileTimes and compares the two.
    if (direct.createdIsBirthTime) {
        EXPECT_GT(created, 10);  // the birth time is when the test wrote the file
    } else {
        EXPECT_EQ(created, 10);  // no birth time here: the modification time stands in
    }
    EXPECT_EQ(created, direct.created);

    // Any of the three outputs may be null, and the units overload gives the same result.
    EXPECT_EQ(_Port_GetFileInfo(At("old.mp3").units(), nullptr, &modified, nullptr), 0);
    EXPECT_EQ(_Port_GetFileInfo(At("old.mp3"), nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();

    const std::string folder = _root;
    // A folder is refused and logged once per call, even when every output is null.
    EXPECT_EQ(_Port_GetFileInfo(Path(_root.c_str()), &created, &modified, &size), -1);
    EXPECT_EQ(_Port_GetFileInfo(Path(_root.c_str()), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(log.Count(TRACE_ERROR, "Could not CreateFile " + folder + " with error 21"), 2u) << log.Dump();

    log.Clear();
    EXPECT_EQ(_Port_GetFileInfo(At("missing"), &created, nullptr, nullptr), -1);
    // A missing file is logged with the OS error number as well.
    EXPECT_EQ(log.Count(TRACE_ERROR, "Could not CreateFile " + Native("missing") + " with error 2"), 1u) << log.Dump();

    log.Clear();
    // A name with no OS form still logs one line, with the bad unit shown as U+FFFD. AsciiShape
    // makes the comparison hold whatever the locale does to non-ASCII bytes.
    EXPECT_EQ(_Port_GetFileInfo(At16(u"x\xD800"), &created, nullptr, nullptr), -1);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(texttest::AsciiShape(log.Lines()[0].message),
              texttest::AsciiShape("Could not CreateFile " + Native("x\xEF\xBF\xBD") + " with error 84"));

    log.Clear();
    // A zero unit inside the name is also shown as U+FFFD, so the logged name is not cut at the
    // zero.
    EXPECT_EQ(_Port_GetFileInfo(At16(std::u16string(u"a\0b", 3)), &created, nullptr, nullptr), -1);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(texttest::AsciiShape(log.Lines()[0].message), texttest::AsciiShape("Could not CreateFile " +
                                                                                 Native("a\xEF\xBF\xBD"
                                                                                        "b") +
                                                                                 " with error 22"));
}

TEST_F(PortTest, FileTimesOfLinkAndFolder) {
    WriteFile(Native("target"), "abc");
    // The link target is relative to the link's own folder, so it resolves wherever _root is.
    ASSERT_EQ(symlink("target", Native("link").c_str()), 0);
    ZynFileTimes times;
    // ReadFileTimes follows the link and reports the target, a regular file of three bytes.
    ASSERT_EQ(ReadFileTimes(Native("link").c_str(), times), 0);
    EXPECT_TRUE(times.isRegularFile);
    EXPECT_EQ(times.size, 3);

    const int dirFd = open(_root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    // With false as the last argument the link itself is examined, and it is not a regular file.
    ASSERT_EQ(ReadFileTimesAt(dirFd, "link", times, false), 0);
    EXPECT_FALSE(times.isRegularFile);
    ASSERT_EQ(ReadFileTimesAt(dirFd, "target", times), 0);
    EXPECT_TRUE(times.isRegularFile);
    // A missing entry is reported by returning the errno, not -1.
    EXPECT_EQ(ReadFileTimesAt(dirFd, "missing", times), ENOENT);
    // The descriptor of the folder itself reports a directory.
    ASSERT_EQ(ReadFileTimesOfFd(dirFd, times), 0);
    EXPECT_TRUE(times.isDirectory);
    close(dirFd);
}

TEST_F(PortTest, CreateDirectories) {
    WriteFile(Native("file"), "x");
    const struct {
        const char* name;
        ZynFilePath path;
        // 0 on success or when the folder already exists, and -1 otherwise.
        int result;
    } cases[] = {
        {"with missing parents", At("a/b/c"), 0},
        {"existing folder", At("a/b"), 0},
        {"trailing separator", At("d/e/"), 0},
        {"multi-byte names", At("caf\xC3\xA9/\xE6\x97\xA5"), 0},
        {"the root", Path("/"), 0},
        {"a file in the way", At("file/sub"), -1},
        {"names an existing file", At("file"), -1},
        {"no OS name", At16(u"\xD800/x"), -1},
        {"empty", ZynFilePath(), -1},
    };
    for (const auto& c : cases) {
        // Cases run in order, so "existing folder" relies on "with missing parents" having made
        // a/b.
        EXPECT_EQ(ZynPathUtils::CreateDirectories(c.path), c.result) << c.name;
    }
    struct stat st;
    ASSERT_EQ(stat(Native("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat(Native("caf\xC3\xA9/\xE6\x97\xA5").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the top folders made by the successful cases and the set-up file remain, so the failed
    // cases created nothing.
    EXPECT_EQ(Entries(), (std::set<std::string>{"a", "caf\xC3\xA9", "d", "file"}));
}

TEST_F(PortTest, NameWithNewline) {
    // A newline is an ordinary byte in a POSIX name, and open, stat and file info all reach the
    // same file through it.
    const ZynFilePath path = At("line\nbreak.mp3");
    FILE* f = _Port_fopen(path, ZYN_FOPEN_WRITE, ZYN_FILE_BINARY);
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
    EXPECT_EQ(Entries(), (std::set<std::string>{"line\nbreak.mp3"}));
    struct stat st;
    EXPECT_EQ(_Port_FileStat(path, &st), 0);
    int64_t size = 0;
    EXPECT_EQ(_Port_GetFileInfo(path, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 4);
}

TEST_F(PortTest, NamesKeepEveryCharacter) {
    // Control characters and a byte-order mark stay in the OS name; text for the program would
    // show "?" and drop the mark, and so name another file.
    const ZynFilePath path = At16(u"\x0001x\xFEFF.mp3");
    FILE* f = _Port_fopen(path, ZYN_FOPEN_WRITE, ZYN_FILE_BINARY);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(Entries(), (std::set<std::string>{"\x01x\xEF\xBB\xBF.mp3"}));
    // The same units as program text give only "?x": the control character is replaced and the
    // mark is gone.
    EXPECT_EQ(texttest::Utf8(ZynUtf16String(u"\x0001x\xFEFF")), "?x");
}

TEST_F(PortTest, NameThatIsNotUtf8) {
    // FF and FE never occur in valid UTF-8, so ToFilePath refuses that name and leaves the path
    // empty, while the other name converts and can be stat'ed.
    WriteFile(Native("\xFF\xFE.mp3"), "x");
    WriteFile(Native("good.mp3"), "y");
    std::vector<std::string> kept;
    std::vector<std::string> skipped;
    // Each output vector ends up with one name, so the set's ordering does not affect the checks.
    for (const std::string& name : Entries()) {
        ZynFilePath file;
        if (ZynNativePath::ToFilePath(name, file)) {
            ZynFilePath full = Path(_root.c_str());
            full.AppendPath(file);
            struct stat st;
            EXPECT_EQ(_Port_FileStat(full, &st), 0) << name;
            kept.push_back(name);
        } else {
            EXPECT_TRUE(file.isEmpty());
            skipped.push_back(name);
        }
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"good.mp3"}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"\xFF\xFE.mp3"}));
}

TEST(ZynNativePath, Table) {
    const struct {
        const char* name;
        ZynFilePath path;
        std::string bytes;  // hex
        int error;
    } cases[] = {
        {"plain", ZynFilePath(u"/music/a.mp3"), "2F 6D 75 73 69 63 2F 61 2E 6D 70 33", 0},
        {"two, three and four bytes", ZynFilePath(u"\x00E9\x20AC\xD83D\xDE00"), "C3 A9 E2 82 AC F0 9F 98 80", 0},
        {"controls, BOM, noncharacters", ZynFilePath(u"\x0001\x001F\xFEFF\xFFFF"), "01 1F EF BB BF EF BF BF", 0},
        {"empty", ZynFilePath(), "", 0},
        {"lone high surrogate", ZynFilePath(u"a\xD800"), "", EILSEQ},
        {"lone low surrogate",
         ZynFilePath(u"\xDC00"
                     u"a"),
         "", EILSEQ},
        {"zero unit inside", ZynFilePath(std::u16string(u"a\0b", 3)), "", EINVAL},
    };
    for (const auto& c : cases) {
        // The native name is the UTF-8 of the units, with controls, the byte-order mark and
        // noncharacters kept. A lone surrogate gives EILSEQ and a zero unit EINVAL, both with an
        // empty name.
        const ZynNativePath native(c.path);
        EXPECT_EQ(HexBytes(native.str()), c.bytes) << c.name;
        EXPECT_EQ(native.error(), c.error) << c.name;
        EXPECT_EQ(native.ok(), c.error == 0) << c.name;
    }
    // A null unit pointer gives EINVAL.
    EXPECT_EQ(ZynNativePath(static_cast<const char16_t*>(nullptr)).error(), EINVAL);
    EXPECT_EQ(ZynNativePath(u"/x").str(), "/x");

    const struct {
        std::string name;
        bool ok;
        std::u16string path;
    } names[] = {
        {"caf\xC3\xA9", true, u"caf\x00E9"},
        {"\x01\xEF\xBB\xBF", true, u"\x0001\xFEFF"},
        {"\xF0\x9F\x8E\xB5", true, u"\xD83C\xDFB5"},
        {"", true, u""},
        {"\xFF", false, u""},
        {"\xC0\x80", false, u""},      // overlong zero
        {"\xED\xA0\x80", false, u""},  // encoded surrogate
        {"a\xE2\x82", false, u""},     // cut short
        {std::string("a\0b", 3), false, u""},
    };
    for (const auto& n : names) {
        ZynFilePath path(u"previous");
        // The output is preset to "previous", which shows that a refused name leaves it empty
        // instead of untouched.
        EXPECT_EQ(ZynNativePath::ToFilePath(n.name, path), n.ok) << HexBytes(n.name);
        EXPECT_EQ(path.str(), n.path) << HexBytes(n.name);
    }

    // Display turns each lone surrogate into the UTF-8 of U+FFFD, while control characters pass
    // through unchanged.
    EXPECT_EQ(ZynNativePath::Display(ZynFilePath(u"a\xD800"
                                                 u"b")),
              "a\xEF\xBF\xBD"
              "b");
    // A zero unit would end the text early: it shows as U+FFFD like the surrogates around it.
    EXPECT_EQ(ZynNativePath::Display(ZynFilePath(std::u16string(u"/m/a\0b.mp3", 10))),
              "/m/a\xEF\xBF\xBD"
              "b.mp3");
    // A zero unit and a lone low surrogate side by side give two replacement characters, one per
    // unit.
    EXPECT_EQ(ZynNativePath::Display(ZynFilePath(std::u16string(u"\0\xDC00x", 3))), "\xEF\xBF\xBD\xEF\xBF\xBDx");
    EXPECT_EQ(ZynNativePath::Display(ZynFilePath(u"a\x0001")), "a\x01");
}

TEST(PortClock, WallClockMilliseconds) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    // The port clock must fall between two system_clock readings taken around it, so it counts
    // milliseconds from the same epoch.
    const int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t now = _Port_GetCurrentTimeMs();
    const int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
