// The export run: the list of tracks to download, page by page, into the download queue.
#include <gtest/gtest.h>

#include <thread>

#include "DownloadTestSupport.h"
#include "LogCapture.h"

using enginetest::DownloadTest;
using fakeservice::ScriptedReply;
using wireless_mobiro_brisko::GetTracksToExportRequest;
using wireless_mobiro_brisko::GetTracksToExportResponse;

namespace {

// Fixture for the export run over the scratch library, with helpers that fill the fake service's
// export list, set its page size and script status-only replies.
class ExportTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        exporter = std::make_unique<ExportTrackIdsProcessor>(db.get());
        // The processor's retry and pause waits go through the fixture's FakeTiming, so they are
        // recorded rather than slept, and the tests check them through timing->Waits().
        exporter->SetTiming(timing);
    }
    // Tracks as the export list sends them, without audio (the export run fetches none).
    void Listed(int count, bool purchased = false, int64_t updated = 1) {
        auto lock = fake->library().Lock();
        for (int i = 0; i < count; ++i) {
            fakeservice::FakeOnlineTrack track;
            // Numbering continues from the tracks already listed, so Listed(2) followed by
            // Listed(1) gives song-1, song-2 and song-3, with track sizes 1000, 2000 and 3000.
            const int n = static_cast<int>(fake->library().onlineTracks.size()) + 1;
            track.info.set_id("song-" + std::to_string(n));
            track.info.set_title("Title " + std::to_string(n));
            track.info.set_track_size(1000 * n);
            track.purchased = purchased;
            // The tests expect the run's stored token to end at the newest of these values, for
            // example 42 in the paging test and 9 in the retry tests.
            track.updated = updated;
            fake->library().onlineTracks.push_back(track);
        }
    }
    void PageSize(size_t size) {
        auto lock = fake->library().Lock();
        // With five tracks and a page size of 2, the fake serves pages of 2, 2 and 1 entries.
        fake->library().exportPageSize = size;
    }
    static ScriptedReply StatusReply(GetTracksToExportResponse::TracksToExportStatus status) {
        GetTracksToExportResponse response;
        response.set_status(status);
        response.set_updated_min(0);
        // The reply carries one entry so the tests can show that entries in a status-only reply
        // are never stored: it never shows up in Table().
        response.add_download_track_info()->set_id("not-to-be-stored");
        return fakeservice::ScriptedProtobuf(response);
    }
    // Renders the export and download flags, with "-" for a flag that is off; "-/download" means
    // export is off and download is on.
    std::string Settings() {
        return std::string(config.config.GetExportMusic() ? "export" : "-") + "/" +
               (config.config.GetDownloadMusic() ? "download" : "-");
    }
};

TEST_F(ExportTest, PagesAreFollowedByTheirTokensUntilTheLastOne) {
    Listed(5, false, 42);
    PageSize(2);
    testsupport::LogCapture log;
    Export(false, false);

    const auto requests = ExportRequests();
    // Three pages need three requests. The first carries a token that is present but empty, and
    // the later ones carry "page-2" and "page-4" as issued by the fake.
    ASSERT_EQ(3u, requests.size());
    const char* tokens[] = {"", "page-2", "page-4"};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(tokens[i], requests[i].continuation_token());
        EXPECT_TRUE(requests[i].has_continuation_token());
        EXPECT_EQ("machine-7", requests[i].client_id());
        EXPECT_EQ(GetTracksToExportRequest::ALL, requests[i].export_type());
        EXPECT_EQ(0, requests[i].updated_min());
    }
    const auto sent = fake->Requests("/music/exportids");
    EXPECT_EQ("machine-7", sent[0].Header("X-Device-ID"));
    EXPECT_EQ("VantorLogin auth=auth-9", sent[0].Header("Authorization"));
    EXPECT_FALSE(sent[0].HasHeader("Cookie"));

    // All five entries are stored across the pages, and the newest update value, 42, becomes the
    // all-tracks token.
    EXPECT_EQ((std::vector<std::string>{"song-1:0", "song-2:0", "song-3:0", "song-4:0", "song-5:0"}), Table());
    EXPECT_EQ(42, config.config.GetDownloadAllIncrementalServerToken());
    // After a completed run the export flag is off and the download flag is left on.
    EXPECT_EQ("-/download", Settings());
    EXPECT_EQ(1u, log.Count("Finished exporting"));
    EXPECT_TRUE(log.Contains("Download_track_info_size=2 has_continuation_token=1 continuation_token=page-2"));
    EXPECT_TRUE(log.Contains("Download_track_info_size=1 has_continuation_token=0 continuation_token=none"));
    // A run with no failures never waits.
    EXPECT_TRUE(timing->Waits().empty());
}

