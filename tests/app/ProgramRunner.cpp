/*
 * Runs the program under test as a child process and watches it from outside. Start spawns a copy
 * of the executable kept in the scratch folder, with a fixed environment and stdout and stderr
 * sent to files numbered per run. Running, WaitUntilStarted and WaitForError poll it, Signal sends
 * it signals, and Wait reaps it and reads back its output. Start needs no child still running, and
 * every Start is matched by Wait (or Run), which resets the pid so the runner can start again.
 * Running may reap the child first and keeps the status for Wait.
 */
#include "ProgramRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef TUNEPOST_EXECUTABLE
#error "the build supplies TUNEPOST_EXECUTABLE"
#endif

namespace apptest {

namespace {

// Polling an outside process has no event to wait on; the pause only spaces the checks.
const auto kPollInterval = std::chrono::milliseconds(10);
// The longest wait for a start or for a text on stderr; Wait allows kRunLimit before killing the
// child.
const auto kStartLimit = std::chrono::seconds(60);
const auto kRunLimit = std::chrono::seconds(120);

// The signals the process catches (has a handler for), from /proc.
bool CaughtSignals(pid_t pid, unsigned long long& mask) {
    // Reads the process's status file, where SigCgt holds a hexadecimal mask in which bit n-1
    // stands for signal n; false when the file or the line is missing, as for a process already
    // gone.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            // Parses past the 7 characters of "SigCgt:"; strtoull skips the whitespace before the
            // digits.
            mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return true;
        }
    }
    return false;
}

}  // namespace

// The whole file as bytes; a missing or unreadable file gives an empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProgramRunner::ProgramRunner(std::string scratchFolder, std::map<std::string, std::string> environment)
    : _folder(std::move(scratchFolder)), _environment(std::move(environment)) {
    // Variables the caller did not set are taken from the test's own environment; nothing else of
    // the test's environment reaches the child.
    for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && _environment.count(name) == 0) {
            _environment[name] = value;
        }
    }
#ifdef TUNEPOST_PROGRAM_TSAN_SUPPRESSIONS
    // Under the thread checker the program reads the suppressions of what it cannot see inside Qt
    // and GLib (tests/app/tsan.supp), unless the caller names a suppression file of its own.
    std::string& threadOptions = _environment["TSAN_OPTIONS"];
    // Adds ':' only when options are already there: an empty TSAN_OPTIONS becomes just
    // suppressions= followed by the file.
    if (threadOptions.find("suppressions=") == std::string::npos) {
        threadOptions +=
            std::string(threadOptions.empty() ? "" : ":") + "suppressions=" + TUNEPOST_PROGRAM_TSAN_SUPPRESSIONS;
    }
#endif
#ifdef TUNEPOST_PROGRAM_LSAN_SUPPRESSIONS
    // Under the address checker the program reads the suppressions of what third-party libraries
    // keep until exit (tests/app/lsan.supp), unless the caller names a suppression file of its own.
    std::string& leakOptions = _environment["LSAN_OPTIONS"];
    if (leakOptions.find("suppressions=") == std::string::npos) {
        leakOptions +=
            std::string(leakOptions.empty() ? "" : ":") + "suppressions=" + TUNEPOST_PROGRAM_LSAN_SUPPRESSIONS;
    }
#endif
    // The program runs offscreen, with a runtime folder of its own (unless the test leaves it out).
    if (_environment.count("QT_QPA_PLATFORM") == 0 && _environment.count("DISPLAY") == 0) {
        // Set only when neither a platform nor a DISPLAY was given, so a test that sets DISPLAY,
        // even to an empty value, leaves the platform choice to the program.
        _environment["QT_QPA_PLATFORM"] = "offscreen";
    }
    // Only when the caller gave none: <folder>/run is made with owner-only permissions; failures
    // of either step are ignored, and the variable is set regardless.
    if (_environment.count("XDG_RUNTIME_DIR") == 0) {
        const std::string runtime = _folder + "/run";
        std::error_code error;
        std::filesystem::create_directories(runtime, error);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
        _environment["XDG_RUNTIME_DIR"] = runtime;
    }
}

ProgramRunner::~ProgramRunner() {
    // A child neither waited for nor reaped by Running is killed and reaped so that it does not
    // outlive the runner.
    if (_pid > 0 && !_reaped) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
}

