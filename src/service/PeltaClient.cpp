/*
 * Runs a resumable upload of one file against a session service. startUploadSession posts a JSON
 * create-session request. The answer gives the session control URL (Location header) and the
 * upload URL (putInfo). doUpload PUTs the file's bytes from a PeltaClientInputStream to the upload
 * URL, starting at bytesTransferred_. querySessionStatus asks the session control URL how many
 * bytes the server holds, so a later doUpload can resume from there. parseResponse maps each
 * answer to an UploadState, and every server URL must be https with a host: a refusal clears both
 * URLs and sets serverUrlRefused_. startUploadSession must run before the other two.
 */
#include "service/PeltaClient.h"

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/RandomUtils.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/TransferThreadId.h"
#include "config/ConfigManager.h"
#include "service/CredentialScope.h"
#include "service/ProtobufHttpClient.h"

namespace {

// The key inside "additionalInfo" under which the service puts completion and rejection details.
const char* const kPeltaInfo = "uploader_service.VantorPeltaAdditionalInfo";

// Writes one line of JSON: no indentation, non-ASCII text kept as UTF-8, and a trailing newline.
std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

bool ParseJson(const std::string& text, Json::Value& root, std::string& error) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, &error);
}

// A member of an object, or null when the value is not an object or has no such member.
const Json::Value& Member(const Json::Value& value, const char* name) {
    // A static null lets the returned reference outlive the call. A chain such as Member(Member(a,
    // "x"), "y") then yields null at its first missing link instead of failing.
    static const Json::Value null;
    if (!value.isObject() || !value.isMember(name)) {
        return null;
    }
    return value[name];
}

std::string Text(const Json::Value& value) { return value.isString() ? value.asString() : std::string(); }

// Accepts a number or its decimal text: both 204 and "204" give 204. Non-numeric text such as
// "abc", and every other type, give 0.
int64_t Integer(const Json::Value& value) {
    if (value.isIntegral()) {
        return value.asInt64();
    }
    if (value.isString()) {
        return std::strtoll(value.asCString(), nullptr, 10);
    }
    return 0;
}

}  // namespace

// The title counter starts at a random 15-bit value, so field names differ between clients.
PeltaClient::PeltaClient(Processor* owner, const std::string& displayName, const std::string& localPath,
                         int64_t fileSize, const std::string& contentType, long transferTimeoutSeconds,
                         const std::string& sessionControlUrl, const std::string& uploadUrl,
                         const std::string& sessionStartUrl)
    : owner_(owner),
      displayName_(displayName),
      localPath_(localPath),
      fileSize_(fileSize),
      contentType_(contentType),
      transferTimeout_(transferTimeoutSeconds),
      sessionStartUrl_(sessionStartUrl),
      session_control_url_(sessionControlUrl),
      upload_url_(uploadUrl),
      titleCounter_(RandomUtils::Random15Bits()) {}

// Reports the end of this thread's upload whatever the outcome, including a refused or failed one.
PeltaClient::~PeltaClient() { EmitSignal1(TheStatusSignals.fileUploadFinished, TransferThreadId()); }

// Incremented before use: a counter starting at 100 gives "quillow-uploader-title-101" first.
std::string PeltaClient::nextTitleFieldName() {
    ++titleCounter_;
    return "quillow-uploader-title-" + std::to_string(titleCounter_);
}

