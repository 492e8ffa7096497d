// The base of every HTTP client: one libcurl easy handle per object, the options every request
// shares (time-outs, user agent, proxy, TLS, the connections and TLS sessions a thread's clients
// share), the callbacks that stop a transfer
// when the owner shuts down, a pause is in force or the network changed, and the retry loop with
// its status table, back-off and Retry-After wait.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ConnectionWakes.h"
#include "service/Proxy.h"

class Processor;
struct CurlThreadShare;

// Owns a libcurl list of request header lines.
class HeaderList {
public:
    HeaderList() = default;
    virtual ~HeaderList();
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    void Append(const std::string& line);
    curl_slist* get() const { return _list; }

private:
    curl_slist* _list = nullptr;
};

// How a Proxy maps onto libcurl's options; the pure half of addProxyOptions.
struct CurlProxyOptions {
    std::string host;
    long type = CURLPROXY_HTTP;
    bool tunnel = false;
    long port = 0;
    std::optional<std::string> user;      // none when the Proxy has no user
    std::optional<std::string> password;  // none when the Proxy has no password
};

class CurlHttpClient {
public:
    // Clock of the total deadline: monotonic milliseconds.
    using Clock = std::function<int64_t()>;
    // Random whole number from min to max, both included.
    using RandomSource = std::function<int(int min, int max)>;

    CurlHttpClient();
    virtual ~CurlHttpClient();
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    // ---- the slots a client overrides -------------------------------------------------------

    // Takes size x count bytes of response body; returns the bytes taken (fewer aborts).
    virtual size_t appendResponse(const char* data, size_t size, size_t count) = 0;
    // Forgets the response body before a retry.
    virtual void clearResponse() = 0;
    // Supplies request body bytes; returns the bytes placed, 0 at the end, CURL_READFUNC_ABORT.
    virtual size_t readFromStream(char* buffer, size_t size, size_t count);
    // Moves the request body back to this offset from its start, for libcurl to send it again;
    // false when the stream cannot (base: always false).
    virtual bool seekStream(int64_t offset);
    // Gives the TLS context its trusted roots. Base: the process's shared store (TrustStore) of the
    // system's CA bundle and config.xml's TrustedCaFile; 60 when that file is set but gives no
    // certificate.
    virtual CURLcode addSslRootCertificates(void* sslContext);
    virtual bool isStale();
    virtual bool isPaused();
    // Puts the credential header of the client into the request headers before every attempt.
    virtual void addAuthorizationHeader();
    virtual int onProgress(double downloadTotal, double downloaded, double uploadTotal, double uploaded);
    virtual bool isAborted() = 0;
    // The processor whose shutdown aborts the client (isAborted), if any: its shutdown wakes a
    // transfer that waits on the network, so the transfer ends at once rather than at its next
    // look at the checks (base: none).
    virtual Processor* stopOwner() { return nullptr; }
    // Waits up to seconds for a retry; the result is not used (isAborted is asked afterwards).
    virtual bool wait(int seconds) = 0;
    // Replaces wait for the back-off after an attempt that lost its connection: a waiter that also
    // ends when the lost origin answers another request (ConnectionWakes), so that the request is
    // tried again as soon as the service can be reached. Without one, such a back-off is a wait.
    using LossWaiter = std::function<void(int seconds, const ConnectionLoss& loss)>;
    void setLossWaiter(LossWaiter waiter) { lossWaiter_ = std::move(waiter); }

    // ---- building the request ----------------------------------------------------------------

