/*
 * Each setter overwrites every field, so no value of an earlier proxy kind lingers; isValid checks
 * only the fields the current kind needs.
 */
#include "config/ProxySettings.h"

void ProxySettings::clear() {
    type = kNone;
    host = ZynUtf8String();
    address = 0;
    port = 0;
    secureHost = ZynUtf8String();
    secureAddress = 0;
    securePort = 0;
}

void ProxySettings::setSocks(const ZynUtf8String& newHost, uint32_t newAddress, uint32_t newPort) {
    type = kSocks5;
    host = newHost;
    address = newAddress;
    port = newPort;
    // A SOCKS proxy has no secure server, so those fields go back to unset.
    secureHost = ZynUtf8String();
    secureAddress = 0;
    securePort = 0;
}

void ProxySettings::setHttp(const ZynUtf8String& newHost, uint32_t newAddress, uint32_t newPort,
                            const ZynUtf8String& newSecureHost, uint32_t newSecureAddress, uint32_t newSecurePort) {
    type = kHttp;
    host = newHost;
    address = newAddress;
    port = newPort;
    secureHost = newSecureHost;
    secureAddress = newSecureAddress;
    securePort = newSecurePort;
}

bool ProxySettings::isValid() const {
    // A server counts when it has a host or a nonzero address and a nonzero port: empty host,
    // address 0 and port 8080 is invalid.
    const bool plain = (!host.isEmpty() || address != 0) && port != 0;
    if (type == kSocks5) {
        return plain;
    }
    if (type == kHttp) {
        return plain && (!secureHost.isEmpty() || secureAddress != 0) && securePort != 0;
    }
    // kNone, and any type other than the two checked, reports invalid.
    return false;
}
