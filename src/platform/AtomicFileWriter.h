// Replacing a file's content so that a reader sees the old content or the new, never a part.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Writes `content` to a new file beside `path` (created exclusively, close-on-exec, with `mode`),
// flushes it, renames it over `path` and flushes the folder. On failure the temporary file is
// removed and `path` keeps what it had. Returns 0, or the errno value of the step that failed.
int WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);
