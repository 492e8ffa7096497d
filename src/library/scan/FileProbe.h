// What the scanner's one open of a file before its reader runs found: the lock test and the type
// probe's first bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/FileTypeUtils.h"

struct FileProbe {
    bool opened = false;  // opened and its first bytes read
    bool locked = false;  // the lock test was due and failed
    int openError = 0;    // the file would not open: why (errno)
    uint64_t device = 0;  // the file opened: which one (its device and inode)
    uint64_t inode = 0;
    size_t headSize = 0;  // of the first bytes, for the type probe:
    std::array<unsigned char, FileTypeUtils::kProbeBytes> head{};
};
