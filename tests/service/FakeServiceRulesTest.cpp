// The fake service holds requests to the real service's rules: per route, a request made by hand
// as the service expects it is served, and each variant that breaks one rule is refused with its
// status and a line in the request log.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RequestRules.h"
#include "ServiceTestSupport.h"
#include "download.pb.h"
#include "upload.pb.h"

namespace {

using servicetest::ServiceTest;

// One request exactly as it goes on the wire. A header with an empty value is suppressed (libcurl
// would otherwise add its own, e.g. a form content type to every POST).
struct WireRequest {
    // Send turns every method but GET into a custom-method request with the body as post fields,
    // so both POST and PUT carry the body inline.
    std::string method = "POST";
    std::string url;
    // Kept as an ordered list rather than a map, so headers go out in the order they were first
    // set; Set replaces a value in place and never moves it.
    std::vector<std::pair<std::string, std::string>> headers;
    // Ignored for GET, which Send sends without a body.
    std::string body;

    // Replaces the value of the first header with this name, or appends a new one, and returns the
    // request so calls chain. Setting an empty value is how a variant takes a header off the wire,
    // because Send then writes "Name:".
    WireRequest& Set(const std::string& name, const std::string& value) {
        for (auto& header : headers) {
            if (header.first == name) {
                header.second = value;
                return *this;
            }
        }
        headers.emplace_back(name, value);
        return *this;
    }
};

// Write callback that throws the reply body away. It returns the whole count because libcurl
// treats a shorter return as a failed write and aborts the transfer.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A variant of a route's correct request and what the fake must answer.
struct Case {
    // Label for the case, shown through SCOPED_TRACE together with the request's URL.
    const char* what;
    std::function<void(WireRequest&)> change;  // nothing: the correct request
    int status;                                // the reply's status
    // Check dereferences it to test for emptiness, so it must never be null; a served case uses
    // "".
    const char* reason;                        // a part of the refusal's reason; empty: served
};

// The fixture's `fake` comes from ServiceTest; each test talks to it over real HTTP and HTTPS
// through libcurl.
class FakeServiceRulesTest : public ServiceTest {
protected:
    // Seeds the values every correct request below carries: the password matches the sign-in body,
    // the SID matches kCookie, the Auth token matches the Authorization header, the machine id
    // matches the uploader and device ids, and song-1 gives the export and download routes a
    // track.
    void SetUp() override {
        ServiceTest::SetUp();
        // The lock is held until SetUp returns, so all of these fields are written under the
        // library's own lock.
        auto lock = fake->library().Lock();
        fake->library().account.password = "pw";
        fake->library().account.sid = "sid-now";
        fake->library().account.auth = "auth-now";
        fake->library().machineId = "machine-1";
        fake->library().downloadTracks["song-1"] = "audio bytes";
    }

