// Makes the socket utilities ask a configuration object whether a network proxy is in use, for as
// long as the hook lives.
#pragma once

class ConfigManager;

class ProxyQueryHook {
public:
    ProxyQueryHook() = default;
    // Takes the question back when this hook installed it.
    ~ProxyQueryHook();
    ProxyQueryHook(const ProxyQueryHook&) = delete;
    ProxyQueryHook& operator=(const ProxyQueryHook&) = delete;

    // Answers with ConfigManager::GetNetworkProxyEnabled of the configuration from now on (false
    // while it has no preference store).
    void Install(ConfigManager* config);

private:
    bool _installed = false;
};
