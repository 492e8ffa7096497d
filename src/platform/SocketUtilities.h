// TCP reachability and connect with a time-out, and the local interface, IPv4 address and
// link-level (MAC) address through which this computer reaches a host.
// IPv4 addresses are 32-bit values in network byte order; ports are in host byte order.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

class SocketUtilities {
public:
    using Socket = int;
    static constexpr Socket INVALID_SOCKET = -1;

    // Lets a caller stop the wait of ConnectWithTimeout early.
    class AbortCallback {
    public:
        virtual ~AbortCallback() = default;
        // Asked after each wait step; true ends the attempt with -1.
        virtual bool MustAbort() = 0;
    };

    // Resolves the host (a name, or a dotted IPv4 address when it does not start with a
    // letter) and finds, over its addresses in random order, the first one reached through a
    // local interface (and, when the port is not 0, also by a TCP connection to that port).
    // With a network proxy in use only the TCP connection counts, and the local and link
    // addresses stay unset. On success: hostAddress, localAddress and the link address text
    // ("00:1A:2B:3C:4D:5E", left untouched when the interface has none).
    static bool GetLocalInterfaceToReachHost(const std::string& hostName, uint16_t port, uint32_t& hostAddress,
                                             uint32_t& localAddress, std::string& linkAddress);

    // The same for one IPv4 address, without a connection test.
    static bool GetLocalInterfaceToReachHost(uint32_t address, uint32_t& localAddress, std::string& linkAddress);

    // True when a TCP connection to address and port opens within 30 seconds; the connection
    // is closed at once and its local address stored. Port 0 answers false at once.
    static bool TestTcpConnection(uint32_t address, uint16_t port, uint32_t& localAddress);

    // A connected TCP socket (owned by the caller) and its local socket address, or
    // INVALID_SOCKET (with errno set to the reason).
    static Socket TcpConnect(uint32_t address, uint16_t port, int timeoutSeconds, sockaddr_in& localAddress);

    // Connects the socket within the time-out, waiting in steps of at most 5 seconds; 0 when
    // connected (the socket back in blocking mode), else -1 with errno set to the reason.
    // A refused, unreachable or silent remote is an answer, not a fault of the program: it is
    // logged at debug level only, and the caller says what it means (these calls serve the reach
    // test, where a web host that does not answer on port 80 is common). Failing system calls
    // are errors.
    static int ConnectWithTimeout(Socket socket, const sockaddr_in* remoteAddr, AbortCallback* abortCallback,
                                  int timeoutSeconds);

    // Fills the local socket address of the socket. Given INVALID_SOCKET it first creates a
    // TCP socket, binds it to bindAddress (network byte order) and bindPort and returns it in
    // `socket`; on a failed bind that socket is closed again.
    static bool GetSocketAndOrName(Socket& socket, int bindAddress, unsigned bindPort, sockaddr_in& localAddress);

    // The question "is a network proxy in use?" (the NetworkProxyEnabled preference), installed
    // by the configuration; until then, and after an empty function, the answer is false.
    static void SetNetworkProxyEnabledQuery(std::function<bool()> query);
};
