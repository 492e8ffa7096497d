// The album-art reader on arbitrary bytes: the input as a file, read for each of the five kinds of
// embedded picture, and every picture found, as well as the input itself, shrunk as a thumbnail.
#include <FreeImage.h>

#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "library/tags/MediaFileParser.h"

namespace {

// The program's message handler does the same: every decoder message marks the decode as failed.
void DecoderMessage(FREE_IMAGE_FORMAT, const char*) { NoteAlbumArtDecoderMessage(); }

void Shrink(const void* data, unsigned size) {
    void* thumbnail = nullptr;
    unsigned thumbnailSize = 0;
    if (ReencodeAlbumArt(data, size, &thumbnail, &thumbnailSize)) {
        if (thumbnail == nullptr || thumbnailSize == 0 || thumbnailSize >= size) {
            fuzzsupport::Fail("a thumbnail that is empty or not smaller than its picture");
        }
        delete[] static_cast<char*>(thumbnail);
    } else if (thumbnailSize != 0) {
        fuzzsupport::Fail("a failed thumbnail with a size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialise();
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(DecoderMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ZynFilePath path = fuzzsupport::PathOf(fuzzsupport::WriteInput("input.bin", data, size));
    for (XFileUsage usage : {XFILE_USAGE_ID3_ALBUM_ART, XFILE_USAGE_M4A_ALBUM_ART, XFILE_USAGE_FLAC_ALBUM_ART,
                             XFILE_USAGE_OGG_VORBIS_ALBUM_ART, XFILE_USAGE_WMA_ALBUM_ART}) {
        ParsedAlbumArt art;
        const bool read = MediaFileParser::ReadAlbumArt(path, usage, art);
        if (!read && (art.data != nullptr || art.size != 0)) {
            fuzzsupport::Fail("a failed read left picture bytes behind");
        }
        if (read && art.size != 0 && !art.isText) {
            Shrink(art.data, art.size);
        }
    }
    if (size != 0 && size <= 0xFFFFFFFFu) {
        Shrink(data, static_cast<unsigned>(size));
    }
    return 0;
}
