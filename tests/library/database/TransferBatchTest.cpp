// The transfers' writes between scans (a first upload's listings, answers, marks, handovers) share
// a commit about once a second, as the scan's rows do, and keep the scan's batch's guarantees.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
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
        ASSERT_NO_FATAL_FAILURE(Scan("/music/Rock", "song", 40, [](int i) {
            return i == 35 ? std::string("md5-song1") : "md5-song" + std::to_string(i);
        }));
        ASSERT_EQ(3u, db->GetCurrentRevision());
        ShareCommits();
    }
    // The program's way, on the test's clock: only `batchNow` tells the cut.
    void ShareCommits() {
        db->ShareTransferCommits(true);
        db->SetBatchClock([this] { return batchNow.load(); });
        db->Transfers().SetLongestWait(std::chrono::hours(1));
    }
    // Makes the closed file one of the schema before the listed hashes had a table of their own: the
    // rows of the revisions up to `listedUpTo` marked listed in XFILES and held by a partial index on
    // the hash, nothing pending.
    bool MakeTheEarlierSchema(int listedUpTo) {
        return RunSql(
            "drop trigger XFILES_LISTED_INSERT; drop trigger XFILES_LISTED_UPDATE; drop trigger XFILES_LISTED_DELETE; "
            "drop table LISTEDHASHES; drop table PENDINGLISTINGS; update XFILES set HashListed = 1 where "
            "RevisionAdded <= " +
            std::to_string(listedUpTo) +
            "; create index XFILES_MD5HASH_INDEX on XFILES(MD5Hash) where HashListed = 1;");
    }
    void TearDown() override {
        db.reset();  // before the file system it uses goes
        FileDatabaseTest::TearDown();
    }

    // A full update that finds the songs named `prefix`0.mp3 ... in the folder, with the hashes given.
    void Scan(const std::string& folder, const std::string& prefix, int songs,
              const std::function<std::string(int)>& hashOf) {
        const RootDirectory root{ROOT_TYPE_MUSIC, PathOf(folder)};
        bool revived = false;
        ASSERT_TRUE(db->AddRootDirectory(root, revived));
        const unsigned rootId = db->GetRootIdByDirectory(root);
        bool empty = false;
        db->SetFirstRevisionOfScan(db->GetCurrentRevision() + 1);
        ASSERT_TRUE(db->BeginFullUpdate(true, false, false, empty));
        for (int i = 0; i < songs; ++i) {
            const std::string name = prefix + std::to_string(i) + ".mp3";
            ASSERT_NE(0u, db->InsertFile(rootId, true, PathOf(name), MusicRecord(name, hashOf(i)), true));
        }
        {
            FileDatabaseLock::Holder hold(db->Lock());
            ASSERT_TRUE(db->closePendingRevision(true));
        }
        ASSERT_TRUE(db->EndFullUpdate());
    }
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }
    // Moves the batch's clock to the cut and waits (a bound, not a timing) until the transfers'
    // committing thread met it.
    bool CommittedAtTheCut(const std::function<bool()>& done) {
        batchNow += FileDatabase::kBatchMilliseconds;
        db->Transfers().ClockMoved();
        return monitortest::WaitUntil(done);
    }
    // The upload rests (SongHashListing::UploadRests, on a thread of its own): the transfers' open
    // batch is committed at its cut first. True when the index took the songs listed.
    bool RestsAtTheCut() {
        std::atomic<int> result{-1};
        std::thread rest([&] { result = SongHashListing::UploadRests(*db) ? 1 : 0; });
        const bool cut = CommittedAtTheCut([&] { return result.load() >= 0; });
        rest.join();
        return cut && result.load() == 1;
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
    EXPECT_EQ(0, Value(kListedSongsSql));
    EXPECT_EQ(0, Value("select count(*) from REVISIONS where Uploaded <> 0"));

    // A write that does not join (a download's record) waits for the cut, and goes in after it.
    std::thread other([&] { EXPECT_TRUE(db->AddAlreadyDownloaded("md5-song7", "/downloads/song7.mp3")); });
    while (db->Transfers().WaitingWriters() < 1) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from FILESALREADYDOWNLOADED") == 1; }));
    other.join();
    EXPECT_EQ(commits + 2, vfs.walCommits.load()) << "the batch, then the waiting writer";
    EXPECT_EQ(40, Value(kListedSongsSql));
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

// A writer that meets the cut commits the batch and, before it begins the next transaction, lets the
// lock go for the writers the commit let in. Another writer that takes the lock meanwhile may begin
// that transaction itself: the first then joins it (it began it a second time, which failed, and
// the batch refused writes: its own went on a connection of their own and waited for the busy
// file).
TEST_F(TransferBatchTest, AWriterThatLetTheLockGoJoinsTheTransactionBegunMeanwhile) {
    std::thread([&] {
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 2));
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 3));
    }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 40; }));
    const uint64_t commits = vfs.walCommits.load();
    const auto answer = [this](const char* hash, const char* serverId) {
        std::thread([&] { EXPECT_TRUE(db->UpdateServerId(hash, serverId, XFILE_UPLOAD_IDENTIFIED)); }).join();
    };
    answer("md5-song32", "server-32");  // opens the batch
    std::thread other([&] { EXPECT_TRUE(db->AddAlreadyDownloaded("md5-song7", "/downloads/song7.mp3")); });
    while (db->Transfers().WaitingWriters() < 1) {
        std::this_thread::yield();
    }
    // The next answer meets the cut; while it lets the lock go, another one comes.
    std::atomic<bool> came{false};
    db->Transfers().SetLockLetGo([&] {
        if (!came.exchange(true)) {
            answer("md5-song33", "server-33");
        }
    });
    batchNow += FileDatabase::kBatchMilliseconds;
    answer("md5-song34", "server-34");
    other.join();
    db->Transfers().SetLockLetGo(nullptr);
    EXPECT_TRUE(came.load()) << "the writer did not let the lock go";
    EXPECT_FALSE(db->Transfers().Refused());
    EXPECT_EQ(commits + 2, vfs.walCommits.load()) << "the first transaction, then the waiting writer";
    EXPECT_EQ(1, Value("select count(*) from XFILES where ServerId = 'server-32'"));
    ASSERT_TRUE(CommittedAtTheCut(
        [&] { return Value("select count(*) from XFILES where ServerId in ('server-33', 'server-34')") == 2; }));
    EXPECT_EQ(commits + 3, vfs.walCommits.load()) << "the two later answers share a commit";
}

