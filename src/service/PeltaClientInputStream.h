// The byte stream that the resumable-upload client sends. The engine provides the two streams (a
// file read from disk, and the MP3 that the transcoder produces on the fly); the client owns the
// stream while it sends it and deletes it.
#pragma once

#include <string>

#include "base/ZynString.h"

class PeltaClientInputStream {
public:
    virtual ~PeltaClientInputStream() = default;

    // Places at most count bytes in buffer. Returns the number placed, 0 at the end of the data and
    // -1 on an error.
    virtual int read(char* buffer, int count) = 0;

    // Positions the stream so that the next read delivers the byte at position (counted from the
    // start). Not negative on success, -1 when that is not possible.
    virtual int seek(int position) = 0;

    // The exact number of bytes the stream delivers, or -1 when it is not known in advance.
    virtual int size() = 0;

    // The source file.
    virtual ZynFilePath filePath() = 0;

    // The size, or an estimate of it when size() is -1.
    virtual int estimatedSize() = 0;

    // Why the stream failed (read answered -1), in words; empty when it cannot say.
    virtual std::string failureReason() { return std::string(); }
};
