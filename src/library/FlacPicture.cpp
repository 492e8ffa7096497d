#include "library/FlacPicture.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <FLAC/metadata.h>

#include "base/ZynNativePath.h"
#include "base/ZynPort.h"

namespace {

struct IteratorDeleter {
    void operator()(FLAC__Metadata_SimpleIterator* iterator) const { FLAC__metadata_simple_iterator_delete(iterator); }
};

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

bool ReadBe32(FILE* file, uint32_t& value) {
    unsigned char bytes[4];
    if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
        return false;
    }
    value = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
            (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    return true;
}

// Reads the length fields of the PICTURE block whose header is at `blockOffset` and whose data
// holds `blockLength` bytes. The lengths are our own reading of the block, so a block that lies
// about them is refused here rather than trusted.
bool ReadPictureBlock(const ZynFilePath& path, uint64_t blockOffset, uint64_t blockLength, uint64_t& position,
                      uint32_t& size) {
    std::unique_ptr<FILE, FileCloser> file(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    if (!file) {
        return false;
    }
    // Picture type, then the MIME type's length.
    uint32_t pictureType = 0;
    uint32_t mimeLength = 0;
    uint32_t descriptionLength = 0;
    if (fseeko(file.get(), static_cast<off_t>(blockOffset + 4), SEEK_SET) != 0 || !ReadBe32(file.get(), pictureType) ||
        !ReadBe32(file.get(), mimeLength)) {
        return false;
    }
    // Every length is checked against what is left of the block before the next field is read.
    uint64_t used = 8;
    if (mimeLength > blockLength - used) {
        return false;
    }
    used += mimeLength;
    if (blockLength - used < 4 || fseeko(file.get(), static_cast<off_t>(mimeLength), SEEK_CUR) != 0 ||
        !ReadBe32(file.get(), descriptionLength)) {
        return false;
    }
    used += 4;
    if (descriptionLength > blockLength - used) {
        return false;
    }
    used += descriptionLength;
    // Width, height, colour depth, colour count, data length.
    if (blockLength - used < 20 || fseeko(file.get(), static_cast<off_t>(descriptionLength) + 16, SEEK_CUR) != 0) {
        return false;
    }
    uint32_t dataLength = 0;
    if (!ReadBe32(file.get(), dataLength)) {
        return false;
    }
    used += 20;
    if (dataLength > blockLength - used) {
        return false;
    }
    position = blockOffset + 36 + uint64_t{mimeLength} + uint64_t{descriptionLength};
    size = dataLength;
    return true;
}

}  // namespace

namespace {

// The walk over the metadata blocks: libFLAC gets the OS name, our own read the path.
bool FindPicture(const char* osName, const ZynFilePath& path, uint32_t& position, uint32_t& size) {
    position = 0;
    size = 0;
    std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorDeleter> iterator(FLAC__metadata_simple_iterator_new());
    if (!iterator || !FLAC__metadata_simple_iterator_init(iterator.get(), osName, true, false)) {
        return false;
    }
    for (;;) {
        if (FLAC__metadata_simple_iterator_get_block_type(iterator.get()) == FLAC__METADATA_TYPE_PICTURE) {
            const off_t offset = FLAC__metadata_simple_iterator_get_block_offset(iterator.get());
            const uint32_t length = FLAC__metadata_simple_iterator_get_block_length(iterator.get());
            uint64_t picturePosition = 0;
            uint32_t pictureSize = 0;
            if (offset >= 0 &&
                ReadPictureBlock(path, static_cast<uint64_t>(offset), length, picturePosition, pictureSize) &&
                picturePosition <= UINT32_MAX) {
                position = static_cast<uint32_t>(picturePosition);
                size = pictureSize;
            }
            break;
        }
        if (FLAC__metadata_simple_iterator_is_last(iterator.get()) ||
            !FLAC__metadata_simple_iterator_next(iterator.get())) {
            break;
        }
    }
    if (size == 0) {
        position = 0;
    }
    return size != 0;
}

}  // namespace

bool GetFlacPicturePosAndSize(const ZynFilePath& path, uint32_t& position, uint32_t& size) {
    position = 0;
    size = 0;
    const ZynNativePath name(path);
    return name.ok() && FindPicture(name.c_str(), path, position, size);
}

bool GetFlacPicturePosAndSize(const char* osName, unsigned& position, unsigned& size) {
    position = 0;
    size = 0;
    ZynFilePath path;
    return osName != nullptr && ZynNativePath::ToFilePath(osName, std::strlen(osName), path) &&
           FindPicture(osName, path, position, size);
}
