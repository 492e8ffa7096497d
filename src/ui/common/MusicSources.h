// The music sources, as the MusicFilesSharing preference stores them, and the kind of source each
// stands for.
#pragma once

namespace MusicSources {

constexpr int kFolders = 0;       // folders the user chose
constexpr int kNone = 1;          // no upload source
constexpr int kAppleLibrary = 2;  // the Apple music player's library
constexpr int kRhythmbox = 3;     // the Rhythmbox library
constexpr int kMusicFolder = 4;   // the user's music folder

enum class Kind {
    kNone,          // no upload source
    kFolders,       // folders: those the user chose, or the music folder
    kAppleLibrary,  // a player's library: the Apple player's
    kRhythmbox,     // or Rhythmbox's
    kUnknown,       // a stored value that is no source
};

// The kind of a stored source. An unknown value logs "Unknown music sharing type <value>." at
// ERROR and an assertion failure.
Kind KindOf(int source);

}  // namespace MusicSources