// The listing keeps the order of the revisions also within one commit: a revision's answers, stored
// before the next revision is listed, never reach a copy of the same audio in that next revision.
TEST_F(TransferBatchTest, ALaterRevisionsCopyIsOutOfReachOfAnEarlierRevisionsAnswers) {
    const uint64_t losses = db->TransferWriteLosses();
    std::thread([&] {
        SendRevision(2, answers2, losses);
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 3));
    }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value(kListedSongsSql) == 40; }));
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

// Where the songs of revisions 2 and 3 stand as the look-ups run: listed in the transfers' open
// batch, listed and committed but not yet in the hash index, in the index (the upload rested), or
// listed in a file of the earlier schema, opened since.
enum class ListedAs { PendingInTheBatch, PendingInTheFile, Indexed, BeforeTheTable };

class PendingListingTest : public TransferBatchTest, public ::testing::WithParamInterface<ListedAs> {
protected:
    unsigned IdOf(const std::string& name) {
        return static_cast<unsigned>(Value("select Id from XFILES where FileHandle = '" + name + "'"));
    }
};

// A listed song is found by every look-up by its audio hash whether or not the index holds it yet:
// the sample's file, the service's answer, the queue, a copy found in place, a copy's queue row that
// a handover, a session and an upload's end reach through another copy.
TEST_P(PendingListingTest, AListedSongIsFoundByEveryLookUpByItsHash) {
    const unsigned song1 = IdOf("song1.mp3");
    const unsigned song2 = IdOf("song2.mp3");
    const unsigned song5 = IdOf("song5.mp3");
    const unsigned song35 = IdOf("song35.mp3");  // a copy of song 1's audio, in revision 3
    // Song 5's file is where the library found it.
    const std::string rock = folder / "Rock";
    ASSERT_EQ(0, std::system(("mkdir -p '" + rock + "' && touch '" + rock + "/song5.mp3'").c_str()));
    ASSERT_TRUE(RunSql("update ROOTS set Directory = '" + rock + "'"));
    if (GetParam() == ListedAs::BeforeTheTable) {
        db.reset();
        ASSERT_TRUE(MakeTheEarlierSchema(3));
        Reopen();
        ShareCommits();
        ASSERT_EQ(40, Value("select count(*) from LISTEDHASHES"));
    }
    std::thread([&] {
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 2));
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 3));
    }).join();
    if (GetParam() == ListedAs::BeforeTheTable) {
        // Listed already: nothing pending.
    } else if (GetParam() != ListedAs::PendingInTheBatch) {
        ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 40; }));
    }
    if (GetParam() == ListedAs::BeforeTheTable) {
        ASSERT_EQ(0, Value("select count(*) from PENDINGLISTINGS"));
    } else if (GetParam() == ListedAs::Indexed) {
        ASSERT_TRUE(RestsAtTheCut());
        ASSERT_EQ(40, Value("select count(*) from LISTEDHASHES"));
    } else {
        ASSERT_EQ(0, Value("select count(*) from LISTEDHASHES")) << "the index took them";
    }

    struct LookUp {
        const char* name;
        std::function<bool()> run;
    };
    std::vector<std::unique_ptr<UploadInfo>> handedOut;
    const std::vector<LookUp> lookUps = {
        {"the sample's file",
         [&] {
             XFile file;
             return db->ReadXFileByMD5("md5-song2", file) && file.id == song2;
         }},
        {"the service's answer", [&] { return db->UpdateServerId("md5-song3", "server-3", XFILE_UPLOAD_IDENTIFIED); }},
        {"the song queued", [&] { return db->AddToUpload("md5-song4", 2); }},
        {"a copy in place",
         [&] {
             std::unique_ptr<XFile> copy;
             ZynFilePath path;
             return db->FindCopyInPlace("md5-song5", 0, copy, path) && copy != nullptr && copy->id == song5;
         }},
        {"the copies' queue row", [&] { return db->AddToUpload("md5-song1", 2); }},
        {"a session kept in the copy's row",
         [&] { return db->UpdateUploadSession(song35, UPLOAD_QUEUE_HANDED_OUT, "session-1", "put-1"); }},
        {"the session handed out with the other copy",
         [&] {
             if (!db->GetMusicToUpload(handedOut, 3)) {
                 return false;
             }
             for (const auto& upload : handedOut) {
                 if (upload->xfile->id == song35) {
                     return upload->sessionUrl == "session-1";
                 }
             }
             return false;
         }},
        {"the upload's end through the other copy",
         [&] { return db->RemoveFromUpload(song35, "md5-song1", XFILE_UPLOAD_UPLOADED); }},
    };
    std::thread([&] {
        for (const LookUp& lookUp : lookUps) {
            EXPECT_TRUE(lookUp.run()) << lookUp.name;
        }
    }).join();
    ASSERT_TRUE(
        CommittedAtTheCut([&] { return Value("select count(*) from XFILES where ServerId = 'server-3'") == 1; }));
    EXPECT_EQ(1, Value("select count(*) from XFILES where ServerId = 'server-3' and MusicUploadStatus = " +
                       std::to_string(XFILE_UPLOAD_IDENTIFIED)))
        << "the service's answer";
    EXPECT_EQ(1, Value("select count(*) from FILESTOUPLOAD where XFileId = " + std::to_string(IdOf("song4.mp3"))))
        << "the song queued";
    EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD where XFileId in (" + std::to_string(song1) + ", " +
                       std::to_string(song35) + ")"))
        << "the copies' queue row, ended through the other copy";
    EXPECT_EQ(1, Value("select count(*) from FILESTOUPLOAD")) << "a row made for a copy";
}

