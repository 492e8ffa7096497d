/*
 * Splits paths at their last separator. Also turns UTF-8 text into a file name by trimming spaces
 * and replacing the bytes marked in a table, built once, with "_".
 */
#include "base/ZynPathUtils.h"

#include <array>
#include <string>

namespace ZynPathUtils {

bool SplitPath(const ZynFilePath& path, ZynFilePath* directory, ZynFilePath* fileName) {
    if (path.isEmpty() || !path.isValid()) {
        return false;
    }
    const char16_t* units = path.units();
    const size_t count = path.unitCount();
    size_t separator = count;
    // Scans backwards so that the last separator wins. For "a/b/c.mp3" the separator is index 3,
    // giving directory "a/b" and file name "c.mp3".
    for (size_t i = count; i > 0; --i) {
        if (units[i - 1] == ZynFilePath::kSeparator) {
            separator = i - 1;
            break;
        }
    }
    if (separator == count) {
        if (fileName != nullptr) {
            *fileName = path;
        }
        if (directory != nullptr) {
            *directory = ZynFilePath(u".");
        }
        return true;
    }
    if (fileName != nullptr) {
        *fileName = ZynFilePath(units + separator + 1, count - separator - 1);
    }
    if (directory != nullptr) {
        // The folder of a file in the root is the root itself.
        *directory = separator == 0 ? ZynFilePath(units, 1) : ZynFilePath(units, separator);
    }
    return true;
}

namespace {

// The bytes that the sanitiser replaces; built once, thread-safe on first use.
const std::array<bool, 256>& ReplacedBytes() {
    static const std::array<bool, 256> replaced = [] {
        std::array<bool, 256> set{};
        for (int c = 0; c < 32; ++c) {
            set[c] = true;
        }
        // Each listed punctuation byte is marked along with bytes 0-31. Bytes 0x80 and above stay
        // unmarked, so multi-byte UTF-8 characters pass through.
        for (const unsigned char c : std::string("\\/:*?\"<>|+,.;[]")) {
            set[c] = true;
        }
        return set;
    }();
    return replaced;
}

}  // namespace

void SanitizeFileName(const ZynAbstractString& input, ZynAbstractString& output) {
    const std::array<bool, 256>& replaced = ReplacedBytes();
    const char* text = input.data();
    const uint32_t length = input.length();
    uint32_t i = 0;
    while (i < length && text[i] == ' ') {
        ++i;
    }
    std::string result;
    // The loop above stops at length, so i never exceeds it and the unsigned difference cannot
    // wrap.
    result.reserve(length - i);
    for (; i < length && text[i] != '\0'; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        result.push_back(replaced[byte] ? '_' : static_cast<char>(byte));
    }
    // Trailing spaces are trimmed after replacement, so "  a b  " gives "a b". An empty or
    // all-space result finds no non-space (npos), and everything is erased.
    const size_t last = result.find_last_not_of(' ');
    result.erase(last == std::string::npos ? 0 : last + 1);
    output.Assign(ZynUtf8String(result));
}

}  // namespace ZynPathUtils