    // Stores a request header; a later value for the name replaces the earlier one. An empty value
    // sends no such header (it removes one that libcurl would add, such as "Expect").
    void addHeader(const char* name, const char* value);
    void addCommonOptions(const std::string& url);
    // Sets the proxy the installed resolver chooses for the URL; direct when there is none.
    // False when the resolver's answer cannot be used (the request then goes out directly).
    bool addProxyOptions(const std::string& url);
    // The body is not copied: it must live until the request ends.
    void addPostOptions(const char* body, int length);
    // Under a send cap (bytes per second, 0: none) the attempt's time-out is never shorter than the
    // body takes at the cap (CappedTransferMsFor).
    void addUploadOptions(int64_t fileSize, long transferTimeoutSeconds, int64_t maxUploadBytesPerSecond);
    static constexpr long kUploadBufferBytes = 512L * 1024;
    // Caps the sending at so many bytes per second (0: no cap). libcurl holds a capped transfer back
    // until its average is within the cap again, so the body is read in pieces of about a quarter of
    // a second at the cap: a large piece would go out at once and leave the transfer silent for long
    // (512 KB at 4 KB/s: over two minutes), until the low-speed check ends it. Uncapped, the body is
    // read in pieces of uncappedBufferBytes.
    void addSendSpeedCap(int64_t maxBytesPerSecond, long uncappedBufferBytes);
    // The pieces a body is read in under a send cap: a quarter of a second at the cap, from libcurl's
    // smallest (kSmallestUploadBufferBytes) to kUploadBufferBytes; kUploadBufferBytes without a cap.
    static constexpr long kSmallestUploadBufferBytes = 16L * 1024;
    static long UploadBufferBytesFor(int64_t maxBytesPerSecond);
    // Under a receive cap (bytes per second, 0: none) a time-out shorter than the reply limit takes
    // at the cap becomes an exchange's time plus the reply limit at the cap (CappedTransferMsFor).
    void addDownloadOptions(int64_t maxDownloadBytesPerSecond, long transferTimeoutSeconds);
    // The speed cap of one transfer for a rate in kbit/s: (kbps / 8) x 1024 bytes per second, at
    // least 1024 (libcurl takes 0 for no cap: a rate below 8 kbps, as a small cap shared by many
    // threads gives, is held to the smallest real limit instead); 0, no cap, for 0 (a configured
    // 0 has always meant none) and from kUncappedKbps (10 Gbit/s) on.
    static constexpr unsigned int kUncappedKbps = 10000000;
    static int64_t CapBytesPerSecond(unsigned int kbps);
    // Host and peer verification, TLS 1.2 at least, and the trust-store callback.
    void addSslOptions();

    // Runs the request with the retry loop. The URL serves the log lines only.
    CURLcode performHttpOperation(const std::string& url, bool retry);

    double getUploadSpeed();
    double getDownloadSpeed();

    // ---- results -----------------------------------------------------------------------------

    long responseCode() const { return responseCode_; }
    const std::map<std::string, std::string>& responseHeaders() const { return responseHeaders_; }
    const char* errorText() const { return errorBuffer_; }
    const std::map<std::string, std::string>& requestHeaders() const { return requestHeaders_; }

    // ---- bounds and test seams ----------------------------------------------------------------

    // A total deadline, in milliseconds of the client's clock: once it has passed the client
    // counts as aborted, waits never last past it and the operation ends with 42. An attempt it
    // ends is told as a time-out is (see triedAgain_), with the time the request was given.
    void setDeadline(int64_t deadlineMs) {
        deadlineMs_ = deadlineMs;
        deadlineSpanMs_ = deadlineMs - now();
    }
    // The deadline as now + milliseconds.
    void setDeadlineAfter(int64_t milliseconds) { setDeadline(now() + milliseconds); }
    bool hasDeadline() const { return deadlineMs_.has_value(); }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setRandomSource(RandomSource random) { random_ = std::move(random); }
    int64_t now() const;

    // Seconds below 1 byte per second after which a transfer ends with 28 (120; tests lower it).
    static void SetLowSpeedTimeSeconds(long seconds);
    static long LowSpeedTimeSeconds();
    // The time a connection (its name, TCP and TLS handshake) is given: 20 s; tests shorten it.
    static void SetConnectTimeoutSeconds(long seconds);
    static long ConnectTimeoutSeconds();

