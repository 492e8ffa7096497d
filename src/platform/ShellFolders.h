// The folders that the program asks the desktop for: its own executable, the per-user data and
// settings folders (XDG base directories) and the user's music folder (XDG user directories).
#pragma once

#include <string>

// The absolute path of the running executable, from /proc/self/exe, so a program started by bare
// name through PATH finds itself too. When /proc cannot tell, `argv0` is used if it holds a "/"
// (made absolute); otherwise the result is empty.
std::string ExecutablePath(const char* argv0);

enum class ShellFolder {
    LocalAppData,    // $XDG_DATA_HOME (~/.local/share): the program's own data, logs and database
    RoamingAppData,  // $XDG_CONFIG_HOME (~/.config): settings that other programs keep per user
    MyMusic,         // the user's music folder (XDG_MUSIC_DIR of user-dirs.dirs, else ~/Music)
};

// The base folder followed by the sub-folder (which may hold several levels, "/" between; empty for
// the base folder itself). With `create`, missing folders are created with mode 0700; without it the
// folder must exist. Returns 0 and fills `path`, else an errno value (ENOENT without a home folder
// or for a missing folder, ENOTDIR when a file is in the way) and leaves `path` alone.
int ShellFolderPath(ShellFolder folder, const std::string& subFolder, bool create, std::string& path);

// The user's music folder as the desktop names it: XDG_MUSIC_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs, else the XDG_MUSIC_DIR environment value, else <home>/Music.
// It is not checked for existence. Empty without a home folder.
std::string UserMusicFolder();
