#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "../library/ScopedTmpfs.h"
#include "LogCapture.h"
#include "ServiceTestSupport.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "service/DownloadFileClient.h"
#include "service/ExportTrackClient.h"

using fakeservice::ScriptedReply;
using servicetest::ServiceTest;
using servicetest::Status;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DownloadClientTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        databaseFolder = folder / "db";
        destination = folder / "Music/Artist/Album";
        mkdir(databaseFolder.c_str(), 0700);
        config._databaseFolder = ZynFilePath(ZynUtf8String(databaseFolder.c_str()));
        config._machineIdentifier = ZynUtf8String("machine-1");
        config.SetCurrentAUTH(ZynUtf8String("auth-9"));
        auto lock = fake->library().Lock();
        fake->library().account.auth = "auth-9";
        fake->library().machineId = "machine-1";
        fake->library().downloadTracks["song-1"] = "ID3 not really, but bytes";
    }
    void TearDown() override {
        DownloadFileClient::SetMoveFunction(nullptr);
        ServiceTest::TearDown();
    }
    void Seed(const std::string& songId, const std::string& bytes) {
        auto lock = fake->library().Lock();
        fake->library().downloadTracks[songId] = bytes;
    }
    bool Download(const std::string& songId, const std::string& fileName, bool& retry, std::string* finalPath = nullptr,
                  int64_t expectedSize = 0) {
        ExportTrackClient client(nullptr, songId, fileName, destination);
        client.setExpectedSize(expectedSize);
        client.setWaiter([this](int seconds) { waits.push_back(seconds); });
        const bool ok = client.Execute(600, 320, retry);
        PendingDownload pending = client.pending();
        if (ok) {
            // As the download processor does once the track is recorded.
            EXPECT_EQ(0, pending.GiveFinalName());
            pending.Release();
        }
        if (finalPath != nullptr) {
            *finalPath = pending.final;
        }
        return ok;
    }

    std::string databaseFolder;
    std::string destination;
    std::vector<int> waits;
};

TEST_F(DownloadClientTest, FinishedFileLandsUnchangedUnderItsName) {
    const std::string bytes[] = {std::string("ID3\x04\0\0\0\0\0\0\xff\xfb", 12), std::string(70000, '\xff'), "x"};
    for (size_t i = 0; i < std::size(bytes); ++i) {
        const std::string id = "song-" + std::to_string(i);
        SCOPED_TRACE(id);
        Seed(id, bytes[i]);
        bool retry = true;
        std::string finalPath;
        ASSERT_TRUE(Download(id, id + ".mp3", retry, &finalPath));
        EXPECT_FALSE(retry);
        EXPECT_EQ(finalPath, destination + "/" + id + ".mp3");
        EXPECT_EQ(ReadFile(finalPath), bytes[i]);
    }
    EXPECT_TRUE(FilesIn(databaseFolder).empty());
}

TEST_F(DownloadClientTest, ExportRequestCookieAndSongId) {
    {
        auto lock = fake->library().Lock();
        fake->library().downloadCookie = "a=b";
    }
    Seed("x&y=z", "bytes of the song");
    bool retry = true;
    ASSERT_TRUE(Download("x&y=z", "Song.mp3", retry));
    const auto exports = fake->Requests("/music/export");
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].QueryParam("songid"), "x&y=z");
    EXPECT_EQ(exports[0].QueryParam("version"), "2");
    EXPECT_EQ(exports[0].Header("Authorization"), "VantorLogin auth=auth-9");
    EXPECT_EQ(exports[0].Header("X-Device-ID"), "machine-1");
    const auto downloads = fake->Requests("/music/download");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].Header("Cookie"), "a=b");
    EXPECT_EQ(downloads[0].QueryParam("songid"), "x&y=z");
    EXPECT_EQ(downloads[0].QueryParam("targetkbps"), "320");
    EXPECT_EQ(ReadFile(destination + "/Song.mp3"), "bytes of the song");
}

