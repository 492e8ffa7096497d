#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "ServiceTestSupport.h"
#include "TroubledPeer.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "service/ClientLogin.h"
#include "service/DownloadFileClient.h"
#include "service/PeltaClient.h"
#include "service/ProtobufHttpClient.h"
#include "service/ProxyResolver.h"
#include "service/TestConnectivityClient.h"
#include "service/TrustStore.h"

using fakeservice::ScriptedReply;
using servicetest::AuthErrorCounter;
using servicetest::ServiceTest;
using servicetest::Status;
using servicetest::TestHttpClient;
using servicetest::TroubledPeer;

namespace {

class CurlHttpClientTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Once its scripted replies are used up, the probe answers 200.
        fake->Route("GET", "/probe", [](const fakeservice::RecordedRequest&) {
            return fakeservice::Reply{200, {}, "probe", "text/plain"};
        });
    }

    std::string Url() { return fake->HttpsUrl("/probe"); }
    // A fake service that keeps a connection open for so many requests and answers GET /probe; the
    // configuration points at it.
    std::unique_ptr<fakeservice::FakeService> KeepingService(int requestsPerConnection) {
        fakeservice::FakeService::Options options;
        options.folder = folder / "keep";
        std::filesystem::create_directories(options.folder);
        options.requestsPerConnection = requestsPerConnection;
        auto keeping = std::make_unique<fakeservice::FakeService>(options);
        keeping->Route("GET", "/probe", [](const fakeservice::RecordedRequest&) {
            return fakeservice::Reply{200, {}, "probe", "text/plain"};
        });
        config._configXml = keeping->Config();
        return keeping;
    }
    void ScriptGet(ScriptedReply reply) { fake->Script("GET", "/probe", std::move(reply)); }
    void SetRetryDelays(uint32_t start, uint32_t ceiling) {
        config._configXml.ServerConfig.ExponentialRetryStartSeconds = start;
        config._configXml.ServerConfig.ExponentialRetryMaxSeconds = ceiling;
    }
};

TEST_F(CurlHttpClientTest, StatusTableWithAndWithoutRetries) {
    struct Case {
        int status;
        bool retry;
        CURLcode expected;
        int signals;
        bool problemsAfter;  // CommunicationProblems, set true before the request
    };
    const Case cases[] = {
        {200, true, CURLE_OK, 0, false},
        {302, true, CURLE_OK, 0, false},
        {304, false, CURLE_OK, 0, false},
        {308, true, CURLE_OK, 0, false},
        {400, true, CURLE_REMOTE_ACCESS_DENIED, 0, true},
        {404, true, CURLE_REMOTE_ACCESS_DENIED, 0, true},
        {403, true, CURLE_REMOTE_ACCESS_DENIED, 1, true},
        {500, false, CURLE_HTTP_RETURNED_ERROR, 0, true},
        {429, false, CURLE_HTTP_RETURNED_ERROR, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        fake->ClearRequests();
        config.SetCommunicationProblems(true);
        AuthErrorCounter signals;
        ScriptGet(Status(c.status));
        TestHttpClient client;
        EXPECT_EQ(client.Get(Url(), c.retry), c.expected);
        EXPECT_EQ(client.responseCode(), c.status);
        EXPECT_EQ(fake->RequestCount("/probe"), 1u);
        EXPECT_TRUE(client.waits.empty());
        EXPECT_EQ(signals.Count(), c.signals);
        EXPECT_EQ(config.GetCommunicationProblems(), c.problemsAfter);
    }

    // A retry that is not allowed sets the flag from false too.
    config.SetCommunicationProblems(false);
    ScriptGet(Status(500));
    TestHttpClient client;
    EXPECT_EQ(client.Get(Url(), false), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_TRUE(config.GetCommunicationProblems());
}

TEST_F(CurlHttpClientTest, ForbiddenWithoutTheSignalWhenTheClientClearedIt) {
    AuthErrorCounter signals;
    ScriptGet(Status(403));
    TestHttpClient client;
    client.setSignalAuthErrorOn403(false);
    EXPECT_EQ(client.Get(Url(), true), CURLE_REMOTE_ACCESS_DENIED);
    EXPECT_EQ(signals.Count(), 0);
}

TEST_F(CurlHttpClientTest, UnauthorisedSignalsOnEveryAttemptAndRetries) {
    AuthErrorCounter signals;
    ScriptGet(Status(401));
    ScriptGet(Status(401));
    TestHttpClient client;
    EXPECT_EQ(client.Get(Url(), true), CURLE_OK);
    EXPECT_EQ(fake->RequestCount("/probe"), 3u);
    EXPECT_EQ(client.waits.size(), 2u);
    EXPECT_EQ(signals.Count(), 2);
    // The credential header is rebuilt before every attempt.
    EXPECT_EQ(client.authorizationCalls, 3);
    EXPECT_EQ(client.body, "probe");  // the failed attempts' bodies are gone
}

// An expired sign-in is mended by the program itself (it signs in again and the request is tried
// again): the log says so as a warning, not as an error someone must act on.
TEST_F(CurlHttpClientTest, AnUnauthorisedReplyIsLoggedAsAWarning) {
    AuthErrorCounter signals;
    ScriptGet(Status(401));
    testsupport::LogCapture log;
    TestHttpClient client;
    EXPECT_EQ(client.Get(Url(), true), CURLE_OK);
    EXPECT_EQ(signals.Count(), 1);
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "Authentication error accessing ")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
}

// Until the program has signed in again, the 401 answers of every request are one warning: the
// first; a 401 after a new sign-in is a warning again.
TEST_F(CurlHttpClientTest, UnauthorisedRepliesAreOneWarningUntilTheNextSignIn) {
    AuthErrorCounter signals;
    testsupport::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        ScriptGet(Status(401));
    }
    TestHttpClient client;
    EXPECT_EQ(client.Get(Url(), true), CURLE_OK);
    ScriptGet(Status(401));
    TestHttpClient other;
    EXPECT_EQ(other.Get(Url(), true), CURLE_OK);
    EXPECT_EQ(signals.Count(), 4) << "every 401 still asks for the sign-in";
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "Authentication error accessing ")) << log.Dump();
    EXPECT_EQ(3u, log.CountContaining(TRACE_DEBUG, "Authentication error accessing ")) << log.Dump();

    CurlHttpClient::NoteSignedIn();
    ScriptGet(Status(401));
    TestHttpClient later;
    EXPECT_EQ(later.Get(Url(), true), CURLE_OK);
    EXPECT_EQ(2u, log.CountContaining(TRACE_WARNING, "Authentication error accessing ")) << log.Dump();
}

