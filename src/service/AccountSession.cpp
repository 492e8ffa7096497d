/*
 * Signs the account in on the session's event loop as a chain of steps (password sign-in through
 * ClientLogin, authorisation of this computer, then the client-limits request) and keeps it signed
 * in. Login or a retry calls runStateMachine, which pumps the step named by _state until one
 * returns a LoginResult or the state reaches STATE_DONE, then hands the result to
 * OnAttemptComplete. A retried failure emits scheduleRelogin. OnScheduleRelogin arms a timer and,
 * after a lost connection, a wake, and either path ends in reconnectNow, which grows
 * _backoffSeconds and runs the machine again from the step that failed.
 * RequestNewMusicSourceCleanup runs a deletion request on the same loop and reports back through a
 * CleanupDelivery.
 */
#include "service/AccountSession.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "base/FunctionCallable.h"
#include "base/GlobalSignals.h"
#include "base/RandomUtils.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "platform/SocketUtilities.h"
#include "proto/SerializeMessage.h"
#include "proto/UploadReplies.h"
#include "proto/UploadRequests.h"
#include "service/ProtobufHttpClient.h"

using wireless_mobiro_brisko::UploadResponse;

namespace {

// Hands one result to the caller's loop, exactly once; false when it goes unused.
class CleanupDelivery {
public:
    // The loop pointer is not owned: it is used whenever Deliver or the destructor runs, so it has
    // to stay valid until then.
    CleanupDelivery(EventLoopInterface* loop, std::function<void(bool)> done) : _loop(loop), _done(std::move(done)) {}
    // A delivery dropped without a result still answers once, with false, so a request that is
    // never run still reaches the caller.
    ~CleanupDelivery() { Deliver(false); }

    void Deliver(bool result) {
        // exchange sets the flag and returns its old value in one step, so of two racing calls
        // (the queued task and the destructor) only the first goes on. A null loop or an empty
        // callback uses up the one delivery without queuing anything.
        if (_delivered.exchange(true) || _loop == nullptr || !_done) {
            return;
        }
        // The callback is copied into the queued callable so it stays callable after this object
        // is destroyed.
        std::function<void(bool)> done = _done;
        _loop->QueueCallable(new FunctionCallable([done, result] { done(result); }));
    }

private:
    EventLoopInterface* _loop;
    std::function<void(bool)> _done;
    std::atomic<bool> _delivered{false};
};

// Reads a string field of the loaded server configuration through a member pointer, e.g.
// &ServerConfigClass::AuthorizationUrl, and gives an empty string when no configuration is loaded.
const char* ConfigText(ZynUtf8String ServerConfigClass::*member) {
    return TheConfig != nullptr ? (TheConfig->_configXml.ServerConfig.*member).c_str() : "";
}

}  // namespace

AccountSession::AccountSession() : AccountSession(Options()) {}

AccountSession::AccountSession(Options options)
    : EventLoopProcessor("AccountSession", options.maxWaitMilliseconds, options.clock),
      _options(std::move(options)),
      _connectors(this, this),
      _clientLogin(this) {
    // The four signals reach the session only through these connectors; the destructor disconnects
    // them all before the timer and wake go.
    _connectors.Connect<Connector0<AccountSession>>(TheStatusSignals.authenticationError,
                                                    &AccountSession::OnAuthenticationError);
    _connectors.Connect<Connector0<AccountSession>>(TheAccountSessionSignals.scheduleRelogin,
                                                    &AccountSession::OnScheduleRelogin);
    _connectors.Connect<Connector0<AccountSession>>(TheAccountSessionSignals.loginInteractive,
                                                    &AccountSession::OnLoginInteractive);
    _connectors.Connect<Connector0<AccountSession>>(TheAccountSessionSignals.loginAutomatic,
                                                    &AccountSession::OnLoginAutomatic);
}

// Disconnects the signals first so no handler starts on a half-destroyed session, then drops the
// wake and the timer, whose callbacks point back at this object.
AccountSession::~AccountSession() {
    _connectors.DisconnectAll();
    _reloginWake.reset();
    _reloginTimer.reset();
}

