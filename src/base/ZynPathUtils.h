// Path helpers of the string family and the file-name sanitiser. Paths use "/" as separator.
#pragma once

#include "base/ZynString.h"

namespace ZynPathUtils {

// Splits the path at its last "/": the file name is the text after it (empty when the path ends in
// "/"), the directory the text before it, without the separator, or "/" when that text is empty
// (a file in the root). Without a separator the file name is the whole path and the directory ".".
// Either output may be null. Returns false, leaving the outputs alone, for an empty or failed path.
bool SplitPath(const ZynFilePath& path, ZynFilePath* directory, ZynFilePath* fileName);

// Makes a folder or file name of UTF-8 text: leading and trailing spaces go, every byte 0-31 and
// each of \ / : * ? " < > | + , . ; [ ] becomes "_", bytes 0x80 and above stay (multi-byte
// characters survive), a zero byte ends the text. The output becomes the UTF-8 string of the result
// (validated: invalid UTF-8 input gives an empty output with error code -1).
void SanitizeFileName(const ZynAbstractString& input, ZynAbstractString& output);

// Creates the folder and its missing parents. Returns 0 when the path names an existing folder
// afterwards, -1 otherwise (also when it names a file or has no OS name).
int CreateDirectories(const ZynFilePath& path);

}  // namespace ZynPathUtils
