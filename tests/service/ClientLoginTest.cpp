/*
 * Tests ClientLogin against the fake service that ServiceTest sets up. Each test scripts what the
 * fake answers at /accounts/ClientLogin, or changes its account, then runs Authenticate. It checks
 * the result code, the tokens, the recorded requests and the captured log. The fixture's helpers
 * change the fake's account password under the fake library's lock and build 403 replies with a
 * chosen body. The last test checks TestConnectivityClient's page check and its log lines in the
 * same way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LogCapture.h"
#include "ServiceTestSupport.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "service/ClientLogin.h"
#include "service/TestConnectivityClient.h"

using fakeservice::ScriptedReply;
using servicetest::ServiceTest;
using servicetest::Status;

namespace {

class ClientLoginTest : public ServiceTest {
protected:
    void SetPassword(const std::string& password) {
        // Takes the fake library's lock before changing the account; the test takes the same lock
        // when it reads the issued tokens.
        auto lock = fake->library().Lock();
        fake->library().account.password = password;
    }
    ScriptedReply Forbidden(const std::string& body) {
        // Status(403) gives only the status, so the key=value body that the refusal is classified
        // by is set afterwards.
        ScriptedReply reply = Status(403);
        reply.body = body;
        return reply;
    }
    const char* email = "listener@example.com";
};

TEST_F(ClientLoginTest, PasswordArrivesUnchangedWhateverItHolds) {
    // Each password holds characters that form encoding treats specially (&, =, +, %, #, spaces,
    // non-ASCII), so AUTH_OK shows the fake received exactly the password it stored.
    const char* passwords[] = {"a&b=c", "plus+sign", "100%", " blanks  inside ", "Grüße-密码", "&=+%? #;/"};
    for (const char* password : passwords) {
        SCOPED_TRACE(password);
        SetPassword(password);
        ClientLogin login;
        ASSERT_EQ(login.Authenticate("qv", password, email), ClientLogin::AUTH_OK);
        auto lock = fake->library().Lock();
        EXPECT_EQ(login.sid(), fake->library().account.sid);
        EXPECT_EQ(login.lsid(), fake->library().account.lsid);
        EXPECT_EQ(login.auth(), fake->library().account.auth);
    }
    // Only the last request's form is checked, since every pass sends the same service, account
    // type and e-mail.
    const auto requests = fake->Requests("/accounts/ClientLogin");
    ASSERT_FALSE(requests.empty());
    const auto form = fakeservice::DecodeForm(requests.back().body);
    EXPECT_EQ(form.at("service"), "qv");
    EXPECT_EQ(form.at("accountType"), "VANTOR");
    EXPECT_EQ(form.at("Email"), email);
    EXPECT_EQ(requests.back().Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(ClientLoginTest, RefusalsAreClassified) {
    testsupport::LogCapture log;
    struct Case {
        const char* body;
        ClientLogin::AuthenticateResult expected;
    };
    // Classification goes by the exact Error value: "badauthentication" in lower case falls to
    // other error, Info=InvalidSecondFactor turns a bad authentication into second-factor
    // required, any other Info keeps bad authentication, and an empty body is other error.
    const Case cases[] = {
        {"Error=BadAuthentication\n", ClientLogin::AUTH_BAD_AUTHENTICATION},
        {"Error=BadAuthentication\nInfo=SomethingElse\n", ClientLogin::AUTH_BAD_AUTHENTICATION},
        {"Error=BadAuthentication\nInfo=InvalidSecondFactor\n", ClientLogin::AUTH_SECOND_FACTOR_REQUIRED},
        {"Error=CaptchaRequired\nUrl=https://127.0.0.1/captcha\n", ClientLogin::AUTH_CAPTCHA_REQUIRED},
        {"Error=AccountDisabled\n", ClientLogin::AUTH_OTHER_ERROR},
        {"Error=badauthentication\n", ClientLogin::AUTH_OTHER_ERROR},
        {"", ClientLogin::AUTH_OTHER_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        fake->Script("POST", "/accounts/ClientLogin", Forbidden(c.body));
        ClientLogin login;
        EXPECT_EQ(login.Authenticate("qv", "secret", email), c.expected);
    }
    // Each refusal is one warning in words, with no empty field and no error line.
    EXPECT_EQ(log.Count(TRACE_WARNING, "The sign-in was refused: the e-mail address or the password is wrong"), 2u)
        << log.Dump();
    EXPECT_EQ(log.Count(TRACE_WARNING, "The sign-in was refused: the account needs an application-specific password"),
              1u);
    EXPECT_EQ(log.Count(TRACE_WARNING,
                        "The sign-in was refused: the service wants the person to sign in on its web page first"),
              1u);
    EXPECT_EQ(log.Count(TRACE_WARNING, "The sign-in was refused by the service (its reason: AccountDisabled)"), 1u);
    EXPECT_EQ(log.Count(TRACE_WARNING, "The sign-in was refused by the service (its reason: badauthentication)"), 1u);
    EXPECT_EQ(log.Count(TRACE_WARNING, "The sign-in was refused by the service (its reason: none given)"), 1u);
    // Besides having no ERROR line, the log never shows the raw "Info " field of a refusal.
    EXPECT_EQ(log.CountContaining(TRACE_ERROR, ""), 0u) << log.Dump();
    EXPECT_EQ(log.CountContaining("Info "), 0u) << log.Dump();
}

TEST_F(ClientLoginTest, OtherStatusesAreConnectionFailuresWithoutRetry) {
    // Only 403 is classified as a refusal; 302, 401 and the 5xx answers all become connection
    // failures.
    for (int status : {500, 302, 401, 503}) {
        // Clearing the recorded requests makes the count of 1 belong to this status alone, which
        // shows no retry.
        fake->ClearRequests();
        fake->Script("POST", "/accounts/ClientLogin", Status(status));
        ClientLogin login;
        EXPECT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_CONNECTION_FAILED) << status;
        EXPECT_EQ(fake->RequestCount("/accounts/ClientLogin"), 1u);
    }
}

TEST_F(ClientLoginTest, ASecondAttemptStartsWithEmptyStrings) {
    ClientLogin login;
    ScriptedReply first = Status(200);
    first.body = "SID=s1\nLSID=l1\nAuth=a1\n";
    fake->Script("POST", "/accounts/ClientLogin", first);
    ASSERT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_OK);
    EXPECT_EQ(login.auth(), "a1");
    ScriptedReply second = Status(200);
    // SID ends in CRLF and Auth is missing: sid "s2" shows the \r is dropped, and auth "" shows
    // the first attempt's "a1" was cleared.
    second.body = "SID=s2\r\nLSID=l2\n";
    fake->Script("POST", "/accounts/ClientLogin", second);
    ASSERT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_OK);
    EXPECT_EQ(login.sid(), "s2");
    EXPECT_EQ(login.auth(), "");

    fake->Script("POST", "/accounts/ClientLogin", Forbidden("Error=BadAuthentication\nInfo=InvalidSecondFactor\n"));
    EXPECT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_SECOND_FACTOR_REQUIRED);
    fake->Script("POST", "/accounts/ClientLogin", Forbidden("Error=BadAuthentication\n"));
    EXPECT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_BAD_AUTHENTICATION);
    // The InvalidSecondFactor info of the attempt before does not carry over into this one.
    EXPECT_EQ(login.info(), "");
}

TEST_F(ClientLoginTest, PasswordGoesOnlyToAnHttpsUrl) {
    testsupport::LogCapture log;
    // A plain-http login URL: the password is never sent, so the fake records no request.
    config._configXml.ServerConfig.ClientLoginUrl = ZynUtf8String(fake->HttpUrl("/accounts/ClientLogin").c_str());
    ClientLogin login;
    EXPECT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_CONNECTION_FAILED);
    EXPECT_TRUE(fake->Requests().empty());
    EXPECT_EQ(log.CountContaining("not https"), 1u);
}

TEST_F(ClientLoginTest, StalledSignInEndsByTheLowSpeedLimitOrAtOnceOnShutdown) {
    // A 1 s low-speed limit ends the first stalled reply quickly as a connection failure.
    CurlHttpClient::SetLowSpeedTimeSeconds(1);
    ScriptedReply stall = Status(200);
    stall.stall = true;
    fake->Script("POST", "/accounts/ClientLogin", stall);
    {
        ClientLogin login;
        EXPECT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_CONNECTION_FAILED);
    }
    // Ends the first stall so the fake's count of stalled requests can reach 1 again only by the
    // second request.
    fake->ReleaseStalls();

    // With a 120 s limit, only the owner's Shutdown can end the second attempt inside the 30 s
    // bound.
    CurlHttpClient::SetLowSpeedTimeSeconds(120);
    fake->Script("POST", "/accounts/ClientLogin", stall);
    Processor owner("session", 0);
    std::thread stopper([&] {
        // The second request is held (the first one's stall has ended by then).
        for (int i = 0; i < 2000 && !(fake->RequestCount("/accounts/ClientLogin") == 2 && fake->StalledCount() == 1);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        owner.Shutdown();
    });
    ClientLogin login(&owner);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(login.Authenticate("qv", "secret", email), ClientLogin::AUTH_CONNECTION_FAILED);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // One request per Authenticate call: neither the timeout nor the shutdown is retried.
    EXPECT_EQ(fake->RequestCount("/accounts/ClientLogin"), 2u);
}

// Nothing tries the check again: each failing check is one ERROR line that says why in words. A
// page it cannot reach starts no spell of a lost connection, whose warning would say that it is
// tried again.
TEST_F(ClientLoginTest, ConnectivityTest) {
    // The page URL from the fake's configuration goes into the expected ERROR text.
    const std::string page = std::string(fake->Config().ServerConfig.ConnectivityTestUrl.c_str());
    testsupport::LogCapture log;
    {
        TestConnectivityClient client;
        // The fake's default route answers, so this check passes and logs nothing.
        EXPECT_TRUE(client.Execute());
    }
    // A redirect and a server error both count as no connection.
    for (int status : {302, 500}) {
        SCOPED_TRACE(status);
        log.Clear();
        fake->Script("GET", "/", Status(status));
        TestConnectivityClient client;
        EXPECT_FALSE(client.Execute());
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "The connectivity check's page " + page + " answered with status " +
                                                 std::to_string(status) + ": taken as no connection"))
            << log.Dump();
        // That ERROR line is the only warning or error of the failed check.
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "") + log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    }
    const auto requests = fake->Requests("/");
    // Three requests: the passing check and the two failing ones, all on the plain-http listener
    // and without cookies.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.listener, "http");
        EXPECT_FALSE(request.HasHeader("Cookie"));
    }
    log.Clear();
    // Port 1 refuses connections, so the cause in words is "Connection refused".
    config._configXml.ServerConfig.ConnectivityTestUrl = ZynUtf8String("http://127.0.0.1:1/");
    TestConnectivityClient unreachable;
    EXPECT_FALSE(unreachable.Execute());
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Call to http://127.0.0.1:1/ failed: Connection refused")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "") + log.CountContaining(TRACE_ERROR, "")) << log.Dump();
}

}  // namespace
