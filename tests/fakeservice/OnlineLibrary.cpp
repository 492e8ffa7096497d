#include "OnlineLibrary.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fakeservice {

namespace {

// Runs a command built only from the scratch folder's path and numbers (no quoting needed
// beyond the single quotes around the paths).
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

std::string MakeOnlineTrackAudio(const std::string& folder, int index) {
    const std::string stem = folder + "/online-" + std::to_string(index);
    const std::string tone = stem + ".wav";
    const std::string mp3 = stem + ".mp3";
    const int pitch = 220 + 40 * index;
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
    int index = 0;
    {
        auto lock = library.Lock();
        index = static_cast<int>(library.onlineTracks.size()) + 1;
    }
    const std::string audio = MakeOnlineTrackAudio(folder, index);
    if (audio.empty()) {
        return false;
    }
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
    int added = 0;
    for (const Sample& sample : kSamples) {
        FakeOnlineTrack track;
        track.info.set_id(sample.id);
        track.info.set_title(sample.title);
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

}  // namespace fakeservice
