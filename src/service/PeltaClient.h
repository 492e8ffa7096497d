// The resumable-upload client: carries one audio file to the service. It opens an upload session
// with a JSON request, sends the audio with one PUT (resumed at a byte offset after an
// interruption) and reads the server's final answer; it can also ask how far a remembered session
// got. Every step ends in one UploadState.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "service/CurlHttpClient.h"
#include "service/PeltaClientInputStream.h"

class Processor;

enum UploadState {
    UPLOAD_COMPLETED = 0,
    UPLOAD_FAILED = 1,
    UPLOAD_RETRY = 2,
    UPLOAD_IN_PROGRESS = 3,
    UPLOAD_TOO_LARGE = 4,
    UPLOAD_SERVER_BUSY = 5,
    UPLOAD_RESEND_METADATA = 6,
};

class PeltaClient : public CurlHttpClient {
public:
    // fileSize: the stream's bytes, or 0 or below when not known in advance (a transcoding).
    PeltaClient(Processor* owner, const std::string& displayName, const std::string& localPath, int64_t fileSize,
                const std::string& contentType, long transferTimeoutSeconds, const std::string& sessionControlUrl,
                const std::string& uploadUrl, const std::string& sessionStartUrl);
    // Emits the finish signal for this thread and deletes the stream.
    ~PeltaClient() override;

    UploadState startUploadSession(const char* albumArt, size_t albumArtLength, bool albumArtIsText,
                                   const std::map<std::string, std::string>& metadata);
    // Asks how far the remembered session got. False when that is not known: sessionGone() then
    // tells whether the service answered that it no longer holds the session.
    bool querySessionStatus();
    // Sends the stream (owned from now on) from bytesTransferred().
    UploadState doUpload(PeltaClientInputStream* stream);

    // The session request body for the next session (advances the title counter).
    std::string buildCreateSessionRequest(const char* albumArt, size_t albumArtLength, bool albumArtIsText,
                                          const std::map<std::string, std::string>& metadata);

    const std::string& sessionControlUrl() const { return session_control_url_; }
    const std::string& uploadUrl() const { return upload_url_; }
    const std::string& serverFileReference() const { return serverFileReference_; }
    const std::string& albumArtUrl() const { return albumArtUrl_; }
    int64_t bytesTransferred() const { return bytesTransferred_; }
    int64_t bytesTotal() const { return bytesTotal_; }
    int64_t bytesSent() const { return bytesSent_; }
    // True when the last doUpload ended because the stream reported an error: the caller records
    // a transcoding failure.
    bool streamFailed() const { return streamFailed_; }
    // Why the stream failed, in words, as the stream said; empty when it did not.
    const std::string& streamFailure() const { return streamFailure_; }
    // True when the last step failed because the server handed back (or had handed back earlier) a
    // URL that is not https with a host: the caller tries the file again at the next start.
    bool serverUrlRefused() const { return serverUrlRefused_; }
    // True when the last querySessionStatus found that the service no longer knows the session (it
    // answered 404): the caller begins a new one.
    bool sessionGone() const { return sessionGone_; }

    // Test seams: the title counter (random at construction), and the wait between retries.
    void setTitleCounter(int value) { titleCounter_ = value; }
    void setWaiter(std::function<void(int)> waiter) { waiter_ = std::move(waiter); }

    size_t appendResponse(const char* data, size_t size, size_t count) override;
    void clearResponse() override;
    size_t readFromStream(char* buffer, size_t size, size_t count) override;
    bool seekStream(int64_t offset) override;
    bool isStale() override;
    bool isPaused() override;
    void addAuthorizationHeader() override;
    int onProgress(double downloadTotal, double downloaded, double uploadTotal, double uploaded) override;
    bool isAborted() override;
    Processor* stopOwner() override { return owner_; }
    bool wait(int seconds) override;

    // Reads the server's answer received so far (the Location header and the JSON body) into the
    // session's state; a null expectation accepts any state or transfer status.
    UploadState parseResponse(const char* expectedState, const char* expectedStatus);

private:
    UploadState parseResponseBody(const char* expectedState, const char* expectedStatus);
    void resetRequest();
    // A URL the server handed back (or one remembered from it) is used only when it is https with
    // a host; otherwise this logs its scheme, forgets both session URLs and answers false.
    bool acceptServerUrl(const std::string& url, const char* what);
    std::string nextTitleFieldName();

    Processor* owner_;
    std::string displayName_;
    std::string localPath_;
    int64_t fileSize_;
    std::string contentType_;
    long transferTimeout_;
    std::string sessionStartUrl_;
    std::string session_control_url_;
    std::string upload_url_;
    std::string albumArtUrl_;
    std::string serverFileReference_;
    std::string response_;
    std::string requestBody_;
    int titleCounter_;
    int64_t bytesTransferred_ = 0;
    int64_t bytesTotal_ = 0;
    int64_t bytesSent_ = 0;
    std::unique_ptr<PeltaClientInputStream> input_stream_;
    int64_t bodyStart_ = 0;  // the stream position the body of the upload request starts at
    bool streamFailed_ = false;
    std::string streamFailure_;
    bool serverUrlRefused_ = false;
    bool sessionGone_ = false;
    std::function<void(int)> waiter_;
    // The last progress signal: the count it carried and when (steady milliseconds; -1: none yet).
    static constexpr int64_t kProgressIntervalMs = 100;
    unsigned int lastProgressCount_ = 0;
    int64_t lastProgressMs_ = -1;
};
