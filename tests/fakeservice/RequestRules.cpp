/*
 * Enforces what the fake service demands of incoming requests in two passes: CheckHeaderRules runs
 * on the request line and headers, and CheckBodyRules runs once the body was read. Both let
 * through requests on listeners other than "https" and "http" and paths outside the service's
 * routes, and otherwise return a Refusal or nothing. Most refusals are 400; a missing or stale SID
 * or Auth token gives 401 and a wrong download cookie 403. Account, session and machine-id state
 * is read under the library's lock. Body checks go to one validator per route: form field order,
 * JSON key and field order through a small scanner, or a parse of the playlist protobufs.
 */
#include "RequestRules.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "upload.pb.h"

namespace fakeservice {

namespace {

// The two prefixes are both compared against and stripped from the path to get the upload
// session's key.
const char* const kProtobufType = "application/x-vantor-protobuf";
const char* const kFormType = "application/x-www-form-urlencoded";
const char* const kControlPrefix = "/uploadqv/pelta/control/";
const char* const kPutPrefix = "/uploadqv/pelta/put/";

// Compares at most strlen(prefix) characters from position 0, so a text shorter than the prefix
// simply does not match.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Every rule break that is not about credentials or the download cookie is a 400 carrying a
// readable reason.
Refusal Bad(const std::string& reason) { return Refusal{400, reason}; }

// "/upqv/" is a prefix but "/music/exportids" is exact, so "/music/export" is not a protobuf route
// and needs no protobuf content type.
bool IsProtobufRoute(const std::string& path) { return StartsWith(path, "/upqv/") || path == "/music/exportids"; }

// The routes of the service itself; other paths belong to a test and keep no rules.
bool IsServiceRoute(const std::string& path) {
    return path == "/accounts/ClientLogin" || StartsWith(path, "/upqv/") || StartsWith(path, "/uploadqv/") ||
           StartsWith(path, "/music/");
}

// The machine id that the download routes expect; the caller holds the library's lock.
std::string ExpectedMachineId(const FakeLibrary& library) {
    // A machine id set on the library wins; otherwise the key of the last uploader is used, and
    // empty when there is neither, which the export check refuses.
    if (!library.machineId.empty()) {
        return library.machineId;
    }
    return library.uploaders.empty() ? std::string() : library.uploaders.back().first;
}

// The upload session a control or upload URL names; null when there is none.
const FakeUploadSession* SessionOf(const FakeLibrary& library, const std::string& path, const char* prefix) {
    // The key is the rest of the path after the prefix, e.g. "/uploadqv/pelta/put/abc" gives
    // "abc"; callers check the prefix first, and the returned pointer points into the library's
    // sessions, so it is used under the lock.
    const auto found = library.uploadSessions.find(path.substr(std::char_traits<char>::length(prefix)));
    return found != library.uploadSessions.end() ? &found->second : nullptr;
}

// "bytes N-E/T": true with the three numbers when the whole text is that.
bool ReadFullRange(const std::string& text, long long& start, long long& end, long long& total) {
    // %n stores how many characters the format consumed; comparing it with the size rejects
    // trailing text, e.g. "bytes 0-9/10x" scans three numbers but consumes only 12 of its 13
    // characters.
    int consumed = 0;
    return std::sscanf(text.c_str(), "bytes %lld-%lld/%lld%n", &start, &end, &total, &consumed) == 3 &&
           static_cast<size_t>(consumed) == text.size();
}

// "bytes N-*/*": true with N when the whole text is that.
bool ReadOpenRange(const std::string& text, long long& start) {
    int consumed = 0;
    return std::sscanf(text.c_str(), "bytes %lld-*/*%n", &start, &consumed) == 1 && consumed > 0 &&
           static_cast<size_t>(consumed) == text.size();
}

// Audio on an upload URL must be audio/mpeg; a Content-Range is optional, and its accepted shape
// depends on whether the session declared a size (a negative declaredSize means none).
std::optional<Refusal> CheckAudioRange(const RecordedRequest& request, const FakeUploadSession& session) {
    if (request.Header("Content-Type") != "audio/mpeg") {
        return Bad("the audio goes with Content-Type audio/mpeg, not \"" + request.Header("Content-Type") + "\"");
    }
    if (!request.HasHeader("Content-Range")) {
        return std::nullopt;
    }
    const std::string range = request.Header("Content-Range");
    long long start = 0;
    long long end = 0;
    long long total = 0;
    if (session.declaredSize < 0) {
        if (!ReadOpenRange(range, start) || start < 0) {
            return Bad("a session without a size takes Content-Range bytes N-*/*, not \"" + range + "\"");
        }
        return std::nullopt;
    }
    if (!ReadFullRange(range, start, end, total) || start < 0 || start > end || end != session.declaredSize - 1 ||
        total != session.declaredSize) {
        return Bad("Content-Range \"" + range + "\" does not end at the declared size " +
                   std::to_string(session.declaredSize));
    }
    return std::nullopt;
}

// The offset at which a PUT's bytes start: the Content-Range's first number, 0 without one.
int64_t RangeStart(const RecordedRequest& request) {
    long long start = 0;
    const std::string range = request.Header("Content-Range");
    if (range.empty() || std::sscanf(range.c_str(), "bytes %lld-", &start) != 1 || start < 0) {
        return 0;
    }
    return start;
}

// Splits the body on '&', decodes the name before each '=' (a pair without '=' is taken whole),
// then requires exactly the four names in order; values are not looked at.
std::optional<Refusal> CheckFormOrder(const std::string& body) {
    static const std::vector<std::string> kFields = {"Email", "Passwd", "service", "accountType"};
    std::vector<std::string> names;
    size_t start = 0;
    // The <= yields one empty name for an empty body or a trailing '&', so "Email=a&" gives the
    // names Email and "" and fails the exact comparison.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(start, end - start);
        names.push_back(PercentDecode(pair.substr(0, pair.find('=')), true));
        start = end + 1;
    }
    if (names != kFields) {
        std::string sent;
        for (const std::string& name : names) {
            sent += (sent.empty() ? "" : ",") + name;
        }
        return Bad("the sign-in form has the fields Email,Passwd,service,accountType in this order, not " + sent);
    }
    return std::nullopt;
}

// The name of an "inlined" field, or empty.
std::string InlinedName(const Json::Value& field) {
    // Anything but an object holding an "inlined" object yields an empty name, which the order
    // check below treats as out of order.
    if (!field.isObject() || !field.isMember("inlined") || !field["inlined"].isObject()) {
        return std::string();
    }
    const Json::Value& name = field["inlined"]["name"];
    return name.isString() ? name.asString() : std::string();
}

// Judges only a body that parses as a JSON object with an array at createSessionRequest.fields;
// anything else passes here and is left to the route.
std::optional<Refusal> CheckSessionOrder(const std::string& body) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &error) || !root.isObject() ||
        !root["createSessionRequest"]["fields"].isArray()) {
        return std::nullopt;  // not a session request at all: the route says so
    }
    std::string problem;
    if (!JsonMembersInKeyOrder(body, problem)) {
        return Bad("session request: " + problem);
    }
    const Json::Value& fields = root["createSessionRequest"]["fields"];
    // The first field must be inlined with the name "title" and the second an object with an
    // "external" member; fewer than two fields fails too.
    if (fields.size() < 2 || InlinedName(fields[0]) != "title" || !fields[1].isObject() ||
        !fields[1].isMember("external")) {
        return Bad("session request: the fields start with the title, then the file");
    }
    // Metadata starts at index 2, or at 3 when the optional AlbumArt field follows the file.
    Json::ArrayIndex next = 2;
    if (next < fields.size() && InlinedName(fields[next]) == "AlbumArt") {
        ++next;
    }
    std::string previous;
    for (; next < fields.size(); ++next) {
        const std::string name = InlinedName(fields[next]);
        // The strict < also rejects a repeated name, e.g. "artist" after "artist"; comparison is
        // by bytes, so "Zed" sorts before "album".
        if (name.empty() || (!previous.empty() && !(previous < name))) {
            return Bad("session request: metadata field \"" + name + "\" out of name order after \"" + previous + "\"");
        }
        previous = name;
    }
    return std::nullopt;
}

