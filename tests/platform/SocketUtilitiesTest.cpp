// Every socket here is on 127.0.0.1; nothing reaches another address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "base/Trace.h"
#include "platform/SocketUtilities.h"

using testsupport::LogCaptureTest;

namespace {

// Network byte order, so it compares directly with s_addr fields.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A TCP socket bound to a free loopback port; listening when asked. While it is bound and not
// listening, connections to its port are refused and no other socket can take the port.
class LoopbackSocket {
public:
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    explicit LoopbackSocket(bool listening, int backlog = 16) {
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        EXPECT_EQ(bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(listen(_fd, backlog), 0);
        }
        socklen_t length = sizeof address;
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(_fd); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return _fd; }
    uint16_t port() const { return _port; }
    sockaddr_in address() const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        address.sin_port = htons(_port);
        return address;
    }

private:
    int _fd = -1;
    uint16_t _port = 0;
};

// Matches the "address:port" form of the log lines checked below.
std::string Endpoint(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class SocketUtilitiesTest : public LogCaptureTest {
protected:
    // Resets the proxy query after each test so one test's hook cannot reach the next.
    void TearDown() override { SocketUtilities::SetNetworkProxyEnabledQuery(nullptr); }

    size_t ErrorLines() const {
        size_t count = 0;
        for (const auto& line : log.Lines()) {
            // The bool comparison adds 1 or 0.
            count += line.level == TRACE_ERROR;
        }
        return count;
    }
};

TEST_F(SocketUtilitiesTest, TcpConnectToListenerSucceeds) {
    LoopbackSocket listener(true);
    sockaddr_in local{};
    const int socket = SocketUtilities::TcpConnect(kLoopback, listener.port(), 30, local);
    ASSERT_NE(socket, SocketUtilities::INVALID_SOCKET) << log.Dump();
    EXPECT_EQ(local.sin_addr.s_addr, kLoopback);
    // The local address is filled with the bound loopback address and a nonzero port.
    EXPECT_NE(local.sin_port, 0);
    // Back in blocking mode for its owner.
    EXPECT_EQ(fcntl(socket, F_GETFL, 0) & O_NONBLOCK, 0);
    // The listener sees the same connection.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The accepted peer's port equals the client's local port, so it is the same connection.
    const int accepted = accept(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peer.sin_port, local.sin_port);
    close(accepted);
    close(socket);
    EXPECT_EQ(ErrorLines(), 0u) << log.Dump();
}

// A refused attempt also ends writable; it must not count as connected.
TEST_F(SocketUtilitiesTest, ClosedPortFailsAtOnceWithItsLogLines) {
    // Bound but not listening, so the connect is answered with a refusal at once.
    LoopbackSocket closed(false);
    sockaddr_in local{};
    // errno is cleared so ECONNREFUSED must come from this call.
    errno = 0;
    EXPECT_EQ(SocketUtilities::TcpConnect(kLoopback, closed.port(), 30, local), SocketUtilities::INVALID_SOCKET);
    EXPECT_EQ(errno, ECONNREFUSED);
    // Exactly one failure line naming the endpoint and socket, plus one debug line with the
    // numeric error.
    EXPECT_EQ(log.CountContaining("ConnectWithTimeout(): Connection failed ( " + Endpoint(closed.port()) + " socket="),
              1u)
        << log.Dump();
    EXPECT_EQ(log.Count(TRACE_DEBUG,
                        "Connection to " + Endpoint(closed.port()) + " failed. Error: " + std::to_string(ECONNREFUSED)),
              1u)
        << log.Dump();
    // It did not wait a single step; a refusal is an answer, not an error of the program.
    EXPECT_EQ(log.CountContaining("step timeout"), 0u);
    EXPECT_EQ(ErrorLines(), 0u) << log.Dump();
}

TEST_F(SocketUtilitiesTest, ConnectWithTimeoutOnOwnSocket) {
    LoopbackSocket listener(true);
    LoopbackSocket closed(false);
    const struct {
        sockaddr_in remote;
        int result;
    } cases[] = {{listener.address(), 0}, {closed.address(), -1}};
    // The caller owns the socket in both cases. The result is 0 on a connection and -1 on failure,
    // with no abort callback.
    for (const auto& c : cases) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(SocketUtilities::ConnectWithTimeout(socket, &c.remote, nullptr, 30), c.result)
            << ntohs(c.remote.sin_port);
        if (c.result == 0) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            EXPECT_EQ(getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length), 0);
            EXPECT_EQ(peer.sin_port, c.remote.sin_port);
        }
        close(socket);
    }
    // Only the closed-port case logs a failure.
    EXPECT_EQ(log.CountContaining("Connection failed ( " + Endpoint(closed.port())), 1u) << log.Dump();
}

