// The library-service and purchase-provenance messages that the program carries in its schema but
// never sends, the track, playlist-entry and playlist queries included: each builds, reads its declared
// defaults when empty, names its missing required fields (also deep in the tree), and round-trips once
// complete.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "locker.pb.h"
#include "proto/SerializeMessage.h"
#include "uits.pb.h"

namespace wmb = wireless_mobiro_brisko;
using google::protobuf::Message;

namespace {

// Sets both store and ref; the rows that clear either one show that each is required.
void CompleteAudioRef(wmb::AudioRef* audio) {
    audio->set_store(wmb::AudioRef::DEPOZA);
    audio->set_ref("r");
}

// A track with a complete audio reference, so a test can later make it incomplete.
void FillTrack(wmb::Track* track) {
    track->set_id("t");
    track->set_title("Title");
    // The reference goes in at index 0, which BreakTrack and every expected missing path rely on.
    CompleteAudioRef(track->add_audio_ref());
}

// Needs a track filled by FillTrack, since index 0 must exist; clearing ref makes the missing path
// end in audio_ref[0].ref.
void BreakTrack(wmb::Track* track) { track->mutable_audio_ref(0)->clear_ref(); }

// A complete playlist entry; BreakTrack on its track gives a path ending in
// track.audio_ref[0].ref.
void FillEntry(wmb::PlaylistEntry* entry) {
    entry->set_id("e");
    entry->set_playlist_id("p");
    FillTrack(entry->mutable_track());
}

// Sets every field the UitsMetadata row lists as missing when empty, completes each nested part
// with the fields its own row requires, and adds two extras so breakDeep can target the second.
void FillUits(wmb::UitsMetadata* uits) {
    uits->set_nonce("n");
    uits->set_distributor_id("d");
    uits->set_transaction_date("2011-11-16");
    uits->mutable_product_id()->set_type(wmb::ProductId::UPC);
    uits->mutable_product_id()->set_id("p");
    uits->mutable_asset_id()->set_type(wmb::AssetId::ISRC);
    uits->mutable_asset_id()->set_id("a");
    uits->mutable_transaction_id()->set_version("1");
    uits->mutable_transaction_id()->set_id("x");
    uits->mutable_media_id()->set_algorithm_type(wmb::MediaId::SHA256);
    uits->mutable_media_id()->set_hash("h");
    uits->mutable_url_info()->set_type(wmb::UrlInfo::WPUB);
    uits->mutable_url_info()->set_url("u");
    uits->mutable_copyright_status()->set_type(wmb::CopyrightStatus::OTHER);
    wmb::Extra* first = uits->add_extra();
    first->set_type("k1");
    first->set_value("v1");
    wmb::Extra* second = uits->add_extra();
    second->set_type("k2");
    second->set_value("v2");
}

// One row per message type, all run through the single parameterized test below; Row builds them
// so typed lambdas can work through the base Message interface.
struct NeverSentCase {
    const char* name;
    // Builds a fresh empty message of the row's type; the test calls it three times, for the
    // empty, filled and parsed copies.
    std::function<std::unique_ptr<Message>()> make;
    const char* missingWhenEmpty;                  // "" when an empty message is complete
    std::function<void(const Message&)> defaults;  // reads of an empty message
    std::function<void(Message&)> fill;            // makes a complete message
    std::function<void(Message&)> breakDeep;       // then makes a nested part incomplete, or null
    // Expected InitializationErrorString once breakDeep has run: a dotted path with repeated-field
    // indexes, such as track[0].audio_ref[0].ref; unused when breakDeep is null.
    const char* missingDeep;
};

// Wraps typed callbacks as Message callbacks; each static_cast to M holds because the wrapper only
// ever gets a message made by this row's make. defaults and breakDeep stay null when not given,
// and the test then skips them, while fill is always wrapped and called.
template <class M>
NeverSentCase Row(const char* name, const char* missingWhenEmpty, std::function<void(const M&)> defaults,
                  std::function<void(M&)> fill, std::function<void(M&)> breakDeep = nullptr,
                  const char* missingDeep = "") {
    NeverSentCase c{name,       [] { return std::make_unique<M>(); }, missingWhenEmpty, nullptr, nullptr, nullptr,
                    missingDeep};
    if (defaults) {
        c.defaults = [defaults](const Message& m) { defaults(static_cast<const M&>(m)); };
    }
    c.fill = [fill](Message& m) { fill(static_cast<M&>(m)); };
    if (breakDeep) {
        c.breakDeep = [breakDeep](Message& m) { breakDeep(static_cast<M&>(m)); };
    }
    return c;
}

// Sets the three fields the TrackSearchRestriction row lists as required, so every restriction
// added through it is complete.
void FillRestriction(wmb::TrackSearchRestriction* restriction) {
    restriction->set_attribute(wmb::TrackSearchRestriction::ARTIST);
    restriction->set_value("x");
    restriction->set_comparison_type(wmb::TrackSearchRestriction::EQUAL);
}

// Each row's name must equal the message's type name after the package, as the test checks, and it
// also becomes the test name.
const NeverSentCase kCases[] = {
    // Track, playlist-entry and playlist queries.
    Row<wmb::TrackSearchRestriction>(
        "TrackSearchRestriction", "attribute, value, comparison_type",
        [](const auto& m) {
            // The empty restriction already reads TITLE and EQUAL, yet the row still lists
            // attribute and comparison_type as missing: a declared default is only a read, not a
            // present field.
            EXPECT_EQ(m.attribute(), wmb::TrackSearchRestriction::TITLE);
            EXPECT_EQ(m.comparison_type(), wmb::TrackSearchRestriction::EQUAL);
        },
        [](auto& m) { FillRestriction(&m); }),
    Row<wmb::TrackSearchRestrictionSet>(
        "TrackSearchRestrictionSet", "",
        [](const auto& m) { EXPECT_EQ(m.type(), wmb::TrackSearchRestrictionSet::AND); },
        [](auto& m) {
            // Puts one restriction at the top and another two sets down, at
            // sub_set[0].sub_set[0].restriction[0], the one breakDeep breaks.
            m.set_type(wmb::TrackSearchRestrictionSet::OR);
            FillRestriction(m.add_restriction());
            wmb::TrackSearchRestrictionSet* inner = m.add_sub_set();
            FillRestriction(inner->add_sub_set()->add_restriction());
        },
        // Completeness reaches any depth of nested sets.
        [](auto& m) { m.mutable_sub_set(0)->mutable_sub_set(0)->mutable_restriction(0)->clear_value(); },
        "sub_set[0].sub_set[0].restriction[0].value"),
    Row<wmb::TrackSortOrder>(
        "TrackSortOrder", "",
        [](const auto& m) {
            // This sort order reads its declared defaults, and an empty one has no required
            // fields.
            EXPECT_EQ(m.attribute(), wmb::TrackSortOrder::LAST_MODIFIED_TIME);
            EXPECT_TRUE(m.descending());
        },
        [](auto& m) {
            m.set_attribute(wmb::TrackSortOrder::CREATION_TIME);
            m.set_descending(false);
        }),
    Row<wmb::GetTracksRequest>(
        "GetTracksRequest", "nivo_id",
        [](const auto& m) {
            EXPECT_EQ(m.track_projection(), wmb::GetTracksRequest::FULL);
            EXPECT_FALSE(m.has_restriction_set());
            // An unset message field reads the shared default instance, compared here by address,
            // and has_restriction_set stays false.
            EXPECT_EQ(&m.restriction_set(), &wmb::TrackSearchRestrictionSet::default_instance());
        },
        [](auto& m) {
            // Every field is set, repeated ones included, so the round trip covers each of them.
            m.set_nivo_id(1);
            m.set_updated_min(1000);
            m.set_include_deleted(true);
            m.set_max_results(250);
            m.set_continuation_token("k");
            FillRestriction(m.add_search_restriction());
            m.add_sort_order()->set_attribute(wmb::TrackSortOrder::ARTIST);
            // The restriction set gets one complete restriction; breakDeep clears its
            // comparison_type.
            FillRestriction(m.mutable_restriction_set()->add_restriction());
            m.set_track_projection(wmb::GetTracksRequest::FRONTEND_VIEW);
        },
        [](auto& m) { m.mutable_restriction_set()->mutable_restriction(0)->clear_comparison_type(); },
        "restriction_set.restriction[0].comparison_type"),
    Row<wmb::GetTracksResponse>(
        "GetTracksResponse", "response_code",
        [](const auto& m) { EXPECT_EQ(m.response_code(), wmb::GetTracksResponse::OK); },
        [](auto& m) {
            // A non-default code and one complete track, which breakDeep later breaks through
            // track[0].
            m.set_response_code(wmb::GetTracksResponse::NOT_MODIFIED);
            FillTrack(m.add_track());
            m.set_estimated_total_results(1);
            m.set_continuation_token("k");
        },
        // A track whose audio reference lacks its ref makes the whole page incomplete.
        [](auto& m) { BreakTrack(m.mutable_track(0)); }, "track[0].audio_ref[0].ref"),
    Row<wmb::GetPlaylistEntriesRequest>(
        "GetPlaylistEntriesRequest", "nivo_id",
        [](const auto& m) {
            // The two booleans default differently: full metadata off, available tracks only on.
            EXPECT_FALSE(m.include_all_track_metadata());
            EXPECT_TRUE(m.only_show_available_tracks());
        },
        [](auto& m) {
            // Both booleans are flipped from their defaults, so the round trip shows each is kept.
            m.set_nivo_id(1);
            m.set_playlist_id_filter("p");
            m.set_include_all_track_metadata(true);
            m.set_only_show_available_tracks(false);
        }),
    Row<wmb::GetPlaylistEntriesResponse>(
        "GetPlaylistEntriesResponse", "response_code",
        [](const auto& m) { EXPECT_EQ(m.response_code(), wmb::GetPlaylistEntriesResponse::OK); },
        [](auto& m) {
            m.set_response_code(wmb::GetPlaylistEntriesResponse::GONE);
            FillEntry(m.add_playlist_entry());
        },
        [](auto& m) { BreakTrack(m.mutable_playlist_entry(0)->mutable_track()); },
        "playlist_entry[0].track.audio_ref[0].ref"),
    Row<wmb::PlaylistSortOrder>(
        "PlaylistSortOrder", "",
        [](const auto& m) {
            // Unlike TrackSortOrder, this sort order defaults to ascending.
            EXPECT_EQ(m.attribute(), wmb::PlaylistSortOrder::LAST_MODIFIED_TIME);
            EXPECT_FALSE(m.descending());
        },
        [](auto& m) {
            m.set_attribute(wmb::PlaylistSortOrder::RECENT_TIMESTAMP);
            m.set_descending(true);
        }),
    Row<wmb::GetPlaylistsRequest>(
        "GetPlaylistsRequest", "nivo_id",
        [](const auto& m) { EXPECT_EQ(&m.sort_order(), &wmb::PlaylistSortOrder::default_instance()); },
        [](auto& m) {
            // Setting an attribute through mutable_sort_order makes the nested message present.
            m.set_nivo_id(1);
            m.mutable_sort_order()->set_attribute(wmb::PlaylistSortOrder::TITLE);
        }),
    // Playlists with nothing set: the page is complete once response_code is present.
    Row<wmb::GetPlaylistsResponse>(
        "GetPlaylistsResponse", "response_code",
        [](const auto& m) { EXPECT_EQ(m.response_code(), wmb::GetPlaylistsResponse::OK); },
        [](auto& m) {
            // The two playlists have nothing set, yet each is written as an empty nested message,
            // so the body is not empty and parses back to two playlists.
            m.add_playlist();
            m.add_playlist();
            m.set_response_code(wmb::GetPlaylistsResponse::OK);
        }),

    // Lookup and mutation.
    Row<wmb::LookupTrackRequest>("LookupTrackRequest", "", nullptr,
                                 [](auto& m) {
                                     // The lookup requests list nothing missing when empty and
                                     // check no defaults, so only the fill and round trip apply to
                                     // them.
                                     m.set_id("i");
                                     m.set_client_id("c");
                                 }),
    Row<wmb::LookupPlaylistEntryRequest>("LookupPlaylistEntryRequest", "", nullptr,
                                         [](auto& m) {
                                             m.set_id("i");
                                             m.set_client_id("c");
                                         }),
    Row<wmb::LookupPlaylistRequest>("LookupPlaylistRequest", "", nullptr, [](auto& m) { m.set_client_id("c"); }),
    Row<wmb::BatchLookupRequest>(
        "BatchLookupRequest", "nivo_id",
        [](const auto& m) {
            // metadata_type reads TRACK on an empty request.
            EXPECT_EQ(m.metadata_type(), wmb::BatchLookupRequest::TRACK);
            EXPECT_FALSE(m.include_deleted());
        },
        [](auto& m) {
            m.set_nivo_id(1);
            // A track or entry with only an id is complete: in these rows required fields come in
            // only with an audio reference.
            m.add_track()->set_id("t");
            m.add_playlist()->set_id("p");
            m.set_metadata_type(wmb::BatchLookupRequest::PLAYLIST_ENTRY);
            m.add_playlist_entry()->set_client_id("e");
            m.set_include_deleted(true);
        }),
    Row<wmb::BatchLookupResponse>(
        "BatchLookupResponse", "", nullptr,
        [](auto& m) {
            m.add_playlist();  // a playlist is complete with nothing set
            FillTrack(m.add_track());
            FillEntry(m.add_playlist_entry());
        },
        [](auto& m) { BreakTrack(m.mutable_playlist_entry(0)->mutable_track()); },
        "playlist_entry[0].track.audio_ref[0].ref"),
    Row<wmb::MutateTrackRequest>(
        "MutateTrackRequest", "",
        [](const auto& m) {
            // The empty request reads update_last_modified as true and create_track as a default
            // track with no audio references.
            EXPECT_TRUE(m.update_last_modified());
            EXPECT_FALSE(m.partial_update());
            EXPECT_FALSE(m.has_create_track());
            EXPECT_EQ(m.create_track().audio_ref_size(), 0);
        },
        [](auto& m) {
            // All four operations sit in one request; breakDeep later reaches update_track's first
            // audio reference, so update_track must still hold what FillTrack put there, and
            // clearing its store ends the path in store rather than ref.
            m.mutable_create_track()->set_title("new");
            FillTrack(m.mutable_update_track());
            m.set_delete_track("d");
            m.set_partial_update(true);
            m.set_update_last_modified(false);
            m.set_undelete_track("u");
        },
        [](auto& m) { m.mutable_update_track()->mutable_audio_ref(0)->clear_store(); },
        "update_track.audio_ref[0].store"),
    Row<wmb::MutateResponse>(
        "MutateResponse", "",
        [](const auto& m) {
            // Defaults on an empty response: OK and PENDING.
            EXPECT_EQ(m.response_code(), wmb::MutateResponse::OK);
            EXPECT_EQ(m.availability_status(), wmb::MutateResponse::PENDING);
        },
        [](auto& m) {
            // Every field gets a non-default value, with two child ids, so the repeated field is
            // covered too.
            m.set_response_code(wmb::MutateResponse::METADATA_TOO_LARGE);
            m.set_id("i");
            m.add_child_id("c1");
            m.add_child_id("c2");
            m.set_client_id("c");
            m.set_availability_status(wmb::MutateResponse::UPLOAD_PERMANENTLY_FAILED);
            m.set_error_message("too large");
        }),
    Row<wmb::BatchMutateTracksRequest>(
        "BatchMutateTracksRequest", "nivo_id",
        [](const auto& m) {
            // This batch notifies fine-grained updates by default; the playlist and entry batches
            // below default to not.
            EXPECT_TRUE(m.send_notification());
            EXPECT_FALSE(m.detect_timestamp_conflict());
            EXPECT_TRUE(m.notify_fine_grained_updates());
        },
        [](auto& m) {
            // One mutation whose create_track is complete; breakDeep breaks it through
            // track_mutation[0].
            m.set_nivo_id(1);
            FillTrack(m.add_track_mutation()->mutable_create_track());
            m.set_send_notification(false);
        },
        [](auto& m) { BreakTrack(m.mutable_track_mutation(0)->mutable_create_track()); },
        "track_mutation[0].create_track.audio_ref[0].ref"),
    Row<wmb::BatchMutateTracksResponse>("BatchMutateTracksResponse", "", nullptr,
                                        [](auto& m) {
                                            // Response codes are repeated, one per mutation.
                                            m.add_response_code(wmb::BatchMutateTracksResponse::CONFLICT);
                                            m.add_mutate_response()->set_id("i");
                                        }),
    Row<wmb::MutatePlaylistRequest>(
        "MutatePlaylistRequest", "", [](const auto& m) { EXPECT_TRUE(m.update_last_modified()); },
        [](auto& m) {
            m.mutable_create_playlist()->set_name("p");
            // mutable_update_playlist with nothing set still makes the nested message present, so
            // it is written as an empty one.
            m.mutable_update_playlist();
            m.set_delete_playlist("d");
            m.set_partial_update(false);
            FillEntry(m.add_playlist_entry());
            m.set_undelete_playlist("u");
        },
        [](auto& m) { BreakTrack(m.mutable_playlist_entry(0)->mutable_track()); },
        "playlist_entry[0].track.audio_ref[0].ref"),
    Row<wmb::BatchMutatePlaylistsRequest>(
        "BatchMutatePlaylistsRequest", "nivo_id",
        [](const auto& m) {
            // Same send and conflict defaults as the track batch, but fine-grained updates default
            // to off.
            EXPECT_TRUE(m.send_notification());
            EXPECT_FALSE(m.detect_timestamp_conflict());
            EXPECT_FALSE(m.notify_fine_grained_updates());
        },
        [](auto& m) {
            m.set_nivo_id(1);
            // The entry sits inside the first playlist mutation, so its broken path starts at
            // playlist_mutation[0].
            FillEntry(m.add_playlist_mutation()->add_playlist_entry());
        },
        [](auto& m) { BreakTrack(m.mutable_playlist_mutation(0)->mutable_playlist_entry(0)->mutable_track()); },
        "playlist_mutation[0].playlist_entry[0].track.audio_ref[0].ref"),
    Row<wmb::BatchMutatePlaylistsResponse>("BatchMutatePlaylistsResponse", "", nullptr,
                                           [](auto& m) {
                                               m.add_response_code(wmb::BatchMutatePlaylistsResponse::OK);
                                               // An empty string still marks error_message present,
                                               // so it is written and kept.
                                               m.add_mutate_response()->set_error_message("");
                                           }),
    Row<wmb::MutatePlaylistEntryRequest>(
        "MutatePlaylistEntryRequest", "", [](const auto& m) { EXPECT_TRUE(m.update_last_modified()); },
        [](auto& m) {
            FillEntry(m.mutable_create_playlist_entry());
            // An entry with only string_position is complete, having no track with an audio
            // reference.
            m.mutable_update_playlist_entry()->set_string_position("a");
            // Create and delete entries are both complete; breakDeep breaks only the delete one,
            // giving a path through delete_playlist_entry.
            FillEntry(m.mutable_delete_playlist_entry());
            m.set_undelete_playlist_entry("u");
        },
        [](auto& m) { BreakTrack(m.mutable_delete_playlist_entry()->mutable_track()); },
        "delete_playlist_entry.track.audio_ref[0].ref"),
    Row<wmb::BatchMutatePlaylistEntriesRequest>(
        "BatchMutatePlaylistEntriesRequest", "nivo_id",
        [](const auto& m) {
            // The entry batch shares the playlist batch's three defaults.
            EXPECT_TRUE(m.send_notification());
            EXPECT_FALSE(m.detect_timestamp_conflict());
            EXPECT_FALSE(m.notify_fine_grained_updates());
        },
        [](auto& m) {
            m.set_nivo_id(1);
            FillEntry(m.add_playlist_entry_mutation()->mutable_create_playlist_entry());
            // Turned on against its default so the round trip shows the flag is kept.
            m.set_notify_fine_grained_updates(true);
        },
        [](auto& m) {
            BreakTrack(m.mutable_playlist_entry_mutation(0)->mutable_create_playlist_entry()->mutable_track());
        },
        "playlist_entry_mutation[0].create_playlist_entry.track.audio_ref[0].ref"),
    Row<wmb::BatchMutatePlaylistEntriesResponse>(
        "BatchMutatePlaylistEntriesResponse", "", nullptr,
        [](auto& m) { m.add_response_code(wmb::BatchMutatePlaylistEntriesResponse::CONFLICT); }),

    // Magic playlists, flush and notification.
    Row<wmb::MagicPlaylistSeed>(
        "MagicPlaylistSeed", "seed_type, seed",
        [](const auto& m) { EXPECT_EQ(m.seed_type(), wmb::MagicPlaylistSeed::TRACK); },
        [](auto& m) {
            // Setting the default value explicitly is what makes seed_type present.
            m.set_seed_type(wmb::MagicPlaylistSeed::TRACK);
            m.set_seed("s");
        }),
    Row<wmb::MagicPlaylistRequest>(
        "MagicPlaylistRequest", "nivo_id", [](const auto& m) { EXPECT_FALSE(m.include_all_track_metadata()); },
        [](auto& m) {
            m.set_nivo_id(1);
            m.set_playlist_name("mix");
            wmb::MagicPlaylistSeed* seed = m.add_seed();
            // Each seed needs both fields; breakDeep clears seed[0].seed.
            seed->set_seed_type(wmb::MagicPlaylistSeed::OPAQUE_SEED);
            seed->set_seed("s");
            m.set_num_recommendations(25);
            m.set_model_name("m");
        },
        [](auto& m) { m.mutable_seed(0)->clear_seed(); }, "seed[0].seed"),
    Row<wmb::MagicPlaylistResponse>(
        "MagicPlaylistResponse", "", [](const auto& m) { EXPECT_FALSE(m.playlist().has_name()); },
        [](auto& m) {
            // A playlist with only its type set is complete.
            m.mutable_playlist()->set_playlist_type(wmb::Playlist::MAGIC);
            FillEntry(m.add_playlist_entry());
        },
        [](auto& m) { BreakTrack(m.mutable_playlist_entry(0)->mutable_track()); },
        "playlist_entry[0].track.audio_ref[0].ref"),
    Row<wmb::FlushLockerRequest>(
        "FlushLockerRequest", "",
        [](const auto& m) {
            // Four flags default on and reset_subscription_type defaults off.
            EXPECT_TRUE(m.remove_audio_binaries());
            EXPECT_TRUE(m.remove_image_binaries());
            EXPECT_TRUE(m.send_notification());
            EXPECT_FALSE(m.reset_subscription_type());
            EXPECT_TRUE(m.notify_fine_grained_updates());
        },
        [](auto& m) {
            // This request lists nothing missing when empty, unlike the other requests that carry
            // nivo_id.
            m.set_nivo_id(1);
            m.set_nivo_cookie("c");
            m.set_remove_image_binaries(false);
            m.set_notify_fine_grained_updates(false);
        }),
    Row<wmb::FlushLockerResponse>("FlushLockerResponse", "", nullptr,
                                  [](auto& m) {
                                      m.set_tracks_removed(10);
                                      // A zero count is still present and written, so it survives
                                      // the round trip.
                                      m.set_entries_removed(0);
                                      m.set_playlists_removed(2);
                                      m.set_success_reset_subscription_type(true);
                                  }),
    Row<wmb::LockerNotification>("LockerNotification", "nivo_id", nullptr,
                                 [](auto& m) {
                                     m.set_nivo_id(1);
                                     // The payload holds every byte value from 0 to 255, so the
                                     // round trip shows the bytes field keeps zero and high bytes
                                     // unchanged.
                                     std::string payload;
                                     for (int b = 0; b < 256; ++b) {
                                         payload.push_back(static_cast<char>(b));
                                     }
                                     m.set_payload(payload);
                                 }),

    // Albums, artists, genres and dynamic playlists.
    Row<wmb::Album>(
        "Album", "", [](const auto& m) { EXPECT_EQ(m.album_art().store(), wmb::ImageRef::PELMORA); },
        [](auto& m) {
            m.set_name("a");
            // Setting only the art's url makes the art present and complete.
            m.mutable_album_art()->set_url("u");
            m.set_track_count(12);
            m.set_is_compilation(true);
            m.set_artist("x");
        }),
    Row<wmb::AlbumSortOrder>(
        "AlbumSortOrder", "",
        [](const auto& m) {
            EXPECT_EQ(m.attribute(), wmb::AlbumSortOrder::LAST_PLAYED_TIME);
            EXPECT_FALSE(m.descending());
        },
        [](auto& m) { m.set_attribute(wmb::AlbumSortOrder::CREATION_TIME); }),
    Row<wmb::GetAlbumsRequest>("GetAlbumsRequest", "nivo_id", nullptr,
                               [](auto& m) {
                                   m.set_nivo_id(1);
                                   // A sort order with only descending set is enough to make it
                                   // present.
                                   m.mutable_sort_order()->set_descending(true);
                                   m.set_max_results(5);
                               }),
    Row<wmb::GetAlbumsResponse>("GetAlbumsResponse", "", nullptr, [](auto& m) { m.add_album()->set_name("a"); }),
    Row<wmb::Artist>("Artist", "", nullptr,
                     [](auto& m) {
                         m.set_name("x");
                         m.set_total_track_count(3);
                         m.add_album()->set_name("a");
                     }),
    Row<wmb::ArtistSortOrder>(
        "ArtistSortOrder", "", [](const auto& m) { EXPECT_FALSE(m.descending()); },
        [](auto& m) { m.set_descending(true); }),
    Row<wmb::GetArtistsRequest>("GetArtistsRequest", "nivo_id", nullptr,
                                [](auto& m) {
                                    m.set_nivo_id(1);
                                    // mutable_sort_order with nothing set makes the sort order
                                    // present, so it is still written.
                                    m.mutable_sort_order();
                                }),
    Row<wmb::GetArtistsResponse>("GetArtistsResponse", "", nullptr,
                                 [](auto& m) { m.add_artist()->add_album()->set_name("a"); }),
    Row<wmb::MusicGenre>("MusicGenre", "", nullptr,
                         [](auto& m) {
                             m.set_name("g");
                             // An empty album inside a genre is complete.
                             m.add_album();
                         }),
    Row<wmb::GenreSortOrder>(
        "GenreSortOrder", "", [](const auto& m) { EXPECT_FALSE(m.descending()); },
        [](auto& m) { m.set_descending(false); }),
    Row<wmb::GetGenresRequest>("GetGenresRequest", "nivo_id", nullptr,
                               [](auto& m) {
                                   m.set_nivo_id(1);
                                   // A zero max_results is present too and reads back as 0.
                                   m.set_max_results(0);
                               }),
    Row<wmb::GetGenresResponse>("GetGenresResponse", "", nullptr, [](auto& m) { m.add_genre()->set_name("g"); }),
    Row<wmb::GetDynamicPlaylistEntriesRequest>(
        "GetDynamicPlaylistEntriesRequest", "nivo_id, playlist_entries_type",
        [](const auto& m) {
            // Two fields are required here; the type reads PURCHASED while still missing.
            EXPECT_EQ(m.playlist_entries_type(), wmb::GetDynamicPlaylistEntriesRequest::PURCHASED);
            EXPECT_FALSE(m.include_all_track_metadata());
        },
        [](auto& m) {
            m.set_nivo_id(1);
            m.set_max_results(10);
            m.set_continuation_token("k");
            m.set_playlist_entries_type(wmb::GetDynamicPlaylistEntriesRequest::PROMOTED_AND_PURCHASED);
        }),
    Row<wmb::GetDynamicPlaylistEntriesResponse>(
        "GetDynamicPlaylistEntriesResponse", "response_code",
        [](const auto& m) {
            EXPECT_EQ(m.response_code(), wmb::GetDynamicPlaylistEntriesResponse::OK);
            // The response carries its own playlist_entries_type, also reading PURCHASED when
            // empty.
            EXPECT_EQ(m.playlist_entries_type(), wmb::GetDynamicPlaylistEntriesResponse::PURCHASED);
        },
        [](auto& m) {
            m.set_response_code(wmb::GetDynamicPlaylistEntriesResponse::NOT_OK);
            FillEntry(m.add_playlist_entry());
            m.set_playlist_entries_type(wmb::GetDynamicPlaylistEntriesResponse::UNKNOWN);
        },
        [](auto& m) { BreakTrack(m.mutable_playlist_entry(0)->mutable_track()); },
        "playlist_entry[0].track.audio_ref[0].ref"),

    // Aggregations, promotions and remote control.
    Row<wmb::GetAggregationsByTrackTypeRequest>("GetAggregationsByTrackTypeRequest", "nivo_id", nullptr,
                                                [](auto& m) { m.set_nivo_id(1); }),
    Row<wmb::TrackTypeAggregate>(
        "TrackTypeAggregate", "",
        [](const auto& m) { EXPECT_EQ(m.track_type_value(), wmb::TrackTypeAggregate::MATCHED_TRACK); },
        [](auto& m) {
            // Both fields move off their defaults, the type to PROMO_TRACK and the count to 4.
            m.set_track_type_value(wmb::TrackTypeAggregate::PROMO_TRACK);
            m.set_count(4);
        }),
    Row<wmb::GetAggregationsByTrackTypeResponse>("GetAggregationsByTrackTypeResponse", "", nullptr,
                                                 [](auto& m) { m.add_track_type_aggregate()->set_count(1); }),
    Row<wmb::GetAggregationsByAvailabilityStatusRequest>("GetAggregationsByAvailabilityStatusRequest", "nivo_id",
                                                         nullptr, [](auto& m) { m.set_nivo_id(1); }),
    Row<wmb::AvailabilityStatusAggregate>(
        "AvailabilityStatusAggregate", "",
        [](const auto& m) { EXPECT_EQ(m.availability_status(), wmb::AvailabilityStatusAggregate::PENDING); },
        [](auto& m) { m.set_availability_status(wmb::AvailabilityStatusAggregate::AVAILABLE); }),
    Row<wmb::GetAggregationsByAvailabilityStatusResponse>(
        "GetAggregationsByAvailabilityStatusResponse", "", nullptr,
        [](auto& m) { m.add_availability_status_aggregate()->set_count(2); }),
    Row<wmb::AddPromoTracksRequest>("AddPromoTracksRequest", "nivo_id", nullptr,
                                    [](auto& m) {
                                        m.set_nivo_id(1);
                                        // An empty genre string is still a repeated element and
                                        // keeps its place after the round trip.
                                        m.add_genre("rock");
                                        m.add_genre("");
                                    }),
    Row<wmb::AddPromoTracksResponse>(
        "AddPromoTracksResponse", "", nullptr, [](auto& m) { FillTrack(m.add_track()); },
        [](auto& m) { BreakTrack(m.mutable_track(0)); }, "track[0].audio_ref[0].ref"),
    Row<wmb::GetPlaylistAggregationsRequest>(
        "GetPlaylistAggregationsRequest", "nivo_id", [](const auto& m) { EXPECT_EQ(m.max_results(), 14); },
        [](auto& m) { m.set_nivo_id(1); }),
    Row<wmb::PlaylistAggregate>("PlaylistAggregate", "", nullptr,
                                [](auto& m) {
                                    m.set_playlist_id("p");
                                    m.set_name("n");
                                    // Setting only the art's width makes it present.
                                    m.mutable_album_art()->set_width(1);
                                    // A count above the 32-bit range goes through the same round
                                    // trip.
                                    m.set_track_count(5000000000LL);
                                    m.set_last_time_played(1);
                                }),
    Row<wmb::GetPlaylistAggregationsResponse>("GetPlaylistAggregationsResponse", "", nullptr,
                                              [](auto& m) { m.add_playlist_aggregate()->set_name("n"); }),
    Row<wmb::RemoteControlCommandRequest>("RemoteControlCommandRequest", "", nullptr,
                                          [](auto& m) { m.set_command("play"); }),
    Row<wmb::RemoteControlCommandResponse>(
        "RemoteControlCommandResponse", "",
        [](const auto& m) { EXPECT_EQ(m.response_code(), wmb::RemoteControlCommandResponse::OK); },
        [](auto& m) { m.set_response_code(wmb::RemoteControlCommandResponse::PUBLISH_ERROR); }),

    // Purchase-provenance metadata.
    Row<wmb::ProductId>(
        "ProductId", "type, id",
        [](const auto& m) {
            EXPECT_EQ(m.type(), wmb::ProductId::UPC);
            // completed reads false on an empty product id, while type reads UPC.
            EXPECT_FALSE(m.completed());
        },
        [](auto& m) {
            m.set_type(wmb::ProductId::GRID);
            m.set_id("g");
        }),
    Row<wmb::AssetId>(
        "AssetId", "type, id", [](const auto& m) { EXPECT_EQ(m.type(), wmb::AssetId::ISRC); },
        [](auto& m) {
            m.set_type(wmb::AssetId::ISRC);
            m.set_id("i");
        }),
    Row<wmb::TransactionId>(
        "TransactionId", "version, id",
        [](const auto& m) {
            // version reads its declared default "1", yet the row still lists it as missing.
            EXPECT_EQ(m.version(), "1");
            wmb::TransactionId fresh;
            EXPECT_EQ(*fresh.mutable_version(), "1");  // the own string starts from the default
        },
        [](auto& m) {
            m.set_version("1");
            m.set_id("x");
        }),
    Row<wmb::MediaId>(
        "MediaId", "algorithm_type, hash", [](const auto& m) { EXPECT_EQ(m.algorithm_type(), wmb::MediaId::SHA256); },
        [](auto& m) {
            m.set_algorithm_type(wmb::MediaId::SHA256);
            m.set_hash("h");
        }),
    Row<wmb::UrlInfo>(
        "UrlInfo", "type, url", [](const auto& m) { EXPECT_EQ(m.type(), wmb::UrlInfo::WCOM); },
        [](auto& m) {
            m.set_type(wmb::UrlInfo::WOAF);
            m.set_url("u");
        }),
    Row<wmb::CopyrightStatus>(
        "CopyrightStatus", "type", [](const auto& m) { EXPECT_EQ(m.type(), wmb::CopyrightStatus::UNSPECIFIED); },
        [](auto& m) { m.set_type(wmb::CopyrightStatus::ALLRIGHTSRESERVED); }),
    Row<wmb::Extra>("Extra", "type, value", nullptr,
                    [](auto& m) {
                        m.set_type("t");
                        // An empty value counts as present, which is all the requirement asks.
                        m.set_value("");
                    }),
    Row<wmb::UitsMetadata>(
        "UitsMetadata", "nonce, distributor_id, transaction_date, product_id, asset_id, transaction_id, media_id",
        [](const auto& m) {
            // parental_advisory_type reads UNSPECIFIED, the unset product_id is the shared default
            // instance, and the unset transaction_id still reads version "1"; breakDeep below
            // targets extra[1], the second extra FillUits adds.
            EXPECT_EQ(m.parental_advisory_type(), wmb::UitsMetadata::UNSPECIFIED);
            EXPECT_EQ(&m.product_id(), &wmb::ProductId::default_instance());
            EXPECT_EQ(m.transaction_id().version(), "1");
        },
        [](auto& m) { FillUits(&m); }, [](auto& m) { m.mutable_extra(1)->clear_value(); }, "extra[1].value"),
    Row<wmb::UitsSignature>(
        "UitsSignature", "algorithm_type, canonicalization_type, key_id, value",
        [](const auto& m) {
            // Both enums read their defaults, RSA2048 and NONE, on an empty signature.
            EXPECT_EQ(m.algorithm_type(), wmb::UitsSignature::RSA2048);
            EXPECT_EQ(m.canonicalization_type(), wmb::UitsSignature::NONE);
        },
        [](auto& m) {
            m.set_algorithm_type(wmb::UitsSignature::RSA2048);
            m.set_canonicalization_type(wmb::UitsSignature::NONE);
            m.set_key_id("k");
            m.set_value("v");
        }),
    Row<wmb::Uits>(
        "Uits", "metadata, signature", nullptr,
        [](auto& m) {
            // Metadata comes from FillUits and the signature gets all four fields it requires;
            // breakDeep then clears a field two levels down, at metadata.url_info.type.
            FillUits(m.mutable_metadata());
            m.mutable_signature()->set_algorithm_type(wmb::UitsSignature::DSA2048);
            m.mutable_signature()->set_canonicalization_type(wmb::UitsSignature::NONE);
            m.mutable_signature()->set_key_id("k");
            m.mutable_signature()->set_value("v");
        },
        [](auto& m) { m.mutable_metadata()->mutable_url_info()->clear_type(); }, "metadata.url_info.type"),
};

// Prints a row by its name in failure messages.
void PrintTo(const NeverSentCase& c, std::ostream* os) { *os << c.name; }

class NeverSentMessageTest : public ::testing::TestWithParam<NeverSentCase> {};

TEST_P(NeverSentMessageTest, DefaultsCompletenessAndRoundTrip) {
    const NeverSentCase& c = GetParam();

    std::unique_ptr<Message> empty = c.make();
    // GetTypeName includes the package, so each row's name must match the type its make builds.
    EXPECT_EQ(empty->GetTypeName(), std::string("wireless_mobiro_brisko.") + c.name);
    // IsInitialized holds exactly when the row lists nothing missing.
    EXPECT_EQ(empty->IsInitialized(), *c.missingWhenEmpty == '\0');
    // The error string lists missing fields separated by comma and space, as the rows spell them.
    EXPECT_EQ(empty->InitializationErrorString(), c.missingWhenEmpty);
    if (c.defaults) {
        c.defaults(*empty);
    }
    // Starts non-empty so the check below shows SerializeMessage replaces the string instead of
    // appending.
    std::string body = "stale";
    // Writing succeeds even for an empty message that lacks required fields.
    ASSERT_TRUE(SerializeMessage(*empty, body));
    EXPECT_TRUE(body.empty()) << "an empty message writes no bytes";

    std::unique_ptr<Message> full = c.make();
    c.fill(*full);
    // fill must leave nothing missing; on failure the error string shows what it left out.
    EXPECT_TRUE(full->IsInitialized()) << full->InitializationErrorString();
    ASSERT_TRUE(SerializeMessage(*full, body));
    EXPECT_FALSE(body.empty());
    // parsed is kept for the broken-message checks below.
    std::unique_ptr<Message> parsed = c.make();
    ASSERT_TRUE(parsed->ParseFromString(body));
    std::string again;
    ASSERT_TRUE(SerializeMessage(*parsed, again));
    // Reserializing the parsed copy gives the same bytes, so nothing was lost or changed on the
    // way.
    EXPECT_EQ(again, body);

    if (c.breakDeep) {
        // Breaks the filled message in place, after its round trip is done.
        c.breakDeep(*full);
        EXPECT_EQ(full->InitializationErrorString(), c.missingDeep);
        ASSERT_TRUE(SerializeMessage(*full, body)) << "an incomplete message is still written";
        EXPECT_FALSE(parsed->ParseFromString(body)) << "the checking parse refuses the whole message";
        // The partial parse accepts the same bytes, so only the completeness check tells the two
        // parses apart.
        EXPECT_TRUE(parsed->ParsePartialFromString(body));
    }
}

// The generator turns each row name into the test name, so names must be unique and made only of
// letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(LibraryServiceAndProvenance, NeverSentMessageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NeverSentCase>& info) { return info.param.name; });

}  // namespace