// A reader of just enough JSON to see the order of every object's member names.
class KeyOrderScanner {
public:
    // Keeps a reference to the text, so the scanner must not outlive the string;
    // JsonMembersInKeyOrder uses it only as a temporary.
    explicit KeyOrderScanner(const std::string& text) : _text(text) {}

    // Reads exactly one JSON value from the start and allows only whitespace after it; the
    // reported problem is the first failure recorded.
    bool Check(std::string& problem) {
        SkipBlanks();
        const bool ok = Value(0);
        SkipBlanks();
        if (ok && _at != _text.size()) {
            _problem = "text after the JSON value";
        }
        problem = _problem;
        return ok && _problem.empty();
    }

private:
    // Keeps only the first reason, since enclosing calls also return false on the way out; the
    // offset is where scanning stopped.
    bool Fail(const std::string& why) {
        if (_problem.empty()) {
            _problem = why + " at byte " + std::to_string(_at);
        }
        return false;
    }
    void SkipBlanks() {
        while (_at < _text.size() &&
               (_text[_at] == ' ' || _text[_at] == '\t' || _text[_at] == '\n' || _text[_at] == '\r')) {
            ++_at;
        }
    }
    // Dispatches on the first character; the depth cap of 64 bounds the recursion on deeply nested
    // input.
    bool Value(int depth) {
        if (depth > 64) {
            return Fail("nested too deeply");
        }
        if (_at >= _text.size()) {
            return Fail("unexpected end");
        }
        switch (_text[_at]) {
            case '{':
                return Object(depth);
            case '[':
                return Array(depth);
            case '"':
                return String(nullptr);
            default:
                return Scalar();
        }
    }
    // Compares each member name with the one before it, after escapes are resolved, so
    // {"b":1,"a":2} fails at "a" and a repeated name fails as well.
    bool Object(int depth) {
        ++_at;
        SkipBlanks();
        std::string previous;
        bool first = true;
        if (_at < _text.size() && _text[_at] == '}') {
            ++_at;
            return true;
        }
        for (;;) {
            SkipBlanks();
            std::string name;
            // The quote test comes before String because String skips its first character
            // unconditionally.
            if (_at >= _text.size() || _text[_at] != '"' || !String(&name)) {
                return Fail("member name expected");
            }
            if (!first && !(previous < name)) {
                return Fail("member \"" + name + "\" after \"" + previous + "\"");
            }
            previous = name;
            first = false;
            SkipBlanks();
            if (_at >= _text.size() || _text[_at] != ':') {
                return Fail("':' expected");
            }
            ++_at;
            SkipBlanks();
            if (!Value(depth + 1)) {
                return false;
            }
            SkipBlanks();
            // After a comma the loop expects another name, so a trailing comma as in {"a":1,}
            // fails with "member name expected".
            if (_at < _text.size() && _text[_at] == ',') {
                ++_at;
                continue;
            }
            if (_at < _text.size() && _text[_at] == '}') {
                ++_at;
                return true;
            }
            return Fail("',' or '}' expected");
        }
    }
    bool Array(int depth) {
        ++_at;
        SkipBlanks();
        if (_at < _text.size() && _text[_at] == ']') {
            ++_at;
            return true;
        }
        for (;;) {
            SkipBlanks();
            if (!Value(depth + 1)) {
                return false;
            }
            SkipBlanks();
            // A trailing comma as in [1,] makes Value see ']' and Scalar fail with "value
            // expected".
            if (_at < _text.size() && _text[_at] == ',') {
                ++_at;
                continue;
            }
            if (_at < _text.size() && _text[_at] == ']') {
                ++_at;
                return true;
            }
            return Fail("',' or ']' expected");
        }
    }
    // A string; its text (escapes resolved, \u as UTF-8) into out when given.
    bool String(std::string* out) {
        // Steps past the opening quote; callers only get here when the current character is '"'.
        ++_at;
        while (_at < _text.size()) {
            const char c = _text[_at++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                if (out != nullptr) {
                    *out += c;
                }
                continue;
            }
            if (_at >= _text.size()) {
                break;
            }
            const char escaped = _text[_at++];
            if (escaped == 'u') {
                if (_at + 4 > _text.size()) {
                    break;
                }
                const unsigned long unit = std::strtoul(_text.substr(_at, 4).c_str(), nullptr, 16);
                _at += 4;
                if (out != nullptr) {
                    AppendUtf8(*out, unit);
                }
                continue;
            }
            // Parallel tables: the escape letter's index in kFrom picks the character in kTo, e.g.
            // 'n' at index 5 gives a newline.
            static const std::string kFrom = "\"\\/bfnrt";
            static const std::string kTo = "\"\\/\b\f\n\r\t";
            const size_t which = kFrom.find(escaped);
            if (which == std::string::npos) {
                return Fail("bad escape");
            }
            if (out != nullptr) {
                *out += kTo[which];
            }
        }
        return Fail("unterminated string");
    }
    bool Scalar() {
        const size_t start = _at;
        // A scalar runs until a comma, closing bracket, whitespace or the end; an empty run means
        // the value is missing.
        while (_at < _text.size() && std::string(",]} \t\r\n").find(_text[_at]) == std::string::npos) {
            ++_at;
        }
        return _at > start || Fail("value expected");
    }
    // Code units are encoded one by one: enough to compare names.
    static void AppendUtf8(std::string& out, unsigned long unit) {
        // Writes one to three bytes by the unit's size, e.g. 0x41 gives one byte, 0xe9 gives c3 a9
        // and 0x20ac gives e2 82 ac.
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xc0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (unit & 0x3f));
        }
    }

    const std::string& _text;
    // _at is the index of the next unread byte, shared by all the recursive readers.
    size_t _at = 0;
    std::string _problem;
};