// Two purchased tracks updated at 1500 and one plain track at 1700. Each case starts from token
// 1000 for purchases and 2000 for all tracks. An incremental run asks from its kind's token plus
// one: purchases from 1001, which gets 2 rows and moves that token to 1500, and all tracks from
// 2001, which gets nothing and leaves 2000. A full run asks from 0, so all three rows arrive and
// the all-tracks token becomes 1700.
TEST_F(ExportTest, KindAndPositionFollowTheTokenOfTheKind) {
    Listed(2, true, 1500);  // purchased
    Listed(1, false, 1700);
    struct {
        bool purchasesOnly, incremental;
        int64_t updatedMin;
        GetTracksToExportRequest::TracksToExportType type;
        int64_t purchasedAfter, allAfter;
        size_t rows;
    } const cases[] = {
        {true, true, 1001, GetTracksToExportRequest::PURCHASED_AND_PROMOTIONAL, 1500, 2000, 2},
        {false, true, 2001, GetTracksToExportRequest::ALL, 1000, 2000, 0},  // nothing newer than 2000
        {false, false, 0, GetTracksToExportRequest::ALL, 1000, 1700, 3},
        {true, false, 0, GetTracksToExportRequest::PURCHASED_AND_PROMOTIONAL, 1500, 2000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.purchasesOnly) + "/" + std::to_string(c.incremental));
        // Requests, the download queue, both tokens and the export flag are reset for each case,
        // so one case never sees another's results.
        fake->ClearRequests();
        ASSERT_TRUE(db->ClearSongsToDownload());
        config.config.SetExportMusic(true);
        config.config.SetDownloadPurchasedIncrementalServerToken(1000);
        config.config.SetDownloadAllIncrementalServerToken(2000);

        Export(c.purchasesOnly, c.incremental);

        const auto requests = ExportRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.updatedMin, requests[0].updated_min());
        EXPECT_EQ(c.type, requests[0].export_type());
        EXPECT_EQ(c.purchasedAfter, config.config.GetDownloadPurchasedIncrementalServerToken());
        EXPECT_EQ(c.allAfter, config.config.GetDownloadAllIncrementalServerToken());
        EXPECT_EQ(c.rows, Table().size());
        // The run's kind and start position are kept for a restart.
        EXPECT_EQ(c.purchasesOnly, config.config.GetDownloadInProgressPurchasesOnly());
        EXPECT_EQ(c.incremental, config.config.GetDownloadInProgressIncremental());
        // The saved start position is the chosen kind's token as it stood before the run: 1000 for
        // purchases and 2000 for all tracks.
        EXPECT_EQ(c.purchasesOnly ? 1000 : 2000, config.config.GetDownloadInProgressIncrementalServerToken());
    }
}

TEST_F(ExportTest, NothingModifiedEndsTheDownloadRun) {
    Listed(2);
    ScriptedReply notModified;
    notModified.status = 304;
    // A 304 clears both flags, stores nothing and is not retried, so only one request goes out.
    fake->Script("POST", "/music/exportids", notModified);
    testsupport::LogCapture log;
    Export(false, true);
    EXPECT_EQ("-/-", Settings());
    EXPECT_TRUE(log.Contains("Server returned 304 - Nothing modified"));
    EXPECT_TRUE(Table().empty());
    EXPECT_EQ(1u, fake->RequestCount("/music/exportids"));
}

// Failures without a definitive answer keep the run and ask for the same page again, after waits
// that grow; the page then completes.
class ExportRetryTest : public ExportTest {
protected:
    // Scripts the failure the given number of times, runs the export and checks the run went on.
    void ExpectRetried(const ScriptedReply& failure, int times) {
        // Three tracks updated at 9, with the token starting at 5; once the page finally
        // completes, the token must read 9.
        Listed(3, false, 9);
        config.config.SetDownloadAllIncrementalServerToken(5);
        for (int i = 0; i < times; ++i) {
            // The fake answers the first `times` requests with the failure and then serves the
            // list, so times + 1 requests are expected.
            fake->Script("POST", "/music/exportids", failure);
        }
        bool settingsKept = true;
        // Runs at each recorded wait and checks that both flags are still set, meaning the failure
        // did not end the run.
        timing->onWait = [&](int64_t) { settingsKept = settingsKept && Settings() == "export/download"; };

        Export(false, true);
        // The hook captures locals by reference, so it is cleared before they go out of scope.
        // ReleaseStalls frees any reply still held by the fake.
        timing->onWait = nullptr;
        fake->ReleaseStalls();

        const auto waits = timing->Waits();
        ASSERT_EQ(static_cast<size_t>(times), waits.size());
        // The first wait falls between 3 and 7 seconds. randomRanges records the range drawn for
        // each wait, and the second range's upper bound must be higher, which shows the waits
        // grow.
        EXPECT_GE(waits[0], 3);
        EXPECT_LE(waits[0], 7);
        if (times > 1) {
            EXPECT_GE(waits[1], waits[0]);
            EXPECT_GT(timing->randomRanges[1].second, timing->randomRanges[0].second);
        }
        EXPECT_TRUE(settingsKept);
        EXPECT_EQ(static_cast<size_t>(times) + 1, fake->RequestCount("/music/exportids"));
        EXPECT_EQ((std::vector<std::string>{"song-1:0", "song-2:0", "song-3:0"}), Table());
        EXPECT_EQ(9, config.config.GetDownloadAllIncrementalServerToken());
        EXPECT_EQ("-/download", Settings());
    }
};

