// The port layer: file access by UTF-16 path, file times in Unix seconds and the wall clock.
// Paths are zero-terminated UTF-16 (char16_t) or ZynFilePath; they reach the operating system
// through ZynNativePath, losslessly. No function keeps state or takes a lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "base/ZynString.h"

// `type` of _Port_fopen.
enum {
    ZYN_FILE_BINARY = 1,
    ZYN_FILE_TEXT = 2,
};

// `modeIndex` of _Port_fopen (taken modulo 6): "r", "w", "a", "r+", "w+", "a+" ("b" added for binary).
enum {
    ZYN_FOPEN_READ = 0,
    ZYN_FOPEN_WRITE = 1,
    ZYN_FOPEN_APPEND = 2,
    ZYN_FOPEN_READ_UPDATE = 3,
    ZYN_FOPEN_WRITE_UPDATE = 4,
    ZYN_FOPEN_APPEND_UPDATE = 5,
};

extern "C" {

// Opens the file with the mode of the index (modulo 6) and type. A null path or a type other than
// 1 and 2 sets errno to ENOENT and returns null; a negative index sets EINVAL. A folder is never
// opened (EISDIR); the read modes ("r", "r+") open regular files only and never wait for a FIFO's
// writer (ENXIO for a FIFO, socket or device); a path that has no OS name gives null with EILSEQ or
// EINVAL.
FILE* _Port_fopen(const char16_t* path, int modeIndex, int type);

// 0 when the file or folder exists and the record is filled, -1 otherwise. A null path or record
// logs "Invalid arguments calling filestat".
int _Port_FileStat(const char16_t* path, struct stat* record);

// Creation time, modification time (whole seconds since 1970 UTC) and size in bytes of a file;
// each output may be null. Returns 0, or -1 with an ERROR line when the file cannot be opened for
// reading (a folder cannot) or examined.
int _Port_GetFileInfo(const char16_t* path, int64_t* created, int64_t* modified, int64_t* size);

// Wall-clock time in milliseconds since 1970-01-01 UTC. Not for measuring intervals or timers:
// those use the monotonic clock.
int64_t _Port_GetCurrentTimeMs(void);
}

FILE* _Port_fopen(const ZynFilePath& path, int modeIndex, int type);
int _Port_FileStat(const ZynFilePath& path, struct stat* record);
int _Port_GetFileInfo(const ZynFilePath& path, int64_t* created, int64_t* modified, int64_t* size);
