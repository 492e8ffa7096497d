/*
 * Tests ConfigManager's typed preference accessors against an installed preference store. Tables
 * of member-function pointers, one per value type, drive a round trip that writes a distinct value
 * for every key, then reads each back both through the raw registry and through the accessor. This
 * catches any accessor bound to the wrong key. Other tests cover first-run defaults, parsing of
 * the stored playlist counts, consistency of the three parsed-playlist lists under a concurrent
 * writer, and several fallbacks. They also check which counters lock the counters mutex, and when
 * a file-backed store actually writes to disk. Most tests use a memory store wrapped in a hook
 * that runs inside each store call.
 */
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/DownloadFoundCount.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/PreferenceFile.h"
#include "platform/SecretProtector.h"

using testsupport::LogCapture;
using testsupport::ScratchFolder;

namespace {

// The key under which the registry keeps every preference; used to count or query stored values
// directly.
const char kKey[] = "SOFTWARE\\Vantor\\Tunepost";

// The in-memory store with a hook that runs inside every store access.
class HookedStore : public PreferenceStore {
public:
    // Each override runs the hook before forwarding to the memory store, so the hook observes
    // state while the accessor is still inside its store call, including any lock it holds.
    PreferenceResult Query(const std::string& key, const std::u16string& name, PreferenceValue& value) override {
        Hook();
        return memory.Query(key, name, value);
    }
    PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) override {
        Hook();
        return memory.Set(key, name, value);
    }
    PreferenceResult Delete(const std::string& key, const std::u16string& name) override {
        Hook();
        return memory.Delete(key, name);
    }

    // The store that actually holds the values; tests inspect it directly, for example to count
    // stored entries.
    MemoryPreferenceStore memory;
    // Empty by default, in which case the store behaves like the plain memory store.
    std::function<void()> onAccess;

private:
    void Hook() {
        if (onAccess) {
            onAccess();
        }
    }
};

// Installs a registry over the hooked store before each test; the scratch folder is declared first
// so the secret key file's folder outlives config.
class ConfigManagerPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.InstallPreferenceStore(
            std::make_unique<UserPreferencesRegistry>(store, std::make_shared<SecretProtector>(folder / "secret.key")));
    }

    // Reads a list through the registry's raw getter, bypassing ConfigManager, and flattens the
    // paths to strings for comparison.
    std::vector<std::u16string> StoredList(const char* key) {
        UserPreferences::PathList paths;
        EXPECT_TRUE(config._prefs->GetOverrideStringList(key, paths)) << key;
        std::vector<std::u16string> texts;
        for (const ZynFilePath& path : paths) {
            texts.push_back(path.str());
        }
        return texts;
    }
    // Writes a list directly through the registry, so a test can store content that no
    // ConfigManager setter would produce.
    void StoreList(const char* key, const std::vector<std::u16string>& texts) {
        UserPreferences::PathList paths;
        for (const std::u16string& text : texts) {
            paths.push_back(ZynFilePath(text));
        }
        ASSERT_TRUE(config._prefs->SetStringList(key, paths));
    }

    ScratchFolder folder;
    std::shared_ptr<HookedStore> store = std::make_shared<HookedStore>();
    ConfigManager config;
};

