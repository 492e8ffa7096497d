/*
 * Tests PeltaClient against the fake service: the JSON of a session request, how each reply maps
 * to an UploadState and a log level, and full, resumed, capped and cut-off PUT uploads. It also
 * checks cookie scoping and the thread id carried by upload signals. MemoryStream serves the audio
 * from memory and can hide its size or fail part way. Client builds a PeltaClient aimed at the
 * fake's session URL, and Session reads back what the fake stored. Each upload first calls
 * startUploadSession, or is built with remembered URLs and calls querySessionStatus, and then
 * calls doUpload with a stream.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <openssl/evp.h>

#include <thread>

#include "LogCapture.h"
#include "ServiceTestSupport.h"
#include "TroubledPeer.h"
#include "base/Trace.h"
#include "base/TransferThreadId.h"
#include "service/PeltaClient.h"
#include "service/ProtobufHttpClient.h"

using fakeservice::ScriptedReply;
using servicetest::AuthErrorCounter;
using servicetest::QueueLoop;
using servicetest::ServiceTest;
using servicetest::Status;

namespace {

// Bytes from memory; fails with -1 once failAt bytes were delivered, when set.
class MemoryStream : public PeltaClientInputStream {
public:
    // failAt -1 means the stream never fails, and sizeKnown false makes size() report -1.
    MemoryStream(std::string bytes, bool sizeKnown, int failAt = -1)
        : _bytes(std::move(bytes)), _sizeKnown(sizeKnown), _failAt(failAt) {}
    // Returns at most count bytes, and 0 at the end. Once failAt bytes are delivered it returns
    // -1; with 300000 bytes and failAt 100000, reads stop short at 100000 and the next one fails.
    int read(char* buffer, int count) override {
        if (_failAt >= 0 && _position >= _failAt) {
            return -1;
        }
        int limit = static_cast<int>(_bytes.size());
        // The limit is cut to failAt so that the read crossing it comes back short instead of
        // passing it.
        if (_failAt >= 0) {
            limit = std::min(limit, _failAt);
        }
        const int n = std::min(count, limit - _position);
        std::memcpy(buffer, _bytes.data() + _position, static_cast<size_t>(n));
        _position += n;
        return n;
    }
    // Moves the read position with no bounds check; the resume test seeks to 2048 so reading
    // starts where the server stopped.
    int seek(int position) override {
        _position = position;
        return position;
    }
    int size() override { return _sizeKnown ? static_cast<int>(_bytes.size()) : -1; }
    ZynFilePath filePath() override { return ZynFilePath(u"/music/song.flac"); }
    // Gives the real length even when size() hides it.
    int estimatedSize() override { return static_cast<int>(_bytes.size()); }

private:
    std::string _bytes;
    bool _sizeKnown;
    int _failAt;
    int _position = 0;
};

// The bytes differ from position to position, so a resume from a wrong offset changes the MD5. For
// example, i=1 gives 7919>>3 = 989, whose low byte 0xDD is stored.
std::string Audio(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7919u) >> 3);
    }
    return bytes;
}

// Returns the raw digest bytes, not hex; they are used only for equality checks.
std::string Md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

class PeltaClientTest : public ServiceTest {
protected:
    // The same SID goes into the config and the fake's account, so that the cookie the client
    // sends is accepted.
    void SetUp() override {
        ServiceTest::SetUp();
        config.SetCurrentSID(ZynUtf8String("sid-u"));
        auto lock = fake->library().Lock();
        fake->library().account.sid = "sid-u";
    }
    // Size 0 stands for an unknown size. Empty control and put URLs mean a new session, while
    // remembered ones resume it. The waiter does nothing, so back-offs between retries do not
    // sleep.
    std::unique_ptr<PeltaClient> Client(int64_t size, const std::string& control = "", const std::string& put = "") {
        auto client = std::make_unique<PeltaClient>(nullptr, "Song.flac", "/music/Song.flac", size, "audio/mpeg", 600,
                                                    control, put, fake->HttpsUrl("/uploadqv/pelta"));
        client->setWaiter([](int) {});
        return client;
    }
    // Copies the fake's session under its lock; at() throws when no session has that id.
    fakeservice::FakeUploadSession Session(const std::string& id) {
        auto lock = fake->library().Lock();
        return fake->library().uploadSessions.at(id);
    }
    ScriptedReply Json(const std::string& body, int status = 200) {
        ScriptedReply reply = Status(status);
        reply.body = body;
        reply.contentType = "application/json";
        return reply;
    }
};

TEST_F(PeltaClientTest, SessionRequestBytes) {
    // 5000000000 does not fit in 32 bits, which checks that the size is written in full.
    PeltaClient known(nullptr, "Ärger.mp3", "/music/Ärger.mp3", 5000000000LL, "audio/mpeg", 600, "", "", "");
    // A counter of 6 yields the placeholder title "quillow-uploader-title-7", so each build
    // advances the counter before using it.
    known.setTitleCounter(6);
    // With the text flag false, the bytes 01 02 FF are base64-encoded as "AQL/".
    const char art[] = {'\x01', '\x02', '\xff'};
    // The metadata is given as title, album but is expected after AlbumArt as album, title, in
    // name order.
    EXPECT_EQ(
        known.buildCreateSessionRequest(art, sizeof art, false, {{"title", "Grüße"}, {"album", "B"}}),
        "{\"clientId\":\"Quillow Uploader\",\"createSessionRequest\":{\"fields\":["
        "{\"inlined\":{\"content\":\"quillow-uploader-title-7\",\"contentType\":\"text/plain\",\"name\":\"title\"}},"
        "{\"external\":{\"contentType\":\"audio/mpeg\",\"filename\":\"Ärger.mp3\",\"name\":\"/music/Ärger.mp3\","
        "\"put\":{},\"size\":5000000000}},"
        "{\"inlined\":{\"content\":\"AQL/\",\"name\":\"AlbumArt\"}},"
        "{\"inlined\":{\"content\":\"B\",\"name\":\"album\"}},"
        "{\"inlined\":{\"content\":\"Grüße\",\"name\":\"title\"}}"
        "]},\"protocolVersion\":\"0.8\"}\n");

    // Unknown size: no "size"; album art as text up to its first NUL; the next session counts on.
    PeltaClient unknown(nullptr, "a.ogg", "/a.ogg", 0, "audio/mpeg", 600, "", "", "");
    unknown.setTitleCounter(41);
    // sizeof counts the embedded NUL and the terminator, so the build must cut the text at the
    // first NUL by itself.
    const char text[] = "https://art\0ignored";
    const std::string first = unknown.buildCreateSessionRequest(text, sizeof text, true, {});
    EXPECT_EQ(
        first,
        "{\"clientId\":\"Quillow Uploader\",\"createSessionRequest\":{\"fields\":["
        "{\"inlined\":{\"content\":\"quillow-uploader-title-42\",\"contentType\":\"text/plain\",\"name\":\"title\"}},"
        "{\"external\":{\"contentType\":\"audio/mpeg\",\"filename\":\"a.ogg\",\"name\":\"/a.ogg\",\"put\":{}}},"
        "{\"inlined\":{\"content\":\"https://art\",\"name\":\"AlbumArt\"}}"
        "]},\"protocolVersion\":\"0.8\"}\n");
    // The counter went from 41 to 42 in the first build, so the next build must use 43.
    EXPECT_NE(unknown.buildCreateSessionRequest(nullptr, 0, false, {}).find("quillow-uploader-title-43"),
              std::string::npos);
}

TEST_F(PeltaClientTest, ReplyTable) {
    // %CODE% and %WHY% are replaced per case by the reject lambda.
    const std::string rejected =
        R"({"errorMessage":{"reason":"REQUEST_REJECTED","upload_id":"u1","additionalInfo":{"uploader_service.VantorPeltaAdditionalInfo":)"
        R"({"completionInfo":{"customerSpecificInfo":{"ResponseCode":%CODE%}},"requestRejectedInfo":{"reasonDescription":"%WHY%"}}}}})";
    auto reject = [&](const std::string& code, const std::string& why) {
        std::string body = rejected;
        // 6 and 5 are the lengths of "%CODE%" and "%WHY%".
        body.replace(body.find("%CODE%"), 6, code);
        body.replace(body.find("%WHY%"), 5, why);
        return body;
    };
    auto status = [](const std::string& state, const std::string& transfers) {
        return R"({"sessionStatus":{"state":")" + state + R"(","externalFieldTransfers":)" + transfers + "}}";
    };
    // A single in-progress transfer with a put URL, the only transfer list that an OPEN session
    // accepts here.
    const std::string one =
        R"([{"status":"IN_PROGRESS","bytesTransferred":0,"putInfo":{"url":"https://127.0.0.1:1/p"}}])";
    struct Case {
        std::string body;
        int httpStatus;
        UploadState expected;
        // The highest level of the lines the answer gives (-1: not checked): the service's normal
        // answers (it holds the song already, it wants the details again, it is busy) are no ERROR.
        int level = -1;
    };
    // A ResponseCode of 200 means done, 204 asks for the metadata again, and 503 means busy. Code
    // 400 counts as busy only for the reasons abandoned and plenmark_failure, and fails otherwise.
    // An OPEN status needs exactly one transfer: none or two fail. A FINALIZED session or a queued
    // transfer is retried.
    const Case cases[] = {
        {reject("200", "x"), 200, UPLOAD_COMPLETED, TRACE_INFO},
        {reject("204", "x"), 200, UPLOAD_RESEND_METADATA, TRACE_INFO},
        {reject("503", "x"), 200, UPLOAD_SERVER_BUSY, TRACE_WARNING},
        {reject("400", "abandoned"), 200, UPLOAD_SERVER_BUSY, TRACE_WARNING},
        {reject("400", "plenmark_failure"), 200, UPLOAD_SERVER_BUSY, TRACE_WARNING},
        {reject("413", "upload_too_large"), 200, UPLOAD_TOO_LARGE, TRACE_ERROR},
        {reject("400", "bad_metadata"), 200, UPLOAD_FAILED, TRACE_ERROR},
        {R"({"errorMessage":{"reason":"SERVICE_DOWN"}})", 200, UPLOAD_RETRY, TRACE_WARNING},
        {"not json", 200, UPLOAD_FAILED},
        {status("OPEN", "[]"), 200, UPLOAD_FAILED},
        {status("OPEN", "[" + one.substr(1, one.size() - 2) + "," + one.substr(1, one.size() - 2) + "]"), 200,
         UPLOAD_FAILED},
        {status("FINALIZED", one), 200, UPLOAD_RETRY},
        {status("OPEN", R"([{"status":"QUEUED"}])"), 200, UPLOAD_RETRY},
        {status("OPEN", one), 200, UPLOAD_IN_PROGRESS},
        {"", 500, UPLOAD_SERVER_BUSY},
        {"", 502, UPLOAD_SERVER_BUSY},
        {"", 503, UPLOAD_SERVER_BUSY},
        {"", 401, UPLOAD_RETRY},
        {"", 429, UPLOAD_RETRY},
        {"", 400, UPLOAD_FAILED},
        {"", 404, UPLOAD_FAILED},
    };
    // Each case scripts the reply, then runs a fresh client under a fresh log capture, so the
    // levels checked belong to that call alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " " + std::to_string(c.httpStatus));
        fake->Script("POST", "/uploadqv/pelta", Json(c.body, c.httpStatus));
        testsupport::LogCapture log;
        EXPECT_EQ(Client(100)->startUploadSession(nullptr, 0, false, {}), c.expected);
        // Cases without a level, left at -1, skip the log checks.
        if (c.level >= 0) {
            int highest = -1;
            for (const testsupport::LogLine& line : log.Lines()) {
                highest = std::max(highest, line.level);
                // The answer itself, in the protocol's words, is for debugging only.
                if (line.message.find("errorMessage") != std::string::npos) {
                    EXPECT_EQ(TRACE_DEBUG, line.level) << line.message;
                }
            }
            EXPECT_EQ(c.level, highest) << log.Dump();
        }
    }

    // AUTH_REQUIRED is retried and must raise exactly one auth-error signal.
    AuthErrorCounter signals;
    fake->Script("POST", "/uploadqv/pelta", Json(R"({"errorMessage":{"reason":"AUTH_REQUIRED"}})"));
    EXPECT_EQ(Client(100)->startUploadSession(nullptr, 0, false, {}), UPLOAD_RETRY);
    EXPECT_EQ(signals.Count(), 1);
}

TEST_F(PeltaClientTest, UploadCompletesWithTheSessionsUrlsAndTheCookie) {
    const std::string audio = Audio(5000);
    auto client = Client(5000);
    ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {{"artist", "A"}}), UPLOAD_IN_PROGRESS);
    // The control and put URLs come from the session reply, keyed by the session id s1.
    EXPECT_EQ(client->sessionControlUrl(), fake->HttpsUrl("/uploadqv/pelta/control/s1"));
    EXPECT_EQ(client->uploadUrl(), fake->HttpsUrl("/uploadqv/pelta/put/s1"));
    ASSERT_EQ(client->doUpload(new MemoryStream(audio, true)), UPLOAD_COMPLETED);
    EXPECT_EQ(client->serverFileReference(), "file-s1");
    EXPECT_EQ(client->albumArtUrl(), "https://images.tunepost.invalid/art/s1");
    EXPECT_EQ(client->bytesTransferred(), 5000);
    const auto session = Session("s1");
    EXPECT_TRUE(session.finalized);
    EXPECT_EQ(session.bytes, audio);
    EXPECT_EQ(session.inlined.at("artist"), "A");
    EXPECT_EQ(session.declaredSize, 5000);
    // Every request, the PUT included, goes to the service origin here, so each must carry the SID
    // cookie and none may send Expect.
    for (const auto& request : fake->Requests()) {
        EXPECT_EQ(request.Header("Cookie"), "SID=sid-u domain=.127.0.0.1 path=/") << request.path;
        EXPECT_FALSE(request.HasHeader("Expect")) << request.path;
    }
    EXPECT_EQ(fake->Requests("/uploadqv/pelta/put/s1")[0].Header("Content-Type"), "audio/mpeg");
}

TEST_F(PeltaClientTest, CutOffPutResumesFromTheOffsetTheServerReports) {
    for (bool sizeKnown : {true, false}) {
        SCOPED_TRACE(sizeKnown ? "known size" : "chunked");
        fake->ClearRequests();
        const std::string audio = Audio(5000);
        auto first = Client(sizeKnown ? 5000 : 0);
        ASSERT_EQ(first->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
        // The session id is the last path segment of the upload URL.
        const std::string id = first->uploadUrl().substr(first->uploadUrl().rfind('/') + 1);
        ScriptedReply drop = Status(200);
        // The fake keeps the first 2048 body bytes and then drops the connection, so the server's
        // offset becomes 2048.
        drop.dropAfterRequestBytes = 2048;
        fake->Script("PUT", "/uploadqv/pelta/put/" + id, drop);
        EXPECT_EQ(first->doUpload(new MemoryStream(audio, sizeKnown)), UPLOAD_RETRY);
        EXPECT_FALSE(Session(id).finalized);

        // A later run with the remembered URLs.
        auto second = Client(sizeKnown ? 5000 : 0, first->sessionControlUrl(), first->uploadUrl());
        // Asks the server for its offset, which is where the resumed PUT must start.
        ASSERT_TRUE(second->querySessionStatus());
        ASSERT_EQ(second->bytesTransferred(), 2048);
        auto* stream = new MemoryStream(audio, sizeKnown);
        stream->seek(2048);
        ASSERT_EQ(second->doUpload(stream), UPLOAD_COMPLETED);

        const auto puts = fake->Requests("/uploadqv/pelta/put/" + id);
        ASSERT_EQ(puts.size(), 2u);
        EXPECT_EQ(puts[1].Header("Content-Range"), sizeKnown ? "bytes 2048-4999/5000" : "bytes 2048-*/*");
        EXPECT_EQ(puts[1].body.size(), 2952u);
        EXPECT_EQ(puts[1].Header("Transfer-Encoding").find("chunked") != std::string::npos, !sizeKnown);
        EXPECT_EQ(Md5(Session(id).bytes), Md5(audio));
        // Even the chunked run ends knowing the total of 5000.
        EXPECT_EQ(second->bytesTotal(), 5000);
    }
}