    // The longest a transfer waits on its connection before it asks its abort, pause and network
    // checks again, in milliseconds (1000). The owner's shutdown does not wait for it (stopOwner);
    // tests raise it to show that.
    static void SetNetworkWaitMs(int milliseconds);
    static int NetworkWaitMs();

    // The most a reply body may hold; a longer reply aborts the transfer, which then ends with
    // CURLE_FILESIZE_EXCEEDED (not retried). Every client starts with kMaxReplyBytes; 0: no bound.
    static constexpr int64_t kMaxReplyBytes = 8LL << 20;
    void setReplyLimit(int64_t bytes) { replyLimit_ = bytes; }
    int64_t replyLimit() const { return replyLimit_; }

    // The overall time-out of each attempt, in milliseconds of the client's clock (0: none; the
    // default is the exchange time-out in force when the attempt starts). A
    // trickling peer never trips the low-speed limit, so every request has one: an exchange of a
    // small request and reply gets ExchangeTimeoutMs, a transfer of a body its size at a floor
    // rate. A time-out ends the attempt with CURLE_OPERATION_TIMEDOUT, which is retried as usual.
    void setTransferTimeoutMs(int64_t milliseconds) { transferTimeoutMs_ = milliseconds; }
    int64_t transferTimeoutMs() const { return transferTimeoutMs_; }
    // The time-out of an exchange (three minutes; tests lower it).
    static void SetExchangeTimeoutMs(int64_t milliseconds);
    static int64_t ExchangeTimeoutMs();
    // The slowest rate a transfer of a body is given time for, in bytes per second.
    static constexpr int64_t kFloorBytesPerSecond = 4096;
    // The time-out of a transfer of so many bytes: the exchange time-out plus the bytes at the floor
    // rate; a size of 0 or below (unknown) counts as kUnknownTransferBytes.
    static constexpr int64_t kUnknownTransferBytes = 512LL << 20;
    static int64_t TransferTimeoutMsFor(int64_t bytes);
    // The time-out of an exchange that sends a request body of so many bytes: the exchange time-out
    // plus the body at the floor rate.
    static int64_t ExchangeTimeoutMsFor(int64_t requestBytes);
    // The least time a transfer of a body of so many bytes needs under a send cap: the exchange
    // time-out plus the body at the cap; a size of 0 or below counts as kUnknownTransferBytes. 0
    // without a cap.
    static int64_t CappedTransferMsFor(int64_t bytes, int64_t maxBytesPerSecond);

    // A URL for info and error log lines: without its query and fragment, which may carry tokens
    // (upload, session and download URLs are capabilities). The whole URL goes to debug lines only.
    static std::string LoggableUrl(const std::string& url);
    // True for an https URL with a host: libcurl's parser finds the scheme https and a host that is
    // not empty, and the host follows "https://" as written. Otherwise false, with the URL's scheme
    // (or "unparsable") in scheme when given.
    static bool IsHttpsWithHost(const std::string& url, std::string* scheme = nullptr);
    // The schemes every service request may use ("https"), and those of the connectivity test.
    static constexpr const char* kServiceProtocols = "https";
    static constexpr const char* kConnectivityProtocols = "http,https";

