// A local HTTPS server for the upload benchmark that is not itself the bottleneck: it speaks the
// two requests of a music upload (the session start, POST "/uploadqv/pelta", and the PUT of the
// audio to "/uploadqv/pelta/put/<id>"), reads bodies in large blocks and throws them away, keeps
// connections open, and answers "GET /stats" with the connections that carried an upload request
// and the requests it served.
//
//   tunepost_bench_https_sink CERT.pem KEY.pem   prints the port it listens on (127.0.0.1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Shared by every connection thread, hence atomic: gConnections counts connections that carried at
// least one request other than "/stats" (once each), gRequests counts every header block read,
// "/stats" included, and gSessions numbers the session ids.
std::atomic<long> gConnections{0};
std::atomic<long> gRequests{0};
std::atomic<long> gSessions{0};
// Set once in main before the first connection thread starts; Origin reads it to build the
// absolute URLs the replies hand back.
int gPort = 0;

// One TLS connection's reader and writer; _buffer keeps whatever was read past the current
// request, so on a kept-open connection the next ReadHead starts from those bytes.
class Connection {
public:
    explicit Connection(SSL* ssl) : _ssl(ssl) {}

    // Reads up to the end of the header block; false when the peer is gone.
    bool ReadHead(std::string& head) {
        for (;;) {
            // The head returned includes the blank line; any bytes after it stay buffered as the
            // start of the body or of the next request.
            const size_t end = _buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                head = _buffer.substr(0, end + 4);
                _buffer.erase(0, end + 4);
                return true;
            }
            if (!Fill()) {
                return false;
            }
        }
    }

    // Reads (and drops, unless kept) `count` body bytes; false when the peer is gone.
    bool ReadBody(long long count, std::string* kept) {
        while (count > 0) {
            // Refills only once the buffer is empty, so bytes already buffered by ReadHead are
            // consumed first.
            if (_buffer.empty() && !Fill()) {
                return false;
            }
            // Takes the smaller of what is still owed and what is buffered: with 300000 owed and
            // 262144 buffered it takes 262144, refills, then takes 37856.
            const size_t take = static_cast<size_t>(std::min<long long>(count, static_cast<long long>(_buffer.size())));
            if (kept != nullptr) {
                kept->append(_buffer, 0, take);
            }
            _buffer.erase(0, take);
            count -= static_cast<long long>(take);
        }
        return true;
    }

    // A chunked body; the bytes it held.
    bool ReadChunked(long long& total) {
        total = 0;
        for (;;) {
            std::string line;
            if (!ReadLine(line)) {
                return false;
            }
            // The chunk size is hex ("1a" gives 26), and strtoll stops at a ";" extension; a line
            // that does not parse gives 0 and is taken as the last chunk.
            const long long size = std::strtoll(line.c_str(), nullptr, 16);
            if (size == 0) {
                std::string trailer;
                // After the last chunk, trailer lines are read until the empty line that ends the
                // body.
                do {
                    if (!ReadLine(trailer)) {
                        return false;
                    }
                } while (!trailer.empty());
                return true;
            }
            if (!ReadBody(size, nullptr)) {
                return false;
            }
            total += size;
            // Consumes the CRLF that follows each chunk's data.
            if (!ReadLine(line)) {
                return false;
            }
        }
    }

    bool Send(const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            // Loops until the whole reply is written; any non-positive result ends the connection
            // in Serve.
            const int count = SSL_write(_ssl, text.data() + sent, static_cast<int>(text.size() - sent));
            if (count <= 0) {
                return false;
            }
            sent += static_cast<size_t>(count);
        }
        return true;
    }

private:
    bool ReadLine(std::string& line) {
        for (;;) {
            const size_t end = _buffer.find("\r\n");
            if (end != std::string::npos) {
                line = _buffer.substr(0, end);
                _buffer.erase(0, end + 2);
                return true;
            }
            if (!Fill()) {
                return false;
            }
        }
    }

    bool Fill() {
        char block[256 * 1024];
        const int count = SSL_read(_ssl, block, sizeof block);
        // Zero or less means the peer closed or TLS failed; every reader passes this on as false.
        if (count <= 0) {
            return false;
        }
        _buffer.append(block, static_cast<size_t>(count));
        return true;
    }

    SSL* _ssl;
    std::string _buffer;
};

// Matches the name case-insensitively on a lowercased copy of the same length, so offsets found
// there index head directly. The name must be passed in lowercase, and the leading CRLF keeps the
// request line from matching. Returns an empty string when the header is absent.
std::string HeaderValue(const std::string& head, const char* name) {
    std::string lower;
    for (char c : head) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string key = std::string("\r\n") + name + ":";
    const size_t at = lower.find(key);
    if (at == std::string::npos) {
        return std::string();
    }
    size_t start = at + key.size();
    while (start < head.size() && head[start] == ' ') {
        ++start;
    }
    // A CRLF is always found here, since the head ends with the blank line.
    return head.substr(start, head.find("\r\n", start) - start);
}

