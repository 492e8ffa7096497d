// Folders that cannot be read drop no track: a sub-folder that cannot be listed, a listing cut short
// by an error, and a disk that is not mounted where it was (a root, or a folder below one). The real
// scanner on the real database over MP3 files made by lame; the failures come through the scanner's
// folder calls (open, next entry, device).
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "MediaFixtures.h"
#include "NoFolderMonitor.h"
#include "base/FileTimes.h"
#include "base/Trace.h"
#include "library/scan/FileScanner.h"
#include "library/scan/LocalFileDatabase.h"

using testsupport::LogCapture;

namespace librarytest {
namespace {

// What the scanner's folder calls do differently from the system's.
struct FolderFaults {
    std::map<std::string, int> openError;              // folder -> errno of its opendir
    std::string cutListing;                            // folder whose listing fails after its first entry
    std::map<std::string, uint64_t> devices;           // folder -> device (others: the system's)
    std::map<DIR*, std::pair<std::string, int>> open;  // the open folders and their entries read
};

class UnreachableFoldersTest : public LibraryTest {
protected:
    void SetUp() override {
        config.config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.config.SetMusicFilesSharing(0);
        config.config.SetSharedMusicFolders({PathOf(Root())});
        const char* files[] = {"a.mp3", "sub/b.mp3", "sub/c.mp3", "disk/d.mp3"};
        double seconds = 1.5;
        for (const char* file : files) {
            std::filesystem::create_directories(std::filesystem::path(Root() + "/" + file).parent_path());
            mediatest::WriteBytes(Root() + "/" + file, mediatest::LameMp3(seconds));
            seconds += 0.25;  // each file its own audio
        }
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<NoMonitor>();
        parts.scannerFactory = ScannerFactory();
        db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 5, 30, 32, std::move(parts));
        ASSERT_TRUE(db->Initialize());
    }
    void TearDown() override { db.reset(); }

    // The real scanner, its pacer never sleeping and its folder calls going through `faults`.
    LibraryScannerFactory ScannerFactory() {
        return [this](ScannerDatabase& view, bool initialScan, int64_t lastScan) {
            auto scanner = std::make_unique<FileScanner>(view, initialScan, lastScan);
            scanner->SetPacer(std::make_unique<Pacer>(
                10, 50, [this] { return tick += 50; }, [](unsigned) {}));
            FileScanner::FolderCalls calls = FileScanner::DefaultFolderCalls();
            calls.open = [this, opener = calls.open](int parentFd, const char* inParent, const char* name) -> DIR* {
                auto fault = faults.openError.find(name);
                if (fault != faults.openError.end()) {
                    errno = fault->second;
                    return nullptr;
                }
                DIR* dir = opener(parentFd, inParent, name);
                if (dir != nullptr) {
                    faults.open[dir] = {name, 0};
                }
                return dir;
            };
            calls.next = [this](DIR* dir) -> const dirent* {
                auto& [name, read] = faults.open[dir];
                if (name == faults.cutListing && ++read > 1) {
                    errno = EIO;
                    return nullptr;
                }
                return readdir(dir);
            };
            // A folder's device as its parent's listing gives it, and as a root or a track list's
            // folder is looked up by name.
            calls.look = [this](DIR* dir, const char* name, ZynFileTimes& times) {
                const int error = ReadFileTimesAt(dirfd(dir), name, times, false);
                auto known = faults.devices.find(faults.open[dir].first + "/" + name);
                if (error == 0 && known != faults.devices.end()) {
                    times.device = known->second;
                }
                return error;
            };
            calls.device = [this](const char* name, uint64_t& device) {
                auto known = faults.devices.find(name);
                if (known != faults.devices.end()) {
                    device = known->second;
                    return 0;
                }
                struct stat info {};
                if (stat(name, &info) != 0) {
                    return errno;
                }
                device = info.st_dev;
                return 0;
            };
            scanner->SetFolderCalls(std::move(calls));
            return scanner;
        };
    }

    std::string Root() const { return folder / "music"; }
    std::string Aside() const { return folder / "aside"; }

