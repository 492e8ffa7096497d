// The whole engine over the fake service: signed in with the account session, started through the
// peer entry points, scanning a folder of files made at test time and uploading them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "../base/LoopTestSupport.h"
#include "../library/Id3TagBuilder.h"
#include "../library/ScanHash.h"
#include "../library/ScopedTmpfs.h"
#include "../service/ServiceTestSupport.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "OnlineLibrary.h"
#include "RequestRules.h"
#include "ScopedEnvironment.h"
#include "ServerProcessorTestSupport.h"
#include "SignedInEngineTest.h"
#include "TestBinaryChild.h"
#include "TranscoderTestSupport.h"
#include "config/ConfigXmlReader.h"
#include "config/ConfigXmlWriter.h"
#include "engine/AppProcessor.h"
#include "engine/Peer.h"
#include "library/database/SongHashListing.h"
#include "library/tags/MediaFileParser.h"
#include "service/AccountSession.h"
#include "upload.pb.h"

using namespace wireless_mobiro_brisko;

namespace {

using enginetest::WaitUntil;

// Set in the killed run's process: what it starts with (see CutOffMidUploadAndStartAgain).
const char kKilledRunVariable[] = "TUNEPOST_KILLED_RUN";

class EndToEndTest : public enginetest::SignedInEngineTest {
protected:
    void SetUp() override {
        // In the killed run nothing of the parent's set-up is made: the kill would leave it behind.
        if (const char* spec = std::getenv(kKilledRunVariable)) {
            RunKilledRun(spec);
        }
        SignedInEngineTest::SetUp();
        mp3 = transcodertest::MakeFixture(music, transcodertest::Source::Mp3MonoTagged, 6);
        flac = transcodertest::MakeFixture(music, transcodertest::Source::Flac16, 6);
        mp3Hash = ScanHash(mp3, MediaFileParser::ParseMp3);
        flacHash = ScanHash(flac, MediaFileParser::ParseFLAC);
    }
    ServerProcessor::Options ServerOptions() override {
        ServerProcessor::Options options = SignedInEngineTest::ServerOptions();
        options.queueBound = uploadRequestsBound;
        if (noStatusCheck) {
            // Far beyond the test: what goes to the service is the start's doing.
            options.firstStatusMs = 600000;
            options.statusIntervalMs = 600000;
        }
        return options;
    }

    // Two songs, one music upload thread: the first song's audio hangs at the service (its first
    // PUT is cut off and held) while the second waits, handed to the upload behind it. Then the run
    // ends, by a stop or by SIGKILL (the run is then a child of this test process, which keeps the
    // fake service), and the next start, whose status checks are far off, sends both at once.
    void CutOffMidUploadAndStartAgain(bool kill) {
        // Two MP3s, so that whichever goes first resumes its session where the cut left it.
        std::filesystem::remove(flac.path);
        const std::string second = ScanHash(transcodertest::MakeFixture(music, transcodertest::Source::Mp3Stereo, 4),
                                            MediaFileParser::ParseMp3);
        ASSERT_NE(second, mp3Hash);
        noStatusCheck = true;
        config.config._configXml.ServerConfig.MusicUploadThreads = 1;
        fakeservice::ScriptedReply held;
        held.stall = true;
        held.dropAfterRequestBytes = 1000;
        fake->Script("PUT", "/uploadqv/pelta/put/s1", held);
        pid_t child = -1;
        if (kill) {
            child = StartKilledRun();
            ASSERT_GE(child, 0);
        } else {
            ASSERT_EQ(0, PeerStart());
        }
        ASSERT_TRUE(fake->WaitForStalled(1));
        if (kill) {
            // The session is resumed once it is in the file: its write shares a commit with the
            // others of about a second, which a kill before it loses (the song then goes in a new one).
            ASSERT_TRUE(WaitUntil([&] {
                return librarytest::DbReader(DatabaseFile())
                           .Value("select count(*) from FILESTOUPLOAD where coalesce(SessionUrl, '') <> ''") > 0;
            }));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            ShutdownWithinWatchdog("an upload under way");
        }
        fake->ReleaseStalls();
        ASSERT_TRUE(Sessions(mp3Hash).empty() && Sessions(second).empty()) << AllSessions();
        ASSERT_EQ(1u, fake->RequestCount("/uploadqv/pelta")) << "the second song waited behind the first";

        const auto starting = std::chrono::steady_clock::now();
        ASSERT_EQ(0, PeerStart());
        ASSERT_TRUE(WaitUntil([&] {
            return !Sessions(mp3Hash).empty() && !Sessions(second).empty() && MusicUploadsIdle();
        })) << AllSessions();
        const auto took = std::chrono::steady_clock::now() - starting;
        // A bound, not a timing: the first status check is ten minutes away.
        EXPECT_LT(took, std::chrono::seconds(30))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        PeerShutdown();
        EXPECT_EQ("2", Status(mp3Hash));
        EXPECT_EQ("2", Status(second));
        // Each song once; the one cut off went on in its own session.
        EXPECT_EQ(1u, Sessions(mp3Hash).size()) << AllSessions();
        EXPECT_EQ(1u, Sessions(second).size()) << AllSessions();
        EXPECT_EQ(2u, fake->RequestCount("/uploadqv/pelta")) << fake->RequestLogText();
        EXPECT_FALSE(fake->Requests("/uploadqv/pelta/control/s1").empty()) << fake->RequestLogText();
    }

