/*
 * Runs ConfigXmlReader::Read over a table of documents, each marked readable or not. For a
 * readable one, a check lambda inspects the filled ConfigXml; for an unreadable one, Read must
 * leave a non-empty error text. Cases become gtest parameters, and their names become test names
 * with each non-alphanumeric character turned into an underscore. Separate tests cover an external
 * entity that names a scratch file, the order and emptiness of Language entries, and FileSuffix
 * values that are dropped with a logged line.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <functional>
#include <string>
#include <vector>

#include "ConfigTestHelpers.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "config/ConfigXml.h"
#include "config/ConfigXmlReader.h"

namespace {

// One table row: document goes to Read unchanged, readable is the expected return value, and check
// is nullptr for unreadable rows because it is called only when Read returns true.
struct ReaderCase {
    const char* name;
    std::string document;
    bool readable;
    std::function<void(const ConfigXml&)> check;  // only for readable documents
};

// Test names carry the case name; print it in place of the bytes of the case.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// Wraps a body in the XML declaration and an unprefixed ConfigXml root; rows that test prefixes,
// other roots or line breaks write the whole document themselves.
std::string Doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml>" + body + "</ConfigXml>\n";
}

// The value a missing large-range server field reads as, compared against in the missing-element
// row.
const uint32_t kLarge = ServerConfigClass::kUnsetLarge;
// Default-constructed, so it holds the built-in values a document without ServerConfig must leave
// untouched.
const ServerConfigClass kBuiltIn;

// Built once and handed to ValuesIn, so each row is copied into its own parameter.
std::vector<ReaderCase> Cases() {
    return {
        {"prefixes are ignored",
         "<ns:ConfigXml xmlns:ns=\"urn:zyn_soap_xml\" xmlns:o=\"urn:other\"><o:UiConfig><ns:Language>"
         "<o:IsoCode>de</o:IsoCode></ns:Language></o:UiConfig><ns:ServerConfig><o:MaxScanDelta>7</o:MaxScanDelta>"
         "</ns:ServerConfig></ns:ConfigXml>",
         true,
         [](const ConfigXml& c) {
             // Elements match by local name whatever namespace their prefix is bound to: the o:
             // prefix here is bound to another URN and its children are still read.
             ASSERT_EQ(c.UiConfig.Language.size(), 1u);
             EXPECT_EQ(c.UiConfig.Language[0].IsoCode.str(), "de");
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, 7u);
         }},
        {"elements in any order",
         Doc("<ServerConfig><DebugCurl>true</DebugCurl><ClientLoginService>x</ClientLoginService>"
             "<MaxTestClients>3</MaxTestClients></ServerConfig>"
             "<UiConfig><Language><LocalizedName>Deutsch</LocalizedName><IsoCode>de</IsoCode></Language></UiConfig>"),
         true,
         [](const ConfigXml& c) {
             // ServerConfig may come before UiConfig, and children inside each part may come in
             // any order.
             EXPECT_TRUE(c.ServerConfig.DebugCurl);
             EXPECT_EQ(c.ServerConfig.ClientLoginService.str(), "x");
             EXPECT_EQ(c.ServerConfig.MaxTestClients, 3u);
             ASSERT_EQ(c.UiConfig.Language.size(), 1u);
             EXPECT_EQ(c.UiConfig.Language[0].IsoCode.str(), "de");
             EXPECT_EQ(c.UiConfig.Language[0].LocalizedName.str(), "Deutsch");
         }},
        {"unknown elements are skipped with their content",
         Doc("<Extra><ServerConfig><MaxScanDelta>1</MaxScanDelta></ServerConfig></Extra>"
             "<ServerConfig><Unknown><MaxScanDelta>abc</MaxScanDelta></Unknown><MaxScanDelta>9</MaxScanDelta>"
             "</ServerConfig><UiConfig><Note/><Language><Other>1</Other><IsoCode>fr</IsoCode></Language></UiConfig>"),
         true,
         [](const ConfigXml& c) {
             // The MaxScanDelta inside Extra is not used, and the "abc" inside Unknown would make
             // the document unreadable if it were parsed, so a readable result with 9 shows whole
             // unknown subtrees are skipped.
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, 9u);
             ASSERT_EQ(c.UiConfig.Language.size(), 1u);
             EXPECT_EQ(c.UiConfig.Language[0].IsoCode.str(), "fr");
         }},
        {"of two elements the first wins, the second is not even parsed",
         Doc("<UiConfig><Language><IsoCode>en</IsoCode><IsoCode>de</IsoCode></Language></UiConfig>"
             "<UiConfig><Language><IsoCode>fr</IsoCode></Language></UiConfig>"
             "<ServerConfig><MaxScanDelta>5</MaxScanDelta><MaxScanDelta>letters</MaxScanDelta></ServerConfig>"
             "<ServerConfig><MaxTestClients>8</MaxTestClients></ServerConfig>"),
         true,
         [](const ConfigXml& c) {
             // The first IsoCode "en" is kept over "de", and the first UiConfig over the second.
             ASSERT_EQ(c.UiConfig.Language.size(), 1u);
             EXPECT_EQ(c.UiConfig.Language[0].IsoCode.str(), "en");
             // The second MaxScanDelta holds "letters", which would make Read fail if parsed, so 5
             // surviving shows it was skipped.
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, 5u);
             // The second ServerConfig's 8 is ignored; 0 is MaxTestClients' unset value.
             EXPECT_EQ(c.ServerConfig.MaxTestClients, 0u);
         }},
        {"a missing server element is unset, a missing part keeps the built-in values",
         Doc("<ServerConfig><MaxTestClients>2</MaxTestClients></ServerConfig>"), true,
         [](const ConfigXml& c) {
             // Once a ServerConfig element is read, fields it lacks become unset rather than
             // built-in: large-range fields kLarge, counts 0, texts empty, the flag false; an
             // absent UiConfig leaves Language empty.
             EXPECT_EQ(c.ServerConfig.MaxTestClients, 2u);
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, kLarge);
             EXPECT_EQ(c.ServerConfig.DatabaseMaintenanceDeletionThreshold, kLarge);
             EXPECT_EQ(c.ServerConfig.MusicUploadThreads, 0u);
             EXPECT_TRUE(c.ServerConfig.MetadataUploadUrl.isEmpty());
             EXPECT_FALSE(c.ServerConfig.DebugCurl);
             EXPECT_TRUE(c.UiConfig.Language.empty());
         }},
        {"no ServerConfig keeps every built-in value", Doc("<UiConfig></UiConfig>"), true,
         [](const ConfigXml& c) {
             // 32 is the built-in MaxScanDelta; without a ServerConfig element no field is reset
             // to unset.
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, 32u);
             EXPECT_EQ(c.ServerConfig.MetadataUploadUrl, kBuiltIn.MetadataUploadUrl);
         }},
        {"LF line breaks",
         "<ConfigXml>\n<ServerConfig>\n<MaxScanDelta>\n12\n</MaxScanDelta>\n"
         "<Key>a\nb</Key></ServerConfig>\n</ConfigXml>\n",
         true,
         [](const ConfigXml& c) {
             // Line breaks around a number are accepted: "\n12\n" reads as 12.
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, 12u);
             EXPECT_EQ(c.ServerConfig.Key.str(), "a\nb");
         }},
        {"CR LF line breaks",
         "<ConfigXml>\r\n<ServerConfig>\r\n<MaxScanDelta>\r\n12\r\n</MaxScanDelta>\r\n"
         "<Key>a\r\nb</Key></ServerConfig>\r\n</ConfigXml>\r\n\r\n",
         true,
         [](const ConfigXml& c) {
             // Same document with CR LF: the number still reads as 12.
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, 12u);
             // Inside text, CR LF becomes a single LF, as XML end-of-line handling requires, so
             // "a\r\nb" reads as "a\nb".
             EXPECT_EQ(c.ServerConfig.Key.str(), "a\nb");
         }},
        {"escapes, character references and CDATA",
         Doc("<ServerConfig><ClientLoginService>a&amp;&lt;&#x42;<![CDATA[<c>]]></ClientLoginService></ServerConfig>"),
         true, [](const ConfigXml& c) { EXPECT_EQ(c.ServerConfig.ClientLoginService.str(), "a&<B<c>"); }},
        {"numbers at the edges and flags as numbers",
         Doc("<ServerConfig><MaxScanDelta>4294967295</MaxScanDelta><MaxTestClients>+0</MaxTestClients>"
             "<TickleIncrement>007</TickleIncrement><DebugCurl> 1 </DebugCurl></ServerConfig>"),
         true,
         [](const ConfigXml& c) {
             // 4294967295 is the largest value a 32-bit field takes; the row with 4294967296 is
             // unreadable.
             EXPECT_EQ(c.ServerConfig.MaxScanDelta, 4294967295u);
             // A leading plus sign is accepted: "+0" reads as 0.
             EXPECT_EQ(c.ServerConfig.MaxTestClients, 0u);
             // Leading zeros are accepted: "007" reads as 7.
             EXPECT_EQ(c.ServerConfig.TickleIncrement, 7u);
             // A flag also takes a number with surrounding spaces: " 1 " reads as true, while
             // "yes" is unreadable.
             EXPECT_TRUE(c.ServerConfig.DebugCurl);
         }},
        {"letters in a number", Doc("<ServerConfig><MusicUploadThreads>two</MusicUploadThreads></ServerConfig>"), false,
         nullptr},
        {"a negative number", Doc("<ServerConfig><MusicUploadThreads>-1</MusicUploadThreads></ServerConfig>"), false,
         nullptr},
        {"a number beyond 32 bits", Doc("<ServerConfig><MaxScanDelta>4294967296</MaxScanDelta></ServerConfig>"), false,
         nullptr},
        {"an empty number", Doc("<ServerConfig><TickleIncrement></TickleIncrement></ServerConfig>"), false, nullptr},
        {"a flag that is neither a word nor a number", Doc("<ServerConfig><DebugCurl>yes</DebugCurl></ServerConfig>"),
         false, nullptr},
        {"not XML", "config", false, nullptr},
        {"an empty file", "", false, nullptr},
        {"not well-formed", Doc("<ServerConfig><MaxScanDelta>1</ServerConfig>"), false, nullptr},
        {"another root", "<Config><ServerConfig/></Config>", false, nullptr},
        {"an undeclared prefix", "<x:ConfigXml/>", false, nullptr},
        {"entity expansion beyond the parser's limit",
         "<!DOCTYPE ConfigXml [<!ENTITY a "
         "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
         "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
         "<ConfigXml><ServerConfig><Key>&g;</Key></ServerConfig></ConfigXml>",
         false, nullptr},
        // config.xml never has a document type declaration: any makes it unreadable.
        {"a document type naming an external DTD",
         "<!DOCTYPE ConfigXml SYSTEM \"/nonexistent/tunepost/config.dtd\"><ConfigXml><ServerConfig>"
         "<MaxScanDelta>3</MaxScanDelta></ServerConfig></ConfigXml>",
         false, nullptr},
        {"a document type with one small internal entity",
         "<!DOCTYPE ConfigXml [<!ENTITY a \"7\">]><ConfigXml><ServerConfig><MaxScanDelta>&a;</MaxScanDelta>"
         "</ServerConfig></ConfigXml>",
         false, nullptr},
        {"an empty document type", "<?xml version=\"1.0\"?><!DOCTYPE ConfigXml><ConfigXml/>", false, nullptr},
        {"many predefined entities and character references",
         Doc("<ServerConfig><ClientLoginService>" +
             [] {
                 // 2000 rounds of "&amp;&#65;" each add two characters, so the text is 4000
                 // characters; a long run of predefined entities and character references stays
                 // readable, while nested declared entities are rejected.
                 std::string many;
                 for (int i = 0; i < 2000; ++i) {
                     many += "&amp;&#65;";
                 }
                 return many;
             }() +
             "</ClientLoginService></ServerConfig>"),
         true, [](const ConfigXml& c) { EXPECT_EQ(c.ServerConfig.ClientLoginService.str().size(), 4000u); }},
    };
}

// Empty fixture; TEST_P and INSTANTIATE_TEST_SUITE_P need a named class to bind the ReaderCase
// parameter to.
class ConfigXmlReaderTable : public ::testing::TestWithParam<ReaderCase> {};

// Each table row runs as its own test instance.
TEST_P(ConfigXmlReaderTable, ReadsOrRejects) {
    const ReaderCase& c = GetParam();
    ConfigXml config;
    std::string error;
    const bool readable = ConfigXmlReader::Read(c.document, config, &error);
    // On a mismatch the reader's error text is printed, which shows why a document expected to
    // read was rejected.
    ASSERT_EQ(readable, c.readable) << error;
    if (readable) {
        c.check(config);
    } else {
        // Every rejection, whether XML syntax, a bad number or a document type, must explain
        // itself.
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, ConfigXmlReaderTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             // gtest names may hold only letters, digits and underscores, so "not
                             // XML" becomes "not_XML".
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 const char ch = *p;
                                 // The cast to unsigned char keeps isalnum defined for bytes above
                                 // 127.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// A document with a SYSTEM entity that points at a real file must be rejected, and the file's text
// must not reach any field.
TEST(ConfigXmlReaderTest, ExternalEntityIsNotFetched) {
    testsupport::ScratchFolder folder;
    // The file lives in a scratch folder, so the entity names a path that exists and could be
    // read.
    const std::string secret = folder / "secret.txt";
    configtest::WriteFile(secret, "SECRET-CONTENT");

    // The entity is referenced inside ClientLoginService between brackets, so any fetched content
    // would land in that field.
    const std::string document = "<!DOCTYPE ConfigXml [<!ENTITY ext SYSTEM \"file://" + secret +
                                 "\">]><ConfigXml><ServerConfig><ClientLoginService>[&ext;]</ClientLoginService>"
                                 "</ServerConfig></ConfigXml>";
    ConfigXml config;
    std::string error;
    const bool readable = ConfigXmlReader::Read(document, config, &error);
    EXPECT_FALSE(readable);
    // Checked even though Read failed: the output must not hold the file's text in any part.
    EXPECT_EQ(config.ServerConfig.ClientLoginService.str().find("SECRET"), std::string::npos);
}

// LogCaptureTest supplies the log member that the tests below count lines in.
class ConfigXmlLanguageReadTest : public testsupport::LogCaptureTest {};

// Language entries follow the file's order; elements a Language lacks stay empty, and valid
// suffixes are not logged.
TEST_F(ConfigXmlLanguageReadTest, LanguagesKeepFileOrderAndMissingTextsStayEmpty) {
    ConfigXml config;
    config.UiConfig.Language.resize(3);  // reading UiConfig replaces whatever was there
    ASSERT_TRUE(ConfigXmlReader::Read(
        Doc("<UiConfig><Language><IsoCode>en</IsoCode><FileSuffix>en</FileSuffix><WendlowQueryCode>q</WendlowQueryCode>"
            "<VantorPageCode>intl/en</VantorPageCode><EnglishName>English</EnglishName>"
            "<LocalizedName>English</LocalizedName></Language><Language><IsoCode>pt-BR</IsoCode>"
            "<FileSuffix>pt_BR-1</FileSuffix></Language><Language/></UiConfig>"),
        config));
    // Three Language elements give three entries; the bare Language element still yields one, with
    // every text empty.
    ASSERT_EQ(config.UiConfig.Language.size(), 3u);
    const LanguageSpec& en = config.UiConfig.Language[0];
    EXPECT_EQ(en.IsoCode.str(), "en");
    EXPECT_EQ(en.FileSuffix.str(), "en");
    EXPECT_EQ(en.WendlowQueryCode.str(), "q");
    EXPECT_EQ(en.VantorPageCode.str(), "intl/en");
    EXPECT_EQ(en.EnglishName.str(), "English");
    EXPECT_EQ(en.LocalizedName.str(), "English");
    EXPECT_EQ(config.UiConfig.Language[1].FileSuffix.str(), "pt_BR-1");
    EXPECT_TRUE(config.UiConfig.Language[1].EnglishName.isEmpty());
    // The third entry comes from the bare Language element, so IsoCode is empty rather than left
    // from the pre-filled vector.
    EXPECT_TRUE(config.UiConfig.Language[2].IsoCode.isEmpty());
    // No line mentioning "file suffix" is logged for plain suffixes such as "en" and "pt_BR-1".
    EXPECT_EQ(log.CountContaining("file suffix"), 0u) << log.Dump();
}

// A FileSuffix holding anything beyond a plain name is dropped on its own: Read still succeeds and
// the other fields of the Language are kept.
TEST_F(ConfigXmlLanguageReadTest, FileSuffixThatIsNoPlainNameCountsAsNone) {
    // Each suffix has a character a plain name lacks: a slash, dot, space, non-ASCII bytes or
    // percent sign.
    for (const char* suffix : {"../../evil", "de/x", "de.x", "de x", "d\xC3\xA9", "%1"}) {
        ConfigXml config;
        ASSERT_TRUE(
            ConfigXmlReader::Read(Doc(std::string("<UiConfig><Language><IsoCode>de</IsoCode><FileSuffix>") + suffix +
                                      "</FileSuffix><EnglishName>German</EnglishName></Language></UiConfig>"),
                                  config))
            << suffix;
        ASSERT_EQ(config.UiConfig.Language.size(), 1u);
        EXPECT_TRUE(config.UiConfig.Language[0].FileSuffix.isEmpty()) << suffix;
        EXPECT_EQ(config.UiConfig.Language[0].EnglishName.str(), "German");
    }
    // One logged line per rejected suffix: six suffixes, six lines.
    EXPECT_EQ(log.CountContaining("file suffix"), 6u) << log.Dump();
}

}  // namespace
