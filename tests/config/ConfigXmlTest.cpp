/*
 * Tests ConfigXml: its built-in defaults, soap_default's reset to unset values, MergeOverrides and
 * Load. MergeOverrides always takes a file's languages but takes its server values only when the
 * file's key matches a digest; Load reads a file, merges it and returns 0 for a missing file, -2
 * for an unreadable one and 1 otherwise. The Save at the end shows the merged key never reaches
 * the written file. The digest passed in stands for the build's own, and the empty digest for a
 * build without one.
 */
#include <gtest/gtest.h>

#include <string>

#include "ConfigTestHelpers.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "config/ConfigKey.h"
#include "config/ConfigXml.h"

namespace {

using configtest::PathOf;
using configtest::WriteFile;

// The tests' own override key and its digest (the SHA-1 of "abc").
const char kTestKey[] = "abc";
// Passed as the accepted digest to MergeOverrides and Load, so kTestKey is the one key that
// unlocks server values in these tests.
const char kTestDigest[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Starts with every server field unset through SetUnset, so a test sets only the fields it means
// to merge; any other field left at its built-in value would be taken as a set value.
ConfigXml Loaded(const char* key) {
    ConfigXml loaded;
    loaded.ServerConfig.SetUnset();
    loaded.ServerConfig.Key = ZynUtf8String(key);
    return loaded;
}

// A language with only IsoCode filled, enough to tell entries apart by position.
LanguageSpec Language(const char* iso) {
    LanguageSpec language;
    language.IsoCode = ZynUtf8String(iso);
    return language;
}

// A default-constructed ConfigXml has an empty language list and the built-in server values; 32
// server fields are described by ServerConfigFields.
TEST(ConfigXmlTest, BuiltInDefaultsAndTypeCodes) {
    const ConfigXml config;
    EXPECT_TRUE(config.UiConfig.Language.empty());
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);
    EXPECT_EQ(config.ServerConfig.MaxDownloadBandwidthKbps, 20000u);
    EXPECT_TRUE(config.ServerConfig.Key.isEmpty());
    EXPECT_FALSE(config.ServerConfig.DebugCurl);
    EXPECT_EQ(config.soap_type(), 16);
    EXPECT_EQ(LanguageSpec().soap_type(), 7);
    EXPECT_EQ(ServerConfigFields().size(), 32u);

    // Every service URL default is HTTPS on a host under the reserved name.
    for (const ServerConfigField& field : ServerConfigFields()) {
        // Fields without a text default, such as numbers, count as empty text and are skipped.
        const std::string text = field.textDefault != nullptr ? field.textDefault : "";
        if (text.find("://") != std::string::npos) {
            EXPECT_EQ(text.rfind("https://", 0), 0u) << field.name;
            const std::string host = text.substr(8, text.find('/', 8) - 8);
            // The size check keeps a host of just ".invalid" from passing: "a.invalid" has 9
            // characters and passes.
            EXPECT_TRUE(host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0) << field.name;
        }
    }
}

// soap_default sets the unset values, not the built-in ones: large-range fields become 4294967295
// while the built-in MaxScanDelta is 32, counts become 0 and texts empty.
TEST(ConfigXmlTest, ResetMakesEverythingUnset) {
    ConfigXml config;
    config.UiConfig.Language.push_back(Language("en"));
    config.soap_default();
    EXPECT_TRUE(config.UiConfig.Language.empty());
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 4294967295u);
    EXPECT_EQ(config.ServerConfig.DatabaseResetIntervalInDays, 4294967295u);
    EXPECT_EQ(config.ServerConfig.SampleUploadBatchSize, 0u);
    EXPECT_TRUE(config.ServerConfig.ClientLoginService.isEmpty());
}

