// Messages of the four schema files, built with the generated setters, serialised through
// SerializeMessage and compared byte for byte with encodings worked out by hand from the schema:
// tags (two bytes from field 16 up), field-number order whatever the declaration or setting order,
// unset fields absent, defaults written only when set, negative numbers as ten-byte varints,
// unpacked repeated fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "WireBytes.h"
#include "download.pb.h"
#include "locker.pb.h"
#include "proto/SerializeMessage.h"
#include "uits.pb.h"
#include "upload.pb.h"

namespace wmb = wireless_mobiro_brisko;
using prototest::Hex;
using prototest::ToHex;

using prototest::Build;

namespace {

// One table row: name also becomes the gtest parameter name, build makes a fresh message on each
// call, and expected is space-separated hex that Hex turns into bytes.
struct WireCase {
    const char* name;
    std::function<std::unique_ptr<google::protobuf::Message>()> build;
    const char* expected;  // hex
};

// Setters are often called out of field-number order so that the expected bytes, always in
// field-number order, show that the serialiser sorts. Each one-byte key is (field << 3) | wire
// type, e.g. field 1 length-delimited is 0x0a and field 2 varint is 0x10.
const WireCase kWireCases[] = {
    // upload.proto
    {"ClientStateRequest", Build<wmb::ClientStateRequest>([](auto& m) {
         m.set_uploader_id("m1");
         m.set_get_purchased_tracks_since(1);
     }),
     "0a 02 6d 31 10 01"},
    {"UpAuthRequestWithEmptyName", Build<wmb::UpAuthRequest>([](auto& m) {
         m.set_uploader_id(std::string("m1"));
         // An explicitly set empty string is still written, as key 12 and length 00.
         m.set_friendly_name("");
     }),
     "0a 02 6d 31 12 00"},
    {"UpdateUploadStateRequestSetInReverse", Build<wmb::UpdateUploadStateRequest>([](auto& m) {
         // uploader_id is set first yet written last: state has the lower field number (key 08),
         // so it goes first.
         m.set_uploader_id("m1");
         m.set_state(wmb::UpdateUploadStateRequest::STOPPED);
     }),
     "08 03 12 02 6d 31"},
    {"DeletingPlaylistRequest", Build<wmb::UploadPlaylistRequest>([](auto& m) {
         m.mutable_upload_operation()->set_operation(wmb::UploadOperation::OPERATION_DELETE);
         // The playlist's length 08 counts 0a 01 73, 12 01 63 and 32 00 (3 + 3 + 2), with the
         // empty name last because its field number is the highest.
         wmb::Playlist* playlist = m.add_playlist();
         playlist->set_name("");
         playlist->set_client_id("c");
         playlist->set_id("s");
         m.set_uploader_id("u");
     }),
     "0a 02 08 03 12 08 0a 01 73 12 01 63 32 00 1a 01 75"},
    {"CreatingPlaylistEntryRequest", Build<wmb::UploadPlaylistEntryRequest>([](auto& m) {
         m.mutable_upload_operation()->set_operation(wmb::UploadOperation_Operation_OPERATION_CREATE);
         wmb::PlaylistEntry* entry = m.add_playlist_entry();
         entry->set_client_id("17-p");
         entry->set_playlist_id("");
         entry->set_track_id("t");
         // 17 fits in one varint byte (0x11); the entry's length 0d is 2 + 2 + 3 + 6 = 13 bytes.
         entry->set_absolute_position(17);
         m.set_uploader_id("u");
     }),
     "0a 02 08 01 12 0d 0a 00 10 11 22 01 74 32 04 31 37 2d 70 1a 01 75"},
    {"TrackSampleWithoutFormat", Build<wmb::TrackSample>([](auto& m) {
         m.mutable_track()->set_client_id("c");
         wmb::ChallengeInfo* challenge = m.mutable_signed_challenge_info()->mutable_challenge_info();
         challenge->set_client_track_id("c");
         // Varints carry seven bits per byte, low group first: 1000 = 7 * 128 + 104 gives e8 07,
         // and 30000 = 1 * 16384 + 106 * 128 + 48 gives b0 ea 01.
         challenge->set_start_millis(1000);
         challenge->set_duration_millis(30000);
         m.mutable_signed_challenge_info()->set_signature(std::string("\x01\x02", 2));
         m.set_sample(std::string("\xff", 1));
     }),
     "0a 03 12 01 63 12 10 0a 0a 0a 01 63 10 e8 07 18 b0 ea 01 12 02 01 02 1a 01 ff"},
    {"MetadataRequestWithTrack", Build<wmb::UploadMetadataRequest>([](auto& m) {
         m.set_uploader_id("u");
         wmb::Track* track = m.add_track();
         track->set_original_content_type(wmb::Track::MP3);
         // A double is eight little-endian bytes after its key (d9 02, field 43, wire type 1), so
         // 0.5 is 00 00 00 00 00 00 e0 3f.
         track->set_torvane_id_confidence(0.5);
         track->set_store_id("h");
         // 5000000000 is over 32 bits and takes five varint bytes, 80 e4 97 d0 12. From field 16
         // on a key takes two bytes: f8 01 is 248, field 31 varint, and 80 02 is 256, field 32
         // varint.
         track->set_estimated_size(5000000000LL);
         track->set_rating(wmb::Track::FIVE_STARS);
         track->set_year(2011);
         track->set_composer("");
         // The track's length 0x23 = 35 is 3 + 2 + 3 + 3 + 7 + 4 + 10 + 3, its fields taken in
         // number order rather than in setting order.
         track->set_client_id("h");
     }),
     "0a 23 12 01 68 42 00 58 db 0f f8 01 06 80 02 80 e4 97 d0 12 8a 02 01 68"
     " d9 02 00 00 00 00 00 00 e0 3f e8 03 01 12 01 75"},
    {"UploadResponseWritesPolicyBeforeLaterParts", Build<wmb::UploadResponse>([](auto& m) {
         m.set_response_type(wmb::UploadResponse::GETJOBS_RESPONSE);
         wmb::TracksToUpload* wanted = m.mutable_getjobs_response()->add_tracks_to_upload();
         wanted->set_client_id("c");
         wanted->set_server_id("s");
         wanted->set_status(wmb::TracksToUpload::UPLOAD_REQUESTED);
         m.mutable_getjobs_response()->set_get_tracks_success(true);
         m.mutable_clientstate_response()->set_track_size_limit_in_mb(300);
         // policy (key 32, field 6) is written before getjobs_response (3a) and
         // clientstate_response (42) although it is set after them; auth_error false is still
         // written, as 60 00.
         m.mutable_policy()->set_pause_uploads(true);
         m.mutable_policy()->set_retry_in_minutes(5);
         m.set_auth_error(false);
     }),
     "08 05 32 04 08 01 18 05 3a 0c 0a 08 0a 01 63 12 01 73 28 04 10 01 42 03 18 ac 02 60 00"},

    // locker.proto
    {"PlaylistEntryTwoByteTagAndNegativePosition", Build<wmb::PlaylistEntry>([](auto& m) {
         m.set_place_before_entry_id("b");
         m.set_relative_position_id_type(wmb::PlaylistEntry::CLIENT);
         // An int32 of -1 is sign-extended to 64 bits, so its varint is nine ff bytes and a final
         // 01. place_before_entry_id is field 16, the first whose key needs two bytes: 16 << 3 | 2
         // = 130 = 82 01.
         m.set_absolute_position(-1);
     }),
     "10 ff ff ff ff ff ff ff ff ff 01 50 02 82 01 01 62"},
    {"TrackWithStorageReferences", Build<wmb::Track>([](auto& m) {
         wmb::ImageRef* art = m.add_album_art_ref();
         art->set_origin(wmb::ImageRef::STORE);
         art->set_width(300);
         art->set_store(wmb::ImageRef::PELMORA);
         wmb::AudioRef* audio = m.add_audio_ref();
         audio->set_store(wmb::AudioRef::SM_V2);
         // audio_ref (8a 01, field 17) is written before album_art_ref (92 01, field 18) even
         // though the art was added first; width 300 = 2 * 128 + 44 gives ac 02.
         audio->set_ref(std::string("\0", 1));
     }),
     "8a 01 05 08 02 12 01 00 92 01 07 08 03 10 ac 02 40 02"},
    {"EmptyTrack", Build<wmb::Track>([](auto&) {}), ""},
    {"TrackSortOrderSetToItsDefaults", Build<wmb::TrackSortOrder>([](auto& m) {
         // Both values are written because they were set, even though they match the defaults the
         // case name refers to; the empty row after this one writes nothing.
         m.set_descending(true);
         m.set_attribute(wmb::TrackSortOrder::LAST_MODIFIED_TIME);
     }),
     "08 01 10 01"},
    {"EmptyTrackSortOrder", Build<wmb::TrackSortOrder>([](auto&) {}), ""},
    {"TrackSearchRestrictionWithZeroComparison", Build<wmb::TrackSearchRestriction>([](auto& m) {
         m.set_attribute(wmb::TrackSearchRestriction::ARTIST);
         m.set_value("x");
         // A comparison of value 0 is still written (18 00) because it was set.
         m.set_comparison_type(wmb::TrackSearchRestriction::EQUAL);
     }),
     "08 02 12 01 78 18 00"},
    {"DynamicPlaylistRequestInNumberOrder", Build<wmb::GetDynamicPlaylistEntriesRequest>([](auto& m) {
         m.set_nivo_id(7);
         m.set_playlist_entries_type(wmb::GetDynamicPlaylistEntriesRequest::PROMOTED);
         // Set after playlist_entries_type but written before it: 10 32 (50) comes ahead of 20 04.
         m.set_max_results(50);
         m.set_continuation_token("k");
     }),
     "08 07 10 32 1a 01 6b 20 04"},
    {"BatchMutateTracksResponseUnpackedCodes", Build<wmb::BatchMutateTracksResponse>([](auto& m) {
         m.add_response_code(wmb::BatchMutateTracksResponse::OK);
         m.add_response_code(wmb::BatchMutateTracksResponse::CONFLICT);
         // Unpacked, so each element repeats its own key 08; a packed field would have been the
         // single run 0a 03 01 02 01.
         m.add_response_code(wmb::BatchMutateTracksResponse::OK);
     }),
     "08 01 08 02 08 01"},
    {"PlaylistAggregationsRequestDefaultNotWritten",
     Build<wmb::GetPlaylistAggregationsRequest>([](auto& m) { m.set_nivo_id(1); }), "08 01"},
    {"PlaylistAggregationsRequestDefaultSetExplicitly", Build<wmb::GetPlaylistAggregationsRequest>([](auto& m) {
         m.set_nivo_id(1);
         // The row above leaves max_results unset and writes only 08 01; setting it writes 10 0e
         // (14), whatever the value.
         m.set_max_results(14);
     }),
     "08 01 10 0e"},
    {"AddPromoTracksRequestGenresInOrder", Build<wmb::AddPromoTracksRequest>([](auto& m) {
         m.set_nivo_id(1);
         m.add_genre("a");
         // Repeated strings keep the order in which they were added.
         m.add_genre("b");
     }),
     "08 01 12 01 61 12 01 62"},
    {"LockerNotificationEmptyPayload", Build<wmb::LockerNotification>([](auto& m) {
         m.set_nivo_id(2);
         // A pointer and a length of zero still mark the field as set, so it becomes 12 00.
         m.set_payload("", 0);
     }),
     "08 02 12 00"},
    {"FlushLockerResponseNegativeInt32", Build<wmb::FlushLockerResponse>([](auto& m) { m.set_tracks_removed(-1); }),
     "08 ff ff ff ff ff ff ff ff ff 01"},
    {"MutateTrackRequestFalseDefault", Build<wmb::MutateTrackRequest>([](auto& m) {
         // false is still written (28 00), and after delete_track's key 1a because field 3 comes
         // before field 5.
         m.set_update_last_modified(false);
         m.set_delete_track("d");
     }),
     "1a 01 64 28 00"},

    // uits.proto
    {"TransactionIdWithoutVersion", Build<wmb::TransactionId>([](auto& m) { m.set_id("9"); }), "12 01 39"},
    {"TransactionIdWithVersion", Build<wmb::TransactionId>([](auto& m) {
         m.set_id("9");
         // version (0a, field 1) is written before id (12) although it is set after it; the row
         // above, with no version, has no 0a at all.
         m.set_version("1");
     }),
     "0a 01 31 12 01 39"},
    {"UitsMetadataWithoutTransactionVersion", Build<wmb::UitsMetadata>([](auto& m) {
         m.set_nonce("n");
         m.set_distributor_id("d");
         m.set_transaction_date("t");
         m.mutable_product_id()->set_type(wmb::ProductId::GRID);
         m.mutable_product_id()->set_id("p");
         m.mutable_asset_id()->set_type(wmb::AssetId::ISRC);
         m.mutable_asset_id()->set_id("a");
         // A transaction_id with only an id gives the nested 32 03 12 01 78, with no version key
         // inside.
         m.mutable_transaction_id()->set_id("x");
         m.mutable_media_id()->set_algorithm_type(wmb::MediaId::SHA256);
         m.mutable_media_id()->set_hash("h");
         m.set_parental_advisory_type(wmb::UitsMetadata::EXPLICIT);
         wmb::Extra* extra = m.add_extra();
         extra->set_type("k");
         extra->set_value("v");
     }),
     "0a 01 6e 12 01 64 1a 01 74 22 05 08 02 1a 01 70 2a 05 08 01 12 01 61 32 03 12 01 78"
     " 3a 05 08 01 12 01 68 48 02 5a 06 0a 01 6b 12 01 76"},
    {"UitsSignature", Build<wmb::UitsSignature>([](auto& m) {
         m.set_value("v");
         m.set_key_id("k");
         m.set_canonicalization_type(wmb::UitsSignature::NONE);
         // Set in descending field-number order and written ascending: 08, 10, 1a, 22.
         m.set_algorithm_type(wmb::UitsSignature::DSA2048);
     }),
     "08 02 10 01 1a 01 6b 22 01 76"},

    // download.proto
    {"FirstExportRequest", Build<wmb::GetTracksToExportRequest>([](auto& m) {
         m.set_client_id("m1");
         m.set_continuation_token(std::string());
         m.set_export_type(wmb::GetTracksToExportRequest::ALL);
         // The empty token and the zero updated_min are both written (1a 00, 28 00) because they
         // were set.
         m.set_updated_min(0);
     }),
     "12 02 6d 31 1a 00 20 01 28 00"},
    {"IncrementalPurchasedExportRequest", Build<wmb::GetTracksToExportRequest>([](auto& m) {
         m.set_client_id("m1");
         m.set_continuation_token(std::string("tok"));
         m.set_export_type(wmb::GetTracksToExportRequest::PURCHASED_AND_PROMOTIONAL);
         // 1001 = 7 * 128 + 105, hence e9 07.
         m.set_updated_min(1001);
     }),
     "12 02 6d 31 1a 03 74 6f 6b 20 02 28 e9 07"},
    {"ExportResponse", Build<wmb::GetTracksToExportResponse>([](auto& m) {
         m.set_updated_min(2000);
         m.set_continuation_token("n");
         wmb::DownloadTrackInfo* info = m.add_download_track_info();
         info->set_track_size(4096);
         info->set_track_number(3);
         info->set_title("T");
         info->set_id("i");
         // status is set last but, being field 1, is written first; 4096 = 32 * 128 gives 80 20,
         // 2000 gives d0 0f, and the entry's length 0b is 3 + 3 + 2 + 3 = 11.
         m.set_status(wmb::GetTracksToExportResponse::OK);
     }),
     "08 01 12 0b 0a 01 69 12 01 54 30 03 38 80 20 1a 01 6e 20 d0 0f"},
};

// gtest prints the parameter through PrintTo in failure messages, so a failing row shows its name
// rather than the struct's raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireEncodingTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireEncodingTest, SerialisesToTheHandDerivedBytesAndParsesBack) {
    const WireCase& c = GetParam();
    std::unique_ptr<google::protobuf::Message> message = c.build();

