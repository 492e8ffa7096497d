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
// A test process that a test starts by running its binary again (a death test's child, a child
// that is made to crash or is killed) keeps the folders it was given: TUNEPOST_TEST_HOME names the
// folder of the process that made it, which alone removes it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace testsupport {

class TestHome {
public:
    TestHome() {
        const char* inherited = std::getenv(kVariable);
        std::error_code error;
        if (inherited != nullptr && inherited[0] == '/' && std::filesystem::is_directory(inherited, error)) {
            return;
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
        setenv(kVariable, _root.c_str(), 1);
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

private:
    static constexpr char kVariable[] = "TUNEPOST_TEST_HOME";
    std::string _root;
};

}  // namespace testsupport