// Every accessor pair, by type; a null getter or setter marks a set-only or get-only preference.
struct IntAccessor {
    // The key is the preference name; a null get marks a set-only key and a null set marks a
    // get-only key.
    const char* key;
    int (ConfigManager::*get)();
    bool (ConfigManager::*set)(int);
};
// The round trip writes get-only keys through the registry and reads set-only keys back through
// it, so every key here is checked in both directions.
const IntAccessor kIntAccessors[] = {
    {"MusicFilesSharing", &ConfigManager::GetMusicFilesSharing, &ConfigManager::SetMusicFilesSharing},
    {"LastUploadTime", &ConfigManager::GetLastUploadTime, &ConfigManager::SetLastUploadTime},
    {"MusicFilesUploaded", &ConfigManager::GetMusicFilesUploaded, &ConfigManager::SetMusicFilesUploaded},
    {"MusicFilesWithErrors", &ConfigManager::GetMusicFilesWithErrors, &ConfigManager::SetMusicFilesWithErrors},
    {"CurrentBatchRevision", &ConfigManager::GetCurrentBatchRevision, &ConfigManager::SetCurrentBatchRevision},
    {"MusicEstimationStatus", &ConfigManager::GetMusicEstimationStatus, &ConfigManager::SetMusicEstimationStatus},
    {"MusicFileUnscannedEstimate", &ConfigManager::GetMusicFileUnscannedEstimate,
     &ConfigManager::SetMusicFileUnscannedEstimate},
    {"MusicCollectionStatus", nullptr, &ConfigManager::SetMusicCollectionStatus},
    {"MusicTotalFilesToDownload", &ConfigManager::GetMusicTotalFilesToDownload,
     &ConfigManager::SetMusicTotalFilesToDownload},
    {"MusicFilesDownloaded", &ConfigManager::GetMusicFilesDownloaded, &ConfigManager::SetMusicFilesDownloaded},
    {"MusicFilesFailedToDownload", &ConfigManager::GetMusicFilesFailedToDownload,
     &ConfigManager::SetMusicFilesFailedToDownload},
    {"DownloadAllLocation", &ConfigManager::GetDownloadAllLocation, &ConfigManager::SetDownloadAllLocation},
    {"DownloadPurchasedLocation", &ConfigManager::GetDownloadPurchasedLocation,
     &ConfigManager::SetDownloadPurchasedLocation},
    {"PauseDownloadTimeout", &ConfigManager::GetPauseDownloadTimeout, &ConfigManager::SetPauseDownloadTimeout},
    {"AccountAutologon", &ConfigManager::GetAccountAutologon, &ConfigManager::SetAccountAutologon},
    // Its setter takes no value (it only clears it): see RestartPurposeIsOnlyCleared.
    {"RestartPurpose", &ConfigManager::GetRestartPurpose, nullptr},
    {"UserAllowedBandwidthKbps", &ConfigManager::GetUserAllowedBandwidthKbps,
     &ConfigManager::SetUserAllowedBandwidthKbps},
    {"UserAllowedDownloadBandwidthKbps", &ConfigManager::GetUserAllowedDownloadBandwidthKbps, nullptr},
};

// The same layout for 64-bit values; the round-trip values exceed 32 bits, so a truncating
// accessor would fail.
struct Int64Accessor {
    const char* key;
    int64_t (ConfigManager::*get)();
    bool (ConfigManager::*set)(int64_t);
};
// Only the first entry lacks a getter; it is read back through the registry's 64-bit getter.
const Int64Accessor kInt64Accessors[] = {
    {"DownloadFullFileBytesRemaining", nullptr, &ConfigManager::SetDownloadFullFileBytesRemaining},
    {"DownloadPurchasedIncrementalServerToken", &ConfigManager::GetDownloadPurchasedIncrementalServerToken,
     &ConfigManager::SetDownloadPurchasedIncrementalServerToken},
    {"DownloadAllIncrementalServerToken", &ConfigManager::GetDownloadAllIncrementalServerToken,
     &ConfigManager::SetDownloadAllIncrementalServerToken},
    {"DownloadPurchasedLastDownloadTime", &ConfigManager::GetDownloadPurchasedLastDownloadTime,
     &ConfigManager::SetDownloadPurchasedLastDownloadTime},
    {"DownloadAllLastDownloadTime", &ConfigManager::GetDownloadAllLastDownloadTime,
     &ConfigManager::SetDownloadAllLastDownloadTime},
    {"DownloadInProgressIncrementalServerToken", &ConfigManager::GetDownloadInProgressIncrementalServerToken,
     &ConfigManager::SetDownloadInProgressIncrementalServerToken},
    {"DownloadInProgressLastDownloadTime", &ConfigManager::GetDownloadInProgressLastDownloadTime,
     &ConfigManager::SetDownloadInProgressLastDownloadTime},
};

// Bool entries are driven only through their setters, so none may have a null set.
struct BoolAccessor {
    const char* key;
    bool (ConfigManager::*get)();
    bool (ConfigManager::*set)(bool);
};
const BoolAccessor kBoolAccessors[] = {
    {"FilterOutPodcasts", &ConfigManager::GetFilterOutPodcasts, &ConfigManager::SetFilterOutPodcasts},
    {"PlaylistsSharing", nullptr, &ConfigManager::SetPlaylistsSharing},
    {"PlaylistFiltering", &ConfigManager::GetPlaylistFiltering, &ConfigManager::SetPlaylistFiltering},
    {"ManualSync", &ConfigManager::GetManualSync, &ConfigManager::SetManualSync},
    {"FirstScanComplete", &ConfigManager::GetFirstScanComplete, &ConfigManager::SetFirstScanComplete},
    {"ExportMusic", &ConfigManager::GetExportMusic, &ConfigManager::SetExportMusic},
    {"DownloadMusic", &ConfigManager::GetDownloadMusic, &ConfigManager::SetDownloadMusic},
    {"DownloadListToClear", &ConfigManager::GetDownloadListToClear, &ConfigManager::SetDownloadListToClear},
    {"DownloadInProgressPurchasesOnly", &ConfigManager::GetDownloadInProgressPurchasesOnly,
     &ConfigManager::SetDownloadInProgressPurchasesOnly},
    {"DownloadInProgressIncremental", &ConfigManager::GetDownloadInProgressIncremental,
     &ConfigManager::SetDownloadInProgressIncremental},
    {"DownloadPurchasedAuto", &ConfigManager::GetDownloadPurchasedAuto, &ConfigManager::SetDownloadPurchasedAuto},
    {"EnableCrashReporting", &ConfigManager::GetEnableCrashReporting, &ConfigManager::SetEnableCrashReporting},
    {"EnableUiAutoStart", &ConfigManager::GetEnableUiAutoStart, &ConfigManager::SetEnableUiAutoStart},
    {"RestartingForUpdate", &ConfigManager::GetRestartingForUpdate, &ConfigManager::SetRestartingForUpdate},
    {"CommunicationProblems", &ConfigManager::GetCommunicationProblems, &ConfigManager::SetCommunicationProblems},
    {"NetworkProxyEnabled", &ConfigManager::GetNetworkProxyEnabled, &ConfigManager::SetNetworkProxyEnabled},
};

