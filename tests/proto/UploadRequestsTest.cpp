// The request builders against the bytes that the service receives.
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WireBytes.h"
#include "config/XFile.h"
#include "proto/SerializeMessage.h"
#include "proto/TrackExport.h"
#include "proto/UploadRequests.h"

namespace {

namespace wmb = wireless_mobiro_brisko;
using prototest::Hex;
using prototest::ToHex;

// One builder call producing serialised bytes, and the hex the service must receive.
struct RequestCase {
    const char* name;
    std::function<std::string()> build;  // the serialised request
    const char* expected;
};

// Test names carry the case name; print it in place of the bytes of the case.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Unlike SerializeMessage itself, this also requires the message to be initialised, so each
// builder must set every required field.
template <class Message>
std::string Body(const Message& message) {
    std::string body;
    EXPECT_TRUE(SerializeMessage(message, body));
    EXPECT_TRUE(message.IsInitialized());
    return body;
}

const std::vector<RequestCase>& Cases() {
    static const std::vector<RequestCase> cases = {
        {"UpAuthWithComputerName", [] { return Body(MakeUpAuthRequest("m1", "pc")); }, "0a 02 6d 31 12 02 70 63"},
        {"UpAuthWithoutComputerNameSendsTheIdTwice", [] { return Body(MakeUpAuthRequest("m1", "")); },
         "0a 02 6d 31 12 02 6d 31"},
        {"ClientStateFromTokenZeroAsksFromOne", [] { return Body(MakeClientStateRequest("m1", 0)); },
         "0a 02 6d 31 10 01"},
        {"ClientStateFromToken1000AsksFrom1001", [] { return Body(MakeClientStateRequest("m1", 1000)); },
         "0a 02 6d 31 10 e9 07"},
        {"ClientStateFromTokenMinusOneAsksFromZero", [] { return Body(MakeClientStateRequest("m1", -1)); },
         "0a 02 6d 31 10 00"},
        {"ClientStateFromTheLargestTokenKeepsIt",
         [] { return Body(MakeClientStateRequest("m1", std::numeric_limits<int64_t>::max())); },
         "0a 02 6d 31 10 ff ff ff ff ff ff ff ff 7f"},
        {"UploadStateStart",
         [] { return Body(MakeUpdateUploadStateRequest("m1", wmb::UpdateUploadStateRequest::START)); },
         "08 01 12 02 6d 31"},
        {"UploadStateStopped",
         [] { return Body(MakeUpdateUploadStateRequest("m1", wmb::UpdateUploadStateRequest::STOPPED)); },
         "08 03 12 02 6d 31"},
        {"GetJobs", [] { return Body(MakeGetJobsRequest("m1")); }, "0a 02 6d 31"},
        {"DeleteUploadRequested", [] { return Body(MakeDeleteUploadRequestedRequest("m1")); }, "0a 02 6d 31"},
        {"PlaylistDeletionWithoutPlaylists",
         [] {
             wmb::UploadPlaylistRequest request;
             // The upload_operation part carries only the operation (08 03), with no playlist
             // entries.
             FinishPlaylistRequest(request, wmb::UploadOperation::OPERATION_DELETE, "m1");
             return Body(request);
         },
         "0a 02 08 03 1a 02 6d 31"},
        {"PlaylistCreationKeepsTheReadersPlaylists",
         [] {
             wmb::UploadPlaylistRequest request;
             wmb::Playlist* playlist = request.add_playlist();
             playlist->set_client_id("p");
             // Playlists added before the finish call are kept, between the operation and the
             // uploader id.
             FinishPlaylistRequest(request, wmb::UploadOperation::OPERATION_CREATE, "m1");
             return Body(request);
         },
         "0a 02 08 01 12 03 12 01 70 1a 02 6d 31"},
        {"PlaylistEntryDeletion",
         [] {
             wmb::UploadPlaylistEntryRequest request;
             FinishPlaylistEntryRequest(request, wmb::UploadOperation::OPERATION_DELETE, "m1");
             return Body(request);
         },
         "0a 02 08 03 1a 02 6d 31"},
        {"FirstPageOfAFullExportOfEverything",
         [] { return Body(MakeTracksToExportRequest("m1", "", false, ExportUpdatedMin(false, 1000))); },
         "12 02 6d 31 1a 00 20 01 28 00"},
        {"IncrementalExportOfPurchases",
         [] { return Body(MakeTracksToExportRequest("m1", "tok", true, ExportUpdatedMin(true, 1000))); },
         "12 02 6d 31 1a 03 74 6f 6b 20 02 28 e9 07"},
        {"NextPageAfterAReplyWithUpdatedMin2000",
         [] { return Body(MakeTracksToExportRequest("m1", "t2", true, ExportUpdatedMin(true, 2000))); },
         "12 02 6d 31 1a 02 74 32 20 02 28 d1 0f"},
    };
    return cases;
}

class UploadRequestsTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(UploadRequestsTest, SerialisesToTheseBytes) {
    const RequestCase& c = GetParam();
    // Both sides go through ToHex, so a mismatch prints as readable spaced bytes.
    EXPECT_EQ(ToHex(c.build()), ToHex(Hex(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Builders, UploadRequestsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(UploadSampleRequestTest, OneSampleWithTheChallengeAsReceivedAndNoFormat) {
    XFile file;
    file.displayName = "a.mp3";
    file.fileType = FILETYPE_MP3;  // a type with a content type, which the sample's track still omits
    file.SetMediaType();
    file.Music().md5hash = "stored-hash";
    file.Music().storeType = XFILE_STORE_PURCHASED_FILE;
    file.Music().labelcode = "LC";

    wmb::SignedChallengeInfo challenge;
    // The challenge is parsed from fixed bytes so the test can compare its exact encoding later.
    ASSERT_TRUE(challenge.ParseFromString(Hex("0a 09 0a 01 68 10 e0 d4 03 18 30 12 03 73 69 67")));

    const std::string body = Body(MakeUploadSampleRequest("m1", file, challenge, "MP3DATA"));

    wmb::UploadSampleRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(body));
    ASSERT_EQ(parsed.track_sample_size(), 1);
    const wmb::TrackSample& sample = parsed.track_sample(0);
    EXPECT_EQ(sample.track().client_id(), "h");  // the challenge's id, not the stored hash
    EXPECT_FALSE(sample.track().has_store_id());
    EXPECT_FALSE(sample.track().has_label_owner_code());
    EXPECT_FALSE(sample.track().has_original_content_type());
    EXPECT_EQ(sample.track().title(), "a.mp3");
    // The challenge is carried over unchanged, byte for byte.
    EXPECT_EQ(sample.signed_challenge_info().SerializeAsString(), challenge.SerializeAsString());
    EXPECT_EQ(sample.sample(), "MP3DATA");
    EXPECT_FALSE(sample.has_sample_format());
    // An unset sample_format still reads as MP3 through the accessor, so only has_sample_format
    // shows that it is absent.
    EXPECT_EQ(sample.sample_format(), wmb::Track::MP3);
    EXPECT_EQ(parsed.uploader_id(), "m1");

    // The track sample's own bytes: the track, then the challenge, then the sample; no field 4.
    const std::string sampleHex = ToHex(sample.SerializeAsString());
    // 12 10 is field 2 with the 16 challenge bytes, and 1a 07 is field 3 with "MP3DATA"; a field 4
    // would have to follow them.
    const std::string tail = "12 10 0a 09 0a 01 68 10 e0 d4 03 18 30 12 03 73 69 67 1a 07 4d 50 33 44 41 54 41";
    // This guards the substr below: a shorter encoding fails here instead of making the start
    // offset wrap and substr throw.
    ASSERT_GE(sampleHex.size(), tail.size());
    EXPECT_EQ(sampleHex.substr(sampleHex.size() - tail.size()), tail);
    // Tag 0a means the track, as field 1, comes first.
    EXPECT_EQ(sampleHex.substr(0, 2), "0a");
}

TEST(ServerTokenTest, FollowingTokenIsOneMoreExceptAtTheTop) {
    EXPECT_EQ(FollowingServerToken(0), 1);
    // Negative tokens also advance by one.
    EXPECT_EQ(FollowingServerToken(-5), -4);
    EXPECT_EQ(FollowingServerToken(int64_t{1} << 40), (int64_t{1} << 40) + 1);
    // The maximum saturates instead of overflowing.
    EXPECT_EQ(FollowingServerToken(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());
    // Without an incremental export the minimum is always 0; with one it is the following token,
    // 77 + 1 = 78.
    EXPECT_EQ(ExportUpdatedMin(false, 77), 0);
    EXPECT_EQ(ExportUpdatedMin(true, 77), 78);
}

}  // namespace
