#include "service/CurlHttpClient.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "base/AsciiText.h"
#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/RandomUtils.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "service/ProxyResolver.h"
#include "service/TrustStore.h"

namespace {

std::atomic<long> gLowSpeedTimeSeconds{120};
std::atomic<long> gConnectTimeoutSeconds{20};
std::atomic<int64_t> gExchangeTimeoutMs{180000};
std::atomic<int> gNetworkWaitMs{1000};
// A request was answered 401 since the last sign-in: the next ones wait for the sign-in again,
// and only the first of them is a warning.
std::atomic<bool> gSignInAsked{false};

// Reads a decimal number at the start of the text (after blanks), saturating at INT_MAX; 0 when
// there is none.
int ReadDecimalSaturating(const std::string& text) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) {
        return 0;
    }
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT_MAX);
    }
    return any ? static_cast<int>(value) : 0;
}

// One of libcurl's average speeds in bytes per second; false when it cannot be read.
bool ReadSpeed(CURL* handle, CURLINFO info, double& speed) {
    curl_off_t value = 0;
    const bool ok = curl_easy_getinfo(handle, info, &value) == CURLE_OK;
    speed = ok ? static_cast<double>(value) : 0.0;
    return ok;
}

int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// The origins (scheme, host and port) whose connection is lost: each spell is told once as it
// begins and once as it ends, whichever client meets it. Never freed, so that a client on a thread
// that ends after the statics are gone still finds it.
std::mutex& LostOriginsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::set<std::string>& LostOrigins() {
    static auto* origins = new std::set<std::string>;
    return *origins;
}

// "https://host:port" of a URL: up to the path, query or fragment after the authority.
std::string OriginOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url.substr(0, url.find_first_of("/?#"));
    }
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

// What the clients of one thread share: open connections, TLS sessions and name lookups. The next
// request to a host goes over the connection an earlier one left open, and a new connection
// resumes the TLS session.
//
// libcurl does not support a connection cache shared by transfers that run at the same time on
// different threads, and curl_easy_cleanup may close connections its handle used. So a share is
// used by one thread only, the one that made it, for as long as that thread runs:
// - a transfer runs in the calling thread's share: performOnce moves a client that was set up on
//   another thread into it first;
// - a handle leaves its share before it is cleaned up, on whatever thread the client ends.
//   Leaving is libcurl's own way to stop using a share (CURLOPT_SHARE set to null): it takes only
//   the share's CURL_LOCK_DATA_SHARE lock, for the share's count of its handles, and a handle in
//   no share reaches nothing of it when it is cleaned up. That lock is why the share has lock
//   functions at all.
// The share goes when its thread has ended and no client holds it any more, which closes the
// connections it still holds; no handle is in it by then. Any other lock taken on another thread
// while the owner runs (the connection cache, TLS sessions, name lookups) breaks this: it is
// counted (ShareUsesFromOtherThreads) and logged as an assertion failure.
struct CurlThreadShare {
    CurlThreadShare() : handle(curl_share_init()), owner(std::this_thread::get_id()) {
        if (handle != nullptr) {
            curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Lock);
            curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Unlock);
            curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
            curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    }
    ~CurlThreadShare() {
        if (handle != nullptr) {
            curl_share_cleanup(handle);
        }
    }
    CurlThreadShare(const CurlThreadShare&) = delete;
    CurlThreadShare& operator=(const CurlThreadShare&) = delete;

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        auto* share = static_cast<CurlThreadShare*>(user);
        if (data != CURL_LOCK_DATA_SHARE && share->ownerRuns.load(std::memory_order_acquire) &&
            std::this_thread::get_id() != share->owner) {
            usesFromOtherThreads.fetch_add(1);
            TRACE_ASSERT(std::this_thread::get_id() == share->owner);
        }
        share->mutexes[Index(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlThreadShare*>(user)->mutexes[Index(data)].unlock();
    }
    static size_t Index(curl_lock_data data) {
        const auto index = static_cast<size_t>(data);
        return index < kKinds ? index : 0;
    }

    static constexpr size_t kKinds = CURL_LOCK_DATA_LAST;
    static inline std::atomic<uint64_t> usesFromOtherThreads{0};
    CURLSH* handle;
    const std::thread::id owner;
    std::atomic<bool> ownerRuns{true};  // false once the owner has ended
    std::array<std::mutex, kKinds> mutexes;
};

namespace {

// The calling thread's share, made on its first request; the thread's end lets it go.
const std::shared_ptr<CurlThreadShare>& ThreadShare() {
    struct Holder {
        ~Holder() { share->ownerRuns.store(false, std::memory_order_release); }
        std::shared_ptr<CurlThreadShare> share = std::make_shared<CurlThreadShare>();
    };
    thread_local const Holder holder;
    return holder.share;
}

}  // namespace

// The plain callbacks libcurl calls; the user pointer is the client.
struct CurlCallbacks {
    static size_t Write(char* data, size_t size, size_t count, void* user) {
        auto* client = static_cast<CurlHttpClient*>(user);
        if (client == nullptr || MustStop(client) || !client->acceptReplyBytes(size * count)) {
            return 0;
        }
        const size_t taken = client->appendResponse(data, size, count);
        if (taken != size * count) {
            client->replyRefused_ = true;
        }
        return taken;
    }

    static size_t Header(char* data, size_t size, size_t count, void* user) {
        auto* client = static_cast<CurlHttpClient*>(user);
        if (client == nullptr || MustStop(client)) {
            return 0;
        }
        client->storeResponseHeader(data, size * count);
        return size * count;
    }

    static size_t Read(char* buffer, size_t size, size_t count, void* user) {
        auto* client = static_cast<CurlHttpClient*>(user);
        if (client == nullptr || MustStop(client)) {
            return CURL_READFUNC_ABORT;
        }
        const size_t placed = client->readFromStream(buffer, size, count);
        if (placed == CURL_READFUNC_ABORT) {
            client->bodyStopped_ = true;
        }
        return placed;
    }

    // libcurl rewinds the body when it sends a request again, as on a kept-open connection that
    // the server had closed.
    static int Seek(void* user, curl_off_t offset, int origin) {
        auto* client = static_cast<CurlHttpClient*>(user);
        if (client == nullptr || origin != SEEK_SET || offset < 0) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        return client->seekStream(static_cast<int64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
    }

    static int Progress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                        curl_off_t uploaded) {
        auto* client = static_cast<CurlHttpClient*>(user);
        if (client == nullptr || MustStop(client)) {
            return 1;
        }
        return client->onProgress(static_cast<double>(downloadTotal), static_cast<double>(downloaded),
                                  static_cast<double>(uploadTotal), static_cast<double>(uploaded));
    }