TEST_F(CurlHttpClientTest, StalledReplyEndsByTheLowSpeedLimitAndLeavesTheFlag) {
    CurlHttpClient::SetLowSpeedTimeSeconds(1);
    for (bool before : {false, true}) {
        config.SetCommunicationProblems(before);
        ScriptedReply stall = Status(200);
        stall.stall = true;
        ScriptGet(stall);
        TestHttpClient client;
        EXPECT_EQ(client.Get(Url(), false), CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(config.GetCommunicationProblems(), before);
        fake->ReleaseStalls();
    }
}

TEST_F(CurlHttpClientTest, BackOffDoublesTheWaitedValueWithJitterUpToTheCeiling) {
    SetRetryDelays(5, 40);
    for (int i = 0; i < 6; ++i) {
        ScriptGet(Status(i % 2 == 0 ? 500 : 502));
    }
    std::mt19937 generator(20261213);
    TestHttpClient client;
    client.setRandomSource([&](int min, int max) { return std::uniform_int_distribution<int>(min, max)(generator); });
    ASSERT_EQ(client.Get(Url(), true), CURLE_OK);
    ASSERT_EQ(client.waits.size(), 6u);
    EXPECT_GE(client.waits[0], 3);
    EXPECT_LE(client.waits[0], 7);
    for (size_t i = 1; i < client.waits.size(); ++i) {
        const int delay = std::min(2 * client.waits[i - 1], 40);
        EXPECT_GE(client.waits[i], delay - delay / 2) << i;
        EXPECT_LE(client.waits[i], delay + delay / 2) << i;
    }

    // With the largest jitter every time the sequence is exact: the waited value feeds the next.
    for (int i = 0; i < 5; ++i) {
        ScriptGet(Status(500));
    }
    TestHttpClient largest;
    largest.setRandomSource([](int, int max) { return max; });
    ASSERT_EQ(largest.Get(Url(), true), CURLE_OK);
    EXPECT_EQ(largest.waits, (std::vector<int>{7, 21, 60, 60, 60}));
}

TEST_F(CurlHttpClientTest, RetryAfterTable) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<int> waits;  // for a 503 with the header, then a 503 without, then 200
    };
    const Case cases[] = {
        {"Retry-After", "120", {120, 240}}, {"retry-after", "120", {5, 10}},
        {"Retry-After", "0", {5, 10}},      {"Retry-After", "abc", {5, 10}},
        {nullptr, nullptr, {5, 10}},        {"Retry-After", "99999999999", {INT_MAX, 7200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
        ScriptGet(c.name != nullptr ? Status(503, {{c.name, c.value}}) : Status(503));
        ScriptGet(Status(503));
        TestHttpClient client;
        client.setRandomSource([](int, int max) { return max; });  // would show if jitter were added
        EXPECT_EQ(client.Get(Url(), true), CURLE_OK);
        EXPECT_EQ(client.waits, c.waits);
    }
}

TEST_F(CurlHttpClientTest, StartDelayOfOneHasNoJitter) {
    testsupport::LogCapture log;
    SetRetryDelays(1, 7200);
    ScriptGet(Status(500));
    TestHttpClient client;
    EXPECT_EQ(client.Get(Url(), true), CURLE_OK);
    EXPECT_EQ(client.waits, std::vector<int>{1});
    EXPECT_EQ(log.CountContaining("Assertion failure"), 0u) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Retrying call to " + Url() + " in 1 second"), 1u) << log.Dump();
}

TEST_F(CurlHttpClientTest, ShutdownDuringAWaitEndsWith42) {
    ScriptGet(Status(500));
    TestHttpClient client;
    client.abortAfterWaits = 1;
    EXPECT_EQ(client.Get(Url(), true), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(client.waits.size(), 1u);
    EXPECT_EQ(fake->RequestCount("/probe"), 1u);
}

TEST_F(CurlHttpClientTest, ShutdownDuringAStalledReplyEndsAtOnce) {
    // The low-speed limit stays at 120 s: only the abort check can end this in time.
    ScriptedReply stall = Status(200);
    stall.stall = true;
    ScriptGet(stall);
    TestHttpClient client;
    std::thread stopper([&] {
        ASSERT_TRUE(fake->WaitForStalled(1));
        client.aborted = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get(Url(), false), CURLE_ABORTED_BY_CALLBACK);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The caller's deadline that runs out while an attempt waits for its answer ends the call (42), and
// the log tells it as the time-out it is, in words: for a request that is tried again, the spell's
// one warning; for a one-off request, one ERROR line. Never libcurl's "failed with result 42", nor
// a line of the caller's own above DEBUG.
TEST_F(CurlHttpClientTest, ADeadlineThatRunsOutMidAttemptIsToldAsATimeOut) {
    class LateClient : public TestHttpClient {
    public:
        explicit LateClient(bool triedAgain) {
            triedAgain_ = triedAgain;
            // Past the deadline once the answer is awaited; the attempt's own time-out is far off.
            setClock([this] { return late ? 1060000 : 1000000; });
        }
        std::atomic<bool> late{false};
    };
    const std::string origin = "https://127.0.0.1:" + std::to_string(fake->httpsPort());
    for (const bool triedAgain : {true, false}) {
        SCOPED_TRACE(triedAgain ? "tried again" : "a one-off request");
        CurlHttpClient::ForgetLostConnections();
        ScriptedReply stall = Status(200);
        stall.stall = true;
        ScriptGet(stall);
        testsupport::LogCapture log;
        LateClient client(triedAgain);
        client.setDeadlineAfter(5000);
        std::thread mover([&] {
            EXPECT_TRUE(fake->WaitForStalled(1));
            client.late = true;
        });
        EXPECT_EQ(client.Get(Url(), true), CURLE_ABORTED_BY_CALLBACK);
        mover.join();
        fake->ReleaseStalls();
        EXPECT_TRUE(client.waits.empty());
        EXPECT_EQ(0u, log.CountContaining("result 42") - log.CountContaining(TRACE_DEBUG, "result 42")) << log.Dump();
        if (triedAgain) {
            EXPECT_TRUE(client.connectionLost());
            EXPECT_EQ(1u, log.Count(TRACE_WARNING, "The connection to " + origin +
                                                       " is lost (no answer within the 5000 ms the request was "
                                                       "given); its requests are tried again until it answers"))
                << log.Dump();
            EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
        } else {
            EXPECT_TRUE(client.failureTold());
            EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Call to " + Url() +
                                                     " timed out: no answer within the 5000 ms the request was given"))
                << log.Dump();
            EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
            EXPECT_EQ(0u, log.CountContaining(TRACE_WARNING, "")) << log.Dump();
        }
    }
}

// The deadline that runs out while a call waits to try again after a busy answer ends it with one
// warning that says so and gives the service's last answer; within a spell of lost connections,
// whose warning said the cause, it adds a DEBUG line only.
TEST_F(CurlHttpClientTest, ADeadlineThatRunsOutBetweenAttemptsIsOneLineInWords) {
    CurlHttpClient::ForgetLostConnections();
    fake->Route("GET", "/always503", [](const fakeservice::RecordedRequest&) {
        return fakeservice::Reply{503, {}, "busy", "text/plain"};
    });
    testsupport::LogCapture log;
    TestHttpClient busy;
    busy.setRandomSource([](int, int max) { return max; });
    busy.setDeadlineAfter(8000);
    EXPECT_EQ(busy.Get(fake->HttpsUrl("/always503"), true), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(busy.failureTold());
    EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Call to " + fake->HttpsUrl("/always503") +
                                               " is not tried again: the 8000 ms it was given ran out (the service's "
                                               "last answer: status 503)"))
        << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();

    log.Clear();
    fake->SetReachable(false);
    TestHttpClient lost;
    lost.setRandomSource([](int, int max) { return max; });
    lost.setDeadlineAfter(8000);
    EXPECT_EQ(lost.Get(Url(), true), CURLE_ABORTED_BY_CALLBACK);
    fake->SetReachable(true);
    EXPECT_TRUE(lost.connectionLost());
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, " is lost (Connection refused)")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_DEBUG,
                                      "is not tried again: the 8000 ms it was given ran out while its "
                                      "connection was lost"))
        << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
}

