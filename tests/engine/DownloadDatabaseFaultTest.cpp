// A download run whose writes the library database refuses for a while loses nothing and makes
// nothing twice: the export list stored while another program holds the database (the sqlite3
// program's BEGIN IMMEDIATE, longer than the busy timeout) or while the disk is full (SQLITE_FULL
// under SQLite), and the tracks that end meanwhile, are written once the database takes writes
// again; every track is downloaded once and recorded, and the run is finished only then. A full
// disk under the temporary file is said in words, and the track is downloaded once there is room.
// The real database, the real download processors and the fake service.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../library/FaultVfs.h"
#include "../library/ScanHash.h"
#include "../library/ScopedTmpfs.h"
#include "../library/ShellWriteLock.h"
#include "DownloadTestSupport.h"
#include "LogCapture.h"
#include "base/LastingFault.h"
#include "config/DownloadRunState.h"
#include "service/DownloadFileClient.h"
#include "service/PendingDownload.h"

using enginetest::DownloadTest;
using librarytest::ScanHash;

namespace {

enum class Fault { Lock, FullDisk };

std::string Name(Fault fault) { return fault == Fault::Lock ? "AnotherProgramsLock" : "FullDisk"; }

size_t ErrorsContaining(const testsupport::LogCapture& log, const std::string& part) {
    size_t count = 0;
    for (const testsupport::LogLine& line : log.Lines()) {
        count += line.level == TRACE_ERROR && line.message.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

const std::vector<std::string> kSampleFiles = {
    "03 Quiet Room.mp3", "Ana Ruiz/Untitled Sketch.mp3", "The Lanterns/First Songs/01 Morning Light.mp3",
    "The Lanterns/First Songs/12 Second Wind.mp3", "Tom Vey/Coast/Harbour.mp3"};

class DownloadDatabaseFaultTest : public DownloadTest {
public:
    // The fault on, or off again (from any thread).
    void Arm(Fault fault) {
        std::lock_guard<std::mutex> hold(_mutex);
        if (fault == Fault::Lock) {
            _lock = std::make_unique<librarytest::ShellWriteLock>(DatabaseFile());
            EXPECT_TRUE(_lock->Held()) << "the sqlite3 program holds the write lock";
        } else {
            vfs.writeFault = SQLITE_FULL;
        }
        armed = true;
    }
    void Disarm() {
        std::lock_guard<std::mutex> hold(_mutex);
        if (_lock) {
            _lock->Release();
        }
        vfs.writeFault = SQLITE_OK;
        armed = false;
    }

protected:
    void SetUp() override {
        DownloadTest::SetUp();
        // Writes wait a tenth of a second for another program's lock, then fail.
        db->SetBusyTimeout(100);
        // The first wait of a refused write lets the database be written again.
        timing->onWait = [this](int64_t) { Disarm(); };
    }
    void TearDown() override {
        Disarm();
        DownloadTest::TearDown();
    }

    // Every sample track is in its place once, and the scanner knows each as a download.
    void ExpectEveryTrackDownloadedOnceAndRecorded() {
        EXPECT_EQ(kSampleFiles, Downloaded());
        for (const std::string& file : Downloaded()) {
            const std::string hash = ScanHash(downloadFolder + "/" + file);
            ASSERT_NE("(not read)", hash) << file;
            EXPECT_TRUE(db->IsAlreadyDownloaded(hash.c_str())) << file;
        }
    }
    // A disk (a tmpfs) mounted at the mount point, whose folder "Music" is the download folder; null
    // where a tmpfs cannot be mounted.
    std::unique_ptr<librarytest::ScopedTmpfs> DownloadFolderOnADisk(const std::string& mountPoint) {
        auto disk = std::make_unique<librarytest::ScopedTmpfs>(mountPoint, "size=16m,mode=0755");
        if (!disk->ok()) {
            return nullptr;
        }
        chmod(mountPoint.c_str(), 0755);
        downloadFolder = mountPoint + "/Music";
        config.config.SetDownloadPath(ZynUtf8String(downloadFolder));
        return disk;
    }
    // The folder holds nothing back any more, every track is in its place once and recorded, and
    // the run is over.
    void ExpectTheWaitOverAndFinished(const testsupport::LogCapture& log) {
        EXPECT_TRUE(config.config.GetDownloadDiskFullFolder().empty());
        ExpectEveryTrackDownloadedOnceAndRecorded();
        ExpectFinished(log);
    }
    // The run is over, and only now.
    void ExpectFinished(const testsupport::LogCapture& log) {
        EXPECT_FALSE(config.config.GetDownloadMusic());
        EXPECT_FALSE(config.config.GetExportMusic());
        EXPECT_TRUE(Table().empty());
        EXPECT_EQ(1u, log.CountContaining("Finished with the download")) << log.Dump();
        EXPECT_EQ(0u, TemporaryFiles());
    }
    // One WARN in words names the spell's cause (no ERROR: waiting mends it); the refused write says
    // once what it keeps (in that line, or in another WARN when another write met the spell first);
    // INFO once it was stored. `what` is the write's name within a sentence ("the ..."); a line that
    // begins with it has its capital.
    void ExpectNamedOnce(const testsupport::LogCapture& log, Fault fault, const std::string& what) {
        const std::string cause = fault == Fault::Lock ? "database is locked" : "database or disk is full";
        const std::string stored = " cannot be stored in the library database";
        EXPECT_EQ(1u, log.CountContaining(what + stored) + log.CountContaining("T" + what.substr(1) + stored))
            << log.Dump();
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                          "The library database cannot be written now: " + cause + " (SQLITE_"))
            << log.Dump();
        EXPECT_EQ(0u, ErrorsContaining(log, "")) << log.Dump();
        EXPECT_EQ(0u, ErrorsContaining(log, "Database Error")) << log.Dump();
        EXPECT_EQ(1u, log.CountContaining("The library database can be written again: " + what)) << log.Dump();
    }

    // Registered before the database opens its connections, so that they write through it.
    librarytest::FaultVfs vfs;
    std::atomic<bool> armed{false};

private:
    std::mutex _mutex;
    std::unique_ptr<librarytest::ShellWriteLock> _lock;
};

class DownloadWriteRefusedTest : public DownloadDatabaseFaultTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(DownloadWriteRefusedTest, ExportListStoredOnceTheDatabaseTakesWritesAgain) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    StartProcessors();
    testsupport::LogCapture log;
    Arm(GetParam());

