/*
 * Runs the fake service as cpp-httplib servers on loopback: an HTTPS and an HTTP listener start at
 * construction, and up to three more HTTPS listeners start on first use, each on its own thread.
 * Every request passes through the two handlers of InstallHandlers: header rules, then the body
 * read with an optional early cut, then body rules, then logging with a global order number, then
 * Serve, which takes the next scripted reply for the exact method and path or falls back to the
 * route handler. _mutex guards scripts, routes, the log and stall counters, and its condition
 * variable wakes stalls, pauses and waiters; _listenersMutex guards the listener slots.
 */
#include "FakeService.h"

#include "RequestRules.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "base/HexDigits.h"

namespace fakeservice {

namespace {

bool SameName(const std::string& a, const std::string& b) {
    // Case-insensitive and whole-name: the length check comes first, so "Content-Type" matches
    // "content-type" but "Content" does not match "Content-Type".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Gives -1 for any family other than IPv4 or IPv6, which never equals a real port.
int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

// Shuts down every connected socket of this process whose (local port, peer port) the test takes:
// the server library hands no socket to a handler, so a connection is found by its two ports.
template <typename Test>
void ShutDownConnections(Test takes) {
    // Scans descriptors 0 to 4095; getsockname or getpeername fails on non-sockets and on
    // listening sockets, which have no peer, so only connected sockets are tested.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if (takes(PortOf(local), PortOf(peer))) {
            // SHUT_RDWR leaves the descriptor open for its owner to close, but makes any blocked
            // read or write on it return.
            shutdown(fd, SHUT_RDWR);
        }
    }
}

// Cuts the connection a request came in on.
void DropConnection(const httplib::Request& request) {
    ShutDownConnections([&request](int local, int peer) {
        // A client socket in this same process has the two ports the other way round, so only the
        // server side of the connection matches.
        return local == request.local_port && peer == request.remote_port;
    });
}

// Cuts every connection that a listener on the port accepted: a stop then ends a body still
// coming in, or a request still awaited, at once rather than when the client stops sending or the
// read times out.
void CutConnectionsOnPort(int port) {
    // A client socket of this process connected to the port has it as its peer port, not its local
    // port, so it is left alone.
    ShutDownConnections([port](int local, int /*peer*/) { return local == port; });
}

}  // namespace

std::string PercentDecode(const std::string& text, bool plusIsBlank) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two hex digits after it to decode; otherwise it is kept as-is, so "50%" and
        // "%zz" pass through unchanged, and "a%2Fb+c" with plusIsBlank gives "a/b c".
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '+' && plusIsBlank) {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> DecodeForm(const std::string& text) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // The bound is inclusive, so empty text still yields one empty pair, which is skipped, and a
    // trailing '&' adds nothing.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (!pair.empty()) {
            if (equals == std::string::npos) {
                // A field without '=' maps to an empty value; when a name repeats, the later value
                // overwrites the earlier, so "a=1&b&a=2" gives a="2" and b="".
                fields[PercentDecode(pair, true)] = "";
            } else {
                fields[PercentDecode(pair.substr(0, equals), true)] = PercentDecode(pair.substr(equals + 1), true);
            }
        }
        start = end + 1;
    }
    return fields;
}

// Returns the first header of that name regardless of case, or an empty string when none is
// present, so an absent header and an empty one look the same here.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    for (const auto& header : headers) {
        if (SameName(header.first, name)) {
            return true;
        }
    }
    return false;
}

std::string RecordedRequest::QueryParam(const std::string& name) const {
    // The query is decoded again on every call, and a parameter that is missing comes back empty.
    const auto fields = DecodeForm(query);
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : std::string();
}

std::string RecordedRequest::LogLine() const {
    // For example "GET /music/export?id=7 (https) cut off", with the refusal status and reason
    // added when the request was refused.
    std::string line = method + " " + path + (query.empty() ? "" : "?" + query) + " (" + listener + ")";
    if (truncated) {
        line += " cut off";
    }
    if (refusal) {
        line += " refused " + std::to_string(refusal->status) + ": " + refusal->reason;
    }
    return line;
}