TEST_F(SocketUtilitiesTest, NullRemoteAddressLogsAssertion) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A null remote address returns -1 and logs one assertion naming remoteAddr.
    EXPECT_EQ(SocketUtilities::ConnectWithTimeout(socket, nullptr, nullptr, 30), -1);
    EXPECT_EQ(log.AssertionCount("remoteAddr"), 1u);
    close(socket);
}

// A listener whose accept queue is full drops new attempts: the remote never answers.
class SilentRemote {
public:
    // Zero backlog plus one filler connection leaves no room in the accept queue, so later SYNs
    // are dropped rather than refused.
    SilentRemote() : _listener(true, 0) {
        _filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in remote = _listener.address();
        EXPECT_EQ(connect(_filler, reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);
    }
    ~SilentRemote() { close(_filler); }
    sockaddr_in address() const { return _listener.address(); }
    uint16_t port() const { return _listener.port(); }

private:
    LoopbackSocket _listener;
    int _filler = -1;
};

TEST_F(SocketUtilitiesTest, SilentRemoteTimesOutAfterAWaitStep) {
    SilentRemote remote;
    const sockaddr_in address = remote.address();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A 1-second total limit: errno must be ETIMEDOUT. The log still names a 5-second step, and
    // one final line gives the total limit, endpoint and socket.
    EXPECT_EQ(SocketUtilities::ConnectWithTimeout(socket, &address, nullptr, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(log.Count(TRACE_DEBUG, "ConnectWithTimeout(): The step timeout expired: 5s"), 1u) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_DEBUG, "ConnectWithTimeout(): The timeout of 1s has expired ( " +
                                         Endpoint(remote.port()) + " socket=" + std::to_string(socket) + " )"),
              1u)
        << log.Dump();
    close(socket);
}

TEST_F(SocketUtilitiesTest, AbortCallbackEndsTheWait) {
    struct Abort : SocketUtilities::AbortCallback {
        int asked = 0;
        // Answering true on the first question must end the wait after exactly one call.
        bool MustAbort() override {
            ++asked;
            return true;
        }
    } abort;
    SilentRemote remote;
    const sockaddr_in address = remote.address();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(SocketUtilities::ConnectWithTimeout(socket, &address, &abort, 30), -1);
    EXPECT_EQ(abort.asked, 1);
    // No "has expired" line, so the wait ended through the abort and not the timeout.
    EXPECT_EQ(log.CountContaining("has expired"), 0u) << log.Dump();
    close(socket);
}

TEST_F(SocketUtilitiesTest, TestTcpConnection) {
    LoopbackSocket listener(true);
    LoopbackSocket closed(false);

    uint32_t local = 0;
    EXPECT_TRUE(SocketUtilities::TestTcpConnection(kLoopback, listener.port(), local)) << log.Dump();
    // On success the local address is set to the interface address used.
    EXPECT_EQ(local, kLoopback);
    EXPECT_EQ(ErrorLines(), 0u) << log.Dump();

    local = 0;
    // A refused port gives false, leaves local at 0 and logs at debug level only.
    EXPECT_FALSE(SocketUtilities::TestTcpConnection(kLoopback, closed.port(), local));
    EXPECT_EQ(local, 0u);
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Failed to create a test socket"), 1u) << log.Dump();
    EXPECT_EQ(ErrorLines(), 0u) << log.Dump();

    // Port 0: no attempt and no log line.
    log.Clear();
    // Port 0 returns false before any socket is made.
    EXPECT_FALSE(SocketUtilities::TestTcpConnection(kLoopback, 0, local));
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(SocketUtilitiesTest, LoopbackInterfaceReachesLoopbackAddresses) {
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        uint32_t local = 0;
        std::string link;
        EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost(inet_addr(address), local, link)) << address;
        EXPECT_EQ(local, kLoopback) << address;
        EXPECT_EQ(link, "") << address;
    }
    // The link address of a loopback answer is left as the caller had it.
    uint32_t local = 0;
    // The first loop starts with an empty link, so only this check shows that a loopback answer
    // never writes link.
    std::string link = "unchanged";
    EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost(kLoopback, local, link));
    EXPECT_EQ(link, "unchanged");
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// This machine's own address on an interface other than loopback: the look-up names that
// interface and its hardware address. Only a UDP socket is connected, which sends nothing.
TEST_F(SocketUtilitiesTest, OwnAddressGivesItsInterfaceAndLinkAddress) {
    // Takes the first up, non-loopback IPv4 interface as a reachable own address.
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(getifaddrs(&interfaces), 0);
    std::string device;
    uint32_t ownAddress = 0;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            (entry->ifa_flags & IFF_LOOPBACK) == 0 && (entry->ifa_flags & IFF_UP) != 0) {
            device = entry->ifa_name;
            ownAddress = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeifaddrs(interfaces);
    if (ownAddress == 0) {
        GTEST_SKIP() << "no IPv4 interface besides loopback";
    }
    // An alias name such as "eth0:1" is cut to "eth0" for the sysfs path.
    device = device.substr(0, device.find(':'));
    std::string expectedLink;
    // sysfs gives lowercase hex pairs separated by colons. It is uppercased to match the expected
    // link form, and 17 characters means 6 bytes.
    std::getline(std::ifstream("/sys/class/net/" + device + "/address"), expectedLink);
    std::transform(expectedLink.begin(), expectedLink.end(), expectedLink.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    uint32_t local = 0;
    std::string link;
    EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost(ownAddress, local, link)) << log.Dump();
    EXPECT_EQ(local, ownAddress);
    if (expectedLink.size() == 17) {
        EXPECT_EQ(link, expectedLink) << device;
        EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    } else {
        // An interface without a 6-byte hardware address is a normal answer with a warning.
        EXPECT_EQ(link, "") << device;
        EXPECT_EQ(log.CountContaining("Unexpected length of link-level address: "), 1u) << log.Dump();
    }
}

