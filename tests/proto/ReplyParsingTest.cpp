// Reading replies and messages from the wire: the checking parse refuses a tree with a missing
// required field anywhere, undeclared enumeration values stay in the unknown fields and go out again,
// an empty body is an empty reply, and a second parse starts from nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "WireBytes.h"
#include "download.pb.h"
#include "locker.pb.h"
#include "proto/SerializeMessage.h"
#include "upload.pb.h"

namespace wmb = wireless_mobiro_brisko;
using prototest::Hex;
using prototest::SerializedHex;
using prototest::ToHex;

namespace {

// --- Completeness of a reply tree --------------------------------------------------------------

struct ReplyCase {
    // Becomes the generated test name through the INSTANTIATE lambda and through PrintTo, so each
    // entry needs a distinct name made only of letters, digits and underscores.
    const char* name;
    const char* body;  // hex of an UploadResponse
    // Whether ParseFromString should succeed; false covers both a required field left unset
    // somewhere in the tree and bytes that end in the middle of a field, because the checking
    // parse reports both the same way.
    bool parses;
};

// Each failing entry differs from a passing sibling by one dropped or altered piece, so a failure
// points at a single rule. An undeclared value in a required enumeration field counts as missing,
// because proto2 moves it to the unknown fields.
const ReplyCase kReplyCases[] = {
    {"SampleResponseComplete", "12 07 1a 05 0a 01 63 10 02", true},
    {"SampleResponseWithoutResponseCode", "12 05 1a 03 0a 01 63", false},
    {"SampleResponseWithUndeclaredResponseCode", "12 07 1a 05 0a 01 63 10 0a", false},
    {"ChallengeComplete", "12 0d 0a 0b 0a 07 0a 01 63 10 00 18 00 12 00", true},
    {"ChallengeWithoutDuration", "12 0b 0a 09 0a 05 0a 01 63 10 00 12 00", false},
    {"PlaylistStatusComplete", "1a 09 0a 07 0a 02 08 01 12 01 63", true},
    {"PlaylistStatusWithoutResponseCode", "1a 07 0a 05 0a 00 12 01 63", false},
    {"PlaylistResponseWithoutStatus", "1a 05 0a 03 12 01 63", false},
    {"EntryStatusWithoutResponseCode", "22 07 0a 05 0a 00 12 01 63", false},
    {"JobsWithSuccessFlag", "3a 02 10 01", true},
    {"JobsWithoutSuccessFlag", "3a 00", false},
    {"WantedTrackComplete", "3a 0c 0a 08 0a 01 63 12 01 73 28 03 10 01", true},
    {"WantedTrackWithoutStatus", "3a 0a 0a 06 0a 01 63 12 01 73 10 01", false},
    {"WantedTrackWithUndeclaredStatus", "3a 0c 0a 08 0a 01 63 12 01 73 28 02 10 01", false},
    {"TruncatedLength", "12 05 1a", false},
    {"TruncatedVarint", "08 ff", false},
};

// gtest finds this through argument-dependent lookup in this namespace; without it, failure
// messages would show the struct as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyCompletenessTest : public ::testing::TestWithParam<ReplyCase> {};

// A fresh message for each case; only the parse result is compared, not the parsed contents.
TEST_P(ReplyCompletenessTest, ParsesOnlyAWholeTree) {
    wmb::UploadResponse reply;
    EXPECT_EQ(reply.ParseFromString(Hex(GetParam().body)), GetParam().parses);
}

// The third argument names each instance after its case, so a failure reads as
// UploadResponse/ReplyCompletenessTest.ParsesOnlyAWholeTree/ChallengeWithoutDuration.
INSTANTIATE_TEST_SUITE_P(UploadResponse, ReplyCompletenessTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// One message object is reused for every parse; ParseFromString clears it first, so a later result
// never depends on an earlier one.
TEST(ReplyParsing, ExportReplyNeedsADeclaredStatus) {
    wmb::GetTracksToExportResponse reply;
    EXPECT_FALSE(reply.ParseFromString(Hex("12 02 0a 00")));        // no status
    EXPECT_FALSE(reply.ParseFromString(Hex("08 07 12 02 0a 00")));  // status 7: unknown field only
    // The partial parse skips the required-field check, which lets the test see where the
    // undeclared value went: not into status, yet still written back byte for byte.
    EXPECT_TRUE(reply.ParsePartialFromString(Hex("08 07")));
    EXPECT_FALSE(reply.has_status());
    EXPECT_EQ(SerializedHex(reply), "08 07");
    // After a successful checking parse, the fields the body leaves out read as their defaults: an
    // empty repeated list, no token and zero.
    EXPECT_TRUE(reply.ParseFromString(Hex("08 02")));
    EXPECT_EQ(reply.status(), wmb::GetTracksToExportResponse::TRANSIENT_ERROR);
    EXPECT_EQ(reply.download_track_info_size(), 0);
    EXPECT_FALSE(reply.has_continuation_token());
    EXPECT_EQ(reply.updated_min(), 0);
}

// --- Undeclared enumeration values and unknown fields -----------------------------------------------

struct UnknownCase {
    const char* name;
    // Builds a fresh message of the concrete type, so one table can mix message types behind the
    // common Message base.
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    const char* body;
    // Receives the parsed message as the base type; Check<M> casts it back to M.
    std::function<void(const google::protobuf::Message&)> check;
    // The expected serialization after the parse. Where it differs from body only in order, the
    // known fields come first and the kept unknown bytes follow.
    const char* writtenBack;
};

// A capture-free lambda around make_unique, so each call of make yields a new message and no two
// runs share state.
template <class M>
std::function<std::unique_ptr<google::protobuf::Message>()> Make() {
    return [] { return std::make_unique<M>(); };
}

// The static_cast is sound only if make built an M, so within one entry Make and Check must name
// the same type.
template <class M>
std::function<void(const google::protobuf::Message&)> Check(std::function<void(const M&)> check) {
    return [check](const google::protobuf::Message& m) { check(static_cast<const M&>(m)); };
}

// Where an entry checks it, has_ is false after an undeclared value and the getter returns the
// field's default, which is the first declared value unless the schema gives another.
const UnknownCase kUnknownCases[] = {
    {"AuthStatus99", Make<wmb::UploadResponse>(), "58 63", Check<wmb::UploadResponse>([](const auto& m) {
         EXPECT_FALSE(m.has_auth_status());
         EXPECT_EQ(m.auth_status(), wmb::UploadResponse::OK);
     }),
     "58 63"},
    {"AuthStatus99AmongKnownFields", Make<wmb::UploadResponse>(), "08 05 58 63 60 01",
     Check<wmb::UploadResponse>([](const auto& m) {
         EXPECT_EQ(m.response_type(), wmb::UploadResponse::GETJOBS_RESPONSE);
         EXPECT_TRUE(m.auth_error());
         EXPECT_FALSE(m.has_auth_status());
     }),
     "08 05 60 01 58 63"},
    {"ResponseType10", Make<wmb::UploadResponse>(), "08 0a", Check<wmb::UploadResponse>([](const auto& m) {
         EXPECT_FALSE(m.has_response_type());
         EXPECT_EQ(m.response_type(), wmb::UploadResponse::METADATA_RESPONSE);
     }),
     "08 0a"},
    {"TrackAvailability7", Make<wmb::Track>(), "98 01 07", Check<wmb::Track>([](const auto& m) {
         EXPECT_FALSE(m.has_availability_status());
         EXPECT_EQ(m.availability_status(), wmb::Track::PENDING);
     }),
     "98 01 07"},
    {"ImageStore1", Make<wmb::ImageRef>(), "08 01", Check<wmb::ImageRef>([](const auto& m) {
         EXPECT_FALSE(m.has_store());
         EXPECT_EQ(m.store(), wmb::ImageRef::PELMORA);
     }),
     "08 01"},
    {"LookupMetadataType7", Make<wmb::BatchLookupRequest>(), "08 01 20 07 30 01",
     Check<wmb::BatchLookupRequest>([](const auto& m) {
         EXPECT_FALSE(m.has_metadata_type());
         EXPECT_EQ(m.metadata_type(), wmb::BatchLookupRequest::TRACK);
         EXPECT_TRUE(m.include_deleted());
     }),
     "08 01 30 01 20 07"},
    {"DynamicRequestType6", Make<wmb::GetDynamicPlaylistEntriesRequest>(), "08 01 20 06",
     Check<wmb::GetDynamicPlaylistEntriesRequest>([](const auto& m) {
         EXPECT_FALSE(m.has_playlist_entries_type());
         // The undeclared value leaves the required playlist_entries_type unset, so IsInitialized
         // is false; only the partial parse in the test body lets this entry load.
         EXPECT_FALSE(m.IsInitialized());
     }),
     "08 01 20 06"},
    {"DynamicResponseType6", Make<wmb::GetDynamicPlaylistEntriesResponse>(), "08 01 28 06",
     Check<wmb::GetDynamicPlaylistEntriesResponse>([](const auto& m) {
         EXPECT_EQ(m.playlist_entries_type(), wmb::GetDynamicPlaylistEntriesResponse::PROMOTED_AND_PURCHASED);
     }),
     "08 01 28 06"},
    {"FlushRequestField7", Make<wmb::FlushLockerRequest>(), "38 01 40 00 08 05",
     Check<wmb::FlushLockerRequest>([](const auto& m) {
         EXPECT_EQ(m.nivo_id(), 5);
         EXPECT_FALSE(m.notify_fine_grained_updates());
     }),
     "08 05 40 00 38 01"},
    {"ArtistSortOrderField1", Make<wmb::ArtistSortOrder>(), "08 01", Check<wmb::ArtistSortOrder>([](const auto& m) {
         EXPECT_FALSE(m.has_descending());
         EXPECT_FALSE(m.descending());
     }),
     "08 01"},
    {"TrackTypeZero", Make<wmb::TrackTypeAggregate>(), "08 00 10 04", Check<wmb::TrackTypeAggregate>([](const auto& m) {
         EXPECT_FALSE(m.has_track_type_value());
         EXPECT_EQ(m.count(), 4);
     }),
     "10 04 08 00"},
    {"RemoteControlResponse5", Make<wmb::RemoteControlCommandResponse>(), "08 05",
     Check<wmb::RemoteControlCommandResponse>(
         [](const auto& m) { EXPECT_EQ(m.response_code(), wmb::RemoteControlCommandResponse::OK); }),
     "08 05"},
    {"NegativeEnumValue", Make<wmb::UploadResponse>(), "58 ff ff ff ff ff ff ff ff ff 01",
     Check<wmb::UploadResponse>([](const auto& m) { EXPECT_FALSE(m.has_auth_status()); }),
     "58 ff ff ff ff ff ff ff ff ff 01"},
};

void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }

class UnknownFieldTest : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownFieldTest, KeepsTheValueAndWritesItBackAfterTheKnownFields) {
    const UnknownCase& c = GetParam();
    std::unique_ptr<google::protobuf::Message> message = c.make();
    // ParsePartialFromString lets entries whose undeclared value sits in a required field still
    // load; a checking parse would reject them before check runs.
    ASSERT_TRUE(message->ParsePartialFromString(Hex(c.body)));
    c.check(*message);
    // Comparing the whole serialization proves that the unknown bytes survive unchanged and shows
    // their place after the known fields.
    EXPECT_EQ(SerializedHex(*message), c.writtenBack);
}