namespace {

// The request as the log keeps it, without its body.
RecordedRequest Recorded(const std::string& listener, const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.listener = listener;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.version = request.version;
    recorded.remotePort = request.remote_port;
    // The query is taken from the raw target, so it stays percent-encoded until QueryParam decodes
    // it.
    const size_t question = request.target.find('?');
    if (question != std::string::npos) {
        recorded.query = request.target.substr(question + 1);
    }
    for (const auto& header : request.headers) {
        // These entries describe the socket rather than anything the client sent, so they are kept
        // out of the log.
        if (header.first != "REMOTE_ADDR" && header.first != "REMOTE_PORT" && header.first != "LOCAL_ADDR" &&
            header.first != "LOCAL_PORT") {
            recorded.headers.push_back(header);
        }
    }
    return recorded;
}

}  // namespace

struct FakeService::Listener {
    std::string name;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
};

namespace {

FakeService::Options InFolder(const std::string& folder) {
    FakeService::Options options;
    options.folder = folder;
    return options;
}

}  // namespace

FakeService::FakeService(const std::string& folder) : FakeService(InFolder(folder)) {}

// The CA file is written before any listener starts, so a client configured from Config() can
// trust the server as soon as it is reachable.
FakeService::FakeService(Options options) : _options(std::move(options)) {
    if (!_certificates.writeCaPem(CaFile())) {
        throw std::runtime_error("fake service: cannot write " + CaFile());
    }
    RegisterConnectivityEndpoints(*this);
    RegisterAccountEndpoints(*this);
    RegisterPeltaEndpoints(*this);
    RegisterExportEndpoints(*this);
    RegisterExportListEndpoints(*this);
    RegisterMetadataEndpoints(*this);
    RegisterSampleEndpoints(*this);
    // Routes are registered before the listeners exist, so no request can arrive at an empty route
    // table.
    std::lock_guard<std::mutex> lock(_listenersMutex);
    StartListener("https", true, &_certificates.serverIdentity(), _options.httpsPort, _https);
    StartListener("http", false, nullptr, _options.httpPort, _http);
    // The ports bound here are kept, so that SetReachable can restart HTTPS on the same port and
    // URLs already handed out stay valid.
    _httpsPort = _https->port;
    _httpPort = _http->port;
}

FakeService::~FakeService() { Stop(); }

