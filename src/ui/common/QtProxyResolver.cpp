/*
 * Turns a URL into a Proxy by asking a system lookup (Qt's proxy factory by default) and choosing
 * one entry from its ordered answer. Only http and https URLs reach the lookup. The lookup runs
 * under a mutex. Its answer is then optionally logged and walked by entry type, and Fill copies
 * the chosen entry's host, port and credentials into the caller's Proxy.
 */
#include "ui/common/QtProxyResolver.h"

#include <QNetworkProxyFactory>
#include <QUrl>

#include <utility>

#include "base/Trace.h"

namespace {

constexpr char kFunction[] = "QtProxyResolver::systemProxyForUrl";

// Every field it sets is overwritten, so a later entry in the walk fully replaces an earlier one;
// Qt strings are stored as UTF-8.
void Fill(Proxy& proxy, int type, const QNetworkProxy& entry) {
    proxy.type_ = type;
    proxy.host_ = entry.hostName().toUtf8().toStdString();
    proxy.port_ = entry.port();
    proxy.user_ = entry.user().toUtf8().toStdString();
    proxy.password_ = entry.password().toUtf8().toStdString();
}

}  // namespace

QtProxyResolver::QtProxyResolver() : QtProxyResolver(&QNetworkProxyFactory::systemProxyForQuery) {}

QtProxyResolver::QtProxyResolver(SystemLookup lookup) : _lookup(std::move(lookup)) {}

bool QtProxyResolver::systemProxyForUrl(const std::string& url, Proxy& proxy, bool log) {
    const QUrl requestUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    const QNetworkProxyQuery query(requestUrl, QNetworkProxyQuery::UrlRequest);

    const QString protocol = query.protocolTag();
    bool secure = false;
    if (protocol == QLatin1String("https")) {
        secure = true;
    } else if (protocol != QLatin1String("http")) {
        // A URL that carries credentials is logged without them.
        const std::string shown =
            requestUrl.userInfo().isEmpty() ? url : requestUrl.toString(QUrl::RemoveUserInfo).toUtf8().toStdString();
        ZYN_TRACE(TRACE_DEBUG, "%s: unsupported protocol for url=%s", kFunction, shown.c_str());
        return false;
    }

    QList<QNetworkProxy> answer;
    {
        std::lock_guard<std::mutex> lock(_lookupMutex);
        // Only the lookup is serialized; logging and the walk below work on the local copy outside
        // the lock.
        answer = _lookup(query);
    }
    if (log) {
        for (const QNetworkProxy& entry : answer) {
            ZYN_TRACE(TRACE_INFO, "%s: QNetworkProxy(%s:%d) type=%d", kFunction, entry.hostName().toUtf8().constData(),
                      static_cast<int>(entry.port()), static_cast<int>(entry.type()));
        }
    }

    // Secure requests: the first HTTP proxy (through a CONNECT tunnel) wins at once; a SOCKS5 entry
    // holds only until an HTTP proxy follows. Plain requests: the first caching proxy wins at once;
    // an HTTP proxy is taken only while nothing was filled, and a later SOCKS5 entry replaces it.
    const char* typeName = nullptr;
    // Example, plain request with answer [Http A, Socks5 B]: A is filled as kHttpTunnel, then B
    // replaces it as kSocks5 and B is used.
    for (const QNetworkProxy& entry : answer) {
        bool stop = false;
        switch (entry.type()) {
            case QNetworkProxy::HttpProxy:
                if (secure) {
                    Fill(proxy, Proxy::kHttpTunnel, entry);
                    typeName = "HTTPS";
                    stop = true;
                } else if (proxy.type_ == Proxy::kNone) {
                    Fill(proxy, Proxy::kHttpTunnel, entry);
                    typeName = "HTTPS";
                }
                break;
            case QNetworkProxy::Socks5Proxy:
                Fill(proxy, Proxy::kSocks5, entry);
                typeName = "SOCKS5";
                break;
            case QNetworkProxy::HttpCachingProxy:
                if (!secure) {
                    Fill(proxy, Proxy::kHttp, entry);
                    typeName = "HTTP";
                    stop = true;
                }
                break;
            default:
                break;
        }
        if (stop) {
            break;
        }
    }

    // typeName stays null when no entry matched, such as an answer of only NoProxy, or only a
    // caching proxy for an https URL; proxy is then left as the caller passed it.
    if (typeName == nullptr) {
        return false;
    }
    if (log) {
        ZYN_TRACE(TRACE_INFO, "%s: Using proxy (%s:%d) type=%s", kFunction, proxy.host_.c_str(), proxy.port_, typeName);
    }
    return true;
}
