// Reading the picture embedded in an audio file, and shrinking large pictures into thumbnails.
// Nothing here keeps state between calls: several upload threads read pictures at once.
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <FLAC/metadata.h>
#include <FreeImage.h>
#include <vorbis/vorbisfile.h>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "library/tags/AsfObject.h"
#include "library/tags/Id3v2Walker.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/Mp4File.h"

namespace {

// Pictures larger than FLAC's own block limit are not read.
constexpr uint64_t kMaxPictureBytes = 16u * 1024 * 1024;
// Pictures up to this size are passed on as they are.
constexpr unsigned kReencodeAbove = 131072;
constexpr int kThumbnailSide = 256;
constexpr int kJpegQuality = 75;
// A JPEG is decoded straight at the scale the thumbnail needs (the size sits in the flags' top
// half).
constexpr int kJpegLoadFlags = kThumbnailSide << 16;  // 0x1000000
// Pictures with more pixels than this are never decoded.
constexpr uint64_t kMaxPixels = 50000000;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

bool TooLarge(uint64_t size, const std::string& display) {
    if (size > kMaxPictureBytes) {
        ZYN_TRACE(TRACE_WARNING, "Album art of %llu bytes in file %s is too large to read",
                  static_cast<unsigned long long>(size), display.c_str());
        return true;
    }
    return false;
}

void Fill(ParsedAlbumArt& art, const char* data, size_t size, bool isText) {
    art.Clear();
    art.data = new char[size];
    std::memcpy(art.data, data, size);
    art.size = static_cast<unsigned>(size);
    art.isText = isText;
}

// The picture is found by walking the tag in the file: its bytes are read only once it is known to
// be within the limit, straight from where they stand.
bool ReadId3(const ZynFilePath& path, const std::string& display, ParsedAlbumArt& art) {
    std::unique_ptr<FILE, FileCloser> file(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        return false;
    }
    Id3v2Walker walker;
    if (walker.Read(file.get(), static_cast<uint64_t>(info.st_size), display) != Id3v2Walker::Result::Ok) {
        return false;
    }
    for (int type : {3, 0, 4}) {
        Id3v2Walker::Picture picture;
        if (walker.FindPicture(static_cast<uint8_t>(type), picture) && picture.size != 0) {
            if (TooLarge(picture.size, display)) {
                return false;
            }
            if (picture.data != nullptr) {
                Fill(art, picture.data, picture.size, false);
                return true;
            }
            art.Clear();
            art.data = new char[picture.size];
            art.size = picture.size;
            if (fseeko(file.get(), static_cast<off_t>(picture.fileOffset), SEEK_SET) != 0 ||
                std::fread(art.data, 1, picture.size, file.get()) != picture.size) {
                art.Clear();
                return false;
            }
            return true;
        }
    }
    return false;
}

bool ReadM4a(const ZynFilePath& path, const std::string& display, ParsedAlbumArt& art) {
    Mp4File file;
    uint64_t position = 0;
    uint32_t size = 0;
    if (!file.Open(path, display) || !file.CoverArtPosition(position, size) || TooLarge(size, display)) {
        return false;
    }
    std::string bytes;
    if (!file.CoverArt(bytes) || bytes.empty()) {
        return false;
    }
    Fill(art, bytes.data(), bytes.size(), false);
    return true;
}

bool ReadFlac(const ZynFilePath& path, const std::string& display, ParsedAlbumArt& art) {
    ZynNativePath name(path);
    if (!name.ok()) {
        return false;
    }
    FLAC__Metadata_SimpleIterator* iterator = FLAC__metadata_simple_iterator_new();
    if (iterator == nullptr) {
        return false;
    }
    bool found = false;
    if (FLAC__metadata_simple_iterator_init(iterator, name.c_str(), true, false)) {
        do {
            if (FLAC__metadata_simple_iterator_get_block_type(iterator) != FLAC__METADATA_TYPE_PICTURE) {
                continue;
            }
            if (TooLarge(FLAC__metadata_simple_iterator_get_block_length(iterator), display)) {
                break;
            }
            FLAC__StreamMetadata* picture = FLAC__metadata_simple_iterator_get_block(iterator);
            if (picture != nullptr) {
                TRACE_ASSERT(picture->type == FLAC__METADATA_TYPE_PICTURE);
                if (picture->data.picture.data_length != 0 && picture->data.picture.data != nullptr) {
                    Fill(art, reinterpret_cast<const char*>(picture->data.picture.data),
                         picture->data.picture.data_length, false);
                    found = true;
                }
                FLAC__metadata_object_delete(picture);
            }
            break;  // the first PICTURE block only
        } while (FLAC__metadata_simple_iterator_next(iterator));
    }
    FLAC__metadata_simple_iterator_delete(iterator);
    return found;
}

// The value of the first comment whose key (the text before "=") equals `key`, case ignored.
const char* FindComment(const vorbis_comment* comments, const char* key, size_t& valueLength) {
    const size_t keyLength = std::strlen(key);
    for (int i = 0; i < comments->comments; ++i) {
        const char* text = comments->user_comments[i];
        const size_t length = static_cast<size_t>(comments->comment_lengths[i]);
        if (text == nullptr || length <= keyLength || text[keyLength] != '=' ||
            strncasecmp(text, key, keyLength) != 0) {
            continue;
        }
        valueLength = length - keyLength - 1;
        return text + keyLength + 1;
    }
    return nullptr;
}

size_t ReadCallback(void* buffer, size_t size, size_t count, void* source) {
    return std::fread(buffer, size, count, static_cast<FILE*>(source));
}
int SeekCallback(void* source, ogg_int64_t offset, int whence) {
    return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), whence);
}
long TellCallback(void* source) { return static_cast<long>(ftello(static_cast<FILE*>(source))); }

