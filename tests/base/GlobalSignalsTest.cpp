/*
 * Tests that the process-wide status, sign-in and peer signals reach receivers connected through
 * connector groups, and that the argument values arrive unchanged. Emissions are queued on a
 * hand-run loop and delivered only when the test runs it. Each receiver records every delivery as
 * a string or a value, so a test emits, runs the loop and then compares the records. TearDown
 * fails any test whose captured log holds an assertion failure. The last test destroys a signals
 * object while a receiver is still connected to it.
 */
#include "base/GlobalSignals.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "SignalTestSupport.h"

using signaltest::ManualLoop;

// Pins both result types at four bytes, so a change of their underlying type fails the build.
static_assert(sizeof(AccountSessionSignals::LoginResult) == 4);
static_assert(sizeof(PeerSignals::CriticalError) == 4);

namespace {

// Shaped like the GUI's upload and download status receivers.
class StatusReceiver {
public:
    // Each connection binds one signal to a member function. The connector type sets how the
    // arguments are passed, for example a value and then a reference when the second argument is a
    // struct.
    StatusReceiver(StatusSignals& signals, EventLoopInterface* loop) : _connectors(this, loop) {
        _connectors.Connect<Connector2ValueAndRef>(signals.fileUploadStarted, &StatusReceiver::OnUploadStarted);
        _connectors.Connect<Connector1>(signals.fileUploadFinished, &StatusReceiver::OnUploadFinished);
        _connectors.Connect<Connector2>(signals.fileUploadProgress, &StatusReceiver::OnUploadProgress);
        // Skipped bytes share the progress handler, so both kinds are recorded as "bytes" entries.
        _connectors.Connect<Connector2>(signals.fileUploadSkipBytes, &StatusReceiver::OnUploadProgress);
        _connectors.Connect<Connector2ValueAndRef>(signals.fileDownloadStarted, &StatusReceiver::OnDownloadStarted);
        _connectors.Connect<Connector2ValueAndRef>(signals.fileDownloadProgress, &StatusReceiver::OnDownloadProgress);
    }

    void OnUploadStarted(unsigned long thread, const StatusSignals::TrackDesc& track) {
        // For thread 11 and the track {"Song", 4000000} this records "up 11 Song 4000000".
        events.push_back("up " + std::to_string(thread) + " " + track.name + " " + std::to_string(track.size));
    }
    void OnUploadFinished(unsigned long thread) { events.push_back("done " + std::to_string(thread)); }
    void OnUploadProgress(unsigned long thread, unsigned int bytes) {
        events.push_back("bytes " + std::to_string(thread) + " " + std::to_string(bytes));
    }
    void OnDownloadStarted(unsigned long thread, const StatusSignals::DownloadTrackDesc& track) {
        events.push_back("down " + std::to_string(thread) + " " + track.name);
    }
    void OnDownloadProgress(unsigned long thread, const StatusSignals::DownloadTrackSizes& sizes) {
        events.push_back("of " + std::to_string(thread) + " " + std::to_string(sizes.downloaded) + "/" +
                         std::to_string(sizes.total));
    }

    std::vector<std::string> events;

private:
    ConnectorGroup<StatusReceiver> _connectors;
};

class SignInReceiver {
public:
    explicit SignInReceiver(EventLoopInterface* loop) : _connectors(this, loop) {
        // Connects to the global signal objects rather than to a passed one, so this receiver sees
        // their emissions from any code in the test.
        _connectors.Connect<Connector2>(TheAccountSessionSignals.loginAttemptComplete,
                                        &SignInReceiver::OnLoginAttemptComplete);
        _connectors.Connect<Connector1ByRef>(TheAccountSessionSignals.loginWithAuthorizationCode,
                                             &SignInReceiver::OnCode);
        _connectors.Connect<Connector1>(ThePeerSignals.criticalError, &SignInReceiver::OnCriticalError);
    }

    void OnLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry) {
        results.emplace_back(result, willRetry);
    }
    void OnCode(const std::string& code) { codes.push_back(code); }
    void OnCriticalError(PeerSignals::CriticalError code) { criticalErrors.push_back(code); }

    std::vector<std::pair<AccountSessionSignals::LoginResult, bool>> results;
    std::vector<std::string> codes;
    std::vector<PeerSignals::CriticalError> criticalErrors;

private:
    ConnectorGroup<SignInReceiver> _connectors;
};

