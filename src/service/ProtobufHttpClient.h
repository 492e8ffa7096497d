// Posts one serialised protobuf message to an endpoint of the upload service and keeps the reply
// body for the caller to parse. Authorises with the SID cookie, or with the Auth token header when
// useAuthToken is set; a processor that owns the request stops its transfer and its back-off wait
// when it shuts down.
#pragma once

#include <functional>
#include <string>

#include "service/CurlHttpClient.h"

class Processor;

class ProtobufHttpClient : public CurlHttpClient {
public:
    static constexpr const char* kContentType = "application/x-vantor-protobuf";
    // The deadline an owner-less request with retries gets when its caller set none.
    static constexpr int64_t kOwnerlessDeadlineMs = 60000;

    explicit ProtobufHttpClient(Processor* owner);

    // Posts the body (not copied; it lives until the call returns). True on a 2xx/3xx answer that
    // ends the operation (see performHttpOperation); the body is then in response().
    bool performRequest(const std::string& url, const char* body, int length, bool retry);

    const std::string& response() const { return response_; }
    // The result of the last performRequest (CURLE_OK when it gave true).
    CURLcode result() const { return result_; }
    bool useAuthToken = false;

    // The send cap of one request (CapBytesPerSecond): (kbps / 8) x 1024 bytes per second, at least
    // 1024 (1-7 kbps too); 0 (no cap) for 0 and from kUncappedKbps (10 Gbit/s) on.
    static int64_t MaxSendBytesPerSecond(unsigned int kbpsPerThread);
    // The pieces an uncapped request body is sent in: libcurl's own default.
    static constexpr long kCurlUploadBufferBytes = 64L * 1024;
    // The SID cookie text for the stored token and the configured cookie domain.
    static std::string SidCookie();
    // The Authorization header value for the stored Auth token.
    static std::string AuthTokenHeader();

    // Replaces the wait between retries (the owner's timed wait, or a sleep without owner); the
    // session passes its own, tests record the seconds instead of sleeping.
    void setWaiter(std::function<void(int seconds)> waiter) { waiter_ = std::move(waiter); }

    size_t appendResponse(const char* data, size_t size, size_t count) override;
    void clearResponse() override;
    bool isStale() override;
    void addAuthorizationHeader() override;
    bool isAborted() override;
    Processor* stopOwner() override { return owner_; }
    bool wait(int seconds) override;

private:
    Processor* owner_;
    std::string response_;
    CURLcode result_ = CURLE_OK;
    std::function<void(int)> waiter_;
};
