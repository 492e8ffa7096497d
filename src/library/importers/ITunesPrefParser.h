// Finds the music player's library file named in its preference property list.
#pragma once

#include "base/ZynString.h"
#include "library/importers/AppleXmlParser.h"

class ITunesPrefParser : public AppleXmlParser {
public:
    ITunesPrefParser() = default;
    ~ITunesPrefParser() override;

    // Empties the output, then reads a temporary copy of the preferences file and takes the
    // UTF-16 text kept base64-encoded under "iTunes Library XML Location:1" of the
    // "User Preferences" dictionary as the library path. True when the file parsed and the path
    // is not empty; otherwise false with one ERROR line and an empty path.
    bool ScanAndGetITunesLibraryFilePath(const ZynFilePath& preferencesFile, ZynFilePath& iTunesLibraryFilePath);

protected:
    AppleXmlHandler* CreateHandler() override;

private:
    ZynFilePath* _iTunesLibraryFilePathArg = nullptr;
};

// Takes the library location out of the preference dictionary.
class ITunesPrefHandler : public AppleXmlHandler {
public:
    enum {
        KEY_USER_PREFERENCES = 35,
        KEY_LIBRARY_XML_LOCATION = 36,
    };

    explicit ITunesPrefHandler(ZynFilePath* libraryFilePath);

    // Acts only on the data value of "iTunes Library XML Location:1" directly inside the
    // "User Preferences" dictionary of the top-level dictionary.
    void HandleKeyValueLeaf(int key, int element, const ZynUtf8String& text,
                            const std::vector<ParseNode>& stack) override;

private:
    ZynFilePath* _libraryFilePath;
};