// A stop, or the caller's deadline, that the TLS handshake sees first (its context callback refuses
// to go on) ends the call as any stop does, with 42, not as a certificate failure: an upload cut off
// at Quit is not a failed upload.
TEST_F(CurlHttpClientTest, AStopSeenByTheTlsHandshakeEndsWith42) {
    class HandshakeOnlyClient : public TestHttpClient {
    public:
        explicit HandshakeOnlyClient(bool ownerStops) : _ownerStops(ownerStops) {}
        CURLcode GetWithoutProgressCallback(const std::string& url) {
            addCommonOptions(url);
            addSslOptions();
            // Only the handshake's callback can see the stop: it comes as the connection is made,
            // within the step of the transfer that goes on into the handshake.
            curl_easy_setopt(curl_handle_, CURLOPT_NOPROGRESS, 1L);
            curl_easy_setopt(curl_handle_, CURLOPT_SOCKOPTFUNCTION, &StopAsTheSocketIsMade);
            curl_easy_setopt(curl_handle_, CURLOPT_SOCKOPTDATA, this);
            return performHttpOperation(url, true);
        }

    private:
        static int StopAsTheSocketIsMade(void* user, curl_socket_t, curlsocktype) {
            auto* client = static_cast<HandshakeOnlyClient*>(user);
            if (client->_ownerStops) {
                client->aborted = true;
            } else {
                client->setDeadlineAfter(1000);
                client->clockMs += 2000;
            }
            return CURL_SOCKOPT_OK;
        }
        const bool _ownerStops;
    };
    for (const bool ownerStops : {true, false}) {
        SCOPED_TRACE(ownerStops ? "the owner stops" : "the deadline passed");
        // A thread of its own: a new connection, so that the handshake runs.
        std::thread([&] {
            HandshakeOnlyClient client(ownerStops);
            testsupport::LogCapture log;
            EXPECT_EQ(client.GetWithoutProgressCallback(Url()), CURLE_ABORTED_BY_CALLBACK);
            EXPECT_EQ(fake->RequestCount("/probe"), 0u);
            EXPECT_TRUE(client.waits.empty()) << "a stop is not tried again";
            if (ownerStops) {
                EXPECT_EQ(log.CountContaining(TRACE_ERROR, ""), 0u) << log.Dump();
                EXPECT_EQ(log.CountContaining(TRACE_DEBUG, "was cut short by a stop (a quit, or a cancel; result 60"),
                          1u)
                    << log.Dump();
            }
        }).join();
    }
}

