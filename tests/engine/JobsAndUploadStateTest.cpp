/*
 * Tests the processor that polls the service for upload jobs and the one that sends upload-state
 * and client-state requests. JobsTest wires a ServerProcessorRequestJobs to a sink for music
 * uploads. Each Poll starts the processor on first use, queues a counted poll and waits for the
 * pending count to fall back to 0. Dormancy is judged by counting the getjobs requests that reach
 * the fake. UploadStateTest calls processProtobufMessage directly on the test thread and then
 * reads the figures stored in the configuration.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ProtobufReplies.h"
#include "engine/EngineTasks.h"
#include "engine/ServerProcessorRequestJobs.h"
#include "engine/ServerProcessorUploadState.h"
#include "proto/UploadRequests.h"

using enginetest::EngineTest;
using namespace wireless_mobiro_brisko;

namespace {

// Keeps the music uploads it is given (never started, so they stay queued) and lists them.
class MusicUploadSink : public ServerProcessorProtobufUpload {
public:
    MusicUploadSink() : ServerProcessorProtobufUpload("MusicUploadSink", 1, 64) {}
    // Since the sink is never started, its tasks are never processed, so queued uploads stay in
    // the queue and GetQueueSize counts them.
    void ProcessTask(TaskState* task) override { delete task; }
    bool handleProtobufResponse(const char*, size_t, int) override { return false; }
};

class JobsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Jobs that turn into uploads are queued on `music`.
        jobs = std::make_unique<ServerProcessorRequestJobs>(db.get(), &music);
        jobs->SetTiming(timing);
    }
    void TearDown() override {
        // Only a processor that was started is shut down and waited for;
        // QueueOfOneRefusesASecondPoll never starts it.
        if (started) {
            jobs->Shutdown();
            jobs->WaitShutdownCompletion();
        }
        EngineTest::TearDown();
    }
    VantorProtobufWrapper* NewPoll(int context) {
        return new VantorProtobufWrapper(fake->HttpsUrl("/upqv/getjobs"), context,
                                         std::make_unique<GetJobsRequest>(MakeGetJobsRequest("machine-7")), false);
    }
    // Queues a poll with the pending count, as the status check does, and lets the processor's
    // thread serve it. Whether the poll went out or was dropped, the count is 0 again afterwards.
    void Poll(int context) {
        if (!started) {
            ASSERT_TRUE(jobs->Startup());
            started = true;
        }
        ASSERT_TRUE(jobs->QueueTaskCounted(NewPoll(context), true, false));
        // Waits up to 20000 spins of 1 ms, about 20 seconds, before the assertion below reports a
        // hung poll.
        for (int spins = 0; jobs->GetPendingCount() != 0 && spins < 20000; ++spins) {
            usleep(1000);
        }
        ASSERT_EQ(0, jobs->GetPendingCount()) << "context " << context;
    }
    void Job(const std::string& hash, const std::string& serverId, TracksToUpload_TrackStatus status) {
        auto lock = fake->uploads().Lock();
        TracksToUpload job;
        job.set_client_id(hash);
        job.set_server_id(serverId);
        job.set_status(status);
        fake->uploads().jobs.push_back(job);
    }
    std::string ServerId(const std::string& hash) {
        // Reads the database file directly and returns "none" when no row has that hash.
        auto rows =
            librarytest::DbReader(DatabaseFile()).Rows("select ServerId from XFILES where md5hash = '" + hash + "'");
        return rows.empty() ? "none" : rows[0][0];
    }
    size_t Polls() { return fake->RequestCount("/upqv/getjobs"); }

    MusicUploadSink music;
    std::unique_ptr<ServerProcessorRequestJobs> jobs;
    bool started = false;
};

TEST_F(JobsTest, DormancyAfterAnEmptyReplyLastsADayOrUntilAnUploadingPoll) {
    testsupport::LogCapture log;
    Poll(0);  // empty: dormant
    // Both polls serve context 0, but only the first reaches the service: one request in total.
    Poll(0);  // dropped; its pending count is lowered all the same (checked by Poll)
    EXPECT_EQ(1u, Polls());
    EXPECT_TRUE(log.Contains("ServerProcessorRequestJobs - Uploading or Dormant (0)"));
    Poll(1);  // goes out and ends the dormancy; an empty reply while uploading keeps it ended
    EXPECT_EQ(2u, Polls());
    Poll(0);
    EXPECT_EQ(3u, Polls());
    // The empty reply to the context-0 poll just before this made the processor dormant again, so
    // this poll is dropped.
    Poll(0);
    EXPECT_EQ(3u, Polls());
    // Once the clock moves past the dormant period, a context-0 poll goes out again.
    timing->Advance(ServerProcessorRequestJobs::kDormantSeconds);
    Poll(0);
    EXPECT_EQ(4u, Polls());
}

TEST_F(JobsTest, GarbledReplyLeadsToDormancy) {
    // An unparseable reply has the same effect as an empty one: the second poll is dropped.
    fake->Script("POST", "/upqv/getjobs", {200, {}, "\xff\xff", "application/x-vantor-protobuf"});
    Poll(0);
    Poll(0);
    EXPECT_EQ(1u, Polls());
}

TEST_F(JobsTest, JobsBecomeUploadsAndIdsAreStoredForEveryHash) {
    Insert(*librarytest::MusicRecord("Wanted", "w1"), 1);
    Insert(*librarytest::MusicRecord("Forced", "f1"), 1);
    // The third track is inserted unselected, and the fourth job names a hash the library lacks.
    // Only w1 and f1 become uploads, but a server id is still stored for the skipped u1.
    Insert(*librarytest::MusicRecord("Unselected", "u1"), 1, false);
    Job("w1", "srv-w1", TracksToUpload::UPLOAD_REQUESTED);
    Job("f1", "srv-f1", TracksToUpload::FORCE_REUPLOAD);
    Job("u1", "srv-u1", TracksToUpload::UPLOAD_REQUESTED);
    Job("nowhere", "srv-x", TracksToUpload::UPLOAD_REQUESTED);
    testsupport::LogCapture log;
    Poll(0);
    EXPECT_EQ(2, music.GetQueueSize());
    EXPECT_EQ(2, music.GetPendingCount());
    EXPECT_EQ("srv-w1", ServerId("w1"));
    EXPECT_EQ("srv-u1", ServerId("u1"));
    EXPECT_TRUE(log.Contains("Skipping unselected track u1"));
    EXPECT_TRUE(log.Contains("ServerProcessorRequestJobs - Skipping unknown track nowhere"));
    // Not dormant: the next poll of context 0 goes out.
    Poll(0);
    EXPECT_EQ(2u, Polls());
}

TEST_F(JobsTest, WhileUploadingOnlyForcedJobsAreQueued) {
    Insert(*librarytest::MusicRecord("Wanted", "w1"), 1);
    Job("w1", "srv-w1", TracksToUpload::UPLOAD_REQUESTED);
    testsupport::LogCapture log;
    // During uploading, an UPLOAD_REQUESTED job is skipped. A reply in which every job is skipped
    // also makes the processor dormant, so the context-0 poll after it is dropped.
    Poll(1);
    EXPECT_EQ(0, music.GetQueueSize());
    EXPECT_TRUE(log.Contains("ServerProcessorRequestJobs - All jobs were skipped"));
    Poll(0);
    EXPECT_EQ(1u, Polls()) << "dormant";

    Insert(*librarytest::MusicRecord("Forced", "f1"), 1);
    Job("f1", "srv-f1", TracksToUpload::FORCE_REUPLOAD);
    // A FORCE_REUPLOAD job is queued even during uploading.
    Poll(1);
    EXPECT_EQ(1, music.GetQueueSize());
}

TEST_F(JobsTest, QueueOfOneRefusesASecondPoll) {
    // Not started: the first poll stays queued.
    ASSERT_TRUE(jobs->QueueTask(NewPoll(0), false, false));
    VantorProtobufWrapper* second = NewPoll(0);
    EXPECT_FALSE(jobs->QueueTask(second, false, false));
    // The refused task was not taken by the processor, so the test deletes it.
    delete second;
}

class UploadStateTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        state.SetTiming(timing);
    }
    void Send(std::unique_ptr<google::protobuf::MessageLite> message, const std::string& path) {
        // processProtobufMessage is called on the test thread, so the request has been answered
        // and its reply stored by the time Send returns.
        state.processProtobufMessage(new VantorProtobufWrapper(fake->HttpsUrl(path), 0, std::move(message), true));
    }
    ServerProcessorUploadState state;
};

TEST_F(UploadStateTest, SendsStatesAndStoresClientStateFigures) {
    Send(std::make_unique<UpdateUploadStateRequest>(
             MakeUpdateUploadStateRequest("machine-7", UpdateUploadStateRequest::START)),
         "/upqv/uploadstate");
    Send(std::make_unique<UpdateUploadStateRequest>(
             MakeUpdateUploadStateRequest("machine-7", UpdateUploadStateRequest::STOPPED)),
         "/upqv/uploadstate");
    {
        auto lock = fake->uploads().Lock();
        // The fake records the states in the order they were sent.
        EXPECT_EQ((std::vector<UpdateUploadStateRequest_UploadState>{UpdateUploadStateRequest::START,
                                                                     UpdateUploadStateRequest::STOPPED}),
                  fake->uploads().uploadStates);
    }
    for (bool withTotal : {true, false}) {
        SCOPED_TRACE(withTotal);
        UploadResponse reply;
        reply.set_response_type(UploadResponse::CLIENT_STATE_RESPONSE);
        reply.mutable_clientstate_response()->set_locker_track_limit(50000);
        reply.mutable_clientstate_response()->set_user_songs_in_locker(321);
        reply.mutable_clientstate_response()->set_track_size_limit_in_mb(300);
        if (withTotal) {
            reply.mutable_clientstate_response()->set_total_track_count(999);
        }
        fake->Script("POST", "/upqv/clientstate", fakeservice::ScriptedProtobuf(reply));
        Send(std::make_unique<ClientStateRequest>(MakeClientStateRequest("machine-7", 0)), "/upqv/clientstate");
        EXPECT_EQ(50000, config.config.GetLockerTrackLimit());
        EXPECT_EQ(321, config.config.GetUserSongsInLocker());
        // When the reply has no total_track_count, the stored total falls back to
        // user_songs_in_locker, here 321.
        EXPECT_EQ(withTotal ? 999 : 321, config.config.GetTotalTrackCount());
    }
    // Neither the state updates nor the client-state requests wait.
    EXPECT_TRUE(timing->Waits().empty());
}

}  // namespace
