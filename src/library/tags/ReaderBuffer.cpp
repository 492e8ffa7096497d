/*
 * Per-thread reusable byte buffers, one string per slot, with a busy flag that hands each slot to
 * one holder at a time.
 */
#include "library/tags/ReaderBuffer.h"

#include <new>
#include <stdexcept>

namespace {

struct ThreadBuffers {
    std::string bytes[ReaderBuffer::kSlotCount];
    bool busy[ReaderBuffer::kSlotCount] = {};
};

ThreadBuffers& Buffers() {
    thread_local ThreadBuffers buffers;
    return buffers;
}

}  // namespace

ReaderBuffer::ReaderBuffer(Slot slot) : _bytes(&_own) {
    ThreadBuffers& buffers = Buffers();
    // A slot already held on this thread, as when a reader runs inside another, leaves `_bytes` on
    // `_own`, and `_busy` stays null.
    if (!buffers.busy[slot]) {
        buffers.busy[slot] = true;
        _busy = &buffers.busy[slot];
        _bytes = &buffers.bytes[slot];
    }
}

ReaderBuffer::~ReaderBuffer() {
    // Swapping with an empty string frees the memory; resize alone would keep the capacity.
    if (_bytes->capacity() > kKeptCapacity) {
        std::string().swap(*_bytes);
    }
    if (_busy != nullptr) {
        *_busy = false;
    }
}

char* ReaderBuffer::Resize(size_t size) {
    try {
        _bytes->resize(size);
    } catch (const std::bad_alloc&) {
        // After a failed resize the buffer is emptied, so a caller that gets null sees Size() 0.
        std::string().swap(*_bytes);
        return nullptr;
    } catch (const std::length_error&) {
        std::string().swap(*_bytes);
        return nullptr;
    }
    return _bytes->data();
}
