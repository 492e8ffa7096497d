// The smoke test: the program (built with the fake's test key digest) runs under a virtual X
// display against the fake service, signs in by itself with a stored account, uploads a folder of
// three MP3s and answers a later start, which opens its window (there is no tray under xvfb); the
// window's Menu button ends it with Quit; a third start ends on SIGTERM; a fourth, on an X server of
// its own, ends in order when that server goes away.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeService.h"
#include "ProgramRunner.h"
#include "ScratchFolder.h"
#include "config/BuiltInLanguage.h"

using apptest::ProgramResult;
using apptest::ProgramRunner;
using apptest::ReadWholeFile;

extern char** environ;

namespace {

constexpr const char* kAccount = "smoke@example.com";
constexpr const char* kPassword = "smoke pass+word";
constexpr const char* kMachineId = "5m0ke5m0ke5m0ke";

// Bounded polling (60 real seconds at most, every 50 ms) of what the fake or the program wrote.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs a command with the extra environment; its exit status, -1 when it did not exit.
int RunCommand(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               const std::string& outputFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& entry : environment) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        FILE* out = std::freopen(outputFile.c_str(), "w", stderr);
        if (out != nullptr) {
            dup2(fileno(stderr), STDOUT_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& argument : command) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs xdotool with the display's environment, for at most 30 seconds; its exit status and output.
struct Xdotool {
    std::vector<std::string> environment;
    std::string outputFile;

    static bool Installed(const std::string& outputFile) {
        return RunCommand({"sh", "-c", "command -v xdotool"}, {}, outputFile) == 0;
    }
    int Run(const std::vector<std::string>& arguments, std::string* output = nullptr) const {
        std::vector<std::string> command = {"timeout", "30", "xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const int status = RunCommand(command, environment, outputFile);
        if (output != nullptr) {
            *output = ReadWholeFile(outputFile);
        }
        return status;
    }
    // The visible windows whose name or class name matches, as xdotool lists them.
    std::vector<std::string> Visible(const std::string& what, const std::string& pattern) const {
        std::string output;
        std::vector<std::string> windows;
        if (Run({"search", "--onlyvisible", what, pattern}, &output) == 0) {
            std::size_t start = 0;
            while (start < output.size()) {
                std::size_t end = output.find('\n', start);
                end = end == std::string::npos ? output.size() : end;
                if (end > start) {
                    windows.push_back(output.substr(start, end - start));
                }
                start = end + 1;
            }
        }
        return windows;
    }
};

// The names of the single-instance lock and socket files in the folder.
std::set<std::string> InstanceFiles(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".lock") || name.ends_with(".socket")) {
            names.insert(name);
        }
    }
    return names;
}

// A private X server (Xvfb), started on a display number it picks itself.
class XServer {
public:
    ~XServer() { Stop(); }
    // The display (":N"), or empty when Xvfb cannot be started.
    std::string Start() {
        int fds[2];
        if (pipe(fds) != 0) {
            return {};
        }
        const std::string fd = std::to_string(fds[1]);
        const char* const argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                                    "640x480x24", "-nolisten",  "tcp",      nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&_pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        if (spawned == 0) {
            // It writes its display number once it takes connections.
            pollfd ready{fds[0], POLLIN, 0};
            char c = 0;
            while (poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
                number += c;
            }
        } else {
            _pid = -1;
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return {};
        }
        return ":" + number;
    }
    void Stop() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
            _pid = -1;
        }
    }

private:
    pid_t _pid = -1;
};

// Three seconds of a sine tone as 16-bit mono PCM, encoded by lame with its own title.
bool MakeMp3(const std::string& folder, const std::string& name, double frequency) {
    const std::string raw = folder + "/" + name + ".raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < 44100 * 3; ++i) {
            const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * frequency * i / 44100.0));
            out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
        }
    }
    const int status =
        RunCommand({"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-m", "m",
                    "--tt", name, "--ta", "Smoke Artist", "--tl", "Smoke Album", raw, folder + "/" + name + ".mp3"},
                   {}, folder + "/" + name + ".lame.txt");
    std::remove(raw.c_str());
    std::remove((folder + "/" + name + ".lame.txt").c_str());
    return status == 0;
}