// Languages are merged even with an empty key, while MaxScanDelta 1 is not, so it keeps the
// built-in 32.
TEST(ConfigXmlMergeTest, LanguagesAreTakenWithoutAKeyAndAnEmptyListKeepsThoseInForce) {
    ConfigXml config;
    ConfigXml loaded = Loaded("");
    loaded.UiConfig.Language = {Language("en"), Language("de")};
    loaded.ServerConfig.MaxScanDelta = 1;
    config.MergeOverrides(loaded, kTestDigest);
    ASSERT_EQ(config.UiConfig.Language.size(), 2u);
    EXPECT_EQ(config.UiConfig.Language[1].IsoCode.str(), "de");
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);

    // Merging an empty language list keeps the two entries already in force.
    config.MergeOverrides(Loaded(""), kTestDigest);
    EXPECT_EQ(config.UiConfig.Language.size(), 2u);
}

TEST(ConfigXmlMergeTest, WithoutTheMatchingKeyNoServerValueIsTaken) {
    // Near misses of the key: empty, one letter off, upper case and a trailing space; none hashes
    // to the digest.
    for (const char* key : {"", "abd", "ABC", "abc "}) {
        ConfigXml config;
        ConfigXml loaded = Loaded(key);
        loaded.ServerConfig.MetadataUploadUrl = ZynUtf8String("https://elsewhere.example/");
        loaded.ServerConfig.MusicUploadThreads = 9;
        loaded.ServerConfig.DebugCurl = true;
        config.MergeOverrides(loaded, kTestDigest);
        EXPECT_EQ(config.ServerConfig.MetadataUploadUrl, ServerConfigClass().MetadataUploadUrl) << key;
        // The built-in MusicUploadThreads is 2; the loaded 9 is not taken.
        EXPECT_EQ(config.ServerConfig.MusicUploadThreads, 2u) << key;
        EXPECT_FALSE(config.ServerConfig.DebugCurl) << key;
    }
}

// MergeOverrides without a digest uses the build's own; unless that is the tests' digest, the
// tests' key is not accepted.
TEST(ConfigXmlMergeTest, BuildWithoutAConfiguredDigestAcceptsNoKey) {
    if (BuiltInConfigKeyDigest() == kTestDigest) {
        GTEST_SKIP() << "this build accepts the tests' key";
    }
    ConfigXml config;
    ConfigXml loaded = Loaded(kTestKey);
    loaded.ServerConfig.MusicUploadThreads = 9;
    config.MergeOverrides(loaded);
    EXPECT_EQ(config.ServerConfig.MusicUploadThreads, 2u);
}

// With the matching key each set server value replaces the one in force, each unset one leaves it
// alone, and the key itself is never copied.
TEST(ConfigXmlMergeTest, WithTheMatchingKeyEverySetValueButTheKeyIsTaken) {
    ConfigXml config;
    ConfigXml loaded = Loaded(kTestKey);
    loaded.ServerConfig.MaxScanDelta = 0;                           // 0 is a value for this one
    loaded.ServerConfig.DatabaseResetIntervalInDays = 4294967295u;  // unset
    loaded.ServerConfig.MaxTestClients = 0;                         // unset
    loaded.ServerConfig.MusicUploadThreads = 6;
    loaded.ServerConfig.MetadataUploadUrl = ZynUtf8String();  // unset
    loaded.ServerConfig.GetJobsUrl = ZynUtf8String("https://jobs.example/");
    loaded.ServerConfig.DebugCurl = true;
    config.MergeOverrides(loaded, kTestDigest);

    // For MaxScanDelta unset is 4294967295, so 0 counts as a value and is taken.
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 0u);
    // 4294967295 is unset for this field, so the built-in 90 stays.
    EXPECT_EQ(config.ServerConfig.DatabaseResetIntervalInDays, 90u);
    EXPECT_EQ(config.ServerConfig.MaxTestClients, 0u);
    EXPECT_EQ(config.ServerConfig.MusicUploadThreads, 6u);
    // An empty text is unset, so the built-in URL stays.
    EXPECT_EQ(config.ServerConfig.MetadataUploadUrl, ServerConfigClass().MetadataUploadUrl);
    EXPECT_EQ(config.ServerConfig.GetJobsUrl.str(), "https://jobs.example/");
    EXPECT_TRUE(config.ServerConfig.DebugCurl);
    // The key is not merged, so the config in force keeps an empty one.
    EXPECT_TRUE(config.ServerConfig.Key.isEmpty());

    // A loaded false cannot turn the flag off again.
    ConfigXml again = Loaded(kTestKey);
    again.ServerConfig.DebugCurl = false;
    config.MergeOverrides(again, kTestDigest);
    EXPECT_TRUE(config.ServerConfig.DebugCurl);
}

