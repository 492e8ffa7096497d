/*
 * Tests how ServerProcessorUploadRequests serves one revision against the fake service and a test
 * database. Each test inserts library records into revisions, closes them, builds a fresh
 * processor over the database, and calls Serve, which runs the task on the test thread. A fake
 * sample queue and two recording processors stand in for the sample, upload-state and music-upload
 * queues. Results are read straight from the database file, from the requests the fake service
 * recorded, and from the signals announced. The fake timing's onWait hook lets a test act between
 * attempts or polls.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "ProtobufReplies.h"
#include "engine/ServerProcessorUploadRequests.h"

using enginetest::EngineTest;
using fakeservice::TrackAnswer;
using namespace wireless_mobiro_brisko;

namespace {

// Counts the tasks it was given and never sends them.
class RecordingProcessor : public ServerProcessorProtobufUpload {
public:
    // The last two constructor arguments match those RecordingChild passes, so 16 is the queue
    // bound; the queue is never started, so whatever is queued stays countable through
    // GetQueueSize.
    RecordingProcessor() : ServerProcessorProtobufUpload("RecordingProcessor", 1, 16) {}
    bool handleProtobufResponse(const char*, size_t, int) override { return false; }
};

// Takes sample challenges; a test finishes them (or shuts the processor down) from the wait seam.
class FakeSamples : public SampleUploadQueue {
public:
    // Keeps each challenge for the test to inspect and counts it as outstanding; returning true
    // tells the processor the sample was accepted.
    bool QueueSample(std::unique_ptr<SampleUploadRequest> request) override {
        challenges.push_back(request->challenge);
        ++outstanding;
        return true;
    }
    // The processor keeps waiting while this is above zero; only a test, from the onWait hook,
    // brings it back to zero.
    int GetOutstandingSampleCount() override { return outstanding; }
    std::vector<SignedChallengeInfo> challenges;
    std::atomic<int> outstanding{0};
};

class UploadRequestsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // SetTiming hands over the fake timing whose onWait hook the tests script; tests that
        // insert records build a new processor the same way after closing their revisions.
        processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
        processor->SetTiming(timing);
    }
    // Serves one revision the way the processor's thread would.
    void Serve(int revision) {
        // Queuing counts the task as pending, and ProcessTask on the fresh copy takes that count
        // back, which ResponseCodesTable checks by expecting a pending count of zero.
        ASSERT_TRUE(processor->QueueTaskCounted(new MusicRevisionUploadRequest(revision), false, false));
        // The queued copy stays in the (never started) queue; serving this one takes the count back.
        processor->ProcessTask(new MusicRevisionUploadRequest(revision));
    }
    std::string Column(const std::string& column, const std::string& hash) {
        // The hash goes into the query text as is; a missing row reads as "none", while a NULL
        // column reads as "NULL", as the empty-reply test expects.
        auto rows = librarytest::DbReader(DatabaseFile())
                        .Rows("select " + column + " from XFILES where md5hash = '" + hash + "'");
        return rows.empty() ? "none" : rows[0][0];
    }
    // True only for exactly one FILESTOUPLOAD row with this XFileId; zero or two rows both read as
    // false.
    bool Queued(unsigned id) {
        return librarytest::DbReader(DatabaseFile())
                   .Value("select count(*) from FILESTOUPLOAD where XFileId = " + std::to_string(id)) == 1;
    }
    bool RevisionUploaded(int revision) {
        return librarytest::DbReader(DatabaseFile())
                   .Value("select Uploaded from REVISIONS where Revision = " + std::to_string(revision)) == 1;
    }
    void Answer(const std::string& hash, TrackAnswer answer) {
        // The fake's answers are written under its own lock, since its server side reads them
        // while requests are answered.
        auto lock = fake->uploads().Lock();
        fake->uploads().answers[hash] = answer;
    }
    // The two requests sent to the path: the revision's deletions, then its creations (parsed into
    // `creations`).
    template <typename Request>
    void ExpectDeleteThenCreate(const char* path, Request& creations) {
        auto requests = fake->Requests(path);
        // Because ASSERT in a void helper returns only from the helper, a failure here does not
        // stop the calling test, which then finds `creations` unparsed.
        ASSERT_EQ(2u, requests.size());
        Request deletions;
        ASSERT_TRUE(deletions.ParseFromString(requests[0].body));
        ASSERT_TRUE(creations.ParseFromString(requests[1].body));
        EXPECT_EQ(UploadOperation::OPERATION_DELETE, deletions.upload_operation().operation());
        EXPECT_EQ(UploadOperation::OPERATION_CREATE, creations.upload_operation().operation());
    }
    std::vector<int> Announced() {
        // Pending signals are delivered first, so the list holds every revision announced up to
        // this call.
        signals.RunAll();
        return signals.metadataUploaded;
    }

    FakeSamples samples;
    RecordingProcessor uploadState;
    RecordingProcessor musicUpload;
    std::unique_ptr<ServerProcessorUploadRequests> processor;
};

// Each case names both the record and its hash; the expected status and whether a FILESTOUPLOAD
// row appears are compared per response code, and every record must get a ServerId.
TEST_F(UploadRequestsTest, ResponseCodesTable) {
    struct Case {
        const char* hash;
        TrackSampleResponse_ResponseCode code;
        const char* status;
        bool queued;
    };
    const std::vector<Case> cases = {
        {"matched", TrackSampleResponse::MATCHED, "1", false},
        {"exists", TrackSampleResponse::ALREADY_EXISTS, "1", false},
        {"wanted", TrackSampleResponse::UPLOAD_REQUESTED, "0", true},
        {"permanent", TrackSampleResponse::PERMANENT_ERROR, "11", false},
        {"limit", TrackSampleResponse::TRACK_COUNT_LIMIT_REACHED, "6", false},
        {"store", TrackSampleResponse::REJECT_STORE_TRACK, "13", false},
        {"label", TrackSampleResponse::REJECT_STORE_TRACK_BY_LABEL, "14", false},
        {"signature", TrackSampleResponse::INVALID_SIGNATURE, "11", false},
    };
    std::map<std::string, unsigned> ids;
    for (const Case& c : cases) {
        // Insert returns the XFILES id, kept so Queued can look the record up after the revision
        // is served.
        ids[c.hash] = Insert(*librarytest::MusicRecord(c.hash, c.hash), 2);
        Answer(c.hash, TrackAnswer{c.code});
    }
    CloseRevisionsUpTo(2);
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);
    testsupport::LogCapture log;
    Serve(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        EXPECT_EQ(c.status, Column("MusicUploadStatus", c.hash));
        EXPECT_NE("", Column("ServerId", c.hash));
        EXPECT_EQ(c.queued, Queued(ids[c.hash]));
    }
    // The limit comes after the matches in the reply, so the flag stays set.
    EXPECT_TRUE(config.config._trackLimitExceeded);
    EXPECT_TRUE(RevisionUploaded(2));
    EXPECT_EQ(std::vector<int>{2}, Announced());
    EXPECT_TRUE(log.Contains("Track Limit Exceeded - Track limit at revision 2 not uploaded"));
    // The log line is matched word for word, including the number the processor writes for this
    // code.
    EXPECT_TRUE(log.Contains("Unknown Error 3 received for ClientId signature at revision 2"));
    // Music is wanted and uploads are idle: START goes to the upload-state processor.
    EXPECT_EQ(1, uploadState.GetQueueSize());
    // Serve's counted task has been taken back, so nothing stays pending.
    EXPECT_EQ(0, processor->GetPendingCount());
}

TEST_F(UploadRequestsTest, RetryAnswersSendTheWholeRequestAgain) {
    Insert(*librarytest::MusicRecord("A", "a1"), 2);
    Insert(*librarytest::MusicRecord("B", "b1"), 2);
    CloseRevisionsUpTo(2);
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);
    // The two answers differ only in code and in their first flag; each makes the processor try
    // the whole revision again.
    TrackAnswer noId{TrackSampleResponse::UPLOAD_REQUESTED, false, true};
    TrackAnswer transient{TrackSampleResponse::TRANSIENT_ERROR, true, true};
    Answer("a1", noId);
    Answer("b1", transient);
    bool checked = false;
    // The check runs only on the first wait, which falls between the first attempt and the retry.
    timing->onWait = [&](int64_t) {
        if (!checked) {
            checked = true;
            // Between the attempts: the retry states are stored and nothing is marked.
            EXPECT_EQ("8", Column("MusicUploadStatus", "a1"));
            EXPECT_EQ("7", Column("MusicUploadStatus", "b1"));
            EXPECT_FALSE(RevisionUploaded(2));
        }
    };
    Serve(2);
    EXPECT_TRUE(checked);
    // Both tracks are in both requests: two metadata requests in total, though only one track
    // failed each time.
    EXPECT_EQ(2u, fake->RequestCount("/upqv/metadata"));
    // After the retry the track answered without an id ends in the same state as the wanted track
    // in ResponseCodesTable.
    EXPECT_EQ("0", Column("MusicUploadStatus", "a1"));
    EXPECT_TRUE(RevisionUploaded(2));
    EXPECT_EQ(std::vector<int>{2}, Announced());
}

TEST_F(UploadRequestsTest, RepliesThatAnswerNothingLeaveTheRevisionUnmarked) {
    Insert(*librarytest::MusicRecord("A", "a1"), 2);
    CloseRevisionsUpTo(2);
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);
    UploadResponse wrongType;
    wrongType.set_response_type(UploadResponse::GETJOBS_RESPONSE);
    wrongType.mutable_getjobs_response()->set_get_tracks_success(true);
    // An empty body, undecodable bytes, and a well-formed reply of another response type; none of
    // them answers the metadata request.
    const std::vector<std::pair<const char*, fakeservice::ScriptedReply>> replies = {
        {"empty", {200, {}, "", "application/x-vantor-protobuf"}},
        {"garbled", {200, {}, "\xff\xfe\xfd", "application/x-vantor-protobuf"}},
        {"wrong type", fakeservice::ScriptedProtobuf(wrongType)},
    };
    for (const auto& [name, reply] : replies) {
        SCOPED_TRACE(name);
        fake->Script("POST", "/upqv/metadata", reply);
        // Each round scripts one reply and serves the same revision again, so every round starts
        // from the unmarked state the round before left.
        Serve(2);
        EXPECT_FALSE(RevisionUploaded(2));
        EXPECT_EQ("0", Column("MusicUploadStatus", "a1"));
        EXPECT_EQ("NULL", Column("ServerId", "a1"));
        EXPECT_TRUE(Announced().empty());
    }
    // No reply is scripted for this call, and the fake's own answer marks the revision, so the
    // earlier rounds left nothing behind that blocks it.
    Serve(2);
    EXPECT_TRUE(RevisionUploaded(2));
}

// The first scan may close a revision while the start queues every revision not yet uploaded: the
// second copy sends nothing, so its answers cannot overwrite the state of an upload under way.
TEST_F(UploadRequestsTest, ARevisionQueuedTwiceIsSentOnce) {
    // The second Serve finds revision 2 already marked uploaded and sends no request, so a1 keeps
    // its status and the revision is announced only once.
    Insert(*librarytest::MusicRecord("A", "a1"), 2);
    CloseRevisionsUpTo(2);
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);
    Serve(2);
    ASSERT_TRUE(RevisionUploaded(2));
    EXPECT_EQ("0", Column("MusicUploadStatus", "a1"));
    Serve(2);
    EXPECT_EQ(1u, fake->RequestCount("/upqv/metadata"));
    EXPECT_EQ("0", Column("MusicUploadStatus", "a1")) << "the service's second answer would be ALREADY_EXISTS";
    EXPECT_EQ(std::vector<int>{2}, Announced());
}

TEST_F(UploadRequestsTest, PlaylistRevisionSendsDeleteThenCreateAndIsAnnouncedOnce) {
    ASSERT_TRUE(
        Sql("insert into LISTS values (1, 'Added', 1, 257, 3, null, 'P1', null);"
            "insert into LISTS values (5, 'Gone known', 1, 257, 2, 3, 'P5', 'srv-5');"));
    // P1 is new and has no server id; P5 is known to the fake as srv-5, so the revision has one
    // deletion and one creation to send.
    CloseRevisionsUpTo(3);
    {
        auto lock = fake->uploads().Lock();
        fake->uploads().playlists["P5"] = "srv-5";
    }
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);

    // The create request fails once: nothing is marked.
    fake->Script("POST", "/upqv/playlists", fakeservice::ScriptedReply{});  // the delete: an empty 200
    Serve(3);
    EXPECT_EQ(1u, fake->RequestCount("/upqv/playlists")) << "no create after a failed delete";
    EXPECT_FALSE(RevisionUploaded(3));

    // Requests are cleared so ExpectDeleteThenCreate sees only the second attempt's two requests.
    fake->ClearRequests();
    Serve(3);
    UploadPlaylistRequest creations;
    ExpectDeleteThenCreate("/upqv/playlists", creations);
    EXPECT_EQ("machine-7", creations.uploader_id());
    EXPECT_TRUE(RevisionUploaded(3));
    EXPECT_EQ(std::vector<int>{3}, Announced());
    auto lock = fake->uploads().Lock();
    // The fake now holds P1 and no longer holds P5, and it refused no deletion.
    EXPECT_EQ(1u, fake->uploads().playlists.count("P1"));
    EXPECT_EQ(0u, fake->uploads().playlists.count("P5"));
    EXPECT_TRUE(fake->uploads().refusedDeletions.empty());
}

// Entries are deleted by the service's ids: the answer to a deletion names no entry of the
// library, stores nothing and is no fault; the entries added with it get their ids.
TEST_F(UploadRequestsTest, PlaylistEntryRevisionDeletesThenAddsEntries) {
    testsupport::LogCapture log;
    Insert(*librarytest::MusicRecord("A", "a1"), 2);
    // Entry 1 already has the service id entry-old, and entry 2 has none; the fake's keys pair the
    // item id with the list id, as in "1-P1".
    ASSERT_TRUE(
        Sql("update XFILES set ServerId = 'track-a';"
            "insert into LISTS values (1, 'Mix', 1, 257, 2, null, 'P1', 'srv-1');"
            "insert into LISTITEMS values (1, 'P1', (select Id from XFILES), 2, 3, 'srv-1', 'entry-old');"
            "insert into LISTITEMS values (2, 'P1', (select Id from XFILES), 3, null, 'srv-1', null);"));
    CloseRevisionsUpTo(3);
    {
        auto lock = fake->uploads().Lock();
        fake->uploads().tracks["a1"] = "track-a";
        fake->uploads().playlists["P1"] = "srv-1";
        fake->uploads().entries["1-P1"] = "entry-old";
        fake->uploads().entryPlaylists["1-P1"] = "srv-1";
        fake->uploads().entryTracks["1-P1"] = "track-a";
    }
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);
    Serve(3);

    UploadPlaylistEntryRequest creations;
    ExpectDeleteThenCreate("/upqv/playlistentries", creations);
    // Only entry 2 is created; entry 1 is removed by its service id in the delete request.
    EXPECT_EQ(1, creations.playlist_entry_size());
    EXPECT_TRUE(RevisionUploaded(3));
    // No error is logged for the deletion's answer; the dump is printed only when the count is not
    // zero.
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    // Entry 1 keeps entry-old in the library and entry 2 gets the id the fake assigned.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "entry-old"}, {"2", "entry-1"}}),
              librarytest::DbReader(DatabaseFile()).Rows("select Id, ServerEntryId from LISTITEMS order by Id"));
    auto lock = fake->uploads().Lock();
    EXPECT_EQ(std::vector<std::string>{"entry-old"}, fake->uploads().deletedEntries);
    EXPECT_EQ((std::map<std::string, std::string>{{"2-P1", "entry-1"}}), fake->uploads().entries);
    EXPECT_EQ(std::vector<std::string>{"track-a"}, fake->uploads().OnlineEntryTracks("P1"));
    EXPECT_TRUE(fake->uploads().refusedDeletions.empty());
}

TEST_F(UploadRequestsTest, ChallengesAreWaitedForAndShutdownLeavesTheRevisionUnmarked) {
    Insert(*librarytest::MusicRecord("A", "a1"), 2);
    Insert(*librarytest::MusicRecord("B", "b1"), 2);
    CloseRevisionsUpTo(2);
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);
    TrackAnswer challenge;
    // The challenge asks for a sample 30000 ms long; the sample request forwards that duration,
    // checked below.
    challenge.challengeMillis = 30000;
    challenge.challengeStartMillis = 60000;
    Answer("a1", challenge);

    // The samples finish on the third poll.
    int polls = 0;
    // Each wait is asked for 2 seconds; clearing the count on the third call lets the third poll
    // find no outstanding sample.
    timing->onWait = [&](int64_t seconds) {
        EXPECT_EQ(2, seconds);
        if (++polls == 3) {
            samples.outstanding = 0;
        }
    };
    Serve(2);
    ASSERT_EQ(1u, samples.challenges.size());
    EXPECT_EQ("a1", samples.challenges[0].challenge_info().client_track_id());
    EXPECT_EQ(30000, samples.challenges[0].challenge_info().duration_millis());
    EXPECT_EQ(3, polls);
    EXPECT_TRUE(RevisionUploaded(2));

    // Shutdown during the wait for the samples.
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 0 where Revision = 2"));
    Answer("a1", challenge);
    timing->onWait = [&](int64_t) { processor->Shutdown(); };
    // Called directly, not through Serve, so no counted copy is queued; Shutdown from the first
    // wait ends the run before the revision is marked.
    processor->ProcessTask(new MusicRevisionUploadRequest(2));
    EXPECT_FALSE(RevisionUploaded(2));
}

TEST_F(UploadRequestsTest, OversizedAndEmptyRevisions) {
    // With a 1 MB limit, the 2000000-byte records exceed it, while the small record stays under
    // it.
    config.config.SetTrackSizeLimitInMb(1);
    Insert(*librarytest::MusicRecord("Big", "big1", 2000000), 2);
    Insert(*librarytest::MusicRecord("Small", "s1"), 3);
    Insert(*librarytest::MusicRecord("Big too", "big2", 2000000), 3);
    CloseRevisionsUpTo(4);
    processor = std::make_unique<ServerProcessorUploadRequests>(db.get(), &samples, &uploadState, &musicUpload);
    processor->SetTiming(timing);
    testsupport::LogCapture log;

    // Only oversized tracks: nothing is sent, yet they are marked too large.
    Serve(2);
    EXPECT_EQ("10", Column("MusicUploadStatus", "big1"));
    EXPECT_EQ(0u, fake->RequestCount("/upqv/metadata"));

    Serve(3);
    EXPECT_EQ("10", Column("MusicUploadStatus", "big2"));
    auto requests = fake->Requests("/upqv/metadata");
    // Revision 3 sends one request carrying only s1; big2 is left out and gets the same status as
    // big1.
    ASSERT_EQ(1u, requests.size());
    UploadMetadataRequest sent;
    ASSERT_TRUE(sent.ParseFromString(requests[0].body));
    ASSERT_EQ(1, sent.track_size());
    EXPECT_EQ("s1", sent.track(0).client_id());

    // No records were inserted into revision 4, so it is logged as having no additions and is
    // still marked uploaded.
    Serve(4);
    EXPECT_TRUE(log.Contains("No Additions for Revision 4"));
    EXPECT_TRUE(RevisionUploaded(4));
    // Only revision 3, which sent a request, is announced; revisions 2 and 4 are not.
    EXPECT_EQ(std::vector<int>{3}, Announced());
}

}  // namespace