// The fields go in a fixed order: title, the external file field, album art when given, then each
// metadata entry in the map's key order. The size is left out when fileSize_ is 0 or negative.
std::string PeltaClient::buildCreateSessionRequest(const char* albumArt, size_t albumArtLength, bool albumArtIsText,
                                                   const std::map<std::string, std::string>& metadata) {
    Json::Value fields(Json::arrayValue);

    Json::Value title;
    title["inlined"]["name"] = "title";
    title["inlined"]["contentType"] = "text/plain";
    title["inlined"]["content"] = nextTitleFieldName();
    fields.append(title);

    Json::Value file;
    Json::Value& external = file["external"];
    external["name"] = localPath_;
    external["filename"] = displayName_;
    external["contentType"] = contentType_;
    external["put"] = Json::Value(Json::objectValue);
    if (fileSize_ > 0) {
        external["size"] = Json::Int64(fileSize_);
    }
    fields.append(file);

    if (albumArt != nullptr && albumArtLength > 0) {
        Json::Value art;
        art["inlined"]["name"] = "AlbumArt";
        // Text art is cut at its first NUL within the given length; binary art is sent
        // base64-encoded.
        if (albumArtIsText) {
            art["inlined"]["content"] = std::string(albumArt, strnlen(albumArt, albumArtLength));
        } else {
            std::string encoded;
            Base64Encode(encoded, albumArt, static_cast<unsigned>(albumArtLength));
            art["inlined"]["content"] = encoded;
        }
        fields.append(art);
    }
    for (const auto& [name, value] : metadata) {
        Json::Value entry;
        entry["inlined"]["name"] = name;
        entry["inlined"]["content"] = value;
        fields.append(entry);
    }

    Json::Value root;
    root["clientId"] = "Quillow Uploader";
    root["createSessionRequest"]["fields"] = fields;
    root["protocolVersion"] = "0.8";
    return CompactJson(root);
}

void PeltaClient::resetRequest() {
    // Clears every option the previous request set on the handle, so each request starts from
    // libcurl's defaults with empty buffers and headers.
    curl_easy_reset(curl_handle_);
    response_.clear();
    requestHeaders_.clear();
    responseHeaders_.clear();
}

UploadState PeltaClient::startUploadSession(const char* albumArt, size_t albumArtLength, bool albumArtIsText,
                                            const std::map<std::string, std::string>& metadata) {
    // Cleared at the start, so the flag speaks only of this call's answer.
    serverUrlRefused_ = false;
    requestBody_ = buildCreateSessionRequest(albumArt, albumArtLength, albumArtIsText, metadata);
    resetRequest();
    addHeader("Expect", "");
    addCommonOptions(sessionStartUrl_);
    addPostOptions(requestBody_.data(), static_cast<int>(requestBody_.size()));
    addSslOptions();
    // The timeout scales with the body's size, which grows with inline album art.
    setTransferTimeoutMs(ExchangeTimeoutMsFor(static_cast<int64_t>(requestBody_.size())));
    const CURLcode result = performHttpOperation(sessionStartUrl_, false);
    if (result != CURLE_OK) {
        // Checked before the retry case: 500, 502 and 503 mean a busy server, not a plain retry.
        if (responseCode_ == 500 || responseCode_ == 502 || responseCode_ == 503) {
            return UPLOAD_SERVER_BUSY;
        }
        // 22: a status that would have been retried (an expired token, too many requests).
        if (isRetryableCurlError(result) || result == CURLE_HTTP_RETURNED_ERROR) {
            return UPLOAD_RETRY;
        }
        ZYN_TRACE(TRACE_ERROR, "%s failed due to curl_result %d", "PeltaClient::startUploadSession",
                  static_cast<int>(result));
        return UPLOAD_FAILED;
    }
    // A new session must answer OPEN with its transfer IN_PROGRESS.
    return parseResponse("OPEN", "IN_PROGRESS");
}

UploadState PeltaClient::parseResponse(const char* expectedState, const char* expectedStatus) {
    // A Location header, when present, replaces the session control URL only after its check. A
    // refused one fails the answer before its body is read.
    const auto location = responseHeaders_.find("Location");
    if (location != responseHeaders_.end()) {
        if (!acceptServerUrl(location->second, "session control")) {
            return UPLOAD_FAILED;
        }
        // INFO shows only the loggable form of the URL; the full URL goes to DEBUG.
        ZYN_TRACE(TRACE_INFO, "Session Control URL set to %s", LoggableUrl(location->second).c_str());
        ZYN_TRACE(TRACE_DEBUG, "Session Control URL set to %s", location->second.c_str());
        session_control_url_ = location->second;
    }
    return parseResponseBody(expectedState, expectedStatus);
}

