// "Download my library" pressed again keeps what the download folder holds: a track the program
// stored whose file stands where it put it, as it left it, is neither fetched (the fake counts the
// export endpoint's URL requests and the downloads) nor stored again, and counts as downloaded and
// as already there. A file the person deleted or changed is fetched again; two tracks with one name
// are both kept; a track downloaded before the program kept its tracks' places is fetched, and the
// copy dropped when its bytes are those of the file at its name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../library/FaultVfs.h"
#include "DownloadTestSupport.h"
#include "config/DownloadFoundCount.h"
#include "service/DownloadFileClient.h"

using enginetest::DownloadTest;

namespace {

const std::vector<std::string> kSampleFiles = {
    "03 Quiet Room.mp3", "Ana Ruiz/Untitled Sketch.mp3", "The Lanterns/First Songs/01 Morning Light.mp3",
    "The Lanterns/First Songs/12 Second Wind.mp3", "Tom Vey/Coast/Harbour.mp3"};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Calls the function on the download thread as the n-th track's download starts.
class NthStart {
public:
    NthStart(int n, std::function<void()> action) : _n(n), _action(std::move(action)) {
        _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadStarted, &NthStart::Started);
    }
    ~NthStart() { _connectors.DisconnectAll(); }

private:
    void Started(unsigned long, const StatusSignals::DownloadTrackDesc&) {
        if (++_started == _n) {
            _action();
        }
    }
    const int _n;
    std::function<void()> _action;
    std::atomic<int> _started{0};
    ConnectorGroup<NthStart> _connectors{this, nullptr};
};

class DownloadAgainTest : public DownloadTest {
protected:
    // The URL requests to the export endpoint and the downloads since the last look.
    size_t Fetches() {
        const size_t urls = fake->RequestCount("/music/export");
        EXPECT_EQ(urls, fake->RequestCount("/music/download"));
        fake->ClearRequests();
        return urls;
    }
    // The counters the Download tab shows once the run has ended.
    void ExpectCounters(int total, int downloaded, int alreadyThere) {
        EXPECT_FALSE(config.config.GetDownloadMusic());
        EXPECT_TRUE(Table().empty());
        EXPECT_EQ(total, config.config.GetMusicTotalFilesToDownload());
        EXPECT_EQ(downloaded, config.config.GetMusicFilesDownloaded());
        EXPECT_EQ(alreadyThere, download_counters::GetMusicFilesAlreadyThere(config.config));
        EXPECT_EQ(0, config.config.GetMusicFilesFailedToDownload());
    }
    std::string Audio(const std::string& id) {
        auto lock = fake->library().Lock();
        return fake->library().downloadTracks[id];
    }
    std::string File(const std::string& relative) { return downloadFolder + "/" + relative; }
    void TwoTracksWithOneName(bool sameBytes);
    // The run's list handed out as the queue hands it out (its rows then downloading).
    std::vector<std::unique_ptr<DownloadRequest>> HandOver() {
        std::vector<std::unique_ptr<wireless_mobiro_brisko::DownloadTrackInfo>> rows;
        EXPECT_TRUE(db->GetSongsToDownload(rows));
        std::vector<std::unique_ptr<DownloadRequest>> requests;
        for (const auto& row : rows) {
            requests.push_back(std::make_unique<DownloadRequest>());
            EXPECT_TRUE(PersistentDownloadQueueProcessor::DescribeDownload(*row, downloadFolder, *requests.back()));
            requests.back()->downloadFolder = downloadFolder;
            requests.back()->downloadFolderHeight = DownloadFileClient::MountHeight(downloadFolder);
        }
        return requests;
    }
    // Served to the end by the download threads.
    void Serve(std::vector<std::unique_ptr<DownloadRequest>> requests) {
        for (auto& request : requests) {
            ASSERT_TRUE(download->QueueTask(std::move(request), true, false));
        }
        ASSERT_TRUE(enginetest::WaitUntil([this] { return download->GetUnfinishedTaskCount() == 0; }));
    }
    void SetOnline(const std::string& id, const std::function<void(wireless_mobiro_brisko::DownloadTrackInfo&)>& edit) {
        auto lock = fake->library().Lock();
        for (auto& track : fake->library().onlineTracks) {
            if (track.info.id() == id) {
                edit(track.info);
            }
        }
    }

    // Registered before the database opens its connections: counts the commits.
    librarytest::FaultVfs vfs;
};

