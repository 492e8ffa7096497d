// Throughput of the music upload: one raw MP3 of about 200 MB, made at set-up, goes through the
// music-upload processor with its database (one thread, the bandwidth caps raised out of the way)
// to a local HTTPS server, beside `curl -T` of the same file to the same server. The server
// (bench/probe/HttpsSink.cpp, a process of its own) speaks the session start and the PUT, keeps
// connections open and reads in large blocks, so that neither side waits on it: on loopback it
// takes several hundred MB/s. The fake service of the tests, in this process, only supplies the
// rest of the configuration.
// BM_UploadClientBesideCurl puts the upload client alone beside curl.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "BenchClock.h"
#include "FakeService.h"
#include "base/Processor.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "config/XFile.h"
#include "engine/EngineTasks.h"
#include "engine/MusicFileInputStream.h"
#include "engine/ServerProcessorMusicUpload.h"
#include "library/database/FileDatabase.h"
#include "library/database/UploadInfo.h"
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
        {
            auto lock = fake->library().Lock();
            fake->library().account.sid = "sid-bench";
        }
        StartSink();
        server.MusicUploadUrl = ZynUtf8String((sinkOrigin + "/uploadqv/pelta").c_str());
        server.TrustedCaFile = ZynUtf8String(sinkCertificate.c_str());
    }
    // A certificate for 127.0.0.1 (its own CA) and the sink serving with it.
    void StartSink() {
        sinkCertificate = folder + "/sink-cert.pem";
        const std::string key = folder + "/sink-key.pem";
        const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                 key + "' -out '" + sinkCertificate + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0) {
            std::abort();
        }
        int out[2];
        if (pipe(out) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = TUNEPOST_HTTPS_SINK;
        std::string certificate = sinkCertificate;
        std::string keyFile = key;
        char* argv[] = {program.data(), certificate.data(), keyFile.data(), nullptr};
        if (posix_spawn(&sinkPid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[32] = {};
        const ssize_t count = read(out[0], line, sizeof line - 1);
        close(out[0]);
        if (count <= 0) {
            std::abort();
        }
        sinkOrigin = "https://127.0.0.1:" + std::to_string(std::atoi(line));
    }
    // Connections that carried an upload request so far.
    long SinkConnections() {
        CURL* curl = curl_easy_init();
        std::string reply;
        curl_easy_setopt(curl, CURLOPT_URL, (sinkOrigin + "/stats").c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, sinkCertificate.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        const bool ok = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);
        const size_t at = reply.find("\"connections\":");
        return ok && at != std::string::npos ? std::atol(reply.c_str() + at + 14) : -1;
    }
    ~UploadSetup() {
        if (sinkPid > 0) {
            kill(sinkPid, SIGTERM);
            waitpid(sinkPid, nullptr, 0);
        }
        fake->Stop();
        fake.reset();
        TheConfig = nullptr;
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    std::string file;
    int64_t size = 0;
    std::string sinkCertificate;
    std::string sinkOrigin;
    pid_t sinkPid = 0;
    ConfigManager config;
    std::unique_ptr<fakeservice::FakeService> fake;
};

UploadSetup& Setup() {
    static UploadSetup setup;
    return setup;
}

// Runs `curl -s -f -o /dev/null` with the arguments; its wall and CPU seconds (from wait4); false
// when it failed.
bool RunCurl(std::vector<std::string> args, double& wall, double& cpu) {
    args.insert(args.begin(), {"curl", "-s", "-f", "-o", "/dev/null"});
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const double start = benchclock::WallSeconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    wall = benchclock::WallSeconds() - start;
    cpu = benchclock::Seconds(usage.ru_utime) + benchclock::Seconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The upload as the program makes it: the file's row in the database, queued from the database to
// the music-upload processor, which opens the session and sends the audio on its own thread; then
// `curl -T` of the same file to the same server. They take turns, eleven of each (a turn of either
// side varies by a third on a busy host); the counters are medians: upload_over_curl (curl's wall
// time over the processor's), cpu_over_curl (this process's CPU time during the upload over
// curl's); connections_per_file is the connections the server accepted for the processor's
// uploads over their number (the first file opens one, the next ones go over it).
void BM_MusicUploadBesideCurl(benchmark::State& state) {
    UploadSetup& setup = Setup();
    // What earlier steps wrote (the 200-MB file, other benchmarks' files) is written back before
    // the turns, not during them.
    sync();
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
    std::vector<double> ourWall;
    std::vector<double> ourCpu;
    std::vector<double> curlWall;
    std::vector<double> curlCpu;
    long connections = 0;
    for (auto _ : state) {
        db.UpdateServerId("bench-hash", "srv-bench", XFILE_TO_UPLOAD);
        db.AddToUpload("bench-hash", 2);
        const long connectionsBefore = setup.SinkConnections();
        const double wall = benchclock::WallSeconds();
        const double cpu = benchclock::CpuSeconds(RUSAGE_SELF);
        std::vector<std::unique_ptr<UploadInfo>> queued;
        db.GetMusicToUpload(queued, 0);
        if (queued.size() != 1) {
            state.SkipWithError("the file was not queued");
            break;
        }
        for (auto& info : queued) {
            upload.QueueTaskCounted(new MusicUploadRequest(std::move(info->xfile), "", "", 5, false), true, false);
        }
        while (upload.GetPendingCount() > 0) {
            usleep(1000);
        }
        ourCpu.push_back(benchclock::CpuSeconds(RUSAGE_SELF) - cpu);
        ourWall.push_back(benchclock::WallSeconds() - wall);
        connections += setup.SinkConnections() - connectionsBefore;

        double oneWall = 0;
        double oneCpu = 0;
        if (!RunCurl({"-H", "Expect:", "-H", "Content-Type: audio/mpeg", "--cacert", setup.sinkCertificate, "-T",
                      setup.file, setup.sinkOrigin + "/uploadqv/pelta/put/curl"},
                     oneWall, oneCpu)) {
            state.SkipWithError("curl failed");
            break;
        }
        curlWall.push_back(oneWall);
        curlCpu.push_back(oneCpu);
    }
    upload.Shutdown();
    upload.WaitShutdownCompletion();
    if (!ourWall.empty() && curlWall.size() == ourWall.size()) {
        const double mb = static_cast<double>(setup.size) / 1e6;
        state.counters["upload_over_curl"] = benchclock::Median(curlWall) / benchclock::Median(ourWall);
        state.counters["cpu_over_curl"] = benchclock::Median(ourCpu) / benchclock::Median(curlCpu);
        state.counters["upload_MB_per_s"] = mb / benchclock::Median(ourWall);
        state.counters["curl_MB_per_s"] = mb / benchclock::Median(curlWall);
        state.counters["upload_cpu_s"] = benchclock::Median(ourCpu);
        state.counters["curl_cpu_s"] = benchclock::Median(curlCpu);
        state.counters["connections_per_file"] =
            static_cast<double>(connections) / static_cast<double>(ourWall.size());
    }
}
BENCHMARK(BM_MusicUploadBesideCurl)->Unit(benchmark::kMillisecond)->Iterations(11)->UseRealTime();

// A new upload session at the server, opened by the project's client; its client, ready to send.
std::unique_ptr<PeltaClient> OpenSession(UploadSetup& setup) {
    auto client = std::make_unique<PeltaClient>(nullptr, "upload.mp3", setup.file, setup.size, "audio/mpeg", 0, "", "",
                                                setup.sinkOrigin + "/uploadqv/pelta");
    if (client->startUploadSession(nullptr, 0, false, {{"title", "Bench"}}) != UPLOAD_IN_PROGRESS) {
        return nullptr;
    }
    return client;
}

// The same large file over loopback to the same server, through the project's upload client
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
        {
            std::unique_ptr<PeltaClient> client = OpenSession(setup);
            if (!client) {
                state.SkipWithError("no session");
                break;
            }
            auto* stream = new MusicFileInputStream(ZynFilePath(ZynUtf8String(setup.file)),
                                                    static_cast<unsigned>(setup.size), false);
            const double wall = benchclock::WallSeconds();
            const double cpu = benchclock::CpuSeconds(RUSAGE_THREAD);
            const UploadState result = client->doUpload(stream);
            ourCpu += benchclock::CpuSeconds(RUSAGE_THREAD) - cpu;
            ourWall += benchclock::WallSeconds() - wall;
            if (result != UPLOAD_COMPLETED) {
                state.SkipWithError("upload failed");
                break;
            }
        }
        std::unique_ptr<PeltaClient> session = OpenSession(setup);
        if (!session) {
            state.SkipWithError("no session");
            break;
        }
        double oneWall = 0;
        double oneCpu = 0;
        if (!RunCurl({"-H", "Expect:", "-H", "Content-Type: audio/mpeg", "-H",
                      "Cookie: " + ProtobufHttpClient::SidCookie(), "--cacert", setup.sinkCertificate, "-T", setup.file,
                      session->uploadUrl()},
                     oneWall, oneCpu)) {
            state.SkipWithError("curl failed");
            break;
        }
        curlWall += oneWall;
        curlCpu += oneCpu;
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