// A connection cut in the TLS handshake (the peer's reset: libcurl's 35 with the reset's errno) is
// a passing loss of the connection, as one cut later is (56): tried again after the back-off, and
// the request goes through once the peer behaves. A handshake that fails for TLS reasons (a server
// without TLS, a certificate of another CA or for another name) is not tried again, even after a
// reset before it.
TEST_F(CurlHttpClientTest, AConnectionResetInTheTlsHandshakeIsRetriedARealTlsFailureIsNot) {
    struct Case {
        const char* what;
        std::vector<TroubledPeer::Way> ways;
        bool retry;
        CURLcode expected;
        size_t waits;
        size_t served;
    };
    using W = TroubledPeer::Way;
    const Case cases[] = {
        {"two resets, then the service", {W::kReset, W::kReset, W::kPassThrough}, true, CURLE_OK, 2, 1},
        {"a reset, without retries", {W::kReset, W::kPassThrough}, false, CURLE_RECV_ERROR, 0, 0},
        {"an end in the handshake, then the service", {W::kClose, W::kPassThrough}, true, CURLE_OK, 1, 1},
        {"an end in the handshake, then no TLS at all", {W::kClose, W::kPlainText}, true, CURLE_SSL_CONNECT_ERROR, 1,
         0},
        {"no TLS at all", {W::kPlainText}, true, CURLE_SSL_CONNECT_ERROR, 0, 0},
        {"a reset, then no TLS at all", {W::kReset, W::kPlainText}, true, CURLE_SSL_CONNECT_ERROR, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->ClearRequests();
        TroubledPeer peer(c.ways, fake->httpsPort());
        CURLcode result = CURLE_OK;
        std::vector<int> waits;
        std::string body;
        // A thread of its own: a new connection, so that the handshake runs.
        std::thread([&] {
            TestHttpClient client;
            client.abortAfterWaits = 5;  // a failure taken for a passing one ends the test all the same
            result = client.Get(peer.HttpsUrl("/probe"), c.retry);
            waits = client.waits;
            body = client.body;
        }).join();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(waits.size(), c.waits);
        EXPECT_EQ(fake->RequestCount("/probe"), c.served);
        EXPECT_EQ(static_cast<size_t>(peer.Connections()), c.waits + 1);
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(body, "probe");
        }
    }

    // Certificates the client must not trust: no retry.
    for (const std::string& url : {fake->OtherCaUrl("/probe"), fake->WrongNameUrl("/probe")}) {
        SCOPED_TRACE(url);
        std::thread([&] {
            TestHttpClient client;
            EXPECT_EQ(client.Get(url, true), CURLE_PEER_FAILED_VERIFICATION);
            EXPECT_TRUE(client.waits.empty());
        }).join();
    }
}

TEST(CurlHandshakeCutOff, OnlyAResetOrBrokenConnectionInTheHandshake) {
    struct Case {
        CURLcode code;
        long osErrno;
        bool cutOff;
    };
    const Case cases[] = {
        {CURLE_SSL_CONNECT_ERROR, ECONNRESET, true},
        {CURLE_SSL_CONNECT_ERROR, ECONNABORTED, true},
        {CURLE_SSL_CONNECT_ERROR, EPIPE, true},
        {CURLE_SSL_CONNECT_ERROR, 0, false},
        {CURLE_SSL_CONNECT_ERROR, ETIMEDOUT, false},
        {CURLE_SSL_CONNECT_ERROR, EACCES, false},
        {CURLE_PEER_FAILED_VERIFICATION, ECONNRESET, false},
        {CURLE_PEER_FAILED_VERIFICATION, 0, false},
        {CURLE_SSL_CACERT_BADFILE, ECONNRESET, false},
        {CURLE_OK, ECONNRESET, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurlHttpClient::IsHandshakeCutOff(c.code, c.osErrno), c.cutOff) << c.code << " " << c.osErrno;
    }
}

// A listener on 127.0.0.1 that takes one connection, reads what arrives and never answers: a TLS
// handshake with it waits for the server's hello.
class SilentListener {
public:
    SilentListener() {
        _socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_socket < 0 || bind(_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(_socket, 4) != 0 || getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener: errno " << errno;
            return;
        }
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] {
            const int connection = accept(_socket, nullptr, nullptr);
            char bytes[512];
            const bool heard = connection >= 0 && recv(connection, bytes, sizeof bytes, 0) > 0;
            std::unique_lock<std::mutex> lock(_mutex);
            _connection = connection;
            _heard = heard;
            _changed.notify_all();
        });
    }
    ~SilentListener() {
        if (_socket >= 0) {
            shutdown(_socket, SHUT_RDWR);  // ends a wait in accept
        }
        if (_thread.joinable()) {
            _thread.join();
        }
        for (const int socket : {_connection, _socket}) {
            if (socket >= 0) {
                close(socket);
            }
        }
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string HttpsUrl() const { return "https://127.0.0.1:" + std::to_string(_port) + "/probe"; }
    // Waits (real milliseconds) until a client's first bytes arrived; false when none came.
    bool WaitUntilHeard(int limitMs = 60000) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return _heard; });
    }

private:
    int _socket = -1;
    int _port = 0;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    int _connection = -1;
    bool _heard = false;
};

