// The process-wide proxy resolver: answers from the system's proxy configuration as Qt's network
// module reports it (on Linux the proxy environment variables and the desktop's settings). Any
// number of threads may ask at once; the system lookups themselves run one at a time (see
// systemProxyForUrl). The manual proxy settings of the configuration play no part here.
#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyQuery>

#include <functional>
#include <mutex>
#include <string>

#include "service/ProxyResolver.h"

class QtProxyResolver : public ProxyResolver {
public:
    // The lookup that gives the proxies for a query, in order of preference.
    using SystemLookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery&)>;

    // Asks QNetworkProxyFactory::systemProxyForQuery.
    QtProxyResolver();
    // Asks the given lookup instead (tests).
    explicit QtProxyResolver(SystemLookup lookup);

    // For "http" and "https" URLs only; any other scheme logs a debug line and gives false. The
    // proxy is filled from the lookup's answer (see the walk in the implementation) and the result
    // says whether an entry was used. With log set, the answer and the proxy used are logged;
    // user names and passwords never are. Every request thread asks, but the lookup runs for one
    // caller at a time: on Linux Qt asks libproxy, whose factory is not promised to serve several
    // threads at once.
    bool systemProxyForUrl(const std::string& url, Proxy& proxy, bool log) override;

private:
    const SystemLookup _lookup;
    std::mutex _lookupMutex;
};
