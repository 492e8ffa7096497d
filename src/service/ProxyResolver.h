// The system proxy lookup that every HTTP request asks before it goes out. One resolver is
// installed for the whole process (the user interface installs the system one at start-up and
// removes it at shutdown); with none installed every request goes out directly.
#pragma once

#include <memory>
#include <string>

#include "service/Proxy.h"

class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;

    // Fills proxy with the proxy to use for the URL (UTF-8) and answers true; false when the URL
    // goes out directly. log asks for detailed log lines about the lookup. Called from any thread.
    virtual bool systemProxyForUrl(const std::string& url, Proxy& proxy, bool log) = 0;

    // Installs the process-wide resolver (null removes it). A request that is already asking the
    // previous resolver keeps it alive until its lookup ends.
    static void Install(std::shared_ptr<ProxyResolver> resolver);
    // The installed resolver, or null.
    static std::shared_ptr<ProxyResolver> Installed();
};
