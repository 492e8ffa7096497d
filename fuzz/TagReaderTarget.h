// The body of the five tag-reader targets: the input becomes a file of the format's extension,
// the reader runs on it as the folder scanner runs it, and a file taken as music then has its
// recorded picture read as the upload would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/FileTypeUtils.h"
#include "config/XFile.h"
#include "library/tags/MediaFileParser.h"

namespace fuzzsupport {

using TagReader = bool (*)(XFile&, const ZynFilePath&, XFileErrorReason&);

// Whether the scanner hands both types to the same reader.
inline bool SameReader(XFileType a, XFileType b) {
    auto isMp4 = [](XFileType t) { return t == FILETYPE_M4A || t == FILETYPE_M4B || t == FILETYPE_M4P; };
    return a == b || (isMp4(a) && isMp4(b));
}

inline int RunTagReader(TagReader reader, const char* fileName, const uint8_t* data, size_t size) {
    Initialise();
    const std::string written = WriteInput(fileName, data, size);
    const ZynFilePath path = PathOf(written);
    // What the scanner knows before the reader runs.
    XFile record({"Music", "Fuzz"}, fileName, 1700000000, 1700000100, static_cast<uint32_t>(size), false);
    // The scanner's typing: the file's own signature, else its extension. A signature of another
    // format's reader gets this reader's type, so that every input reaches the reader.
    const XFileType byExtension =
        FileTypeUtils::GetSupportedMediaTypeFromExtension(path, FileTypeUtils::MEDIA_CLASS_ANY);
    XFileType probed = FILETYPE_UNKNOWN;
    const bool known = FileTypeUtils::ProbeFileType(path, probed);
    record.fileType = known && SameReader(probed, byExtension) ? probed : byExtension;
    XFileErrorReason reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
    if (!reader(record, path, reason)) {
        return 0;
    }
    if (record.GetMediaType() != XMEDIA_TYPE_MUSIC) {
        Fail("a reader took the file as music without a music part");
    }
    const XMusic& music = record.Music();
    // The hash (or the store's id) is the track's identity.
    if (music.md5hash.empty()) {
        Fail("a file taken as music has no identity");
    }
    if (record.usage != XFILE_USAGE_NONE) {
        ParsedAlbumArt art;
        if (MediaFileParser::ReadAlbumArt(path, record.usage, art) && art.size != 0 && art.data == nullptr) {
            Fail("album art with a size but no bytes");
        }
    }
    return 0;
}

}  // namespace fuzzsupport
