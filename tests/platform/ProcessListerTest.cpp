/*
 * Checks how ProcProcessLister turns proc-style folders into process names. The static NameOf
 * chooses a name from a cmdline and comm pair. List walks one folder and fills a caller's vector,
 * and ProcessLister::System() lists the live machine. The folder test builds a fake proc tree in a
 * ScratchFolder, so List reads only files the test wrote.
 */
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "platform/ProcessLister.h"

using testsupport::ScratchFolder;

namespace {

// The expected names follow one rule: take the part after the last path separator of the first
// NUL-separated argument, and if that is empty use comm without its newline. For example,
// "/usr/bin/avp.exe\0--quiet\0" gives "avp.exe", not comm's "avp". The backslash case shows '\\'
// also splits.
TEST(ProcessListerTest, NameIsTheLastElementOfTheFirstArgumentElseTheKernelName) {
    struct Case {
        std::string cmdline;
        std::string comm;
        std::string name;
    };
    // Explicit lengths keep the embedded NULs, which a plain literal would cut off: 16 path bytes
    // + 1 + 7 for "--quiet" + 1 = 25. "\0\0" has an empty first argument, so comm decides.
    const Case cases[] = {
        {std::string("/usr/bin/avp.exe\0--quiet\0", 25), "avp\n", "avp.exe"},
        // Run under a Windows compatibility layer: the Windows path of the program.
        {std::string("C:\\Program Files\\Zone Labs\\ZoneAlarm.exe\0", 41), "ZoneAlarm.exe\n", "ZoneAlarm.exe"},
        {std::string("pg2.exe\0", 8), "pg2\n", "pg2.exe"},
        // A kernel thread, or a process that cleared its arguments.
        {"", "kworker/0:1\n", "kworker/0:1"},
        {std::string("\0\0", 2), "fsm32\n", "fsm32"},
        {"/opt/bin/", "bin\n", "bin"},
    };
    for (const Case& c : cases) {
        // Streaming comm names the failing case, since cmdline may be unprintable.
        EXPECT_EQ(c.name, ProcProcessLister::NameOf(c.cmdline, c.comm)) << c.comm;
    }
}

TEST(ProcessListerTest, ListsTheNumericEntriesOfAProcFolder) {
    ScratchFolder proc;
    // Binary streams write the NULs and newline unchanged. An ASSERT here returns only from the
    // lambda, not from the test.
    auto process = [&](const std::string& pid, const std::string& cmdline, const std::string& comm) {
        ASSERT_EQ(0, mkdir((proc / pid).c_str(), 0755));
        std::ofstream(proc / pid + "/cmdline", std::ios::binary) << cmdline;
        std::ofstream(proc / pid + "/comm", std::ios::binary) << comm;
    };
    process("12", std::string("/usr/bin/cfp.exe\0-x\0", 20), "cfp.exe\n");
    process("345", "", "kthreadd\n");
    // "self" has valid files but is not numeric, so it must be skipped.
    process("self", std::string("/bin/other\0", 11), "other\n");  // not a process entry
    // A numeric folder without cmdline or comm must be skipped without failing the whole listing.
    ASSERT_EQ(0, mkdir((proc / "678").c_str(), 0755));            // ended while listed: no files
    std::ofstream(proc / "uptime") << "1.0 2.0\n";

    ProcProcessLister lister(proc.Path());
    // The "stale" entry checks that List replaces the vector's contents rather than appending.
    std::vector<std::string> names{"stale"};
    ASSERT_EQ(0, lister.List(names));
    // Sorting first because directory order is unspecified.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"cfp.exe", "kthreadd"}), names);
}

TEST(ProcessListerTest, AnUnreadableFolderGivesItsErrorAndNoNames) {
    ScratchFolder scratch;
    // List on a missing folder must return that errno (ENOENT) and leave names empty, even though
    // it held "stale".
    ProcProcessLister lister(scratch / "missing");
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(ENOENT, lister.List(names));
    EXPECT_TRUE(names.empty());
}

TEST(ProcessListerTest, TheSystemListFindsThisTestProgram) {
    char self[4096];
    // readlink does not NUL-terminate, so the returned length builds the string; one byte is kept
    // spare.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string path(self, static_cast<size_t>(length));
    const std::string ownName = path.substr(path.rfind('/') + 1);

    std::vector<std::string> names;
    ASSERT_EQ(0, ProcessLister::System().List(names));
    EXPECT_NE(std::find(names.begin(), names.end(), ownName), names.end()) << ownName;
}

}  // namespace
