/*
 * Finds which local interface and addresses reach a host, and opens TCP connections with a
 * time-out. The string form of GetLocalInterfaceToReachHost resolves the name, shuffles its IPv4
 * addresses and runs AnswerForAddress on each. That helper calls the address form for the
 * interface look-up and TestTcpConnection for the port check, or only the latter when the
 * installed proxy query reports a proxy. TestTcpConnection goes through TcpConnect and
 * ConnectWithTimeout, which makes the socket non-blocking, polls in five-second steps until a
 * deadline and restores blocking mode on success. The state they share is the proxy query, under
 * its own mutex, and a mutex held during each interface look-up.
 */
#include "platform/SocketUtilities.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "base/PThreadUtils.h"
#include "base/RandomUtils.h"
#include "base/Trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// Held for the whole interface look-up by address.
PThreadMutex g_moduleMutex;

// Guards only the copying of the query; NetworkProxyEnabled calls its copy after the lock is
// released, so a slow query does not hold up SetNetworkProxyEnabledQuery.
PThreadMutex g_proxyQueryMutex;
std::function<bool()> g_proxyEnabledQuery;

// The poll step also sets how often an AbortCallback is asked; the 30-second test limit is six
// full steps of 5 seconds.
constexpr int kConnectStepMs = 5000;
constexpr int kTestConnectionTimeoutSeconds = 30;

bool NetworkProxyEnabled() {
    std::function<bool()> query;
    {
        PThreadMutexLock lock(g_proxyQueryMutex);
        query = g_proxyEnabledQuery;
    }
    // An empty std::function, as before any query is installed, counts as no proxy.
    return query ? query() : false;
}

// "<numeric host>:<port>" of an IPv4 socket address.
std::string Describe(const sockaddr_in& address) {
    char host[22] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
        // On a getnameinfo failure the host part is empty, and the text becomes ":<port>".
        host[0] = '\0';
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s:%u", host, static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

std::string DescribeWithSocket(const sockaddr_in& address, int socket) {
    char text[80];
    std::snprintf(text, sizeof text, "%s socket=%d", Describe(address).c_str(), socket);
    return text;
}

// The address is stored as given since it is already in network byte order; only the host-order
// port is converted, and it is cut to 16 bits first.
sockaddr_in SocketAddress(uint32_t address, unsigned port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<uint16_t>(port));
    result.sin_addr.s_addr = address;
    return result;
}

// The current flags are read first so that other flags survive, and F_SETFL is skipped when
// O_NONBLOCK already has the wanted state.
bool SetNonBlocking(int socket, bool nonBlocking) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || fcntl(socket, F_SETFL, wanted) == 0;
}

// The device of an interface label ("eth0:1" is an address label of "eth0").
std::string DeviceName(const char* label) {
    // A null label gives "", and "eth0:1" gives "eth0".
    std::string name = label != nullptr ? label : "";
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        name.resize(colon);
    }
    return name;
}

// The hardware address bytes of a device from /sys/class/net/<device>/address; empty when the
// device has none or the text cannot be read.
std::vector<unsigned> ReadLinkAddress(const std::string& device) {
    std::vector<unsigned> bytes;
    // Rejects names that would not stay a single entry below /sys/class/net: empty, "." and "..",
    // and any name with a slash.
    if (device.empty() || device == "." || device == ".." || device.find('/') != std::string::npos) {
        return bytes;
    }
    std::ifstream file("/sys/class/net/" + device + "/address");
    std::string line;
    if (!file || !std::getline(file, line)) {
        return bytes;
    }
    // Splits on ':' and accepts one or two hex digits per piece, so "00:1a:2b:3c:4d:5e" gives six
    // values, the last one 0x5e. An empty piece, as in "a::b", or any other character drops the
    // whole result.
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(':', start);
        if (end == std::string::npos) {
            end = line.size();
        }
        const std::string piece = line.substr(start, end - start);
        if (piece.empty() || piece.size() > 2 || !std::isxdigit(static_cast<unsigned char>(piece[0])) ||
            (piece.size() == 2 && !std::isxdigit(static_cast<unsigned char>(piece[1])))) {
            return {};
        }
        bytes.push_back(static_cast<unsigned>(std::strtoul(piece.c_str(), nullptr, 16)));
        start = end + 1;
    }
    return bytes;
}