    // Sends one request and returns the reply's status, or 0 when no reply came. A failed transfer
    // is only an EXPECT, so the table still runs on.
    long Send(const WireRequest& request) {
        CURL* handle = curl_easy_init();
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) {
            // An empty value becomes "Name:", which libcurl reads as removing its own header of
            // that name. An example is the form Content-Type it adds to post fields.
            headers = curl_slist_append(headers, (name + (value.empty() ? ":" : ": " + value)).c_str());
        }
        // Unless the request sets Expect itself, "Expect:" suppresses the "Expect: 100-continue"
        // libcurl may add to a larger body. The protobuf routes refuse any Expect header, so a
        // correct request must never carry one by accident.
        if (request.headers.end() == std::find_if(request.headers.begin(), request.headers.end(),
                                                  [](const auto& header) { return header.first == "Expect"; })) {
            headers = curl_slist_append(headers, "Expect:");
        }
        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
        // The fake's own CA file, so the HTTPS listener's certificate verifies.
        curl_easy_setopt(handle, CURLOPT_CAINFO, fake->CaFile().c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
        // A GET goes without a body. Any other method is sent as a custom request with the body as
        // post fields, which is how the PUT routes below get their audio bytes.
        if (request.method == "GET") {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // The post fields point into request.body without a copy, and `request` outlives the
            // perform. The explicit size keeps binary protobuf bodies whole even where they hold
            // zero bytes.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        long status = 0;
        EXPECT_EQ(curl_easy_perform(handle), CURLE_OK) << request.url;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // The header list is freed only after the transfer, because libcurl reads it during the
        // perform.
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
        return status;
    }

    // Sends the correct request and each variant of the table; checks the status and the log.
    void Check(const WireRequest& correct, const std::vector<Case>& cases, const std::function<void()>& before = {}) {
        // Each case starts from a fresh copy of the correct request, so one variant's change never
        // leaks into the next.
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on " + correct.url);
            // Runs before every case. AudioPutsAgreeWithTheDeclaredSize uses it to seed a new
            // upload session per case.
            if (before) {
                before();
            }
            WireRequest request = correct;
            if (c.change) {
                c.change(request);
            }
            // Each request must add exactly one entry to the fake's request log, so the last entry
            // afterwards is this request's own.
            const size_t logged = fake->Requests().size();
            EXPECT_EQ(Send(request), c.status);
            const auto requests = fake->Requests();
            ASSERT_EQ(requests.size(), logged + 1);
            const fakeservice::RecordedRequest& recorded = requests.back();
            // An empty reason means the request must be served, with no refusal. The status
            // checked above is then the route's own answer.
            if (*c.reason == '\0') {
                EXPECT_FALSE(recorded.refusal) << recorded.LogLine();
                continue;
            }
            ASSERT_TRUE(recorded.refusal) << recorded.LogLine();
            EXPECT_EQ(recorded.refusal->status, c.status);
            EXPECT_NE(recorded.refusal->reason.find(c.reason), std::string::npos) << recorded.refusal->reason;
            const std::string line = recorded.LogLine();
            // The log line reads like "POST /upqv/getjobs (https) refused 401: no SID cookie", so
            // both the status and the reason must appear in it.
            EXPECT_NE(line.find(") refused " + std::to_string(c.status) + ": "), std::string::npos) << line;
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        }
    }

    // URLs on the fake's HTTPS listener and on its plain HTTP one; the same path on the HTTP
    // listener must be refused with 400 wherever a test tries it.
    std::string Https(const std::string& path) const { return fake->HttpsUrl(path); }
    std::string Http(const std::string& path) const { return fake->HttpUrl(path); }
    // A variant that sets one header. With an empty value it takes the header off the wire.
    static std::function<void(WireRequest&)> Header(const std::string& name, const std::string& value) {
        return [name, value](WireRequest& request) { request.Set(name, value); };
    }
    // The message's serialized bytes, used as a request body.
    static std::string Protobuf(const google::protobuf::MessageLite& message) { return message.SerializeAsString(); }
    // Puts a session straight into the library under its lock, overwriting any session with the
    // same id. A declared size of -1 stands for a session without a size, which takes only an open
    // range.
    void SeedUploadSession(const std::string& id, int64_t declaredSize) {
        auto lock = fake->library().Lock();
        fakeservice::FakeUploadSession session;
        session.id = id;
        session.declaredSize = declaredSize;
        fake->library().uploadSessions[id] = session;
    }

