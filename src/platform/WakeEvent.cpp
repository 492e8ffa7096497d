#include "platform/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

int WakeEvent::Create() {
    if (_fd >= 0) {
        return 0;
    }
    _fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return _fd >= 0 ? 0 : errno;
}

int WakeEvent::Signal() {
    if (_fd < 0) {
        return EBADF;
    }
    const uint64_t one = 1;
    for (;;) {
        if (write(_fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        // A counter at its maximum is readable already.
        return errno == EAGAIN ? 0 : errno;
    }
}

void WakeEvent::Drain() {
    if (_fd < 0) {
        return;
    }
    uint64_t count;
    while (read(_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

int WakeEvent::Close() {
    if (_fd < 0) {
        return 0;
    }
    const int fd = _fd;
    _fd = -1;
    // The descriptor is released even when close reports an error; it is never retried.
    return close(fd) == 0 ? 0 : errno;
}
