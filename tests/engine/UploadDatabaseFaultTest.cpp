// The whole engine over the fake service while the library database cannot be written when the
// service's answers arrive: another process (the sqlite3 program) holds a write transaction longer
// than the busy timeout, or the disk is full (SQLITE_FULL injected under SQLite). The service holds
// its reply until the fault is in place. What it answered is kept and written once the database
// can be written again: every song is uploaded once with its server id and final state, every
// playlist reaches the service with its entries, and a revision is marked uploaded only then. A
// database that an earlier run left with answers never stored is found at the next start.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../base/LoopTestSupport.h"
#include "../library/FaultVfs.h"
#include "../library/ShellWriteLock.h"
#include "../service/ServiceTestSupport.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ServerProcessorTestSupport.h"
#include "SignedInEngineTest.h"
#include "base/ZynNativePath.h"
#include "engine/AppProcessor.h"
#include "engine/Peer.h"
#include "engine/ServerProcessorProtobufUpload.h"
#include "library/database/SongHashListing.h"
#include "library/scan/FileScanner.h"
#include "library/tags/MediaFileParser.h"
#include "service/AccountSession.h"
#include "upload.pb.h"

using namespace wireless_mobiro_brisko;

namespace {

using enginetest::WaitUntil;

// Runs statements on the file with a connection of its own (the engine is stopped).
void Exec(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Where the fault meets the engine: an answer of the service, or the upload's own writes of a song's
// session (before its audio is sent) and of its end.
enum class Point { MetadataReply, SampleReply, UploadSession, UploadEnd, PlaylistReply };
// What the fault is.
enum class Fault { OtherProcessLock, FullDisk };

struct Case {
    const char* name;
    Point point;
    Fault fault;
    const char* write;  // what the lines name as the write that waits (a song's own: its session or end)
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A scan whose batch stays open while the upload goes on. The first pass's scan of one root (the
// folder `held`) commits what the pass wrote so far, so that the revisions of the roots before it go
// out, and waits until the test opens the next batch: it writes one row there (a folder) and waits
// again, with the batch open, until the test lets it go. Every other scan is the folder scanner's.
class HeldScan {
public:
    explicit HeldScan(std::string folder) : _folder(std::move(folder)) {}

    LibraryScannerFactory Factory() {
        return [this](ScannerDatabase& database, bool initialScan, int64_t lastScanTime) {
            return std::make_unique<Scanner>(*this, database,
                                             FileScanner::Factory()(database, initialScan, lastScanTime));
        };
    }
    // The scan waits before the next batch, and with it open.
    bool WaitUntil(int phase) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(60), [&] { return _phase >= phase; });
    }
    bool WaitUntilReady() { return WaitUntil(kReady); }
    bool OpenTheBatch() {
        Move(kOpen);
        return WaitUntil(kHolding);
    }
    void Release() { Move(kReleased); }

private:
    static constexpr int kReady = 1, kOpen = 2, kHolding = 3, kReleased = 4;

    class Scanner : public LibraryScanner {
    public:
        Scanner(HeldScan& hold, ScannerDatabase& database, std::unique_ptr<LibraryScanner> real)
            : _hold(hold), _database(database), _real(std::move(real)) {}
        bool Scan(unsigned rootId, bool newRoot, const ZynFilePath& folder, int rootType,
                  const std::string& relativeName, bool rescan, int64_t& lockedFileSkipTime) override {
            if (ZynNativePath::Display(folder) != _hold._folder || !_hold.TakeTheHold()) {
                return _real->Scan(rootId, newRoot, folder, rootType, relativeName, rescan, lockedFileSkipTime);
            }
            _database.BeforeSleep();
            _hold.Move(kReady);
            _hold.Await(kOpen);
            EXPECT_NE(0u, _database.InsertFile(rootId, newRoot, ZynFilePath(ZynUtf8String("kept open")),
                                               librarytest::FolderRecord("kept open"), true));
            _hold.Move(kHolding);
            _hold.Await(kReleased);
            return true;
        }
        bool Scan(const TrackInfoMap& tracks, int64_t& lockedFileSkipTime) override {
            return _real->Scan(tracks, lockedFileSkipTime);
        }
        void PublishFailures() override { _real->PublishFailures(); }
        bool CanReadRoot(const ZynFilePath& folder, int& error) override { return _real->CanReadRoot(folder, error); }

    private:
        HeldScan& _hold;
        ScannerDatabase& _database;
        std::unique_ptr<LibraryScanner> _real;
    };

    // Only the first scan of the folder is held.
    bool TakeTheHold() {
        std::lock_guard<std::mutex> lock(_mutex);
        return !std::exchange(_taken, true);
    }
    void Move(int phase) {
        std::lock_guard<std::mutex> lock(_mutex);
        _phase = std::max(_phase, phase);
        _changed.notify_all();
    }
    void Await(int phase) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(120), [&] { return _phase >= phase; });
    }

    const std::string _folder;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _taken = false;
    int _phase = 0;
};

