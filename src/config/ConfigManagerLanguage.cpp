// The interface language of ConfigManager: the languages config.xml declares, the current one in
// the LanguageISOCode preference, and a built-in English when nothing matches.
#include <cstddef>
#include <string_view>

#include "base/AsciiText.h"
#include "base/Trace.h"
#include "config/BuiltInLanguage.h"
#include "config/ConfigManager.h"

namespace {

const char kLanguageISOCode[] = "LanguageISOCode";

std::string_view View(const ZynUtf8String& text) { return std::string_view(text.c_str(), text.length()); }

// The built-in English, from its first use to the end of the process.
LanguageSpec& FallbackLanguage() {
    static LanguageSpec fallback;
    return fallback;
}

}  // namespace

const LanguageSpec* ConfigManager::GetMatchingLanguage(const std::string& code) const {
    if (code.empty()) {
        return nullptr;
    }
    const std::vector<LanguageSpec>& languages = _configXml.UiConfig.Language;
    if (languages.empty()) {
        // No config.xml, or one without languages: the start-up said so once, and English serves
        // (GetConfigLanguage). Help and player links ask here every time, so nothing is logged.
        return nullptr;
    }
    if (code.size() == 1) {
        return nullptr;
    }
    for (const LanguageSpec& language : languages) {
        if (AsciiEqualIgnoringCase(View(language.IsoCode), code)) {
            return &language;
        }
    }
    const std::string_view prefix = std::string_view(code).substr(0, 2);
    for (const LanguageSpec& language : languages) {
        const std::string_view iso = View(language.IsoCode);
        if (iso.size() >= 2 && AsciiEqualIgnoringCase(iso.substr(0, 2), prefix)) {
            return &language;
        }
    }
    return nullptr;
}

const LanguageSpec* ConfigManager::GetConfigLanguage() {
    ZynUtf8String code;
    _prefs->GetString(ZynUtf8String(kLanguageISOCode), code);
    const LanguageSpec* language = GetMatchingLanguage(code.isEmpty() ? std::string("en") : code.str());
    if (language != nullptr) {
        return language;
    }
    LanguageSpec& fallback = FallbackLanguage();
    fallback = BuiltInEnglish();
    return &fallback;
}

bool ConfigManager::SetConfigLanguage(const std::string& code) {
    const LanguageSpec* language = GetMatchingLanguage(code);
    if (language != nullptr) {
        return _prefs->SetString(ZynUtf8String(kLanguageISOCode), language->IsoCode);
    }
    _prefs->SetString(ZynUtf8String(kLanguageISOCode), ZynUtf8String());
    TRACE_ASSERT(false);
    return false;
}
