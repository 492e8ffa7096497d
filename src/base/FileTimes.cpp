/*
 * Fills ZynFileTimes from statx and falls back to fstatat where statx is missing or refused. The
 * three public entry points differ only in how they name the file and in the flags they give the
 * shared Read. Seconds are truncated toward zero from the kernel's second and nanosecond pair, and
 * the full nanosecond values are kept beside them.
 */
#include "base/FileTimes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Whole seconds, truncated toward zero.
int64_t WholeSeconds(int64_t seconds, int64_t nanoseconds) {
    // A time before 1970 comes as a negative second plus a positive fraction: -1 s and 500000000
    // ns is -0.5 s, which truncates toward zero to 0, not -1.
    return (seconds < 0 && nanoseconds > 0) ? seconds + 1 : seconds;
}

int64_t Nanoseconds(int64_t seconds, int64_t nanoseconds) { return seconds * 1000000000 + nanoseconds; }

void FromStat(const struct stat& st, ZynFileTimes& times) {
    times.modified = WholeSeconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // stat has no birth time, so the creation time falls back to the modification time.
    times.created = times.modified;
    times.createdIsBirthTime = false;
    times.size = st.st_size;
    times.isDirectory = S_ISDIR(st.st_mode);
    times.isRegularFile = S_ISREG(st.st_mode);
    times.mode = st.st_mode;
    times.device = static_cast<uint64_t>(st.st_dev);
    times.modifiedNs = Nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    times.changedNs = Nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

int Read(int dirFd, const char* name, int flags, ZynFileTimes& times) {
    struct statx stx;
    if (statx(dirFd, name, flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &stx) == 0) {
        times.modified = WholeSeconds(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
        // statx leaves STATX_BTIME out of stx_mask when the file system keeps no birth time;
        // created then takes the modification time.
        times.createdIsBirthTime = (stx.stx_mask & STATX_BTIME) != 0;
        times.created =
            times.createdIsBirthTime ? WholeSeconds(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : times.modified;
        times.size = static_cast<int64_t>(stx.stx_size);
        times.isDirectory = S_ISDIR(stx.stx_mode);
        times.isRegularFile = S_ISREG(stx.stx_mode);
        times.mode = stx.stx_mode;
        times.device = static_cast<uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor));  // stat's st_dev
        times.modifiedNs = Nanoseconds(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
        times.changedNs = (stx.stx_mask & STATX_CTIME) != 0 ? Nanoseconds(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec) : 0;
        return 0;
    }
    const int error = errno;
    // Only a missing or refused statx falls back; any other error, such as ENOENT, is returned as
    // it is.
    if (error != ENOSYS && error != EPERM) {
        return error;
    }
    // No statx here (old kernel or a filter that refuses it): plain stat, no birth time.
    struct stat st;
    // Of the flags Read is given, only these two are passed on to fstatat.
    if (fstatat(dirFd, name, &st, flags & (AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)) != 0) {
        return errno;
    }
    FromStat(st, times);
    return 0;
}

}  // namespace

int ReadFileTimes(const char* osName, ZynFileTimes& times) {
    if (osName == nullptr) {
        return EINVAL;
    }
    return Read(AT_FDCWD, osName, 0, times);
}

int ReadFileTimesAt(int dirFd, const char* name, ZynFileTimes& times, bool followLinks) {
    if (name == nullptr) {
        return EINVAL;
    }
    return Read(dirFd, name, followLinks ? 0 : AT_SYMLINK_NOFOLLOW, times);
}

// The empty name together with AT_EMPTY_PATH makes the call describe the descriptor itself.
int ReadFileTimesOfFd(int fd, ZynFileTimes& times) { return Read(fd, "", AT_EMPTY_PATH, times); }
