/*
 * Resolves per-user folder paths. ShellFolderPath maps a ShellFolder to a base folder from the
 * UserFolders helpers and appends the sub-folder. It then either creates the chain as private
 * folders or checks that it exists as a directory. The music folder comes from the last valid
 * XDG_MUSIC_DIR line of user-dirs.dirs under the config home, else from the environment, else from
 * <home>/Music. ExecutablePath asks /proc/self/exe first and falls back to resolving argv0 only
 * when it contains a slash.
 */
#include "platform/ShellFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/UserFolders.h"

namespace {

// Joins with exactly one "/" when the folder does not already end in one, and an empty sub returns
// the folder unchanged: Join("/a/", "b") is "/a/b", Join("/a", "b") is "/a/b" and Join("/a", "")
// is "/a".
std::string Join(const std::string& folder, const std::string& sub) {
    if (sub.empty()) {
        return folder;
    }
    if (!folder.empty() && folder.back() == '/') {
        return folder + sub;
    }
    return folder + "/" + sub;
}

// The value of one line of user-dirs.dirs (NAME="value"): "$HOME" at its start stands for the
// home folder, backslash escapes one character. Empty when the line has another form.
std::string UserDirsValue(const std::string& line, const std::string& name, const std::string& home) {
    // The name must follow leading blanks, and only blanks may stand between it and the '='
    // checked next, so a line starting XDG_MUSIC_DIRX= is rejected there.
    size_t position = line.find_first_not_of(" \t");
    if (position == std::string::npos || line.compare(position, name.size(), name) != 0) {
        return std::string();
    }
    position = line.find_first_not_of(" \t", position + name.size());
    if (position == std::string::npos || line[position] != '=') {
        return std::string();
    }
    position = line.find_first_not_of(" \t", position + 1);
    if (position == std::string::npos || line[position] != '"') {
        return std::string();
    }
    ++position;
    std::string value;
    // $HOME counts only when followed by the line end, '/' or the closing quote. With home
    // "/home/u", "$HOME/Music" gives "/home/u/Music", while "$HOMEX/a" starts with neither $HOME
    // nor '/' and is rejected.
    if (line.compare(position, 5, "$HOME") == 0 &&
        (position + 5 == line.size() || line[position + 5] == '/' || line[position + 5] == '"')) {
        if (home.empty()) {
            return std::string();
        }
        value = home;
        position += 5;
    } else if (position >= line.size() || line[position] != '/') {
        return std::string();  // only absolute paths and paths below $HOME are allowed
    }
    for (; position < line.size(); ++position) {
        char c = line[position];
        // The first unescaped quote ends the value; anything after it on the line is ignored.
        if (c == '"') {
            // A trailing "/" after $HOME names the home folder itself.
            while (value.size() > 1 && value.back() == '/') {
                value.pop_back();
            }
            // Stripping stops at one character, so a value of "/" stays "/" and never becomes the
            // empty string that callers read as no value.
            return value;
        }
        // A backslash takes the next character literally, so \" puts a quote into the value; a
        // backslash as the last character is kept, and the missing closing quote then rejects the
        // line.
        if (c == '\\' && position + 1 < line.size()) {
            c = line[++position];
        }
        value += c;
    }
    return std::string();  // no closing quote
}

// Each enumerator is handled in the switch; the final empty return, which ShellFolderPath turns
// into ENOENT, is reached only by a value outside them.
std::string BaseFolder(ShellFolder folder) {
    switch (folder) {
        case ShellFolder::LocalAppData:
            return UserDataHome();
        case ShellFolder::RoamingAppData:
            return UserConfigHome();
        case ShellFolder::MyMusic:
            return UserMusicFolder();
    }
    return std::string();
}

}  // namespace

std::string ExecutablePath(const char* argv0) {
    std::vector<char> buffer(PATH_MAX);
    // readlink neither terminates the text nor says whether it was cut, so a result that fills the
    // buffer is retried with a doubled buffer: PATH_MAX, 2x, 4x and 8x before falling back to
    // argv0.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            break;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(buffer.size() * 2);  // the name filled the buffer: it may have been cut
    }
    // A bare name would have been found through PATH, which realpath does not search, so only a
    // name with a slash is resolved against the current folder.
    if (argv0 == nullptr || std::string(argv0).find('/') == std::string::npos) {
        return std::string();
    }
    // With a null buffer realpath allocates the result with malloc, hence the free after copying.
    char* resolved = realpath(argv0, nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    std::string path(resolved);
    std::free(resolved);
    return path;
}

int ShellFolderPath(ShellFolder folder, const std::string& subFolder, bool create, std::string& path) {
    std::string base = BaseFolder(folder);
    if (base.empty()) {
        return ENOENT;
    }
    std::string full = Join(base, subFolder);
    // With create, CreatePrivateFolders makes every missing level; without it, stat follows links
    // and the path must name an existing directory.
    if (create) {
        int error = CreatePrivateFolders(full);
        if (error != 0) {
            return error;
        }
    } else {
        struct stat info;
        if (stat(full.c_str(), &info) != 0) {
            // The stat errno is passed on as it is, so a missing folder gives ENOENT.
            return errno;
        }
        if (!S_ISDIR(info.st_mode)) {
            return ENOTDIR;
        }
    }
    // path is written only on success, so every error return leaves the caller's value alone.
    path = full;
    return 0;
}

std::string UserMusicFolder() {
    const std::string home = UserHomeFolder();
    const std::string configHome = UserConfigHome();
    if (!configHome.empty()) {
        // A missing or unreadable file yields no lines, and the environment and <home>/Music are
        // tried next.
        std::ifstream file(Join(configHome, "user-dirs.dirs"));
        std::string line;
        std::string found;
        while (std::getline(file, line)) {
            std::string value = UserDirsValue(line, "XDG_MUSIC_DIR", home);
            if (!value.empty()) {
                found = value;  // the last assignment wins, as when the file is sourced
            }
        }
        if (!found.empty()) {
            return found;
        }
    }
    const char* environment = std::getenv("XDG_MUSIC_DIR");
    if (environment != nullptr && environment[0] == '/') {
        return std::string(environment);
    }
    return home.empty() ? std::string() : Join(home, "Music");
}