// Getters fill an output string rather than return one; the round trip calls both members of every
// plain-string entry without a null check.
struct StringAccessor {
    const char* key;
    void (ConfigManager::*get)(ZynUtf8String&);
    bool (ConfigManager::*set)(const ZynUtf8String&);
};
// The cast names the getter of this exact signature.
const StringAccessor kStringAccessors[] = {
    {"iTunesLibraryPath", static_cast<void (ConfigManager::*)(ZynUtf8String&)>(&ConfigManager::GetITunesLibraryPath),
     &ConfigManager::SetITunesLibraryPath},
    {"iTunesMusicFolderPath", &ConfigManager::GetITunesMusicFolderPath, &ConfigManager::SetITunesMusicFolderPath},
    {"DownloadPath", &ConfigManager::GetDownloadPath, &ConfigManager::SetDownloadPath},
    {"DownloadAllLastPath", &ConfigManager::GetDownloadAllLastPath, &ConfigManager::SetDownloadAllLastPath},
    {"DownloadPurchasedLastPath", &ConfigManager::GetDownloadPurchasedLastPath,
     &ConfigManager::SetDownloadPurchasedLastPath},
    {"Username", &ConfigManager::GetUsername, &ConfigManager::SetUsername},
    {"ComputerPrettyName", &ConfigManager::GetComputerPrettyName, &ConfigManager::SetComputerPrettyName},
    {"NetworkProxyUsername", &ConfigManager::GetNetworkProxyUsername, &ConfigManager::SetNetworkProxyUsername},
};
// Values the registry keeps protected: their raw stored text is checked to hold only lowercase hex
// digits, and only the secure getter recovers the value.
const StringAccessor kSecureStringAccessors[] = {
    {"AccountSettings", &ConfigManager::GetAccountSettings, &ConfigManager::SetAccountSettings},
    {"CurrentSID", &ConfigManager::GetCurrentSID, &ConfigManager::SetCurrentSID},
    {"CurrentLSID", nullptr, &ConfigManager::SetCurrentLSID},
    {"CurrentAUTH", &ConfigManager::GetCurrentAUTH, &ConfigManager::SetCurrentAUTH},
    {"CurrentAccessToken", &ConfigManager::GetCurrentAccessToken, &ConfigManager::SetCurrentAccessToken},
    {"CurrentRefreshToken", &ConfigManager::GetCurrentRefreshToken, &ConfigManager::SetCurrentRefreshToken},
    {"NetworkProxyPassword", &ConfigManager::GetNetworkProxyPassword, &ConfigManager::SetNetworkProxyPassword},
};

// Both members are called without a null check, so every list entry needs a getter and a setter.
struct ListAccessor {
    const char* key;
    void (ConfigManager::*get)(std::vector<ZynFilePath>&);
    bool (ConfigManager::*set)(const std::vector<ZynFilePath>&);
};
const ListAccessor kListAccessors[] = {
    {"SharedMusicFolders", &ConfigManager::GetSharedMusicFolders, &ConfigManager::SetSharedMusicFolders},
    {"SelectedPlaylists", &ConfigManager::GetSelectedPlaylists, &ConfigManager::SetSelectedPlaylists},
    {"ParsedPlaylistNames", &ConfigManager::GetParsedPlaylistNames, &ConfigManager::SetParsedPlaylistNames},
    {"ParsedPlaylistExternalIds", &ConfigManager::GetParsedPlaylistExternalIds,
     &ConfigManager::SetParsedPlaylistExternalIds},
};

