// A person's upload choice (Upload in manual mode, the podcast setting) that the library database
// refuses for a while is not lost: the real hub, its real children, the real library database and
// the fake service. Another process (the sqlite3 program) holds a write transaction longer than the
// busy timeout, or every write of the database fails as on a full disk. When the database can be
// written again within the retries, the choice is applied: the songs are selected and uploaded.
// When it cannot, the window is told why (uploadChoiceFailed) and nothing of the choice is kept.
// The retries wait on the hub's loop clock, which the test moves.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../base/LoopTestSupport.h"
#include "../base/SignalTestSupport.h"
#include "EngineTestSupport.h"
#include "FaultVfs.h"
#include "LogCapture.h"
#include "ShellWriteLock.h"
#include "TranscoderTestSupport.h"
#include "engine/ServerProcessor.h"
#include "engine/ServerProcessorProtobufUpload.h"
#include "library/scan/LocalFileDatabase.h"
#include "upload.pb.h"

namespace {

using enginetest::WaitUntil;

// Monitoring unavailable: nothing but the test's own passes scans.
class NoMonitor : public FolderChangeMonitor {
public:
    void ResetDirectories(const std::vector<ZynFilePath>&) override {}
    bool GetChangedDirectories(std::vector<ZynFilePath>&) override { return false; }
};

// What reached the window: uploadChoiceFailed, in order.
class ChoiceFailures {
public:
    ChoiceFailures() { _connectors.Connect<Connector2>(TheStatusSignals.uploadChoiceFailed, &ChoiceFailures::Slot); }
    ~ChoiceFailures() {
        _connectors.DisconnectAll();
        loop.DeleteAll();
    }
    std::vector<std::pair<StatusSignals::UploadChoice, StatusSignals::ChoiceFailure>> Seen() {
        loop.RunAll();
        return _seen;
    }

private:
    void Slot(StatusSignals::UploadChoice choice, StatusSignals::ChoiceFailure cause) {
        _seen.emplace_back(choice, cause);
    }
    signaltest::ManualLoop loop;
    std::vector<std::pair<StatusSignals::UploadChoice, StatusSignals::ChoiceFailure>> _seen;
    ConnectorGroup<ChoiceFailures> _connectors{this, &loop};
};

// What reached the window through a signal of one value (uploadChoiceStored, uploadChoicesWaiting),
// in order.
template <typename Value>
class Told {
public:
    explicit Told(Signal<Value>& signal) { _connectors.template Connect<Connector1>(signal, &Told::Slot); }
    ~Told() {
        _connectors.DisconnectAll();
        loop.DeleteAll();
    }
    std::vector<Value> Seen() {
        loop.RunAll();
        return _seen;
    }

private:
    void Slot(Value value) { _seen.push_back(value); }
    signaltest::ManualLoop loop;
    std::vector<Value> _seen;
    ConnectorGroup<Told> _connectors{this, &loop};
};
using ChoicesStored = Told<StatusSignals::UploadChoice>;
using ChoicesWaiting = Told<int32_t>;

class UploadChoiceTest : public enginetest::EngineTest {
protected:
    static constexpr int kBusyTimeoutMs = 100;
    // A choice's waits on the database back-off are 5, 10, 20 and 40 s before it is given up: one
    // step of the loop clock fires the next attempt.
    static constexpr uint32_t kRetryMs = 40000;

