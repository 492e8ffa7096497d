// What every request is held to whatever the server does: https only, a bounded reply, an overall
// time-out that a trickling server cannot outlast, libcurl's error text in the log of a failure,
// and capability URLs (their query strings) only in debug lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "LogCapture.h"
#include "ServiceTestSupport.h"
#include "base/Trace.h"
#include "proto/SerializeMessage.h"
#include "proto/UploadRequests.h"
#include "service/ClientLogin.h"
#include "service/ExportTrackClient.h"
#include "service/PeltaClient.h"
#include "service/ProtobufHttpClient.h"
#include "service/TestConnectivityClient.h"

using fakeservice::ScriptedReply;
using servicetest::ServiceTest;
using servicetest::Status;

namespace {

// Lines above debug level that contain the text.
size_t NonDebugContaining(const testsupport::LogCapture& log, const std::string& text) {
    size_t count = 0;
    for (const testsupport::LogLine& line : log.Lines()) {
        if (line.level > TRACE_DEBUG && line.message.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// A few bytes to upload.
class SmallStream : public PeltaClientInputStream {
public:
    int read(char* buffer, int count) override {
        const int n = std::min(count, 10 - _position);
        std::memset(buffer, 'a', static_cast<size_t>(n));
        _position += n;
        return n;
    }
    int seek(int position) override { return _position = position; }
    int size() override { return 10; }
    ZynFilePath filePath() override { return ZynFilePath(u"/m/a.mp3"); }
    int estimatedSize() override { return 10; }

private:
    int _position = 0;
};

class ReplyBoundsTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        config.SetCurrentSID(ZynUtf8String("sid-b"));
        config.SetCurrentAUTH(ZynUtf8String("auth-b"));
        config._machineIdentifier = ZynUtf8String("machine-b");
        auto lock = fake->library().Lock();
        fake->library().account.password = "pw";
        fake->library().account.sid = "sid-b";
        fake->library().account.auth = "auth-b";
        fake->library().machineId = "machine-b";
        SerializeMessage(MakeGetJobsRequest("machine-b"), body);
    }
    void TearDown() override {
        CurlHttpClient::SetExchangeTimeoutMs(180000);
        ServiceTest::TearDown();
    }
    // A reply of so many bytes, declared up front or sent chunked.
    static ScriptedReply Big(size_t bytes, bool chunked, const std::string& contentType = "text/plain") {
        ScriptedReply reply = Status(200);
        reply.body.assign(bytes, 'x');
        reply.chunked = chunked;
        reply.contentType = contentType;
        return reply;
    }
    // A clock that moves on by a step whenever it is read: time passes only as the transfer runs,
    // and, with `running`, only once that says so (a reply has begun: the request has reached the
    // fake and taken its scripted reply, however many times the clock was read while connecting).
    static void SteppingClock(CurlHttpClient& client, int64_t stepMs, std::function<bool()> running = {}) {
        auto nowMs = std::make_shared<int64_t>(0);
        client.setClock([nowMs, stepMs, running] {
            if (!running || running()) {
                *nowMs += stepMs;
            }
            return *nowMs;
        });
    }
    std::string body;
};

TEST_F(ReplyBoundsTest, OversizedRepliesAbortAndFailWithoutRetry) {
    const size_t over = static_cast<size_t>(CurlHttpClient::kMaxReplyBytes) + (1u << 20);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "declared length");
        testsupport::LogCapture log;
        fake->ClearRequests();

        // A protobuf exchange, with retries allowed: it fails once and is not repeated.
        fake->Script("POST", "/upqv/getjobs", Big(over, chunked, ProtobufHttpClient::kContentType));
        ProtobufHttpClient protobuf(nullptr);
        protobuf.setWaiter([](int) {});
        EXPECT_FALSE(
            protobuf.performRequest(fake->HttpsUrl("/upqv/getjobs"), body.data(), static_cast<int>(body.size()), true));
        EXPECT_EQ(protobuf.result(), CURLE_FILESIZE_EXCEEDED);
        EXPECT_LE(protobuf.response().size(), static_cast<size_t>(CurlHttpClient::kMaxReplyBytes));
        EXPECT_EQ(fake->RequestCount("/upqv/getjobs"), 1u);

        // The JSON of a session start: the track fails.
        fake->Script("POST", "/uploadqv/pelta", Big(over, chunked, "application/json"));
        PeltaClient pelta(nullptr, "a.mp3", "/m/a.mp3", 10, "audio/mpeg", 60, "", "",
                          fake->HttpsUrl("/uploadqv/pelta"));
        EXPECT_EQ(pelta.startUploadSession(nullptr, 0, false, {}), UPLOAD_FAILED);
        EXPECT_TRUE(pelta.uploadUrl().empty());

        // The JSON of the export: no download, no retry.
        fake->Script("GET", "/music/export", Big(over, chunked, "application/json"));
        ExportTrackClient exporter(nullptr, "song-1", "Song.mp3", folder / "out");
        exporter.setWaiter([](int) {});
        bool retry = true;
        EXPECT_FALSE(exporter.Execute(600, 320, retry));
        EXPECT_FALSE(retry);
        EXPECT_EQ(fake->RequestCount("/music/export"), 1u);

        // The sign-in reply.
        fake->Script("POST", "/accounts/ClientLogin", Big(over, chunked));
        ClientLogin login;
        EXPECT_EQ(login.Authenticate("qv", "pw", "listener@example.com"), ClientLogin::AUTH_CONNECTION_FAILED);
        EXPECT_TRUE(login.sid().empty());

        EXPECT_EQ(log.CountContaining("; the transfer is aborted"), 4u) << log.Dump();
        EXPECT_EQ(fake->RequestCount("/music/download"), 0u);
    }
}

