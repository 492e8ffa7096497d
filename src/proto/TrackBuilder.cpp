/*
 * Copies a scanned file's record into a Track message. FillTrack sets tags, counts and timestamps
 * in one pass and adds the store id, label code and content type only for the metadata upload.
 * FillSampleTrack calls FillTrack first and then overwrites client_id, so that order must be kept.
 * OriginalContentTypeOf turns the file type into the content type that FillTrack sends.
 */
#include "proto/TrackBuilder.h"

#include <cstdint>

#include "base/Trace.h"
#include "proto/EnumValue.h"

using wireless_mobiro_brisko::Track;
using wireless_mobiro_brisko::Track_ContentType;

// Exactly six file types map to a content type; every other type returns false and leaves
// *contentType untouched.
bool OriginalContentTypeOf(XFileType fileType, Track_ContentType* contentType) {
    switch (fileType) {
        case FILETYPE_ALAC:
            *contentType = Track::ALAC;
            return true;
        case FILETYPE_FLAC:
            *contentType = Track::FLAC;
            return true;
        case FILETYPE_M4A:
            *contentType = Track::M4A;
            return true;
        case FILETYPE_MP3:
            *contentType = Track::MP3;
            return true;
        case FILETYPE_OGGVORBIS:
            *contentType = Track::OGG;
            return true;
        case FILETYPE_WMA:
            *contentType = Track::WMA;
            return true;
        default:
            return false;
    }
}

void FillTrack(Track& track, const XFile& file, TrackPurpose purpose) {
    const XMusic& music = file.Music();
    const bool forMetadataUpload = purpose == TrackPurpose::MetadataUpload;

    // client_id is always md5hash here; FillSampleTrack overwrites it afterwards for a sample.
    track.set_client_id(music.md5hash);
    // store_id repeats md5hash, and only a purchased store file gets it.
    if (forMetadataUpload && music.storeType == XFILE_STORE_PURCHASED_FILE) {
        track.set_store_id(music.md5hash);
    }
    if (forMetadataUpload) {
        track.set_label_owner_code(music.labelcode);
    }

    // Only the title has a fallback; the other tags are sent even when they are empty.
    track.set_title(music.name.empty() ? file.displayName : music.name);
    track.set_artist(music.artist);
    track.set_album(music.album);
    track.set_album_artist(music.albumartist);
    track.set_composer(music.composer);
    track.set_genre(music.genre);
    track.set_comment(music.comment);

    // The 16-bit values fit an int32 as they are; the 32-bit ones go into 64-bit fields widened
    // without sign, so that a value with its top bit set stays positive on the wire.
    track.set_year(static_cast<int32_t>(music.year));
    track.set_track_number(static_cast<int32_t>(music.tracknumber));
    track.set_total_track_count(static_cast<int32_t>(music.trackcount));
    track.set_disc_number(static_cast<int32_t>(music.discnumber));
    track.set_total_disc_count(static_cast<int32_t>(music.disccount));
    track.set_beats_per_minute(static_cast<int32_t>(music.bpm));
    track.set_original_bit_rate(static_cast<int32_t>(music.bitrate));
    // The braces reject a narrowing conversion, so a signed source field would fail to compile
    // here instead of being sign-extended.
    track.set_duration_millis(static_cast<int64_t>(uint64_t{music.time}));
    track.set_play_count(music.playCount);
    // Plus one without a range check; the addition wraps instead of overflowing.
    SetTrackRating(track, static_cast<int>(static_cast<uint32_t>(music.rating) + 1u));

    track.set_creation_timestamp(static_cast<int64_t>(uint64_t{file.dateCreated}));
    track.set_last_modified_timestamp(static_cast<int64_t>(uint64_t{file.dateModified}));
    track.set_estimated_size(static_cast<int64_t>(uint64_t{file.size}));
    track.set_client_date_added(static_cast<int64_t>(uint64_t{music.dateAdded}));
    track.set_recent_timestamp(static_cast<int64_t>(uint64_t{music.datePlayed}));
    // client_album_id carries the record's pathHash.
    track.set_client_album_id(music.pathHash);

    if (forMetadataUpload) {
        // The initial value is never sent: it is used only after OriginalContentTypeOf returns
        // true, which overwrites it.
        Track_ContentType contentType = Track::MP3;
        if (OriginalContentTypeOf(file.fileType, &contentType)) {
            track.set_original_content_type(contentType);
        } else {
            // An unmapped type leaves original_content_type unset and raises the trace assertion;
            // the rest of the track is still filled.
            TRACE_ASSERT(false);
        }
    }
}

void FillSampleTrack(Track& track, const XFile& file, const std::string& clientTrackId) {
    FillTrack(track, file, TrackPurpose::Sample);
    // Replaces the md5hash client_id that FillTrack set with the challenge's id.
    track.set_client_id(clientTrackId);
}