class UploadDatabaseFaultTest : public enginetest::SignedInEngineTest, public ::testing::WithParamInterface<Case> {
protected:
    ServerProcessor::Options ServerOptions() override {
        ServerProcessor::Options options = SignedInEngineTest::ServerOptions();
        options.shareTransferCommits = shareCommits;
        options.fileServerParts = [this] {
            LocalFileDatabaseParts parts;
            // A lock held longer than this makes a write fail (the program waits 5 s).
            parts.busyTimeoutMs = 200;
            if (heldScan) {
                parts.scannerFactory = heldScan->Factory();
            }
            return parts;
        };
        if (heldScan) {
            // The hub's retries on the test's clock, which moves in steps of 5 s: no status check
            // comes meanwhile to hand the upload queue over in the place of what the test shows.
            options.loopClock = loopClock.AsClock();
            options.firstStatusMs = 3600000;
            options.statusIntervalMs = 3600000;
        }
        return options;
    }

    void TearDown() override {
        if (heldScan) {
            heldScan->Release();
        }
        SignedInEngineTest::TearDown();
    }

    // Three roots scanned in this order: `a` and `b` with the songs, each its own revision (2 and
    // 3), then `held`, whose scan holds its batch open. With the metadata of revision 2 held at the
    // service until the batch is open, everything of revision 3 is written while it is.
    void HoldTheScansBatch() {
        for (const char* root : {"a", "b", "held"}) {
            ASSERT_TRUE(std::filesystem::create_directory(music / root));
        }
        config.config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(music / "a")),
                                             ZynFilePath(ZynUtf8String(music / "b")),
                                             ZynFilePath(ZynUtf8String(music / "held"))});
        heldScan = std::make_unique<HeldScan>(music / "held");
    }
    // The hub's timers that are due after `milliseconds` fire; its clock moves 600 s at the most, far
    // from the status check (an hour off), so that what the test waits for is the retries' doing.
    void AdvanceTheHubsClock(uint64_t milliseconds) {
        if (hubClockMoved + milliseconds <= 600000) {
            hubClockMoved += milliseconds;
            loopClock.Advance(milliseconds);
        }
        looptest::RunOnLoop(*TheAppProcessor->GetServerProcessor(), [] {});
    }
    // The upload counts as a fresh count of the file makes them (live songs of the batch that reached the
    // service), and as the program stored them.
    long long FreshUploadedCount() {
        return Value(
            "select count(distinct MD5Hash) from XFILES where RevisionDeleted is null and IsFolder = 0 and "
            "MusicUploadStatus in (1, 2, 5) and RevisionAdded >= " +
            std::to_string(config.config.GetCurrentBatchRevision()));
    }

    // An MP3 of its own pitch in the music folder (or a folder below it); its audio hash.
    std::string MakeSong(const std::string& name, int pitch, const std::string& folder = "") {
        const std::string wav = work / (name + ".wav");
        const std::string mp3 = music / (folder.empty() ? name + ".mp3" : folder + "/" + name + ".mp3");
        const std::string command = "sox -q -n -r 44100 -c 1 -b 16 '" + wav + "' synth 2 sine " +
                                    std::to_string(pitch) + " && lame --quiet -b 64 --tt '" + name + "' '" + wav +
                                    "' '" + mp3 + "'";
        EXPECT_EQ(0, std::system((command + " >/dev/null 2>&1").c_str())) << command;
        XFile file;
        XFileErrorReason reason{};
        EXPECT_TRUE(MediaFileParser::ParseMp3(file, ZynFilePath(ZynUtf8String(mp3)), reason)) << mp3;
        return file.Music().md5hash;
    }

    // How many upload sessions of the track the service finalised.
    size_t Uploads(const std::string& hash) {
        size_t found = 0;
        auto lock = fake->library().Lock();
        for (auto& [id, session] : fake->library().uploadSessions) {
            if (session.finalized && session.inlined["ClientId"] == Escaped(hash)) {
                ++found;
            }
        }
        return found;
    }
    bool MusicUploadsIdle() {
        auto* upload =
            dynamic_cast<ServerProcessorProtobufUpload*>(TheAppProcessor->GetServerProcessor()->GetMusicUpload());
        return upload != nullptr && upload->GetPendingCount() == 0;
    }
    bool AllUploaded(const std::vector<std::string>& hashes) {
        for (const std::string& hash : hashes) {
            if (Uploads(hash) == 0) {
                return false;
            }
        }
        return MusicUploadsIdle();
    }
    // Once there is room again, without a restart: every song at the service with its id stored,
    // every revision through the last one named marked, nothing left queued (the hub's retries on
    // the test's clock).
    bool EverythingMadeAgain(const std::vector<std::string>& hashes, int lastRevision = 1 << 30) {
        AdvanceTheHubsClock(5000);
        return AllUploaded(hashes) &&
               Value("select count(*) from REVISIONS where Uploaded = 0 and Revision <= " +
                     std::to_string(lastRevision)) == 0 &&
               Value("select count(*) from XFILES where IsFolder = 0 and coalesce(ServerId, '') = ''") == 0 &&
               Value("select count(*) from FILESTOUPLOAD") == 0 &&
               Value("select count(*) from XFILES where IsFolder = 0 and MusicUploadStatus not in (1, 2)") == 0;
    }
    // Each song went up once and holds the service's id; returns the songs' rows.
    std::vector<std::vector<std::string>> ExpectEachUploadedOnceWithItsId(const std::vector<std::string>& hashes) {
        std::vector<std::vector<std::string>> songs;
        for (const std::string& hash : hashes) {
            SCOPED_TRACE(hash);
            EXPECT_EQ(1u, Uploads(hash));
            songs.push_back(Song(hash));
            EXPECT_EQ(3u, songs.back().size());
            EXPECT_EQ(ServerIdAtService(hash), songs.back().size() == 3 ? songs.back()[1] : "");
        }
        return songs;
    }
    std::string ServerIdAtService(const std::string& hash) {
        auto lock = fake->uploads().Lock();
        return fake->uploads().tracks[hash];
    }
    // (upload status, server id, selected) of the song's rows, read with the engine stopped.
    std::vector<std::string> Song(const std::string& hash) {
        auto rows = librarytest::DbReader(DatabaseFile())
                        .Rows("select distinct MusicUploadStatus, ifnull(ServerId, 'NULL'), MusicUploadSelected from "
                              "XFILES where md5hash = '" +
                              hash + "'");
        return rows.size() == 1 ? rows[0] : std::vector<std::string>{"rows: " + std::to_string(rows.size())};
    }
    long long Value(const std::string& sql) { return librarytest::DbReader(DatabaseFile()).Value(sql); }
    // The client ids of the tracks of the metadata requests the service received.
    std::vector<std::string> MetadataTracks() {
        std::vector<std::string> tracks;
        for (const auto& request : fake->Requests("/upqv/metadata")) {
            UploadMetadataRequest parsed;
            EXPECT_TRUE(parsed.ParseFromString(request.body));
            for (const Track& track : parsed.track()) {
                tracks.push_back(track.client_id());
            }
        }
        std::sort(tracks.begin(), tracks.end());
        return tracks;
    }
    // The position of the first log line that contains the text (the number of lines when none).
    static size_t FirstLine(const testsupport::LogCapture& log, const std::string& part) {
        const auto lines = log.Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].message.find(part) != std::string::npos) {
                return i;
            }
        }
        return lines.size();
    }

    // Two playlists of the uploaded songs in a revision not yet uploaded, their entries in the next
    // one; returns the entries' client ids by playlist.
    std::map<std::string, std::vector<std::string>> AddPlaylists(const std::vector<std::string>& hashes) {
        const std::string file = DatabaseFile();
        const long long last = Value("select max(Revision) from REVISIONS");
        const long long lists = last + 1;
        const long long entries = last + 2;
        std::string sql = "insert into REVISIONS values (" + std::to_string(lists) + ", 0, 0, 2, 0, 0, 0, 0, 0);" +
                          "insert into REVISIONS values (" + std::to_string(entries) + ", 0, 0, 0, 0, " +
                          std::to_string(hashes.size() + 1) + ", 0, 0, 0);" +
                          "insert into LISTS values (1, 'Morning', 1, 257, " + std::to_string(lists) +
                          ", null, 'P1', null);" + "insert into LISTS values (2, 'Evening', 1, 257, " +
                          std::to_string(lists) + ", null, 'P2', null);";
        std::map<std::string, std::vector<std::string>> byList;
        int id = 1;
        for (size_t i = 0; i < hashes.size() + 1; ++i) {
            const std::string list = i % 2 == 0 ? "P1" : "P2";
            const std::string hash = hashes[i % hashes.size()];
            sql += "insert into LISTITEMS values (" + std::to_string(id) + ", '" + list +
                   "', (select min(Id) from XFILES where md5hash = '" + hash + "'), " + std::to_string(entries) +
                   ", null, '', null);";
            byList[list].push_back(std::to_string(id) + "-" + list);
            ++id;
        }
        Exec(file, sql);
        return byList;
    }

    // The fault, made as it happens: the sqlite3 program holding BEGIN IMMEDIATE, or every write
    // of the database's files answered SQLITE_FULL.
    void Apply(Fault fault) {
        if (fault == Fault::OtherProcessLock) {
            shell = std::make_unique<librarytest::ShellWriteLock>(DatabaseFile());
            ASSERT_TRUE(shell->Held());
        } else {
            vfs->writeFault = SQLITE_FULL;
        }
    }
    void Lift(Fault fault) {
        if (fault == Fault::OtherProcessLock) {
            shell->Release();
        } else {
            vfs->writeFault = SQLITE_OK;
        }
    }
    static const char* CauseInWords(Fault fault) {
        return fault == Fault::OtherProcessLock ? "database is locked" : "database or disk is full";
    }

    testsupport::ScratchFolder work;
    // Registered before the engine opens its connections, so that they all go through it.
    std::unique_ptr<librarytest::FaultVfs> vfs = std::make_unique<librarytest::FaultVfs>();
    std::unique_ptr<librarytest::ShellWriteLock> shell;
    std::unique_ptr<HeldScan> heldScan;
    // Whether the transfers' writes after the scan share a commit (the program's way).
    bool shareCommits = true;
    looptest::FakeClock loopClock;
    uint64_t hubClockMoved = 0;
};

