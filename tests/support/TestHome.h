// The home folder of a test process. The shared test main makes one before the first test: a fresh
// folder under the system's temporary folder holding home/ and runtime/. HOME names home/ and
// XDG_RUNTIME_DIR runtime/; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME are
// removed, so that they are home/.config, home/.local/share, home/.cache and home/.local/state (and
// follow a test that sets HOME, as the tests and the programs they start expect); XDG_MUSIC_DIR is
// removed too. So nothing a test does (the autostart entry, the preferences, the data, log and crash
// folders, the single-instance lock and socket) reaches the folders of the person who runs the
// tests, whatever the test forgets. It is removed with everything in it when the process ends its
// tests. A test that needs its own folders still sets them (ScopedEnvironment).
//
// The child that a death test starts by running the binary again keeps its parent's folder.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace testsupport {

class TestHome {
public:
    TestHome(int argc, char** argv) {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) {
                return;
            }
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create the test's home folder under " + pattern);
        }
        _root = pattern;
        const std::pair<const char*, std::string> folders[] = {{"HOME", _root + "/home"},
                                                               {"XDG_RUNTIME_DIR", _root + "/runtime"}};
        for (const auto& [name, folder] : folders) {
            std::filesystem::create_directory(folder);
            chmod(folder.c_str(), 0700);
            setenv(name, folder.c_str(), 1);
        }
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_MUSIC_DIR"}) {
            unsetenv(name);
        }
    }
    ~TestHome() {
        if (!_root.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(_root, ignored);
        }
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // The folder that holds home/ and runtime/; empty in a death test's child.
    const std::string& Root() const { return _root; }

private:
    std::string _root;
};

}  // namespace testsupport
