#include "config/ConfigManager.h"

#include <utility>

#include "base/Trace.h"

ConfigManager* TheConfig = nullptr;

ConfigManager::ConfigManager() = default;

ConfigManager::~ConfigManager() {
    // The preference store goes first; the remaining members follow in reverse order of declaration.
    _prefs.reset();
}

void ConfigManager::InstallPreferenceStore(std::unique_ptr<UserPreferences> prefs) {
    if (_prefs) {
        TRACE_ASSERT_FAILED("_prefs == NULL");
    }
    _prefs = std::move(prefs);
    registerPreferenceDefaults();
}