    Export(false, false);
    EXPECT_FALSE(armed) << "the refused page waits for the database";
    EXPECT_EQ((std::vector<std::string>{"sample-1:0", "sample-2:0", "sample-3:0", "sample-4:0", "sample-5:0"}),
              Table());
    EXPECT_FALSE(config.config.GetExportMusic());
    ASSERT_FALSE(timing->Waits().empty());
    EXPECT_EQ(5, timing->Waits().front());
    ServeQueue();
    StopProcessors();

    ExpectEveryTrackDownloadedOnceAndRecorded();
    ExpectFinished(log);
    ExpectNamedOnce(log, GetParam(), "the download list of 5 tracks from the service");
}

// The first track's end is refused: its file is there, its record waits; the run goes on only once
// it is written, and no track is fetched twice.
TEST_P(DownloadWriteRefusedTest, ATrackThatEndsWhileWritesAreRefusedIsRecordedOnceAndTheRunFinishesAfter) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    StartProcessors();
    Export(false, false);
    ASSERT_EQ(5u, Table().size());

    // On the download thread, as the first track starts.
    struct FirstStart {
        DownloadDatabaseFaultTest* test;
        Fault fault;
        bool done = false;
        void Started(unsigned long, const StatusSignals::DownloadTrackDesc&) {
            if (!done) {
                done = true;
                test->Arm(fault);
            }
        }
    } first{this, GetParam()};
    ConnectorGroup<FirstStart> connectors(&first, nullptr);
    connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadStarted, &FirstStart::Started);
    testsupport::LogCapture log;
    ServeQueue();
    StopProcessors();
    connectors.DisconnectAll();

    ASSERT_TRUE(first.done);
    EXPECT_FALSE(armed);
    ExpectEveryTrackDownloadedOnceAndRecorded();
    ExpectFinished(log);
    EXPECT_EQ(5u, fake->RequestCount("/music/download")) << "every track is fetched once";
    const std::string what = "the download of the track \"01 Morning Light\" (song id sample-1) to " + downloadFolder +
                             "/The Lanterns/First Songs/01 Morning Light.mp3";
    EXPECT_EQ(1u, log.CountContaining(what + " cannot be stored in the library database") +
                      log.CountContaining("T" + what.substr(1) + " cannot be stored in the library database"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The library database cannot be written now")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining("The library database can be written again: " + what)) << log.Dump();
    EXPECT_EQ(0u, ErrorsContaining(log, "Database Error")) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadWriteRefusedTest, ::testing::Values(Fault::Lock, Fault::FullDisk),
                         [](const ::testing::TestParamInfo<Fault>& info) { return Name(info.param); });

// The data folder, where the temporary file of a download is written, is on a full disk (a small
// tmpfs, where the test may mount one), and so is the database. The track goes back to the queue
// once the database can be written, the person is told in words (the log, and the Download tab's source),
// and once there is room the track is downloaded once and the words go.
TEST_F(DownloadDatabaseFaultTest, AFullDiskUnderTheTemporaryFileIsSaidInWordsAndTheTrackComesOnceThereIsRoom) {
    const std::string disk = folder / "data";
    librarytest::ScopedTmpfs tmpfs(disk, "size=1m,mode=0700");
    if (!tmpfs.ok()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (errno " << errno << ")";
    }
    config.config._databaseFolder = ZynFilePath(ZynUtf8String(disk));
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    StartProcessors();
    Export(false, false);
    ASSERT_EQ(5u, Table().size());

    const std::string filler = disk + "/filler";
    {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 0);
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    // The database is on that disk too: by the time the first track has started, it takes no
    // writes either.
    struct FirstStart {
        DownloadDatabaseFaultTest* test;
        bool done = false;
        void Started(unsigned long, const StatusSignals::DownloadTrackDesc&) {
            if (!done) {
                done = true;
                test->Arm(Fault::FullDisk);
            }
        }
    } first{this};
    ConnectorGroup<FirstStart> connectors(&first, nullptr);
    connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadStarted, &FirstStart::Started);
    std::string shown;
    timing->onWait = [&](int64_t) {
        if (armed) {
            shown = config.config.GetDownloadDiskFullFolder();
            unlink(filler.c_str());
            Disarm();
        }
    };
    testsupport::LogCapture log;
    ServeQueue();
    StopProcessors();
    connectors.DisconnectAll();

    ASSERT_TRUE(first.done);
    EXPECT_FALSE(armed);
    EXPECT_EQ(disk, shown) << "the Download tab names the full disk's folder";
    // Said in words at WARN, as the Download tab says it; the full disk that room mends is no ERROR,
    // nor is the transfer that could not keep its reply.
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "Downloads wait: the folder <" + disk + "> cannot take them, its disk is full"))
        << log.Dump();
    EXPECT_EQ(0u, ErrorsContaining(log, "")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining("There is room on the disk again: downloads go on")) << log.Dump();
    ExpectTheWaitOverAndFinished(log);
    for (const auto& entry : std::filesystem::directory_iterator(disk)) {
        ADD_FAILURE() << "left in the data folder: " << entry.path();
    }
}

}  // namespace