    // Starts the killed run: this test binary again, running this same test, whose set-up starts
    // the engine as this one would (the configuration, the account's session, the data folder and
    // the shared music folders) and then waits for the parent's SIGKILL. It is a new program rather than
    // a fork, so that its threads are its own (a fork of this threaded process must not start
    // threads). Its pid, or -1.
    pid_t StartKilledRun() {
        const std::string configFile = folder / "killed-run.xml";
        std::ofstream(configFile) << ConfigXmlWriter::Write(config.config._configXml);
        ZynUtf8String sid;
        ZynUtf8String auth;
        ZynUtf8String accessToken;
        ZynUtf8String refreshToken;
        config.config.GetCurrentSID(sid);
        config.config.GetCurrentAUTH(auth);
        config.config.GetCurrentAccessToken(accessToken);
        config.config.GetCurrentRefreshToken(refreshToken);
        std::vector<ZynFilePath> roots;
        config.config.GetSharedMusicFolders(roots);
        std::string joinedRoots;
        for (const ZynFilePath& root : roots) {
            joinedRoots += (joinedRoots.empty() ? "" : "\t") + ZynUtf8String(root).str();
        }
        std::string spec;
        for (const std::string& part : {configFile, folder.Path(), joinedRoots, std::to_string(uploadRequestsBound),
                                        sid.str(), auth.str(), accessToken.str(), refreshToken.str()}) {
            spec += part + "\n";
        }
        // Its own scratch folders go inside this test's, which goes when this test ends.
        const std::string childTemporary = folder / "killed-run-tmp";
        std::error_code error;
        if (!std::filesystem::create_directory(childTemporary, error)) {
            ADD_FAILURE() << childTemporary << ": " << error.message();
            return -1;
        }
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return testsupport::TestBinaryChild{
            std::string(test->test_suite_name()) + "." + test->name(), kKilledRunVariable, spec, childTemporary, {}}
            .Start();
    }
    // Ends a killed run that a failed step left running.
    struct KilledRunGuard {
        pid_t child = -1;
        ~KilledRunGuard() {
            if (child > 0) {
                ::kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
    };

    // The killed run's process: the engine started as the parent's would be, until the parent's
    // SIGKILL. Its exit codes tell the parent which step failed.
    [[noreturn]] void RunKilledRun(const std::string& spec) {
        const std::vector<std::string> parts = testsupport::TestBinaryChild::Parts(spec, '\n');
        if (parts.size() != 8) {
            _exit(7);
        }
        std::ifstream configFile(parts[0]);
        std::stringstream document;
        document << configFile.rdbuf();
        if (!ConfigXmlReader::Read(document.str(), config.config._configXml)) {
            _exit(8);
        }
        config.config._machineIdentifier = ZynUtf8String("machine-7");
        config.config._databaseFolder = librarytest::PathOf(parts[1]);
        config.config.SetUsername(ZynUtf8String(kAccount));
        config.config.SetAccountSettings(ZynUtf8String(kPassword));
        config.config.SetMusicFilesSharing(0);
        std::vector<ZynFilePath> roots;
        for (const std::string& root : testsupport::TestBinaryChild::Parts(parts[2], '\t')) {
            roots.emplace_back(ZynUtf8String(root));
        }
        config.config.SetSharedMusicFolders(roots);
        config.config.SetDefaultClientLimits();
        config.config.SetCurrentSID(ZynUtf8String(parts[4]));
        config.config.SetCurrentAUTH(ZynUtf8String(parts[5]));
        config.config.SetCurrentAccessToken(ZynUtf8String(parts[6]));
        config.config.SetCurrentRefreshToken(ZynUtf8String(parts[7]));
        uploadRequestsBound = std::stoi(parts[3]);
        noStatusCheck = true;
        AppProcessor::SetServerOptionsFactory([this] { return ServerOptions(); });
        if (PeerStart() != 0) {
            _exit(3);
        }
        for (;;) {
            pause();  // until the parent's SIGKILL
        }
    }

    static std::string ScanHash(const transcodertest::Fixture& fixture,
                                bool (*parse)(XFile&, const ZynFilePath&, XFileErrorReason&)) {
        XFile file;
        XFileErrorReason reason{};
        EXPECT_TRUE(parse(file, fixture.FilePath(), reason)) << fixture.path;
        return file.Music().md5hash;
    }
    // Read once the engine has stopped: the engine's connections must not meet a reader of another.
    std::string Status(const std::string& hash) {
        auto rows = librarytest::DbReader(DatabaseFile())
                        .Rows("select MusicUploadStatus from XFILES where md5hash = '" + hash + "'");
        return rows.empty() ? "none" : rows[0][0];
    }
    // The finalised upload sessions of a track, in the order they were made.
    std::vector<fakeservice::FakeUploadSession> Sessions(const std::string& hash) {
        std::vector<fakeservice::FakeUploadSession> found;
        auto lock = fake->library().Lock();
        for (int id = 1; id < fake->library().nextUploadSession; ++id) {
            auto session = fake->library().uploadSessions.find("s" + std::to_string(id));
            if (session != fake->library().uploadSessions.end() && session->second.finalized &&
                session->second.inlined["ClientId"] == Escaped(hash)) {
                found.push_back(session->second);
            }
        }
        return found;
    }
    // True once the service's session holds that many bytes of audio.
    bool SessionHolds(const std::string& id, size_t bytes) {
        auto lock = fake->library().Lock();
        const auto found = fake->library().uploadSessions.find(id);
        return found != fake->library().uploadSessions.end() && found->second.bytes.size() == bytes;
    }
    std::vector<UpdateUploadStateRequest_UploadState> States() {
        auto lock = fake->uploads().Lock();
        return fake->uploads().uploadStates;
    }

    std::string AllSessions() {
        std::string text = " mp3 " + mp3Hash + " flac " + flacHash;
        auto lock = fake->library().Lock();
        for (auto& [id, session] : fake->library().uploadSessions) {
            text += "\n" + id + " " + session.inlined["ClientId"] + " " + (session.finalized ? "final" : "open") + " " +
                    std::to_string(session.bytes.size());
        }
        return text;
    }
    // The paths the fake received, in order (for failure messages).
    std::string RequestLog() {
        std::string text;
        for (const auto& request : fake->Requests()) {
            text += "\n" + request.method + " " + request.path + (request.truncated ? " (cut)" : "");
        }
        return text;
    }
    // The current SID of the account at the fake.
    std::string CurrentSid() {
        auto lock = fake->library().Lock();
        return fake->library().account.sid;
    }
    // What the wire showed: no request broke a rule of the service, every one went over https, and
    // every one to the upload service carried the current SID.
    void ExpectEveryRequestSignedOverHttps() {
        EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
        const std::string sid = CurrentSid();
        ASSERT_FALSE(sid.empty());
        for (const auto& request : fake->Requests()) {
            EXPECT_EQ("https", request.listener) << request.LogLine();
            if (request.path.rfind("/upqv/", 0) == 0 || request.path.rfind("/uploadqv/", 0) == 0) {
                EXPECT_EQ(sid, fakeservice::SidOfCookie(request.Header("Cookie"))) << request.LogLine();
            }
        }
    }
    // The requests that named the track, in the order they reached the service: "metadata",
    // "sample" and "session".
    std::vector<std::string> WireSteps(const std::string& hash) {
        std::vector<std::string> steps;
        for (const auto& request : fake->Requests()) {
            if (request.path == "/upqv/metadata") {
                UploadMetadataRequest metadata;
                EXPECT_TRUE(metadata.ParseFromString(request.body));
                for (const Track& track : metadata.track()) {
                    if (track.client_id() == hash) {
                        steps.push_back("metadata");
                    }
                }
            } else if (request.path == "/upqv/sample") {
                UploadSampleRequest sample;
                EXPECT_TRUE(sample.ParseFromString(request.body));
                for (const TrackSample& entry : sample.track_sample()) {
                    if (entry.track().client_id() == hash) {
                        steps.push_back("sample");
                    }
                }
            } else if (request.path == "/uploadqv/pelta") {
                Json::Value root;
                std::istringstream body(request.body);
                EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), body, &root, nullptr));
                for (const Json::Value& field : root["createSessionRequest"]["fields"]) {
                    if (field["inlined"]["name"] == "ClientId" && field["inlined"]["content"] == Escaped(hash)) {
                        steps.push_back("session");
                    }
                }
            }
        }
        return steps;
    }
    size_t Stops() {
        auto states = States();
        return static_cast<size_t>(std::count(states.begin(), states.end(), UpdateUploadStateRequest::STOPPED));
    }
    // True while the core runs and its music upload has nothing queued or under way: every track
    // it took has been marked.
    bool MusicUploadsIdle() {
        auto* upload =
            dynamic_cast<ServerProcessorProtobufUpload*>(TheAppProcessor->GetServerProcessor()->GetMusicUpload());
        return upload != nullptr && upload->GetPendingCount() == 0;
    }
    // True once both tracks have arrived and the uploads have ended with STOPPED, nothing queued.
    bool BothUploadedAndStopped() {
        auto states = States();
        return !Sessions(mp3Hash).empty() && !Sessions(flacHash).empty() && !states.empty() &&
               states.back() == UpdateUploadStateRequest::STOPPED && MusicUploadsIdle();
    }
    // True once the uploads that began after `stopsBefore` STOPPED messages have ended with one.
    bool UploadsStoppedSince(size_t stopsBefore) {
        return Stops() > stopsBefore && States().back() == UpdateUploadStateRequest::STOPPED;
    }
    // Shuts the core down on another thread: a hang shows as a failure of the watchdog (60 s),
    // never as a slow pass.
    void ShutdownWithinWatchdog(const char* what) {
        auto returned = std::make_shared<std::atomic<bool>>(false);
        std::thread shutdown([returned] {
            PeerShutdown();
            *returned = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return returned->load(); })) << "PeerShutdown hangs on " << what;
        shutdown.join();
        EXPECT_EQ(nullptr, TheAppProcessor);
    }
    // The regular files below a folder, relative to it and sorted.
    static std::vector<std::string> FilesBelow(const std::string& folder) {
        std::vector<std::string> files;
        if (std::filesystem::exists(folder)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                if (entry.is_regular_file()) {
                    files.push_back(std::filesystem::relative(entry.path(), folder).string());
                }
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    // Downloads under way or left behind: their temporary files live in the database folder.
    std::vector<std::string> TemporaryDownloads() {
        std::vector<std::string> found;
        for (const std::string& file : FilesBelow(folder.Path())) {
            if (file.size() > 9 && file.compare(file.size() - 9, 9, ".download") == 0) {
                found.push_back(file);
            }
        }
        return found;
    }
    // The download folder, the fake's sample online library and the names its tracks get there.
    std::string SeedOnlineLibrary() {
        EXPECT_EQ(5, fakeservice::SeedSampleOnlineLibrary(*fake, onlineAudio.Path())) << "sox and lame make the audio";
        return music.Path() + "/Downloads";
    }
    const std::vector<std::string> kSampleLibraryFiles{
        "03 Quiet Room.mp3", "Ana Ruiz/Untitled Sketch.mp3", "The Lanterns/First Songs/01 Morning Light.mp3",
        "The Lanterns/First Songs/12 Second Wind.mp3", "Tom Vey/Coast/Harbour.mp3"};
    // Starts a download run as the download dialog does: both preferences on, then the signal.
    void StartDownloadRun() {
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        EmitSignal2(TheDownloadSignals.startDownload, false, false);
    }

    // An MP3 of the user's own in the music folder: a tone of its own pitch tagged with the title
    // (an ID3v2 tag only, in front of the audio).
    std::string MakeOriginal(const std::string& name, const std::string& title, int pitch) {
        const std::string wav = onlineAudio / (name + ".wav");
        const std::string mp3 = music / name;
        const std::string command = "sox -q -n -r 44100 -c 1 -b 16 '" + wav + "' synth 2 sine " +
                                    std::to_string(pitch) + " && lame --quiet -b 64 --id3v2-only --tt '" + title +
                                    "' '" + wav + "' '" + mp3 + "'";
        EXPECT_EQ(0, std::system((command + " >/dev/null 2>&1").c_str())) << command;
        return mp3;
    }
    static std::string Bytes(const std::string& path) {
        const std::vector<char> bytes = transcodertest::ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    // Gives the file a new title: its ID3v2 tag is replaced, the audio stays as it is.
    static void Retag(const std::string& path, const std::string& title) {
        const std::string bytes = Bytes(path);
        ASSERT_GT(bytes.size(), 10u);
        ASSERT_EQ("ID3", bytes.substr(0, 3));
        const size_t tagSize = 10 + ((static_cast<size_t>(bytes[6]) & 0x7F) << 21) +
                               ((static_cast<size_t>(bytes[7]) & 0x7F) << 14) +
                               ((static_cast<size_t>(bytes[8]) & 0x7F) << 7) + (static_cast<size_t>(bytes[9]) & 0x7F);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << mediatest::Id3TagBuilder(3).Text("TIT2", title).Build() << bytes.substr(tagSize);
    }
    // The tracks of every metadata request the service received, request by request:
    // (client id, title) pairs.
    std::vector<std::vector<std::pair<std::string, std::string>>> MetadataRequests() {
        std::vector<std::vector<std::pair<std::string, std::string>>> requests;
        for (const auto& request : fake->Requests("/upqv/metadata")) {
            UploadMetadataRequest parsed;
            EXPECT_TRUE(parsed.ParseFromString(request.body));
            std::vector<std::pair<std::string, std::string>> tracks;
            for (const Track& track : parsed.track()) {
                tracks.emplace_back(track.client_id(), track.title());
            }
            std::sort(tracks.begin(), tracks.end());
            requests.push_back(tracks);
        }
        return requests;
    }
    // The scan failures that the failure report lists, as (path, reason) pairs, asked of the core
    // as the troubleshooting tool asks.
    std::vector<std::pair<std::string, int>> ReportedScanFailures() {
        auto* report = StatusSignals::FailureReportParameters::Create();
        report->reportPath = ZynFilePath(ZynUtf8String(onlineAudio / "FailureReport.txt"));
        report->errorReasonLabels[XFILE_ERROR_DOWNLOADED_FILE] = ZynUtf8String("Downloaded");
        report->errorReasonLabels[XFILE_ERROR_FOLDER_UNAVAILABLE] = ZynUtf8String("Folder not available");
        StatusSignals::FailureReportParameters::AddReference(report);
        EmitSignal1(TheStatusSignals.failureReportRequest, report);
        std::vector<std::pair<std::string, int>> failures;
        EXPECT_TRUE(report->answered.timedDecrement(15000));
        for (const auto& entry : report->scanFailures) {
            failures.emplace_back(entry.path.str(), entry.code);
        }
        StatusSignals::FailureReportParameters::Release(report);
        return failures;
    }

    // Waits until the metadata replies have had their effect: no metadata request is under way,
    // the hub's loop has served the signals of the revisions they marked, and the revision upload
    // has handed those revisions' files to the music upload.
    bool MetadataSettled() {
        ServerProcessor* hub = TheAppProcessor->GetServerProcessor();
        auto* requests = dynamic_cast<ServerProcessorProtobufUpload*>(hub->GetUploadRequests());
        if (requests == nullptr || !WaitUntil([&] { return requests->GetPendingCount() == 0; })) {
            return false;
        }
        auto served = std::make_shared<std::atomic<bool>>(false);
        hub->QueueCallable(new looptest::FunctionCallable([served] { *served = true; }));
        return WaitUntil([&] { return served->load() && hub->GetRevisionUpload()->GetUnfinishedTaskCount() == 0; });
    }
    // The PUTs of audio the service received, by session ("s1", ...), in order.
    std::vector<std::string> PutSessions() {
        std::vector<std::string> sessions;
        const std::string prefix = "/uploadqv/pelta/put/";
        for (const auto& request : fake->Requests()) {
            if (request.method == "PUT" && request.path.rfind(prefix, 0) == 0) {
                sessions.push_back(request.path.substr(prefix.size()));
            }
        }
        return sessions;
    }
    // (stored name, upload status, server id) of every row of the audio, by name; read with the
    // engine stopped.
    std::vector<std::vector<std::string>> CopyRows(const std::string& hash) {
        return librarytest::DbReader(DatabaseFile())
            .Rows("select FileHandle, MusicUploadStatus, ServerId from XFILES where md5hash = '" + hash +
                  "' order by FileHandle");
    }
    // Runs statements on the library with a connection of its own, while no engine runs.
    void ExecOnStoppedLibrary(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(DatabaseFile().c_str(), &db));
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error))
            << sql << ": " << (error != nullptr ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    std::string ServerIdAtService(const std::string& hash) {
        auto lock = fake->uploads().Lock();
        return ServerIdAtServiceLocked(hash);
    }
    // The same, for a caller that holds the lock of the fake's uploads.
    std::string ServerIdAtServiceLocked(const std::string& hash) {
        const auto found = fake->uploads().tracks.find(hash);
        return found != fake->uploads().tracks.end() ? found->second : std::string();
    }
    // The WARN and ERROR lines, or only those of the library database.
    static std::string Warnings(const testsupport::LogCapture& log, bool databaseOnly = false) {
        std::string text;
        for (const testsupport::LogLine& line : log.Lines()) {
            if (line.level >= TRACE_WARNING && (!databaseOnly || line.className.find("FileDatabase") == 0)) {
                text += line.message + "\n";
            }
        }
        return text;
    }

    int uploadRequestsBound = 4096;
    bool noStatusCheck = false;
    enginetest::RecordingCallback callback;  // registered by the tests that count notifications
    testsupport::ScratchFolder onlineAudio;
    transcodertest::Fixture mp3;
    transcodertest::Fixture flac;
    std::string mp3Hash;
    std::string flacHash;
};

TEST_F(EndToEndTest, UploadRoad) {
    {
        auto lock = fake->uploads().Lock();
        fakeservice::TrackAnswer challenge;
        challenge.challengeStartMillis = 1000;
        challenge.challengeMillis = 3000;
        fake->uploads().answers[flacHash] = challenge;
        fakeservice::TrackAnswer wanted;
        wanted.code = TrackSampleResponse::UPLOAD_REQUESTED;
        fake->uploads().sampleAnswers[flacHash] = wanted;
    }
    ASSERT_EQ(0, PeerStart());
    // Both arrive, and the uploads end with STOPPED.
    ASSERT_TRUE(WaitUntil([&] { return BothUploadedAndStopped(); })) << AllSessions();
    EXPECT_EQ(UpdateUploadStateRequest::START, States().front());

    // The sample of the challenged track was judged and asked for the upload.
    {
        auto lock = fake->uploads().Lock();
        ASSERT_EQ(1u, fake->uploads().samples.size()) << RequestLog();
        EXPECT_EQ(flacHash, fake->uploads().samples[0].hash);
        EXPECT_TRUE(fake->uploads().samples[0].sampleValid);
        EXPECT_EQ(TrackSampleResponse::UPLOAD_REQUESTED, fake->uploads().samples[0].answered);
    }
    // The MP3 arrives as it is, the FLAC as an MP3 transcoding.
    auto mp3Sessions = Sessions(mp3Hash);
    const std::vector<char> mp3Bytes = transcodertest::ReadFile(mp3.path);
    EXPECT_EQ(std::string(mp3Bytes.begin(), mp3Bytes.end()), mp3Sessions[0].bytes);
    EXPECT_EQ("false", mp3Sessions[0].inlined["TrackDoNotRematch"]);
    auto flacSessions = Sessions(flacHash);
    EXPECT_EQ("audio/mpeg", flacSessions[0].contentType);
    const std::string& transcoded = flacSessions[0].bytes;
    transcodertest::Mp3Check check = transcodertest::CheckMp3(std::vector<char>(transcoded.begin(), transcoded.end()));
    EXPECT_TRUE(check.decoded);
    EXPECT_NEAR(6.0, static_cast<double>(check.framesPerChannel) / static_cast<double>(check.rate), 0.5);

    // On the wire: each track's metadata went first, then the sample the challenge asked for, then
    // its upload session; every request over https with the current SID.
    EXPECT_EQ((std::vector<std::string>{"metadata", "session"}), WireSteps(mp3Hash)) << fake->RequestLogText();
    EXPECT_EQ((std::vector<std::string>{"metadata", "sample", "session"}), WireSteps(flacHash))
        << fake->RequestLogText();
    ExpectEveryRequestSignedOverHttps();

    // Both files are marked uploaded (read with the engine stopped); it starts again.
    PeerShutdown();
    EXPECT_EQ("2", Status(mp3Hash));
    EXPECT_EQ("2", Status(flacHash));
    ASSERT_EQ(0, PeerStart());

    // A job that forces the MP3 up again, once the job poll's day of dormancy is over.
    const size_t stopsBefore = Stops();
    {
        auto lock = fake->uploads().Lock();
        TracksToUpload job;
        job.set_client_id(mp3Hash);
        job.set_server_id(fake->uploads().tracks[mp3Hash]);
        job.set_status(TracksToUpload::FORCE_REUPLOAD);
        fake->uploads().jobs.push_back(job);
    }
    // A poll already under way may answer "nothing" once more and start another day: the clock
    // moves a day at every look.
    auto forced = [&] {
        for (auto& session : Sessions(mp3Hash)) {
            if (session.inlined["TrackDoNotRematch"] == "true") {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(forced());
    ASSERT_TRUE(WaitUntil([&] {
        timing->Advance(86400);
        return forced();
    }));
    {
        auto lock = fake->uploads().Lock();
        fake->uploads().jobs.clear();
    }
    ASSERT_TRUE(WaitUntil([&] { return UploadsStoppedSince(stopsBefore); }));
    ExpectEveryRequestSignedOverHttps();
}

// A healthy run's log says each thing once, in words, at its level: a file uploaded is one INFO
// line; the status check's timer, the start's steps and the scan's reading of each file are DEBUG.
TEST_F(EndToEndTest, AHealthyRunSaysEachThingOnceAtItsLevel) {
    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] { return BothUploadedAndStopped(); })) << AllSessions();
    // A status check has come meanwhile (it asks for the service's jobs).
    ASSERT_TRUE(WaitUntil([&] { return fake->RequestCount("/upqv/getjobs") >= 1; })) << log.Dump();
    PeerShutdown();
    for (const std::string& path : {mp3.path, flac.path}) {
        SCOPED_TRACE(path);
        size_t uploaded = 0;
        size_t read = 0;
        for (const testsupport::LogLine& line : log.Lines()) {
            if (line.level >= TRACE_INFO && line.message.find(path) != std::string::npos) {
                uploaded += line.message.find("uploaded") != std::string::npos ? 1 : 0;
                read += line.message.find("Parse") != std::string::npos ? 1 : 0;
            }
        }
        EXPECT_EQ(1u, uploaded) << log.Dump();
        EXPECT_EQ(0u, read) << log.Dump();
    }
    EXPECT_EQ(0u, log.CountContaining(TRACE_INFO, "Event fired")) << log.Dump();
    EXPECT_EQ(0u, log.Count(TRACE_INFO, "Done")) << log.Dump();
}

TEST_F(EndToEndTest, ShutdownEndsAStalledRequestAndTheNextStartCarriesOn) {
    fakeservice::ScriptedReply stalled;
    stalled.stall = true;
    fake->Script("POST", "/upqv/metadata", stalled);
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(fake->WaitForStalled(1));

    // The metadata request hangs at the service: the shutdown still ends (the transfer has its
    // processor as owner).
    ShutdownWithinWatchdog("a stalled request");
    EXPECT_EQ(1, fake->StalledCount()) << "the service never answered";
    fake->ReleaseStalls();

    // The revision was not marked: the next start sends it again and both files arrive and are
    // marked (read once the engine has stopped).
    const size_t stopsBefore = Stops();
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        return !Sessions(mp3Hash).empty() && !Sessions(flacHash).empty() && UploadsStoppedSince(stopsBefore) &&
               MusicUploadsIdle();
    })) << AllSessions();
    PeerShutdown();
    EXPECT_EQ("2", Status(mp3Hash));
    EXPECT_EQ("2", Status(flacHash));
}

