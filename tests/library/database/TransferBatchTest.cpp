// The transfers' writes between scans (a first upload's listings, answers, marks, handovers) share
// a commit about once a second, as the scan's rows do, and keep the scan's batch's guarantees.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FaultVfs.h"
#include "FileDatabaseTestSupport.h"
#include "LogCapture.h"
#include "MonitorTestSupport.h"

namespace librarytest {
namespace {

class TransferBatchTest : public FileDatabaseTest {
protected:
    void SetUp() override {
        FileDatabaseTest::SetUp();
        Reopen();  // its connections go through the test's file system
        // Revision 2 holds songs 0-31, revision 3 songs 32-39; song 35 is a copy of song 1's audio.
        const RootDirectory root{ROOT_TYPE_MUSIC, PathOf("/music/Rock")};
        bool revived = false;
        ASSERT_TRUE(db->AddRootDirectory(root, revived));
        const unsigned rootId = db->GetRootIdByDirectory(root);
        bool empty = false;
        db->SetFirstRevisionOfScan(db->GetCurrentRevision() + 1);
        ASSERT_TRUE(db->BeginFullUpdate(true, false, false, empty));
        for (int i = 0; i < 40; ++i) {
            const std::string name = "song" + std::to_string(i) + ".mp3";
            const std::string hash = i == 35 ? "md5-song1" : "md5-song" + std::to_string(i);
            ASSERT_NE(0u, db->InsertFile(rootId, true, PathOf(name), MusicRecord(name, hash), true));
        }
        {
            FileDatabaseLock::Holder hold(db->Lock());
            ASSERT_TRUE(db->closePendingRevision(true));
        }
        ASSERT_TRUE(db->EndFullUpdate());
        ASSERT_EQ(3u, db->GetCurrentRevision());
        // The program's way, on the test's clock: only `batchNow` tells the cut.
        db->ShareTransferCommits(true);
        db->SetBatchClock([this] { return batchNow.load(); });
        db->Transfers().SetLongestWait(std::chrono::hours(1));
    }
    void TearDown() override {
        db.reset();  // before the file system it uses goes
        FileDatabaseTest::TearDown();
    }

    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }
    // Moves the batch's clock to the cut and waits (a bound, not a timing) until the transfers'
    // committing thread met it.
    bool CommittedAtTheCut(const std::function<bool()>& done) {
        batchNow += FileDatabase::kBatchMilliseconds;
        db->Transfers().ClockMoved();
        return monitortest::WaitUntil(done);
    }
    // A revision's metadata upload as the engine makes it: its listing, the service's answers, its
    // mark and the handover of its songs.
    void SendRevision(int revision, const std::vector<FileDatabase::TrackAnswer>& answers, uint64_t losses) {
        EXPECT_TRUE(SongHashListing::ListRevision(*db, static_cast<unsigned>(revision)));
        EXPECT_TRUE(db->RecordAnswers(revision, answers));
        EXPECT_EQ(FileDatabase::RevisionMark::Written, db->MarkRevisionUploaded(revision, losses));
        std::vector<std::unique_ptr<UploadInfo>> uploads;
        EXPECT_TRUE(db->GetMusicToUpload(uploads, revision));
    }

