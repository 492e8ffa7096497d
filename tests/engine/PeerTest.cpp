#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <thread>

#include "../base/LoopTestSupport.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ServerProcessorTestSupport.h"
#include "engine/AppProcessor.h"
#include "engine/Peer.h"

using enginetest::RecordingCallback;
using enginetest::ThreadCount;

namespace {

class PeerTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        db.reset();
        config.config._databaseFolder = DatabaseFolder();
        config.config.SetUsername(ZynUtf8String("someone@example.com"));
        config.config.SetMusicFilesSharing(1);
        auto shared = timing;
        AppProcessor::SetServerOptionsFactory([shared] {
            ServerProcessor::Options options;
            options.timing = shared;
            return options;
        });
        // Libraries start a few threads of their own on first use and keep them: one start and
        // shutdown first, so that the count of the process's own threads is known.
        ASSERT_EQ(0, PeerStart());
        PeerShutdown();
        baseline = ThreadCount();
        callback.expectedAtStop = baseline;
        PeerSetCallback(&callback);
    }
    void TearDown() override {
        Processor::SetThreadCreationHook(nullptr);
        PeerShutdown();
        PeerSetCallback(nullptr);
        AppProcessor::SetServerOptionsFactory(nullptr);
        EngineTest::TearDown();
    }

    RecordingCallback callback;
    int baseline = 0;
};

TEST_F(PeerTest, StartTwiceRunsOneCoreAndStoppedFollowsTheLastThread) {
    testsupport::LogCapture log;
    EXPECT_EQ(0, PeerStart());
    EXPECT_EQ(0, PeerStart());
    EXPECT_EQ(1, callback.started.load());
    // A sign-in again starts it again: the normal course, not a warning.
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "The App processor is already running."));
    EXPECT_NE(nullptr, TheAppProcessor);
    EXPECT_GT(ThreadCount(), baseline);

    PeerShutdown();
    EXPECT_EQ(nullptr, TheAppProcessor);
    EXPECT_EQ(1, callback.stopped.load());
    EXPECT_EQ(baseline, callback.threadsAtStop.load()) << "every engine thread ended before Stopped()";

    // The core starts again after a shutdown.
    EXPECT_EQ(0, PeerStart());
    EXPECT_EQ(2, callback.started.load());
}

TEST_F(PeerTest, ShutdownWithoutACoreOnlyWarns) {
    testsupport::LogCapture log;
    PeerShutdown();
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "The engine was not started: it has nothing to stop")) << log.Dump();
    EXPECT_EQ(0, callback.started.load());
    EXPECT_EQ(0, callback.stopped.load());
}

TEST_F(PeerTest, AccountAndMachineAreRequiredAndNoMusicSourceBecomesNone) {
    testsupport::LogCapture log;
    config.config.SetUsername(ZynUtf8String(""));
    EXPECT_EQ(-1, PeerStart());
    EXPECT_EQ(1u,
              log.Count(TRACE_ERROR, "Screen Name and machineIdentifier are required settings for the Peer to start"));
    EXPECT_EQ(nullptr, TheAppProcessor);
    PeerShutdown();
    EXPECT_EQ(0, callback.started.load());
    EXPECT_EQ(0, callback.stopped.load()) << "Stopped() only for a core that sent Started()";

    config.config.SetUsername(ZynUtf8String("someone@example.com"));
    config.config._machineIdentifier = ZynUtf8String("");
    EXPECT_EQ(-1, PeerStart());
    config.config._machineIdentifier = ZynUtf8String("machine-7");

    config.config.SetMusicFilesSharing(-1);
    EXPECT_EQ(0, PeerStart());
    EXPECT_EQ(1, config.config.GetMusicFilesSharing());
    // The account name and machine identifier are logged only as hashes.
    EXPECT_FALSE(log.Contains("someone@example.com"));
    EXPECT_FALSE(log.Contains("machine-7"));
}

