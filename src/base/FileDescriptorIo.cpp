/*
 * Loops over write until every byte is out; a size of zero returns 0 without calling write.
 */
#include "base/FileDescriptorIo.h"

#include <cerrno>

#include <unistd.h>

int WriteAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t count = write(fd, bytes + done, size - done);
        if (count < 0) {
            // Interrupted before anything was written, so the same write is retried.
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<size_t>(count);
    }
    return 0;
}