INSTANTIATE_TEST_SUITE_P(Schemas, UnknownFieldTest, ::testing::ValuesIn(kUnknownCases),
                         [](const ::testing::TestParamInfo<UnknownCase>& info) { return info.param.name; });

// Proto2 parsers accept a repeated enumeration field in packed and unpacked form alike; only
// declared values reach response_code, and they keep their original order.
TEST(ReplyParsing, RepeatedEnumAcceptsAPackedRun) {
    wmb::BatchMutateTracksResponse reply;
    ASSERT_TRUE(reply.ParseFromString(Hex("0a 03 01 03 02")));
    ASSERT_EQ(reply.response_code_size(), 2);
    EXPECT_EQ(reply.response_code(0), wmb::BatchMutateTracksResponse::OK);
    EXPECT_EQ(reply.response_code(1), wmb::BatchMutateTracksResponse::CONFLICT);
    // Written back unpacked; this runtime keeps the undeclared 3 as an unknown varint.
    EXPECT_EQ(SerializedHex(reply), "08 01 08 02 08 03");
}

// --- The empty reply and a second parse ------------------------------------------------------------

TEST(ReplyParsing, EmptyBodyIsAnEmptyUploadResponse) {
    wmb::UploadResponse reply;
    // An empty buffer is a valid encoding of a message with nothing set. It passes the checking
    // parse only while UploadResponse has no required field at its top level.
    ASSERT_TRUE(reply.ParseFromArray("", 0));
    EXPECT_EQ(reply.ByteSizeLong(), 0u);
    EXPECT_FALSE(reply.has_response_type());
    EXPECT_EQ(reply.response_type(), wmb::UploadResponse::METADATA_RESPONSE);
    // policy() on an unset submessage returns the default instance, so reading through it is
    // allowed and sets nothing; has_policy stays false.
    EXPECT_FALSE(reply.has_policy());
    EXPECT_FALSE(reply.policy().has_abort());
    EXPECT_FALSE(reply.policy().has_retry_in_minutes());
    EXPECT_EQ(reply.policy().ByteSizeLong(), 0u);
    EXPECT_FALSE(reply.has_auth_status());
    EXPECT_EQ(reply.auth_status(), wmb::UploadResponse::OK);
    EXPECT_EQ(reply.metadata_response().track_sample_response_size(), 0);
    EXPECT_FALSE(reply.clientstate_response().has_total_track_count());
}

