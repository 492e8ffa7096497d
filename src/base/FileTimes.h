// The one place that reads a file's times and size from the file system. Times are whole seconds
// since 1970-01-01 UTC. The creation time is the file system's birth time; where the file system
// keeps none, it is the modification time.
#pragma once

#include <cstdint>

struct ZynFileTimes {
    int64_t created = 0;
    int64_t modified = 0;
    int64_t size = 0;  // bytes
    bool isDirectory = false;
    bool isRegularFile = false;
    uint32_t mode = 0;                // type and permission bits, as stat's st_mode
    uint64_t device = 0;              // the device it lies on, as stat's st_dev
    bool createdIsBirthTime = false;  // false: `created` is the modification time
    // The modification and status-change times in nanoseconds since 1970, as precise as the file
    // system keeps them (0: not known).
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
};

// By OS name (symbolic links followed). Returns 0, or the errno value of the failure.
int ReadFileTimes(const char* osName, ZynFileTimes& times);
// By a name relative to an open folder (AT_FDCWD for the current folder); `followLinks` false
// describes a symbolic link itself. Returns 0 or an errno value.
int ReadFileTimesAt(int dirFd, const char* name, ZynFileTimes& times, bool followLinks = true);
// Of an open file descriptor. Returns 0 or an errno value.
int ReadFileTimesOfFd(int fd, ZynFileTimes& times);
