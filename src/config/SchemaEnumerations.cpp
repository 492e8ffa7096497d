/*
 * Converts the shared enumerations and flags to and from their text forms. Each enumeration has a
 * static table of value and text rows. EnumToText scans that table for the first row with the
 * value and falls back to the decimal number. EnumFromText scans for an exact text, falls back to
 * a decimal parse, then casts the int to the enumeration. The tables are only read and hold no
 * other state, so the calls need no order. Booleans take a separate path that accepts words or a
 * decimal number of any length.
 */
#include "config/SchemaEnumerations.h"

#include <charconv>
#include <span>

namespace {

// One row of an enumeration's text table. Writing takes the first row with the value,
// reading any row with the text, so one table serves both directions.
struct EnumText {
    int value;
    const char* text;
};

// Each row's text is the enumerator's name with hyphens. An XFileType value with no row here is
// written as its decimal number, and reading that number gives it back.
const EnumText kFileTypeTexts[] = {
    {FILETYPE_INVALID, "FILETYPE-INVALID"},
    {FILETYPE_UNKNOWN, "FILETYPE-UNKNOWN"},
    {FILETYPE_FOLDER, "FILETYPE-FOLDER"},
    {FILETYPE_PCM, "FILETYPE-PCM"},
    {FILETYPE_ALAC, "FILETYPE-ALAC"},
    {FILETYPE_FLAC, "FILETYPE-FLAC"},
    {FILETYPE_M4A, "FILETYPE-M4A"},
    {FILETYPE_M4B, "FILETYPE-M4B"},
    {FILETYPE_M4P, "FILETYPE-M4P"},
    {FILETYPE_MP3, "FILETYPE-MP3"},
    {FILETYPE_OGGVORBIS, "FILETYPE-OGGVORBIS"},
    {FILETYPE_WAV, "FILETYPE-WAV"},
    {FILETYPE_WMA, "FILETYPE-WMA"},
    {FILETYPE_JP2, "FILETYPE-JP2"},
    {FILETYPE_J2K, "FILETYPE-J2K"},
    {FILETYPE_SGI, "FILETYPE-SGI"},
    {FILETYPE_G3, "FILETYPE-G3"},
    {FILETYPE_HDR, "FILETYPE-HDR"},
    {FILETYPE_GIF, "FILETYPE-GIF"},
    {FILETYPE_DDS, "FILETYPE-DDS"},
    {FILETYPE_XPM, "FILETYPE-XPM"},
    {FILETYPE_XBM, "FILETYPE-XBM"},
    {FILETYPE_CUT, "FILETYPE-CUT"},
    {FILETYPE_WBMP, "FILETYPE-WBMP"},
    {FILETYPE_TIFF, "FILETYPE-TIFF"},
    {FILETYPE_TARGA, "FILETYPE-TARGA"},
    {FILETYPE_RAS, "FILETYPE-RAS"},
    {FILETYPE_PPMRAW, "FILETYPE-PPMRAW"},
    {FILETYPE_PPM, "FILETYPE-PPM"},
    {FILETYPE_PNG, "FILETYPE-PNG"},
    {FILETYPE_PGMRAW, "FILETYPE-PGMRAW"},
    {FILETYPE_PGM, "FILETYPE-PGM"},
    {FILETYPE_PCX, "FILETYPE-PCX"},
    {FILETYPE_PCD, "FILETYPE-PCD"},
    {FILETYPE_PBMRAW, "FILETYPE-PBMRAW"},
    {FILETYPE_PBM, "FILETYPE-PBM"},
    {FILETYPE_MNG, "FILETYPE-MNG"},
    {FILETYPE_IFF, "FILETYPE-IFF"},
    {FILETYPE_KOALA, "FILETYPE-KOALA"},
    {FILETYPE_JNG, "FILETYPE-JNG"},
    {FILETYPE_JPEG, "FILETYPE-JPEG"},
    {FILETYPE_ICO, "FILETYPE-ICO"},
    {FILETYPE_BMP, "FILETYPE-BMP"},
    {FILETYPE_AVI, "FILETYPE-AVI"},
    {FILETYPE_MPEG, "FILETYPE-MPEG"},
    {FILETYPE_MOV, "FILETYPE-MOV"},
    {FILETYPE_M4V, "FILETYPE-M4V"},
    {FILETYPE_WMV, "FILETYPE-WMV"},
    {FILETYPE_SWF, "FILETYPE-SWF"},
    {FILETYPE_FLV, "FILETYPE-FLV"},
    {FILETYPE_MPEGTS, "FILETYPE-MPEGTS"},
};

// 2 to 9 and 4096 are written as numbers; their names come after them and are only read.
const EnumText kFileUsageTexts[] = {
    {XFILE_USAGE_NONE, "XFILE-USAGE-NONE"},
    {XFILE_USAGE_SMALL_ALBUM_ART_FOR_DIRECTORY_CONTENT, "XFILE-USAGE-SMALL-ALBUM-ART-FOR-DIRECTORY-CONTENT"},
    {XFILE_USAGE_ID3_ALBUM_ART, "2"},
    {XFILE_USAGE_OGG_VORBIS_ALBUM_ART, "3"},
    {XFILE_USAGE_WMA_ALBUM_ART, "4"},
    {XFILE_USAGE_M4A_ALBUM_ART, "5"},
    {XFILE_USAGE_ITUNES_DOWNLOADED_ALBUM_ART, "6"},
    {XFILE_USAGE_FLAC_ALBUM_ART, "7"},
    {XFILE_USAGE_DOWNLOADED_ALBUM_ART, "8"},
    {XFILE_USAGE_UPDATED_DB_REVISION, "9"},
    {XFILE_USAGE_DOWNLOAD_ALBUM_ART, "4096"},
    {XFILE_USAGE_ID3_ALBUM_ART, "XFILE-USAGE-ID3-ALBUM-ART"},
    {XFILE_USAGE_OGG_VORBIS_ALBUM_ART, "XFILE-USAGE-OGG-VORBIS-ALBUM-ART"},
    {XFILE_USAGE_WMA_ALBUM_ART, "XFILE-USAGE-WMA-ALBUM-ART"},
    {XFILE_USAGE_M4A_ALBUM_ART, "XFILE-USAGE-M4A-ALBUM-ART"},
    {XFILE_USAGE_ITUNES_DOWNLOADED_ALBUM_ART, "XFILE-USAGE-ITUNES-DOWNLOADED-ALBUM-ART"},
    {XFILE_USAGE_FLAC_ALBUM_ART, "XFILE-USAGE-FLAC-ALBUM-ART"},
    {XFILE_USAGE_DOWNLOADED_ALBUM_ART, "XFILE-USAGE-DOWNLOADED-ALBUM-ART"},
    {XFILE_USAGE_UPDATED_DB_REVISION, "XFILE-USAGE-UPDATED-DB-REVISION"},
    {XFILE_USAGE_DOWNLOAD_ALBUM_ART, "XFILE-USAGE-DOWNLOAD-ALBUM-ART"},
};

// XFileTranscoding has gaps (0, 10, 11): EnumToText(static_cast<XFileTranscoding>(5)) writes "5",
// and EnumFromText reads "5" back as the unnamed value 5, since reading never checks against the
// enumerators.
const EnumText kFileTranscodingTexts[] = {
    {XFILE_NO_TRANSCODING, "XFILE-NO-TRANSCODING"},
    {XFILE_TRANSCODING_EXPECTED, "XFILE-TRANSCODING-EXPECTED"},
    {XFILE_RAW_FORMAT_ONLY, "XFILE-RAW-FORMAT-ONLY"},
};

const EnumText kFileStoreFileTypeTexts[] = {
    {XFILE_NOT_STORE_FILE, "XFILE-NOT-STORE-FILE"},
    {XFILE_STORE_PURCHASED_FILE, "XFILE-STORE-PURCHASED-FILE"},
    {XFILE_STORE_PROMO_FILE, "XFILE-STORE-PROMO-FILE"},
};

const EnumText kFileUploadStatusTexts[] = {
    {XFILE_TO_UPLOAD, "XFILE-TO-UPLOAD"},
    {XFILE_UPLOAD_IDENTIFIED, "XFILE-UPLOAD-IDENTIFIED"},
    {XFILE_UPLOAD_UPLOADED, "XFILE-UPLOAD-UPLOADED"},
    {XFILE_IDENTIFY_ERROR, "XFILE-IDENTIFY-ERROR"},
    {XFILE_UPLOAD_ERROR, "XFILE-UPLOAD-ERROR"},
    {XFILE_ALREADY_EXISTS, "XFILE-ALREADY-EXISTS"},
    {XFILE_LIMIT_EXCEEDED, "XFILE-LIMIT-EXCEEDED"},
    {XFILE_TRANSIENT_ERROR, "XFILE-TRANSIENT-ERROR"},
    {XFILE_NO_SERVERID, "XFILE-NO-SERVERID"},
    {XFILE_TRANSCODE_ERROR, "XFILE-TRANSCODE-ERROR"},
    {XFILE_TOO_LARGE, "XFILE-TOO-LARGE"},
    {XFILE_PERMANENT_FAILURE, "XFILE-PERMANENT-FAILURE"},
    {XFILE_OPTIMIZE_ERROR, "XFILE-OPTIMIZE-ERROR"},
    {XFILE_REJECT_STORE_TRACK, "XFILE-REJECT-STORE-TRACK"},
    {XFILE_REJECT_STORE_TRACK_BY_LABEL, "XFILE-REJECT-STORE-TRACK-BY-LABEL"},
};

const EnumText kFileErrorReasonTexts[] = {
    {XFILE_ERROR_DRM, "XFILE-ERROR-DRM"},
    {XFILE_ERROR_NO_MUSIC, "XFILE-ERROR-NO-MUSIC"},
    {XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, "XFILE-ERROR-UNSUPPORTED-MUSIC-TYPE"},
    {XFILE_ERROR_TOO_LARGE, "XFILE-ERROR-TOO-LARGE"},
    {XFILE_ERROR_INVALID_MP3, "XFILE-ERROR-INVALID-MP3"},
    {XFILE_ERROR_TEMPORARY_FILE, "XFILE-ERROR-TEMPORARY-FILE"},
    {XFILE_ERROR_UNSUPPORTED_FLAC_TYPE, "XFILE-ERROR-UNSUPPORTED-FLAC-TYPE"},
    {XFILE_ERROR_DOWNLOADED_FILE, "XFILE-ERROR-DOWNLOADED-FILE"},
    {XFILE_ERROR_UNSUPPORTED_ALAC_TYPE, "XFILE-ERROR-UNSUPPORTED-ALAC-TYPE"},
    {XFILE_ERROR_FOLDER_UNAVAILABLE, "XFILE-ERROR-FOLDER-UNAVAILABLE"},
    {XFILE_ERROR_NAME_NOT_UTF8, "XFILE-ERROR-NAME-NOT-UTF8"},
    {XFILE_ERROR_FILE_UNREADABLE, "XFILE-ERROR-FILE-UNREADABLE"},
};

// The last row names XPHOTO_MAX_IMAGE_SIZE (3) as well, so it round-trips as a name like the other
// three.
const EnumText kPhotoImageSizeTexts[] = {
    {XPHOTO_SMALL_IMAGE, "XPHOTO-SMALL-IMAGE"},
    {XPHOTO_MEDIUM_IMAGE, "XPHOTO-MEDIUM-IMAGE"},
    {XPHOTO_LARGE_IMAGE, "XPHOTO-LARGE-IMAGE"},
    {XPHOTO_MAX_IMAGE_SIZE, "XPHOTO-MAX-IMAGE-SIZE"},
};

// A decimal number that fills the whole text and fits in 32 bits.
bool ParseDecimal(std::string_view text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    int parsed = 0;
    // std::from_chars reads base 10 with an optional '-' but no '+' or leading blanks, and a value
    // beyond int gives result_out_of_range. For "12x" it stops at 'x', so end != last and the text
    // is refused; "-7" gives -7.
    auto [end, error] = std::from_chars(first, last, parsed);
    if (error != std::errc() || end != last || text.empty()) {
        return false;
    }
    // Only a full success writes through, so the caller's value stays as it was on any failure.
    value = parsed;
    return true;
}

// Linear scan in table order, so the first row with the value wins. A value with no row comes back
// from std::to_string, e.g. -1 as "-1".
std::string ValueToText(std::span<const EnumText> table, int value) {
    for (const EnumText& row : table) {
        if (row.value == value) {
            return row.text;
        }
    }
    return std::to_string(value);
}

// The match is exact and case-sensitive, and tables are tried before numbers: "FILETYPE-mp3"
// misses every row, then fails the decimal parse, so it returns false.
bool TextToValue(std::span<const EnumText> table, std::string_view text, int& value) {
    for (const EnumText& row : table) {
        if (text == row.text) {
            value = row.value;
            return true;
        }
    }
    return ParseDecimal(text, value);
}

// Parses into a local int and assigns only on success; the cast accepts any 32-bit int, named or
// not.
template <typename E>
bool TextToEnum(std::span<const EnumText> table, std::string_view text, E& value) {
    int parsed = 0;
    if (!TextToValue(table, text, parsed)) {
        return false;
    }
    value = static_cast<E>(parsed);
    return true;
}

}  // namespace

