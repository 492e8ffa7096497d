// The importer of the Apple music player's XML library (music source 2): reads a temporary copy of
// the library file named by the "iTunesLibraryPath" preference into the track and playlist maps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/ZynString.h"
#include "library/Pacer.h"
#include "library/importers/AppleXmlParser.h"
#include "library/importers/MusicImporter.h"

class Processor;

// The path of a library "file://localhost/" URL, given the text after that prefix:
// - a rest that starts with a drive letter and ":" or with "/" gives a Windows path
//   ("C:/Music/A%20B/x.mp3" gives "C:\Music\A B\x.mp3", "/server/share/x" and "//server/share/x"
//   give "\\server\share\x"); no such file exists here, so the scan counts it as missing;
// - any other rest gives the local absolute path "/" + rest ("home/u/M%C3%BCsic" gives
//   "/home/u/Müsic").
// Only "%" followed by two hexadecimal digits is decoded; any other "%" is copied as it stands.
// False, with an empty output, when the result holds a NUL byte or is not UTF-8: such a name is
// never stored altered.
bool DecodeFileUrl(const char* text, std::string& out);

class ITunesImporter : public MusicImporter, public AppleXmlParser {
public:
    // Seconds since 1970.
    using WallClock = std::function<int64_t()>;

    // The owner's must-shutdown flag stops a parse; null (the quick file counter) never stops it.
    explicit ITunesImporter(Processor* owner);
    ~ITunesImporter() override;

    // Parses a temporary copy of the library; the copy is gone afterwards, whatever the result.
    // False, with both maps empty, when the file cannot be examined, copied or parsed, or when the
    // owner must shut down.
    bool Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) override;
    // True when the library file cannot be examined, when the selection settings changed, or when
    // the file changed since the import last stored and 900 seconds have passed since then.
    bool HasChangesSinceLastSuccessfulImport() override;
    // The file time of the last successful parse becomes that of the import last stored.
    void MarkSuccessfulImport() override;

    // Replace the clock of the change check and the clock and sleep of the parse's pacer.
    void SetClock(WallClock clock) { _clock = std::move(clock); }
    void SetPacerTime(Pacer::Clock clock, Pacer::Sleeper sleeper) {
        _pacerClock = std::move(clock);
        _pacerSleeper = std::move(sleeper);
    }

    // A library file changed is only reported once this long has passed since the stored import's
    // file time, so that a player busy rewriting its library is not read over and over.
    static constexpr int64_t kSettleSeconds = 900;

protected:
    AppleXmlHandler* CreateHandler() override;

private:
    Processor* _owner;
    int64_t _lastImportedModified = 0;
    int64_t _lastParsedModified = 0;
    TrackInfoMap* _filesArg = nullptr;
    PlaylistInfoMap* _playlistsArg = nullptr;
    WallClock _clock;
    Pacer::Clock _pacerClock;
    Pacer::Sleeper _pacerSleeper;
};

// Knows the structure of a library file: the keys "Tracks", "Playlists" and "Playlist Items" and
// the four places where values are read.
class ITunesLibraryHandler : public AppleXmlHandler {
public:
    enum {
        KEY_TRACKS = 11,
        KEY_PLAYLISTS = 12,
        KEY_PLAYLIST_ITEMS = 13,
    };

    // Where a leaf lies, judged by the stack with the leaf on top.
    enum Place {
        PLACE_OTHER,
        PLACE_TOP_LEVEL,      // a value of the top-level dict
        PLACE_TRACK,          // a value inside one track's dict
        PLACE_PLAYLIST,       // a value inside one playlist's dict
        PLACE_PLAYLIST_ITEM,  // a value inside one playlist item's dict
    };

    ITunesLibraryHandler();

    static Place PlaceOfLeaf(const std::vector<ParseNode>& stack);
    // Whether the stack's top element is a track's dict, or a playlist's dict, that has just begun.
    static bool IsTrackDict(const std::vector<ParseNode>& stack);
    static bool IsPlaylistDict(const std::vector<ParseNode>& stack);
};

// Fills the track and playlist maps of one import.
class ITunesFilesAndPlaylistsHandler : public ITunesLibraryHandler {
public:
    enum {
        KEY_MUSIC_FOLDER = 14,
        KEY_LIBRARY_PERSISTENT_ID = 15,
        KEY_TRACK_ID = 16,
        KEY_PERSISTENT_ID = 17,
        KEY_PLAY_COUNT = 18,
        KEY_RATING = 19,
        KEY_DATE_ADDED = 20,
        KEY_PLAY_DATE_UTC = 21,
        KEY_LOCATION = 22,
        KEY_GENRE = 23,
        KEY_PODCAST = 24,
        KEY_ALBUM = 25,
        KEY_NAME = 26,
        KEY_PLAYLIST_PERSISTENT_ID = 27,
        KEY_MASTER = 28,
        KEY_MUSIC = 29,
        KEY_VISIBLE = 30,
        KEY_FOLDER = 31,
        KEY_SMART_INFO = 32,
        KEY_SMART_CRITERIA = 33,
        KEY_DISTINGUISHED_KIND = 34,
    };

    // Thrown from a leaf when the owner must shut down; it ends the parse with false.
    struct ShutdownRequested {};

    ITunesFilesAndPlaylistsHandler(bool playlistsWanted, Processor* owner, TrackInfoMap* tracks,
                                   PlaylistInfoMap* playlists, Pacer::Clock pacerClock = nullptr,
                                   Pacer::Sleeper pacerSleeper = nullptr);
    // Says once why tracks were left out for a Track ID that is not a number, and how many.
    ~ITunesFilesAndPlaylistsHandler() override;

    void HandleKeyValueLeaf(int key, int element, const ZynUtf8String& text,
                            const std::vector<ParseNode>& stack) override;

    // Takes the track under the id when its location is a file URL of an audio file.
    void handleTrack(int trackId, const ZynUtf8String& location, TrackInfo& track);
    // Adds the track to the playlist when the track was taken.
    void handlePlaylistItem(const PlaylistInfo& playlist, int trackId);

    const Pacer& GetPacer() const { return _pacer; }

protected:
    void HandleElementStart(const std::vector<ParseNode>& stack) override;

private:
    void HandleTopLevel(int key, int element, const ZynUtf8String& text);
    void HandleTrackValue(int key, int element, const ZynUtf8String& text);
    void HandlePlaylistValue(int key, int element, const ZynUtf8String& text);

    bool _playlistsWanted;
    Processor* _owner;
    Pacer _pacer;
    unsigned _leafCount = 0;
    std::string _libraryPersistentId;
    std::string _musicFolder;
    int _currentTrackId = 0;
    // The current track's Track ID is there but not a whole number (anonymised exports use text).
    bool _currentTrackIdNotNumber = false;
    unsigned _tracksWithoutNumericId = 0;
    std::string _currentTrackPersistentId;
    PlaylistInfo _currentPlaylist;
    TrackInfo _currentTrack;
    TrackInfoMap* _tracks;
    PlaylistInfoMap* _playlists;
    // The selection preferences, read once per parse.
    bool _filterOutPodcasts;
    bool _firstScanComplete;
    bool _manualSync;
};