    static CURLcode SslContext(CURL*, void* sslContext, void* user) {
        auto* client = static_cast<CurlHttpClient*>(user);
        if (client == nullptr || client->abortRequested()) {
            return CURLE_SSL_CACERT;
        }
        return client->addSslRootCertificates(sslContext);
    }

    // Only libcurl's own informational text: headers and bodies (cookies, tokens) stay out.
    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void*) {
        if (type == CURLINFO_TEXT) {
            while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r')) {
                --size;
            }
            ZYN_TRACE(TRACE_DEBUG, "*** %.*s ***", static_cast<int>(size), data);
        }
        return 0;
    }

    static bool MustStop(CurlHttpClient* client) {
        return client->abortRequested() || client->attemptExpired() || client->isPaused() || client->isStale();
    }
};

// Sets an option; a failure logs the call as an assertion and the request goes on.
#define CURL_SETOPT_CHECKED(option, value)                                                              \
    do {                                                                                                \
        if (curl_easy_setopt(curl_handle_, option, value) != CURLE_OK) {                                \
            TRACE_ASSERT_FAILED("curl_easy_setopt(curl_handle_, " #option ", " #value ") == CURLE_OK"); \
        }                                                                                               \
    } while (0)

HeaderList::~HeaderList() { curl_slist_free_all(_list); }

void HeaderList::Append(const std::string& line) {
    curl_slist* extended = curl_slist_append(_list, line.c_str());
    if (extended == nullptr) {
        TRACE_ASSERT(extended != nullptr);
        return;
    }
    _list = extended;
}

CurlHttpClient::CurlHttpClient() : curl_handle_(curl_easy_init()), creationTime_(static_cast<int64_t>(time(nullptr))) {
    errorBuffer_[0] = '\0';
    TRACE_ASSERT(curl_handle_ != nullptr);
}

CurlHttpClient::~CurlHttpClient() {
    if (multi_ != nullptr) {
        // The easy handle left it at the end of its last transfer.
        curl_multi_cleanup(multi_);
    }
    if (curl_handle_ != nullptr) {
        // This may be another thread than the share's: the handle leaves the share first, so that
        // its cleanup reaches nothing of it (see CurlThreadShare). Both happen before share_ lets
        // the share go.
        if (share_) {
            curl_easy_setopt(curl_handle_, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
        }
        curl_easy_cleanup(curl_handle_);
    }
}

void CurlHttpClient::useThreadShare(bool setAgain) {
    const std::shared_ptr<CurlThreadShare>& share = ThreadShare();
    if (share_ == share && !setAgain) {
        return;
    }
    // Joining a share leaves the one the handle had, which share_ keeps alive until then.
    CURL_SETOPT_CHECKED(CURLOPT_SHARE, share->handle);
    share_ = share;
}

uint64_t CurlHttpClient::ShareUsesFromOtherThreads() { return CurlThreadShare::usesFromOtherThreads.load(); }

size_t CurlHttpClient::readFromStream(char*, size_t, size_t) { return 0; }

bool CurlHttpClient::seekStream(int64_t) { return false; }

CURLcode CurlHttpClient::addSslRootCertificates(void* sslContext) {
    std::string caFile;
    if (TheConfig != nullptr) {
        caFile = TheConfig->_configXml.ServerConfig.TrustedCaFile.c_str();
    }
    X509_STORE* store = TrustStore::Acquire(caFile);
    if (store == nullptr) {
        return CURLE_SSL_CACERT;
    }
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    return CURLE_OK;
}

bool CurlHttpClient::isStale() { return false; }

bool CurlHttpClient::isPaused() { return false; }

void CurlHttpClient::addAuthorizationHeader() { TRACE_ASSERT(false); }

int CurlHttpClient::onProgress(double, double, double, double) { return 0; }

void CurlHttpClient::addHeader(const char* name, const char* value) {
    requestHeaders_[name] = value != nullptr ? value : "";
}

const char* CurlHttpClient::UserAgent() {
    static const std::string agent = [] {
        int parts[4] = {0, 0, 0, 0};
        std::sscanf(ConfigManager::VersionText(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
        char text[96];
        std::snprintf(text, sizeof text, "Tunepost (%d, %d, %d, %d - Windows)", parts[0], parts[1], parts[2], parts[3]);
        return std::string(text);
    }();
    return agent.c_str();
}

void CurlHttpClient::addCommonOptions(const std::string& url) {
    url_ = url;
    CURL_SETOPT_CHECKED(CURLOPT_URL, url.c_str());
    // Only https, whatever URL a server hands back; redirects are not followed, and would be held
    // to https as well. The connectivity test widens this to plain http for its own request.
    CURL_SETOPT_CHECKED(CURLOPT_PROTOCOLS_STR, kServiceProtocols);
    CURL_SETOPT_CHECKED(CURLOPT_REDIR_PROTOCOLS_STR, kServiceProtocols);
    CURL_SETOPT_CHECKED(CURLOPT_WRITEFUNCTION, &CurlCallbacks::Write);
    CURL_SETOPT_CHECKED(CURLOPT_WRITEDATA, this);
    CURL_SETOPT_CHECKED(CURLOPT_HEADERFUNCTION, &CurlCallbacks::Header);
    CURL_SETOPT_CHECKED(CURLOPT_HEADERDATA, this);
    CURL_SETOPT_CHECKED(CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds());
    // Connections and TLS sessions are kept for the thread's next request to the same host.
    useThreadShare(true);  // set again in full, as after a reset of the handle
    CURL_SETOPT_CHECKED(CURLOPT_ERRORBUFFER, errorBuffer_);
    CURL_SETOPT_CHECKED(CURLOPT_USERAGENT, UserAgent());
    // HTTP/1.1 keeps header names as the server spelt them.
    CURL_SETOPT_CHECKED(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    CURL_SETOPT_CHECKED(CURLOPT_NOSIGNAL, 1L);
    // A peer that stops sending ends the transfer. The progress callback asks about aborts, pauses
    // and network changes while the transfer moves, and runTransfer while it waits.
    CURL_SETOPT_CHECKED(CURLOPT_LOW_SPEED_LIMIT, 1L);
    CURL_SETOPT_CHECKED(CURLOPT_LOW_SPEED_TIME, LowSpeedTimeSeconds());
    CURL_SETOPT_CHECKED(CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::Progress);
    CURL_SETOPT_CHECKED(CURLOPT_XFERINFODATA, this);
    CURL_SETOPT_CHECKED(CURLOPT_NOPROGRESS, 0L);
    if (TheConfig != nullptr && TheConfig->_configXml.ServerConfig.DebugCurl) {
        CURL_SETOPT_CHECKED(CURLOPT_DEBUGFUNCTION, &CurlCallbacks::Debug);
        CURL_SETOPT_CHECKED(CURLOPT_DEBUGDATA, this);
        CURL_SETOPT_CHECKED(CURLOPT_VERBOSE, 1L);
    }
    addProxyOptions(url);
}

bool CurlHttpClient::MapProxy(const Proxy& proxy, CurlProxyOptions& options) {
    options = CurlProxyOptions();
    switch (proxy.type_) {
        case Proxy::kHttp:
            options.type = CURLPROXY_HTTP;
            break;
        case Proxy::kHttpTunnel:
            options.type = CURLPROXY_HTTP;
            options.tunnel = true;
            break;
        case Proxy::kSocks5:
            options.type = CURLPROXY_SOCKS5_HOSTNAME;
            break;
        default:
            return false;
    }
    options.host = proxy.host_;
    options.port = proxy.port_;
    if (!proxy.user_.empty()) {
        options.user = proxy.user_;
    }
    if (!proxy.password_.empty()) {
        options.password = proxy.password_;
    }
    return true;
}

bool CurlHttpClient::addProxyOptions(const std::string& url) {
    // No proxy, not even one from the environment, unless the resolver names one.
    CURL_SETOPT_CHECKED(CURLOPT_PROXY, "");
    const std::shared_ptr<ProxyResolver> resolver = ProxyResolver::Installed();
    Proxy proxy;
    if (!resolver || !resolver->systemProxyForUrl(url, proxy, logProxyDetails_)) {
        return true;
    }
    CurlProxyOptions options;
    if (!MapProxy(proxy, options)) {
        if (logProxyDetails_) {
            ZYN_TRACE(TRACE_INFO, "%s: Unsupported proxy type=%d", "CurlHttpClient::addProxyOptions", proxy.type_);
        }
        return false;
    }
    CURL_SETOPT_CHECKED(CURLOPT_PROXY, options.host.c_str());
    CURL_SETOPT_CHECKED(CURLOPT_PROXYTYPE, options.type);
    CURL_SETOPT_CHECKED(CURLOPT_HTTPPROXYTUNNEL, options.tunnel ? 1L : 0L);
    CURL_SETOPT_CHECKED(CURLOPT_PROXYPORT, options.port);
    CURL_SETOPT_CHECKED(CURLOPT_PROXYUSERNAME, options.user ? options.user->c_str() : nullptr);
    CURL_SETOPT_CHECKED(CURLOPT_PROXYPASSWORD, options.password ? options.password->c_str() : nullptr);
    return true;
}

void CurlHttpClient::addPostOptions(const char* body, int length) {
    CURL_SETOPT_CHECKED(CURLOPT_POSTFIELDS, body);
    CURL_SETOPT_CHECKED(CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
}

void CurlHttpClient::addUploadOptions(int64_t fileSize, long transferTimeoutSeconds, int64_t maxUploadBytesPerSecond) {
    ZYN_TRACE(TRACE_DEBUG, "%s: file_size=%lld transfer_timeout=%lds max_upload_speed=%lld",
              "CurlHttpClient::addUploadOptions", static_cast<long long>(fileSize), transferTimeoutSeconds,
              static_cast<long long>(maxUploadBytesPerSecond));
    CURL_SETOPT_CHECKED(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fileSize));
    CURL_SETOPT_CHECKED(CURLOPT_UPLOAD, 1L);
    // Fewer, larger reads from the stream: less work per byte on a fast link.
    addSendSpeedCap(maxUploadBytesPerSecond, kUploadBufferBytes);
    CURL_SETOPT_CHECKED(CURLOPT_READFUNCTION, &CurlCallbacks::Read);
    CURL_SETOPT_CHECKED(CURLOPT_READDATA, this);
    CURL_SETOPT_CHECKED(CURLOPT_SEEKFUNCTION, &CurlCallbacks::Seek);
    CURL_SETOPT_CHECKED(CURLOPT_SEEKDATA, this);
    CURL_SETOPT_CHECKED(CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::Progress);
    CURL_SETOPT_CHECKED(CURLOPT_XFERINFODATA, this);
    CURL_SETOPT_CHECKED(CURLOPT_NOPROGRESS, 0L);
    // No time-out given (a size unknown in advance): the size, or a generous bound, at the floor rate.
    // Neither may be shorter than the body takes at the cap: every attempt would time out.
    const int64_t timeoutMs =
        transferTimeoutSeconds > 0 ? int64_t{transferTimeoutSeconds} * 1000 : TransferTimeoutMsFor(fileSize);
    setTransferTimeoutMs(std::max(timeoutMs, CappedTransferMsFor(fileSize, maxUploadBytesPerSecond)));
}

void CurlHttpClient::addSendSpeedCap(int64_t maxBytesPerSecond, long uncappedBufferBytes) {
    const int64_t cap = std::max<int64_t>(maxBytesPerSecond, 0);
    CURL_SETOPT_CHECKED(CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(cap));
    CURL_SETOPT_CHECKED(CURLOPT_UPLOAD_BUFFERSIZE, cap > 0 ? UploadBufferBytesFor(cap) : uncappedBufferBytes);
}

long CurlHttpClient::UploadBufferBytesFor(int64_t maxBytesPerSecond) {
    if (maxBytesPerSecond <= 0) {
        return kUploadBufferBytes;
    }
    return static_cast<long>(
        std::clamp<int64_t>(maxBytesPerSecond / 4, kSmallestUploadBufferBytes, kUploadBufferBytes));
}

void CurlHttpClient::addDownloadOptions(int64_t maxDownloadBytesPerSecond, long transferTimeoutSeconds) {
    CURL_SETOPT_CHECKED(CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::Progress);
    CURL_SETOPT_CHECKED(CURLOPT_XFERINFODATA, this);
    CURL_SETOPT_CHECKED(CURLOPT_NOPROGRESS, 0L);
    const int64_t cap = std::max<int64_t>(maxDownloadBytesPerSecond, 0);
    CURL_SETOPT_CHECKED(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(cap));
    int64_t timeoutMs =
        transferTimeoutSeconds > 0 ? int64_t{transferTimeoutSeconds} * 1000 : TransferTimeoutMsFor(replyLimit_);
    // A time-out shorter than the reply takes at the cap (a cap lowered since the speed the caller
    // went by was measured) would end every attempt: such a reply is given an exchange's time and
    // the reply at the cap. One that fits keeps the caller's time-out.
    const int64_t cappedMs = CappedTransferMsFor(replyLimit_, cap);
    if (cap > 0 && timeoutMs < cappedMs - ExchangeTimeoutMs()) {
        timeoutMs = cappedMs;
    }
    setTransferTimeoutMs(timeoutMs);
}

int64_t CurlHttpClient::CapBytesPerSecond(unsigned int kbps) {
    // A cap beyond any link is no cap: libcurl then paces nothing at all.
    if (kbps == 0 || kbps >= kUncappedKbps) {
        return 0;
    }
    return static_cast<int64_t>(std::max(kbps / 8, 1u)) * 1024;
}

void CurlHttpClient::addSslOptions() {
    CURL_SETOPT_CHECKED(CURLOPT_SSL_VERIFYHOST, 2L);
    CURL_SETOPT_CHECKED(CURLOPT_SSL_VERIFYPEER, 1L);
    CURL_SETOPT_CHECKED(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // libcurl reads no CA bundle of its own: the SSL-context callback gives every connection the
    // process's one trust store (the system's bundle and the trusted CA file, parsed once).
    CURL_SETOPT_CHECKED(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    CURL_SETOPT_CHECKED(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    CURL_SETOPT_CHECKED(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    CURL_SETOPT_CHECKED(CURLOPT_SSL_CTX_FUNCTION, &CurlCallbacks::SslContext);
    CURL_SETOPT_CHECKED(CURLOPT_SSL_CTX_DATA, this);
}

void CurlHttpClient::storeResponseHeader(const char* line, size_t length) {
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (colon == nullptr) {
        return;
    }
    std::string name(line, colon);
    const char* value = colon + 1;
    const char* end = line + length;
    while (value < end && (*value == ' ' || *value == '\t')) {
        ++value;
    }
    while (end > value && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t')) {
        --end;
    }
    responseHeaders_[name] = std::string(value, end);
}

std::unique_ptr<HeaderList> CurlHttpClient::buildHeaderList() {
    auto list = std::make_unique<HeaderList>();
    for (const auto& [name, value] : requestHeaders_) {
        // "Name:" with nothing after it makes libcurl drop the header, where "Name: " would not.
        list->Append(value.empty() ? name + ":" : name + ": " + value);
    }
    return list;
}

void CurlHttpClient::registerHeaderList() {
    std::unique_ptr<HeaderList> list = buildHeaderList();
    CURL_SETOPT_CHECKED(CURLOPT_HTTPHEADER, list->get());
    headerList_ = std::move(list);  // the previous list goes after libcurl was given the new one
}

void CurlHttpClient::setCommunicationProblems(bool value) {
    if (TheConfig == nullptr || !TheConfig->_prefs) {
        return;
    }
    if (TheConfig->GetCommunicationProblems() != value) {
        TheConfig->SetCommunicationProblems(value);
    }
}

int64_t CurlHttpClient::now() const {
    if (clock_) {
        return clock_();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CurlHttpClient::abortRequested() {
    if (deadlineMs_ && now() >= *deadlineMs_) {
        return true;
    }
    return isAborted();
}

bool CurlHttpClient::attemptExpired() {
    if (attemptDeadlineMs_ && now() >= *attemptDeadlineMs_) {
        attemptTimedOut_ = true;
    }
    return attemptTimedOut_;
}

bool CurlHttpClient::acceptReplyBytes(size_t count) {
    if (replyLimit_ > 0 && replyBytes_ + static_cast<int64_t>(count) > replyLimit_) {
        if (!replyTooLarge_) {
            ZYN_TRACE(TRACE_ERROR, "The reply from %s exceeds %lld bytes; the transfer is aborted",
                      LoggableUrl(url_).c_str(), static_cast<long long>(replyLimit_));
        }
        replyTooLarge_ = true;
        return false;
    }
    replyBytes_ += static_cast<int64_t>(count);
    return true;
}

std::string CurlHttpClient::errorDescription(CURLcode code) const {
    if (errorBuffer_[0] != '\0') {
        std::string text(errorBuffer_, strnlen(errorBuffer_, sizeof errorBuffer_));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }
    return curl_easy_strerror(code);
}

bool CurlHttpClient::handshakeEndedByPeer() const {
    // TLS's words for a connection the peer ended, in order, in the middle of the handshake (a
    // service stopped or killed then): no TLS reason, no errno.
    const std::string_view text(errorBuffer_, strnlen(errorBuffer_, sizeof errorBuffer_));
    return text.find("SSL_ERROR_SYSCALL") != std::string_view::npos ||
           text.find("unexpected eof while reading") != std::string_view::npos;
}

bool CurlHttpClient::errorTextNames(long osErrno) const {
    char buffer[256];
    // The GNU form, as libcurl uses it: the text, in buffer or not.
    const char* text = strerror_r(static_cast<int>(osErrno), buffer, sizeof buffer);
    return text != nullptr && text[0] != '\0' &&
           std::string_view(errorBuffer_, strnlen(errorBuffer_, sizeof errorBuffer_)).find(text) !=
               std::string_view::npos;
}

CURLcode CurlHttpClient::performOnce(const std::string& url) {
    const int64_t timeoutMs = transferTimeoutMs_ < 0 ? ExchangeTimeoutMs() : transferTimeoutMs_;
    attemptDeadlineMs_.reset();
    attemptTimedOut_ = false;
    connectionLost_ = false;
    connectionLoss_.reset();
    bodyStopped_ = false;
    replyBytes_ = 0;
    replyTooLarge_ = false;
    replyRefused_ = false;
    errorBuffer_[0] = '\0';
    if (timeoutMs > 0) {
        attemptDeadlineMs_ = now() + timeoutMs;
    }
    // libcurl's own clock as well, for the phases in which no callback runs.
    CURL_SETOPT_CHECKED(CURLOPT_TIMEOUT_MS,
                        static_cast<long>(std::min<int64_t>(std::max<int64_t>(timeoutMs, 0), LONG_MAX)));
    CURL_SETOPT_CHECKED(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::max<int64_t>(replyLimit_, 0)));
    // A client set up on another thread sends with this thread's connections.
    useThreadShare(false);
    ZYN_TRACE(TRACE_DEBUG, "Request to %s", url.c_str());
    // Answers the origin gives other requests while this one runs count as its coming back, should
    // this attempt lose its connection: a long transfer may break while others already get through.
    const ConnectionLoss lossMark = ConnectionWakes::LossOf(OriginOf(LoggableUrl(url)));
    CURLcode result = runTransfer();
    if (result == CURLE_SSL_CONNECT_ERROR) {
        // libcurl keeps the OS's errno of an earlier transfer on the handle until another error
        // replaces it: only an errno that this transfer's error text names is this transfer's.
        long osErrno = 0;
        const bool known = curl_easy_getinfo(curl_handle_, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK;
        if ((known && IsHandshakeCutOff(result, osErrno) && errorTextNames(osErrno)) ||
            ((!known || osErrno == 0 || !errorTextNames(osErrno)) && handshakeEndedByPeer())) {
            // The connection was lost in the handshake, not refused for a TLS reason: a passing
            // fault of the network, as a loss after it would be.
            ZYN_TRACE(TRACE_INFO, "The connection to %s was cut in the TLS handshake (%s); taken as a lost connection",
                      LoggableUrl(url).c_str(), errorDescription(result).c_str());
            result = CURLE_RECV_ERROR;
        }
    }
    if (result == CURLE_FILESIZE_EXCEEDED && !replyTooLarge_) {
        // libcurl saw a Content-Length over the bound before any body arrived.
        ZYN_TRACE(TRACE_ERROR, "The reply from %s exceeds %lld bytes; the transfer is aborted",
                  LoggableUrl(url).c_str(), static_cast<long long>(replyLimit_));
    }
    if (result != CURLE_OK && replyTooLarge_) {
        result = CURLE_FILESIZE_EXCEEDED;
    } else if (result != CURLE_OK && attemptTimedOut_) {
        result = CURLE_OPERATION_TIMEDOUT;
    }
    attemptDeadlineMs_.reset();
    const CURLcode seen = result;
    failureTold_ = false;
    // A stop (its owner's: a quit, a stop of the transfers) or the caller's deadline ends the call
    // as 42 whichever callback saw it first: one seen by the TLS handshake ends in its context's
    // refusal (60), which callers would take for the service's certificate failing, and so for the
    // upload or download failing.
    const bool stopped = result != CURLE_OK && isAborted();
    const bool deadlineEnded = result != CURLE_OK && !stopped && deadlinePassed();
    if (stopped || deadlineEnded) {
        result = CURLE_ABORTED_BY_CALLBACK;
    }
    if (stopped) {
        // An expected end, not a fault: what stopped says so; the call's end is for debugging.
        ZYN_TRACE(TRACE_DEBUG, "Call to %s was cut short by a stop (a quit, or a cancel; result %d: %s)",
                  LoggableUrl(url).c_str(), static_cast<int>(seen), errorDescription(seen).c_str());
    } else if (deadlineEnded || result == CURLE_OPERATION_TIMEDOUT) {
        // The attempt's time-out, or the caller's deadline, which is the time-out of the whole
        // call. A service that does not answer in time is, for callers that try again (its client's
        // retries, or the caller later), one that cannot be reached: the same spell as a lost
        // connection. Nothing tries a one-off check again: said once, here.
        const std::string cause = seen == CURLE_OPERATION_TIMEDOUT ? timeoutCause(timeoutMs) : deadlineCause();
        if (triedAgain_) {
            connectionLost_ = true;
            connectionLoss_ = lossMark;
            if (seen == CURLE_OPERATION_TIMEDOUT) {
                noteConnectionLost(url, seen, timeoutMs);
            } else {
                noteConnectionLost(url, cause,
                                   "Call to " + LoggableUrl(url) + " reached its deadline (result " +
                                       std::to_string(static_cast<int>(seen)) + ": " + errorDescription(seen) + ")");
            }
        } else {
            failureTold_ = true;
            ZYN_TRACE(TRACE_ERROR, "Call to %s timed out: %s", LoggableUrl(url).c_str(), cause.c_str());
        }
    } else if (result != CURLE_OK && IsConnectionLoss(result)) {
        if (triedAgain_) {
            // The network's or the service's passing state, which the callers wait out: told once
            // for the spell, every attempt at DEBUG.
            connectionLoss_ = lossMark;
            connectionLost_ = true;
            noteConnectionLost(url, seen, timeoutMs);
        } else {
            // Nothing tries it again (a one-off check): no spell, one line with the cause.
            failureTold_ = true;
            ZYN_TRACE(TRACE_ERROR, "Call to %s failed: %s", LoggableUrl(url).c_str(),
                      connectionLossCause(seen, timeoutMs).c_str());
            ZYN_TRACE(TRACE_DEBUG, "Call to %s failed with result %d: %s", LoggableUrl(url).c_str(),
                      static_cast<int>(seen), errorDescription(seen).c_str());
        }
    } else if (result == CURLE_ABORTED_BY_CALLBACK && bodyStopped_) {
        // The client's own body stopped the call (its source failed): the client says why.
        ZYN_TRACE(TRACE_DEBUG, "Call to %s ended: its body could not be read to its end (result %d: %s)",
                  LoggableUrl(url).c_str(), static_cast<int>(seen), errorDescription(seen).c_str());
    } else if (result == CURLE_WRITE_ERROR && replyRefused_) {
        // The client could not keep the reply (its file cannot be written, a full disk): it says
        // why, and what follows, itself.
        ZYN_TRACE(TRACE_WARNING, "Call to %s ended: the reply could not be kept (result %d: %s)",
                  LoggableUrl(url).c_str(), static_cast<int>(seen), errorDescription(seen).c_str());
    } else if (result != CURLE_OK) {
        ZYN_TRACE(TRACE_ERROR, "Call to %s failed with result %d: %s", LoggableUrl(url).c_str(), static_cast<int>(seen),
                  errorDescription(seen).c_str());
    }
    if (result == CURLE_OK) {
        noteConnectionWorks(url);
    }
    return result;
}

bool CurlHttpClient::stalled() const {
    // The attempt's time-out, on this client's clock or on libcurl's, and the connect time-out
    // say so in libcurl's text; the low-speed limit says "Operation too slow".
    return !attemptTimedOut_ && std::string_view(errorBuffer_).rfind("Operation too slow", 0) == 0;
}

bool CurlHttpClient::connectTimedOut() const {
    // The name, the connection or the TLS handshake did not come within the connect time-out.
    const std::string_view text(errorBuffer_);
    return !attemptTimedOut_ &&
           (text.rfind("Connection timed out", 0) == 0 || text.rfind("Resolving timed out", 0) == 0 ||
            text.rfind("SSL connection timeout", 0) == 0);
}

std::string CurlHttpClient::timeoutCause(int64_t timeoutMs) const {
    if (stalled()) {
        return "nothing came or went for " + StringUtils::CountOf(LowSpeedTimeSeconds(), "second", "seconds");
    }
    if (connectTimedOut()) {
        return "no connection within " + StringUtils::CountOf(ConnectTimeoutSeconds(), "second", "seconds");
    }
    return "no answer within " + std::to_string(timeoutMs) + " ms";
}

std::string CurlHttpClient::connectionLossCause(CURLcode code, int64_t timeoutMs) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return timeoutCause(timeoutMs);
    }
    long osErrno = 0;
    // A failed connect or a broken connection sets the OS's error of this transfer.
    if ((code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR) &&
        curl_easy_getinfo(curl_handle_, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
        return strerror(static_cast<int>(osErrno));
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "its name cannot be found";
        case CURLE_COULDNT_CONNECT:
            return "no connection could be made";
        case CURLE_GOT_NOTHING:
            return "the connection was closed without an answer";
        case CURLE_PARTIAL_FILE:
            return "the connection was closed in the middle of the answer";
        default:
            return "the connection was broken";
    }
}

bool CurlHttpClient::deadlinePassed() const { return deadlineMs_ && now() >= *deadlineMs_; }

std::string CurlHttpClient::deadlineCause() const {
    return "no answer within the " + std::to_string(std::max<int64_t>(deadlineSpanMs_, 0)) +
           " ms the request was given";
}

void CurlHttpClient::noteConnectionLost(const std::string& url, CURLcode code, int64_t timeoutMs) {
    const std::string call = "Call to " + LoggableUrl(url);
    const std::string result = std::to_string(static_cast<int>(code)) + ": " + errorDescription(code);
    noteConnectionLost(url, connectionLossCause(code, timeoutMs),
                       code == CURLE_OPERATION_TIMEDOUT && !stalled() && !connectTimedOut()
                           ? call + " timed out after " + std::to_string(timeoutMs) + " ms (result " + result + ")"
                           : call + " failed with result " + result);
}

void CurlHttpClient::noteConnectionLost(const std::string& url, const std::string& cause, const std::string& attempt) {
    const std::string origin = OriginOf(LoggableUrl(url));
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(LostOriginsMutex());
        first = LostOrigins().insert(origin).second;
    }
    if (first) {
        ZYN_TRACE(TRACE_WARNING, "The connection to %s is lost (%s); its requests are tried again until it answers",
                  origin.c_str(), cause.c_str());
    }
    ZYN_TRACE(TRACE_DEBUG, "%s", attempt.c_str());
}

void CurlHttpClient::noteConnectionWorks(const std::string& url) {
    const std::string origin = OriginOf(LoggableUrl(url));
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(LostOriginsMutex());
        ended = LostOrigins().erase(origin) > 0;
    }
    if (ended) {
        ZYN_TRACE(TRACE_INFO, "The connection to %s works again", origin.c_str());
    }
    // Every answer: the requests that wait out a lost connection to the origin go on now.
    ConnectionWakes::NoteAnswer(origin);
}

bool CurlHttpClient::IsConnectionLoss(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return true;
        default:
            return false;
    }
}

void CurlHttpClient::NoteSignedIn() {
    gSignInAsked = false;
    // The requests refused for their sign-in go again with the new token.
    ConnectionWakes::NoteSignedIn();
}

void CurlHttpClient::awaitSignIn(const ConnectionLoss& signIn) {
    connectionLoss_ = signIn;
}

void CurlHttpClient::ForgetLostConnections() {
    std::lock_guard<std::mutex> lock(LostOriginsMutex());
    LostOrigins().clear();
}

CURLcode CurlHttpClient::runTransfer() {
    if (multi_ == nullptr) {
        multi_ = curl_multi_init();
    }
    if (multi_ == nullptr || curl_multi_add_handle(multi_, curl_handle_) != CURLM_OK) {
        TRACE_ASSERT_FAILED("the transfer's multi handle takes the easy handle");
        return CURLE_OUT_OF_MEMORY;
    }
    // While something happens on the connection, libcurl's callbacks ask the checks. In a TLS
    // handshake, or while the server thinks, nothing may happen for a long time, and libcurl's own
    // timers may be a second away: the owner's stop wakes the wait at once, and a wait that ends
    // without news from the connection asks the checks here.
    std::atomic<bool> woken{false};
    std::unique_ptr<Processor::ShutdownWake> wake;
    if (Processor* owner = stopOwner()) {
        wake = owner->WakeOnShutdown([this, &woken] {
            woken = true;
            curl_multi_wakeup(multi_);
        });
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode step = curl_multi_perform(multi_, &running);
        if (step == CURLM_OK && running == 0) {
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl_handle_) {
                    result = message->data.result;
                }
            }
            break;
        }
        int events = 0;
        if (step == CURLM_OK) {
            step = curl_multi_poll(multi_, nullptr, 0, NetworkWaitMs(), &events);
        }
        if (step != CURLM_OK) {
            ZYN_TRACE(TRACE_ERROR, "The transfer to %s cannot go on: %s", LoggableUrl(url_).c_str(),
                      curl_multi_strerror(step));
            result = step == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
            break;
        }
        if ((events == 0 || woken.exchange(false)) && CurlCallbacks::MustStop(this)) {
            // As the callbacks would have: the attempt ends aborted.
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // No wake after this, and the handle is free for its next transfer (or its cleanup); a transfer
    // cut short closes its connection.
    wake.reset();
    curl_multi_remove_handle(multi_, curl_handle_);
    return result;
}

void CurlHttpClient::SetNetworkWaitMs(int milliseconds) { gNetworkWaitMs = std::max(milliseconds, 1); }

int CurlHttpClient::NetworkWaitMs() { return gNetworkWaitMs; }

void CurlHttpClient::SetExchangeTimeoutMs(int64_t milliseconds) { gExchangeTimeoutMs = milliseconds; }

int64_t CurlHttpClient::ExchangeTimeoutMs() { return gExchangeTimeoutMs; }

int64_t CurlHttpClient::TransferTimeoutMsFor(int64_t bytes) {
    const int64_t size = bytes > 0 ? bytes : kUnknownTransferBytes;
    return ExchangeTimeoutMs() + size / kFloorBytesPerSecond * 1000;
}

int64_t CurlHttpClient::ExchangeTimeoutMsFor(int64_t requestBytes) {
    return ExchangeTimeoutMs() + std::max<int64_t>(requestBytes, 0) / kFloorBytesPerSecond * 1000;
}

int64_t CurlHttpClient::CappedTransferMsFor(int64_t bytes, int64_t maxBytesPerSecond) {
    if (maxBytesPerSecond <= 0) {
        return 0;
    }
    const int64_t size = bytes > 0 ? bytes : kUnknownTransferBytes;
    return ExchangeTimeoutMs() + size / maxBytesPerSecond * 1000;
}

std::string CurlHttpClient::LoggableUrl(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

bool CurlHttpClient::IsHttpsWithHost(const std::string& url, std::string* scheme) {
    CURLU* handle = curl_url();
    bool ok =
        handle != nullptr && curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    std::string found = "unparsable";
    char* text = nullptr;
    if (ok && curl_url_get(handle, CURLUPART_SCHEME, &text, 0) == CURLUE_OK && text != nullptr) {
        found = text;
        AsciiLowerInPlace(found);
    } else {
        ok = false;
    }
    curl_free(text);
    text = nullptr;
    ok = ok && found == "https" && curl_url_get(handle, CURLUPART_HOST, &text, 0) == CURLUE_OK && text != nullptr &&
         text[0] != '\0';
    curl_free(text);
    curl_url_cleanup(handle);
    // libcurl also takes one or three slashes after the scheme and then reads the first path
    // segment as the host ("https:///upload" goes to the host "upload"): the authority must follow
    // "//" as written.
    const size_t colon = url.find(':');
    ok = ok && colon != std::string::npos && url.compare(colon, 3, "://") == 0 && colon + 3 < url.size() &&
         url[colon + 3] != '/' && url[colon + 3] != '\\';
    if (scheme != nullptr) {
        *scheme = found;
    }
    return ok;
}

void CurlHttpClient::SetLowSpeedTimeSeconds(long seconds) { gLowSpeedTimeSeconds = seconds; }

long CurlHttpClient::LowSpeedTimeSeconds() { return gLowSpeedTimeSeconds; }

void CurlHttpClient::SetConnectTimeoutSeconds(long seconds) { gConnectTimeoutSeconds = seconds; }

long CurlHttpClient::ConnectTimeoutSeconds() { return gConnectTimeoutSeconds; }

bool CurlHttpClient::isRetryableCurlError(CURLcode code) {
    // A lost connection, and a reply that could not be kept, timed out or was cut by a callback.
    return IsConnectionLoss(code) || code == CURLE_WRITE_ERROR || code == CURLE_OPERATION_TIMEDOUT ||
           code == CURLE_ABORTED_BY_CALLBACK;
}

bool CurlHttpClient::IsHandshakeCutOff(CURLcode code, long osErrno) {
    return code == CURLE_SSL_CONNECT_ERROR && (osErrno == ECONNRESET || osErrno == ECONNABORTED || osErrno == EPIPE);
}

int CurlHttpClient::jitteredDelay(int delay) {
    const int half = delay / 2;
    const int jitter = random_ ? random_(-half, half) : RandomUtils::IntInRange(-half, half);
    return ClampToInt(static_cast<int64_t>(delay) + jitter);
}

CURLcode CurlHttpClient::performHttpOperation(const std::string& url, bool retry) {
    int startDelay = 5;
    int ceiling = 7200;
    if (TheConfig != nullptr) {
        startDelay = ClampToInt(TheConfig->_configXml.ServerConfig.ExponentialRetryStartSeconds);
        ceiling = ClampToInt(TheConfig->_configXml.ServerConfig.ExponentialRetryMaxSeconds);
    }
    int delay = startDelay;

    responseHeaders_.clear();
    addAuthorizationHeader();
    registerHeaderList();

    bool wokenEarly = false;  // the last wait after a lost connection ended at an answer
    for (;;) {
        responseCode_ = 404;
        // Sign-ins from here on renew the token this attempt sends: a 401 waits for the next one.
        const ConnectionLoss signIn = ConnectionWakes::LossOf(ConnectionWakes::kSignIn);
        const CURLcode result = performOnce(url);
        int waitSeconds;
        if (result != CURLE_OK) {
            if (result == CURLE_ABORTED_BY_CALLBACK && abortRequested()) {
                // A stop or the deadline: nothing to try again, and nothing learnt of the service.
                return result;
            }
            if (!isRetryableCurlError(result)) {
                // A hard failure (TLS, proxy, bad option) says nothing about the service being
                // reachable, so the flag stays as it was.
                return result;
            }
            if (!retry) {
                return result;
            }
            waitSeconds = jitteredDelay(delay);
        } else {
            long status = 0;
            const CURLcode curl_result = curl_easy_getinfo(curl_handle_, CURLINFO_RESPONSE_CODE, &status);
            TRACE_ASSERT(curl_result == CURLE_OK);
            if (curl_result == CURLE_OK) {
                responseCode_ = status;
            }
            const auto backends = responseHeaders_.find("X-Vantor-Backends");
            if (backends != responseHeaders_.end()) {
                ZYN_TRACE(TRACE_DEBUG, "HTTP response code %ld returned from Vantor Backends %s", responseCode_,
                          backends->second.c_str());
            } else {
                ZYN_TRACE(TRACE_DEBUG, "HTTP response code %ld returned", responseCode_);
            }
            switch (responseCode_) {
                case 200: {
                    double total = 0;
                    double speed = 0;
                    curl_easy_getinfo(curl_handle_, CURLINFO_TOTAL_TIME, &total);
                    ReadSpeed(curl_handle_, CURLINFO_SPEED_UPLOAD_T, speed);
                    if (!(speed > 0)) {
                        ReadSpeed(curl_handle_, CURLINFO_SPEED_DOWNLOAD_T, speed);
                    }
                    ZYN_TRACE(TRACE_INFO,
                              "HTTP Request to %s succeeded in %5.2f seconds at %5.2f Kbps (%5.2f KBytes/sec)",
                              LoggableUrl(url).c_str(), total, speed / 1024 * 8, speed / 1024);
                    setCommunicationProblems(false);
                    return CURLE_OK;
                }
                case 302:
                case 304:
                case 308:
                    setCommunicationProblems(false);
                    return CURLE_OK;
                case 400:
                    ZYN_TRACE(TRACE_ERROR, "Accessing %s using invalid path", LoggableUrl(url).c_str());
                    return CURLE_REMOTE_ACCESS_DENIED;
                case 401:
                    // Nobody has to act on it: the signal below has the program sign in again, and
                    // the request is tried again; a sign-in that is refused says so itself. Said
                    // once until the program has signed in again, whichever requests meet it.
                    ZYN_TRACE(gSignInAsked.exchange(true) ? TRACE_DEBUG : TRACE_WARNING,
                              "Authentication error accessing %s", LoggableUrl(url).c_str());
                    // The wait ends once the program has signed in again (see awaitSignIn).
                    awaitSignIn(signIn);
                    EmitSignal0(TheStatusSignals.authenticationError);
                    waitSeconds = jitteredDelay(delay);
                    break;
                case 403:
                    ZYN_TRACE(TRACE_ERROR, "Accessing %s using invalid account", LoggableUrl(url).c_str());
                    if (signalAuthErrorOn403_) {
                        EmitSignal0(TheStatusSignals.authenticationError);
                    }
                    return CURLE_REMOTE_ACCESS_DENIED;
                case 404:
                    ZYN_TRACE(notFoundIsAnswer_ ? TRACE_DEBUG : TRACE_ERROR,
                              "Servers returned error 404 for URL %s (Bad Request). Don't retry this request.",
                              LoggableUrl(url).c_str());
                    return CURLE_REMOTE_ACCESS_DENIED;
                case 500:
                case 502:
                    waitSeconds = jitteredDelay(delay);
                    break;
                case 503: {
                    const auto retryAfter = responseHeaders_.find("Retry-After");
                    const int serverWait =
                        retryAfter != responseHeaders_.end() ? ReadDecimalSaturating(retryAfter->second) : 0;
                    waitSeconds = serverWait > 0 ? serverWait : delay;
                    break;
                }
                default:
                    waitSeconds = delay;
                    break;
            }
        }

        setCommunicationProblems(true);
        if (!retry) {
            return CURLE_HTTP_RETURNED_ERROR;
        }
        ZYN_TRACE(TRACE_DEBUG, "Retrying call to %s in %s", url.c_str(),
                  StringUtils::CountOf(waitSeconds, "second", "seconds").c_str());
        int slept = waitSeconds;
        if (deadlineMs_) {
            const int64_t leftMs = *deadlineMs_ - now();
            slept = leftMs <= 0 ? 0 : static_cast<int>(std::min<int64_t>(waitSeconds, (leftMs + 999) / 1000));
        }
        if (slept > 0) {
            // One early wake per step of the back-off (ConnectionWakes::AnsweredSince).
            if (connectionLoss_ && lossWaiter_ && !wokenEarly) {
                lossWaiter_(slept, *connectionLoss_);
                wokenEarly = ConnectionWakes::AnsweredSince(*connectionLoss_);
            } else {
                wait(slept);
                wokenEarly = false;
            }
        }
        if (abortRequested()) {
            if (!isAborted()) {
                // The deadline ran out while the call waited to try again. Within a spell of lost
                // connections its WARN has told the cause; otherwise the service's last answer does.
                const long long givenMs = std::max<int64_t>(deadlineSpanMs_, 0);
                if (connectionLost_) {
                    ZYN_TRACE(TRACE_DEBUG,
                              "Call to %s is not tried again: the %lld ms it was given ran out while its connection "
                              "was lost",
                              LoggableUrl(url).c_str(), givenMs);
                } else if (result == CURLE_OK) {
                    failureTold_ = true;
                    ZYN_TRACE(TRACE_WARNING,
                              "Call to %s is not tried again: the %lld ms it was given ran out (the service's last "
                              "answer: status %ld)",
                              LoggableUrl(url).c_str(), givenMs, responseCode_);
                } else {
                    failureTold_ = true;
                    ZYN_TRACE(TRACE_WARNING,
                              "Call to %s is not tried again: the %lld ms it was given ran out (its last attempt: "
                              "%s)",
                              LoggableUrl(url).c_str(), givenMs, errorDescription(result).c_str());
                }
            }
            return CURLE_ABORTED_BY_CALLBACK;
        }
        delay = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(waitSeconds), ceiling));

        responseHeaders_.clear();
        clearResponse();
        addAuthorizationHeader();
        registerHeaderList();
    }
}

double CurlHttpClient::getUploadSpeed() {
    double speed = 0;
    const bool curl_result = ReadSpeed(curl_handle_, CURLINFO_SPEED_UPLOAD_T, speed);
    TRACE_ASSERT(curl_result);
    ZYN_TRACE(TRACE_DEBUG, "Upload_speed=%lfBs", speed);
    return speed;
}

double CurlHttpClient::getDownloadSpeed() {
    double speed = 0;
    const bool curl_result = ReadSpeed(curl_handle_, CURLINFO_SPEED_DOWNLOAD_T, speed);
    TRACE_ASSERT(curl_result);
    ZYN_TRACE(TRACE_DEBUG, "Download_speed=%lfBs", speed);
    return speed;
}

bool CurlHttpClient::OwnerMustShutdown(Processor* owner) { return owner != nullptr && owner->MustShutdown(); }

bool CurlHttpClient::WaitForOwner(Processor* owner, const std::function<void(int)>& waiter, int seconds) {
    if (waiter) {
        waiter(seconds);
        return OwnerMustShutdown(owner);
    }
    if (owner != nullptr) {
        return owner->WaitMustShutdown(seconds);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return false;
}