// Under a send cap libcurl holds a transfer back until its average is within the cap again: a body
// read in large pieces goes out in bursts with long silences between them, and at a low cap the
// low-speed check ends the transfer in such a silence (its speed is that of the last 5 s). At 64 KB/s
// a piece of 512 KB means 8 s of silence, beyond that window and the check's time, lowered here to
// 1 s; in use, with 120 s, the same happens from 4 KB/s (32 kbps) down. A capped body flows evenly
// and the upload completes in one PUT.
TEST_F(PeltaClientTest, CappedUploadKeepsItsBodyFlowing) {
    // Lowers the low-speed time to 1 s, so an 8 s silence would end the transfer well within the
    // test.
    CurlHttpClient::SetLowSpeedTimeSeconds(1);
    config._configXml.ServerConfig.MusicUploadThreads = 1;
    // 512 kbps over one thread is 512 * 128 = 65536 bytes a second.
    config.SetUserAllowedBandwidthKbps(512);
    ASSERT_EQ(ProtobufHttpClient::MaxSendBytesPerSecond(config.GetUploadBandwidthKbpsPerThread()), 65536);
    // 600 KB is more than one 512 KB piece, so a body sent in bursts would hit the silence.
    const std::string audio = Audio(600 * 1024);
    auto client = Client(static_cast<int64_t>(audio.size()));
    ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
    EXPECT_EQ(client->doUpload(new MemoryStream(audio, true)), UPLOAD_COMPLETED);
    // A single PUT means the body was never cut off and resumed.
    EXPECT_EQ(fake->RequestCount("/uploadqv/pelta/put/s1"), 1u);
    EXPECT_TRUE(Session("s1").finalized);
    EXPECT_EQ(Md5(Session("s1").bytes), Md5(audio));
}

