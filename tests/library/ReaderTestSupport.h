// Helpers for the tag-reader tests: a scanned record of a file, and the audio hash computed here
// independently of the readers.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "base/StringUtils.h"
#include "base/XFileType.h"
#include "base/ZynString.h"
#include "config/XFile.h"

namespace readertest {

inline ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

// The record the scanner makes for a file before a reader sees it.
inline std::unique_ptr<XFile> ScannedRecord(const std::string& path, XFileType type) {
    struct stat status {};
    const uint32_t size = stat(path.c_str(), &status) == 0 ? static_cast<uint32_t>(status.st_size) : 0;
    const std::string name = path.substr(path.rfind('/') + 1);
    auto record = std::make_unique<XFile>(std::vector<std::string>{"Music"}, name, 0, 0, size, false);
    record->fileType = type;
    return record;
}

// A reader's log line about a file: the format's "%s" replaced by the path.
inline std::string LogLine(std::string format, const std::string& path) {
    return format.replace(format.find("%s"), 2, path);
}

// MD5 of the bytes as 22 characters of base64 (the padding dropped).
inline std::string Md5Text(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string text;
    Base64Encode(text, reinterpret_cast<const char*>(digest), length);
    return text.substr(0, 22);
}

}  // namespace readertest