INSTANTIATE_TEST_SUITE_P(Listings, PendingListingTest,
                         ::testing::Values(ListedAs::PendingInTheBatch, ListedAs::PendingInTheFile, ListedAs::Indexed,
                                           ListedAs::BeforeTheTable),
                         [](const ::testing::TestParamInfo<ListedAs>& info) {
                             switch (info.param) {
                                 case ListedAs::PendingInTheBatch:
                                     return std::string("PendingInTheBatch");
                                 case ListedAs::PendingInTheFile:
                                     return std::string("PendingInTheFile");
                                 case ListedAs::BeforeTheTable:
                                     return std::string("BeforeTheTable");
                                 case ListedAs::Indexed:
                                     break;
                             }
                             return std::string("Indexed");
                         });

// The order of the revisions holds with songs not yet in the index: revision 2, taken into the index
// when the upload rested, and revision 3 listed after it; revision 2's answers stored before that
// listing never reach revision 3's copy, and revision 3's own answer reaches both copies' ids.
TEST_F(TransferBatchTest, ALaterRevisionsPendingCopyIsOutOfReachOfAnEarlierRevisionsAnswers) {
    const uint64_t losses = db->TransferWriteLosses();
    std::thread([&] { SendRevision(2, answers2, losses); }).join();
    ASSERT_TRUE(RestsAtTheCut());
    std::thread([&] {
        EXPECT_TRUE(db->RecordAnswers(2, answers2));  // late answers of revision 2 again
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 3));
    }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 8; }));
    EXPECT_EQ(32, Value("select count(*) from LISTEDHASHES"));
    EXPECT_EQ(0, Value("select count(*) from XFILES where FileHandle = 'song35.mp3' and ServerId is not null"));
    std::thread([&] { EXPECT_TRUE(db->RecordAnswers(3, answers3)); }).join();
    ASSERT_TRUE(
        CommittedAtTheCut([&] { return Value("select count(*) from XFILES where ServerId = 'server-1'") == 2; }));
}

