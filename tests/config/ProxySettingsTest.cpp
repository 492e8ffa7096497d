/*
 * Checks ProxySettings in two ways: isValid against a table of field combinations, and which
 * fields setHttp, setSocks, copy assignment and clear leave behind. Each table row builds a fresh
 * object and sets every field by hand, so no value carries over between rows.
 */
#include <gtest/gtest.h>

#include "config/ProxySettings.h"

namespace {

// One row of the validity table: the proxy fields to assign and the isValid result expected for
// them.
struct ValidityCase {
    int type;
    const char* host;
    uint32_t address;
    uint32_t port;
    const char* secureHost;
    uint32_t secureAddress;
    uint32_t securePort;
    bool valid;
};

TEST(ProxySettingsTest, Validity) {
    // setSocks sets type 3 and setHttp sets type 4, as the second test checks. By these rows, type
    // 3 needs a port and either a host or an address. Type 4 needs the same for both the plain and
    // the secure half. Types 0 and 7 fail even with every field filled.
    const ValidityCase cases[] = {
        {3, "proxy", 0, 1080, "", 0, 0, true},
        {3, "", 0x0100007f, 1080, "", 0, 0, true},
        {3, "proxy", 0, 0, "", 0, 0, false},
        {3, "", 0, 1080, "", 0, 0, false},
        {4, "web", 0, 8080, "secure", 0, 8443, true},
        {4, "web", 0, 8080, "", 0x0100007f, 8443, true},
        {4, "web", 0, 8080, "", 0, 8443, false},
        {4, "web", 0, 8080, "secure", 0, 0, false},
        {4, "", 0, 8080, "secure", 0, 8443, false},
        {0, "proxy", 1, 1080, "secure", 1, 8443, false},
        {7, "proxy", 1, 1080, "secure", 1, 8443, false},
    };
    for (const ValidityCase& c : cases) {
        ProxySettings proxy;
        proxy.type = c.type;
        proxy.host = ZynUtf8String(c.host);
        proxy.address = c.address;
        proxy.port = c.port;
        proxy.secureHost = ZynUtf8String(c.secureHost);
        proxy.secureAddress = c.secureAddress;
        proxy.securePort = c.securePort;
        EXPECT_EQ(proxy.isValid(), c.valid) << c.type << " " << c.host << " " << c.port << " " << c.secureHost;
    }
}

TEST(ProxySettingsTest, SetSocksEmptiesTheSecurePartAndClearKeepsTheText) {
    ProxySettings proxy;
    proxy.text = ZynUtf8String("note");
    proxy.setHttp(ZynUtf8String("web"), 1, 8080, ZynUtf8String("secure"), 2, 8443);
    EXPECT_EQ(proxy.type, 4);
    EXPECT_EQ(proxy.secureHost.str(), "secure");
    EXPECT_EQ(proxy.secureAddress, 2u);

    // The argument aliases the member being written, so setSocks must still leave host as "web".
    proxy.setSocks(proxy.host, 3, 1080);  // the host may come from the object itself
    EXPECT_EQ(proxy.type, 3);
    EXPECT_EQ(proxy.host.str(), "web");
    EXPECT_EQ(proxy.address, 3u);
    EXPECT_EQ(proxy.port, 1080u);
    EXPECT_TRUE(proxy.secureHost.isEmpty());
    EXPECT_EQ(proxy.secureAddress, 0u);
    EXPECT_EQ(proxy.securePort, 0u);

    ProxySettings copy;
    copy = proxy;
    EXPECT_EQ(copy.text.str(), "note");
    EXPECT_EQ(copy.host.str(), "web");
    EXPECT_EQ(copy.port, 1080u);

    // errorCode 0 shows that the emptied host carries no error state after clear.
    proxy.clear();
    EXPECT_EQ(proxy.type, 0);
    EXPECT_TRUE(proxy.host.isEmpty());
    EXPECT_EQ(proxy.host.errorCode(), 0);
    EXPECT_EQ(proxy.address, 0u);
    EXPECT_EQ(proxy.port, 0u);
    EXPECT_EQ(proxy.text.str(), "note");
}

}  // namespace
