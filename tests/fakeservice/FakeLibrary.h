// The fake service's in-memory state: the one account it knows, what it answers about it, and what
// the clients did to the online library. Tests seed it before a run and inspect it afterwards;
// every member is guarded by the library's mutex (use Lock()).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "download.pb.h"
#include "upload.pb.h"

namespace fakeservice {

// One track of the online library as the export list offers it.
struct FakeOnlineTrack {
    wireless_mobiro_brisko::DownloadTrackInfo info;  // what the list sends (id, tags, size)
    bool purchased = false;                          // listed by a purchases-only export
    int64_t updated = 1;  // an incremental export lists tracks updated at or after its updated_min
};

struct FakeAccount {
    std::string email = "listener@example.com";
    std::string password;
    // The tokens of the last sign-in; empty until one happened. Only the current SID is accepted.
    std::string sid;
    std::string lsid;
    std::string auth;
    int signIns = 0;
};

// One resumable-upload session.
struct FakeUploadSession {
    std::string id;
    std::string request;                         // the session request body as received
    std::map<std::string, std::string> inlined;  // inlined field name -> content
    std::string localPath;                       // the external field's name
    std::string filename;
    std::string contentType;
    int64_t declaredSize = -1;  // "size", or -1 when absent
    std::string bytes;          // the audio received so far
    bool finalized = false;
    std::string serverFileReference;
    std::string albumArtUrl;
};

class FakeLibrary {
public:
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(_mutex); }

    FakeAccount account;

    // The policy that an authorisation reply carries, when set.
    std::optional<wireless_mobiro_brisko::ClientPolicy> upAuthPolicy;
    // The client-state answer.
    wireless_mobiro_brisko::ClientStateResponse clientState = DefaultClientState();
    // The machine id that the download routes expect as "X-Device-ID"; when empty, the uploader id
    // of the latest authorisation (uploaders below).
    std::string machineId;
    // Authorised uploaders (uploader id, friendly name), in order.
    std::vector<std::pair<std::string, std::string>> uploaders;
    // get_purchased_tracks_since of every client-state request.
    std::vector<int64_t> purchasedTracksSince;
    // Uploader ids whose upload requests were deleted.
    std::vector<std::string> deletedUploadRequests;

    // Resumable uploads by session id.
    std::map<std::string, FakeUploadSession> uploadSessions;
    // The "ServerId"s of the finished sessions that hold audio, kept by the upload endpoint as
    // sessions finish, so that a new session or a metadata reply need not look through them all.
    std::set<std::string> serverIdsWithAudio;
    int nextUploadSession = 1;
    // The origin of the control and upload URLs that the session reply hands out ("" for the
    // fake's own HTTPS origin), e.g. its plain-HTTP origin for the credential-scope tests.
    std::string uploadUrlOrigin;

    // Songs that can be exported, by song id: the audio bytes that the download URL serves.
    std::map<std::string, std::string> downloadTracks;
    // The cookie that the export reply sets and the download URL checks.
    std::string downloadCookie = "dl=ticket-7";
    // The origin of the download URLs handed out ("" for the fake's own HTTPS origin).
    std::string downloadUrlOrigin;

    // The online library that "/music/exportids" lists, in order; its audio is in downloadTracks.
    std::vector<FakeOnlineTrack> onlineTracks;
    // The metadata of every track the metadata endpoint asked for or knew, by server id, as the
    // export list would give it.
    std::map<std::string, wireless_mobiro_brisko::DownloadTrackInfo> uploadedTrackInfo;
    // When set, the online library grows as the service's does: a finished resumable upload whose
    // "ServerId" the metadata endpoint handed out adds its track (or replaces the one of that id)
    // with the metadata sent and the audio received, and the client-state counts follow the library
    // (songs: its tracks; purchased: its purchased tracks updated since the position the request
    // gives). The by-hand fake sets it; tests that seed a fixed library or script the counts leave
    // it off.
    bool libraryTakesUploads = false;
    // Tracks per page of the export list.
    size_t exportPageSize = 100;
    // After so many pages the export list answers 503 until this is reset (no outage when unset).
    std::optional<int> exportPagesBeforeOutage;
    int exportPagesServed = 0;

    // Puts a track into the online library after everything there (its update value one above the
    // highest), in place of the track of its id if there is one. Tests that seed onlineTracks
    // directly are seen: the tracks appended since the last call are taken into the count, and the
    // count is made again when the list no longer matches it.
    void AppendOnlineTrack(FakeOnlineTrack track) {
        auto listed = _onlineTrackIndex.find(track.info.id());
        if (_indexedTracks > onlineTracks.size() ||
            (listed != _onlineTrackIndex.end() &&
             (listed->second >= onlineTracks.size() || onlineTracks[listed->second].info.id() != track.info.id()))) {
            _onlineTrackIndex.clear();
            _indexedTracks = 0;
            _latestUpdated = 0;
        }
        for (; _indexedTracks < onlineTracks.size(); ++_indexedTracks) {
            _onlineTrackIndex[onlineTracks[_indexedTracks].info.id()] = _indexedTracks;
            _latestUpdated = std::max(_latestUpdated, onlineTracks[_indexedTracks].updated);
        }
        track.updated = _latestUpdated + 1;
        listed = _onlineTrackIndex.find(track.info.id());
        if (listed != _onlineTrackIndex.end()) {
            // A track uploaded again: the rare case, counted again from scratch next time.
            onlineTracks.erase(onlineTracks.begin() + static_cast<std::ptrdiff_t>(listed->second));
            _onlineTrackIndex.clear();
            _indexedTracks = 0;
            _latestUpdated = 0;
        }
        onlineTracks.push_back(std::move(track));
    }

    static wireless_mobiro_brisko::ClientStateResponse DefaultClientState() {
        wireless_mobiro_brisko::ClientStateResponse state;
        state.set_locker_track_limit(50000);
        state.set_user_songs_in_locker(120);
        state.set_track_size_limit_in_mb(300);
        state.set_user_purchased_tracks_since(3);
        state.set_total_track_count(150);
        return state;
    }

private:
    std::mutex _mutex;
    // AppendOnlineTrack's count of onlineTracks: the position of each id and the highest update
    // value among the first _indexedTracks tracks.
    std::map<std::string, size_t> _onlineTrackIndex;
    size_t _indexedTracks = 0;
    int64_t _latestUpdated = 0;
};

}  // namespace fakeservice
