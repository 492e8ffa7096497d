/*
 * Drives QuickFileCounterThread and QuickFileCounterManager against real files created under the
 * test folder, and against a scripted MusicImporter for the library modes. A test builds a tree
 * with Touch, then either runs a counter thread to its end with Count or spins the GUI loop with
 * RunUntil. It then compares what a Reports object recorded from the thread's signals, together
 * with the fixture's log and config. Library modes swap the importer through SetImporterFactory,
 * and the fixture's destructor clears that factory so no test leaves it set for the next.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "base/Trace.h"
#include "library/importers/MusicImporter.h"
#include "ui/common/QuickFileCounterManager.h"
#include "ui/common/QuickFileCounterThread.h"

namespace {

ZynFilePath Path(const std::string& text) { return ZynFilePath(ZynUtf8String(text)); }

// What a counter reported, recorded on its own thread.
struct Reports {
    // Guards the three vectors, because the handlers append on the counter's own thread while the
    // test reads them afterwards.
    std::mutex mutex;
    std::vector<unsigned> progress;
    std::vector<unsigned> finals;
    std::vector<std::pair<std::string, unsigned>> folders;

    void Watch(QuickFileCounterThread* thread) {
        // DirectConnection runs each handler on the emitting thread, so nothing depends on an
        // event loop, and the thread object serves only as the connection's context.
        QObject::connect(
            thread, &QuickFileCounterThread::ProgressCount, thread,
            [this](uint count) {
                std::lock_guard<std::mutex> lock(mutex);
                progress.push_back(count);
            },
            Qt::DirectConnection);
        QObject::connect(
            thread, &QuickFileCounterThread::FinalCount, thread,
            [this](uint count) {
                std::lock_guard<std::mutex> lock(mutex);
                finals.push_back(count);
            },
            Qt::DirectConnection);
        QObject::connect(
            thread, &QuickFileCounterThread::FolderCount, thread,
            [this](const QString& folder, uint count) {
                std::lock_guard<std::mutex> lock(mutex);
                folders.emplace_back(folder.toStdString(), count);
            },
            Qt::DirectConnection);
    }
};

// An importer that delivers a fixed result.
class FakeImporter : public MusicImporter {
public:
    // Import fills ids 1..tracks with locations and one entry per playlist id, then returns the
    // fixed result whether or not it is a success.
    FakeImporter(int tracks, std::vector<std::string> playlists, bool result)
        : _tracks(tracks), _playlists(std::move(playlists)), _result(result) {}
    bool Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) override {
        for (int id = 1; id <= _tracks; ++id) {
            tracks[id].location = "/music/" + std::to_string(id) + ".mp3";
        }
        for (const std::string& id : _playlists) {
            playlists[id].persistentId = id;
            playlists[id].name = "List " + id;
        }
        return _result;
    }
    bool HasChangesSinceLastSuccessfulImport() override { return true; }
    void MarkSuccessfulImport() override {}

private:
    int _tracks;
    std::vector<std::string> _playlists;
    bool _result;
};

class QuickFileCounterTest : public uitest::ConfigTest {
protected:
    ~QuickFileCounterTest() override { QuickFileCounterThread::SetImporterFactory(nullptr); }

    // Creates each missing directory between the test folder and the file. For example, folder
    // "/t" and "one/sub/d.flac" give slashes at 6 and 10, so it creates "/t/one" and then
    // "/t/one/sub".
    void Touch(const std::string& relative) {
        const std::string path = folder / relative;
        for (size_t slash = path.find('/', folder.Path().size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            // mkdir on a directory that already exists just fails, which is harmless here.
            mkdir(path.substr(0, slash).c_str(), 0700);
        }
        std::ofstream(path) << "x";
    }
    // Runs a counter to its end.
    unsigned Count(int mode, const std::vector<std::string>& folders, Reports& reports) {
        std::vector<ZynFilePath> paths;
        for (const std::string& relative : folders) {
            paths.push_back(Path(folder / relative));
        }
        // With no parent the thread lives on the stack; wait() returns only after run has ended,
        // so getCount reads the finished total.
        QuickFileCounterThread thread(nullptr, mode, paths);
        reports.Watch(&thread);
        thread.start();
        thread.wait();
        return thread.getCount();
    }
    // Runs the GUI loop until the condition holds; a guard ends a hang as a failure.
    void RunUntil(const std::function<bool()>& done) {
        // WaitForMoreEvents blocks until some event arrives; the guard's timeout is itself an
        // event, so a hang still wakes the loop to see expired.
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        bool expired = false;
        QObject::connect(&guard, &QTimer::timeout, [&] { expired = true; });
        guard.start(60000);
        while (!done() && !expired) {
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
        // An ASSERT in a void helper only returns from it, so the failure is recorded and the test
        // goes on to its checks.
        ASSERT_FALSE(expired);
    }
};

TEST_F(QuickFileCounterTest, CountsVisibleMusicFilesByExtensionPerTopFolder) {
    Touch("one/a.mp3");
    Touch("one/B.MP3");
    Touch("one/.hidden.mp3");
    Touch("one/.secret/c.mp3");
    Touch("one/sub/d.flac");
    Touch("one/sub/deeper/e.ogg");
    Touch("one/sub/notes.txt");
    Touch("one/sub/f.abcdefghijk");
    Touch("one/noextension");
    Touch("one/\xff\xfe.mp3");  // not UTF-8: skipped
    Touch("two/g.m4a");
    // The file link in two is counted, but neither the folder link nor the link back up from sub
    // adds files.
    symlink((folder / "one/a.mp3").c_str(), (folder / "two/link.mp3").c_str());
    symlink((folder / "one").c_str(), (folder / "two/linked-folder").c_str());
    symlink("..", (folder / "one/sub/loop").c_str());

    Reports reports;
    // 6 = one's 4 (a.mp3, B.MP3, d.flac, e.ogg) + missing's 0 + two's 2 (g.m4a and link.mp3);
    // following linked-folder would have added one's 4 again.
    EXPECT_EQ(6u, Count(0, {"one", "missing", "two"}, reports));
    const std::vector<std::pair<std::string, unsigned>> folders = {
        {folder / "one", 4}, {folder / "missing", 0}, {folder / "two", 2}};
    EXPECT_EQ(folders, reports.folders);
    EXPECT_EQ(std::vector<unsigned>{6}, reports.finals);
    // Progress comes only at each hundredth file, and 6 never reaches it.
    EXPECT_TRUE(reports.progress.empty());

    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Skipping file(.hidden.mp3) because of attributes (0x2)"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Skipping file(.secret) because of attributes (0x2)"));
    EXPECT_EQ(1u,
              log.Count(TRACE_INFO, "Skipping file " + (folder / "one/sub/f.abcdefghijk") + " of unsupported type"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Skipping file " + (folder / "one/sub/notes.txt") + " of unsupported type"));
    EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Skipping a name that is not UTF-8 in " + (folder / "one")));
    EXPECT_EQ(0u, log.CountContaining(folder / "missing"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "QuickFileCounter took 0 seconds"));
}

TEST_F(QuickFileCounterTest, ReportsProgressEveryHundredFiles) {
    for (int i = 0; i < 250; ++i) {
        // i % 3 spreads the files over three sub-folders, so the progress count runs on across
        // folders.
        Touch("many/" + std::to_string(i % 3) + "/" + std::to_string(i) + ".mp3");
    }
    Reports reports;
    EXPECT_EQ(250u, Count(0, {"many"}, reports));
    // 250 crosses only 100 and 200; the total goes out through FinalCount instead.
    EXPECT_EQ((std::vector<unsigned>{100, 200}), reports.progress);
    EXPECT_EQ(std::vector<unsigned>{250}, reports.finals);

    Reports none;
    // An empty folder list still ends with a final count of 0.
    EXPECT_EQ(0u, Count(0, {}, none));
    EXPECT_EQ(std::vector<unsigned>{0}, none.finals);
}

TEST_F(QuickFileCounterTest, DestroyingTheOwnerStopsAWalkMidway) {
    std::string level = "deep";
    // 60 levels of 10 files each make 600 files, so a final count below 600 shows the walk stopped
    // early.
    for (int depth = 0; depth < 60; ++depth) {
        level += "/d" + std::to_string(depth);
        for (int i = 0; i < 10; ++i) {
            Touch(level + "/" + std::to_string(i) + ".mp3");
        }
    }
    auto owner = std::make_unique<QObject>();
    auto* thread = new QuickFileCounterThread(owner.get(), 0, {Path(folder / "deep")});
    Reports reports;
    reports.Watch(thread);
    std::promise<void> reached;
    std::atomic<bool> released{false};
    // The walk holds at its first hundred until the owner's teardown asks it to stop.
    QObject::connect(
        thread, &QuickFileCounterThread::ProgressCount, thread,
        [&](uint count) {
            // Watch's handler was connected first and runs first, so 100 is already recorded when
            // this handler holds the walk.
            if (count == 100) {
                reached.set_value();
                while (!QThread::currentThread()->isInterruptionRequested()) {
                    std::this_thread::yield();
                }
                released = true;
            }
        },
        Qt::DirectConnection);
    thread->start();
    // Resetting the owner only after this point makes the deletion land while the walk is held
    // mid-way.
    reached.get_future().wait();

    owner.reset();  // deletes the thread, which interrupts and waits
    EXPECT_TRUE(released);
    ASSERT_EQ(1u, reports.finals.size());
    EXPECT_LT(reports.finals[0], 600u);
    // The walk had reached at least its first hundred before it was stopped.
    EXPECT_GE(reports.finals[0], 100u);
}

// A library that was read is counted and its playlists saved; one that could not be read counts no
// song, keeps the playlists found before (the chooser goes on showing them) and is said to be
// unreadable.
TEST_F(QuickFileCounterTest, LibraryModesCountTheImportAndSaveItsPlaylists) {
    struct Case {
        int mode;
        int tracks;
        std::vector<std::string> playlists;
        bool result;
        unsigned counted;
        std::vector<std::string> saved;
    };
    const Case cases[] = {
        {2, 0, {}, false, 0, {"old"}},
        {3, 2, {"P1"}, false, 0, {"old"}},  // what a failed import delivered is not taken either
        {2, 4, {"P1", "P2"}, true, 4, {"P1", "P2"}},
        {3, 0, {}, true, 0, {}},  // a library read without playlists has none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tracks);
        // Each case restores one old playlist with a count of 9, so a failed import must leave
        // exactly that in place.
        config.SetParsedPlaylistNames({ZynFilePath(u"Old")});
        config.SetParsedPlaylistExternalIds({ZynFilePath(u"old")});
        config.SetParsedPlaylistCounts({9});
        // Set to c.result, the opposite of what is expected afterwards, so the later check proves
        // the count wrote the flag.
        config.SetPlayerLibraryUnreadable(c.result);
        std::vector<int> modes;
        QuickFileCounterThread::SetImporterFactory([&c, &modes](int mode) {
            modes.push_back(mode);
            return std::make_unique<FakeImporter>(c.tracks, c.playlists, c.result);
        });
        Reports reports;
        EXPECT_EQ(c.counted, Count(c.mode, {"ignored"}, reports));
        // The factory is asked exactly once, with the mode the thread was given.
        EXPECT_EQ(std::vector<int>{c.mode}, modes);
        EXPECT_EQ(std::vector<unsigned>{c.counted}, reports.finals);
        // Library modes report no per-folder count; the "ignored" folder is never created.
        EXPECT_TRUE(reports.folders.empty());
        std::vector<ZynFilePath> ids;
        config.GetParsedPlaylistExternalIds(ids);
        ASSERT_EQ(c.saved.size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(c.saved[i], ZynUtf8String(ids[i]).str());
        }
        EXPECT_EQ(!c.result, config.GetPlayerLibraryUnreadable());
    }
}

TEST_F(QuickFileCounterTest, BackgroundCountsDeleteThemselvesOrAreStoppedAtTeardown) {
    // Each count's thread object reports its own deletion: the factory runs on that thread and
    // watches it (directly, so no event loop is needed for the report).
    auto deleted = std::make_shared<std::atomic<int>>(0);
    QuickFileCounterThread::SetImporterFactory([deleted](int) {
        // The factory runs on the count's thread, so currentThread is that count's own thread
        // object.
        QObject::connect(QThread::currentThread(), &QObject::destroyed, [deleted] { ++*deleted; });
        return std::make_unique<FakeImporter>(1, std::vector<std::string>{}, true);
    });
    QuickFileCounterThread::StartBackgroundCount(2);
    // The count stays alive until its thread has finished and removed it.
    EXPECT_EQ(1u, QuickFileCounterThread::BackgroundCountsAlive());
    RunUntil([] { return QuickFileCounterThread::BackgroundCountsAlive() == 0; });
    EXPECT_EQ(1, deleted->load());

    // The teardown's stop deletes both counts itself, whether or not they have run yet; the GUI
    // loop does not run in between, so no deferred delete can do it for the stop.
    QuickFileCounterThread::StartBackgroundCount(2);
    QuickFileCounterThread::StartBackgroundCount(2);
    QuickFileCounterThread::StopBackgroundCounts();
    EXPECT_EQ(3, deleted->load());
    EXPECT_EQ(0u, QuickFileCounterThread::BackgroundCountsAlive());
    uitest::DeliverQueued();  // nothing left to run for the deleted counts
    EXPECT_EQ(3, deleted->load());
}

TEST_F(QuickFileCounterTest, ManagerCountsEachFolderOncePerBatch) {
    Touch("a/1.mp3");
    Touch("b/1.mp3");
    Touch("b/2.mp3");
    Touch("c/1.mp3");
    QObject parent;
    auto* manager = new QuickFileCounterManager(&parent);
    std::map<std::string, std::vector<unsigned>> counted;
    QObject::connect(manager, &QuickFileCounterManager::FolderCount,
                     [&counted](const QString& folder, uint count) { counted[folder.toStdString()].push_back(count); });

    manager->countFolders({Path(folder / "a"), Path(folder / "b")});
    EXPECT_TRUE(manager->isCounting());
    // a already has a count pending, so only c joins; the next call asks for c again.
    manager->countFolders({Path(folder / "a"), Path(folder / "c")});  // a is being counted; c waits
    manager->countFolders({Path(folder / "c")});
    RunUntil([&] { return !manager->isCounting() && counted.size() == 3; });

    const std::map<std::string, std::vector<unsigned>> expected = {
        {folder / "a", {1}}, {folder / "b", {2}}, {folder / "c", {1}}};
    // Each folder is counted once, even though a and c were each asked for twice.
    EXPECT_EQ(expected, counted);
}

}  // namespace