    FaultVfs vfs;  // made before the database's connections, gone after them
    std::atomic<uint64_t> batchNow{1};
    const std::vector<FileDatabase::TrackAnswer> answers2 = {
        {"md5-song0", "server-0", XFILE_UPLOAD_IDENTIFIED, false},
        {"md5-song1", "server-1", XFILE_TO_UPLOAD, true},
    };
    const std::vector<FileDatabase::TrackAnswer> answers3 = {
        {"md5-song1", "server-1", XFILE_TO_UPLOAD, true},
        {"md5-song32", "server-32", XFILE_UPLOAD_IDENTIFIED, false},
    };
};

// Two revisions sent one after the other within a cut share its one commit; until then the writer's
// reads see them and the file does not. The listing of the later revision comes after the earlier
// revision's answers, so that those never reach its copy of the same audio. Another writer waits for
// the cut at most; and once the writes stop, the batch commits by itself at its cut.
TEST_F(TransferBatchTest, TheUploadsWritesAfterTheScanShareACommitACut) {
    const uint64_t commits = vfs.walCommits.load();
    const uint64_t losses = db->TransferWriteLosses();
    std::thread([&] {
        SendRevision(2, answers2, losses);
        SendRevision(3, answers3, losses);
        EXPECT_TRUE(db->IsRevisionUploaded(3)) << "the writer reads what it wrote";
        XFile song;
        EXPECT_TRUE(db->ReadXFileByMD5("md5-song33", song)) << "a song listed in the batch taken for deleted";
    }).join();
    EXPECT_EQ(commits, vfs.walCommits.load()) << "a write of the upload committed on its own";
    EXPECT_EQ(0, Value("select count(*) from XFILES where HashListed = 1"));
    EXPECT_EQ(0, Value("select count(*) from REVISIONS where Uploaded <> 0"));

    // A write that does not join (a download's record) waits for the cut, and goes in after it.
    std::thread other([&] { EXPECT_TRUE(db->AddAlreadyDownloaded("md5-song7", "/downloads/song7.mp3")); });
    while (db->Transfers().WaitingWriters() < 1) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from FILESALREADYDOWNLOADED") == 1; }));
    other.join();
    EXPECT_EQ(commits + 2, vfs.walCommits.load()) << "the batch, then the waiting writer";
    EXPECT_EQ(40, Value("select count(*) from XFILES where HashListed = 1"));
    EXPECT_EQ(2, Value("select count(*) from REVISIONS where Uploaded <> 0"));
    EXPECT_EQ(1, Value("select count(*) from FILESTOUPLOAD"));
    // The answers of revision 2 reached the listed songs only; revision 3's own answer gave the copy
    // its id.
    EXPECT_EQ(2, Value("select count(*) from XFILES where ServerId = 'server-1'"));
    EXPECT_EQ(1, Value("select count(*) from XFILES where ServerId = 'server-32' and MusicUploadStatus = 1"));

    // The last write of a spell is committed at its cut without another write.
    std::thread([&] { EXPECT_TRUE(db->UpdateServerId("md5-song34", "server-34", XFILE_UPLOAD_IDENTIFIED)); }).join();
    EXPECT_EQ(0, Value("select count(*) from XFILES where ServerId = 'server-34'"));
    ASSERT_TRUE(
        CommittedAtTheCut([&] { return Value("select count(*) from XFILES where ServerId = 'server-34'") == 1; }));
    EXPECT_EQ(commits + 3, vfs.walCommits.load());
}

// The listing keeps the order of the revisions also within one commit: a revision's answers, stored
// before the next revision is listed, never reach a copy of the same audio in that next revision.
TEST_F(TransferBatchTest, ALaterRevisionsCopyIsOutOfReachOfAnEarlierRevisionsAnswers) {
    const uint64_t losses = db->TransferWriteLosses();
    std::thread([&] {
        SendRevision(2, answers2, losses);
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 3));
    }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from XFILES where HashListed = 1") == 40; }));
    EXPECT_EQ(1, Value("select count(*) from XFILES where ServerId = 'server-1'"));
    EXPECT_EQ(0, Value("select count(*) from XFILES where FileHandle = 'song35.mp3' and ServerId is not null"));
    EXPECT_EQ(1, Value("select count(*) from FILESTOUPLOAD"));
}

// A commit lost to a full disk takes every write of the batch with it: the revision marked in it is
// to be sent again, a task that wrote before the loss does not mark its revision, the engine hears of
// it, and the counts are counted from the file. While the file refuses writes, each goes on its own
// (its writer tries it again after its growing wait); once one is stored they share commits again.
TEST_F(TransferBatchTest, ASharedCommitLostToAFullDiskIsMadeAgain) {
    const uint64_t losses = db->TransferWriteLosses();
    SignalCapture signals;
    std::thread([&] { SendRevision(2, answers2, losses); }).join();
    vfs.writeFault = SQLITE_FULL;
    testsupport::LogCapture log;
    // The engine hears of it once the batch's parts have heard (on the committing thread).
    ASSERT_TRUE(CommittedAtTheCut([&] {
        signals.RunAll();
        return signals.transferWritesLost == 1;
    }));
    // A full disk is a refusal that waiting mends: one WARN in words, none of the connection's
    // errors, and no rollback of a transaction the failed commit had already undone.
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "could not be stored in the library database (database or disk "
                                      "is full); they are made again"))
        << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(losses + 1, db->TransferWriteLosses());
    EXPECT_EQ(std::vector<int>{2}, db->TakeRevisionsToSendAgain());
    EXPECT_EQ(FileDatabase::RevisionMark::AnswersLost, db->MarkRevisionUploaded(2, losses));
    EXPECT_EQ(0, db->GetUploadedFilesCount());

    // Refused on its own while the disk is full; shared again once a write was stored.
    std::thread([&] { EXPECT_FALSE(SongHashListing::ListRevision(*db, 2)); }).join();
    vfs.writeFault = SQLITE_OK;
    const uint64_t again = db->TransferWriteLosses();
    const uint64_t commits = vfs.walCommits.load();
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 2)); }).join();
    EXPECT_EQ(commits + 1, vfs.walCommits.load()) << "stored on its own";
    std::thread([&] {
        EXPECT_TRUE(db->RecordAnswers(2, answers2));
        EXPECT_EQ(FileDatabase::RevisionMark::Written, db->MarkRevisionUploaded(2, again));
    }).join();
    EXPECT_EQ(commits + 1, vfs.walCommits.load()) << "shared again";
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select Uploaded from REVISIONS where Revision = 2") == 1; }));
    EXPECT_EQ(1, Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_EQ(1, db->GetUploadedFilesCount());
}

}  // namespace
}  // namespace librarytest
