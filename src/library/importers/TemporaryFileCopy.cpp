/*
 * Makes a byte-for-byte copy of a file beside it under a unique name, and removes that copy on
 * destruction. The constructor opens the source through the port layer, creates the copy with
 * mkostemp, streams the bytes with CopyBytes, and turns the native name back into a ZynFilePath.
 * Each failing step records an errno-style code, unlinks any partial copy, logs once and leaves
 * _copied false, and GetPath and the destructor act only when it is true.
 */
#include "library/importers/TemporaryFileCopy.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/FileDescriptorIo.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"

namespace {

// Copies every byte of the open source to the open target; 0 or an errno value.
int CopyBytes(int source, int target) {
    std::vector<char> buffer(65536);
    for (;;) {
        // A read of 0 is the end of the file; an interrupted read (EINTR) is retried, and any
        // other failure returns its errno at once.
        ssize_t count = read(source, buffer.data(), buffer.size());
        if (count == 0) {
            return 0;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A nonzero result from WriteAll ends the copy with that code.
        const int error = WriteAll(target, buffer.data(), static_cast<size_t>(count));
        if (error != 0) {
            return error;
        }
    }
}

}  // namespace

TemporaryFileCopy::TemporaryFileCopy(const ZynFilePath& source) {
    const ZynNativePath sourceName(source);
    // From here, error holds 0 while every step has succeeded, else the first errno-style code.
    int error = sourceName.ok() ? 0 : sourceName.error();
    std::string copyName;
    if (error == 0) {
        // Through the port layer: it opens regular files only and never waits on a FIFO.
        FILE* inputFile = _Port_fopen(source, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
        if (inputFile == nullptr) {
            error = errno;
        } else {
            const int input = fileno(inputFile);
            // mkostemp replaces the six X's with a unique suffix, e.g. "rhythmdb.xml.XXXXXX"
            // becomes "rhythmdb.xml.a1B2c3", and creates the file; O_CLOEXEC keeps the descriptor
            // out of child processes.
            copyName = sourceName.str() + ".XXXXXX";
            int output = mkostemp(copyName.data(), O_CLOEXEC);
            if (output < 0) {
                error = errno;
                copyName.clear();
            } else {
                error = CopyBytes(input, output);
                // A failed close can still lose written data, so its errno counts, but only when
                // the copy succeeded, which keeps the first error.
                if (close(output) != 0 && error == 0) {
                    error = errno;
                }
                if (error != 0) {
                    unlink(copyName.c_str());
                    copyName.clear();
                }
            }
            std::fclose(inputFile);
        }
    }
    // copyName is empty when an earlier step failed; if only the conversion back to a ZynFilePath
    // fails, the copy exists, so it is unlinked here and EILSEQ is reported.
    if (error != 0 || !ZynNativePath::ToFilePath(copyName, _path)) {
        if (error == 0) {
            unlink(copyName.c_str());
            error = EILSEQ;
        }
        ZYN_TRACE(TRACE_ERROR, "TemporaryFileCopy::TemporaryFileCopy(): error %d when doing temporary copy of %s",
                  error, ZynNativePath::Display(source).c_str());
        // With _path cleared and _copied still false, GetPath returns false and the destructor
        // deletes nothing.
        _path.clear();
        return;
    }
    _copied = true;
}

TemporaryFileCopy::~TemporaryFileCopy() {
    if (!_copied) {
        return;
    }
    const ZynNativePath name(_path);
    if (!name.ok() || unlink(name.c_str()) != 0) {
        // When the path no longer converts to a native name, the conversion's error is logged
        // instead of errno.
        int error = name.ok() ? errno : name.error();
        ZYN_TRACE(TRACE_ERROR, "LocalFileDatabase::scanPlaylists(): error %d when deleting temporary file %s", error,
                  ZynNativePath::Display(_path).c_str());
    }
}

bool TemporaryFileCopy::GetPath(ZynFilePath& path) const {
    if (!_copied) {
        path.clear();
        return false;
    }
    path = _path;
    return true;
}