// Waits (real milliseconds) until the thread sleeps in a poll of its sockets, as a transfer does
// while nothing comes; false when it does not within the limit.
bool WaitUntilThreadPolls(pid_t thread, int limitMs = 60000) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < until) {
        long number = -1;
        if (FILE* file = fopen(path.c_str(), "r")) {
            if (fscanf(file, "%ld", &number) != 1) {
                number = -1;
            }
            fclose(file);
        }
        if (number == SYS_poll || number == SYS_ppoll) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The owner's stop ends a transfer that waits on the network at once, in the TLS handshake as
// while the server holds its reply, and does not wait for the transfer's next look at its checks:
// that look is a minute away here, as are libcurl's own timers (the happy eyeballs of a new
// connection, 200 ms by default; the low-speed check's, every second), and a handshake gives up by
// itself after 20 s. The stop comes once the transfer sleeps in its poll. (A held reply may still
// end by a callback, when late TLS session data wakes the poll; a held handshake cannot.)
TEST_F(CurlHttpClientTest, TheOwnersStopEndsAWaitOnTheNetworkAtOnce) {
    class QuietClient : public TestHttpClient {
    public:
        QuietClient() { curl_easy_setopt(curl_handle_, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 60000L); }
        CURLcode GetWithoutTimers(const std::string& url) {
            addCommonOptions(url);
            curl_easy_setopt(curl_handle_, CURLOPT_LOW_SPEED_LIMIT, 0L);
            curl_easy_setopt(curl_handle_, CURLOPT_LOW_SPEED_TIME, 0L);
            addSslOptions();
            return performHttpOperation(url, true);
        }
    };
    CurlHttpClient::SetNetworkWaitMs(60000);
    SilentListener silent;
    ScriptedReply stall = Status(200);
    stall.stall = true;
    ScriptGet(stall);
    struct Case {
        const char* what;
        std::string url;
        std::function<bool()> waiting;
    };
    const Case cases[] = {
        {"a TLS handshake the server never answers", silent.HttpsUrl(), [&] { return silent.WaitUntilHeard(); }},
        {"a reply the server holds", Url(), [&] { return fake->WaitForStalled(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Processor owner("Owner", 1);
        std::chrono::steady_clock::time_point stoppedAt;
        std::chrono::steady_clock::time_point endedAt;
        CURLcode result = CURLE_OK;
        testsupport::LogCapture log;
        // A thread of its own: a new connection, so that the handshake runs.
        std::thread([&] {
            QuietClient client;
            client.owner = &owner;
            const pid_t transferThread = static_cast<pid_t>(syscall(SYS_gettid));
            std::thread stopper([&] {
                EXPECT_TRUE(c.waiting());
                EXPECT_TRUE(WaitUntilThreadPolls(transferThread));
                stoppedAt = std::chrono::steady_clock::now();
                owner.Shutdown();
            });
            result = client.GetWithoutTimers(c.url);
            endedAt = std::chrono::steady_clock::now();
            stopper.join();
            EXPECT_TRUE(client.waits.empty()) << "a stop is not tried again";
        }).join();
        EXPECT_EQ(result, CURLE_ABORTED_BY_CALLBACK);
        EXPECT_LT(endedAt - stoppedAt, std::chrono::seconds(10));
        EXPECT_EQ(log.CountContaining(TRACE_ERROR, ""), 0u) << log.Dump();
        EXPECT_EQ(log.CountContaining(TRACE_DEBUG, "was cut short by a stop"), 1u) << log.Dump();
    }
}

TEST_F(CurlHttpClientTest, PausedOrStaleClientAbortsInItsCallbackAndRetries) {
    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "paused" : "stale");
        TestHttpClient client;
        (pause ? client.paused : client.stale) = true;
        client.onWait = [&](int) { client.paused = false, client.stale = false; };
        EXPECT_EQ(client.Get(fake->HttpsUrl("/"), true), CURLE_OK);
        EXPECT_EQ(client.waits.size(), 1u);
    }
}

TEST_F(CurlHttpClientTest, DeadlineEndsAnOwnerlessClientWith42) {
    fake->Route("GET", "/always500", [](const fakeservice::RecordedRequest&) {
        return fakeservice::Reply{500, {}, "busy", "text/plain"};
    });
    TestHttpClient client;
    client.setRandomSource([](int, int max) { return max; });
    client.setDeadlineAfter(30000);
    EXPECT_EQ(client.Get(fake->HttpsUrl("/always500"), true), CURLE_ABORTED_BY_CALLBACK);
    // 7 and 21 fit; the third wait is cut to the 2 s left.
    EXPECT_EQ(client.waits, (std::vector<int>{7, 21, 2}));
}

TEST_F(CurlHttpClientTest, ResponseHeadersKeepTheServersSpellingAndTheLastValueWins) {
    ScriptGet(Status(200, {{"X-Thing", "first"}, {"X-Thing", "second"}, {"x-thing", "lower"}, {"Spaced", "  v  "}}));
    TestHttpClient client;
    ASSERT_EQ(client.Get(Url(), false), CURLE_OK);
    const auto& headers = client.responseHeaders();
    EXPECT_EQ(headers.at("X-Thing"), "second");
    EXPECT_EQ(headers.at("x-thing"), "lower");
    EXPECT_EQ(headers.at("Spaced"), "v");
    EXPECT_EQ(headers.count("HTTP/1.1 200 OK"), 0u);

    const auto requests = fake->Requests("/probe");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Tunepost (1, 0, 37, 252 - Windows)");
}

TEST_F(CurlHttpClientTest, EmptyHeaderValueSendsNoSuchHeader) {
    TestHttpClient client;
    client.addHeader("Expect", "");
    client.addHeader("X-Kept", "yes");
    // Large enough that libcurl would ask for 100-continue.
    // A path of no route: the reply is 404, whatever the body.
    ASSERT_EQ(client.Post(fake->HttpsUrl("/posted"), std::string(70000, 'x'), false), CURLE_REMOTE_ACCESS_DENIED);
    const auto requests = fake->Requests("/posted");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("Expect"));
    EXPECT_EQ(requests[0].Header("X-Kept"), "yes");
    EXPECT_EQ(requests[0].body.size(), 70000u);
}

TEST_F(CurlHttpClientTest, TrustStore) {
    testsupport::LogCapture log;
    {
        TestHttpClient client;
        EXPECT_EQ(client.Get(fake->HttpsUrl("/"), false), CURLE_OK);
    }
    {
        config.SetCommunicationProblems(true);
        TestHttpClient client;
        EXPECT_EQ(client.Get(fake->OtherCaUrl("/"), false), CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_TRUE(config.GetCommunicationProblems());  // a hard failure leaves the flag
    }
    {
        TestHttpClient client;
        EXPECT_EQ(client.Get(fake->WrongNameUrl("/"), false), CURLE_PEER_FAILED_VERIFICATION);
    }
    EXPECT_TRUE(fake->Requests().size() == 1u);

    const std::string missing = folder / "missing.pem";
    const std::string garbage = folder / "garbage.pem";
    FILE* file = fopen(garbage.c_str(), "wb");
    fputs("-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n", file);
    fclose(file);
    for (const std::string& caFile : {missing, garbage}) {
        config._configXml.ServerConfig.TrustedCaFile = ZynUtf8String(caFile.c_str());
        TestHttpClient client;
        EXPECT_EQ(client.Get(fake->HttpsUrl("/"), false), CURLE_SSL_CACERT);
        EXPECT_EQ(log.CountContaining("Trusted CA file " + caFile), 1u);
    }
    EXPECT_EQ(fake->Requests().size(), 1u);
}

// The clients of one thread send their requests over one kept-open connection (a new client
// object included), another thread opens its own, and the system's CA bundle is parsed once for
// all of them.
TEST_F(CurlHttpClientTest, ConnectionsAreKeptPerThreadAndTheTrustStoreIsMadeOnce) {
    const std::unique_ptr<fakeservice::FakeService> keeping = KeepingService(100);
    const std::string url = keeping->HttpsUrl("/probe");
    {
        TestHttpClient warm;
        ASSERT_EQ(warm.Get(url, false), CURLE_OK);
    }
    const int storesBefore = TrustStore::StoresMade();
    for (int i = 0; i < 3; ++i) {
        TestHttpClient client;
        EXPECT_EQ(client.Get(url, false), CURLE_OK);
    }
    std::thread other([&] {
        for (int i = 0; i < 2; ++i) {
            TestHttpClient client;
            EXPECT_EQ(client.Get(url, false), CURLE_OK);
        }
    });
    other.join();
    EXPECT_EQ(TrustStore::StoresMade(), storesBefore);

    const std::vector<fakeservice::RecordedRequest> requests = keeping->Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(requests[i].remotePort, requests[0].remotePort) << i;
    }
    EXPECT_NE(requests[4].remotePort, requests[0].remotePort);
    EXPECT_EQ(requests[5].remotePort, requests[4].remotePort);
    keeping->Stop();
}

// Clients leave the thread that sent with them and end on another while that thread keeps sending
// over its kept-open connection: one that had sent is destroyed there, one that was only set up
// sends from there first, and one is destroyed after its thread has ended. The other thread never
// touches the first thread's connections, TLS sessions or name lookups; its own request goes over
// a connection of its own, and the first thread keeps its connection throughout.
TEST_F(CurlHttpClientTest, ClientsEndedOnAnotherThreadLeaveTheirThreadsConnectionsAlone) {
    const std::unique_ptr<fakeservice::FakeService> keeping = KeepingService(1000);
    const std::string url = keeping->HttpsUrl("/probe");
    const uint64_t usesBefore = CurlHttpClient::ShareUsesFromOtherThreads();

    struct HandOver {
        std::unique_ptr<TestHttpClient> sent;
        std::unique_ptr<TestHttpClient> setUp;
        std::unique_ptr<TestHttpClient> outlives;
    };
    std::promise<HandOver> handOver;
    std::atomic<bool> endsDone{false};
    std::atomic<int> ownerRequests{0};
    std::thread owner([&] {
        HandOver clients;
        clients.sent = std::make_unique<TestHttpClient>();
        EXPECT_EQ(clients.sent->Get(url + "?owner", false), CURLE_OK);
        clients.outlives = std::make_unique<TestHttpClient>();
        EXPECT_EQ(clients.outlives->Get(url + "?owner", false), CURLE_OK);
        clients.setUp = std::make_unique<TestHttpClient>();
        clients.setUp->addCommonOptions(url + "?other");
        clients.setUp->addSslOptions();
        handOver.set_value(std::move(clients));
        // Sends until the other thread is done, and a few times more.
        for (int after = 0; after < 3;) {
            after += endsDone ? 1 : 0;
            TestHttpClient client;
            EXPECT_EQ(client.Get(url + "?owner", false), CURLE_OK);
            ++ownerRequests;
        }
    });
    HandOver clients = handOver.get_future().get();
    clients.sent.reset();
    EXPECT_EQ(clients.setUp->performHttpOperation(url + "?other", false), CURLE_OK);
    clients.setUp.reset();
    endsDone = true;
    owner.join();
    clients.outlives.reset();  // the last holder of the ended thread's share

    EXPECT_EQ(CurlHttpClient::ShareUsesFromOtherThreads(), usesBefore);
    const std::vector<fakeservice::RecordedRequest> requests = keeping->Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(ownerRequests + 3));
    int otherPort = 0;
    for (const fakeservice::RecordedRequest& request : requests) {
        if (request.query == "other") {
            otherPort = request.remotePort;
        } else {
            EXPECT_EQ(request.remotePort, requests[0].remotePort) << request.order;
        }
    }
    EXPECT_NE(otherPort, 0);
    EXPECT_NE(otherPort, requests[0].remotePort);
    keeping->Stop();
}

