// The optional deployment elements that follow the 32 server values.
#include <gtest/gtest.h>

#include <string>

#include "ConfigTestHelpers.h"
#include "ScratchFolder.h"
#include "config/ConfigXml.h"
#include "config/ConfigXmlWriter.h"

namespace {

using configtest::PathOf;

// The key written into the file and the digest passed to Load; the test shows that deployment
// values are applied only when Load gets this digest.
const char kTestKey[] = "abc";
const char kTestDigest[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Every deployment field has a built-in default, and a file written from default values holds none
// of the elements that DeploymentConfigFields names.
TEST(ConfigXmlDeploymentTest, DefaultsAndADefaultFileWithoutThem) {
    const ServerConfigClass defaults;
    EXPECT_EQ(defaults.ClientLoginUrl.str(), "https://accounts.tunepost.invalid/accounts/ClientLogin");
    EXPECT_EQ(defaults.ConnectivityTestUrl.str(), "http://www.tunepost.invalid/");
    EXPECT_EQ(defaults.SidCookieDomain.str(), ".tunepost.invalid");
    EXPECT_EQ(defaults.PublicWebHost.str(), "www.tunepost.invalid");
    EXPECT_TRUE(defaults.TrustedCaFile.isEmpty());

    // A file written with the defaults holds none of them.
    const std::string text = ConfigXmlWriter::Write(ConfigXml());
    for (const ServerConfigField& field : DeploymentConfigFields()) {
        EXPECT_EQ(text.find(std::string("<") + field.name + ">"), std::string::npos) << field.name;
    }
}

TEST(ConfigXmlDeploymentTest, ChangedValuesRoundTripAndApplyOnlyWithThePassingKey) {
    testsupport::ScratchFolder folder;
    ConfigXml written;
    written.ServerConfig.Key = ZynUtf8String(kTestKey);
    written.ServerConfig.ClientLoginUrl = ZynUtf8String("https://127.0.0.1:4443/accounts/ClientLogin");
    written.ServerConfig.ConnectivityTestUrl = ZynUtf8String("http://127.0.0.1:8080/");
    written.ServerConfig.SidCookieDomain = ZynUtf8String(".example.org");
    written.ServerConfig.PublicWebHost = ZynUtf8String("www.example.org");
    // The ampersand and spaces check that the path survives escaping when saved and parsing when
    // loaded.
    written.ServerConfig.TrustedCaFile = ZynUtf8String("/etc/tunepost/ca & co.pem");
    const std::string file = folder / "config.xml";
    ASSERT_TRUE(written.Save(PathOf(file)));

    ConfigXml accepted;
    // Both loads return 1; only the digest passed in decides whether the deployment values are
    // applied.
    ASSERT_EQ(accepted.Load(PathOf(file), kTestDigest), 1);
    EXPECT_EQ(accepted.ServerConfig.ClientLoginUrl, written.ServerConfig.ClientLoginUrl);
    EXPECT_EQ(accepted.ServerConfig.ConnectivityTestUrl, written.ServerConfig.ConnectivityTestUrl);
    EXPECT_EQ(accepted.ServerConfig.SidCookieDomain, written.ServerConfig.SidCookieDomain);
    EXPECT_EQ(accepted.ServerConfig.PublicWebHost, written.ServerConfig.PublicWebHost);
    EXPECT_EQ(accepted.ServerConfig.TrustedCaFile, written.ServerConfig.TrustedCaFile);

    ConfigXml refused;
    // With a different digest the file still loads, but all five deployment fields keep their
    // defaults.
    ASSERT_EQ(refused.Load(PathOf(file), "0000000000000000000000000000000000000000"), 1);
    const ServerConfigClass defaults;
    EXPECT_EQ(refused.ServerConfig.ClientLoginUrl, defaults.ClientLoginUrl);
    EXPECT_EQ(refused.ServerConfig.ConnectivityTestUrl, defaults.ConnectivityTestUrl);
    EXPECT_EQ(refused.ServerConfig.SidCookieDomain, defaults.SidCookieDomain);
    EXPECT_EQ(refused.ServerConfig.PublicWebHost, defaults.PublicWebHost);
    EXPECT_TRUE(refused.ServerConfig.TrustedCaFile.isEmpty());
}

}  // namespace
