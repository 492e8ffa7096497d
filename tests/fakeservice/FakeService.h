// The fake Orvella service for tests and for trying the program by hand: HTTPS and plain-HTTP
// listeners on 127.0.0.1 (ephemeral ports), the service's real paths and bodies, scripted replies
// per route, a log of every request and an in-memory library that tests seed and inspect.
//
// Each route (method, path) first serves the replies scripted for it, in order, then its default
// handler: a healthy service. Endpoint families register their default handlers (one file each).
// Before either, a request to the service's own listeners must keep the service's rules
// (RequestRules.h); one that breaks a rule is refused and its log entry says why.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeCertificates.h"
#include "FakeLibrary.h"
#include "FakeUploads.h"
#include "config/ConfigXml.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace fakeservice {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One reply scripted for a route.
struct ScriptedReply {
    int status = 200;
    HeaderPairs headers;
    std::string body;
    std::string contentType = "text/plain";
    int delayMs = 0;  // before the headers go out
    // Hold the reply until ReleaseStalls or Stop. Together with one of the drops below the hold
    // comes mid-body, where the connection is to be cut: so many request bytes read, or so many
    // reply bytes sent; the cut follows the release.
    bool stall = false;
    std::optional<size_t> dropAfterResponseBytes{};  // close the connection after so many body bytes
    std::optional<size_t> dropAfterRequestBytes{};   // close it after reading so many request bytes
    // Send the body one byte at a time, this many milliseconds apart (a trickling server), until
    // it is all sent, the client goes away or the fake stops.
    int trickleIntervalMs = 0;
    // Send the body chunked, without a declared length.
    bool chunked = false;
    // The route's default handler answers (status, headers and body above are not used), once the
    // delay and the stall are over: a healthy reply held back, whose effect at the service comes
    // when it goes out.
    bool defaultReply = false;
};

// Why the fake refused a request that broke one of the service's rules, and the status it answered.
struct Refusal {
    int status = 400;
    std::string reason;
};

// One request as the fake received it.
struct RecordedRequest {
    std::string listener;  // "https", "http", "other-origin", "other-ca", "wrong-name"
    std::string method;
    std::string path;
    std::string query;    // the raw text after "?", or empty
    std::string version;  // "HTTP/1.1"
    HeaderPairs headers;  // names and values exactly as sent, in order
    std::string body;
    // The body ended early (the connection was cut, by the client or by a scripted drop). The
    // route's default handler still sees such a request, so that it can keep what arrived, but
    // its reply is not sent.
    bool truncated = false;
    size_t order = 0;
    int remotePort = 0;  // the client's port: requests over one connection share it
    // Set when the request broke one of the service's rules (RequestRules.h): the route never saw
    // it, and the reply was the refusal's status with its reason as the body.
    std::optional<Refusal> refusal;

    // The first value of the header, the name compared without case; empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // A query parameter, percent-decoded; empty when absent.
    std::string QueryParam(const std::string& name) const;
    // One line for a failure message: "POST /upqv/metadata (https)", and for a refused request
    // " refused 401: <reason>".
    std::string LogLine() const;
};