TEST_F(EndToEndTest, DownloadRunFetchesTheOnlineLibraryAndTheNextScanLeavesItsFilesOut) {
    // The download folder lies inside the scanned music folder.
    const std::string downloadFolder = SeedOnlineLibrary();
    config.config.SetDownloadPath(ZynUtf8String(downloadFolder));
    ASSERT_EQ(0, PeerStart());

    StartDownloadRun();
    ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); }))
        << FilesBelow(downloadFolder).size() << " files, export requests " << fake->Requests("/music/exportids").size();
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_FALSE(fake->Requests("/music/exportids").empty());
    PeerShutdown();

    ASSERT_EQ(kSampleLibraryFiles, FilesBelow(downloadFolder));
    {
        auto lock = fake->library().Lock();
        const std::string& served = fake->library().downloadTracks["sample-4"];
        EXPECT_EQ(std::vector<char>(served.begin(), served.end()),
                  transcodertest::ReadFile(downloadFolder + "/Tom Vey/Coast/Harbour.mp3"));
    }
    EXPECT_TRUE(librarytest::DbReader(DatabaseFile()).Rows("select songId from FILESTODOWNLOAD").empty());
    ExpectEveryRequestSignedOverHttps();

    // The next start scans a new file and uploads it, but none of the downloaded ones: their
    // metadata never reaches the service.
    transcodertest::Fixture added = transcodertest::MakeFixture(music, transcodertest::Source::Mp3Stereo, 4);
    const std::string addedHash = ScanHash(added, MediaFileParser::ParseMp3);
    const size_t stopsBefore = Stops();
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        return !Sessions(addedHash).empty() && UploadsStoppedSince(stopsBefore) && MusicUploadsIdle();
    })) << AllSessions();
    PeerShutdown();
    EXPECT_EQ("2", Status(addedHash));
    auto lock = fake->uploads().Lock();
    for (const std::string& file : kSampleLibraryFiles) {
        const std::string hash = librarytest::ScanHash(downloadFolder + "/" + file);
        ASSERT_NE("(not read)", hash) << file;
        EXPECT_EQ(0u, fake->uploads().tracks.count(hash)) << file << " was offered for upload";
    }
}

