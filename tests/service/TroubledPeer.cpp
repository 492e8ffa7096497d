/*
 * Runs a loopback listener on a port the kernel picks, with one acceptor thread that takes
 * connections in arrival order and picks each one's scripted way by its index. Reset, close and
 * plain-text ways are handled on the acceptor thread itself, so a later connection waits until the
 * earlier one is done. Pass-through connects to the target port and hands both sockets to a relay
 * thread of their own. The destructor raises the shared stop flag, wakes the acceptor, and joins
 * it before the relays.
 */
#include "TroubledPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace servicetest {

namespace {

// Waits up to the limit (real milliseconds) for bytes on the socket and reads what came; false
// when none came or the peer closed.
bool ReadSome(int socket, int limitMs) {
    // One poll and at most one recv of up to 4096 bytes; a longer message is only partly drained.
    pollfd entry{socket, POLLIN, 0};
    if (poll(&entry, 1, limitMs) <= 0) {
        return false;
    }
    char bytes[4096];
    return recv(socket, bytes, sizeof bytes, 0) > 0;
}

// Loops over partial sends; MSG_NOSIGNAL turns a write to a closed peer into a failed return
// instead of SIGPIPE, and a zero or negative send gives false.
bool SendAll(int socket, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

TroubledPeer::TroubledPeer(std::vector<Way> ways, int targetPort) : _ways(std::move(ways)), _targetPort(targetPort) {
    _socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The bind address has port 0, so the kernel picks a free port that getsockname reads back; on
    // any failure no thread starts and _port stays 0, while the destructor still closes an opened
    // socket.
    if (_ways.empty() || _socket < 0 || bind(_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(_socket, 16) != 0 || getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no troubled peer: errno " << errno;
        return;
    }
    _port = ntohs(address.sin_port);
    _acceptor = std::thread([this] { Accept(); });
}

TroubledPeer::~TroubledPeer() {
    _stopping = true;
    if (_socket >= 0) {
        shutdown(_socket, SHUT_RDWR);  // ends a wait in accept
    }
    if (_acceptor.joinable()) {
        _acceptor.join();
    }
    // Safe to walk without the mutex: after the acceptor is joined, no relay is added, and each
    // relay sees _stopping within its 100 ms poll.
    for (std::thread& relay : _relays) {
        relay.join();
    }
    if (_socket >= 0) {
        close(_socket);
    }
}

std::string TroubledPeer::HttpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(_port) + path;
}

void TroubledPeer::Accept() {
    while (!_stopping) {
        const int connection = accept(_socket, nullptr, nullptr);
        if (connection < 0) {
            // Only EINTR is retried; any other error, including the one after the destructor's
            // shutdown, ends the loop.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The last way repeats: with ways {kReset, kPassThrough}, connection 0 is reset and
        // connections 1, 2, 3… pass through; the constructor starts no thread for an empty script,
        // so size() - 1 never underflows.
        const size_t index = static_cast<size_t>(_connections++);
        Meet(connection, _ways[std::min(index, _ways.size() - 1)]);
    }
}

void TroubledPeer::Meet(int connection, Way way) {
    switch (way) {
        case kReset: {
            ReadSome(connection, 10000);
            // No lingering: the close sends a reset rather than an orderly end.
            const linger abortive{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            close(connection);
            return;
        }
        case kClose: {
            ReadSome(connection, 10000);
            // Everything read: the close is an orderly end, no reset.
            shutdown(connection, SHUT_RDWR);
            close(connection);
            return;
        }
        case kPlainText: {
            // Reads the client's first bytes, answers with an HTTP 400, and half-closes so the
            // client sees the end of the reply.
            ReadSome(connection, 10000);
            static const char kReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            SendAll(connection, kReply, sizeof kReply - 1);
            shutdown(connection, SHUT_WR);
            ReadSome(connection, 2000);  // until the client gives up
            close(connection);
            return;
        }
        case kPassThrough: {
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(_targetPort));
            // ADD_FAILURE marks the test failed without stopping it; the client connection is
            // dropped.
            if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ADD_FAILURE() << "the troubled peer cannot reach its target: errno " << errno;
                if (server >= 0) {
                    close(server);
                }
                close(connection);
                return;
            }
            std::lock_guard<std::mutex> lock(_mutex);
            // The relay thread owns both sockets from here and closes them when it ends.
            _relays.emplace_back([this, connection, server] { Relay(connection, server); });
            return;
        }
    }
}

void TroubledPeer::Relay(int client, int server) {
    const int sockets[2] = {client, server};
    pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char bytes[65536];
    bool open[2] = {true, true};
    while (!_stopping && (open[0] || open[1])) {
        // A side that has ended is left out of the poll (which would report its end again and again).
        entries[0].fd = open[0] ? client : -1;
        entries[1].fd = open[1] ? server : -1;
        if (poll(entries, 2, 100) < 0 && errno != EINTR) {
            break;
        }
        bool failed = false;
        for (int side = 0; side < 2; ++side) {
            // POLLHUP and POLLERR also lead to recv, so an end or error on a side is found through
            // its return value.
            if (!open[side] || (entries[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const int from = sockets[side];
            const int to = sockets[1 - side];
            const ssize_t got = recv(from, bytes, sizeof bytes, 0);
            if (got > 0) {
                // A send that fails on one side ends the whole relay.
                failed = !SendAll(to, bytes, static_cast<size_t>(got));
            } else if (got == 0) {
                // End of data from one side is passed on as a half-close, while the other
                // direction keeps flowing until it ends too.
                open[side] = false;
                shutdown(to, SHUT_WR);
            } else {
                failed = true;
            }
        }
        if (failed) {
            break;
        }
    }
    close(client);
    close(server);
}

}  // namespace servicetest