TEST(CurlProxyMapping, ProxyToLibcurlOptions) {
    struct Case {
        int type;
        bool mapped;
        long curlType;
        bool tunnel;
    };
    const Case cases[] = {
        {Proxy::kHttp, true, CURLPROXY_HTTP, false},
        {Proxy::kHttpTunnel, true, CURLPROXY_HTTP, true},
        {Proxy::kSocks5, true, CURLPROXY_SOCKS5_HOSTNAME, false},
        {0, false, 0, false},
        {4, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Proxy proxy;
        proxy.type_ = c.type;
        proxy.host_ = "proxy.example";
        proxy.port_ = 3128;
        proxy.user_ = "user";
        CurlProxyOptions options;
        ASSERT_EQ(CurlHttpClient::MapProxy(proxy, options), c.mapped);
        if (c.mapped) {
            EXPECT_EQ(options.type, c.curlType);
            EXPECT_EQ(options.tunnel, c.tunnel);
            EXPECT_EQ(options.host, "proxy.example");
            EXPECT_EQ(options.port, 3128);
            EXPECT_EQ(options.user, std::optional<std::string>("user"));
            EXPECT_FALSE(options.password.has_value());  // none when empty
        }
    }
}

class FixedResolver : public ProxyResolver {
public:
    explicit FixedResolver(Proxy proxy) : _proxy(std::move(proxy)) {}
    bool systemProxyForUrl(const std::string&, Proxy& proxy, bool) override {
        proxy = _proxy;
        return true;
    }

private:
    Proxy _proxy;
};

// A port on which nothing listens (nothing here binds below 1024).
int DeadPort() { return 1; }

TEST_F(CurlHttpClientTest, EnvironmentProxiesAreIgnoredWithoutAResolver) {
    testsupport::ScopedEnvironment environment;
    const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        environment.Set(name, dead);
    }
    environment.Unset("no_proxy");
    environment.Unset("NO_PROXY");
    TestHttpClient secure;
    EXPECT_EQ(secure.Get(fake->HttpsUrl("/"), false), CURLE_OK);
    // The connectivity test, the one plain-http request.
    TestConnectivityClient plain;
    EXPECT_TRUE(plain.Execute());
}

