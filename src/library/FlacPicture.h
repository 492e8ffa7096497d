// Where the picture of a FLAC file lies: the bytes of its first PICTURE metadata block.
#pragma once

#include <cstdint>

#include "base/ZynString.h"

// The file offset and byte count of the picture data in the first PICTURE block. The offset is
// the block header's offset + 36 + the MIME type's length + the description's length (the 4-byte
// block header and the picture type, MIME length, description length, width, height, colour
// depth, colour count and data length fields). False, with 0 and 0, when the file has no such
// block, the picture is empty, its lengths run past the block, or the offset does not fit in
// 32 bits.
bool GetFlacPicturePosAndSize(const ZynFilePath& path, uint32_t& position, uint32_t& size);
// The same by the file's OS name.
bool GetFlacPicturePosAndSize(const char* osName, unsigned& position, unsigned& size);
