/*
 * Exercises AccountSession's sign-in against the scripted fake service that ServiceTest provides.
 * A test emits loginInteractive or loginAutomatic, the session runs its sign-in steps on its own
 * thread, and ResultRecorder collects each loginAttemptComplete on a separate QueueLoop for the
 * test thread to read in order. The fixture injects a clock read from clockMs, a random source
 * that always returns its maximum and a retry waiter that moves clockMs instead of sleeping, so
 * back-off delays and deadlines are exact. Code that reads session state runs on the session's
 * thread through OnSession, and Advance moves time and then makes the session's loop run a turn.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "LogCapture.h"
#include "ProtobufReplies.h"
#include "ServiceTestSupport.h"
#include "base/FunctionCallable.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "platform/PreferenceFile.h"
#include "service/AccountSession.h"
#include "service/ProtobufHttpClient.h"
#include "service/ProxyResolver.h"
#include "upload.pb.h"

using fakeservice::ScriptedReply;
using servicetest::QueueLoop;
using servicetest::ServiceTest;
using servicetest::Status;
using wireless_mobiro_brisko::UploadResponse;
using Result = AccountSessionSignals::LoginResult;

namespace {

// Collects loginAttemptComplete on a loop of its own.
class ResultRecorder {
public:
    ResultRecorder() {
        // The group is given _loop, and results are read only after that loop is drained in Next
        // and Pending.
        _connectors.Connect<Connector2<ResultRecorder, Result, bool>>(TheAccountSessionSignals.loginAttemptComplete,
                                                                      &ResultRecorder::Slot);
    }
    // Disconnects before the loop and the result list are torn down, so no later emission is
    // queued for this recorder.
    ~ResultRecorder() { _connectors.DisconnectAll(); }

    // The next result; fails the test when none comes.
    std::pair<Result, bool> Next() {
        while (_results.empty()) {
            // A false return is taken to mean that no result is coming; the test is marked failed
            // and a pair is still returned so the caller can go on.
            if (!_loop.WaitForCallable()) {
                ADD_FAILURE() << "no sign-in result";
                return {AccountSessionSignals::LOGIN_OK, false};
            }
            _loop.RunAll();
        }
        auto result = _results.front();
        // Oldest first, so results are read in the order the session emitted them.
        _results.erase(_results.begin());
        return result;
    }
    // Runs only what is already queued, without waiting; the wake tests use a count of 0 to show
    // that no attempt completed.
    size_t Pending() {
        _loop.RunAll();
        return _results.size();
    }

private:
    void Slot(Result result, bool willRetry) { _results.emplace_back(result, willRetry); }
    QueueLoop _loop;
    std::vector<std::pair<Result, bool>> _results;
    // Declared after _loop, so the loop already exists when the group is built with its address.
    ConnectorGroup<ResultRecorder> _connectors{this, &_loop};
};

// Exposes what the tests set directly.
class TestSession : public AccountSession {
public:
    using AccountSession::AccountSession;
    // ShouldRetryConnectionFailure depends on _interactive; setting it directly lets RetryTable
    // check both modes without running a sign-in.
    void setInteractive(bool interactive) { _interactive = interactive; }
};

class AccountSessionTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // An empty machine identifier stops sign-in before any request is sent, as
        // NoMachineIdentifierSendsNothingAndSchedulesNothing shows.
        config._machineIdentifier = ZynUtf8String("machine-1");
        config.SetUsername(ZynUtf8String("listener@example.com"));
        config.SetAccountSettings(ZynUtf8String(kPassword));
        {
            // The same password goes into the fake's account, so sign-in succeeds unless a test
            // changes one side.
            auto lock = fake->library().Lock();
            fake->library().account.password = kPassword;
        }
        AccountSession::Options options;
        // clockMs is atomic because the session's thread reads it while the test thread moves it.
        options.clock = [this] { return clockMs.load(); };
        options.random = [this](int min, int max) {
            randomRanges.emplace_back(min, max);
            // Always the top of the range, so each back-off step takes its largest random part;
            // BackOffSequenceOfAutomaticAttempts checks that every range asked for was (1, 5).
            return max;
        };
        options.retryWaiter = [this](int seconds) {
            waits.push_back(seconds);
            // Moves the fake clock by the wait instead of sleeping, so deadline checks see the
            // time pass at once and the waits list adds up to the time spent.
            clockMs += static_cast<uint64_t>(seconds) * 1000;
        };
        // A one-hour cap: the back-off sequence levels off at 3600 s.
        options.maxWaitMilliseconds = 3600u * 1000u;
        // DeletionIsBoundedByItsDeadline expects waits that total at most 60 s, and uses an
        // advance of 61000 ms to end a stalled request.
        options.deletionDeadlineMs = 60000;
        session = std::make_unique<TestSession>(options);
        // Startup must succeed before any sign-in signal can be handled.
        ASSERT_TRUE(session->Startup());
    }
    void TearDown() override {
        // The session is shut down and its thread waited for before the reset, because its options
        // hold lambdas that capture this fixture; ServiceTest's teardown comes last.
        if (session) {
            session->Shutdown();
            session->WaitShutdownCompletion();
            session.reset();
        }
        ServiceTest::TearDown();
    }

    // Runs the function on the session's thread and returns when it has run.
    void OnSession(const std::function<void()>& function) {
        // Blocking on the latch keeps the by-reference captures valid until the callable has run
        // on the session's thread.
        std::latch done(1);
        session->QueueCallable(new FunctionCallable([&] {
            function();
            done.count_down();
        }));
        done.wait();
    }
    // Moves the clock and lets the session's loop look at its timers.
    void Advance(uint64_t milliseconds) {
        // A timer due at or before the new time fires during the empty turn: a 1 s relogin timer
        // does not fire after Advance(999), but does after one more millisecond.
        clockMs += milliseconds;
        OnSession([] {});
    }
    ScriptedReply UpAuth(std::function<void(UploadResponse&)> fill) {
        UploadResponse response;
        // The response type is set first so that each case's fill only sets what it varies.
        response.set_response_type(UploadResponse::AUTH_RESPONSE);
        fill(response);
        return fakeservice::ScriptedProtobuf(response);
    }
    std::pair<Result, bool> SignIn(bool interactive = true) {
        // The signal decides which kind of attempt starts; the result is then read from the
        // recorder on the test thread.
        EmitSignal0(interactive ? TheAccountSessionSignals.loginInteractive : TheAccountSessionSignals.loginAutomatic);
        return recorder.Next();
    }

    // The password holds &, =, +, a space and %, all of which change under URL form encoding; the
    // secrets test also searches for its encoded form.
    static constexpr const char* kPassword = "p&ss=w+rd %";
    // Atomic because the session's thread reads it through options.clock while the test thread
    // advances it.
    std::atomic<uint64_t> clockMs{5000000};
    std::vector<std::pair<int, int>> randomRanges;
    std::vector<int> waits;
    ResultRecorder recorder;
    std::unique_ptr<TestSession> session;
};

TEST_F(AccountSessionTest, FullSignInStoresTokensAndLimits) {
    testsupport::LogCapture log;
    // The stored token 41 shows up as 42 in what the fake recorded, so the client-state request
    // asks from the token after the stored one.
    config.SetDownloadPurchasedIncrementalServerToken(41);
    EXPECT_EQ(SignIn(), std::make_pair(AccountSessionSignals::LOGIN_OK, false));

    ZynUtf8String sid;
    ZynUtf8String auth;
    config.GetCurrentSID(sid);
    config.GetCurrentAUTH(auth);
    {
        auto lock = fake->library().Lock();
        EXPECT_EQ(sid.str(), fake->library().account.sid);
        EXPECT_EQ(auth.str(), fake->library().account.auth);
        ASSERT_EQ(fake->library().uploaders.size(), 1u);
        EXPECT_EQ(fake->library().uploaders[0].first, "machine-1");
        EXPECT_EQ(fake->library().purchasedTracksSince, std::vector<int64_t>{42});
    }
    // The fixture sets none of these limits, so the values read here were written by the sign-in.
    EXPECT_EQ(config.GetLockerTrackLimit(), 50000);
    EXPECT_EQ(config.GetTrackSizeLimitInMb(), 300);
    EXPECT_EQ(config.GetTotalTrackCount(), 150);
    OnSession([&] {
        EXPECT_TRUE(session->loggedIn());
        EXPECT_EQ(session->state(), AccountSession::STATE_DONE);
        // A successful sign-in leaves the attempt count at 0.
        EXPECT_EQ(session->attemptCount(), 0);
    });
    // Each line appears exactly once, so no step of the sign-in ran twice.
    for (const char* line : {"Login attempt #0 start state", "Running login state 3", "Running login state 4",
                             "Running login state 5", "Disconnected (-1) state (6)"}) {
        EXPECT_EQ(log.Count(line), 1u) << line;
    }
    // The fake's web host is on this machine and does not answer on port 80: harmless, one INFO line
    // in words.
    EXPECT_EQ(log.CountContaining(TRACE_INFO, "The network's gateway is not known: the web host "), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining(TRACE_WARNING, ""), 0u) << log.Dump();
    // Besides having no WARNING lines, the log must not contain a single ERROR line.
    for (const auto& line : log.Lines()) {
        EXPECT_NE(line.level, TRACE_ERROR) << line.message;
    }
}

TEST_F(AccountSessionTest, NoSecretInAnyLogLineOrInThePreferenceFile) {
    // A preference file in the scratch folder instead of the memory store.
    const std::string file = folder / "preferences.json";
    // The new store replaces the one that held the fixture's credentials, so the username and
    // password are set again into it.
    config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
        std::make_shared<PreferenceFile>(file), std::make_shared<SecretProtector>(folder / "secret.key")));
    config.SetUsername(ZynUtf8String("listener@example.com"));
    config.SetAccountSettings(ZynUtf8String(kPassword));
    config._configXml.ServerConfig.DebugCurl = true;
    testsupport::LogCapture log;
    EXPECT_EQ(SignIn().first, AccountSessionSignals::LOGIN_OK);

    // The search covers the plain password, its form-encoded version and a fragment up to its
    // first encoded character, plus the three tokens the fake issued.
    std::vector<std::string> secrets = {kPassword, "p%26ss%3Dw%2Brd%20%25", "p&ss"};
    {
        auto lock = fake->library().Lock();
        secrets.push_back(fake->library().account.sid);
        secrets.push_back(fake->library().account.lsid);
        secrets.push_back(fake->library().account.auth);
    }
    // More than 10 lines shows that logging took place, so finding no secret in the log means
    // something.
    ASSERT_GT(log.Lines().size(), 10u);
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::string stored;
    char buffer[4096];
    size_t count;
    // The file is read whole, in binary, so the search covers every stored byte.
    while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        stored.append(buffer, count);
    }
    std::fclose(stream);
    for (const std::string& secret : secrets) {
        EXPECT_EQ(log.CountContaining(secret), 0u) << secret;
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AccountSessionTest, AuthorisationAnswersGiveTheirResults) {
    struct Case {
        std::function<void(UploadResponse&)> fill;
        Result expected;
    };
    // Builds a fill that sets only auth_status, to the given value.
    auto status = [](UploadResponse::AuthStatus value) {
        return [value](UploadResponse& response) { response.set_auth_status(value); };
    };
    const Case cases[] = {
        {status(UploadResponse::MAX_LIMIT_REACHED), AccountSessionSignals::LOGIN_TOO_MANY_MACHINES},
        {status(UploadResponse::CLIENT_BOUND_TO_OTHER_ACCOUNT), AccountSessionSignals::LOGIN_TOO_MANY_ACCOUNTS},
        {status(UploadResponse::CLIENT_NOT_AUTHORIZED), AccountSessionSignals::LOGIN_NOT_ON_SERVICE},
        {status(UploadResponse::MAX_PER_MACHINE_USERS_EXCEEDED), AccountSessionSignals::LOGIN_TOO_MANY_ACCOUNTS},
        {status(UploadResponse::CLIENT_PLEASE_RETRY), AccountSessionSignals::LOGIN_SERVER_RETRY},
        {status(UploadResponse::NOT_SUBSCRIBED), AccountSessionSignals::LOGIN_NOT_ON_SERVICE},
        {status(UploadResponse::INVALID_REQUEST), AccountSessionSignals::LOGIN_ERROR},
        {[](UploadResponse& response) { response.set_auth_error(true); }, AccountSessionSignals::LOGIN_SERVER_RETRY},
        {[](UploadResponse&) {}, AccountSessionSignals::LOGIN_ERROR},
    };
    // Each case scripts its answer at the authorisation endpoint and makes one automatic attempt;
    // auth_error true counts as a retry, and an answer with neither status nor error counts as an
    // error.
    for (const Case& c : cases) {
        fake->Script("POST", "/upqv/upauth", UpAuth(c.fill));
        EXPECT_EQ(SignIn(false).first, c.expected);
    }
    // A 200 whose body does not parse as a message gives LOGIN_ERROR, unlike the HTTP failures
    // below.
    ScriptedReply garbage = Status(200);
    garbage.body = "\xff\xff not a message";
    fake->Script("POST", "/upqv/upauth", garbage);
    EXPECT_EQ(SignIn(false).first, AccountSessionSignals::LOGIN_ERROR);
    // 401, 500 and 503 all map to LOGIN_SERVER_RETRY.
    for (int httpStatus : {401, 500, 503}) {
        fake->Script("POST", "/upqv/upauth", Status(httpStatus));
        EXPECT_EQ(SignIn(false).first, AccountSessionSignals::LOGIN_SERVER_RETRY) << httpStatus;
    }
    // No case gets past authorisation, so client state is never requested.
    EXPECT_EQ(fake->RequestCount("/upqv/clientstate"), 0u);
}

TEST_F(AccountSessionTest, PolicyAbortAndBandwidthCaps) {
    fake->Script("POST", "/upqv/upauth", UpAuth([](UploadResponse& response) {
                     response.set_auth_status(UploadResponse::OK);
                     response.mutable_policy()->set_abort(true);
                 }));
    // An abort in the policy ends the attempt as LOGIN_SERVER_UNAVAILABLE before client state is
    // requested, leaving the session at the authorisation step.
    EXPECT_EQ(SignIn().first, AccountSessionSignals::LOGIN_SERVER_UNAVAILABLE);
    EXPECT_EQ(fake->RequestCount("/upqv/clientstate"), 0u);
    OnSession([&] { EXPECT_EQ(session->state(), AccountSession::STATE_UP_AUTH); });

    fake->Script("POST", "/upqv/upauth", UpAuth([](UploadResponse& response) {
                     response.set_auth_status(UploadResponse::OK);
                     response.mutable_policy()->set_bandwidth_cap_kbps(3000);
                     response.mutable_policy()->set_download_bandwidth_cap_kbps(7000);
                 }));
    // This authorisation answer carries bandwidth caps, and they end up in config.
    EXPECT_EQ(SignIn().first, AccountSessionSignals::LOGIN_OK);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 3000);
    EXPECT_EQ(config.GetPolicyDownloadBandwidthKbps(), 7000);
}

TEST_F(AccountSessionTest, ClientStateFailureGivesTheDefaultsAndMissingTotalTheSongsInTheLibrary) {
    config.SetMusicFilesUploaded(77);
    ScriptedReply garbage = Status(200);
    // A single key byte with no value after it, so this 200 has a body that cannot be parsed.
    garbage.body = "\x08";
    // Both failures must give the defaults 20000 and 1000 and take 77 from the uploaded-files
    // count; the limit is set to 1 before each run to show that 20000 was written again.
    for (const ScriptedReply& reply : {Status(500), garbage}) {
        config.SetLockerTrackLimit(1);
        fake->Script("POST", "/upqv/clientstate", reply);
        EXPECT_EQ(SignIn().first, AccountSessionSignals::LOGIN_OK);
        EXPECT_EQ(config.GetLockerTrackLimit(), 20000);
        EXPECT_EQ(config.GetTrackSizeLimitInMb(), 1000);
        EXPECT_EQ(config.GetUserSongsInLocker(), 77);
        EXPECT_EQ(config.GetTotalTrackCount(), 77);
    }
    {
        auto lock = fake->library().Lock();
        // With total_track_count cleared from the fake's answer, the total no longer equals the
        // uploaded-files count of 77.
        fake->library().clientState.clear_total_track_count();
    }
    EXPECT_EQ(SignIn().first, AccountSessionSignals::LOGIN_OK);
    EXPECT_EQ(config.GetTotalTrackCount(), 120);
}

TEST_F(AccountSessionTest, NoMachineIdentifierSendsNothingAndSchedulesNothing) {
    config._machineIdentifier = ZynUtf8String();
    // Without a machine identifier the attempt fails at once and is not retried: no request, no
    // attempt counted, no relogin timer.
    EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_NO_MACHINE_IDENTIFIER, false));
    EXPECT_TRUE(fake->Requests().empty());
    OnSession([&] {
        EXPECT_EQ(session->attemptCount(), 0);
        EXPECT_FALSE(session->hasReloginTimer());
    });
}

TEST_F(AccountSessionTest, RetryTable) {
    struct Case {
        bool interactive;
        Result reason;
        int attempts;
        bool retry;
    };
    // Interactive attempts retry LOGIN_SERVER_RETRY only up to the third attempt and never retry
    // connection failures or errors; automatic ones retry errors up to the third attempt, and
    // connection failures and server retries even at attempt 1000.
    const Case cases[] = {
        {true, AccountSessionSignals::LOGIN_SERVER_RETRY, 3, true},
        {true, AccountSessionSignals::LOGIN_SERVER_RETRY, 4, false},
        {true, AccountSessionSignals::LOGIN_CONNECTION_FAILED, 1, false},
        {true, AccountSessionSignals::LOGIN_ERROR, 1, false},
        {false, AccountSessionSignals::LOGIN_ERROR, 3, true},
        {false, AccountSessionSignals::LOGIN_ERROR, 4, false},
        {false, AccountSessionSignals::LOGIN_CONNECTION_FAILED, 1000, true},
        {false, AccountSessionSignals::LOGIN_SERVER_RETRY, 1000, true},
    };
    // Runs on the session's thread, where _interactive is read.
    OnSession([&] {
        for (const Case& c : cases) {
            session->setInteractive(c.interactive);
            EXPECT_EQ(session->ShouldRetryConnectionFailure(c.reason, c.attempts), c.retry)
                << c.interactive << " " << c.reason << " " << c.attempts;
        }
    });
    // Bad credentials are never retried, whatever the attempt.
    {
        auto lock = fake->library().Lock();
        fake->library().account.password = "another";
    }
    // With the fake's password changed, an automatic sign-in gives LOGIN_BAD_CREDENTIALS with
    // willRetry false.
    EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_BAD_CREDENTIALS, false));
}

TEST_F(AccountSessionTest, BackOffSequenceOfAutomaticAttempts) {
    // Port 1 on the local machine refuses connections, so every attempt fails to connect and is
    // retried.
    config._configXml.ServerConfig.ClientLoginUrl = ZynUtf8String("https://127.0.0.1:1/accounts/ClientLogin");
    EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
    // With the largest random part (5) every time: each delay is twice the last plus 5, until one
    // of 3600 s or more has been used; then 3600 s.
    const std::vector<int> expected = {1, 7, 19, 43, 91, 187, 379, 763, 1531, 3067, 6139, 3600, 3600};
    std::vector<int> delays;
    for (size_t round = 0; round < expected.size(); ++round) {
        int delay = 0;
        int attempts = 0;
        OnSession([&] {
            delay = session->backoffSeconds();
            attempts = session->attemptCount();
            EXPECT_TRUE(session->hasReloginTimer());
        });
        delays.push_back(delay);
        // One millisecond short of the delay must not start an attempt, which the unchanged
        // attempt count shows.
        Advance(static_cast<uint64_t>(delay) * 1000 - 1);
        OnSession([&] { EXPECT_EQ(session->attemptCount(), attempts) << "fired early in round " << round; });
        // The last millisecond fires the timer, and one more failed attempt is reported.
        Advance(1);
        EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
    }
    EXPECT_EQ(delays, expected);
    // Every random draw asked for the range 1 to 5.
    for (const auto& range : randomRanges) {
        EXPECT_EQ(range, std::make_pair(1, 5));
    }
}

// Goes direct, and keeps whether each sign-in request asked for the lookup's details in the log.
class DetailRecordingResolver : public ProxyResolver {
public:
    // Returning false means no proxy; only requests to the sign-in URL are recorded, together with
    // their log flag.
    bool systemProxyForUrl(const std::string& url, Proxy&, bool log) override {
        // Called from the session's thread while Details reads from the test thread.
        std::lock_guard<std::mutex> lock(mutex);
        if (url.find("/accounts/ClientLogin") != std::string::npos) {
            signInDetails.push_back(log);
        }
        return false;
    }
    std::vector<bool> Details() {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so the caller reads it outside the lock.
        return signInDetails;
    }

private:
    std::mutex mutex;
    std::vector<bool> signInDetails;
};

// While the service stays out of reach, the first failed sign-in of the spell is told at INFO (its
// state, its end, the wait, the proxy lookup) and its repeats at DEBUG; the sign-in that works
// again is said at INFO, and a later spell is told again.
TEST_F(AccountSessionTest, ASpellOfFailedSignInsIsToldOnceAndItsEndAgain) {
    auto resolver = std::make_shared<DetailRecordingResolver>();
    // Installed for this test only and removed again at its end.
    ProxyResolver::Install(resolver);
    const ZynUtf8String reachable = config._configXml.ServerConfig.ClientLoginUrl;
    testsupport::LogCapture log;
    const int repeats = 4;
    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE(spell);
        // Made unreachable at the start of each spell; the reachable URL is put back in the last
        // round.
        config._configXml.ServerConfig.ClientLoginUrl = ZynUtf8String("https://127.0.0.1:1/accounts/ClientLogin");
        if (spell == 1) {
            EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
        } else {
            // A session the service let go: the program signs in again by itself.
            Advance(60000);
            // The 60 s advance before this runs past the 30 s window in which, as
            // OneReSignInPerAuthenticationError shows, an authentication error causes nothing.
            OnSession([&] { session->OnAuthenticationError(); });
            EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
        }
        // repeats failed rounds, then one round in which the URL is reachable again and the
        // sign-in succeeds: five attempts after the spell's first.
        for (int round = 0; round <= repeats; ++round) {
            int delay = 0;
            OnSession([&] { delay = session->backoffSeconds(); });
            if (round == repeats) {
                config._configXml.ServerConfig.ClientLoginUrl = reachable;
            }
            Advance(static_cast<uint64_t>(delay) * 1000);
            EXPECT_EQ(recorder.Next(), round == repeats ? std::make_pair(AccountSessionSignals::LOGIN_OK, false)
                                                        : std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED,
                                                                         true));
        }
        // The counts add up across spells: per spell there is one INFO state line and five DEBUG
        // ones, matching the five attempts after the first.
        EXPECT_EQ(static_cast<size_t>(spell), log.Count(TRACE_INFO, "Running login state 3")) << log.Dump();
        EXPECT_EQ(static_cast<size_t>(spell * (repeats + 1)), log.Count(TRACE_DEBUG, "Running login state 3"))
            << log.Dump();
        EXPECT_EQ(static_cast<size_t>(spell), log.CountContaining(TRACE_INFO, "Will reconnect in ")) << log.Dump();
        // The first failure and the sign-in that works.
        EXPECT_EQ(static_cast<size_t>(2 * spell), log.CountContaining(TRACE_INFO, "Disconnected (")) << log.Dump();
        EXPECT_EQ(static_cast<size_t>(spell), log.Count(TRACE_INFO, "Login successful")) << log.Dump();
        // Per spell, the first sign-in request asks for the lookup's details and the five after it
        // do not.
        std::vector<bool> expected;
        for (int s = 0; s < spell; ++s) {
            expected.push_back(true);
            expected.insert(expected.end(), repeats + 1, false);
        }
        EXPECT_EQ(expected, resolver->Details());
    }
    ProxyResolver::Install(nullptr);
}

// A re-sign-in that waits because the service could not be reached is made as soon as the service
// answers another request of the program, without waiting out its delay; one that waits after an
// answer of the service (a failing sign-in endpoint) keeps its delay.
TEST_F(AccountSessionTest, AReSignInAfterALostConnectionIsMadeWhenTheServiceAnswersAgain) {
    const auto anotherRequestIsAnswered = [&] {
        ProtobufHttpClient other(nullptr);
        const std::string body = "x";
        // A one-byte body posted to another endpoint; all that matters is that the fake answers
        // it.
        other.performRequest(fake->HttpsUrl("/upqv/uploadstate"), body.data(), 1, false);
        // Any result other than a failure to connect shows that the service was reached.
        ASSERT_NE(CURLE_COULDNT_CONNECT, other.result());
        // The wake is queued on the session's loop before this turn.
        OnSession([] {});
    };
    // Unreachable from the first attempt, so each failure is a lost connection.
    fake->SetReachable(false);
    EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
    // A long outage: the delay has grown.
    for (int round = 0; round < 6; ++round) {
        int delay = 0;
        OnSession([&] { delay = session->backoffSeconds(); });
        Advance(static_cast<uint64_t>(delay) * 1000);
        EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
    }
    int delay = 0;
    OnSession([&] { delay = session->backoffSeconds(); });
    EXPECT_EQ(379, delay);
    // The woken attempt loses its connection again: that step of the back-off runs whole, whatever
    // answers come meanwhile; the step after it may end early again.
    fakeservice::ScriptedReply cut;
    cut.dropAfterRequestBytes = 0;
    fake->Script("POST", "/accounts/ClientLogin", cut);
    fake->SetReachable(true);
    // The answer wakes the waiting attempt at once, and the scripted cut makes it fail again.
    anotherRequestIsAnswered();
    EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
    // The step now running was itself started by a wake, so this answer must not start another
    // attempt.
    anotherRequestIsAnswered();
    EXPECT_EQ(0u, recorder.Pending()) << "one early wake a step of the back-off";
    OnSession([&] { delay = session->backoffSeconds(); });
    fake->Script("POST", "/accounts/ClientLogin", cut);
    // Waiting out that step in full brings another cut attempt; the answer after it may wake the
    // next step early, and that attempt succeeds.
    Advance(static_cast<uint64_t>(delay) * 1000);
    EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
    anotherRequestIsAnswered();
    EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_OK, false));

    // The sign-in endpoint answers, with a failure: its delay is kept.
    Advance(60000);
    // A 500 from the sign-in endpoint is an answer, not a lost connection, so the retry waits for
    // its timer.
    fake->Script("POST", "/accounts/ClientLogin", Status(500));
    OnSession([&] { session->OnAuthenticationError(); });
    EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true));
    anotherRequestIsAnswered();
    EXPECT_EQ(0u, recorder.Pending()) << "the re-sign-in waits for its timer";
    OnSession([&] {
        EXPECT_TRUE(session->hasReloginTimer());
        delay = session->backoffSeconds();
    });
    Advance(static_cast<uint64_t>(delay) * 1000);
    EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_OK, false));
}

TEST_F(AccountSessionTest, RetryAfterAuthorisationFailureSendsNoSecondSignIn) {
    testsupport::LogCapture log;
    fake->Script("POST", "/upqv/upauth", Status(500));
    // Authorisation failing after a good sign-in gives a retry after 1 s.
    EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_SERVER_RETRY, true));
    OnSession([] {});
    EXPECT_EQ(log.Count("Will reconnect in 1 second"), 1u);
    EXPECT_EQ(log.Count("Disconnected (11) state (4)"), 1u);
    Advance(1000);
    EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_OK, false));
    // The retry resumes at authorisation: one sign-in request and two authorisation requests.
    EXPECT_EQ(fake->RequestCount("/accounts/ClientLogin"), 1u);
    EXPECT_EQ(fake->RequestCount("/upqv/upauth"), 2u);
}

TEST_F(AccountSessionTest, OneReSignInPerAuthenticationError) {
    ASSERT_EQ(SignIn().first, AccountSessionSignals::LOGIN_OK);
    // Within 30 s of signing in: nothing.
    Advance(29000);
    // 29 s after the sign-in the error is ignored, and no second sign-in request is sent.
    EmitSignal0(TheStatusSignals.authenticationError);
    OnSession([] {});
    EXPECT_EQ(fake->RequestCount("/accounts/ClientLogin"), 1u);

    // Later: one re-sign-in, which fails here.
    Advance(2000);
    // 31 s in, the error causes one re-sign-in; it is answered 403 with BadAuthentication, so it
    // ends as LOGIN_BAD_CREDENTIALS.
    fake->Script("POST", "/accounts/ClientLogin", [] {
        ScriptedReply reply = Status(403);
        reply.body = "Error=BadAuthentication\n";
        return reply;
    }());
    EmitSignal0(TheStatusSignals.authenticationError);
    EXPECT_EQ(recorder.Next().first, AccountSessionSignals::LOGIN_BAD_CREDENTIALS);
    EXPECT_EQ(fake->RequestCount("/accounts/ClientLogin"), 2u);

    // Until a sign-in succeeds again, further errors cause nothing.
    Advance(60000);
    // After that failure, further errors cause no sign-in until one succeeds.
    EmitSignal0(TheStatusSignals.authenticationError);
    OnSession([] {});
    EXPECT_EQ(fake->RequestCount("/accounts/ClientLogin"), 2u);
}

TEST_F(AccountSessionTest, AuthTokenThatCannotBeStoredGivesTwelveWithoutRetry) {
    // A store that refuses writes makes saving the auth token fail: LOGIN_CANNOT_SAVE_CREDENTIALS,
    // no retry, no authorisation sent, no timer.
    store->refuseWrites = true;
    EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_CANNOT_SAVE_CREDENTIALS, false));
    EXPECT_EQ(fake->RequestCount("/upqv/upauth"), 0u);
    OnSession([&] { EXPECT_FALSE(session->hasReloginTimer()); });
}

TEST_F(AccountSessionTest, NewSourcePathDoesNotDisturbAWaitingAttempt) {
    fake->Script("POST", "/upqv/upauth", Status(500));
    EXPECT_EQ(SignIn(false), std::make_pair(AccountSessionSignals::LOGIN_SERVER_RETRY, true));

    QueueLoop caller;
    std::vector<bool> delivered;
    // Requested while an attempt waits for its retry timer; the callback is delivered on caller,
    // so the test drains that loop.
    session->RequestNewMusicSourceCleanup(&caller, [&](bool result) { delivered.push_back(result); });
    ASSERT_TRUE(caller.WaitForCallable());
    caller.RunAll();
    EXPECT_EQ(delivered, std::vector<bool>{true});
    // The cleanup made one client-state request itself and did not resume the waiting attempt.
    EXPECT_EQ(fake->RequestCount("/upqv/clientstate"), 1u);

    // The timer fires: the attempt resumes at the authorisation, which it really sends.
    Advance(1000);
    EXPECT_EQ(recorder.Next(), std::make_pair(AccountSessionSignals::LOGIN_OK, false));
    // After the 1 s retry delay the attempt sends authorisation and client state, which brings
    // each count to 2.
    EXPECT_EQ(fake->RequestCount("/upqv/upauth"), 2u);
    EXPECT_EQ(fake->RequestCount("/upqv/clientstate"), 2u);
}

TEST_F(AccountSessionTest, DeletionIsBoundedByItsDeadline) {
    ASSERT_EQ(SignIn().first, AccountSessionSignals::LOGIN_OK);
    // Every deletion request gets a 500, so the cleanup keeps retrying until the 60 s deadline.
    fake->Route("POST", "/upqv/deleteuploadrequested", [](const fakeservice::RecordedRequest&) {
        return fakeservice::Reply{500, {}, "busy", "text/plain"};
    });
    QueueLoop caller;
    std::vector<bool> delivered;
    session->RequestNewMusicSourceCleanup(&caller, [&](bool result) { delivered.push_back(result); });
    EXPECT_TRUE(delivered.empty());  // the caller's loop goes on at once
    ASSERT_TRUE(caller.WaitForCallable());
    caller.RunAll();
    EXPECT_EQ(delivered, std::vector<bool>{false});
    int total = 0;
    // The waits, each of which moves the fake clock, add up to no more than the deadline; two or
    // more requests show that it retried.
    for (int wait : waits) {
        total += wait;
    }
    EXPECT_LE(total, 60);
    EXPECT_GE(fake->RequestCount("/upqv/deleteuploadrequested"), 2u);

    // A stalled answer ends by the same deadline.
    ScriptedReply stall = Status(200);
    // The fake holds this request open; moving the clock 61 s, past the 60 s deadline, must end it
    // with false.
    stall.stall = true;
    fake->Script("POST", "/upqv/deleteuploadrequested", stall);
    delivered.clear();
    session->RequestNewMusicSourceCleanup(&caller, [&](bool result) { delivered.push_back(result); });
    // Waits until the fake is holding the request before moving the clock, so the deadline passes
    // while the request is in flight.
    ASSERT_TRUE(fake->WaitForStalled(1));
    clockMs += 61000;
    ASSERT_TRUE(caller.WaitForCallable());
    caller.RunAll();
    EXPECT_EQ(delivered, std::vector<bool>{false});
    // Lets the fake's held request end so that it does not outlast the test.
    fake->ReleaseStalls();
}

TEST_F(AccountSessionTest, ResultIsDeliveredOnceWhenTheSessionShutsDownMidRequest) {
    ASSERT_EQ(SignIn().first, AccountSessionSignals::LOGIN_OK);
    ScriptedReply stall = Status(200);
    stall.stall = true;
    fake->Script("POST", "/upqv/deleteuploadrequested", stall);
    QueueLoop caller;
    std::vector<bool> delivered;
    session->RequestNewMusicSourceCleanup(&caller, [&](bool result) { delivered.push_back(result); });
    // A second request waits in the queue and goes unrun.
    session->RequestNewMusicSourceCleanup(&caller, [&](bool result) { delivered.push_back(result); });
    // The first request is held by the fake when shutdown starts.
    ASSERT_TRUE(fake->WaitForStalled(1));
    session->Shutdown();
    session->WaitShutdownCompletion();
    // Shutdown completes even though the first request is held, and the second request is never
    // run.
    session.reset();
    caller.RunAll();
    // Each callback is delivered once, both with false, including the one for the request that
    // never ran.
    EXPECT_EQ(delivered, (std::vector<bool>{false, false}));
    fake->ReleaseStalls();
}

}  // namespace