namespace {

// The download folder's disk is mounted read-only (a card's lock switch, a disk the system
// remounted after an error): the tracks wait as they do for a full disk, the Download tab says why
// with the folder (and the log at WARN), a wait of minutes is the one ERROR someone must act on,
// and once the folder can be written they come, each once.
TEST_F(DownloadDatabaseFaultTest, AReadOnlyDownloadFolderHoldsTheTracksBackUntilItCanBeWritten) {
    librarytest::ScopedTmpfs tmpfs(downloadFolder, "size=16m,mode=0755");
    if (!tmpfs.ok()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (errno " << errno << ")";
    }
    ASSERT_TRUE(tmpfs.SetReadOnly(true));
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    StartProcessors();
    Export(false, false);
    ASSERT_EQ(5u, Table().size());
    bool readOnly = true;
    int64_t waited = 0;
    std::string shown;
    ConfigManager::DownloadFolderProblem problem = ConfigManager::DOWNLOAD_FOLDER_FULL;
    timing->onWait = [&](int64_t seconds) {
        // Read-only for more than two minutes of the downloads' waits.
        waited += readOnly ? seconds : 0;
        if (readOnly && waited > 2 * kLastingFaultSeconds) {
            shown = config.config.GetDownloadDiskFullFolder();
            problem = config.config.GetDownloadFolderProblem();
            readOnly = !tmpfs.SetReadOnly(false);
        }
    };
    testsupport::LogCapture log;
    ServeQueue();
    StopProcessors();

    EXPECT_FALSE(readOnly);
    EXPECT_EQ(0u, shown.rfind(downloadFolder, 0)) << shown << " is the download folder or below it";
    EXPECT_EQ(ConfigManager::DOWNLOAD_FOLDER_READ_ONLY, problem);
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "Downloads wait: the folder <")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "cannot take them, it cannot be written")) << log.Dump();
    EXPECT_EQ(1u, ErrorsContaining(log, "")) << log.Dump();
    EXPECT_EQ(1u, ErrorsContaining(log,
                                   "still cannot take them, it cannot be written (read-only, or no permission). "
                                   "They go on once it can"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "The download folder can be written again")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("Failed to download song")) << log.Dump();
    ExpectTheWaitOverAndFinished(log);
}

