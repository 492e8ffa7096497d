// Sign-in requests and results.
#pragma once

#include <cstdint>
#include <string>

#include "base/SignalSlot.h"

class AccountSessionSignals {
public:
    // The outcome of one sign-in attempt.
    enum LoginResult : int32_t {
        LOGIN_OK = -1,                            // all steps done
        LOGIN_CONNECTION_FAILED = 0,              // no usable answer to the sign-in request
        LOGIN_BAD_CREDENTIALS = 2,                // wrong e-mail address or password
        LOGIN_ERROR = 5,                          // any other refusal or an unreadable reply
        LOGIN_CAPTCHA_REQUIRED = 6,               // the account service asks for a captcha
        LOGIN_APPLICATION_PASSWORD_REQUIRED = 7,  // an application-specific password is needed
        LOGIN_NOT_ON_SERVICE = 8,                 // the account may not use the service
        LOGIN_TOO_MANY_ACCOUNTS = 9,              // too many accounts on this computer
        LOGIN_TOO_MANY_MACHINES = 10,             // too many computers for the account
        LOGIN_SERVER_RETRY = 11,                  // the upload server failed or asked to retry
        LOGIN_CANNOT_SAVE_CREDENTIALS = 12,       // storing the credentials securely failed
        LOGIN_SERVER_UNAVAILABLE = 13,            // service interruption
        LOGIN_NO_MACHINE_IDENTIFIER = 14,         // no machine identifier is known
    };

    Signal<> scheduleRelogin;
    Signal<std::string> loginWithAuthorizationCode;  // code
    Signal<> unusedSignal;                           // nothing connects or emits it; kept so the members stay in order
    Signal<> loginInteractive;
    Signal<> loginAutomatic;
    Signal<LoginResult, bool> loginAttemptComplete;  // result, willRetry
};