TEST_F(ReplyBoundsTest, TricklingReplyTimesOutAndFollowsTheRetryRule) {
    // 2.5 bytes a second never trips the low-speed limit; the overall time-out ends it.
    ScriptedReply trickle = Status(200);
    trickle.body.assign(100000, 'x');
    trickle.trickleIntervalMs = 5;
    testsupport::LogCapture log;

    fake->Script("POST", "/upqv/getjobs", trickle);
    ProtobufHttpClient once(nullptr);
    // Three minutes pass after 18 reads of the clock once the reply has begun.
    SteppingClock(once, 10000, [&once] { return !once.response().empty(); });
    EXPECT_FALSE(
        once.performRequest(fake->HttpsUrl("/upqv/getjobs"), body.data(), static_cast<int>(body.size()), false));
    EXPECT_EQ(once.result(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(once.response().size(), trickle.body.size()) << "the reply was cut";
    EXPECT_EQ(log.CountContaining("timed out after 180000 ms"), 1u) << log.Dump();

    // With retries the time-out is transient: the next attempt gets the healthy answer.
    fake->Script("POST", "/upqv/getjobs", trickle);
    ProtobufHttpClient retried(nullptr);
    // Time runs once the first attempt's reply has begun and stands still once that attempt has
    // timed out (the waiter runs between attempts), so the second has all the time it needs.
    auto retriedNow = std::make_shared<int64_t>(0);
    bool timeStandsStill = false;
    retried.setClock([retriedNow, &timeStandsStill, &retried] {
        if (!timeStandsStill && !retried.response().empty()) {
            *retriedNow += 10000;
        }
        return *retriedNow;
    });
    retried.setDeadline(int64_t{1} << 50);
    std::vector<int> waits;
    retried.setWaiter([&](int seconds) {
        timeStandsStill = true;
        waits.push_back(seconds);
        if (waits.size() > 3) {
            *retriedNow = int64_t{1} << 51;  // a runaway loop ends at the deadline
        }
    });
    EXPECT_TRUE(
        retried.performRequest(fake->HttpsUrl("/upqv/getjobs"), body.data(), static_cast<int>(body.size()), true));
    EXPECT_EQ(waits.size(), 1u);

    // A session start and a sign-in trickle to the same end.
    CurlHttpClient::SetExchangeTimeoutMs(30000);
    fake->Script("POST", "/uploadqv/pelta", trickle);
    PeltaClient pelta(nullptr, "a.mp3", "/m/a.mp3", 10, "audio/mpeg", 60, "", "", fake->HttpsUrl("/uploadqv/pelta"));
    SteppingClock(pelta, 10000);
    EXPECT_EQ(pelta.startUploadSession(nullptr, 0, false, {}), UPLOAD_RETRY);

    fake->Script("POST", "/accounts/ClientLogin", trickle);
    ClientLogin login;
    SteppingClock(login, 10000);
    EXPECT_EQ(login.Authenticate("qv", "pw", "listener@example.com"), ClientLogin::AUTH_CONNECTION_FAILED);
    EXPECT_EQ(log.CountContaining("timed out after 30000 ms"), 2u) << log.Dump();
}

// A request that times out and is tried again meets a service that does not answer, as a lost
// connection is one: a WARN as the spell begins, each attempt at DEBUG, an INFO once it answers
// again, and the back-off of any retried failure. A time-out that nothing tries again (the
// connectivity check) is one ERROR line, whoever else hears of it.
TEST_F(ReplyBoundsTest, ATimeOutTriedAgainIsToldOnceForItsSpellAndAFinalOneIsOneError) {
    config._configXml.ServerConfig.ExponentialRetryStartSeconds = 5;
    config._configXml.ServerConfig.ExponentialRetryMaxSeconds = 40;
    ScriptedReply trickle = Status(200);
    trickle.body.assign(100000, 'x');
    trickle.trickleIntervalMs = 5;
    const std::string origin = "https://127.0.0.1:" + std::to_string(fake->httpsPort());
    testsupport::LogCapture log;

    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE(spell);
        fake->Script("POST", "/upqv/getjobs", trickle);
        fake->Script("POST", "/upqv/getjobs", trickle);
        ProtobufHttpClient client(nullptr);
        client.setRandomSource([](int, int) { return 0; });
        // Time runs while an attempt's reply trickles, for the two that time out.
        auto nowMs = std::make_shared<int64_t>(0);
        int trickling = 2;
        client.setClock([nowMs, &trickling, &client] {
            if (trickling > 0 && !client.response().empty()) {
                *nowMs += 10000;
            }
            return *nowMs;
        });
        client.setDeadline(int64_t{1} << 50);
        std::vector<int> waits;
        client.setWaiter([&](int seconds) {
            --trickling;
            waits.push_back(seconds);
            if (waits.size() > 4) {
                *nowMs = int64_t{1} << 51;  // a runaway loop ends at the deadline
            }
        });
        EXPECT_TRUE(
            client.performRequest(fake->HttpsUrl("/upqv/getjobs"), body.data(), static_cast<int>(body.size()), true));
        EXPECT_EQ((std::vector<int>{5, 10}), waits);
        EXPECT_EQ(static_cast<size_t>(spell),
                  log.Count(TRACE_WARNING, "The connection to " + origin +
                                               " is lost (no answer within 180000 ms); its requests are tried again "
                                               "until it answers"))
            << log.Dump();
        EXPECT_EQ(static_cast<size_t>(2 * spell), log.CountContaining(TRACE_DEBUG, "timed out after 180000 ms"))
            << log.Dump();
        EXPECT_EQ(static_cast<size_t>(spell), log.Count(TRACE_INFO, "The connection to " + origin + " works again"))
            << log.Dump();
    }
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();

    log.Clear();
    fake->Script("GET", "/", trickle);
    TestConnectivityClient check;
    SteppingClock(check, 10000, [&check] { return check.responseHeaders().count("Content-Type") > 0; });
    EXPECT_FALSE(check.Execute());
    EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR, "timed out: no answer within 180000 ms")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_WARNING, "")) << log.Dump();
}

