// The resumable upload: "/uploadqv/pelta" opens a session from its JSON request, the control URL
// ("/uploadqv/pelta/control/<id>", PUT with "Content-Range: bytes */*") tells how far it got, and
// the upload URL ("/uploadqv/pelta/put/<id>") takes the audio, whole or resumed with a
// "Content-Range", with a known length or chunked. A body cut off keeps the bytes that arrived and
// never completes the session. A completed session adds its track to the online library when the
// library takes uploads (FakeLibrary::libraryTakesUploads). A new session for a track whose audio
// has arrived is refused as complete (response code 200), unless it is a forced re-upload.
#include <json/json.h>

#include <cstdio>
#include <memory>

#include "FakeService.h"

namespace fakeservice {

namespace {

const char* const kInfo = "uploader_service.VantorPeltaAdditionalInfo";
const char* const kControlPrefix = "/uploadqv/pelta/control/";
const char* const kPutPrefix = "/uploadqv/pelta/put/";

Reply JsonReply(int status, const Json::Value& value, HeaderPairs headers = {}) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Reply{status, std::move(headers), Json::writeString(builder, value), "application/json"};
}

Reply BadRequest(const std::string& why) { return Reply{400, {}, why, "text/plain"}; }

// The session status document: in progress, or finalized with the completion values.
Json::Value SessionStatus(const FakeUploadSession& session, const std::string& origin) {
    Json::Value transfer;
    transfer["name"] = session.localPath;
    transfer["bytesTransferred"] = Json::Int64(session.bytes.size());
    // A chunked upload's total is known only once it is complete.
    if (session.declaredSize >= 0) {
        transfer["bytesTotal"] = Json::Int64(session.declaredSize);
    } else if (session.finalized) {
        transfer["bytesTotal"] = Json::Int64(session.bytes.size());
    }
    Json::Value root;
    Json::Value& status = root["sessionStatus"];
    if (session.finalized) {
        status["state"] = "FINALIZED";
        transfer["status"] = "COMPLETED";
        Json::Value& info = status["additionalInfo"][kInfo]["completionInfo"];
        info["status"] = "SUCCESS";
        info["customerSpecificInfo"]["ServerFileReference"] = session.serverFileReference;
        info["customerSpecificInfo"]["AlbumArtUrl"] = session.albumArtUrl;
    } else {
        status["state"] = "OPEN";
        transfer["status"] = "IN_PROGRESS";
        transfer["putInfo"]["url"] = origin + kPutPrefix + session.id;
    }
    status["externalFieldTransfers"].append(transfer);
    return root;
}

// The refusal of a session for audio the service holds: "request rejected" with the response code
// 200, which the uploader takes as a completed upload.
Json::Value RejectedAsStored(const std::string& serverId) {
    Json::Value root;
    Json::Value& error = root["errorMessage"];
    error["reason"] = "REQUEST_REJECTED";
    error["upload_id"] = "rejected-" + serverId;
    Json::Value& info = error["additionalInfo"][kInfo];
    info["completionInfo"]["customerSpecificInfo"]["ResponseCode"] = 200;
    info["requestRejectedInfo"]["reasonDescription"] = "already_stored";
    return root;
}

// "bytes N-M/T" or "bytes N-*/*": the first offset; 0 without a header; -1 when unreadable.
int64_t RangeStart(const std::string& header) {
    if (header.empty()) {
        return 0;
    }
    long long start = 0;
    if (std::sscanf(header.c_str(), "bytes %lld-", &start) != 1 || start < 0) {
        return -1;
    }
    return start;
}

// A finished upload puts its track into the online library: the metadata sent for its server id
// and the audio received, listed after everything there (so an incremental export sees it too).
// Audio under a server id the metadata endpoint never gave out stays out, as on the service.
void TakeIntoOnlineLibrary(FakeLibrary& library, const FakeUploadSession& session) {
    const auto serverId = session.inlined.find("ServerId");
    if (!library.libraryTakesUploads || serverId == session.inlined.end()) {
        return;
    }
    const auto described = library.uploadedTrackInfo.find(serverId->second);
    if (described == library.uploadedTrackInfo.end()) {
        return;
    }
    FakeOnlineTrack track;
    track.info = described->second;
    track.info.set_track_size(static_cast<int64_t>(session.bytes.size()));
    library.downloadTracks[track.info.id()] = session.bytes;
    library.AppendOnlineTrack(std::move(track));
}

}  // namespace

