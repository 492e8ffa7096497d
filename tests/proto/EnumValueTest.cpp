// A computed track rating outside the enumeration goes out as the same varint instead of aborting.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "WireBytes.h"
#include "locker.pb.h"
#include "proto/EnumValue.h"
#include "proto/SerializeMessage.h"
#include "upload.pb.h"

namespace wmb = wireless_mobiro_brisko;
using prototest::Hex;
using prototest::SerializedHex;
using prototest::ToHex;

namespace {

// One rating as the caller passes it, whether the enumeration declares it, and the bytes expected
// on the wire.
struct RatingCase {
    int value;
    bool declared;
    const char* expected;  // hex of a track with only the rating
};

// Names a parameterized case by its value in test output.
void PrintTo(const RatingCase& c, std::ostream* os) { *os << c.value; }

class TrackRatingTest : public ::testing::TestWithParam<RatingCase> {};

TEST_P(TrackRatingTest, GoesOutAsTheSameVarint) {
    const RatingCase& c = GetParam();
    wmb::Track track;
    // A declared value sets the field; for any other value has_rating stays false, yet the bytes
    // below show the number still goes out.
    SetTrackRating(track, c.value);
    EXPECT_EQ(track.has_rating(), c.declared);
    if (c.declared) {
        EXPECT_EQ(static_cast<int>(track.rating()), c.value);
    }
    EXPECT_EQ(SerializedHex(track), c.expected);

    // A reader of the schema sees the same number: in the field, or kept as an unknown field.
    wmb::Track parsed;
    // Parsing puts a declared value back in the field and keeps any other as an unknown field,
    // which is written back unchanged.
    ASSERT_TRUE(parsed.ParseFromString(Hex(c.expected)));
    EXPECT_EQ(parsed.has_rating(), c.declared);
    EXPECT_EQ(SerializedHex(parsed), c.expected);
}

// Each value is a record's rating plus one, so only 1 through 6 land on declared values.
INSTANTIATE_TEST_SUITE_P(RecordRatingPlusOne, TrackRatingTest,
                         ::testing::Values(RatingCase{1, true, "f8 01 01"},   // record 0: NOT_RATED
                                           RatingCase{6, true, "f8 01 06"},   // record 5: FIVE_STARS
                                           RatingCase{0, false, "f8 01 00"},  // record -1
                                           RatingCase{7, false, "f8 01 07"},  // record 6
                                           RatingCase{101, false, "f8 01 65"},
                                           RatingCase{-1, false, "f8 01 ff ff ff ff ff ff ff ff ff 01"}));

// Unknown fields are written after the known ones, so the rating comes last even though it was set
// between client_id and original_content_type.
TEST(TrackRating, OutOfRangeValueFollowsTheKnownFields) {
    wmb::Track track;
    track.set_client_id("h");
    SetTrackRating(track, 7);
    track.set_original_content_type(wmb::Track::MP3);
    EXPECT_EQ(SerializedHex(track), "12 01 68 e8 03 01 f8 01 07");
}

// Each call replaces the last: declared 3 drops the earlier unknown 7, and undeclared 9 clears the
// field and is the only rating written.
TEST(TrackRating, LastValueSetIsTheOneSent) {
    wmb::Track track;
    SetTrackRating(track, 7);
    SetTrackRating(track, 3);
    EXPECT_EQ(track.rating(), wmb::Track::TWO_STARS);
    EXPECT_EQ(SerializedHex(track), "f8 01 03");

    SetTrackRating(track, 9);
    EXPECT_FALSE(track.has_rating());
    EXPECT_EQ(SerializedHex(track), "f8 01 09");
}

// Setting the rating replaces only the rating; an unrelated unknown field parsed earlier stays
// ahead of it.
TEST(TrackRating, OtherUnknownFieldsStay) {
    wmb::Track track;
    ASSERT_TRUE(track.ParseFromString(Hex("98 01 07")));  // availability 7, kept as unknown
    SetTrackRating(track, 8);
    EXPECT_EQ(SerializedHex(track), "98 01 07 f8 01 08");
}

TEST(EnumValue, WorksForAnyGeneratedEnumField) {
    wmb::UpdateUploadStateRequest request;
    request.set_uploader_id("u");
    // The generic form takes the field number, the enum's validity check, the setter and the
    // clearer; 4 fails the check, so state is cleared and 4 goes out as an unknown varint after
    // uploader_id.
    SetEnumValue(request, wmb::UpdateUploadStateRequest::kStateFieldNumber, 4,
                 wmb::UpdateUploadStateRequest_UploadState_IsValid, &wmb::UpdateUploadStateRequest::set_state,
                 &wmb::UpdateUploadStateRequest::clear_state);
    EXPECT_FALSE(request.has_state());
    EXPECT_EQ(SerializedHex(request), "12 01 75 08 04");
}

}  // namespace
