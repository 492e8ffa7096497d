// A peer on 127.0.0.1 in front of the fake service that meets each new connection in a scripted
// way: it cuts the connection with a reset once the client's first bytes (its TLS hello) arrived,
// ends it in order once it has read them (a service killed in the handshake), answers them in plain
// text (a server that speaks no TLS), or passes the connection through to the fake service. The last way of the script serves every connection after it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace servicetest {

class TroubledPeer {
public:
    enum Way { kReset, kClose, kPlainText, kPassThrough };

    TroubledPeer(std::vector<Way> ways, int targetPort);
    ~TroubledPeer();
    TroubledPeer(const TroubledPeer&) = delete;
    TroubledPeer& operator=(const TroubledPeer&) = delete;

    std::string HttpsUrl(const std::string& path) const;
    // Connections met so far.
    int Connections() const { return _connections; }

private:
    void Accept();
    void Meet(int connection, Way way);
    void Relay(int client, int server);

    std::vector<Way> _ways;
    int _targetPort;
    int _socket = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _connections{0};
    std::thread _acceptor;
    std::mutex _mutex;
    std::vector<std::thread> _relays;
};

}  // namespace servicetest
