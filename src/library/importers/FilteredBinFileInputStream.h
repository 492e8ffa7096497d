// The byte stream under the property-list parser: a file read through the port layer in 8192-byte
// blocks, with the characters U+FFFE, U+FFFF and U+FEFF (the UTF-8 bytes EF BF BE, EF BF BF and
// EF BB BF) turned into "???". The music player writes them into its files, but XML forbids the
// first two, and the third is no character of the text; the parser would stop at any of them.
//
// A byte-order mark at the very start of the file is left alone: it is the encoding mark that the
// parser reads. Until the end of the file the last two buffered bytes are held back, so a sequence
// that a block boundary cuts in two is completed, and replaced, with the next block.
#pragma once

#include <cstdio>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include "base/ZynString.h"

class FilteredBinFileInputStream : public xercesc::BinInputStream {
public:
    static constexpr size_t kBufferSize = 8192;
    static constexpr size_t kSequenceLength = 3;

    // Takes over the open file and closes it.
    explicit FilteredBinFileInputStream(FILE* file);
    ~FilteredBinFileInputStream() override;
    FilteredBinFileInputStream(const FilteredBinFileInputStream&) = delete;
    FilteredBinFileInputStream& operator=(const FilteredBinFileInputStream&) = delete;

    // Opens the file through the port layer; null when it cannot be opened.
    static FilteredBinFileInputStream* Open(const ZynFilePath& path);

    XMLFilePos curPos() const override { return _delivered; }
    // Up to maxToRead filtered bytes; 0 only at the end of the file (or on a read error).
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override;
    const XMLCh* getContentType() const override { return nullptr; }

private:
    // Moves the unread bytes to the front, reads the next block behind them and filters.
    void Refill();
    void Filter();
    size_t Available() const;

    FILE* _file;
    unsigned char _buffer[kBufferSize];
    size_t _position = 0;  // next byte to hand out
    size_t _count = 0;     // bytes in the buffer
    bool _endOfFile = false;
    XMLFilePos _bufferOffset = 0;  // file offset of _buffer[0]
    XMLFilePos _delivered = 0;
};

// A local file named by a path of the program, read through FilteredBinFileInputStream; no stream
// (a fatal parse error) when it cannot be opened.
class FilteredLocalFileInputSource : public xercesc::InputSource {
public:
    explicit FilteredLocalFileInputSource(const ZynFilePath& path);
    xercesc::BinInputStream* makeStream() const override;

private:
    ZynFilePath _path;
};
