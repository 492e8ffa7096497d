// The audio hash that a scan of an MP3 file stores (what the MP3 reader computes), for tests that
// check what the program stored about a file against what the scanner would find.
#pragma once

#include <string>

#include "config/XFile.h"
#include "library/tags/MediaFileParser.h"

namespace librarytest {

// The hash, or "(not read)" when the reader does not take the file.
inline std::string ScanHash(const std::string& path) {
    XFile record;
    record.fileType = FILETYPE_MP3;
    XFileErrorReason reason = XFILE_ERROR_NO_MUSIC;
    if (!MediaFileParser::ParseMp3(record, ZynFilePath(ZynUtf8String(path)), reason)) {
        return "(not read)";
    }
    return record.Music().md5hash.c_str();
}

}  // namespace librarytest