TEST(ServerGivenUrls, HttpsWithAHostOnly) {
    struct Case {
        const char* url;
        bool usable;
        const char* scheme;
    };
    const Case cases[] = {
        {"https://upload.example/put/1?upload_id=x", true, "https"},
        {"HTTPS://Upload.Example:8443/p", true, "https"},
        {"http://upload.example/put/1", false, "http"},
        {"file:///home/someone/.bashrc", false, "file"},
        {"ftp://upload.example/x", false, "ftp"},
        {"gopher://upload.example/x", false, "gopher"},
        {"https://:443/x", false, "unparsable"},
        {"https://@/x", false, "unparsable"},
        {"https://a@/x", false, "unparsable"},
        // libcurl reads these as the host "x": the authority is missing as written.
        {"https:///x", false, "https"},
        {"https:/x", false, "https"},
        {"https:x", false, "unparsable"},
        {"https://user@upload.example:443/x", true, "https"},
        {"/relative/path", false, "unparsable"},
        {"", false, "unparsable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string scheme;
        EXPECT_EQ(CurlHttpClient::IsHttpsWithHost(c.url, &scheme), c.usable);
        EXPECT_EQ(scheme, c.scheme);
    }
    EXPECT_EQ(CurlHttpClient::LoggableUrl("https://h/p/s1?upload_id=T#f"), "https://h/p/s1");
}

TEST_F(ReplyBoundsTest, OnlyHttpsIsRequestedAndFailuresCarryLibcurlsText) {
    testsupport::LogCapture log;
    ProtobufHttpClient plain(nullptr);
    EXPECT_FALSE(
        plain.performRequest(fake->HttpUrl("/upqv/getjobs"), body.data(), static_cast<int>(body.size()), false));
    EXPECT_EQ(plain.result(), CURLE_UNSUPPORTED_PROTOCOL);
    for (const auto& request : fake->Requests()) {
        EXPECT_NE(request.listener, "http") << request.path;
    }
    EXPECT_EQ(log.CountContaining("failed with result 1: "), 1u) << log.Dump();

    // A refused connection names its reason, not only its number.
    ProtobufHttpClient closed(nullptr);
    EXPECT_FALSE(
        closed.performRequest("https://127.0.0.1:1/upqv/getjobs", body.data(), static_cast<int>(body.size()), false));
    EXPECT_EQ(log.CountContaining("failed with result 7: "), 1u) << log.Dump();

    // The connectivity test alone may use plain http.
    TestConnectivityClient connectivity;
    EXPECT_TRUE(connectivity.Execute());
    EXPECT_EQ(fake->Requests().back().listener, "http");
}

TEST_F(ReplyBoundsTest, CapabilityUrlsReachOnlyDebugLinesWithTheirQueries) {
    testsupport::LogCapture log;
    const std::string control = fake->HttpsUrl("/uploadqv/pelta/control/s9?upload_id=CONTROL-TOKEN");
    const std::string put = fake->HttpsUrl("/uploadqv/pelta/put/s9?upload_id=PUT-TOKEN");
    ScriptedReply session = Status(200);
    session.contentType = "application/json";
    session.headers = {{"Location", control}};
    session.body = R"({"sessionStatus":{"state":"OPEN","externalFieldTransfers":[{"status":"IN_PROGRESS",)"
                   R"("bytesTransferred":0,"putInfo":{"url":")" +
                   put + R"("}}]}})";
    fake->Script("POST", "/uploadqv/pelta", session);
    fake->Script("PUT", "/uploadqv/pelta/put/s9", Status(400));
    fake->Script("PUT", "/uploadqv/pelta/control/s9", Status(404));
    {
        PeltaClient client(nullptr, "a.mp3", "/m/a.mp3", 10, "audio/mpeg", 60, "", "",
                           fake->HttpsUrl("/uploadqv/pelta"));
        ASSERT_EQ(client.startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
        EXPECT_EQ(client.uploadUrl(), put);
        EXPECT_EQ(client.doUpload(new SmallStream), UPLOAD_FAILED);
        EXPECT_FALSE(client.querySessionStatus());
    }
    // A download URL with its token, answered with an error.
    {
        auto lock = fake->library().Lock();
        fake->library().downloadTracks["song-1"] = "bytes";
    }
    ScriptedReply exported = Status(200);
    exported.contentType = "application/json";
    exported.body = R"({"url":")" + fake->HttpsUrl("/music/download?songid=song-1&token=DOWNLOAD-TOKEN") + R"("})";
    fake->Script("GET", "/music/export", exported);
    fake->Script("GET", "/music/download", Status(404));
    ExportTrackClient exporter(nullptr, "song-1", "Song.mp3", folder / "out");
    bool retry = true;
    EXPECT_FALSE(exporter.Execute(600, 320, retry));

    for (const char* token : {"CONTROL-TOKEN", "PUT-TOKEN", "DOWNLOAD-TOKEN"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(NonDebugContaining(log, token), 0u) << log.Dump();
        EXPECT_GT(log.CountContaining(token), 0u) << "the whole URL is in a debug line";
    }
    // The info and error lines still name where the request went.
    EXPECT_GT(NonDebugContaining(log, "/uploadqv/pelta/put/s9"), 0u);
    EXPECT_GT(NonDebugContaining(log, "/uploadqv/pelta/control/s9"), 0u);
    EXPECT_GT(NonDebugContaining(log, "/music/download"), 0u);
}

}  // namespace