// The local address from which the system would send to the address: a UDP socket connected
// to it (which sends nothing) takes the route's source address. False without a route.
bool RouteSourceAddress(uint32_t address, uint32_t& source) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (probe < 0) {
        return false;
    }
    // Any port serves here, since only the route to the address matters.
    const sockaddr_in target = SocketAddress(address, 9);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool found = connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    close(probe);
    // local was zeroed, so source is 0 when the connect or getsockname failed; callers read it
    // only when found is true.
    source = local.sin_addr.s_addr;
    return found;
}

// One address of the name form: the interface look-up, and the TCP test when a port is given;
// with a proxy in use the TCP test alone.
bool AnswerForAddress(uint32_t address, uint16_t port, uint32_t& localAddress, std::string& linkAddress) {
    uint32_t connectionAddress = 0;
    // With a proxy, localAddress and linkAddress are left as the caller set them, and the
    // connection's local address goes into a variable that is then dropped.
    if (NetworkProxyEnabled()) {
        return SocketUtilities::TestTcpConnection(address, port, connectionAddress);
    }
    if (!SocketUtilities::GetLocalInterfaceToReachHost(address, localAddress, linkAddress)) {
        return false;
    }
    if (port != 0 && !SocketUtilities::TestTcpConnection(address, port, connectionAddress)) {
        // A failed port test clears localAddress so the next address starts from zero; linkAddress
        // may already hold the text for this address.
        localAddress = 0;
        return false;
    }
    return true;
}

}  // namespace

void SocketUtilities::SetNetworkProxyEnabledQuery(std::function<bool()> query) {
    PThreadMutexLock lock(g_proxyQueryMutex);
    g_proxyEnabledQuery = std::move(query);
}

bool SocketUtilities::GetLocalInterfaceToReachHost(const std::string& hostName, uint16_t port, uint32_t& hostAddress,
                                                   uint32_t& localAddress, std::string& linkAddress) {
    hostAddress = 0;
    localAddress = 0;

    // Only a leading letter selects name resolution, so an all-digit name or an empty one is
    // treated as a dotted address.
    if (hostName.empty() || !std::isalpha(static_cast<unsigned char>(hostName[0]))) {
        // A dotted address; one that does not parse stays INADDR_NONE and is not reached.
        hostAddress = inet_addr(hostName.c_str());
        return AnswerForAddress(hostAddress, port, localAddress, linkAddress);
    }

    addrinfo hints{};
    // IPv4 stream addresses only; the port text makes getaddrinfo fill sin_port, but only sin_addr
    // is kept.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* resolved = nullptr;
    const std::string portText = std::to_string(port);
    if (getaddrinfo(hostName.c_str(), portText.c_str(), &hints, &resolved) != 0) {
        ZYN_TRACE(TRACE_ERROR, "Failed to resolve host: %s", hostName.c_str());
        return false;
    }

    // Try the addresses in random order (of two with the same key only the first stays).
    RandomUtils::SeedFromTickCount();
    // Keys come from std::rand after the reseed, and the map iterates in key order, so the
    // addresses are visited in a shuffled order.
    std::map<int, uint32_t> ordered;
    for (const addrinfo* entry = resolved; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            ordered.emplace(std::rand(), address->sin_addr.s_addr);
        }
    }
    // Freed before the loop, since only the copied 32-bit addresses are used from here on.
    freeaddrinfo(resolved);

    for (const auto& [key, address] : ordered) {
        // hostAddress names the address being tried, so on success it is the one that answered.
        hostAddress = address;
        if (AnswerForAddress(address, port, localAddress, linkAddress)) {
            return true;
        }
    }
    // After every address has failed both outputs are zeroed again; linkAddress may still hold
    // text from an earlier attempt.
    hostAddress = 0;
    localAddress = 0;
    return false;
}