// Every value is written through the setter (or the store, for a get-only key) and read back
// through the getter (or the store, for a set-only key). Each key gets a value of its own, so a
// getter or setter that uses another key's text shows up.
TEST_F(ConfigManagerPreferencesTest, EveryAccessorPairUsesItsKey) {
    // All values are written before any is read back, so a setter that writes under another key's
    // name overwrites that key's value and shows up in the read phase.
    UserPreferences& prefs = *config._prefs;
    int index = 0;
    // Alternates sign by position: index 0 gives 1000, index 1 gives -1001, index 2 gives 1002, so
    // no two keys share a value.
    auto intValue = [](int i) { return i % 2 == 0 ? 1000 + i : -1000 - i; };
    for (const auto& a : kIntAccessors) {
        int value = intValue(index++);
        EXPECT_TRUE(a.set ? (config.*a.set)(value) : prefs.SetInt(a.key, value)) << a.key;
    }
    // Index 0 gives 2^40, that is 1099511627776; index 1 gives 2·2^40 + 1, that is 2199023255553.
    // Both need more than 32 bits and differ per key.
    auto int64Value = [](int i) { return (int64_t{1} << 40) * (i + 1) + i; };
    index = 0;
    for (const auto& a : kInt64Accessors) {
        int64_t value = int64Value(index++);
        EXPECT_TRUE(a.set ? (config.*a.set)(value) : prefs.SetInt64(a.key, value)) << a.key;
    }
    // Embeds the key's own name in its value, so a value read under the wrong key names the key it
    // came from.
    auto stringValue = [](const char* key) { return std::string(key) + " value \xc3\xbc"; };
    for (const auto& a : kStringAccessors) {
        EXPECT_TRUE((config.*a.set)(ZynUtf8String(stringValue(a.key)))) << a.key;
    }
    for (const auto& a : kSecureStringAccessors) {
        EXPECT_TRUE((config.*a.set)(ZynUtf8String(stringValue(a.key)))) << a.key;
    }
    // Two paths per key, one rooted and one relative, both built from the key name, so order and
    // content are both checked.
    auto listValue = [](const char* key) {
        std::u16string name = ZynUtf16String(ZynUtf8String(key)).str();
        return std::vector<ZynFilePath>{ZynFilePath(u"/" + name), ZynFilePath(name + u"/two")};
    };
    for (const auto& a : kListAccessors) {
        EXPECT_TRUE((config.*a.set)(listValue(a.key))) << a.key;
    }

    // The raw registry read proves the key name; the accessor read proves the getter uses that
    // same key.
    index = 0;
    for (const auto& a : kIntAccessors) {
        int value = intValue(index++);
        int stored = 0;
        EXPECT_TRUE(prefs.GetOverrideInt(a.key, stored));
        EXPECT_EQ(stored, value) << a.key;
        if (a.get) {
            EXPECT_EQ((config.*a.get)(), value) << a.key;
        }
    }
    index = 0;
    for (const auto& a : kInt64Accessors) {
        int64_t value = int64Value(index++);
        int64_t stored = 0;
        EXPECT_TRUE(prefs.GetOverrideInt64(a.key, stored));
        EXPECT_EQ(stored, value) << a.key;
        if (a.get) {
            EXPECT_EQ((config.*a.get)(), value) << a.key;
        }
    }
    for (const auto& a : kStringAccessors) {
        ZynUtf8String stored;
        EXPECT_TRUE(prefs.GetOverrideString(a.key, stored));
        EXPECT_EQ(stored.str(), stringValue(a.key));
        ZynUtf8String read;
        (config.*a.get)(read);
        EXPECT_EQ(read.str(), stringValue(a.key));
    }
    for (const auto& a : kSecureStringAccessors) {
        ZynUtf8String stored;
        EXPECT_TRUE(prefs.GetOverrideString(a.key, stored));
        // The stored form must not be the plain text; only the secure read below turns it back
        // into the value that was set.
        EXPECT_EQ(stored.str().find_first_not_of("0123456789abcdef"), std::string::npos) << a.key << " is kept clear";
        EXPECT_TRUE(prefs.GetOverrideSecureString(a.key, stored));
        EXPECT_EQ(stored.str(), stringValue(a.key));
        if (a.get) {
            ZynUtf8String read;
            (config.*a.get)(read);
            EXPECT_EQ(read.str(), stringValue(a.key));
        }
    }
    // Lists are compared both through the getter and through the raw registry list under the same
    // key.
    for (const auto& a : kListAccessors) {
        std::vector<ZynFilePath> read;
        (config.*a.get)(read);
        EXPECT_EQ(read, listValue(a.key)) << a.key;
        UserPreferences::PathList stored;
        EXPECT_TRUE(prefs.GetOverrideStringList(a.key, stored));
        EXPECT_EQ(stored, listValue(a.key)) << a.key;
    }

    // Flags have two values only: each is set both ways and checked on its own key.
    for (const auto& a : kBoolAccessors) {
        // Setting true and then false catches a setter that ignores its argument or stores a
        // constant.
        for (bool value : {true, false}) {
            EXPECT_TRUE((config.*a.set)(value)) << a.key;
            // Starts opposite to the expected value, so a registry read that leaves the output
            // untouched fails the check.
            bool stored = !value;
            EXPECT_TRUE(prefs.GetOverrideBool(a.key, stored));
            EXPECT_EQ(stored, value) << a.key;
            if (a.get) {
                EXPECT_EQ((config.*a.get)(), value) << a.key;
            }
        }
    }
}

