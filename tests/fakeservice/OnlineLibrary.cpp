/*
 * Makes real MP3 audio and fills the fake's online library with tracks that carry it.
 * AddOnlineTrack synthesizes a tone per track with sox and lame, numbering the work files by the
 * library's current size. SeedSampleOnlineLibrary runs a fixed sample list through AddOnlineTrack,
 * and OfferFolder instead reads existing MP3 files from a folder tree. Either way, a track's audio
 * is stored in downloadTracks under its id, and the track is appended to onlineTracks while the
 * library's lock is held. The audio itself is made or read outside the lock.
 */
#include "OnlineLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace fakeservice {

namespace {

// Runs a command built only from the scratch folder's path and numbers (no quoting needed
// beyond the single quotes around the paths).
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

// Makes a 1.5-second mono 16-bit 44.1 kHz sine tone, then encodes it at 64 kbit/s. Index 1 gives
// 260 Hz and index 2 gives 300 Hz. Both the .wav and .mp3 files stay in the folder.
std::string MakeOnlineTrackAudio(const std::string& folder, int index) {
    const std::string stem = folder + "/online-" + std::to_string(index);
    const std::string tone = stem + ".wav";
    const std::string mp3 = stem + ".mp3";
    const int pitch = 220 + 40 * index;
    // lame runs only when sox succeeded, through the short-circuiting `||`.
    if (!Run("sox -q -n -r 44100 -c 1 -b 16 '" + tone + "' synth 1.5 sine " + std::to_string(pitch)) ||
        !Run("lame --quiet -b 64 --id3v2-only --tt 'Track " + std::to_string(index) + "' '" + tone + "' '" + mp3 +
             "'")) {
        return std::string();
    }
    std::ifstream in(mp3, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool AddOnlineTrack(FakeService& service, const std::string& folder, FakeOnlineTrack track) {
    FakeLibrary& library = service.library();
    // The index is the library's size plus one, so an empty library's first track uses online-1.
    // The lock is released before the slow audio generation.
    int index = 0;
    {
        auto lock = library.Lock();
        index = static_cast<int>(library.onlineTracks.size()) + 1;
    }
    const std::string audio = MakeOnlineTrackAudio(folder, index);
    if (audio.empty()) {
        return false;
    }
    // A size the caller already set is kept; otherwise the size is the generated audio's byte
    // count.
    if (!track.info.has_track_size()) {
        track.info.set_track_size(static_cast<int64_t>(audio.size()));
    }
    auto lock = library.Lock();
    library.downloadTracks[track.info.id()] = audio;
    library.onlineTracks.push_back(std::move(track));
    return true;
}

int SeedSampleOnlineLibrary(FakeService& service, const std::string& folder) {
    struct Sample {
        const char* id;
        const char* title;
        const char* albumArtist;  // "" for none
        const char* artist;
        const char* album;
        int number;  // 0 for none
        bool purchased;
    };
    static const Sample kSamples[] = {
        {"sample-1", "Morning Light", "The Lanterns", "Ana Ruiz", "First Songs", 1, false},
        {"sample-2", "Second Wind", "The Lanterns", "Ana Ruiz", "First Songs", 12, false},
        {"sample-3", "Untitled Sketch", "", "Ana Ruiz", "", 0, false},
        {"sample-4", "Harbour", "", "Tom Vey", "Coast", 0, true},
        {"sample-5", "Quiet Room", "", "", "", 3, true},
    };
    // A track whose audio fails is skipped and not counted, so the result can be anywhere from 0
    // to 5.
    int added = 0;
    for (const Sample& sample : kSamples) {
        FakeOnlineTrack track;
        track.info.set_id(sample.id);
        track.info.set_title(sample.title);
        // Empty strings and a number of 0 leave the field unset rather than setting it empty or
        // zero.
        if (*sample.albumArtist != '\0') {
            track.info.set_album_artist(sample.albumArtist);
        }
        if (*sample.artist != '\0') {
            track.info.set_artist(sample.artist);
        }
        if (*sample.album != '\0') {
            track.info.set_album(sample.album);
        }
        if (sample.number > 0) {
            track.info.set_track_number(sample.number);
        }
        track.purchased = sample.purchased;
        added += AddOnlineTrack(service, folder, track) ? 1 : 0;
    }
    return added;
}

int OfferFolder(FakeLibrary& library, const std::string& music) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> files;
    // Any iteration error ends the walk and the function returns -1 before adding anything. Files
    // are sorted first, so the "offered-<n>" ids follow path order.
    for (fs::recursive_directory_iterator it(music, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && it->path().extension() == ".mp3") {
            files.push_back(it->path());
        }
    }
    if (error) {
        return -1;
    }
    std::sort(files.begin(), files.end());
    int added = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // A file that fails to read is skipped. Ids use added+1, so skipped files leave no gaps in
        // the numbering.
        if (!in.good() && !in.eof()) {
            continue;
        }
        FakeOnlineTrack track;
        track.info.set_id("offered-" + std::to_string(added + 1));
        // "NN - Title": the number before the dash, the title after it; a name without one is the title.
        const std::string stem = file.stem().string();
        const size_t dash = stem.find(" - ");
        // "03 - Dawn" gives number 3 and title "Dawn". "Live - Dawn" gives atoi 0, so the whole
        // stem is the title and no number is set.
        const int number = dash != std::string::npos ? std::atoi(stem.substr(0, dash).c_str()) : 0;
        track.info.set_title(dash != std::string::npos && number > 0 ? stem.substr(dash + 3) : stem);
        if (number > 0) {
            track.info.set_track_number(number);
        }
        // The path is relative to the music folder. Artist/Album/file gives three parts, taking
        // the artist from the first and the album from the second. A file directly in the folder
        // gives one part and neither field; deeper paths use the last two folders.
        const fs::path relative = file.lexically_relative(music);
        const std::vector<fs::path> parts(relative.begin(), relative.end());
        if (parts.size() >= 3) {
            track.info.set_artist(parts[parts.size() - 3].string());
        }
        if (parts.size() >= 2) {
            track.info.set_album(parts[parts.size() - 2].string());
        }
        const std::string audio = bytes.str();
        track.info.set_track_size(static_cast<int64_t>(audio.size()));
        // Locked per file, so each file's reading and parsing happen outside the lock.
        auto lock = library.Lock();
        library.downloadTracks[track.info.id()] = audio;
        library.onlineTracks.push_back(std::move(track));
        ++added;
    }
    return added;
}

}  // namespace fakeservice
