#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "MonitorTestSupport.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/scan/FileSystemChangeMonitor.h"

using monitortest::RecordingInotifyCalls;
using monitortest::WaitUntil;
using testsupport::ScratchFolder;

namespace {

namespace fs = std::filesystem;

ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

std::vector<std::string> Texts(const std::vector<ZynFilePath>& paths) {
    std::vector<std::string> texts;
    for (const ZynFilePath& path : paths) {
        texts.push_back(ZynUtf8String(path).str());
    }
    return texts;
}

void WriteFile(const std::string& path, const std::string& content = "x") {
    std::ofstream(path, std::ios::app) << content;
}

// Real folders in a scratch folder: roots A, B and C, a folder outside every root, and a monitor
// whose watching thread's reads are recorded.
class FileSystemChangeMonitorTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        for (const char* name : {"A", "B", "C", "outside"}) {
            fs::create_directories(scratch / name);
        }
        a = scratch / "A";
        b = scratch / "B";
        c = scratch / "C";
    }

    void Arm(const std::vector<std::string>& roots) {
        std::vector<ZynFilePath> folders;
        for (const std::string& root : roots) {
            folders.push_back(PathOf(root));
        }
        monitor.ResetDirectories(folders);
        calls->ForgetCounts();
    }

    // Makes a change named uniquely in the folder and waits until the watching thread has handled
    // every notification read up to and including it, so that whatever was done before it has
    // been handled too (one descriptor delivers the notifications in order).
    void Settle(const std::string& folder) {
        const std::string name = "sentinel-" + std::to_string(++sentinels);
        WriteFile(folder + "/" + name);
        ASSERT_TRUE(WaitUntil([&] {
            return calls->SawWritten(name) && monitor.HandledEventCount() == calls->EventsRead();
        })) << "the watching thread did not handle "
            << name;
    }

    std::vector<std::string> Query() {
        std::vector<ZynFilePath> changed{PathOf("/left/over")};
        EXPECT_TRUE(monitor.GetChangedDirectories(changed));
        return Texts(changed);
    }

    ScratchFolder scratch;
    std::string a, b, c;
    std::shared_ptr<RecordingInotifyCalls> calls = std::make_shared<RecordingInotifyCalls>();
    FileSystemChangeMonitor monitor{calls};
    int sentinels = 0;
};

TEST_F(FileSystemChangeMonitorTest, WritesBelowARootReportItOnceInOrderOfFirstNotification) {
    fs::create_directories(a + "/x/y");
    Arm({a, b});
    EXPECT_TRUE(Query().empty());

    WriteFile(a + "/x/y/one");
    WriteFile(a + "/x/y/one", "more");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));
    // The query cleared the list.
    EXPECT_TRUE(Query().empty());

    // The other order of first notification.
    Settle(b);
    WriteFile(a + "/x/two");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{b, a}));
}

// A folder made after arming is watched at once: a file written in it is reported after the
// report of its creation was read.
TEST_F(FileSystemChangeMonitorTest, FolderMadeAfterArmingIsWatched) {
    Arm({a, b});
    fs::create_directories(a + "/new");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));

    WriteFile(a + "/new/file");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));

    // So is a folder moved in from outside, with what lies below it.
    fs::create_directories(scratch / "outside/tree/deep");
    fs::rename(scratch / "outside/tree", a + "/tree");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));
    WriteFile(a + "/tree/deep/file");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));
}

