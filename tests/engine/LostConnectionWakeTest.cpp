// The uploads that wait out a lost connection go on as soon as the service answers another request
// of the program, while the waits the service asked for keep their length, and an upload that
// fails again after its wake goes back to its growing back-off.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "MusicUploadTestSupport.h"
#include "base/ConnectionWakes.h"
#include "engine/ServerProcessorProtobufUpload.h"
#include "proto/SerializeMessage.h"
#include "proto/UploadRequests.h"
#include "service/ProtobufHttpClient.h"

using namespace wireless_mobiro_brisko;
using timingtest::HeldTiming;

namespace {

class LostConnectionWakeTest : public enginetest::MusicUploadTest {
protected:
    void SetUp() override {
        MusicUploadTest::SetUp();
        uploadState.SetTiming(held);
        music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, 1, held);
    }
    void TearDown() override {
        // A wait still held ends with the shutdown.
        MusicUploadTest::TearDown();
    }

    // Queues the track with a long back-off already grown (a long outage) and starts the upload.
    void StartUpload(int retryDelaySeconds) {
        for (auto& request : Requests()) {
            request->retryDelaySeconds = retryDelaySeconds;
            ASSERT_TRUE(music->QueueTaskCounted(request.release(), false, false));
        }
        ASSERT_TRUE(music->Startup());
        started = true;
    }
    // Another request of the program is answered by the given origin.
    void AnotherRequestIsAnswered(const std::string& url) {
        ProtobufHttpClient other(nullptr);
        std::string body;
        SerializeMessage(MakeUpdateUploadStateRequest("machine-7", UpdateUploadStateRequest::START), body);
        other.performRequest(url, body.data(), static_cast<int>(body.size()), false);
        // Any answer (a refusal too) says the origin can be reached.
        EXPECT_TRUE(other.result() == CURLE_OK || other.result() == CURLE_REMOTE_ACCESS_DENIED) << other.result();
    }
    std::string UploadStateUrl() { return fake->HttpsUrl("/upqv/uploadstate"); }
    bool Uploaded(const std::string& hash) { return Status(hash) == std::to_string(XFILE_UPLOAD_UPLOADED); }

    std::shared_ptr<HeldTiming> held = std::make_shared<HeldTiming>();
};

TEST_F(LostConnectionWakeTest, AnUploadWaitingForALostServiceGoesOnWhenAnotherRequestIsAnswered) {
    const std::string bytes(4000, 'a');
    QueueTrack("lost", WriteFile("lost.mp3", bytes));
    fake->SetReachable(false);
    StartUpload(3600);
    ASSERT_TRUE(held->WaitForWaits(1));
    EXPECT_EQ(3600, held->Waits().at(0).seconds);
    EXPECT_TRUE(held->Waits().at(0).afterLoss);

    // An answer from another origin is no news of this one.
    AnotherRequestIsAnswered(fake->OtherOriginUrl("/upqv/uploadstate"));
    EXPECT_EQ(1u, held->HeldNow());

    fake->SetReachable(true);
    AnotherRequestIsAnswered(UploadStateUrl());
    ASSERT_TRUE(enginetest::WaitUntil([&] { return music->GetPendingCount() == 0; }));
    EXPECT_TRUE(Uploaded("lost"));
    EXPECT_EQ(bytes, Session("s1").bytes);
    ASSERT_EQ(1u, held->Waits().size());
    EXPECT_EQ(HeldTiming::End::Answered, held->Waits().at(0).end);
    EXPECT_EQ(1700000000, held->NowSeconds()) << "no time passed: the hour's wait was cut short";
}

// A wait that began after an answer of the service (a busy service, 503) keeps its length, whatever
// other requests are answered meanwhile.
TEST_F(LostConnectionWakeTest, AWaitTheServiceAskedForIsNotCutShort) {
    QueueTrack("busy", WriteFile("busy.mp3", std::string(3000, 'b')));
    fake->Script("POST", "/uploadqv/pelta", HttpStatus(503));
    StartUpload(600);
    ASSERT_TRUE(held->WaitForWaits(1));
    AnotherRequestIsAnswered(UploadStateUrl());
    AnotherRequestIsAnswered(UploadStateUrl());
    ASSERT_EQ(1u, held->Waits().size());
    EXPECT_FALSE(held->Waits().at(0).afterLoss);
    EXPECT_EQ(1u, held->HeldNow()) << "the busy service's wait goes on";
    EXPECT_FALSE(Uploaded("busy"));

    held->Release();
    ASSERT_TRUE(enginetest::WaitUntil([&] { return music->GetPendingCount() == 0; }));
    EXPECT_TRUE(Uploaded("busy"));
    EXPECT_EQ(1700000000 + 600, held->NowSeconds());
}

