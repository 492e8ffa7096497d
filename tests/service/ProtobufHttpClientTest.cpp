#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "LogCapture.h"
#include "ServiceTestSupport.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "proto/SerializeMessage.h"
#include "proto/UploadRequests.h"
#include "service/CredentialScope.h"
#include "service/ProtobufHttpClient.h"
#include "upload.pb.h"

using servicetest::AuthErrorCounter;
using servicetest::ServiceTest;
using servicetest::Status;

namespace {

class ProtobufHttpClientTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        config.SetCurrentSID(ZynUtf8String("sid-one"));
        config.SetCurrentAUTH(ZynUtf8String("auth-one"));
        SerializeMessage(MakeGetJobsRequest("machine-7"), body);
        auto lock = fake->library().Lock();
        fake->library().account.sid = "sid-one";
        fake->library().account.auth = "auth-one";
    }

    bool Post(ProtobufHttpClient& client, const std::string& url, bool retry = false) {
        return client.performRequest(url, body.data(), static_cast<int>(body.size()), retry);
    }

    std::string body;
};

TEST_F(ProtobufHttpClientTest, PostsTheMessageWithTheSidCookieOrTheAuthToken) {
    ProtobufHttpClient cookie(nullptr);
    ASSERT_TRUE(Post(cookie, fake->HttpsUrl("/upqv/getjobs")));
    wireless_mobiro_brisko::UploadResponse reply;
    ASSERT_TRUE(reply.ParseFromString(cookie.response()));
    EXPECT_EQ(reply.response_type(), wireless_mobiro_brisko::UploadResponse::GETJOBS_RESPONSE);

    // The Auth token goes to the export list, which also names the machine.
    {
        auto lock = fake->library().Lock();
        fake->library().machineId = "machine-7";
    }
    fake->Script("POST", "/music/exportids", Status(200));
    ProtobufHttpClient token(nullptr);
    token.useAuthToken = true;
    token.addHeader("X-Device-ID", "machine-7");
    ASSERT_TRUE(Post(token, fake->HttpsUrl("/music/exportids")));

    const std::vector<fakeservice::RecordedRequest> requests = {fake->Requests("/upqv/getjobs").at(0),
                                                                fake->Requests("/music/exportids").at(0)};
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.Header("Content-Type"), "application/x-vantor-protobuf");
        EXPECT_FALSE(request.HasHeader("Expect"));
        EXPECT_EQ(request.body, body);
    }
    EXPECT_EQ(requests[0].Header("Cookie"), "SID=sid-one domain=.127.0.0.1 path=/");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_EQ(requests[1].Header("Authorization"), "VantorLogin auth=auth-one");
    EXPECT_FALSE(requests[1].HasHeader("Cookie"));
}

TEST_F(ProtobufHttpClientTest, NoCredentialsOutsideTheServiceOrigins) {
    testsupport::LogCapture log;
    const std::string urls[] = {fake->HttpUrl("/upqv/getjobs"), fake->OtherOriginUrl("/upqv/getjobs")};
    for (const std::string& url : urls) {
        for (bool useToken : {false, true}) {
            SCOPED_TRACE(url);
            ProtobufHttpClient client(nullptr);
            client.useAuthToken = useToken;
            // Plain http is not requested at all.
            EXPECT_EQ(Post(client, url), url.rfind("https:", 0) == 0);
        }
    }
    const auto requests = fake->Requests("/upqv/getjobs");
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_FALSE(request.HasHeader("Cookie")) << request.listener;
        EXPECT_FALSE(request.HasHeader("Authorization")) << request.listener;
        EXPECT_NE(request.listener, "http") << request.LogLine();
    }
    EXPECT_EQ(log.CountContaining("not a service origin over https"), 4u);
    EXPECT_EQ(log.CountContaining("sid-one"), 0u);
    EXPECT_EQ(log.CountContaining("auth-one"), 0u);
}

TEST_F(ProtobufHttpClientTest, EmptyReplyBodyIsSuccessAndForbiddenIsNot) {
    fakeservice::ScriptedReply empty = Status(200);
    empty.body.clear();
    fake->Script("POST", "/upqv/getjobs", empty);
    ProtobufHttpClient client(nullptr);
    EXPECT_TRUE(Post(client, fake->HttpsUrl("/upqv/getjobs")));
    EXPECT_TRUE(client.response().empty());

    AuthErrorCounter signals;
    fake->Script("POST", "/upqv/getjobs", Status(403));
    ProtobufHttpClient forbidden(nullptr);
    forbidden.setDeadlineAfter(60000);
    EXPECT_FALSE(Post(forbidden, fake->HttpsUrl("/upqv/getjobs"), true));
    EXPECT_EQ(signals.Count(), 1);
    EXPECT_EQ(fake->RequestCount("/upqv/getjobs"), 2u);
}

TEST_F(ProtobufHttpClientTest, HeadersAreRebuiltForEveryAttempt) {
    fake->Script("POST", "/upqv/getjobs", Status(401));
    ProtobufHttpClient client(nullptr);
    client.setDeadlineAfter(60000);
    std::vector<int> waits;
    // A re-sign-in renews the token while the client waits.
    client.setWaiter([&](int seconds) {
        waits.push_back(seconds);
        config.SetCurrentSID(ZynUtf8String("sid-two"));
        auto lock = fake->library().Lock();
        fake->library().account.sid = "sid-two";
    });
    ASSERT_TRUE(Post(client, fake->HttpsUrl("/upqv/getjobs"), true));
    ASSERT_EQ(waits.size(), 1u);
    const auto requests = fake->Requests("/upqv/getjobs");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Cookie"), "SID=sid-one domain=.127.0.0.1 path=/");
    EXPECT_EQ(requests[1].Header("Cookie"), "SID=sid-two domain=.127.0.0.1 path=/");
}