    void SetUp() override {
        EngineTest::SetUp();
        db.reset();
        config.config._databaseFolder = DatabaseFolder();
        config.config.SetMusicFilesSharing(0);
        config.config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(music.Path()))});
        // Manual mode after the first scan: new songs wait for the person's Upload.
        config.config.SetManualSync(true);
        config.config.SetFirstScanComplete(true);
        config.config.SetLastUploadTime(0);
        auto& server = config.config._configXml.ServerConfig;
        server.SampleUploadThreads = 1;
        server.MusicUploadThreads = 1;
        server.UploadExponentialRetryStartSeconds = 1;
        server.ExponentialRetryStartSeconds = 1;
    }
    void TearDown() override {
        Stop();
        EngineTest::TearDown();
    }

    LocalFileDatabaseParts Parts() {
        LocalFileDatabaseParts parts;
        parts.clock = clock.Clock();
        parts.monitor = std::make_unique<NoMonitor>();
        parts.busyTimeoutMs = busyTimeoutMs;
        return parts;
    }

    // The library as manual mode leaves it: the folder scanned once while empty, then two songs
    // that arrived later, scanned and waiting unselected. Returns their audio hashes.
    std::vector<std::string> ManualLibrary() {
        {
            LocalFileDatabase library(owner, DatabaseFolder(), 30, 5, 30, 32, Parts());
            EXPECT_TRUE(library.Initialize());
            clock.now += 1;
            library.Scan();
            songs.push_back(transcodertest::MakeFixture(music, transcodertest::Source::Mp3MonoTagged, 3));
            songs.push_back(transcodertest::MakeFixture(music, transcodertest::Source::Mp3Stereo, 4));
            clock.now += 60;
            library.Scan();
            library.StopWatching();
        }
        signals.RunAll();
        std::vector<std::string> hashes;
        for (const auto& row : librarytest::DbReader(DatabaseFile())
                                   .Rows("select md5hash, Id from XFILES where IsFolder = 0 and "
                                         "MusicUploadSelected = 0 and RevisionDeleted is null order by Id")) {
            hashes.push_back(row[0]);
            songIds.push_back(static_cast<unsigned>(std::stoul(row[1])));
        }
        EXPECT_EQ(2u, hashes.size()) << "the songs wait unselected";
        return hashes;
    }

    // The real hub over the library, its loop on the test's clock.
    // With `settled`, returns once the start-up pass has ended and the revisions it closed are
    // sent and marked: a write of the hub's own refused before the test's would take the first
    // refusal's place. (An unchanged pass closes no revision, so no revision waiting tells
    // nothing until the pass has ended; on a slow machine it may still be walking.)
    void Start(bool settled = true) {
        testsupport::LogCapture passes;
        ServerProcessor::Options options;
        options.timing = timing;
        options.loopClock = loopClock.AsClock();
        options.fileServerParts = [this] { return Parts(); };
        hub = std::make_unique<ServerProcessor>(std::move(options));
        ASSERT_TRUE(hub->Startup());
        ASSERT_TRUE(WaitUntil([&] { return OnLoop([&] { return hub->GetDatabase() != nullptr; }); }));
        if (settled) {
            ASSERT_TRUE(WaitUntil([&] {
                return passes.CountContaining("Local file scan successful") +
                           passes.CountContaining("Local file scan FAILED") >
                       0;
            })) << passes.Dump();
            ASSERT_TRUE(WaitUntil([&] {
                return librarytest::DbReader(DatabaseFile())
                           .Value("select count(*) from REVISIONS where Uploaded = 0") == 0;
            }));
        }
    }
    void Stop() {
        if (hub) {
            hub->Shutdown();
            hub->WaitShutdownCompletion();
            hub.reset();
        }
    }
    // Runs the question on the hub's loop (after everything queued there before it).
    bool OnLoop(const std::function<bool()>& question) {
        bool answer = false;
        looptest::RunOnLoop(*hub, [&] { answer = question(); });
        return answer;
    }
    size_t WaitingChoices() {
        size_t waiting = 0;
        looptest::RunOnLoop(*hub, [&] { waiting = hub->WaitingChoices(); });
        return waiting;
    }
    // One retry's wait passes on the loop clock; the loop turns and fires what is due.
    void NextRetry() {
        loopClock.Advance(kRetryMs);
        looptest::RunOnLoop(*hub, [] {});
    }
    // The service holds the audio of every song and the music upload has nothing left to do.
    bool Uploaded(const std::vector<std::string>& hashes) {
        auto* upload = dynamic_cast<ServerProcessorProtobufUpload*>(hub->GetMusicUpload());
        if (upload == nullptr || upload->GetPendingCount() != 0) {
            return false;
        }
        auto lock = fake->library().Lock();
        for (const std::string& hash : hashes) {
            bool complete = false;
            for (const auto& [id, session] : fake->library().uploadSessions) {
                complete = complete || (session.finalized && session.inlined.count("ClientId") != 0 &&
                                        !session.bytes.empty() && Unescaped(session.inlined.at("ClientId")) == hash);
            }
            if (!complete) {
                return false;
            }
        }
        return true;
    }
    static std::string Unescaped(const std::string& text) {
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                plain += text[i];
            }
        }
        return plain;
    }
    // (selected, upload status, has a server id) of each song; read with the hub stopped.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (const auto& row : librarytest::DbReader(DatabaseFile())
                                   .Rows("select MusicUploadSelected || ' ' || MusicUploadStatus || ' ' || "
                                         "(ServerId is not null) from XFILES where IsFolder = 0 order by Id")) {
            rows.push_back(row[0]);
        }
        return rows;
    }
    // The press of Upload still waiting as the hub stopped is kept for the next start, said once.
    void ExpectUploadPressKept(const testsupport::LogCapture& log) {
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                          "Shutting down: the choice to upload the new songs is not stored in the "
                                          "music library yet; it is kept and made again at the next start"))
            << log.Dump();
        ZynUtf8String kept;
        config.config.GetChoicesWaiting(kept);
        EXPECT_EQ("new-songs\n", kept.str());
    }
    // The next start makes the kept press once: both songs go up, the choice is stored and no
    // longer kept. `whileRunning` looks at what it must before the hub stops.
    void ExpectKeptPressMadeOnceAtNextStart(const std::vector<std::string>& hashes,
                                            const std::function<void()>& whileRunning = nullptr) {
        ChoicesStored stored(TheStatusSignals.uploadChoiceStored);
        Start();
        ASSERT_TRUE(WaitUntil([&] { return Uploaded(hashes); })) << fake->RequestLogText();
        if (whileRunning) {
            whileRunning();
        }
        EXPECT_EQ(std::vector<StatusSignals::UploadChoice>{StatusSignals::CHOICE_NEW_SONGS}, stored.Seen());
        ZynUtf8String kept;
        config.config.GetChoicesWaiting(kept);
        EXPECT_EQ("", kept.str()) << "made once";
        Stop();
        EXPECT_EQ((std::vector<std::string>{"1 2 1", "1 2 1"}), Rows());
    }
    // Runs SQL on the library with a connection of the test's own.
    void Sql(const std::string& sql) {
        sqlite3* handle = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(DatabaseFile().c_str(), &handle));
        sqlite3_busy_timeout(handle, 10000);
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(handle);
        sqlite3_close(handle);
    }
    // The tracks of the songs that metadata requests carried.
    int SentTracks() {
        int sent = 0;
        for (const auto& request : fake->Requests("/upqv/metadata")) {
            wireless_mobiro_brisko::UploadMetadataRequest metadata;
            EXPECT_TRUE(metadata.ParseFromString(request.body));
            sent += metadata.track_size();
        }
        return sent;
    }

    int busyTimeoutMs = kBusyTimeoutMs;
    testsupport::ScratchFolder music;
    std::vector<transcodertest::Fixture> songs;
    std::vector<unsigned> songIds;  // of the songs ManualLibrary made, in its order
    looptest::FakeClock loopClock;
    // Under SQLite for the tests that fail writes; it outlives the hub's connections.
    std::unique_ptr<librarytest::FaultVfs> vfs;
    std::unique_ptr<ServerProcessor> hub;
};

