// The music sources, as the MusicFilesSharing preference stores them.
#pragma once

namespace MusicSources {

constexpr int kFolders = 0;       // folders the user chose
constexpr int kNone = 1;          // no upload source
constexpr int kAppleLibrary = 2;  // the Apple music player's library
constexpr int kRhythmbox = 3;     // the Rhythmbox library
constexpr int kMusicFolder = 4;   // the user's music folder

}  // namespace MusicSources