// A request that fails is said once, in words: a status the client does not try again names the
// status, a refusal the transfer has told (an invalid path or account, a certificate that fails)
// adds no line of the client's own above DEBUG, and never libcurl's bare number.
TEST_F(ProtobufHttpClientTest, AFailedRequestIsOneLineInWords) {
    struct Case {
        int status;
        const char* line;  // the one line at WARN or above
        int level;
    };
    const Case cases[] = {
        {500, "The service answered the request to /upqv/getjobs with status 500; it is not tried again",
         TRACE_WARNING},
        {400, "Accessing /upqv/getjobs using invalid path", TRACE_ERROR},
        {403, "Accessing /upqv/getjobs using invalid account", TRACE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        fake->Script("POST", "/upqv/getjobs", Status(c.status));
        testsupport::LogCapture log;
        ProtobufHttpClient client(nullptr);
        EXPECT_FALSE(Post(client, fake->HttpsUrl("/upqv/getjobs")));
        std::string line = c.line;
        line.replace(line.find("/upqv"), 0, "https://127.0.0.1:" + std::to_string(fake->httpsPort()));
        EXPECT_EQ(1u, log.Count(c.level, line)) << log.Dump();
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "") + log.CountContaining(TRACE_ERROR, "")) << log.Dump();
        EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "Failed with code")) << log.Dump();
    }
}

// The owner's shutdown (a quit) ends the back-off wait at once; the request that it ends is no
// fault, so its end is no ERROR line.
TEST_F(ProtobufHttpClientTest, OwnerShutdownEndsTheBackOffWait) {
    fake->Route("POST", "/upqv/busy", [](const fakeservice::RecordedRequest&) {
        return fakeservice::Reply{500, {}, "busy", "text/plain"};
    });
    testsupport::LogCapture log;
    Processor owner("owner", 0);
    std::thread stopper([&] {
        // Once the first attempt was answered the client waits at least 2 s; stop it there.
        for (int i = 0; i < 1000 && fake->RequestCount("/upqv/busy") == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        owner.Shutdown();
    });
    ProtobufHttpClient client(&owner);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Post(client, fake->HttpsUrl("/upqv/busy"), true));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(fake->RequestCount("/upqv/busy"), 1u);
    EXPECT_EQ(1u, log.Count(TRACE_DEBUG, "Failed with code 42")) << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "Failed with code")) << log.Dump();
}

// A request body under a low cap takes longer than the floor rate of an exchange allows for: the
// exchange is given the body's time at the cap, or every attempt would time out and be retried.
TEST_F(ProtobufHttpClientTest, ACappedPostIsGivenTheTimeItsBodyTakesAtTheCap) {
    CurlHttpClient::SetExchangeTimeoutMs(180000);
    config._configXml.ServerConfig.MusicUploadThreads = 1;
    body.assign(40960, 'x');
    fake->Route("POST", "/upqv/anything", [](const fakeservice::RecordedRequest&) {
        return fakeservice::Reply{200, {}, "", "application/x-vantor-protobuf"};
    });
    struct Case {
        int kbps;
        int64_t expectedMs;
    };
    const Case cases[] = {
        {INT_MAX, 180000 + 10000},
        {8, 180000 + 40 * 1000},  // 1024 bytes a second
        {7, 180000 + 40 * 1000},  // held to 1024 bytes a second, not uncapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kbps);
        config.SetUserAllowedBandwidthKbps(c.kbps);
        ProtobufHttpClient client(nullptr);
        // The fake is not asked: only the time the attempt was given counts.
        client.setDeadlineAfter(0);
        Post(client, fake->HttpsUrl("/upqv/anything"));
        EXPECT_EQ(client.transferTimeoutMs(), c.expectedMs);
    }
}

// A cap of the person's is a real limit however small its share per thread: 0 would be none at all
// for libcurl, so a share below 8 kbps (128 kbps over 20 upload threads) is held to the smallest
// limit, 1024 bytes a second. 0 and a cap beyond any link are none: libcurl paces nothing.
TEST(ProtobufSendCap, KilobitsPerSecondToBytes) {
    const struct {
        unsigned int kbps;
        int64_t bytesPerSecond;
    } cases[] = {
        {5000, 640000},
        {8, 1024},
        {15, 1024},
        {16, 2048},
        {128 / 20, 1024},
        {7, 1024},
        {1, 1024},
        {0, 0},  // a configured 0 has always meant no cap
        {9999999, 1249999LL * 1024},
        {10000000, 0},
        {4294967295u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kbps);
        EXPECT_EQ(ProtobufHttpClient::MaxSendBytesPerSecond(c.kbps), c.bytesPerSecond);
        EXPECT_EQ(CurlHttpClient::CapBytesPerSecond(c.kbps), c.bytesPerSecond) << "the download's cap";
    }
}

TEST(CredentialScopeTest, OnlyHttpsToAConfiguredOrigin) {
    ServerConfigClass config;
    config.GetJobsUrl = ZynUtf8String("https://Uploader.Example:8443/upqv/getjobs");
    config.ClientLoginUrl = ZynUtf8String("https://accounts.example/accounts/ClientLogin");
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://uploader.example:8443/other/path?x=1", true},
        {"HTTPS://UPLOADER.EXAMPLE:8443/", true},
        {"http://uploader.example:8443/upqv/getjobs", false},
        {"https://uploader.example/upqv/getjobs", false},
        {"https://uploader.example:8444/upqv/getjobs", false},
        {"https://accounts.example:443/x", true},
        {"https://accounts.example.evil/x", false},
        {"https://evil.example/?https://accounts.example/", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CredentialScope::MayCarryCredentials(c.url, config), c.allowed) << c.url;
    }
}

}  // namespace
