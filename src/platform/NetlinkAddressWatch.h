// Notices changes of the machine's network links and addresses: a non-blocking NETLINK_ROUTE socket
// subscribed to link, IPv4 address and IPv6 address notifications. Nothing ever waits on it; the
// owner polls it with Drain, and any message read counts as a change.
#pragma once

#include <memory>
#include <string>

class NetlinkAddressWatch {
public:
    // Takes over a descriptor that delivers notifications (a datagram socket; tests hand in one end
    // of a socket pair). It is switched to non-blocking mode and closed with the watch.
    explicit NetlinkAddressWatch(int fd);
    ~NetlinkAddressWatch();
    NetlinkAddressWatch(const NetlinkAddressWatch&) = delete;
    NetlinkAddressWatch& operator=(const NetlinkAddressWatch&) = delete;

    // Opens and binds the routing socket. Null with the reason in error when that fails.
    static std::unique_ptr<NetlinkAddressWatch> Open(std::string& error);

    // Reads everything waiting, without blocking. True when at least one notification arrived since
    // the last call, or when the kernel dropped some because the socket's queue was full (which also
    // means something changed). Messages that a netlink peer other than the kernel sent are dropped.
    bool Drain();

    int Fd() const { return _fd; }

private:
    int _fd;
};