    // libcurl codes that count as transient everywhere.
    static bool isRetryableCurlError(CURLcode code);
    // libcurl codes of a host that cannot be reached or a connection that broke (refused, reset,
    // closed, a name not found). The first of a spell, for each origin (scheme, host and port), is a
    // WARN line with the cause in words, the others DEBUG lines; the first exchange with that origin
    // afterwards is an INFO line that it works again. A time-out (28) of a request that is tried
    // again belongs to the same spell (see triedAgain_).
    static bool IsConnectionLoss(CURLcode code);
    // Forgets every spell of lost connections (tests).
    static void ForgetLostConnections();
    // The program has signed in: the next 401 answer is a warning again (the ones until a sign-in
    // after the first are DEBUG lines), and the requests waiting after a 401 go again.
    static void NoteSignedIn();
    // True when the last attempt ended in such a loss, or a time-out tried again: the caller retries, and says nothing
    // more than DEBUG of it.
    bool connectionLost() const { return connectionLost_; }
    // True when the last attempt's failure has had its one line from the transfer: a time-out or
    // a lost connection that nothing tries again (see triedAgain_), which is one ERROR line, or the
    // deadline that ran out while the call waited to try again. The caller's own lines about it are
    // DEBUG.
    bool failureTold() const { return failureTold_; }
    // The origin of the last attempt, when it ended so (connectionLost), with the answers the
    // origin had given when the attempt began: a wait for it ends at the next answer after that.
    // After a refusal for an expired sign-in (401), ConnectionWakes::kSignIn: a wait for it ends
    // at the program's next sign-in.
    const std::optional<ConnectionLoss>& connectionLoss() const { return connectionLoss_; }
    // A TLS handshake that failed because the connection was lost in it (a reset, an abort, a write
    // to a closed connection: the OS's errno of the transfer), not for a TLS reason. The transfer
    // gives CURLE_RECV_ERROR for it, a passing loss of the connection like any other; a certificate
    // that fails verification is never one.
    static bool IsHandshakeCutOff(CURLcode code, long osErrno);
    // The Proxy as libcurl options; false for a type libcurl is not given.
    static bool MapProxy(const Proxy& proxy, CurlProxyOptions& options);
    // The user agent every request sends.
    static const char* UserAgent();
    // How often a thread used another running thread's connections, TLS sessions or name lookups
    // through a share (never, unless something is wrong; see CurlThreadShare).
    static uint64_t ShareUsesFromOtherThreads();

    // The abort check of the callbacks: isAborted, or the deadline has passed.
    bool abortRequested();

protected:
    // The shutdown check and back-off wait of a client that has an owning processor (or none):
    // a test's waiter when one is set, else the owner's shutdown wait, else a plain sleep. Both
    // answer true when the owner must shut down.
    static bool OwnerMustShutdown(Processor* owner);
    static bool WaitForOwner(Processor* owner, const std::function<void(int)>& waiter, int seconds);

    // Sets a header line from the header callback.
    void storeResponseHeader(const char* line, size_t length);
    // One transfer under the reply limit and the transfer time-out; a reply over the limit
    // gives CURLE_FILESIZE_EXCEEDED and a time-out CURLE_OPERATION_TIMEDOUT. A failure is logged
    // with libcurl's error text.
    CURLcode performOnce(const std::string& url);
    // The error text of the last transfer: libcurl's buffer, else the code's description.
    std::string errorDescription(CURLcode code) const;
    // True when libcurl's error text of the last transfer names the OS error (its strerror text).
    bool errorTextNames(long osErrno) const;
    // True when this transfer's error text says the peer ended the connection in the TLS handshake
    // (an end of file, no errno): a lost connection too.
    bool handshakeEndedByPeer() const;
    // The last attempt was refused for an expired sign-in: the wait before the next one ends at the
    // program's next sign-in after the mark (ConnectionWakes::LossOf(kSignIn), taken before the
    // attempt), with the renewed token.
    void awaitSignIn(const ConnectionLoss& signIn);
    // The CommunicationProblems preference, written only when it changes.
    static void setCommunicationProblems(bool value);
    // The URL of the last addCommonOptions.
    const std::string& requestUrl() const { return url_; }