TEST_P(UploadDatabaseFaultTest, KeepsTheAnswerUntilItIsStored) {
    const Case c = GetParam();
    // A full disk meets the write itself where each is committed on its own, as every transfer's
    // write is once a shared commit was lost (the next test); shared, it meets the commit.
    shareCommits = c.fault != Fault::FullDisk;
    std::vector<std::string> hashes = {MakeSong("one", 330), MakeSong("two", 440), MakeSong("three", 550)};
    std::map<std::string, std::vector<std::string>> entries;
    if (c.point == Point::PlaylistReply) {
        // The songs go up first; the playlists come in a later start.
        ASSERT_EQ(0, PeerStart());
        ASSERT_TRUE(WaitUntil([&] { return AllUploaded(hashes); }));
        PeerShutdown();
        entries = AddPlaylists(hashes);
    }
    if (c.point == Point::SampleReply) {
        // Every track is challenged; its sample makes the service ask for the audio.
        auto lock = fake->uploads().Lock();
        for (const std::string& hash : hashes) {
            fakeservice::TrackAnswer challenge;
            challenge.challengeStartMillis = 0;
            challenge.challengeMillis = 1000;
            fake->uploads().answers[hash] = challenge;
            fakeservice::TrackAnswer wanted;
            wanted.code = TrackSampleResponse::UPLOAD_REQUESTED;
            fake->uploads().sampleAnswers[hash] = wanted;
        }
    }
    // The service holds its (healthy) reply until the fault is in place.
    fakeservice::ScriptedReply held;
    held.stall = true;
    held.defaultReply = true;
    const bool songsOwnWrite = c.point == Point::UploadSession || c.point == Point::UploadEnd;
    const char* method = c.point == Point::UploadEnd ? "PUT" : "POST";
    const std::string route = c.point == Point::MetadataReply   ? "/upqv/metadata"
                              : c.point == Point::SampleReply   ? "/upqv/sample"
                              : c.point == Point::PlaylistReply ? "/upqv/playlists"
                              : c.point == Point::UploadSession ? "/uploadqv/pelta"
                                                                : "/uploadqv/pelta/put/s1";
    fake->Script(method, route, held);

    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(fake->WaitForStalled(1)) << fake->RequestLogText();
    Apply(c.fault);
    fake->ReleaseStalls();

    // The answer meets the fault: one WARN in words, then attempts after growing waits; the
    // revision is not marked meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("is written again in 20 seconds") > 0; })) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining("The library database cannot be written now: " + std::string(CauseInWords(c.fault))))
        << log.Dump();
    // The write that waits is named by what it stores (at the start of a line's sentence or within
    // it), never as the upload's "outcome". The song's own writes are those of either upload
    // thread, whichever meets the fault first: a session's or an upload's end.
    std::vector<std::string> writes = {c.write};
    if (songsOwnWrite) {
        writes = {"the session of the upload of " + music.Path() + "/",
                  "the end of the upload of " + music.Path() + "/"};
    }
    size_t named = 0;
    for (const std::string& write : writes) {
        named += log.CountContaining(write) + log.CountContaining("T" + write.substr(1));
    }
    EXPECT_LE(1u, named) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("outcome")) << log.Dump();
    const long long unmarked = Value("select count(*) from REVISIONS where Uploaded = 0");
    if (!songsOwnWrite) {
        EXPECT_GT(unmarked, 0) << "the revision waits for its answers";
    }
    const size_t marksBefore = log.CountContaining("Uploaded for Revision");
    Lift(c.fault);

    if (c.point == Point::PlaylistReply) {
        ASSERT_TRUE(WaitUntil([&] {
            auto lock = fake->uploads().Lock();
            return fake->uploads().entryPlaylists.size() + fake->uploads().refusedEntries.size() == hashes.size() + 1;
        })) << log.Dump();
    } else {
        ASSERT_TRUE(WaitUntil([&] { return AllUploaded(hashes); })) << log.Dump();
    }
    // Everything stored and marked (read while the engine runs: the file is in write-ahead-log mode).
    ASSERT_TRUE(WaitUntil([&] {
        return Value("select count(*) from REVISIONS where Uploaded = 0") == 0 &&
               Value("select count(*) from FILESTOUPLOAD") == 0;
    })) << log.Dump();
    EXPECT_TRUE(WaitUntil([&] { return log.CountContaining("The library database can be written again") > 0; }));
    PeerShutdown();

    // The waits grew from 5 s: 5, 10, 20 ...
    EXPECT_LE(1u, log.CountContaining(TRACE_WARNING, "is kept and written again in 5 seconds")) << log.Dump();
    EXPECT_LE(1u, log.CountContaining("is written again in 10 seconds")) << log.Dump();
    // Every song once at the service, with its server id and final state; nothing left queued and
    // every revision marked, only after the answers were stored.
    for (const std::string& hash : hashes) {
        SCOPED_TRACE(hash);
        EXPECT_EQ(1u, Uploads(hash));
        EXPECT_EQ((std::vector<std::string>{"2", ServerIdAtService(hash), "1"}), Song(hash));
    }
    EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_EQ(0, Value("select count(*) from REVISIONS where Uploaded = 0"));
    if (!songsOwnWrite) {
        EXPECT_EQ(0u, marksBefore) << "no revision marked before its answers were stored";
        EXPECT_LT(FirstLine(log, "The library database can be written again"), FirstLine(log, "Uploaded for Revision"))
            << log.Dump();
    }
    if (c.point == Point::PlaylistReply) {
        auto lock = fake->uploads().Lock();
        EXPECT_TRUE(fake->uploads().refusedEntries.empty()) << "entries sent without their playlist";
        for (const auto& [list, ids] : entries) {
            SCOPED_TRACE(list);
            const std::string serverId = fake->uploads().playlists[list];
            ASSERT_FALSE(serverId.empty());
            librarytest::DbReader reader(DatabaseFile());
            EXPECT_EQ((std::vector<std::vector<std::string>>{{serverId}}),
                      reader.Rows("select ServerId from LISTS where ExternalId = '" + list + "'"));
            for (const std::string& entry : ids) {
                EXPECT_EQ(serverId, fake->uploads().entryPlaylists[entry]) << entry;
                const std::string id = entry.substr(0, entry.find('-'));
                EXPECT_EQ((std::vector<std::vector<std::string>>{{fake->uploads().entries[entry]}}),
                          reader.Rows("select ServerEntryId from LISTITEMS where Id = " + id));
            }
        }
    }
    EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
}

