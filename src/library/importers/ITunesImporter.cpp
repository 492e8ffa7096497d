/*
 * Imports tracks and playlists from the player's library file: Import makes a temporary copy of
 * the configured file, points the handler's output at the caller's maps and runs Scan on the copy.
 * The handler from CreateHandler places each keyed value by its path in the plist tree (top level,
 * track dict, playlist dict or playlist item) and fills one TrackInfo or PlaylistInfo record at a
 * time. A track's values collect until its Location value, which stores the track, while a
 * playlist item is added only when its track id is already in the track map. Change checks compare
 * the library file's modification time with the time that MarkSuccessfulImport last recorded.
 */
#include "library/importers/ITunesImporter.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/HexDigits.h"
#include "base/Processor.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "library/importers/TemporaryFileCopy.h"

namespace {

// The prefix is stripped before DecodeFileUrl, which then sees text such as "C:/Music/a.mp3" or
// "Users/x/a.mp3".
const char kFileUrlPrefix[] = "file://localhost/";
const size_t kFileUrlPrefixLength = sizeof kFileUrlPrefix - 1;  // 17

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A whole decimal number (surrounding white space allowed); false for anything else.
bool ParseInteger(const char* text, long long& value) {
    // errno is reset so that an ERANGE left by an earlier call is not taken for an overflow in
    // this one.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    // strtoll skips leading white space, so "  12\n" passes, while "12abc", "" and values past the
    // long long range fail; a failure leaves value at 0.
    if (end == text || errno == ERANGE) {
        value = 0;
        return false;
    }
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') {
        ++end;
    }
    if (*end != '\0') {
        value = 0;
        return false;
    }
    return true;
}

// The parse result is not checked: "12abc" gives 0, and 5000000000 parses but is clamped to
// 2147483647.
int IntegerOf(const ZynUtf8String& text) {
    long long value = 0;
    ParseInteger(text.c_str(), value);
    return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// "YYYY-MM-DDThh:mm:ssZ" in UTC to seconds since 1970; 0 when the text does not give six numbers.
int64_t DateOf(const ZynUtf8String& text) {
    int year, month, day, hour, minute, second;
    // The fields are not range-checked; timegm normalises values out of range, and text that is
    // not a date gives 0.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second) != 6) {
        return 0;
    }
    // Zero-initialising leaves tm_isdst and the other fields at 0.
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return static_cast<int64_t>(timegm(&fields));
}

// 0-100 to whole stars: value / 20, half up, held to 0..5.
int StarsOf(const ZynUtf8String& text) {
    long long value = 0;
    ParseInteger(text.c_str(), value);
    if (value <= 0) {
        return 0;
    }
    // Examples: 60 gives 70/20 = 3, 50 gives 60/20 = 3 (half rounds up), 49 gives 2, and 120 gives
    // 6, held to 5.
    return static_cast<int>(std::min<long long>((value + 10) / 20, 5));
}

std::string TextOf(const ZynUtf8String& text) { return std::string(text.c_str(), text.length()); }

// The port layer's millisecond time cut to whole seconds, the unit of the modification times it is
// compared with.
int64_t WallSeconds() { return _Port_GetCurrentTimeMs() / 1000; }

}  // namespace

