// Shared pieces of the music-upload tests: a scratch library whose queued tracks point at files
// made at test time, the music-upload processor over it (one thread, the fake timing), a capture of
// the upload status signals, and a way to run the queued uploads on the processor's thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "TranscoderTestSupport.h"
#include "engine/EngineTasks.h"
#include "engine/ServerProcessorMusicUpload.h"
#include "engine/ServerProcessorUploadState.h"
#include "library/database/UploadInfo.h"

namespace enginetest {

// What the music upload emits on the status signals; RunAll delivers.
class UploadSignalCapture {
public:
    UploadSignalCapture() {
        _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileUploadStarted, &UploadSignalCapture::OnStarted);
        _connectors.Connect<Connector2>(TheStatusSignals.fileUploadSkipBytes, &UploadSignalCapture::OnSkip);
        _connectors.Connect<Connector1>(TheStatusSignals.resendMetadata, &UploadSignalCapture::OnResend);
    }
    ~UploadSignalCapture() {
        _connectors.DisconnectAll();
        loop.DeleteAll();
    }
    void RunAll() { loop.RunAll(); }

    void OnStarted(unsigned long, const StatusSignals::TrackDesc& track) { started.push_back(track); }
    void OnSkip(unsigned long, unsigned int bytes) { skipped.push_back(bytes); }
    void OnResend(unsigned int fileId) { resent.push_back(fileId); }

    signaltest::ManualLoop loop;
    std::vector<StatusSignals::TrackDesc> started;
    std::vector<unsigned int> skipped;
    std::vector<unsigned int> resent;

private:
    ConnectorGroup<UploadSignalCapture> _connectors{this, &loop};
};

class MusicUploadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto& server = config.config._configXml.ServerConfig;
        server.UploadExponentialRetryStartSeconds = 5;
        server.ExponentialRetryMaxSeconds = 7200;
        server.TickleIncrement = 30;
        server.TickleMaxInterval = 1800;
        config.config.SetTrackSizeLimitInMb(300);
        uploadState.SetTiming(timing);
        music = std::make_unique<ServerProcessorMusicUpload>(db.get(), &uploadState, 1, timing);
    }
    void TearDown() override {
        StopMusic();
        EngineTest::TearDown();
    }

    // A file of the given bytes in the scratch folder (sub-folders made as needed); its path.
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        std::string path = folder / name;
        std::string parent = path.substr(0, path.rfind('/'));
        EXPECT_EQ(0, std::system(("mkdir -p '" + parent + "'").c_str()));
        transcodertest::WriteFile(path, std::vector<char>(bytes.begin(), bytes.end()));
        return path;
    }
    static std::string ReadFile(const std::string& path) {
        const std::vector<char> bytes = transcodertest::ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    // A track of the given file that the service asked for (status 0, queued in revision 2, with a
    // server id); edit adjusts the record before it is stored. Its id.
    unsigned QueueTrack(const std::string& hash, const std::string& path, XFileType type = FILETYPE_MP3,
                        const std::function<void(XFile&)>& edit = {}) {
        auto record =
            librarytest::MusicRecord("Title " + hash, hash, static_cast<uint32_t>(ReadFile(path).size()), type);
        record->usage = XFILE_USAGE_NONE;
        record->Music().artist = "Artist";
        record->Music().album = "Album";
        record->Music().bitrate = 128;
        if (edit) {
            edit(*record);
        }
        const unsigned id = Insert(*record, 2, true, 0, path);
        db->UpdateServerId(hash.c_str(), ("srv-" + hash).c_str(), XFILE_TO_UPLOAD);
        db->AddToUpload(hash.c_str(), 2);
        return id;
    }
    // The queued tracks as the revision upload hands them over.
    std::vector<std::unique_ptr<MusicUploadRequest>> Requests() {
        std::vector<std::unique_ptr<UploadInfo>> uploads;
        db->GetMusicToUpload(uploads, 0);
        std::vector<std::unique_ptr<MusicUploadRequest>> requests;
        for (auto& upload : uploads) {
            requests.push_back(std::make_unique<MusicUploadRequest>(std::move(upload->xfile), upload->sessionUrl,
                                                                    upload->uploadUrl, 5, false));
        }
        std::sort(requests.begin(), requests.end(),
                  [](const auto& a, const auto& b) { return a->file->id < b->file->id; });
        return requests;
    }
    std::unique_ptr<MusicUploadRequest> RequestFor(const std::string& hash) {
        for (auto& request : Requests()) {
            if (request->file->Music().md5hash == hash) {
                return std::move(request);
            }
        }
        ADD_FAILURE() << "no queued track " << hash;
        return nullptr;
    }
    // Queues every queued track (in id order) and serves them on the processor's one thread until
    // none is pending.
    void RunUploads() {
        for (auto& request : Requests()) {
            ASSERT_TRUE(music->QueueTaskCounted(request.release(), false, false));
        }
        ASSERT_TRUE(music->Startup());
        started = true;
        WaitUntilIdle();
    }
    void WaitUntilIdle() {
        for (int spins = 0; music->GetPendingCount() > 0 && spins < 20000; ++spins) {
            usleep(1000);
        }
        EXPECT_EQ(0, music->GetPendingCount());
    }
    void StopMusic() {
        if (music && started) {
            music->Shutdown();
            music->WaitShutdownCompletion();
            started = false;
        }
    }

    std::string Status(const std::string& hash) {
        return librarytest::DbReader(DatabaseFile())
            .Rows("select MusicUploadStatus from XFILES where md5hash = '" + hash + "'")
            .at(0)
            .at(0);
    }
    // "<state>|<session URL>|<upload URL>" of the file's queue row, or "none".
    std::string QueueRow(unsigned id) {
        auto rows =
            librarytest::DbReader(DatabaseFile())
                .Rows("select Status, SessionUrl, UploadUrl from FILESTOUPLOAD where XFileId = " + std::to_string(id));
        return rows.empty() ? "none" : rows[0][0] + "|" + rows[0][1] + "|" + rows[0][2];
    }
    fakeservice::FakeUploadSession Session(const std::string& id) {
        auto lock = fake->library().Lock();
        auto found = fake->library().uploadSessions.find(id);
        return found == fake->library().uploadSessions.end() ? fakeservice::FakeUploadSession{} : found->second;
    }
    size_t SessionCount() {
        auto lock = fake->library().Lock();
        return fake->library().uploadSessions.size();
    }
    // A session the fake knows from an earlier run, with the bytes it received.
    void SeedSession(const std::string& id, const std::string& name, int64_t declaredSize, const std::string& bytes,
                     bool finalized) {
        fakeservice::FakeUploadSession session;
        session.id = id;
        session.localPath = name;
        session.filename = name;
        session.contentType = "audio/mpeg";
        session.declaredSize = declaredSize;
        session.bytes = bytes;
        session.finalized = finalized;
        session.serverFileReference = "file-" + id;
        session.albumArtUrl = "https://images.tunepost.invalid/art/" + id;
        auto lock = fake->library().Lock();
        fake->library().uploadSessions[id] = session;
    }
    static fakeservice::ScriptedReply HttpStatus(int status) {
        fakeservice::ScriptedReply reply;
        reply.status = status;
        return reply;
    }
    std::string ControlUrl(const std::string& id) { return fake->HttpsUrl("/uploadqv/pelta/control/" + id); }
    std::string PutUrl(const std::string& id) { return fake->HttpsUrl("/uploadqv/pelta/put/" + id); }

    ServerProcessorUploadState uploadState;
    std::unique_ptr<ServerProcessorMusicUpload> music;
    UploadSignalCapture capture;
    bool started = false;
};

}  // namespace enginetest