void RegisterPeltaEndpoints(FakeService& service) {
    FakeLibrary& library = service.library();
    auto origin = [&service, &library]() {
        return library.uploadUrlOrigin.empty() ? service.HttpsUrl("") : library.uploadUrlOrigin;
    };

    service.Route("POST", "/uploadqv/pelta", [&library, origin](const RecordedRequest& request) {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string error;
        if (!reader->parse(request.body.data(), request.body.data() + request.body.size(), &root, &error) ||
            !root.isObject()) {
            return BadRequest("session request is not JSON: " + error);
        }
        if (root["clientId"] != "Quillow Uploader" || root["protocolVersion"] != "0.8" ||
            !root["createSessionRequest"]["fields"].isArray()) {
            return BadRequest("not a session request");
        }
        auto lock = library.Lock();
        FakeUploadSession session;
        session.request = request.body;
        int externals = 0;
        for (const Json::Value& field : root["createSessionRequest"]["fields"]) {
            if (field.isMember("inlined")) {
                session.inlined[field["inlined"]["name"].asString()] = field["inlined"]["content"].asString();
            } else if (field.isMember("external")) {
                const Json::Value& external = field["external"];
                ++externals;
                session.localPath = external["name"].asString();
                session.filename = external["filename"].asString();
                session.contentType = external["contentType"].asString();
                if (external.isMember("size")) {
                    session.declaredSize = external["size"].asInt64();
                }
            }
        }
        if (externals != 1) {
            return BadRequest("a session needs one external field");
        }
        // The service keeps a track's audio once: a session for a track whose audio has arrived is
        // refused as complete, unless the upload asks not to be matched (a forced re-upload).
        const std::string serverId = session.inlined["ServerId"];
        if (!serverId.empty() && session.inlined["TrackDoNotRematch"] != "true" &&
            library.serverIdsWithAudio.count(serverId) > 0) {
            return JsonReply(200, RejectedAsStored(serverId));
        }
        session.id = "s" + std::to_string(library.nextUploadSession++);
        session.serverFileReference = "file-" + session.id;
        session.albumArtUrl = "https://images.tunepost.invalid/art/" + session.id;
        const std::string base = origin();
        Json::Value status = SessionStatus(session, base);
        library.uploadSessions[session.id] = session;
        return JsonReply(200, status, {{"Location", base + kControlPrefix + session.id}});
    });

    service.RoutePrefix("PUT", kControlPrefix, [&library, origin](const RecordedRequest& request) {
        const std::string id = request.path.substr(std::string(kControlPrefix).size());
        auto lock = library.Lock();
        const auto found = library.uploadSessions.find(id);
        if (found == library.uploadSessions.end()) {
            return Reply{404, {}, "no such session", "text/plain"};
        }
        return JsonReply(200, SessionStatus(found->second, origin()));
    });

    service.RoutePrefix("PUT", kPutPrefix, [&library, origin](const RecordedRequest& request) {
        const std::string id = request.path.substr(std::string(kPutPrefix).size());
        auto lock = library.Lock();
        const auto found = library.uploadSessions.find(id);
        if (found == library.uploadSessions.end()) {
            return Reply{404, {}, "no such session", "text/plain"};
        }
        FakeUploadSession& session = found->second;
        if (session.finalized) {
            return JsonReply(200, SessionStatus(session, origin()));
        }
        const int64_t start = RangeStart(request.Header("Content-Range"));
        if (start < 0 || start > static_cast<int64_t>(session.bytes.size())) {
            return BadRequest("bad Content-Range");
        }
        session.bytes.resize(static_cast<size_t>(start));
        session.bytes += request.body;
        if (request.truncated) {
            return Reply{400, {}, "cut off", "text/plain"};
        }
        const bool chunked = request.Header("Transfer-Encoding").find("chunked") != std::string::npos;
        if (chunked || session.declaredSize < 0 || static_cast<int64_t>(session.bytes.size()) >= session.declaredSize) {
            session.finalized = true;
            const auto serverId = session.inlined.find("ServerId");
            if (serverId != session.inlined.end()) {
                library.serverIdsWithAudio.insert(serverId->second);
            }
            TakeIntoOnlineLibrary(library, session);
        }
        return JsonReply(200, SessionStatus(session, origin()));
    });
}

}  // namespace fakeservice
