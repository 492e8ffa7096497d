// The port boundary between paths inside the program (ZynFilePath, UTF-16) and names that the
// operating system gets and gives (bytes, UTF-8 on Linux). The conversion is lossless both ways:
// strict UTF-8, nothing replaced, nothing dropped, so a name always points at the file it came from.
#pragma once

#include <cstddef>
#include <string>

#include "base/ZynString.h"

class ZynNativePath {
public:
    // The OS name of a path. Fails with EILSEQ when the path holds an unpaired surrogate, with
    // EINVAL when it holds a zero unit or failed itself. The empty path gives the empty name.
    explicit ZynNativePath(const ZynUtf16String& path);
    // The same for UTF-16 units up to the terminating zero unit; null fails with EINVAL.
    explicit ZynNativePath(const char16_t* units);

    bool ok() const { return _error == 0; }
    // 0, or the errno value that tells why there is no name.
    int error() const { return _error; }
    // The name as a C string; empty when the conversion failed.
    const char* c_str() const { return _name.c_str(); }
    const std::string& str() const { return _name; }

    // A name read from the file system as a path. False, with an empty path, when the bytes do not
    // come back byte for byte through UTF-16 (not UTF-8, or a zero byte inside): such a name cannot
    // be kept as a ZynFilePath and the caller skips it with a warning.
    static bool ToFilePath(const char* name, size_t length, ZynFilePath& path);
    static bool ToFilePath(const std::string& name, ZynFilePath& path) {
        return ToFilePath(name.data(), name.size(), path);
    }

    // Whether ToFilePath takes the name: plain ASCII without a zero byte is checked in place, any
    // other name by the conversion itself.
    static bool IsLossless(const std::string& name);

    // UTF-8 text of a path for log lines: as the OS name where there is one, else with U+FFFD in
    // place of each unpaired surrogate and each zero unit.
    static std::string Display(const ZynUtf16String& path);

private:
    void Convert(const char16_t* units, size_t count);

    std::string _name;
    int _error = 0;
};
