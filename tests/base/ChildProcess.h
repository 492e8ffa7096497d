// Runs a call that might block for good in a forked child, so that a regression fails a test
// instead of hanging it.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace childtest {

// Runs the function in a forked child, which the alarm ends after the given seconds. Returns the
// function's result as the child's exit code (0 to 255), or -1 when the child did not exit by
// itself (ended by the alarm or a crash) or could not be started.
inline int RunInChild(const std::function<int()>& function, unsigned seconds = 30) {
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        alarm(seconds);
        _exit(function() & 0xFF);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace childtest