// After the scan the metadata upload's writes (listing, answers, mark, handover) and the uploads'
// sessions and ends share a commit about once a second. A full disk loses that commit with all of
// them: without a restart, once there is room again, every song reaches the service once with its
// id, every revision is marked only with its answers stored, nothing stays queued and the counts are
// those of the file.
TEST_F(UploadDatabaseFaultTest, ASharedCommitLostAfterTheScanIsMadeAgainInTheSameRun) {
    const std::vector<std::string> hashes = {MakeSong("one", 330), MakeSong("two", 440), MakeSong("three", 550)};
    fakeservice::ScriptedReply held;
    held.stall = true;
    held.defaultReply = true;
    fake->Script("POST", "/upqv/metadata", held);
    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(fake->WaitForStalled(1)) << fake->RequestLogText();
    // The scan's revision is in the file; the answers meet the transfers' batch (its own words below).
    ASSERT_TRUE(WaitUntil([&] { return Value("select count(*) from REVISIONS where Revision = 2") == 1; }));
    vfs->writeFault = SQLITE_FULL;
    fake->ClearScripts();
    fake->ReleaseStalls();
    ASSERT_TRUE(WaitUntil([&] {
        return log.CountContaining("the uploads' writes of the last second could not be stored") > 0;
    })) << log.Dump();
    EXPECT_EQ(0, Value("select count(*) from REVISIONS where Uploaded <> 0")) << "a mark stored without its answers";
    vfs->writeFault = SQLITE_OK;

    ASSERT_TRUE(WaitUntil([&] { return EverythingMadeAgain(hashes); })) << log.Dump();
    ASSERT_TRUE(WaitUntil([&] { return config.config.GetMusicFilesUploaded() == 3; }))
        << config.config.GetMusicFilesUploaded();
    PeerShutdown();
    ExpectEachUploadedOnceWithItsId(hashes);
    EXPECT_EQ(3, FreshUploadedCount());
    EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadDatabaseFaultTest,
    ::testing::Values(Case{"MetadataReplyUnderALock", Point::MetadataReply, Fault::OtherProcessLock,
                           "the service's answer on the tracks of revision"},
                      Case{"MetadataReplyOnAFullDisk", Point::MetadataReply, Fault::FullDisk,
                           "the service's answer on the tracks of revision"},
                      Case{"SampleReplyUnderALock", Point::SampleReply, Fault::OtherProcessLock,
                           "the service's answer on the samples of revision"},
                      Case{"SampleReplyOnAFullDisk", Point::SampleReply, Fault::FullDisk,
                           "the service's answer on the samples of revision"},
                      Case{"UploadSessionUnderALock", Point::UploadSession, Fault::OtherProcessLock, ""},
                      Case{"UploadEndUnderALock", Point::UploadEnd, Fault::OtherProcessLock, ""},
                      Case{"UploadEndOnAFullDisk", Point::UploadEnd, Fault::FullDisk, ""},
                      Case{"PlaylistReplyUnderALock", Point::PlaylistReply, Fault::OtherProcessLock,
                           "the service's answer on the playlists of revision"},
                      Case{"PlaylistReplyOnAFullDisk", Point::PlaylistReply, Fault::FullDisk,
                           "the service's answer on the playlists of revision"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A library an earlier run left with answers of the service never stored (their revisions marked
// uploaded all the same) is found at the next start: the songs selected and waiting without a
// server id and the playlist without one are sent again; songs not selected, refused by the
// service or failed are left as they are.
TEST_F(UploadDatabaseFaultTest, AStartSendsAgainWhatAnEarlierRunLeftUnrecorded) {
    // Third-party names for the rows: stuck a, b, c; not selected d; refused e; failed f.
    std::map<std::string, std::string> hash;
    int pitch = 300;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        hash[name] = MakeSong(name, pitch += 70);
    }
    // A first run whose metadata request the service never answered: the songs are in the
    // library, waiting, without server ids.
    fakeservice::ScriptedReply stalled;
    stalled.stall = true;
    fake->Script("POST", "/upqv/metadata", stalled);
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(fake->WaitForStalled(1));
    PeerShutdown();
    fake->ReleaseStalls();

    // As the old fault left it: every revision marked uploaded; a playlist without a server id in
    // a marked revision, its entries sent without a playlist (refused: an empty server entry id).
    const std::string file = DatabaseFile();
    const long long last = Value("select max(Revision) from REVISIONS");
    Exec(file, "update XFILES set MusicUploadSelected = 0 where md5hash = '" + hash["d"] +
                   "';"
                   "update XFILES set MusicUploadStatus = 11, ServerId = '' where md5hash = '" +
                   hash["e"] +
                   "';"
                   "update XFILES set MusicUploadStatus = 4 where md5hash = '" +
                   hash["f"] + "';" + "insert into REVISIONS values (" + std::to_string(last + 1) +
                   ", 0, 0, 1, 0, 0, 0, 0, 1);" + "insert into REVISIONS values (" + std::to_string(last + 2) +
                   ", 0, 0, 0, 0, 2, 0, 0, 1);" + "insert into LISTS values (1, 'Kept', 1, 257, " +
                   std::to_string(last + 1) + ", null, 'P1', null);" +
                   "insert into LISTITEMS values (1, 'P1', (select min(Id) from XFILES where md5hash = '" + hash["a"] +
                   "'), " + std::to_string(last + 2) + ", null, '', '');" +
                   "insert into LISTITEMS values (2, 'P1', (select min(Id) from XFILES where md5hash = '" + hash["b"] +
                   "'), " + std::to_string(last + 2) + ", null, '', '');" + "update REVISIONS set Uploaded = 1;");
    ASSERT_EQ(0, Value("select count(*) from REVISIONS where Uploaded = 0"));
    ASSERT_EQ(0, Value("select count(*) from FILESTOUPLOAD"));
    fake->ClearRequests();

    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        auto lock = fake->uploads().Lock();
        return fake->uploads().entryPlaylists.size() == 2;
    })) << log.Dump()
        << fake->RequestLogText();
    ASSERT_TRUE(WaitUntil([&] {
        return AllUploaded({hash["a"], hash["b"], hash["c"]}) &&
               Value("select count(*) from REVISIONS where Uploaded = 0") == 0 &&
               Value("select count(*) from LISTITEMS where ServerEntryId is null") == 0;
    })) << log.Dump();
    PeerShutdown();

    EXPECT_EQ(1u, log.CountContaining("3 songs and 1 playlist were sent to the service before")) << log.Dump();
    // Only the stuck songs went out again, each uploaded once and recorded.
    std::vector<std::string> stuck = {hash["a"], hash["b"], hash["c"]};
    std::sort(stuck.begin(), stuck.end());
    EXPECT_EQ(stuck, MetadataTracks());
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1u, Uploads(hash[name]));
        EXPECT_EQ((std::vector<std::string>{"2", ServerIdAtService(hash[name]), "1"}), Song(hash[name]));
    }
    EXPECT_EQ((std::vector<std::string>{"0", "NULL", "0"}), Song(hash["d"]));
    EXPECT_EQ((std::vector<std::string>{"11", "", "1"}), Song(hash["e"]));
    EXPECT_EQ((std::vector<std::string>{"4", "NULL", "1"}), Song(hash["f"]));
    // The playlist is on the service with both entries; everything is marked again.
    ASSERT_NO_FATAL_FAILURE(enginetest::ExpectPlaylistHoldsEntries(*fake, "P1", {"1-P1", "2-P1"}));
    EXPECT_EQ(0, Value("select count(*) from REVISIONS where Uploaded = 0"));
    EXPECT_EQ(0, Value("select count(*) from LISTITEMS where ServerEntryId is null or ServerEntryId = ''"));
}