// Milliseconds of the injected clock when tests set one, otherwise of the steady clock, the same
// source newClient hands to each request client.
int64_t AccountSession::nowMs() const {
    if (_options.clock) {
        return static_cast<int64_t>(_options.clock());
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each request gets a fresh client; the test waiter and clock are passed on so its retry waits and
// deadline follow the session's options.
std::unique_ptr<ProtobufHttpClient> AccountSession::newClient() {
    auto client = std::make_unique<ProtobufHttpClient>(this);
    if (_options.retryWaiter) {
        client->setWaiter(_options.retryWaiter);
    }
    if (_options.clock) {
        ZynTimerExecuter::Clock clock = _options.clock;
        client->setClock([clock] { return static_cast<int64_t>(clock()); });
    }
    return client;
}

// The id of the current sign-in when Login set one. Before that, or after ResetCredentials emptied
// it, it is the configured machine identifier, or an empty string without configuration.
std::string AccountSession::uploaderId() const {
    if (!_uploaderId.empty() || TheConfig == nullptr) {
        return _uploaderId;
    }
    return TheConfig->_machineIdentifier.c_str();
}

// Queued so that _uploaderId and the timers are touched only on the session's thread, as every
// other member is.
void AccountSession::ResetCredentials() {
    QueueCallable(new FunctionCallable([this] {
        _uploaderId.clear();
        deleteReloginTimer();
    }));
}

void AccountSession::deleteReloginTimer() {
    _reloginWake.reset();
    _reloginTimer.reset();
}

void AccountSession::OnLoginInteractive() {
    _interactive = true;
    Login(STATE_CLIENT_LOGIN);
}

void AccountSession::OnLoginAutomatic() {
    _interactive = false;
    Login(STATE_CLIENT_LOGIN);
}

// Starts a new sign-in: any pending re-sign-in is cancelled and the failure spell restarts at 0.
// _attemptCount keeps counting until a sign-in succeeds, so the limits of
// ShouldRetryConnectionFailure span several Login calls.
void AccountSession::Login(State start) {
    ZYN_TRACE(TRACE_INFO, "Login attempt #%d start state", _attemptCount);
    deleteReloginTimer();
    _failedAttempts = 0;
    _uploaderId = TheConfig != nullptr ? TheConfig->_machineIdentifier.c_str() : "";
    // Without a machine identifier there is nothing to authorise; this result is not in the
    // retried set, so the attempt ends without a re-sign-in.
    if (_uploaderId.empty()) {
        OnAttemptComplete(AccountSessionSignals::LOGIN_NO_MACHINE_IDENTIFIER);
        return;
    }
    _state = start;
    runStateMachine();
}

int AccountSession::spellLevel() const { return _failedAttempts == 0 ? TRACE_INFO : TRACE_DEBUG; }

// One attempt, run to its end on this thread. The count rises first so
// ShouldRetryConnectionFailure sees it, the loss of the previous attempt is forgotten, and proxy
// details are logged only for the first attempt of a spell.
void AccountSession::runStateMachine() {
    ++_attemptCount;
    _attemptLoss.reset();
    _clientLogin.setLogProxyDetails(_failedAttempts == 0);
    int result;
    // A step returns -1 after moving _state forward, and any other value, a LoginResult, ends the
    // attempt. A failing step leaves _state where it was, so reconnectNow resumes at it: e.g. a
    // LOGIN_SERVER_RETRY from the authorisation step skips the password sign-in next time.
    do {
        result = pumpStateMachine();
    } while (result == -1 && _state != STATE_DONE);
    OnAttemptComplete(static_cast<LoginResult>(result));
}

// Dispatches on _state; STATE_DONE yields -1, so the loop in runStateMachine stops on its state
// test rather than on a result.
int AccountSession::pumpStateMachine() {
    ZYN_TRACE(spellLevel(), "Running login state %d", static_cast<int>(_state));
    switch (_state) {
        case STATE_CLIENT_LOGIN:
            return performClientLogin();
        case STATE_UP_AUTH:
            return performUpAuth();
        case STATE_CLIENT_STATE:
            return performClientState();
        case STATE_DONE:
            return -1;
    }
    ZYN_TRACE(TRACE_ERROR, "Unknown state");
    return AccountSessionSignals::LOGIN_ERROR;
}

// Sends the stored user name and password for the configured ClientLoginService. Only AUTH_OK
// moves on, to the authorisation step; every other answer maps to a LoginResult that
// OnAttemptComplete classifies.
int AccountSession::performClientLogin() {
    ZynUtf8String password;
    ZynUtf8String user;
    TheConfig->GetAccountSettings(password);
    TheConfig->GetUsername(user);
    const ClientLogin::AuthenticateResult result =
        _clientLogin.Authenticate(ConfigText(&ServerConfigClass::ClientLoginService), password.c_str(), user.c_str());
    switch (result) {
        case ClientLogin::AUTH_OK: {
            // The Auth token must be saved, or the attempt ends with LOGIN_CANNOT_SAVE_CREDENTIALS
            // before SID and LSID are stored and the preferences flushed.
            if (!TheConfig->SetCurrentAUTH(ZynUtf8String(_clientLogin.auth().c_str()))) {
                return AccountSessionSignals::LOGIN_CANNOT_SAVE_CREDENTIALS;
            }
            TheConfig->SetCurrentSID(ZynUtf8String(_clientLogin.sid().c_str()));
            TheConfig->SetCurrentLSID(ZynUtf8String(_clientLogin.lsid().c_str()));
            TheConfig->_prefs->Flush();
            _clientLogin.clearResponse();  // the tokens live in the secure store only
            _state = STATE_UP_AUTH;
            return -1;
        }
        case ClientLogin::AUTH_CONNECTION_FAILED:
            // Only a lost connection is remembered, which lets OnScheduleRelogin wake the
            // re-sign-in when the service answers again; a failure that was no lost connection
            // leaves it empty.
            _attemptLoss = _clientLogin.connectionLost() ? _clientLogin.connectionLoss() : std::nullopt;
            return AccountSessionSignals::LOGIN_CONNECTION_FAILED;
        case ClientLogin::AUTH_BAD_AUTHENTICATION:
            return AccountSessionSignals::LOGIN_BAD_CREDENTIALS;
        case ClientLogin::AUTH_CAPTCHA_REQUIRED:
            return AccountSessionSignals::LOGIN_CAPTCHA_REQUIRED;
        case ClientLogin::AUTH_SECOND_FACTOR_REQUIRED:
            return AccountSessionSignals::LOGIN_APPLICATION_PASSWORD_REQUIRED;
        default:
            ZYN_TRACE(TRACE_ERROR, "Unexpected response from ClientLogin");
            return AccountSessionSignals::LOGIN_ERROR;
    }
}

// Asks the service to authorise this computer as the uploader, sending _uploaderId and the
// computer's display name. A request that cannot complete is LOGIN_SERVER_RETRY, which both
// interactive and automatic sign-ins retry within the limits of ShouldRetryConnectionFailure.
int AccountSession::performUpAuth() {
    ZynUtf8String prettyName;
    TheConfig->GetComputerPrettyName(prettyName);
    std::string body;
    SerializeMessage(MakeUpAuthRequest(_uploaderId, prettyName.c_str()), body);
    std::unique_ptr<ProtobufHttpClient> client = newClient();
    if (!client->performRequest(ConfigText(&ServerConfigClass::AuthorizationUrl), body.data(),
                                static_cast<int>(body.size()), false)) {
        ZYN_TRACE(client->connectionLost() ? TRACE_DEBUG : TRACE_ERROR, "Authorization failed");
        // A lost connection only: a refusal of the sign-in is this session's own to mend.
        _attemptLoss = client->connectionLost() ? client->connectionLoss() : std::nullopt;
        return AccountSessionSignals::LOGIN_SERVER_RETRY;
    }
    UploadResponse uploadResponse;
    if (!ParseUploadResponse(client->response(), uploadResponse)) {
        ZYN_TRACE(TRACE_ERROR, "Failed to parse response");
        return AccountSessionSignals::LOGIN_ERROR;
    }
    TRACE_ASSERT(uploadResponse.response_type() == UploadResponse::AUTH_RESPONSE);
    const UpAuthAnswer answer = ReadUpAuthAnswer(uploadResponse);
    // Authorized moves on to the client-state step unless the server's policy says abort. That
    // ends the attempt with LOGIN_SERVER_UNAVAILABLE, a result that is not retried. Refused falls
    // through to the status switch below.
    switch (answer.outcome) {
        case UpAuthOutcome::AuthError:
            ZYN_TRACE(TRACE_ERROR, "auth_error");
            return AccountSessionSignals::LOGIN_SERVER_RETRY;
        case UpAuthOutcome::NoAuthStatus:
            ZYN_TRACE(TRACE_ERROR, "Empty Auth Status");
            return AccountSessionSignals::LOGIN_ERROR;
        case UpAuthOutcome::Authorized:
            if (uploadResponse.has_policy()) {
                const ServerPolicy policy = ReadServerPolicy(uploadResponse.policy());
                if (policy.abort) {
                    ZYN_TRACE(TRACE_INFO, "Server Policy set to ABORT");
                    return AccountSessionSignals::LOGIN_SERVER_UNAVAILABLE;
                }
                TheConfig->ApplyPolicyBandwidthCaps(policy);
            }
            _state = STATE_CLIENT_STATE;
            return -1;
        case UpAuthOutcome::Refused:
            break;
    }
    // A refusal is mapped by its auth_status. The account and machine limits give results that are
    // not retried, and CLIENT_PLEASE_RETRY is retried. Any other status is LOGIN_ERROR, retried
    // only by automatic sign-ins and only up to the third attempt.
    switch (answer.status) {
        case UploadResponse::MAX_LIMIT_REACHED:
            return AccountSessionSignals::LOGIN_TOO_MANY_MACHINES;
        case UploadResponse::CLIENT_BOUND_TO_OTHER_ACCOUNT:
        case UploadResponse::MAX_PER_MACHINE_USERS_EXCEEDED:
            return AccountSessionSignals::LOGIN_TOO_MANY_ACCOUNTS;
        case UploadResponse::CLIENT_NOT_AUTHORIZED:
        case UploadResponse::NOT_SUBSCRIBED:
            return AccountSessionSignals::LOGIN_NOT_ON_SERVICE;
        case UploadResponse::CLIENT_PLEASE_RETRY:
            ZYN_TRACE(TRACE_INFO, "Server requests retry");
            return AccountSessionSignals::LOGIN_SERVER_RETRY;
        default:
            ZYN_TRACE(TRACE_ERROR, "Unexpected auth_status");
            return AccountSessionSignals::LOGIN_ERROR;
    }
}

// The last step: STATE_DONE is set before the request, so the attempt finishes whatever the limits
// request returns.
int AccountSession::performClientState() {
    _state = STATE_DONE;
    refreshClientState();
    return -1;
}

// Any failure, of the request or of its parsing, stores the default client limits instead of the
// service's.
void AccountSession::refreshClientState() {
    std::string body;
    SerializeMessage(MakeClientStateRequest(uploaderId(), TheConfig->GetDownloadPurchasedIncrementalServerToken()),
                     body);
    std::unique_ptr<ProtobufHttpClient> client = newClient();
    if (client->performRequest(ConfigText(&ServerConfigClass::ClientStateUrl), body.data(),
                               static_cast<int>(body.size()), false)) {
        UploadResponse uploadResponse;
        if (ParseUploadResponse(client->response(), uploadResponse)) {
            TRACE_ASSERT(uploadResponse.response_type() == UploadResponse::CLIENT_STATE_RESPONSE);
            TheConfig->StoreClientState(ReadClientStateAnswer(uploadResponse.clientstate_response()));
            return;
        }
        ZYN_TRACE(TRACE_ERROR, "Failed to parse response");
    }
    TheConfig->SetDefaultClientLimits();
}

// Bounded by deletionDeadlineMs from now, 60000 by default: with the session clock at 5000, the
// client gets 65000 as its deadline. The result is false when the request fails, the answer cannot
// be parsed or the service does not confirm.
bool AccountSession::DeleteUploadRequestedTracks() {
    std::string body;
    SerializeMessage(MakeDeleteUploadRequestedRequest(uploaderId()), body);
    std::unique_ptr<ProtobufHttpClient> client = newClient();
    client->setDeadline(nowMs() + _options.deletionDeadlineMs);
    if (!client->performRequest(ConfigText(&ServerConfigClass::DeleteUploadRequestedUrl), body.data(),
                                static_cast<int>(body.size()), true)) {
        return false;
    }
    UploadResponse uploadResponse;
    if (!ParseUploadResponse(client->response(), uploadResponse)) {
        ZYN_TRACE(TRACE_ERROR, "Failed to parse response");
        return false;
    }
    TRACE_ASSERT(uploadResponse.response_type() == UploadResponse::DELETE_UPLOAD_REQUESTED_RESPONSE);
    return IsDeleteUploadRequestedConfirmed(uploadResponse);
}

// Callable from any thread: the work is queued to the session's loop, and the result goes back to
// callerLoop through the shared delivery.
void AccountSession::RequestNewMusicSourceCleanup(EventLoopInterface* callerLoop, std::function<void(bool)> done) {
    auto delivery = std::make_shared<CleanupDelivery>(callerLoop, std::move(done));
    // Deleted unrun when the session shuts down first: the delivery then hands over false.
    QueueCallable(new FunctionCallable([this, delivery] {
        // Shutdown is checked before, between and after the two requests, so a cleanup interrupted
        // by shutdown reports false even when the deletion went through.
        if (MustShutdown()) {
            delivery->Deliver(false);
            return;
        }
        const bool deleted = DeleteUploadRequestedTracks();
        if (!MustShutdown()) {
            refreshClientState();
        }
        delivery->Deliver(deleted && !MustShutdown());
    }));
}

// Ends every attempt. A failure is retried only when it is LOGIN_CONNECTION_FAILED, LOGIN_ERROR or
// LOGIN_SERVER_RETRY and ShouldRetryConnectionFailure agrees. For example, an automatic sign-in
// failing with LOGIN_ERROR on attempt 4 is not retried, while LOGIN_CONNECTION_FAILED is retried
// at any count.
void AccountSession::OnAttemptComplete(LoginResult result) {
    const bool willRetry =
        result != AccountSessionSignals::LOGIN_OK &&
        (result == AccountSessionSignals::LOGIN_CONNECTION_FAILED || result == AccountSessionSignals::LOGIN_ERROR ||
         result == AccountSessionSignals::LOGIN_SERVER_RETRY) &&
        ShouldRetryConnectionFailure(result, _attemptCount);
    // The repeats of a failure that is tried again are DEBUG; an attempt that ends the sign-in,
    // well or not, is said at INFO.
    ZYN_TRACE(willRetry ? spellLevel() : TRACE_INFO, "Disconnected (%d) state (%d)", static_cast<int>(result),
              static_cast<int>(_state));
    if (result == AccountSessionSignals::LOGIN_OK) {
        OnLoggedIn();
        return;
    }
    // The pending timer is dropped before scheduleRelogin may create a new one, so only one
    // re-sign-in waits at a time.
    deleteReloginTimer();
    _loggedIn = false;
    if (willRetry) {
        // Counted before the re-sign-in is scheduled, whose line reads it.
        ++_failedAttempts;
        EmitSignal0(TheAccountSessionSignals.scheduleRelogin);
    } else {
        // A failure that ends the sign-in closes the spell, so the next sign-in logs at INFO
        // again.
        _failedAttempts = 0;
    }
    EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, result, willRetry);
}

// Interactive sign-ins retry only LOGIN_SERVER_RETRY, and only while attemptCount is at most 3.
// Automatic ones retry LOGIN_ERROR while attemptCount is at most 3, and any other reason handed in
// without a limit.
bool AccountSession::ShouldRetryConnectionFailure(LoginResult reason, int attemptCount) {
    ZYN_TRACE(TRACE_DEBUG, "reason=%d attemptCount=%d", static_cast<int>(reason), attemptCount);
    if (_interactive) {
        return reason == AccountSessionSignals::LOGIN_SERVER_RETRY && attemptCount <= 3;
    }
    if (reason == AccountSessionSignals::LOGIN_ERROR) {
        return attemptCount <= 3;
    }
    return true;
}

// Success resets the back-off to 1 second, the attempt and failure counts and the one-time
// handling of an authentication error. It also records the user and sign-in time that
// OnAuthenticationError compares against.
void AccountSession::OnLoggedIn() {
    ZYN_TRACE(TRACE_INFO, "Login successful");
    _reloginWokenEarly = false;
    CurlHttpClient::NoteSignedIn();
    uint32_t hostAddress = 0;
    uint32_t localAddress = 0;
    std::string linkAddress;
    // Looks up the local route to PublicWebHost on port 80 and stores the link address it reports,
    // or an empty string when the lookup fails.
    if (SocketUtilities::GetLocalInterfaceToReachHost(ConfigText(&ServerConfigClass::PublicWebHost), 80, hostAddress,
                                                      localAddress, linkAddress)) {
        TheConfig->SetARPAddress(linkAddress.c_str());
    } else {
        // Common and harmless (a web host that does not answer on port 80, or one on this very
        // machine): without the address a later network change counts as a switch of network.
        ZYN_TRACE(TRACE_INFO,
                  "The network's gateway is not known: the web host %s cannot be reached on port 80 from here, so "
                  "a change of network will be taken for a switch to another network",
                  ConfigText(&ServerConfigClass::PublicWebHost));
        TheConfig->SetARPAddress("");
    }
    _backoffSeconds = 1;
    _attemptCount = 0;
    _failedAttempts = 0;
    _loggedIn = true;
    _interactive = false;
    ZynUtf8String user;
    TheConfig->GetUsername(user);
    _loggedInUser = user.c_str();
    _loginTime = static_cast<int64_t>(time(nullptr));
    _loginMonotonicMs = nowMs();
    _authErrorHandled = false;
    EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_OK, false);
}