// The playlist and playlist-entry requests: an operation the uploader sends (create or delete), the
// uploader's id, and in each record the fields that the operation needs and no others. What the
// records name (a playlist, an entry, a track the service holds) is judged per record by the route.
std::optional<Refusal> CheckPlaylistRequest(const RecordedRequest& request, FakeLibrary& library) {
    using namespace wireless_mobiro_brisko;
    std::string machine;
    {
        // The machine id is read under the library's lock, which is released before the body is
        // parsed.
        auto lock = library.Lock();
        machine = ExpectedMachineId(library);
    }
    // Generic so both request types share it: the operation must be create or delete, and the
    // uploader id must be nonempty and, whenever a machine id is known, equal to it.
    auto checkHeader = [&](const auto& parsed) -> std::optional<Refusal> {
        const UploadOperation::Operation operation = parsed.upload_operation().operation();
        if (operation != UploadOperation::OPERATION_CREATE && operation != UploadOperation::OPERATION_DELETE) {
            return Bad("a playlist request creates or deletes, not operation " + std::to_string(operation));
        }
        if (parsed.uploader_id().empty() || (!machine.empty() && parsed.uploader_id() != machine)) {
            return Bad("uploader id \"" + parsed.uploader_id() + "\" is not the machine's \"" + machine + "\"");
        }
        return std::nullopt;
    };
    if (request.path == "/upqv/playlists") {
        UploadPlaylistRequest parsed;
        if (!parsed.ParseFromString(request.body)) {
            return Bad("unparsable UploadPlaylistRequest");
        }
        if (auto refusal = checkHeader(parsed)) {
            return refusal;
        }
        const bool deleting = parsed.upload_operation().operation() == UploadOperation::OPERATION_DELETE;
        for (const Playlist& playlist : parsed.playlist()) {
            if (playlist.client_id().empty() || !playlist.has_name()) {
                return Bad("a playlist without its client id or name");
            }
            // deleting != has_id covers both mismatches, a deletion without the service's id and a
            // creation with one; a deletion's id must also be nonempty.
            if (deleting != playlist.has_id() || (deleting && playlist.id().empty())) {
                return Bad(deleting ? "a playlist deleted without the service's id"
                                    : "a playlist created with an id of the service");
            }
            if (playlist.has_deleted() || playlist.has_playlist_type() || playlist.has_creation_timestamp() ||
                playlist.has_last_modified_timestamp() || playlist.has_playlist_art_ref()) {
                return Bad("a playlist with fields the uploader does not set");
            }
        }
        return std::nullopt;
    }
    // Any other path reaching here is "/upqv/playlistentries", as CheckBodyRules only calls this
    // for the two playlist paths.
    UploadPlaylistEntryRequest parsed;
    if (!parsed.ParseFromString(request.body)) {
        return Bad("unparsable UploadPlaylistEntryRequest");
    }
    if (auto refusal = checkHeader(parsed)) {
        return refusal;
    }
    const bool deleting = parsed.upload_operation().operation() == UploadOperation::OPERATION_DELETE;
    for (const PlaylistEntry& entry : parsed.playlist_entry()) {
        // A deletion names the entry by its id and playlist id only; a creation needs client id,
        // playlist, track and position and must not carry an id.
        if (deleting) {
            if (entry.id().empty() || entry.playlist_id().empty() || entry.has_client_id() || entry.has_track_id() ||
                entry.has_absolute_position()) {
                return Bad("an entry is deleted by its id and its playlist's id alone");
            }
        } else if (entry.client_id().empty() || !entry.has_playlist_id() || entry.track_id().empty() ||
                   !entry.has_absolute_position() || entry.has_id()) {
            return Bad("an entry is created with its client id, playlist, track and position, without an id");
        }
        // In either operation the entry may not carry any of the fields the uploader never sets.
        if (entry.has_deleted() || entry.has_track() || entry.has_place_after_entry_id() ||
            entry.has_place_before_entry_id() || entry.has_string_position() || entry.has_creation_timestamp() ||
            entry.has_last_modified_timestamp() || entry.has_relative_position_id_type()) {
            return Bad("an entry with fields the uploader does not set");
        }
    }
    return std::nullopt;
}

}  // namespace