// A choice made while another program holds the library is applied once it lets go: Upload of the
// new songs, and a song the service asked for again (its details sent again).
struct AppliedCase {
    const char* name;
    std::function<void(const std::vector<unsigned>& songIds)> press;
    const char* what;               // as the log names it
    std::vector<size_t> uploaded;   // the songs uploaded, by position
    std::vector<std::string> rows;  // Rows() afterwards
};

void PrintTo(const AppliedCase& c, std::ostream* out) { *out << c.name; }

class UploadChoiceAppliedTest : public UploadChoiceTest, public ::testing::WithParamInterface<AppliedCase> {};

TEST_P(UploadChoiceAppliedTest, AChoiceMadeWhileAnotherProgramHoldsTheLibraryIsAppliedOnceItLetsGo) {
    const AppliedCase& c = GetParam();
    const std::vector<std::string> hashes = ManualLibrary();
    ChoiceFailures failures;
    testsupport::LogCapture log;
    Start();
    librarytest::ShellWriteLock lock(DatabaseFile());
    ASSERT_TRUE(lock.Held()) << "the sqlite3 program holds the library";

    // The choice waits the busy timeout, is refused and waits.
    c.press(songIds);
    EXPECT_EQ(1u, WaitingChoices());
    NextRetry();  // refused again: the lock is still held
    EXPECT_EQ(1u, WaitingChoices());
    EXPECT_EQ(0, SentTracks());

    lock.Release();
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        return WaitingChoices() == 0;
    }));
    std::vector<std::string> uploaded;
    for (size_t song : c.uploaded) {
        uploaded.push_back(hashes[song]);
    }
    ASSERT_TRUE(WaitUntil([&] { return Uploaded(uploaded); })) << fake->RequestLogText();
    EXPECT_TRUE(failures.Seen().empty()) << "nothing to tell: the choice was applied";
    // One WARN names the cause and what waits, a WARN each later refusal; INFO once it is stored.
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database cannot be written now: database is locked "
                                      "(SQLITE_BUSY, 5). " +
                                          std::string(c.what)))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The library database cannot be written now")) << log.Dump();
    EXPECT_LE(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database still cannot be written (database is "
                                      "locked (SQLITE_BUSY, 5), attempt 2)"))
        << log.Dump();
    std::string written = c.what;
    written[0] = static_cast<char>(std::tolower(written[0]));
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "The library database can be written again: " + written))
        << log.Dump();
    Stop();
    EXPECT_EQ(c.rows, Rows());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, UploadChoiceAppliedTest,
    ::testing::Values(AppliedCase{"NewSongs",
                                  [](const std::vector<unsigned>&) { EmitSignal0(TheStatusSignals.uploadNewSongs); },
                                  "The choice to upload the new songs",
                                  {0, 1},
                                  {"1 2 1", "1 2 1"}},
                      AppliedCase{"SongSentAgain",
                                  [](const std::vector<unsigned>& ids) {
                                      EmitSignal1(TheStatusSignals.resendMetadata, ids.at(0));
                                  },
                                  "The selection of song",
                                  {0},
                                  {"1 2 1", "0 0 0"}}),
    [](const ::testing::TestParamInfo<AppliedCase>& info) { return std::string(info.param.name); });