void FakeService::StartListener(const std::string& name, bool tls, const Identity* identity, int port,
                                std::unique_ptr<Listener>& slot) {
    auto listener = std::make_unique<Listener>();
    listener->name = name;
    if (tls) {
        listener->server = std::make_unique<httplib::SSLServer>(identity->certificate.get(), identity->key.get());
    } else {
        listener->server = std::make_unique<httplib::Server>();
    }
    if (!listener->server->is_valid()) {
        throw std::runtime_error("fake service: listener " + name + " is not usable");
    }
    // One request per connection unless asked otherwise, and short waits, so that stopping never
    // waits long.
    listener->server->set_keep_alive_max_count(static_cast<size_t>(std::max(1, _options.requestsPerConnection)));
    if (_options.requestsPerConnection > 1) {
        listener->server->set_keep_alive_timeout(1);
    }
    listener->server->set_read_timeout(5, 0);
    listener->server->set_write_timeout(5, 0);
    InstallHandlers(*listener);
    if (port == 0) {
        // Port 0 means any free port; bind_to_any_port reports failure as a non-positive value,
        // which the check below treats like a failed bind_to_port.
        listener->port = listener->server->bind_to_any_port(_options.bindAddress.c_str());
    } else if (listener->server->bind_to_port(_options.bindAddress.c_str(), port)) {
        listener->port = port;
    } else {
        listener->port = -1;
    }
    if (listener->port <= 0) {
        throw std::runtime_error("fake service: cannot listen for " + name);
    }
    httplib::Server* server = listener->server.get();
    listener->thread = std::thread([server] { server->listen_after_bind(); });
    // stop() only stops a server that already runs: wait until it does.
    for (int i = 0; i < 10000 && !server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    slot = std::move(listener);
}

void FakeService::InstallHandlers(Listener& listener) {
    const std::string name = listener.name;
    auto handleWithoutBody = [this, name](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded = Recorded(name, request);
        // Header rules run before a script is popped, so a refused request leaves the scripted
        // replies queued for the next one.
        if (std::optional<Refusal> refusal = CheckHeaderRules(recorded, _library)) {
            Refuse(recorded, std::move(*refusal), response);
            return;
        }
        std::optional<ScriptedReply> scripted = PopScript(request.method, request.path);
        // The request is logged before it is served, so its order number and log entry exist even
        // while a stall holds its reply.
        Record(recorded);
        Serve(recorded, std::move(scripted), response);
    };
    auto handleWithBody = [this, name](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
        RecordedRequest recorded = Recorded(name, request);
        if (std::optional<Refusal> refusal = CheckHeaderRules(recorded, _library)) {
            // The body is read all the same, so that the client sees the refusal rather than a
            // connection closed under its upload; a stop ends it.
            const bool complete = reader([&](const char* data, size_t length) {
                recorded.body.append(data, length);
                // Returning false when the service stops ends the read, and the request is then
                // marked truncated.
                return !Stopping();
            });
            recorded.truncated = !complete;
            Refuse(recorded, std::move(*refusal), response);
            return;
        }
        std::optional<ScriptedReply> scripted = PopScript(request.method, request.path);
        const std::optional<size_t> dropAfter = scripted ? scripted->dropAfterRequestBytes : std::nullopt;
        const bool holdAtDrop = dropAfter && scripted->stall;
        bool dropped = false;
        const bool complete = reader([&](const char* data, size_t length) {
            // Cuts the body at exactly dropAfter bytes: with dropAfter 1000, 600 bytes already
            // read and a 500-byte chunk, only 400 are kept. The body never exceeds dropAfter
            // before this point, so the subtraction cannot wrap.
            if (dropAfter && recorded.body.size() + length >= *dropAfter) {
                recorded.body.append(data, *dropAfter - recorded.body.size());
                dropped = true;
                if (holdAtDrop) {
                    // With stall set, the drop waits here until the route or all stalls are
                    // released or the service stops, so a test can act while the upload hangs
                    // half-sent.
                    WaitWhileStalled(request.method, request.path);
                }
                return false;
            }
            recorded.body.append(data, length);
            return !Stopping();
        });
        recorded.truncated = dropped || !complete;
        if (std::optional<Refusal> refusal = CheckBodyRules(recorded, _library)) {
            // A script is put back only when it did not cause the cut, since a drop has already
            // used it up.
            if (scripted && !dropped) {
                UnpopScript(request.method, request.path, std::move(*scripted));
            }
            Refuse(recorded, std::move(*refusal), response);
            if (dropped) {
                DropConnection(request);
            }
            return;
        }
        Record(recorded);
        if (recorded.truncated) {
            // The route handler still sees the partial body, so its state can follow what arrived,
            // but its reply is discarded and the client is answered 400 if the connection still
            // stands.
            if (Handler handler = FindHandler(request.method, request.path)) {
                handler(recorded);
            }
            if (dropped) {
                DropConnection(request);
            }
            response.status = 400;
            return;
        }
        Serve(recorded, std::move(scripted), response);
    };
    httplib::Server& server = *listener.server;
    server.Get(".*", handleWithoutBody);
    server.Delete(".*", handleWithoutBody);
    server.Options(".*", handleWithoutBody);
    server.Post(".*", handleWithBody);
    server.Put(".*", handleWithBody);
    server.Patch(".*", handleWithBody);
}

std::optional<ScriptedReply> FakeService::PopScript(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Scripts queue per exact method and path and are used first in, first out; prefix routes play
    // no part here.
    auto found = _scripts.find({method, path});
    if (found == _scripts.end() || found->second.empty()) {
        return std::nullopt;
    }
    ScriptedReply reply = std::move(found->second.front());
    found->second.erase(found->second.begin());
    return reply;
}

void FakeService::UnpopScript(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto& queue = _scripts[{method, path}];
    // Inserting at the front restores the popped reply to its place ahead of any later scripts for
    // that route.
    queue.insert(queue.begin(), std::move(reply));
}

void FakeService::Refuse(RecordedRequest& request, Refusal refusal, httplib::Response& response) {
    response.status = refusal.status;
    response.set_content(refusal.reason + "\n", "text/plain");
    request.refusal = std::move(refusal);
    // The refusal is stored before Record copies the request, so the log and the onRefusal hook
    // both see its status and reason.
    Record(request);
    if (_options.onRefusal) {
        _options.onRefusal(request);
    }
}

Handler FakeService::FindHandler(const std::string& method, const std::string& path) const {
    std::lock_guard<std::mutex> lock(_mutex);
    // An exact route beats any prefix route; prefix routes are tried in registration order and the
    // first match wins. The handler is returned by copy so that it runs outside the lock.
    const auto exact = _routes.find({method, path});
    if (exact != _routes.end()) {
        return exact->second;
    }
    for (const auto& [key, handler] : _prefixRoutes) {
        if (key.first == method && path.compare(0, key.second.size(), key.second) == 0) {
            return handler;
        }
    }
    return nullptr;
}

void FakeService::Record(RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Order numbers keep rising even when keepRequests is off, so they follow arrival across every
    // listener.
    request.order = _nextOrder++;
    if (_options.keepRequests) {
        _requests.push_back(request);
    }
    _changed.notify_all();
}

void FakeService::WaitWhileStalled(const std::string& method, const std::string& path) {
    std::unique_lock<std::mutex> lock(_mutex);
    const std::pair<std::string, std::string> route{method, path};
    // Snapshots of the release counters mean only a release made after this point frees the wait;
    // one made earlier does not.
    const uint64_t generation = _releaseGeneration;
    const uint64_t routeGeneration = _routeReleases[route];
    // The count is raised and announced before waiting, so WaitForStalled can see that this
    // request has reached its stall.
    ++_stalled;
    _changed.notify_all();
    _changed.wait(lock, [&] {
        return _stopping || _releaseGeneration != generation || _routeReleases[route] != routeGeneration;
    });
    --_stalled;
    _changed.notify_all();
}

bool FakeService::Stopping() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stopping;
}

