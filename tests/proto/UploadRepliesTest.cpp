// Reading the reply envelope: what parses, what fails as a whole, and the values read from it.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WireBytes.h"
#include "proto/TrackExport.h"
#include "proto/UploadReplies.h"

namespace {

namespace wmb = wireless_mobiro_brisko;
using prototest::Hex;

// One reply body in hex, and whether ParseUploadResponse must accept it.
struct ParseCase {
    const char* name;
    const char* body;
    bool parses;
};

// Test names carry the case name; print it in place of the bytes of the case.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ParseCase>& ParseCases() {
    // An undeclared enum value still parses, while truncation, overlong lengths and any incomplete
    // nested required part reject the whole reply.
    static const std::vector<ParseCase> cases = {
        {"EmptyBody", "", true},
        {"UndeclaredResponseType", "08 0a", true},
        {"UndeclaredAuthStatus", "58 63", true},
        {"TruncatedVarint", "08", false},
        {"LengthBeyondTheBody", "12 05 0a", false},
        {"CompleteTrackSampleResponse", "12 07 1a 05 0a 01 61 10 01", true},
        {"TrackSampleResponseWithoutResponseCode", "12 05 1a 03 0a 01 61", false},
        {"TrackSampleResponseWithoutClientTrackId", "12 04 1a 02 10 01", false},
        {"TrackSampleResponseWithUndeclaredCode", "12 07 1a 05 0a 01 61 10 0a", false},
        {"SampleReplyWithIncompleteEntry", "2a 04 0a 02 10 01", false},
        {"CompleteChallenge", "12 0d 0a 0b 0a 07 0a 01 68 10 00 18 00 12 00", true},
        {"ChallengeWithoutSignature", "12 0b 0a 09 0a 07 0a 01 68 10 00 18 00", false},
        {"ChallengeInfoWithoutDuration", "12 0b 0a 09 0a 05 0a 01 68 10 00 12 00", false},
        {"CompletePlaylistResponse", "1a 06 0a 04 0a 02 08 01", true},
        {"PlaylistResponseWithoutStatus", "1a 05 0a 03 12 01 70", false},
        {"PlaylistResponseWithEmptyStatus", "1a 04 0a 02 0a 00", false},
        {"PlaylistEntryResponseWithoutStatus", "22 05 0a 03 12 01 70", false},
        {"EmptyJobsReply", "3a 02 10 01", true},
        {"JobsReplyWithoutSuccessFlag", "3a 00", false},
        {"CompleteJob", "3a 0c 0a 08 0a 01 63 12 01 73 28 03 10 01", true},
        {"JobWithoutStatus", "3a 0a 0a 06 0a 01 63 12 01 73 10 01", false},
        {"JobWithUndeclaredStatus", "3a 0c 0a 08 0a 01 63 12 01 73 28 05 10 01", false},
        // A complete part cannot make up for an incomplete one elsewhere in the reply.
        {"IncompleteJobsBesideAGoodPolicy", "32 02 10 01 3a 00", false},
    };
    return cases;
}

class UploadReplyParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UploadReplyParseTest, ParsesOrFailsAsAWhole) {
    const ParseCase& c = GetParam();
    wmb::UploadResponse response;
    // Hex turns the spaced hex text into raw bytes, and the parse result alone is compared.
    EXPECT_EQ(ParseUploadResponse(Hex(c.body), response), c.parses);
}

