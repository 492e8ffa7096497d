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

#include "DownloadTestSupport.h"
#include "config/DownloadFoundCount.h"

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
    // A whole download, as "Download my library" runs it, to its end.
    void WholeRun() {
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        StartProcessors();
        Export(false, false);
        ServeQueue();
        StopProcessors();
    }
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

}  // namespace