class GlobalSignalsTest : public testsupport::LogCaptureTest {
protected:
    // Runs after each test and fails it if any assertion failure was logged, printing the captured
    // log.
    void TearDown() override { EXPECT_EQ(0u, log.CountContaining("Assertion failure")) << log.Dump(); }

    ManualLoop loop;
};

TEST_F(GlobalSignalsTest, TransferRecordsArriveAsTheyWereSent) {
    StatusReceiver receiver(TheStatusSignals, &loop);

    EmitSignal2(TheStatusSignals.fileUploadStarted, 11ul, StatusSignals::TrackDesc{"Song", 4000000});
    EmitSignal2(TheStatusSignals.fileUploadProgress, 11ul, 1024u);
    EmitSignal2(TheStatusSignals.fileDownloadStarted, 12ul, StatusSignals::DownloadTrackDesc{"Other"});
    EmitSignal2(TheStatusSignals.fileUploadSkipBytes, 11ul, 512u);
    // 4294967295 is the largest 32-bit unsigned value, so this checks that the total arrives
    // intact.
    EmitSignal2(TheStatusSignals.fileDownloadProgress, 12ul, StatusSignals::DownloadTrackSizes{10, 4294967295u});
    EmitSignal1(TheStatusSignals.fileUploadFinished, 11ul);
    // Emitting only queues the calls, so nothing is recorded until the loop runs.
    EXPECT_TRUE(receiver.events.empty());
    loop.RunAll();

    const std::vector<std::string> expected = {"up 11 Song 4000000", "bytes 11 1024",       "down 12 Other",
                                               "bytes 11 512",       "of 12 10/4294967295", "done 11"};
    EXPECT_EQ(expected, receiver.events);
}

TEST_F(GlobalSignalsTest, ProgressWithoutReceiverDeliversNothing) {
    // With no receiver connected, the emission leaves the loop empty.
    EmitSignal2(TheStatusSignals.fileUploadProgress, 1ul, 100u);
    EXPECT_EQ(0u, loop.Size());
}

TEST_F(GlobalSignalsTest, SignInAndCriticalErrorValuesAreCopiedThrough) {
    SignInReceiver receiver(&loop);

    EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_OK, false);
    EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_SERVER_RETRY, true);
    EmitSignal1(TheAccountSessionSignals.loginWithAuthorizationCode, std::string("code-1"));
    EmitSignal1(ThePeerSignals.criticalError, PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
    loop.RunAll();

    ASSERT_EQ(2u, receiver.results.size());
    // The enum values are compared as integers: LOGIN_OK is expected to be -1 and
    // LOGIN_SERVER_RETRY to be 11.
    EXPECT_EQ(-1, receiver.results[0].first);
    EXPECT_FALSE(receiver.results[0].second);
    EXPECT_EQ(11, receiver.results[1].first);
    EXPECT_TRUE(receiver.results[1].second);
    EXPECT_EQ(std::vector<std::string>{"code-1"}, receiver.codes);
    EXPECT_EQ(std::vector<PeerSignals::CriticalError>{PeerSignals::CRITICAL_ERROR_SERVER_ABORT},
              receiver.criticalErrors);
}

TEST_F(GlobalSignalsTest, DestroyedGroupLeavesTheListsOfAConnectedReceiverUntilItGoes) {
    auto signals = std::make_unique<StatusSignals>();
    auto receiver = std::make_unique<StatusReceiver>(*signals, &loop);
    EmitSignal2(signals->fileUploadProgress, 3ul, 30u);
    // The lists are taken before the signals go, so their state can be checked afterwards, while
    // the receiver's connectors still refer to them.
    ConnectorRefList* const uploadStarted = signals->fileUploadStarted.GetList();
    ConnectorRefList* const uploadProgress = signals->fileUploadProgress.GetList();

    signals.reset();  // as at process exit, with a status receiver still alive

    // The list has lost its signal but still counts the receiver's one connector reference.
    EXPECT_FALSE(uploadStarted->HasSignal());
    EXPECT_EQ(1u, uploadStarted->GetConnectorRefCount());
    EXPECT_EQ(1u, uploadProgress->GetConnectorRefCount());
    // The progress emitted before the signals were destroyed is still delivered.
    loop.RunAll();
    EXPECT_EQ(std::vector<std::string>{"bytes 3 30"}, receiver->events);
    // The receiver's group frees the orphaned lists (checked by the address sanitizer build).
    receiver.reset();
}

}  // namespace
