// The manual proxy settings: none, a SOCKS5 proxy, or an HTTP proxy with a separate proxy for
// HTTPS. A plain value type; the configuration object keeps one and the proxy page edits it.
#pragma once

#include <cstdint>

#include "base/ZynString.h"

class ProxySettings {
public:
    static constexpr int kNone = 0;
    static constexpr int kSocks5 = 3;
    static constexpr int kHttp = 4;

    ProxySettings() = default;

    // Type 0, both host names emptied, addresses and ports 0; `text` is not touched.
    void clear();
    // Type 3 with the three values; the secure host, address and port emptied.
    void setSocks(const ZynUtf8String& host, uint32_t address, uint32_t port);
    // Type 4 with the six values.
    void setHttp(const ZynUtf8String& host, uint32_t address, uint32_t port, const ZynUtf8String& secureHost,
                 uint32_t secureAddress, uint32_t securePort);
    // Type 3: (host or address) and port given. Type 4: the same for both the plain and the secure
    // part. Any other type: false.
    bool isValid() const;

    // A text that the configuration neither sets nor reads; copied with the rest.
    ZynUtf8String text;
    // 0 no manual proxy, 3 SOCKS5, 4 HTTP with a separate HTTPS proxy.
    int type = kNone;
    ZynUtf8String host;
    // IPv4 address as inet_addr gives it for the dotted text (network byte order); 0 when none.
    uint32_t address = 0;
    uint32_t port = 0;
    // The HTTPS proxy (type 4 only).
    ZynUtf8String secureHost;
    uint32_t secureAddress = 0;
    uint32_t securePort = 0;
};
