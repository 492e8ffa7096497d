// Seeding the fake's online library: tracks that the export list offers, each with real MP3 audio
// (a short tone with an ID3v2 tag in front and no ID3v1 tag) made with sox and lame at test time.
#pragma once

#include <string>

#include "FakeService.h"

namespace fakeservice {

// The MP3 bytes of a tone whose pitch follows the index (so every track's audio differs), tagged
// "Track <index>"; the work files go into the folder. Empty when sox or lame fails.
std::string MakeOnlineTrackAudio(const std::string& folder, int index);

// Appends the track to the online library with audio of its own, and the track's size set to that
// of the audio unless the track brings one. False when the audio could not be made.
bool AddOnlineTrack(FakeService& service, const std::string& folder, FakeOnlineTrack track);

// A small sample library: tracks with and without album artist, artist, album and track number
// (0 to 12), two of them purchased. Returns how many tracks were added.
int SeedSampleOnlineLibrary(FakeService& service, const std::string& folder);

// Offers every MP3 file below `music` (a folder laid out "Artist/Album/NN - Title.mp3") as an online
// track with the file's own bytes as its audio: title, artist, album and track number are taken from
// the path, the id is "offered-<n>" in the order of the sorted paths. Returns how many were added,
// or -1 when the folder could not be read.
int OfferFolder(FakeLibrary& library, const std::string& music);

}  // namespace fakeservice