    void Pass() {
        clock.now += 31;
        db->Scan();
        signals.RunAll();
    }
    // The live files: path -> id.
    std::map<std::string, long long> Live() {
        std::map<std::string, long long> live;
        DatabaseHandle handle(db->GetDatabase());
        if (handle.Query("select FileHandle, Id from XFILES where RevisionDeleted is null and IsFolder = 0")) {
            while (handle.NextRow(DB_HERE)) {
                live[handle.GetString("FileHandle")] = handle.GetInteger64("Id");
            }
            handle.EndQuery();
        }
        return live;
    }
    long long Count(const std::string& sql) {
        DatabaseHandle handle(db->GetDatabase());
        return handle.QueryInteger64(sql.c_str());
    }

    FolderFaults faults;
    uint64_t tick = 0;
    std::unique_ptr<LocalFileDatabase> db;
};

TEST_F(UnreachableFoldersTest, NoTrackIsDroppedForAFolderThatCannotBeRead) {
    enum class Fault { OpenRefused, ListingCut, SubfolderDiskAway, RootDiskAway };
    struct Case {
        const char* name;
        Fault fault;
        std::string folder;  // the folder named in the warning and the failure report
    } cases[] = {
        {"a sub-folder that cannot be listed", Fault::OpenRefused, Root() + "/sub"},
        {"a listing cut short by an error", Fault::ListingCut, Root() + "/sub"},
        {"a sub-folder's disk not mounted", Fault::SubfolderDiskAway, Root() + "/disk"},
        {"the root's disk not mounted", Fault::RootDiskAway, Root()},
    };
    // The first scan sees both disks mounted: the root and its folder "disk" lie on devices of their own.
    faults.devices = {{folder.Path(), 1}, {Root(), 2}, {Root() + "/sub", 2}, {Root() + "/disk", 3}};
    Pass();
    const std::map<std::string, long long> before = Live();
    ASSERT_EQ(4u, before.size());
    const long long revisions = Count("select count(*) from REVISIONS");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        switch (c.fault) {
            case Fault::OpenRefused:
                faults.openError[Root() + "/sub"] = EACCES;
                break;
            case Fault::ListingCut:
                faults.cutListing = Root() + "/sub";
                break;
            case Fault::SubfolderDiskAway:
                // Its empty mount point, on the root's device.
                std::filesystem::rename(Root() + "/disk", Aside());
                std::filesystem::create_directory(Root() + "/disk");
                faults.devices[Root() + "/disk"] = 2;
                break;
            case Fault::RootDiskAway:
                std::filesystem::rename(Root(), Aside());
                std::filesystem::create_directory(Root());
                faults.devices[Root()] = 1;
                break;
        }
        Pass();
        Pass();
        EXPECT_EQ(before, Live()) << log.Dump();
        EXPECT_EQ(0, Count("select count(*) from XFILEDELETIONS"));
        EXPECT_EQ(1,
                  Count("select count(*) from SCANFAILURES where ErrorReason = 9 and FilePath = '" + c.folder + "'"));
        EXPECT_EQ(1u, log.CountContaining("the folder <" + c.folder + "> cannot be read (")) << log.Dump();
        EXPECT_EQ(0u, log.CountContaining("getFileInfo failed"));

        // The fault is gone: the same rows, no revision of changes.
        faults.openError.clear();
        faults.cutListing.clear();
        if (c.fault == Fault::SubfolderDiskAway) {
            std::filesystem::remove(Root() + "/disk");
            std::filesystem::rename(Aside(), Root() + "/disk");
            faults.devices[Root() + "/disk"] = 3;
        } else if (c.fault == Fault::RootDiskAway) {
            std::filesystem::remove(Root());
            std::filesystem::rename(Aside(), Root());
            faults.devices[Root()] = 2;
        }
        Pass();
        EXPECT_EQ(before, Live());
        EXPECT_EQ(1u, log.CountContaining("the folder <" + c.folder + "> can be read again")) << log.Dump();
        EXPECT_EQ(0, Count("select count(*) from SCANFAILURES"));
        EXPECT_EQ(revisions, Count("select count(*) from REVISIONS"));
        EXPECT_EQ(0, Count("select count(*) from XFILEDELETIONS"));
    }

    // A disk replaced by another (still a mount point, on a new device) is scanned as it is: its
    // files that are gone go.
    std::filesystem::remove(Root() + "/disk/d.mp3");
    faults.devices[Root() + "/disk"] = 4;
    Pass();
    EXPECT_EQ(3u, Live().size());
    EXPECT_EQ(1, Count("select count(*) from XFILEDELETIONS"));
    std::vector<ZynFilePath> remembered;
    config.config.GetMusicFolderMountPoints(remembered);
    EXPECT_EQ(2u, remembered.size());
}

