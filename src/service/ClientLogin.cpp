/*
 * Performs the password sign-in as one libcurl form post and reads the line-based reply.
 * Authenticate empties the previous strings, refuses any URL that is not https, builds the escaped
 * form body, sends it once and wipes it. appendResponse collects the reply in body_, and
 * parseReply splits it into the tokens and the refusal's Error, Url and Info texts, which
 * Authenticate maps to a result. Strings that held the password or tokens are overwritten with
 * OPENSSL_cleanse before they are emptied.
 */
#include "service/ClientLogin.h"

#include <openssl/crypto.h>

#include "base/Processor.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"

namespace {

// Percent-encodes a form value. A length of 0 makes libcurl measure the string, and a null text or
// a failed escape gives an empty string.
std::string Escape(CURL* handle, const char* text) {
    char* escaped = curl_easy_escape(handle, text != nullptr ? text : "", 0);
    std::string result = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return result;
}

// Overwrites a text that held a secret before it is freed.
void Wipe(std::string& text) {
    if (!text.empty()) {
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

}  // namespace

ClientLogin::ClientLogin(Processor* owner) : owner_(owner) { logProxyDetails_ = true; }

ClientLogin::~ClientLogin() {
    clearResponse();
    Wipe(request_);
}

bool ClientLogin::isAborted() { return owner_ != nullptr && owner_->MustShutdown(); }

// Returns the whole chunk size, which tells libcurl every byte was taken; a smaller value would
// make it abort the transfer.
size_t ClientLogin::appendResponse(const char* data, size_t size, size_t count) {
    body_.append(data, size * count);
    return size * count;
}

void ClientLogin::clearResponse() {
    Wipe(sid_);
    Wipe(lsid_);
    Wipe(auth_);
    error_.clear();
    captchaUrl_.clear();
    info_.clear();
    Wipe(body_);
}

ClientLogin::AuthenticateResult ClientLogin::Authenticate(const char* service, const char* password,
                                                          const char* email) {
    clearResponse();
    Wipe(request_);
    std::string url;
    if (TheConfig != nullptr) {
        url = TheConfig->_configXml.ServerConfig.ClientLoginUrl.c_str();
    }
    // An empty or http URL fails here as a connection failure, before any request is built, so the
    // password is not put into a request.
    if (url.compare(0, 8, "https://") != 0) {
        ZYN_TRACE(TRACE_ERROR, "The sign-in URL is not https; the password is not sent");
        return AUTH_CONNECTION_FAILED;
    }

    curl_easy_reset(curl_handle_);
    requestHeaders_.clear();
    responseHeaders_.clear();
    // For example, the address a+b@x and the password p&w are sent as
    // Email=a%2Bb%40x&Passwd=p%26w, so separators inside them cannot split the form.
    request_ = "Email=" + Escape(curl_handle_, email) + "&Passwd=" + Escape(curl_handle_, password) +
               "&service=" + Escape(curl_handle_, service) + "&accountType=VANTOR";
    addHeader("Content-Type", "application/x-www-form-urlencoded");
    addCommonOptions(url);
    addPostOptions(request_.data(), static_cast<int>(request_.size()));
    addSslOptions();

    const CURLcode result = performOnce(url);
    // The body held the password, so it is wiped as soon as the transfer is over, whatever the
    // result.
    Wipe(request_);
    if (result != CURLE_OK) {
        ZYN_TRACE(TRACE_DEBUG, "Failed to Send Request Result - %d", static_cast<int>(result));
        return AUTH_CONNECTION_FAILED;
    }
    long status = 0;
    const CURLcode curl_result = curl_easy_getinfo(curl_handle_, CURLINFO_RESPONSE_CODE, &status);
    if (curl_result != CURLE_OK) {
        TRACE_ASSERT(curl_result == CURLE_OK);
        ZYN_TRACE(TRACE_DEBUG, "Failed to Send Request Result - %d", static_cast<int>(curl_result));
        return AUTH_CONNECTION_FAILED;
    }
    responseCode_ = status;
    // Only 200 and 403 are parsed. Any other status, e.g. 500, counts as a connection failure,
    // which AccountSession may retry.
    if (status != 200 && status != 403) {
        ZYN_TRACE(TRACE_DEBUG, "Failed to Send Request Result - %d Status Code - %ld", static_cast<int>(result),
                  status);
        return AUTH_CONNECTION_FAILED;
    }
    parseReply();
    if (status == 200) {
        return AUTH_OK;
    }
    // A refused sign-in is the person's to mend (the window says so): a warning, in words; the
    // service's own answer goes to DEBUG.
    ZYN_TRACE(TRACE_DEBUG, "The sign-in service answered Error=%s%s%s", error_.c_str(), info_.empty() ? "" : " Info=",
              info_.c_str());
    if (error_ == "BadAuthentication") {
        if (info_ == "InvalidSecondFactor") {
            ZYN_TRACE(TRACE_WARNING, "%s",
                      "The sign-in was refused: the account needs an application-specific password");
            return AUTH_SECOND_FACTOR_REQUIRED;
        }
        ZYN_TRACE(TRACE_WARNING, "%s", "The sign-in was refused: the e-mail address or the password is wrong");
        return AUTH_BAD_AUTHENTICATION;
    }
    if (error_ == "CaptchaRequired") {
        ZYN_TRACE(TRACE_WARNING, "%s",
                  "The sign-in was refused: the service wants the person to sign in on its web page first");
        return AUTH_CAPTCHA_REQUIRED;
    }
    ZYN_TRACE(TRACE_WARNING, "The sign-in was refused by the service (its reason: %s)",
              error_.empty() ? "none given" : error_.c_str());
    return AUTH_OTHER_ERROR;
}

// For example, the body "SID=a\r\nError=x\nOther=y" leaves sid_ = "a" and error_ = "x". The
// carriage return is cut off, unknown names and lines shorter than a prefix are skipped, and a
// name that repeats keeps its last value.
void ClientLogin::parseReply() {
    struct Key {
        const char* prefix;
        std::string* target;
    };
    const Key keys[] = {{"SID=", &sid_},     {"LSID=", &lsid_},      {"Auth=", &auth_},
                        {"Error=", &error_}, {"Url=", &captchaUrl_}, {"Info=", &info_}};
    size_t start = 0;
    while (start < body_.size()) {
        size_t end = body_.find('\n', start);
        if (end == std::string::npos) {
            end = body_.size();
        }
        size_t lineEnd = end;
        if (lineEnd > start && body_[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        for (const Key& key : keys) {
            const size_t length = std::char_traits<char>::length(key.prefix);
            if (lineEnd - start >= length && body_.compare(start, length, key.prefix) == 0) {
                key.target->assign(body_, start + length, lineEnd - start - length);
                break;
            }
        }
        start = end + 1;
    }
}
