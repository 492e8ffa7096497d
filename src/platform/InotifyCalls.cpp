/*
 * The plain system calls of InotifyCalls, one shared instance of them, and two helpers built on
 * them. RunInotifyLoop polls a stop descriptor and an inotify descriptor, reads raw records
 * through the InotifyCalls interface and turns each buffer into events with ParseInotifyEvents
 * before passing them to the handler.
 */
#include "platform/InotifyCalls.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int InotifyCalls::Init() { return inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

int InotifyCalls::AddWatch(int fd, const char* path, uint32_t mask) { return inotify_add_watch(fd, path, mask); }

int InotifyCalls::RemoveWatch(int fd, int wd) { return inotify_rm_watch(fd, wd); }

ssize_t InotifyCalls::Read(int fd, void* buffer, size_t size) { return read(fd, buffer, size); }

std::shared_ptr<InotifyCalls> SystemInotifyCalls() {
    // A function-local static is created once even under concurrent first calls, and every caller
    // shares the same instance.
    static const std::shared_ptr<InotifyCalls> calls = std::make_shared<InotifyCalls>();
    return calls;
}

std::vector<InotifyEvent> ParseInotifyEvents(const void* buffer, size_t size) {
    std::vector<InotifyEvent> events;
    const char* bytes = static_cast<const char*>(buffer);
    size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= size) {
        struct inotify_event header;
        // The header is copied out rather than read in place, because records follow one another
        // at arbitrary offsets in a char buffer.
        std::memcpy(&header, bytes + offset, sizeof header);
        const size_t record = sizeof header + header.len;
        if (offset + record > size) {
            break;
        }
        InotifyEvent event;
        event.wd = header.wd;
        event.mask = header.mask;
        event.cookie = header.cookie;
        const char* name = bytes + offset + sizeof header;
        // len counts the kernel's zero padding; strnlen trims it, so a name "a.mp3" with len 16
        // yields 5 characters.
        event.name.assign(name, strnlen(name, header.len));
        events.push_back(std::move(event));
        offset += record;
    }
    return events;
}

InotifyLoopEnd RunInotifyLoop(InotifyCalls& calls, int stopFd, int inotifyFd,
                              const std::function<bool(const std::vector<InotifyEvent>&)>& handle) {
    std::vector<char> buffer(kInotifyReadBufferSize);
    for (;;) {
        struct pollfd waits[2] = {{stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {InotifyLoopEnd::WaitFailed, errno};
        }
        // The stop descriptor is checked before anything else, so a stop request wins even when
        // events are pending.
        if (waits[0].revents & POLLIN) {
            return {InotifyLoopEnd::Stopped, 0};
        }
        // An error condition on either descriptor ends the loop, with the combined revents given
        // as the detail.
        const int conditions = waits[0].revents | waits[1].revents;
        if (conditions & (POLLERR | POLLHUP | POLLNVAL)) {
            return {InotifyLoopEnd::WaitFailed, conditions};
        }
        if (!(waits[1].revents & POLLIN)) {
            continue;
        }
        const ssize_t count = calls.Read(inotifyFd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return {InotifyLoopEnd::ReadFailed, errno};
        }
        if (!handle(ParseInotifyEvents(buffer.data(), static_cast<size_t>(count)))) {
            return {InotifyLoopEnd::HandlerEnded, 0};
        }
    }
}
