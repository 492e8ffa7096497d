// Track export: "/music/export?songid=…&version=2" answers {"url": …} and sets the download
// cookie; the download URL ("/music/download?songid=…") serves the song's bytes. The headers
// each needs (the Auth token and "X-Device-ID", the cookie) are checked by RequestRules.h.
#include <json/json.h>

#include <curl/curl.h>

#include "FakeService.h"

namespace fakeservice {

namespace {

std::string Escaped(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return result;
}

}  // namespace

void RegisterExportEndpoints(FakeService& service) {
    FakeLibrary& library = service.library();

    service.Route("GET", "/music/export", [&service, &library](const RecordedRequest& request) {
        auto lock = library.Lock();
        const std::string songId = request.QueryParam("songid");
        if (library.downloadTracks.count(songId) == 0) {
            return Reply{404, {}, "no such song", "text/plain"};
        }
        const std::string origin = library.downloadUrlOrigin.empty() ? service.HttpsUrl("") : library.downloadUrlOrigin;
        Json::Value root;
        root["url"] = origin + "/music/download?songid=" + Escaped(songId);
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return Reply{200,
                     {{"Set-Cookie", library.downloadCookie + "; Path=/; HttpOnly"}},
                     Json::writeString(builder, root),
                     "application/json"};
    });

    service.Route("GET", "/music/download", [&library](const RecordedRequest& request) {
        auto lock = library.Lock();
        const auto found = library.downloadTracks.find(request.QueryParam("songid"));
        if (found == library.downloadTracks.end()) {
            return Reply{404, {}, "no such song", "text/plain"};
        }
        return Reply{200, {}, found->second, "audio/mpeg"};
    });
}

}  // namespace fakeservice
