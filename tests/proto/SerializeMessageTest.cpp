// SerializeMessage writes incomplete requests (an unset required field is just absent) and replaces
// whatever the body held.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "LogCapture.h"
#include "WireBytes.h"
#include "download.pb.h"
#include "proto/SerializeMessage.h"
#include "upload.pb.h"

namespace wmb = wireless_mobiro_brisko;
using prototest::Hex;
using prototest::ToHex;

using prototest::Build;

namespace {

// One request message built with at least one required field left unset. It records the test name,
// a factory for a fresh message, the text that InitializationErrorString must return, and the hex
// bytes SerializeMessage must still produce.
struct IncompleteCase {
    const char* name;
    std::function<std::unique_ptr<google::protobuf::Message>()> build;
    const char* missing;   // as the runtime names the unset required fields: own ones first
    const char* expected;  // hex
};

const IncompleteCase kIncompleteCases[] = {
    {"GetJobsRequestWithoutUploaderId", Build<wmb::GetJobsRequest>([](auto&) {}), "uploader_id", ""},
    {"PlaylistRequestWithoutOperationAndUploader",
     Build<wmb::UploadPlaylistRequest>([](auto& m) { m.add_playlist()->set_name("n"); }),
     "upload_operation, uploader_id", "12 03 32 01 6e"},
    {"PlaylistRequestWithEmptyOperation", Build<wmb::UploadPlaylistRequest>([](auto& m) {
         // mutable_upload_operation makes the submessage present but empty. It goes on the wire as
         // field 1 with length zero ("0a 00"), and only its own required operation field is
         // reported missing.
         m.mutable_upload_operation();
         m.set_uploader_id("u");
     }),
     "upload_operation.operation", "0a 00 1a 01 75"},
    {"TrackSampleWithoutSample", Build<wmb::TrackSample>([](auto& m) {
         // Setting fields inside track and signed_challenge_info makes both submessages present.
         // The runtime then names the unset nested challenge_info by its path, after the message's
         // own missing sample.
         m.mutable_track()->set_client_id("c");
         m.mutable_signed_challenge_info()->set_signature("s");
     }),
     "sample, signed_challenge_info.challenge_info", "0a 03 12 01 63 12 03 12 01 73"},
    {"ExportRequestWithoutClientId", Build<wmb::GetTracksToExportRequest>([](auto& m) { m.set_updated_min(1); }),
     "client_id", "28 01"},
};

// gtest calls this in place of dumping the struct's bytes, so a failure names the case.
void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }

class IncompleteRequestTest : public ::testing::TestWithParam<IncompleteCase> {};

TEST_P(IncompleteRequestTest, StillSerialisesWithTheFieldAbsent) {
    const IncompleteCase& c = GetParam();
    std::unique_ptr<google::protobuf::Message> message = c.build();
    // This confirms the precondition that the message really is incomplete, so the successful
    // serialisation below proves something.
    ASSERT_FALSE(message->IsInitialized());
    EXPECT_EQ(message->InitializationErrorString(), c.missing);

    std::string body;
    // Serialisation must succeed although required fields are unset; the unset fields are simply
    // left out of the bytes.
    ASSERT_TRUE(SerializeMessage(*message, body));
    // Both sides go through ToHex so that a mismatch prints as readable spaced bytes.
    EXPECT_EQ(ToHex(body), ToHex(Hex(c.expected)));
}

// The name generator turns each case name into the test name, so case names must be unique valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Requests, IncompleteRequestTest, ::testing::ValuesIn(kIncompleteCases),
                         [](const ::testing::TestParamInfo<IncompleteCase>& info) { return info.param.name; });

TEST(SerializeMessage, ReplacesTheBodyAndLogsNothing) {
    testsupport::LogCapture log;
    wmb::GetJobsRequest request;
    request.set_uploader_id("m1");

    // The body starts with 64 filler bytes, so a result of exactly four bytes shows the old
    // contents were replaced rather than appended to.
    std::string body(64, 'x');
    ASSERT_TRUE(SerializeMessage(request, body));
    // Tag 0a is field 1, length-delimited, then length 02 and the two bytes of "m1".
    EXPECT_EQ(ToHex(body), "0a 02 6d 31");

    wmb::GetJobsRequest empty;
    // The empty request lacks its required uploader_id, yet it serialises to zero bytes and
    // empties the body.
    ASSERT_TRUE(SerializeMessage(empty, body));
    EXPECT_TRUE(body.empty());
    // Neither the complete nor the incomplete request may log anything. Dump prints the captured
    // log if this fails.
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

}  // namespace