TEST(SmokeTest, SignsInUploadsThreeTracksAnswersALaterStartQuitsFromTheWindowEndsOnSigtermAndWithoutItsDisplay) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "run under xvfb-run -a";

    testsupport::ScratchFolder scratch;
    const std::string home = scratch / "home";
    const std::string music = scratch / "music";
    const std::string fakeFolder = scratch / "fake";
    // Both starts share one runtime folder, where the running copy listens.
    const std::string runtime = scratch / "run";
    for (const std::string& folder : {home, music, fakeFolder}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    }
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_TRUE(MakeMp3(music, "First Tone", 440));
    ASSERT_TRUE(MakeMp3(music, "Second Tone", 550));
    ASSERT_TRUE(MakeMp3(music, "Third Tone", 660));

    // The fake service, its CA and a config.xml with the test key, as the README's local try.
    fakeservice::FakeService fake(fakeFolder);
    {
        auto lock = fake.library().Lock();
        fake.library().account.email = kAccount;
        fake.library().account.password = kPassword;
    }
    ConfigXml config = fake.Config();
    config.ServerConfig.Key = ZynUtf8String(TUNEPOST_SMOKE_KEY);
    // With the English language entry, as the program writes its own config.xml.
    config.UiConfig.Language = {BuiltInEnglish()};
    const std::string configPath = fakeFolder + "/config.xml";
    ASSERT_TRUE(config.Save(ZynFilePath(ZynUtf8String(configPath.c_str()))));

    // The account: name, source 0 with the folder, sealed password, automatic sign-in.
    const std::vector<std::string> common = {"-f", configPath, "-m", kMachineId};
    std::vector<std::string> prefsCommand = {TUNEPOST_SMOKE_PREFS, "-a", kAccount, "-s", music};
    prefsCommand.insert(prefsCommand.end(), common.begin(), common.end());
    const std::string prefsOutput = scratch / "prefs.txt";
    ASSERT_EQ(RunCommand(prefsCommand, {"HOME=" + home, "TZ=UTC", std::string("TUNEPOST_SMOKE_PASSWORD=") + kPassword},
                         prefsOutput),
              0)
        << ReadWholeFile(prefsOutput);

    // xvfb-run's display and its authority file.
    const char* authority = std::getenv("XAUTHORITY");
    const std::map<std::string, std::string> environment = {{"HOME", home},
                                                            {"TZ", "UTC"},
                                                            {"DISPLAY", display},
                                                            {"XAUTHORITY", authority != nullptr ? authority : ""},
                                                            {"XDG_RUNTIME_DIR", runtime},
                                                            {"QT_QPA_PLATFORM", "xcb"}};
    const std::string logFile = home + "/.local/share/Vantor/Tunepost/tunepost.log";
    ProgramRunner first(scratch / "first", environment);
    first.Start(common);
    ASSERT_TRUE(first.WaitUntilStarted()) << ReadWholeFile(scratch / "first/err.1") << "\n" << ReadWholeFile(logFile);

    // Sign-in, authorisation, client state, then metadata and audio for the three tracks.
    auto finalized = [&fake] {
        auto lock = fake.library().Lock();
        int count = 0;
        for (const auto& [id, session] : fake.library().uploadSessions) {
            count += session.finalized && !session.bytes.empty() ? 1 : 0;
        }
        return count;
    };
    EXPECT_TRUE(WaitUntil([&] { return finalized() >= 3; })) << finalized() << " uploads finalised\n"
                                                             << ReadWholeFile(logFile);
    EXPECT_GE(fake.RequestCount("/accounts/ClientLogin"), 1u);
    EXPECT_GE(fake.RequestCount("/upqv/upauth"), 1u);
    EXPECT_GE(fake.RequestCount("/upqv/clientstate"), 1u);
    EXPECT_GE(fake.RequestCount("/upqv/metadata"), 1u);
    EXPECT_EQ(finalized(), 3);
    // Every request the program made kept the service's rules.
    EXPECT_TRUE(fake.Refusals().empty()) << fake.RequestLogText();
    {
        // Three different tracks: each finalised session names its own track hash.
        auto lock = fake.library().Lock();
        std::set<std::string> tracks;
        for (const auto& [id, session] : fake.library().uploadSessions) {
            if (session.finalized) {
                auto clientId = session.inlined.find("ClientId");
                tracks.insert(clientId == session.inlined.end() ? std::string() : clientId->second);
            }
        }
        EXPECT_EQ(tracks.size(), 3u);
        EXPECT_EQ(tracks.count(std::string()), 0u);
    }

    // A healthy start and a first upload leave no ERROR line in the log: what is normal here (no
    // Apple library, no answer on port 80 of the loopback web host, no usable network adapter) is
    // told at a lower level.
    {
        std::istringstream lines(ReadWholeFile(logFile));
        std::string line;
        std::string errors;
        while (std::getline(lines, line)) {
            if (line.find(" ERROR ") != std::string::npos) {
                errors += line + "\n";
            }
        }
        EXPECT_EQ(errors, "");
    }

    // A later start reaches the running copy and ends.
    ProgramResult second = ProgramRunner(scratch / "second", environment).Run(common);
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.err.find("Other application is RUNNING"), std::string::npos) << second.err;
    EXPECT_TRUE(WaitUntil([&] {
        return ReadWholeFile(logFile).find("Msg received from other instance <Do I exist?>") != std::string::npos;
    }));

    const std::string log = ReadWholeFile(logFile);
    EXPECT_NE(log.find("No system tray available: start Tunepost again to open its window"), std::string::npos) << log;

    // There is no tray under xvfb: the later start opened Options, whose Menu button carries the
    // tray menu. The keyboard (through the X server's test extension, as a person's keys) opens it
    // with Alt+M and takes its last entry, Quit, which ends the program in order. The runner kills
    // it after two minutes, which fails here.
    const Xdotool xdotool{{"DISPLAY=" + environment.at("DISPLAY"), "XAUTHORITY=" + environment.at("XAUTHORITY")},
                          scratch / "xdotool.txt"};
    const bool haveXdotool = Xdotool::Installed(xdotool.outputFile);
    if (haveXdotool) {
        std::vector<std::string> windows;
        EXPECT_TRUE(WaitUntil([&] { return !(windows = xdotool.Visible("--name", "^Tunepost$")).empty(); }))
            << "the window of the later start\n"
            << ReadWholeFile(logFile);
        if (!windows.empty()) {
            std::string output;
            EXPECT_EQ(xdotool.Run({"windowfocus", "--sync", windows.back()}, &output), 0) << output;
            const std::size_t before = xdotool.Visible("--classname", "^tunepost$").size();
            EXPECT_EQ(xdotool.Run({"key", "--clearmodifiers", "alt+m"}, &output), 0) << output;
            // The menu is a window of its own.
            EXPECT_TRUE(WaitUntil([&] { return xdotool.Visible("--classname", "^tunepost$").size() > before; }))
                << "the menu did not open";
            EXPECT_EQ(xdotool.Run({"key", "--clearmodifiers", "Up", "Return"}, &output), 0) << output;
        }
    } else {
        std::printf("SKIPPED in part: xdotool is not installed, the program ends on SIGTERM instead of its Quit\n");
        first.Signal(SIGTERM);
    }
    ProgramResult result = first.Wait();
    EXPECT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string firstLog = ReadWholeFile(logFile);
    EXPECT_NE(firstLog.find("Msg received from other instance <Do I exist?>"), std::string::npos) << firstLog;
    EXPECT_NE(firstLog.find("Exiting app"), std::string::npos) << firstLog;
    EXPECT_EQ(firstLog.find("Received signal 15") == std::string::npos, haveXdotool) << firstLog;
    EXPECT_EQ(firstLog.find("Assertion failure"), std::string::npos) << firstLog;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;

    if (haveXdotool) {
        // A third start (signing in again by itself) ends in order on SIGTERM.
        ProgramRunner third(scratch / "third", environment);
        third.Start(common);
        ASSERT_TRUE(third.WaitUntilStarted()) << ReadWholeFile(scratch / "third/err.1");
        third.Signal(SIGTERM);
        ProgramResult ended = third.Wait();
        EXPECT_TRUE(ended.exited) << "signal " << ended.signal << "\n" << ended.err;
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        // The third start's lines (the whole log should it begin a new one).
        std::string thirdLog = ReadWholeFile(logFile);
        if (thirdLog.compare(0, firstLog.size(), firstLog) == 0) {
            thirdLog.erase(0, firstLog.size());
        }
        EXPECT_NE(thirdLog.find("Received signal 15"), std::string::npos) << thirdLog;
        EXPECT_EQ(thirdLog.find("Assertion failure"), std::string::npos) << thirdLog;
        EXPECT_EQ(ended.err.find("Sanitizer"), std::string::npos) << ended.err;
    }
    // A fourth start, on an X server of its own, signs in by itself and opens the library
    // database; then that server ends under it (the session ended without a signal, the server
    // crashed). The platform plugin ends the process at once (with 1); before that the core stops
    // in order and the database is closed: its write-ahead log is gone.
    XServer server;
    const std::string ownDisplay = server.Start();
    if (ownDisplay.empty()) {
        std::printf("SKIPPED in part: Xvfb cannot be started for the end without a display\n");
        return;
    }
    std::map<std::string, std::string> ownEnvironment = environment;
    ownEnvironment["DISPLAY"] = ownDisplay;
    ownEnvironment.erase("XAUTHORITY");
    const std::string before = ReadWholeFile(logFile);
    ProgramRunner fourth(scratch / "fourth", ownEnvironment);
    fourth.Start(common);
    ASSERT_TRUE(fourth.WaitUntilStarted()) << ReadWholeFile(scratch / "fourth/err.1");
    const std::string database = home + "/.local/share/Vantor/Tunepost/ServerDatabase.db";
    auto fourthLog = [&] {
        std::string text = ReadWholeFile(logFile);
        if (text.compare(0, before.size(), before) == 0) {
            text.erase(0, before.size());
        }
        return text;
    };
    struct stat info {};
    ASSERT_TRUE(WaitUntil([&] { return stat((database + "-wal").c_str(), &info) == 0; }))
        << "the library database is not opened\n"
        << fourthLog();
    // The single-instance files of the running copy, beside the database (the socket may be in the
    // abstract namespace instead, when its path is too long).
    const std::string userFolder = home + "/.local/share/Vantor/Tunepost";
    const std::set<std::string> instanceFiles = InstanceFiles(userFolder);
    EXPECT_EQ(1u, std::count_if(instanceFiles.begin(), instanceFiles.end(),
                                [](const std::string& name) { return name.ends_with(".lock"); }))
        << "the running copy holds no lock file";
    server.Stop();
    ProgramResult lost = fourth.Wait();
    EXPECT_TRUE(lost.exited) << "signal " << lost.signal << "\n" << lost.err;
    EXPECT_EQ(lost.exitCode, 1) << lost.err;
    const std::string lostLog = fourthLog();
    const size_t gone = lostLog.find("The display went away: the program ends");
    ASSERT_NE(gone, std::string::npos) << lostLog;
    EXPECT_LT(lostLog.find("Qt: The X11 connection broke"), gone) << lostLog;
    EXPECT_NE(lostLog.find("PeerShutdown()", gone), std::string::npos) << lostLog;
    EXPECT_EQ(lostLog.find("did not end in time"), std::string::npos) << lostLog;
    EXPECT_EQ(lost.err.find("Sanitizer"), std::string::npos) << lost.err;
    EXPECT_NE(stat((database + "-wal").c_str(), &info), 0) << "the write-ahead log is left";
    EXPECT_EQ(InstanceFiles(userFolder), std::set<std::string>()) << "the single-instance files are left";
}

}  // namespace