// Upload pressed in manual mode while another program holds the library, then Quit: the choice is
// kept, and the next start makes it (and uploads the songs) once the library can be written.
TEST_F(UploadChoiceTest, AChoiceStillWaitingAtQuitIsMadeAtTheNextStart) {
    const std::vector<std::string> hashes = ManualLibrary();
    testsupport::LogCapture log;
    Start();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held()) << "the sqlite3 program holds the library";
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        EXPECT_EQ(1u, WaitingChoices());
        Stop();
    }
    ExpectUploadPressKept(log);
    EXPECT_EQ((std::vector<std::string>{"0 0 0", "0 0 0"}), Rows()) << "nothing was stored";
    EXPECT_EQ(0, SentTracks());

    ExpectKeptPressMadeOnceAtNextStart(hashes, [&] {
        // The counts of Options take the kept choice's songs in: "Last upload complete: 2 songs".
        EXPECT_TRUE(WaitUntil([&] {
            return config.config.GetMusicFilesUploaded() == 2 && config.config.GetMusicEstimationStatus() == 2;
        })) << config.config.GetMusicFilesUploaded()
            << " of " << config.config.GetMusicEstimationStatus();
    });
    EXPECT_EQ(2, SentTracks());

    // Each kind of choice keeps what is left of it, and comes back as it was made.
    config.config.SetChoicesWaiting(ZynUtf8String("unselected-songs\npodcasts\t1\nplaylists\tp1\tp2\n"));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return OnLoop([&] { return hub->WaitingChoices() == 0; }); }));
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "A choice the last run could not store is made again: podcasts"));
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "A choice the last run could not store is made again: playlists"));
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        EmitSignal1(TheStatusSignals.uploadPlaylists, std::vector<std::string>{"p3", "p4"});
        EmitSignal1(TheStatusSignals.podcastFilterChanged, false);
        EXPECT_EQ(2u, WaitingChoices());
        Stop();
    }
    ZynUtf8String kept;
    config.config.GetChoicesWaiting(kept);
    EXPECT_EQ("playlists\tp3\tp4\npodcasts\t0\n", kept.str());
}

