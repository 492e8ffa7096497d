// The WMA tag reader on arbitrary bytes.
#include "TagReaderTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsupport::RunTagReader(&MediaFileParser::ParseSfa, "input.wma", data, size);
}
