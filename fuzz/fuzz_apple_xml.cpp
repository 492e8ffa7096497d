// The importer of the Apple music player's XML library on arbitrary bytes, through the same path
// as the file server: the library preference names the file, the importer parses a temporary copy
// of it into the track and playlist maps.
#include <cstdint>

#include "FuzzSupport.h"
#include "config/ConfigManager.h"
#include "library/importers/ITunesImporter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialise();
    fuzzsupport::InstallConfig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput("library/iTunes Music Library.xml", data, size);
    TheConfig->SetITunesLibraryPath(ZynUtf8String(path));
    ITunesImporter importer(nullptr);
    int64_t pacerNow = 0;
    importer.SetPacerTime([&pacerNow] { return pacerNow += 5; }, [](unsigned) {});
    importer.SetClock([] { return int64_t(1700000000); });
    TrackInfoMap tracks;
    PlaylistInfoMap playlists;
    if (!importer.Import(tracks, playlists)) {
        if (!tracks.empty() || !playlists.empty()) {
            fuzzsupport::Fail("a failed import left tracks or playlists behind");
        }
        return 0;
    }
    for (const auto& [id, playlist] : playlists) {
        for (int trackId : playlist.trackIds) {
            if (tracks.find(trackId) == tracks.end()) {
                fuzzsupport::Fail("a playlist holds a track that the import did not take");
            }
        }
    }
    (void)importer.HasChangesSinceLastSuccessfulImport();
    return 0;
}
