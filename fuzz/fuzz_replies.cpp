// The service's replies on arbitrary bytes. Every reader of a reply body runs on the whole input:
// the uploader protocol's reply envelope (and the policy and client state that the configuration
// takes from it), a page of the export list, the sign-in answer, the upload session's answer with
// its header lines, and the export endpoint's download URL.
#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "FuzzSupport.h"
#include "config/ConfigManager.h"
#include "proto/TrackExport.h"
#include "proto/UploadReplies.h"
#include "service/ClientLogin.h"
#include "service/ExportTrackClient.h"
#include "service/PeltaClient.h"

namespace {

// The upload session client with the header callback's step reachable.
class SessionClient : public PeltaClient {
public:
    SessionClient()
        : PeltaClient(nullptr, "Fuzz", "/fuzz/input.mp3", 4096, "audio/mpeg", 60, "", "", "https://upload.invalid/") {}
    using CurlHttpClient::storeResponseHeader;
};

void UploadEnvelope(const uint8_t* data, size_t size) {
    wireless_mobiro_brisko::UploadResponse response;
    if (!ParseUploadResponse(data, size, response)) {
        return;
    }
    if (response.has_policy()) {
        const ServerPolicyOutcome outcome = TheConfig->ApplyServerPolicy(ReadServerPolicy(response.policy()));
        if (outcome.pauseSeconds < 0) {
            fuzzsupport::Fail("a policy gave a negative pause");
        }
    }
    if (response.has_clientstate_response()) {
        TheConfig->StoreClientState(ReadClientStateAnswer(response.clientstate_response()));
    }
    (void)ReadUpAuthAnswer(response);
    (void)IsDeleteUploadRequestedConfirmed(response);
}

void ExportList(const uint8_t* data, size_t size) {
    ExportPage page;
    if (ReadExportPage(data, size, page) && page.IsLastPage() != page.continuationToken.empty()) {
        fuzzsupport::Fail("an export page's end disagrees with its token");
    }
}

void SignIn(const std::string& body) {
    ClientLogin login;
    login.appendResponse(body.data(), 1, body.size());
    login.parseReply();
}

void UploadSession(const std::string& body) {
    // Header lines first, as libcurl hands them over (each with its line break), up to a blank line;
    // the rest is the body.
    SessionClient client;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        end = end == std::string::npos ? body.size() : end + 1;
        const std::string line = body.substr(start, end - start);
        start = end;
        if (line == "\r\n" || line == "\n") {
            break;
        }
        client.storeResponseHeader(line.data(), line.size());
    }
    const std::string rest = body.substr(start < body.size() ? start : body.size());
    for (const auto& [state, status] : {std::pair<const char*, const char*>{"OPEN", "IN_PROGRESS"},
                                        std::pair<const char*, const char*>{nullptr, nullptr}}) {
        client.clearResponse();
        client.appendResponse(rest.data(), 1, rest.size());
        (void)client.parseResponse(state, status);
        client.clearResponse();
        client.appendResponse(body.data(), 1, body.size());
        (void)client.parseResponse(state, status);
    }
}

void DownloadUrl(const std::string& body) {
    std::string url;
    if (!ExportTrackClient::ReadDownloadUrl(body, url) && !url.empty()) {
        fuzzsupport::Fail("a refused download answer left a URL");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialise();
    fuzzsupport::InstallConfig();
    // The protobuf library's own line for every reply that misses a required field would only
    // fill the fuzzer's log.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    UploadEnvelope(data, size);
    ExportList(data, size);
    SignIn(body);
    UploadSession(body);
    DownloadUrl(body);
    return 0;
}
