/*
 * Reads a file on disk as an upload stream: the constructor opens it once, read and seek work on
 * that one handle, and the destructor closes it and removes the file when deleteWhenDone was
 * given.
 */
#include "engine/MusicFileInputStream.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"

MusicFileInputStream::MusicFileInputStream(const ZynFilePath& path, unsigned size, bool deleteWhenDone)
    : _path(path), _size(size), _deleteWhenDone(deleteWhenDone) {
    _file = _Port_fopen(_path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (_file == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Error %d opening file <%s>", errno, ZynUtf8String(_path).c_str());
    }
}

MusicFileInputStream::~MusicFileInputStream() {
    if (_file != nullptr) {
        fclose(_file);
    }
    if (_deleteWhenDone) {
        ZynNativePath native(_path);
        if (native.ok() && !native.str().empty()) {
            unlink(native.c_str());
        }
    }
}

int MusicFileInputStream::read(char* buffer, int count) {
    if (_file == nullptr || buffer == nullptr || count < 0) {
        return -1;
    }
    const size_t got = fread(buffer, 1, static_cast<size_t>(count), _file);
    // fread returns 0 both at end of file and on a read error, so ferror tells them apart: 0 means
    // end of file, -1 an error; a count of 0 simply returns 0.
    if (got == 0 && count > 0) {
        return ferror(_file) ? -1 : 0;
    }
    return static_cast<int>(got);
}

int MusicFileInputStream::seek(int position) {
    if (_file == nullptr || position < 0) {
        return -1;
    }
    return fseeko(_file, static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : -1;
}
