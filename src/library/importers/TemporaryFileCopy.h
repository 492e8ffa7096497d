// A private copy of a file next to it, read in place of the file so that its owner may rewrite the
// original meanwhile; the copy is deleted with the object.
#pragma once

#include "base/ZynString.h"

class TemporaryFileCopy {
public:
    // Copies the source to a new file of its folder whose name is the source's name followed by a
    // unique suffix (mode 0600). A failure logs one ERROR line and leaves no copy.
    explicit TemporaryFileCopy(const ZynFilePath& source);
    virtual ~TemporaryFileCopy();
    TemporaryFileCopy(const TemporaryFileCopy&) = delete;
    TemporaryFileCopy& operator=(const TemporaryFileCopy&) = delete;

    // The copy's path; false and an empty path when the copy failed.
    bool GetPath(ZynFilePath& path) const;

private:
    ZynFilePath _path;
    bool _copied = false;
};
