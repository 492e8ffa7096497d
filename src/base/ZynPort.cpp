/*
 * Opens, stats and reads the times of files named by UTF-16 paths, and creates folder chains. Each
 * public entry point, in a C form taking a char16_t pointer and a C++ form taking a ZynFilePath,
 * converts the path once to a ZynNativePath and hands it to one shared helper. A failed conversion
 * is reported through the path's own error code. Read modes go through a non-blocking open that
 * accepts regular files only, while write and append modes use fopen and then refuse a folder.
 * Failures return null or -1 with errno set, and most of them also write a trace line.
 */
#include "base/ZynPort.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileTimes.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"

#define PORT_TRACE(level, ...) _Port_Trace((level), __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace {

// The two tables are indexed in step, so one index picks the same mode in both: index 3 gives "r+"
// for text and "r+b" for binary, and the ZYN_FOPEN_ values are these positions.
const char* const kTextModes[6] = {"r", "w", "a", "r+", "w+", "a+"};
const char* const kBinaryModes[6] = {"rb", "wb", "ab", "r+b", "w+b", "a+b"};

// Closes the descriptor and returns null with the error number given.
FILE* Refuse(int fd, int error) {
    // Callers pass errno as the argument, which is evaluated before close runs, so close cannot
    // overwrite the error being reported.
    close(fd);
    errno = error;
    return nullptr;
}

// The read modes open an existing file. The open does not wait (a FIFO without a writer would block
// it for good, and the file scan opens whatever it finds), and anything but a regular file is
// refused: a folder with EISDIR, a FIFO, socket or device with ENXIO.
FILE* OpenExistingRegularFile(const ZynNativePath& name, int access, const char* mode) {
    const int fd = open(name.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return Refuse(fd, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return Refuse(fd, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    }
    // O_NONBLOCK was only needed for the open itself; clearing it makes later reads through the
    // FILE block as they do on an ordinary file, and if clearing fails the descriptor is closed.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Refuse(fd, errno);
    }
    // On success the FILE owns the descriptor and fclose will close it; on failure it is closed
    // here.
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        return Refuse(fd, errno);
    }
    return file;
}

FILE* OpenNative(const ZynNativePath& name, int modeIndex, int type) {
    if (type != ZYN_FILE_BINARY && type != ZYN_FILE_TEXT) {
        errno = ENOENT;
        return nullptr;
    }
    if (modeIndex < 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (!name.ok()) {
        errno = name.error();
        return nullptr;
    }
    // The index wraps, so modeIndex 7 gives index 1, which is "w" or "wb".
    const int index = modeIndex % 6;
    const char* mode = type == ZYN_FILE_TEXT ? kTextModes[index] : kBinaryModes[index];
    // Only the read modes take the checked open; write and append modes may create the file, so
    // they go through plain fopen.
    if (index == ZYN_FOPEN_READ || index == ZYN_FOPEN_READ_UPDATE) {
        return OpenExistingRegularFile(name, index == ZYN_FOPEN_READ ? O_RDONLY : O_RDWR, mode);
    }
    FILE* file = std::fopen(name.c_str(), mode);
    if (file == nullptr) {
        return nullptr;
    }
    // A folder is not a file to write.
    struct stat st;
    // If fstat itself fails, the file is returned as opened.
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

// Failures are traced at debug level only; the caller gets -1 with errno set.
int StatNative(const ZynNativePath& name, const std::string& display, struct stat* record) {
    if (!name.ok()) {
        errno = name.error();
        PORT_TRACE(TRACE_DEBUG, "errno %d calling stat() on file %s", errno, display.c_str());
        return -1;
    }
    if (stat(name.c_str(), record) != 0) {
        PORT_TRACE(TRACE_DEBUG, "errno %d calling stat() on file %s", errno, display.c_str());
        return -1;
    }
    return 0;
}

int GetFileInfoNative(const ZynNativePath& name, const std::string& display, int64_t* created, int64_t* modified,
                      int64_t* size) {
    if (!name.ok()) {
        PORT_TRACE(TRACE_ERROR, "Could not CreateFile %s with error %i", display.c_str(), name.error());
        return -1;
    }
    // The open does not wait, so a FIFO cannot block it. The descriptor is used only to read the
    // times, and every path after this closes it before returning.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        PORT_TRACE(TRACE_ERROR, "Could not CreateFile %s with error %i", display.c_str(), errno);
        return -1;
    }
    ZynFileTimes times;
    const int error = ReadFileTimesOfFd(fd, times);
    if (error != 0) {
        // The wording depends on what was asked for: any time output gives the GetFileTime text,
        // and a size-only request gives the GetFileSizeEx text.
        if (created != nullptr || modified != nullptr) {
            PORT_TRACE(TRACE_ERROR, "Could not GetFileTime %s with error %i", display.c_str(), error);
        } else {
            PORT_TRACE(TRACE_ERROR, "Could not GetFileSizeEx %s with error %i", display.c_str(), error);
        }
        close(fd);
        return -1;
    }
    if (times.isDirectory) {
        PORT_TRACE(TRACE_ERROR, "Could not CreateFile %s with error %i", display.c_str(), EISDIR);
        close(fd);
        return -1;
    }
    // The outputs are written only on success; on every failure path they are left untouched.
    if (created != nullptr)
        *created = times.created;
    if (modified != nullptr)
        *modified = times.modified;
    if (size != nullptr)
        *size = times.size;
    close(fd);
    return 0;
}

// A null path is shown as "(null)", so a log line can still be formatted for it.
std::string DisplayUnits(const char16_t* path) {
    return path != nullptr ? ZynNativePath::Display(ZynUtf16String(path)) : std::string("(null)");
}

}  // namespace

