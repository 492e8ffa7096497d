/*
 * Checks that ConfigXmlWriter::Write gives exact bytes. Its output runs: a declaration ending in
 * CR LF, a root carrying namespace declarations, a UiConfig element (present even when empty),
 * every ServerConfig field in a fixed order, and a closing root followed by two CR LF. Escaped
 * texts are checked to read back through ConfigXmlReader as the same values. Save is checked to
 * replace a longer file with exactly Write's output and to return false when the file cannot be
 * opened or written.
 */
#include <gtest/gtest.h>

#include <string>

#include "ConfigTestHelpers.h"
#include "ScratchFolder.h"
#include "config/ConfigXml.h"
#include "config/ConfigXmlReader.h"
#include "config/ConfigXmlWriter.h"

namespace {

using configtest::PathOf;
using configtest::ReadFile;

// The declaration and root exactly as Write emits them; the namespace declarations come first in
// every written file.
const std::string kDeclarationAndRoot =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<ConfigXml xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:ns=\"urn:zyn_soap_xml\">";

// The built-in server values in the order Write emits them, one element per field, with an empty
// Key and DebugCurl false.
const std::string kBuiltInServerConfig =
    "<ServerConfig>"
    "<MaxScanDelta>32</MaxScanDelta>"
    "<MaxTestClients>0</MaxTestClients>"
    "<DatabaseResetIntervalInDays>90</DatabaseResetIntervalInDays>"
    "<DatabaseMaintenanceIntervalInDays>14</DatabaseMaintenanceIntervalInDays>"
    "<DatabaseMaintenanceDeletionThreshold>1024</DatabaseMaintenanceDeletionThreshold>"
    "<MusicUploadUrl>https://upload.tunepost.invalid/uploadqv/pelta</MusicUploadUrl>"
    "<MetadataUploadUrl>https://uploader.tunepost.invalid/upqv/metadata</MetadataUploadUrl>"
    "<PlaylistUploadUrl>https://uploader.tunepost.invalid/upqv/playlists</PlaylistUploadUrl>"
    "<PlaylistEntryUploadUrl>https://uploader.tunepost.invalid/upqv/playlistentries</PlaylistEntryUploadUrl>"
    "<SampleUploadUrl>https://uploader.tunepost.invalid/upqv/sample</SampleUploadUrl>"
    "<SampleUploadBatchSize>1</SampleUploadBatchSize>"
    "<GetJobsUrl>https://uploader.tunepost.invalid/upqv/getjobs</GetJobsUrl>"
    "<AuthorizationUrl>https://uploader.tunepost.invalid/upqv/upauth</AuthorizationUrl>"
    "<ClientLoginService>qv</ClientLoginService>"
    "<MusicDownloadExportIdsUrl>https://music.tunepost.invalid/music/exportids</MusicDownloadExportIdsUrl>"
    "<MusicDownloadExportUrl>https://music.tunepost.invalid/music/export</MusicDownloadExportUrl>"
    "<ClientStateUrl>https://uploader.tunepost.invalid/upqv/clientstate</ClientStateUrl>"
    "<UploadStateUrl>https://uploader.tunepost.invalid/upqv/uploadstate</UploadStateUrl>"
    "<DeleteUploadRequestedUrl>https://uploader.tunepost.invalid/upqv/deleteuploadrequested"
    "</DeleteUploadRequestedUrl>"
    "<ExponentialRetryStartSeconds>5</ExponentialRetryStartSeconds>"
    "<ExponentialRetryMaxSeconds>7200</ExponentialRetryMaxSeconds>"
    "<UploadExponentialRetryStartSeconds>5</UploadExponentialRetryStartSeconds>"
    "<MusicUploadThreads>2</MusicUploadThreads>"
    "<SampleUploadThreads>4</SampleUploadThreads>"
    "<MusicDownloadThreads>1</MusicDownloadThreads>"
    "<MusicWebappUrl>https://music.tunepost.invalid/music/listen</MusicWebappUrl>"
    "<MaxUploadBandwidthKbps>10000</MaxUploadBandwidthKbps>"
    "<MaxDownloadBandwidthKbps>20000</MaxDownloadBandwidthKbps>"
    "<TickleIncrement>30</TickleIncrement>"
    "<TickleMaxInterval>1800</TickleMaxInterval>"
    "<Key></Key>"
    "<DebugCurl>false</DebugCurl>"
    "</ServerConfig>";

// Write ends the document with two CR LF pairs.
const std::string kEnd = "</ConfigXml>\r\n\r\n";

// Fills all six language texts, so the test sees each one written in its place.
LanguageSpec Language(const char* iso, const char* suffix, const char* query, const char* page, const char* english,
                      const char* localized) {
    LanguageSpec language;
    language.IsoCode = ZynUtf8String(iso);
    language.FileSuffix = ZynUtf8String(suffix);
    language.WendlowQueryCode = ZynUtf8String(query);
    language.VantorPageCode = ZynUtf8String(page);
    language.EnglishName = ZynUtf8String(english);
    language.LocalizedName = ZynUtf8String(localized);
    return language;
}

// With no languages, UiConfig is still written as an empty element pair, not left out.
TEST(ConfigXmlWriterTest, BuiltInDefaultsAreWrittenByteForByte) {
    const ConfigXml config;
    EXPECT_EQ(ConfigXmlWriter::Write(config),
              kDeclarationAndRoot + "<UiConfig></UiConfig>" + kBuiltInServerConfig + kEnd);
}

TEST(ConfigXmlWriterTest, LanguagesAndChangedValuesAreWrittenByteForByte) {
    ConfigXml config;
    config.UiConfig.Language.push_back(Language("en", "en", "en", "intl/en", "English", "English"));
    config.UiConfig.Language.push_back(
        Language("pt-BR", "pt_BR", "pt-BR", "intl/pt-BR", "Portuguese & \"Brazil\"", "Portugu\xC3\xAAs <BR>"));
    config.ServerConfig.MaxScanDelta = 4294967295u;
    config.ServerConfig.ClientLoginService = ZynUtf8String("a\r\nb");
    config.ServerConfig.Key = ZynUtf8String("k");
    config.ServerConfig.DebugCurl = true;

    std::string server = kBuiltInServerConfig;
    // Replaces the first match in the built-in server text; each pattern includes the '<' after
    // the value, so "<MaxScanDelta>32<" cannot match a longer number.
    auto replace = [&server](const std::string& from, const std::string& to) {
        const auto at = server.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        server.replace(at, from.size(), to);
    };
    replace("<MaxScanDelta>32<", "<MaxScanDelta>4294967295<");
    // A CR in text is written as &#xD; and an LF as CR LF, so "a\r\nb" becomes "a&#xD;\r\nb"; on
    // reading, &#xD; gives back the CR and the raw CR LF gives the LF.
    replace("<ClientLoginService>qv<", "<ClientLoginService>a&#xD;\r\nb<");
    replace("<Key></Key>", "<Key>k</Key>");
    replace("<DebugCurl>false<", "<DebugCurl>true<");

    const std::string expected = kDeclarationAndRoot +
                                 "<UiConfig>"
                                 "<Language><IsoCode>en</IsoCode><FileSuffix>en</FileSuffix>"
                                 "<WendlowQueryCode>en</WendlowQueryCode><VantorPageCode>intl/en</VantorPageCode>"
                                 "<EnglishName>English</EnglishName><LocalizedName>English</LocalizedName></Language>"
                                 "<Language><IsoCode>pt-BR</IsoCode><FileSuffix>pt_BR</FileSuffix>"
                                 "<WendlowQueryCode>pt-BR</WendlowQueryCode><VantorPageCode>intl/pt-BR</VantorPageCode>"
                                 "<EnglishName>Portuguese &amp; &quot;Brazil&quot;</EnglishName>"
                                 "<LocalizedName>Portugu\xC3\xAAs &lt;BR&gt;</LocalizedName></Language>"
                                 "</UiConfig>" +
                                 server + kEnd;
    // Ampersand, quote, less-than and greater-than in texts are written as entities, and UTF-8
    // bytes unchanged.
    EXPECT_EQ(ConfigXmlWriter::Write(config), expected);

    // What was written reads back as the same values.
    ConfigXml back;
    std::string error;
    // The expected text is read back, so the escaping is checked against the reader as well as
    // against fixed bytes.
    ASSERT_TRUE(ConfigXmlReader::Read(expected, back, &error)) << error;
    ASSERT_EQ(back.UiConfig.Language.size(), 2u);
    EXPECT_EQ(back.UiConfig.Language[1].EnglishName.str(), "Portuguese & \"Brazil\"");
    EXPECT_EQ(back.UiConfig.Language[1].LocalizedName.str(), "Portugu\xC3\xAAs <BR>");
    // The CR survives the round trip because it was written as a character reference.
    EXPECT_EQ(back.ServerConfig.ClientLoginService.str(), "a\r\nb");
    EXPECT_EQ(back.ServerConfig.MaxScanDelta, 4294967295u);
    EXPECT_TRUE(back.ServerConfig.DebugCurl);
}

TEST(ConfigXmlWriterTest, SaveWritesTheWrittenFormAndReplacesTheFile) {
    testsupport::ScratchFolder folder;
    const std::string file = folder / "config.xml";
    // The old file is far longer than Write's output, so any leftover bytes would show in the
    // comparison.
    configtest::WriteFile(file, std::string(100000, 'x'));

    const ConfigXml config;
    ASSERT_TRUE(config.Save(PathOf(file)));
    // The file holds exactly Write's output, so Save replaces the old contents rather than writing
    // over their start.
    EXPECT_EQ(ReadFile(file), ConfigXmlWriter::Write(config));
}

TEST(ConfigXmlWriterTest, SaveFailsWhenTheFileCannotBeOpened) {
    testsupport::ScratchFolder folder;
    // Save returns false when the file's folder does not exist.
    EXPECT_FALSE(ConfigXml().Save(PathOf(folder / "missing-folder/config.xml")));
}

TEST(ConfigXmlWriterTest, SaveFailsWhenWritingFails) {
    // Every write to this device fails with "no space left".
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Opening succeeds here, but the write fails, and Save must report it.
    EXPECT_FALSE(ConfigXml().Save(PathOf("/dev/full")));
}

}  // namespace
