/*
 * Maps names to supported music types through a fixed table that ends with a row whose extension
 * is null, and recognises MP4-family audio by the brand fields of the leading file-type box. The
 * path overload copies the ASCII extension out of UTF-16 units and hands it to the string
 * overload, which lower-cases it and searches the table.
 */
#include "base/FileTypeUtils.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/AsciiText.h"
#include "base/Trace.h"
#include "base/ZynPort.h"
#include "base/ZynString.h"

namespace {

struct SupportedFormat {
    int mediaClass;  // -1 on the closing row
    XFileType type;
    const char* extension;  // lower case; null on the closing row
    const char* mimeType;
};

const SupportedFormat kSupportedFormats[] = {
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_MP3, "mp3", "audio/mpeg"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_M4A, "m4a", "audio/mp4a-latm"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_M4B, "m4b", "audio/mp4a-latm"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_M4P, "m4p", "audio/mp4a-latm"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_M4A, "aac", "audio/x-aac"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_ALAC, "alac", "audio/mpeg"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_WMA, "wma", "audio/x-ms-wma"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_FLAC, "flac", "audio/x-flac"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_WAV, "wav", "audio/x-wav"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_OGGVORBIS, "ogg", "audio/ogg"},
    {FileTypeUtils::MEDIA_CLASS_MUSIC, FILETYPE_OGGVORBIS, "oga", "audio/ogg"},
    {-1, static_cast<XFileType>(-1), nullptr, nullptr},
};

constexpr size_t kMaxExtensionLength = 10;

// How much of a file the probe reads.

}  // namespace

XFileType FileTypeUtils::GetSupportedMediaTypeFromExtension(const ZynFilePath& path, MediaClass mediaClass) {
    if (mediaClass == MEDIA_CLASS_NONE) {
        return FILETYPE_UNKNOWN;
    }
    // Only the text after the last dot counts, and every supported extension is ASCII: the units
    // after the dot are taken as they are, with no conversion of the whole path.
    const char16_t* units = path.units();
    size_t dot = path.unitCount();
    // Scans back from the end for the last dot, stopping just past it; for "a/song.MP3" dot ends
    // at 7, and a path with no dot ends at 0.
    while (dot > 0 && units[dot - 1] != u'.') {
        --dot;
    }
    if (dot == 0) {
        return FILETYPE_UNKNOWN;
    }
    // The copy starts with a dot so that the string overload, which looks for the last dot, finds
    // one; the buffer holds that dot plus at most 10 characters.
    char text[kMaxExtensionLength + 2] = {'.'};
    size_t length = 1;
    for (size_t i = dot; i < path.unitCount(); ++i) {
        // The check comes before the write: an eleventh extension unit finds length at 11 and
        // returns, so at most 10 units are ever copied.
        if (units[i] >= 0x80 || length > kMaxExtensionLength) {
            return FILETYPE_UNKNOWN;  // no supported extension has such a character, or is as long
        }
        text[length++] = static_cast<char>(units[i]);
    }
    return GetSupportedMediaTypeFromExtension(std::string_view(text, length), mediaClass);
}

XFileType FileTypeUtils::GetSupportedMediaTypeFromExtension(std::string_view text, MediaClass mediaClass) {
    if (mediaClass == MEDIA_CLASS_NONE) {
        return FILETYPE_UNKNOWN;
    }
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        return FILETYPE_UNKNOWN;
    }

    char extension[kMaxExtensionLength + 1];
    size_t i = 0;
    for (size_t pos = dot + 1; pos < text.size(); ++pos, ++i) {
        // An eleventh character returns before it is written, which keeps a byte free for the
        // terminator.
        if (i == kMaxExtensionLength) {
            return FILETYPE_UNKNOWN;
        }
        const char c = text[pos];
        extension[i] = AsciiToLower(c);
    }
    extension[i] = '\0';
    // A name ending in a dot leaves an empty extension, which is answered as unknown.
    TRACE_ASSERT(i);
    if (i == 0) {
        return FILETYPE_UNKNOWN;
    }

    for (const SupportedFormat* row = kSupportedFormats; row->extension != nullptr; ++row) {
        // MEDIA_CLASS_ANY takes every row and any other class only its own, so MEDIA_CLASS_PHOTO
        // matches nothing in this table.
        if (mediaClass != MEDIA_CLASS_ANY && row->mediaClass != mediaClass) {
            continue;
        }
        if (std::strcmp(row->extension, extension) == 0) {
            return row->type;
        }
    }
    return FILETYPE_UNKNOWN;
}

bool FileTypeUtils::ProbeFileType(const ZynFilePath& path, XFileType& type) {
    FILE* file = _Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (file == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Unable to open file %s", ZynUtf8String(path).c_str());
        return false;
    }
    unsigned char bytes[kProbeBytes];
    // Reads at most kProbeBytes; a short file gives a smaller count and an empty file gives 0.
    const size_t count = std::fread(bytes, 1, sizeof(bytes), file);
    std::fclose(file);
    return ProbeFileTypeOfHead(bytes, count, type);
}

bool FileTypeUtils::ProbeFileTypeOfHead(const unsigned char* bytes, size_t count, XFileType& type) {
    if (count == 0) {
        type = FILETYPE_UNKNOWN;
        return false;
    }
    count = count < kProbeBytes ? count : kProbeBytes;

    const std::string_view head(reinterpret_cast<const char*>(bytes), count);
    // An MP4 file opens with a box: 4 size bytes, the type "ftyp", then the 4-byte major brand at
    // offset 8.
    const bool isFileTypeBox = count >= 8 && head.substr(4, 4) == "ftyp";
    const bool isM4a = isFileTypeBox && count >= 12 && head.substr(8, 4) == "M4A ";
    // Any "mp4" text among the brands, within what was read.
    const bool hasMp4 = isFileTypeBox && count >= 11 && head.find("mp4", 8) != std::string_view::npos;
    const bool isIsom = isFileTypeBox && count >= 12 && head.substr(8, 4) == "isom";
    if (isM4a || hasMp4 || isIsom) {
        type = FILETYPE_M4A;
        return true;
    }
    return false;
}
