// The reader of Rhythmbox's library, the desktop media player whose library stands in for the
// media player source (music source 3): "rhythmdb.xml" (the entries: songs, radio stations,
// podcasts, ...) and "playlists.xml" (the playlists) in $XDG_DATA_HOME/rhythmbox.
//
// Each file is opened once through the port layer and parsed, streaming, from that descriptor with
// the library's safe reader set-up: the player replaces its files by rename, and the open
// descriptor keeps reading the file it opened.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ZynString.h"

// One song entry (<entry type="song">). Texts are UTF-8 as the file holds them; an element that the
// entry lacks is absent.
struct RhythmboxSong {
    std::string location;  // the entry's URI, e.g. "file:///home/u/Music/a%20b.mp3"
    // <hidden>1</hidden>: the player did not find the file when it last looked, or the disk that
    // holds it is away. The entry stays in its library (and its playlists) all the same.
    bool hidden = false;
    std::optional<std::string> album;
    std::optional<std::string> playCount;   // <play-count>
    std::optional<std::string> rating;      // <rating>, a decimal, 0 to 5
    std::optional<std::string> firstSeen;   // <first-seen>, seconds since 1970
    std::optional<std::string> lastPlayed;  // <last-played>, seconds since 1970
};

// One playlist of playlists.xml.
struct RhythmboxPlaylist {
    std::string name;
    std::string type;                    // "static", "automatic", "queue", ...
    std::vector<std::string> locations;  // the URIs of its entries, in order
};

// The local path of a "file:" URI: a "file://" URI whose host is empty or "localhost", or a
// "file:/..." URI, percent-decoded.
enum class FileUriResult {
    Ok,        // a local absolute path
    NotLocal,  // another scheme, or a file on another host
    Invalid,   // a bad escape, a decoded NUL, text that is not UTF-8, or a relative path
};
FileUriResult FileUriToPath(const std::string& uri, std::string& path);

class RhythmboxLibrary {
public:
    enum class Result {
        Ok,
        Missing,  // the file does not exist
        Failed,   // it cannot be opened or is not a well-formed file of its kind (logged)
        Stopped,  // the stop check asked to stop
    };
    // Asked at the start of a read and every kStopCheckInterval entries; true stops the read.
    using StopCheck = std::function<bool()>;
    static constexpr unsigned kStopCheckInterval = 100;

    static constexpr const char* kDatabaseName = "rhythmdb.xml";
    static constexpr const char* kPlaylistsName = "playlists.xml";

    explicit RhythmboxLibrary(const ZynFilePath& folder);

    // $XDG_DATA_HOME/rhythmbox (~/.local/share/rhythmbox); empty without a home folder.
    static ZynFilePath DefaultFolder();

    const ZynFilePath& Folder() const { return _folder; }
    ZynFilePath DatabasePath() const;
    ZynFilePath PlaylistsPath() const;

    // Reads every song entry of rhythmdb.xml that has a location, hidden ones too, in document
    // order; `version` (when given) receives the database's format version (the version attribute
    // of <rhythmdb>).
    Result ReadSongs(const std::function<void(const RhythmboxSong&)>& onSong, const StopCheck& stop = nullptr,
                     std::string* version = nullptr);
    // Reads every playlist of playlists.xml, in document order.
    Result ReadPlaylists(const std::function<void(const RhythmboxPlaylist&)>& onPlaylist,
                         const StopCheck& stop = nullptr);

private:
    ZynFilePath _folder;
};
