/*
 * Checks the status singletons that turn the core's status signals into per-thread track entries,
 * progress lines and a held file selection. Each test rebuilds the singletons in SetUp, so no
 * entry or connection carries over from another test. TearDown fails the test if any assertion
 * failure was logged. Signals are emitted on a short-lived worker thread and reach the singletons
 * only when uitest::DeliverQueued runs the queued deliveries on the test's thread. The tests check
 * the entries both before and after that delivery.
 */
#include <QStringList>

#include <thread>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "ui/status/DownloadTrackStatus.h"
#include "ui/status/SelectionStatus.h"
#include "ui/status/StatusSingletons.h"
#include "ui/status/TrackStatus.h"

namespace {

using Desc = StatusSignals::TrackDesc;

class StatusSingletonsTest : public testsupport::LogCaptureTest {
protected:
    // Destroying first drops whatever singletons were left before this test, so Create starts from
    // empty tables.
    void SetUp() override {
        DestroyStatusSingletons();
        CreateStatusSingletons();
    }
    void TearDown() override {
        DestroyStatusSingletons();
        // Counted after destruction, so an assertion failure raised while the singletons are torn
        // down also fails the test.
        EXPECT_EQ(0u, log.CountContaining("Assertion failure")) << log.Dump();
    }

    // Runs the emissions on a worker thread, as the core does.
    template <typename F>
    static void EmitFromWorker(F emissions) {
        // Joined before returning, so every emission is queued by the time the test goes on; the
        // connected slots run later, on the test's thread.
        std::thread worker(emissions);
        worker.join();
    }
};

TEST_F(StatusSingletonsTest, UploadSignalsFromAWorkerArriveOnTheGuiThreadInEmissionOrder) {
    EmitFromWorker([] {
        EmitSignal2(TheStatusSignals.fileUploadStarted, 7ul, Desc{"Song A", 1000});
        EmitSignal2(TheStatusSignals.fileUploadProgress, 7ul, 100u);
        EmitSignal2(TheStatusSignals.fileUploadSkipBytes, 7ul, 50u);
        EmitSignal2(TheStatusSignals.fileUploadProgress, 7ul, 400u);
        EmitSignal2(TheStatusSignals.fileUploadStarted, 3ul, Desc{"Song B", 0});
        EmitSignal2(TheStatusSignals.fileUploadStarted, 9ul, Desc{"Song C", 10});
        EmitSignal1(TheStatusSignals.fileUploadFinished, 9ul);
    });
    TrackStatus* status = TrackStatus::Instance();
    EXPECT_TRUE(status->entries().empty()) << "nothing runs on the emitting thread";

    uitest::DeliverQueued();
    // Thread 9 started and finished within the batch, so only threads 7 and 3 keep entries.
    ASSERT_EQ(2u, status->entries().size());
    const TrackStatus::Entry& a = status->entries().at(7);
    EXPECT_EQ("Song A", a.name);
    // The second progress report replaces the first: sent is 400, not 100 + 400. That gives (50
    // skipped + 400 sent) / 1000 = 45%.
    EXPECT_EQ(400, a.sent);
    EXPECT_EQ(50u, a.skipped);
    EXPECT_EQ(1000u, a.size);
    // Ascending thread id; size 0 gives 0%; (skipped + sent) / size.
    EXPECT_EQ(QStringList({"0% - Song B", "45% - Song A"}), status->getProgressLines());
}

TEST_F(StatusSingletonsTest, SecondStartReplacesTheEntryAndResetsSentAndSkipped) {
    TrackStatus* status = TrackStatus::Instance();
    status->addTrack(4, Desc{"Old", 100});
    status->reportProgress(4, 60);
    status->addSkipBytes(4, 30);
    // (30 skipped + 60 sent) / 100 = 90%.
    EXPECT_EQ(QStringList({"90% - Old"}), status->getProgressLines());

    // The same thread id again: the entry is rebuilt from the new descriptor rather than added
    // beside the old one.
    status->addTrack(4, Desc{"New", 300});
    const TrackStatus::Entry& entry = status->entries().at(4);
    EXPECT_EQ("New", entry.name);
    EXPECT_EQ(300u, entry.size);
    EXPECT_EQ(0, entry.sent);
    EXPECT_EQ(0u, entry.skipped);

    // A resumed upload can report more than the size: the line stops at 100%.
    status->addSkipBytes(4, 250);
    // 250 skipped + 250 sent = 500 against a size of 300 would be 166%.
    status->reportProgress(4, 250);
    EXPECT_EQ(QStringList({"100% - New"}), status->getProgressLines());
}

TEST_F(StatusSingletonsTest, ProgressForAnUnregisteredThreadIsLoggedAndChangesNothing) {
    TrackStatus* status = TrackStatus::Instance();
    status->addTrack(1, Desc{"Kept", 100});
    status->reportProgress(1, 10);
    status->removeTrack(2);  // absent: nothing
    status->removeTrack(1);
    status->addTrack(5, Desc{"Other", 100});

    // Thread 1 was removed above, so each of these two calls logs one error and neither touches
    // thread 5's zero counts.
    status->reportProgress(1, 20);  // after its finish
    status->addSkipBytes(1, 20);
    EXPECT_EQ(
        1u, log.Count(TRACE_ERROR, "Attempting to update a track status for a thread which has not been registered."));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Attempting to add skip bytes for a thread which has not been registered."));
    ASSERT_EQ(1u, status->entries().size());
    EXPECT_EQ(0, status->entries().at(5).sent);
    EXPECT_EQ(0u, status->entries().at(5).skipped);
}

TEST_F(StatusSingletonsTest, DownloadSignalsKeepOneEntryPerThread) {
    EmitFromWorker([] {
        EmitSignal2(TheStatusSignals.fileDownloadStarted, 20ul, StatusSignals::DownloadTrackDesc{"Down B"});
        EmitSignal2(TheStatusSignals.fileDownloadStarted, 10ul, StatusSignals::DownloadTrackDesc{"Down A"});
        EmitSignal2(TheStatusSignals.fileDownloadProgress, 20ul, StatusSignals::DownloadTrackSizes{50, 200});
        // Thread 30 reports before it starts, so this report is logged once as an error and
        // dropped; its later start adds an entry that the finish removes again.
        EmitSignal2(TheStatusSignals.fileDownloadProgress, 30ul, StatusSignals::DownloadTrackSizes{1, 2});
        EmitSignal2(TheStatusSignals.fileDownloadStarted, 30ul, StatusSignals::DownloadTrackDesc{"Down C"});
        EmitSignal1(TheStatusSignals.fileDownloadFinished, 30ul);
    });
    DownloadTrackStatus* status = DownloadTrackStatus::Instance();
    EXPECT_TRUE(status->entries().empty());
    uitest::DeliverQueued();

    // Down A has no progress, so it reads 0%. Down B has 50 of 200, which is 25%. The lines are
    // ordered by ascending thread id, so 10 comes before 20.
    EXPECT_EQ(QStringList({"0% - Down A", "25% - Down B"}), status->getProgressLines());
    EXPECT_EQ(200u, status->entries().at(20).total);
    EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                            "Attempting to update a download status for a thread which has not been registered."));
}

