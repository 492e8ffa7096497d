// What the service requires of the requests that reach it, checked before any route answers:
//
// - every route but the connectivity page ("/") only over https;
// - the current SID cookie on every "/upqv/" and "/uploadqv/" route (401 otherwise);
// - the protobuf routes ("/upqv/*", "/music/exportids"): "Content-Type:
//   application/x-vantor-protobuf" and no "Expect";
// - "/accounts/ClientLogin": the form content type and the fields Email, Passwd, service,
//   accountType in this order;
// - the session request ("POST /uploadqv/pelta"): every object's members in key order, and the
//   fields title, the file, the album art (when sent), then the metadata in name order;
// - the playlist and playlist-entry requests ("/upqv/playlists", "/upqv/playlistentries"): the
//   operation create or delete, the machine's uploader id, and per record the fields its operation
//   needs and none the uploader never sets (a deletion names a playlist or an entry by the service's
//   id; an entry's deletion by its id and its playlist's id alone);
// - a status query (PUT on the control URL): "Content-Range: bytes */*";
// - the audio (PUT on the upload URL): "Content-Type: audio/mpeg"; a "Content-Range", when sent,
//   whose end and total agree with the size the session declared ("bytes N-*/*" for a session
//   without one); never more bytes than declared;
// - the export routes ("/music/exportids", "/music/export"): the current Auth token header (401
//   otherwise) and "X-Device-ID" equal to the machine id; "version=2" on the export;
// - the download URL: the cookie the export set (403 otherwise).
//
// Everything else answers 400. The rules hold on the fake's own listeners ("https", "http"); the
// further listeners stand for other hosts and check nothing.
#pragma once

#include <optional>

#include "FakeService.h"

namespace fakeservice {

// The rules that the request line and the headers decide (the body is not read yet).
std::optional<Refusal> CheckHeaderRules(const RecordedRequest& request, FakeLibrary& library);
// The rules on the body, once it was read (as far as it arrived, for a cut one).
std::optional<Refusal> CheckBodyRules(const RecordedRequest& request, FakeLibrary& library);

// The SID of a cookie header "SID=<sid> domain=... path=/" (or "SID=<sid>; ..."); empty when the
// header does not start with one.
std::string SidOfCookie(const std::string& cookie);

// Whether every object of the JSON text lists its members in ascending byte order of their names.
// False, with the reason, for an unordered or unreadable text.
bool JsonMembersInKeyOrder(const std::string& text, std::string& problem);

}  // namespace fakeservice