TEST_F(SocketUtilitiesTest, HostGivenAsDottedAddress) {
    LoopbackSocket listener(true);
    LoopbackSocket closed(false);
    const struct {
        const char* host;
        uint16_t port;
        bool result;
        uint32_t hostAddress;
        uint32_t localAddress;
    } cases[] = {
        {"127.0.0.1", listener.port(), true, kLoopback, kLoopback},
        {"127.0.0.1", 0, true, kLoopback, kLoopback},       // no connection test
        {"127.0.0.1", closed.port(), false, kLoopback, 0},  // reached, but the port is closed
        {"999.1.1.1", 80, false, INADDR_NONE, 0},           // not an address: no route
        {"", 80, false, INADDR_NONE, 0},
    };
    for (const auto& c : cases) {
        uint32_t hostAddress = 1;
        uint32_t localAddress = 1;
        std::string link;
        EXPECT_EQ(SocketUtilities::GetLocalInterfaceToReachHost(c.host, c.port, hostAddress, localAddress, link),
                  c.result)
            << '"' << c.host << "\" " << c.port;
        EXPECT_EQ(hostAddress, c.hostAddress) << '"' << c.host << "\" " << c.port;
        EXPECT_EQ(localAddress, c.localAddress) << '"' << c.host << "\" " << c.port;
        EXPECT_EQ(link, "");
    }
    // Only the closed-port case attempts a connection that fails, hence one debug line.
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Failed to create a test socket"), 1u) << log.Dump();
    EXPECT_EQ(ErrorLines(), 0u) << log.Dump();
}

// A name that every resolver refuses locally (a label longer than 63 characters): no query
// leaves the machine.
TEST_F(SocketUtilitiesTest, UnresolvableHostName) {
    // 64 characters exceed the 63-character label limit. Both outputs must be zeroed and one error
    // line logged.
    const std::string name = std::string(64, 'a') + ".invalid";
    uint32_t hostAddress = 1;
    uint32_t localAddress = 1;
    std::string link;
    EXPECT_FALSE(SocketUtilities::GetLocalInterfaceToReachHost(name, 80, hostAddress, localAddress, link));
    EXPECT_EQ(hostAddress, 0u);
    EXPECT_EQ(localAddress, 0u);
    EXPECT_EQ(log.Count(TRACE_ERROR, "Failed to resolve host: " + name), 1u) << log.Dump();
}

