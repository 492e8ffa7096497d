// The program's leak suppressions (lsan.supp) hide what a third-party library loses, and a block lost
// by our own code is still reported. Only in an address-checker build.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ScratchFolder.h"

namespace {

TEST(LeakSuppressionTest, ALeakOfOurOwnCodeIsStillReported) {
#if !defined(TUNEPOST_PROGRAM_LSAN_SUPPRESSIONS) || !defined(TUNEPOST_LSAN_PROBE)
    GTEST_SKIP() << "only in an address-checker build (make test SANITIZE=address)";
#else
    testsupport::ScratchFolder scratch;
    const std::string output = scratch / "probe.err";
    const std::string command = std::string("LSAN_OPTIONS=suppressions=") + TUNEPOST_PROGRAM_LSAN_SUPPRESSIONS +
                                ":exitcode=23 ASAN_OPTIONS=detect_leaks=1 '" + TUNEPOST_LSAN_PROBE + "' 2>'" + output +
                                "'";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), 23) << report;
    // Ours is reported; libdbus's message is suppressed by the file's entry (an unreadable file
    // would have ended the probe with an error of its own).
    EXPECT_NE(report.find("Direct leak of 4321 byte(s)"), std::string::npos) << report;
    EXPECT_NE(report.find("LoseABlockOfOurOwn"), std::string::npos) << report;
    EXPECT_EQ(report.find("LoseAMessageOfLibdbus"), std::string::npos) << report;
    EXPECT_NE(report.find("Suppressions used:"), std::string::npos) << report;
    EXPECT_NE(report.find("libdbus-1.so.3"), std::string::npos) << report;
#endif
}

}  // namespace
