/*
 * Tests how ConfigManager resolves language codes against the language list in its parsed
 * configuration, and how it stores the chosen code in the "LanguageISOCode" preference. Matching
 * ignores case and, failing an exact match, compares the first two letters. Each test fills the
 * list by writing straight into the configuration's language vector, so returned pointers can be
 * checked against that vector. The log capture checks that lookups stay silent and that rejected
 * choices raise exactly the expected assertion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace {

// Uses the ISO code as both the code and the file suffix, and leaves every other field at its
// default.
LanguageSpec Language(const char* iso, const char* page) {
    LanguageSpec language;
    language.IsoCode = ZynUtf8String(iso);
    language.FileSuffix = ZynUtf8String(iso);
    language.VantorPageCode = ZynUtf8String(page);
    return language;
}

// Installs a fresh memory-backed preference registry for each test, so every test starts with
// nothing stored.
class ConfigManagerLanguageTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        // Kept as a member so a test can make the store's writes fail after the registry has taken
        // its own reference.
        store = std::make_shared<MemoryPreferenceStore>();
        config.InstallPreferenceStore(
            std::make_unique<UserPreferencesRegistry>(store, std::make_shared<SecretProtector>(folder / "secret.key")));
    }

    // The order matters: the tests expect "de" at index 1, and the pointer range checks assume
    // exactly three entries.
    void UseList() {
        config._configXml.UiConfig.Language = {Language("en", "intl/en"), Language("de", "intl/de"),
                                               Language("pt-BR", "intl/pt-BR")};
    }
    // Reads the raw stored code, bypassing the language lookup; an unset key reads as empty, as
    // the tests expect.
    std::string Stored() {
        ZynUtf8String value;
        config._prefs->GetString(ZynUtf8String("LanguageISOCode"), value);
        return value.str();
    }
    // Maps a null result to "(none)", so a miss and a hit can be compared as one string.
    static std::string Iso(const LanguageSpec* language) { return language ? language->IsoCode.str() : "(none)"; }

    // Declared before config, so it is constructed first and destroyed last, which keeps the
    // secret key path valid for as long as the registry holds the protector.
    testsupport::ScratchFolder folder;
    std::shared_ptr<MemoryPreferenceStore> store;
    ConfigManager config;
};

// Traced cases: "PT-br" matches "pt-BR" case-insensitively, and "de-AT" has no exact match but
// shares "de". "pt" and "pt-PT" both fall back to "pt-BR", the only entry beginning "pt". Codes
// shorter than two letters, and "fr", which no entry shares, find nothing.
TEST_F(ConfigManagerLanguageTest, MatchingIgnoresCaseThenFallsBackToTheFirstTwoLetters) {
    UseList();
    const struct {
        const char* code;
        const char* found;
    } cases[] = {
        {"PT-br", "pt-BR"}, {"EN", "en"},   {"de-AT", "de"},  {"pt", "pt-BR"}, {"pt-PT", "pt-BR"},
        {"d", "(none)"},    {"", "(none)"}, {"fr", "(none)"}, {"e", "(none)"},
    };
    for (const auto& c : cases) {
        const LanguageSpec* language = config.GetMatchingLanguage(c.code);
        EXPECT_EQ(Iso(language), c.found) << c.code;
        if (language != nullptr) {
            // The pointer is into the list in force.
            EXPECT_GE(language, config._configXml.UiConfig.Language.data());
            EXPECT_LT(language, config._configXml.UiConfig.Language.data() + 3);
        }
    }
    // A successful or failed match must not log a complaint about the configuration file.
    EXPECT_EQ(log.CountContaining("config.xml"), 0u) << log.Dump();
}

// Every help and player link looks the language up: with an empty list that is silent.
TEST_F(ConfigManagerLanguageTest, EmptyListFallsBackToEnglishSilently) {
    // No list means no match for any code, including "en"; the caller is left to fall back.
    for (const char* code : {"", "en", "de"}) {
        EXPECT_EQ(config.GetMatchingLanguage(code), nullptr) << code;
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    // The preference read below logs a debug line of its own; nothing else may appear.

    const LanguageSpec* english = config.GetConfigLanguage();
    ASSERT_NE(english, nullptr);
    // Every field of the built-in English object is fixed, including the names, which a list entry
    // made by Language() would leave empty.
    EXPECT_EQ(english->IsoCode.str(), "en");
    EXPECT_EQ(english->FileSuffix.str(), "en");
    EXPECT_EQ(english->WendlowQueryCode.str(), "en");
    EXPECT_EQ(english->VantorPageCode.str(), "intl/en");
    EXPECT_EQ(english->EnglishName.str(), "English");
    EXPECT_EQ(english->LocalizedName.str(), "English");
    EXPECT_EQ(config.GetConfigLanguage(), english);  // one process-wide object
    EXPECT_EQ(Stored(), "");                         // the "en" looked up is not stored
    EXPECT_EQ(log.CountContaining("Assertion failure"), 0u) << log.Dump();
    EXPECT_EQ(log.CountContaining("config.xml"), 0u) << log.Dump();
}

TEST_F(ConfigManagerLanguageTest, CurrentLanguageComesFromThePreference) {
    UseList();
    EXPECT_EQ(Iso(config.GetConfigLanguage()), "en");  // nothing stored: "en"
    ASSERT_TRUE(config._prefs->SetString(ZynUtf8String("LanguageISOCode"), ZynUtf8String("de-CH")));
    // "de-CH" is not in the list, but its first two letters select the "de" entry, and the result
    // points at that vector element.
    EXPECT_EQ(config.GetConfigLanguage(), &config._configXml.UiConfig.Language[1]);
    ASSERT_TRUE(config._prefs->SetString(ZynUtf8String("LanguageISOCode"), ZynUtf8String("ja")));
    EXPECT_EQ(config.GetConfigLanguage()->VantorPageCode.str(), "intl/en");  // the built-in English
}

TEST_F(ConfigManagerLanguageTest, SetStoresTheListsSpellingOrClearsTheChoice) {
    UseList();
    // The stored text is the list's own spelling, "de", not the caller's "DE"; likewise "pt-br" is
    // stored as "pt-BR".
    EXPECT_TRUE(config.SetConfigLanguage("DE"));
    EXPECT_EQ(Stored(), "de");
    EXPECT_TRUE(config.SetConfigLanguage("pt-br"));
    EXPECT_EQ(Stored(), "pt-BR");
    EXPECT_EQ(log.AssertionCount("false"), 0u);

    // An unknown code is rejected with one "false" assertion, and the stored choice is cleared, so
    // the current language reverts to English.
    EXPECT_FALSE(config.SetConfigLanguage("zz"));
    EXPECT_EQ(Stored(), "");
    EXPECT_EQ(log.AssertionCount("false"), 1u) << log.Dump();
    EXPECT_EQ(Iso(config.GetConfigLanguage()), "en");

    // The store's answer is the result.
    store->FailWrites(PreferenceStatus::Failed, 5);
    // The list lookup for "de" succeeds, so only the failing store write can make the setter
    // return false.
    EXPECT_FALSE(config.SetConfigLanguage("de"));
}

}  // namespace
