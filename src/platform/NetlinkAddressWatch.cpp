#include "platform/NetlinkAddressWatch.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Trace.h"

NetlinkAddressWatch::NetlinkAddressWatch(int fd) : _fd(fd) {
    if (_fd >= 0) {
        const int flags = fcntl(_fd, F_GETFL);
        if (flags >= 0) {
            fcntl(_fd, F_SETFL, flags | O_NONBLOCK);
        }
    }
}

NetlinkAddressWatch::~NetlinkAddressWatch() {
    if (_fd >= 0) {
        close(_fd);
    }
}

std::unique_ptr<NetlinkAddressWatch> NetlinkAddressWatch::Open(std::string& error) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        error = std::string("netlink socket: ") + strerror(errno);
        return nullptr;
    }
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = std::string("netlink bind: ") + strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<NetlinkAddressWatch>(fd);
}

bool NetlinkAddressWatch::Drain() {
    if (_fd < 0) {
        return false;
    }
    bool changed = false;
    // Large enough for any one notification; a longer datagram is cut, which is fine: its content
    // is never read.
    char buffer[8192];
    for (;;) {
        sockaddr_storage from = {};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(_fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOBUFS) {
                // The kernel's queue overflowed: notifications were lost, so something changed.
                changed = true;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ZYN_TRACE(TRACE_WARNING, "Reading address change notices failed: %s", strerror(errno));
            }
            return changed;
        }
        if (fromLength >= sizeof(sockaddr_nl) && from.ss_family == AF_NETLINK &&
            reinterpret_cast<const sockaddr_nl*>(&from)->nl_pid != 0) {
            // Only the kernel reports address changes; another process's message is no notice.
            continue;
        }
        if (got == 0) {
            // No notification is empty; a stream stand-in that reached its end gives 0 for ever.
            return changed;
        }
        changed = true;
    }
}
