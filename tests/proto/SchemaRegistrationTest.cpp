// The four schema files as the runtime registered them: names, imports, message order, the totals of
// messages, nested enumerations and fields, and the declaration orders that differ from the field
// numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "download.pb.h"
#include "locker.pb.h"
#include "uits.pb.h"
#include "upload.pb.h"

namespace wmb = wireless_mobiro_brisko;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

namespace {

// One schema file: its registered name, its only import and its top-level message names in
// declaration order.
struct FileCase {
    const char* name;
    const char* import;  // "" for none
    std::vector<std::string> messages;
};

// The imports form a chain, with upload importing locker and locker importing uits, while download
// stands alone.
const FileCase kFiles[] = {
    {"upload.proto",
     "locker.proto",
     {"UploadOperation",
      "ChallengeInfo",
      "SignedChallengeInfo",
      "TrackSample",
      "UploadSampleRequest",
      "UploadMetadataRequest",
      "UploadPlaylistRequest",
      "UploadPlaylistEntryRequest",
      "UpdateUploadStateRequest",
      "ClientStateRequest",
      "GetJobsRequest",
      "UpAuthRequest",
      "DeleteUploadRequestedRequest",
      "UploadMetadataInternalRequest",
      "UploadResponse",
      "ClientPolicy",
      "ClientStateResponse",
      "UploadMetadataResponse",
      "TrackSampleResponse",
      "UploadSampleResponse",
      "UploadPlaylistResponse",
      "UploadPlaylistEntryResponse",
      "PlaylistResponse",
      "PlaylistEntryResponse",
      "ResponseStatus",
      "GetJobsResponse",
      "TracksToUpload"}},
    {"locker.proto",
     "uits.proto",
     {"AudioRef",
      "ImageRef",
      "Track",
      "Tracks",
      "Playlist",
      "PlaylistEntry",
      "TrackSearchRestriction",
      "TrackSearchRestrictionSet",
      "TrackSortOrder",
      "GetTracksRequest",
      "GetTracksResponse",
      "GetPlaylistEntriesRequest",
      "GetPlaylistEntriesResponse",
      "PlaylistSortOrder",
      "GetPlaylistsRequest",
      "GetPlaylistsResponse",
      "LookupTrackRequest",
      "LookupPlaylistEntryRequest",
      "LookupPlaylistRequest",
      "BatchLookupRequest",
      "BatchLookupResponse",
      "MutateTrackRequest",
      "MutateResponse",
      "BatchMutateTracksRequest",
      "BatchMutateTracksResponse",
      "MutatePlaylistRequest",
      "BatchMutatePlaylistsRequest",
      "BatchMutatePlaylistsResponse",
      "MutatePlaylistEntryRequest",
      "BatchMutatePlaylistEntriesRequest",
      "BatchMutatePlaylistEntriesResponse",
      "MagicPlaylistSeed",
      "MagicPlaylistRequest",
      "MagicPlaylistResponse",
      "FlushLockerRequest",
      "FlushLockerResponse",
      "LockerNotification",
      "Album",
      "AlbumSortOrder",
      "GetAlbumsRequest",
      "GetAlbumsResponse",
      "Artist",
      "ArtistSortOrder",
      "GetArtistsRequest",
      "GetArtistsResponse",
      "MusicGenre",
      "GenreSortOrder",
      "GetGenresRequest",
      "GetGenresResponse",
      "GetDynamicPlaylistEntriesRequest",
      "GetDynamicPlaylistEntriesResponse",
      "GetAggregationsByTrackTypeRequest",
      "TrackTypeAggregate",
      "GetAggregationsByTrackTypeResponse",
      "GetAggregationsByAvailabilityStatusRequest",
      "AvailabilityStatusAggregate",
      "GetAggregationsByAvailabilityStatusResponse",
      "AddPromoTracksRequest",
      "AddPromoTracksResponse",
      "GetPlaylistAggregationsRequest",
      "PlaylistAggregate",
      "GetPlaylistAggregationsResponse",
      "RemoteControlCommandRequest",
      "RemoteControlCommandResponse"}},
    {"uits.proto",
     "",
     {"ProductId", "AssetId", "TransactionId", "MediaId", "UrlInfo", "CopyrightStatus", "Extra", "UitsMetadata",
      "UitsSignature", "Uits"}},
    {"download.proto", "", {"GetTracksToExportRequest", "DownloadTrackInfo", "GetTracksToExportResponse"}},
};

// Totals are summed over all four files and must match the figures that SchemaFieldsTest expects
// of its table.
TEST(SchemaRegistration, FilesRegisterUnderTheirNamesWithTheirMessagesInOrder) {
    int messages = 0, enums = 0, fields = 0;
    for (const FileCase& c : kFiles) {
        // Adds the file name to every failure raised during this pass of the loop.
        SCOPED_TRACE(c.name);
        const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(c.name);
        // ASSERT returns from the whole test, so an unregistered file also skips the files after
        // it.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->package(), "wireless_mobiro_brisko");
        // Proto2 is what allows required fields and keeps undeclared enumeration values as unknown
        // fields, which the parsing tests rely on.
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
        // Top-level enumerations, extensions and services must be absent, because the counts below
        // look only inside messages.
        EXPECT_EQ(file->enum_type_count(), 0);
        EXPECT_EQ(file->extension_count(), 0);
        EXPECT_EQ(file->service_count(), 0);
        // A non-empty import requires exactly one dependency with that name; an empty one requires
        // none.
        if (*c.import) {
            ASSERT_EQ(file->dependency_count(), 1);
            EXPECT_EQ(file->dependency(0)->name(), c.import);
        } else {
            EXPECT_EQ(file->dependency_count(), 0);
        }
        std::vector<std::string> names;
        for (int i = 0; i < file->message_type_count(); ++i) {
            const Descriptor* message = file->message_type(i);
            names.push_back(message->name());
            // A nested message would be neither walked nor counted, so none is allowed.
            EXPECT_EQ(message->nested_type_count(), 0) << message->name();
            enums += message->enum_type_count();
            fields += message->field_count();
        }
        // Comparing whole vectors checks both which messages exist and their declaration order.
        EXPECT_EQ(names, c.messages);
        messages += file->message_type_count();
    }
    EXPECT_EQ(messages, 104);
    EXPECT_EQ(enums, 50);
    EXPECT_EQ(fields, 406);
}

std::vector<int> DeclaredNumbers(const Descriptor* message) {
    std::vector<int> numbers;
    for (int i = 0; i < message->field_count(); ++i) {
        numbers.push_back(message->field(i)->number());
    }
    return numbers;
}

TEST(SchemaRegistration, DeclarationOrdersThatDifferFromTheNumbers) {
    // Pins where out-of-sequence numbers were declared, for example 46 between 7 and 8; moving a
    // declaration or renumbering a field breaks the match.
    EXPECT_EQ(DeclaredNumbers(wmb::Track::descriptor()),
              (std::vector<int>{1,  2,  3,  4,  5,  6,  7,  46, 8,  9,  10, 56, 57, 58, 11, 12, 13, 14, 15,
                                16, 44, 17, 18, 19, 20, 25, 26, 27, 28, 29, 30, 59, 31, 32, 33, 34, 43, 35,
                                40, 36, 37, 38, 39, 41, 42, 45, 47, 48, 49, 50, 51, 54, 55, 52, 53, 60, 61}));
    EXPECT_EQ(DeclaredNumbers(wmb::UploadResponse::descriptor()), (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 6, 11, 12}));
    EXPECT_EQ(DeclaredNumbers(wmb::GetDynamicPlaylistEntriesRequest::descriptor()), (std::vector<int>{1, 4, 2, 3, 5}));
}

TEST(SchemaRegistration, TypeNamesAreQualifiedByThePackage) {
    // The full name carries the package prefix, the same prefix that LocalName strips in
    // SchemaFieldsTest.
    EXPECT_EQ(wmb::UploadResponse().GetTypeName(), "wireless_mobiro_brisko.UploadResponse");
    EXPECT_EQ(wmb::Track::descriptor()->file()->name(), "locker.proto");
    // Comparing descriptor pointers shows that sample_format uses the enumeration nested in Track
    // from locker.proto itself, since the pool holds one descriptor for each type.
    EXPECT_EQ(wmb::TrackSample::descriptor()->FindFieldByName("sample_format")->enum_type(),
              wmb::Track_ContentType_descriptor());
}

}  // namespace