bool ReadOgg(const ZynFilePath& path, const std::string& display, ParsedAlbumArt& art) {
    // The file is closed once, here; the stream's callbacks never close it.
    std::unique_ptr<FILE, FileCloser> file(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    if (!file) {
        ZYN_TRACE(TRACE_ERROR, "Unable to open file: %s with error %d", display.c_str(), errno);
        return false;
    }
    const ov_callbacks callbacks = {ReadCallback, SeekCallback, nullptr, TellCallback};
    OggVorbis_File stream;
    if (ov_open_callbacks(file.get(), &stream, nullptr, 0, callbacks) < 0) {
        ZYN_TRACE(TRACE_ERROR, "Unable to open file callbacks for file: %s", display.c_str());
        return false;
    }
    bool found = false;
    if (ov_info(&stream, -1) == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Empty vorbis info for file: %s", display.c_str());
    } else if (const vorbis_comment* comments = ov_comment(&stream, -1); comments == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Empty vorbis comments for file: %s", display.c_str());
    } else {
        size_t length = 0;
        const char* value = FindComment(comments, "METADATA_BLOCK_PICTURE", length);
        if (value == nullptr) {
            value = FindComment(comments, "COVERART", length);
        }
        if (value == nullptr) {
            ZYN_TRACE(TRACE_DEBUG, "No album art vorbis comments for file: %s", display.c_str());
        } else if (length == 0) {
            ZYN_TRACE(TRACE_DEBUG, "Empty album art vorbis comments for file: %s", display.c_str());
        } else if (!TooLarge(length, display)) {
            Fill(art, value, length, true);
            found = true;
        }
    }
    ov_clear(&stream);
    return found;
}

// The front cover (type 3 only) of a WMA file, through the ASF header reader's parse of the
// picture value (its MIME type and description), never a fixed offset.
bool ReadWmaAlbumArt(const ZynFilePath& path, const std::string&, ParsedAlbumArt& art) {
    AsfObject asf;  // the header is at most 1 MiB, so the picture is too
    std::string bytes;
    if (!asf.Parse(path) || !asf.GetFrontCoverPicture(bytes) || bytes.empty()) {
        return false;
    }
    Fill(art, bytes.data(), bytes.size(), false);
    return true;
}

// Set by NoteAlbumArtDecoderMessage: a message arrived on this thread during its decode, which
// then fails.
thread_local bool tDecodeWarned = false;

struct MemoryCloser {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
struct BitmapUnloader {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Memory = std::unique_ptr<FIMEMORY, MemoryCloser>;
using Bitmap = std::unique_ptr<FIBITMAP, BitmapUnloader>;

// Only JPEG and PNG are decoded: the signature names the one decoder that may look at the bytes
// (asking the library to detect the type would run every decoder it has, camera-raw parsers
// included, over each picture); FIF_UNKNOWN for anything else.
FREE_IMAGE_FORMAT SignatureFormat(const unsigned char* bytes, unsigned size) {
    static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= sizeof kJpeg && std::memcmp(bytes, kJpeg, sizeof kJpeg) == 0) {
        return FIF_JPEG;
    }
    if (size >= sizeof kPng && std::memcmp(bytes, kPng, sizeof kPng) == 0) {
        return FIF_PNG;
    }
    return FIF_UNKNOWN;
}

}  // namespace

bool ReencodeAlbumArt(const void* data, unsigned size, void** out, unsigned* outSize) {
    if (outSize != nullptr) {
        *outSize = 0;
    }
    if (data == nullptr || size == 0 || out == nullptr || outSize == nullptr) {
        return false;
    }
    auto* bytes = static_cast<BYTE*>(const_cast<void*>(data));
    Memory input(FreeImage_OpenMemory(bytes, size));
    if (!input) {
        return false;
    }
    const FREE_IMAGE_FORMAT format = SignatureFormat(bytes, size);
    if (format == FIF_UNKNOWN || !FreeImage_ValidateFromMemory(format, input.get())) {
        return false;
    }
    // The header first: a picture of too many pixels is never decoded.
    FreeImage_SeekMemory(input.get(), 0, SEEK_SET);
    tDecodeWarned = false;
    Bitmap header(FreeImage_LoadFromMemory(format, input.get(), FIF_LOAD_NOPIXELS));
    if (!header || tDecodeWarned) {
        return false;
    }
    const uint64_t pixels = uint64_t(FreeImage_GetWidth(header.get())) * FreeImage_GetHeight(header.get());
    header.reset();
    if (pixels == 0 || pixels > kMaxPixels) {
        return false;
    }
    FreeImage_SeekMemory(input.get(), 0, SEEK_SET);
    tDecodeWarned = false;
    Bitmap image(FreeImage_LoadFromMemory(format, input.get(), format == FIF_JPEG ? kJpegLoadFlags : 0));
    if (!image || tDecodeWarned) {
        return false;
    }
    Bitmap thumbnail(FreeImage_MakeThumbnail(image.get(), kThumbnailSide, TRUE));
    image.reset();
    input.reset();
    if (!thumbnail) {
        return false;
    }
    Memory output(FreeImage_OpenMemory(nullptr, 0));
    if (!output) {
        return false;
    }
    if (!FreeImage_SaveToMemory(FIF_JPEG, thumbnail.get(), output.get(), kJpegQuality)) {
        Bitmap converted(FreeImage_ConvertTo24Bits(thumbnail.get()));
        output.reset(FreeImage_OpenMemory(nullptr, 0));
        if (!converted || !output || !FreeImage_SaveToMemory(FIF_JPEG, converted.get(), output.get(), kJpegQuality)) {
            return false;
        }
    }
    BYTE* saved = nullptr;
    DWORD savedSize = 0;
    if (!FreeImage_AcquireMemory(output.get(), &saved, &savedSize) || savedSize == 0 || savedSize >= size) {
        return false;
    }
    char* copy = new char[savedSize];
    std::memcpy(copy, saved, savedSize);
    *out = copy;
    *outSize = savedSize;
    return true;
}

void NoteAlbumArtDecoderMessage() { tDecodeWarned = true; }

bool MediaFileParser::ReadAlbumArt(const ZynFilePath& path, XFileUsage usage, ParsedAlbumArt& art) {
    art.Clear();
    const std::string display = ZynNativePath::Display(path);
    bool read = false;
    switch (usage) {
        case XFILE_USAGE_ID3_ALBUM_ART:
            read = ReadId3(path, display, art);
            break;
        case XFILE_USAGE_M4A_ALBUM_ART:
            read = ReadM4a(path, display, art);
            break;
        case XFILE_USAGE_FLAC_ALBUM_ART:
            read = ReadFlac(path, display, art);
            break;
        case XFILE_USAGE_OGG_VORBIS_ALBUM_ART:
            read = ReadOgg(path, display, art);
            break;
        case XFILE_USAGE_WMA_ALBUM_ART:
            read = ReadWmaAlbumArt(path, display, art);
            break;
        default:
            return true;  // no embedded picture to read
    }
    if (!read) {
        art.Clear();
        return false;
    }
    if (art.size > kReencodeAbove) {
        void* thumbnail = nullptr;
        unsigned thumbnailSize = 0;
        if (ReencodeAlbumArt(art.data, art.size, &thumbnail, &thumbnailSize)) {
            const bool isText = art.isText;
            art.Clear();
            art.data = static_cast<char*>(thumbnail);
            art.size = thumbnailSize;
            art.isText = isText;
        }
    }
    return true;
}
