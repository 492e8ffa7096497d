// The interface of the player-library importers and the two records they fill.
//
// When the music source is a media player's library rather than folders, the library database asks
// a MusicImporter for the player's tracks and playlists, scans the tracks' files in priority order
// and stores the playlists. The quick file counter uses the same interface to count a library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/ZynString.h"

// One track of a player library.
struct TrackInfo {
    TrackInfo() = default;
    // Empty texts, zero numbers, false flags, selected.
    void Reset() { *this = TrackInfo(); }

    std::string location;  // the track's file path, UTF-8
    std::string album;     // UTF-8; breaks ties in the scan order
    int playCount = 0;
    int rating = 0;           // 0 to 5 stars
    int64_t dateAdded = 0;    // seconds since 1970; 0 when the library gives none
    int64_t datePlayed = 0;   // seconds since 1970; 0 when never played or not given
    bool inPlaylist = false;  // the track belongs to at least one imported playlist
    bool isPodcast = false;
    bool selected = true;  // the file is to be selected for upload
};

// One playlist of a player library.
struct PlaylistInfo {
    PlaylistInfo() = default;
    PlaylistInfo(const PlaylistInfo&) = default;
    PlaylistInfo& operator=(const PlaylistInfo&) = default;
    // Empties the two texts and the track list.
    void Clear() {
        name.clear();
        persistentId.clear();
        trackIds.clear();
    }

    std::string name;           // UTF-8
    std::string persistentId;   // the player's stable identifier of the playlist
    std::vector<int> trackIds;  // the tracks in playlist order, as keys of the track map
    int flags = 0;              // kept as read; nothing changes it
};

// From the player's track id to the track.
using TrackInfoMap = std::map<int, TrackInfo>;
// From the playlist's persistent id to the playlist (byte order of the ids).
using PlaylistInfoMap = std::map<std::string, PlaylistInfo>;

// Empties both maps; used when an import fails half way.
void ClearImportResult(TrackInfoMap& tracks, PlaylistInfoMap& playlists);

// Writes the playlist names, persistent ids and track counts of the map, in its order, into the
// preferences "ParsedPlaylistNames", "ParsedPlaylistExternalIds" and "ParsedPlaylistCounts": three
// lists of equal length and order, which the playlist chooser pairs up by position.
void saveParsedPlaylists(const PlaylistInfoMap& playlists);

class MusicImporter {
public:
    MusicImporter() = default;
    virtual ~MusicImporter();
    MusicImporter(const MusicImporter&) = delete;
    MusicImporter& operator=(const MusicImporter&) = delete;

    // Fills both maps, which the caller passes empty; false when the library could not be read,
    // with both maps empty.
    virtual bool Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) = 0;
    // Whether the library or the playlist selection changed since the last import stored.
    virtual bool HasChangesSinceLastSuccessfulImport() = 0;
    // The caller's statement that the last import was stored successfully.
    virtual void MarkSuccessfulImport() = 0;
    // Whether the library changed since the last import that failed: a library mended meanwhile is
    // read again without waiting for the retry of a failed import. An importer that cannot tell
    // answers false (the retry waits its time).
    virtual bool HasChangedSinceFailedImport() { return false; }

    // Whether the playlist filter ("PlaylistFiltering") or, while it is on, the selected playlists
    // ("SelectedPlaylists") changed since the last check. The first check reports a change only
    // when filtering is on.
    bool HaveSelectionSettingsChanged();

protected:
    // Every importer reads playlists.
    bool _playlistsWanted = true;

private:
    bool _playlistFiltering = false;
    std::vector<ZynFilePath> _selectedPlaylists;
};