bool PeltaClient::acceptServerUrl(const std::string& url, const char* what) {
    std::string scheme;
    if (IsHttpsWithHost(url, &scheme)) {
        return true;
    }
    // Nothing is sent to it and nothing of the session is kept: the upload of this file is refused.
    ZYN_TRACE(TRACE_ERROR,
              "The server gave a %s URL with the scheme %s, not https with a host; the upload of %s is refused", what,
              scheme.c_str(), localPath_.c_str());
    session_control_url_.clear();
    upload_url_.clear();
    serverUrlRefused_ = true;
    return false;
}

UploadState PeltaClient::parseResponseBody(const char* expectedState, const char* expectedStatus) {
    const char* const name = "PeltaClient::parseResponse";
    Json::Value root;
    std::string error;
    // A body that cannot be parsed, or is not an object, fails the upload.
    if (!ParseJson(response_, root, error) || !root.isObject()) {
        ZYN_TRACE(TRACE_ERROR, "%s parse failed %s", name, error.c_str());
        return UPLOAD_FAILED;
    }
    if (root.isMember("errorMessage")) {
        // Most of these answers are the service's normal ones: each is said in words below, at the
        // level of what it means; the answer itself is for debugging.
        ZYN_TRACE(TRACE_DEBUG, "%s has errorMessage field %s", name, response_.c_str());
        const Json::Value& message = root["errorMessage"];
        const std::string reason = Text(Member(message, "reason"));
        // The upload waits until the program has signed in again, then retries.
        if (reason == "AUTH_REQUIRED") {
            ZYN_TRACE(TRACE_INFO,
                      "The service asks this computer to sign in again during the upload of %s; the "
                      "upload goes on once it has",
                      localPath_.c_str());
            // The upload's wait ends once the program has signed in again.
            awaitSignIn(ConnectionWakes::LossOf(ConnectionWakes::kSignIn));
            EmitSignal0(TheStatusSignals.authenticationError);
            return UPLOAD_RETRY;
        }
        if (reason == "REQUEST_REJECTED") {
            const Json::Value& info = Member(Member(message, "additionalInfo"), kPeltaInfo);
            // The code may come as a number or as text; a missing one gives 0 and falls through to
            // the description checks.
            const int64_t code =
                Integer(Member(Member(Member(info, "completionInfo"), "customerSpecificInfo"), "ResponseCode"));
            const std::string description = Text(Member(Member(info, "requestRejectedInfo"), "reasonDescription"));
            // 200 means the song is already held: completed, without a new server file reference
            // or album art URL.
            if (code == 200) {
                ZYN_TRACE(TRACE_INFO, "The online library holds the song of %s already: nothing more of it is sent",
                          localPath_.c_str());
                return UPLOAD_COMPLETED;
            }
            if (code == 204) {
                ZYN_TRACE(TRACE_INFO, "The service asks for the details of %s again before its audio",
                          localPath_.c_str());
                return UPLOAD_RESEND_METADATA;
            }
            // "plenmark_failure", "abandoned" or a 503 code all mean the service is busy.
            if (description == "plenmark_failure" || description == "abandoned" || code == 503) {
                ZYN_TRACE(TRACE_WARNING, "The service is busy and did not take %s now (%d %s); it is tried again",
                          localPath_.c_str(), static_cast<int>(code), description.c_str());
                return UPLOAD_SERVER_BUSY;
            }
            ZYN_TRACE(TRACE_ERROR, "%s upload failed for upload id %s reason %d %s", name,
                      Text(Member(message, "upload_id")).c_str(), static_cast<int>(code), description.c_str());
            // Too large gets its own state; every other rejection is a plain failure.
            if (description == "upload_too_large") {
                return UPLOAD_TOO_LARGE;
            }
            return UPLOAD_FAILED;
        }
        // Any other reason, or none at all, is tried again.
        ZYN_TRACE(TRACE_WARNING, "The service did not take %s now (%s); it is tried again", localPath_.c_str(),
                  reason.empty() ? "no reason given" : reason.c_str());
        return UPLOAD_RETRY;
    }

    const Json::Value& status = Member(root, "sessionStatus");
    const std::string state = Text(Member(status, "state"));
    // A null expectation skips the check; querySessionStatus passes null for both state and
    // status.
    if (expectedState != nullptr && state != expectedState) {
        ZYN_TRACE(TRACE_ERROR, "%s Expected State %s but got %s", name, expectedState, state.c_str());
        return UPLOAD_RETRY;
    }
    const Json::Value& transfers = Member(status, "externalFieldTransfers");
    // Exactly one external transfer is expected, matching the single external field of the
    // create-session request.
    if (!transfers.isArray() || transfers.size() != 1) {
        ZYN_TRACE(TRACE_ERROR, "%s Field Transfer Size %d", name,
                  transfers.isArray() ? static_cast<int>(transfers.size()) : 0);
        return UPLOAD_FAILED;
    }
    const Json::Value& transfer = transfers[0];
    const std::string transferStatus = Text(Member(transfer, "status"));
    if (expectedStatus != nullptr && transferStatus != expectedStatus) {
        ZYN_TRACE(TRACE_ERROR, "%s Expected Status %s but got %s", name, expectedStatus, transferStatus.c_str());
        return UPLOAD_RETRY;
    }
    // bytesSent_ restarts at the server's count, so progress begins where the server's bytes end.
    bytesTransferred_ = Integer(Member(transfer, "bytesTransferred"));
    bytesTotal_ = Integer(Member(transfer, "bytesTotal"));
    bytesSent_ = bytesTransferred_;
    // Only a FINALIZED session with a COMPLETED transfer carries the result; missing info fields
    // leave empty strings.
    if (state == "FINALIZED" && transferStatus == "COMPLETED") {
        const Json::Value& info = Member(Member(Member(Member(status, "additionalInfo"), kPeltaInfo), "completionInfo"),
                                         "customerSpecificInfo");
        albumArtUrl_ = Text(Member(info, "AlbumArtUrl"));
        serverFileReference_ = Text(Member(info, "ServerFileReference"));
        // Its caller says that the file is uploaded; the service's own terms are for debugging.
        ZYN_TRACE(TRACE_DEBUG, "File %s successfully uploaded as %s with Album Art URL %s (Bytes Transferred %lld)",
                  localPath_.c_str(), serverFileReference_.c_str(), albumArtUrl_.c_str(),
                  static_cast<long long>(bytesTransferred_));
        return UPLOAD_COMPLETED;
    }
    const std::string putUrl = Text(Member(Member(transfer, "putInfo"), "url"));
    if (!acceptServerUrl(putUrl, "upload")) {
        return UPLOAD_FAILED;
    }
    // Every answer that is not finished replaces the upload URL, once the URL passes the check.
    upload_url_ = putUrl;
    ZYN_TRACE(TRACE_DEBUG, "Status %s, Bytes Transferred %lld, Bytes Total %lld", transferStatus.c_str(),
              static_cast<long long>(bytesTransferred_), static_cast<long long>(bytesTotal_));
    response_.clear();
    return UPLOAD_IN_PROGRESS;
}