// Upload pressed while the hub's loop is busy with other work, and the engine stopped before the
// loop came to the press: sent while the loop was busy, or as the stop began. The press is kept for
// the next start (said once), nothing else the loop had not come to runs, and the next start makes
// the choice and uploads the songs.
struct StopCase {
    const char* name;
    bool sentAsTheStopBegins;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class UploadChoiceStopTest : public UploadChoiceTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(UploadChoiceStopTest, APressTheLoopHadNotComeToAtTheStopIsKeptForTheNextStart) {
    const StopCase& c = GetParam();
    const std::vector<std::string> hashes = ManualLibrary();
    testsupport::LogCapture log;
    Start();
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    std::atomic<bool> holding{false};
    std::atomic<bool> laterWorkRan{false};
    hub->QueueCallable(new looptest::FunctionCallable([&holding, released] {
        holding = true;
        released.wait();
    }));
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    if (!c.sentAsTheStopBegins) {
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        hub->QueueCallable(new looptest::FunctionCallable([&laterWorkRan] { laterWorkRan = true; }));
    }
    hub->Shutdown();
    if (c.sentAsTheStopBegins) {
        EmitSignal0(TheStatusSignals.uploadNewSongs);
    }
    letGo.set_value();
    hub->WaitShutdownCompletion();
    hub.reset();
    ExpectUploadPressKept(log);
    EXPECT_FALSE(laterWorkRan.load()) << "the loop ran queued work after the stop";
    EXPECT_EQ((std::vector<std::string>{"0 0 0", "0 0 0"}), Rows()) << "nothing was stored";

    ExpectKeptPressMadeOnceAtNextStart(hashes);
}

INSTANTIATE_TEST_SUITE_P(Stops, UploadChoiceStopTest,
                         ::testing::Values(StopCase{"SentWhileTheLoopIsBusy", false},
                                           StopCase{"SentAsTheStopBegins", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(UploadChoiceTest, UploadPressedOnAFullDiskIsAppliedOnceWritesSucceedAgain) {
    const std::vector<std::string> hashes = ManualLibrary();
    ChoiceFailures failures;
    vfs = std::make_unique<librarytest::FaultVfs>();
    Start();
    vfs->writeFault = SQLITE_FULL;
    EmitSignal0(TheStatusSignals.uploadNewSongs);
    EXPECT_EQ(1u, WaitingChoices());
    NextRetry();
    EXPECT_EQ(1u, WaitingChoices());

    vfs->writeFault = SQLITE_OK;
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        return WaitingChoices() == 0;
    }));
    ASSERT_TRUE(WaitUntil([&] { return Uploaded(hashes); })) << fake->RequestLogText();
    EXPECT_TRUE(failures.Seen().empty());
    Stop();
    EXPECT_EQ((std::vector<std::string>{"1 2 1", "1 2 1"}), Rows());
}

// Each choice the person can make, refused for longer than the retries last: the window is told
// the choice and the cause, and nothing of it is kept (the songs stay unselected, nothing is sent).
struct RefusedCase {
    const char* name;
    std::function<void(const std::vector<unsigned>& songIds)> press;
    StatusSignals::UploadChoice choice;
};

class UploadChoiceRefusedTest : public UploadChoiceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UploadChoiceRefusedTest, ALockThatOutlastsTheRetriesIsReportedToTheWindow) {
    ManualLibrary();
    ChoiceFailures failures;
    testsupport::LogCapture log;
    Start();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        GetParam().press(songIds);
        ASSERT_TRUE(WaitUntil([&] {
            NextRetry();
            return !failures.Seen().empty();
        }));
        EXPECT_EQ(0u, WaitingChoices());
    }
    using Seen = std::vector<std::pair<StatusSignals::UploadChoice, StatusSignals::ChoiceFailure>>;
    EXPECT_EQ((Seen{{GetParam().choice, StatusSignals::CHOICE_LIBRARY_BUSY}}), failures.Seen());
    // A WARN when it was first refused; giving it up is a WARN (the window tells the person).
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The library database cannot be written now")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "The library database")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "was not written to the library database after 5 attempts in "))
        << log.Dump();
    // The last attempt announces no next one: the give-up is the last word on the choice.
    EXPECT_EQ(0u, log.CountContaining("attempt 5)")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("written again in 80 seconds")) << log.Dump();
    for (int i = 0; i < 3; ++i) {
        NextRetry();
    }
    EXPECT_EQ(0, SentTracks());
    Stop();
    EXPECT_EQ((std::vector<std::string>{"0 0 0", "0 0 0"}), Rows());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, UploadChoiceRefusedTest,
    ::testing::Values(
        RefusedCase{"NewSongs", [](const std::vector<unsigned>&) { EmitSignal0(TheStatusSignals.uploadNewSongs); },
                    StatusSignals::CHOICE_NEW_SONGS},
        RefusedCase{"UnselectedSongs",
                    [](const std::vector<unsigned>&) { EmitSignal0(TheStatusSignals.uploadUnselectedSongs); },
                    StatusSignals::CHOICE_UNSELECTED_SONGS},
        RefusedCase{"Playlists",
                    [](const std::vector<unsigned>&) {
                        EmitSignal1(TheStatusSignals.uploadPlaylists, std::vector<std::string>{"list-1"});
                    },
                    StatusSignals::CHOICE_PLAYLISTS},
        RefusedCase{"Podcasts",
                    [](const std::vector<unsigned>&) { EmitSignal1(TheStatusSignals.podcastFilterChanged, false); },
                    StatusSignals::CHOICE_PODCASTS}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Two presses of Upload under one lock: the first outlasts the retries and the window is told; the
// second, pressed while the lock still holds, is stored once it goes, and the window hears that a
// choice of that kind was stored (so that the first one's notice, now untrue, can go).
TEST_F(UploadChoiceTest, ASecondPressStoredAfterTheFirstWasGivenUpIsToldToTheWindow) {
    const std::vector<std::string> hashes = ManualLibrary();
    ChoiceFailures failures;
    ChoicesStored stored(TheStatusSignals.uploadChoiceStored);
    Start();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        ASSERT_TRUE(WaitUntil([&] {
            NextRetry();
            return !failures.Seen().empty();
        }));
        EXPECT_TRUE(stored.Seen().empty());
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        EXPECT_EQ(1u, WaitingChoices());
    }
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        return WaitingChoices() == 0;
    }));
    EXPECT_EQ(std::vector<StatusSignals::UploadChoice>{StatusSignals::CHOICE_NEW_SONGS}, stored.Seen());
    EXPECT_EQ(1u, failures.Seen().size());
    ASSERT_TRUE(WaitUntil([&] { return Uploaded(hashes); })) << fake->RequestLogText();
}

