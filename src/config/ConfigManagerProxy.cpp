// The manual proxy settings of ConfigManager: loaded from and saved to the proxy preferences.
// Addresses and ports go through the int form, so a value with the top bit set is stored as a
// negative number and reads back to the same 32 bits.
#include <cstdint>

#include "config/ConfigManager.h"

namespace {

const char kNetworkProxyType[] = "NetworkProxyType";
const char kSocksHostname[] = "NetworkSOCKSProxyHostname";
const char kSocksAddress[] = "NetworkSOCKSProxyAddress";
const char kSocksPort[] = "NetworkSOCKSProxyPort";
const char kHttpHostname[] = "NetworkHTTPProxyHostname";
const char kHttpAddress[] = "NetworkHTTPProxyAddress";
const char kHttpPort[] = "NetworkHTTPProxyPort";
const char kHttpsHostname[] = "NetworkHTTPSProxyHostname";
const char kHttpsAddress[] = "NetworkHTTPSProxyAddress";
const char kHttpsPort[] = "NetworkHTTPSProxyPort";

// Reinterprets the stored int as 32 bits: a stored -1 reads back as 4294967295.
uint32_t GetUnsigned(UserPreferences& prefs, const char* name) {
    return static_cast<uint32_t>(prefs.GetInt(ZynUtf8String(name)));
}

// The reverse cast: 4294967295 is stored as -1, so GetUnsigned returns the same value.
bool SetUnsigned(UserPreferences& prefs, const char* name, uint32_t value) {
    return prefs.SetInt(ZynUtf8String(name), static_cast<int>(value));
}

// Returns a fresh string on each call, so nothing from an earlier read carries over.
ZynUtf8String GetText(UserPreferences& prefs, const char* name) {
    ZynUtf8String value;
    prefs.GetString(ZynUtf8String(name), value);
    return value;
}

}  // namespace

bool ConfigManager::loadProxySettings() {
    UserPreferences& prefs = *_prefs;
    const int type = prefs.GetInt(ZynUtf8String(kNetworkProxyType));
    if (type == ProxySettings::kSocks5) {
        const ZynUtf8String host = GetText(prefs, kSocksHostname);
        const uint32_t address = GetUnsigned(prefs, kSocksAddress);
        const uint32_t port = GetUnsigned(prefs, kSocksPort);
        // The SOCKS form takes one host, address and port; the HTTP keys are not read on this
        // path.
        _proxySettings.setSocks(host, address, port);
    } else if (type == ProxySettings::kHttp) {
        const ZynUtf8String host = GetText(prefs, kHttpHostname);
        const uint32_t address = GetUnsigned(prefs, kHttpAddress);
        const uint32_t port = GetUnsigned(prefs, kHttpPort);
        const ZynUtf8String secureHost = GetText(prefs, kHttpsHostname);
        const uint32_t secureAddress = GetUnsigned(prefs, kHttpsAddress);
        const uint32_t securePort = GetUnsigned(prefs, kHttpsPort);
        // The HTTP form also loads the separate HTTPS host, address and port and passes all six
        // values together.
        _proxySettings.setHttp(host, address, port, secureHost, secureAddress, securePort);
    } else {
        // Any other stored type, the default included, means no manual proxy: the settings are
        // cleared and the call reports success.
        _proxySettings.clear();
        return true;
    }
    // Loaded values that fail isValid are not kept; the settings are cleared and the call returns
    // false, so callers see either a valid proxy or none.
    if (!_proxySettings.isValid()) {
        _proxySettings.clear();
        return false;
    }
    return true;
}

bool ConfigManager::SaveProxySettings() {
    UserPreferences& prefs = *_prefs;
    const ProxySettings& proxy = _proxySettings;
    // Stays false for any type other than SOCKS5 or HTTP, so such a proxy is saved as kNone and
    // the call returns false.
    bool saved = false;
    if (proxy.type == ProxySettings::kSocks5) {
        // The && chain stops at the first failed write, so later fields are not written when an
        // earlier one fails.
        saved = prefs.SetInt(ZynUtf8String(kNetworkProxyType), ProxySettings::kSocks5) &&
                prefs.SetString(ZynUtf8String(kSocksHostname), proxy.host) &&
                SetUnsigned(prefs, kSocksAddress, proxy.address) && SetUnsigned(prefs, kSocksPort, proxy.port);
    } else if (proxy.type == ProxySettings::kHttp) {
        saved = prefs.SetInt(ZynUtf8String(kNetworkProxyType), ProxySettings::kHttp) &&
                prefs.SetString(ZynUtf8String(kHttpHostname), proxy.host) &&
                SetUnsigned(prefs, kHttpAddress, proxy.address) && SetUnsigned(prefs, kHttpPort, proxy.port) &&
                prefs.SetString(ZynUtf8String(kHttpsHostname), proxy.secureHost) &&
                SetUnsigned(prefs, kHttpsAddress, proxy.secureAddress) &&
                SetUnsigned(prefs, kHttpsPort, proxy.securePort);
    }
    if (!saved) {
        // After a partial or refused save the type is set to kNone, so a later loadProxySettings
        // clears the proxy and ignores the address fields that were already written.
        prefs.SetInt(ZynUtf8String(kNetworkProxyType), ProxySettings::kNone);
        return false;
    }
    return true;
}