// Where the upload stands when the scan's batch that its writes joined is lost.
enum class LostWrites {
    UploadEnds,           // the revisions were answered and marked before the batch opened; the songs' ends joined it
    WholeRevisions,       // revision 2's answers and mark, revision 3's listing, answers and mark, the handovers
                          // and the uploads joined it
    AnswersBeforeSample,  // revision 3's listing and answers joined it; its task waits for a sample as it is lost
};

// The service's answer on each of these songs is a challenge, and its sample's answer asks for the audio.
void Challenge(fakeservice::FakeService& fake, const std::vector<std::string>& hashes) {
    auto lock = fake.uploads().Lock();
    for (const std::string& hash : hashes) {
        fakeservice::TrackAnswer challenge;
        challenge.challengeStartMillis = 0;
        challenge.challengeMillis = 1000;
        fake.uploads().answers[hash] = challenge;
        fakeservice::TrackAnswer wanted;
        wanted.code = TrackSampleResponse::UPLOAD_REQUESTED;
        fake.uploads().sampleAnswers[hash] = wanted;
    }
}

fakeservice::ScriptedReply Held() {
    fakeservice::ScriptedReply held;
    held.stall = true;
    held.defaultReply = true;
    return held;
}

class WritesLostWithTheBatchTest : public UploadDatabaseFaultTest {
protected:
    // Songs whose metadata was sent, selected, live, in a revision marked uploaded, without the
    // service's id: a revision marked without its answers.
    long long MarkedWithoutAnswers() {
        return Value(
            "select count(*) from XFILES as x inner join REVISIONS as r on r.Revision = x.RevisionAdded where "
            "r.Uploaded <> 0 and x.IsFolder = 0 and x.RevisionDeleted is null and x.MusicUploadSelected = 1 and "
            "coalesce(x.ServerId, '') = ''");
    }

