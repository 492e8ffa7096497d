// The file-change notification calls that the change monitors use, behind a small interface so
// that tests can make a call fail (for instance the per-user watch limit on the n-th watch) or hand
// the reader an event the kernel gives only under load (the queue overflow).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class InotifyCalls {
public:
    virtual ~InotifyCalls() = default;

    // A new notification descriptor, non-blocking and closed on exec; -1 with errno on failure.
    virtual int Init();
    // Adds or updates the watch of a folder; the watch descriptor, or -1 with errno.
    virtual int AddWatch(int fd, const char* path, uint32_t mask);
    // Removes a watch; 0, or -1 with errno.
    virtual int RemoveWatch(int fd, int wd);
    // Reads pending events into the buffer: bytes read, or -1 with errno (EAGAIN when none).
    virtual ssize_t Read(int fd, void* buffer, size_t size);
};

// The calls of the running kernel, shared by every monitor that is given no calls of its own.
std::shared_ptr<InotifyCalls> SystemInotifyCalls();

// One event as read from a notification descriptor.
struct InotifyEvent {
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string name;  // the name inside the watched folder, without the kernel's zero padding
};

// Splits a buffer of bytes read from a notification descriptor into its events. A record cut off
// at the end of the buffer is not returned.
std::vector<InotifyEvent> ParseInotifyEvents(const void* buffer, size_t size);

// The size of a read buffer that holds at least one event of any name length.
constexpr size_t kInotifyReadBufferSize = 64 * 1024;

// How a monitor's wait loop ended.
struct InotifyLoopEnd {
    enum Kind {
        Stopped,       // the stop descriptor became readable
        WaitFailed,    // poll failed (detail: errno) or reported an error condition (detail: revents)
        ReadFailed,    // reading the events failed (detail: errno)
        HandlerEnded,  // the handler asked to end
    };
    Kind kind = Stopped;
    int detail = 0;
};

// The wait loop of a change monitor's thread: waits on the stop descriptor and the notification
// descriptor, reads what arrives and hands each batch of events to `handle`, which returns false to
// end the loop. Interrupted calls and empty reads are waited out.
InotifyLoopEnd RunInotifyLoop(InotifyCalls& calls, int stopFd, int inotifyFd,
                              const std::function<bool(const std::vector<InotifyEvent>&)>& handle);