bool PeltaClient::querySessionStatus() {
    // Both flags are reset, so after this call they describe only this query.
    serverUrlRefused_ = false;
    sessionGone_ = false;
    TRACE_ASSERT(session_control_url_.size() > 0);
    if (session_control_url_.empty()) {
        ZYN_TRACE(TRACE_ERROR, "Failed - call startUploadSession first");
        return false;
    }
    // The remembered URL is checked again before anything is sent to it.
    if (!acceptServerUrl(session_control_url_, "remembered session control")) {
        return false;
    }
    resetRequest();
    addHeader("Content-Range", "bytes */*");
    addHeader("Expect", "");
    addCommonOptions(session_control_url_);
    addSslOptions();
    curl_easy_setopt(curl_handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl_handle_, CURLOPT_UPLOAD, 1L);
    setTransferTimeoutMs(ExchangeTimeoutMs());
    // No stream: the query has no body to read.
    input_stream_.reset();
    // Set only for this request and cleared right after, so no other request treats a 404 this
    // way.
    notFoundIsAnswer_ = true;
    const CURLcode result = performHttpOperation(session_control_url_, true);
    notFoundIsAnswer_ = false;
    // A 404 marks the session as gone, so the caller can tell it apart from other failures.
    if (result == CURLE_REMOTE_ACCESS_DENIED && responseCode_ == 404) {
        // The session expired or was never kept: the caller says so and begins a new one.
        ZYN_TRACE(TRACE_DEBUG, "The service does not know the session %s of %s",
                  LoggableUrl(session_control_url_).c_str(), localPath_.c_str());
        sessionGone_ = true;
        return false;
    }
    if (result != CURLE_OK) {
        // The transfer or the retry loop has said why (with retries, no status ends it unsaid).
        ZYN_TRACE(TRACE_DEBUG, "performHttpOperationWithRetry failed with result %d and error %s",
                  static_cast<int>(result), errorBuffer_);
        return false;
    }
    // A 308 counts as an answer as well as a 200.
    if (responseCode_ != 200 && responseCode_ != 308) {
        ZYN_TRACE(TRACE_ERROR, "Status code returned %ld for Session URL %s", responseCode_,
                  LoggableUrl(session_control_url_).c_str());
        return false;
    }
    // Either a finished or an in-progress answer counts as success; both update bytesTransferred_
    // for the next doUpload.
    const UploadState state = parseResponse(nullptr, nullptr);
    return state == UPLOAD_COMPLETED || state == UPLOAD_IN_PROGRESS;
}