INSTANTIATE_TEST_SUITE_P(Replies, UploadReplyParseTest, ::testing::ValuesIn(ParseCases()),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(UploadReplyReadTest, UndeclaredResponseTypeReadsAsMetadataResponse) {
    wmb::UploadResponse response;
    ASSERT_TRUE(ParseUploadResponse(Hex("08 0a"), response));
    // Value 10 is not a declared response type, so the field reads as unset. The accessor then
    // returns the default METADATA_RESPONSE.
    EXPECT_FALSE(response.has_response_type());
    EXPECT_EQ(response.response_type(), wmb::UploadResponse::METADATA_RESPONSE);
}

TEST(UploadReplyReadTest, NullBodyOfLengthZeroIsAnEmptyReply) {
    wmb::UploadResponse response;
    // A null pointer is accepted only with length zero, read as an empty reply; with length 3 the
    // parse fails.
    EXPECT_TRUE(ParseUploadResponse(nullptr, 0, response));
    EXPECT_FALSE(ParseUploadResponse(nullptr, 3, response));
}

// One reply body with the expected authorisation outcome, the status read from it, and the
// deletion-confirmed flag.
struct AuthCase {
    const char* name;
    const char* body;
    UpAuthOutcome outcome;
    wmb::UploadResponse_AuthStatus status;
    bool deletionConfirmed;
};

TEST(UploadReplyReadTest, AuthorisationAndDeletionAnswers) {
    // auth_error set to true outranks an OK status. An undeclared status 0x63 reads like an absent
    // one, with status OK. Deletion is confirmed in exactly the cases where the status reads OK.
    const std::vector<AuthCase> cases = {
        {"no auth_status", "08 06", UpAuthOutcome::NoAuthStatus, wmb::UploadResponse::OK, true},
        {"OK", "08 06 58 08", UpAuthOutcome::Authorized, wmb::UploadResponse::OK, true},
        {"limit reached", "58 09", UpAuthOutcome::Refused, wmb::UploadResponse::MAX_LIMIT_REACHED, false},
        {"please retry", "58 0d", UpAuthOutcome::Refused, wmb::UploadResponse::CLIENT_PLEASE_RETRY, false},
        {"auth_error beats OK", "58 08 60 01", UpAuthOutcome::AuthError, wmb::UploadResponse::OK, true},
        {"auth_error false", "58 08 60 00", UpAuthOutcome::Authorized, wmb::UploadResponse::OK, true},
        {"undeclared status", "58 63", UpAuthOutcome::NoAuthStatus, wmb::UploadResponse::OK, true},
    };
    for (const AuthCase& c : cases) {
        wmb::UploadResponse response;
        // ASSERT inside the loop ends the whole test at the first body that fails to parse.
        ASSERT_TRUE(ParseUploadResponse(Hex(c.body), response)) << c.name;
        const UpAuthAnswer answer = ReadUpAuthAnswer(response);
        EXPECT_EQ(answer.outcome, c.outcome) << c.name;
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(IsDeleteUploadRequestedConfirmed(response), c.deletionConfirmed) << c.name;
    }
}

TEST(UploadReplyReadTest, PolicyFieldsAsTheReplyCarriesThem) {
    wmb::UploadResponse response;

    ASSERT_TRUE(ParseUploadResponse(Hex("32 02 08 01"), response));  // pause_uploads, no retry_in_minutes
    ServerPolicy policy = ReadServerPolicy(response.policy());
    EXPECT_TRUE(policy.pauseGiven);
    EXPECT_TRUE(policy.pauseUploads);
    EXPECT_FALSE(policy.pauseDownloads);
    EXPECT_FALSE(policy.retryInMinutes.has_value());
    EXPECT_FALSE(policy.abort);
    EXPECT_FALSE(policy.uploadCapKbps.has_value());

    // pause_downloads sent as false still counts as a pause given, so pauseGiven tracks presence,
    // not value.
    ASSERT_TRUE(ParseUploadResponse(Hex("32 04 28 00 18 05"), response));  // pause_downloads false, 5 min
    policy = ReadServerPolicy(response.policy());
    EXPECT_TRUE(policy.pauseGiven);
    EXPECT_FALSE(policy.pauseUploads);
    EXPECT_FALSE(policy.pauseDownloads);
    EXPECT_EQ(policy.retryInMinutes, 5);

    // abort is read by value: present but false stays false.
    ASSERT_TRUE(ParseUploadResponse(Hex("32 02 10 00"), response));  // abort present but false
    EXPECT_FALSE(ReadServerPolicy(response.policy()).abort);

    // abort, an upload cap of -1 and a download cap of 0: read as sent, judged when applied.
    ASSERT_TRUE(ParseUploadResponse(Hex("32 0f 10 01 20 ff ff ff ff ff ff ff ff ff 01 30 00"), response));
    policy = ReadServerPolicy(response.policy());
    EXPECT_TRUE(policy.abort);
    EXPECT_EQ(policy.uploadCapKbps, -1);
    EXPECT_EQ(policy.downloadCapKbps, 0);
    EXPECT_FALSE(policy.pauseGiven);

    ASSERT_TRUE(ParseUploadResponse(Hex("08 05"), response));
    EXPECT_FALSE(response.has_policy());
    // With no policy part, policy() yields an empty message, and every flag and optional reads as
    // unset.
    policy = ReadServerPolicy(response.policy());
    EXPECT_FALSE(policy.abort || policy.pauseGiven || policy.uploadCapKbps || policy.downloadCapKbps);
}

TEST(UploadReplyReadTest, ClientStateKeepsPresenceAndSixtyFourBits) {
    wmb::UploadResponse sent;
    sent.set_response_type(wmb::UploadResponse::CLIENT_STATE_RESPONSE);
    // 5000000000 exceeds the int32 range, so equality below shows all 64 bits are kept.
    sent.mutable_clientstate_response()->set_locker_track_limit(int64_t{5000000000});
    sent.mutable_clientstate_response()->set_user_songs_in_locker(1234);
    sent.mutable_clientstate_response()->set_track_size_limit_in_mb(300);

    wmb::UploadResponse response;
    ASSERT_TRUE(ParseUploadResponse(sent.SerializeAsString(), response));
    const ClientStateAnswer answer = ReadClientStateAnswer(response.clientstate_response());
    EXPECT_EQ(answer.lockerTrackLimit, int64_t{5000000000});
    EXPECT_EQ(answer.userSongsInLocker, 1234);
    EXPECT_EQ(answer.trackSizeLimitInMb, 300);
    // Fields not sent stay empty optionals instead of reading as zero.
    EXPECT_FALSE(answer.userPurchasedTracksSince.has_value());
    EXPECT_FALSE(answer.totalTrackCount.has_value());

    ASSERT_TRUE(ParseUploadResponse(Hex("08 07"), response));  // no part at all
    // Response type 7 with no client-state part gives an answer with every optional empty.
    const ClientStateAnswer none = ReadClientStateAnswer(response.clientstate_response());
    EXPECT_FALSE(none.lockerTrackLimit || none.userSongsInLocker || none.trackSizeLimitInMb ||
                 none.userPurchasedTracksSince || none.totalTrackCount);
}

TEST(ExportPageTest, ReadsTokenTracksAndUpdatedMin) {
    wmb::GetTracksToExportResponse sent;
    sent.set_status(wmb::GetTracksToExportResponse::OK);
    wmb::DownloadTrackInfo* first = sent.add_download_track_info();
    first->set_id("s1");
    first->set_title("One");
    first->set_track_number(1);
    sent.add_download_track_info()->set_id("s2");
    sent.set_continuation_token("next");
    sent.set_updated_min(2000);

    ExportPage page;
    // ReadExportPage parses the bytes and fills the reply, the token and updatedMin of the page.
    ASSERT_TRUE(ReadExportPage(sent.SerializeAsString(), page));
    ASSERT_EQ(page.reply.download_track_info_size(), 2);
    EXPECT_EQ(page.reply.download_track_info(0).id(), "s1");
    EXPECT_EQ(page.reply.download_track_info(0).title(), "One");
    EXPECT_EQ(page.reply.download_track_info(1).id(), "s2");
    EXPECT_FALSE(page.reply.download_track_info(1).has_title());
    EXPECT_TRUE(page.hasContinuationToken);
    EXPECT_EQ(page.continuationToken, "next");
    // A page with a continuation token is not the last page.
    EXPECT_FALSE(page.IsLastPage());
    EXPECT_EQ(page.updatedMin, 2000);
}

TEST(ExportPageTest, TransientErrorWithoutTokenIsTheLastPageWithUpdatedMinZero) {
    ExportPage page;
    // Stale values are put in first to show that ReadExportPage resets them.
    page.continuationToken = "left over";
    page.updatedMin = 99;
    ASSERT_TRUE(ReadExportPage(Hex("08 02"), page));
    EXPECT_EQ(page.reply.download_track_info_size(), 0);
    EXPECT_FALSE(page.hasContinuationToken);
    EXPECT_TRUE(page.IsLastPage());
    // A reply without updated_min leaves updatedMin at 0, not at the stale 99.
    EXPECT_EQ(page.updatedMin, 0);
}

TEST(ExportPageTest, ReplyWithoutValidStatusFails) {
    ExportPage page;
    // This reply has other fields but no status. An undeclared status, an empty body and a
    // truncated varint fail as well.
    EXPECT_FALSE(ReadExportPage(Hex("1a 01 74 20 05"), page));  // no status
    EXPECT_FALSE(ReadExportPage(Hex("08 07"), page));           // undeclared status
    EXPECT_FALSE(ReadExportPage(Hex(""), page));
    EXPECT_FALSE(ReadExportPage(Hex("08"), page));
}

}  // namespace