// A track recorded as its folder turns read-only, between its arrival under its pending name and
// its name: it is not left hidden while the run reports it downloaded. The download waits for the
// folder as it does for a read-only disk, the Download tab says why, the run does not end
// meanwhile, and once the folder can be written the file takes its name.
TEST_F(DownloadDatabaseFaultTest, ARecordedTrackWhoseFolderTurnsReadOnlyTakesItsNameOnceItCan) {
    librarytest::ScopedTmpfs tmpfs(downloadFolder, "size=16m,mode=0755");
    if (!tmpfs.ok()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (errno " << errno << ")";
    }
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    std::atomic<bool> turned{false};
    DownloadFileClient::SetMoveFunction([&](const std::string& from, const std::string& to) {
        int moved = DownloadFileClient::RenameWithoutReplacing(from, to);
        if (moved == EXDEV) {  // the data folder is on another file system: moved as the copy does
            std::error_code error;
            moved = std::filesystem::copy_file(from, to, error) && unlink(from.c_str()) == 0 ? 0 : EIO;
        }
        if (moved == 0 && !turned.exchange(true)) {
            EXPECT_TRUE(tmpfs.SetReadOnly(true));
        }
        return moved;
    });
    StartProcessors();
    Export(false, false);
    bool readOnly = true;
    std::string shown;
    bool runWentOn = false;
    ConfigManager::DownloadFolderProblem problem = ConfigManager::DOWNLOAD_FOLDER_FULL;
    timing->onWait = [&](int64_t) {
        if (turned && readOnly) {
            shown = config.config.GetDownloadDiskFullFolder();
            problem = config.config.GetDownloadFolderProblem();
            runWentOn = config.config.GetDownloadMusic();
            readOnly = !tmpfs.SetReadOnly(false);
        }
    };
    testsupport::LogCapture log;
    ServeQueue();
    StopProcessors();
    DownloadFileClient::SetMoveFunction(nullptr);

    ASSERT_TRUE(turned);
    EXPECT_FALSE(readOnly) << "the name waited for the folder";
    EXPECT_EQ(0u, shown.rfind(downloadFolder, 0)) << shown << " is the download folder or below it";
    EXPECT_EQ(ConfigManager::DOWNLOAD_FOLDER_READ_ONLY, problem);
    EXPECT_TRUE(runWentOn);
    EXPECT_EQ(0u, log.CountContaining("the next start gives it its name")) << log.Dump();
    ExpectTheWaitOverAndFinished(log);
}