TEST_F(DownloadClientTest, DownloadFailuresLeaveNoTemporaryFile) {
    struct Case {
        ScriptedReply reply;
        bool retry;
    };
    ScriptedReply truncated = Status(200);
    truncated.body = std::string(100000, 'a');
    truncated.dropAfterResponseBytes = 5000;
    const Case cases[] = {
        {Status(403), true},  {Status(500), true},
        {truncated, true},    {Status(302, {{"Location", "https://127.0.0.1:1/elsewhere"}}), false},
        {Status(404), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.status);
        fake->Script("GET", "/music/download", c.reply);
        bool retry = !c.retry;
        EXPECT_FALSE(Download("song-1", "Song.mp3", retry));
        EXPECT_EQ(retry, c.retry);
        EXPECT_TRUE(FilesIn(databaseFolder).empty());
    }
    EXPECT_FALSE(std::filesystem::exists(destination + "/Song.mp3"));
}

// A track whose owner stops (the program quits, or the downloads are cancelled) ends without an
// ERROR line, while the service holds its answer on the export as mid-body of the download:
// libcurl's "Failed writing received data" (or "Callback aborted", when the stop is seen before the
// next piece of the body arrives) is the client's own abort, an expected end, not a fault. The
// temporary file goes, and the track is tried again.
TEST_F(DownloadClientTest, ATrackEndedByAQuitIsNoError) {
    ScriptedReply held = Status(200);
    held.stall = true;
    ScriptedReply slow = Status(200);
    slow.body = std::string(4000, 'a');
    slow.trickleIntervalMs = 5;
    struct Case {
        const char* path;
        ScriptedReply reply;
        std::function<void()> underWay;
    };
    const Case cases[] = {
        {"/music/export", held, [&] { ASSERT_TRUE(fake->WaitForStalled(1)); }},
        {"/music/download", slow,
         [&] {
             for (int i = 0; i < 1000 && fake->RequestCount("/music/download") == 0; ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fake->ClearRequests();
        fake->Script("GET", c.path, c.reply);
        Processor owner("owner", 1);
        std::thread stopper([&] {
            c.underWay();
            owner.Shutdown();
        });
        testsupport::LogCapture log;
        ExportTrackClient client(&owner, "song-1", "Song.mp3", destination);
        bool retry = false;
        EXPECT_FALSE(client.Execute(600, 320, retry));
        stopper.join();
        EXPECT_TRUE(retry);
        EXPECT_EQ(1u, fake->RequestCount(c.path));
        EXPECT_EQ(
            1u, log.CountContaining(TRACE_DEBUG,
                                    std::string(c.path) + " was cut short by a stop (a quit, or a cancel; result 23") +
                    log.CountContaining(
                        TRACE_DEBUG, std::string(c.path) + " was cut short by a stop (a quit, or a cancel; result 42"))
            << log.Dump();
        EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
        EXPECT_TRUE(FilesIn(databaseFolder).empty());
    }
}

// What a download killed half-way leaves in the data folder goes at the next start; nothing else
// there does.
TEST_F(DownloadClientTest, LeftoverTemporaryFilesAreRemovedAtStart) {
    const std::string first = DownloadFileClient::TemporaryFileName("03 Song.mp3");
    WriteFile(databaseFolder + "/" + first, std::string(16384, 'p'));
    WriteFile(databaseFolder + "/03 Song.mp3(1).download", "partial");
    WriteFile(databaseFolder + "/ServerDatabase.db", "library");
    WriteFile(folder / "elsewhere.download", "not ours");
    mkdir((databaseFolder + "/folder.download").c_str(), 0700);
    ASSERT_EQ(0, symlink((folder / "elsewhere.download").c_str(), (databaseFolder + "/link.download").c_str()));
    testsupport::LogCapture log;
    EXPECT_EQ(2, DownloadFileClient::RemoveLeftoverTemporaryFiles(config._databaseFolder));
    EXPECT_EQ((std::vector<std::string>{"ServerDatabase.db", "folder.download", "link.download"}),
              FilesIn(databaseFolder));
    EXPECT_EQ("not ours", ReadFile(folder / "elsewhere.download"));
    EXPECT_EQ(1u, log.CountContaining("Removed 2 partial downloads of 16391 bytes left from an earlier run"));
    EXPECT_EQ(0, DownloadFileClient::RemoveLeftoverTemporaryFiles(config._databaseFolder));
}

TEST_F(DownloadClientTest, ExportAnswersWithoutAUsableUrlFail) {
    for (const char* body : {"{}", "not json", "{\"url\": 7}"}) {
        SCOPED_TRACE(body);
        ScriptedReply reply = Status(200);
        reply.body = body;
        fake->Script("GET", "/music/export", reply);
        bool retry = true;
        EXPECT_FALSE(Download("song-1", "Song.mp3", retry));
        EXPECT_FALSE(retry);
    }
    EXPECT_EQ(fake->RequestCount("/music/download"), 0u);

    // A busy export endpoint is waited for as it asks.
    fake->Script("GET", "/music/export", Status(503, {{"Retry-After", "30"}}));
    bool retry = true;
    EXPECT_TRUE(Download("song-1", "Song.mp3", retry));
    EXPECT_EQ(waits, std::vector<int>{30});
}

TEST_F(DownloadClientTest, UnsafeDownloadsAreRefusedWithoutARequest) {
    testsupport::LogCapture log;
    {
        auto lock = fake->library().Lock();
        fake->library().downloadUrlOrigin = fake->HttpUrl("");
    }
    bool retry = true;
    EXPECT_FALSE(Download("song-1", "Song.mp3", retry));
    EXPECT_FALSE(retry);
    EXPECT_EQ(log.CountContaining("has the scheme http, not https with a host"), 1u);
    // libcurl would read the first path segment of these as the host.
    for (const char* origin : {"https://", "https:"}) {
        {
            auto lock = fake->library().Lock();
            fake->library().downloadUrlOrigin = origin;
        }
        EXPECT_FALSE(Download("song-1", "Song.mp3", retry)) << origin;
        EXPECT_FALSE(retry);
    }
    EXPECT_EQ(log.CountContaining("has the scheme https, not https with a host"), 2u) << log.Dump();
    {
        auto lock = fake->library().Lock();
        fake->library().downloadUrlOrigin.clear();
    }
    for (const char* name : {"../escape.mp3", "a/b.mp3", ".", "..", ""}) {
        EXPECT_FALSE(Download("song-1", name, retry)) << name;
        EXPECT_FALSE(retry);
    }
    EXPECT_EQ(fake->RequestCount("/music/download"), 0u);
    EXPECT_TRUE(FilesIn(databaseFolder).empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "Music/Artist/escape.mp3"));
}

TEST_F(DownloadClientTest, LongNamesKeepTheirFullNameAndATemporaryNameWithinTheLimit) {
    // 247 to 255 bytes once failed: "<name>.download" went over the 255-byte name limit.
    const std::string umlauts = [] {
        std::string text;
        for (int i = 0; i < 125; ++i) {
            text += "\xc3\xbc";  // ü
        }
        return text + ".mp3";
    }();
    for (const std::string& name :
         {std::string(242, 'n') + ".mp3", std::string(243, 'n') + ".mp3", std::string(251, 'n') + ".mp3", umlauts}) {
        SCOPED_TRACE(name.size());
        const std::string temporary = DownloadFileClient::TemporaryFileName(name);
        EXPECT_LE(temporary.size() + DownloadFileClient::kUniqueNumberRoom, 255u);
        EXPECT_EQ(ZynUtf8String(temporary.c_str()).errorCode(), 0) << "cut at a character boundary";
        bool retry = true;
        std::string finalPath;
        ASSERT_TRUE(Download("song-1", name, retry, &finalPath));
        EXPECT_EQ(finalPath, destination + "/" + name);
        EXPECT_TRUE(FilesIn(databaseFolder).empty());
    }
}

TEST_F(DownloadClientTest, BodyIsBoundByTheTrackSizeTheExportGave) {
    const std::string bytes(300000, 'b');
    Seed("song-1", bytes);
    EXPECT_EQ(DownloadFileClient::ReplyLimitFor(4000000), 4000000 + 1000000 + DownloadFileClient::kReplyMarginBytes);
    // Over the size and its margin: cut, failed for good, nothing left behind.
    const std::string huge(static_cast<size_t>(DownloadFileClient::ReplyLimitFor(1000)) + 4096, 'h');
    Seed("song-2", huge);
    bool retry = true;
    EXPECT_FALSE(Download("song-2", "Huge.mp3", retry, nullptr, 1000));
    EXPECT_FALSE(retry);
    EXPECT_TRUE(FilesIn(databaseFolder).empty());
    EXPECT_FALSE(std::filesystem::exists(destination + "/Huge.mp3"));
    // Within it: whole.
    std::string finalPath;
    ASSERT_TRUE(Download("song-1", "Fits.mp3", retry, &finalPath, 290000));
    EXPECT_EQ(ReadFile(finalPath), bytes);
}

TEST_F(DownloadClientTest, TakenNamesGetTheNextNumber) {
    struct Case {
        const char* name;
        std::vector<std::string> expected;  // after three downloads
    };
    const Case cases[] = {
        {"01 Song.mp3", {"01 Song(1).mp3", "01 Song(2).mp3", "01 Song.mp3"}},
        {"Song", {"Song", "Song(1)", "Song(2)"}},
        {"Song.", {"Song.", "Song.(1)", "Song.(2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(destination);
        for (int i = 0; i < 3; ++i) {
            bool retry = true;
            ASSERT_TRUE(Download("song-1", c.name, retry));
        }
        EXPECT_EQ(FilesIn(destination), c.expected);
    }
}

TEST_F(DownloadClientTest, NameTakenBeforeTheMoveIsNeverOverwritten) {
    // Someone creates the chosen pending name between the check and the move.
    auto raced = std::make_shared<std::string>();
    DownloadFileClient::SetMoveFunction([raced](const std::string& from, const std::string& to) {
        if (raced->empty()) {
            *raced = to;
            WriteFile(to, "someone else's file");
        }
        return DownloadFileClient::RenameWithoutReplacing(from, to);
    });
    bool retry = true;
    std::string finalPath;
    ASSERT_TRUE(Download("song-1", "Song.mp3", retry, &finalPath));
    EXPECT_EQ(*raced, destination + "/.Song.mp3.download");
    EXPECT_EQ(finalPath, destination + "/Song.mp3");
    EXPECT_EQ(ReadFile(*raced), "someone else's file");
    EXPECT_EQ(ReadFile(finalPath), "ID3 not really, but bytes");
    EXPECT_TRUE(FilesIn(databaseFolder).empty());
}

// A finished download waits in its folder under a hidden pending name, which no scan takes for
// music, with a note in the data folder that names the track, the pending file and the final name,
// until the caller (once the track is recorded) gives it its name. Names held by downloads not yet
// named are not handed out twice, and a final name taken meanwhile is never replaced.
TEST_F(DownloadClientTest, AFinishedDownloadWaitsUnderItsPendingNameWithItsNoteUntilItIsNamed) {
    std::vector<PendingDownload> downloads;
    for (int i = 0; i < 2; ++i) {
        ExportTrackClient client(nullptr, "song-1", "Song.mp3", destination);
        bool retry = true;
        ASSERT_TRUE(client.Execute(600, 320, retry));
        downloads.push_back(client.pending());
    }
    EXPECT_EQ(downloads[0].final, destination + "/Song.mp3");
    EXPECT_EQ(downloads[0].pending, destination + "/.Song.mp3.download");
    EXPECT_EQ(downloads[1].final, destination + "/Song(1).mp3");
    EXPECT_EQ(downloads[1].pending, destination + "/.Song(1).mp3.download");
    EXPECT_EQ((std::vector<std::string>{".Song(1).mp3.download", ".Song.mp3.download"}), FilesIn(destination));
    EXPECT_EQ((std::vector<std::string>{"Song(1).mp3.pending", "Song.mp3.pending"}), FilesIn(databaseFolder));

    // What a start after a kill would find.
    std::vector<PendingDownload> left = PendingDownload::LeftInFolder(config._databaseFolder);
    ASSERT_EQ(2u, left.size());
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.final < b.final; });
    EXPECT_EQ("song-1", left[1].songId);
    EXPECT_EQ(downloads[0].pending, left[1].pending);
    EXPECT_EQ(downloads[0].final, left[1].final);
    EXPECT_EQ(databaseFolder + "/Song.mp3.pending", left[1].note);

    // The first final name is taken before the download is named: it takes another free one.
    WriteFile(downloads[0].final, "someone else's file");
    EXPECT_EQ(EEXIST, downloads[0].GiveFinalName());
    ASSERT_TRUE(downloads[0].ChooseAnotherFinalName());
    EXPECT_EQ(destination + "/Song(2).mp3", downloads[0].final) << "Song(1).mp3 is held by the second download";
    for (PendingDownload& download : downloads) {
        EXPECT_EQ(0, download.GiveFinalName());
        download.Release();
    }
    EXPECT_EQ((std::vector<std::string>{"Song(1).mp3", "Song(2).mp3", "Song.mp3"}), FilesIn(destination));
    EXPECT_EQ("someone else's file", ReadFile(destination + "/Song.mp3"));
    EXPECT_TRUE(FilesIn(databaseFolder).empty());

    // A note cut short before its pending file was made is removed; a discarded download leaves
    // nothing.
    WriteFile(databaseFolder + "/Cut.mp3.pending", std::string("song-2\0/somewhere", 17));
    EXPECT_TRUE(PendingDownload::LeftInFolder(config._databaseFolder).empty());
    ExportTrackClient client(nullptr, "song-1", "Song.mp3", destination);
    bool retry = true;
    ASSERT_TRUE(client.Execute(600, 320, retry));
    PendingDownload discarded = client.pending();
    discarded.Discard();
    discarded.Release();
    EXPECT_EQ((std::vector<std::string>{"Song(1).mp3", "Song(2).mp3", "Song.mp3"}), FilesIn(destination));
    EXPECT_TRUE(FilesIn(databaseFolder).empty());
}

// Every pair of names a download gives itself, also when names are taken before or after they are
// chosen, is one the start-up repair takes as the program's own; a pending file that is not beside
// its final name, or not its pending name, is not.
TEST_F(DownloadClientTest, TheRepairTakesEveryPairOfNamesADownloadGivesItself) {
    const std::string music = folder / "Music";
    std::filesystem::create_directories(destination);
    const std::string longName = std::string(236, 'x') + ".mp3";  // its pending name is cut
    struct Case {
        const char* name;
        std::string wanted;
        std::vector<std::string> takenBefore;  // files there before the names are chosen
        int takenAfter;                        // final names taken after, one after the other
    };
    const Case cases[] = {
        {"free", destination + "/Song.mp3", {}, 0},
        {"final name taken", destination + "/Song.mp3", {"Song.mp3"}, 0},
        {"pending name taken", destination + "/Song.mp3", {".Song.mp3.download"}, 0},
        {"final name taken after", destination + "/Song.mp3", {}, 1},
        {"taken twice after", destination + "/Song.mp3", {"Song.mp3"}, 2},
        {"a long name", destination + "/" + longName, {longName}, 1},
        {"in the download folder itself", music + "/Song.mp3", {}, 0},
        {"a download folder set with a trailing slash", music + "//Song.mp3", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string place = c.wanted.substr(0, c.wanted.rfind('/'));
        std::filesystem::remove_all(music);
        std::filesystem::create_directories(place);
        for (const std::string& name : c.takenBefore) {
            WriteFile(place + "/" + name, "taken");
        }
        PendingDownload pending;
        ASSERT_TRUE(pending.ChooseNames(c.wanted));
        WriteFile(pending.pending, "audio");
        for (int i = 0; i < c.takenAfter; ++i) {
            WriteFile(pending.final, "taken");
            ASSERT_TRUE(pending.ChooseAnotherFinalName());
        }
        pending.Release();
        std::string why;
        EXPECT_TRUE(pending.IsOwnForm(music, why)) << pending.pending << " for " << pending.final << ": " << why;
        EXPECT_TRUE(pending.IsOwnForm(music + "/", why)) << why;

        PendingDownload moved = pending;
        moved.pending = music + "/" + pending.pending.substr(pending.pending.rfind('/') + 1);
        EXPECT_EQ(place == music || place == music + "/", moved.IsOwnForm(music, why))
            << "a pending file away from its final name";
        PendingDownload other = pending;
        other.final = place + "/Other.mp3";
        EXPECT_FALSE(other.IsOwnForm(music, why)) << "the pending name of another name";
        EXPECT_FALSE(pending.IsOwnForm(destination + "/Elsewhere", why)) << "another download folder";
    }
}

// The data folder takes the downloaded file but not its note (its disk has no room for one more
// file): the note is tried again after a growing wait, with the file kept, and the track is not
// fetched again; one WARN says so (waiting mends it: no ERROR within two minutes of waits), and the
// download goes on once the note is written.
TEST_F(DownloadClientTest, ANoteTheDataFolderRefusesIsTriedAgainWithoutFetchingTheTrackAgain) {
    const std::string small = folder / "small";
    librarytest::ScopedTmpfs tmpfs(small, "size=1m,nr_inodes=3");
    if (!tmpfs.ok()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    config._databaseFolder = ZynFilePath(ZynUtf8String(small.c_str()));
    WriteFile(small + "/filler", "x");  // the folder, this and the downloaded file: no room for the note
    testsupport::LogCapture log;
    ExportTrackClient client(nullptr, "song-1", "Song.mp3", destination);
    std::vector<std::string> shown;  // what the Download tab says while the track waits
    client.setWaiter([&](int seconds) {
        waits.push_back(seconds);
        shown.push_back(config.GetDownloadDiskFullFolder() + " " +
                        std::to_string(static_cast<int>(config.GetDownloadFolderProblem())));
        if (waits.size() == 3) {
            unlink((small + "/filler").c_str());
        }
    });
    bool retry = true;
    ASSERT_TRUE(client.Execute(600, 320, retry));
    EXPECT_EQ((std::vector<int>{5, 10, 20}), waits);
    const std::string why = small + " " + std::to_string(static_cast<int>(ConfigManager::DOWNLOAD_NOTE_REFUSED));
    EXPECT_EQ((std::vector<std::string>{why, why, why}), shown);
    EXPECT_EQ("", config.GetDownloadDiskFullFolder()) << "said no more once the note is written";
    EXPECT_EQ(1u, fake->Requests("/music/download").size()) << "fetched once";
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "Could not write the note")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "could be written in")) << log.Dump();
    PendingDownload pending = client.pending();
    EXPECT_EQ(0, pending.GiveFinalName());
    pending.Release();
    EXPECT_EQ("ID3 not really, but bytes", ReadFile(destination + "/Song.mp3"));
    EXPECT_TRUE(FilesIn(small).empty());
}

// The download folder as the run made it: the destination below it is made, the note names the
// folder, and a download folder that is gone meanwhile (removed, or its disk unmounted) is never
// made anew: the download waits for it as missing, and nothing is written where it stood.
TEST_F(DownloadClientTest, ADownloadFolderGoneMidRunIsWaitedForAndNeverMadeAnew) {
    const std::string music = folder / "Music";
    const int height = DownloadFileClient::MakeDownloadFolder(music);
    ASSERT_GE(height, 0);
    EXPECT_EQ(-1, DownloadFileClient::MountHeight(music + "/none"));
    {
        ExportTrackClient client(nullptr, "song-1", "Song.mp3", destination);
        client.setDownloadFolder(music, height);
        bool retry = false;
        ASSERT_TRUE(client.Execute(600, 320, retry));
        PendingDownload pending = client.pending();
        EXPECT_EQ(music, pending.downloadFolder);
        const std::vector<PendingDownload> notes = PendingDownload::LeftInFolder(config._databaseFolder);
        ASSERT_EQ(1u, notes.size());
        EXPECT_EQ(music, notes[0].downloadFolder) << "the note names the folder";
        EXPECT_EQ(0, pending.GiveFinalName());
        pending.Release();
        EXPECT_EQ("ID3 not really, but bytes", ReadFile(destination + "/Song.mp3"));
    }
    std::filesystem::remove_all(music);
    ExportTrackClient client(nullptr, "song-1", "Song.mp3", destination);
    client.setDownloadFolder(music, height);
    bool retry = false;
    EXPECT_FALSE(client.Execute(600, 320, retry));
    EXPECT_TRUE(retry);
    EXPECT_TRUE(client.diskFull());
    EXPECT_EQ(music, client.fullFolder());
    EXPECT_EQ(ConfigManager::DOWNLOAD_FOLDER_MISSING, client.folderProblem());
    EXPECT_FALSE(std::filesystem::exists(music)) << "not made anew mid-run";
    EXPECT_TRUE(FilesIn(databaseFolder).empty()) << "no temporary file or note left";
}

TEST_F(DownloadClientTest, MoveAcrossFileSystemsCopiesTheFile) {
    DownloadFileClient::SetMoveFunction([](const std::string&, const std::string&) { return EXDEV; });
    std::filesystem::create_directories(destination);
    WriteFile(destination + "/Song.mp3", "older");
    bool retry = true;
    std::string finalPath;
    ASSERT_TRUE(Download("song-1", "Song.mp3", retry, &finalPath));
    EXPECT_EQ(finalPath, destination + "/Song(1).mp3");
    EXPECT_EQ(ReadFile(finalPath), "ID3 not really, but bytes");
    EXPECT_EQ(ReadFile(destination + "/Song.mp3"), "older");
    EXPECT_TRUE(FilesIn(databaseFolder).empty());
}

// A copy across file systems onto a full disk: the track waits as for a full folder, the log says
// why in the system's words, and no part of the copy stays.
TEST_F(DownloadClientTest, ACopyOntoAFullDiskWaitsAndSaysTheDiskIsFull) {
    const std::string music = folder / "Music";
    librarytest::ScopedTmpfs tmpfs(music, "size=64k");
    if (!tmpfs.ok()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    DownloadFileClient::SetMoveFunction([](const std::string&, const std::string&) { return EXDEV; });
    std::filesystem::create_directories(destination);
    Seed("song-2", std::string(256 * 1024, 'a'));
    testsupport::LogCapture log;
    bool retry = false;
    EXPECT_FALSE(Download("song-2", "Big.mp3", retry));
    EXPECT_TRUE(retry);
    // The client tells the reason to its caller (the download processor names the full disk once,
    // in words, for every track that waits); its own line is no warning of its own.
    EXPECT_EQ(1u, log.CountContaining(TRACE_DEBUG, "No space left on device")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_WARNING, "")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_TRUE(FilesIn(destination).empty()) << "no part of the copy";
    EXPECT_TRUE(FilesIn(databaseFolder).empty()) << "no temporary file or note left";
}

// The temporary file is private while it fills; the finished file gets 0666 masked by the umask,
// after a move within the file system and after a copy across file systems alike.
TEST_F(DownloadClientTest, FinishedFileHasTheModeOfTheUsersNewFiles) {
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
    for (const bool acrossFileSystems : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "umask 0" << std::oct << c.umask << (acrossFileSystems ? " copy" : " move"));
            std::filesystem::remove_all(destination);
            auto temporaryModes = std::make_shared<std::vector<mode_t>>();
            DownloadFileClient::SetMoveFunction(
                [temporaryModes, acrossFileSystems](const std::string& from, const std::string& to) {
                    struct stat info;
                    temporaryModes->push_back(stat(from.c_str(), &info) == 0 ? (info.st_mode & 07777) : 01);
                    return acrossFileSystems ? EXDEV : DownloadFileClient::RenameWithoutReplacing(from, to);
                });
            const mode_t previous = umask(c.umask);
            bool retry = true;
            std::string finalPath;
            const bool ok = Download("song-1", "Song.mp3", retry, &finalPath);
            umask(previous);
            ASSERT_TRUE(ok);
            EXPECT_EQ(*temporaryModes, std::vector<mode_t>{0600});
            struct stat info;
            ASSERT_EQ(stat(finalPath.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.expected);
            EXPECT_EQ(ReadFile(finalPath), "ID3 not really, but bytes");
        }
    }
}

}  // namespace
