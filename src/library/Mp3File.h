// An MP3 file read in one pass over one open file: the ID3v2 tag at its start (our own walker,
// which keeps every text as stored), the ID3v1 tag at its end (TagLib), an APE tag before that,
// the first MPEG frames, and then the audio hash over the open file with large reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/ZynString.h"
#include "library/Id3v2Walker.h"
#include "library/MpegAudio.h"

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
        Malformed,   // the ID3v2 tag fails the walker's checks (Walker().Problem() says why)
    };

    Mp3File();
    ~Mp3File();
    Mp3File(const Mp3File&) = delete;
    Mp3File& operator=(const Mp3File&) = delete;

    // Opens the file and reads its tags and its first frames. `display` only goes into log lines.
    Result Open(const ZynFilePath& path, const std::string& display);

    const Id3v2Walker& Walker() const { return _walker; }
    uint64_t FileSize() const { return _fileSize; }
    // Bytes of the leading ID3v2 tag (footer included) and of the trailing ID3v1 tag.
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
    bool ReadAt(uint64_t offset, size_t count, std::string& out) const;
    void ReadTail();

    std::unique_ptr<FILE, FileCloser> _file;
    uint64_t _fileSize = 0;
    std::string _head;  // the file's first bytes: the whole ID3v2 tag and the first frames after it
    Id3v2Walker _walker;
    bool _hasId3v1 = false;
    Id3v1Fields _id3v1;
    uint64_t _apeBytes = 0;
    bool _hasAudio = false;
    MpegAudioInfo _audio;
};