bool FakeService::PauseUnlessStopping(int milliseconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    // True when the full pause passed, false as soon as the service is stopping, so callers quit
    // their delay or trickle at once.
    return !_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return _stopping; });
}

void FakeService::Serve(const RecordedRequest& request, std::optional<ScriptedReply> scripted,
                        httplib::Response& response) {
    Reply reply;
    std::optional<size_t> dropAfterResponse;
    bool holdAtDrop = false;
    int trickleMs = 0;
    bool chunked = false;
    if (scripted) {
        trickleMs = scripted->trickleIntervalMs;
        chunked = scripted->chunked;
        if (scripted->delayMs > 0) {
            // The delay comes before any stall and before the handler runs, so a delayed request
            // is logged at once but answered late.
            PauseUnlessStopping(scripted->delayMs);
        }
        // When a response cut is scripted, the stall moves to the cut point inside the content
        // provider rather than before the reply.
        holdAtDrop = scripted->stall && scripted->dropAfterResponseBytes.has_value();
        if (scripted->stall && !holdAtDrop) {
            WaitWhileStalled(request.method, request.path);
        }
        reply = Reply{scripted->status, scripted->headers, scripted->body, scripted->contentType};
        // defaultReply keeps the script's timing, stall and cut but takes status, headers and body
        // from the route handler, or 404 if there is none.
        if (scripted->defaultReply) {
            if (Handler handler = FindHandler(request.method, request.path)) {
                reply = handler(request);
            } else {
                reply = Reply{404, {}, "Not Found", "text/plain"};
            }
        }
        dropAfterResponse = scripted->dropAfterResponseBytes;
    } else if (Handler handler = FindHandler(request.method, request.path)) {
        reply = handler(request);
    } else {
        reply = Reply{404, {}, "Not Found", "text/plain"};
    }

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        response.set_header(name, value);
    }
    // Trickle wins over chunked, and chunked wins over a response cut, so a script combining them
    // gets only the first.
    if (trickleMs > 0) {
        const std::string body = reply.body;
        response.set_content_provider(body.size(), reply.contentType.c_str(),
                                      [this, body, trickleMs](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset >= body.size() || !PauseUnlessStopping(trickleMs)) {
                                              return false;
                                          }
                                          // One byte per pause: a 5-byte body at 100 ms takes
                                          // about half a second, and a stop ends it early by
                                          // returning false.
                                          return sink.write(body.data() + offset, 1);
                                      });
        return;
    }
    if (chunked) {
        const std::string body = reply.body;
        response.set_chunked_content_provider(reply.contentType.c_str(),
                                              [body](size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= body.size()) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  // The body goes out in pieces of at most 64 KiB, and
                                                  // done() ends the chunked stream once the offset
                                                  // reaches its end.
                                                  const size_t count = std::min<size_t>(65536, body.size() - offset);
                                                  return sink.write(body.data() + offset, count);
                                              });
        return;
    }
    if (!dropAfterResponse) {
        response.set_content(reply.body, reply.contentType.c_str());
        return;
    }
    // Declare the whole length, send part of it and cut the connection.
    const std::string body = reply.body;
    // For example, a 10000-byte body with a cut at 4000 declares Content-Length 10000, sends 4000
    // bytes, then returns false so the server abandons the connection.
    const size_t limit = std::min(*dropAfterResponse, body.size());
    const std::string method = request.method;
    const std::string path = request.path;
    response.set_content_provider(
        body.size(), reply.contentType.c_str(),
        [this, body, limit, holdAtDrop, method, path](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset >= limit) {
                if (holdAtDrop) {
                    WaitWhileStalled(method, path);
                }
                return false;
            }
            const size_t count = std::min(length, limit - offset);
            sink.write(body.data() + offset, count);
            return true;
        });
}

