/*
 * Helpers shared by the importers. They empty a failed import's result, write the playlist list to
 * the preferences, and compare the playlist selection settings with those seen at the last check.
 */
#include "library/importers/MusicImporter.h"

#include "base/Trace.h"
#include "config/ConfigManager.h"

void ClearImportResult(TrackInfoMap& tracks, PlaylistInfoMap& playlists) {
    tracks.clear();
    playlists.clear();
}

void saveParsedPlaylists(const PlaylistInfoMap& playlists) {
    TRACE_ASSERT(TheConfig != nullptr);
    // The assertion may not stop a release build, so a missing configuration just skips the save.
    if (TheConfig == nullptr) {
        return;
    }
    std::vector<ZynFilePath> names;
    std::vector<ZynFilePath> ids;
    std::vector<int> counts;
    for (const auto& [id, playlist] : playlists) {
        names.push_back(ZynFilePath(ZynUtf8String(playlist.name)));
        ids.push_back(ZynFilePath(ZynUtf8String(id)));
        counts.push_back(static_cast<int>(playlist.trackIds.size()));
    }
    TheConfig->SetParsedPlaylists(names, ids, counts);
    TheConfig->_prefs->Flush();
}

MusicImporter::~MusicImporter() = default;

bool MusicImporter::HaveSelectionSettingsChanged() {
    const bool filtering = TheConfig->GetPlaylistFiltering();
    // With filtering unchanged and off, there is nothing to compare. When it is on, a different
    // selection is stored and reported. A change of the filter itself always reports a change and
    // reloads the selection only when filtering is turned on.
    if (filtering == _playlistFiltering) {
        if (!filtering) {
            _selectedPlaylists.clear();
            return false;
        }
        std::vector<ZynFilePath> selected;
        TheConfig->GetSelectedPlaylists(selected);
        if (selected == _selectedPlaylists) {
            return false;
        }
        _selectedPlaylists = std::move(selected);
        return true;
    }
    _playlistFiltering = filtering;
    _selectedPlaylists.clear();
    if (filtering) {
        TheConfig->GetSelectedPlaylists(_selectedPlaylists);
    }
    return true;
}
