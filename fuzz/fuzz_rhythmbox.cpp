// The desktop media player's library on arbitrary bytes, through the importer: the input up to its
// first NUL byte is rhythmdb.xml, the rest (when there is a NUL byte) playlists.xml.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "library/importers/WmpImporter.h"

// Runs once per process, before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialise();
    fuzzsupport::InstallConfig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::EmptyFolder("rhythmbox");
    // Example: size 10 with a NUL at index 4 gives rhythmdb.xml 4 bytes and playlists.xml the 5
    // bytes after the NUL; with no NUL, rhythmdb.xml gets all 10 bytes and no playlists.xml is
    // written.
    const auto* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t databaseSize = split == nullptr ? size : static_cast<size_t>(split - data);
    fuzzsupport::WriteInput("rhythmbox/rhythmdb.xml", data, databaseSize);
    if (split != nullptr) {
        fuzzsupport::WriteInput("rhythmbox/playlists.xml", split + 1, size - databaseSize - 1);
    }
    WmpImporter importer(nullptr, fuzzsupport::PathOf(fuzzsupport::Scratch() + "/rhythmbox"));
    TrackInfoMap tracks;
    PlaylistInfoMap playlists;
    // A refused import must leave both maps empty.
    if (!importer.Import(tracks, playlists)) {
        if (!tracks.empty() || !playlists.empty()) {
            fuzzsupport::Fail("a failed import left tracks or playlists behind");
        }
        return 0;
    }
    for (const auto& [id, track] : tracks) {
        // Each imported location must be non-empty, begin with '/' and hold no NUL byte.
        if (track.location.empty() || track.location[0] != '/' || track.location.find('\0') != std::string::npos) {
            fuzzsupport::Fail("a track whose location is not an absolute local path");
        }
    }
    for (const auto& [name, playlist] : playlists) {
        // Every track id in a playlist must be a key of the imported tracks.
        for (int trackId : playlist.trackIds) {
            if (tracks.find(trackId) == tracks.end()) {
                fuzzsupport::Fail("a playlist holds a track that the import did not take");
            }
        }
    }
    return 0;
}