// Cancel drops the lines of the tracks under way, also of one that had reached 100% and waits
// for its record; what their threads report until they stop is not shown, and the next track of
// a thread shows again.
TEST_F(StatusSingletonsTest, ACancelDropsTheLinesOfTheCancelledDownload) {
    EmitFromWorker([] {
        EmitSignal2(TheStatusSignals.fileDownloadStarted, 10ul, StatusSignals::DownloadTrackDesc{"libsong3"});
        EmitSignal2(TheStatusSignals.fileDownloadProgress, 10ul, StatusSignals::DownloadTrackSizes{200, 200});
        EmitSignal2(TheStatusSignals.fileDownloadStarted, 20ul, StatusSignals::DownloadTrackDesc{"libsong4"});
    });
    uitest::DeliverQueued();
    DownloadTrackStatus* status = DownloadTrackStatus::Instance();
    // Thread 10 reached 200 of 200 but sent no finish, so its line stays at 100%.
    EXPECT_EQ(QStringList({"100% - libsong3", "0% - libsong4"}), status->getProgressLines());

    // Emitted directly on the test's thread, so the cancel takes effect before the later worker
    // reports for thread 20 are delivered.
    EmitSignal0(TheDownloadSignals.cancelDownload);
    EmitFromWorker([] {
        EmitSignal2(TheStatusSignals.fileDownloadProgress, 20ul, StatusSignals::DownloadTrackSizes{10, 200});
        EmitSignal1(TheStatusSignals.fileDownloadFinished, 20ul);
    });
    uitest::DeliverQueued();
    EXPECT_TRUE(status->getProgressLines().isEmpty());
    // The cancelled thread's late progress and finish are dropped without being logged as an
    // unregistered thread.
    EXPECT_EQ(0u, log.Count(TRACE_ERROR,
                            "Attempting to update a download status for a thread which has not been registered."));

    EmitFromWorker(
        [] { EmitSignal2(TheStatusSignals.fileDownloadStarted, 10ul, StatusSignals::DownloadTrackDesc{"libsong1"}); });
    uitest::DeliverQueued();
    EXPECT_EQ(QStringList({"0% - libsong1"}), status->getProgressLines());
}

TEST_F(StatusSingletonsTest, SelectionKeepsTheLatestDescriptorAndIgnoresNull) {
    SelectionStatus* status = SelectionStatus::Instance();
    // Before any signal, the held selection has zero counts and no keys.
    EXPECT_EQ(0, status->getFileSelection().newCount);
    EXPECT_TRUE(status->getFileSelection().countByKey.empty());

    EmitFromWorker([] {
        auto* first = new StatusSignals::FileSelectionDesc;
        first->newCount = 1;
        EmitSignal1(TheStatusSignals.fileSelectionChanged, first);
        auto* second = new StatusSignals::FileSelectionDesc;
        second->newCount = 2;
        second->unselectedCount = 5;
        second->countByKey["/music/a"] = 3;
        EmitSignal1(TheStatusSignals.fileSelectionChanged, second);
        // A null descriptor leaves the held one in place, so the second descriptor's values
        // remain.
        EmitSignal1(TheStatusSignals.fileSelectionChanged, static_cast<StatusSignals::FileSelectionDesc*>(nullptr));
    });
    uitest::DeliverQueued();

    const StatusSignals::FileSelectionDesc& held = status->getFileSelection();
    EXPECT_EQ(2, held.newCount);
    EXPECT_EQ(5, held.unselectedCount);
    EXPECT_EQ(3, held.countByKey.at("/music/a"));
}

}  // namespace