class ConfigXmlLoadTest : public testsupport::LogCaptureTest {
protected:
    // Writes the text to the scratch file and loads it with the given digest, kTestDigest unless a
    // test passes another.
    int LoadText(const std::string& text, std::string_view digest = kTestDigest) {
        WriteFile(file, text);
        return config.Load(PathOf(file), digest);
    }

    testsupport::ScratchFolder folder;
    std::string file = folder / "config.xml";
    ConfigXml config;
};

// A missing file returns 0, leaves the languages in force and logs one debug line naming the path.
TEST_F(ConfigXmlLoadTest, MissingFileGivesZeroAndChangesNothing) {
    config.UiConfig.Language.push_back(Language("en"));
    EXPECT_EQ(config.Load(PathOf(folder / "none.xml"), kTestDigest), 0);
    EXPECT_EQ(config.UiConfig.Language.size(), 1u);
    EXPECT_EQ(log.Count(TRACE_DEBUG, "Loading config.xml file from " + (folder / "none.xml")), 1u) << log.Dump();
}

// One bad number ("lots") makes the whole file unreadable: Load returns -2 and takes neither the
// language nor MaxScanDelta 5, though the key matches.
TEST_F(ConfigXmlLoadTest, UnreadableDocumentGivesMinusTwoAndTakesNothing) {
    const int result = LoadText(
        "<ConfigXml><UiConfig><Language><IsoCode>de</IsoCode></Language></UiConfig><ServerConfig><Key>abc</Key>"
        "<MaxScanDelta>5</MaxScanDelta><MusicUploadThreads>lots</MusicUploadThreads></ServerConfig></ConfigXml>");
    EXPECT_EQ(result, -2);
    EXPECT_TRUE(config.UiConfig.Language.empty());
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);
}

// An internal entity needs a document type declaration, which config.xml never has: such a file
// is unreadable like one naming an external entity, whatever the entity would expand to.
TEST_F(ConfigXmlLoadTest, DocumentTypeWithEntitiesGivesMinusTwoAndTakesNothing) {
    // One document type declares a 10000-character internal entity, the other a SYSTEM entity;
    // both make the file unreadable.
    for (const std::string& doctype :
         {std::string("<!DOCTYPE ConfigXml [<!ENTITY big \"") + std::string(10000, 'x') + "\">]>",
          std::string("<!DOCTYPE ConfigXml [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>")}) {
        const int result = LoadText(doctype +
                                    "<ConfigXml><UiConfig><Language><IsoCode>&big;</IsoCode></Language></UiConfig>"
                                    "<ServerConfig><MaxScanDelta>5</MaxScanDelta></ServerConfig></ConfigXml>");
        EXPECT_EQ(result, -2);
        EXPECT_TRUE(config.UiConfig.Language.empty());
        EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);
    }
}

