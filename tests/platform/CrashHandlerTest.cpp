/*
 * Tests the crash handler end to end. For each crash, the test forks and re-runs this binary
 * limited to CrashChild.Crash, which installs the handler from environment variables and then
 * crashes. The crash is a null write, an abort, or an exception leaving a noexcept function. The
 * parent reads the sender's arguments from a FIFO, reaps the child, and checks the single dump,
 * its permissions and its header lines. Other tests check that a second Install fails, that
 * Uninstall restores earlier signal actions, and that WriteDumpNow writes a dump without ending
 * the process.
 */
#include "platform/CrashHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScratchFolder.h"

namespace {

// Passed to the handler as its version and expected back as the sender's last argument.
const char kVersion[] = "1, 0, 37, 252 (Linux)";

class CrashHandlerTest : public ::testing::Test {
protected:
    // The dumps folder is created here with mode 0700, and a test expects it to still be 0700
    // after a crash.
    CrashHandlerTest() {
        mkdir(dumps.c_str(), 0700);
        mkfifo(fifo.c_str(), 0600);
        // The fake sender hands its arguments back, one a line, through the pipe.
        std::ofstream(sender) << "#!/bin/sh\nprintf '%s\\n' \"$(($# + 1))\" \"$0\" \"$@\" > '" << fifo << "'\n";
        chmod(sender.c_str(), 0700);
    }
    // Uninstalling in the destructor keeps a handler one test installed from staying active in the
    // next.
    ~CrashHandlerTest() override { CrashHandler::Uninstall(); }

    CrashHandler::Settings Settings(const std::string& senderPath) const {
        return CrashHandler::Settings{dumps, senderPath, "Mobiro_Music", kVersion};
    }

    std::vector<std::string> Dumps() const {
        std::vector<std::string> names;
        DIR* listing = opendir(dumps.c_str());
        while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".dmp") {
                names.push_back(dumps + "/" + name);
            }
        }
        if (listing != nullptr) {
            closedir(listing);
        }
        return names;
    }

    // The sender's arguments (count first), read from the pipe; a bounded wait for the writer.
    std::vector<std::string> SenderArguments() const {
        // Opening the FIFO nonblocking returns at once, even before any writer has it open. poll
        // then waits up to 30 seconds for data. After that the flag is cleared, so reads block
        // until the sender closes its end and read returns 0. If nothing arrives in time, the
        // result is empty.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        pollfd ready = {fd, POLLIN, 0};
        std::string text;
        if (poll(&ready, 1, 30000) == 1) {
            fcntl(fd, F_SETFL, 0);
            char buffer[4096];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
                text.append(buffer, static_cast<size_t>(got));
            }
        }
        close(fd);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Dump lines are read as "key value". The rest of the first line starting with the key and a
    // space is returned, or "<missing>" so that a comparison fails visibly.
    static std::string Header(const std::string& dump, const std::string& key) {
        std::ifstream in(dump);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key + " ", 0) == 0) {
                return line.substr(key.size() + 1);
            }
        }
        return "<missing>";
    }

    testsupport::ScratchFolder folder;
    const std::string dumps = folder / "crash";
    const std::string fifo = folder / "sender.fifo";
    const std::string sender = folder / "crash sender";
};

// The crash child: a fresh run of this binary (so the sanitizers' own signal handling is switched
// off for it alone) that installs the handler from the environment and crashes as told.
pid_t StartCrashChild(const std::string& kind, const std::string& dumps, const std::string& sender) {
    // The child puts the crash kind, dump folder and sender path in its environment, and turns off
    // the address and thread sanitizers' handling of the crash signals. It then execs
    // /proc/self/exe with a filter that runs only CrashChild.Crash. Exit code 5 means the exec
    // failed.
    const pid_t child = fork();
    if (child == 0) {
        setenv("TUNEPOST_CRASH_CHILD", kind.c_str(), 1);
        setenv("TUNEPOST_CRASH_DUMPS", dumps.c_str(), 1);
        setenv("TUNEPOST_CRASH_SENDER", sender.c_str(), 1);
        setenv("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0", 1);
        setenv("TSAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0", 1);
        char filter[] = "--gtest_filter=CrashChild.Crash";
        char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
        execv("/proc/self/exe", argv);
        _exit(5);
    }
    return child;
}

// A real fault at address 0 (the undefined-behaviour checker would stop it first).
__attribute__((no_sanitize("undefined"))) void CrashByNull() {
    // The volatile pointer keeps the compiler from dropping the store or folding it away.
    volatile int* nothing = nullptr;
    *nothing = 1;
}
void CrashByAbort() { std::abort(); }
void Throw() { throw std::runtime_error("uncaught"); }
void CrashByException() {
    // An exception that leaves a noexcept function ends in terminate.
    void (*volatile thrower)() = Throw;
    [&]() noexcept { thrower(); }();
}