// A service that answers one request and loses the next connection again - or an upload whose own
// connection keeps breaking while other requests get through: the woken upload is tried once, and
// then waits the whole doubled back-off, which no answer cuts short (one early wake a step, so it is
// not retried at the pace of the others' answers); the wait after that may end early again.
TEST_F(LostConnectionWakeTest, AFlappingServiceSendsTheUploadBackToItsGrowingBackoff) {
    QueueTrack("flap", WriteFile("flap.mp3", std::string(3000, 'c')));
    fake->SetReachable(false);
    StartUpload(1000);
    ASSERT_TRUE(held->WaitForWaits(1));

    fake->SetReachable(true);
    // The session request of the woken attempt loses its connection again.
    fakeservice::ScriptedReply cut;
    cut.dropAfterRequestBytes = 0;
    fake->Script("POST", "/uploadqv/pelta", cut);
    AnotherRequestIsAnswered(UploadStateUrl());
    ASSERT_TRUE(held->WaitForWaits(2));
    EXPECT_EQ(HeldTiming::End::Answered, held->Waits().at(0).end);
    const HeldTiming::Held second = held->Waits().at(1);
    EXPECT_FALSE(second.afterLoss) << "after its early wake, the upload waits this step whole";
    EXPECT_EQ(2000, second.seconds) << "the back-off goes on from where it was";
    EXPECT_EQ(1u, held->HeldNow()) << "the answer before the failed attempt wakes it no more";
    EXPECT_FALSE(Uploaded("flap"));

    // Later answers do not end this step either; the attempt after it loses its connection again,
    // and the wait after that ends at the next answer.
    AnotherRequestIsAnswered(UploadStateUrl());
    AnotherRequestIsAnswered(UploadStateUrl());
    EXPECT_EQ(1u, held->HeldNow()) << "one early wake a step of the back-off";
    fake->Script("POST", "/uploadqv/pelta", cut);
    held->Release();
    ASSERT_TRUE(held->WaitForWaits(3));
    EXPECT_EQ(HeldTiming::End::Elapsed, held->Waits().at(1).end);
    EXPECT_EQ(4000, held->Waits().at(2).seconds);
    AnotherRequestIsAnswered(UploadStateUrl());
    ASSERT_TRUE(enginetest::WaitUntil([&] { return music->GetPendingCount() == 0; }));
    EXPECT_TRUE(Uploaded("flap"));
    ASSERT_EQ(3u, held->Waits().size());
    EXPECT_EQ(HeldTiming::End::Answered, held->Waits().at(2).end);
}

// A refusal for an expired sign-in (401) waits for the program's next sign-in, not for its back-off,
// which may have grown while the service could not be reached; another answer does not end it.
TEST_F(LostConnectionWakeTest, AnUploadRefusedForItsSignInGoesOnOnceTheProgramHasSignedInAgain) {
    QueueTrack("token", WriteFile("token.mp3", std::string(3000, 'd')));
    fake->Script("POST", "/uploadqv/pelta", HttpStatus(401));
    testsupport::LogCapture log;
    StartUpload(1800);
    ASSERT_TRUE(held->WaitForWaits(1));
    // The log says what the wait waits for.
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO,
                                      "it goes on once the program has signed in again, in 1800 seconds "
                                      "at the latest"))
        << log.Dump();
    EXPECT_EQ(1800, held->Waits().at(0).seconds);
    AnotherRequestIsAnswered(UploadStateUrl());
    EXPECT_EQ(1u, held->HeldNow()) << "an answer is no sign-in";

    CurlHttpClient::NoteSignedIn();
    ASSERT_TRUE(enginetest::WaitUntil([&] { return music->GetPendingCount() == 0; }));
    EXPECT_TRUE(Uploaded("token"));
    ASSERT_EQ(1u, held->Waits().size());
    EXPECT_EQ(HeldTiming::End::Answered, held->Waits().at(0).end);
}