// What a default handler answers.
struct Reply {
    int status = 200;
    HeaderPairs headers;
    std::string body;
    std::string contentType = "text/plain";
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeService {
public:
    struct Options {
        std::string folder;  // ca.pem goes here
        std::string bindAddress = "127.0.0.1";
        int httpsPort = 0;  // 0: an ephemeral port
        int httpPort = 0;
        // Called with every refused request, on the listener's thread (the program prints them).
        std::function<void(const RecordedRequest&)> onRefusal;
        // Requests a connection may carry before the service closes it. One by default, so that
        // stopping never waits on a kept-open connection; more for tests of connection reuse.
        int requestsPerConnection = 1;
        // Every request is kept for Requests() and the log text (with its body); the program for
        // trying by hand keeps none, so that a long run's uploads do not pile up in memory (it
        // prints the refused ones as they come).
        bool keepRequests = true;
    };

    // Makes the certificates, writes ca.pem into the folder, registers every endpoint family and
    // starts both listeners. Throws std::runtime_error when that fails.
    explicit FakeService(Options options);
    explicit FakeService(const std::string& folder);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Releases every stalled reply and stops every listener. Never hangs; safe to call twice.
    void Stop();
    // Closes the HTTPS listener, so that connections to its port are refused, or opens it again on
    // the same port with the same certificate: a service that went away and came back.
    void SetReachable(bool reachable);

    int httpsPort() const { return _httpsPort; }
    int httpPort() const { return _httpPort; }
    std::string HttpsUrl(const std::string& path) const;
    std::string HttpUrl(const std::string& path) const;
    // Further HTTPS listeners, started on first use: another origin with the good certificate, a
    // certificate of another CA, and a certificate that names another host.
    std::string OtherOriginUrl(const std::string& path);
    std::string OtherCaUrl(const std::string& path);
    std::string WrongNameUrl(const std::string& path);

    const std::string& folder() const { return _options.folder; }
    std::string CaFile() const;
    // A configuration with every service URL and deployment value pointed at this fake.
    ConfigXml Config() const;

    // ---- scripting --------------------------------------------------------------------------
    void Script(const std::string& method, const std::string& path, ScriptedReply reply);
    void ClearScripts();
    // Lets every stalled reply go on (and those that stall later wait again).
    void ReleaseStalls();
    // Lets the stalled replies of one route go on, as scripted (method and path); those of other
    // routes stay held.
    void ReleaseStalls(const std::string& method, const std::string& path);
    // Replies currently held by a stall.
    int StalledCount() const;
    // Waits (up to the limit, in real milliseconds) until the number of stalled replies reaches
    // count; true when it did.
    bool WaitForStalled(int count, int limitMs = 60000) const;

    // ---- default handlers (endpoint families) -------------------------------------------------
    void Route(const std::string& method, const std::string& path, Handler handler);
    // A handler for every path that starts with the prefix (exact routes win).
    void RoutePrefix(const std::string& method, const std::string& prefix, Handler handler);

    // ---- request log --------------------------------------------------------------------------
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> Requests(const std::string& path) const;
    size_t RequestCount(const std::string& path) const;
    // The requests that broke a rule, in order.
    std::vector<RecordedRequest> Refusals() const;
    // Every request's LogLine, one a line (for failure messages).
    std::string RequestLogText() const;
    void ClearRequests();

    FakeLibrary& library() { return _library; }
    FakeUploads& uploads() { return _uploads; }

private:
    struct Listener;
    struct Stall;

    void StartListener(const std::string& name, bool tls, const Identity* identity, int port,
                       std::unique_ptr<Listener>& slot);
    void InstallHandlers(Listener& listener);
    std::optional<ScriptedReply> PopScript(const std::string& method, const std::string& path);
    Handler FindHandler(const std::string& method, const std::string& path) const;
    void Record(RecordedRequest& request);
    void Serve(const RecordedRequest& request, std::optional<ScriptedReply> scripted, httplib::Response& response);
    // Puts a scripted reply back at the front of its route's queue (its request was refused).
    void UnpopScript(const std::string& method, const std::string& path, ScriptedReply reply);
    // Records a refused request and answers it with the refusal.
    void Refuse(RecordedRequest& request, Refusal refusal, httplib::Response& response);
    // Holds a stalled reply of the route until released (all or the route's) or stopped.
    void WaitWhileStalled(const std::string& method, const std::string& path);
    // Waits so many milliseconds; false when the fake stops first.
    bool PauseUnlessStopping(int milliseconds);
    // True once Stop has begun: a body being read is read no further.
    bool Stopping() const;
    std::string OnDemandUrl(std::unique_ptr<Listener>& slot, const char* name, const Identity& identity,
                            const std::string& path);

    Options _options;
    FakeCertificates _certificates;
    FakeLibrary _library;
    FakeUploads _uploads;
    int _httpsPort = 0;
    int _httpPort = 0;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::map<std::pair<std::string, std::string>, std::vector<ScriptedReply>> _scripts;
    std::map<std::pair<std::string, std::string>, Handler> _routes;
    std::vector<std::pair<std::pair<std::string, std::string>, Handler>> _prefixRoutes;
    std::vector<RecordedRequest> _requests;
    size_t _nextOrder = 0;
    uint64_t _releaseGeneration = 0;
    std::map<std::pair<std::string, std::string>, uint64_t> _routeReleases;  // by (method, path)
    int _stalled = 0;
    bool _stopping = false;

    std::mutex _listenersMutex;
    std::unique_ptr<Listener> _https;
    std::unique_ptr<Listener> _http;
    std::unique_ptr<Listener> _otherOrigin;
    std::unique_ptr<Listener> _otherCa;
    std::unique_ptr<Listener> _wrongName;
};

// Registers the endpoint families' default handlers (each in its own file).
void RegisterConnectivityEndpoints(FakeService& service);
void RegisterAccountEndpoints(FakeService& service);
void RegisterPeltaEndpoints(FakeService& service);
void RegisterExportEndpoints(FakeService& service);
void RegisterExportListEndpoints(FakeService& service);
void RegisterMetadataEndpoints(FakeService& service);
void RegisterSampleEndpoints(FakeService& service);

// The sample endpoint's check of one track sample (answered is left at its default).
SampleCheck CheckTrackSample(const wireless_mobiro_brisko::TrackSample& sample);

// Percent-decoding of a URL or form text ("+" as a blank when asked).
std::string PercentDecode(const std::string& text, bool plusIsBlank);
// The fields of an application/x-www-form-urlencoded text, decoded.
std::map<std::string, std::string> DecodeForm(const std::string& text);

}  // namespace fakeservice