// Resolving "localhost" stays on the machine only when the hosts file names it.
bool HostsFileNamesLocalhost() {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        // rfind at position 0 tests that the line starts with the address.
        if (line.rfind("127.0.0.1", 0) == 0 && line.find("localhost") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(SocketUtilitiesTest, HostGivenByName) {
    if (!HostsFileNamesLocalhost()) {
        GTEST_SKIP() << "/etc/hosts does not map localhost to 127.0.0.1";
    }
    LoopbackSocket listener(true);
    uint32_t hostAddress = 0;
    uint32_t localAddress = 0;
    std::string link;
    EXPECT_TRUE(
        SocketUtilities::GetLocalInterfaceToReachHost("localhost", listener.port(), hostAddress, localAddress, link))
        << log.Dump();
    EXPECT_EQ(hostAddress, kLoopback);
    EXPECT_EQ(localAddress, kLoopback);

    LoopbackSocket closed(false);
    EXPECT_FALSE(
        SocketUtilities::GetLocalInterfaceToReachHost("localhost", closed.port(), hostAddress, localAddress, link));
    // A refused port zeroes both outputs, even after an earlier success filled them.
    EXPECT_EQ(hostAddress, 0u);
    EXPECT_EQ(localAddress, 0u);
}

TEST_F(SocketUtilitiesTest, WithProxyOnlyTheConnectionCounts) {
    int asked = 0;
    // With a proxy reported, the query is asked once per look-up. localAddress is zeroed and link
    // left empty, and only the connection result decides.
    SocketUtilities::SetNetworkProxyEnabledQuery([&asked] {
        ++asked;
        return true;
    });
    LoopbackSocket listener(true);
    LoopbackSocket closed(false);

    uint32_t hostAddress = 0;
    uint32_t localAddress = 1;
    std::string link;
    EXPECT_TRUE(
        SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", listener.port(), hostAddress, localAddress, link));
    EXPECT_EQ(hostAddress, kLoopback);
    EXPECT_EQ(localAddress, 0u);
    EXPECT_EQ(link, "");
    EXPECT_EQ(asked, 1);

    EXPECT_FALSE(
        SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", closed.port(), hostAddress, localAddress, link));
    EXPECT_EQ(localAddress, 0u);

    // Back to the default: no proxy, so the interface is looked up again.
    SocketUtilities::SetNetworkProxyEnabledQuery(nullptr);
    EXPECT_TRUE(
        SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", listener.port(), hostAddress, localAddress, link));
    EXPECT_EQ(localAddress, kLoopback);
}

TEST_F(SocketUtilitiesTest, GetSocketAndOrName) {
    // Given no socket: a new one bound to the address.
    int socket = SocketUtilities::INVALID_SOCKET;
    sockaddr_in local{};
    // INVALID_SOCKET asks for a new socket bound to the given address. Port 0 lets the kernel
    // choose, and one debug line names the new descriptor.
    ASSERT_TRUE(SocketUtilities::GetSocketAndOrName(socket, static_cast<int>(kLoopback), 0, local)) << log.Dump();
    ASSERT_NE(socket, SocketUtilities::INVALID_SOCKET);
    EXPECT_EQ(local.sin_addr.s_addr, kLoopback);
    EXPECT_NE(local.sin_port, 0);
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Created socket " + std::to_string(socket)), 1u) << log.Dump();

    // Given a socket: only its name, nothing created.
    log.Clear();
    sockaddr_in again{};
    const int given = socket;
    // With a socket given, the address arguments are ignored: the socket is kept, its name is
    // returned and nothing is logged.
    EXPECT_TRUE(SocketUtilities::GetSocketAndOrName(socket, 0, 0, again));
    EXPECT_EQ(socket, given);
    EXPECT_EQ(again.sin_port, local.sin_port);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();

    // A port already taken: the bind fails and the new socket is not handed out.
    int second = SocketUtilities::INVALID_SOCKET;
    // Binding to the port just taken fails with EADDRINUSE. second stays INVALID_SOCKET, and one
    // line names the endpoint and error.
    EXPECT_FALSE(
        SocketUtilities::GetSocketAndOrName(second, static_cast<int>(kLoopback), ntohs(local.sin_port), again));
    EXPECT_EQ(second, SocketUtilities::INVALID_SOCKET);
    EXPECT_EQ(log.CountContaining(" at address " + Endpoint(ntohs(local.sin_port)) + " with error " +
                                  std::to_string(EADDRINUSE)),
              1u)
        << log.Dump();
    close(socket);
}

TEST_F(SocketUtilitiesTest, ConcurrentInterfaceLookUps) {
    std::vector<std::thread> threads;
    std::vector<int> answers(8, 0);
    for (size_t i = 0; i < answers.size(); ++i) {
        // Each thread writes only its own slot of answers, so there are no shared writes. 20 means
        // every round returned loopback.
        threads.emplace_back([&answers, i] {
            for (int round = 0; round < 20; ++round) {
                uint32_t local = 0;
                std::string link;
                answers[i] +=
                    SocketUtilities::GetLocalInterfaceToReachHost(kLoopback, local, link) && local == kLoopback;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int answer : answers) {
        EXPECT_EQ(answer, 20);
    }
}

}  // namespace