// The service's request transport of the metadata and job requests: its own retry after a lost
// connection goes when the service answers another request, and after a 401 once the program has
// signed in again; its wait for a Retry-After does not end early.
class JobsProcessor : public ServerProcessorProtobufUpload {
public:
    JobsProcessor() : ServerProcessorProtobufUpload("JobsProcessor", 1, 4) {}
    bool handleProtobufResponse(const char*, size_t, int) override {
        ++answers;
        return false;
    }
    void ProcessTask(TaskState* task) override {
        ServerProcessorProtobufUpload::ProcessTask(task);
        DecrementCount();
    }
    std::atomic<int> answers{0};
};

TEST_F(LostConnectionWakeTest, TheRequestTransportsRetryGoesOnAtAnAnswerButARetryAfterIsKept) {
    JobsProcessor jobs;
    jobs.SetTiming(held);
    ASSERT_TRUE(jobs.Startup());
    // Stopped however the test ends (a held wait ends with the shutdown).
    const std::unique_ptr<JobsProcessor, void (*)(JobsProcessor*)> stop(&jobs, [](JobsProcessor* processor) {
        processor->Shutdown();
        processor->WaitShutdownCompletion();
    });
    const auto send = [&] {
        ASSERT_TRUE(jobs.QueueTaskCounted(std::make_unique<VantorProtobufWrapper>(
                                              fake->HttpsUrl("/upqv/getjobs"), 0,
                                              std::make_unique<GetJobsRequest>(MakeGetJobsRequest("machine-7")), true),
                                          false, false));
    };

    fakeservice::ScriptedReply later = HttpStatus(503);
    later.headers = {{"Retry-After", "120"}};
    fake->Script("POST", "/upqv/getjobs", later);
    send();
    ASSERT_TRUE(held->WaitForWaits(1));
    AnotherRequestIsAnswered(UploadStateUrl());
    EXPECT_EQ(1u, held->HeldNow()) << "the service asked for 120 seconds";
    EXPECT_EQ(120, held->Waits().at(0).seconds);
    held->Release();
    ASSERT_TRUE(enginetest::WaitUntil([&] { return jobs.answers == 1; }));

    fake->SetReachable(false);
    send();
    ASSERT_TRUE(held->WaitForWaits(2));
    EXPECT_TRUE(held->Waits().at(1).afterLoss);
    fake->SetReachable(true);
    AnotherRequestIsAnswered(UploadStateUrl());
    ASSERT_TRUE(enginetest::WaitUntil([&] { return jobs.answers == 2; }));
    EXPECT_EQ(HeldTiming::End::Answered, held->Waits().at(1).end);
    EXPECT_EQ(2u, held->Waits().size());
    EXPECT_EQ(1700000000 + 120, held->NowSeconds());

    // A 401 waits for the next sign-in.
    fake->Script("POST", "/upqv/getjobs", HttpStatus(401));
    send();
    ASSERT_TRUE(held->WaitForWaits(3));
    AnotherRequestIsAnswered(UploadStateUrl());
    EXPECT_EQ(1u, held->HeldNow());
    CurlHttpClient::NoteSignedIn();
    ASSERT_TRUE(enginetest::WaitUntil([&] { return jobs.answers == 3; }));
    EXPECT_EQ(HeldTiming::End::Answered, held->Waits().at(2).end);

    // A request whose own connection breaks again after its early wake, while others get through,
    // waits that step whole: it is not retried at the pace of the others' answers.
    fakeservice::ScriptedReply cut;
    cut.dropAfterRequestBytes = 0;
    fake->Script("POST", "/upqv/getjobs", cut);
    fake->Script("POST", "/upqv/getjobs", cut);
    send();
    ASSERT_TRUE(held->WaitForWaits(4));
    EXPECT_TRUE(held->Waits().at(3).afterLoss);
    AnotherRequestIsAnswered(UploadStateUrl());
    ASSERT_TRUE(held->WaitForWaits(5));
    EXPECT_EQ(HeldTiming::End::Answered, held->Waits().at(3).end);
    EXPECT_FALSE(held->Waits().at(4).afterLoss) << "one early wake a step of the back-off";
    AnotherRequestIsAnswered(UploadStateUrl());
    EXPECT_EQ(1u, held->HeldNow());
    held->Release();
    ASSERT_TRUE(enginetest::WaitUntil([&] { return jobs.answers == 4; }));
}

}  // namespace
