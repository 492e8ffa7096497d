// Small steps the scan side of the library database shares: a path's stored form, the hash kept of
// a row's audio hash, and a bound statement run once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/database/KnownFileTable.h"
#include "library/database/SqliteUtils.h"

namespace scan_rows {

// The stored form of a path: its lossless OS name. False (with an error line) when it has none.
inline bool StoredPath(const ZynFilePath& path, std::string& stored, const char* operation) {
    ZynNativePath native(path);
    if (!native.ok()) {
        ZYN_TRACE(TRACE_ERROR,
                  "The path <%s> is not stored in the library database: it has no form in the file "
                  "system (%s)",
                  ZynNativePath::Display(path).c_str(), strerror(native.error()));
        ZYN_TRACE(TRACE_DEBUG, "The path was refused by %s", operation);
        return false;
    }
    stored = native.str();
    return true;
}

// The hash the update keeps of a row's audio hash (MD5Hash); 0 is kept for none.
inline uint64_t HashOfAudio(std::string_view md5hash) { return KnownFileTable::NameHash(md5hash) | 1u; }

// Steps a bound statement once and resets it for its next use; true when the step was done.
inline bool RunOnce(DatabaseStatement& statement, unsigned line, const char* file) {
    const bool done = statement.IsPrepared() && statement.Execute(line, file);
    statement.Rewind();
    return done;
}

}  // namespace scan_rows