// With nothing stored, these keys read as the defaults the manager registers, not as the store's
// zero or false.
TEST_F(ConfigManagerPreferencesTest, FirstRunDefaults) {
    EXPECT_EQ(config.GetMusicFilesSharing(), -1);
    EXPECT_TRUE(config.GetEnableCrashReporting());
    EXPECT_TRUE(config.GetEnableUiAutoStart());
    EXPECT_EQ(config.GetUserAllowedBandwidthKbps(), 2147483647);
    EXPECT_EQ(config.GetUserAllowedDownloadBandwidthKbps(), 2147483647);
    EXPECT_EQ(config.GetAccountAutologon(), 0);
    EXPECT_TRUE(config._prefs->GetBool("PlaylistsSharing"));
    EXPECT_EQ(config._prefs->GetInt("NetworkProxyType"), 0);
    // Pre-filled with "x" to show the getter clears its output when nothing is stored.
    ZynUtf8String username("x");
    config.GetUsername(username);
    EXPECT_TRUE(username.isEmpty());
    // A stale entry shows the getter replaces the list rather than appending to it.
    std::vector<ZynFilePath> folders{ZynFilePath(u"/stale")};
    config.GetSharedMusicFolders(folders);
    EXPECT_TRUE(folders.empty());

    // Every other preference reads as the store's own default.
    for (const auto& a : kIntAccessors) {
        std::string key = a.key;
        // Skips the keys with registered non-zero defaults, checked above: the sharing flag and
        // both bandwidth limits, whose default is INT_MAX (2147483647).
        if (a.get && key != "MusicFilesSharing" && key.find("UserAllowed") == std::string::npos) {
            EXPECT_EQ((config.*a.get)(), 0) << a.key;
        }
    }
    for (const auto& a : kInt64Accessors) {
        if (a.get) {
            EXPECT_EQ((config.*a.get)(), 0) << a.key;
        }
    }
    // The two flags that default to true are skipped here; every other readable flag must read
    // false.
    for (const auto& a : kBoolAccessors) {
        std::string key = a.key;
        if (a.get && key != "EnableCrashReporting" && key != "EnableUiAutoStart") {
            EXPECT_FALSE((config.*a.get)()) << a.key;
        }
    }
    // A pre-filled output must come back empty for every readable secure value.
    for (const auto& a : kSecureStringAccessors) {
        if (a.get) {
            ZynUtf8String read("x");
            (config.*a.get)(read);
            EXPECT_TRUE(read.isEmpty()) << a.key;
        }
    }
    // Defaults live in memory only.
    EXPECT_EQ(store->memory.Count(kKey), 0u);
}

// Counts are stored as a list of decimal strings and parsed back on read.
TEST_F(ConfigManagerPreferencesTest, ParsedPlaylistCounts) {
    // Includes INT_MAX and INT_MIN to check the text round trip at both ends of int, plus an empty
    // list.
    const std::vector<int> lists[] = {{3, 0, 12}, {7}, {-5, 2147483647, -2147483647 - 1}, {}};
    for (const auto& counts : lists) {
        ASSERT_TRUE(config.SetParsedPlaylistCounts(counts));
        // For the empty list only the read-back is compared, not the stored list.
        if (!counts.empty()) {
            std::vector<std::u16string> texts;
            for (int count : counts) {
                texts.push_back(ZynUtf16String(ZynUtf8String(std::to_string(count))).str());
            }
            EXPECT_EQ(StoredList("ParsedPlaylistCounts"), texts);
        }
        // Pre-filled with 99 so the empty case proves the getter replaces the output.
        std::vector<int> read{99};
        config.GetParsedPlaylistCounts(read);
        EXPECT_EQ(read, counts);
    }
    // Malformed entries parse leniently: "x" and "" read as 0, and "12abc" reads as 12, so the
    // list keeps its length.
    StoreList("ParsedPlaylistCounts", {u"4", u"x", u"", u"12abc"});
    std::vector<int> read;
    config.GetParsedPlaylistCounts(read);
    EXPECT_EQ(read, (std::vector<int>{4, 0, 0, 12}));
}