// Each processor of the tree failing to create a thread fails the start, leaves no thread behind,
// and a later start works.
TEST_F(PeerTest, AProcessorThatCannotStartUnwindsTheWholeTree) {
    struct Case {
        const char* processor;
        int failingThread;  // 1: its first thread
        const char* line;   // the error line that names it, if any
    } cases[] = {
        {"FileServer", 1, "ServerProcessor::Initialize(): FAILED to Startup() FileServer"},
        {"ServerProcessorUploadSampleRequests", 3, "Failed to Startup() ServerProcessorUploadSampleRequests"},
        {"ServerProcessorUploadState", 1, "Failed to Startup() ServerProcessorUploadState"},
        {"ServerProcessorMusicUpload", 2, "Failed to Startup() ServerProcessorMusicUpload"},
        {"ServerProcessorUploadRequests", 1, "Failed to Startup() ServerProcessorUploadRequests"},
        {"ServerProcessorMusicRevisionUpload", 1, "Failed to Startup() ServerProcessorMusicRevisionUpload"},
        {"ServerProcessorRequestJobs", 1, "Failed to Startup() ServerProcessorRequestJobs"},
        {"ExportTrackIdsProcessor", 1, "Failed to Startup() ExportTrackIdsProcessor"},
        {"DownloadProcessor", 1, "Failed to Startup() DownloadProcessor"},
        {"PersistentDownloadQueueProcessor", 1, "Failed to Startup() PersistentDownloadQueueProcessor"},
        {"ServerProcessor", 1, "Failed to Startup() ServerProcessor"},
        {"AppProcessor", 1, ">>>>>>> App processor FAILED TO START UP <<<<<<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processor);
        testsupport::LogCapture log;
        auto created = std::make_shared<std::map<std::string, int>>();
        const std::string name = c.processor;
        const int failing = c.failingThread;
        Processor::SetThreadCreationHook([created, name, failing](const std::string& processor) {
            return processor == name && ++(*created)[processor] == failing ? EAGAIN : 0;
        });
        EXPECT_EQ(-1, PeerStart());
        EXPECT_EQ(nullptr, TheAppProcessor);
        EXPECT_EQ(baseline, enginetest::SettledThreadCount(baseline)) << "no engine thread left running";
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, c.line));
        EXPECT_EQ(0, callback.started.load());

        Processor::SetThreadCreationHook(nullptr);
        EXPECT_EQ(0, PeerStart());
        PeerShutdown();
        EXPECT_EQ(baseline, enginetest::SettledThreadCount(baseline));
        callback.started = 0;
        callback.stopped = 0;
    }
}

TEST_F(PeerTest, CancelDuringShutdownClearsTheDownloadButRestartsNothing) {
    ASSERT_EQ(0, PeerStart());
    ServerProcessor* hub = TheAppProcessor->GetServerProcessor();
    ASSERT_NE(nullptr, hub->GetDownload());
    ASSERT_NE(nullptr, hub->GetExport());
    ASSERT_NE(nullptr, hub->GetDownloadQueue());

    // A cancel while running: both settings off, and fresh download processors take over.
    config.config.SetExportMusic(true);
    config.config.SetDownloadMusic(true);
    looptest::RunOnLoop(*hub, [&] { hub->OnCancelDownload(); });
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    // The cancel shut the old ones down; the new ones run (one may take the old one's address).
    ASSERT_NE(nullptr, hub->GetDownload());
    EXPECT_FALSE(hub->GetDownload()->MustShutdown());
    ASSERT_NE(nullptr, hub->GetDownloadQueue());
    EXPECT_FALSE(hub->GetDownloadQueue()->MustShutdown());

    config.config.SetExportMusic(true);
    config.config.SetDownloadMusic(true);
    ProcessorWithTaskQueue* download = hub->GetDownload();
    ProcessorWithTaskQueue* exportIds = hub->GetExport();

    // The slot running while the tree shuts down: both settings and the table are cleared, the
    // download processors are neither stopped here nor replaced.
    hub->Shutdown();
    hub->OnCancelDownload();
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    EXPECT_EQ(download, hub->GetDownload());
    EXPECT_EQ(exportIds, hub->GetExport());
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTODOWNLOAD"));
    PeerShutdown();

    // Cancels emitted from another thread while the core shuts down.
    ASSERT_EQ(0, PeerStart());
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done) {
            EmitSignal0(TheDownloadSignals.cancelDownload);
            std::this_thread::yield();
        }
    });
    PeerShutdown();
    done = true;
    canceller.join();
    EXPECT_EQ(nullptr, TheAppProcessor);
    EXPECT_EQ(0, PeerStart()) << "a new start works";
}

}  // namespace