TEST_F(DownloadAgainTest, ASecondWholeDownloadFetchesNothingThatIsThere) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    WholeRun();
    EXPECT_EQ(5u, Fetches());
    EXPECT_EQ(kSampleFiles, Downloaded());
    ExpectCounters(5, 5, 0);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        WholeRun();
        EXPECT_EQ(0u, Fetches());
        EXPECT_EQ(kSampleFiles, Downloaded());
        ExpectCounters(5, 5, 5);
    }
    EXPECT_EQ(Audio("sample-4"), ReadBytes(File("Tom Vey/Coast/Harbour.mp3")));
}

// Cancel as the third track starts (the hub's cancel: the run's preferences off, its list cleared,
// the processors stopped), then "Download my library" again: the two stored tracks stay as they
// are, the other three are fetched, each once.
TEST_F(DownloadAgainTest, ADownloadStartedAgainAfterACancelFetchesOnlyWhatIsMissing) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    config.config.SetExportMusic(true);
    config.config.SetDownloadMusic(true);
    StartProcessors();
    {
        NthStart cancel(3, [this] {
            config.config.SetExportMusic(false);
            config.config.SetDownloadMusic(false);
            db->ClearSongsToDownload();
            queue->Shutdown();
            download->Shutdown();
        });
        Export(false, false);
        ServeQueue();
        StopProcessors();
    }
    ASSERT_TRUE(db->ClearSongsToDownload());
    const std::vector<std::string> stored = {"The Lanterns/First Songs/01 Morning Light.mp3",
                                             "The Lanterns/First Songs/12 Second Wind.mp3"};
    ASSERT_EQ(stored, Downloaded());
    const auto firstTime = std::filesystem::last_write_time(File(stored[0]));
    fake->ClearRequests();

    WholeRun();
    EXPECT_EQ(3u, Fetches());
    EXPECT_EQ(kSampleFiles, Downloaded());
    EXPECT_EQ(firstTime, std::filesystem::last_write_time(File(stored[0])));
    ExpectCounters(5, 5, 2);
}

// A file the person deleted is fetched to its place again; one whose bytes the person changed
// stays as the person left it, and the track is fetched beside it; one only touched (its bytes the
// track's) is fetched, and the copy dropped. A third run fetches nothing.
TEST_F(DownloadAgainTest, AFileDeletedOrChangedIsFetchedAgain) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    WholeRun();
    Fetches();

    ASSERT_TRUE(std::filesystem::remove(File("Tom Vey/Coast/Harbour.mp3")));
    const std::string changed = ReadBytes(File("03 Quiet Room.mp3")) + "edited by the person";
    std::ofstream(File("03 Quiet Room.mp3"), std::ios::binary | std::ios::trunc) << changed;
    const std::string touched = File("Ana Ruiz/Untitled Sketch.mp3");
    std::filesystem::last_write_time(touched, std::filesystem::last_write_time(touched) + std::chrono::seconds(5));

    WholeRun();
    EXPECT_EQ(3u, Fetches());
    std::vector<std::string> expected = kSampleFiles;
    expected.insert(expected.begin(), "03 Quiet Room(1).mp3");
    EXPECT_EQ(expected, Downloaded());
    EXPECT_EQ(Audio("sample-4"), ReadBytes(File("Tom Vey/Coast/Harbour.mp3")));
    EXPECT_EQ(changed, ReadBytes(File("03 Quiet Room.mp3")));
    EXPECT_EQ(Audio("sample-5"), ReadBytes(File("03 Quiet Room(1).mp3")));
    ExpectCounters(5, 5, 3);

    WholeRun();
    EXPECT_EQ(0u, Fetches());
    EXPECT_EQ(expected, Downloaded());
    ExpectCounters(5, 5, 5);
}

// Two tracks with one name are both stored ("(1)" for the second), also when their bytes are the
// same, and neither is fetched again.
void DownloadAgainTest::TwoTracksWithOneName(bool sameBytes) {
    Online("t1", "Same");
    Online("t2", "Same");
    if (sameBytes) {
        auto lock = fake->library().Lock();
        fake->library().downloadTracks["t2"] = fake->library().downloadTracks["t1"];
        fake->library().onlineTracks[1].info.set_track_size(fake->library().onlineTracks[0].info.track_size());
    }
    WholeRun();
    EXPECT_EQ(2u, Fetches());
    const std::vector<std::string> both = {"Artist/Album/Same(1).mp3", "Artist/Album/Same.mp3"};
    EXPECT_EQ(both, Downloaded());
    EXPECT_EQ(sameBytes, ReadBytes(File(both[0])) == ReadBytes(File(both[1])));
    ExpectCounters(2, 2, 0);

    WholeRun();
    EXPECT_EQ(0u, Fetches());
    EXPECT_EQ(both, Downloaded());
    ExpectCounters(2, 2, 2);
}