// The disk that holds the download folder is unmounted while the run goes on (a disk unplugged),
// and its empty mount point can be written: the tracks wait for the folder as they do for a full
// disk, the Download tab says the folder cannot be found, nothing is written under the bare mount
// point, and once the disk is back with the folder the tracks come, each once.
TEST_F(DownloadDatabaseFaultTest, ADownloadFolderWhoseDiskIsUnmountedMidRunIsWaitedForAndNothingLandsUnderTheMountPoint) {
    const std::string mountPoint = folder / "disk";
    auto disk = DownloadFolderOnADisk(mountPoint);
    if (!disk) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (errno " << errno << ")";
    }
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    StartProcessors();
    Export(false, false);
    ASSERT_EQ(5u, Table().size());

    // Unmounted as the first track starts, once the run has made its folder.
    struct FirstStart {
        std::unique_ptr<librarytest::ScopedTmpfs>* disk;
        bool done = false;
        void Started(unsigned long, const StatusSignals::DownloadTrackDesc&) {
            if (!done) {
                done = true;
                disk->reset();
            }
        }
    } first{&disk};
    ConnectorGroup<FirstStart> connectors(&first, nullptr);
    connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadStarted, &FirstStart::Started);
    std::string shown;
    ConfigManager::DownloadFolderProblem problem = ConfigManager::DOWNLOAD_FOLDER_FULL;
    std::vector<std::string> underBareMountPoint;
    timing->onWait = [&](int64_t) {
        if (first.done && !disk) {
            shown = config.config.GetDownloadDiskFullFolder();
            problem = config.config.GetDownloadFolderProblem();
            for (const auto& entry : std::filesystem::recursive_directory_iterator(mountPoint)) {
                underBareMountPoint.push_back(entry.path());
            }
            // The disk comes back with the folder on it.
            disk = std::make_unique<librarytest::ScopedTmpfs>(mountPoint, "size=16m,mode=0755");
            std::filesystem::create_directories(downloadFolder);
        }
    };
    testsupport::LogCapture log;
    ServeQueue();
    StopProcessors();
    connectors.DisconnectAll();

    ASSERT_TRUE(first.done);
    ASSERT_TRUE(disk && disk->ok()) << "the folder was waited for";
    EXPECT_EQ(std::vector<std::string>{}, underBareMountPoint);
    EXPECT_EQ(downloadFolder, shown) << "the Download tab names the folder";
    EXPECT_EQ(ConfigManager::DOWNLOAD_FOLDER_MISSING, problem);
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "cannot take them, it cannot be reached")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("Failed to download song")) << log.Dump();
    ExpectTheWaitOverAndFinished(log);
}

// A download folder a run made whose disk is unplugged (its empty mount point can be written), or
// that was removed, while no run uses it: neither a start that goes on with the run nor a new run
// makes it anew. The tracks wait for it as they do mid-run, the Download tab says it cannot be
// found, nothing is written under the bare mount point, and once it is back the tracks come, each
// once.
TEST_F(DownloadDatabaseFaultTest, ADownloadFolderGoneSinceARunMadeItIsWaitedForAtAStartAndAtANewRun) {
    struct Case {
        const char* name;
        bool unplugged;  // else removed
        bool atAStart;   // else a new run
    };
    const Case cases[] = {
        {"disk unplugged, a start", true, true},
        {"disk unplugged, a new run", true, false},
        {"folder removed, a new run", false, false},
    };
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mountPoint = folder / ("disk" + std::to_string(++n));
        auto disk = DownloadFolderOnADisk(mountPoint);
        if (!disk) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here (errno " << errno << ")";
        }
        WholeRun();  // makes the folder (and fetches the tracks)
        ASSERT_EQ(kSampleFiles, Downloaded());
        ASSERT_EQ(1, download_run::FolderMadeHeight(config.config, downloadFolder)) << "one folder below the mount";

        // The next run: its list stored before the stop (a start goes on with it), or a new one.
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        StartProcessors();
        if (c.atAStart) {
            Export(false, false);
            StopProcessors();
            StartProcessors();
        }
        if (c.unplugged) {
            disk.reset();
        } else {
            std::filesystem::remove_all(downloadFolder);
        }
        if (!c.atAStart) {
            Export(false, false);
        }
        std::string shown;
        ConfigManager::DownloadFolderProblem problem = ConfigManager::DOWNLOAD_FOLDER_FULL;
        std::vector<std::string> madeMeanwhile;
        bool back = false;
        timing->onWait = [&](int64_t) {
            if (back) {
                return;
            }
            shown = config.config.GetDownloadDiskFullFolder();
            problem = config.config.GetDownloadFolderProblem();
            for (const auto& entry : std::filesystem::recursive_directory_iterator(mountPoint)) {
                madeMeanwhile.push_back(entry.path());
            }
            if (c.unplugged) {
                disk = std::make_unique<librarytest::ScopedTmpfs>(mountPoint, "size=16m,mode=0755");
            }
            std::filesystem::create_directories(downloadFolder);
            back = true;
        };
        testsupport::LogCapture log;
        ServeQueue();
        StopProcessors();
        timing->onWait = nullptr;

        EXPECT_TRUE(back) << "the run waited for the folder";
        EXPECT_EQ(std::vector<std::string>{}, madeMeanwhile);
        EXPECT_EQ(downloadFolder, shown) << "the Download tab names the folder";
        EXPECT_EQ(ConfigManager::DOWNLOAD_FOLDER_MISSING, problem);
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "is not there as a download made it")) << log.Dump();
        ExpectTheWaitOverAndFinished(log);
    }
}