// Arms the timer at the current _backoffSeconds, so the first re-sign-in after a success waits 1
// second; reconnectNow then grows the value for the wait after it.
void AccountSession::OnScheduleRelogin() {
    // Scheduled after the failed attempt was counted: the first of a spell is the one at 1.
    ZYN_TRACE(_failedAttempts <= 1 ? TRACE_INFO : TRACE_DEBUG, "Will reconnect in %s",
              StringUtils::CountOf(_backoffSeconds, "second", "seconds").c_str());
    _reloginTimer = std::make_unique<ZynTimer<AccountSession>>(static_cast<uint32_t>(_backoffSeconds) * 1000u, false,
                                                               this, this, &AccountSession::reconnectSequence);
    _reloginTimer->Start();
    _reloginWake.reset();
    // A wake is set only after a lost connection, and not twice in a row. An attempt made early by
    // a wake that loses its connection again waits its full delay, and clearing the flag here lets
    // the attempt after that be woken again.
    const bool wakeable = _attemptLoss && !_reloginWokenEarly;
    _reloginWokenEarly = false;
    if (wakeable) {
        // The wake runs on the thread of the request that got the answer: it only queues the
        // attempt on this loop, where the timer is looked at.
        const uint64_t number = ++_reloginNumber;
        _reloginWake = ConnectionWakes::WakeOnAnswer(*_attemptLoss, [this, number] {
            QueueCallable(new FunctionCallable([this, number] { reloginWoken(number); }));
        });
    }
}