// With a library that grows as the service's does, what the user uploaded comes back in a
// download run beside the library's own tracks, and the counts at sign-in follow the library.
TEST_F(EndToEndTest, UploadedTracksComeBackInTheDownloadRunAndTheCountsFollowTheLibrary) {
    testsupport::ScratchFolder downloads;
    SeedOnlineLibrary();
    {
        auto lock = fake->library().Lock();
        fake->library().libraryTakesUploads = true;
    }
    config.config.SetDownloadPath(ZynUtf8String(downloads.Path()));
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        return !Sessions(mp3Hash).empty() && !Sessions(flacHash).empty() && MusicUploadsIdle();
    })) << AllSessions();
    PeerShutdown();

    SignIn();
    EXPECT_EQ(config.config.GetTotalTrackCount(), 7);
    EXPECT_EQ(config.config.GetUserSongsInLocker(), 7);

    ASSERT_EQ(0, PeerStart());
    StartDownloadRun();
    ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); }))
        << FilesBelow(downloads.Path()).size() << " files";
    PeerShutdown();
    std::vector<std::string> expected = kSampleLibraryFiles;
    expected.push_back("An artist/A title.mp3");
    const std::vector<std::string> files = FilesBelow(downloads.Path());
    for (const std::string& file : expected) {
        EXPECT_EQ(std::count(files.begin(), files.end(), file), 1) << file;
    }
    // The FLAC came back as the MP3 it was uploaded as: seven tracks in all.
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(Bytes(downloads / "An artist/A title.mp3"), Bytes(mp3.path));
    // (The second sign-in changed the SID, so the earlier requests carry the one before.)
    EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
}