// Each kind of change below root A is reported (the sentinel in B follows it).
TEST_F(FileSystemChangeMonitorTest, EveryKindOfChangeIsReported) {
    const struct {
        const char* what;
        std::function<void(const std::string& root, const std::string& outside)> change;
    } cases[] = {
        {"file deleted", [](const std::string& root, const std::string&) { fs::remove(root + "/sub/file"); }},
        {"file renamed in from outside",
         [](const std::string& root, const std::string& outside) {
             WriteFile(outside + "/incoming");
             fs::rename(outside + "/incoming", root + "/sub/incoming");
         }},
        {"file renamed out", [](const std::string& root,
                                const std::string& outside) { fs::rename(root + "/sub/file", outside + "/gone"); }},
        {"file renamed within",
         [](const std::string& root, const std::string&) { fs::rename(root + "/sub/file", root + "/sub/renamed"); }},
        {"attribute changed",
         [](const std::string& root, const std::string&) { ASSERT_EQ(chmod((root + "/sub/file").c_str(), 0600), 0); }},
        {"file made", [](const std::string& root, const std::string&) { WriteFile(root + "/sub/made"); }},
        {"folder deleted", [](const std::string& root, const std::string&) { fs::remove_all(root + "/sub"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(a);
        fs::remove_all(scratch / "outside");
        fs::create_directories(a + "/sub");
        fs::create_directories(scratch / "outside");
        WriteFile(a + "/sub/file");
        Arm({a, b});
        c.change(a, scratch / "outside");
        Settle(b);
        EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));
    }
}

// A missing root (a disk away) is a state the scan cycle waits out: it tries to arm the monitor
// on every pass, and the log says once, at INFO and in words, why the folders are not watched.
// Any other refusal stays an ERROR, with its cause in words; each is told again once the roots
// have all been watched in between.
TEST_F(FileSystemChangeMonitorTest, DeletedRootUnarmsAndCannotBeArmedWhileMissing) {
    const std::string missing = "The music folders are not watched for changes while the folder <" + a +
                                "> is missing; changes are found by the timed scan until it is back";
    Arm({a, b});
    fs::remove_all(a);
    std::vector<ZynFilePath> changed;
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    EXPECT_TRUE(changed.empty());
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));

    log.Clear();
    for (int pass = 0; pass < 3; ++pass) {
        monitor.ResetDirectories({PathOf(b), PathOf(a)});
        EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    }
    EXPECT_EQ(log.Count(TRACE_INFO, missing), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining(TRACE_ERROR, ""), 0u) << log.Dump();
    EXPECT_EQ(log.CountContaining(TRACE_WARNING, ""), 0u) << log.Dump();

    // Back again, it can be armed; gone again, that is told again.
    fs::create_directories(a);
    Arm({a, b});
    EXPECT_TRUE(monitor.GetChangedDirectories(changed));
    fs::remove_all(a);
    log.Clear();
    monitor.ResetDirectories({PathOf(a), PathOf(b)});
    EXPECT_EQ(log.Count(TRACE_INFO, missing), 1u) << log.Dump();
    fs::create_directories(a);

    // A root refused for another cause is an error, named in words, once while it lasts.
    log.Clear();
    for (int pass = 0; pass < 2; ++pass) {
        calls->FailAddWatch(1, EACCES);
        monitor.ResetDirectories({PathOf(a), PathOf(b)});
        EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    }
    EXPECT_EQ(log.Count(TRACE_ERROR, "The music folders are not watched for changes: the folder <" + a +
                                         "> cannot be watched (" + std::string(strerror(EACCES)) +
                                         "); changes are found by the timed scan"),
              1u)
        << log.Dump();
    EXPECT_EQ(log.CountContaining("error 13"), 0u) << log.Dump();

    // A notification descriptor refused for a cause other than the limits is an error in words too.
    log.Clear();
    calls->FailInit(EINVAL);
    monitor.ResetDirectories({PathOf(a)});
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    EXPECT_EQ(log.Count(TRACE_ERROR,
                        "The music folders are not watched for changes: change notification cannot be started (" +
                            std::string(strerror(EINVAL)) + "); changes are found by the timed scan"),
              1u)
        << log.Dump();

    // An empty list leaves it unarmed.
    monitor.ResetDirectories({});
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));
}

// A root removed and made again between two looks is another folder, which no watch covers: the
// monitor unarms (the scan cycle falls back to its timer and arms it anew) rather than report
// nothing for it for good. Armed again, a change in the new folder is reported.
TEST_F(FileSystemChangeMonitorTest, ARootRemovedAndMadeAgainUnarms) {
    Arm({a, b});
    fs::remove_all(a);
    fs::create_directories(a);
    Settle(b);  // the old root's removal is handled
    std::vector<ZynFilePath> changed;
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    EXPECT_TRUE(changed.empty());

    Arm({a, b});
    EXPECT_TRUE(Query().empty());
    WriteFile(a + "/new");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));
}

