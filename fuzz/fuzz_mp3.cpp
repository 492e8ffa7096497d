// The MP3 tag reader on arbitrary bytes.
#include "TagReaderTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsupport::RunTagReader(&MediaFileParser::ParseMp3, "input.mp3", data, size);
}
