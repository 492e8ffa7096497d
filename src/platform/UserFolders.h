// The per-user base folders of the desktop (XDG base directories) and private folder creation.
#pragma once

#include <string>

// The user's home folder: $HOME, else the password database's entry; empty when neither is known.
std::string UserHomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config; empty without a home folder.
std::string UserConfigHome();

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share; empty without a home folder.
std::string UserDataHome();

// Creates the folder and any missing parents. Folders created here get mode 0700; existing ones
// are left as they are. Returns 0 on success (also when the folder existed), else an errno code.
int CreatePrivateFolders(const std::string& path);

// The folder part of a path (everything before the last '/'); "." when there is no '/'.
std::string FolderOfPath(const std::string& path);

// Flushes a folder's entries to disk after a file in it was created or renamed. Returns 0 or errno.
int SyncFolder(const std::string& folder);
