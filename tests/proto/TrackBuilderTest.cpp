// The track builder, checked on the wire: each case builds a track from a record, serialises it and
// decodes the bytes field by field, so presence, values and the widening of unsigned values are all
// seen as the service sees them.
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "WireBytes.h"
#include "config/XFile.h"
#include "proto/SerializeMessage.h"
#include "proto/TrackBuilder.h"
#include "proto/UploadRequests.h"

namespace {

namespace wmb = wireless_mobiro_brisko;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using prototest::Hex;
using prototest::ToHex;

// A fully tagged MP3 record with a distinct value in every field the builder reads.
void FillRecord(XFile& file) {
    file.displayName = "file name.mp3";
    file.size = 5000000;
    file.dateCreated = 1300000000;
    file.dateModified = 1300000100;
    file.fileType = FILETYPE_MP3;
    file.SetMediaType();
    XMusic& music = file.Music();
    music.md5hash = "0123456789abcdef0123456789abcdef";
    music.name = "Title";
    music.artist = "Artist";
    music.composer = "Composer";
    music.album = "Album";
    music.albumartist = "Album Artist";
    music.year = 1999;
    music.comment = "Comment";
    music.tracknumber = 3;
    music.genre = "Genre";
    music.time = 215000;
    music.bpm = 120;
    music.playCount = 7;
    music.trackcount = 12;
    music.discnumber = 1;
    music.disccount = 2;
    music.rating = 3;
    music.dateAdded = 1300000200;
    music.datePlayed = 1300000300;
    music.bitrate = 320;
    music.pathHash = "path-hash";
    music.labelcode = "LC-1234";
}

// A decoded field: a varint, or the bytes of a length-delimited field.
struct Field {
    // isVarint tells a varint of zero apart from an empty length-delimited field, since both leave
    // varint at 0 and bytes empty.
    bool isVarint = false;
    uint64_t varint = 0;
    std::string bytes;
};

// Every field of the encoded track by number; a field that occurs twice fails the test.
std::map<int, Field> Decode(const wmb::Track& track) {
    // The track is serialised through the same SerializeMessage the code under test uses. The
    // bytes are then reparsed without the schema, so presence and raw values are seen exactly as
    // encoded.
    std::string body;
    EXPECT_TRUE(SerializeMessage(track, body));
    UnknownFieldSet fields;
    // UnknownFieldSet keeps every field by number and wire type. Fields carrying default values
    // therefore still show up if they were written.
    EXPECT_TRUE(fields.ParseFromString(body));
    std::map<int, Field> decoded;
    for (int i = 0; i < fields.field_count(); ++i) {
        const UnknownField& field = fields.field(i);
        Field value;
        if (field.type() == UnknownField::TYPE_VARINT) {
            value.isVarint = true;
            value.varint = field.varint();
        } else if (field.type() == UnknownField::TYPE_LENGTH_DELIMITED) {
            value.bytes = field.length_delimited();
        } else {
            // Fixed-width and group wire types are not expected anywhere in a Track.
            ADD_FAILURE() << "field " << field.number() << " has an unexpected wire type";
        }
        // emplace returns false when the number is already in the map, so a repeated or duplicated
        // field fails here instead of silently keeping its first value.
        EXPECT_TRUE(decoded.emplace(field.number(), value).second) << "field " << field.number() << " twice";
    }
    return decoded;
}

// The fields of the base record as the metadata upload sends them.
std::map<int, Field> BaseExpectation() {
    // Text and Number are defined only below this function, so local lambdas build the fields
    // here.
    auto text = [](const std::string& s) {
        Field f;
        f.bytes = s;
        return f;
    };
    auto number = [](uint64_t v) {
        Field f;
        f.isVarint = true;
        f.varint = v;
        return f;
    };
    // Keyed by field number. A number not listed, such as store id 33, must be absent for the base
    // record, since FillRecord sets no storeType.
    return {
        {2, text("0123456789abcdef0123456789abcdef")},
        {3, number(1300000000)},
        {4, number(1300000100)},
        {6, text("Title")},
        {7, text("Artist")},
        {8, text("Composer")},
        {9, text("Album")},
        {10, text("Album Artist")},
        {11, number(1999)},
        {12, text("Comment")},
        {13, number(3)},
        {14, text("Genre")},
        {15, number(215000)},
        {16, number(120)},
        {20, number(7)},
        {26, number(12)},
        {27, number(1)},
        {28, number(2)},
        {31, number(4)},  // rating 3 + 1 = THREE_STARS
        {32, number(5000000)},
        {37, number(1300000200)},
        {38, number(1300000300)},
        {44, number(320)},
        {53, text("path-hash")},
        {60, text("LC-1234")},
        {61, number(1)},  // MP3
    };
}

// Builds an expected length-delimited field.
Field Text(const std::string& s) {
    Field f;
    f.bytes = s;
    return f;
}

// Builds an expected varint field.
Field Number(uint64_t v) {
    Field f;
    f.isVarint = true;
    f.varint = v;
    return f;
}

// A negative int32 is sign-extended to 64 bits on the wire, so -1 takes ten bytes and decodes as
// 2^64-1.
constexpr uint64_t kMinusOneAsVarint = UINT64_MAX;  // a negative int32 on the wire

// One record variant: edit is applied after FillRecord, and purpose selects the builder. changed
// overrides entries of BaseExpectation and absent removes them. contentTypeAssertions is the
// number of captured "false" assertions the build must log.
struct TrackCase {
    const char* name;
    std::function<void(XFile&)> edit;
    TrackPurpose purpose;
    // Changes to the base expectation: a field with a value, or removed (nullopt-like: erase list).
    std::map<int, Field> changed;
    // Erased after changed has been applied, so a number listed in both ends up absent.
    std::vector<int> absent;
    size_t contentTypeAssertions;
};

// Test names carry the case name; print it in place of the bytes of the case.
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

const std::vector<TrackCase>& Cases() {
    // This is a function-local static because the cases hold std::function and maps. It is built
    // once, on the first call from ValuesIn.
    static const std::vector<TrackCase> cases = {
        {"FullMp3Record", [](XFile&) {}, TrackPurpose::MetadataUpload, {}, {}, 0},
        {"EmptyComposerIsPresentAndEmpty",
         [](XFile& f) { f.Music().composer.clear(); },
         TrackPurpose::MetadataUpload,
         {{8, Text("")}},
         {},
         0},
        {"EmptyTitleFallsBackToDisplayName",
         [](XFile& f) { f.Music().name.clear(); },
         TrackPurpose::MetadataUpload,
         {{6, Text("file name.mp3")}},
         {},
         0},
        {"RatingZeroIsNotRated",
         [](XFile& f) { f.Music().rating = 0; },
         TrackPurpose::MetadataUpload,
         {{31, Number(1)}},
         {},
         0},
        {"RatingFiveIsFiveStars",
         [](XFile& f) { f.Music().rating = 5; },
         TrackPurpose::MetadataUpload,
         {{31, Number(6)}},
         {},
         0},
        {"RatingSixIsSentUnchecked",
         [](XFile& f) { f.Music().rating = 6; },
         TrackPurpose::MetadataUpload,
         {{31, Number(7)}},
         {},
         0},
        {"RatingMinusTwoIsSentAsMinusOne",
         [](XFile& f) { f.Music().rating = -2; },
         TrackPurpose::MetadataUpload,
         {{31, Number(kMinusOneAsVarint)}},
         {},
         0},
        {"WavHasNoContentType", [](XFile& f) { f.fileType = FILETYPE_WAV; }, TrackPurpose::MetadataUpload, {}, {61}, 1},
        {"M4pHasNoContentType", [](XFile& f) { f.fileType = FILETYPE_M4P; }, TrackPurpose::MetadataUpload, {}, {61}, 1},
        {"FlacIsFlac",
         [](XFile& f) { f.fileType = FILETYPE_FLAC; },
         TrackPurpose::MetadataUpload,
         {{61, Number(4)}},
         {},
         0},
        {"AlacIsAlac",
         [](XFile& f) { f.fileType = FILETYPE_ALAC; },
         TrackPurpose::MetadataUpload,
         {{61, Number(7)}},
         {},
         0},
        {"OggIsOgg",
         [](XFile& f) { f.fileType = FILETYPE_OGGVORBIS; },
         TrackPurpose::MetadataUpload,
         {{61, Number(5)}},
         {},
         0},
        {"PurchasedFileCarriesStoreId",
         [](XFile& f) { f.Music().storeType = XFILE_STORE_PURCHASED_FILE; },
         TrackPurpose::MetadataUpload,
         {{33, Text("0123456789abcdef0123456789abcdef")}},
         {},
         0},
        {"PromoFileHasNoStoreId",
         [](XFile& f) { f.Music().storeType = XFILE_STORE_PROMO_FILE; },
         TrackPurpose::MetadataUpload,
         {},
         {},
         0},
        // An MP3 and a FLAC file have a content type on the metadata path; the sample still omits it.
        {"Mp3SampleOmitsStoreIdLabelAndContentType",
         [](XFile& f) { f.Music().storeType = XFILE_STORE_PURCHASED_FILE; },
         TrackPurpose::Sample,
         {},
         {60, 61},
         0},
        {"FlacSampleOmitsContentType",
         [](XFile& f) { f.fileType = FILETYPE_FLAC; },
         TrackPurpose::Sample,
         {},
         {60, 61},
         0},
        {"WavSampleLogsNoAssertion",
         [](XFile& f) { f.fileType = FILETYPE_WAV; },
         TrackPurpose::Sample,
         {},
         {60, 61},
         0},
        {"LargeUnsignedValuesStayPositive",
         [](XFile& f) {
             // 0xFFFFFFFF must come out as 4294967295, widened as unsigned, not as -1
             // sign-extended to ten bytes.
             f.dateCreated = 0xFFFFFFFFu;
             f.dateModified = 0x80000000u;
             f.size = 0xFFFFFFFFu;
             f.Music().time = 0xFFFFFFFFu;
             f.Music().dateAdded = 0xFFFFFFFFu;
             f.Music().datePlayed = 0x80000000u;
             // 0xFFFF fields likewise arrive as 65535, not as a negative number.
             f.Music().year = 0xFFFF;
             f.Music().tracknumber = 0xFFFF;
             f.Music().bitrate = 0xFFFF;
         },
         TrackPurpose::MetadataUpload,
         {{3, Number(4294967295u)},
          {4, Number(2147483648u)},
          {32, Number(4294967295u)},
          {15, Number(4294967295u)},
          {37, Number(4294967295u)},
          {38, Number(2147483648u)},
          {11, Number(65535)},
          {13, Number(65535)},
          {44, Number(65535)}},
         {},
         0},
        {"NegativePlayCountIsSentSigned",
         [](XFile& f) { f.Music().playCount = -1; },
         TrackPurpose::MetadataUpload,
         {{20, Number(kMinusOneAsVarint)}},
         {},
         0},
    };
    return cases;
}

class TrackBuilderTest : public ::testing::TestWithParam<TrackCase> {
protected:
    // A fresh capture per test, created before the test body runs, so AssertionCount only sees
    // lines logged by this case.
    testsupport::LogCapture log;
};

TEST_P(TrackBuilderTest, RecordBecomesTheseFields) {
    const TrackCase& c = GetParam();
    XFile file;
    FillRecord(file);
    c.edit(file);

    wmb::Track track;
    // The sample builder takes the challenge id in place of a purpose. Every other purpose goes
    // through FillTrack.
    if (c.purpose == TrackPurpose::Sample) {
        FillSampleTrack(track, file, "challenge-id");
    } else {
        FillTrack(track, file, c.purpose);
    }

    std::map<int, Field> expected = BaseExpectation();
    if (c.purpose == TrackPurpose::Sample) {
        // A sample's client id is the challenge id passed in, not the record's md5hash.
        expected[2] = Text("challenge-id");
        // Store id never appears in a sample, so the purchased-file sample case expects no field
        // 33.
        expected.erase(33);
    }
    for (const auto& [number, value] : c.changed) {
        expected[number] = value;
    }
    for (int number : c.absent) {
        expected.erase(number);
    }

    const std::map<int, Field> actual = Decode(track);
    // Comparing the sets of numbers first reports a missing or extra field once, as a set
    // difference.
    std::set<int> expectedNumbers, actualNumbers;
    for (const auto& entry : expected)
        expectedNumbers.insert(entry.first);
    for (const auto& entry : actual)
        actualNumbers.insert(entry.first);
    EXPECT_EQ(actualNumbers, expectedNumbers);
    for (const auto& [number, want] : expected) {
        auto found = actual.find(number);
        // A missing field was already reported by the set comparison above, so only fields that
        // are present get their values compared.
        if (found == actual.end())
            continue;
        EXPECT_EQ(found->second.isVarint, want.isVarint) << "field " << number;
        EXPECT_EQ(found->second.varint, want.varint) << "field " << number;
        EXPECT_EQ(found->second.bytes, want.bytes) << "field " << number;
    }
    // The count of captured assertion lines matching "false" must equal the case's expectation;
    // Dump shows the whole log on failure.
    EXPECT_EQ(log.AssertionCount("false"), c.contentTypeAssertions) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Records, TrackBuilderTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// The bytes themselves for the cases whose encoding the service depends on.
TEST(TrackBuilderBytes, EncodingsOfWidenedDatesEmptyTextsAndTheContentType) {
    XFile file;
    FillRecord(file);
    // Tag 18 is field 3 as a varint. 0xFFFFFFFF then takes the five bytes "ff ff ff ff 0f", and
    // tag 20 for field 4 follows directly.
    file.dateCreated = 0xFFFFFFFFu;
    // An empty composer gives tag 42 (field 8, length-delimited) with length 00, followed directly
    // by album's tag 4a.
    file.Music().composer.clear();
    wmb::Track track;
    FillTrack(track, file, TrackPurpose::MetadataUpload);
    std::string body;
    ASSERT_TRUE(SerializeMessage(track, body));
    const std::string hex = ToHex(body);
    EXPECT_NE(hex.find("18 ff ff ff ff 0f 20"), std::string::npos) << hex;  // 5 bytes, not 10
    EXPECT_NE(hex.find(" 42 00 4a"), std::string::npos) << hex;             // composer, present and empty
    // Field 61's varint tag is 61 << 3 = 488, which encodes as "e8 03"; value 01 is MP3. Being the
    // highest number present, it ends the body.
    EXPECT_EQ(hex.substr(hex.size() - 8), "e8 03 01") << hex;               // field 61, two-byte tag
}

TEST(TrackBuilderContentTypes, OnlySixFileTypesHaveOne) {
    const std::map<XFileType, wmb::Track_ContentType> mapped = {
        {FILETYPE_ALAC, wmb::Track::ALAC}, {FILETYPE_FLAC, wmb::Track::FLAC},     {FILETYPE_M4A, wmb::Track::M4A},
        {FILETYPE_MP3, wmb::Track::MP3},   {FILETYPE_OGGVORBIS, wmb::Track::OGG}, {FILETYPE_WMA, wmb::Track::WMA},
    };
    for (XFileType type : {FILETYPE_INVALID, FILETYPE_UNKNOWN, FILETYPE_FOLDER, FILETYPE_PCM, FILETYPE_ALAC,
                           FILETYPE_FLAC, FILETYPE_M4A, FILETYPE_M4B, FILETYPE_M4P, FILETYPE_MP3, FILETYPE_OGGVORBIS,
                           FILETYPE_WAV, FILETYPE_WMA, FILETYPE_JPEG, FILETYPE_AVI}) {
        // AAC is preset as a marker: for the types without a mapping, OriginalContentTypeOf must
        // return false and leave the output unchanged.
        wmb::Track_ContentType contentType = wmb::Track::AAC;
        const bool has = OriginalContentTypeOf(type, &contentType);
        auto it = mapped.find(type);
        // The list covers mapped and unmapped types, so both the returned flag and the written
        // value are checked for each.
        EXPECT_EQ(has, it != mapped.end()) << type;
        EXPECT_EQ(contentType, it != mapped.end() ? it->second : wmb::Track::AAC) << type;
    }
}

TEST(TrackBuilderMetadataRequest, EachFileAddsOneTrackInOrder) {
    XFile first, second;
    FillRecord(first);
    FillRecord(second);
    // A distinct client id for the second record shows the tracks keep the order of the
    // AddMetadataTrack calls.
    second.Music().md5hash = "second";
    wmb::UploadMetadataRequest request;
    AddMetadataTrack(request, first);
    AddMetadataTrack(request, second);
    // The uploader id goes on the request itself, after the tracks are added, and not into each
    // track.
    FinishMetadataRequest(request, "m1");
    ASSERT_EQ(request.track_size(), 2);
    EXPECT_EQ(request.track(0).client_id(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(request.track(1).client_id(), "second");
    // The second track still carries its label owner code, so per-track fields survive being added
    // to the request.
    EXPECT_TRUE(request.track(1).has_label_owner_code());
    EXPECT_FALSE(request.track(1).has_uploader_id());
    EXPECT_EQ(request.uploader_id(), "m1");
    // The finished request must have every required field set.
    EXPECT_TRUE(request.IsInitialized());
}

}  // namespace