// A file the readers refused stays refused while its folder cannot be read: once the folder can be
// read again, the file, unchanged, is not read again and its refusal is still kept in the file.
TEST_F(UnreachableFoldersTest, ARefusedFileIsNotReadAgainAfterItsFolderCouldNotBeRead) {
    enum class Fault { SubfolderRefused, RootAway };
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"a sub-folder that cannot be listed", Fault::SubfolderRefused},
        {"the root moved away", Fault::RootAway},
    };
    const std::string junk(300, 'j');  // no audio the readers know
    for (const char* name : {"bad.mp3", "sub/bad.mp3"}) {
        mediatest::WriteBytes(Root() + "/" + name, junk);
    }
    auto reads = [](const LogCapture& log, const std::string& path) {
        return log.CountContaining("Calling ParseMp3 <" + path + ">");
    };
    {
        LogCapture log;
        Pass();
        EXPECT_EQ(1u, reads(log, Root() + "/bad.mp3")) << log.Dump();
        EXPECT_EQ(1u, reads(log, Root() + "/sub/bad.mp3")) << log.Dump();
    }
    const std::map<std::string, long long> before = Live();
    ASSERT_EQ(4u, before.size());
    ASSERT_EQ(2, Count("select count(*) from REFUSEDFILES"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        if (c.fault == Fault::SubfolderRefused) {
            faults.openError[Root() + "/sub"] = EACCES;
        } else {
            std::filesystem::rename(Root(), Aside());
        }
        Pass();
        EXPECT_EQ(before, Live());
        EXPECT_EQ(2, Count("select count(*) from REFUSEDFILES"));

        faults.openError.clear();
        if (c.fault == Fault::RootAway) {
            std::filesystem::rename(Aside(), Root());
        }
        Pass();
        Pass();
        EXPECT_EQ(0u, reads(log, Root() + "/bad.mp3")) << log.Dump();
        EXPECT_EQ(0u, reads(log, Root() + "/sub/bad.mp3")) << log.Dump();
        EXPECT_EQ(before, Live());
        EXPECT_EQ(2, Count("select count(*) from REFUSEDFILES"));
        EXPECT_EQ(2, Count("select count(*) from SCANFAILURES where ErrorReason <> 9"));
        EXPECT_EQ(0, Count("select count(*) from XFILEDELETIONS"));
    }
}

// A media player's library whose tracks lie on a disk that is away at an import: the tracks and
// their playlist entries stay as they are, and nothing is sent again when the disk is back. A track
// that is really gone leaves its playlist, and no entry is ever made again for its deleted row.
class ListImporter : public MusicImporter {
public:
    explicit ListImporter(TrackInfoMap* tracks, PlaylistInfoMap* playlists) : _tracks(tracks), _playlists(playlists) {}
    bool Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) override {
        tracks = *_tracks;
        playlists = *_playlists;
        return true;
    }
    bool HasChangesSinceLastSuccessfulImport() override { return true; }
    void MarkSuccessfulImport() override {}

private:
    TrackInfoMap* _tracks;
    PlaylistInfoMap* _playlists;
};

