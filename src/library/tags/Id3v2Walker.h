// Our own reader of the ID3v2 tag at the start of a file (versions 2.2, 2.3 and 2.4). It reads
// every frame with its text exactly as stored (no rewriting of genres or dates), knows the tag's
// exact size and where each picture lies in the file.
//
// A damaged tag costs only what it damages: the walk stops at the first frame it cannot read (an
// id that is neither a frame's nor padding, a size that runs past the tag) and keeps every frame
// read before it; Problem() says why it stopped. In a 2.4 tag, frame sizes written as plain
// integers instead of synchsafe ones (a fault of some taggers) are recognised: when the synchsafe
// reading of a size does not land on a frame, the padding or the tag's end and the plain reading
// does, the plain reading is used for the rest of the tag.
//
// The frames are read in place: each is a view into the tag's bytes, and only the frames the tag
// readers ask for are kept (the first of each text frame they use, the comments, the private
// frames of the owners named, the first picture of each type), so the memory a tag needs is its
// own size and a constant, however many frames it holds. A compressed frame is inflated only when
// its content is asked for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ReaderBuffer;

class Id3v2Walker {
public:
    class Source;  // where the frames' bytes come from: the tag in memory, or the file

    enum class Result {
        NoTag,  // the file does not start with an ID3v2 tag of a known version
        Ok,     // the tag was read (as far as it could be: see Problem)
    };

    // Limits of what is read. A compressed frame that declares more than kMaxDecompressedSize
    // bytes is not read; compressed frames are inflated only while all of them together declare
    // no more than the whole file holds (the others are not read); a text frame over
    // kMaxTextFrameSize is not read.
    static constexpr uint32_t kMaxDecompressedSize = 16u * 1024 * 1024;
    static constexpr uint32_t kMaxTextFrameSize = 1024u * 1024;

    struct Frame {
        char id[5] = {};             // four characters; a 2.2 frame gets its 2.3 name
        const char* data = nullptr;  // the frame's stored content (after the bytes its flags add,
        uint32_t size = 0;           // unsynchronisation undone), inside the tag's bytes
        uint32_t storedSize = 0;     // more than `size` when only the start was read (a picture
                                     // walked in the file, whose bytes stay there)
        uint32_t inflatedSize = 0;   // a compressed frame: the size it declares
        uint64_t bodyOffset = 0;     // file offset of data[0]; valid only when `inPlace`
        bool inPlace = false;        // the content's bytes stand in the file as they are
        bool compressed = false;
        bool readable = true;  // false: encrypted, beyond a limit, or not inflating
    };

    struct Picture {
        uint8_t type = 0;            // the picture type (3 front cover, 0 other, 4 back cover)
        const char* data = nullptr;  // null when the bytes were left in the file (see Read(FILE*))
        uint32_t size = 0;
        uint64_t fileOffset = 0;  // where the picture bytes stand in the file; 0 when they are not
                                  // there unchanged (compressed or unsynchronised)
    };

    // `privateOwners`: the owners of the private (PRIV) frames that PrivateData can give.
    explicit Id3v2Walker(std::vector<std::string> privateOwners = {});
    ~Id3v2Walker();
    Id3v2Walker(const Id3v2Walker&) = delete;
    Id3v2Walker& operator=(const Id3v2Walker&) = delete;

    // Reads the tag at the start of `tag`, the first `size` bytes of a file of `fileSize` bytes
    // (TagSizeOf tells how many the tag has; a tag that runs past them is read as far as they
    // go). Unsynchronisation is undone in place, and the frames point into these bytes: they must
    // stay while the walker is asked. `name` only goes into log lines.
    Result Read(char* tag, size_t size, uint64_t fileSize, const std::string& name);
    // The same over an open file. A 2.3 or 2.4 tag is walked in the file: only the frame headers
    // and the frames that are kept are read (all of them together at most 32 MiB), and a picture
    // that stands in the file as it is stays there (FindPicture gives its position and size, no
    // bytes), so a picture over any limit is refused without being read. A 2.2 tag, or one
    // unsynchronised as a whole, is read into a buffer that the walker holds.
    Result Read(FILE* file, uint64_t fileSize, const std::string& name);
    // The bytes from the file's start to the end of the ID3v2 tag whose header starts `head` (10
    // bytes at least), footer included; 0 when `head` does not start with a tag of a known
    // version and a synchsafe size.
    static uint64_t TagSizeOf(const char* head, size_t headSize);