    // The share the handle is in: the calling thread's, joined by addCommonOptions and again
    // before a transfer on another thread. Held for as long as the handle is in it (the destructor
    // takes the handle out first), so a client that outlives that thread keeps it alive.
    std::shared_ptr<CurlThreadShare> share_;
    CURL* curl_handle_;
    std::map<std::string, std::string> responseHeaders_;
    std::map<std::string, std::string> requestHeaders_;
    char errorBuffer_[CURL_ERROR_SIZE];
    int64_t creationTime_;
    bool logProxyDetails_ = false;
    bool signalAuthErrorOn403_ = true;
    // The caller takes a 404 as an answer of its own (a remembered session the service has let go)
    // and says what it does about it: the status alone is then a debug line.
    bool notFoundIsAnswer_ = false;
    long responseCode_ = 404;
    // A failed request is tried again, by the retry loop or by the client's caller. A time-out is
    // then part of the origin's spell of lost connections (a WARN as it begins, DEBUG attempts);
    // a client whose failure is final (a one-off check) clears it, and a time-out or a lost
    // connection is then one ERROR line with its cause, and no spell.
    bool triedAgain_ = true;

private:
    friend struct CurlCallbacks;
    std::unique_ptr<HeaderList> buildHeaderList();
    // Puts the handle into the calling thread's share, unless it is there already and setAgain is
    // false.
    void useThreadShare(bool setAgain);
    void registerHeaderList();
    // Seconds to wait before the next attempt after this status; no value: do not retry.
    int jitteredDelay(int delay);
    // Runs the handle's transfer to its end on the client's multi handle, waking on the sockets,
    // at least every NetworkWaitMs and at the owner's shutdown, and ending it as aborted (42) once
    // a check of the callbacks says so. libcurl's result.
    CURLcode runTransfer();

    // The write callback's bound: false (and the transfer aborts) when the reply would outgrow it.
    bool acceptReplyBytes(size_t count);
    // The attempt's time-out has passed (the callbacks then stop the transfer).
    bool attemptExpired();
    // The cause of a lost connection in words (the OS's error where it gave one).
    // A time-out (28) is told by timeoutCause: no answer within the attempt's time-out, no
    // connection within the connect time-out, or a stall under the low-speed limit.
    std::string connectionLossCause(CURLcode code, int64_t timeoutMs);
    std::string timeoutCause(int64_t timeoutMs) const;
    // The last attempt's 28 came from the low-speed limit, not from its time-out.
    bool stalled() const;
    // The last attempt's 28 came from the connect time-out (name, TCP or TLS handshake).
    bool connectTimedOut() const;
    // The caller's deadline has passed (setDeadline).
    bool deadlinePassed() const;
    // The cause of an attempt that the deadline ended, in words.
    std::string deadlineCause() const;
    // The spell of the URL's origin: begun (its WARN line with the cause, once) or ended (its INFO
    // line, once). The attempt itself is a DEBUG line.
    void noteConnectionLost(const std::string& url, CURLcode code, int64_t timeoutMs);
    void noteConnectionLost(const std::string& url, const std::string& cause, const std::string& attempt);
    void noteConnectionWorks(const std::string& url);

    std::string url_;
    // The transfer's own multi handle, made at the first transfer; the easy handle is in it only
    // while a transfer runs.
    CURLM* multi_ = nullptr;
    std::unique_ptr<HeaderList> headerList_;
    int64_t replyLimit_ = kMaxReplyBytes;
    int64_t replyBytes_ = 0;
    bool replyTooLarge_ = false;
    bool replyRefused_ = false;       // appendResponse took less than it was given
    int64_t transferTimeoutMs_ = -1;  // below 0: ExchangeTimeoutMs() when the attempt starts
    std::optional<int64_t> attemptDeadlineMs_;
    bool attemptTimedOut_ = false;
    bool connectionLost_ = false;
    bool failureTold_ = false;
    std::optional<ConnectionLoss> connectionLoss_;
    LossWaiter lossWaiter_;
    bool bodyStopped_ = false;  // readFromStream aborted the attempt
    std::optional<int64_t> deadlineMs_;
    int64_t deadlineSpanMs_ = 0;  // the time from setDeadline to the deadline
    Clock clock_;
    RandomSource random_;
};
