/*
 * Tests QtProxyResolver, which turns the proxy list a lookup returns for a URL into one Proxy and
 * reports whether it filled one. Most tests inject a lambda as the lookup, so the answer is fixed
 * and the only variable is how the resolver walks it. That walk depends on whether the URL is
 * secure or plain; other schemes return false before any lookup. Further tests check what is
 * logged with and without the log flag, that concurrent callers run the lookup one at a time, and
 * that the default system lookup follows the proxy environment variables.
 */
#include <QList>
#include <QNetworkProxy>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "base/Trace.h"
#include "ui/common/QtProxyResolver.h"

namespace {

using Kind = QNetworkProxy::ProxyType;

QNetworkProxy Entry(Kind kind, const char* host, quint16 port, const char* user = "", const char* password = "") {
    // The empty default user and password give entries without credentials.
    return QNetworkProxy(kind, host, port, user, password);
}

// A resolver whose lookup answers with the given list.
QtProxyResolver Answering(QList<QNetworkProxy> answer) {
    // The list is captured by value, so each resolver keeps its own copy and ignores the query.
    return QtProxyResolver([answer](const QNetworkProxyQuery&) { return answer; });
}

const QNetworkProxy kHttp = Entry(QNetworkProxy::HttpProxy, "web.proxy", 3128);
// The only entry with credentials, used to show that a later fill clears them.
const QNetworkProxy kSocks = Entry(QNetworkProxy::Socks5Proxy, "socks.proxy", 1080, "sam", "s3cret-pass");
const QNetworkProxy kCaching = Entry(QNetworkProxy::HttpCachingProxy, "cache.proxy", 8080);
const QNetworkProxy kNone = Entry(QNetworkProxy::NoProxy, "", 0);

// Asks for secure URLs from so many threads at once, so many times each: the number of answers that
// filled a proxy the check accepts.
int AskAtOnce(QtProxyResolver& resolver, int threads, int times, const std::function<bool(const Proxy&)>& check) {
    // Every thread adds to one atomic counter. resolver and check are captured by reference, which
    // holds because all threads are joined before the function returns.
    std::atomic<int> accepted{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&resolver, &accepted, &check, times] {
            for (int i = 0; i < times; ++i) {
                Proxy proxy;
                if (resolver.systemProxyForUrl("https://service.invalid/" + std::to_string(i), proxy, false) &&
                    check(proxy)) {
                    ++accepted;
                }
            }
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    return accepted.load();
}

class QtProxyResolverTest : public testsupport::LogCaptureTest {};

TEST_F(QtProxyResolverTest, WalksTheAnswerByRequestKind) {
    struct Case {
        const char* name;
        const char* url;
        QList<QNetworkProxy> answer;
        bool filled;
        int type;
        const char* host;
        int port;
    };
    // Secure requests stop at the first HTTP entry and take SOCKS5 only when no HTTP entry
    // follows; caching entries are skipped. Plain requests prefer SOCKS5 over HTTP, take a leading
    // caching entry, and fall back to a lone HTTP entry. NoProxy entries are passed over; an
    // answer with nothing usable returns false and leaves type 0, an empty host and port 0.
    const Case cases[] = {
        {"secure: SOCKS5 then HTTP gives the HTTP proxy",
         "https://a.invalid/x",
         {kSocks, kHttp},
         true,
         2,
         "web.proxy",
         3128},
        {"secure: HTTP then SOCKS5 stops at HTTP", "https://a.invalid/x", {kHttp, kSocks}, true, 2, "web.proxy", 3128},
        {"secure: caching proxies are skipped",
         "https://a.invalid/x",
         {kCaching, kSocks},
         true,
         3,
         "socks.proxy",
         1080},
        {"plain: HTTP then SOCKS5 gives SOCKS5", "http://a.invalid/x", {kHttp, kSocks}, true, 3, "socks.proxy", 1080},
        {"plain: SOCKS5 then HTTP keeps SOCKS5", "http://a.invalid/x", {kSocks, kHttp}, true, 3, "socks.proxy", 1080},
        {"plain: a lone HTTP proxy is a tunnel", "http://a.invalid/x", {kNone, kHttp}, true, 2, "web.proxy", 3128},
        {"plain: caching first wins", "http://a.invalid/x", {kCaching, kSocks, kHttp}, true, 1, "cache.proxy", 8080},
        {"no proxy only", "http://a.invalid/x", {kNone}, false, 0, "", 0},
        {"empty answer", "https://a.invalid/x", {}, false, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Proxy proxy;
        EXPECT_EQ(c.filled, Answering(c.answer).systemProxyForUrl(c.url, proxy, false));
        EXPECT_EQ(c.type, proxy.type_);
        EXPECT_EQ(c.host, proxy.host_);
        EXPECT_EQ(c.port, proxy.port_);
    }
    // Without the log flag, resolving logs nothing.
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();

    // A later fill replaces the earlier one whole, credentials included.
    Proxy proxy;
    // The SOCKS5 entry fills the credentials; the secure fill below takes the HTTP entry and
    // clears them.
    ASSERT_TRUE(Answering({kHttp, kSocks}).systemProxyForUrl("http://a.invalid/", proxy, false));
    EXPECT_EQ("sam", proxy.user_);
    EXPECT_EQ("s3cret-pass", proxy.password_);
    ASSERT_TRUE(Answering({kSocks, kHttp}).systemProxyForUrl("https://a.invalid/", proxy, false));
    EXPECT_EQ("", proxy.user_);
    EXPECT_EQ("", proxy.password_);
}

TEST_F(QtProxyResolverTest, UnsupportedSchemeGivesFalseWithOneDebugLine) {
    bool asked = false;
    QtProxyResolver resolver([&asked](const QNetworkProxyQuery&) {
        asked = true;
        return QList<QNetworkProxy>{kHttp};
    });
    Proxy proxy;
    proxy.host_ = "untouched";
    EXPECT_FALSE(resolver.systemProxyForUrl("ftp://files.invalid/a.mp3", proxy, false));
    // The ftp scheme is turned away before the lookup runs, and the proxy passed in keeps its host
    // and type.
    EXPECT_FALSE(asked);
    EXPECT_EQ("untouched", proxy.host_);
    EXPECT_EQ(0, proxy.type_);
    // The unsupported-scheme line is written at debug level even though the log flag is false.
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(1u,
              log.Count(TRACE_DEBUG,
                        "QtProxyResolver::systemProxyForUrl: unsupported protocol for url=ftp://files.invalid/a.mp3"));

    log.Clear();
    EXPECT_FALSE(resolver.systemProxyForUrl("ftp://user:pw@files.invalid/", proxy, true));
    // The logged URL drops the user and password that the request URL carried.
    EXPECT_EQ(1u, log.Count("QtProxyResolver::systemProxyForUrl: unsupported protocol for url=ftp://files.invalid/"));
}

TEST_F(QtProxyResolverTest, LogFlagListsTheAnswerAndTheProxyUsedWithoutCredentials) {
    Proxy proxy;
    ASSERT_TRUE(Answering({kHttp, kSocks}).systemProxyForUrl("http://a.invalid/", proxy, true));
    // With the flag, each answer entry is logged with its QNetworkProxy type value (HttpProxy is
    // 3, Socks5Proxy is 1), then the chosen proxy is logged once; none of these lines holds the
    // credentials.
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "QtProxyResolver::systemProxyForUrl: QNetworkProxy(web.proxy:3128) type=3"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "QtProxyResolver::systemProxyForUrl: QNetworkProxy(socks.proxy:1080) type=1"));
    EXPECT_EQ(1u,
              log.Count(TRACE_INFO, "QtProxyResolver::systemProxyForUrl: Using proxy (socks.proxy:1080) type=SOCKS5"));
    EXPECT_EQ(3u, log.Lines().size());
    EXPECT_EQ(0u, log.CountContaining("s3cret-pass"));
    EXPECT_EQ(0u, log.CountContaining("sam"));

    log.Clear();
    Proxy none;
    EXPECT_FALSE(Answering({kNone}).systemProxyForUrl("https://a.invalid/", none, true));
    // When nothing is chosen, only the answer line appears, with no line for a proxy used.
    EXPECT_EQ(1u, log.Lines().size()) << "the answer only, no proxy used";
}

// Request threads ask at once, but the lookup runs for one of them at a time, so what it keeps
// needs no lock of its own (the thread checker watches the plain counter).
TEST_F(QtProxyResolverTest, LookupsRunOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    int lookups = 0;
    QtProxyResolver resolver([&](const QNetworkProxyQuery&) {
        // inside counts lookups running at this moment, and the compare-exchange loop raises most
        // to the highest count seen; yielding widens the window in which a second lookup could
        // overlap.
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++lookups;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::yield();
        }
        --inside;
        return QList<QNetworkProxy>{kHttp};
    });
    const int tunnels =
        AskAtOnce(resolver, 8, 100, [](const Proxy& proxy) { return proxy.type_ == Proxy::kHttpTunnel; });
    // A peak of 1 shows the lookups never overlapped; 8 threads times 100 requests give 800
    // lookups and 800 tunnels.
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(lookups, 800);
    EXPECT_EQ(tunnels, 800);
}