// A listing lost with its batch leaves the songs unlisted, whatever the library remembers of it: no
// look-up finds them until the revision is listed again (as it is when it is sent again), and then
// every one does.
TEST_F(TransferBatchTest, AListingLostWithItsBatchIsFoundOnceMadeAgain) {
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 2)); }).join();
    vfs.writeFault = SQLITE_FULL;
    const uint64_t losses = db->TransferWriteLosses();
    ASSERT_TRUE(CommittedAtTheCut([&] { return db->TransferWriteLosses() == losses + 1; }));
    vfs.writeFault = SQLITE_OK;
    EXPECT_EQ(0, Value(kListedSongsSql));
    std::thread([&] {
        XFile file;
        EXPECT_FALSE(db->ReadXFileByMD5("md5-song2", file)) << "a lost listing found";
        EXPECT_TRUE(db->UpdateServerId("md5-song3", "server-3", XFILE_UPLOAD_IDENTIFIED));
        EXPECT_TRUE(SongHashListing::ListRevision(*db, 2));
        EXPECT_TRUE(db->ReadXFileByMD5("md5-song2", file));
        EXPECT_TRUE(db->UpdateServerId("md5-song4", "server-4", XFILE_UPLOAD_IDENTIFIED));
    }).join();
    // Both in the file after the cut, whichever commit took the listing.
    ASSERT_TRUE(CommittedAtTheCut([&] {
        return Value("select count(*) from PENDINGLISTINGS") == 32 &&
               Value("select count(*) from XFILES where ServerId = 'server-4'") == 1;
    }));
    EXPECT_EQ(0, Value("select count(*) from XFILES where ServerId = 'server-3'")) << "an unlisted song answered";
    EXPECT_EQ(1, Value("select count(*) from XFILES where ServerId = 'server-4'"));
}