UploadState PeltaClient::doUpload(PeltaClientInputStream* stream) {
    TRACE_ASSERT(upload_url_.size() > 0);
    // input_stream_ takes the given stream and drops any earlier one, even when the checks below
    // then fail.
    input_stream_.reset(stream);
    // The caller placed the stream where the server's bytes end.
    bodyStart_ = bytesTransferred_;
    streamFailed_ = false;
    streamFailure_.clear();
    serverUrlRefused_ = false;
    if (upload_url_.empty()) {
        ZYN_TRACE(TRACE_ERROR, "Failed - call startUploadSession first");
        return UPLOAD_FAILED;
    }
    if (!acceptServerUrl(upload_url_, "remembered upload")) {
        return UPLOAD_FAILED;
    }
    resetRequest();
    addHeader("Content-Type", contentType_.c_str());
    const bool knownSize = fileSize_ > 0;
    int64_t sizeToSend = knownSize ? fileSize_ : -1;
    char range[96];
    if (bytesTransferred_ != 0) {
        if (knownSize) {
            std::snprintf(range, sizeof range, "bytes %lld-%lld/%lld", static_cast<long long>(bytesTransferred_),
                          static_cast<long long>(fileSize_ - 1), static_cast<long long>(fileSize_));
            sizeToSend = fileSize_ - bytesTransferred_;
        } else {
            std::snprintf(range, sizeof range, "bytes %lld-*/*", static_cast<long long>(bytesTransferred_));
        }
        addHeader("Content-Range", range);
    }
    if (!knownSize) {
        addHeader("Transfer-Encoding", "chunked");
    }
    addHeader("Expect", "");
    addCommonOptions(upload_url_);
    // Bandwidth is limited per thread; without a config, kbps is 0.
    const unsigned int kbps = TheConfig != nullptr ? TheConfig->GetUploadBandwidthKbpsPerThread() : 0;
    addUploadOptions(sizeToSend, transferTimeout_, ProtobufHttpClient::MaxSendBytesPerSecond(kbps));
    addSslOptions();
    const CURLcode result = performHttpOperation(upload_url_, false);
    if (result == CURLE_OK) {
        // A finished upload must answer FINALIZED and COMPLETED; any other answer becomes RETRY in
        // parseResponseBody.
        return parseResponse("FINALIZED", "COMPLETED");
    }
    // Checked before the status, so a broken stream fails for good instead of being retried.
    if (streamFailed_) {
        // The caller says once why the file is not uploaded.
        ZYN_TRACE(TRACE_DEBUG, "The upload stream of %s failed; the upload is abandoned", localPath_.c_str());
        return UPLOAD_FAILED;
    }
    if (responseCode_ == 500 || responseCode_ == 502 || responseCode_ == 503) {
        return UPLOAD_SERVER_BUSY;
    }
    // 65: a kept-open connection the server had closed, with a body that cannot be sent again
    // (a transcoding): the next attempt starts afresh.
    if (isRetryableCurlError(result) || result == CURLE_HTTP_RETURNED_ERROR || result == CURLE_SEND_FAIL_REWIND) {
        return UPLOAD_RETRY;
    }
    ZYN_TRACE(TRACE_ERROR, "Failed due to curl_result %d", static_cast<int>(result));
    return UPLOAD_FAILED;
}