// Acts only when both the timer and the wake are still armed and the number is the latest. The
// timer is deleted before the attempt so it cannot start a second one.
void AccountSession::reloginWoken(uint64_t number) {
    if (_reloginTimer == nullptr || _reloginWake == nullptr || number != _reloginNumber) {
        return;  // the re-sign-in ran, was replaced or was cancelled meanwhile
    }
    ZYN_TRACE(TRACE_INFO, "The service answers again: the sign-in is tried now");
    deleteReloginTimer();
    _reloginWokenEarly = true;
    reconnectNow();
}

// The timer fired first: the wake is dropped so it cannot start the same re-sign-in again.
void AccountSession::reconnectSequence(ZynTimerBase&) {
    _reloginWake.reset();
    reconnectNow();
}

// Grows the delay used by the next scheduling: it is doubled and a jitter from 1 to 5 is added.
// For example, 1 becomes 2+3=5 with jitter 3, and then 13. Once the value is at least 3600 it is
// set to 3600. The attempt runs only when CanReconnect allows it.
void AccountSession::reconnectNow() {
    ZYN_TRACE(TRACE_DEBUG, "AccountSession::reconnectSequence()");
    if (_backoffSeconds >= 3600) {
        _backoffSeconds = 3600;
    } else {
        const int jitter = _options.random ? _options.random(1, 5) : RandomUtils::IntInRange(1, 5);
        _backoffSeconds = 2 * _backoffSeconds + jitter;
    }
    if (CanReconnect()) {
        HandleReconnect();
    }
}

void AccountSession::HandleReconnect() {
    ZYN_TRACE(TRACE_DEBUG, "AccountSession::HandleReconnect()");
    runStateMachine();
}

// Signs in again once per successful sign-in, only for the user still configured and only when
// that sign-in is at least 30000 ms old. For example, with the sign-in at 1000 ms, an error at
// 20000 ms is ignored and one at 31000 ms starts Login.
void AccountSession::OnAuthenticationError() {
    ZynUtf8String user;
    TheConfig->GetUsername(user);
    if (!_authErrorHandled && !_loggedInUser.empty() && _loggedInUser == user.c_str() &&
        nowMs() - _loginMonotonicMs >= 30000) {
        _authErrorHandled = true;
        _interactive = false;
        Login(STATE_CLIENT_LOGIN);
    }
}