void FakeService::Stop() {
    {
        // The stopping flag is set and announced first, so reads, pauses, trickles and stalls in
        // handler threads end before their listeners are joined.
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        _changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(_listenersMutex);
    for (std::unique_ptr<Listener>* slot : {&_https, &_http, &_otherOrigin, &_otherCa, &_wrongName}) {
        if (*slot) {
            (*slot)->server->stop();
            // The connections are cut after stop(), so that handlers blocked reading a body return
            // and the join below does not wait for client timeouts.
            CutConnectionsOnPort((*slot)->port);
            if ((*slot)->thread.joinable()) {
                (*slot)->thread.join();
            }
            // Resetting each slot makes a second Stop(), as from the destructor, find nothing left
            // to do.
            slot->reset();
        }
    }
}

void FakeService::SetReachable(bool reachable) {
    std::lock_guard<std::mutex> lock(_listenersMutex);
    if (!reachable && _https) {
        // Stopping and dropping the HTTPS listener makes the port refuse new connections; turning
        // it back on binds the port saved at construction.
        _https->server->stop();
        if (_https->thread.joinable()) {
            _https->thread.join();
        }
        _https.reset();
    } else if (reachable && !_https) {
        StartListener("https", true, &_certificates.serverIdentity(), _httpsPort, _https);
    }
}

std::string FakeService::HttpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(_httpsPort) + path;
}

std::string FakeService::HttpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_httpPort) + path;
}

std::string FakeService::OnDemandUrl(std::unique_ptr<Listener>& slot, const char* name, const Identity& identity,
                                     const std::string& path) {
    std::lock_guard<std::mutex> lock(_listenersMutex);
    // The listener starts on any free port at its first use and is reused afterwards; the lock is
    // held across the start so two callers cannot start it twice.
    if (!slot) {
        StartListener(name, true, &identity, 0, slot);
    }
    return "https://127.0.0.1:" + std::to_string(slot->port) + path;
}

std::string FakeService::OtherOriginUrl(const std::string& path) {
    return OnDemandUrl(_otherOrigin, "other-origin", _certificates.serverIdentity(), path);
}

std::string FakeService::OtherCaUrl(const std::string& path) {
    return OnDemandUrl(_otherCa, "other-ca", _certificates.otherCaServerIdentity(), path);
}