TEST_F(EndToEndTest, ServerAbortPausesBothRoadsAndNoUploadStarts) {
    {
        auto lock = fake->uploads().Lock();
        ClientPolicy abort;
        abort.set_abort(true);
        fake->uploads().nextPolicy = abort;
    }
    // The paused upload waits on the seam again and again: a short real pause keeps it from spinning.
    timing->onWait = [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    enginetest::CriticalErrorCounter critical;
    ASSERT_EQ(0, PeerStart());

    // The metadata reply carries the abort: the upload it asks for waits out the 60-s pause (or,
    // wrongly, starts).
    ASSERT_TRUE(WaitUntil([&] {
        auto waits = timing->Waits();
        auto lock = fake->library().Lock();
        return std::count(waits.begin(), waits.end(), 60) >= 3 || !fake->library().uploadSessions.empty();
    }));
    EXPECT_EQ(60, config.config.GetPauseUploadTimeout());
    EXPECT_EQ(60, config.config.GetPauseDownloadTimeout());
    PeerShutdown();
    EXPECT_EQ(1, critical.Count());
    EXPECT_TRUE(Sessions(mp3Hash).empty()) << AllSessions();
    EXPECT_TRUE(Sessions(flacHash).empty()) << AllSessions();
    auto lock = fake->library().Lock();
    EXPECT_TRUE(fake->library().uploadSessions.empty()) << "an upload started during the pause";
}

TEST_F(EndToEndTest, CancelMidDownloadClearsTheRunAndANewRunFetchesEverything) {
    // Downloads only: no music source to scan.
    config.config.SetMusicFilesSharing(1);
    const std::string downloadFolder = SeedOnlineLibrary();
    config.config.SetDownloadPath(ZynUtf8String(downloadFolder));
    // The first download sends a quarter of its body and then hangs.
    fakeservice::ScriptedReply held;
    held.body = std::string(256 * 1024, '\x55');
    held.contentType = "audio/mpeg";
    held.dropAfterResponseBytes = 64 * 1024;
    held.stall = true;
    fake->Script("GET", "/music/download", held);
    ASSERT_EQ(0, PeerStart());
    ServerProcessor* hub = TheAppProcessor->GetServerProcessor();

    StartDownloadRun();
    ASSERT_TRUE(fake->WaitForStalled(1));
    ASSERT_TRUE(WaitUntil([&] {
        const auto temporary = TemporaryDownloads();
        std::error_code error;
        return temporary.size() == 1 && std::filesystem::file_size(folder / temporary[0], error) > 0;
    })) << "part of the track reaches the temporary file";

    // The download panel's cancel reaches the hub as the signal; a callable queued behind it runs
    // once the slot has stopped the old download processors and started fresh ones.
    EmitSignal0(TheDownloadSignals.cancelDownload);
    auto handled = std::make_shared<std::atomic<bool>>(false);
    hub->QueueCallable(new looptest::FunctionCallable([handled] { *handled = true; }));
    ASSERT_TRUE(WaitUntil([&] { return handled->load(); })) << "the cancel hangs on the held download";
    EXPECT_FALSE(config.config.GetExportMusic());
    EXPECT_FALSE(config.config.GetDownloadMusic());
    EXPECT_TRUE(TemporaryDownloads().empty());
    EXPECT_TRUE(FilesBelow(downloadFolder).empty());
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTODOWNLOAD"));
    fake->ReleaseStalls();

    // A new run on the fresh processors fetches the whole online library.
    StartDownloadRun();
    ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); })) << FilesBelow(downloadFolder).size();
    PeerShutdown();
    EXPECT_EQ(kSampleLibraryFiles, FilesBelow(downloadFolder));
    EXPECT_TRUE(TemporaryDownloads().empty());
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile()).Value("select count(*) from FILESTODOWNLOAD"));
}

TEST_F(EndToEndTest, ShutdownDuringAnUploadEndsItAndTheNextStartResumesItsSession) {
    // One track to upload, in the first session, whose PUT hangs halfway through its body.
    std::filesystem::remove(flac.path);
    const std::vector<char> bytes = transcodertest::ReadFile(mp3.path);
    const std::string whole(bytes.begin(), bytes.end());
    const size_t half = whole.size() / 2;
    fakeservice::ScriptedReply held;
    held.stall = true;
    held.dropAfterRequestBytes = half;
    fake->Script("PUT", "/uploadqv/pelta/put/s1", held);
    // The threads now, and the one that runs the shutdown.
    callback.expectedAtStop = enginetest::ThreadCount() + 1;
    PeerSetCallback(&callback);
    std::optional<testsupport::LogCapture> log(std::in_place);
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(fake->WaitForStalled(1));

    ShutdownWithinWatchdog("an upload under way");
    // The log says what the stop did, and nothing that does not happen.
    EXPECT_EQ(1u, log->Count(TRACE_INFO,
                             "The upload of " + mp3.path + " stops with the program; the next start goes on with it"))
        << log->Dump();
    EXPECT_EQ(0u, log->CountContaining("goes on in")) << log->Dump();
    EXPECT_EQ(0u, log->CountContaining(TRACE_ERROR, "")) << log->Dump();
    log.reset();
    EXPECT_EQ(1, callback.stopped.load());
    EXPECT_EQ(callback.expectedAtStop, callback.threadsAtStop.load()) << "every engine thread ended before Stopped()";
    // The service keeps what arrived before the line broke; the track is not marked.
    fake->ReleaseStalls();
    ASSERT_TRUE(WaitUntil([&] { return SessionHolds("s1", half); })) << AllSessions();
    EXPECT_NE("2", Status(mp3Hash));

    // The next start asks the remembered session how far it got and sends the rest.
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] { return !Sessions(mp3Hash).empty() && MusicUploadsIdle(); })) << AllSessions();
    PeerShutdown();
    PeerSetCallback(nullptr);
    EXPECT_EQ(2, callback.stopped.load());
    EXPECT_EQ("2", Status(mp3Hash));
    const auto sessions = Sessions(mp3Hash);
    ASSERT_EQ(1u, sessions.size()) << AllSessions();
    EXPECT_EQ(whole, sessions[0].bytes);
    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta")) << "no second session";
    EXPECT_FALSE(fake->Requests("/uploadqv/pelta/control/s1").empty());
    const auto puts = fake->Requests("/uploadqv/pelta/put/s1");
    ASSERT_EQ(2u, puts.size());
    EXPECT_TRUE(puts[0].truncated);
    EXPECT_EQ(
        "bytes " + std::to_string(half) + "-" + std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size()),
        puts[1].Header("Content-Range"));
    EXPECT_EQ(whole.substr(half), puts[1].body);
}

TEST_F(EndToEndTest, SongsHandedToTheUploadOfAStoppedRunGoAtTheNextStart) { CutOffMidUploadAndStartAgain(false); }

TEST_F(EndToEndTest, SongsHandedToTheUploadOfAKilledRunGoAtTheNextStart) { CutOffMidUploadAndStartAgain(true); }

TEST_F(EndToEndTest, FullQueuesRefuseWithALogLineAndTheRefusedRevisionIsUploadedInTheSameRun) {
    // Three folders, so that the first scan makes three revisions, and a queue of upload requests
    // with room for one beside the one being sent.
    testsupport::ScratchFolder second;
    testsupport::ScratchFolder third;
    const std::string secondHash =
        ScanHash(transcodertest::MakeFixture(second, transcodertest::Source::Mp3Stereo, 4), MediaFileParser::ParseMp3);
    const std::string thirdHash =
        ScanHash(transcodertest::MakeFixture(third, transcodertest::Source::Mp3Stereo, 3), MediaFileParser::ParseMp3);
    config.config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(music.Path())),
                                         ZynFilePath(ZynUtf8String(second.Path())),
                                         ZynFilePath(ZynUtf8String(third.Path()))});
    uploadRequestsBound = 1;
    // The first metadata request and the first job poll hang at the service.
    fakeservice::ScriptedReply stalled;
    stalled.stall = true;
    fake->Script("POST", "/upqv/metadata", stalled);
    fake->Script("POST", "/upqv/getjobs", stalled);
    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());

    // The scan's three revisions meet the full queue, and the status checks' polls meet the jobs
    // queue of one while the first poll hangs.
    ASSERT_TRUE(WaitUntil([&] {
        return log.CountContaining("Upload request queue full: revision ") >= 1 &&
               log.Count(TRACE_INFO, "GetJobs queue full") >= 1;
    })) << log.CountContaining("Upload request queue full")
        << " " << log.Count("GetJobs queue full");
    ASSERT_TRUE(fake->WaitForStalled(2)) << "both requests are held at the service";

    // Once the service answers, a status check queues the refused revision again: every track is
    // uploaded without a new start.
    fake->ReleaseStalls();
    ASSERT_TRUE(WaitUntil([&] {
        return !Sessions(mp3Hash).empty() && !Sessions(flacHash).empty() && !Sessions(secondHash).empty() &&
               !Sessions(thirdHash).empty() && MusicUploadsIdle();
    })) << AllSessions();
    PeerShutdown();
    for (const std::string& hash : {mp3Hash, flacHash, secondHash, thirdHash}) {
        EXPECT_EQ("2", Status(hash)) << hash;
    }
}

