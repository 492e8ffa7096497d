// Throughput of the music upload: one raw MP3 of about 200 MB, made at set-up, goes through the
// music-upload processor (one thread, the bandwidth caps raised out of the way) to the fake
// service's HTTPS upload endpoint over loopback, against `curl -T` of the same file to the same
// endpoint with the fake's CA. Both report MB/s (wall time) and the process's CPU time; curl's own
// CPU time is the counter child_cpu_s. The fake service runs in this process for both.
// BM_UploadClientBesideCurl puts the upload client itself beside curl in one benchmark and gives
// the ratios of wall time and CPU time.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "FakeService.h"
#include "base/Processor.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "config/XFile.h"
#include "engine/EngineTasks.h"
#include "engine/MusicFileInputStream.h"
#include "engine/ServerProcessorMusicUpload.h"
#include "library/FileDatabase.h"
#include "library/UploadInfo.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"
#include "service/PeltaClient.h"
#include "service/ProtobufHttpClient.h"

namespace {

constexpr int64_t kTargetBytes = 200LL * 1000 * 1000;

class Owner : public Processor {
public:
    Owner() : Processor("FileServer", 1) {}
};

// The folder, the MP3 (a 60-s 320-kbps encoding repeated until about 200 MB), the configuration
// and the fake service, made once.
struct UploadSetup {
    UploadSetup() {
        curl_global_init(CURL_GLOBAL_ALL);
        std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-uploadbench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        const std::string piece = folder + "/piece.mp3";
        file = folder + "/upload.mp3";
        const std::string make =
            "sox -n -r 44100 -c 2 -b 16 -t wav - synth 60 sine 440 2>/dev/null | lame --quiet -b 320 - '" + piece + "'";
        if (std::system(make.c_str()) != 0) {
            std::abort();
        }
        const auto pieceSize = static_cast<int64_t>(std::filesystem::file_size(piece));
        {
            std::ifstream in(piece, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream out(file, std::ios::binary);
            for (int64_t written = 0; written < kTargetBytes; written += pieceSize) {
                out << bytes;
            }
        }
        size = static_cast<int64_t>(std::filesystem::file_size(file));

        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(folder + "/secret.key")));
        TheConfig = &config;
        std::filesystem::create_directories(folder + "/fake");
        fake = std::make_unique<fakeservice::FakeService>(folder + "/fake");
        config._configXml = fake->Config();
        auto& server = config._configXml.ServerConfig;
        server.MusicUploadThreads = 1;
        server.MaxUploadBandwidthKbps = INT_MAX;
        config.SetPolicyUploadBandwidthKbps(INT_MAX);
        config.SetUserAllowedBandwidthKbps(INT_MAX);
        config._machineIdentifier = ZynUtf8String("bench-machine");
        config.SetCurrentSID(ZynUtf8String("sid-bench"));
        auto lock = fake->library().Lock();
        fake->library().account.sid = "sid-bench";
    }
    ~UploadSetup() {
        fake->Stop();
        fake.reset();
        TheConfig = nullptr;
        std::filesystem::remove_all(folder);
    }
    void ClearSessions() {
        auto lock = fake->library().Lock();
        fake->library().uploadSessions.clear();
    }

    std::string folder;
    std::string file;
    int64_t size = 0;
    ConfigManager config;
    std::unique_ptr<fakeservice::FakeService> fake;
};

UploadSetup& Setup() {
    static UploadSetup setup;
    return setup;
}