TEST_F(CurlHttpClientTest, UnsupportedProxyTypeGoesDirectAndIsLoggedOnlyWhenAsked) {
    testsupport::LogCapture log;
    Proxy proxy;
    proxy.type_ = 9;
    proxy.host_ = "127.0.0.1";
    proxy.port_ = DeadPort();
    ProxyResolver::Install(std::make_shared<FixedResolver>(proxy));
    for (bool details : {false, true}) {
        TestHttpClient client;
        client.setLogProxyDetails(details);
        EXPECT_EQ(client.Get(fake->HttpsUrl("/"), false), CURLE_OK);
        EXPECT_EQ(log.Count("CurlHttpClient::addProxyOptions: Unsupported proxy type=9"), details ? 1u : 0u);
    }
    // A supported type at a dead port is really used.
    proxy.type_ = Proxy::kHttpTunnel;
    ProxyResolver::Install(std::make_shared<FixedResolver>(proxy));
    TestHttpClient client;
    EXPECT_EQ(client.Get(fake->HttpsUrl("/"), false), CURLE_COULDNT_CONNECT);
    ProxyResolver::Install(nullptr);
}

// A body under a send cap takes its size at the cap: an attempt given less time, by its caller or
// by the floor rate, would time out every time and be tried again for ever. A reply under a receive
// cap (its limit being the size) keeps the time-out it was given while the reply fits in it at the
// cap, and is given the same as a body otherwise.
TEST_F(CurlHttpClientTest, ACappedTransferIsGivenTheTimeItsBodyTakesAtTheCap) {
    CurlHttpClient::SetExchangeTimeoutMs(180000);
    struct Case {
        int64_t size;
        long givenSeconds;
        int64_t cap;
        int64_t uploadMs;
        int64_t downloadMs;
    };
    const Case cases[] = {
        {1 << 20, 60, 0, 60000, 60000},                           // no cap: the caller's time-out
        {1 << 20, 0, 0, 180000 + 256000, 180000 + 256000},        // nor a time-out: the floor rate
        {1 << 20, 600, 1 << 20, 600000, 600000},                  // a cap the body fits under
        {1 << 20, 60, 1 << 20, 180000 + 1000, 60000},             // an upload: at least an exchange and the body
        {1 << 20, 0, 1 << 20, 180000 + 256000, 180000 + 256000},  // a cap above the floor rate
        {1 << 20, 60, 2048, 180000 + 512000, 180000 + 512000},    // the caller's time-out is too short for the cap
        {1 << 20, 0, 1024, 180000 + 1024000, 180000 + 1024000},   // so is the floor rate
        {1 << 20, 3600, 2048, 3600000, 3600000},                  // a longer time-out stays
        {1000, 0, 1024, 180000, 180000},                          // whole seconds, as at the floor rate
        {5000, 0, 1024, 180000 + 4000, 180000 + 1000},            // the reply fits in the floor rate's time
        // An unknown size, at the floor rate and under a cap.
        {0, 0, 1 << 20, 180000 + (512LL << 20) / 4096 * 1000, 180000 + (512LL << 20) / 4096 * 1000},
        {0, 0, 1024, 180000 + (512LL << 20) / 1024 * 1000, 180000 + (512LL << 20) / 1024 * 1000},
    };
    for (const bool download : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(download ? "download " : "upload ") + std::to_string(c.size) + " " +
                         std::to_string(c.givenSeconds) + " " + std::to_string(c.cap));
            TestHttpClient client;
            if (download) {
                client.setReplyLimit(c.size);
                client.addDownloadOptions(c.cap, c.givenSeconds);
            } else {
                client.addUploadOptions(c.size, c.givenSeconds, c.cap);
            }
            EXPECT_EQ(client.transferTimeoutMs(), download ? c.downloadMs : c.uploadMs);
        }
    }
}

TEST(CurlSendCap, TheBodyIsReadInPiecesOfAQuarterSecondAtTheCap) {
    struct Case {
        int64_t cap;
        long bytes;
    };
    const Case cases[] = {
        {0, CurlHttpClient::kUploadBufferBytes},
        {-1, CurlHttpClient::kUploadBufferBytes},
        {1024, 16 * 1024},
        {65536, 16 * 1024},
        {131072, 32 * 1024},
        {1 << 20, 256 * 1024},
        {4 << 20, CurlHttpClient::kUploadBufferBytes},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurlHttpClient::UploadBufferBytesFor(c.cap), c.bytes) << c.cap;
    }
}

