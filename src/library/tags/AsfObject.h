// Our reader of the ASF Header Object of a Windows Media file. It reads the header only (never the
// audio packets), refuses files that carry a Content Encryption object, and answers the tag values
// and stream facts that the WMA reader and the album-art reader need.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/ZynString.h"
#include "library/tags/AsfHeaderObjects.h"
#include "library/tags/ReaderBuffer.h"

// The "WM/Picture" value: picture type (1 byte), data length (32-bit), the MIME type and the
// description as zero-terminated UTF-16LE texts, then the picture bytes.
struct AsfPicture {
    uint8_t type = 0;                     // 3 is the front cover
    uint32_t position = 0;                // file offset of the picture bytes; 0 when they do not fit
    uint32_t size = 0;                    // the data length field; 0 when the picture does not fit
    const unsigned char* data = nullptr;  // inside the header buffer; null when it does not fit
};

class AsfObject {
public:
    // The largest header that is read.
    static constexpr uint64_t kMaxHeaderSize = 1048576;

    AsfObject();
    virtual ~AsfObject();
    AsfObject(const AsfObject&) = delete;
    AsfObject& operator=(const AsfObject&) = delete;

    // Reads the header of the file. True when it was read completely and the (last) Stream
    // Properties object describes an audio stream. Every failure logs why.
    bool Parse(const ZynFilePath& path);

    // Content Description texts; empty without that object.
    ZynUtf8String GetTitle() const;
    ZynUtf8String GetAuthor() const;
    ZynUtf8String GetDescription() const;
    // "WM/AlbumTitle"; the title when the header has no Extended Content Description object.
    ZynUtf8String GetAlbum() const;
    ZynUtf8String GetAlbumArtist() const;  // "WM/AlbumArtist"
    ZynUtf8String GetComposer() const;     // "WM/Composer"
    ZynUtf8String GetGenre() const;        // "WM/Genre"
    // Leading decimal value of "WM/Year" and "WM/TrackNumber"; 0 when there is none or it does
    // not fit 16 bits.
    uint16_t GetYear() const;
    uint16_t GetTrackNumber() const;
    // The value of any named attribute, as FindAttribute gives it.
    ZynUtf8String GetAttribute(const char16_t* name) const;

    // File Properties: 0 without a usable object.
    uint64_t GetSendDuration() const;  // 100-nanosecond units
    uint32_t GetMaxBitrate() const;    // bits per second
    // Stream Properties: 0 without the object; 2 and 44100 when the stream is not audio.
    uint16_t GetChannels() const;
    uint32_t GetSamplesPerSecond() const;

    // True when a "WM/Picture" byte-array value exists; `picture` then holds its type, and its
    // position, size and bytes when the picture lies inside the value (else 0, 0 and null).
    bool GetPicture(AsfPicture& picture) const;
    // Position and size of a front cover; 0 and 0 (false) for any other picture or none.
    bool GetPicturePosAndSize(uint32_t& position, uint32_t& size) const;
    // The front cover's bytes; false (and `bytes` empty) without one.
    bool GetFrontCoverPicture(std::string& bytes) const;

    // The file, still open after a successful Parse, so that its audio can be hashed without
    // opening it again; null otherwise.
    FILE* OpenFile() const { return _file.get(); }
    uint64_t FileSize() const { return _fileSize; }

    uint64_t GetHeaderSize() const { return _headerSize; }
    // Size of the Data Object that follows the header.
    uint64_t GetDataObjectSize() const { return _dataObjectSize; }

private:
    void Reset();
    // Walks the header objects in the buffer; false (with its log line) on a broken header.
    bool ParseObjects(const std::string& display, uint32_t objectCount);

    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> _file;
    uint64_t _fileSize = 0;
    std::unique_ptr<ReaderBuffer> _buffer;  // the header's bytes, in the thread's reused buffer
    uint64_t _bufferSize = 0;
    std::unique_ptr<AsfFileProperties> _fileProperties;
    std::unique_ptr<AsfHeaderExtension> _headerExtension;
    std::unique_ptr<AsfExtendedContentDescription> _extendedContentDescription;
    std::unique_ptr<AsfStreamProperties> _streamProperties;
    std::unique_ptr<AsfContentDescription> _contentDescription;
    uint64_t _headerSize = 0;
    uint64_t _dataObjectSize = 0;
};