// A recorded download that a kill left under its hidden name, in a folder that does not let it
// take its name at the next start (read-only): the run goes on and waits for the folder, does not
// count the track as downloaded while its file is hidden, and names the file once it can.
TEST_F(DownloadDatabaseFaultTest, ARecordedFileThatCannotTakeItsNameAtAStartIsNotCountedWhileHidden) {
    librarytest::ScopedTmpfs tmpfs(downloadFolder, "size=16m,mode=0755");
    if (!tmpfs.ok()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (errno " << errno << ")";
    }
    Online("s1", "One");
    Online("s2", "Two");
    StartProcessors();
    Export(false, false);
    StopProcessors();
    ASSERT_EQ((std::vector<std::string>{"s1:0", "s2:0"}), Table());
    // What a kill left of s1: recorded, its file under its pending name, its note.
    std::string audio;
    {
        auto lock = fake->library().Lock();
        audio = fake->library().downloadTracks["s1"];
    }
    std::filesystem::create_directories(downloadFolder + "/Artist/Album");
    PendingDownload left;
    left.songId = "s1";
    left.downloadFolder = downloadFolder;
    ASSERT_TRUE(left.ChooseNames(downloadFolder + "/Artist/Album/One.mp3"));
    left.Release();
    ASSERT_TRUE(left.WriteNote(folder.Path()));
    std::ofstream(left.pending, std::ios::binary) << audio;
    const std::string hash = DownloadProcessor::DownloadedFileHash(left.pending);
    ASSERT_FALSE(hash.empty());
    ASSERT_TRUE(db->RecordDownloaded("s1", hash.c_str(), left.final.c_str()));
    ASSERT_TRUE(tmpfs.SetReadOnly(true));

    // The start.
    testsupport::LogCapture log;
    std::vector<std::unique_ptr<NameRecordedDownload>> waiting;
    EXPECT_EQ(1, DownloadProcessor::FinishInterruptedDownloads(*db, DatabaseFolder(), &waiting));
    ASSERT_EQ(1u, waiting.size());
    bool readOnly = true;
    int countedWhileHidden = -1;
    bool runWentOn = false;
    ConfigManager::DownloadFolderProblem problem = ConfigManager::DOWNLOAD_FOLDER_FULL;
    timing->onWait = [&](int64_t) {
        if (readOnly) {
            countedWhileHidden = config.config.GetMusicFilesDownloaded();
            runWentOn = config.config.GetDownloadMusic();
            problem = config.config.GetDownloadFolderProblem();
            readOnly = !tmpfs.SetReadOnly(false);
        }
    };
    config.config.SetExportMusic(false);
    StartProcessors();
    download->WaitForNames(std::move(waiting));
    ServeQueue();
    StopProcessors();

    EXPECT_FALSE(readOnly) << "the name waited for the folder";
    EXPECT_EQ(0, countedWhileHidden);
    EXPECT_TRUE(runWentOn);
    EXPECT_EQ(ConfigManager::DOWNLOAD_FOLDER_READ_ONLY, problem);
    EXPECT_EQ((std::vector<std::string>{"Artist/Album/One.mp3", "Artist/Album/Two.mp3"}), Downloaded());
    EXPECT_EQ(audio, [&] {
        std::ifstream in(left.final, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    EXPECT_EQ(1u, fake->RequestCount("/music/download")) << "s1 is not fetched again";
    EXPECT_EQ(2, config.config.GetMusicFilesDownloaded());
    EXPECT_TRUE(config.config.GetDownloadsLeftHidden().empty());
    ExpectFinished(log);
}

}  // namespace
