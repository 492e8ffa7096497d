/*
 * Works out the user's base folders from the environment and the password database, and creates,
 * locates and flushes folders on disk. UserConfigHome and UserDataHome use an absolute XDG
 * variable when it is set. Otherwise they append a fixed relative part to UserHomeFolder, so both
 * return empty whenever no home folder is known. CreatePrivateFolders, FolderOfPath and SyncFolder
 * report failures as errno values and never throw.
 */
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A relative value is treated like an unset one and gives an empty string, so the caller falls
// back to the home folder.
std::string AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::string();
    }
    return std::string(value);
}

// A '/' is added only when home lacks one: "/home/u" with ".config" gives "/home/u/.config", and
// "/" gives "/.config".
std::string BelowHome(const char* relative) {
    std::string home = UserHomeFolder();
    if (home.empty()) {
        return std::string();
    }
    if (home.back() != '/') {
        home += '/';
    }
    return home + relative;
}

}  // namespace

std::string UserHomeFolder() {
    // An empty $HOME counts as unset and falls through to the effective user's password entry.
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home);
    }
    // sysconf returns -1 when it knows no limit, and then 16384 bytes are used; any failed lookup,
    // including an entry too large for the buffer, ends in an empty string.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return std::string(found->pw_dir);
    }
    return std::string();
}

std::string UserConfigHome() {
    std::string path = AbsoluteEnvironmentPath("XDG_CONFIG_HOME");
    return path.empty() ? BelowHome(".config") : path;
}

std::string UserDataHome() {
    std::string path = AbsoluteEnvironmentPath("XDG_DATA_HOME");
    return path.empty() ? BelowHome(".local/share") : path;
}

int CreatePrivateFolders(const std::string& path) {
    if (path.empty()) {
        return ENOENT;
    }
    // Walk the path from the top and create each missing component.
    size_t position = 0;
    // The search starts one past the previous slash, so a leading '/' is never split on: for
    // "/a/b" the parts are "/a", then "/a/b", and npos ends the loop.
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        std::string part = path.substr(0, position);
        // An empty part or a lone "/" can only arise from a doubled leading slash, as in "//a";
        // the root is never created.
        if (part.empty() || part == "/") {
            continue;
        }
        // chmod runs only on folders this call created, so folders that already existed keep their
        // mode.
        if (mkdir(part.c_str(), 0700) == 0) {
            // The mode given to mkdir is narrowed by the umask; set it exactly.
            if (chmod(part.c_str(), 0700) != 0) {
                return errno;
            }
            continue;
        }
        // errno is saved before stat can overwrite it. EEXIST on a path that is not a folder
        // becomes ENOTDIR, and any other mkdir error, such as EACCES, is returned as it is.
        int error = errno;
        struct stat info;
        if (error != EEXIST || stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return error == EEXIST ? ENOTDIR : error;
        }
    }
    return 0;
}

std::string FolderOfPath(const std::string& path) {
    // "a/b/c" gives "a/b", "/x" gives "/", and "dir/" gives "dir".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int SyncFolder(const std::string& folder) {
    // With O_DIRECTORY, open fails with ENOTDIR on a non-folder. fsync's errno is captured before
    // close, and close's own result is ignored.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int result = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return result;
}
