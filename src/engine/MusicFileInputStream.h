// An upload stream over a file on disk, sent unchanged.
#pragma once

#include <cstdio>

#include "service/PeltaClientInputStream.h"

class MusicFileInputStream : public PeltaClientInputStream {
public:
    // Opens the file for binary reading; when that fails the error is logged and read and seek
    // answer -1. With deleteWhenDone the file is removed from disk when the stream goes.
    MusicFileInputStream(const ZynFilePath& path, unsigned size, bool deleteWhenDone);
    ~MusicFileInputStream() override;

    int read(char* buffer, int count) override;
    int seek(int position) override;
    int size() override { return static_cast<int>(_size); }
    ZynFilePath filePath() override { return _path; }
    int estimatedSize() override { return static_cast<int>(_size); }

    MusicFileInputStream(const MusicFileInputStream&) = delete;
    MusicFileInputStream& operator=(const MusicFileInputStream&) = delete;

private:
    FILE* _file = nullptr;
    ZynFilePath _path;
    unsigned _size;
    bool _deleteWhenDone;
};