    void LoseTheBatchWith(LostWrites lost) {
        ASSERT_NO_FATAL_FAILURE(HoldTheScansBatch());
        const std::vector<std::string> hashes = {MakeSong("zero", 300, "a"), MakeSong("one", 330, "b"),
                                                 MakeSong("two", 440, "b"), MakeSong("three", 550, "b")};
        config.config._configXml.ServerConfig.MusicUploadThreads = 1;
        if (lost == LostWrites::UploadEnds) {
            fake->Script("PUT", "/uploadqv/pelta/put/s1", Held());
        } else {
            fake->Script("POST", "/upqv/metadata", Held());
        }
        if (lost == LostWrites::AnswersBeforeSample) {
            Challenge(*fake, {hashes[2]});
            fake->Script("POST", "/upqv/sample", Held());
        }
        testsupport::LogCapture log;
        ASSERT_EQ(0, PeerStart());
        ASSERT_TRUE(heldScan->WaitUntilReady());
        ASSERT_TRUE(fake->WaitForStalled(1)) << log.Dump();
        if (lost == LostWrites::UploadEnds) {
            // Answered and marked in the file; the first song's audio is held at the service.
            ASSERT_TRUE(WaitUntil([&] { return Value("select count(*) from REVISIONS where Uploaded = 1") == 2; }));
        }
        ASSERT_TRUE(heldScan->OpenTheBatch());
        if (lost == LostWrites::AnswersBeforeSample) {
            fake->ReleaseStalls("POST", "/upqv/metadata");
            ASSERT_TRUE(WaitUntil([&] { return fake->Requests("/upqv/sample").size() == 1; })) << log.Dump();
            // Revision 3's answers on the songs not challenged are stored (in the batch, as the engine
            // reads it) while its task waits for the sample.
            FileDatabase* database = TheAppProcessor->GetServerProcessor()->GetDatabase();
            ASSERT_TRUE(WaitUntil([&] {
                XFile song;
                return database->ReadXFileByMD5(hashes[3].c_str(), song) && !song.Music().serverId.empty();
            })) << log.Dump();
        } else {
            fake->ClearScripts();
            fake->ReleaseStalls();
            ASSERT_TRUE(WaitUntil([&] { return AllUploaded(hashes); })) << log.Dump();
            ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("Metadata Uploaded for Revision 3") == 1; }));
        }
        // What the upload wrote since the batch opened is not in the file yet.
        EXPECT_EQ(lost == LostWrites::UploadEnds ? 4 : 0,
                  Value("select count(*) from XFILES where coalesce(ServerId, '') <> ''"));
        if (lost != LostWrites::UploadEnds) {
            EXPECT_EQ(0, Value("select count(*) from XFILES as x where x.RevisionAdded = 3 and x.IsFolder = 0 and " +
                               SongHashListing::IsListed("x.")));
        }
        EXPECT_EQ(0, Value("select count(*) from XFILES where MusicUploadStatus = 2"));

        // The disk is full when the batch commits.
        vfs->writeFault = SQLITE_FULL;
        heldScan->Release();
        ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("Writes of the uploads were lost") == 1; }))
            << log.Dump();
        EXPECT_EQ(0, Value("select count(*) from XFILES where MusicUploadStatus = 2"));
        EXPECT_EQ(0, MarkedWithoutAnswers());
        // The counts follow the file, not what it lost.
        EXPECT_TRUE(WaitUntil([&] { return config.config.GetMusicFilesUploaded() == FreshUploadedCount(); }))
            << config.config.GetMusicFilesUploaded() << " against " << FreshUploadedCount();
        fake->ClearScripts();
        fake->ReleaseStalls();

        // Room again: without a restart every song reaches the service once, with its id.
        vfs->writeFault = SQLITE_OK;
        ASSERT_TRUE(WaitUntil([&] { return EverythingMadeAgain(hashes, 3); })) << log.Dump();
        ASSERT_TRUE(WaitUntil([&] { return config.config.GetMusicFilesUploaded() == 4; }))
            << config.config.GetMusicFilesUploaded();
        EXPECT_EQ(0, MarkedWithoutAnswers());
        EXPECT_EQ(0u, log.CountContaining("no longer in the music library")) << log.Dump();
        if (lost == LostWrites::AnswersBeforeSample) {
            EXPECT_EQ(1u, log.CountContaining("Revision 3 is sent again")) << log.Dump();
        }
        PeerShutdown();
        for (const std::vector<std::string>& song : ExpectEachUploadedOnceWithItsId(hashes)) {
            EXPECT_EQ("1", song.size() == 3 ? song[2] : "");
        }
        EXPECT_EQ(4, FreshUploadedCount());
        EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD"));
        EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
    }
};

