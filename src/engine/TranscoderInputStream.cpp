/*
 * Wraps a MusicTranscoder as a forward-only byte stream that counts consumed bytes in _position.
 * read copies from the transcoder's buffers; when a buffer is larger than asked, its unread tail
 * is kept as a pointer into that buffer, not copied, and is served first on the next call. seek
 * only moves forward, first over the pending tail and then by pulling whole buffers. End and
 * failure are told apart through EndResult.
 */
#include "engine/TranscoderInputStream.h"

#include <algorithm>
#include <cstring>

#include "base/Trace.h"

TranscoderInputStream::TranscoderInputStream(MusicTranscoder* transcoder, int sizeEstimate,
                                             std::function<bool()> mustAbort)
    : _transcoder(transcoder), _sizeEstimate(sizeEstimate), _mustAbort(std::move(mustAbort)) {}

TranscoderInputStream::~TranscoderInputStream() = default;

ZynFilePath TranscoderInputStream::filePath() { return _transcoder ? _transcoder->SourcePath() : ZynFilePath(); }

std::string TranscoderInputStream::failureReason() {
    return _transcoder ? _transcoder->FailureReason() : std::string();
}

// Errors traced while reading are lowered to debug, since the stream's reader reports the failure
// itself.
const char* TranscoderInputStream::NextBuffer(int& size) {
    TraceErrorsAsDebug toldByTheReader;
    return _transcoder->GetNextBuffer(size);
}

// Returns -1 when the transcoder reports a failure, and 0 for a plain end of data.
int TranscoderInputStream::EndResult() const { return (_transcoder && _transcoder->HasFailed()) ? -1 : 0; }

int TranscoderInputStream::read(char* buffer, int count) {
    if (buffer == nullptr || count < 0 || !_transcoder) {
        return -1;
    }
    // Pending bytes are returned alone, without pulling a new buffer. For example, a 4096-byte
    // buffer read with count 1000 leaves 3096 pending, and a following read of 5000 returns just
    // those 3096.
    if (_pending != nullptr) {
        const int copied = std::min(count, _pendingBytes);
        std::memcpy(buffer, _pending + _pendingOffset, static_cast<size_t>(copied));
        _pendingOffset += copied;
        _pendingBytes -= copied;
        _position += copied;
        if (_pendingBytes == 0) {
            _pending = nullptr;
            _pendingOffset = 0;
        }
        return copied;
    }
    if (count == 0) {
        return 0;
    }
    int size = 0;
    const char* next = NextBuffer(size);
    if (next == nullptr || size <= 0) {
        return EndResult();
    }
    if (size > count) {
        std::memcpy(buffer, next, static_cast<size_t>(count));
        _pending = next;
        _pendingOffset = count;
        _pendingBytes = size - count;
        _position += count;
        return count;
    }
    std::memcpy(buffer, next, static_cast<size_t>(size));
    _position += size;
    return size;
}

// Seeking forward only: from _position 4000 with 2000 pending to 10000, the pending part is
// skipped to 6000. A pulled 4096-byte buffer then covers 10000, leaving offset 4000 and 96 pending
// bytes.
int TranscoderInputStream::seek(int position) {
    if (!_transcoder || position < _position) {
        return -1;
    }
    if (position == _position) {
        return 0;
    }
    if (_pending != nullptr) {
        const long long ahead = position - _position;
        if (ahead < _pendingBytes) {
            // The position lies inside the pending part.
            _pendingOffset += static_cast<int>(ahead);
            _pendingBytes -= static_cast<int>(ahead);
            _position = position;
            return 0;
        }
        // Pass over the rest of the pending part.
        _position += _pendingBytes;
        _pending = nullptr;
        _pendingOffset = 0;
        _pendingBytes = 0;
    }
    for (;;) {
        // The abort check runs before each pulled buffer, so a long skip can be stopped between
        // buffers.
        if (_mustAbort && _mustAbort()) {
            return -1;
        }
        int size = 0;
        const char* next = NextBuffer(size);
        if (next == nullptr || size <= 0) {
            return -1;
        }
        if (position < _position + size) {
            _pending = next;
            _pendingOffset = static_cast<int>(position - _position);
            _pendingBytes = size - _pendingOffset;
            _position = position;
            return 0;
        }
        _position += size;
    }
}