// After "Download my library" into a folder inside the shared root, the user's own files stay the
// library's: a retagged, a renamed and a moved original are sent as themselves, and the downloaded
// copies are left out.
TEST_F(EndToEndTest, DownloadedCopiesLeaveTheUsersOwnChangesToTheLibrary) {
    std::filesystem::remove(mp3.path);
    std::filesystem::remove(flac.path);
    const std::string one = MakeOriginal("one.mp3", "One", 330);
    const std::string two = MakeOriginal("two.mp3", "Two", 440);
    const std::string three = MakeOriginal("three.mp3", "Three", 550);
    std::map<std::string, std::string> hashes;
    for (const std::string& path : {one, two, three}) {
        hashes[path] = librarytest::ScanHash(path);
        ASSERT_NE("(not read)", hashes[path]);
    }
    // The online library holds the three, as the service would after the upload.
    {
        auto lock = fake->library().Lock();
        int index = 0;
        for (const auto& [path, title] :
             std::vector<std::pair<std::string, std::string>>{{one, "One"}, {two, "Two"}, {three, "Three"}}) {
            fakeservice::FakeOnlineTrack track;
            track.info.set_id("own-" + std::to_string(++index));
            track.info.set_title(title);
            track.info.set_artist("Me");
            track.info.set_album("Mine");
            const std::string audio = Bytes(path);
            track.info.set_track_size(static_cast<int64_t>(audio.size()));
            fake->library().downloadTracks[track.info.id()] = audio;
            fake->library().onlineTracks.push_back(track);
        }
    }
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        return !Sessions(hashes[one]).empty() && !Sessions(hashes[two]).empty() && !Sessions(hashes[three]).empty() &&
               MusicUploadsIdle();
    })) << AllSessions();

    // Download the library into the shared folder.
    const std::string downloads = music.Path() + "/Downloads";
    config.config.SetDownloadPath(ZynUtf8String(downloads));
    StartDownloadRun();
    ASSERT_TRUE(WaitUntil([&] { return !config.config.GetDownloadMusic(); }));
    PeerShutdown();
    ASSERT_EQ((std::vector<std::string>{"Me/Mine/One.mp3", "Me/Mine/Three.mp3", "Me/Mine/Two.mp3"}),
              FilesBelow(downloads));
    for (const char* name : {"One", "Two", "Three"}) {
        const std::string copy = downloads + "/Me/Mine/" + name + ".mp3";
        EXPECT_EQ(1, librarytest::DbReader(DatabaseFile())
                         .Value("select count(*) from FILESALREADYDOWNLOADED where Description = '" +
                                std::filesystem::canonical(copy).string() + "'"))
            << copy;
    }

    // The user retags one original, renames another and moves the third into another folder.
    Retag(one, "One (live)");
    struct timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, one.c_str(), later, 0));
    ASSERT_EQ(hashes[one], librarytest::ScanHash(one)) << "a new tag, the same audio";
    const std::string renamed = music / "two (renamed).mp3";
    std::filesystem::rename(two, renamed);
    std::filesystem::create_directories(music / "Moved");
    const std::string moved = music / "Moved/three.mp3";
    std::filesystem::rename(three, moved);

    const size_t requestsBefore = fake->Requests("/upqv/metadata").size();
    const size_t sessionsBefore = fake->RequestCount("/uploadqv/pelta");
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        return fake->Requests("/upqv/metadata").size() > requestsBefore && MusicUploadsIdle();
    })) << "the changes were never sent";
    PeerShutdown();
    const auto requests = MetadataRequests();
    ASSERT_EQ(requestsBefore + 1, requests.size());
    std::vector<std::pair<std::string, std::string>> expected{
        {hashes[one], "One (live)"}, {hashes[two], "Two"}, {hashes[three], "Three"}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, requests.back());
    EXPECT_EQ(sessionsBefore, fake->RequestCount("/uploadqv/pelta")) << "nothing is uploaded again";

    librarytest::DbReader reader(DatabaseFile());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Moved/three.mp3"}, {"one.mp3"}, {"two (renamed).mp3"}}),
              reader.Rows("select FileHandle from XFILES where RevisionDeleted is null and IsFolder = 0 order by "
                          "FileHandle"));
    const std::string downloaded = std::to_string(XFILE_ERROR_DOWNLOADED_FILE);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{downloads + "/Me/Mine/One.mp3", downloaded},
                                                     {downloads + "/Me/Mine/Three.mp3", downloaded},
                                                     {downloads + "/Me/Mine/Two.mp3", downloaded}}),
              reader.Rows("select FilePath, ErrorReason from SCANFAILURES where FilePath like '%.mp3' order by "
                          "FilePath"));
}

// Two copies of one new song (the same audio under two names in a new folder) are one upload: one
// session and one PUT, after which both rows hold its server id and its state.
TEST_F(EndToEndTest, TwoCopiesOfANewSongAreUploadedOnce) {
    std::filesystem::remove(flac.path);
    std::filesystem::remove(mp3.path);
    const std::string album = music / "New album";
    std::filesystem::create_directories(album);
    const std::string wav = onlineAudio / "song.wav";
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + wav +
                                "' synth 4 sine 523 && lame --quiet -b 128 --tt 'A song' --ta 'An artist' --tl "
                                "'An album' '" +
                                wav + "' '" + album + "/song.mp3' >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    std::filesystem::copy_file(album + "/song.mp3", album + "/song (copy).mp3");
    const std::string hash = librarytest::ScanHash(album + "/song.mp3");
    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] { return !Sessions(hash).empty() && MusicUploadsIdle(); })) << AllSessions();
    ASSERT_TRUE(MetadataSettled());
    ASSERT_TRUE(WaitUntil([&] { return MusicUploadsIdle(); }));
    // (A shutdown may cut off a job poll under way, which is told at WARN.)
    const std::string warnings = Warnings(log);
    PeerShutdown();

    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta")) << AllSessions();
    EXPECT_EQ(std::vector<std::string>{"s1"}, PutSessions()) << fake->RequestLogText();
    EXPECT_EQ(Bytes(album + "/song.mp3"), Sessions(hash).at(0).bytes);
    const std::string serverId = ServerIdAtService(hash);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"New album/song (copy).mp3", "2", serverId},
                                                     {"New album/song.mp3", "2", serverId}}),
              CopyRows(hash));
    EXPECT_EQ("", warnings);
}

// A copy that appears while the song's upload is half done waits for that upload (its metadata is
// sent and answered, but no second session starts); one that appears once it is done takes the
// service's answer and is not uploaded either.
TEST_F(EndToEndTest, CopiesThatAppearOnceTheUploadHasBegunOrEndedAreNotUploadedAgain) {
    std::filesystem::remove(flac.path);
    const std::string whole = Bytes(mp3.path);
    const size_t half = whole.size() / 2;
    // The first run ends with the first PUT cut off halfway.
    fakeservice::ScriptedReply cut;
    cut.stall = true;
    cut.dropAfterRequestBytes = half;
    fake->Script("PUT", "/uploadqv/pelta/put/s1", cut);
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(fake->WaitForStalled(1));
    ShutdownWithinWatchdog("an upload under way");
    fake->ReleaseStalls();
    ASSERT_TRUE(WaitUntil([&] { return SessionHolds("s1", half); })) << AllSessions();

    // A copy appears in a new folder. At the next start the resumed PUT is held (and then cut off
    // again) until the copy's metadata has been answered and its files handed on.
    std::filesystem::create_directories(music / "Copies");
    std::filesystem::copy_file(mp3.path, music / "Copies/early copy.mp3");
    cut.dropAfterRequestBytes = (whole.size() - half) / 2;
    fake->Script("PUT", "/uploadqv/pelta/put/s1", cut);
    size_t metadataBefore = fake->RequestCount("/upqv/metadata");
    {
        testsupport::LogCapture log;
        ASSERT_EQ(0, PeerStart());
        ASSERT_TRUE(fake->WaitForStalled(1));
        ASSERT_TRUE(WaitUntil([&] { return fake->RequestCount("/upqv/metadata") > metadataBefore; }));
        ASSERT_TRUE(MetadataSettled());
        fake->ReleaseStalls();
        ASSERT_TRUE(WaitUntil([&] { return !Sessions(mp3Hash).empty() && MusicUploadsIdle(); })) << AllSessions();
        PeerShutdown();
        // (The PUTs cut off are told at WARN.)
        EXPECT_EQ("", Warnings(log, true));
    }
    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta")) << AllSessions();
    EXPECT_EQ((std::vector<std::string>{"s1", "s1", "s1"}), PutSessions()) << fake->RequestLogText();
    EXPECT_EQ(whole, Sessions(mp3Hash).at(0).bytes);
    const std::string serverId = ServerIdAtService(mp3Hash);
    EXPECT_EQ(
        (std::vector<std::vector<std::string>>{{"Copies/early copy.mp3", "2", serverId}, {"mono.mp3", "2", serverId}}),
        CopyRows(mp3Hash));

    // Another copy once the song is on the service: the service knows it, and every copy is
    // marked identified with its id.
    std::filesystem::copy_file(mp3.path, music / "Copies/late copy.mp3");
    metadataBefore = fake->RequestCount("/upqv/metadata");
    {
        testsupport::LogCapture log;
        ASSERT_EQ(0, PeerStart());
        ASSERT_TRUE(WaitUntil([&] { return fake->RequestCount("/upqv/metadata") > metadataBefore; }));
        ASSERT_TRUE(MetadataSettled());
        ASSERT_TRUE(WaitUntil([&] { return MusicUploadsIdle(); }));
        PeerShutdown();
        EXPECT_EQ("", Warnings(log, true));
    }
    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta")) << AllSessions();
    EXPECT_EQ(3u, PutSessions().size());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Copies/early copy.mp3", "1", serverId},
                                                     {"Copies/late copy.mp3", "1", serverId},
                                                     {"mono.mp3", "1", serverId}}),
              CopyRows(mp3Hash));
}