bool SocketUtilities::GetLocalInterfaceToReachHost(uint32_t address, uint32_t& localAddress, std::string& linkAddress) {
    // The lock is held for the whole look-up, including the probe socket and the /sys read.
    PThreadMutexLock lock(g_moduleMutex);
    localAddress = 0;

    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        ZYN_TRACE(TRACE_ERROR, "GetIfTable failed.");
        return false;
    }

    // The interface that holds the route's source address is the one that reaches the address.
    uint32_t source = 0;
    const ifaddrs* match = nullptr;
    // Only an IPv4 entry whose address equals the route's source address matches; with no route or
    // no such entry the call fails with localAddress 0.
    if (RouteSourceAddress(address, source)) {
        for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == source) {
                match = entry;
                break;
            }
        }
    }
    if (match == nullptr) {
        freeifaddrs(interfaces);
        return false;
    }

    if ((match->ifa_flags & IFF_LOOPBACK) != 0) {
        freeifaddrs(interfaces);
        localAddress = htonl(INADDR_LOOPBACK);
        return true;
    }

    // A label such as "eth0:1" maps to its device, so the hardware address is read for "eth0" and
    // the search below covers all of its labelled addresses.
    const std::string device = DeviceName(match->ifa_name);
    const std::vector<unsigned> link = ReadLinkAddress(device);
    // Only a six-byte address is formatted, as upper-case hex pairs: bytes 0x00, 0x1a, 0x2b, 0x3c,
    // 0x4d and 0x5e give "00:1A:2B:3C:4D:5E". Any other length leaves linkAddress as it was.
    if (link.size() == 6) {
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", link[0], link[1], link[2], link[3], link[4],
                      link[5]);
        linkAddress = text;
    } else {
        ZYN_TRACE(TRACE_WARNING, "Unexpected length of link-level address: %d", static_cast<int>(link.size()));
    }

    // The device's first non-zero IPv4 address.
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // The address reported is the device's first non-zero one in getifaddrs order, which need
        // not be the route source matched above.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            DeviceName(entry->ifa_name) == device) {
            const uint32_t candidate = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            if (candidate != 0) {
                localAddress = candidate;
                break;
            }
        }
    }
    freeifaddrs(interfaces);
    // Without a non-zero IPv4 address on the device the call fails, even though linkAddress may
    // have been set.
    return localAddress != 0;
}

bool SocketUtilities::TestTcpConnection(uint32_t address, uint16_t port, uint32_t& localAddress) {
    // Port 0 cannot be connected to, so the test fails before any socket is made.
    if (port == 0) {
        return false;
    }
    sockaddr_in local{};
    const Socket socket = TcpConnect(address, port, kTestConnectionTimeoutSeconds, local);
    if (socket == INVALID_SOCKET) {
        // The caller tells in words what the failed test means.
        ZYN_TRACE(TRACE_DEBUG, "Failed to create a test socket");
        return false;
    }
    localAddress = local.sin_addr.s_addr;
    // shutdown ends both directions before close; the connection only served as proof of reach.
    shutdown(socket, SHUT_RDWR);
    close(socket);
    return true;
}

SocketUtilities::Socket SocketUtilities::TcpConnect(uint32_t address, uint16_t port, int timeoutSeconds,
                                                    sockaddr_in& localAddress) {
    // Cleared first so that the caller sees zeros on every failure path.
    localAddress = sockaddr_in{};
    Socket socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0) {
        // errno is saved around the trace, which may change it, so the caller still sees the
        // socket's error.
        const int error = errno;
        ZYN_TRACE(TRACE_ERROR, "FATAL ERROR - Cannot create socket with error %ld", static_cast<long>(error));
        errno = error;
        return INVALID_SOCKET;
    }
    const sockaddr_in remote = SocketAddress(address, port);
    // No abort callback is given, so only the time-out ends the wait.
    if (ConnectWithTimeout(socket, &remote, nullptr, timeoutSeconds) == -1) {
        const int error = errno;
        ZYN_TRACE(TRACE_DEBUG, "Connection to %s failed. Error: %ld", Describe(remote).c_str(),
                  static_cast<long>(error));
        close(socket);
        errno = error;
        return INVALID_SOCKET;
    }
    // The connected socket is returned whether or not getsockname fills localAddress.
    GetSocketAndOrName(socket, 0, 0, localAddress);
    return socket;
}

