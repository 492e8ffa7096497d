// A pass of the scan cycle that finds nothing changed writes no file: neither the library database
// nor the preference file (which the pass sets its counts in) is touched, as an inotify watch on
// both folders sees; nor does the first pass of a start, over a file the readers refused. Real files, the real folder scanner, the real database and preference file.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "MediaFixtures.h"
#include "NoFolderMonitor.h"
#include "ScratchFolder.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "library/scan/LocalFileDatabase.h"
#include "platform/PreferenceFile.h"
#include "platform/SecretProtector.h"

namespace librarytest {
namespace {

// Every change made in the watched folders (not their subfolders), as "<folder>/<name> <what>".
class FolderWrites {
public:
    explicit FolderWrites(const std::vector<std::string>& folders) {
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const std::string& folder : folders) {
            const int watch = inotify_add_watch(_fd, folder.c_str(),
                                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                                    IN_MOVED_TO | IN_DELETE);
            EXPECT_GE(watch, 0) << folder << ": " << errno;
            _folders.resize(static_cast<size_t>(std::max(watch, 0)) + 1);
            if (watch >= 0) {
                _folders[static_cast<size_t>(watch)] = folder;
            }
        }
    }
    ~FolderWrites() { close(_fd); }
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;

    std::vector<std::string> Take() {
        std::vector<std::string> writes;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t count = read(_fd, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            for (char* at = buffer; at < buffer + count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                std::string what = event->mask & IN_CREATE       ? "created"
                                   : event->mask & IN_MODIFY     ? "modified"
                                   : event->mask & IN_CLOSE_WRITE ? "closed after writing"
                                   : event->mask & IN_ATTRIB     ? "attributes changed"
                                   : event->mask & IN_MOVED_FROM ? "renamed away"
                                   : event->mask & IN_MOVED_TO   ? "renamed into place"
                                   : event->mask & IN_DELETE     ? "deleted"
                                                                 : "other";
                const size_t watch = static_cast<size_t>(event->wd);
                writes.push_back((watch < _folders.size() ? _folders[watch] : std::string("?")) + "/" +
                                 (event->len > 0 ? std::string(event->name) : std::string()) + " " + what);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return writes;
    }

private:
    int _fd = -1;
    std::vector<std::string> _folders;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

class UnchangedPassWritesNothingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(DataFolder());
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<PreferenceFile>(PreferencesFile()),
            std::make_shared<SecretProtector>(DataFolder() + "/secret.key")));
        previous = TheConfig;
        TheConfig = &config;
        config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.SetMusicFilesSharing(0);
        config.SetSharedMusicFolders({PathOf(Music())});
        double seconds = 1.0;
        for (const char* name : {"a.mp3", "b.mp3", "Album/c.mp3", "Album/Disc 2/d.mp3"}) {
            Song(name, seconds);
            seconds += 0.25;  // each song its own audio
        }
        // A file the readers refuse: its failure is listed and counted.
        std::ofstream(Music() + "/refused.mp3", std::ios::binary) << std::string(300, 'j');
        Open();
        Pass();  // the first scan
        Pass();  // it wrote: this one reads and counts again
    }
    // Opens the database as a start of the program does (a new one in place of the last).
    void Open() {
        db.reset();
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<NoMonitor>();
        parts.importerFactory = [](int) { return std::unique_ptr<MusicImporter>(); };
        db = std::make_unique<LocalFileDatabase>(owner, PathOf(DataFolder()), 30, 30, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
    }
    void TearDown() override {
        db.reset();
        signals.RunAll();
        TheConfig = previous;
    }

    std::string Music() const { return folder / "music"; }
    std::string DataFolder() const { return folder / "data/Vantor/Tunepost"; }
    std::string ConfigFolder() const { return folder / "config/Vantor/Tunepost"; }
    std::string PreferencesFile() const { return ConfigFolder() + "/preferences.json"; }
    void Song(const std::string& name, double seconds) {
        const std::filesystem::path path = Music() + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        mediatest::WriteBytes(path.string(), mediatest::LameMp3(seconds));
    }
    // One pass that the scan interval makes a rescan; what it sent is delivered.
    void Pass() {
        clock.now += 31;
        db->Scan();
        signals.RunAll();
    }

    testsupport::ScratchFolder folder;
    ConfigManager config;
    ConfigManager* previous = nullptr;
    SettableClock clock;
    OwnerProcessor owner;
    SignalCapture signals;
    std::unique_ptr<LocalFileDatabase> db;
};

TEST_F(UnchangedPassWritesNothingTest, NoFileInTheDataOrConfigurationFolderIsWritten) {
    ASSERT_TRUE(std::filesystem::exists(PreferencesFile()));
    FolderWrites writes({DataFolder(), ConfigFolder()});
    const size_t selections = signals.selections.size();
    for (int pass = 0; pass < 3; ++pass) {
        Pass();
    }
    // The passes ran to their end and said so.
    ASSERT_EQ(selections + 3, signals.selections.size());
    EXPECT_EQ(4, config.GetMusicEstimationStatus());
    const std::vector<std::string> unchanged = writes.Take();
    EXPECT_TRUE(unchanged.empty()) << Joined(unchanged);

    // The first pass of the next start finds nothing changed either, the refused file included: it
    // writes nothing (its failure row stays as it is) and shows the same counts.
    Open();
    writes.Take();
    Pass();
    EXPECT_EQ(selections + 4, signals.selections.size());
    EXPECT_EQ(4, config.GetMusicEstimationStatus());
    EXPECT_EQ(1, config.GetScanFailureCount());
    // (A connection opened as root gives the write-ahead log the database file's owner again,
    // which the watch sees as a change of attributes: no write.)
    std::vector<std::string> afterStart;
    for (const std::string& line : writes.Take()) {
        if (line.find(" attributes changed") == std::string::npos) {
            afterStart.push_back(line);
        }
    }
    EXPECT_TRUE(afterStart.empty()) << Joined(afterStart);

    // The watch sees what a pass that finds something does write: the database. Its new count is
    // shown at once but held back from the preference file (no synced write for a count the next
    // pass makes again) until the next write of the store, here a Flush.
    Song("e.mp3", 2.25);
    Pass();
    EXPECT_EQ(5, config.GetMusicEstimationStatus());
    auto wrote = [](const std::vector<std::string>& lines, const std::string& what) {
        for (const std::string& line : lines) {
            if (line.rfind(what, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> written = writes.Take();
    EXPECT_TRUE(wrote(written, DataFolder() + "/ServerDatabase.db")) << Joined(written);
    EXPECT_FALSE(wrote(written, PreferencesFile() + " renamed into place")) << Joined(written);
    config._prefs->Flush();
    written = writes.Take();
    EXPECT_TRUE(wrote(written, PreferencesFile() + " renamed into place")) << Joined(written);
}

}  // namespace
}  // namespace librarytest