// An import writes the three parsed-playlist lists while the user interface reads them: a reader
// never sees lists of two imports.
TEST_F(ConfigManagerPreferencesTest, ParsedPlaylistsAreReadAsTheyWereWritten) {
    // Every list of one round has the same length n, so any mix of two rounds shows up as unequal
    // lengths.
    auto lists = [](size_t n) {
        std::vector<ZynFilePath> names(n, ZynFilePath(u"name"));
        std::vector<ZynFilePath> ids(n, ZynFilePath(u"id"));
        return std::make_pair(names, ids);
    };
    // The writer loops until this is set, so it overlaps the whole read loop.
    std::atomic<bool> stop{false};
    auto writer = std::async(std::launch::async, [&] {
        for (size_t round = 0; !stop; ++round) {
            // Alternates between lengths 1 and 3, so consecutive rounds always differ in length.
            const size_t n = round % 2 == 0 ? 1 : 3;
            const auto [names, ids] = lists(n);
            config.SetParsedPlaylists(names, ids, std::vector<int>(n, 7));
        }
    });
    size_t mismatched = 0;
    // 2000 reads give the writer many chances to change the lists between the reads of one
    // combined call.
    for (int i = 0; i < 2000; ++i) {
        std::vector<ZynFilePath> names;
        std::vector<ZynFilePath> ids;
        std::vector<int> counts;
        config.GetParsedPlaylists(names, ids, counts);
        mismatched += names.size() != ids.size() || ids.size() != counts.size() ? 1 : 0;
    }
    // Stops the writer, then get() waits for it and rethrows any exception it raised.
    stop = true;
    writer.get();
    EXPECT_EQ(0u, mismatched);
}

// The folder is kept as a list; the getters return its first entry, and an empty result when
// nothing is stored.
TEST_F(ConfigManagerPreferencesTest, MyMusicFolder) {
    ZynFilePath folder(u"/stale");
    config.GetMyMusicFolder(folder);
    EXPECT_TRUE(folder.isEmpty());

    // Only the first of the two stored entries is returned, by both the output-parameter and the
    // returning overloads.
    StoreList("MyMusicFolder", {u"/home/me/Music", u"/other"});
    config.GetMyMusicFolder(folder);
    EXPECT_EQ(folder.str(), u"/home/me/Music");
    EXPECT_EQ(config.GetMyMusicFolder().str(), u"/home/me/Music");

    // The setter stores a one-element list, for a non-ASCII path and for the bare root.
    for (const char16_t* path : {u"/home/me/M\u00fcsik", u"/"}) {
        ASSERT_TRUE(config.SetMyMusicFolder(ZynFilePath(path)));
        EXPECT_EQ(StoredList("MyMusicFolder"), std::vector<std::u16string>{path});
        config.GetMyMusicFolder(folder);
        EXPECT_EQ(folder.str(), path);
    }
}

// With no name stored, or an empty name stored, the getter returns the machine identifier instead.
TEST_F(ConfigManagerPreferencesTest, ComputerPrettyNameFallsBackToTheMachineIdentifier) {
    config._machineIdentifier = "machine-1234";
    ZynUtf8String name;
    config.GetComputerPrettyName(name);
    EXPECT_EQ(name.str(), "machine-1234");
    ASSERT_TRUE(config.SetComputerPrettyName("Living room"));
    config.GetComputerPrettyName(name);
    EXPECT_EQ(name.str(), "Living room");
    ASSERT_TRUE(config.SetComputerPrettyName(""));
    config.GetComputerPrettyName(name);
    EXPECT_EQ(name.str(), "machine-1234");
}

// The getter reports whether an address is stored and leaves its output untouched when none is.
TEST_F(ConfigManagerPreferencesTest, ARPAddress) {
    std::string address = "unchanged";
    EXPECT_FALSE(config.GetARPAddress(address));
    EXPECT_EQ(address, "unchanged");
    ASSERT_TRUE(config.SetARPAddress("00:1a:2b:3c:4d:5e"));
    EXPECT_TRUE(config.GetARPAddress(address));
    EXPECT_EQ(address, "00:1a:2b:3c:4d:5e");
    // Storing an empty string, or passing null, succeeds but leaves the getter reporting no
    // address.
    ASSERT_TRUE(config.SetARPAddress(""));
    address = "unchanged";
    EXPECT_FALSE(config.GetARPAddress(address));
    EXPECT_EQ(address, "unchanged");
    ASSERT_TRUE(config.SetARPAddress(nullptr));
    EXPECT_FALSE(config.GetARPAddress(address));
}

// The value is written elsewhere, so the test stores it directly; the manager's setter takes no
// argument and resets the value to 0.
TEST_F(ConfigManagerPreferencesTest, RestartPurposeIsOnlyCleared) {
    ASSERT_TRUE(config._prefs->SetInt("RestartPurpose", 3));  // as the updater leaves it
    EXPECT_EQ(config.GetRestartPurpose(), 3);
    ASSERT_TRUE(config.SetRestartPurpose());
    EXPECT_EQ(config.GetRestartPurpose(), 0);
}