    // Carries the SID from SetUp. Variants swap in "sid-before" to stand for a SID that is no
    // longer current.
    const std::string kCookie = "SID=sid-now domain=.127.0.0.1 path=/";
    // The content type every /upqv/ and export protobuf route requires, as the refusal reasons
    // below quote it.
    static constexpr const char* kProtobuf = "application/x-vantor-protobuf";
};

// The sign-in form must arrive over HTTPS, as a urlencoded form, with exactly these four fields in
// this order.
TEST_F(FakeServiceRulesTest, SignInTakesTheFormOverHttps) {
    WireRequest correct;
    correct.url = Https("/accounts/ClientLogin");
    correct.Set("Content-Type", "application/x-www-form-urlencoded");
    // Email, Passwd, service and accountType, in that order. The Passwd value matches the account
    // password seeded in SetUp.
    correct.body = "Email=listener%40example.com&Passwd=pw&service=qv&accountType=VANTOR";
    Check(correct,
          {
              {"correct", nullptr, 200, ""},
              {"plain http", [&](WireRequest& r) { r.url = Http("/accounts/ClientLogin"); }, 400, "over https only"},
              {"other content type", Header("Content-Type", "text/plain"), 400,
               "Content-Type application/x-www-form-urlencoded"},
              {"fields in another order",
               [](WireRequest& r) { r.body = "Passwd=pw&Email=listener%40example.com&service=qv&accountType=VANTOR"; },
               400, "in this order, not Passwd,Email,service,accountType"},
              {"a field more", [](WireRequest& r) { r.body += "&source=x"; }, 400, "in this order"},
          });
}

// A correct getjobs request carries the uploader id, the protobuf type and the current SID. Each
// variant breaks exactly one of these, or adds an Expect header.
TEST_F(FakeServiceRulesTest, ProtobufRoutesTakeTheCurrentSidTheirTypeAndNoExpect) {
    wireless_mobiro_brisko::GetJobsRequest jobs;
    jobs.set_uploader_id("machine-1");
    WireRequest correct;
    correct.url = Https("/upqv/getjobs");
    correct.Set("Content-Type", kProtobuf).Set("Cookie", kCookie);
    correct.body = Protobuf(jobs);
    Check(correct,
          {
              {"correct", nullptr, 200, ""},
              {"plain http", [&](WireRequest& r) { r.url = Http("/upqv/getjobs"); }, 400, "over https only"},
              {"no cookie", Header("Cookie", ""), 401, "no SID cookie"},
              {"an old SID", Header("Cookie", "SID=sid-before domain=.127.0.0.1 path=/"), 401, "not the current one"},
              {"form content type", Header("Content-Type", "application/x-www-form-urlencoded"), 400,
               "takes Content-Type application/x-vantor-protobuf"},
              {"Expect", Header("Expect", "100-continue"), 400, "no Expect header"},
          });
}

// Every route of the upload service answers 401 without a current SID. With one, the route is
// reached and no rule refuses it.
TEST_F(FakeServiceRulesTest, EveryUploadServiceRouteRefusesAMissingOrOldSid) {
    // Session s1, without a size, so the control and put routes find a session to reach.
    SeedUploadSession("s1", -1);
    const std::vector<std::pair<std::string, std::string>> routes = {{"POST", "/upqv/upauth"},
                                                                     {"POST", "/upqv/clientstate"},
                                                                     {"POST", "/upqv/deleteuploadrequested"},
                                                                     {"POST", "/upqv/metadata"},
                                                                     {"POST", "/upqv/playlists"},
                                                                     {"POST", "/upqv/playlistentries"},
                                                                     {"POST", "/upqv/sample"},
                                                                     {"POST", "/upqv/getjobs"},
                                                                     {"POST", "/upqv/uploadstate"},
                                                                     {"POST", "/uploadqv/pelta"},
                                                                     {"PUT", "/uploadqv/pelta/control/s1"},
                                                                     {"PUT", "/uploadqv/pelta/put/s1"}};
    for (const auto& [method, path] : routes) {
        // The request is built without a Cookie, so the table's unchanged "no cookie" case is this
        // request itself.
        WireRequest request;
        request.method = method;
        request.url = Https(path);
        // /upqv/ routes take the protobuf type and the pelta routes take audio/mpeg. For example
        // "/uploadqv/pelta" does not start with "/upqv/", so it gets audio/mpeg.
        request.Set("Content-Type", path.rfind("/upqv/", 0) == 0 ? kProtobuf : "audio/mpeg");
        // The control route also needs the status-query range; without it the request would be
        // refused with 400 instead of reaching the SID check and the route.
        if (path.find("/control/") != std::string::npos) {
            request.Set("Content-Range", "bytes */*");
        }
        // With the SID the route is reached (whatever it makes of the empty body).
        Check(request, {
                           {"no cookie", nullptr, 401, "no SID cookie"},
                           {"an old SID", Header("Cookie", "SID=sid-before domain=.127.0.0.1 path=/"), 401,
                            "not the current one"},
                           {"a cookie without a SID", Header("Cookie", "LSID=sid-now"), 401, "no SID cookie"},
                       });
        // Only now is the current SID added, for the served request below.
        request.Set("Cookie", kCookie);
        // These two routes judge the body as well, so an empty body would be refused as unparsable
        // before the scripted reply.
        if (path == "/upqv/playlists" || path == "/upqv/playlistentries") {
            // Their body is judged too: an empty request of the right kind.
            wireless_mobiro_brisko::UploadPlaylistRequest empty;
            empty.mutable_upload_operation()->set_operation(wireless_mobiro_brisko::UploadOperation::OPERATION_CREATE);
            empty.set_uploader_id("machine-1");
            request.body = Protobuf(empty);
        }
        // The scripted 200 answers for the route whatever it would make of the body. This test
        // checks only that no rule refuses the request.
        fake->Script(method, path, servicetest::Status(200));
        EXPECT_EQ(Send(request), 200) << path;
        EXPECT_FALSE(fake->Requests().back().refusal) << fake->Requests().back().LogLine();
    }
}

// A playlist or entry request creates or deletes, comes from the machine, and gives each record the
// fields its operation needs and none the uploader never sets.
TEST_F(FakeServiceRulesTest, PlaylistRequestsCarryWhatTheirOperationNeeds) {
    using namespace wireless_mobiro_brisko;
    // Builds a playlists request from this machine with one playlist. A creation carries a client
    // id and a name; a deletion adds the service's id. `change` runs last to break one rule.
    auto playlists = [](UploadOperation::Operation operation, const std::function<void(Playlist&)>& change) {
        UploadPlaylistRequest request;
        request.mutable_upload_operation()->set_operation(operation);
        request.set_uploader_id("machine-1");
        Playlist* playlist = request.add_playlist();
        playlist->set_client_id("Mix");
        playlist->set_name("Mix");
        if (operation == UploadOperation::OPERATION_DELETE) {
            playlist->set_id("playlist-1");
        }
        if (change) {
            change(*playlist);
        }
        return request.SerializeAsString();
    };
    // Builds an entries request. A deletion carries only the entry's id and its playlist; a
    // creation carries playlist, client id, track and position, but no id.
    auto entries = [](UploadOperation::Operation operation, const std::function<void(PlaylistEntry&)>& change) {
        UploadPlaylistEntryRequest request;
        request.mutable_upload_operation()->set_operation(operation);
        request.set_uploader_id("machine-1");
        PlaylistEntry* entry = request.add_playlist_entry();
        entry->set_playlist_id("playlist-1");
        if (operation == UploadOperation::OPERATION_DELETE) {
            entry->set_id("entry-1");
        } else {
            entry->set_client_id("7-Mix");
            entry->set_track_id("track-1");
            entry->set_absolute_position(7);
        }
        if (change) {
            change(*entry);
        }
        return request.SerializeAsString();
    };
    const auto create = UploadOperation::OPERATION_CREATE;
    const auto remove = UploadOperation::OPERATION_DELETE;
    // Returns a variant that replaces the whole body. The text is captured by value, so the
    // variant outlives the call.
    auto body = [](std::string text) { return [text](WireRequest& r) { r.body = text; }; };
    WireRequest correct;
    correct.Set("Content-Type", kProtobuf).Set("Cookie", kCookie);
    correct.url = Https("/upqv/playlists");
    correct.body = playlists(create, nullptr);
    // A modification is refused because these routes only create or delete.
    UploadPlaylistRequest modify;
    modify.mutable_upload_operation()->set_operation(UploadOperation::OPERATION_MODIFY);
    modify.set_uploader_id("machine-1");
    // Its uploader id, machine-2, is not the machine id seeded in SetUp.
    UploadPlaylistRequest stranger;
    stranger.mutable_upload_operation()->set_operation(create);
    stranger.set_uploader_id("machine-2");
    Check(correct, {
                       {"a creation", nullptr, 200, ""},
                       {"a deletion", body(playlists(remove, nullptr)), 200, ""},
                       {"a modification", body(Protobuf(modify)), 400, "creates or deletes"},
                       {"another machine", body(Protobuf(stranger)), 400, "is not the machine's"},
                       {"no operation", body(""), 400, "unparsable"},
                       {"a creation with an id", body(playlists(create, [](Playlist& p) { p.set_id("x"); })), 400,
                        "created with an id"},
                       {"a deletion without the id", body(playlists(remove, [](Playlist& p) { p.clear_id(); })), 400,
                        "deleted without the service's id"},
                       {"no client id", body(playlists(create, [](Playlist& p) { p.clear_client_id(); })), 400,
                        "without its client id or name"},
                       {"a type", body(playlists(create, [](Playlist& p) { p.set_playlist_type(Playlist::MAGIC); })),
                        400, "fields the uploader does not set"},
                   });
    // The same headers serve the entries route; only the URL and the body change.
    correct.url = Https("/upqv/playlistentries");
    correct.body = entries(create, nullptr);
    Check(correct, {
                       {"a creation", nullptr, 200, ""},
                       {"a deletion", body(entries(remove, nullptr)), 200, ""},
                       {"a deletion without the playlist",
                        body(entries(remove, [](PlaylistEntry& e) { e.clear_playlist_id(); })), 400, "alone"},
                       {"a deletion with a track", body(entries(remove, [](PlaylistEntry& e) { e.set_track_id("t"); })),
                        400, "alone"},
                       {"a creation without a track",
                        body(entries(create, [](PlaylistEntry& e) { e.clear_track_id(); })), 400, "without an id"},
                       {"a creation with an id", body(entries(create, [](PlaylistEntry& e) { e.set_id("entry-9"); })),
                        400, "without an id"},
                       {"a deleted flag", body(entries(create, [](PlaylistEntry& e) { e.set_deleted(true); })), 400,
                        "fields the uploader does not set"},
                   });
}

TEST_F(FakeServiceRulesTest, SessionRequestKeepsItsFieldOrder) {
    // Wraps members as {"kind":{members}}. For example, field("inlined", "\"a\":1") gives
    // {"inlined":{"a":1}}.
    auto field = [](const std::string& kind, const std::string& members) {
        return "{\"" + kind + "\":{" + members + "}}";
    };
    // Members are written content before name, which is their key order; the "a field's members
    // out of order" case reverses them.
    auto inlined = [&](const std::string& name, const std::string& content) {
        return field("inlined", "\"content\":\"" + content + "\",\"name\":\"" + name + "\"");
    };
    // The title field, which must come first in the fields list.
    const std::string title =
        field("inlined", "\"content\":\"quillow-uploader-title-8\",\"contentType\":\"text/plain\",\"name\":\"title\"");
    // The file field, placed right after the title, with its members in key order.
    const std::string file =
        field("external",
              "\"contentType\":\"audio/mpeg\",\"filename\":\"a.mp3\",\"name\":\"/m/a.mp3\",\"put\":{},\"size\":10");
    // The top-level members go in key order, clientId, createSessionRequest, protocolVersion,
    // followed by a trailing newline.
    auto body = [](const std::string& fields) {
        return "{\"clientId\":\"Quillow Uploader\",\"createSessionRequest\":{\"fields\":[" + fields +
               "]},\"protocolVersion\":\"0.8\"}\n";
    };
    WireRequest correct;
    correct.url = Https("/uploadqv/pelta");
    // An empty Content-Type suppresses the form type libcurl would add to post fields, so the
    // session request goes out without one.
    correct.Set("Cookie", kCookie).Set("Content-Type", "");
    // Title, then file, then the metadata fields in name order: AlbumArt before ClientId before
    // ServerId.
    correct.body = body(title + "," + file + "," + inlined("AlbumArt", "QUJD") + "," + inlined("ClientId", "h") + "," +
                        inlined("ServerId", "track-1"));
    Check(
        correct,
        {
            {"correct", nullptr, 200, ""},
            {"no album art",
             [&](WireRequest& r) { r.body = body(title + "," + file + "," + inlined("ClientId", "h")); }, 200, ""},
            {"plain http", [&](WireRequest& r) { r.url = Http("/uploadqv/pelta"); }, 400, "over https only"},
            {"no cookie", Header("Cookie", ""), 401, "no SID cookie"},
            {"top-level members out of order",
             [&](WireRequest& r) {
                 // Puts protocolVersion before clientId, which breaks the key order at the top
                 // level.
                 r.body =
                     "{\"protocolVersion\":\"0.8\",\"clientId\":\"Quillow "
                     "Uploader\",\"createSessionRequest\":{\"fields\":[" +
                     title + "," + file + "]}}";
             },
             400, "member \"clientId\" after \"protocolVersion\""},
            {"a field's members out of order",
             [&](WireRequest& r) {
                 // Puts name before content inside one field.
                 r.body = body(title + "," + file + "," + field("inlined", "\"name\":\"ClientId\",\"content\":\"h\""));
             },
             400, "member \"content\" after \"name\""},
            {"the file before the title", [&](WireRequest& r) { r.body = body(file + "," + title); }, 400,
             "start with the title, then the file"},
            {"metadata out of name order",
             [&](WireRequest& r) {
                 // ServerId before ClientId breaks the metadata's name order.
                 r.body = body(title + "," + file + "," + inlined("ServerId", "t") + "," + inlined("ClientId", "h"));
             },
             400, "metadata field \"ClientId\" out of name order after \"ServerId\""},
            {"the album art after the metadata",
             [&](WireRequest& r) {
                 // AlbumArt belongs first among the metadata, so placing it after ClientId is
                 // refused.
                 r.body = body(title + "," + file + "," + inlined("ClientId", "h") + "," + inlined("AlbumArt", "QUJD"));
             },
             400, "metadata field \"AlbumArt\" out of name order"},
        });
}

// A put into a session that declared a size must end its range at that size and carry no more
// bytes than it declared.
TEST_F(FakeServiceRulesTest, AudioPutsAgreeWithTheDeclaredSize) {
    // Counter behind the session ids: the first case meets "r1", the second "r2", and so on.
    int next = 0;
    std::string id;
    // Every variant meets a new session that declared 10 bytes.
    auto fresh = [&] {
        // Every case gets a new session that declared 10 bytes, so no earlier put changes the
        // state a case meets.
        id = "r" + std::to_string(++next);
        SeedUploadSession(id, 10);
    };
    // The URL is left empty here; at() fills it at send time, because the session id changes from
    // case to case.
    WireRequest correct;
    correct.method = "PUT";
    correct.Set("Cookie", kCookie).Set("Content-Type", "audio/mpeg");
    // Exactly the 10 bytes each session declares.
    correct.body = std::string(10, 'a');
    // Wraps a change so it first points the URL at the current session and then applies the
    // change.
    auto at = [&](const std::function<void(WireRequest&)>& change) {
        // `id` is captured by reference, so the variant reads the id that fresh() has just made;
        // `change` is copied into it.
        return [&, change](WireRequest& r) {
            r.url = Https("/uploadqv/pelta/put/" + id);
            if (change) {
                change(r);
            }
        };
    };
    // Passing `fresh` as `before` gives the eleven cases the sessions r1 to r11.
    Check(correct,
          {
              {"correct", at(nullptr), 200, ""},
              {"the whole range", at(Header("Content-Range", "bytes 0-9/10")), 200, ""},
              {"plain http", at([&](WireRequest& r) { r.url = Http("/uploadqv/pelta/put/" + id); }), 400,
               "over https only"},
              {"no cookie", at(Header("Cookie", "")), 401, "no SID cookie"},
              {"another content type", at(Header("Content-Type", "application/octet-stream")), 400,
               "Content-Type audio/mpeg, not \"application/octet-stream\""},
              {"no content type", at(Header("Content-Type", "")), 400, "Content-Type audio/mpeg"},
              {"a range past the size", at(Header("Content-Range", "bytes 0-10/11")), 400,
               "does not end at the declared size 10"},
              {"a range short of the size", at(Header("Content-Range", "bytes 0-8/10")), 400,
               "does not end at the declared size"},
              {"an open range", at(Header("Content-Range", "bytes 0-*/*")), 400, "does not end at the declared size"},
              {"more bytes than declared", at([](WireRequest& r) { r.body += "b"; }), 400,
               "more bytes than the declared size 10"},
              {"more bytes than the range leaves", at([](WireRequest& r) {
                   // The range matches the declared 10 bytes, but the body carries 12.
                   r.Set("Content-Range", "bytes 0-9/10");
                   r.body += "bc";
               }),
               400, "more bytes than the declared size"},
          },
          fresh);

    // A session without a size takes an open range only.
    SeedUploadSession("open", -1);
    // A copy of the correct put, sent to the unsized session; it needs no at(), since its id never
    // changes.
    WireRequest open = correct;
    open.url = Https("/uploadqv/pelta/put/open");
    Check(open, {
                    {"correct", Header("Content-Range", "bytes 0-*/*"), 200, ""},
                    {"a closed range", Header("Content-Range", "bytes 0-9/10"), 400, "a session without a size takes"},
                });
}

TEST_F(FakeServiceRulesTest, StatusQueryTakesTheOpenRange) {
    SeedUploadSession("s1", 10);
    WireRequest correct;
    correct.method = "PUT";
    correct.url = Https("/uploadqv/pelta/control/s1");
    // The empty Content-Type keeps libcurl's form type off the empty body.
    correct.Set("Cookie", kCookie).Set("Content-Range", "bytes */*").Set("Content-Type", "");
    Check(correct, {
                       {"correct", nullptr, 200, ""},
                       {"no range", Header("Content-Range", ""), 400, "a status query takes Content-Range bytes */*"},
                       {"a byte range", Header("Content-Range", "bytes 0-9/10"), 400, "a status query takes"},
                       {"no cookie", Header("Cookie", ""), 401, "no SID cookie"},
                   });
}

// The export routes authenticate with the Auth token and the device id, not with the SID cookie.
TEST_F(FakeServiceRulesTest, ExportRoutesTakeTheAuthTokenAndTheMachineId) {
    wireless_mobiro_brisko::GetTracksToExportRequest list;
    list.set_client_id("machine-1");
    WireRequest ids;
    ids.url = Https("/music/exportids");
    // The Authorization value carries the Auth token seeded in SetUp, and the device id must equal
    // the library's machine id.
    ids.Set("Content-Type", kProtobuf)
        .Set("Authorization", "VantorLogin auth=auth-now")
        .Set("X-Device-ID", "machine-1");
    ids.body = Protobuf(list);
    Check(ids, {
                   {"correct", nullptr, 200, ""},
                   {"plain http", [&](WireRequest& r) { r.url = Http("/music/exportids"); }, 400, "over https only"},
                   {"no Auth token", Header("Authorization", ""), 401, "no current Auth token"},
                   {"another machine", Header("X-Device-ID", "machine-2"), 400,
                    "X-Device-ID \"machine-2\" is not the machine id"},
                   {"no device id", Header("X-Device-ID", ""), 400, "is not the machine id"},
                   {"form content type", Header("Content-Type", "application/x-www-form-urlencoded"), 400,
                    "takes Content-Type"},
                   {"Expect", Header("Expect", "100-continue"), 400, "no Expect header"},
               });

    WireRequest exportRequest;
    exportRequest.method = "GET";
    // The export takes the song id from the query string, and version must be 2.
    exportRequest.url = Https("/music/export?songid=song-1&version=2");
    exportRequest.Set("Authorization", "VantorLogin auth=auth-now").Set("X-Device-ID", "machine-1");
    Check(exportRequest,
          {
              {"correct", nullptr, 200, ""},
              {"plain http", [&](WireRequest& r) { r.url = Http("/music/export?songid=song-1&version=2"); }, 400,
               "over https only"},
              {"version 1", [&](WireRequest& r) { r.url = Https("/music/export?songid=song-1&version=1"); }, 400,
               "takes version=2, not \"1\""},
              {"no version", [&](WireRequest& r) { r.url = Https("/music/export?songid=song-1"); }, 400,
               "takes version=2"},
              {"another machine", Header("X-Device-ID", "machine-2"), 400, "is not the machine id"},
              {"an old Auth token", Header("Authorization", "VantorLogin auth=auth-before"), 401,
               "no current Auth token"},
          });

    // The download route checks only for a download cookie; it needs no SID and no Authorization
    // header.
    WireRequest download;
    download.method = "GET";
    download.url = Https("/music/download?songid=song-1");
    download.Set("Cookie", "dl=ticket-7");
    Check(download, {
                        {"correct", nullptr, 200, ""},
                        {"plain http", [&](WireRequest& r) { r.url = Http("/music/download?songid=song-1"); }, 400,
                         "over https only"},
                        {"no cookie", Header("Cookie", ""), 403, "no download cookie"},
                    });
}

// Without a preset machine id, the machine id is the uploader that last authorised through upauth.
TEST_F(FakeServiceRulesTest, MachineIdIsTheAuthorisedUploaderUnlessSet) {
    {
        auto lock = fake->library().Lock();
        // Cleared under the lock, so that no machine id is known yet.
        fake->library().machineId.clear();
    }
    WireRequest request;
    request.method = "GET";
    request.url = Https("/music/export?songid=song-1&version=2");
    request.Set("Authorization", "VantorLogin auth=auth-now").Set("X-Device-ID", "machine-5");
    // No machine is known before an authorisation; then it is the authorised uploader.
    Check(request, {{"no machine known", nullptr, 400, "is not the machine id \"\""}});
    // Authorising uploader machine-5 makes it the machine id the export route compares against.
    wireless_mobiro_brisko::UpAuthRequest auth;
    auth.set_uploader_id("machine-5");
    auth.set_friendly_name("desk");
    WireRequest upAuth;
    upAuth.url = Https("/upqv/upauth");
    upAuth.Set("Content-Type", kProtobuf).Set("Cookie", kCookie);
    upAuth.body = Protobuf(auth);
    EXPECT_EQ(Send(upAuth), 200);
    // The same export request is now served, while machine-1 is refused against the new id.
    Check(request,
          {{"the authorised machine", nullptr, 200, ""},
           {"another machine", Header("X-Device-ID", "machine-1"), 400, "is not the machine id \"machine-5\""}});
}

// Neither the connectivity page nor the listeners standing for other hosts apply any of the
// service's rules.
TEST_F(FakeServiceRulesTest, ConnectivityPageAndOtherHostsKeepNoRules) {
    WireRequest page;
    page.method = "GET";
    page.url = Http("/");
    // The page is served over both HTTP and HTTPS.
    Check(page, {{"plain http", nullptr, 200, ""}, {"https", [&](WireRequest& r) { r.url = Https("/"); }, 200, ""}});

    // The further listeners stand for other hosts: the service's rules are not theirs.
    fake->Script("POST", "/upqv/getjobs", servicetest::Status(200));
    WireRequest elsewhere;
    // Same path as the protobuf route, but sent without a cookie or a content type to another
    // origin; with the scripted 200 it must be served.
    elsewhere.url = fake->OtherOriginUrl("/upqv/getjobs");
    Check(elsewhere, {{"no cookie, no type", nullptr, 200, ""}});
    // None of the requests in this test may be refused at all.
    EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
}

TEST_F(FakeServiceRulesTest, ARefusedRequestLeavesTheRoutesScriptForTheNextOne) {
    // A scripted 503 for getjobs, which a refused request must leave in place.
    fakeservice::ScriptedReply busy = servicetest::Status(503);
    fake->Script("POST", "/upqv/getjobs", busy);
    WireRequest request;
    request.url = Https("/upqv/getjobs");
    request.Set("Content-Type", kProtobuf);
    // Without a cookie the request is refused with 401 before the script is used.
    EXPECT_EQ(Send(request), 401);
    request.Set("Cookie", kCookie);
    // With the SID, the request reaches the route and gets the script that is still waiting.
    EXPECT_EQ(Send(request), 503);
    // Only the first request is a refusal; the 503 is the route's own answer.
    ASSERT_EQ(fake->Refusals().size(), 1u);
    EXPECT_EQ(fake->Refusals()[0].LogLine(), "POST /upqv/getjobs (https) refused 401: no SID cookie");
}

// JsonMembersInKeyOrder accepts only text that parses whole and has, at every level, strictly
// increasing member names in byte order; anything else sets `problem`.
TEST(JsonMemberOrder, TellsOrderedFromUnorderedText) {
    struct {
        const char* text;
        bool ordered;
    } const cases[] = {
        {"{}", true},
        {"{\"a\":1,\"b\":[{\"x\":true,\"y\":null}],\"c\":\"}\"}", true},
        {"{\"a\":1,\"b\":[{\"y\":true,\"x\":null}]}", false},
        {"{\"B\":1,\"a\":2}", true},  // byte order: capitals first
        {"{\"a\":1,\"a\":2}", false},
        {"{\"a\\u0062\":1,\"ab\":2}", false},  // the same name, escaped
        {"{\"a\":1", false},
        {"{\"a\":1} x", false},
    };
    for (const auto& c : cases) {
        std::string problem;
        // `problem` starts empty for every case, so a non-empty one comes only from this call.
        EXPECT_EQ(fakeservice::JsonMembersInKeyOrder(c.text, problem), c.ordered) << c.text << " " << problem;
        // A refusal always comes with a problem text, and an accepted text leaves it empty.
        EXPECT_EQ(problem.empty(), c.ordered) << c.text;
    }
}

}  // namespace
