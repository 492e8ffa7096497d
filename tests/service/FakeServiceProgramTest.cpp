// The tunepost-fakeservice program: what it prints and writes lets the built program find it.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "ScratchFolder.h"
#include "config/ConfigXml.h"

namespace {

TEST(FakeServiceProgram, PrintsTheConfigurationItWroteAndStopsOnSigterm) {
    testsupport::ScratchFolder folder;
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execl(TUNEPOST_FAKESERVICE_PROGRAM, TUNEPOST_FAKESERVICE_PROGRAM, "--folder", folder.Path().c_str(), "--email",
              "someone@example.com", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    FILE* stream = fdopen(output[0], "r");
    std::string printed;
    char line[4096];
    while (fgets(line, sizeof line, stream) != nullptr) {
        printed += line;
        if (printed.find("Serving until Ctrl-C") != std::string::npos) {
            break;
        }
    }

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
    pollfd readable{output[0], POLLIN, 0};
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

}  // namespace
