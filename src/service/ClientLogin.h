// The password sign-in: exchanges the account's e-mail address and password for the SID, LSID and
// Auth tokens with a form post to the account service, in one transfer without retries, and
// classifies a refusal. The password goes only to an https sign-in URL.
#pragma once

#include <string>

#include "service/CurlHttpClient.h"

class Processor;

class ClientLogin : public CurlHttpClient {
public:
    enum AuthenticateResult {
        AUTH_OK = 0,
        AUTH_CONNECTION_FAILED = 1,
        AUTH_BAD_AUTHENTICATION = 2,
        AUTH_CAPTCHA_REQUIRED = 3,
        AUTH_SECOND_FACTOR_REQUIRED = 4,
        AUTH_OTHER_ERROR = 5,
    };

    // The owner's shutdown ends a running attempt at once (null: nothing does but the limits).
    explicit ClientLogin(Processor* owner = nullptr);
    ~ClientLogin() override;

    // Whether the attempts log the details of the proxy lookup (on by default; the repeats of a
    // spell of failed attempts leave them out).
    void setLogProxyDetails(bool log) { logProxyDetails_ = log; }

    // Signs in at config.xml's ClientLoginUrl. Every string of the previous attempt is emptied
    // first.
    AuthenticateResult Authenticate(const char* service, const char* password, const char* email);

    const std::string& sid() const { return sid_; }
    const std::string& lsid() const { return lsid_; }
    const std::string& auth() const { return auth_; }
    const std::string& error() const { return error_; }
    const std::string& url() const { return captchaUrl_; }
    const std::string& info() const { return info_; }

    // Takes the tokens and the refusal's texts out of the body received so far: one "Name=value"
    // per line (LF or CR LF), unknown names ignored.
    void parseReply();

    size_t appendResponse(const char* data, size_t size, size_t count) override;
    void clearResponse() override;
    void addAuthorizationHeader() override {}
    bool isAborted() override;
    Processor* stopOwner() override { return owner_; }
    bool wait(int) override { return false; }

private:
    Processor* owner_;
    std::string sid_;
    std::string lsid_;
    std::string auth_;
    std::string error_;
    std::string captchaUrl_;
    std::string info_;
    std::string body_;
    std::string request_;  // the form body; lives while libcurl sends it
};