void ProgramRunner::Start(const std::vector<std::string>& arguments) {
    ASSERT_LT(_pid, 0) << "the program is still running";
    // Each start gets its own out.N and err.N, so a later run does not overwrite earlier output;
    // WaitForError and Wait read the files of the latest run.
    ++_runs;
    const std::string outPath = _folder + "/out." + std::to_string(_runs);
    const std::string errPath = _folder + "/err." + std::to_string(_runs);

    // A copy of the program in the scratch folder, made once per folder.
    const std::string program = ProgramFolder() + "/tunepost";
    std::error_code error;
    std::filesystem::create_directories(ProgramFolder(), error);
    ASSERT_FALSE(error) << ProgramFolder() << ": " << error.message();
    // Copied only when absent, so every run in the same scratch folder uses the same copy.
    if (!std::filesystem::exists(program, error)) {
        std::filesystem::copy_file(TUNEPOST_EXECUTABLE, program, error);
        ASSERT_FALSE(error) << "copying " << TUNEPOST_EXECUTABLE << ": " << error.message();
    }

    std::vector<std::string> argumentTexts = {program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into argumentTexts, which must stay alive until posix_spawn returns; data()
    // gives the writable char* the call wants.
    for (std::string& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : _environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // The child's environment is exactly _environment, one name=value string per entry.
    for (std::string& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input gives end-of-file at once; stdout and stderr go to files created or emptied, readable
    // only by the owner.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The path is used as given, without a PATH search; posix_spawn returns an error number
    // instead of setting errno, hence strerror of the result.
    const int spawnError = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawnError, 0) << std::strerror(spawnError);
    _pid = pid;
}

bool ProgramRunner::CatchesEndSignals() const {
    // With SIGINT 2 and SIGTERM 15 this is bits 1 and 14; both must be caught, so a child catching
    // only one counts as not catching them.
    const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    unsigned long long mask = 0;
    return _pid > 0 && CaughtSignals(_pid, mask) && (mask & wanted) == wanted;
}

// Started means the child has installed handlers for both SIGINT and SIGTERM, checked every 10 ms
// for up to 60 s; false at once when it has ended, else false at the deadline.
bool ProgramRunner::WaitUntilStarted() {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Running()) {
            return false;  // it ended (Wait reports how)
        }
        if (CatchesEndSignals()) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

bool ProgramRunner::Running() {
    if (_pid < 0 || _reaped) {
        return false;
    }
    // WNOHANG returns the pid only once the child has ended; the status is kept because a second
    // waitpid on a reaped child would fail.
    if (waitpid(_pid, &_reapedStatus, WNOHANG) == _pid) {
        _reaped = true;  // Wait collects it
        return false;
    }
    return true;
}

bool ProgramRunner::WaitForError(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    const std::string path = _folder + "/err." + std::to_string(_runs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The file is read afresh on each poll; once the child has ended, one last read catches
        // text written just before its exit.
        if (ReadWholeFile(path).find(text) != std::string::npos) {
            return true;
        }
        if (!Running()) {
            return ReadWholeFile(path).find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

void ProgramRunner::Signal(int signal) {
    ASSERT_GT(_pid, 0);
    ASSERT_EQ(kill(_pid, signal), 0);
}

ProgramResult ProgramRunner::Wait() {
    ProgramResult result;
    if (_pid < 0) {
        ADD_FAILURE() << "the program is not running";
        return result;
    }
    // Polls instead of blocking, so a child still running after 120 s is killed and the test fails
    // instead of hanging; when Running already reaped the child, the loop is skipped and the kept
    // status is used.
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    int status = _reapedStatus;
    for (; !_reaped;) {
        const pid_t done = waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            break;
        }
        // EINTR only repeats the poll; any other waitpid error stops waiting with the status as it
        // was.
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the program did not end; killed";
            kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // Resets the runner so that Start can be called again; _runs keeps counting, so the next run
    // writes new files.
    _pid = -1;
    _reaped = false;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = ReadWholeFile(_folder + "/out." + std::to_string(_runs));
    result.err = ReadWholeFile(_folder + "/err." + std::to_string(_runs));
    return result;
}

// When spawning fails no child exists, and Wait then reports that the program is not running.
ProgramResult ProgramRunner::Run(const std::vector<std::string>& arguments) {
    Start(arguments);
    return Wait();
}

}  // namespace apptest
