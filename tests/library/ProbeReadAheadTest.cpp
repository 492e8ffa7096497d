#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/ProbeReadAhead.h"

namespace {

// A probe whose first bytes are `text`, and back.
FileProbe WithHead(const std::string& text) {
    FileProbe probe;
    probe.headSize = text.copy(reinterpret_cast<char*>(probe.head.data()), probe.head.size());
    return probe;
}
std::string HeadOf(const FileProbe& probe) {
    return std::string(reinterpret_cast<const char*>(probe.head.data()), probe.headSize);
}

std::vector<ProbeReadAhead::Request> Files(int count) {
    std::vector<ProbeReadAhead::Request> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({"f" + std::to_string(i), i % 2 == 0});
    }
    return files;
}

// The results come in the order the files were given, each with what its own probe found, across
// folders and with the thread held up by a full queue many times over.
TEST(ProbeReadAheadTest, ResultsKeepTheOrderGivenAcrossFolders) {
    std::atomic<int> lastFolder{-1};
    ProbeReadAhead readAhead(
        [&](int dirFd, const std::string& name, bool lockTest) {
            lastFolder = dirFd;
            FileProbe probe = WithHead(std::to_string(dirFd) + ":" + name);
            probe.opened = true;
            probe.locked = lockTest;
            return probe;
        },
        4);
    for (int folder = 10; folder < 13; ++folder) {
        readAhead.Start(folder, Files(50));
        for (int i = 0; i < 50; ++i) {
            const FileProbe probe = readAhead.Take();
            EXPECT_EQ(HeadOf(probe), std::to_string(folder) + ":f" + std::to_string(i));
            EXPECT_EQ(probe.locked, i % 2 == 0);
        }
        EXPECT_FALSE(readAhead.Take().opened) << "nothing more than was given";
        readAhead.Finish();
        EXPECT_EQ(lastFolder, folder);
    }
}

// Leaving a folder early drops what is not probed yet and waits for the probe under way, so that
// the folder can be closed; the next folder starts clean.
TEST(ProbeReadAheadTest, FinishWaitsForTheProbeUnderWayAndDropsTheRest) {
    std::mutex mutex;
    std::condition_variable changed;
    bool inProbe = false;
    bool release = false;
    std::vector<std::string> probed;
    ProbeReadAhead readAhead(
        [&](int dirFd, const std::string& name, bool) {
            std::unique_lock<std::mutex> lock(mutex);
            probed.push_back(std::to_string(dirFd) + ":" + name);
            if (dirFd == 1) {
                inProbe = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
                inProbe = false;
            }
            return WithHead(name);
        },
        8);
    readAhead.Start(1, Files(20));
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inProbe; });
    }
    std::atomic<bool> finished{false};
    std::thread leaving([&] {
        readAhead.Finish();
        finished = true;
    });
    // Finish cannot return while the probe of the first file still runs.
    for (int i = 0; i < 50 && !finished; ++i) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(finished);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    leaving.join();
    EXPECT_TRUE(finished);

    readAhead.Start(2, Files(2));
    EXPECT_EQ(HeadOf(readAhead.Take()), "f0") << "no result of the folder left behind";
    EXPECT_EQ(HeadOf(readAhead.Take()), "f1");
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(probed.front(), "1:f0");
    EXPECT_LE(probed.size(), 1u + 8u + 2u) << "the dropped files were not probed";
    EXPECT_EQ(probed.back(), "2:f1");
}

// The thread stops and is joined with a folder under way and results not taken.
TEST(ProbeReadAheadTest, GoesWithWorkLeft) {
    std::atomic<int> probes{0};
    {
        ProbeReadAhead readAhead(
            [&](int, const std::string&, bool) {
                ++probes;
                return FileProbe();
            },
            2);
        readAhead.Start(3, Files(1000));
        readAhead.Take();
    }
    EXPECT_LT(probes.load(), 1000);
}

}  // namespace
