// Small rules of the MP3 reader, kept apart so they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>

namespace Mp3Rules {

// The genre of a TCON text: a number, or "(" number ")" and a rest. A number below 148 names a
// standard genre; from 148 to 254 the rest when it is longer than one character; otherwise, and
// for any other text, the text itself.
std::string GenreOfContentType(const std::string& text);

// The audio between the leading and the trailing tags. False when the tags cover the whole file.
bool AudioRange(uint64_t fileSize, uint64_t prepended, uint64_t appended, uint32_t& start, uint32_t& length);

}  // namespace Mp3Rules