// A run that ends before its upload rested (killed) leaves its listed songs out of the index: the
// next start finds them and writes them into it before anything looks a song up.
TEST_F(TransferBatchTest, SongsListedByARunThatEndedAreInTheIndexAfterTheStart) {
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 2)); }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 32; }));
    Reopen();
    EXPECT_EQ(32, Value("select count(*) from LISTEDHASHES"));
    EXPECT_EQ(0, Value("select count(*) from PENDINGLISTINGS"));
    XFile file;
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song2", file));
}

// A file of the schema before the listed hashes had a table of their own keeps every listed song
// findable: the open moves them into the table in one transaction, in its key order, and drops the
// index that held them; songs scanned and not listed yet stay out of reach of the answers until their
// revision is listed. An open whose move is refused leaves the file as it was.
TEST_F(TransferBatchTest, AFileOfTheEarlierSchemaKeepsEveryListedSongFindable) {
    db.reset();
    ASSERT_TRUE(MakeTheEarlierSchema(2));
    // A song written outside a full update, listed as it was written.
    ASSERT_TRUE(
        RunSql("insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
               "FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash) values (1, 'outside.mp3', 3, "
               "'outside', 'M', 0, 1, 16, 2, 0, 0, 'Outside', 'md5-outside');"));
    const auto schemaOf = [&] {
        return DbReader(DatabaseFile()).Rows("select type, name from sqlite_master order by type, name");
    };
    const auto earlier = schemaOf();
    {
        vfs.writeFault = SQLITE_FULL;
        FileDatabase refused(owner, DatabaseFolder(), 32, clock.Clock());
        EXPECT_FALSE(refused.Initialize());
        vfs.writeFault = SQLITE_OK;
    }
    EXPECT_EQ(earlier, schemaOf()) << "a refused open changed the schema";

    Reopen();
    EXPECT_EQ(0, Value("select count(*) from sqlite_master where name = 'XFILES_MD5HASH_INDEX'"));
    EXPECT_EQ(33, Value("select count(*) from LISTEDHASHES"));
    XFile file;
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song2", file));
    EXPECT_TRUE(db->ReadXFileByMD5("md5-outside", file));
    EXPECT_FALSE(db->ReadXFileByMD5("md5-song33", file)) << "a song scanned and not listed yet";
    EXPECT_TRUE(db->RecordAnswers(2, answers2));
    EXPECT_EQ(1, Value("select count(*) from XFILES where ServerId = 'server-1'")) << "revision 3's copy answered";
    EXPECT_TRUE(SongHashListing::ListRevision(*db, 3));
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song33", file));
    EXPECT_TRUE(db->RecordAnswers(3, answers3));
    EXPECT_EQ(2, Value("select count(*) from XFILES where ServerId = 'server-1'"));
}