// Two copies of one song in two shared folders, so that each goes to the service in a revision of
// its own. The song's audio arrives while the second copy's metadata waits for its answer (held by
// the service), and the run is killed before that answer comes. After the next start every copy
// holds the service's id, the song was uploaded once, and a playlist's entries on both copies reach
// the service.
TEST_F(EndToEndTest, EveryCopyHoldsTheServiceIdAfterARunKilledWhileACopyWaitedForItsAnswer) {
    std::filesystem::remove(flac.path);
    testsupport::ScratchFolder other;
    std::filesystem::copy_file(mp3.path, other / "mono (copy).mp3");
    config.config.SetSharedMusicFolders(
        {ZynFilePath(ZynUtf8String(music.Path())), ZynFilePath(ZynUtf8String(other.Path()))});
    noStatusCheck = true;
    config.config._configXml.ServerConfig.MusicUploadThreads = 1;
    // The first copy's metadata is answered; the song's audio and the second copy's answer are held.
    fakeservice::ScriptedReply answered;
    answered.defaultReply = true;
    fakeservice::ScriptedReply held;
    held.stall = true;
    held.defaultReply = true;
    fake->Script("POST", "/upqv/metadata", answered);
    fake->Script("POST", "/upqv/metadata", held);
    fake->Script("PUT", "/uploadqv/pelta/put/s1", held);
    KilledRunGuard run{StartKilledRun()};
    ASSERT_GE(run.child, 0);
    ASSERT_TRUE(fake->WaitForStalled(2)) << fake->RequestLogText();
    ASSERT_EQ(2u, fake->RequestCount("/upqv/metadata")) << fake->RequestLogText();

    // The audio goes in and the upload ends (the run's rows are read from this process while it
    // goes on); the second copy's answer stays held until the run is killed.
    fake->ReleaseStalls("PUT", "/uploadqv/pelta/put/s1");
    const std::string marked =
        "select count(*) from XFILES where md5hash = '" + mp3Hash + "' and MusicUploadStatus = 2";
    ASSERT_TRUE(WaitUntil([&] { return librarytest::DbReader(DatabaseFile()).Value(marked) > 0; }))
        << fake->RequestLogText();
    EXPECT_EQ(1, fake->StalledCount()) << "the second copy's answer came before the kill";
    ::kill(run.child, SIGKILL);
    int status = 0;
    ASSERT_EQ(run.child, waitpid(run.child, &status, 0));
    run.child = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    fake->ReleaseStalls();
    ASSERT_EQ(1u, Sessions(mp3Hash).size()) << AllSessions();

    // As the kill left the library: both copies listed (the index may not hold them yet: the run had
    // more to send), the newer one's revision unanswered. A
    // playlist of the player's library then holds an entry on each copy, in revisions of their own
    // as the import stores them.
    long long last = 0;
    std::vector<std::vector<std::string>> ids;
    {
        librarytest::DbReader reader(DatabaseFile());
        ASSERT_EQ(2, reader.Value("select count(*) from XFILES as x where x.MD5Hash = '" + mp3Hash + "' and " +
                                  SongHashListing::IsListed("x.")));
        ASSERT_EQ(0, reader.Value("select Uploaded from REVISIONS where Revision = (select max(RevisionAdded) from "
                                  "XFILES where md5hash = '" +
                                  mp3Hash + "')"));
        last = reader.Value("select max(Revision) from REVISIONS");
        ids = reader.Rows("select Id from XFILES where md5hash = '" + mp3Hash + "' order by Id");
        ASSERT_EQ(2u, ids.size());
    }
    const std::string playlistRevision = std::to_string(last + 1);
    const std::string entriesRevision = std::to_string(last + 2);
    ExecOnStoppedLibrary("insert into REVISIONS values (" + playlistRevision + ", 0, 0, 1, 0, 0, 0, 0, 0);" +
                         "insert into REVISIONS values (" + entriesRevision + ", 0, 0, 0, 0, 2, 0, 0, 0);" +
                         "insert into LISTS values (1, 'Copies', 1, 257, " + playlistRevision + ", null, 'P1', null);" +
                         "insert into LISTITEMS values (1, 'P1', " + ids[0][0] + ", " + entriesRevision +
                         ", null, null, null);" + "insert into LISTITEMS values (2, 'P1', " + ids[1][0] + ", " +
                         entriesRevision + ", null, null, null);");

    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    // The revisions go one after another: the entries' is the last.
    ASSERT_TRUE(WaitUntil([&] {
        return log.Count(TRACE_INFO, "Playlist Items Uploaded for Revision " + entriesRevision) +
                       log.Count(TRACE_INFO, "No Additions for Revision " + entriesRevision) >
                   0 &&
               MusicUploadsIdle();
    })) << log.Dump();
    PeerShutdown();

    // Each copy holds the song's id, marked uploaded or known to the service.
    const std::string serverId = ServerIdAtService(mp3Hash);
    ASSERT_FALSE(serverId.empty());
    const auto rows = CopyRows(mp3Hash);
    ASSERT_EQ(2u, rows.size());
    for (const auto& row : rows) {
        EXPECT_EQ(serverId, row[2]) << row[0];
        EXPECT_TRUE(row[1] == std::to_string(XFILE_UPLOAD_UPLOADED) ||
                    row[1] == std::to_string(XFILE_UPLOAD_IDENTIFIED))
            << row[0] << " " << row[1];
    }
    EXPECT_EQ(1u, fake->RequestCount("/uploadqv/pelta")) << "the song is uploaded once";
    EXPECT_EQ(1u, Sessions(mp3Hash).size()) << AllSessions();
    ASSERT_NO_FATAL_FAILURE(enginetest::ExpectPlaylistHoldsEntries(*fake, "P1", {"1-P1", "2-P1"}));
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile())
                     .Value("select count(*) from LISTITEMS where coalesce(ServerEntryId, '') = ''"));
    // What the killed run listed is in the table of listed hashes since the start.
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile()).Value("select count(*) from PENDINGLISTINGS"));
    EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
}

