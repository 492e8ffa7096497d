/*
 * Finds the player's library file from its preference property list.
 * ScanAndGetITunesLibraryFilePath parses a temporary copy of the preferences file. During that
 * parse, _iTunesLibraryFilePathArg points at the caller's output, and CreateHandler passes it to a
 * new ITunesPrefHandler. The handler decodes one data leaf from base64 into UTF-16 units and
 * writes the path through that pointer.
 */
#include "library/importers/ITunesPrefParser.h"

#include <sys/stat.h>

#include <string>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "library/importers/TemporaryFileCopy.h"

namespace {

// Standard base64 (A-Z, a-z, 0-9, "+", "/", "=" padding); white space between the characters, as
// property lists wrap their data, is skipped. False for any other character, a misplaced "=" or
// a length that is not a whole number of groups.
bool DecodeBase64(const char* text, size_t length, std::string& out) {
    out.clear();
    // Each symbol shifts six bits into buffer; at eight or more bits, the top eight become a byte.
    // For "TWE=" (19, 22, 4): after "W", buffer is 1238 with 12 bits, so (1238 >> 4) & 0xFF = 77
    // ("M"). After "E", 10 bits give 97 ("a"), so the result is "Ma".
    unsigned buffer = 0;
    int bits = 0;
    size_t symbols = 0;
    size_t padding = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            // Padding counts as a symbol, so a padded group still totals four, but it adds no
            // bits; leftover bits are dropped.
            ++padding;
            ++symbols;
            continue;
        } else {
            return false;
        }
        if (padding != 0) {
            return false;  // data after the padding
        }
        ++symbols;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // A last group of two or three real symbols must be padded to four, so "TWE" alone fails, and
    // so does more than two "=".
    return symbols % 4 == 0 && padding <= 2;
}

}  // namespace

ITunesPrefParser::~ITunesPrefParser() = default;

bool ITunesPrefParser::ScanAndGetITunesLibraryFilePath(const ZynFilePath& preferencesFile,
                                                       ZynFilePath& iTunesLibraryFilePath) {
    TRACE_ASSERT(iTunesLibraryFilePath.isEmpty());
    // The output is cleared as well as asserted, so every false return leaves it empty even where
    // the assertion does not stop.
    iTunesLibraryFilePath.clear();

    struct stat info;
    if (_Port_FileStat(preferencesFile, &info) != 0) {
        ZYN_TRACE(TRACE_ERROR, "ITunesPrefParser::Import() erro calling stat() on file <%s>",
                  ZynNativePath::Display(preferencesFile).c_str());
        return false;
    }

    TemporaryFileCopy copy(preferencesFile);
    ZynFilePath copyPath;
    if (!copy.GetPath(copyPath)) {
        return false;
    }

    // This is set only around Scan: the handler made during the parse writes through it, and
    // CreateHandler asserts it is set.
    _iTunesLibraryFilePathArg = &iTunesLibraryFilePath;
    const bool ok = Scan(copyPath);
    _iTunesLibraryFilePathArg = nullptr;

    if (!ok) {
        ZYN_TRACE(TRACE_ERROR, "ITunesPrefParser::Scan(): parsing failed");
        iTunesLibraryFilePath.clear();
        return false;
    }
    // A file that parsed but had no matching value, or whose value failed to decode, leaves the
    // path empty.
    if (iTunesLibraryFilePath.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "ITunesPrefParser::Scan(): could not find and convert the library path");
        return false;
    }
    return true;
}

AppleXmlHandler* ITunesPrefParser::CreateHandler() {
    TRACE_ASSERT(_iTunesLibraryFilePathArg);
    return new ITunesPrefHandler(_iTunesLibraryFilePathArg);
}

ITunesPrefHandler::ITunesPrefHandler(ZynFilePath* libraryFilePath) : _libraryFilePath(libraryFilePath) {
    RegisterKey(u"User Preferences", KEY_USER_PREFERENCES);
    RegisterKey(u"iTunes Library XML Location:1", KEY_LIBRARY_XML_LOCATION);
}

void ITunesPrefHandler::HandleKeyValueLeaf(int key, int element, const ZynUtf8String& text,
                                           const std::vector<ParseNode>& stack) {
    // The whole stack must match: the plist, the top dictionary, the "User Preferences"
    // dictionary, then the data value. The same key anywhere else is ignored.
    static const std::vector<ParseNode> kPath = {
        {EXPECTED_PLIST, EXPECTED_NONE},
        {EXPECTED_DICT, EXPECTED_NONE},
        {EXPECTED_DICT, KEY_USER_PREFERENCES},
        {EXPECTED_DATA, KEY_LIBRARY_XML_LOCATION},
    };
    if (key != KEY_LIBRARY_XML_LOCATION || element != EXPECTED_DATA || stack != kPath || _libraryFilePath == nullptr) {
        return;
    }
    std::string bytes;
    if (!DecodeBase64(text.c_str(), text.length(), bytes)) {
        ZYN_TRACE(TRACE_ERROR, "ITunesPrefHandler::HandleKeyValueLeaf() failure to decode base64");
        return;
    }
    if (bytes.size() % 2 != 0) {
        ZYN_TRACE(TRACE_ERROR,
                  "ITunesPrefHandler::HandleKeyValueLeaf() unexpected data length of %d after base64 decoding",
                  static_cast<int>(bytes.size()));
        return;
    }
    // UTF-16LE units, taken as they are.
    std::u16string units(bytes.size() / 2, u'\0');
    // Low byte first: the bytes 0x43 0x00 give u'C'.
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    *_libraryFilePath = ZynFilePath(units);
}
