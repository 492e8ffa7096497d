// Byte buffers that the tag readers keep per thread and use again for the next file, so that a
// scan of many files does not make the heap grow and shrink with each one (each large buffer would
// otherwise be mapped and unmapped, and its pages faulted in again, for every file).
#pragma once

#include <cstddef>
#include <string>

class ReaderBuffer {
public:
    // What a buffer is for; a reader may hold one of each at a time.
    enum Slot {
        kTag,    // a file's tag or metadata read whole (ID3v2 tag, ASF header, FLAC comments)
        kFrames, // the bytes read to find the first MPEG frames
        kHash,   // the blocks of the audio hash
        kSlotCount
    };
    // A buffer of at most this capacity stays with its thread after use; a larger one (a huge tag)
    // is released at once.
    static constexpr size_t kKeptCapacity = 4u << 20;

    // Takes the calling thread's buffer of the slot; when this thread already holds it (a reader
    // inside another), a buffer of this object's own is used instead. The object must end on the
    // thread that made it.
    explicit ReaderBuffer(Slot slot);
    ~ReaderBuffer();
    ReaderBuffer(const ReaderBuffer&) = delete;
    ReaderBuffer& operator=(const ReaderBuffer&) = delete;

    // `size` bytes whose content is not specified (what the last user left, or zeros). Null when
    // the memory cannot be had.
    char* Resize(size_t size);
    char* Data() { return _bytes->data(); }
    size_t Size() const { return _bytes->size(); }
    // The buffer as a string, for code that reads into one.
    std::string& Bytes() { return *_bytes; }

private:
    std::string* _bytes;
    bool* _busy = nullptr;  // the thread's flag of the slot, when the buffer is the thread's
    std::string _own;
};
