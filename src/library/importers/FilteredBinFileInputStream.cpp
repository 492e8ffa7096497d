/*
 * Serves the parser filtered bytes from one fixed buffer: readBytes refills until some bytes may
 * be released or the file ends, Refill moves the unread tail to the front, appends a block and
 * filters, and Available withholds the last two bytes until the end of the file, so a three-byte
 * sequence cut by a block boundary is tested whole on the next fill. _bufferOffset keeps the file
 * offset of the buffer start, which lets Filter spare a byte-order mark only at file offset 0.
 */
#include "library/importers/FilteredBinFileInputStream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/ZynPort.h"

FilteredBinFileInputStream::FilteredBinFileInputStream(FILE* file) : _file(file) {}

FilteredBinFileInputStream::~FilteredBinFileInputStream() {
    if (_file != nullptr) {
        std::fclose(_file);
    }
}

FilteredBinFileInputStream* FilteredBinFileInputStream::Open(const ZynFilePath& path) {
    FILE* file = _Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    // A null stream here makes makeStream return null.
    return file == nullptr ? nullptr : new FilteredBinFileInputStream(file);
}

size_t FilteredBinFileInputStream::Available() const {
    // Example: 8192 buffered bytes, none read yet and more file to come give 8190 available; 2
    // unread bytes give 0, which makes readBytes refill.
    const size_t unread = _count - _position;
    if (_endOfFile) {
        return unread;
    }
    const size_t heldBack = kSequenceLength - 1;
    return unread > heldBack ? unread - heldBack : 0;
}

XMLSize_t FilteredBinFileInputStream::readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) {
    // Each Refill either adds at least one byte or sets _endOfFile, so this loop ends.
    while (Available() == 0 && !_endOfFile) {
        Refill();
    }
    // At the end of the file with nothing unread this returns 0, which signals the end to the
    // parser.
    const size_t count = std::min<size_t>(Available(), maxToRead);
    std::memcpy(toFill, _buffer + _position, count);
    _position += count;
    _delivered += count;
    return count;
}

void FilteredBinFileInputStream::Refill() {
    const size_t unread = _count - _position;
    std::memmove(_buffer, _buffer + _position, unread);
    // Advancing by the consumed bytes keeps _bufferOffset + i equal to the file offset of
    // _buffer[i].
    _bufferOffset += _position;
    _position = 0;
    _count = unread;
    const size_t read = std::fread(_buffer + _count, 1, kBufferSize - _count, _file);
    if (read == 0) {
        _endOfFile = true;  // the end, or an error that ends the document early
    }
    _count += read;
    // Filter scans from 0, so the held-back tail is tested again together with the new bytes;
    // bytes already replaced by '?' no longer match.
    Filter();
}

void FilteredBinFileInputStream::Filter() {
    // Only starts with three bytes in the buffer are tested; a sequence that starts in the last
    // two bytes waits for the next fill.
    for (size_t i = _position; i + kSequenceLength <= _count; ++i) {
        const unsigned char* bytes = _buffer + i;
        const bool nonCharacter = bytes[0] == 0xEF && bytes[1] == 0xBF && (bytes[2] == 0xBE || bytes[2] == 0xBF);
        const bool byteOrderMark = bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
        if (nonCharacter || (byteOrderMark && _bufferOffset + i != 0)) {
            std::memset(_buffer + i, '?', kSequenceLength);
            // Skips past the replaced bytes so they are not tested again.
            i += kSequenceLength - 1;
        }
    }
}

FilteredLocalFileInputSource::FilteredLocalFileInputSource(const ZynFilePath& path) : _path(path) {
    const std::u16string name = path.str();
    setSystemId(name.c_str());
}

xercesc::BinInputStream* FilteredLocalFileInputSource::makeStream() const {
    return FilteredBinFileInputStream::Open(_path);
}
