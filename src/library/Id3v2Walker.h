// Our own reader of the ID3v2 tag at the start of a file (versions 2.2, 2.3 and 2.4). It checks
// the whole tag, reads every frame with its text exactly as stored (no rewriting of genres or
// dates), knows the tag's exact size and where each picture lies in the file. It works on bytes
// already in memory and never allocates more than the file holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Id3v2Walker {
public:
    enum class Result {
        NoTag,      // the file does not start with an ID3v2 tag of a known version
        Ok,         // the tag was read
        Malformed,  // the tag fails the checks; Problem() says why
    };

    // Limits of what is read. A compressed frame that declares more than kMaxDecompressedSize
    // bytes makes the tag malformed; compressed frames are inflated only while all of them
    // together declare no more than the whole file holds (the others are not read); a text frame
    // over kMaxTextFrameSize is not read.
    static constexpr uint32_t kMaxDecompressedSize = 16u * 1024 * 1024;
    static constexpr uint32_t kMaxTextFrameSize = 1024u * 1024;

    struct Frame {
        std::string id;           // four characters; a 2.2 frame gets its 2.3 name
        std::string body;         // the frame's content, decoded (unsynchronisation, compression)
        uint64_t bodyOffset = 0;  // file offset of body[0]; valid only when `inPlace`
        bool inPlace = false;     // the body's bytes stand in the file as they are
        bool readable = true;     // false: encrypted, or a text frame too large to read
    };

    struct Picture {
        uint8_t type = 0;  // the picture type (3 front cover, 0 other, 4 back cover)
        const char* data = nullptr;
        uint32_t size = 0;
        uint64_t fileOffset = 0;  // where the picture bytes stand in the file; 0 when they are not
                                  // there unchanged (compressed, encrypted or unsynchronised)
    };

    // Reads the tag at the start of `head`, the first bytes of a file of `fileSize` bytes. `head`
    // must hold the whole tag when there is one (TagSizeOf tells how much that is); a tag that
    // runs past `head` counts as cut short. `name` only goes into log lines.
    Result Read(const char* head, size_t headSize, uint64_t fileSize, const std::string& name);
    // The same over an open file, read from its start.
    Result Read(FILE* file, uint64_t fileSize, const std::string& name);
    // The bytes from the file's start to the end of the ID3v2 tag whose header starts `head` (10
    // bytes at least), footer included; 0 when `head` does not start with a tag of a known version.
    static uint64_t TagSizeOf(const char* head, size_t headSize);

    // Why the tag was malformed, for the log.
    const std::string& Problem() const { return _problem; }
    // 2, 3 or 4 once a tag was read; 0 otherwise.
    int Version() const { return _version; }
    // Bytes from the start of the file to the end of the tag (footer included).
    uint64_t TagSize() const { return _tagSize; }
    // The tag as a whole is unsynchronised (its header flag).
    bool Unsynchronised() const { return _unsynchronised; }

    const std::vector<Frame>& Frames() const { return _frames; }
    // The first frame with the id, readable or not; null when there is none.
    const Frame* Find(const char* id) const;

    // The text of a text frame (encodings 0 to 3; the first value of a list) as UTF-8. False when
    // the frame is absent or unreadable; an unknown encoding logs "Encoding Unknown!!! (%d)" and
    // gives true with an empty text.
    bool Text(const char* id, std::string& out) const;
    // The comment: the COMM frame described "COMM", else the first one with an empty description.
    bool Comment(std::string& out) const;
    // The data bytes of the PRIV frame whose owner text equals `owner`.
    bool PrivateData(const char* owner, std::string& out) const;
    // 1 when the compilation frame (TCMP, TCP in 2.2) is present and its text is not "0".
    bool Compilation() const;
    // Whether any picture frame exists, and the first picture of a type.
    bool HasPicture() const;
    bool FindPicture(uint8_t type, Picture& picture) const;

    // Decodes a text of the given encoding (0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8) up
    // to its first terminator. False for an unknown encoding.
    static bool DecodeText(int encoding, const char* bytes, size_t length, std::string& out);

private:
    bool Fail(const char* problem);
    bool ParseFrames(const std::string& tag, uint64_t tagFileOffset, bool offsetsValid, uint64_t fileSize);

    std::string _name;
    std::string _problem;
    int _version = 0;
    uint64_t _tagSize = 0;
    bool _unsynchronised = false;
    std::vector<Frame> _frames;
};