TEST_F(DownloadAgainTest, TwoTracksWithOneNameAreBothKept) { TwoTracksWithOneName(false); }

TEST_F(DownloadAgainTest, TwoTracksWithOneNameAndTheSameBytesAreBothKept) { TwoTracksWithOneName(true); }

// Songs downloaded before the program kept its tracks' places: the next run fetches them (it
// cannot know them), keeps no copy of one whose bytes the file at its name holds, and knows them
// from then on.
TEST_F(DownloadAgainTest, ATrackDownloadedBeforeThePlacesWereKeptLeavesNoCopy) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    WholeRun();
    Fetches();
    librarytest::DbReader(DatabaseFile()).Value("delete from DOWNLOADEDTRACKS");
    ASSERT_EQ(0, librarytest::DbReader(DatabaseFile()).Value("select count(*) from DOWNLOADEDTRACKS"));

    WholeRun();
    EXPECT_EQ(5u, Fetches());
    EXPECT_EQ(kSampleFiles, Downloaded());
    EXPECT_EQ(0u, TemporaryFiles());
    ExpectCounters(5, 5, 5);

    WholeRun();
    EXPECT_EQ(0u, Fetches());
    EXPECT_EQ(kSampleFiles, Downloaded());
}

// A track counts as found in its place only while its file stands as it was stored: the same size
// (its time put back after an edit does not hide it) and time, in the place the task itself would
// take (the same folder and name, or a numbered form of it). A track whose album or title changed
// at the service goes to its new place, even though its old file stands as it was left.
TEST_F(DownloadAgainTest, ATrackIsFoundInPlaceOnlyWithItsSizeTimeAndPlace) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    WholeRun();
    Fetches();

    // Bytes added with the time put back, as a tag editor that keeps times leaves a file.
    const std::string edited = File("Tom Vey/Coast/Harbour.mp3");
    const auto time = std::filesystem::last_write_time(edited);
    std::ofstream(edited, std::ios::binary | std::ios::app) << "a tag edited by the person";
    std::filesystem::last_write_time(edited, time);
    SetOnline("sample-1", [](auto& info) { info.set_album("First Songs (Live)"); });
    SetOnline("sample-2", [](auto& info) { info.set_title("Second Wind Again"); });

    WholeRun();
    EXPECT_EQ(3u, Fetches());
    std::vector<std::string> expected = kSampleFiles;
    expected.insert(expected.end(), {"The Lanterns/First Songs (Live)/01 Morning Light.mp3",
                                     "The Lanterns/First Songs/12 Second Wind Again.mp3",
                                     "Tom Vey/Coast/Harbour(1).mp3"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Downloaded());
    EXPECT_EQ(Audio("sample-4"), ReadBytes(File("Tom Vey/Coast/Harbour(1).mp3")));
    ExpectCounters(5, 5, 2);
}

// The records of tracks found in their place wait for their cut and share one commit: nothing is
// written while the clock stays in its second, all of them at the queue's look before it asks
// whether the run is over (RecordFoundTracks); a find in a later second than the first waiting one
// writes them at once. Until written they stay downloading, so the run does not end before them.
TEST_F(DownloadAgainTest, TracksFoundInPlaceShareOneCommitACut) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    WholeRun();
    Fetches();
    ASSERT_EQ(1u, config.config._configXml.ServerConfig.MusicDownloadThreads);
    struct Case {
        const char* clock;
        bool ticking;
        uint64_t commitsOfTheFinds;  // written by the download thread
        std::vector<std::string> tableThen;
    };
    const Case cases[] = {
        {"still", false, 0, {"sample-1:1", "sample-2:1", "sample-3:1", "sample-4:1", "sample-5:1"}},
        // The second find cuts (two written), the fourth too; the fifth waits for the queue's look.
        {"a second a look", true, 2, {"sample-1:3", "sample-2:3", "sample-3:3", "sample-4:3", "sample-5:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        if (c.ticking) {
            timing = std::make_shared<enginetest::TickingTiming>();
        }
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        StartProcessors();
        Export(false, false);
        std::vector<std::unique_ptr<DownloadRequest>> requests = HandOver();
        const uint64_t before = vfs.walCommits.load();
        Serve(std::move(requests));
        EXPECT_EQ(before + c.commitsOfTheFinds, vfs.walCommits.load());
        EXPECT_EQ(c.tableThen, Table());
        EXPECT_TRUE(download->RecordFoundTracks());
        EXPECT_EQ(before + c.commitsOfTheFinds + 1, vfs.walCommits.load());
        EXPECT_EQ((std::vector<std::string>{"sample-1:3", "sample-2:3", "sample-3:3", "sample-4:3", "sample-5:3"}),
                  Table());
        EXPECT_EQ(5, config.config.GetMusicFilesDownloaded());
        EXPECT_EQ(5, download_counters::GetMusicFilesAlreadyThere(config.config));
        ServeQueue();
        StopProcessors();
        EXPECT_EQ(0u, Fetches());
        ExpectCounters(5, 5, 5);
    }
}