TEST_F(UnreachableFoldersTest, APlayerLibrarysTracksOnADiskThatIsAwayAreKept) {
    db.reset();
    config.config.SetMusicFilesSharing(3);
    const std::string disk = folder / "disk";
    const char* files[] = {"Album/one.mp3", "Album/two.mp3", "three.mp3"};
    TrackInfoMap tracks;
    double seconds = 1.5;
    int id = 1;
    for (const char* file : files) {
        std::filesystem::create_directories(std::filesystem::path(disk + "/" + file).parent_path());
        mediatest::WriteBytes(disk + "/" + file, mediatest::LameMp3(seconds));
        seconds += 0.25;
        tracks[id++].location = disk + "/" + file;
    }
    const std::string other = folder / "other";
    std::filesystem::create_directories(other);
    mediatest::WriteBytes(other + "/four.mp3", mediatest::LameMp3(seconds));
    tracks[4].location = other + "/four.mp3";
    PlaylistInfoMap playlists;
    playlists["Mix"].name = "Mix";
    playlists["Mix"].persistentId = "Mix";
    playlists["Mix"].trackIds = {1, 2, 3, 4};

    LocalFileDatabaseParts parts;
    parts.clock = clock.Clock();
    parts.monitor = std::make_unique<NoMonitor>();
    parts.importerFactory = [&](int) { return std::make_unique<ListImporter>(&tracks, &playlists); };
    parts.importPacer = [] {};
    parts.scannerFactory = ScannerFactory();
    db = std::make_unique<LocalFileDatabase>(owner, DatabaseFolder(), 30, 5, 30, 32, std::move(parts));
    ASSERT_TRUE(db->Initialize());
    auto import = [&] {
        const bool ok = db->importMusicFilesAndPlaylists();
        signals.RunAll();
        return ok;
    };
    auto entries = [&] {
        std::vector<long long> ids;
        DatabaseHandle handle(db->GetDatabase());
        if (handle.Query("select XFileId from LISTITEMS where RevisionDeleted is null order by Id")) {
            while (handle.NextRow(DB_HERE)) {
                ids.push_back(handle.GetInteger64("XFileId"));
            }
            handle.EndQuery();
        }
        return ids;
    };
    auto sql = [&](const std::string& statement) {
        DatabaseHandle handle(db->GetDatabase());
        return handle.Execute(statement.c_str(), DB_HERE);
    };

    // The disk lies on a device of its own at the first import.
    const uint64_t parentDevice = 1;
    faults.devices = {{folder.Path(), parentDevice}, {disk, 2}, {disk + "/Album", 2}};
    ASSERT_TRUE(import());
    const std::map<std::string, long long> before = Live();
    ASSERT_EQ(4u, before.size());
    ASSERT_EQ(4u, entries().size());
    // Everything was sent: the tracks and entries have their server ids, every revision is uploaded.
    ASSERT_TRUE(sql("update XFILES set ServerId = 'srv-' || Id, MusicUploadStatus = 2"));
    ASSERT_TRUE(sql("update LISTITEMS set ServerEntryId = 'entry-' || Id, ServerListId = 'list'"));
    ASSERT_TRUE(sql("update REVISIONS set Uploaded = 1"));
    const long long revisions = Count("select count(*) from REVISIONS");

    // The disk is away: its mount point is an empty folder of the parent's device.
    LogCapture log;
    std::filesystem::rename(disk, folder / "aside");
    std::filesystem::create_directory(disk);
    faults.devices[disk] = parentDevice;
    faults.devices.erase(disk + "/Album");
    ASSERT_TRUE(import());
    ASSERT_TRUE(import());
    EXPECT_EQ(before, Live());
    EXPECT_EQ(4u, entries().size());
    EXPECT_EQ(revisions, Count("select count(*) from REVISIONS")) << "nothing to send";
    EXPECT_EQ(0u, log.CountContaining("getFileInfo failed"));
    EXPECT_EQ(0u, log.CountContaining("Assertion failure"));
    size_t errors = 0;
    for (const testsupport::LogLine& line : log.Lines()) {
        errors += line.level == TRACE_ERROR ? 1 : 0;
    }
    EXPECT_EQ(0u, errors) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining("the folder <" + disk + "/Album> cannot be read (it is missing)"));
    EXPECT_EQ(1u, log.CountContaining("the folder <" + disk + "> cannot be read (its disk is not mounted)"));

    // Back: the same rows and entries, nothing new to send.
    std::filesystem::remove(disk);
    std::filesystem::rename(folder / "aside", disk);
    faults.devices[disk] = 2;
    faults.devices[disk + "/Album"] = 2;
    ASSERT_TRUE(import());
    EXPECT_EQ(before, Live());
    EXPECT_EQ(4u, entries().size());
    EXPECT_EQ(revisions, Count("select count(*) from REVISIONS"));
    EXPECT_EQ(1u, log.CountContaining("the folder <" + disk + "> can be read again"));

    // A track really gone (its folder is there, on no lost disk) leaves the library and the playlist,
    // and its deleted row, which has a server id, gets no entry again.
    std::filesystem::remove(other + "/four.mp3");
    ASSERT_TRUE(import());
    EXPECT_EQ(3u, Live().size());
    EXPECT_EQ(3u, entries().size());
    const long long afterDeletion = Count("select count(*) from REVISIONS");
    ASSERT_TRUE(import());
    EXPECT_EQ(3u, entries().size());
    EXPECT_EQ(afterDeletion, Count("select count(*) from REVISIONS"));
}

}  // namespace
}  // namespace librarytest
