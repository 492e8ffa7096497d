// An MP3 file read in one pass over one open file: the ID3v2 tag at its start (our own walker,
// which keeps every text as stored), the ID3v1 tag at its end (TagLib), an APE tag before that,
// the first MPEG frames after every ID3v2 tag that directly follows the first, and then the audio
// hash over the open file with large reads. The memory it takes is the first tag's size and a
// constant: the tag and the bytes after it sit in one buffer that the thread keeps for its next
// file, and a later tag is only stepped over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/ZynString.h"
#include "library/tags/Id3v2Walker.h"
#include "library/tags/MpegAudio.h"
#include "library/tags/ReaderBuffer.h"

// What an ID3v1 tag holds, its texts as UTF-8 (read as Latin-1).
struct Id3v1Fields {
    std::string title;
    std::string artist;
    std::string album;
    std::string comment;
    uint16_t year = 0;
    uint16_t track = 0;  // ID3v1.1; 0 when the tag has none
    int genre = 255;     // the genre byte; 255 means none
};

class Mp3File {
public:
    enum class Result {
        Ok,
        CannotOpen,  // the file cannot be opened or examined
    };

    // `privateOwners`: the owners of the private frames the walker keeps (Id3v2Walker).
    explicit Mp3File(std::vector<std::string> privateOwners = {});
    ~Mp3File();
    Mp3File(const Mp3File&) = delete;
    Mp3File& operator=(const Mp3File&) = delete;

    // Opens the file and reads its tags and its first frames. `display` only goes into log lines.
    Result Open(const ZynFilePath& path, const std::string& display);

    const Id3v2Walker& Walker() const { return _walker; }
    uint64_t FileSize() const { return _fileSize; }
    // Bytes of the leading ID3v2 tag (footer included, as its header gives them) and of the
    // trailing ID3v1 tag.
    uint64_t PrependedBytes() const { return _walker.TagSize(); }
    uint64_t AppendedBytes() const { return _hasId3v1 ? 128 : 0; }
    bool HasId3v1() const { return _hasId3v1; }
    const Id3v1Fields& Id3v1() const { return _id3v1; }
    // Bytes of an APE tag that ends where the ID3v1 tag (or the file) begins; 0 without one.
    uint64_t ApeBytes() const { return _apeBytes; }
    // The MPEG stream; false when the file holds no valid frame after its tag.
    bool Audio(MpegAudioInfo& info) const;

    // The audio hash of the range, read from the open file (see MediaFileParser::ComputeAudioHash).
    bool Hash(uint32_t start, uint32_t length, std::string& out) const;

private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    // Reads up to `count` bytes at `offset` into `out`; the number read.
    size_t ReadAt(uint64_t offset, size_t count, char* out) const;
    void ReadTail();
    // Steps over the tags that follow the first directly and fills the window of bytes in which
    // the first frame is searched: `window` gets its start and `windowOffset` its file offset.
    size_t FindAudioWindow(const char*& window, uint64_t& windowOffset);

    std::unique_ptr<FILE, FileCloser> _file;
    uint64_t _fileSize = 0;
    ReaderBuffer _head{ReaderBuffer::kTag};  // the file's first bytes: the whole first ID3v2 tag
    size_t _headSize = 0;                    // and the bytes after it
    ReaderBuffer _frames{ReaderBuffer::kFrames};  // bytes where the audio starts, when past the head
    Id3v2Walker _walker;
    uint64_t _audioSearchStart = 0;  // after the first tag and every tag that follows it directly
    bool _hasId3v1 = false;
    Id3v1Fields _id3v1;
    uint64_t _apeBytes = 0;
    bool _hasAudio = false;
    MpegAudioInfo _audio;
};