// A wrong key still lets the languages in, in file order, while the server values stay built-in.
TEST_F(ConfigXmlLoadTest, FiveLanguagesAndAWrongKey) {
    std::string languages;
    for (const char* iso : {"en", "de", "fr", "pt-BR", "ja"}) {
        languages += std::string("<Language><IsoCode>") + iso + "</IsoCode></Language>";
    }
    ASSERT_EQ(LoadText("<ConfigXml><UiConfig>" + languages +
                       "</UiConfig><ServerConfig><Key>wrong</Key><MaxScanDelta>5</MaxScanDelta>"
                       "</ServerConfig></ConfigXml>"),
              1);
    ASSERT_EQ(config.UiConfig.Language.size(), 5u);
    EXPECT_EQ(config.UiConfig.Language[3].IsoCode.str(), "pt-BR");
    EXPECT_EQ(config.UiConfig.Language[4].IsoCode.str(), "ja");
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);
    // Said once, without the key.
    EXPECT_EQ(log.Count(TRACE_WARNING,
                        "The service settings of config.xml are not used: its key is not the one this build of the "
                        "program accepts"),
              1u)
        << log.Dump();
    // The warning must not carry the key's text.
    EXPECT_FALSE(log.Contains("wrong")) << log.Dump();

    // A build without a key's digest takes no file's service settings, and says why.
    ASSERT_EQ(LoadText("<ConfigXml><ServerConfig><Key>abc</Key><MaxScanDelta>5</MaxScanDelta></ServerConfig>"
                       "</ConfigXml>",
                       ""),
              1);
    // With an empty digest, standing for a build without one, even the tests' key is refused.
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);
    EXPECT_EQ(log.Count(TRACE_WARNING, "The service settings of config.xml are not used: this build of the program "
                                       "accepts no key (it was built without one)"),
              1u)
        << log.Dump();
}

// An empty UiConfig keeps the languages in force, and a ServerConfig without a Key merges nothing.
TEST_F(ConfigXmlLoadTest, ServerConfigWithoutKeyAndUiConfigWithoutLanguages) {
    config.UiConfig.Language.push_back(Language("en"));
    ASSERT_EQ(LoadText("<ConfigXml><UiConfig/><ServerConfig><MaxScanDelta>5</MaxScanDelta></ServerConfig>"
                       "</ConfigXml>"),
              1);
    EXPECT_EQ(config.UiConfig.Language.size(), 1u);
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);
}

// With the accepted key, values written as their unset form stay built-in: 4294967295, 0, false
// and an empty URL are all unset, so only MusicDownloadThreads 3 is taken.
TEST_F(ConfigXmlLoadTest, AcceptedKeyMergesAndSavingWritesAnEmptyKey) {
    ASSERT_EQ(LoadText("<?xml version=\"1.0\"?>\r\n<ConfigXml><ServerConfig><Key>abc</Key>"
                       "<MaxScanDelta>4294967295</MaxScanDelta><MaxTestClients>0</MaxTestClients>"
                       "<DebugCurl>false</DebugCurl><MetadataUploadUrl></MetadataUploadUrl>"
                       "<MusicDownloadThreads>3</MusicDownloadThreads></ServerConfig></ConfigXml>\r\n"),
              1);
    // 4294967295 is MaxScanDelta's unset value, so the built-in 32 stays.
    EXPECT_EQ(config.ServerConfig.MaxScanDelta, 32u);
    EXPECT_EQ(config.ServerConfig.MaxTestClients, 0u);
    EXPECT_FALSE(config.ServerConfig.DebugCurl);
    EXPECT_EQ(config.ServerConfig.MetadataUploadUrl, ServerConfigClass().MetadataUploadUrl);
    EXPECT_EQ(config.ServerConfig.MusicDownloadThreads, 3u);

    const std::string out = folder / "written.xml";
    ASSERT_TRUE(config.Save(PathOf(out)));
    const std::string written = configtest::ReadFile(out);
    EXPECT_NE(written.find("<MusicDownloadThreads>3</MusicDownloadThreads>"), std::string::npos);
    // The key is never merged, so Save writes an empty Key element.
    EXPECT_NE(written.find("<Key></Key>"), std::string::npos);
}

}  // namespace
