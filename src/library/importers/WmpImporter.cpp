#include "library/importers/WmpImporter.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "library/importers/WmpDatabaseMonitor.h"

namespace {

int64_t WallSeconds() { return _Port_GetCurrentTimeMs() / 1000; }

// A whole decimal number and nothing else.
bool ParseInteger(const std::string& text, int64_t& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end && begin != end;
}

// The player's rating: a decimal of 0 to 5 written in the desktop's locale ("4.000000" or
// "4,000000"), rounded to the nearest whole star, half up, and held to 0..5.
bool ParseRating(const std::string& text, int& stars) {
    std::string decimal = text;
    for (char& c : decimal) {
        if (c == ',') {
            c = '.';
        }
    }
    double value = 0;
    const char* begin = decimal.data();
    const char* end = begin + decimal.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || begin == end || !std::isfinite(value)) {
        stars = 0;
        return false;
    }
    const double rounded = std::floor(value + 0.5);
    stars = rounded <= 0 ? 0 : rounded >= 5 ? 5 : static_cast<int>(rounded);
    return true;
}

}  // namespace

WmpImporter::WmpImporter(Processor* owner) : WmpImporter(owner, RhythmboxLibrary::DefaultFolder()) {}

WmpImporter::WmpImporter(Processor* owner, const ZynFilePath& folder)
    : _owner(owner),
      _folder(folder),
      _clock(&WallSeconds),
      _monitorFactory([](const ZynFilePath& watched) { return std::make_unique<WmpDatabaseMonitor>(watched); }) {}

WmpImporter::~WmpImporter() {
    if (_wmpDatabaseMonitor) {
        _wmpDatabaseMonitor->Terminate();
        _wmpDatabaseMonitor.reset();
    }
}

bool WmpImporter::MustStop() const { return _owner != nullptr && _owner->MustShutdown(); }

bool WmpImporter::Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) {
    if (MustStop()) {
        ClearImportResult(tracks, playlists);
        return false;
    }
    const LibraryState state = ReadState();
    const bool ok = importWmpLibrary(tracks, playlists);
    if (!ok) {
        // What the failed read met: a change from it is a reason to read again.
        _failedState = state;
        // Both maps: nothing half read is taken for the library.
        ClearImportResult(tracks, playlists);
    }
    return ok;
}

