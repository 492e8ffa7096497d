// Writing a file's whole content so that a reader sees the old content (or no file) or the new,
// never a part.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

enum class AtomicWrite {
    kReplace,    // the new file takes the name (rename(2)), whatever held it before
    kNoReplace,  // the new file takes the name only when it is free (link(2)): the first writer wins
};

// Writes `content` to a new file beside `path` (created exclusively, close-on-exec, with `mode`),
// flushes it, gives it the name `path` as `how` says and flushes the folder. On failure the
// temporary file is removed and `path` keeps what it had. Returns 0, EEXIST when kNoReplace met a
// file of that name (which stays as it is), or the errno value of the step that failed.
int WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                        AtomicWrite how = AtomicWrite::kReplace);