// The songs' ends joined the scan's batch, which a full disk lost at its commit: the songs wait
// again for an upload the service already holds. They are handed over again in the same run and
// recorded without their audio going up twice.
TEST_F(WritesLostWithTheBatchTest, UploadEndsLostWithTheBatchAreMadeAgain) { LoseTheBatchWith(LostWrites::UploadEnds); }

// Two revisions' answers and marks (and the listing of the second) joined the batch with the
// uploads: both are sent again in the same run, and their songs get their ids without being
// uploaded again.
TEST_F(WritesLostWithTheBatchTest, RevisionsLostWithTheBatchAreSentAgain) {
    LoseTheBatchWith(LostWrites::WholeRevisions);
}

// A revision's listing and answers joined the batch while its task waited for a sample: the batch
// is lost before the task marks the revision, so the task does not mark it but sends it again.
TEST_F(WritesLostWithTheBatchTest, ARevisionWhoseAnswersWereLostIsNotMarked) {
    LoseTheBatchWith(LostWrites::AnswersBeforeSample);
}

// The metadata upload lists a revision's songs for the look-ups by their audio hash while the
// scan's batch is open: the listing joins the batch. A sample the service asks for meanwhile is cut
// from its song, which the sample's thread finds by its hash before the batch is in the file: the
// song is not taken for one deleted meanwhile, and every song is uploaded in the same run.
TEST_F(UploadDatabaseFaultTest, ASampleIsCutWhileItsSongsListingWaitsInTheScansBatch) {
    ASSERT_NO_FATAL_FAILURE(HoldTheScansBatch());
    const std::vector<std::string> hashes = {MakeSong("zero", 300, "a"), MakeSong("one", 330, "b"),
                                             MakeSong("two", 440, "b")};
    Challenge(*fake, {hashes[1], hashes[2]});
    fake->Script("POST", "/upqv/metadata", Held());
    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(heldScan->WaitUntilReady());
    ASSERT_TRUE(fake->WaitForStalled(1));
    ASSERT_TRUE(heldScan->OpenTheBatch());
    fake->ClearScripts();
    fake->ReleaseStalls();
    ASSERT_TRUE(WaitUntil([&] { return AllUploaded(hashes); })) << log.Dump();
    EXPECT_EQ(0, Value("select count(*) from XFILES as x where x.RevisionAdded = 3 and x.IsFolder = 0 and " +
                       SongHashListing::IsListed("x.")))
        << "the listing is in the open batch";
    EXPECT_EQ(2u, fake->Requests("/upqv/sample").size());
    EXPECT_EQ(0u, log.CountContaining("no longer in the music library")) << log.Dump();
    heldScan->Release();
    ASSERT_TRUE(WaitUntil([&] {
        return Value("select count(*) from REVISIONS where Uploaded = 0 and Revision <= 3") == 0 &&
               Value("select count(*) from FILESTOUPLOAD") == 0;
    })) << log.Dump();
    PeerShutdown();
    for (const std::string& hash : hashes) {
        SCOPED_TRACE(hash);
        EXPECT_EQ(1u, Uploads(hash));
        EXPECT_EQ((std::vector<std::string>{"2", ServerIdAtService(hash), "1"}), Song(hash));
    }
}

}  // namespace