extern "C" FILE* _Port_fopen(const char16_t* path, int modeIndex, int type) {
    if (path == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    return OpenNative(ZynNativePath(path), modeIndex, type);
}

FILE* _Port_fopen(const ZynFilePath& path, int modeIndex, int type) {
    return OpenNative(ZynNativePath(path), modeIndex, type);
}

extern "C" int _Port_FileStat(const char16_t* path, struct stat* record) {
    if (path == nullptr || record == nullptr) {
        PORT_TRACE(TRACE_ERROR, "Invalid arguments calling filestat");
        return -1;
    }
    return StatNative(ZynNativePath(path), DisplayUnits(path), record);
}

int _Port_FileStat(const ZynFilePath& path, struct stat* record) {
    if (record == nullptr) {
        PORT_TRACE(TRACE_ERROR, "Invalid arguments calling filestat");
        return -1;
    }
    return StatNative(ZynNativePath(path), ZynNativePath::Display(path), record);
}

extern "C" int _Port_GetFileInfo(const char16_t* path, int64_t* created, int64_t* modified, int64_t* size) {
    return GetFileInfoNative(ZynNativePath(path), DisplayUnits(path), created, modified, size);
}

int _Port_GetFileInfo(const ZynFilePath& path, int64_t* created, int64_t* modified, int64_t* size) {
    return GetFileInfoNative(ZynNativePath(path), ZynNativePath::Display(path), created, modified, size);
}

extern "C" int64_t _Port_GetCurrentTimeMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are scaled and the nanoseconds are truncated to whole milliseconds: tv_sec 2 with
    // tv_nsec 345678901 gives 2345.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace ZynPathUtils {

int CreateDirectories(const ZynFilePath& path) {
    if (path.isEmpty() || !path.isValid()) {
        return -1;
    }
    const ZynNativePath native(path);
    if (!native.ok()) {
        return -1;
    }
    // "/" is one byte in UTF-8 and never part of a longer sequence, so the OS name splits like the
    // path. Every prefix up to a separator is created in order; most already exist.
    const std::string& name = native.str();
    std::string folder;
    size_t start = 0;
    // For "/a/b" the loop creates "/", then "/a/", then "/a/b/"; the next start is 5, which is
    // past the size of 4, so the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        folder.append(name, start, end - start);
        folder.push_back('/');
        // The result of mkdir is ignored, because existing prefixes fail with EEXIST; only the
        // stat afterwards decides success.
        mkdir(folder.c_str(), 0777);
        start = end + 1;
    }
    struct stat st;
    // The final stat is the only test: the full path must exist and be a folder.
    if (StatNative(native, native.str(), &st) != 0) {
        return -1;
    }
    // A file of that name is in the way: there is no folder.
    return S_ISDIR(st.st_mode) ? 0 : -1;
}

}  // namespace ZynPathUtils