// The real system lookup, driven by the proxy environment variables.
TEST_F(QtProxyResolverTest, SystemLookupFollowsTheProxyVariables) {
    testsupport::ScopedEnvironment environment;
    // Only the lower-case variables are set and their upper-case and all_proxy forms are removed,
    // so just these three can decide the result.
    environment.Set("https_proxy", "http://127.0.0.1:3129");
    environment.Set("http_proxy", "http://127.0.0.1:3128");
    environment.Set("no_proxy", "direct.invalid");
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "ALL_PROXY", "all_proxy"}) {
        environment.Unset(name);
    }
    QtProxyResolver resolver;

    Proxy secure;
    ASSERT_TRUE(resolver.systemProxyForUrl("https://service.invalid/upload", secure, false));
    EXPECT_EQ(Proxy::kHttpTunnel, secure.type_);
    EXPECT_EQ("127.0.0.1", secure.host_);
    EXPECT_EQ(3129, secure.port_);

    Proxy direct;
    // A host named in no_proxy is reached directly: false, and the type stays kNone.
    EXPECT_FALSE(resolver.systemProxyForUrl("https://direct.invalid/upload", direct, false));
    EXPECT_EQ(Proxy::kNone, direct.type_);

    // Many request threads ask at once.
    EXPECT_EQ(120, AskAtOnce(resolver, 6, 20, [](const Proxy& proxy) { return proxy.port_ == 3129; }));
}