TEST_F(ExportRetryTest, ServerError) {
    ScriptedReply serverError;
    serverError.status = 500;
    ExpectRetried(serverError, 2);
}

TEST_F(ExportRetryTest, TransientStatus) { ExpectRetried(StatusReply(GetTracksToExportResponse::TRANSIENT_ERROR), 2); }

TEST_F(ExportRetryTest, GarbledReply) {
    ScriptedReply garbled;
    // A body that does not parse, sent with the protobuf content type.
    garbled.body = "\xff\xff not a reply";
    garbled.contentType = fakeservice::kProtobufContentType;
    ExpectRetried(garbled, 2);
}

// Ends by the low-speed limit: libcurl averages the speed over several seconds, and the request
// body it sent counts, so this takes about six seconds whatever the limit.
TEST_F(ExportRetryTest, StalledReply) {
    // Shortens the low-speed time so the stalled transfer is cut off by the client and counts as a
    // failure.
    CurlHttpClient::SetLowSpeedTimeSeconds(1);
    ScriptedReply stall;
    stall.stall = true;
    ExpectRetried(stall, 1);
}

// A definitive refusal ends the download run; its reply stores nothing.
TEST_F(ExportTest, RefusalsEndTheDownloadRunAndStoreNothing) {
    Listed(2);
    struct {
        const char* what;
        ScriptedReply reply;
    } cases[] = {
        {"bad request", ScriptedReply{}},
        {"forbidden", ScriptedReply{}},
        {"too many clients", StatusReply(GetTracksToExportResponse::MAX_NUM_CLIENTS_REACHED)},
        {"client not authenticated", StatusReply(GetTracksToExportResponse::UNABLE_TO_AUTHENTICATE_CLIENT)},
        {"client not registered", StatusReply(GetTracksToExportResponse::UNABLE_TO_REGISTER_CLIENT)},
    };
    cases[0].reply.status = 400;
    cases[1].reply.status = 403;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->ClearRequests();
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        // Each case restores both flags and token 500, so each one can show that a refusal clears
        // the flags without moving the token or waiting.
        config.config.SetDownloadAllIncrementalServerToken(500);
        fake->Script("POST", "/music/exportids", c.reply);
        testsupport::LogCapture log;

        Export(false, true);

        EXPECT_EQ("-/-", Settings());
        EXPECT_EQ(1u, log.CountContaining("The export ids request failed with res="));
        EXPECT_EQ(1u, fake->RequestCount("/music/exportids"));
        EXPECT_TRUE(Table().empty());
        EXPECT_EQ(500, config.config.GetDownloadAllIncrementalServerToken());
        EXPECT_TRUE(timing->Waits().empty());
    }
}

TEST_F(ExportTest, ShutdownDuringTheRequestChangesNothing) {
    Listed(2);
    config.config.SetDownloadAllIncrementalServerToken(500);
    ScriptedReply stall;
    stall.stall = true;
    fake->Script("POST", "/music/exportids", stall);
    // Waits until the fake holds the request stalled, then shuts the exporter down while Export is
    // still blocked on that request.
    std::thread cancel([&] {
        EXPECT_TRUE(fake->WaitForStalled(1));
        exporter->Shutdown();
    });
    Export(false, true);
    cancel.join();
    fake->ReleaseStalls();

    // The flags and the token are exactly as they were before the run, and nothing is queued.
    EXPECT_EQ("export/download", Settings());
    EXPECT_EQ(500, config.config.GetDownloadAllIncrementalServerToken());
    EXPECT_TRUE(Table().empty());
}

TEST_F(ExportTest, ServicePauseIsWaitedOutFirst) {
    Listed(1);
    // While the service pause is 30 seconds, the processor waits that long before each try. The
    // hook clears the pause during the second wait, so there are two waits of 30 and then the
    // export goes ahead.
    config.config.SetPauseDownloadTimeout(30);
    timing->onWait = [&](int64_t) {
        if (timing->Waits().size() == 2) {
            config.config.SetPauseDownloadTimeout(0);
        }
    };
    testsupport::LogCapture log;
    Export(false, false);
    EXPECT_EQ((std::vector<int64_t>{30, 30}), timing->Waits());
    EXPECT_EQ(2u, log.Count("Server Policy set to pause downloads for 30 seconds"));
    EXPECT_EQ((std::vector<std::string>{"song-1:0"}), Table());
}

}  // namespace
