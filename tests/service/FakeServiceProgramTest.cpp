// The tunepost-fakeservice program: what it prints and writes lets the built program find it.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "config/ConfigXml.h"

namespace {

// The fake program started with the arguments after its folder, and what it printed up to its
// serving line; `stream` stays open for the caller to close.
struct StartedFake {
    pid_t child = -1;
    FILE* stream = nullptr;
    std::string printed;
};

StartedFake StartFake(const std::string& folder, const std::vector<const char*>& more) {
    StartedFake fake;
    int output[2];
    if (pipe(output) != 0) {
        return fake;
    }
    std::vector<const char*> arguments = {TUNEPOST_FAKESERVICE_PROGRAM, "--folder", folder.c_str()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(nullptr);
    fake.child = fork();
    if (fake.child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execv(TUNEPOST_FAKESERVICE_PROGRAM, const_cast<char* const*>(arguments.data()));
        _exit(127);
    }
    close(output[1]);
    fake.stream = fdopen(output[0], "r");
    char line[4096];
    while (fake.printed.find("Serving until Ctrl-C") == std::string::npos &&
           fgets(line, sizeof line, fake.stream) != nullptr) {
        fake.printed += line;
    }
    return fake;
}

TEST(FakeServiceProgram, PrintsTheConfigurationItWroteAndStopsOnSigterm) {
    testsupport::ScratchFolder folder;
    StartedFake fake = StartFake(folder.Path(), {"--email", "someone@example.com"});
    ASSERT_GT(fake.child, 0);
    const pid_t child = fake.child;
    FILE* stream = fake.stream;
    const std::string& printed = fake.printed;
    char line[4096];

    std::smatch port;
    ASSERT_TRUE(std::regex_search(printed, port, std::regex("Fake service on https://127\\.0\\.0\\.1:([0-9]+)/")))
        << printed;
    std::smatch digest;
    ASSERT_TRUE(std::regex_search(printed, digest, std::regex("TUNEPOST_CONFIG_KEY_SHA1=([0-9a-f]{40})\n"))) << printed;
    EXPECT_NE(printed.find("Generated key: "), std::string::npos);
    EXPECT_NE(printed.find("Generated password: "), std::string::npos);
    EXPECT_NE(printed.find("Account: someone@example.com"), std::string::npos);
    const std::string configFile = folder / "config.xml";

    // The start command, run from here (not the checkout), goes there and builds and starts the
    // program with this digest and config.xml; make -n shows what it would run.
    std::smatch command;
    ASSERT_TRUE(std::regex_search(printed, command, std::regex("Build and start the program with .*:\n  (.*)\n")))
        << printed;
    const std::string start = command[1].str();
    EXPECT_EQ(start.rfind("cd " + std::string(TUNEPOST_SOURCE_DIR) + " && make run ", 0), 0u) << start;
    EXPECT_NE(start.find(" CONFIG_KEY_SHA1=" + digest[1].str() + " RUN_ARGS=\"-f " + configFile + "\""),
              std::string::npos)
        << start;
    const std::string dryRun = std::regex_replace(start, std::regex("make run"), "make -n run") + " 2>&1";
    FILE* make = popen(dryRun.c_str(), "r");
    ASSERT_NE(make, nullptr);
    std::string planned;
    while (fgets(line, sizeof line, make) != nullptr) {
        planned += line;
    }
    EXPECT_EQ(pclose(make), 0) << planned;
    EXPECT_NE(planned.find("-DTUNEPOST_CONFIG_KEY_SHA1=" + digest[1].str()), std::string::npos) << planned;
    EXPECT_NE(planned.find("--target tunepost\n"), std::string::npos) << planned;
    // The program is built as a user gets it, optimised, in a folder of its own, not in the tests'
    // folder the fake came from; under a sanitizer, in the sanitizer's folder.
    const std::string sanitize = TUNEPOST_SANITIZE;
    const std::string programFolder = sanitize.empty() ? "build-run" : "build-" + sanitize;
    EXPECT_NE(planned.find("cmake -S . -B " + programFolder +
                           " -G Ninja -DCMAKE_BUILD_TYPE=" + (sanitize.empty() ? "RelWithDebInfo" : "Debug")),
              std::string::npos)
        << planned;
    EXPECT_NE(planned.find("\n" + programFolder + "/src/app/tunepost -f " + configFile + "\n"), std::string::npos)
        << planned;

    // The file reads back, under the printed digest, with every URL on the printed port.
    ConfigXml config;
    ASSERT_EQ(config.Load(ZynFilePath(ZynUtf8String(configFile.c_str())), digest[1].str()), 1);
    const std::string origin = "https://127.0.0.1:" + port[1].str() + "/";
    EXPECT_EQ(config.ServerConfig.AuthorizationUrl.str(), origin + "upqv/upauth");
    EXPECT_EQ(config.ServerConfig.MusicUploadUrl.str(), origin + "uploadqv/pelta");
    EXPECT_EQ(config.ServerConfig.ClientLoginUrl.str(), origin + "accounts/ClientLogin");
    EXPECT_EQ(config.ServerConfig.TrustedCaFile.str(), folder / "ca.pem");
    EXPECT_EQ(access((folder / "ca.pem").c_str(), R_OK), 0);

    // A request that breaks one of the service's rules gets a line of its own.
    std::smatch httpPort;
    ASSERT_TRUE(std::regex_search(printed, httpPort, std::regex(" and http://127\\.0\\.0\\.1:([0-9]+)/"))) << printed;
    CURL* handle = curl_easy_init();
    const std::string plain = "http://127.0.0.1:" + httpPort[1].str() + "/upqv/getjobs";
    curl_easy_setopt(handle, CURLOPT_URL, plain.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(
        handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
    long refusedStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &refusedStatus);
    curl_easy_cleanup(handle);
    EXPECT_EQ(refusedStatus, 400);
    pollfd readable{fileno(stream), POLLIN, 0};
    // A hang check: the line comes at once.
    ASSERT_EQ(poll(&readable, 1, 30000), 1) << "no line for the refused request";
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_EQ(std::string(line),
              "Refused: POST /upqv/getjobs (http) refused 400: /upqv/getjobs is served over https only\n");

    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fclose(stream);
}

// An upload under way, its body given as fast as it is taken: far longer than is ever sent here
// unless the service reads all of it.
struct EndlessUpload {
    static constexpr curl_off_t kBodyBytes = 512LL << 20;
    std::mutex mutex;
    std::condition_variable moved;
    curl_off_t sent = 0;
    CURLcode result = CURLE_OK;

    static size_t Read(char* buffer, size_t size, size_t count, void* user) {
        auto* upload = static_cast<EndlessUpload*>(user);
        std::lock_guard<std::mutex> lock(upload->mutex);
        const auto wanted = static_cast<size_t>(std::min<curl_off_t>(size * count, kBodyBytes - upload->sent));
        std::memset(buffer, 'x', wanted);
        upload->sent += static_cast<curl_off_t>(wanted);
        upload->moved.notify_all();
        return wanted;
    }
    void Run(const std::string& url, const std::string& caFile) {
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, kBodyBytes);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &EndlessUpload::Read);
        curl_easy_setopt(handle, CURLOPT_READDATA, this);
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        const CURLcode ended = curl_easy_perform(handle);
        curl_easy_cleanup(handle);
        std::lock_guard<std::mutex> lock(mutex);
        result = ended;
        moved.notify_all();
    }
};

// Ctrl-C (SIGINT) stops the fake at once while an upload is being sent to it, whether a route takes
// the body or the body is read only to be refused: the stop does not wait for the body, which
// takes as long as its client goes on sending.
TEST(FakeServiceProgram, StopsOnSigintWhileAnUploadIsSent) {
    struct Case {
        const char* name;
        const char* listener;
        const char* path;
    };
    const Case cases[] = {
        {"a route takes the body", "https", "/a-slow-upload"},
        {"the body is read to be refused", "http", "/uploadqv/pelta/put/s1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchFolder folder;
        StartedFake fake = StartFake(folder.Path(), {});
        ASSERT_GT(fake.child, 0);
        const pid_t child = fake.child;
        FILE* stream = fake.stream;
        const std::string& printed = fake.printed;
        std::smatch port;
        ASSERT_TRUE(std::regex_search(printed, port,
                                      std::regex(std::string(" ") + c.listener + "://127\\.0\\.0\\.1:([0-9]+)/")))
            << printed;

        EndlessUpload upload;
        const std::string url = std::string(c.listener) + "://127.0.0.1:" + port[1].str() + c.path;
        std::thread client([&] { upload.Run(url, folder / "ca.pem"); });
        {
            // The stop comes once the body is under way.
            std::unique_lock<std::mutex> lock(upload.mutex);
            upload.moved.wait(lock, [&] { return upload.sent >= (1 << 20) || upload.result != CURLE_OK; });
            ASSERT_EQ(upload.result, CURLE_OK) << "the upload did not get going";
        }
        kill(child, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        client.join();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The client learns it by a cut connection or by an answer before its body's end.
        EXPECT_LT(upload.sent, EndlessUpload::kBodyBytes) << "the fake read the whole body before it stopped";
        fclose(stream);
    }
}

}  // namespace