// Takes a URL with its prefix removed. A drive letter or a leading slash selects the Windows form
// with backslashes, e.g. "C:/My%20Music/a.mp3" gives "C:\My Music\a.mp3" and "/server/share/a.mp3"
// gives "\\server\share\a.mp3"; any other text becomes an absolute POSIX path, e.g.
// "Users/x/a.mp3" gives "/Users/x/a.mp3".
bool DecodeFileUrl(const char* text, std::string& out) {
    out.clear();
    const size_t length = std::strlen(text);
    // For empty text text[0] is the terminating zero, so the test is still in bounds.
    const bool windowsForm = (length >= 2 && IsAsciiLetter(text[0]) && text[1] == ':') || text[0] == '/';
    if (windowsForm) {
        if (text[0] == '/' && text[1] != '/') {
            out.push_back('\\');  // "/server/share": a network path
        }
    } else {
        out.push_back('/');
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // A '%' not followed by two hex digits is copied as it stands.
        if (c == '%' && i + 2 < length && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
            const char byte = static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // An encoded zero byte rejects the whole name, since it would cut the path short.
            if (byte == '\0') {
                out.clear();
                return false;
            }
            out.push_back(byte);
            i += 2;
        } else if (c == '/' && windowsForm) {
            out.push_back('\\');
        } else {
            out.push_back(c);
        }
    }
    // The decoded bytes must form valid UTF-8; e.g. a lone "%FF" rejects the name.
    if (!ZynUtf8String(out).isValid()) {
        out.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// ITunesImporter
// ---------------------------------------------------------------------------------------------

ITunesImporter::ITunesImporter(Processor* owner) : _owner(owner), _clock(&WallSeconds) {}

ITunesImporter::~ITunesImporter() = default;

// The maps must come in empty; they are cleared here all the same.
bool ITunesImporter::Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) {
    TRACE_ASSERT(tracks.empty());
    TRACE_ASSERT(playlists.empty());
    ClearImportResult(tracks, playlists);

    const ZynFilePath library(TheConfig->GetITunesLibraryPath());
    int64_t modified = 0;
    // The time is read before the copy is made, so a write that lands during the import leaves a
    // newer time than the one stored, and the next check still sees it.
    if (_Port_GetFileInfo(library, nullptr, &modified, nullptr) != 0) {
        ZYN_TRACE(TRACE_ERROR, "Error calling GetFileInfo on file <%s>", ZynNativePath::Display(library).c_str());
        return false;
    }

    bool ok = false;
    {
        // The parse reads the copy, never the player's own file; if no copy path is obtained, ok
        // stays false and the results are cleared.
        TemporaryFileCopy copy(library);
        ZynFilePath copyPath;
        if (copy.GetPath(copyPath)) {
            // The caller's maps reach CreateHandler through these members only while Scan runs;
            // resetting them afterwards leaves no pointer to maps that may soon be gone.
            _filesArg = &tracks;
            _playlistsArg = &playlists;
            ok = Scan(copyPath);
            _filesArg = nullptr;
            _playlistsArg = nullptr;
            if (!ok) {
                ZYN_TRACE(TRACE_ERROR, "ITunesImporter::Scan(): failed");
            }
        }
    }  // the copy is deleted here
    if (ok) {
        // A parse counts as imported only once MarkSuccessfulImport copies this value into
        // _lastImportedModified.
        _lastParsedModified = modified;
    } else {
        // A failed or interrupted scan, e.g. by a shutdown request, leaves the caller no partial
        // result.
        ClearImportResult(tracks, playlists);
    }
    return ok;
}

bool ITunesImporter::HasChangesSinceLastSuccessfulImport() {
    const ZynFilePath library(TheConfig->GetITunesLibraryPath());
    int64_t modified = 0;
    if (_Port_GetFileInfo(library, nullptr, &modified, nullptr) != 0) {
        ZYN_TRACE(TRACE_ERROR, "Error calling _Port_GetFileInfo on <%s>", ZynNativePath::Display(library).c_str());
        // A file that cannot be examined is reported as changed, so a later import retries it.
        return true;
    }
    if (HaveSelectionSettingsChanged()) {
        return true;
    }
    // Both must hold: the file is newer than the last marked import, and the clock is past that
    // import's time plus kSettleSeconds.
    return modified > _lastImportedModified && _clock() > _lastImportedModified + kSettleSeconds;
}

void ITunesImporter::MarkSuccessfulImport() { _lastImportedModified = _lastParsedModified; }

AppleXmlHandler* ITunesImporter::CreateHandler() {
    TRACE_ASSERT(_playlistsArg != NULL && _filesArg != NULL);
    if (_playlistsArg == nullptr || _filesArg == nullptr) {
        return nullptr;  // Scan then fails instead of writing nowhere
    }
    return new ITunesFilesAndPlaylistsHandler(_playlistsWanted, _owner, _filesArg, _playlistsArg, _pacerClock,
                                              _pacerSleeper);
}

// ---------------------------------------------------------------------------------------------
// ITunesLibraryHandler
// ---------------------------------------------------------------------------------------------

ITunesLibraryHandler::ITunesLibraryHandler() {
    // These three keys name the containers that the paths used by PlaceOfLeaf are built from.
    RegisterKey(u"Tracks", KEY_TRACKS);
    RegisterKey(u"Playlists", KEY_PLAYLISTS);
    RegisterKey(u"Playlist Items", KEY_PLAYLIST_ITEMS);
}

namespace {

using Node = AppleXmlHandler::ParseNode;

// Whether the stack begins with the entries of the path; a path entry with key -1 takes any key.
bool StartsWith(const std::vector<Node>& stack, std::initializer_list<Node> path) {
    // A path entry whose key is -1 matches any key on the stack, 0 included.
    if (stack.size() < path.size()) {
        return false;
    }
    size_t i = 0;
    for (const Node& node : path) {
        if (stack[i].element != node.element || (node.key != -1 && stack[i].key != node.key)) {
            return false;
        }
        ++i;
    }
    return true;
}

// Track dicts sit under their track-id keys, which are never registered and so arrive as key 0;
// kAnyKey lets any of them match.
constexpr int kAnyKey = -1;
const Node kPlist{AppleXmlHandler::EXPECTED_PLIST, 0};
const Node kTopDict{AppleXmlHandler::EXPECTED_DICT, 0};
const Node kTracksDict{AppleXmlHandler::EXPECTED_DICT, ITunesLibraryHandler::KEY_TRACKS};
const Node kTrackDict{AppleXmlHandler::EXPECTED_DICT, kAnyKey};
const Node kPlaylistsArray{AppleXmlHandler::EXPECTED_ARRAY, ITunesLibraryHandler::KEY_PLAYLISTS};
// Entries of an array follow no key, so playlist and item dicts carry key 0.
const Node kPlaylistDict{AppleXmlHandler::EXPECTED_DICT, 0};
const Node kItemsArray{AppleXmlHandler::EXPECTED_ARRAY, ITunesLibraryHandler::KEY_PLAYLIST_ITEMS};
const Node kItemDict{AppleXmlHandler::EXPECTED_DICT, 0};

}  // namespace

ITunesLibraryHandler::Place ITunesLibraryHandler::PlaceOfLeaf(const std::vector<ParseNode>& stack) {
    // The size counts the value itself: 3 is plist, top dict and value.
    switch (stack.size()) {
        case 3:
            // E.g. the "Music Folder" string directly inside the top dict.
            return StartsWith(stack, {kPlist, kTopDict}) ? PLACE_TOP_LEVEL : PLACE_OTHER;
        case 5:
            // Size 5: plist, top dict, the Tracks dict, one track's dict, and the value.
            if (StartsWith(stack, {kPlist, kTopDict, kTracksDict, kTrackDict})) {
                return PLACE_TRACK;
            }
            return StartsWith(stack, {kPlist, kTopDict, kPlaylistsArray, kPlaylistDict}) ? PLACE_PLAYLIST : PLACE_OTHER;
        case 7:
            // Size 7: one item dict inside one playlist's "Playlist Items" array, and the value.
            return StartsWith(stack, {kPlist, kTopDict, kPlaylistsArray, kPlaylistDict, kItemsArray, kItemDict})
                       ? PLACE_PLAYLIST_ITEM
                       : PLACE_OTHER;
        default:
            return PLACE_OTHER;
    }
}

// Exactly four entries: the track dict itself is on top, as HandleElementStart sees it on opening.
bool ITunesLibraryHandler::IsTrackDict(const std::vector<ParseNode>& stack) {
    return stack.size() == 4 && StartsWith(stack, {kPlist, kTopDict, kTracksDict, kTrackDict});
}

bool ITunesLibraryHandler::IsPlaylistDict(const std::vector<ParseNode>& stack) {
    return stack.size() == 4 && StartsWith(stack, {kPlist, kTopDict, kPlaylistsArray, kPlaylistDict});
}

// ---------------------------------------------------------------------------------------------
// ITunesFilesAndPlaylistsHandler
// ---------------------------------------------------------------------------------------------

ITunesFilesAndPlaylistsHandler::ITunesFilesAndPlaylistsHandler(bool playlistsWanted, Processor* owner,
                                                               TrackInfoMap* tracks, PlaylistInfoMap* playlists,
                                                               Pacer::Clock pacerClock, Pacer::Sleeper pacerSleeper)
    : _playlistsWanted(playlistsWanted),
      _owner(owner),
      _pacer(20, 50, std::move(pacerClock), std::move(pacerSleeper)),
      _tracks(tracks),
      _playlists(playlists),
      _filterOutPodcasts(TheConfig->GetFilterOutPodcasts()),
      _firstScanComplete(TheConfig->GetFirstScanComplete()),
      _manualSync(TheConfig->GetManualSync()) {
    // A key name maps to one id wherever it appears; "Track ID" serves both in track dicts and in
    // playlist items, and PlaceOfLeaf tells the uses apart.
    RegisterKey(u"Music Folder", KEY_MUSIC_FOLDER);
    RegisterKey(u"Library Persistent ID", KEY_LIBRARY_PERSISTENT_ID);
    RegisterKey(u"Track ID", KEY_TRACK_ID);
    RegisterKey(u"Persistent ID", KEY_PERSISTENT_ID);
    RegisterKey(u"Play Count", KEY_PLAY_COUNT);
    RegisterKey(u"Rating", KEY_RATING);
    RegisterKey(u"Date Added", KEY_DATE_ADDED);
    RegisterKey(u"Play Date UTC", KEY_PLAY_DATE_UTC);
    RegisterKey(u"Location", KEY_LOCATION);
    RegisterKey(u"Genre", KEY_GENRE);
    RegisterKey(u"Podcast", KEY_PODCAST);
    RegisterKey(u"Album", KEY_ALBUM);
    RegisterKey(u"Name", KEY_NAME);
    RegisterKey(u"Playlist Persistent ID", KEY_PLAYLIST_PERSISTENT_ID);
    RegisterKey(u"Master", KEY_MASTER);
    RegisterKey(u"Music", KEY_MUSIC);
    RegisterKey(u"Visible", KEY_VISIBLE);
    RegisterKey(u"Folder", KEY_FOLDER);
    RegisterKey(u"Smart Info", KEY_SMART_INFO);
    RegisterKey(u"Smart Criteria", KEY_SMART_CRITERIA);
    RegisterKey(u"Distinguished Kind", KEY_DISTINGUISHED_KIND);
}

// The handler lives for one Scan, so this logs one summary per import.
ITunesFilesAndPlaylistsHandler::~ITunesFilesAndPlaylistsHandler() {
    if (_tracksWithoutNumericId > 0) {
        ZYN_TRACE(TRACE_WARNING,
                  "ITunesImporter: %s left out: %s Track ID is not a number (the library file may be an "
                  "anonymised export)",
                  StringUtils::CountOf(_tracksWithoutNumericId, "track", "tracks").c_str(),
                  _tracksWithoutNumericId == 1 ? "its" : "their");
    }
}

void ITunesFilesAndPlaylistsHandler::HandleElementStart(const std::vector<ParseNode>& stack) {
    // Each track and each playlist starts afresh: values of a dict never reach the next one, also
    // when the dict has no Location (a streamed track) or no name.
    if (IsTrackDict(stack)) {
        _currentTrackId = 0;
        _currentTrackIdNotNumber = false;
        _currentTrackPersistentId.clear();
        _currentTrack.Reset();
    } else if (IsPlaylistDict(stack)) {
        _currentPlaylist.Clear();
    }
}

void ITunesFilesAndPlaylistsHandler::HandleKeyValueLeaf(int key, int element, const ZynUtf8String& text,
                                                        const std::vector<ParseNode>& stack) {
    ++_leafCount;
    // Every tenth leaf checks for shutdown and paces; the thrown ShutdownRequested falls into
    // Scan's catch-all, so Import fails and clears its results.
    if (_leafCount % 10 == 0) {
        if (_owner != nullptr && _owner->MustShutdown()) {
            throw ShutdownRequested();
        }
        _pacer.Pace();
    }

    switch (PlaceOfLeaf(stack)) {
        case PLACE_TOP_LEVEL:
            HandleTopLevel(key, element, text);
            break;
        case PLACE_TRACK:
            HandleTrackValue(key, element, text);
            break;
        case PLACE_PLAYLIST:
            HandlePlaylistValue(key, element, text);
            break;
        case PLACE_PLAYLIST_ITEM:
            // An item counts only while its playlist still has both a name and a persistent id;
            // the values that mark a playlist as unwanted clear its record, so its items fail this
            // test.
            if (key == KEY_TRACK_ID && element == EXPECTED_INTEGER && !_currentPlaylist.name.empty() &&
                !_currentPlaylist.persistentId.empty()) {
                handlePlaylistItem(_currentPlaylist, IntegerOf(text));
            }
            break;
        case PLACE_OTHER:
            break;
    }

    // Each count is hit exactly once, as _leafCount grows by one per leaf, stepping the pacer
    // through 30 to 70 percent as the file gets longer.
    switch (_leafCount) {
        case 4096:
            _pacer.SetPercentIfIncreased(30);
            break;
        case 16384:
            _pacer.SetPercentIfIncreased(40);
            break;
        case 32768:
            _pacer.SetPercentIfIncreased(50);
            break;
        case 65536:
            _pacer.SetPercentIfIncreased(60);
            break;
        case 131072:
            _pacer.SetPercentIfIncreased(70);
            break;
        default:
            break;
    }
}

void ITunesFilesAndPlaylistsHandler::HandleTopLevel(int key, int element, const ZynUtf8String& text) {
    // Only string values are read at the top level.
    if (element != EXPECTED_STRING) {
        return;
    }
    if (key == KEY_MUSIC_FOLDER) {
        std::string folder;
        // A value shorter than the prefix leaves folder empty, and that empty folder is still
        // stored below.
        const char* rest = text.length() >= kFileUrlPrefixLength ? text.c_str() + kFileUrlPrefixLength : nullptr;
        if (rest != nullptr && !DecodeFileUrl(rest, folder)) {
            ZYN_TRACE(TRACE_WARNING, "ITunesImporter: music folder <%s> does not decode to a folder name",
                      text.c_str());
            return;
        }
        _musicFolder = folder;
        TheConfig->SetITunesMusicFolderPath(ZynUtf8String(folder));
    } else if (key == KEY_LIBRARY_PERSISTENT_ID) {
        _libraryPersistentId = TextOf(text);
    }
}

void ITunesFilesAndPlaylistsHandler::HandleTrackValue(int key, int element, const ZynUtf8String& text) {
    switch (key) {
        case KEY_TRACK_ID: {
            long long value = 0;
            // ParseInteger checks the whole text before IntegerOf converts it; a non-integer
            // element or text only sets the flag, which is counted if the track reaches its
            // Location with id 0.
            if (element == EXPECTED_INTEGER && ParseInteger(text.c_str(), value)) {
                _currentTrackId = IntegerOf(text);
            } else {
                _currentTrackIdNotNumber = true;
            }
            break;
        }
        case KEY_PERSISTENT_ID:
            if (element == EXPECTED_STRING) {
                _currentTrackPersistentId = TextOf(text);
            }
            break;
        case KEY_PLAY_COUNT:
            if (element == EXPECTED_INTEGER) {
                _currentTrack.playCount = IntegerOf(text);
            }
            break;
        case KEY_RATING:
            if (element == EXPECTED_INTEGER) {
                _currentTrack.rating = StarsOf(text);
            }
            break;
        case KEY_DATE_ADDED:
            if (element == EXPECTED_DATE) {
                _currentTrack.dateAdded = DateOf(text);
            }
            break;
        case KEY_PLAY_DATE_UTC:
            if (element == EXPECTED_DATE) {
                _currentTrack.datePlayed = DateOf(text);
            }
            break;
        case KEY_LOCATION:
            if (element == EXPECTED_STRING) {
                // Location ends a track: it is stored only with a non-zero id, and the record is
                // reset, so values that follow Location in the same dict are lost unless another
                // Location follows.
                if (_currentTrackId != 0) {
                    handleTrack(_currentTrackId, text, _currentTrack);
                } else if (_currentTrackIdNotNumber) {
                    ++_tracksWithoutNumericId;
                }
                _currentTrackIdNotNumber = false;
                _currentTrackPersistentId.clear();
                _currentTrack.Reset();
            }
            break;
        case KEY_GENRE:
            // Checked whatever the element type, unlike the other track values.
            if (text == ZynUtf8String("Podcast")) {
                _currentTrack.isPodcast = true;
            }
            break;
        case KEY_PODCAST:
            if (element == EXPECTED_TRUE) {
                _currentTrack.isPodcast = true;
            }
            break;
        case KEY_ALBUM:
            if (element == EXPECTED_STRING) {
                _currentTrack.album = TextOf(text);
            }
            break;
        default:
            break;
    }
}

void ITunesFilesAndPlaylistsHandler::HandlePlaylistValue(int key, int element, const ZynUtf8String& text) {
    switch (key) {
        case KEY_NAME:
            if (element == EXPECTED_STRING) {
                _currentPlaylist.name = TextOf(text);
            }
            break;
        case KEY_PLAYLIST_PERSISTENT_ID:
            if (element == EXPECTED_STRING) {
                _currentPlaylist.persistentId = TextOf(text);
            }
            break;
        case KEY_MASTER:
        case KEY_MUSIC:
        case KEY_FOLDER:
            if (element == EXPECTED_TRUE) {
                // The master library, the Music playlist and folders are dropped this way, as are
                // hidden, smart and distinguished playlists in the cases below.
                _currentPlaylist.Clear();
            }
            break;
        case KEY_VISIBLE:
            if (element == EXPECTED_FALSE) {
                _currentPlaylist.Clear();
            }
            break;
        case KEY_SMART_INFO:
        case KEY_SMART_CRITERIA:
            if (element == EXPECTED_DATA) {
                _currentPlaylist.Clear();
            }
            break;
        case KEY_DISTINGUISHED_KIND:
            if (element == EXPECTED_INTEGER) {
                _currentPlaylist.Clear();
            }
            break;
        default:
            break;
    }
}

void ITunesFilesAndPlaylistsHandler::handleTrack(int trackId, const ZynUtf8String& location, TrackInfo& track) {
    const char* text = location.c_str();
    if (location.length() < kFileUrlPrefixLength || std::strncmp(text, kFileUrlPrefix, kFileUrlPrefixLength) != 0) {
        return;  // another scheme: a stream or a shop item, not a file of ours
    }
    // The extension test takes the last dot of the whole URL and is case-sensitive; a URL without
    // any dot is skipped too.
    const char* lastDot = std::strrchr(text, '.');
    if (lastDot == nullptr || std::strncmp(lastDot, ".mp4", 4) == 0 || std::strncmp(lastDot, ".m4v", 4) == 0) {
        ZYN_TRACE(TRACE_INFO, "ItunesImporter skipped video file <%s>", text);
        return;
    }
    // The decoded path is written straight into track.location; on failure the track is not
    // stored.
    if (!DecodeFileUrl(text + kFileUrlPrefixLength, track.location)) {
        ZYN_TRACE(TRACE_WARNING, "ItunesImporter skipped track %d: its location <%s> does not decode to a file name",
                  trackId, text);
        return;
    }
    // A podcast is never selected when podcasts are filtered out; any other track is selected
    // unless the first scan is complete and manual sync is on. The record then replaces any
    // earlier track with the same id.
    if (track.isPodcast && _filterOutPodcasts) {
        track.selected = false;
    } else {
        track.selected = !_firstScanComplete || !_manualSync;
    }
    (*_tracks)[trackId] = track;
}

void ITunesFilesAndPlaylistsHandler::handlePlaylistItem(const PlaylistInfo& playlist, int trackId) {
    // Without playlists, items are ignored but tracks are still imported.
    if (!_playlistsWanted) {
        return;
    }
    // The name comparison ignores case, so "library" is dropped as well.
    if (strcasecmp(playlist.name.c_str(), "Library") == 0) {
        return;  // the whole library under a user's name for it
    }
    auto track = _tracks->find(trackId);
    // Tracks skipped by handleTrack (other schemes, videos, undecodable names) are absent here, so
    // their items are dropped.
    if (track == _tracks->end()) {
        ZYN_TRACE(TRACE_INFO, "Playlist '%s': skipping trackId %d (not a file URL)", playlist.name.c_str(), trackId);
        return;
    }
    track->second.inPlaylist = true;
    // Playlists are keyed by persistent id, and an entry appears only with its first importable
    // item, so a playlist with none is absent from the result.
    PlaylistInfo& entry = (*_playlists)[playlist.persistentId];
    entry.trackIds.push_back(trackId);
    if (entry.name.empty()) {
        entry.name = playlist.name;
        entry.persistentId = playlist.persistentId;
    }
}