// Every status but 200 gets the reason "Error"; each header in extra must end with its own CRLF.
std::string Reply(int status, const std::string& body, const std::string& extra = std::string()) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

std::string Origin() { return "https://127.0.0.1:" + std::to_string(gPort); }

void Serve(SSL_CTX* context, int socket) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, socket);
    // After a failed handshake the connection is only freed and closed.
    if (SSL_accept(ssl) == 1) {
        Connection connection(ssl);
        std::string head;
        bool counted = false;
        while (connection.ReadHead(head)) {
            ++gRequests;
            const std::string method = head.substr(0, head.find(' '));
            const size_t pathStart = head.find(' ') + 1;
            const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
            const std::string length = HeaderValue(head, "content-length");
            const bool chunked = HeaderValue(head, "transfer-encoding").find("chunked") != std::string::npos;
            // Without Content-Length, and when not chunked, the body is taken as empty.
            long long received = length.empty() ? 0 : std::atoll(length.c_str());
            std::string body;
            // For a chunked body, ReadChunked overwrites received with the bytes the chunks held,
            // so the PUT reply reports the real count.
            bool ok = chunked ? connection.ReadChunked(received)
                              : connection.ReadBody(received, method == "POST" ? &body : nullptr);
            if (!ok) {
                break;
            }
            // Counted only after the body was read in full; connections that only ask for "/stats"
            // never count, so the figure is the upload client's alone.
            if (!counted && path != "/stats") {
                counted = true;
                ++gConnections;
            }
            std::string reply;
            // Each session start gets the next id ("s1", "s2", ...); the put URL and the Location
            // header both point back at this server, so the PUT comes here too.
            if (method == "POST" && path == "/uploadqv/pelta") {
                std::string id = "s";
                id += std::to_string(++gSessions);
                reply = Reply(200,
                              "{\"sessionStatus\":{\"state\":\"OPEN\",\"externalFieldTransfers\":[{\"status\":"
                              "\"IN_PROGRESS\",\"bytesTransferred\":0,\"putInfo\":{\"url\":\"" +
                                  Origin() + "/uploadqv/pelta/put/" + id + "\"}}]}}",
                              "Location: " + Origin() + "/uploadqv/pelta/control/" + id + "\r\n");
            } else if (method == "PUT" && path.rfind("/uploadqv/pelta/put/", 0) == 0) {
                // Whatever follows the prefix is the id, echoed into the file reference and the
                // art URL.
                const std::string id = path.substr(std::strlen("/uploadqv/pelta/put/"));
                reply = Reply(200,
                              "{\"sessionStatus\":{\"state\":\"FINALIZED\",\"externalFieldTransfers\":[{\"status\":"
                              "\"COMPLETED\",\"bytesTransferred\":" +
                                  std::to_string(received) + ",\"bytesTotal\":" + std::to_string(received) +
                                  "}],\"additionalInfo\":{\"uploader_service.VantorPeltaAdditionalInfo\":{"
                                  "\"completionInfo\":{\"status\":\"SUCCESS\",\"customerSpecificInfo\":{"
                                  "\"ServerFileReference\":\"file-" +
                                  id + "\",\"AlbumArtUrl\":\"https://images.tunepost.invalid/art/" + id + "\"}}}}}}");
            } else if (method == "GET" && path == "/stats") {
                std::string stats = "{\"connections\":";
                stats += std::to_string(gConnections.load());
                stats += ",\"requests\":";
                stats += std::to_string(gRequests.load());
                stats += "}";
                reply = Reply(200, stats);
            } else {
                reply = Reply(404, "{}");
            }
            if (!connection.Send(reply)) {
                break;
            }
        }
        // Shutdown runs only on a connection whose handshake succeeded.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(socket);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CERT.pem KEY.pem\n", argv[0]);
        return 2;
    }
    // The benchmark that started the server may end in any way: the server goes with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // One context, shared by every connection thread.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one; getsockname then reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        return 1;
    }
    gPort = ntohs(address.sin_port);
    // Flushed at once so that the process that started the server can read the port before any
    // connection is made.
    std::printf("%d\n", gPort);
    std::fflush(stdout);
    for (;;) {
        const int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is simply retried.
        if (socket < 0) {
            continue;
        }
        // Small replies go out at once rather than waiting behind Nagle's algorithm.
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Each connection runs on its own detached thread, which closes its socket when done.
        std::thread(Serve, context, socket).detach();
    }
}
