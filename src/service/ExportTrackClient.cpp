/*
 * Gets the download address of one song, then downloads it. Execute builds the request from the
 * configured export URL, the escaped song id and "version=2", and runs it. appendResponse collects
 * the JSON body, and ReadDownloadUrl takes its "url" from it. The first part of any Set-Cookie
 * header goes with that URL to a DownloadFileClient, which also gets the expected size, song id,
 * download folder and waiter. Execute then copies the download's speed, pending file, connection
 * loss and folder problem back for its caller. isAborted and wait both defer to the owner.
 */
#include "service/ExportTrackClient.h"

#include <json/json.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/Processor.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "service/CredentialScope.h"
#include "service/DownloadFileClient.h"
#include "service/ProtobufHttpClient.h"

ExportTrackClient::ExportTrackClient(Processor* owner, const std::string& songId, const std::string& fileName,
                                     const std::string& destinationFolder)
    : owner_(owner), songId_(songId), fileName_(fileName), destinationFolder_(destinationFolder) {
    ZYN_TRACE(TRACE_DEBUG, "songId=%s fileName=%s fullPath=%s", songId_.c_str(), fileName_.c_str(),
              destinationFolder_.c_str());
}

ExportTrackClient::~ExportTrackClient() { ZYN_TRACE(TRACE_DEBUG, "Destroying"); }

bool ExportTrackClient::Execute(long transferTimeoutSeconds, long targetKbps, bool& retry) {
    // Starts false, so each return before the download reports a failure not worth retrying unless
    // the export call says otherwise.
    retry = false;
    std::string exportUrl;
    // Without a config, exportUrl stays empty and the request URL begins with the query alone.
    if (TheConfig != nullptr) {
        exportUrl = TheConfig->_configXml.ServerConfig.MusicDownloadExportUrl.c_str();
        addHeader("X-Device-ID", TheConfig->_machineIdentifier.c_str());
    }
    // Percent-encodes the song id so that characters such as '&' or spaces cannot alter the query;
    // a failed escape leaves the id empty.
    char* escaped = curl_easy_escape(curl_handle_, songId_.c_str(), static_cast<int>(songId_.size()));
    const std::string requestUrl = exportUrl + "?songid=" + (escaped != nullptr ? escaped : "") + "&version=2";
    curl_free(escaped);
    addCommonOptions(requestUrl);
    addSslOptions();
    // With no owner, a deadline of kOwnerlessDeadlineMs bounds the request, unless one was already
    // set.
    if (owner_ == nullptr && !hasDeadline()) {
        setDeadlineAfter(ProtobufHttpClient::kOwnerlessDeadlineMs);
    }
    const CURLcode result = performHttpOperation(exportUrl, true);
    ZYN_TRACE(TRACE_DEBUG, "Send Request Result - %d", static_cast<int>(result));
    if (result != CURLE_OK) {
        // Stopped by a shutdown or a dead connection: the track stays queued. The call's own line
        // said why; a stop (a quit, a Cancel) is no fault and gets no other.
        retry = isRetryableCurlError(result);
        if (!isAborted()) {
            ZYN_TRACE(retry ? TRACE_WARNING : TRACE_ERROR,
                      "The service gave no download address for the song with id %s (result %d): %s", songId_.c_str(),
                      static_cast<int>(result), retry ? "the track is tried again later" : "it is not downloaded");
        }
        return false;
    }
    // Any status but 200 fails for good: retry is still false here.
    if (responseCode_ != 200) {
        ZYN_TRACE(TRACE_ERROR,
                  "The service answered the request for the download address of the song with id %s with "
                  "status %ld: it is not downloaded",
                  songId_.c_str(), responseCode_);
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "JSON response %s", response_.c_str());
    std::string cookie;
    // Only the cookie's name=value pair before the first ';' is kept: "sid=abc; Path=/" gives
    // "sid=abc". With no such header the download gets an empty cookie.
    const auto setCookie = responseHeaders_.find("Set-Cookie");
    if (setCookie != responseHeaders_.end()) {
        cookie = setCookie->second.substr(0, setCookie->second.find(';'));
    }
    std::string downloadUrl;
    if (!ReadDownloadUrl(response_, downloadUrl)) {
        return false;
    }
    DownloadFileClient download(owner_, downloadUrl, cookie, fileName_, destinationFolder_);
    download.setExpectedSize(expectedSize_);
    download.setSongId(songId_);
    // An unset download folder is not passed, so the download keeps its own default height of -1.
    if (!downloadFolder_.empty()) {
        download.setDownloadFolder(downloadFolder_, downloadFolderHeight_);
    }
    download.setWaiter(waiter_);
    // The download's Execute overwrites retry with its own verdict, which the caller then sees.
    const bool downloaded = download.Execute(transferTimeoutSeconds, targetKbps, retry);
    // Speed and pending file are copied only on success; after a failure they keep their earlier
    // values.
    if (downloaded) {
        downloadSpeed_ = download.getDownloadSpeed();
        pending_ = download.pending();
    }
    // Copied whatever the outcome, so a caller can tell a lost connection or a full or unusable
    // folder from other failures.
    downloadLoss_ = download.connectionLoss();
    fullFolder_ = download.fullFolder();
    folderProblem_ = download.folderProblem();
    ZYN_TRACE(TRACE_DEBUG, "downloadFile result=%d, speed=%lfB/s", downloaded ? 1 : 0, downloadSpeed_);
    return downloaded;
}

bool ExportTrackClient::ReadDownloadUrl(const std::string& body, std::string& url) {
    url.clear();
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &error)) {
        ZYN_TRACE(TRACE_ERROR, "JSON parse failed %s", error.c_str());
        return false;
    }
    // A body that parses to an array, number or string, or an object without a string "url", fails
    // here with url still empty.
    if (!root.isObject() || !root["url"].isString()) {
        ZYN_TRACE(TRACE_ERROR, "JSON response has no URL %s", body.c_str());
        return false;
    }
    url = root["url"].asString();
    return true;
}

// Returning size * count tells libcurl every byte was taken; the export body is kept whole, with
// no limit.
size_t ExportTrackClient::appendResponse(const char* data, size_t size, size_t count) {
    response_.append(data, size * count);
    return size * count;
}

void ExportTrackClient::clearResponse() { response_.clear(); }

// Counts as paused while the download pause timeout is positive.
bool ExportTrackClient::isPaused() { return TheConfig != nullptr && TheConfig->GetPauseDownloadTimeout() > 0; }

void ExportTrackClient::addAuthorizationHeader() {
    // The auth token goes only to a URL CheckCredentialScope accepts for it; any other gets an
    // empty Authorization header.
    if (CredentialScope::CheckCredentialScope(requestUrl(), "Auth token")) {
        addHeader("Authorization", ProtobufHttpClient::AuthTokenHeader().c_str());
    } else {
        addHeader("Authorization", "");
    }
}

bool ExportTrackClient::isAborted() { return OwnerMustShutdown(owner_); }

bool ExportTrackClient::wait(int seconds) { return WaitForOwner(owner_, waiter_, seconds); }
