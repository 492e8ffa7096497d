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
        TraceMessage(TRACE_ERROR, __FILE__, __LINE__, __PRETTY_FUNCTION__, "Assertion failure <%s>", "_prefs == NULL");
    }
    _prefs = std::move(prefs);
    registerPreferenceDefaults();
}