TEST_F(FileSystemChangeMonitorTest, QueueOverflowMarksEveryRoot) {
    Arm({a, b, c});
    calls->InjectOverflow();
    WriteFile(c + "/file");
    ASSERT_TRUE(
        WaitUntil([&] { return calls->SawWritten("file") && monitor.HandledEventCount() == calls->EventsRead(); }));
    EXPECT_FALSE(calls->OverflowPending());
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b, c}));

    // The walk that followed it left every folder watched.
    WriteFile(a + "/after");
    Settle(c);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, c}));
}

TEST_F(FileSystemChangeMonitorTest, WatchLimitMakesMonitoringUnavailable) {
    const std::string warning =
        "The music folders are not watched for changes: the system's limit of watched "
        "folders is reached; changes are found by the timed scan";
    for (const char* name : {"/s1", "/s2", "/s3"}) {
        fs::create_directories(a + name);
    }
    std::vector<ZynFilePath> changed;

    // While arming: the third watch (a folder below A) is refused.
    calls->FailAddWatch(3, ENOSPC);
    monitor.ResetDirectories({PathOf(a), PathOf(b)});
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    EXPECT_EQ(log.Count(TRACE_WARNING, warning), 1u) << log.Dump();

    // While watching: the watch of a new folder is refused, and the thread gives up, giving every
    // watch back at once (not only at the next arming).
    log.Clear();
    const size_t inotifyBefore = monitortest::InotifyDescriptors();
    Arm({a, b});
    ASSERT_TRUE(monitor.GetChangedDirectories(changed));
    EXPECT_EQ(monitortest::InotifyDescriptors(), inotifyBefore + 1);
    calls->FailAddWatch(1, ENOSPC);
    fs::create_directories(a + "/s4");
    EXPECT_TRUE(WaitUntil([&] { return !monitor.GetChangedDirectories(changed); }));
    EXPECT_EQ(log.Count(TRACE_WARNING, warning), 1u) << log.Dump();
    EXPECT_EQ(monitortest::InotifyDescriptors(), inotifyBefore);

    // No notification descriptor left for this user.
    log.Clear();
    calls->FailInit(EMFILE);
    monitor.ResetDirectories({PathOf(a)});
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    EXPECT_EQ(log.Count(TRACE_WARNING,
                        "The music folders are not watched for changes: no change notification can "
                        "be had (" +
                            std::string(strerror(EMFILE)) + "); changes are found by the timed scan"),
              1u)
        << log.Dump();
}

// Links below a root are not followed: a loop ends the walk, and a folder reached only through a
// link is not watched.
TEST_F(FileSystemChangeMonitorTest, SymbolicLinksBelowARootAreNotFollowed) {
    fs::create_directories(a + "/sub");
    fs::create_directory_symlink(a, a + "/sub/loop");
    fs::create_directory_symlink(".", a + "/self");
    fs::create_directory_symlink(scratch / "outside", a + "/elsewhere");
    Arm({a, b});

    WriteFile(scratch / "outside/file");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{b}));

    WriteFile(a + "/sub/file");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, b}));

    // A root that is itself a link is watched as configured.
    fs::create_directory_symlink(a, scratch / "linked");
    Arm({scratch / "linked", b});
    WriteFile(a + "/sub/other");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{scratch / "linked", b}));
}

// Nested roots: a change in the inner one reports both.
TEST_F(FileSystemChangeMonitorTest, NestedRootsAreBothReported) {
    fs::create_directories(a + "/inner/deep");
    Arm({a, a + "/inner", b});
    WriteFile(a + "/inner/deep/file");
    Settle(b);
    EXPECT_EQ(Query(), (std::vector<std::string>{a, a + "/inner", b}));
}