// The listed hashes follow the rows wherever they are written: a row listed or pending that is
// deleted, or given another hash or another id (a file that came back), leaves no entry behind, and
// keeps its listing under its new hash and id.
TEST_F(TransferBatchTest, ARowDeletedOrGivenAnotherHashOrIdLeavesNoStaleEntry) {
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 2)); }).join();
    ASSERT_TRUE(RestsAtTheCut());
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 3)); }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 8; }));
    const char* const stale =
        "select (select count(*) from LISTEDHASHES as l where not exists (select 1 from XFILES as x where x.Id = "
        "l.XFileId and x.MD5Hash = l.MD5Hash)) + (select count(*) from PENDINGLISTINGS as p where not exists "
        "(select 1 from XFILES as x where x.Id = p.XFileId))";
    struct Case {
        const char* name;
        const char* file;
        const char* change;
        const char* goneHash;   // no longer found by it
        const char* foundHash;  // found by it, with the row's id now
    };
    const Case cases[] = {
        {"a listed row deleted", "song3.mp3", "delete from XFILES where FileHandle = 'song3.mp3'", "md5-song3",
         nullptr},
        {"a listed row given another hash", "song4.mp3",
         "update XFILES set MD5Hash = 'md5-new4' where FileHandle = 'song4.mp3'", "md5-song4", "md5-new4"},
        {"a listed row given another id", "song5.mp3",
         "update XFILES set Id = Id + 1000 where FileHandle = 'song5.mp3'", nullptr, "md5-song5"},
        {"a pending row deleted", "song33.mp3", "delete from XFILES where FileHandle = 'song33.mp3'", "md5-song33",
         nullptr},
        {"a pending row given another hash", "song36.mp3",
         "update XFILES set MD5Hash = 'md5-new36' where FileHandle = 'song36.mp3'", "md5-song36", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RunSql(std::string(c.change) + ";")) << c.name;
        EXPECT_EQ(0, Value(stale)) << c.name;
        XFile file;
        if (c.goneHash != nullptr) {
            EXPECT_FALSE(db->ReadXFileByMD5(c.goneHash, file)) << c.name;
        }
        if (c.foundHash != nullptr) {
            EXPECT_TRUE(db->ReadXFileByMD5(c.foundHash, file)) << c.name;
            EXPECT_EQ(Value(std::string("select Id from XFILES where FileHandle = '") + c.file + "'"), file.id)
                << c.name;
        }
    }
    // A pending row that took another id goes into the table under it when the upload rests.
    ASSERT_TRUE(RunSql("update XFILES set Id = Id + 1000 where FileHandle = 'song37.mp3';"));
    EXPECT_EQ(0, Value(stale));
    ASSERT_TRUE(RestsAtTheCut());
    EXPECT_EQ(0, Value(stale));
    EXPECT_EQ(0, Value("select count(*) from PENDINGLISTINGS"));
    XFile file;
    ASSERT_TRUE(db->ReadXFileByMD5("md5-song37", file));
    EXPECT_EQ(Value("select Id from XFILES where FileHandle = 'song37.mp3'"), file.id);
    EXPECT_TRUE(db->ReadXFileByMD5("md5-new36", file)) << "listed under its new hash once the upload rested";
}

// The rest after an upload's listings copies the write-ahead log into the file and empties it: the
// log does not stay at its largest once the upload is done.
TEST_F(TransferBatchTest, TheRestAfterTheListingsEmptiesTheLog) {
    std::thread([&] { SendRevision(2, answers2, db->TransferWriteLosses()); }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 32; }));
    const std::string wal = DatabaseFile() + "-wal";
    ASSERT_GT(std::filesystem::file_size(wal), 0u);
    ASSERT_TRUE(RestsAtTheCut());
    EXPECT_EQ(0u, std::filesystem::file_size(wal));
    EXPECT_EQ(32, Value("select count(*) from LISTEDHASHES"));
}