double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_MusicUploadProcessor(benchmark::State& state) {
    UploadSetup& setup = Setup();
    Owner owner;
    FileDatabase db(owner, ZynFilePath(ZynUtf8String(setup.folder)), 32);
    db.Initialize();
    {
        XFile record(std::vector<std::string>{"Music"}, "upload.mp3", 1600000000, 1600000000,
                     static_cast<uint32_t>(setup.size), false);
        record.fileType = FILETYPE_MP3;
        record.SetMediaType();
        record.Music().name = "Bench";
        record.Music().md5hash = "bench-hash";
        record.Music().bitrate = 320;
        DatabaseHandle handle(db.GetDatabase());
        db.insertXFile(handle, record, 0, ZynFilePath(ZynUtf8String(setup.file)), 2, true);
    }
    ServerProcessorMusicUpload upload(&db, nullptr, 1);
    upload.Startup();
    for (auto _ : state) {
        state.PauseTiming();
        setup.ClearSessions();
        db.UpdateServerId("bench-hash", "srv-bench", XFILE_TO_UPLOAD);
        db.AddToUpload("bench-hash", 2);
        std::vector<std::unique_ptr<UploadInfo>> queued;
        db.GetMusicToUpload(queued, 0);
        state.ResumeTiming();
        for (auto& info : queued) {
            upload.QueueTaskCounted(new MusicUploadRequest(std::move(info->xfile), "", "", 5, false), true, false);
        }
        while (upload.GetPendingCount() > 0) {
            usleep(1000);
        }
    }
    upload.Shutdown();
    upload.WaitShutdownCompletion();
    state.SetBytesProcessed(state.iterations() * setup.size);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * setup.size) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MusicUploadProcessor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_CurlPutSameFile(benchmark::State& state) {
    UploadSetup& setup = Setup();
    double childCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.ClearSessions();
        {
            fakeservice::FakeUploadSession session;
            session.id = "curl";
            session.localPath = setup.file;
            session.declaredSize = setup.size;
            auto lock = setup.fake->library().Lock();
            setup.fake->library().uploadSessions["curl"] = session;
        }
        const std::string command =
            "curl -s -f -o /dev/null -H 'Expect:' -H 'Content-Type: audio/mpeg' -H 'Cookie: SID=sid-bench' --cacert '" +
            setup.fake->CaFile() + "' -T '" + setup.file + "' '" + setup.fake->HttpsUrl("/uploadqv/pelta/put/curl") +
            "'";
        const double before = ChildCpuSeconds();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        state.PauseTiming();
        childCpu += ChildCpuSeconds() - before;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * setup.size);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * setup.size) / 1e6, benchmark::Counter::kIsRate);
    state.counters["child_cpu_s"] = childCpu;
}
BENCHMARK(BM_CurlPutSameFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

double Seconds(const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

// CPU seconds of the calling thread (the upload client runs its whole transfer on it; the fake
// service serves on threads of its own).
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A new upload session at the fake, opened by the project's client; its client, ready to send.
std::unique_ptr<PeltaClient> OpenSession(UploadSetup& setup) {
    auto client = std::make_unique<PeltaClient>(nullptr, "upload.mp3", setup.file, setup.size, "audio/mpeg", 0, "", "",
                                                setup.fake->HttpsUrl("/uploadqv/pelta"));
    if (client->startUploadSession(nullptr, 0, false, {{"title", "Bench"}}) != UPLOAD_IN_PROGRESS) {
        return nullptr;
    }
    return client;
}

// The same large file over loopback to the same fake, through the project's upload client
// (PeltaClient reading a MusicFileInputStream, no send cap) and through `curl -T` with the same
// headers, taking turns. Counters: throughput_over_curl (curl's wall time over ours) and
// cpu_over_curl (our thread's CPU over the curl process's, from wait4).
void BM_UploadClientBesideCurl(benchmark::State& state) {
    UploadSetup& setup = Setup();
    double ourWall = 0;
    double ourCpu = 0;
    double curlWall = 0;
    double curlCpu = 0;
    for (auto _ : state) {
        setup.ClearSessions();
        {
            std::unique_ptr<PeltaClient> client = OpenSession(setup);
            if (!client) {
                state.SkipWithError("no session");
                break;
            }
            auto* stream = new MusicFileInputStream(ZynFilePath(ZynUtf8String(setup.file)),
                                                    static_cast<unsigned>(setup.size), false);
            const double wall = WallSeconds();
            const double cpu = ThreadCpuSeconds();
            const UploadState result = client->doUpload(stream);
            ourCpu += ThreadCpuSeconds() - cpu;
            ourWall += WallSeconds() - wall;
            if (result != UPLOAD_COMPLETED) {
                state.SkipWithError("upload failed");
                break;
            }
        }
        setup.ClearSessions();
        std::unique_ptr<PeltaClient> session = OpenSession(setup);
        if (!session) {
            state.SkipWithError("no session");
            break;
        }
        const std::string cookie = "Cookie: " + ProtobufHttpClient::SidCookie();
        const std::string ca = setup.fake->CaFile();
        const std::string url = session->uploadUrl();
        std::vector<std::string> args = {
            "curl", "-s",   "-o",       "/dev/null", "-H", "Expect:",  "-H", "Content-Type: audio/mpeg",
            "-H",   cookie, "--cacert", ca,          "-T", setup.file, url};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const double wall = WallSeconds();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("curl did not start");
            break;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        curlWall += WallSeconds() - wall;
        curlCpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    if (ourWall > 0 && ourCpu > 0) {
        state.counters["throughput_over_curl"] = curlWall / ourWall;
        state.counters["cpu_over_curl"] = ourCpu / curlCpu;
        state.counters["our_MB_per_s"] = static_cast<double>(state.iterations() * setup.size) / 1e6 / ourWall;
        state.counters["curl_MB_per_s"] = static_cast<double>(state.iterations() * setup.size) / 1e6 / curlWall;
        state.counters["our_cpu_s"] = ourCpu / static_cast<double>(state.iterations());
        state.counters["curl_cpu_s"] = curlCpu / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_UploadClientBesideCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
