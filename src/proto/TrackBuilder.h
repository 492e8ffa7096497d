// Filling a Track from a scanned file's record: the one builder behind the tracks of the metadata
// upload and the track of a sample.
#pragma once

#include <string>

#include "base/XFileType.h"
#include "config/XFile.h"
#include "locker.pb.h"

// What a track is built for. A sample's track carries neither store_id, label_owner_code nor
// original_content_type.
enum class TrackPurpose {
    MetadataUpload,
    Sample,
};

// Sets the track's fields from the file and its music part. Every field set is present on the wire,
// also when its value is empty or 0:
//   client_id            md5hash
//   creation_timestamp   dateCreated,  last_modified_timestamp  dateModified
//   title                the title tag, or the file's display name when the tag is empty
//   artist, composer, album, album_artist, comment, genre   the tags as they are
//   year, track_number, total_track_count, disc_number, total_disc_count, beats_per_minute,
//   original_bit_rate    the 16-bit record values
//   duration_millis      time;  estimated_size  size
//   client_date_added    dateAdded;  recent_timestamp  datePlayed
//   play_count           playCount;  client_album_id  pathHash
//   rating               the record's rating plus one (0 to 5 give NOT_RATED to FIVE_STARS; any
//                        other value is sent as the same number, unchecked)
// and, for the metadata upload only:
//   store_id             md5hash, only for a purchased store file
//   label_owner_code     labelcode
//   original_content_type  from the file type; a type without one logs an assertion failure and
//                        the track goes without it
// Unsigned record values are widened without sign: a date of 0xFFFFFFFF is sent as 4294967295.
void FillTrack(wireless_mobiro_brisko::Track& track, const XFile& file, TrackPurpose purpose);

// The track of a sample: the sample's fields from the file, then client_id, set last, is the
// challenge's client_track_id.
void FillSampleTrack(wireless_mobiro_brisko::Track& track, const XFile& file, const std::string& clientTrackId);

// The content type that a file of this type is sent with: false, *contentType unchanged, for a type
// that has none (M4B, M4P, WAV and every non-audio type).
bool OriginalContentTypeOf(XFileType fileType, wireless_mobiro_brisko::Track_ContentType* contentType);