    // Pre-filled so that appending instead of replacing would leave these bytes in front and fail
    // the comparison.
    std::string body = "stale";
    ASSERT_TRUE(SerializeMessage(*message, body));
    // Both sides go through ToHex, so a mismatch prints as readable hex.
    EXPECT_EQ(ToHex(body), ToHex(Hex(c.expected)));
    // The length must also match the library's own size computation.
    EXPECT_EQ(body.size(), message->ByteSizeLong());

    // Read back, it writes the same bytes; the checking parse takes it only when it is complete.
    std::unique_ptr<google::protobuf::Message> parsed(message->New());
    // ParseFromString fails when required fields are missing, so its result must equal
    // IsInitialized for every row, complete or not.
    EXPECT_EQ(parsed->ParseFromString(body), message->IsInitialized());
    // The partial parse accepts missing required fields, so every row goes on to the round trip.
    ASSERT_TRUE(parsed->ParsePartialFromString(body));
    std::string again;
    ASSERT_TRUE(SerializeMessage(*parsed, again));
    // Serialising the parsed copy again must give the same bytes, so field order and explicitly
    // set values survive a parse.
    EXPECT_EQ(ToHex(again), ToHex(body));
}

// The name generator names each instance after its row; gtest needs these names to be unique and
// made only of letters, digits and underscores, which every row's name is.
INSTANTIATE_TEST_SUITE_P(FourSchemaFiles, WireEncodingTest, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; });

}  // namespace