// A song whose details the service asked for again is what the service wants, not a person's
// choice that may be given up: while another program holds the library longer than a choice's
// retries last, it keeps waiting (on the database back-off, up to 300 s apart), the window is not
// told of a failure, and it is selected and uploaded once the lock goes, without a restart.
TEST_F(UploadChoiceTest, ASongTheServiceAskedForAgainWaitsHoweverLongTheLockLasts) {
    const std::vector<std::string> hashes = ManualLibrary();
    ChoiceFailures failures;
    testsupport::LogCapture log;
    Start();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        EmitSignal1(TheStatusSignals.resendMetadata, songIds.at(0));
        // Far more attempts than a person's choice gets: after 5, 10, 20, 40, 80, 160 and 300 s.
        ASSERT_TRUE(WaitUntil([&] {
            loopClock.Advance(300000);
            looptest::RunOnLoop(*hub, [] {});
            return log.CountContaining(TRACE_WARNING, "attempt 8)") == 1;
        })) << log.Dump();
        EXPECT_EQ(1u, WaitingChoices());
        EXPECT_TRUE(failures.Seen().empty());
    }
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        loopClock.Advance(300000);
        return WaitingChoices() == 0;
    }));
    ASSERT_TRUE(WaitUntil([&] { return Uploaded({hashes[0]}); })) << fake->RequestLogText();
    EXPECT_TRUE(failures.Seen().empty());
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The library database cannot be written now")) << log.Dump();
    Stop();
    EXPECT_EQ((std::vector<std::string>{"1 2 1", "0 0 0"}), Rows());
}

// Choices wait behind a refused one in the order they came: while the first is refused the later
// ones are not even tried (nothing of them is logged), and once it is stored they follow at once.
// A second press of Upload while the first waits adds nothing: not to the choices waiting, nor to
// those kept for the next start. A setting turned back meanwhile is another choice, kept in its
// order. The window hears how many wait after every choice it sent, and as they are stored.
TEST_F(UploadChoiceTest, ASecondPressWhileTheFirstWaitsAddsNothing) {
    const std::vector<std::string> hashes = ManualLibrary();
    testsupport::LogCapture log;
    Start();
    ChoicesWaiting told(TheStatusSignals.uploadChoicesWaiting);
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held()) << "the sqlite3 program holds the library";
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        EXPECT_EQ(1u, WaitingChoices());
        EmitSignal1(TheStatusSignals.podcastFilterChanged, false);
        EmitSignal1(TheStatusSignals.podcastFilterChanged, true);
        EmitSignal1(TheStatusSignals.podcastFilterChanged, false);
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        EXPECT_EQ(4u, WaitingChoices());
        EXPECT_EQ((std::vector<int32_t>{1, 1, 2, 3, 4, 4}), told.Seen());
        EXPECT_EQ(2u, log.CountContaining(TRACE_INFO,
                                          "The choice to upload the new songs waits already to be stored in the "
                                          "music library: this one adds nothing"))
            << log.Dump();
        Stop();
    }
    ZynUtf8String kept;
    config.config.GetChoicesWaiting(kept);
    EXPECT_EQ("new-songs\npodcasts\t0\npodcasts\t1\npodcasts\t0\n", kept.str());

    // The next start makes them, each once, and tells the window as they are stored.
    ChoicesWaiting atStart(TheStatusSignals.uploadChoicesWaiting);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Uploaded(hashes); })) << fake->RequestLogText();
    const std::vector<int32_t> seen = atStart.Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(0, seen.front()) << "as the core starts, before the kept choices";
    EXPECT_EQ(0, seen.back());
    EXPECT_EQ(2, SentTracks());
}

TEST_F(UploadChoiceTest, ChoicesWaitBehindARefusedOneInTheOrderTheyCame) {
    const std::vector<std::string> hashes = ManualLibrary();
    testsupport::LogCapture log;
    Start();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        EmitSignal1(TheStatusSignals.podcastFilterChanged, false);
        EmitSignal0(TheStatusSignals.uploadNewSongs);
        EmitSignal0(TheStatusSignals.uploadUnselectedSongs);
        EXPECT_EQ(3u, WaitingChoices());
        ASSERT_TRUE(WaitUntil([&] {
            NextRetry();
            return log.CountContaining("attempt 3): the choice to include podcasts") == 1;
        })) << log.Dump();
        EXPECT_EQ(3u, WaitingChoices());
        EXPECT_EQ(0u, log.CountContaining("the choice to upload")) << "tried before its turn: " << log.Dump();
    }
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        return WaitingChoices() == 0;
    }));
    // The new songs took both songs; the choice of the rest found none left.
    ASSERT_TRUE(WaitUntil([&] { return Uploaded(hashes); })) << fake->RequestLogText();
    EXPECT_EQ(0u, log.CountContaining("the choice to upload")) << "stored at its first attempt: " << log.Dump();
    Stop();
    const auto revisions = librarytest::DbReader(DatabaseFile())
                               .Rows(
                                   "select distinct RevisionAdded from XFILES where IsFolder = 0 and "
                                   "MusicUploadSelected = 1");
    EXPECT_EQ(1u, revisions.size()) << "one choice selected both songs";
}