// The three counters hold the counters mutex around their store access, so a thread that holds
// it keeps them waiting; the other preferences take no lock of their own.
TEST_F(ConfigManagerPreferencesTest, CountersHoldTheCountersMutex) {
    // Counts store calls per case: each accessor must reach the store exactly once, so the hook's
    // lock check ran once, inside that call.
    int accesses = 0;
    bool heldByAccessor = false;
    store->onAccess = [&] {
        ++accesses;
        // Another thread tries the mutex while the accessor is inside the store.
        heldByAccessor = !std::async(std::launch::async, [&] {
                              // The check runs on another thread because the accessor's own thread
                              // already holds the mutex; try_lock fails there exactly while the
                              // accessor holds it.
                              if (!config._countersMutex.try_lock()) {
                                  return false;
                              }
                              config._countersMutex.unlock();
                              return true;
                          }).get();
    };
    // Each case names the call, whether the mutex must be held during its store access, and a
    // label for failures.
    const struct {
        std::function<void()> call;
        bool locked;
        const char* name;
    } cases[] = {
        {[&] { config.SetMusicFilesUploaded(1); }, true, "SetMusicFilesUploaded"},
        {[&] { config.GetMusicFilesUploaded(); }, true, "GetMusicFilesUploaded"},
        {[&] { config.SetMusicFilesWithErrors(1); }, true, "SetMusicFilesWithErrors"},
        {[&] { config.GetMusicFilesWithErrors(); }, true, "GetMusicFilesWithErrors"},
        {[&] { config.SetCurrentBatchRevision(1); }, true, "SetCurrentBatchRevision"},
        {[&] { config.GetCurrentBatchRevision(); }, true, "GetCurrentBatchRevision"},
        {[&] { config.SetMusicFilesDownloaded(1); }, false, "SetMusicFilesDownloaded"},
        {[&] { config.GetMusicFilesDownloaded(); }, false, "GetMusicFilesDownloaded"},
    };
    // Resets the count per case; the hook sets heldByAccessor on each store access.
    for (const auto& c : cases) {
        accesses = 0;
        c.call();
        EXPECT_EQ(accesses, 1) << c.name;
        EXPECT_EQ(heldByAccessor, c.locked) << c.name;
    }
}

