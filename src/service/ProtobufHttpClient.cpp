#include "service/ProtobufHttpClient.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/Processor.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "service/CredentialScope.h"

ProtobufHttpClient::ProtobufHttpClient(Processor* owner) : owner_(owner) {}

int64_t ProtobufHttpClient::MaxSendBytesPerSecond(unsigned int kbpsPerThread) {
    return CapBytesPerSecond(kbpsPerThread);
}

std::string ProtobufHttpClient::SidCookie() {
    ZynUtf8String sid;
    std::string domain;
    if (TheConfig != nullptr) {
        TheConfig->GetCurrentSID(sid);
        domain = TheConfig->_configXml.ServerConfig.SidCookieDomain.c_str();
    }
    return std::string("SID=") + sid.c_str() + " domain=" + domain + " path=/";
}

std::string ProtobufHttpClient::AuthTokenHeader() {
    ZynUtf8String auth;
    if (TheConfig != nullptr) {
        TheConfig->GetCurrentAUTH(auth);
    }
    return std::string("VantorLogin auth=") + auth.c_str();
}

bool ProtobufHttpClient::performRequest(const std::string& url, const char* body, int length, bool retry) {
    addHeader("Content-Type", kContentType);
    addHeader("Expect", "");
    addCommonOptions(url);
    addPostOptions(body, length);
    addSslOptions();
    const unsigned int kbps = TheConfig != nullptr ? TheConfig->GetUploadBandwidthKbpsPerThread() : 0;
    const int64_t maxUploadSpeed = MaxSendBytesPerSecond(kbps);
    addSendSpeedCap(maxUploadSpeed, kCurlUploadBufferBytes);
    if (transferTimeoutMs() < 0) {
        // Under a cap the body may take longer than the floor rate allows for.
        setTransferTimeoutMs(std::max(ExchangeTimeoutMsFor(length), CappedTransferMsFor(length, maxUploadSpeed)));
    }
    if (owner_ == nullptr && retry && !hasDeadline()) {
        // Without an owner nothing else would ever end the retries.
        TRACE_ASSERT(hasDeadline());
        setDeadlineAfter(kOwnerlessDeadlineMs);
    }
    const CURLcode result = performHttpOperation(url, retry);
    result_ = result;
    if (result != CURLE_OK) {
        if (result == CURLE_HTTP_RETURNED_ERROR) {
            // A status that the retry loop would have waited out, with no retries asked for: the
            // transfer said it at DEBUG only.
            ZYN_TRACE(TRACE_WARNING, "The service answered the request to %s with status %ld; it is not tried again",
                      LoggableUrl(url).c_str(), responseCode_);
        }
        // Any other failure has had its line from the transfer or the retry loop (a stop, a lost
        // connection, a time-out, a refused path or account, a TLS failure): libcurl's number is
        // for debugging.
        ZYN_TRACE(TRACE_DEBUG, "Failed with code %d", static_cast<int>(result));
        return false;
    }
    return true;
}

size_t ProtobufHttpClient::appendResponse(const char* data, size_t size, size_t count) {
    response_.append(data, size * count);
    return size * count;
}

void ProtobufHttpClient::clearResponse() { response_.clear(); }

bool ProtobufHttpClient::isStale() {
    if (TheConfig == nullptr) {
        return false;
    }
    return static_cast<int64_t>(TheConfig->GetNetworkReachableTime()) > creationTime_;
}

void ProtobufHttpClient::addAuthorizationHeader() {
    if (useAuthToken) {
        if (CredentialScope::CheckCredentialScope(requestUrl(), "Auth token")) {
            addHeader("Authorization", AuthTokenHeader().c_str());
        } else {
            addHeader("Authorization", "");
        }
        return;
    }
    if (CredentialScope::CheckCredentialScope(requestUrl(), "SID cookie")) {
        addHeader("Cookie", SidCookie().c_str());
    } else {
        addHeader("Cookie", "");
    }
}

bool ProtobufHttpClient::isAborted() { return OwnerMustShutdown(owner_); }

bool ProtobufHttpClient::wait(int seconds) { return WaitForOwner(owner_, waiter_, seconds); }
