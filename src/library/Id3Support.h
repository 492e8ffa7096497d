// Helpers over the ID3 library's tag objects, and the two in-memory picture queries. The ID3
// library reads the MPEG header, the ID3v1 tag and the texts and pictures of 2.2 and 2.3 tags;
// the 2.4 frames and every picture's position come from our own walker (Id3v2Walker).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include <id3/tag.h>

#include "base/ZynString.h"
#include "library/Id3v2Walker.h"

// An MP3 file's tags, read the one safe way: our walker checks the ID3v2 tag first, and only a
// tag that passes reaches the ID3 library, through the same open file (so what was checked is what
// the library reads). A tag that the walker reads alone (ReadsFramesItself) is kept from the
// library, which then reads the file from the end of that tag: the MPEG header and ID3v1.
class Id3File {
public:
    enum class Result {
        Ok,
        CannotOpen,  // the file cannot be opened or examined
        Malformed,   // the ID3v2 tag fails the walker's checks: the library never saw the file
    };

    Id3File();
    ~Id3File();
    Id3File(const Id3File&) = delete;
    Id3File& operator=(const Id3File&) = delete;

    // `display` only goes into log lines. Logs the debug line "Reading the MPEG header and the
    // tags of %s" just before the ID3 library reads the file.
    Result Open(const ZynFilePath& path, const std::string& display);

    const Id3v2Walker& Walker() const { return _walker; }
    const ID3_Tag& Tag() const { return *_tag; }
    uint64_t FileSize() const { return _fileSize; }
    // Bytes of the leading tag.
    uint64_t PrependedBytes() const;

private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> _file;
    Id3v2Walker _walker;
    std::unique_ptr<ID3_Tag> _tag;
    uint64_t _fileSize = 0;
};

// The text field of a frame as UTF-8, by the field's encoding: 0 Latin-1, 1 UTF-16, 3 UTF-8, up to
// the first terminator. No frame or no such field leaves `out` unchanged; any other encoding logs
// "Encoding Unknown!!! (%d)" and empties `out`.
void ID3_GetStringUtf8(const ID3_Frame* frame, ID3_FieldID field, ZynUtf8String& out);

// The first of TPE1, TPE2, TPE3 and TCOM that exists (its text may be empty); `out` unchanged when
// none does.
void ID3_GetArtist(const ID3_Tag& tag, ZynUtf8String& out);

// The COMM frame described "COMM", else the first COMM frame with an empty description; `out`
// unchanged when there is neither. Frames with other descriptions (the player's technical ones)
// are never taken.
void ID3_GetComment(const ID3_Tag& tag, ZynUtf8String& out);

// The data of the PRIV frame whose owner equals `owner`, read as Latin-1; empty when there is none.
void ID3_GetPrivateFrameText(const ID3_Tag& tag, const char* owner, ZynUtf8String& out);

// The ID3 library already declares an ID3_GetPictureDataOfPicType that writes to a file; ours
// answer in memory and live in a namespace of their own.
namespace ZynId3 {

// The bytes of the first picture of the type (3 front cover, 0 other, 4 back cover); its size, 0
// when there is none. The walker gives it when it reads the tag's frames itself, else the ID3
// library does.
size_t ID3_GetPictureDataOfPicType(const ID3_Tag& tag, const Id3v2Walker& walker, int pictureType,
                                   std::string& bytes);

// The size of the first picture of the type and where its bytes start in the file. The start is 0
// when the bytes do not stand in the file unchanged (a compressed, encrypted or unsynchronised
// frame or tag). 0 and 0 when there is no such picture.
size_t ID3_GetPictureDataOfPicTypeAndStartPosition(const Id3v2Walker& walker, int pictureType,
                                                   unsigned& startPosition);

}  // namespace ZynId3
