// The sign-in session: signs the account in (password sign-in, authorisation of this computer as
// an uploader, the account's client limits) and keeps it signed in, on a thread of its own. Every
// attempt ends in one AccountSessionSignals::loginAttemptComplete. Some failures are retried with
// an exponential back-off, and an authentication error anywhere makes the session sign in again
// once.
//
// Everything but the constructor, ResetCredentials and RequestNewMusicSourceCleanup runs on the
// session's own thread; the members are touched there only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/AccountSessionSignals.h"
#include "base/ConnectionWakes.h"
#include "base/EventLoopProcessor.h"
#include "base/SignalSlot.h"
#include "base/ZynTimer.h"
#include "service/ClientLogin.h"

class ProtobufHttpClient;

class AccountSession : public EventLoopProcessor {
public:
    using LoginResult = AccountSessionSignals::LoginResult;

    enum State {
        STATE_CLIENT_LOGIN = 3,
        STATE_UP_AUTH = 4,
        STATE_CLIENT_STATE = 5,
        STATE_DONE = 6,
    };

    // What tests replace: the clock (monotonic milliseconds) of the timers, deadlines and the
    // 30-second rule; the random part of the back-off; the wait between the retries of a request.
    struct Options {
        ZynTimerExecuter::Clock clock;
        std::function<int(int min, int max)> random;
        std::function<void(int seconds)> retryWaiter;
        unsigned maxWaitMilliseconds = kDefaultMaxWait;
        int64_t deletionDeadlineMs = 60000;  // bound of DeleteUploadRequestedTracks
    };

    AccountSession();
    explicit AccountSession(Options options);
    ~AccountSession() override;

    // Any thread: empties the uploader id and deletes the re-sign-in timer, on the session's
    // thread (sign-out and shutdown).
    virtual void ResetCredentials();
    virtual bool CanReconnect() { return true; }
    virtual void OnLoggedIn();
    virtual void OnAttemptComplete(LoginResult result);
    virtual void OnAuthenticationError();
    virtual void OnScheduleRelogin();
    virtual void HandleReconnect();
    virtual bool ShouldRetryConnectionFailure(LoginResult reason, int attemptCount);

    void OnLoginInteractive();
    void OnLoginAutomatic();
    // Starts an attempt at the state.
    void Login(State start);

    // The new-music-source path, from any thread: on the session's thread deletes the service's
    // upload requests of this computer, then refreshes the client limits, and delivers on the
    // caller's loop, exactly once, true only when the service confirmed the deletion (false when
    // the deadline passed or the session shut down first).
    void RequestNewMusicSourceCleanup(EventLoopInterface* callerLoop, std::function<void(bool)> done);

    // The client-state step of an attempt: sets STATE_DONE, refreshes the client limits; -1.
    int performClientState();
    // The client-limits request and its storing (defaults when it fails); leaves the state alone.
    void refreshClientState();
    // Deletes the service's upload requests of this computer; retries within the deletion
    // deadline. True when the service confirmed.
    bool DeleteUploadRequestedTracks();

    // For tests, on the session's thread.
    State state() const { return _state; }
    int attemptCount() const { return _attemptCount; }
    int backoffSeconds() const { return _backoffSeconds; }
    bool loggedIn() const { return _loggedIn; }
    bool hasReloginTimer() const { return _reloginTimer != nullptr; }

protected:
    int performClientLogin();
    int performUpAuth();
    void runStateMachine();
    int pumpStateMachine();
    // INFO for the first attempt of a spell of failed ones, DEBUG for its repeats.
    int spellLevel() const;
    void reconnectSequence(ZynTimerBase& timer);
    // The re-sign-in itself: the next delay, then the attempt from the failed step.
    void reconnectNow();
    // The service answered another request while the re-sign-in of a lost connection waited (the
    // wait of that number): the attempt is made now.
    void reloginWoken(uint64_t number);
    void deleteReloginTimer();
    // A request client owned by the session, with the session's waiter and clock.
    std::unique_ptr<ProtobufHttpClient> newClient();
    int64_t nowMs() const;
    std::string uploaderId() const;

    Options _options;
    ConnectorGroup<AccountSession> _connectors;
    std::unique_ptr<ZynTimer<AccountSession>> _reloginTimer;
    // A re-sign-in after a lost connection waits for its timer or for the origin to answer another
    // request of the program, whichever comes first (the wake queues reloginWoken on this loop).
    std::unique_ptr<ConnectionWakes::Registration> _reloginWake;
    uint64_t _reloginNumber = 0;
    // The lost connection the last attempt failed on, if it failed so.
    std::optional<ConnectionLoss> _attemptLoss;
    // The last attempt was made early by such a wake: should it lose its connection again, its
    // delay runs whole (one early wake a step of the back-off, ConnectionWakes::AnsweredSince).
    bool _reloginWokenEarly = false;
    bool _loggedIn = false;
    bool _interactive = false;
    int _attemptCount = 0;
    std::string _loggedInUser;
    int64_t _loginTime = 0;         // seconds since 1970
    int64_t _loginMonotonicMs = 0;  // the same moment on the session's clock
    std::string _uploaderId;
    int _backoffSeconds = 1;
    ClientLogin _clientLogin;
    bool _authErrorHandled = false;
    // Attempts of this sign-in that failed and were scheduled again: while the service stays out
    // of reach the first of them is told at INFO, the repeats at DEBUG; a sign-in that works, or a
    // new one, starts again at 0.
    int _failedAttempts = 0;
    State _state = STATE_CLIENT_LOGIN;
};
