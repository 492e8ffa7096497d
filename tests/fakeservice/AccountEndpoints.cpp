// The account endpoints: the password sign-in ("/accounts/ClientLogin", a form post answered with
// "SID=", "LSID=" and "Auth=" lines) and the three account requests of the upload service
// ("/upqv/upauth", "/upqv/clientstate", "/upqv/deleteuploadrequested"), which need the SID of the
// last sign-in in their cookie and answer 401 to any other.
#include <openssl/rand.h>

#include <cstdio>

#include "FakeService.h"
#include "ProtobufReplies.h"
#include "upload.pb.h"

namespace fakeservice {

namespace {

using wireless_mobiro_brisko::ClientStateRequest;
using wireless_mobiro_brisko::DeleteUploadRequestedRequest;
using wireless_mobiro_brisko::UpAuthRequest;
using wireless_mobiro_brisko::UploadResponse;

// Returns kind followed by 32 lowercase hex digits taken from 16 random bytes, e.g. "sid" plus 32
// characters.
std::string FreshToken(const char* kind) {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    std::string token = kind;
    // Three chars hold two hex digits plus the terminating NUL that snprintf writes.
    char hex[3];
    for (unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

}  // namespace

// Every handler captures library by reference and takes library.Lock() before it reads or changes
// shared state, so the library must outlive these routes.
void RegisterAccountEndpoints(FakeService& service) {
    FakeLibrary& library = service.library();

    service.Route("POST", "/accounts/ClientLogin", [&library](const RecordedRequest& request) {
        const auto form = DecodeForm(request.body);
        // An absent form field reads as an empty string, so it simply fails the comparisons below.
        auto field = [&](const char* name) {
            const auto found = form.find(name);
            return found != form.end() ? found->second : std::string();
        };
        auto lock = library.Lock();
        FakeAccount& account = library.account;
        // The service and account type are checked before the credentials, so a wrong service
        // answers ServiceUnavailable even when the password is right.
        if (field("service") != "qv" || field("accountType") != "VANTOR") {
            return Reply{403, {}, "Error=ServiceUnavailable\n", "text/plain"};
        }
        // An empty stored password refuses every sign-in, including one whose Passwd is also
        // empty.
        if (account.password.empty() || field("Email") != account.email || field("Passwd") != account.password) {
            return Reply{403, {}, "Error=BadAuthentication\n", "text/plain"};
        }
        // Each successful sign-in replaces all three tokens and bumps signIns.
        account.sid = FreshToken("sid");
        account.lsid = FreshToken("lsid");
        account.auth = FreshToken("auth");
        ++account.signIns;
        return Reply{
            200, {}, "SID=" + account.sid + "\nLSID=" + account.lsid + "\nAuth=" + account.auth + "\n", "text/plain"};
    });

    service.Route("POST", "/upqv/upauth", [&library](const RecordedRequest& request) {
        auto lock = library.Lock();
        UpAuthRequest parsed;
        if (!parsed.ParseFromString(request.body)) {
            return Reply{400, {}, "unparsable UpAuthRequest", "text/plain"};
        }
        // Every call appends, so repeated upauth requests leave duplicate uploader entries; the
        // policy is copied only when one is set.
        library.uploaders.emplace_back(parsed.uploader_id(), parsed.friendly_name());
        UploadResponse response;
        response.set_response_type(UploadResponse::AUTH_RESPONSE);
        response.set_auth_status(UploadResponse::OK);
        if (library.upAuthPolicy) {
            *response.mutable_policy() = *library.upAuthPolicy;
        }
        return ProtobufReply(response);
    });

    service.Route("POST", "/upqv/clientstate", [&library](const RecordedRequest& request) {
        auto lock = library.Lock();
        ClientStateRequest parsed;
        if (!parsed.ParseFromString(request.body)) {
            return Reply{400, {}, "unparsable ClientStateRequest", "text/plain"};
        }
        // The requested position is recorded on each call; the reply starts from
        // library.clientState, and when libraryTakesUploads is set it then overrides the counts.
        library.purchasedTracksSince.push_back(parsed.get_purchased_tracks_since());
        UploadResponse response;
        response.set_response_type(UploadResponse::CLIENT_STATE_RESPONSE);
        *response.mutable_clientstate_response() = library.clientState;
        if (library.libraryTakesUploads) {
            int64_t purchased = 0;
            for (const FakeOnlineTrack& track : library.onlineTracks) {
                // The comparison is inclusive: purchased tracks updated at 5 and 9 with a since
                // value of 6 count 1, and with 5 they count 2.
                purchased += track.purchased && track.updated >= parsed.get_purchased_tracks_since() ? 1 : 0;
            }
            const auto songs = static_cast<int64_t>(library.onlineTracks.size());
            response.mutable_clientstate_response()->set_user_songs_in_locker(songs);
            response.mutable_clientstate_response()->set_total_track_count(songs);
            response.mutable_clientstate_response()->set_user_purchased_tracks_since(purchased);
        }
        return ProtobufReply(response);
    });

    service.Route("POST", "/upqv/deleteuploadrequested", [&library](const RecordedRequest& request) {
        auto lock = library.Lock();
        DeleteUploadRequestedRequest parsed;
        if (!parsed.ParseFromString(request.body)) {
            return Reply{400, {}, "unparsable DeleteUploadRequestedRequest", "text/plain"};
        }
        // The uploader id is recorded and the answer is always OK, even when the id is unknown.
        library.deletedUploadRequests.push_back(parsed.uploader_id());
        UploadResponse response;
        response.set_response_type(UploadResponse::DELETE_UPLOAD_REQUESTED_RESPONSE);
        response.set_auth_status(UploadResponse::OK);
        return ProtobufReply(response);
    });
}

}  // namespace fakeservice