size_t PeltaClient::appendResponse(const char* data, size_t size, size_t count) {
    response_.append(data, size * count);
    return size * count;
}

void PeltaClient::clearResponse() { response_.clear(); }

size_t PeltaClient::readFromStream(char* buffer, size_t size, size_t count) {
    TRACE_ASSERT(input_stream_.get() != NULL);
    if (!input_stream_) {
        return 0;
    }
    // Each read is capped at 1 GiB so the length fits the stream's int argument.
    const size_t wanted = std::min<size_t>(size * count, 1u << 30);
    const int read = input_stream_->read(buffer, static_cast<int>(wanted));
    if (read < 0) {
        // A failed stream must not end the body as if it were complete: the server would store
        // a truncated file.
        streamFailed_ = true;
        streamFailure_ = input_stream_->failureReason();
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(read);
}

bool PeltaClient::seekStream(int64_t offset) {
    // Offsets count from bodyStart_: offset 0 is where the server's bytes ended. A position beyond
    // INT32_MAX fails, since the stream seeks by int.
    const int64_t position = bodyStart_ + offset;
    return input_stream_ && position <= INT32_MAX && input_stream_->seek(static_cast<int>(position)) >= 0;
}

bool PeltaClient::isStale() {
    // Stale once the network became reachable again after this client was created.
    return TheConfig != nullptr && static_cast<int64_t>(TheConfig->GetNetworkReachableTime()) > creationTime_;
}

bool PeltaClient::isPaused() { return TheConfig != nullptr && TheConfig->GetPauseUploadTimeout() > 0; }

void PeltaClient::addAuthorizationHeader() {
    // The SID cookie goes only to a URL CheckCredentialScope accepts for it; any other gets an
    // empty Cookie header.
    if (CredentialScope::CheckCredentialScope(requestUrl(), "SID cookie")) {
        addHeader("Cookie", ProtobufHttpClient::SidCookie().c_str());
    } else {
        addHeader("Cookie", "");
    }
}

int PeltaClient::onProgress(double, double, double, double uploaded) {
    // uploaded counts only this request's bytes; adding bytesTransferred_ makes bytesSent_ count
    // from the file's start. The signal carries this request's count only.
    const auto count = static_cast<unsigned int>(uploaded);
    bytesSent_ = bytesTransferred_ + static_cast<int64_t>(count);
    // libcurl asks after every chunk; the display needs a few updates a second, not thousands.
    const int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Emits only when the count changed and at least kProgressIntervalMs have passed since the
    // last signal, or none has been sent yet.
    if (count != lastProgressCount_ && (lastProgressMs_ < 0 || nowMs - lastProgressMs_ >= kProgressIntervalMs)) {
        lastProgressCount_ = count;
        lastProgressMs_ = nowMs;
        EmitSignal2(TheStatusSignals.fileUploadProgress, TransferThreadId(), count);
    }
    // Returning 0 lets libcurl go on with the transfer.
    return 0;
}

bool PeltaClient::isAborted() { return OwnerMustShutdown(owner_); }

bool PeltaClient::wait(int seconds) { return WaitForOwner(owner_, waiter_, seconds); }
