#include "service/CredentialScope.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/AsciiText.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/ConfigXml.h"

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

bool SplitUrl(const std::string& url, UrlParts& parts) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return false;
    }
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    // Once any step fails, ok stays false and the later parts are not read, so the result is false
    // even when some fields were filled.
    auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
        char* text = nullptr;
        if (ok && curl_url_get(handle, part, &text, flags) == CURLUE_OK && text != nullptr) {
            out = text;
        } else {
            ok = false;
        }
        curl_free(text);
    };
    get(CURLUPART_SCHEME, parts.scheme, 0);
    get(CURLUPART_HOST, parts.host, 0);
    get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    // The parts are already copied into std::string, so the handle can go before they are used.
    curl_url_cleanup(handle);
    AsciiLowerInPlace(parts.scheme);
    AsciiLowerInPlace(parts.host);
    return ok;
}

}  // namespace

namespace CredentialScope {

std::string OriginOf(const std::string& url) {
    UrlParts parts;
    if (!SplitUrl(url, parts)) {
        return std::string();
    }
    return parts.scheme + "://" + parts.host + ":" + parts.port;
}

std::vector<std::string> ServiceOrigins(const ServerConfigClass& config) {
    const ZynUtf8String* urls[] = {
        &config.MusicUploadUrl,         &config.MetadataUploadUrl,
        &config.PlaylistUploadUrl,      &config.PlaylistEntryUploadUrl,
        &config.SampleUploadUrl,        &config.GetJobsUrl,
        &config.AuthorizationUrl,       &config.MusicDownloadExportIdsUrl,
        &config.MusicDownloadExportUrl, &config.ClientStateUrl,
        &config.UploadStateUrl,         &config.DeleteUploadRequestedUrl,
        &config.MusicWebappUrl,         &config.ClientLoginUrl,
    };
    std::vector<std::string> origins;
    for (const ZynUtf8String* url : urls) {
        std::string origin = OriginOf(url->c_str());
        // Unparsable or empty configured URLs give an empty origin and are skipped; duplicates are
        // kept once, in first-seen order.
        if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(std::move(origin));
        }
    }
    return origins;
}

bool MayCarryCredentials(const std::string& url, const ServerConfigClass& config) {
    UrlParts parts;
    if (!SplitUrl(url, parts) || parts.scheme != "https") {
        return false;
    }
    const std::string origin = parts.scheme + "://" + parts.host + ":" + parts.port;
    const std::vector<std::string> origins = ServiceOrigins(config);
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool MayCarryCredentials(const std::string& url) {
    return TheConfig != nullptr && MayCarryCredentials(url, TheConfig->_configXml.ServerConfig);
}

bool CheckCredentialScope(const std::string& url, const char* what) {
    if (MayCarryCredentials(url)) {
        return true;
    }
    UrlParts parts;
    // The host pointer stays valid for the trace because parts lives until the function returns.
    const char* host = SplitUrl(url, parts) ? parts.host.c_str() : "(unparsable URL)";
    ZYN_TRACE(TRACE_WARNING, "Not sending the %s to %s: not a service origin over https", what, host);
    return false;
}

}  // namespace CredentialScope