// Arming again and again, and destroying armed monitors, leaves no thread and no descriptor.
TEST_F(FileSystemChangeMonitorTest, ResetsAndDestructionLeaveNothingBehind) {
    fs::create_directories(a + "/x/y");
    const size_t descriptors = monitortest::OpenDescriptors();
    const size_t threads = monitortest::Threads();
    for (int round = 0; round < 50; ++round) {
        FileSystemChangeMonitor armed;
        for (int i = 0; i < 5; ++i) {
            armed.ResetDirectories({PathOf(a), PathOf(b)});
        }
        if (round % 2 == 0) {
            armed.ResetDirectories({PathOf(c)});
            WriteFile(c + "/file");
        }
    }
    EXPECT_EQ(monitortest::OpenDescriptors(), descriptors);
    EXPECT_TRUE(monitortest::ThreadsBackTo(threads)) << monitortest::Threads() << " threads, " << threads << " before";

    // Unarming by an empty list and by a vanished root leaves nothing either.
    Arm({a, c});
    monitor.ResetDirectories({});
    Arm({c, b});
    fs::remove_all(c);
    std::vector<ZynFilePath> changed;
    EXPECT_FALSE(monitor.GetChangedDirectories(changed));
    EXPECT_EQ(monitortest::OpenDescriptors(), descriptors);
    EXPECT_TRUE(monitortest::ThreadsBackTo(threads)) << monitortest::Threads() << " threads, " << threads << " before";
}

// The songs written below each root, as (root, "folder|name" below it) pairs in the query's order.
std::vector<std::pair<std::string, std::vector<std::string>>> Named(const std::vector<ZynFilePath>& changed,
                                                                    const std::vector<WrittenFiles>& written) {
    std::vector<std::pair<std::string, std::vector<std::string>>> named;
    for (size_t i = 0; i < changed.size(); ++i) {
        std::vector<std::string> names;
        if (i < written.size()) {
            for (const auto& [folder, files] : written[i].byFolder) {
                for (const std::string& name : files) {
                    names.push_back(folder + "|" + name);
                }
            }
        }
        named.emplace_back(ZynUtf8String(changed[i]).str(), names);
    }
    return named;
}

// A song closed after writing, or moved in under its name, is named below each root that holds it
// (by its folder below the root); a song only made, removed or changed in its attributes, and a
// file the scan would not take for a song, are not: their roots are only changed.
TEST_F(FileSystemChangeMonitorTest, SongsWrittenAreNamedBelowTheirRoots) {
    fs::create_directories(a + "/inner/deep");
    WriteFile(a + "/inner/deep/kept.mp3");
    WriteFile(b + "/gone.flac");
    WriteFile(b + "/attributes.ogg");
    Arm({a, a + "/inner", b, c});

    WriteFile(a + "/top.mp3", "tag");
    WriteFile(a + "/inner/deep/kept.mp3", "tag");  // written twice: named once
    WriteFile(a + "/inner/deep/kept.mp3", "again");
    WriteFile(a + "/inner/deep/notes.txt", "not a song");
    WriteFile(scratch / "outside/moved.m4a", "song");
    fs::rename(scratch / "outside/moved.m4a", b + "/moved.m4a");
    fs::remove(b + "/gone.flac");
    ASSERT_EQ(chmod((b + "/attributes.ogg").c_str(), 0600), 0);
    Settle(c);

    std::vector<ZynFilePath> changed;
    std::vector<WrittenFiles> written;
    ASSERT_TRUE(monitor.GetChangedDirectories(changed, written));
    using Names = std::vector<std::string>;
    EXPECT_EQ(Named(changed, written), (std::vector<std::pair<std::string, Names>>{
                                           {a, Names{"|top.mp3", "inner/deep|kept.mp3"}},
                                           {a + "/inner", Names{"deep|kept.mp3"}},
                                           {b, Names{"|moved.m4a"}},
                                           {c, Names{}},
                                       }));
    EXPECT_EQ(2u, written[0].count);
    EXPECT_FALSE(written[0].dropped);

    // The query forgot them with the roots.
    Settle(c);
    ASSERT_TRUE(monitor.GetChangedDirectories(changed, written));
    EXPECT_EQ(Named(changed, written), (std::vector<std::pair<std::string, Names>>{{c, Names{}}}));
}

