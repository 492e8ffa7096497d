// The sqlite3 program, in a process of its own, holding a write transaction (BEGIN IMMEDIATE) on a
// database file as a backup tool or a terminal would, until Release (from any thread).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace librarytest {

class ShellWriteLock {
public:
    explicit ShellWriteLock(const std::string& file) {
        int toShell[2] = {-1, -1};
        int fromShell[2] = {-1, -1};
        if (pipe(toShell) != 0 || pipe(fromShell) != 0) {
            return;
        }
        std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>(file.c_str()), nullptr};
        _pid = fork();
        if (_pid == 0) {
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(toShell[0], STDIN_FILENO);
            dup2(fromShell[1], STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            close(toShell[1]);
            close(fromShell[0]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(toShell[0]);
        close(fromShell[1]);
        _toShell = toShell[1];
        _fromShell = fromShell[0];
        // "held" comes back only once the transaction holds the write lock. Like another program,
        // it waits while the program under test ends a write of its own, rather than give up.
        Send(".bail on\n.timeout 20000\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
        std::string line;
        char c = 0;
        while (read(_fromShell, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        _held = line == "held";
    }
    ~ShellWriteLock() { Release(); }
    ShellWriteLock(const ShellWriteLock&) = delete;
    ShellWriteLock& operator=(const ShellWriteLock&) = delete;

    bool Held() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _held;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_pid <= 0) {
            return;
        }
        Send("COMMIT;\n.quit\n");
        close(_toShell);
        int status = 0;
        waitpid(_pid, &status, 0);
        close(_fromShell);
        _pid = -1;
        _held = false;
    }

private:
    void Send(const std::string& text) {
        if (write(_toShell, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "cannot talk to sqlite3";
        }
    }

    mutable std::mutex _mutex;
    pid_t _pid = -1;
    int _toShell = -1;
    int _fromShell = -1;
    bool _held = false;
};

}  // namespace librarytest