std::string FakeService::WrongNameUrl(const std::string& path) {
    return OnDemandUrl(_wrongName, "wrong-name", _certificates.wrongNameIdentity(), path);
}

std::string FakeService::CaFile() const { return _options.folder + "/ca.pem"; }

ConfigXml FakeService::Config() const {
    ConfigXml config;
    ServerConfigClass& server = config.ServerConfig;
    // Every service URL points at the HTTPS listener; only the connectivity test uses the
    // plain-HTTP one.
    auto url = [this](const char* path) { return ZynUtf8String(HttpsUrl(path).c_str()); };
    server.MusicUploadUrl = url("/uploadqv/pelta");
    server.MetadataUploadUrl = url("/upqv/metadata");
    server.PlaylistUploadUrl = url("/upqv/playlists");
    server.PlaylistEntryUploadUrl = url("/upqv/playlistentries");
    server.SampleUploadUrl = url("/upqv/sample");
    server.GetJobsUrl = url("/upqv/getjobs");
    server.AuthorizationUrl = url("/upqv/upauth");
    server.MusicDownloadExportIdsUrl = url("/music/exportids");
    server.MusicDownloadExportUrl = url("/music/export");
    server.ClientStateUrl = url("/upqv/clientstate");
    server.UploadStateUrl = url("/upqv/uploadstate");
    server.DeleteUploadRequestedUrl = url("/upqv/deleteuploadrequested");
    server.MusicWebappUrl = url("/music/listen");
    server.ClientLoginUrl = url("/accounts/ClientLogin");
    server.ConnectivityTestUrl = ZynUtf8String(HttpUrl("/").c_str());
    server.SidCookieDomain = ZynUtf8String(".127.0.0.1");
    server.PublicWebHost = ZynUtf8String("127.0.0.1");
    server.TrustedCaFile = ZynUtf8String(CaFile().c_str());
    return config;
}

void FakeService::Script(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Scripts are appended, so several scripted replies for one route are used in the order they
    // were added.
    _scripts[{method, path}].push_back(std::move(reply));
}

void FakeService::ClearScripts() {
    std::lock_guard<std::mutex> lock(_mutex);
    _scripts.clear();
}

void FakeService::ReleaseStalls() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Frees every request stalled at this moment; a request that stalls later waits for the next
    // release.
    ++_releaseGeneration;
    _changed.notify_all();
}

void FakeService::ReleaseStalls(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Frees only the stalls of this method and path, including ones made at a response cut.
    ++_routeReleases[{method, path}];
    _changed.notify_all();
}

int FakeService::StalledCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stalled;
}

bool FakeService::WaitForStalled(int count, int limitMs) const {
    std::unique_lock<std::mutex> lock(_mutex);
    // True once at least count requests are stalled; false if limitMs runs out first.
    return _changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return _stalled >= count; });
}

void FakeService::Route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _routes[{method, path}] = std::move(handler);
}

void FakeService::RoutePrefix(const std::string& method, const std::string& prefix, Handler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Prefix routes are never replaced, and one added later loses to an earlier one with an
    // overlapping prefix.
    _prefixRoutes.emplace_back(std::make_pair(method, prefix), std::move(handler));
}

std::vector<RecordedRequest> FakeService::Requests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy, so callers can read it while requests keep arriving.
    return _requests;
}

std::vector<RecordedRequest> FakeService::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : _requests) {
        if (request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

size_t FakeService::RequestCount(const std::string& path) const { return Requests(path).size(); }

std::vector<RecordedRequest> FakeService::Refusals() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<RecordedRequest> refused;
    for (const RecordedRequest& request : _requests) {
        if (request.refusal) {
            refused.push_back(request);
        }
    }
    return refused;
}

std::string FakeService::RequestLogText() const {
    std::string text;
    // Uses the copy from Requests(), so the lines are formatted outside the lock.
    for (const RecordedRequest& request : Requests()) {
        text += request.LogLine() + "\n";
    }
    return text;
}

void FakeService::ClearRequests() {
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.clear();
}

}  // namespace fakeservice