    // Why the frames ended before the tag did (empty when the whole tag was read), for the log.
    const std::string& Problem() const { return _problem; }
    // 2, 3 or 4 once a tag was read; 0 otherwise.
    int Version() const { return _version; }
    // Bytes from the start of the file to the end of the tag (footer included), as its header
    // gives them.
    uint64_t TagSize() const { return _tagSize; }
    // The tag as a whole is unsynchronised (its header flag).
    bool Unsynchronised() const { return _unsynchronised; }
    // Whether 2.4 frame sizes were read as plain integers.
    bool PlainFrameSizes() const { return _plainSizes; }

    // The first frame with the id, readable or not; null when there is none. Only the text frames
    // the tag readers use are kept: TIT2, TALB, TPE1, TPE2, TPE3, TCOM, TCON, TYER, TDRC, TRCK,
    // TPOS, TBPM and TCMP.
    const Frame* Find(const char* id) const;

    // The text of a text frame (encodings 0 to 3; the first value of a list) as UTF-8. False when
    // the frame is absent or unreadable; an unknown encoding logs "Encoding Unknown!!! (%d)" and
    // gives true with an empty text.
    bool Text(const char* id, std::string& out) const;
    // The comment: the COMM frame described "COMM", else the first one with an empty description.
    bool Comment(std::string& out) const;
    // The data bytes of the PRIV frame whose owner text equals `owner` (one of those named at
    // construction).
    bool PrivateData(const char* owner, std::string& out) const;
    // 1 when the compilation frame (TCMP, TCP in 2.2) is present and its text is not "0".
    bool Compilation() const;
    // Whether any picture frame exists, and the first picture of a type. The picture's bytes
    // stay valid until the walker is asked for another frame's content.
    bool HasPicture() const { return _hasPicture; }
    bool FindPicture(uint8_t type, Picture& picture) const;

    // Decodes a text of the given encoding (0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8) up
    // to its first terminator. False for an unknown encoding.
    static bool DecodeText(int encoding, const char* bytes, size_t length, std::string& out);

private:
    struct PictureFrame {
        uint8_t type = 0;
        Frame frame;
    };
    // Bytes of a picture walked in the file that are read, for its type and description.
    static constexpr size_t kPictureStartRead = 65536;

    void Reset(const std::string& name);
    void Stop(const char* problem);
    // Takes the version, sizes and flags of a tag header known to be good; the body's size.
    uint32_t ReadHeader(const unsigned char* header, uint64_t fileSize);
    // The extended header, then the frames.
    void ReadBody(Source& source, uint8_t flags, bool offsetsValid);
    void ParseFrames(Source& source, uint64_t start, bool offsetsValid);
    // Whether a frame size lands on a frame, the padding or the tag's end.
    bool Lands(Source& source, uint64_t next) const;
    // Takes the frame into what is kept, when the readers use it; the kept copy, or null.
    Frame* Keep(const Frame& frame, bool isText);
    // The content of a frame, inflated when compressed; empty when it cannot be had. Valid until
    // the next call.
    std::string_view Content(const Frame& frame) const;
    // Whether a compressed frame may be inflated (the budget of the whole tag is charged once).
    bool ChargeInflation(Frame& frame);

    std::vector<std::string> _privateOwners;
    std::unique_ptr<ReaderBuffer> _buffer;  // the tag's bytes when read from a file
    std::string _name;
    std::string _problem;
    int _version = 0;
    uint64_t _tagSize = 0;
    bool _unsynchronised = false;
    bool _plainSizes = false;
    uint64_t _inflateBudget = 0;

    std::vector<Frame> _texts;            // the first frame of each kept text id
    Frame _describedComment;              // COMM described "COMM"
    Frame _plainComment;                  // the first COMM with an empty description
    std::vector<Frame> _private;          // by owner, in the order of _privateOwners
    std::vector<PictureFrame> _pictures;  // the first of each picture type
    bool _hasPicture = false;
    std::deque<std::string> _owned;  // the kept frames of a tag walked in the file
    mutable std::string _inflated;
};