// A connection cut in the TLS handshake of the PUT is a passing loss, like one cut mid-body: the
// upload is tried again later (and then completes), not failed for good.
TEST_F(PeltaClientTest, PutCutInTheTlsHandshakeIsTriedAgain) {
    const std::string audio = Audio(5000);
    auto first = Client(5000);
    ASSERT_EQ(first->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
    // The upload URL of a host of its own (the cookie is not sent to it), as the service may give.
    const std::string otherOrigin = fake->OtherOriginUrl("");
    // The port is the text after the last colon of the other origin.
    const int otherPort = std::stoi(otherOrigin.substr(otherOrigin.rfind(':') + 1));
    // Per the expectations below, the first connection is reset in its handshake and the second is
    // passed through to the fake.
    servicetest::TroubledPeer peer({servicetest::TroubledPeer::kReset, servicetest::TroubledPeer::kPassThrough},
                                   otherPort);
    const std::string put = peer.HttpsUrl("/uploadqv/pelta/put/s1");
    // A thread of its own: a new connection, so that the handshake runs.
    std::thread([&] {
        auto client = Client(5000, first->sessionControlUrl(), put);
        EXPECT_EQ(client->doUpload(new MemoryStream(audio, true)), UPLOAD_RETRY);
    }).join();
    // The reset connection never reached the fake.
    EXPECT_EQ(fake->RequestCount("/uploadqv/pelta/put/s1"), 0u);
    std::thread([&] {
        auto client = Client(5000, first->sessionControlUrl(), put);
        EXPECT_EQ(client->doUpload(new MemoryStream(audio, true)), UPLOAD_COMPLETED);
    }).join();
    // Exactly two connections, one for each thread's attempt.
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(Md5(Session("s1").bytes), Md5(audio));
}

TEST_F(PeltaClientTest, RememberedFinishedSessionCompletesWithoutAudio) {
    auto client = Client(10);
    ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
    ASSERT_EQ(client->doUpload(new MemoryStream(Audio(10), true)), UPLOAD_COMPLETED);
    fake->ClearRequests();
    auto later = Client(10, client->sessionControlUrl(), client->uploadUrl());
    EXPECT_TRUE(later->querySessionStatus());
    EXPECT_EQ(later->serverFileReference(), "file-s1");
    EXPECT_EQ(fake->Requests().size(), 1u);
    EXPECT_EQ(fake->Requests()[0].Header("Content-Range"), "bytes */*");
}

TEST_F(PeltaClientTest, PutFailures) {
    struct Case {
        int status;
        UploadState expected;
    };
    // 5xx means busy, 401 is retried, and 403 fails for good.
    for (const Case& c : {Case{500, UPLOAD_SERVER_BUSY}, Case{502, UPLOAD_SERVER_BUSY}, Case{503, UPLOAD_SERVER_BUSY},
                          Case{401, UPLOAD_RETRY}, Case{403, UPLOAD_FAILED}}) {
        SCOPED_TRACE(c.status);
        auto client = Client(100);
        ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
        // The path of the upload URL, from /uploadqv on, is the route the fake scripts.
        fake->Script("PUT", client->uploadUrl().substr(client->uploadUrl().find("/uploadqv")), Status(c.status));
        EXPECT_EQ(client->doUpload(new MemoryStream(Audio(100), true)), c.expected);
    }
}

TEST_F(PeltaClientTest, FailingStreamAbortsAndNothingIsFinalized) {
    auto client = Client(0);
    ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
    // An unreadable file is a lasting failure, not a retry, and the partial body must not be
    // finalized.
    EXPECT_EQ(client->doUpload(new MemoryStream(Audio(300000), false, 100000)), UPLOAD_FAILED);
    EXPECT_TRUE(client->streamFailed());
    EXPECT_FALSE(Session("s1").finalized);
}

TEST_F(PeltaClientTest, PauseOrNetworkChangeAbortsForALaterRetry) {
    auto client = Client(100);
    ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
    // A non-zero pause timeout makes doUpload give up for a later retry.
    config.SetPauseUploadTimeout(60);
    EXPECT_EQ(client->doUpload(new MemoryStream(Audio(100), true)), UPLOAD_RETRY);
    config.SetPauseUploadTimeout(0);
    // A network-reachable time 10 s ahead counts as a network change in progress.
    config.SetNetworkReachableTime(static_cast<int>(time(nullptr)) + 10);
    EXPECT_EQ(client->doUpload(new MemoryStream(Audio(100), true)), UPLOAD_RETRY);
    EXPECT_FALSE(Session("s1").finalized);
}

// Collects the thread ids of the upload signals.
class UploadSignals {
public:
    UploadSignals() {
        _connectors.Connect<Connector2<UploadSignals, unsigned long, unsigned int>>(TheStatusSignals.fileUploadProgress,
                                                                                    &UploadSignals::Progress);
        _connectors.Connect<Connector1<UploadSignals, unsigned long>>(TheStatusSignals.fileUploadFinished,
                                                                      &UploadSignals::Finished);
    }
    ~UploadSignals() { _connectors.DisconnectAll(); }
    void Progress(unsigned long id, unsigned int) { progressIds.push_back(id); }
    void Finished(unsigned long id) { finishedIds.push_back(id); }
    QueueLoop loop;
    std::vector<unsigned long> progressIds;
    std::vector<unsigned long> finishedIds;

private:
    // Declared after loop, so loop already exists when the group takes its address.
    ConnectorGroup<UploadSignals> _connectors{this, &loop};
};

TEST_F(PeltaClientTest, ProgressAndFinishCarryTheThreadsId) {
    UploadSignals signals;
    unsigned long id = 0;
    std::thread uploader([&] {
        // The id is taken inside the uploading thread, the one whose signals are expected.
        id = TransferThreadId();
        auto client = Client(20000);
        ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
        ASSERT_EQ(client->doUpload(new MemoryStream(Audio(20000), true)), UPLOAD_COMPLETED);
    });
    uploader.join();
    // Delivers the queued signals on this thread after the uploader has finished.
    signals.loop.RunAll();
    ASSERT_FALSE(signals.progressIds.empty());
    EXPECT_EQ(signals.finishedIds, std::vector<unsigned long>{id});
    for (unsigned long progress : signals.progressIds) {
        EXPECT_EQ(progress, id);
    }
    // Rules out a pass that would come from the signals carrying this thread's id.
    EXPECT_NE(id, TransferThreadId());
}

TEST_F(PeltaClientTest, ReturnedUrlsOutsideTheServiceGetNoCookie) {
    testsupport::LogCapture log;
    {
        auto lock = fake->library().Lock();
        // Session replies now point the control and put URLs at another origin.
        fake->library().uploadUrlOrigin = fake->OtherOriginUrl("");
    }
    auto client = Client(100);
    ASSERT_EQ(client->startUploadSession(nullptr, 0, false, {}), UPLOAD_IN_PROGRESS);
    ASSERT_EQ(client->doUpload(new MemoryStream(Audio(100), true)), UPLOAD_COMPLETED);
    auto later = Client(100, client->sessionControlUrl(), client->uploadUrl());
    EXPECT_TRUE(later->querySessionStatus());
    for (const auto& request : fake->Requests()) {
        // Only the session-creating POST goes to the service origin; the control and put requests
        // on the other origin get no cookie.
        EXPECT_EQ(request.HasHeader("Cookie"), request.path == "/uploadqv/pelta") << request.path;
    }
    // At least the PUT and the later status query each log the refusal.
    EXPECT_GE(log.CountContaining("Not sending the SID cookie to 127.0.0.1"), 2u);
}

}  // namespace
