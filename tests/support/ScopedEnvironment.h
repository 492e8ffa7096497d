// Sets or removes environment variables for one test and puts the old values back afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // Each saved name gets back the value it had before this object first changed it, and names
    // that did not exist then are removed.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : _saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value) {
        Save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Save(name);
        unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name) {
        // Only the first change is saved: with HOME=/a, Set("HOME", "/b") then Set("HOME", "/c")
        // still saves /a, so the destructor puts /a back.
        if (_saved.count(name) != 0) {
            return;
        }
        const char* value = std::getenv(name.c_str());
        // nullopt marks a variable that was absent, which the destructor removes rather than
        // setting to an empty value.
        _saved[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> _saved;
};

}  // namespace testsupport