// The pass that takes the pending songs into the index leaves a large log for the rest to copy into
// the file: its commit, under the library's lock, writes nothing into the file, whatever the size
// of the log the upload left (here larger than any connection's checkpoint size).
TEST_F(TransferBatchTest, ThePassLeavesALargeLogForTheRestToCopy) {
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 2)); }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 32; }));
    db->ShareTransferCommits(false);
    ASSERT_TRUE(
        RunSql("pragma wal_autocheckpoint = 0; create table FILLER (x); with recursive n(i) as (select 1 union all "
               "select i + 1 from n where i < 10000) insert into FILLER select randomblob(4000) from n;"));
    const auto intoTheFile = [&] { return vfs.databaseBytesWritten.load() - vfs.walBytesWritten.load(); };
    const uint64_t before = intoTheFile();
    std::thread([&] { EXPECT_TRUE(SongHashListing::IndexPendingListings(*db)); }).join();
    EXPECT_EQ(before, intoTheFile()) << "the log copied into the file under the library's lock";
    EXPECT_EQ(32, Value("select count(*) from LISTEDHASHES"));
}

// The index's write refused (a full disk) leaves the songs pending and found; the next rest writes
// them. A start whose write is refused finds them all the same.
TEST_F(TransferBatchTest, AnIndexWriteRefusedIsMadeLaterAndTheSongsStayFound) {
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 2)); }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 32; }));
    vfs.writeFault = SQLITE_FULL;
    EXPECT_FALSE(RestsAtTheCut());
    Reopen();
    vfs.writeFault = SQLITE_OK;
    EXPECT_EQ(32, Value("select count(*) from PENDINGLISTINGS"));
    std::thread([&] {
        XFile file;
        EXPECT_TRUE(db->ReadXFileByMD5("md5-song2", file));
        EXPECT_TRUE(db->UpdateServerId("md5-song3", "server-3", XFILE_UPLOAD_IDENTIFIED));
    }).join();
    ASSERT_TRUE(
        CommittedAtTheCut([&] { return Value("select count(*) from XFILES where ServerId = 'server-3'") == 1; }));
    EXPECT_TRUE(RestsAtTheCut());
    EXPECT_EQ(32, Value("select count(*) from LISTEDHASHES"));
    XFile file;
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song2", file));
}

// Many songs pending go into the index a commit a part, in the order of their ids, and the library
// forgets them once the last part is in the file.
TEST_F(TransferBatchTest, PendingSongsGoIntoTheIndexACommitAPart) {
    std::thread([&] { EXPECT_TRUE(SongHashListing::ListRevision(*db, 2)); }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") == 32; }));
    db->ShareTransferCommits(false);  // each write commits on its own from here on
    const uint64_t commits = vfs.walCommits.load();
    std::thread([&] { EXPECT_TRUE(SongHashListing::IndexPendingListings(*db, 10)); }).join();
    EXPECT_EQ(commits + 4, vfs.walCommits.load()) << "10, 10, 10 and 2 songs";
    EXPECT_EQ(32, Value("select count(*) from LISTEDHASHES"));
    EXPECT_TRUE(db->PendingListings().Empty());
    XFile file;
    EXPECT_TRUE(db->ReadXFileByMD5("md5-song31", file));
}

// The pages of the last transaction in the database's write-ahead log: its valid frames (those of
// the log's current salts) after the commit before the last one.
std::set<uint32_t> PagesOfTheLastCommit(const std::string& wal) {
    std::ifstream in(wal, std::ios::binary);
    std::vector<unsigned char> log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&](size_t at) {
        return (uint32_t{log[at]} << 24) | (uint32_t{log[at + 1]} << 16) | (uint32_t{log[at + 2]} << 8) | log[at + 3];
    };
    std::set<uint32_t> last;
    if (log.size() < 32) {
        return last;
    }
    const uint32_t pageSize = word(8);
    std::set<uint32_t> open;
    for (size_t at = 32; at + 24 + pageSize <= log.size(); at += 24 + pageSize) {
        if (word(at + 8) != word(16) || word(at + 12) != word(20)) {
            break;  // a frame of an earlier use of the log
        }
        open.insert(word(at));
        if (word(at + 4) != 0) {  // a commit
            last.swap(open);
            open.clear();
        }
    }
    return last;
}