// Which variables count, as the system lookup reads them at every request: a value needs its
// scheme; a scheme-less https_proxy sends secure requests out directly (http_proxy does not stand
// in for it then); without https_proxy, secure requests take http_proxy.
TEST_F(QtProxyResolverTest, SystemLookupTakesOnlyProxyVariablesWithAScheme) {
    const struct {
        const char* httpProxy;   // null: unset
        const char* httpsProxy;  // null: unset
        const char* url;
        int port;  // 0: direct
    } cases[] = {
        {"http://127.0.0.1:3128", nullptr, "https://service.invalid/", 3128},
        {"http://127.0.0.1:3128", nullptr, "http://service.invalid/", 3128},
        {nullptr, "http://127.0.0.1:3129", "http://service.invalid/", 0},
        {nullptr, "127.0.0.1:3129", "https://service.invalid/", 0},
        {"http://127.0.0.1:3128", "127.0.0.1:3129", "https://service.invalid/", 0},
        {"127.0.0.1:3128", nullptr, "http://service.invalid/", 0},
        {"http://127.0.0.1:3128", "http://127.0.0.1:3129", "https://service.invalid/", 3129},
    };
    testsupport::ScopedEnvironment environment;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) {
        environment.Unset(name);
    }
    QtProxyResolver resolver;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.httpProxy ? c.httpProxy : "-") + " " + (c.httpsProxy ? c.httpsProxy : "-") + " " +
                     c.url);
        // Both variables are set or removed in every case, so nothing carries over from the case
        // before.
        c.httpProxy ? environment.Set("http_proxy", c.httpProxy) : environment.Unset("http_proxy");
        c.httpsProxy ? environment.Set("https_proxy", c.httpsProxy) : environment.Unset("https_proxy");
        Proxy proxy;
        // A proxy counts as filled exactly when the case expects a nonzero port.
        EXPECT_EQ(resolver.systemProxyForUrl(c.url, proxy, false), c.port != 0);
        EXPECT_EQ(proxy.port_, c.port);
    }
}

}  // namespace