// Handovers that follow each other within a second (songs found in place go fast) take twice as
// many tracks each time up to the largest, so a run of 50,000 found songs writes a handful of
// handovers, not fifty; a slower run (songs fetched) or a clock set back starts again at 1,024.
TEST(DownloadHandoverTest, HandoversGrowWhileTheyFollowEachOtherWithinASecond) {
    constexpr int first = FileDatabaseDownloads::kHandover;
    constexpr int largest = PersistentDownloadQueueProcessor::kLargestHandover;
    struct Case {
        int last;
        int64_t since;
        int next;
    };
    const Case cases[] = {
        {0, 0, first},         {first, 0, 2 * first}, {first, 1, 2 * first},  {4 * first, 1, 8 * first},
        {largest, 0, largest}, {largest, 2, first},   {2 * first, -5, first}, {first, 3600, first},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.next, PersistentDownloadQueueProcessor::NextHandover(c.last, c.since)) << c.last << " " << c.since;
    }
    // From the first handover on, a run that stays fast reaches the largest after four doublings.
    int size = PersistentDownloadQueueProcessor::NextHandover(0, 0);
    int handovers = 1;
    int handedOut = size;
    while (handedOut < 50000) {
        size = PersistentDownloadQueueProcessor::NextHandover(size, 0);
        handedOut += size;
        ++handovers;
    }
    EXPECT_EQ(largest, size);
    EXPECT_EQ(7, handovers);
}

// The export list's pages answered within a second are stored in one commit, each whole, and their
// positions kept after it; with the clock moving on between requests each page is its own.
TEST_F(DownloadAgainTest, TheListsPagesAnsweredWithinASecondShareOneCommit) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    {
        auto lock = fake->library().Lock();
        fake->library().exportPageSize = 1;
    }
    for (const bool ticking : {false, true}) {
        SCOPED_TRACE(ticking ? "a second a look" : "the clock stays");
        ASSERT_TRUE(db->ClearSongsToDownload());
        if (ticking) {
            timing = std::make_shared<enginetest::TickingTiming>();
        }
        config.config.SetExportMusic(true);
        StartProcessors();
        const uint64_t before = vfs.walCommits.load();
        Export(false, false);
        StopProcessors();
        EXPECT_EQ(before + (ticking ? 5 : 1), vfs.walCommits.load());
        EXPECT_EQ(5u, ExportRequests().size());
        EXPECT_EQ(5u, Table().size());
        EXPECT_FALSE(config.config.GetExportMusic());
        fake->ClearRequests();
    }
}

// The processor stops (a Quit, or a kill: both lose what is not written) while the records of
// found tracks wait for their cut: the tracks stay downloading, and the next start finds them
// again, fetches none and records each once.
TEST_F(DownloadAgainTest, FoundTracksWhoseCutDidNotComeAreFoundAgainAtTheNextStart) {
    ASSERT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, audioFolder.Path())) << "sox and lame make the audio";
    WholeRun();
    Fetches();
    const auto stored = [this] {
        return librarytest::DbReader(DatabaseFile())
            .Rows("select SongId, Location, Size, ModifiedNs from DOWNLOADEDTRACKS");
    };
    const std::vector<std::vector<std::string>> storedBefore = stored();
    config.config.SetExportMusic(true);
    config.config.SetDownloadMusic(true);
    StartProcessors();
    Export(false, false);
    Serve(HandOver());
    StopProcessors();
    EXPECT_EQ((std::vector<std::string>{"sample-1:1", "sample-2:1", "sample-3:1", "sample-4:1", "sample-5:1"}),
              Table());

    // The next start: the run goes on.
    StartProcessors();
    ServeQueue();
    StopProcessors();
    EXPECT_EQ(0u, Fetches());
    EXPECT_EQ(kSampleFiles, Downloaded());
    ExpectCounters(5, 5, 5);
    EXPECT_EQ(storedBefore, stored());
}

}  // namespace
