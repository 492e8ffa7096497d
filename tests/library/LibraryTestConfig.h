// A configuration over an in-memory preference store, installed as TheConfig for one test and
// taken away again afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace librarytest {

class ScopedTestConfig {
public:
    ScopedTestConfig() : _previous(TheConfig) {
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            store, std::make_shared<SecretProtector>(_folder / "secret.key")));
        TheConfig = &config;
    }
    ~ScopedTestConfig() { TheConfig = _previous; }
    ScopedTestConfig(const ScopedTestConfig&) = delete;
    ScopedTestConfig& operator=(const ScopedTestConfig&) = delete;

    // A stored list of texts as UTF-8, exactly as the store holds it.
    std::vector<std::string> StoredList(const char* key) {
        UserPreferences::PathList paths;
        std::vector<std::string> texts;
        if (config._prefs->GetOverrideStringList(key, paths)) {
            for (const ZynFilePath& path : paths) {
                texts.push_back(ZynUtf8String(path).str());
            }
        }
        return texts;
    }

    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    ConfigManager config;

private:
    testsupport::ScratchFolder _folder;
    ConfigManager* _previous;
};

inline ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

}  // namespace librarytest