// A choice of two playlists of which the library stores the first and refuses the second: the
// first stays stored, and the retry goes on with the second only (the first is not selected into
// a revision again). The refusal is a trigger that fails the second playlist's update.
TEST_F(UploadChoiceTest, AHalfStoredPlaylistChoiceResumesWithTheRest) {
    const std::vector<std::string> hashes = ManualLibrary();
    Sql("insert into LISTS (Name, MediaType, CollectionType, RevisionAdded, ExternalId) values ('One', 0, 0, 1, "
        "'list-1'), ('Two', 0, 0, 1, 'list-2');"
        "insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('list-1', " +
        std::to_string(songIds.at(0)) + ", 1), ('list-2', " + std::to_string(songIds.at(1)) +
        ", 1);"
        "create table REFUSE (Id integer);"
        "insert into REFUSE values (1);"
        "create trigger RefuseTheSecondList before update on LISTS when new.ExternalId = 'list-2' and exists "
        "(select 1 from REFUSE) begin select raise(abort, 'refused by the test'); end;");
    ChoiceFailures failures;
    testsupport::LogCapture log;
    // The playlists as they stand are told to the service at the start; its answer gives them their
    // ids, after which a choice no longer moves a playlist into a revision of its own. The answer is
    // held until the choice is stored, so that whether it came first does not depend on the pace.
    fakeservice::ScriptedReply heldPlaylists;
    heldPlaylists.stall = true;
    heldPlaylists.defaultReply = true;
    fake->Script("POST", "/upqv/playlists", heldPlaylists);
    Start(false);  // the refusing trigger keeps a revision unmarked
    EmitSignal1(TheStatusSignals.uploadPlaylists, std::vector<std::string>{"list-1", "list-2"});
    EXPECT_EQ(1u, WaitingChoices());
    const auto listRevision = [&](const std::string& list) {
        return librarytest::DbReader(DatabaseFile())
            .Value("select RevisionAdded from LISTS where ExternalId = '" + list + "'");
    };
    const long long first = listRevision("list-1");
    EXPECT_GT(first, 1) << "the first playlist is stored";
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        return log.CountContaining("attempt 2): the choice to upload the chosen playlists") == 1;
    })) << log.Dump();
    EXPECT_EQ(1u, WaitingChoices());
    EXPECT_EQ(first, listRevision("list-1"));

    Sql("delete from REFUSE");
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        return WaitingChoices() == 0;
    }));
    EXPECT_EQ(first, listRevision("list-1")) << "the stored playlist was not selected again";
    EXPECT_GT(listRevision("list-2"), first);
    fake->ClearScripts();
    fake->ReleaseStalls();
    ASSERT_TRUE(WaitUntil([&] { return Uploaded(hashes); })) << fake->RequestLogText();
    EXPECT_TRUE(failures.Seen().empty());
}

TEST_F(UploadChoiceTest, AFullDiskThatOutlastsTheRetriesIsReportedAsSuch) {
    ManualLibrary();
    ChoiceFailures failures;
    vfs = std::make_unique<librarytest::FaultVfs>();
    Start();
    vfs->writeFault = SQLITE_FULL;
    EmitSignal0(TheStatusSignals.uploadUnselectedSongs);
    ASSERT_TRUE(WaitUntil([&] {
        NextRetry();
        return !failures.Seen().empty();
    }));
    vfs->writeFault = SQLITE_OK;
    using Seen = std::vector<std::pair<StatusSignals::UploadChoice, StatusSignals::ChoiceFailure>>;
    EXPECT_EQ((Seen{{StatusSignals::CHOICE_UNSELECTED_SONGS, StatusSignals::CHOICE_DISK_FULL}}), failures.Seen());
    EXPECT_EQ(0, SentTracks());
    Stop();
    EXPECT_EQ((std::vector<std::string>{"0 0 0", "0 0 0"}), Rows());
}