TEST(CurlRetryableCodes, TransientSet) {
    for (int code = 0; code < 100; ++code) {
        const bool expected = code == 6 || code == 7 || code == 18 || code == 23 || code == 28 || code == 42 ||
                              code == 52 || code == 55 || code == 56;
        EXPECT_EQ(CurlHttpClient::isRetryableCurlError(static_cast<CURLcode>(code)), expected) << code;
    }
}

// The WARN lines of the log but those of the test's preference store, which holds no values of
// the registry's.
size_t ServiceWarnings(const testsupport::LogCapture& log) {
    size_t count = 0;
    for (const testsupport::LogLine& line : log.Lines()) {
        count += line.level == TRACE_WARNING && line.message.rfind("RegOpenKeyEx", 0) != 0 ? 1 : 0;
    }
    return count;
}

// While the service cannot be reached (its port refuses connections), the log says so once as the
// spell begins, with the cause in words and that the requests are tried again, keeps the retries
// at DEBUG, and says once that the connection works again; a later spell is told again. The
// back-off is the same as for any retried failure.
TEST_F(CurlHttpClientTest, ALostConnectionIsToldOnceAsItBeginsAndOnceAsItEnds) {
    CurlHttpClient::ForgetLostConnections();
    SetRetryDelays(5, 40);
    testsupport::LogCapture log;
    const std::string origin = "https://127.0.0.1:" + std::to_string(fake->httpsPort());
    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE(spell);
        fake->SetReachable(false);
        // Another request of the spell, not retried by its client, adds nothing but DEBUG.
        TestHttpClient once;
        EXPECT_EQ(CURLE_COULDNT_CONNECT, once.Get(Url(), false));
        TestHttpClient client;
        client.setRandomSource([](int, int) { return 0; });
        client.onWait = [&](int) {
            if (client.waits.size() == 4) {
                fake->SetReachable(true);
            }
        };
        EXPECT_EQ(CURLE_OK, client.Get(Url(), true));
        EXPECT_EQ((std::vector<int>{5, 10, 20, 40}), client.waits);
        EXPECT_EQ(static_cast<size_t>(spell),
                  log.Count(TRACE_WARNING, "The connection to " + origin +
                                               " is lost (Connection refused); its requests are tried again until "
                                               "it answers"))
            << log.Dump();
        EXPECT_EQ(static_cast<size_t>(spell), log.Count(TRACE_INFO, "The connection to " + origin + " works again"))
            << log.Dump();
    }
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(2u, ServiceWarnings(log)) << log.Dump();
    EXPECT_EQ(10u, log.CountContaining(TRACE_DEBUG, "failed with result 7")) << log.Dump();
}

// A service that takes the connection but never answers its handshake (a stopped process, a full
// backlog) is told by the connect time-out, in its own words: not as a stall of the low-speed
// limit, nor as the request's time-out.
TEST_F(CurlHttpClientTest, AHandshakeThatNeverComesIsToldAsNoConnectionInTime) {
    CurlHttpClient::ForgetLostConnections();
    CurlHttpClient::SetConnectTimeoutSeconds(1);
    // A listener that the kernel completes connections for, and that never reads or writes.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(silent, 4));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string origin = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    testsupport::LogCapture log;
    TestHttpClient client;
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, client.Get(origin + "/upqv/getjobs", false));
    CurlHttpClient::SetConnectTimeoutSeconds(20);
    close(silent);
    EXPECT_EQ(1u, log.Count(TRACE_WARNING, "The connection to " + origin +
                                               " is lost (no connection within 1 second); its requests are tried "
                                               "again until it answers"))
        << log.Dump();
    EXPECT_EQ(0u, log.CountContaining("nothing came or went")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
}

// Each kind of request that meets the lost connection (the sign-in, a metadata request, an audio
// upload's session, a download) leaves its retry to its caller without a warning or an error of
// its own: the spell's one warning is all the log says until the connection works again.
TEST_F(CurlHttpClientTest, EveryKindOfRequestLeavesALostConnectionToTheSpellsOneWarning) {
    CurlHttpClient::ForgetLostConnections();
    const std::string origin = "https://127.0.0.1:" + std::to_string(fake->httpsPort());
    const std::string downloads = folder / "downloads";
    std::filesystem::create_directories(downloads);
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"sign-in",
         [] {
             ClientLogin login;
             EXPECT_EQ(ClientLogin::AUTH_CONNECTION_FAILED, login.Authenticate("qv", "secret", "a@example.com"));
         }},
        {"metadata",
         [this] {
             ProtobufHttpClient client(nullptr);
             EXPECT_FALSE(client.performRequest(fake->HttpsUrl("/upqv/metadata"), "x", 1, false));
             EXPECT_TRUE(client.connectionLost());
         }},
        {"audio upload",
         [this] {
             PeltaClient client(nullptr, "Song.mp3", "/music/Song.mp3", 1000, "audio/mpeg", 60, "", "",
                                fake->HttpsUrl("/uploadqv/pelta"));
             EXPECT_EQ(UPLOAD_RETRY, client.startUploadSession(nullptr, 0, false, {}));
             EXPECT_TRUE(client.connectionLost());
         }},
        {"download",
         [this, &downloads] {
             DownloadFileClient client(nullptr, fake->HttpsUrl("/music/download?id=1"), "", "Song.mp3", downloads);
             bool retry = false;
             EXPECT_FALSE(client.Execute(60, 320, retry));
             EXPECT_TRUE(retry) << "the track is tried again";
         }},
    };
    testsupport::LogCapture log;
    fake->SetReachable(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
    fake->SetReachable(true);
    TestHttpClient client;
    EXPECT_EQ(CURLE_OK, client.Get(Url(), false));
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(1u, ServiceWarnings(log)) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The connection to " + origin + " is lost (Connection refused)"))
        << log.Dump();
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "The connection to " + origin + " works again")) << log.Dump();
}

}  // namespace
