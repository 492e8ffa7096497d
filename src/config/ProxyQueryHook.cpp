/*
 * Installs a socket-utilities proxy query that reads the given ConfigManager, and takes it back on
 * destruction only after Install ran.
 */
#include "config/ProxyQueryHook.h"

#include "config/ConfigManager.h"
#include "platform/SocketUtilities.h"

ProxyQueryHook::~ProxyQueryHook() {
    if (_installed) {
        SocketUtilities::SetNetworkProxyEnabledQuery(nullptr);
    }
}

void ProxyQueryHook::Install(ConfigManager* config) {
    SocketUtilities::SetNetworkProxyEnabledQuery(
        [config] { return config->_prefs != nullptr && config->GetNetworkProxyEnabled(); });
    _installed = true;
}
