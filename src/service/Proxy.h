// The proxy for one request, as the system's proxy resolver describes it.
#pragma once

#include <string>

class Proxy {
public:
    // type_ values.
    static constexpr int kNone = 0;
    static constexpr int kHttp = 1;        // plain HTTP proxy
    static constexpr int kHttpTunnel = 2;  // HTTPS through an HTTP proxy with a CONNECT tunnel
    static constexpr int kSocks5 = 3;      // SOCKS5, host names resolved by the proxy

    int type_ = kNone;
    std::string host_;
    int port_ = 0;
    std::string user_;
    std::string password_;
};
