/*
 * Lists process names by scanning a proc folder for all-digit entries and reading each one's
 * cmdline and comm files relative to that entry's descriptor. A process that ends between steps is
 * skipped. NameOf turns the two texts into a name, preferring the last path element of argv[0]. A
 * failure to open or read the proc folder itself empties the list and returns the errno.
 */
#include "platform/ProcessLister.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>

namespace {

// The first bytes of a small file below a folder; false when it cannot be opened.
bool ReadSmallFileAt(int folderFd, const std::string& name, std::string& content) {
    content.clear();
    // O_NOFOLLOW refuses a symbolic link in the file's place. Reading stops at end of file, on a
    // read error, or once 64 KiB are held.
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
        // argv[0] comes first; the rest of a long command line does not matter.
        if (content.size() >= 64 * 1024) {
            break;
        }
    }
    close(fd);
    return true;
}

bool IsProcessEntry(const char* name) {
    // An empty name is not a process id, and any non-digit rules an entry out, so entries such as
    // self or sys are skipped.
    if (*name == '\0') {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

ProcessLister& ProcessLister::System() {
    static ProcProcessLister lister;
    return lister;
}

ProcProcessLister::ProcProcessLister(std::string procFolder) : _procFolder(std::move(procFolder)) {}

std::string ProcProcessLister::NameOf(const std::string& cmdline, const std::string& comm) {
    // A cmdline of /usr/bin/foo, a zero byte, then -v gives argv0 /usr/bin/foo and name foo.
    // C:\app\bar.exe gives bar.exe.
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    const size_t separator = argv0.find_last_of("/\\");
    std::string name = separator == std::string::npos ? argv0 : argv0.substr(separator + 1);
    if (!name.empty()) {
        return name;
    }
    // Kernel threads and processes that cleared their arguments: the kernel's name.
    name = comm;
    // The comm text ends in a newline, which is stripped: kthreadd plus a newline gives kthreadd.
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

int ProcProcessLister::List(std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(_procFolder.c_str()), closedir);
    if (!folder) {
        return errno != 0 ? errno : EIO;
    }
    const int folderFd = dirfd(folder.get());
    for (;;) {
        // errno is cleared first because readdir returns null both at the end and on an error, and
        // only errno tells the two apart.
        errno = 0;
        const dirent* entry = readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                names.clear();
                return error;
            }
            break;
        }
        if (!IsProcessEntry(entry->d_name)) {
            continue;
        }
        const int processFd = openat(folderFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (processFd < 0) {
            continue;  // ended meanwhile
        }
        std::string cmdline;
        std::string comm;
        const bool readCmdline = ReadSmallFileAt(processFd, "cmdline", cmdline);
        const bool readComm = ReadSmallFileAt(processFd, "comm", comm);
        close(processFd);
        if (!readCmdline && !readComm) {
            continue;
        }
        std::string name = NameOf(cmdline, comm);
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return 0;
}