std::string EnumToText(XFileType value) { return ValueToText(kFileTypeTexts, value); }
// XFILE_USAGE_WMA_ALBUM_ART (4) first meets the row "4", so it is written "4". Reading gives 4
// from either "4" or "XFILE-USAGE-WMA-ALBUM-ART", because the name row comes later in the same
// table.
std::string EnumToText(XFileUsage value) { return ValueToText(kFileUsageTexts, value); }
std::string EnumToText(XFileTranscoding value) { return ValueToText(kFileTranscodingTexts, value); }
std::string EnumToText(XFileStoreFileType value) { return ValueToText(kFileStoreFileTypeTexts, value); }
std::string EnumToText(XFileUploadStatus value) { return ValueToText(kFileUploadStatusTexts, value); }
std::string EnumToText(XFileErrorReason value) { return ValueToText(kFileErrorReasonTexts, value); }
std::string EnumToText(XPhotoImageSize value) { return ValueToText(kPhotoImageSizeTexts, value); }

bool EnumFromText(std::string_view text, XFileType& value) { return TextToEnum(kFileTypeTexts, text, value); }
bool EnumFromText(std::string_view text, XFileUsage& value) { return TextToEnum(kFileUsageTexts, text, value); }
bool EnumFromText(std::string_view text, XFileTranscoding& value) {
    return TextToEnum(kFileTranscodingTexts, text, value);
}
bool EnumFromText(std::string_view text, XFileStoreFileType& value) {
    return TextToEnum(kFileStoreFileTypeTexts, text, value);
}
bool EnumFromText(std::string_view text, XFileUploadStatus& value) {
    return TextToEnum(kFileUploadStatusTexts, text, value);
}
bool EnumFromText(std::string_view text, XFileErrorReason& value) {
    return TextToEnum(kFileErrorReasonTexts, text, value);
}
bool EnumFromText(std::string_view text, XPhotoImageSize& value) {
    return TextToEnum(kPhotoImageSizeTexts, text, value);
}

std::string BooleanToText(bool value) { return value ? "true" : "false"; }

// The words are matched exactly, so "True" or "TRUE" fall through to the number check and fail.
bool BooleanFromText(std::string_view text, bool& value) {
    if (text == "false") {
        value = false;
        return true;
    }
    if (text == "true") {
        value = true;
        return true;
    }
    // Any decimal number, of any length: non-zero is true.
    std::string_view digits = text;
    // At most one leading '-' is dropped: "-0" reads false and "-5" true, while "--1", "+1", " 1"
    // and a bare "-" are refused.
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return false;
    }
    bool nonZero = false;
    // Digits are only checked, never summed, so a number of any length works without overflow:
    // "000" is false and "100000000000000000000" true.
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        nonZero = nonZero || c != '0';
    }
    // The value is written only here, after every character has passed, so a refused text leaves
    // it unchanged.
    value = nonZero;
    return true;
}