int SocketUtilities::ConnectWithTimeout(Socket socket, const sockaddr_in* remoteAddr, AbortCallback* abortCallback,
                                        int timeoutSeconds) {
    TRACE_ASSERT(remoteAddr);
    // Besides the assertion, a null address returns -1 with EFAULT.
    if (remoteAddr == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // The deadline is set before connect, so all the time spent counts against timeoutSeconds.
    // With a time-out of 0 or less, a connect that does not finish at once fails with ETIMEDOUT on
    // the first loop turn.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const std::string description = DescribeWithSocket(*remoteAddr, socket);

    if (!SetNonBlocking(socket, true)) {
        const int error = errno;
        ZYN_TRACE(TRACE_ERROR, "ConnectWithTimeout(): Unable to set non blocking state for the socket ( %s )",
                  description.c_str());
        errno = error;
        return -1;
    }

    // An open connection ends here: the socket goes back to blocking mode.
    auto connected = [socket, &description] {
        if (!SetNonBlocking(socket, false)) {
            const int error = errno;
            ZYN_TRACE(TRACE_ERROR, "ConnectWithTimeout(): Unable to restore blocking state for the socket ( %s )",
                      description.c_str());
            errno = error;
            return -1;
        }
        return 0;
    };

    // A local connection may finish at once; the usual answer on a non-blocking socket is
    // EINPROGRESS.
    if (connect(socket, reinterpret_cast<const sockaddr*>(remoteAddr), sizeof *remoteAddr) == 0) {
        return connected();
    }
    const int connectError = errno;
    // EINTR: the connection goes on in the background, as with EINPROGRESS.
    if (connectError != EINPROGRESS && connectError != EWOULDBLOCK && connectError != EAGAIN && connectError != EINTR) {
        ZYN_TRACE(TRACE_DEBUG, "ConnectWithTimeout(): Error %d in connect ( %s ) ", connectError, description.c_str());
        errno = connectError;
        return -1;
    }

    // Each turn checks the deadline before it waits, so the last poll may run up to 5 seconds past
    // it. A 12-second time-out polls at 0, 5 and 10 seconds and fails at about 15.
    for (;;) {
        if (Clock::now() >= deadline) {
            ZYN_TRACE(TRACE_DEBUG, "ConnectWithTimeout(): The timeout of %ds has expired ( %s )", timeoutSeconds,
                      description.c_str());
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd entry{};
        entry.fd = socket;
        entry.events = POLLIN | POLLOUT;
        // POLLIN is requested too; the decision below rests on SO_ERROR and on the absence of
        // POLLERR and POLLNVAL.
        const int ready = poll(&entry, 1, kConnectStepMs);
        if (ready < 0) {
            const int error = errno;
            // A signal during poll restarts the turn, which checks the deadline again.
            if (error == EINTR) {
                continue;
            }
            ZYN_TRACE(TRACE_ERROR, "ConnectWithTimeout(): Error %d in select ( %s )", error, description.c_str());
            errno = error;
            return -1;
        }
        if (ready == 0) {
            ZYN_TRACE(TRACE_DEBUG, "ConnectWithTimeout(): The step timeout expired: %ds", kConnectStepMs / 1000);
            // The abort callback is asked only after a full silent step, so an abort takes effect
            // within about 5 seconds and is reported as EINTR.
            if (abortCallback != nullptr && abortCallback->MustAbort()) {
                errno = EINTR;
                return -1;
            }
            continue;
        }
        // A finished attempt is writable whether it succeeded or not: only the socket's own
        // error tells a refused or unreachable connection from an open one.
        int socketError = 0;
        socklen_t length = sizeof socketError;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
            socketError = errno;
        }
        if (socketError == 0 && (entry.revents & (POLLIN | POLLOUT)) != 0 &&
            (entry.revents & (POLLERR | POLLNVAL)) == 0) {
            return connected();
        }
        ZYN_TRACE(TRACE_DEBUG, "ConnectWithTimeout(): Connection failed ( %s )", description.c_str());
        // An event without a socket error, such as POLLERR alone, is reported as ECONNREFUSED.
        errno = socketError != 0 ? socketError : ECONNREFUSED;
        return -1;
    }
}

bool SocketUtilities::GetSocketAndOrName(Socket& socket, int bindAddress, unsigned bindPort,
                                         sockaddr_in& localAddress) {
    // Only INVALID_SOCKET makes a new socket; for a valid one bindAddress and bindPort are ignored
    // and only its name is read.
    if (socket == INVALID_SOCKET) {
        const Socket created = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (created < 0) {
            ZYN_TRACE(TRACE_ERROR, "FATAL ERROR - Cannot create socket with error %d", errno);
            return false;
        }
        ZYN_TRACE(TRACE_DEBUG, "Created socket %d", created);
        // bindAddress is used as it stands, already in network byte order; 0 with port 0 lets the
        // system choose both.
        const sockaddr_in bindTo = SocketAddress(static_cast<uint32_t>(bindAddress), bindPort);
        if (bind(created, reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo) != 0) {
            const int error = errno;
            ZYN_TRACE(TRACE_ERROR, "FATAL ERROR - Cannot bind socket %d at address %s with error %ld", created,
                      Describe(bindTo).c_str(), static_cast<long>(error));
            close(created);
            return false;
        }
        // socket is written only after a successful bind, so on failure the caller's variable
        // still holds INVALID_SOCKET.
        socket = created;
    }
    socklen_t length = sizeof localAddress;
    // If getsockname fails after a socket was created here, false is returned with that socket
    // already in `socket` and owned by the caller.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&localAddress), &length) != 0) {
        ZYN_TRACE(TRACE_ERROR, "FATAL ERROR - Getsockname for socket %d failed with error %d", socket, errno);
        return false;
    }
    return true;
}