std::string SidOfCookie(const std::string& cookie) {
    // Requires the header to start with "SID=" and takes the value up to the first space or ';',
    // e.g. "SID=abc; path=/" gives "abc" and "SID=" alone gives empty.
    if (cookie.compare(0, 4, "SID=") != 0) {
        return std::string();
    }
    const size_t end = cookie.find_first_of(" ;", 4);
    return cookie.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

bool JsonMembersInKeyOrder(const std::string& text, std::string& problem) {
    return KeyOrderScanner(text).Check(problem);
}

std::optional<Refusal> CheckHeaderRules(const RecordedRequest& request, FakeLibrary& library) {
    // Only the fake's own listeners on service routes are checked; plain http to such a route is
    // refused before any other rule.
    if ((request.listener != "https" && request.listener != "http") || !IsServiceRoute(request.path)) {
        return std::nullopt;
    }
    const std::string& path = request.path;
    if (request.listener != "https") {
        return Bad(path + " is served over https only");
    }
    // The lock covers the account, session and machine-id reads below until the function returns.
    auto lock = library.Lock();
    if (StartsWith(path, "/upqv/") || StartsWith(path, "/uploadqv/")) {
        const std::string sid = SidOfCookie(request.Header("Cookie"));
        // An empty current SID refuses every request, even one whose cookie is empty too; the
        // reason tells a missing cookie from a stale one.
        if (library.account.sid.empty() || sid != library.account.sid) {
            return Refusal{401, sid.empty() ? "no SID cookie" : "the SID cookie is not the current one"};
        }
    }
    if (IsProtobufRoute(path)) {
        if (request.Header("Content-Type") != kProtobufType) {
            return Bad("a protobuf route takes Content-Type " + std::string(kProtobufType) + ", not \"" +
                       request.Header("Content-Type") + "\"");
        }
        if (request.HasHeader("Expect")) {
            return Bad("a protobuf route takes no Expect header (\"" + request.Header("Expect") + "\" sent)");
        }
    }
    if (path == "/accounts/ClientLogin" && request.Header("Content-Type") != kFormType) {
        return Bad("the sign-in takes Content-Type " + std::string(kFormType) + ", not \"" +
                   request.Header("Content-Type") + "\"");
    }
    if (request.method == "PUT" && StartsWith(path, kControlPrefix) && request.Header("Content-Range") != "bytes */*") {
        return Bad("a status query takes Content-Range bytes */*, not \"" + request.Header("Content-Range") + "\"");
    }
    if (request.method == "PUT" && StartsWith(path, kPutPrefix)) {
        // Only a PUT naming a known session gets the audio checks; an unknown session is left to
        // the route.
        if (const FakeUploadSession* session = SessionOf(library, path, kPutPrefix)) {
            if (auto refusal = CheckAudioRange(request, *session)) {
                return refusal;
            }
        }
    }
    if (path == "/music/exportids" || path == "/music/export") {
        // Both export routes need "VantorLogin auth=" followed by the current Auth token, and an
        // empty token refuses every request.
        if (library.account.auth.empty() ||
            request.Header("Authorization") != "VantorLogin auth=" + library.account.auth) {
            return Refusal{401, "no current Auth token"};
        }
        const std::string expected = ExpectedMachineId(library);
        // An empty expected machine id refuses every export request, whatever X-Device-ID says.
        if (expected.empty() || request.Header("X-Device-ID") != expected) {
            return Bad("X-Device-ID \"" + request.Header("X-Device-ID") + "\" is not the machine id \"" + expected +
                       "\"");
        }
        if (path == "/music/export" && request.QueryParam("version") != "2") {
            return Bad("the export takes version=2, not \"" + request.QueryParam("version") + "\"");
        }
    }
    // The Cookie header must equal the cookie the library holds, byte for byte.
    if (path == "/music/download" && request.Header("Cookie") != library.downloadCookie) {
        return Refusal{403, "no download cookie"};
    }
    return std::nullopt;
}

std::optional<Refusal> CheckBodyRules(const RecordedRequest& request, FakeLibrary& library) {
    if ((request.listener != "https" && request.listener != "http") || !IsServiceRoute(request.path)) {
        return std::nullopt;
    }
    const std::string& path = request.path;
    // The size check on an upload PUT runs even on a truncated body, because bytes already
    // received can exceed the limit.
    if (request.method == "PUT" && StartsWith(path, kPutPrefix)) {
        auto lock = library.Lock();
        const FakeUploadSession* session = SessionOf(library, path, kPutPrefix);
        // With declaredSize 100, a PUT from offset 40 may carry at most 60 bytes, since 40 + 61 >
        // 100 is refused; a session without a size has no limit.
        if (session != nullptr && session->declaredSize >= 0 &&
            RangeStart(request) + static_cast<int64_t>(request.body.size()) > session->declaredSize) {
            return Bad("more bytes than the declared size " + std::to_string(session->declaredSize));
        }
        return std::nullopt;
    }
    // A cut body cannot be judged.
    if (request.truncated) {
        return std::nullopt;
    }
    // Dispatches by method and exact path; other service routes have no body rules.
    if (request.method == "POST" && path == "/accounts/ClientLogin") {
        return CheckFormOrder(request.body);
    }
    if (request.method == "POST" && path == "/uploadqv/pelta") {
        return CheckSessionOrder(request.body);
    }
    if (request.method == "POST" && (path == "/upqv/playlists" || path == "/upqv/playlistentries")) {
        return CheckPlaylistRequest(request, library);
    }
    return std::nullopt;
}

}  // namespace fakeservice
