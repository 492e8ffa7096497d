// The enumerations that the record classes and the library database share, and their text forms.
//
// In memory and in the database each value is a signed 32-bit integer. The text form of a value is
// its name with hyphens for underscores ("FILETYPE-MP3"), except that XFileUsage 2 to 9 and 4096 are
// written as decimal numbers; a value without a name is written as its decimal number. Reading
// accepts a name (for XFileUsage also one of its numeric texts) or any decimal number in range.
#pragma once

#include <string>
#include <string_view>

#include "base/XFileType.h"

// For an audio file, which embedded picture is its album art.
enum XFileUsage : int {
    XFILE_USAGE_NONE = 0,
    XFILE_USAGE_SMALL_ALBUM_ART_FOR_DIRECTORY_CONTENT = 1,
    XFILE_USAGE_ID3_ALBUM_ART = 2,
    XFILE_USAGE_OGG_VORBIS_ALBUM_ART = 3,
    XFILE_USAGE_WMA_ALBUM_ART = 4,
    XFILE_USAGE_M4A_ALBUM_ART = 5,
    XFILE_USAGE_ITUNES_DOWNLOADED_ALBUM_ART = 6,
    XFILE_USAGE_FLAC_ALBUM_ART = 7,
    XFILE_USAGE_DOWNLOADED_ALBUM_ART = 8,
    XFILE_USAGE_UPDATED_DB_REVISION = 9,
    XFILE_USAGE_DOWNLOAD_ALBUM_ART = 4096,
};

// Whether a track is transcoded for upload.
enum XFileTranscoding : int {
    XFILE_NO_TRANSCODING = 0,
    XFILE_TRANSCODING_EXPECTED = 10,  // transcoded to MP3 for upload
    XFILE_RAW_FORMAT_ONLY = 11,       // uploaded in its own format
};

// Whether a file came from the music store.
enum XFileStoreFileType : int {
    XFILE_NOT_STORE_FILE = 0,
    XFILE_STORE_PURCHASED_FILE = 1,  // an MP3 carrying the store's purchase id
    XFILE_STORE_PROMO_FILE = 2,      // an MP3 carrying the store's promotion id
};

// The upload state of a track. 1, 2 and 5 count as uploaded; everything but 0, 1, 2 and 5 as a failure.
enum XFileUploadStatus : int {
    XFILE_TO_UPLOAD = 0,
    XFILE_UPLOAD_IDENTIFIED = 1,
    XFILE_UPLOAD_UPLOADED = 2,
    XFILE_IDENTIFY_ERROR = 3,
    XFILE_UPLOAD_ERROR = 4,
    XFILE_ALREADY_EXISTS = 5,
    XFILE_LIMIT_EXCEEDED = 6,
    XFILE_TRANSIENT_ERROR = 7,
    XFILE_NO_SERVERID = 8,
    XFILE_TRANSCODE_ERROR = 9,
    XFILE_TOO_LARGE = 10,
    XFILE_PERMANENT_FAILURE = 11,
    XFILE_OPTIMIZE_ERROR = 12,
    XFILE_REJECT_STORE_TRACK = 13,
    XFILE_REJECT_STORE_TRACK_BY_LABEL = 14,
};

// Why the scan refused a file.
enum XFileErrorReason : int {
    XFILE_ERROR_DRM = 0,
    XFILE_ERROR_NO_MUSIC = 1,
    XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE = 2,
    XFILE_ERROR_TOO_LARGE = 3,
    XFILE_ERROR_INVALID_MP3 = 4,
    XFILE_ERROR_TEMPORARY_FILE = 5,
    XFILE_ERROR_UNSUPPORTED_FLAC_TYPE = 6,
    XFILE_ERROR_DOWNLOADED_FILE = 7,
    XFILE_ERROR_UNSUPPORTED_ALAC_TYPE = 8,
    // A scanned root folder that could not be read (its files are kept as they were).
    XFILE_ERROR_FOLDER_UNAVAILABLE = 9,
    // A file whose name is not valid UTF-8 (it cannot be stored; shown with its bad bytes replaced).
    XFILE_ERROR_NAME_NOT_UTF8 = 10,
    // A file that does not open (no permission for this user, an I/O error); tried again at every scan.
    XFILE_ERROR_FILE_UNREADABLE = 11,
};

enum XPhotoImageSize : int {
    XPHOTO_SMALL_IMAGE = 0,
    XPHOTO_MEDIUM_IMAGE = 1,
    XPHOTO_LARGE_IMAGE = 2,
    XPHOTO_MAX_IMAGE_SIZE = 3,
};

// Value to text: the text of the value's first row in the enumeration's table, else the decimal number.
std::string EnumToText(XFileType value);
std::string EnumToText(XFileUsage value);
std::string EnumToText(XFileTranscoding value);
std::string EnumToText(XFileStoreFileType value);
std::string EnumToText(XFileUploadStatus value);
std::string EnumToText(XFileErrorReason value);
std::string EnumToText(XPhotoImageSize value);

// Text to value: a text of the enumeration's table, else a decimal number within 32 bits.
// Anything else returns false and leaves the value as it was.
bool EnumFromText(std::string_view text, XFileType& value);
bool EnumFromText(std::string_view text, XFileUsage& value);
bool EnumFromText(std::string_view text, XFileTranscoding& value);
bool EnumFromText(std::string_view text, XFileStoreFileType& value);
bool EnumFromText(std::string_view text, XFileUploadStatus& value);
bool EnumFromText(std::string_view text, XFileErrorReason& value);
bool EnumFromText(std::string_view text, XPhotoImageSize& value);

// The boolean of the same binding: written "false" or "true"; read from "false", "true" or any
// decimal number (non-zero is true). Anything else returns false and leaves the value as it was.
std::string BooleanToText(bool value);
bool BooleanFromText(std::string_view text, bool& value);