// On the preference file, the counts the counter refresh makes again at every pass, the upload
// counts made again at every song's end and the download counters made again from the run's list
// are held back (read back at once, written with the next other write or at Flush); a person's
// choices, the sign-in's values and the upload batch are on disk, each in a whole new file, when
// their setter returns.
TEST(ConfigManagerPreferenceFile, RefreshedCountsAreHeldBackAndSettingsAreWrittenAtOnce) {
    // Uses a real preference file in a scratch folder so the test can see what reached disk, not
    // just what the registry caches.
    ScratchFolder folder;
    const std::string path = folder / "Vantor/Tunepost/preferences.json";
    auto file = std::make_shared<PreferenceFile>(path);
    ConfigManager config;
    config.InstallPreferenceStore(
        std::make_unique<UserPreferencesRegistry>(file, std::make_shared<SecretProtector>(folder / "secret.key")));
    // Opens a separate file object on the same path, so only what was written to disk is found.
    auto onDisk = [&](const char16_t* name) {
        PreferenceFile fresh(path);
        PreferenceValue read;
        return fresh.Query(kKey, name, read).ok();
    };
    // All ten values that refresh() sets; none may reach disk until another write or a flush.
    const char16_t* counts[] = {u"MusicEstimationStatus",       u"MusicFileUnscannedEstimate",
                                u"MusicCollectionStatus",       u"MusicFilesUploaded",
                                u"MusicFilesWithErrors",        u"MusicTotalFilesToDownload",
                                u"MusicFilesDownloaded",        u"MusicFilesFailedToDownload",
                                u"MusicFilesAlreadyThere",      u"DownloadFullFileBytesRemaining"};
    // Each value is offset from n, so with n = 41 the getters below read 41, 42, 44 through 49,
    // and the status set to 43 has no getter.
    auto refresh = [&](int n) {
        ASSERT_TRUE(config.SetMusicEstimationStatus(n));
        ASSERT_TRUE(config.SetMusicFileUnscannedEstimate(n + 1));
        ASSERT_TRUE(config.SetMusicCollectionStatus(n + 2));
        ASSERT_TRUE(config.SetMusicFilesUploaded(n + 3));
        ASSERT_TRUE(config.SetMusicFilesWithErrors(n + 4));
        ASSERT_TRUE(config.SetMusicTotalFilesToDownload(n + 5));
        ASSERT_TRUE(config.SetMusicFilesDownloaded(n + 6));
        ASSERT_TRUE(config.SetMusicFilesFailedToDownload(n + 7));
        ASSERT_TRUE(download_counters::SetMusicFilesAlreadyThere(config, n + 8));
        ASSERT_TRUE(config.SetDownloadFullFileBytesRemaining(int64_t{1} << 40));
    };

    // The counts are readable at once, yet the file has not been written.
    refresh(41);
    EXPECT_EQ(file->Writes(), 0u);
    EXPECT_EQ(config.GetMusicEstimationStatus(), 41);
    EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 42);
    EXPECT_EQ(config.GetMusicFilesUploaded(), 44);
    EXPECT_EQ(config.GetMusicFilesWithErrors(), 45);
    EXPECT_EQ(config.GetMusicTotalFilesToDownload(), 46);
    EXPECT_EQ(config.GetMusicFilesDownloaded(), 47);
    EXPECT_EQ(config.GetMusicFilesFailedToDownload(), 48);
    EXPECT_EQ(download_counters::GetMusicFilesAlreadyThere(config), 49);
    EXPECT_EQ(config._prefs->GetInt64(ZynUtf8String("DownloadFullFileBytesRemaining")), int64_t{1} << 40);
    for (const char16_t* count : counts) {
        EXPECT_FALSE(onDisk(count));
    }

    const struct {
        const char16_t* name;
        std::function<bool()> set;
    } settings[] = {
        {u"MusicFilesSharing", [&] { return config.SetMusicFilesSharing(0); }},
        {u"SharedMusicFolders", [&] { return config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String("/music"))}); }},
        {u"UserAllowedBandwidthKbps", [&] { return config.SetUserAllowedBandwidthKbps(500); }},
        {u"CurrentRefreshToken", [&] { return config.SetCurrentRefreshToken(ZynUtf8String("refresh")); }},
        {u"CurrentBatchRevision", [&] { return config.SetCurrentBatchRevision(7); }},
    };
    // Each setting must cause exactly one more write and be on disk once its setter returns.
    uint64_t writes = file->Writes();
    for (const auto& setting : settings) {
        ASSERT_TRUE(setting.set());
        EXPECT_EQ(file->Writes(), ++writes);
        EXPECT_TRUE(onDisk(setting.name));
    }
    // The first setting took the counts along.
    for (const char16_t* count : counts) {
        EXPECT_TRUE(onDisk(count));
    }

    // The held-back counts do not write by themselves; the flush writes them in one pass.
    refresh(50);
    EXPECT_EQ(file->Writes(), writes);
    config._prefs->Flush();
    EXPECT_EQ(file->Writes(), writes + 1);
    PreferenceFile fresh(path);
    PreferenceValue read;
    ASSERT_TRUE(fresh.Query(kKey, u"MusicEstimationStatus", read).ok());
    // With n = 50 the values are 50, 53 (n+3) and 56 (n+6); the stored data holds the decimal text
    // plus a terminating null, three units in all.
    EXPECT_EQ(read.data, std::u16string(u"50", 3));
    ASSERT_TRUE(fresh.Query(kKey, u"MusicFilesUploaded", read).ok());
    EXPECT_EQ(read.data, std::u16string(u"53", 3));
    ASSERT_TRUE(fresh.Query(kKey, u"MusicFilesDownloaded", read).ok());
    EXPECT_EQ(read.data, std::u16string(u"56", 3));
}

// Installing a second registry raises an assertion but still takes effect, and the defaults are
// registered again on the new store.
TEST(ConfigManagerStore, SecondStoreIsReportedAndReplacesTheFirst) {
    ScratchFolder folder;
    auto protector = std::make_shared<SecretProtector>(folder / "secret.key");
    auto first = std::make_shared<MemoryPreferenceStore>();
    auto second = std::make_shared<MemoryPreferenceStore>();
    ConfigManager config;
    // Before any install there is no registry.
    EXPECT_EQ(config._prefs, nullptr);
    config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(first, protector));
    // Created after the first install, so only the second install's assertion is captured.
    LogCapture log;
    config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(second, protector));
    EXPECT_EQ(log.AssertionCount("_prefs == NULL"), 1u) << log.Dump();
    EXPECT_EQ(config.GetMusicFilesSharing(), -1);  // the defaults are registered on the new store
    ASSERT_TRUE(config.SetMusicFilesSharing(2));
    // Exactly one stored value: the one set above, since defaults are not written to the store.
    EXPECT_EQ(second->Count(kKey), 1u);
    EXPECT_EQ(first->Count(kKey), 0u);
}

}  // namespace