// ParseFromString clears the message before it reads, so the policy and response type from the
// first parse must be gone after the second.
TEST(ReplyParsing, SecondParseStartsFromNothing) {
    wmb::UploadResponse reply;
    ASSERT_TRUE(reply.ParseFromString(Hex("08 05 32 02 10 01 58 63")));
    ASSERT_TRUE(reply.has_policy());
    ASSERT_TRUE(reply.ParseFromString(Hex("58 0a")));
    EXPECT_FALSE(reply.has_response_type());
    EXPECT_FALSE(reply.has_policy());
    EXPECT_EQ(reply.auth_status(), wmb::UploadResponse::CLIENT_BOUND_TO_OTHER_ACCOUNT);
    // The output holds only the second body, so nothing from the first parse lingers in the
    // unknown fields either.
    EXPECT_EQ(SerializedHex(reply), "58 0a");
}

// Checks only the return value; the contents after the failed parse are not examined.
TEST(ReplyParsing, FailedParseAfterAGoodOneReportsFailure) {
    wmb::UploadResponse reply;
    ASSERT_TRUE(reply.ParseFromString(Hex("08 05")));
    // This is the JobsWithoutSuccessFlag body, which the table above marks incomplete; the success
    // of the previous parse must not hide the failure.
    EXPECT_FALSE(reply.ParseFromString(Hex("3a 00")));
}

}  // namespace
