// The upload service's metadata, playlist, playlist-entry, job-poll and upload-state endpoints: a store of tracks,
// playlists and entries that hands out server ids. An unknown track hash is wanted
// (UPLOAD_REQUESTED with a new server id), and wanted again (same id) until its audio has arrived
// (a copy's metadata sent during the upload); a known one ALREADY_EXISTS; tests script other answers
// per hash (FakeUploads::answers) and a policy for the next reply. The metadata of every track it
// asks for or knows is kept for the online library, which takes the track in once its audio arrives
// (PeltaEndpoints.cpp).
#include <map>
#include <set>
#include <string>

#include "FakeService.h"
#include "ProtobufReplies.h"
#include "download.pb.h"
#include "upload.pb.h"

namespace fakeservice {

using namespace wireless_mobiro_brisko;

namespace {

DownloadTrackInfo Described(const Track& track, const std::string& serverId) {
    DownloadTrackInfo info;
    info.set_id(serverId);
    if (track.has_title()) {
        info.set_title(track.title());
    }
    if (track.has_artist()) {
        info.set_artist(track.artist());
    }
    if (track.has_album()) {
        info.set_album(track.album());
    }
    if (track.has_album_artist()) {
        info.set_album_artist(track.album_artist());
    }
    if (track.has_track_number() && track.track_number() > 0) {
        info.set_track_number(track.track_number());
    }
    return info;
}

// Which of the tracks of the request the fake knows already hold audio: their server ids whose
// audio has arrived. The library's lock is never taken under the uploads' one.
std::set<std::string> ServerIdsWithAudio(FakeService& service, const UploadMetadataRequest& request) {
    std::set<std::string> known;
    {
        // The first pass only gathers the server ids of hashes already known; an unknown hash has
        // no id yet, so it cannot hold audio.
        FakeUploads& uploads = service.uploads();
        auto lock = uploads.Lock();
        for (const Track& track : request.track()) {
            const auto serverId = uploads.tracks.find(track.client_id());
            if (serverId != uploads.tracks.end()) {
                known.insert(serverId->second);
            }
        }
    }
    // The uploads' lock was released at the closing brace above, so the library's lock is taken
    // alone.
    std::set<std::string> withAudio;
    FakeLibrary& library = service.library();
    auto lock = library.Lock();
    for (const std::string& serverId : known) {
        if (library.serverIdsWithAudio.count(serverId) > 0) {
            withAudio.insert(serverId);
        }
    }
    return withAudio;
}

// Answers an upload-metadata request with one reply per track, or a 400 when the body does not
// parse. Each track goes through at most one of three branches in order: a scripted answer, a
// periodic challenge, or the default wanted-or-known logic. Only tracks from the last branch leave
// metadata for the online library.
Reply Metadata(FakeService& service, const RecordedRequest& request) {
    UploadMetadataRequest parsed;
    if (!parsed.ParseFromString(request.body)) {
        return Reply{400, {}, "unparsable UploadMetadataRequest", "text/plain"};
    }
    // Computed before the uploads' lock is taken. ServerIdsWithAudio takes the uploads' lock and
    // then the library's in turn, so calling it under the lock below would nest them.
    const std::set<std::string> withAudio = ServerIdsWithAudio(service, parsed);
    FakeUploads& uploads = service.uploads();
    auto lock = uploads.Lock();
    UploadResponse response;
    response.set_response_type(UploadResponse::METADATA_RESPONSE);
    // Server id -> what the export list will say of the track once its audio arrives.
    std::map<std::string, DownloadTrackInfo> described;
    UploadMetadataResponse* metadata = response.mutable_metadata_response();
    for (const Track& track : parsed.track()) {
        const std::string& hash = track.client_id();
        // A scripted answer takes precedence over everything below. Such tracks skip the
        // `described` map, so their metadata never reaches the online library.
        if (std::optional<TrackAnswer> scripted = FakeUploads::TakeAnswer(uploads.answers, hash)) {
            const TrackAnswer& answer = *scripted;
            // A scripted challenge replaces the sample response entirely: the track gets only a
            // signed challenge with the scripted start and duration, and NoteAnswer is not called
            // for it.
            if (answer.challengeMillis) {
                SignedChallengeInfo* challenge = metadata->add_signed_challenge_info();
                challenge->mutable_challenge_info()->set_client_track_id(hash);
                challenge->mutable_challenge_info()->set_start_millis(answer.challengeStartMillis);
                challenge->mutable_challenge_info()->set_duration_millis(*answer.challengeMillis);
                challenge->set_signature(FakeUploads::Signature(challenge->challenge_info()));
                continue;
            }
            TrackSampleResponse* entry = metadata->add_track_sample_response();
            entry->set_client_track_id(hash);
            entry->set_response_code(answer.code);
            // An UPLOAD_REQUESTED script carries a server id only when withServerId is set; any
            // other scripted code, such as ALREADY_EXISTS, always gets the hash's id.
            if (answer.code != TrackSampleResponse::UPLOAD_REQUESTED || answer.withServerId) {
                entry->set_server_track_id(uploads.TrackServerId(hash));
            }
            uploads.NoteAnswer(hash, answer.code);
            continue;
        }
        // Challenges only hashes that are neither known nor already given a sample answer. The
        // counter advances only for such hashes, because `&&` short-circuits. With challengeEvery
        // 3, the 3rd, 6th and so on new hash is challenged. A challengeEvery of 0 turns this off
        // and also keeps the modulo from dividing by zero.
        if (uploads.challengeEvery > 0 && uploads.tracks.count(hash) == 0 && uploads.sampleAnswers.count(hash) == 0 &&
            ++uploads.newTracksSeen % uploads.challengeEvery == 0) {
            SignedChallengeInfo* challenge = metadata->add_signed_challenge_info();
            challenge->mutable_challenge_info()->set_client_track_id(hash);
            challenge->mutable_challenge_info()->set_start_millis(0);
            challenge->mutable_challenge_info()->set_duration_millis(5000);
            challenge->set_signature(FakeUploads::Signature(challenge->challenge_info()));
            // Recording UPLOAD_REQUESTED in sampleAnswers makes the check above skip this hash
            // from then on, so the same hash is challenged at most once.
            TrackAnswer wanted;
            wanted.code = TrackSampleResponse::UPLOAD_REQUESTED;
            uploads.sampleAnswers[hash] = wanted;
            continue;
        }
        TrackSampleResponse* entry = metadata->add_track_sample_response();
        entry->set_client_track_id(hash);
        // Read before TrackServerId is called, so it tells whether the hash had an id before this
        // request.
        const bool known = uploads.tracks.count(hash) > 0;
        entry->set_server_track_id(uploads.TrackServerId(hash));
        // A hash waiting for audio stops waiting once its server id is in withAudio. Trace: first
        // request, unknown, gives UPLOAD_REQUESTED and an id. A second request before the audio
        // arrives is known but still awaiting, so it gets UPLOAD_REQUESTED with the same id. After
        // the audio arrives, the hash is erased here and gets ALREADY_EXISTS.
        if (known && uploads.awaitingAudio.count(hash) > 0 && withAudio.count(entry->server_track_id()) > 0) {
            uploads.awaitingAudio.erase(hash);
        }
        const bool wanted = !known || uploads.awaitingAudio.count(hash) > 0;
        if (wanted) {
            uploads.awaitingAudio.insert(hash);
        }
        entry->set_response_code(wanted ? TrackSampleResponse::UPLOAD_REQUESTED : TrackSampleResponse::ALREADY_EXISTS);
        // Kept for wanted and known tracks alike, keyed by server id. If the same hash appears
        // twice in one request, the last copy's metadata wins.
        described[entry->server_track_id()] = Described(track, entry->server_track_id());
    }
    uploads.AttachPolicy(response);
    // Released before the library's lock is taken, so the two locks are never held together.
    lock.unlock();
    // The library's own lock, never while holding the uploads' one.
    FakeLibrary& library = service.library();
    auto libraryLock = library.Lock();
    for (auto& [serverId, info] : described) {
        // Overwrites any metadata stored earlier for the same server id, so the latest request's
        // fields are what the library takes in once the audio arrives.
        library.uploadedTrackInfo[serverId] = std::move(info);
    }
    return ProtobufReply(response);
}

// Creates or deletes playlists, depending on the request's operation, with one response per
// playlist. A created playlist always gets a fresh "playlist-" id, and its client id is mapped to
// that id. A client id sent again is remapped to a new id rather than answered as existing.
Reply Playlists(FakeService& service, const RecordedRequest& request) {
    UploadPlaylistRequest parsed;
    if (!parsed.ParseFromString(request.body)) {
        return Reply{400, {}, "unparsable UploadPlaylistRequest", "text/plain"};
    }
    FakeUploads& uploads = service.uploads();
    auto lock = uploads.Lock();
    UploadResponse response;
    response.set_response_type(UploadResponse::PLAYLIST_RESPONSE);
    UploadPlaylistResponse* reply = response.mutable_playlist_response();
    bool deleting = parsed.upload_operation().operation() == UploadOperation::OPERATION_DELETE;
    for (const Playlist& playlist : parsed.playlist()) {
        PlaylistResponse* entry = reply->add_playlist_response();
        entry->mutable_response_status()->set_response_code(ResponseStatus::OK);
        entry->set_client_id(playlist.client_id());
        if (deleting) {
            // The service deletes a playlist it holds under that id, and its entries with it.
            const auto held = uploads.playlists.find(playlist.client_id());
            // Deletion needs the client id to map to exactly the server id the request names. A
            // missing mapping or a different id yields SOFT_ERROR, and the refused server id is
            // recorded.
            if (held == uploads.playlists.end() || held->second != playlist.id()) {
                entry->mutable_response_status()->set_response_code(ResponseStatus::SOFT_ERROR);
                uploads.refusedDeletions.push_back(playlist.id());
                continue;
            }
            uploads.deletedPlaylists.push_back(playlist.client_id());
            // Walks the entries, keyed by client id, and erases every one whose playlist is the
            // deleted one. The three maps are kept in step; erase returns the next iterator, so
            // nothing is skipped.
            for (auto it = uploads.entries.begin(); it != uploads.entries.end();) {
                if (uploads.entryPlaylists[it->first] == held->second) {
                    uploads.entryPlaylists.erase(it->first);
                    uploads.entryTracks.erase(it->first);
                    it = uploads.entries.erase(it);
                } else {
                    ++it;
                }
            }
            // Erased only after the loop, because the loop compares against held->second.
            uploads.playlists.erase(held);
        } else {
            std::string id = uploads.NewServerId("playlist-");
            uploads.playlists[playlist.client_id()] = id;
            entry->set_server_id(id);
        }
    }
    uploads.AttachPolicy(response);
    return ProtobufReply(response);
}

// Adds or deletes playlist entries, with one response per entry. A refused item still appears in
// the reply, marked SOFT_ERROR, and is recorded for tests.
Reply Entries(FakeService& service, const RecordedRequest& request) {
    UploadPlaylistEntryRequest parsed;
    if (!parsed.ParseFromString(request.body)) {
        return Reply{400, {}, "unparsable UploadPlaylistEntryRequest", "text/plain"};
    }
    FakeUploads& uploads = service.uploads();
    auto lock = uploads.Lock();
    UploadResponse response;
    response.set_response_type(UploadResponse::PLAYLIST_ENTRY_RESPONSE);
    UploadPlaylistEntryResponse* reply = response.mutable_playlist_entry_response();
    bool deleting = parsed.upload_operation().operation() == UploadOperation::OPERATION_DELETE;
    for (const PlaylistEntry& item : parsed.playlist_entry()) {
        PlaylistEntryResponse* entry = reply->add_playlist_entry_response();
        entry->mutable_response_status()->set_response_code(ResponseStatus::OK);
        entry->set_client_id(item.client_id());
        if (deleting) {
            // An entry is deleted by the service's own id, as the client knows it, in the playlist
            // that holds it; another id or playlist deletes nothing and is refused.
            auto held = uploads.entries.begin();
            // A linear search over the map's values, because entries are keyed by client id while
            // a deletion names the server id.
            while (held != uploads.entries.end() && held->second != item.id()) {
                ++held;
            }
            // The right id in another playlist is also refused. For example, an entry in
            // playlist-1 named with playlist-2 yields SOFT_ERROR and stays held.
            if (held == uploads.entries.end() || uploads.entryPlaylists[held->first] != item.playlist_id()) {
                entry->mutable_response_status()->set_response_code(ResponseStatus::SOFT_ERROR);
                uploads.refusedDeletions.push_back(item.id());
                continue;
            }
            uploads.deletedEntries.push_back(item.id());
            uploads.entryPlaylists.erase(held->first);
            uploads.entryTracks.erase(held->first);
            uploads.entries.erase(held);
            continue;
        }
        // The service adds an entry only to a playlist it made, and only with a track it knows.
        bool knownList = false;
        // Both scans run to the end of their maps. An empty id in the request never matches, even
        // if a map held an empty value.
        for (const auto& [clientId, serverId] : uploads.playlists) {
            knownList = knownList || (!item.playlist_id().empty() && serverId == item.playlist_id());
        }
        bool knownTrack = false;
        for (const auto& [hash, serverId] : uploads.tracks) {
            knownTrack = knownTrack || (!item.track_id().empty() && serverId == item.track_id());
        }
        if (!knownList || !knownTrack) {
            entry->mutable_response_status()->set_response_code(ResponseStatus::SOFT_ERROR);
            uploads.refusedEntries.push_back(item.client_id());
            continue;
        }
        // A repeated client id returns the stored server id without checking that its playlist and
        // track match this request.
        if (uploads.entries.count(item.client_id()) > 0) {
            // A client id the service holds already: the entry it made then.
            entry->mutable_response_status()->set_response_code(ResponseStatus::ALREADY_EXISTS);
            entry->set_server_id(uploads.entries[item.client_id()]);
            continue;
        }
        std::string id = uploads.NewServerId("entry-");
        uploads.entries[item.client_id()] = id;
        uploads.entryPlaylists[item.client_id()] = item.playlist_id();
        uploads.entryTracks[item.client_id()] = item.track_id();
        entry->set_server_id(id);
    }
    uploads.AttachPolicy(response);
    return ProtobufReply(response);
}

// Every poll returns all of uploads.jobs; the poll does not remove them. get_tracks_success is
// always true, even when the list is empty.
Reply Jobs(FakeService& service, const RecordedRequest& request) {
    GetJobsRequest parsed;
    if (!parsed.ParseFromString(request.body)) {
        return Reply{400, {}, "unparsable GetJobsRequest", "text/plain"};
    }
    FakeUploads& uploads = service.uploads();
    auto lock = uploads.Lock();
    UploadResponse response;
    response.set_response_type(UploadResponse::GETJOBS_RESPONSE);
    response.mutable_getjobs_response()->set_get_tracks_success(true);
    for (const TracksToUpload& job : uploads.jobs) {
        *response.mutable_getjobs_response()->add_tracks_to_upload() = job;
    }
    uploads.AttachPolicy(response);
    return ProtobufReply(response);
}

// Appends each state the client reports, in arrival order, for tests to inspect. The reply holds
// only its type and the attached policy.
Reply UploadState(FakeService& service, const RecordedRequest& request) {
    UpdateUploadStateRequest parsed;
    if (!parsed.ParseFromString(request.body)) {
        return Reply{400, {}, "unparsable UpdateUploadStateRequest", "text/plain"};
    }
    FakeUploads& uploads = service.uploads();
    auto lock = uploads.Lock();
    uploads.uploadStates.push_back(parsed.state());
    UploadResponse response;
    response.set_response_type(UploadResponse::UPDATE_UPLOAD_STATE_RESPONSE);
    uploads.AttachPolicy(response);
    return ProtobufReply(response);
}

}  // namespace

// Each handler captures the service by raw pointer, so the FakeService must outlive its routes.
void RegisterMetadataEndpoints(FakeService& service) {
    FakeService* fake = &service;
    service.Route("POST", "/upqv/metadata",
                  [fake](const RecordedRequest& request) { return Metadata(*fake, request); });
    service.Route("POST", "/upqv/playlists",
                  [fake](const RecordedRequest& request) { return Playlists(*fake, request); });
    service.Route("POST", "/upqv/playlistentries",
                  [fake](const RecordedRequest& request) { return Entries(*fake, request); });
    // The job poll lists the jobs that tests put into the store (none by default).
    service.Route("POST", "/upqv/getjobs", [fake](const RecordedRequest& request) { return Jobs(*fake, request); });
    service.Route("POST", "/upqv/uploadstate",
                  [fake](const RecordedRequest& request) { return UploadState(*fake, request); });
}

}  // namespace fakeservice
