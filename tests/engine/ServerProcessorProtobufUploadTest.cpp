/*
 * Tests ServerProcessorProtobufUpload through ProbeProcessor, which records each context handed
 * back and what handleCommonResponse made of each reply. The fixture points the processor at fake
 * timing and builds each request as a GETJOBS wrapper aimed at the fake HTTPS service. Tests
 * either script a reply, often a GETJOBS success carrying a ClientPolicy, or let the fake answer
 * by default. They then run processProtobufMessage and check how many POSTs went out, the waits
 * and random ranges the timing recorded, and the pause and bandwidth values left in config. The
 * last two tests check that the pending count rises only when the queue accepts a task and never
 * falls below zero.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ProtobufReplies.h"
#include "engine/ServerProcessorProtobufUpload.h"
#include "proto/UploadRequests.h"

using enginetest::CriticalErrorCounter;
using enginetest::EngineTest;
using wireless_mobiro_brisko::ClientPolicy;
using wireless_mobiro_brisko::GetJobsRequest;
using wireless_mobiro_brisko::UploadResponse;

namespace {

// Sends its wrapper and asks for the request again while `retries` says so, recording what the
// common step made of each reply.
class ProbeProcessor : public ServerProcessorProtobufUpload {
public:
    ProbeProcessor() : ServerProcessorProtobufUpload("ProbeProcessor", 1, 4) {}
    // Returning true asks for another attempt: SendAgain always does, and otherwise alwaysRetry
    // decides, so with the default false each message is sent once.
    bool handleProtobufResponse(const char* body, size_t length, int context) override {
        contexts.push_back(context);
        UploadResponse response;
        CommonResult result = handleCommonResponse(body, length, response);
        results.push_back(result);
        if (result == CommonResult::SendAgain) {
            return true;
        }
        return alwaysRetry;
    }
    bool alwaysRetry = false;
    std::vector<int> contexts;
    std::vector<CommonResult> results;
};

class ProtobufUploadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Must precede any processProtobufMessage: back-off and pause waits then go to the fake
        // timing, which records them instead of sleeping.
        processor.SetTiming(timing);
    }
    // The caller keeps a wrapper the queue refuses and must delete it itself, as
    // PendingCountRisesOnAcceptanceOnly does.
    VantorProtobufWrapper* Wrapper(int context = 3) {
        return new VantorProtobufWrapper(fake->HttpsUrl("/upqv/getjobs"), context,
                                         std::make_unique<GetJobsRequest>(MakeGetJobsRequest("machine-7")), false);
    }
    // Wraps the policy in a successful GETJOBS reply, so handleCommonResponse applies it.
    void ScriptPolicy(const ClientPolicy& policy) {
        UploadResponse response;
        response.set_response_type(UploadResponse::GETJOBS_RESPONSE);
        response.mutable_getjobs_response()->set_get_tracks_success(true);
        *response.mutable_policy() = policy;
        fake->Script("POST", "/upqv/getjobs", fakeservice::ScriptedProtobuf(response));
    }
    // Counts every POST to the path, retries and sends after a pause included.
    size_t Sent() { return fake->RequestCount("/upqv/getjobs"); }

    ProbeProcessor processor;
};

TEST_F(ProtobufUploadTest, PostsWithTheVersionQueryAndHandsTheContextBack) {
    processor.processProtobufMessage(Wrapper(42));
    ASSERT_EQ(1u, Sent());
    EXPECT_EQ("version=1", fake->Requests("/upqv/getjobs")[0].query);
    EXPECT_EQ(std::vector<int>{42}, processor.contexts);
    // One successful send records no back-off wait.
    EXPECT_TRUE(timing->Waits().empty());
    EXPECT_FALSE(config.config.GetCommunicationProblems());
}

TEST_F(ProtobufUploadTest, RetriesAtMostAHundredTimesWithSeededCappedBackOff) {
    processor.alwaysRetry = true;
    processor.processProtobufMessage(Wrapper());
    // 100 sends have 99 gaps between them, hence 99 waits.
    EXPECT_EQ(100u, Sent());
    std::vector<int64_t> waits = timing->Waits();
    ASSERT_EQ(99u, waits.size());
    EXPECT_GE(waits[0], 3);
    EXPECT_LE(waits[0], 7);
    // Each later delay starts from twice the waited one (capped at 7200) and gets up to half of
    // itself as jitter either way.
    for (size_t i = 1; i < waits.size(); ++i) {
        // Example: a previous wait of 5 gives base 10, so the next lies in 5..15 with range (-5,
        // 5); any previous wait of 3600 or more gives base 7200 and 3600..10800.
        int64_t base = std::min<int64_t>(2 * waits[i - 1], 7200);
        EXPECT_GE(waits[i], base - base / 2) << i;
        EXPECT_LE(waits[i], base + base / 2) << i;
        // randomRanges has one entry per wait, at the same index, so each back-off draws exactly
        // one jitter range.
        EXPECT_EQ(std::make_pair(static_cast<int>(-(base / 2)), static_cast<int>(base / 2)), timing->randomRanges[i]);
    }
}

TEST_F(ProtobufUploadTest, ADelayOfOneSecondHasNoJitter) {
    config.config._configXml.ServerConfig.ExponentialRetryStartSeconds = 1;
    processor.alwaysRetry = true;
    // Shutting down inside the first wait leaves room for only that one wait.
    timing->onWait = [this](int64_t) { processor.Shutdown(); };
    processor.processProtobufMessage(Wrapper());
    EXPECT_EQ(std::vector<int64_t>{1}, timing->Waits());
    // Integer halving of 1 gives 0, so the jitter range is (0, 0).
    EXPECT_EQ(std::make_pair(0, 0), timing->randomRanges.at(0));
    EXPECT_EQ(1u, Sent()) << "shutdown during the back-off sends nothing more";
}

TEST_F(ProtobufUploadTest, UnparsableRepliesAreToldApartFromReplies) {
    testsupport::LogCapture log;
    // Only the first POST gets this unparsable body; the second result, Proceed, shows that the
    // fake's default reply answered the second POST.
    fake->Script("POST", "/upqv/getjobs", {200, {}, "\xff\xff garbage", "application/x-vantor-protobuf"});
    processor.processProtobufMessage(Wrapper());
    processor.processProtobufMessage(Wrapper());
    using R = ServerProcessorProtobufUpload::CommonResult;
    // ParseFailed is not SendAgain and alwaysRetry is false, so each message is sent once.
    EXPECT_EQ((std::vector<R>{R::ParseFailed, R::Proceed}), processor.results);
    EXPECT_TRUE(log.Contains("ServerProcessorMetadataUpload failed to parse response"));
}

TEST_F(ProtobufUploadTest, AbortWinsOverCapsAndRaisesOneCriticalError) {
    CriticalErrorCounter errors;
    ClientPolicy policy;
    policy.set_abort(true);
    policy.set_bandwidth_cap_kbps(512);
    policy.set_pause_uploads(true);
    policy.set_retry_in_minutes(5);
    ScriptPolicy(policy);
    processor.processProtobufMessage(Wrapper());
    // With abort set, both pause timeouts become 60. The bandwidth cap is not applied, and
    // retry_in_minutes causes no wait or second send.
    EXPECT_EQ(60, config.config.GetPauseUploadTimeout());
    EXPECT_EQ(60, config.config.GetPauseDownloadTimeout());
    EXPECT_NE(512, config.config.GetPolicyUploadBandwidthKbps());
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ(1u, Sent());
    EXPECT_TRUE(timing->Waits().empty());
}

TEST_F(ProtobufUploadTest, PoliciesTable) {
    struct Case {
        const char* name;
        std::function<void(ClientPolicy&)> fill;
        int uploadPause;
        int downloadPause;
        std::vector<int64_t> pauseWaits;  // the pause, before the back-off of the next attempt
        size_t sent;
        bool assertion;
    };
    const std::vector<Case> cases = {
        {"pause uploads 2 minutes",
         [](ClientPolicy& p) {
             p.set_pause_uploads(true);
             p.set_retry_in_minutes(2);
         },
         120,
         0,
         {120},
         2,
         false},
        {"pause without minutes", [](ClientPolicy& p) { p.set_pause_uploads(true); }, 0, 0, {0}, 2, true},
        {"pause downloads only",
         [](ClientPolicy& p) {
             p.set_pause_uploads(false);
             p.set_pause_downloads(true);
             p.set_retry_in_minutes(3);
         },
         0,
         180,
         {},
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->ClearRequests();
        // The fake timing and fake service outlive each case, so their records are cleared before
        // every case.
        timing->waits.clear();
        // Starting the upload pause at 77 shows that every case overwrites it, with 0, 120 or 0.
        config.config.SetPauseUploadTimeout(77);
        config.config.SetPauseDownloadTimeout(0);
        testsupport::LogCapture log;
        ClientPolicy policy;
        c.fill(policy);
        ScriptPolicy(policy);
        processor.processProtobufMessage(Wrapper());
        EXPECT_EQ(c.uploadPause, config.config.GetPauseUploadTimeout());
        EXPECT_EQ(c.downloadPause, config.config.GetPauseDownloadTimeout());
        std::vector<int64_t> waits = timing->Waits();
        // A pause adds its own wait followed by one back-off before the second send; with no
        // upload pause there is one send and no wait.
        ASSERT_EQ(c.pauseWaits.empty() ? 0u : 2u, waits.size());
        if (!waits.empty()) {
            EXPECT_EQ(c.pauseWaits[0], waits[0]);
            EXPECT_GE(waits[1], 3);
            EXPECT_LE(waits[1], 7);
        }
        EXPECT_EQ(c.sent, Sent());
        // A pause with no retry_in_minutes pauses for 0 seconds and trips the has_retry_in_minutes
        // assertion once.
        EXPECT_EQ(c.assertion ? 1u : 0u, log.AssertionCount("clientPolicy.has_retry_in_minutes()"));
    }
}

TEST_F(ProtobufUploadTest, CapsOfZeroNegativeOrEqualChangeNothing) {
    config.config.SetPolicyUploadBandwidthKbps(300);
    // 0 and -5 are not positive caps, and 300 equals the current cap, so none of them changes the
    // cap or logs; 800 then does.
    for (int cap : {0, -5, 300}) {
        testsupport::LogCapture log;
        ClientPolicy policy;
        policy.set_bandwidth_cap_kbps(cap);
        ScriptPolicy(policy);
        processor.processProtobufMessage(Wrapper());
        EXPECT_EQ(300, config.config.GetPolicyUploadBandwidthKbps()) << cap;
        EXPECT_FALSE(log.Contains("Server Policy set to limit upload bandwidth")) << cap;
    }
    ClientPolicy policy;
    policy.set_bandwidth_cap_kbps(800);
    ScriptPolicy(policy);
    processor.processProtobufMessage(Wrapper());
    EXPECT_EQ(800, config.config.GetPolicyUploadBandwidthKbps());
}

TEST_F(ProtobufUploadTest, ShutdownDuringAPauseSendsNothingMore) {
    ClientPolicy policy;
    policy.set_pause_uploads(true);
    policy.set_retry_in_minutes(10);
    ScriptPolicy(policy);
    timing->onWait = [this](int64_t) { processor.Shutdown(); };
    processor.processProtobufMessage(Wrapper());
    // 10 minutes gives 600 s, and a shutdown during the pause skips both the back-off and the
    // second send.
    EXPECT_EQ(std::vector<int64_t>{600}, timing->Waits()) << "no back-off either";
    EXPECT_EQ(1u, Sent());
}

TEST_F(ProtobufUploadTest, PendingCountRisesOnAcceptanceOnly) {
    // Never started: the queue of 4 fills and a fifth no-wait task is refused.
    for (int i = 0; i < 4; ++i) {
        // The processor was never started, so nothing drains the four places.
        ASSERT_TRUE(processor.QueueTaskCounted(Wrapper(), false, false));
    }
    VantorProtobufWrapper* refused = Wrapper();
    EXPECT_FALSE(processor.QueueTaskCounted(refused, false, false));
    delete refused;
    // The refused fifth task left the count at 4.
    EXPECT_EQ(4, processor.GetPendingCount());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(processor.DecrementCount());
    }
    // DecrementCount reports true only when the count reaches 0: 4 to 1 give false, 1 to 0 gives
    // true.
    EXPECT_TRUE(processor.DecrementCount());
    testsupport::LogCapture log;
    // Decrementing again from 0 still returns true, and it trips the "_count >= 0" assertion
    // exactly once.
    EXPECT_TRUE(processor.DecrementCount());
    EXPECT_EQ(1u, log.AssertionCount("_count >= 0"));
}

// A task that its worker ends at once lowers the count before the queueing thread could raise it,
// were it raised only after the queue took the task: the count never goes below 0, so no such
// moment is taken for an assertion failure.
TEST_F(ProtobufUploadTest, TasksEndedAtOnceNeverTakeTheCountBelowZero) {
    class AtOnce : public ServerProcessorProtobufUpload {
    public:
        AtOnce() : ServerProcessorProtobufUpload("AtOnce", 2, 4096) {}
        // Each task is deleted and counted down as soon as a worker takes it, which races with the
        // queueing thread.
        void ProcessTask(TaskState* task) override {
            delete task;
            DecrementCount();
        }
        bool handleProtobufResponse(const char*, size_t, int) override { return false; }
    } atOnce;
    ASSERT_TRUE(atOnce.Startup());
    testsupport::LogCapture log;
    for (int i = 0; i < 20000; ++i) {
        // All 20000 calls must be accepted although there are only 4096 places, so the workers
        // drain the queue while this loop runs.
        ASSERT_TRUE(atOnce.QueueTaskCounted(new ProcessorWithTaskQueue::TaskState, true, false));
    }
    // Polls for up to about 10 s so that a count that never reaches 0 fails the test instead of
    // hanging it.
    for (int i = 0; i < 10000 && atOnce.GetPendingCount() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    atOnce.Shutdown();
    // Waiting for shutdown to complete ensures no worker still decrements when the count is read.
    atOnce.WaitShutdownCompletion();
    EXPECT_EQ(0, atOnce.GetPendingCount());
    EXPECT_EQ(0u, log.AssertionCount("_count >= 0"));
}

}  // namespace