bool WmpImporter::importWmpLibrary(TrackInfoMap& tracks, PlaylistInfoMap& playlists) {
    const LibraryState state = ReadState();
    RhythmboxLibrary library(_folder);
    const RhythmboxLibrary::StopCheck stop = [this] { return MustStop(); };
    const bool selected = !TheConfig->GetFirstScanComplete() || !TheConfig->GetManualSync();

    // From the location text, exactly as both files hold it, to the track id.
    std::unordered_map<std::string, int> locationToId;
    int nextTrackId = 0;
    const RhythmboxLibrary::Result songs = library.ReadSongs(
        [&](const RhythmboxSong& song) {
            std::string path;
            switch (FileUriToPath(song.location, path)) {
                case FileUriResult::NotLocal:
                    ZYN_TRACE(TRACE_INFO, "Skipping library entry %s: not a local file", song.location.c_str());
                    return;
                case FileUriResult::Invalid:
                    ZYN_TRACE(TRACE_WARNING, "Skipping library entry %s: its location is no local file name",
                              song.location.c_str());
                    return;
                case FileUriResult::Ok:
                    break;
            }
            // A song the player hides (its file not found, its disk away) goes to the track-list
            // scan like the others: the scan keeps the track of a folder or disk that is away and
            // drops the one whose file is gone.
            TrackInfo& track = tracks[nextTrackId];
            track.location = path;
            int64_t number = 0;
            auto readNumber = [&](const std::optional<std::string>& text, const char* element, auto& field) {
                if (!text) {
                    return;
                }
                if (ParseInteger(*text, number)) {
                    field = static_cast<std::remove_reference_t<decltype(field)>>(number);
                } else {
                    ZYN_TRACE(TRACE_WARNING, "Failed to read %s for %s", element, song.location.c_str());
                }
            };
            readNumber(song.firstSeen, "first-seen", track.dateAdded);
            readNumber(song.lastPlayed, "last-played", track.datePlayed);
            readNumber(song.playCount, "play-count", track.playCount);
            if (song.rating && !ParseRating(*song.rating, track.rating)) {
                ZYN_TRACE(TRACE_WARNING, "Failed to read %s for %s", "rating", song.location.c_str());
            }
            if (song.album) {
                track.album = *song.album;
            }
            TRACE_ASSERT(locationToId.find(song.location) == locationToId.end());
            locationToId.emplace(song.location, nextTrackId);
            track.selected = selected;
            ++nextTrackId;
        },
        stop);
    if (songs != RhythmboxLibrary::Result::Ok) {
        if (songs != RhythmboxLibrary::Result::Stopped) {
            ZYN_TRACE(TRACE_ERROR, "GetAllMusicList failed");
        }
        return false;
    }

    const RhythmboxLibrary::Result lists = library.ReadPlaylists(
        [&](const RhythmboxPlaylist& playlist) {
            if (playlist.type != "static") {
                return;  // the player's own lists: automatic ones and the play queue
            }
            ZYN_TRACE(TRACE_DEBUG, "Processing playlist %s - item count (%d)", playlist.name.c_str(),
                      static_cast<int>(playlist.locations.size()));
            for (const std::string& location : playlist.locations) {
                auto found = locationToId.find(location);
                if (found == locationToId.end()) {
                    ZYN_TRACE(TRACE_DEBUG, "Playlist file not found in imported files %s", location.c_str());
                    continue;
                }
                ZYN_TRACE(TRACE_DEBUG, "Playlist file found in imported files %s", location.c_str());
                tracks[found->second].inPlaylist = true;
                PlaylistInfo& entry = playlists[playlist.name];
                entry.trackIds.push_back(found->second);
                if (entry.name.empty()) {
                    entry.name = playlist.name;
                    entry.persistentId = playlist.name;
                }
            }
        },
        stop);
    if (lists != RhythmboxLibrary::Result::Ok && lists != RhythmboxLibrary::Result::Missing) {
        return false;
    }
    _parsedState = state;
    return true;
}

WmpImporter::LibraryState WmpImporter::ReadState() const {
    RhythmboxLibrary library(_folder);
    auto stateOf = [](const ZynFilePath& path) {
        FileState state;
        struct stat info;
        if (!path.isEmpty() && _Port_FileStat(path, &info) == 0) {
            state.exists = true;
            state.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            state.size = static_cast<int64_t>(info.st_size);
        }
        return state;
    };
    return LibraryState{stateOf(library.DatabasePath()), stateOf(library.PlaylistsPath())};
}

bool WmpImporter::HasChangesSinceLastSuccessfulImport() {
    if (HaveSelectionSettingsChanged()) {
        return true;
    }
    // Asked only after an import was stored, which made the monitor.
    TRACE_ASSERT(_wmpDatabaseMonitor.get());
    if (!_wmpDatabaseMonitor) {
        return true;
    }
    // Both, so that the monitor's flag is cleared in any case. The file states still tell when the
    // monitor could not watch the folder.
    const bool seen = _wmpDatabaseMonitor->TestAndClearChanged();
    return ReadState() != _importedState || seen;
}

void WmpImporter::MarkSuccessfulImport() {
    _lastImportTime = _clock();
    _importedState = _parsedState;
    if (!_wmpDatabaseMonitor) {
        _wmpDatabaseMonitor = _monitorFactory(_folder);
        if (_wmpDatabaseMonitor) {
            _wmpDatabaseMonitor->Monitor();
        }
    }
}

bool WmpImporter::HasChangedSinceFailedImport() {
    // Two looks at the files' states, cheap enough for every pass. (The monitor's flag would not
    // do: it may still rise for a write the failed read had met already.)
    return ReadState() != _failedState;
}

void WmpImporter::Terminate() {
    TRACE_ASSERT(_wmpDatabaseMonitor.get());
    if (_wmpDatabaseMonitor) {
        _wmpDatabaseMonitor->Terminate();
        _wmpDatabaseMonitor.reset();
    }
}

bool GetWmpVersion(std::string& version, const RhythmboxLibrary::StopCheck& stop) {
    RhythmboxLibrary library(RhythmboxLibrary::DefaultFolder());
    return library.ReadSongs(nullptr, stop, &version) == RhythmboxLibrary::Result::Ok;
}