// Which songs were written is lost with the notifications of a full queue: every root is changed and
// none names a song, so the scan compares by size and time alone.
TEST_F(FileSystemChangeMonitorTest, QueueOverflowNamesNoSong) {
    Arm({a, b});
    WriteFile(a + "/before.mp3");
    Settle(b);
    calls->InjectOverflow();
    WriteFile(b + "/file.mp3");
    ASSERT_TRUE(
        WaitUntil([&] { return calls->SawWritten("file.mp3") && monitor.HandledEventCount() == calls->EventsRead(); }));
    std::vector<ZynFilePath> changed;
    std::vector<WrittenFiles> written;
    ASSERT_TRUE(monitor.GetChangedDirectories(changed, written));
    EXPECT_EQ(Texts(changed), (std::vector<std::string>{a, b}));
    ASSERT_EQ(2u, written.size());
    for (const WrittenFiles& files : written) {
        EXPECT_TRUE(files.dropped);
        EXPECT_TRUE(files.byFolder.empty());
    }
}

// More songs written below a root than the monitor keeps: the names go, the root stays changed, and
// the names of another root are kept.
TEST_F(FileSystemChangeMonitorTest, WrittenSongsPastTheBoundAreDropped) {
    Arm({a, b});
    fs::create_directories(a + "/many");
    Settle(b);
    Query();
    for (size_t i = 0; i <= FileSystemChangeMonitor::kMaxWrittenFiles; ++i) {
        WriteFile(a + "/many/" + std::to_string(i) + ".mp3");
        if (i % 1024 == 0) {
            Settle(b);  // the kernel's queue is not let overflow (that would drop them too)
        }
    }
    WriteFile(b + "/one.mp3");
    Settle(b);
    std::vector<ZynFilePath> changed;
    std::vector<WrittenFiles> written;
    ASSERT_TRUE(monitor.GetChangedDirectories(changed, written));
    using Names = std::vector<std::string>;
    EXPECT_EQ(Named(changed, written),
              (std::vector<std::pair<std::string, Names>>{{a, Names{}}, {b, Names{"|one.mp3"}}}));
    ASSERT_EQ(2u, written.size());
    EXPECT_TRUE(written[0].dropped);
    EXPECT_EQ(0u, written[0].count);
    EXPECT_FALSE(written[1].dropped);
}

// The list the scan cycle keeps between passes: names grouped by folder, each once, and past the
// limit none at all, also through a merge.
TEST(WrittenFilesTest, NamesAreKeptOnceAndDroppedPastTheLimit) {
    WrittenFiles files;
    files.Add("", "a.mp3", 3);
    files.Add("x", "b.mp3", 3);
    files.Add("x", "b.mp3", 3);
    EXPECT_EQ(2u, files.count);
    EXPECT_TRUE(files.Contains("x", "b.mp3"));
    EXPECT_TRUE(files.Contains("", "a.mp3"));
    EXPECT_FALSE(files.Contains("", "b.mp3"));
    EXPECT_FALSE(files.Contains("x/b.mp3", ""));

    WrittenFiles more;
    more.Add("y", "c.mp3", 3);
    more.Add("x", "b.mp3", 3);
    WrittenFiles merged = files;
    merged.Merge(more, 3);
    EXPECT_EQ(3u, merged.count);
    EXPECT_FALSE(merged.dropped);
    merged.Add("y", "d.mp3", 3);
    EXPECT_TRUE(merged.dropped);
    EXPECT_EQ(0u, merged.count);
    EXPECT_FALSE(merged.Contains("x", "b.mp3"));
    merged.Add("z", "e.mp3", 3);
    EXPECT_FALSE(merged.Contains("z", "e.mp3")) << "a dropped list names nothing more";

    WrittenFiles dropped;
    dropped.Drop();
    files.Merge(dropped, 3);
    EXPECT_TRUE(files.dropped);
    EXPECT_TRUE(files.byFolder.empty());
}

}  // namespace
