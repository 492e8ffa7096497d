// Starts this test binary again in a child process, to run only the tests a filter names, with
// what the child needs in an environment variable. A child that must run threads of its own (an
// engine or a scan that a test kills) cannot be a plain fork of a threaded test process: the
// thread checker stops such a child. Everything the child uses is made before the fork, so that
// between fork and exec it only closes descriptors and starts the binary.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct TestBinaryChild {
    // The tests the child runs ("--gtest_filter=" is added).
    std::string filter;
    // The variable that tells the child what to do, and its value.
    std::string variable;
    std::string value;
    // When not empty, the child's TMPDIR: its own scratch folders go there (a kill leaves them
    // behind, so a folder inside the test's own is best).
    std::string temporaryFolder;
    // Descriptors the child closes (the parent's ends of its pipes).
    std::vector<int> closeInChild;

    // The child's side: the parts of the variable's value, as the parent joined them.
    static std::vector<std::string> Parts(const std::string& value, char separator) {
        std::vector<std::string> parts;
        std::stringstream in(value);
        for (std::string part; std::getline(in, part, separator);) {
            parts.push_back(part);
        }
        return parts;
    }

    // The child's pid, or -1 when no child could be made.
    pid_t Start() const {
        const std::string filterArgument = "--gtest_filter=" + filter;
        std::vector<std::string> settings{variable + "=" + value};
        if (!temporaryFolder.empty()) {
            settings.push_back("TMPDIR=" + temporaryFolder);
        }
        std::vector<char*> environment;
        for (std::string& setting : settings) {
            environment.push_back(setting.data());
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string name(*entry, std::string(*entry).find('='));
            if (name != variable && !(name == "TMPDIR" && !temporaryFolder.empty())) {
                environment.push_back(*entry);
            }
        }
        environment.push_back(nullptr);
        char program[] = "/proc/self/exe";
        std::vector<char*> arguments{program, const_cast<char*>(filterArgument.c_str()), nullptr};
        const pid_t child = fork();
        if (child == 0) {
            for (int descriptor : closeInChild) {
                close(descriptor);
            }
            // Its test runner's lines would only mix with the parent's.
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            execve(program, arguments.data(), environment.data());
            _exit(5);
        }
        return child;
    }
};

}  // namespace testsupport