TEST_F(CrashHandlerTest, ACrashWritesOnePrivateDumpStartsTheSenderAndStillKillsTheProcess) {
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
    };
    const Case cases[] = {
        {"null pointer", CrashByNull, SIGSEGV},
        {"abort", CrashByAbort, SIGABRT},
        {"uncaught exception", CrashByException, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = StartCrashChild(c.name, dumps, sender);
        // Read before waitpid, because the sender's shell opens the FIFO for writing, and that
        // blocks until a reader has it open.
        const std::vector<std::string> arguments = SenderArguments();
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A normal exit means the crash did not kill the child. The exit code shows which step
        // returned: 3 for a failed Install, 4 for a crash that returned, 5 for a failed exec.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(c.signal, WTERMSIG(status));

        const std::vector<std::string> written = Dumps();
        // Exactly one dump per crash, because the previous case's dump is unlinked at the end of
        // its iteration.
        ASSERT_EQ(1u, written.size());
        struct stat info;
        ASSERT_EQ(0, stat(written[0].c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 0777);
        ASSERT_EQ(0, stat(dumps.c_str(), &info));
        EXPECT_EQ(0700u, info.st_mode & 0777);
        EXPECT_EQ(std::to_string(c.signal), Header(written[0], "signal"));
        EXPECT_EQ(std::to_string(child), Header(written[0], "pid"));
        // Only the null write has a fault address to check.
        if (c.signal == SIGSEGV) {
            EXPECT_EQ("0x0", Header(written[0], "address"));
        }
        EXPECT_NE("<missing>", Header(written[0], "rip"));
        EXPECT_NE("<missing>", Header(written[0], "stack"));

        // "4" is the script's $# + 1. The lines after it are the script's own path, then its three
        // arguments: the dump path, the product name and the version.
        EXPECT_EQ((std::vector<std::string>{"4", sender, written[0], "Mobiro_Music", kVersion}), arguments);
        unlink(written[0].c_str());
    }
}

TEST_F(CrashHandlerTest, WithoutASenderTheDumpIsStillWritten) {
    // The sender path points at nothing, yet the dump is written and the child still dies by
    // SIGSEGV.
    const pid_t child = StartCrashChild("null pointer", dumps, folder / "no sender here");
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGSEGV, WTERMSIG(status));
    EXPECT_EQ(1u, Dumps().size());
}

void CustomHandler(int) {}

// Install must replace a custom SIGBUS handler set beforehand, and Uninstall must give it back.
// SIGSEGV's earlier action must return with the same SA_ONSTACK and SA_SIGINFO flags.
TEST_F(CrashHandlerTest, OneHandlerAtATimeAndUninstallRestoresThePreviousActions) {
    struct sigaction custom = {};
    custom.sa_handler = CustomHandler;
    sigemptyset(&custom.sa_mask);
    struct sigaction saved = {};
    ASSERT_EQ(0, sigaction(SIGBUS, &custom, &saved));
    struct sigaction segvBefore = {};
    sigaction(SIGSEGV, nullptr, &segvBefore);

    ASSERT_TRUE(CrashHandler::Install(Settings(sender)));
    EXPECT_FALSE(CrashHandler::Install(Settings(sender)));
    EXPECT_TRUE(CrashHandler::IsInstalled());
    struct sigaction current = {};
    sigaction(SIGBUS, nullptr, &current);
    EXPECT_NE(reinterpret_cast<void*>(CustomHandler), reinterpret_cast<void*>(current.sa_handler));
    EXPECT_TRUE(current.sa_flags & SA_ONSTACK);

    CrashHandler::Uninstall();
    EXPECT_FALSE(CrashHandler::IsInstalled());
    sigaction(SIGBUS, nullptr, &current);
    EXPECT_EQ(reinterpret_cast<void*>(CustomHandler), reinterpret_cast<void*>(current.sa_handler));
    sigaction(SIGSEGV, nullptr, &current);
    EXPECT_EQ(reinterpret_cast<void*>(segvBefore.sa_sigaction), reinterpret_cast<void*>(current.sa_sigaction));
    EXPECT_EQ(segvBefore.sa_flags & (SA_ONSTACK | SA_SIGINFO), current.sa_flags & (SA_ONSTACK | SA_SIGINFO));
    // Restores the SIGBUS action from before the test, so later tests see the usual one.
    sigaction(SIGBUS, &saved, nullptr);
}

TEST_F(CrashHandlerTest, DumpOnRequestLeavesTheProcessRunning) {
    // Before Install, a dump on request returns an empty path and writes no file.
    EXPECT_EQ("", CrashHandler::WriteDumpNow());
    EXPECT_TRUE(Dumps().empty());

    ASSERT_TRUE(CrashHandler::Install(Settings(sender)));
    const std::string dump = CrashHandler::WriteDumpNow();
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ((std::vector<std::string>{"4", sender, dump, "Mobiro_Music", kVersion}), SenderArguments());
    EXPECT_EQ(std::vector<std::string>{dump}, Dumps());
    EXPECT_EQ(std::to_string(getpid()), Header(dump, "pid"));
    // After the dump and its sender run, this process has no child left unreaped.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "no child left to reap";
}

// Runs only inside a crash child (see StartCrashChild).
TEST(CrashChild, Crash) {
    const char* kind = std::getenv("TUNEPOST_CRASH_CHILD");
    if (kind == nullptr) {
        GTEST_SKIP() << "only in a crash child";
    }
    if (!CrashHandler::Install(CrashHandler::Settings{
            std::getenv("TUNEPOST_CRASH_DUMPS"), std::getenv("TUNEPOST_CRASH_SENDER"), "Mobiro_Music", kVersion})) {
        // Exit code 3 tells the parent that Install failed.
        _exit(3);
    }
    const std::string which = kind;
    if (which == "null pointer") {
        CrashByNull();
    } else if (which == "abort") {
        CrashByAbort();
    } else {
        CrashByException();
    }
    // Reached only if the crash did not end the process.
    _exit(4);
}

}  // namespace
