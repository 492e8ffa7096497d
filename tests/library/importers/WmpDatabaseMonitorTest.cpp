/*
 * Checks WmpDatabaseMonitor, which watches one folder on a thread of its own and sets a flag when
 * one of the two library files there changes; TestAndClearChanged reads the flag and resets it.
 * Monitor starts the thread, IsMonitoring tells whether it runs, and Terminate ends and joins it.
 * Notifications arrive asynchronously, so tests wait on the monitor's log lines or poll the flag
 * instead of checking right after a file operation. They also compare open descriptors and threads
 * with earlier counts to see that nothing is left behind.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "MonitorTestSupport.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/importers/WmpDatabaseMonitor.h"

using monitortest::WaitUntil;
using testsupport::ScratchFolder;

namespace {

namespace fs = std::filesystem;

ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

void WriteFile(const std::string& path, const std::string& content = "<rhythmdb/>") {
    std::ofstream(path, std::ios::trunc) << content;
}

class WmpDatabaseMonitorTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override { fs::create_directories(folder); }

    // Writes a file of another name in the folder and waits until the watching thread has logged
    // it: everything done before it has been seen by then.
    void Settle(WmpDatabaseMonitor&) {
        // The counter makes every sentinel name new, so a log line left by an earlier sentinel
        // cannot end the wait.
        const std::string name = "sentinel-" + std::to_string(++sentinels);
        WriteFile(folder + "/" + name);
        ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("File Notification for " + name + ", Action") > 0; }))
            << log.Dump();
    }

    ScratchFolder scratch;
    std::string folder = scratch / "rhythmbox";
    int sentinels = 0;
};

// Only rhythmdb.xml and playlists.xml directly in the folder set the flag, whether written in
// place or replaced by a rename. Similar names, files in a subfolder, a folder carrying a library
// name, and plain reading do not set it.
TEST_F(WmpDatabaseMonitorTest, OnlyTheLibraryFilesOfTheFolderCount) {
    const struct {
        const char* what;
        std::function<void(const std::string& folder)> change;
        bool counts;
    } cases[] = {
        {"rhythmdb.xml written in place", [](const std::string& f) { WriteFile(f + "/rhythmdb.xml"); }, true},
        {"playlists.xml replaced by renaming a new file onto it",
         [](const std::string& f) {
             WriteFile(f + "/playlists.xml");
             WriteFile(f + "/playlists.xml.new", "<rhythmdb-playlists/>");
             fs::rename(f + "/playlists.xml.new", f + "/playlists.xml");
         },
         true},
        {"another name", [](const std::string& f) { WriteFile(f + "/rhythmdb.xml.tmp"); }, false},
        {"a name that only begins alike", [](const std::string& f) { WriteFile(f + "/rhythmdb.xmlx"); }, false},
        {"a library name in a subfolder",
         [](const std::string& f) {
             fs::create_directories(f + "/sub");
             WriteFile(f + "/sub/rhythmdb.xml");
         },
         false},
        {"a library name made a folder", [](const std::string& f) { fs::create_directories(f + "/playlists.xml"); },
         false},
        {"the library file read only", [](const std::string& f) { std::ifstream(f + "/rhythmdb.xml").get(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh folder, and the library file is written before the monitor
        // starts, so that write is not reported.
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteFile(folder + "/rhythmdb.xml");
        WmpDatabaseMonitor monitor(PathOf(folder));
        monitor.Monitor();
        ASSERT_TRUE(monitor.IsMonitoring());
        c.change(folder);
        Settle(monitor);
        // The sentinel write must not set the flag either, or every false case would fail here;
        // the second call shows that reading the flag clears it.
        EXPECT_EQ(monitor.TestAndClearChanged(), c.counts);
        EXPECT_FALSE(monitor.TestAndClearChanged());
    }
}

TEST_F(WmpDatabaseMonitorTest, TwoChangesGiveOneTrueThenFalse) {
    WmpDatabaseMonitor monitor(PathOf(folder));
    monitor.Monitor();
    WriteFile(folder + "/rhythmdb.xml");
    WriteFile(folder + "/playlists.xml");
    Settle(monitor);
    EXPECT_TRUE(monitor.TestAndClearChanged());
    EXPECT_FALSE(monitor.TestAndClearChanged());

    // The flag outlives the thread.
    WriteFile(folder + "/rhythmdb.xml");
    Settle(monitor);
    monitor.Terminate();
    EXPECT_FALSE(monitor.IsMonitoring());
    EXPECT_TRUE(monitor.TestAndClearChanged());
}

TEST_F(WmpDatabaseMonitorTest, MissingFolderNeverReportsAndNeverFails) {
    const size_t descriptors = monitortest::OpenDescriptors();
    {
        // Monitor on a folder that does not exist starts no thread and logs nothing at warning
        // level or above. It leaves no descriptor open once the monitor is destroyed at the end of
        // this block.
        WmpDatabaseMonitor monitor(PathOf(scratch / "absent"));
        monitor.Monitor();
        EXPECT_FALSE(monitor.IsMonitoring());
        EXPECT_FALSE(monitor.TestAndClearChanged());
        monitor.Terminate();
        EXPECT_FALSE(monitor.TestAndClearChanged());
    }
    for (const auto& line : log.Lines()) {
        EXPECT_LT(line.level, TRACE_WARNING) << line.message;
    }
    EXPECT_EQ(monitortest::OpenDescriptors(), descriptors);
}

// The default folder is the player's folder in the user's data folder.
TEST_F(WmpDatabaseMonitorTest, DefaultFolderFollowsTheDataFolder) {
    testsupport::ScopedEnvironment environment;
    // XDG_DATA_HOME points at the scratch folder, whose rhythmbox subfolder SetUp created, so a
    // default-built monitor watches that same folder.
    environment.Set("XDG_DATA_HOME", scratch.Path());
    EXPECT_EQ(ZynUtf8String(WmpDatabaseMonitor::DefaultFolder()).str(), folder);

    WmpDatabaseMonitor monitor;
    monitor.Monitor();
    ASSERT_TRUE(monitor.IsMonitoring());
    WriteFile(folder + "/rhythmdb.xml");
    EXPECT_TRUE(WaitUntil([&] { return monitor.TestAndClearChanged(); }));
}

// The folder going away ends the thread by itself; Terminate still joins it cleanly.
TEST_F(WmpDatabaseMonitorTest, FolderRemovedWhileWatchingEndsTheThread) {
    WmpDatabaseMonitor monitor(PathOf(folder));
    monitor.Monitor();
    ASSERT_TRUE(monitor.IsMonitoring());
    fs::remove_all(folder);
    EXPECT_TRUE(WaitUntil([&] { return !monitor.IsMonitoring(); }));
    monitor.Terminate();
}

// Terminate right after Monitor, or while the thread waits, returns and leaves no thread and no
// descriptor behind.
TEST_F(WmpDatabaseMonitorTest, TerminateAlwaysJoinsAndClosesEverything) {
    const size_t descriptors = monitortest::OpenDescriptors();
    const size_t threads = monitortest::Threads();
    // Even rounds terminate at once, possibly before the thread has begun to wait. Odd rounds
    // first wait for a notification, so the thread is surely inside its wait.
    for (int round = 0; round < 200; ++round) {
        WmpDatabaseMonitor monitor(PathOf(folder));
        monitor.Monitor();
        if (round % 2 == 1) {
            WriteFile(folder + "/rhythmdb.xml");
            Settle(monitor);
            log.Clear();
        }
        monitor.Terminate();
        EXPECT_FALSE(monitor.IsMonitoring());
        // Terminate twice, and the destructor after it, do nothing more.
        monitor.Terminate();
    }
    {
        // Destroyed without Terminate, so the destructor has to release the thread and its
        // descriptors on its own.
        WmpDatabaseMonitor dropped(PathOf(folder));
        dropped.Monitor();
    }
    EXPECT_EQ(monitortest::OpenDescriptors(), descriptors);
    // The counts taken before the loop must be reached again after 201 monitors have come and
    // gone.
    EXPECT_TRUE(monitortest::ThreadsBackTo(threads)) << monitortest::Threads() << " threads, " << threads << " before";
}

}  // namespace
