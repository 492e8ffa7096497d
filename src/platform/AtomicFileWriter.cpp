/*
 * Writes the content into a uniquely named temporary file beside the target, gives it the
 * requested mode, syncs and closes it, then publishes it under the final name by rename or link
 * and syncs the folder. Each step runs only if the one before it succeeded, and the first errno
 * seen is the one returned.
 */
#include "platform/AtomicFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptorIo.h"
#include "platform/UserFolders.h"

int WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode, AtomicWrite how) {
    std::string temporary = path + ".XXXXXX";
    // mkostemp rewrites the six X characters of temporary in place, so from here on the string
    // holds the real name that rename, link and unlink use.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
    if (fd < 0) {
        return errno;
    }
    int error = fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) {
        error = WriteAll(fd, content.data(), content.size());
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && how == AtomicWrite::kReplace && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error == 0 && how == AtomicWrite::kNoReplace && link(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    // After a successful link the file has two names and the temporary one is dropped; after
    // EEXIST the temporary is removed and the other file is left alone.
    if (error != 0 || how == AtomicWrite::kNoReplace) {
        unlink(temporary.c_str());  // the linked name keeps the file
    }
    if (error != 0) {
        return error;
    }
    SyncFolder(FolderOfPath(path));
    return 0;
}
