// The reader of the music player's preference property list on arbitrary bytes: the library path
// kept base64-encoded as UTF-16 under "iTunes Library XML Location:1".
#include <cstdint>

#include "FuzzSupport.h"
#include "library/importers/ITunesPrefParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ZynFilePath preferences = fuzzsupport::PathOf(fuzzsupport::WriteInput("com.apple.iTunes.plist", data, size));
    ITunesPrefParser parser;
    ZynFilePath library(u"left over");
    const bool found = parser.ScanAndGetITunesLibraryFilePath(preferences, library);
    if (found == library.isEmpty()) {
        fuzzsupport::Fail("the library path disagrees with the result");
    }
    return 0;
}