// A commit of the transfers' batch that lists a thousand songs in a library of ten thousand writes
// none of the pages of the listed hashes nor of XFILES: the songs' ids wait for the upload's rest,
// when one commit takes them all into the table, again without writing XFILES.
TEST_F(TransferBatchTest, ACommitThatListsSongsDoesNotWriteTheHashIndex) {
    // Hashes in no order, as audio hashes are.
    ASSERT_NO_FATAL_FAILURE(Scan("/music/Jazz", "jazz", 11000, [](int i) {
        return "md5-" + std::to_string((i * 7919) % 11000) + "-" + std::to_string(i);
    }));
    const unsigned last = db->GetCurrentRevision();
    const unsigned firstOfTheLast = last - 31;  // the last 32 revisions: about a thousand songs
    std::thread([&] {
        for (unsigned revision = 2; revision < firstOfTheLast; ++revision) {
            EXPECT_TRUE(SongHashListing::ListRevision(*db, revision));
        }
    }).join();
    ASSERT_TRUE(RestsAtTheCut());
    const long long indexed = Value("select count(*) from LISTEDHASHES");
    ASSERT_GT(indexed, 10000);
    std::set<uint32_t> indexPages;
    for (const auto& row : DbReader(DatabaseFile()).Rows("select pageno from dbstat where name = 'LISTEDHASHES'")) {
        indexPages.insert(static_cast<uint32_t>(std::stoul(row.at(0))));
    }
    ASSERT_GT(indexPages.size(), 50u);
    const auto filePages = [&] {
        std::set<uint32_t> pages;
        for (const auto& row : DbReader(DatabaseFile()).Rows("select pageno from dbstat where name = 'XFILES'")) {
            pages.insert(static_cast<uint32_t>(std::stoul(row.at(0))));
        }
        return pages;
    };
    const auto common = [](const std::set<uint32_t>& one, const std::set<uint32_t>& other) {
        std::vector<uint32_t> both;
        std::set_intersection(one.begin(), one.end(), other.begin(), other.end(), std::back_inserter(both));
        return both.size();
    };

    const uint64_t commits = vfs.walCommits.load();
    std::thread([&] {
        for (unsigned revision = firstOfTheLast; revision <= last; ++revision) {
            EXPECT_TRUE(SongHashListing::ListRevision(*db, revision));
        }
    }).join();
    ASSERT_TRUE(CommittedAtTheCut([&] { return Value("select count(*) from PENDINGLISTINGS") > 900; }));
    EXPECT_EQ(commits + 1, vfs.walCommits.load());
    std::set<uint32_t> written = PagesOfTheLastCommit(DatabaseFile() + "-wal");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(0u, common(written, indexPages))
        << "of the table's " << indexPages.size() << " pages written by the listing's commit";
    EXPECT_EQ(0u, common(written, filePages())) << "XFILES pages written by the listing's commit";

    // The rest takes them into the table in one commit, found through it; it writes no XFILES row.
    // A reader's snapshot keeps the log as it is (the rest copies it into the file and empties it
    // only when nobody reads an earlier state).
    sqlite3* reader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(DatabaseFile().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "begin; select count(*) from XFILES;", nullptr, nullptr, nullptr));
    const uint64_t beforeTheRest = vfs.walCommits.load();
    ASSERT_TRUE(RestsAtTheCut());
    EXPECT_EQ(beforeTheRest + 1, vfs.walCommits.load());
    written = PagesOfTheLastCommit(DatabaseFile() + "-wal");
    ASSERT_FALSE(written.empty());
    sqlite3_close_v2(reader);
    EXPECT_EQ(0u, common(written, filePages())) << "XFILES pages written by the rest's commit";
    EXPECT_EQ(0, Value("select count(*) from PENDINGLISTINGS"));
    XFile file;
    EXPECT_TRUE(db->ReadXFileByMD5(("md5-" + std::to_string((10999 * 7919) % 11000) + "-10999").c_str(), file));
}

}  // namespace
}  // namespace librarytest