// The player's library is the source, with a playlist of four songs. A song retagged in the player
// (its row replaced), then a song removed from the player and one removed from the playlist, leave
// the online playlist with one entry for each song it holds: the entries of the rows that went are
// deleted on the service, and none is there twice.
TEST_F(EndToEndTest, TheOnlinePlaylistFollowsSongsRetaggedAndRemovedInThePlayer) {
    std::filesystem::remove(mp3.path);
    std::filesystem::remove(flac.path);
    testsupport::ScratchFolder data;
    testsupport::ScopedEnvironment environment;
    environment.Set("XDG_DATA_HOME", data.Path());
    std::filesystem::create_directories(data / "rhythmbox");
    config.config.SetMusicFilesSharing(3);
    std::vector<std::string> songs;
    std::vector<std::string> hashes;
    for (const auto& [name, pitch] :
         std::vector<std::pair<std::string, int>>{{"one", 330}, {"two", 440}, {"three", 550}, {"four", 660}}) {
        songs.push_back(MakeOriginal(name + ".mp3", name, pitch));
        hashes.push_back(librarytest::ScanHash(songs.back()));
    }
    // The player's two files: its songs, and the playlist "Mix" of the songs given.
    auto writeLibrary = [&](const std::vector<int>& library, const std::vector<int>& mix) {
        std::ofstream(data / "rhythmbox/rhythmdb.xml", std::ios::trunc) << [&] {
            std::string text = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n";
            for (int song : library) {
                text +=
                    "  <entry type=\"song\"><title>t</title><location>file://" + songs[song] + "</location></entry>\n";
            }
            return text + "</rhythmdb>\n";
        }();
        std::ofstream(data / "rhythmbox/playlists.xml", std::ios::trunc) << [&] {
            std::string text =
                "<?xml version=\"1.0\"?>\n<rhythmdb-playlists>\n  <playlist name=\"Mix\" "
                "show-browser=\"true\" type=\"static\">";
            for (int song : mix) {
                text += "<location>file://" + songs[song] + "</location>";
            }
            return text + "</playlist>\n</rhythmdb-playlists>\n";
        }();
    };
    // The track ids of the service's entries of "Mix", and how many entries it made in all.
    auto online = [&] {
        auto lock = fake->uploads().Lock();
        return fake->uploads().OnlineEntryTracks("Mix");
    };
    auto deleted = [&] {
        auto lock = fake->uploads().Lock();
        return fake->uploads().deletedEntries.size();
    };
    auto tracksOf = [&](const std::vector<int>& picked) {
        std::vector<std::string> tracks;
        for (int song : picked) {
            tracks.push_back(ServerIdAtService(hashes[song]));
        }
        std::sort(tracks.begin(), tracks.end());
        return tracks;
    };
    auto unsent = [&] {
        return librarytest::DbReader(DatabaseFile()).Value("select count(*) from REVISIONS where Uploaded = 0");
    };

    writeLibrary({0, 1, 2, 3}, {0, 1, 2, 3});
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] { return online().size() == 4 && MusicUploadsIdle() && unsent() == 0; }))
        << fake->RequestLogText();
    PeerShutdown();
    ASSERT_EQ(tracksOf({0, 1, 2, 3}), online());

    // "two" gets a new title in the player: a new tag, the same audio, its row replaced. The new
    // row's entry is the playlist's last change.
    Retag(songs[1], "two (live)");
    struct timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, songs[1].c_str(), later, 0));
    std::map<std::string, std::string> entriesBefore;
    {
        auto lock = fake->uploads().Lock();
        entriesBefore = fake->uploads().entryTracks;
    }
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        auto lock = fake->uploads().Lock();
        for (const auto& [clientId, track] : fake->uploads().entryTracks) {
            if (track == ServerIdAtServiceLocked(hashes[1]) && entriesBefore.count(clientId) == 0) {
                return true;
            }
        }
        return false;
    })) << fake->RequestLogText();
    ASSERT_TRUE(WaitUntil([&] { return MusicUploadsIdle() && unsent() == 0; }));
    PeerShutdown();
    EXPECT_EQ(tracksOf({0, 1, 2, 3}), online()) << "one entry for each song of the playlist";
    EXPECT_EQ(0, unsent());

    // "four" leaves the player (and so the playlist), "one" leaves the playlist only.
    const size_t deletedBefore = deleted();
    writeLibrary({0, 1, 2}, {1, 2});
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] { return deleted() >= deletedBefore + 2 && MusicUploadsIdle() && unsent() == 0; }))
        << fake->RequestLogText();
    PeerShutdown();
    EXPECT_EQ(tracksOf({1, 2}), online());
    EXPECT_EQ(0, unsent());
    EXPECT_EQ(0, librarytest::DbReader(DatabaseFile())
                     .Value("select count(*) from LISTITEMS where RevisionDeleted is null and XFileId not in (select "
                            "Id from XFILES where RevisionDeleted is null)"))
        << "no live entry of a song that went";

    auto lock = fake->uploads().Lock();
    EXPECT_TRUE(fake->uploads().refusedEntries.empty());
    EXPECT_TRUE(fake->uploads().refusedDeletions.empty());
    EXPECT_TRUE(fake->Refusals().empty()) << fake->RequestLogText();
}

// A root folder that goes away (an unmounted disk) deletes nothing and is named in the failure
// report; once it is back nothing is uploaded again and a change in it is sent as usual.
TEST_F(EndToEndTest, RootThatGoesAwayKeepsItsTracks) {
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        return !Sessions(mp3Hash).empty() && !Sessions(flacHash).empty() && MusicUploadsIdle();
    })) << AllSessions();
    PeerShutdown();
    const long long revisions = librarytest::DbReader(DatabaseFile()).Value("select count(*) from REVISIONS");
    const size_t requestsBefore = fake->Requests("/upqv/metadata").size();

    const std::string away = music.Path() + ".away";
    std::filesystem::rename(music.Path(), away);
    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    std::vector<std::pair<std::string, int>> failures;
    ASSERT_TRUE(WaitUntil([&] {
        failures = ReportedScanFailures();
        return !failures.empty();
    }));
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{music.Path(), XFILE_ERROR_FOLDER_UNAVAILABLE}}), failures);
    PeerShutdown();
    EXPECT_EQ(1u, log.CountContaining("the folder <" + music.Path() + "> cannot be read")) << log.Dump();
    {
        librarytest::DbReader reader(DatabaseFile());
        EXPECT_EQ(revisions, reader.Value("select count(*) from REVISIONS")) << "no deletion";
        EXPECT_EQ(2,
                  reader.Value("select count(*) from XFILES where RevisionDeleted is null and MusicName is not null"));
    }

    // Back again, with one new file in it.
    std::filesystem::rename(away, music.Path());
    transcodertest::Fixture added = transcodertest::MakeFixture(music, transcodertest::Source::Mp3Stereo, 3);
    const std::string addedHash = ScanHash(added, MediaFileParser::ParseMp3);
    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] { return !Sessions(addedHash).empty() && MusicUploadsIdle(); })) << AllSessions();
    PeerShutdown();
    EXPECT_EQ(1u, Sessions(mp3Hash).size()) << "uploaded once only";
    EXPECT_EQ(1u, Sessions(flacHash).size()) << "uploaded once only";
    const auto requests = MetadataRequests();
    ASSERT_EQ(requestsBefore + 1, requests.size());
    EXPECT_EQ(1u, requests.back().size());
    EXPECT_EQ(addedHash, requests.back().front().first);
}

// The library database on a disk that fills up while the program is stopped: the next start
// leaves it as it was and waits for it; once the disk has room again the library is the one it
// was (same creation date, same server ids) and nothing is uploaded again. The disk is a small
// tmpfs where the test may mount one.
TEST_F(EndToEndTest, AFullDiskAtStartKeepsTheLibraryAndNothingIsUploadedAgain) {
    const std::string disk = folder / "disk";
    librarytest::ScopedTmpfs tmpfs(disk, "size=4m,mode=0700");
    if (!tmpfs.ok()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (errno " << errno << ")";
    }
    config.config._databaseFolder = ZynFilePath(ZynUtf8String(disk));
    const std::string file = disk + "/ServerDatabase.db";

    ASSERT_EQ(0, PeerStart());
    ASSERT_TRUE(WaitUntil([&] {
        return !Sessions(mp3Hash).empty() && !Sessions(flacHash).empty() && MusicUploadsIdle();
    })) << AllSessions();
    PeerShutdown();
    auto snapshot = [&] {
        librarytest::DbReader reader(file);
        return std::make_pair(reader.Value("select CreationDate from SCHEMA"),
                              reader.Rows("select Id, ServerId, MusicUploadStatus from XFILES order by Id"));
    };
    const auto before = snapshot();
    ASSERT_EQ(3u, before.second.size());  // the root folder and the two tracks
    const size_t sessions = fake->RequestCount("/uploadqv/pelta");
    const size_t metadata = fake->Requests("/upqv/metadata").size();
    // As the stopped program left it: no shared memory beside the file; then the disk fills up.
    unlink((file + "-shm").c_str());
    {
        const int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 0);
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    const std::string contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();

    librarytest::OpenRetryGate gate;
    AppProcessor::SetServerOptionsFactory([&] {
        ServerProcessor::Options options;
        options.timing = timing;
        options.firstStatusMs = 100;
        options.statusIntervalMs = 200;
        options.queueBound = uploadRequestsBound;
        options.fileServerParts = [&] {
            LocalFileDatabaseParts parts;
            parts.startBusyTimeoutMs = 0;
            parts.openTiming = gate.Timing();
            return parts;
        };
        return options;
    });
    testsupport::LogCapture log;
    ASSERT_EQ(0, PeerStart());
    EXPECT_NE(std::string::npos, config.config.GetLibraryOpenProblem().find("disk I/O error"))
        << config.config.GetLibraryOpenProblem();
    // Said as a full disk, though SQLite names an I/O error; the window is told so.
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "cannot be opened now: its version cannot be read: the disk is full "
                                      "(the folder <" +
                                          disk + "> has no room left; disk I/O error"))
        << log.Dump();
    EXPECT_EQ(StatusSignals::CHOICE_DISK_FULL, config.config.GetLibraryOpenCause());
    EXPECT_EQ(contents, [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }());

    // Room again: the library opens, is scanned, and nothing goes to the service again.
    ASSERT_EQ(0, unlink((disk + "/filler").c_str()));
    gate.Release();
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("Local file scan successful") > 0; })) << log.Dump();
    PeerShutdown();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "The library database can be opened again: it opened on attempt"));
    EXPECT_EQ(0u, log.CountContaining("need to be unlinked"));
    EXPECT_EQ(before, snapshot());
    EXPECT_EQ(sessions, fake->RequestCount("/uploadqv/pelta")) << "nothing is uploaded again";
    EXPECT_EQ(metadata, fake->Requests("/upqv/metadata").size());
}

}  // namespace
