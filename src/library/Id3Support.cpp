/*
 * Reads an MP3 file's tags in two stages over one open FILE handle. Id3File::Open first lets the
 * Id3v2Walker check the leading ID3v2 tag. Only when that check passes does it wrap the same
 * handle in a stdio_filebuf-backed istream for the ID3 library. When the walker reads the frames
 * itself, the library's reader starts after the tag and links only ID3v1; otherwise it links both.
 * The free helpers turn library frames and fields into UTF-8. The ZynId3 picture queries choose
 * between the walker and the library by the same ReadsFramesItself test.
 */
#include "library/Id3Support.h"

#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <sys/stat.h>

#include <id3/readers.h>

#include "base/Trace.h"
#include "base/ZynPort.h"

namespace {

// Units of a UTF-16 text that the ID3 library hands out: each unit's bytes high first, whatever
// byte order the file had. Stops at the first zero unit.
ZynUtf8String FromLibraryUnicode(const unsigned char* bytes, size_t byteCount) {
    std::u16string units;
    units.reserve(byteCount / 2);
    // Only whole pairs are read, so an odd trailing byte is dropped. For example, bytes 00 41 00
    // 42 00 00 give units 0x0041 and 0x0042, then stop at the zero unit.
    for (size_t i = 0; i + 2 <= byteCount; i += 2) {
        char16_t unit = static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    // Empty input, or a zero first unit, returns an empty string without building a UTF-16 value.
    if (units.empty()) {
        return ZynUtf8String();
    }
    ZynUtf8String text{ZynUtf16String(units)};
    // Text that is not valid after conversion becomes empty rather than being partly kept.
    return text.isValid() ? text : ZynUtf8String();
}

const ID3_Frame* FindComment(const ID3_Tag& tag, const char* description) {
    return tag.Find(ID3FID_COMMENT, ID3FN_DESCRIPTION, description);
}

// The open file as the ID3 library reads it: from `begin` to its end.
class FileReader : public ID3_IStreamReader {
public:
    FileReader(std::istream& stream, pos_type begin) : ID3_IStreamReader(stream), _begin(begin) {
        // Seeks the stream to `begin` at once and reports the same offset from getBeg. The
        // library's first read then starts after a tag the walker handles alone.
        stream.seekg(static_cast<std::streamoff>(begin));
    }
    pos_type getBeg() override { return _begin; }

private:
    pos_type _begin;
};

}  // namespace

Id3File::Id3File() : _tag(std::make_unique<ID3_Tag>()) {}

Id3File::~Id3File() = default;

Id3File::Result Id3File::Open(const ZynFilePath& path, const std::string& display) {
    // Opening again replaces any earlier handle, and the unique_ptr closes the old one.
    _file.reset(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    struct stat info {};
    // fstat on the open descriptor gives the size of the very file that was opened, whatever the
    // path names afterwards.
    if (!_file || fstat(fileno(_file.get()), &info) != 0) {
        return Result::CannotOpen;
    }
    _fileSize = static_cast<uint64_t>(info.st_size);
    // Only Malformed stops here; both NoTag and Ok go on to the ID3 library.
    if (_walker.Read(_file.get(), _fileSize, display) == Id3v2Walker::Result::Malformed) {
        return Result::Malformed;
    }
    // Puts the shared handle back at offset 0 after the walker's reads, before the stream buffer
    // takes it over.
    std::rewind(_file.get());

    ZYN_TRACE(TRACE_DEBUG, "Reading the MPEG header and the tags of %s", display.c_str());
    const bool walkerAlone = _walker.ReadsFramesItself();
    // The buffer and stream are locals, so the library's reads through them must finish within
    // this call.
    __gnu_cxx::stdio_filebuf<char> buffer(_file.get(), std::ios::in);
    std::istream stream(&buffer);
    // With walkerAlone and, say, a TagSize of 4106, the reader begins at offset 4106. The library
    // then sees only what follows the ID3v2 tag.
    FileReader reader(stream, walkerAlone ? _walker.TagSize() : 0);
    _tag->SetSpec(ID3V2_2_0);
    _tag->Link(reader, walkerAlone ? ID3TT_ID3V1 : (ID3TT_ID3V1 | ID3TT_ID3V2));
    return Result::Ok;
}

uint64_t Id3File::PrependedBytes() const {
    // Follows the same split as Open: when the library was kept from the ID3v2 tag, its own count
    // would miss it, so the walker's size is used.
    return _walker.ReadsFramesItself() ? _walker.TagSize() : _tag->GetPrependedBytes();
}

void ID3_GetStringUtf8(const ID3_Frame* frame, ID3_FieldID field, ZynUtf8String& out) {
    if (frame == nullptr) {
        return;
    }
    const ID3_Field* text = frame->GetField(field);
    if (text == nullptr) {
        return;
    }
    int encoding = text->GetEncoding();
    // Size is the field's byte count, and the Latin-1 branch converts exactly that many bytes.
    size_t size = text->Size();
    switch (encoding) {
    case ID3TE_ISO8859_1: {
        const char* raw = text->GetRawText();
        out = raw == nullptr ? ZynUtf8String() : ZynUtf8String(ZynLatin1String(raw, static_cast<int>(size)));
        break;
    }
    case ID3TE_UTF16: {
        const unicode_t* raw = text->GetRawUnicodeText();
        out = raw == nullptr ? ZynUtf8String()
                             : FromLibraryUnicode(reinterpret_cast<const unsigned char*>(raw), size);
        break;
    }
    case ID3TE_UTF8: {
        const char* raw = text->GetRawText();
        // strnlen bounds the terminator search by the field size; a null raw pointer gives length
        // 0.
        size_t length = raw == nullptr ? 0 : strnlen(raw, size);
        ZynUtf8String value(raw, static_cast<int>(length));
        // Invalid UTF-8 yields an empty string rather than the raw bytes.
        out = value.isValid() ? value : ZynUtf8String();
        break;
    }
    default:
        ZYN_TRACE(TRACE_ERROR, "Encoding Unknown!!! (%d)", encoding);
        out = ZynUtf8String();
        break;
    }
}

void ID3_GetArtist(const ID3_Tag& tag, ZynUtf8String& out) {
    // The order sets priority: the loop returns at the first frame found, so a TPE1 with empty
    // text still wins over a TPE2 with text.
    for (ID3_FrameID id : {ID3FID_LEADARTIST, ID3FID_BAND, ID3FID_CONDUCTOR, ID3FID_COMPOSER}) {
        if (const ID3_Frame* frame = tag.Find(id)) {
            ID3_GetStringUtf8(frame, ID3FN_TEXT, out);
            return;
        }
    }
}

void ID3_GetComment(const ID3_Tag& tag, ZynUtf8String& out) {
    // An exact "COMM" description is tried first; an empty description is accepted only when that
    // is absent.
    const ID3_Frame* frame = FindComment(tag, "COMM");
    if (frame == nullptr) {
        frame = FindComment(tag, "");
    }
    ID3_GetStringUtf8(frame, ID3FN_TEXT, out);
}

void ID3_GetPrivateFrameText(const ID3_Tag& tag, const char* owner, ZynUtf8String& out) {
    out = ZynUtf8String();
    const ID3_Frame* frame = tag.Find(ID3FID_PRIVATE, ID3FN_OWNER, owner);
    if (frame == nullptr) {
        return;
    }
    const ID3_Field* data = frame->GetField(ID3FN_DATA);
    if (data == nullptr || data->GetRawBinary() == nullptr) {
        return;
    }
    // The Size bytes of binary data are converted as Latin-1, so every byte value maps to one
    // character.
    out = ZynUtf8String(ZynLatin1String(reinterpret_cast<const char*>(data->GetRawBinary()),
                                        static_cast<int>(data->Size())));
}

size_t ZynId3::ID3_GetPictureDataOfPicType(const ID3_Tag& tag, const Id3v2Walker& walker, int pictureType,
                                           std::string& bytes) {
    bytes.clear();
    // When the walker reads the frames itself, the library never saw the ID3v2 tag, so asking it
    // would find nothing.
    if (walker.ReadsFramesItself()) {
        Id3v2Walker::Picture picture;
        if (!walker.FindPicture(static_cast<uint8_t>(pictureType), picture)) {
            return 0;
        }
        // picture.data points into the walker's frame body, so the bytes are copied out here.
        bytes.assign(picture.data, picture.size);
        return bytes.size();
    }
    const ID3_Frame* frame = tag.Find(ID3FID_PICTURE, ID3FN_PICTURETYPE, static_cast<uint32>(pictureType));
    if (frame == nullptr) {
        return 0;
    }
    const ID3_Field* data = frame->GetField(ID3FN_DATA);
    if (data == nullptr || data->GetRawBinary() == nullptr) {
        return 0;
    }
    bytes.assign(reinterpret_cast<const char*>(data->GetRawBinary()), data->Size());
    return bytes.size();
}

size_t ZynId3::ID3_GetPictureDataOfPicTypeAndStartPosition(const Id3v2Walker& walker, int pictureType,
                                                           unsigned& startPosition) {
    startPosition = 0;
    Id3v2Walker::Picture picture;
    // Only the walker records where a frame's bytes lie in the file, so this query never consults
    // the library.
    if (!walker.FindPicture(static_cast<uint8_t>(pictureType), picture)) {
        return 0;
    }
    // An offset beyond 32 bits is reported as 0, the same value that means "not in place"; the
    // size is still returned.
    startPosition = picture.fileOffset <= 0xFFFFFFFFull ? static_cast<unsigned>(picture.fileOffset) : 0;
    return picture.size;
}