// Cancel on the Download tab while another program holds the library: the list of the cancelled
// run cannot be cleared. It is cleared again after the database's growing wait (5 s, then 10 s, on
// the hub's loop clock) once the lock goes; a run stopped before then has it cleared at the next
// start, so that the cancelled tracks never join a later download.
TEST_F(UploadChoiceTest, ACancelledDownloadsListIsClearedOnceTheLockGoesOrAtTheNextStart) {
    ManualLibrary();
    const auto listed = [&] {
        return librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTODOWNLOAD");
    };
    const auto fill = [&] {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(DatabaseFile().c_str(), &db));
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_exec(db,
                               "insert into FILESTODOWNLOAD (songId, title, track_number, track_size, Status) "
                               "values ('s1', 'One', 1, 10, 0), ('s2', 'Two', 2, 10, 0), "
                               "('s3', 'Three', 3, 10, 0)",
                               nullptr, nullptr, nullptr));
        sqlite3_close(db);
    };
    const std::string refused =
        "The library database cannot be written now: database is locked (SQLITE_BUSY, 5). The clearing of the "
        "cancelled download's list cannot be stored in the library database";
    fill();
    testsupport::LogCapture log;
    Start();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        EmitSignal0(TheDownloadSignals.cancelDownload);
        ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(TRACE_WARNING, refused) == 1; })) << log.Dump();
        EXPECT_EQ(3, listed());
        EXPECT_TRUE(config.config.GetDownloadListToClear());
        loopClock.Advance(5000);
        looptest::RunOnLoop(*hub, [] {});
        ASSERT_TRUE(WaitUntil([&] {
            return log.CountContaining(TRACE_WARNING,
                                       "(database is locked (SQLITE_BUSY, 5), attempt 2): the clearing of the "
                                       "cancelled download's list is written again in 10 seconds") == 1;
        })) << log.Dump();
        EXPECT_EQ(3, listed());
    }
    loopClock.Advance(10000);
    looptest::RunOnLoop(*hub, [] {});
    ASSERT_TRUE(WaitUntil([&] { return listed() == 0; })) << log.Dump();
    looptest::RunOnLoop(*hub, [] {});  // the attempt that cleared the list has logged its line too
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO,
                                      "the clearing of the cancelled download's list was written on "
                                      "attempt 3"))
        << log.Dump();
    EXPECT_FALSE(config.config.GetDownloadListToClear());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    // The clearing named its failure once; other work that met the held lock (the engine marking
    // a revision uploaded, when it runs late) names its own.
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, refused)) << log.Dump();

    // Stopped while the lock is still held: the next start clears the list.
    fill();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        EmitSignal0(TheDownloadSignals.cancelDownload);
        ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(TRACE_WARNING, refused) == 2; })) << log.Dump();
        Stop();
    }
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "the list of the cancelled download was not cleared; the next start clears it"))
        << log.Dump();
    EXPECT_EQ(3, listed());
    EXPECT_TRUE(config.config.GetDownloadListToClear());
    Start();
    ASSERT_TRUE(WaitUntil([&] { return listed() == 0; })) << log.Dump();
    EXPECT_FALSE(config.config.GetDownloadListToClear());

    // A new download begun while the list still waits to be cleared takes it over: no later
    // clearing drops the new run's tracks.
    fill();
    {
        librarytest::ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        EmitSignal0(TheDownloadSignals.cancelDownload);
        ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(TRACE_WARNING, refused) == 3; })) << log.Dump();
        EmitSignal2(TheDownloadSignals.startDownload, true, false);
        looptest::RunOnLoop(*hub, [] {});
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "could not be cleared before this download began"))
            << log.Dump();
        EXPECT_FALSE(config.config.GetDownloadListToClear());
    }
    const size_t cleared = log.CountContaining(TRACE_INFO, "the clearing of the cancelled download's list was written");
    loopClock.Advance(300000);
    looptest::RunOnLoop(*hub, [] {});
    EXPECT_EQ(cleared, log.CountContaining(TRACE_INFO, "the clearing of the cancelled download's list was written"))
        << log.Dump();
    // The new run served the tracks left in the list (here without a download folder, so it fails them).
    EXPECT_TRUE(WaitUntil([&] { return log.CountContaining("The download folder is not set: songId=s1") == 1; }))
        << log.Dump();
}

}  // namespace

namespace {

// A stop ends every wait at once. The hub's loop is in a write's wait for another program's lock
// (the program's own busy timeout of 5 s) when the engine is told to stop: the stop returns within
// about a second, the write makes no further attempt, and what it stores is kept as a stop keeps
// it (the choice was not stored; the songs stay as they were). The clock bounds the stop only.
TEST_F(UploadChoiceTest, AStopWhileAWriteWaitsForALockReturnsAtOnce) {
    ManualLibrary();
    busyTimeoutMs = 5000;  // the program's own
    testsupport::LogCapture log;
    Start();
    librarytest::ShellWriteLock lock(DatabaseFile());
    ASSERT_TRUE(lock.Held());
    // The loop runs this, then the choice: its first attempt meets the lock and waits for it.
    auto beforeChoice = std::make_shared<std::atomic<bool>>(false);
    hub->QueueCallable(new looptest::FunctionCallable([beforeChoice] { *beforeChoice = true; }));
    EmitSignal0(TheStatusSignals.uploadNewSongs);
    ASSERT_TRUE(WaitUntil([&] { return beforeChoice->load(); }));
    // The loop has taken the choice up (nothing waits in its queue any more): a choice still queued
    // as the loop stops is kept without an attempt, which is not what this test is about.
    ASSERT_TRUE(WaitUntil([&] { return hub->GetQueueSize() == 0; }));

    const auto stopping = std::chrono::steady_clock::now();
    Stop();
    const auto took = std::chrono::steady_clock::now() - stopping;
    EXPECT_LT(took, std::chrono::milliseconds(2500))
        << "the stop waited for the lock: " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms";
    // Its attempt ended with the stop (or, on a slow machine, the stop came before the attempt
    // began): either way the choice is kept for the next start, and said so once.
    ExpectUploadPressKept(log);
    EXPECT_EQ(0u, log.CountContaining("attempt 2)")) << "no attempt after the stop: " << log.Dump();
    lock.Release();
    EXPECT_EQ((std::vector<std::string>{"0 0 0", "0 0 0"}), Rows());
}

}  // namespace
