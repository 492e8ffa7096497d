// Support of the importer tests: the library tests' configuration over an in-memory preference
// store, installed as TheConfig for one test and taken away again afterwards.
#pragma once

#include <string>
#include <vector>

#include "LibraryTestConfig.h"

namespace importertest {
using librarytest::PathOf;
using librarytest::ScopedTestConfig;

// A stored preference list as UTF-8 texts.
inline std::vector<std::string> StoredList(ConfigManager& config, const char* key) {
    UserPreferences::PathList paths;
    std::vector<std::string> texts;
    if (config._prefs->GetOverrideStringList(key, paths)) {
        for (const ZynFilePath& path : paths) {
            texts.push_back(ZynUtf8String(path).str());
        }
    }
    return texts;
}

}  // namespace importertest
