// Which files the system treats as music: by the extension of a path, through one static table of
// supported formats, and for MP4-family content by the first bytes of the file.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/XFileType.h"

class ZynFilePath;

class FileTypeUtils {
public:
    // Which rows of the format table a look-up considers.
    enum MediaClass : int {
        MEDIA_CLASS_ANY = 0,
        MEDIA_CLASS_MUSIC = 1,
        MEDIA_CLASS_PHOTO = 2,  // the class of photo roots: the table has no photo rows
        MEDIA_CLASS_NONE = 3,   // selects nothing: always FILETYPE_UNKNOWN (the class of video roots)
    };

    // The type of the path's extension (the text after its last "."), compared without regard to
    // the case of A to Z; FILETYPE_UNKNOWN when there is none, it is longer than 10 characters or
    // no row of the class has it.
    static XFileType GetSupportedMediaTypeFromExtension(const ZynFilePath& path, MediaClass mediaClass);
    // The same of a UTF-8 name or path.
    static XFileType GetSupportedMediaTypeFromExtension(std::string_view utf8, MediaClass mediaClass);

    // Looks at the first bytes of the file. True, with the type set to FILETYPE_M4A, for an MP4
    // container of the audio kind. False otherwise: an empty file sets FILETYPE_UNKNOWN, a file that
    // cannot be opened logs an error, and other content leaves the type as it was.
    static bool ProbeFileType(const ZynFilePath& path, XFileType& type);
    // The same decision from the file's first bytes, read by the caller (up to kProbeBytes are
    // looked at; none read counts as an empty file).
    static constexpr size_t kProbeBytes = 189;
    static bool ProbeFileTypeOfHead(const unsigned char* bytes, size_t count, XFileType& type);
};
