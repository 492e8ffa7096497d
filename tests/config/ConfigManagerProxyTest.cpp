/*
 * Checks how ConfigManager loads and saves proxy settings through its preference store. Each test
 * installs a UserPreferencesRegistry over a RecordingStore, seeds preference keys directly through
 * config._prefs, then calls loadProxySettings or SaveProxySettings and checks _proxySettings, the
 * stored keys or the recorded write order. Within one test the store keeps its contents from row
 * to row, so each table row writes every key it depends on. RecordingStore can fail one chosen
 * write, and that drives the save-failure path.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace {

// An in-memory store that records the names written, in order, and can fail one chosen write.
class RecordingStore : public PreferenceStore {
public:
    // Reads and deletes pass straight to the in-memory store and are neither counted nor recorded;
    // only Set feeds the write counter.
    PreferenceResult Query(const std::string& key, const std::u16string& name, PreferenceValue& value) override {
        return _memory.Query(key, name, value);
    }
    PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) override {
        // The counter rises before the check, so while _failingWrite is 0 no write fails. The
        // failing write is counted, but it is neither recorded in written nor stored.
        ++_writes;
        if (_writes == _failingWrite) {
            return PreferenceResult{PreferenceStatus::Failed, 5};
        }
        // Narrows each UTF-16 unit to a char, which keeps the ASCII key names comparable with
        // plain strings in the expectations.
        written.push_back(std::string(name.begin(), name.end()));
        return _memory.Set(key, name, value);
    }
    PreferenceResult Delete(const std::string& key, const std::u16string& name) override {
        return _memory.Delete(key, name);
    }

    // The n-th write from now on (1 = the next one) fails.
    void FailWrite(int n) {
        // Restarting the count makes n relative to this call; for example FailWrite(3) fails the
        // third Set after it.
        _writes = 0;
        _failingWrite = n;
    }

    // Names of the successful writes in call order; tests clear it before the save they check.
    std::vector<std::string> written;

private:
    MemoryPreferenceStore _memory;
    int _writes = 0;
    int _failingWrite = 0;
};

class ConfigManagerProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<RecordingStore>();
        config.InstallPreferenceStore(
            std::make_unique<UserPreferencesRegistry>(store, std::make_shared<SecretProtector>(folder / "secret.key")));
    }

    // These helpers go through config._prefs directly, so tests can seed and read stored keys
    // without involving the proxy code under test.
    void SetInt(const char* name, int value) { ASSERT_TRUE(config._prefs->SetInt(ZynUtf8String(name), value)); }
    void SetText(const char* name, const char* value) {
        ASSERT_TRUE(config._prefs->SetString(ZynUtf8String(name), ZynUtf8String(value)));
    }
    int GetInt(const char* name) { return config._prefs->GetInt(ZynUtf8String(name)); }
    std::string GetText(const char* name) {
        ZynUtf8String value;
        config._prefs->GetString(ZynUtf8String(name), value);
        return value.str();
    }

    testsupport::ScratchFolder folder;
    std::shared_ptr<RecordingStore> store;
    ConfigManager config;
};

// One row of LoadTable: the values to store, the expected return of loadProxySettings, and the
// proxy type the load should leave behind.
struct LoadCase {
    const char* name;
    int type;
    const char* host;  // the host of the stored type (SOCKS or HTTP)
    int address;
    int port;
    const char* secureHost;
    int secureAddress;
    int securePort;
    bool result;
    int loadedType;
};

TEST_F(ConfigManagerProxyTest, LoadTable) {
    const LoadCase cases[] = {
        {"SOCKS with a host", 3, "socks.example", 0, 1080, "", 0, 0, true, 3},
        {"SOCKS with an address", 3, "", 0x0100007f, 1080, "", 0, 0, true, 3},
        {"SOCKS without a port", 3, "socks.example", 0, 0, "", 0, 0, false, 0},
        {"SOCKS with neither host nor address", 3, "", 0, 1080, "", 0, 0, false, 0},
        {"HTTP with its secure part", 4, "web.example", 0, 8080, "secure.example", 0, 8443, true, 4},
        {"HTTP with a secure address", 4, "web.example", 0, 8080, "", -1062731775, 8443, true, 4},
        {"HTTP without secure host and address", 4, "web.example", 0, 8080, "", 0, 8443, false, 0},
        {"HTTP without secure port", 4, "web.example", 0, 8080, "secure.example", 0, 0, false, 0},
        {"no proxy", 0, "socks.example", 1, 1080, "", 0, 0, true, 0},
        {"unknown type", 7, "socks.example", 1, 1080, "secure.example", 1, 8443, true, 0},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetInt("NetworkProxyType", c.type);
        // Only type 4 uses the HTTP key names; every other type in the table, including 0 and 7,
        // has its host, address and port written under the SOCKS names.
        const bool http = c.type == 4;
        SetText(http ? "NetworkHTTPProxyHostname" : "NetworkSOCKSProxyHostname", c.host);
        SetInt(http ? "NetworkHTTPProxyAddress" : "NetworkSOCKSProxyAddress", c.address);
        SetInt(http ? "NetworkHTTPProxyPort" : "NetworkSOCKSProxyPort", c.port);
        // The HTTPS keys are written in every row, so no row sees secure values left over from the
        // row before.
        SetText("NetworkHTTPSProxyHostname", c.secureHost);
        SetInt("NetworkHTTPSProxyAddress", c.secureAddress);
        SetInt("NetworkHTTPSProxyPort", c.securePort);
        // Seeds stale HTTP values of 9 so each row shows that the load replaces them; failing rows
        // then expect type 0 with empty hosts and zero ports, not the stale values.
        config._proxySettings.setHttp(ZynUtf8String("old"), 9, 9, ZynUtf8String("old"), 9, 9);

        EXPECT_EQ(config.loadProxySettings(), c.result);
        const ProxySettings& proxy = config._proxySettings;
        EXPECT_EQ(proxy.type, c.loadedType);
        // For type 0 only the hosts and ports are checked, not the addresses.
        if (c.loadedType == 0) {
            EXPECT_TRUE(proxy.host.isEmpty());
            EXPECT_TRUE(proxy.secureHost.isEmpty());
            EXPECT_EQ(proxy.port, 0u);
            EXPECT_EQ(proxy.securePort, 0u);
        } else {
            EXPECT_EQ(proxy.host.str(), c.host);
            EXPECT_EQ(proxy.address, static_cast<uint32_t>(c.address));
            EXPECT_EQ(proxy.port, static_cast<uint32_t>(c.port));
            // A SOCKS proxy has no secure part, whatever the HTTPS keys hold.
            EXPECT_EQ(proxy.secureHost.str(), http ? c.secureHost : "");
            // The stored int is compared after a cast to uint32_t, so the negative secure address
            // in the HTTP row must load back as its unsigned bit pattern.
            EXPECT_EQ(proxy.secureAddress, http ? static_cast<uint32_t>(c.secureAddress) : 0u);
            EXPECT_EQ(proxy.securePort, http ? static_cast<uint32_t>(c.securePort) : 0u);
        }
        // Loading never changes what is stored.
        EXPECT_EQ(GetInt("NetworkProxyType"), c.type);
    }
}

// With no keys stored at all, loading succeeds and yields type 0.
TEST_F(ConfigManagerProxyTest, NothingStoredLoadsAsNoProxy) {
    EXPECT_TRUE(config.loadProxySettings());
    EXPECT_EQ(config._proxySettings.type, 0);
}

TEST_F(ConfigManagerProxyTest, SavingNoProxyWritesTypeZeroAndFails) {
    // Stores type 3 first, so reading 0 back proves that the save wrote it.
    SetInt("NetworkProxyType", 3);
    // Type 9, which the save does not know, is handled the same way as type 0: only
    // NetworkProxyType is written, as 0, and the call returns false.
    for (int type : {0, 9}) {
        config._proxySettings.clear();
        config._proxySettings.type = type;
        store->written.clear();
        EXPECT_FALSE(config.SaveProxySettings()) << type;
        EXPECT_EQ(store->written, std::vector<std::string>{"NetworkProxyType"});
        EXPECT_EQ(GetInt("NetworkProxyType"), 0);
    }
}

TEST_F(ConfigManagerProxyTest, SavingSocksWritesItsFourKeysAndLeavesTheHttpKeys) {
    // An HTTP key stored beforehand must survive a SOCKS save unchanged.
    SetText("NetworkHTTPProxyHostname", "web.example");
    store->written.clear();
    config._proxySettings.setSocks(ZynUtf8String("socks.example"), 0xC0A80001u, 1080);
    ASSERT_TRUE(config.SaveProxySettings());
    EXPECT_EQ(store->written, (std::vector<std::string>{"NetworkProxyType", "NetworkSOCKSProxyHostname",
                                                        "NetworkSOCKSProxyAddress", "NetworkSOCKSProxyPort"}));
    EXPECT_EQ(GetInt("NetworkProxyType"), 3);
    EXPECT_EQ(GetText("NetworkHTTPProxyHostname"), "web.example");

    // An address with its top bit set is stored as a negative number and loads back unchanged.
    EXPECT_EQ(GetInt("NetworkSOCKSProxyAddress"), static_cast<int>(0xC0A80001u));
    // Clearing before the reload makes the comparison depend on what was stored, not on values
    // still held in memory.
    config._proxySettings.clear();
    ASSERT_TRUE(config.loadProxySettings());
    EXPECT_EQ(config._proxySettings.address, 0xC0A80001u);
    EXPECT_EQ(config._proxySettings.host.str(), "socks.example");
}

TEST_F(ConfigManagerProxyTest, SavingHttpWritesItsSevenKeysInOrder) {
    config._proxySettings.setHttp(ZynUtf8String("web.example"), 1, 8080, ZynUtf8String("secure.example"), 2, 8443);
    ASSERT_TRUE(config.SaveProxySettings());
    EXPECT_EQ(store->written,
              (std::vector<std::string>{"NetworkProxyType", "NetworkHTTPProxyHostname", "NetworkHTTPProxyAddress",
                                        "NetworkHTTPProxyPort", "NetworkHTTPSProxyHostname", "NetworkHTTPSProxyAddress",
                                        "NetworkHTTPSProxyPort"}));
    EXPECT_EQ(GetInt("NetworkProxyType"), 4);
    EXPECT_EQ(GetText("NetworkHTTPSProxyHostname"), "secure.example");
    EXPECT_EQ(GetInt("NetworkHTTPSProxyPort"), 8443);
}

TEST_F(ConfigManagerProxyTest, FailedWriteStopsTheSequenceAndWritesTypeZero) {
    config._proxySettings.setHttp(ZynUtf8String("web.example"), 1, 8080, ZynUtf8String("secure.example"), 2, 8443);
    // The writes run type, hostname, address, so the third Set fails. The save then writes
    // NetworkProxyType again as the fourth Set, which succeeds with 0. That gives the three
    // recorded names below.
    store->FailWrite(3);  // NetworkHTTPProxyAddress
    EXPECT_FALSE(config.SaveProxySettings());
    EXPECT_EQ(store->written,
              (std::vector<std::string>{"NetworkProxyType", "NetworkHTTPProxyHostname", "NetworkProxyType"}));
    EXPECT_EQ(GetInt("NetworkProxyType"), 0);
    EXPECT_EQ(GetText("NetworkHTTPProxyHostname"), "web.example");  // what was written stays
}

}  // namespace
