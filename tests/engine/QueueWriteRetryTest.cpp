// The upload queue's writes on the processors' threads while another process (the sqlite3 program)
// holds the library database's write lock longer than the busy timeout: the server id a job of the
// service brings, the transcoding error of a file that cannot be transcoded, and the handover of a
// revision's songs to the music upload. Each is kept and written again after the growing wait
// (5 s, then 10 s: waits of the fake timing, which lets the lock go at the second), with one ERROR
// in words, a WARNING for the later failure and an INFO once it is written; the connection layer's
// own lines for the refusals are not at ERROR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MusicUploadTestSupport.h"
#include "ShellWriteLock.h"
#include "engine/EngineTasks.h"
#include "engine/ServerProcessorMusicRevisionUpload.h"
#include "engine/ServerProcessorRequestJobs.h"
#include "proto/UploadRequests.h"

using namespace wireless_mobiro_brisko;

namespace {

using enginetest::WaitUntil;

enum class Write { JobServerId, TranscodeError, RevisionHandOver };

struct Case {
    const char* name;
    Write write;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class QueueWriteRetryTest : public enginetest::MusicUploadTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        MusicUploadTest::SetUp();
        // A lock held longer than this makes a write fail.
        db->SetBusyTimeout(100);
    }
    void TearDown() override {
        for (ProcessorWithTaskQueue* processor : running) {
            processor->Shutdown();
            processor->WaitShutdownCompletion();
        }
        if (shell) {
            shell->Release();
        }
        MusicUploadTest::TearDown();
    }

    // The sqlite3 program takes the write lock; the retry's second wait (10 s) lets it go.
    void HoldTheLockForTwoAttempts() {
        shell = std::make_unique<librarytest::ShellWriteLock>(DatabaseFile());
        ASSERT_TRUE(shell->Held());
        timing->onWait = [this](int64_t seconds) {
            if (seconds == 10) {
                shell->Release();
            }
        };
    }
    void Start(ProcessorWithTaskQueue& processor) {
        ASSERT_TRUE(processor.Startup());
        running.push_back(&processor);
    }
    std::string ServerId(const std::string& hash) {
        auto rows =
            librarytest::DbReader(DatabaseFile()).Rows("select ServerId from XFILES where md5hash = '" + hash + "'");
        return rows.empty() ? "none" : rows[0][0];
    }

    std::unique_ptr<librarytest::ShellWriteLock> shell;
    std::unique_ptr<ServerProcessorRequestJobs> jobs;
    std::unique_ptr<ServerProcessorMusicRevisionUpload> revisions;
    std::vector<ProcessorWithTaskQueue*> running;
};

TEST_P(QueueWriteRetryTest, TheWriteIsKeptUntilTheLockGoes) {
    testsupport::LogCapture log;
    switch (GetParam().write) {
        case Write::JobServerId: {
            // The service asks for a song the library holds, with its server id.
            Insert(*librarytest::MusicRecord("Wanted", "w1"), 1);
            {
                auto lock = fake->uploads().Lock();
                TracksToUpload job;
                job.set_client_id("w1");
                job.set_server_id("srv-w1");
                job.set_status(TracksToUpload::UPLOAD_REQUESTED);
                fake->uploads().jobs.push_back(job);
            }
            jobs = std::make_unique<ServerProcessorRequestJobs>(db.get(), music.get());
            jobs->SetTiming(timing);
            HoldTheLockForTwoAttempts();
            Start(*jobs);
            ASSERT_TRUE(jobs->QueueTaskCounted(
                new VantorProtobufWrapper(fake->HttpsUrl("/upqv/getjobs"), 0,
                                          std::make_unique<GetJobsRequest>(MakeGetJobsRequest("machine-7")), false),
                true, false));
            ASSERT_TRUE(WaitUntil([&] { return jobs->GetPendingCount() == 0; }));
            // Stored, and the upload that followed carries it.
            EXPECT_EQ("srv-w1", ServerId("w1"));
            ASSERT_EQ(1, music->GetPendingCount());
            break;
        }
        case Write::TranscodeError: {
            // A file no transcoder takes, handed to the music upload before the lock is taken.
            const std::string path = WriteFile("broken.flac", std::string(4096, 'z'));
            const unsigned id = QueueTrack("broken", path, FILETYPE_FLAC);
            for (auto& request : Requests()) {
                ASSERT_TRUE(music->QueueTaskCounted(request.release(), false, false));
            }
            HoldTheLockForTwoAttempts();
            ASSERT_TRUE(music->Startup());
            started = true;
            WaitUntilIdle();
            // Off the queue with its transcoding error, not left waiting to be handed out again.
            EXPECT_EQ(std::to_string(XFILE_TRANSCODE_ERROR), Status("broken"));
            EXPECT_EQ("none", QueueRow(id));
            break;
        }
        case Write::RevisionHandOver: {
            const std::string path = WriteFile("song.mp3", "mp3 bytes");
            const unsigned id = QueueTrack("song", path);
            revisions = std::make_unique<ServerProcessorMusicRevisionUpload>(db.get(), music.get());
            revisions->SetTiming(timing);
            HoldTheLockForTwoAttempts();
            Start(*revisions);
            ASSERT_TRUE(revisions->QueueTask(std::make_unique<MusicRevisionUploadRequest>(2), true, false));
            ASSERT_TRUE(WaitUntil([&] { return music->GetPendingCount() == 1; })) << log.Dump();
            ASSERT_TRUE(WaitUntil([&] { return revisions->GetUnfinishedTaskCount() == 0; }));
            // Handed over once, after its queue row said so.
            EXPECT_EQ(1, music->GetPendingCount());
            EXPECT_EQ(std::to_string(UPLOAD_QUEUE_HANDED_OUT) + "|NULL|NULL", QueueRow(id));
            break;
        }
    }
    // Two attempts refused, after waits of 5 and 10 s; written at the third.
    const std::vector<int64_t> waits = timing->Waits();
    const std::vector<int64_t> retry = {5, 10};
    EXPECT_NE(waits.end(), std::search(waits.begin(), waits.end(), retry.begin(), retry.end())) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The library database cannot be written now: database is locked"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(
                      TRACE_WARNING,
                      "The library database still cannot be written (database is locked (SQLITE_BUSY, 5), attempt 2)"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "The library database can be written again")) << log.Dump();
    // The refusals are named once, in words: the connection layer's lines for them are not ERRORs.
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "Database Error")) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Writes, QueueWriteRetryTest,
                         ::testing::Values(Case{"ServerIdOfAJob", Write::JobServerId},
                                           Case{"TranscodingErrorOfAnUpload", Write::TranscodeError},
                                           Case{"HandoverOfARevision", Write::RevisionHandOver}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
