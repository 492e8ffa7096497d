/*
 * Tests UserPreferencesRegistry, which turns typed get and set calls into stored values and uses a
 * SecretProtector for secure strings. The file fixture writes through a PreferenceFile that keeps
 * JSON under one key path, and the tests read that file directly to see what was stored. The
 * failure fixture uses MemoryPreferenceStore instead, so writes and queries can be made to fail on
 * demand. Getters fall back to defaults set beforehand whenever no stored value is usable.
 * LogCapture checks log lines for exact text and count. A last test without a fixture covers the
 * UserPreferences base class over a back end that stores nothing.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/PreferenceFile.h"
#include "platform/SecretProtector.h"

using testsupport::LogCapture;
using testsupport::ScratchFolder;

namespace {

// Every value is stored under this key path. Stored reads it as the top-level JSON member, and the
// failure messages quote it.
const char kKey[] = "SOFTWARE\\Vantor\\Tunepost";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Converts between the tests' UTF-16 texts and the registry's PathList, keeping order, so lists
// compare as plain vectors.
UserPreferences::PathList Paths(const std::vector<std::u16string>& texts) {
    UserPreferences::PathList paths;
    for (const std::u16string& text : texts) {
        paths.push_back(ZynFilePath(text));
    }
    return paths;
}

std::vector<std::u16string> Texts(const UserPreferences::PathList& paths) {
    std::vector<std::u16string> texts;
    for (const ZynFilePath& path : paths) {
        texts.push_back(path.str());
    }
    return texts;
}

// The preference store over the user's preference file, as the program has it.
class UserPreferencesFileTest : public ::testing::Test {
protected:
    // The stored value of a name as the file has it.
    Json::Value Stored(const std::string& name) {
        // Parses the whole file on each call, so it shows what the last setter actually wrote. If
        // parsing fails, that is reported and the lookup yields a null value.
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string text = ReadFile(path);
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) << text;
        return root[kKey][name];
    }
    // Writes a value as another writer (or an older program) might have left it.
    void StoreText(const std::u16string& name, const std::u16string& text) {
        // Writes straight to the PreferenceFile, bypassing the registry, in the stored Text form:
        // the text followed by one zero unit.
        ASSERT_TRUE(file->Set(kKey, name, PreferenceValue{PreferenceValueType::Text, text + u'\0'}).ok());
    }

    // Members initialize in declaration order: folder comes before the paths built from it, and
    // file and protector come before prefs, which takes them.
    ScratchFolder folder;
    std::string path = folder / "config/Vantor/Tunepost/preferences.json";
    std::string keyPath = folder / "data/Vantor/Tunepost/secret.key";
    std::shared_ptr<PreferenceFile> file = std::make_shared<PreferenceFile>(path);
    std::shared_ptr<SecretProtector> protector = std::make_shared<SecretProtector>(keyPath);
    UserPreferencesRegistry prefs{file, protector};
};

TEST_F(UserPreferencesFileTest, MissingFileGivesDefaultsWithOneWarningEach) {
    prefs.SetDefaultInt("Seven", 7);
    prefs.SetDefaultBool("Yes", true);
    prefs.SetDefaultString("Text", "default");
    prefs.SetDefaultStringList("List", Paths({u"/default"}));
    // Capture starts after the defaults are set, so only the getters' log lines are counted.
    LogCapture log;
    // With no file, each getter logs one warning naming the key and error 2 and then returns its
    // default. The five getters below therefore give five warnings.
    EXPECT_EQ(prefs.GetInt("Seven"), 7);
    EXPECT_EQ(log.Count(TRACE_WARNING, "RegOpenKeyEx failed with error 2 for key SOFTWARE\\Vantor\\Tunepost"), 1u)
        << log.Dump();
    // The first lookup logs that warning and nothing else.
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(prefs.GetBool("Yes"));
    EXPECT_EQ(prefs.GetInt64("Nothing"), 0);
    ZynUtf8String text;
    prefs.GetString("Text", text);
    EXPECT_EQ(text.str(), "default");
    UserPreferences::PathList list;
    prefs.GetStringList("List", list);
    EXPECT_EQ(Texts(list), std::vector<std::u16string>{u"/default"});
    EXPECT_EQ(log.Count(TRACE_WARNING, "RegOpenKeyEx failed with error 2 for key SOFTWARE\\Vantor\\Tunepost"), 5u);

    // Once the file exists, a missing value falls back without a log line.
    ASSERT_TRUE(prefs.SetInt("Other", 1));
    log.Clear();
    EXPECT_EQ(prefs.GetInt("Seven"), 7);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(UserPreferencesFileTest, Integers) {
    // Integers are stored as JSON strings of their decimal text, not as JSON numbers. The rows
    // cover zero, negatives and both ends of the int and int64 ranges.
    const struct {
        int value;
        const char* stored;
    } ints[] = {{12, "12"}, {0, "0"}, {-1, "-1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const auto& c : ints) {
        ASSERT_TRUE(prefs.SetInt("Int", c.value));
        EXPECT_EQ(Stored("Int"), Json::Value(c.stored));
        EXPECT_EQ(prefs.GetInt("Int"), c.value);
    }
    const struct {
        int64_t value;
        const char* stored;
    } int64s[] = {{2147483648LL, "2147483648"},       {-2147483649LL, "-2147483649"},
                  {1LL << 40, "1099511627776"},       {-5, "-5"},
                  {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"}};
    for (const auto& c : int64s) {
        ASSERT_TRUE(prefs.SetInt64("Int64", c.value));
        EXPECT_EQ(Stored("Int64"), Json::Value(c.stored));
        EXPECT_EQ(prefs.GetInt64("Int64"), c.value);
    }
}

TEST_F(UserPreferencesFileTest, StoredTextsReadAsNumbersAndFlags) {
    // Defaults of 7 and true make it visible that any stored text, even one with no digits, is
    // used instead of them.
    prefs.SetDefaultInt("Number", 7);
    prefs.SetDefaultInt64("Number", 7);
    prefs.SetDefaultBool("Number", true);
    // Stored texts are read leniently. Leading spaces are skipped and trailing characters ignored,
    // so " 42abc" gives 42. Values past a type's range clamp: "4294967296" is INT_MAX as int but
    // exact as int64, and the 20-digit text gives INT_MAX and INT64_MAX. A flag is true when the
    // number read is nonzero.
    const struct {
        const char16_t* stored;
        int asInt;
        int64_t asInt64;
        bool asBool;
    } cases[] = {
        {u"", 0, 0, false},  // a stored empty text is a user value of 0, not the default
        {u"5", 5, 5, true},
        {u"abc", 0, 0, false},
        {u" 42abc", 42, 42, true},
        {u"-3", -3, -3, true},
        {u"4294967296", INT_MAX, 4294967296LL, true},
        {u"-99999999999", INT_MIN, -99999999999LL, true},
        {u"99999999999999999999", INT_MAX, INT64_MAX, true},
    };
    for (const auto& c : cases) {
        StoreText(u"Number", c.stored);
        EXPECT_EQ(prefs.GetInt("Number"), c.asInt) << ZynUtf8String(ZynUtf16String(c.stored)).c_str();
        EXPECT_EQ(prefs.GetInt64("Number"), c.asInt64);
        EXPECT_EQ(prefs.GetBool("Number"), c.asBool);
    }
    ASSERT_TRUE(prefs.SetBool("Flag", true));
    EXPECT_EQ(Stored("Flag"), Json::Value("1"));
    ASSERT_TRUE(prefs.SetBool("Flag", false));
    EXPECT_EQ(Stored("Flag"), Json::Value("0"));
    // For a missing name, GetOverrideBool returns false and also sets its output to false.
    bool flag = true;
    EXPECT_FALSE(prefs.GetOverrideBool("Missing", flag));
    EXPECT_FALSE(flag);
}

TEST_F(UserPreferencesFileTest, Strings) {
    // Covers the empty text, non-ASCII UTF-8 and a path containing a space. Each must appear in
    // the file as the same JSON string and read back unchanged through both getters.
    const char* texts[] = {"", "plain",
                           "Gr\xc3\xbc\xc3\x9f"
                           "e \xf0\x9f\x8e\xb5 \xe6\x9d\xb1\xe4\xba\xac",
                           "/home/a b/M\xc3\xbcsik"};
    prefs.SetDefaultString("Text", "default");
    for (const char* text : texts) {
        ASSERT_TRUE(prefs.SetString("Text", text));
        EXPECT_EQ(Stored("Text"), Json::Value(text));
        ZynUtf8String read;
        EXPECT_TRUE(prefs.GetOverrideString("Text", read));
        EXPECT_EQ(read.str(), text);
        prefs.GetString("Text", read);
        EXPECT_EQ(read.str(), text);  // the empty text too: a user value, not the default
    }
}

TEST_F(UserPreferencesFileTest, Lists) {
    prefs.SetDefaultStringList("List", Paths({u"/default"}));
    // Each list is stored as a JSON array of UTF-8 strings. Empty elements keep their place, even
    // at the end or when every element is empty.
    const std::vector<std::u16string> lists[] = {
        {u"/"},  // one one-character path
        {u"7"},
        {u"/music"},
        {u"/a", u"/b c", u"/M\u00fcsik/\u6771\u4eac"},
        {u"a", u"", u"b"},  // an empty element keeps the rest
        {u"a", u""},
        {u"", u""},
    };
    for (const auto& list : lists) {
        ASSERT_TRUE(prefs.SetStringList("List", Paths(list)));
        Json::Value expected(Json::arrayValue);
        for (const std::u16string& text : list) {
            expected.append(ZynUtf8String(ZynUtf16String(text)).str());
        }
        EXPECT_EQ(Stored("List"), expected);
        UserPreferences::PathList read;
        EXPECT_TRUE(prefs.GetOverrideStringList("List", read));
        EXPECT_EQ(Texts(read), list);
    }
    // The empty list is stored as such and leaves the default in force.
    ASSERT_TRUE(prefs.SetStringList("List", {}));
    EXPECT_EQ(Stored("List"), Json::Value(Json::arrayValue));
    // Seeded with a stale entry to show that a false result still empties the output list.
    UserPreferences::PathList read = Paths({u"stale"});
    EXPECT_FALSE(prefs.GetOverrideStringList("List", read));
    EXPECT_TRUE(read.empty());
    prefs.GetStringList("List", read);
    EXPECT_EQ(Texts(read), std::vector<std::u16string>{u"/default"});

    // A plain text read as a list is a list of that one text.
    StoreText(u"List", u"abc");
    prefs.GetStringList("List", read);
    EXPECT_EQ(Texts(read), std::vector<std::u16string>{u"abc"});
}

TEST_F(UserPreferencesFileTest, SecureStrings) {
    const std::string secrets[] = {"s3cr3t-Passw0rd", "p",
                                   "Gr\xc3\xbc\xc3\x9f"
                                   "e \xe6\x9d\xb1\xe4\xba\xac",
                                   std::string(300, 'T')};
    LogCapture log;
    for (const std::string& secret : secrets) {
        ASSERT_TRUE(prefs.SetSecureString("CurrentAUTH", ZynUtf8String(secret)));
        // Lower-case hex of version, nonce, the text with its zero byte, and tag.
        std::string stored = Stored("CurrentAUTH").asString();
        // For "p" this is 2 * (1 version + 12 nonce + 1 text + 1 zero + 16 tag) = 62 hex digits,
        // and the first two are the version "01".
        EXPECT_EQ(stored.size(), 2 * (1 + 12 + secret.size() + 1 + 16));
        EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(stored.substr(0, 2), "01");
        // Shorter secrets are skipped because a one-letter text such as "p" also occurs in the key
        // path inside the file.
        if (secret.size() >= 4) {
            EXPECT_EQ(ReadFile(path).find(secret), std::string::npos);
        }

        ZynUtf8String read;
        EXPECT_TRUE(prefs.GetOverrideSecureString("CurrentAUTH", read));
        EXPECT_EQ(read.str(), secret);
        // Another store over the same file and key reads it too.
        UserPreferencesRegistry again(std::make_shared<PreferenceFile>(path),
                                      std::make_shared<SecretProtector>(keyPath));
        again.GetSecureString("CurrentAUTH", read);
        EXPECT_EQ(read.str(), secret);
    }
    // No log line may contain a secret, and no decryption may have raised the empty-output
    // assertion.
    for (const std::string& secret : secrets) {
        EXPECT_EQ(log.CountContaining(secret), 0u) << log.Dump();
    }
    EXPECT_EQ(log.AssertionCount("DataOut.cbData"), 0u) << log.Dump();
    struct stat info;
    ASSERT_EQ(stat(keyPath.c_str(), &info), 0);
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(UserPreferencesFileTest, EmptyAndMissingSecureStrings) {
    prefs.SetDefaultSecureString("Token", "fallback");
    LogCapture log;
    // Seeded with "x" to show that a missing value clears the output instead of leaving it.
    ZynUtf8String read("x");
    EXPECT_FALSE(prefs.GetOverrideSecureString("Token", read));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(log.Count(TRACE_INFO, "Encrypted string not set in registry"), 1u) << log.Dump();
    prefs.GetSecureString("Token", read);
    EXPECT_EQ(read.str(), "fallback");

    // An empty secure string is stored as empty text without encryption. It reads back as a
    // present but empty value and is logged at info level.
    ASSERT_TRUE(prefs.SetSecureString("Token", ""));
    EXPECT_EQ(Stored("Token"), Json::Value(""));
    log.Clear();
    read = "x";
    EXPECT_TRUE(prefs.GetOverrideSecureString("Token", read));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(log.Count(TRACE_INFO, "Encrypted string empty in registry"), 1u) << log.Dump();
    struct stat info;
    EXPECT_NE(stat(keyPath.c_str(), &info), 0) << "no key is made for an empty value";
}

TEST_F(UserPreferencesFileTest, EmptyDecryptedOutputIsAsserted) {
    // A blob with nothing inside (not even the zero byte that every written secret carries) is
    // noted as a broken output and reads as the empty text.
    std::vector<unsigned char> blob;
    int error = 0;
    const unsigned char nothing = 0;
    // Encrypts zero bytes with the fixture's own protector, so the blob decrypts under the key the
    // registry uses.
    ASSERT_TRUE(protector->Protect(&nothing, 0, blob, error));
    std::string hex;
    char digits[3];
    // Hex-encodes the blob the way stored secrets look: two lower-case digits per byte. digits
    // holds the pair plus its terminator.
    for (unsigned char byte : blob) {
        std::snprintf(digits, sizeof digits, "%.2x", byte);
        hex += digits;
    }
    StoreText(u"Token", ZynUtf16String(ZynUtf8String(hex)).str());
    LogCapture log;
    ZynUtf8String read("x");
    // The read still counts as present, but the empty output raises one assertion, which is logged
    // once as an error.
    EXPECT_TRUE(prefs.GetOverrideSecureString("Token", read));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(log.AssertionCount("DataOut.cbData"), 1u) << log.Dump();
    EXPECT_EQ(log.Count(TRACE_ERROR, "Assertion failure <DataOut.cbData>"), 1u);
}

TEST_F(UserPreferencesFileTest, DamagedOrForeignSecureStringsGiveTheDefault) {
    prefs.SetDefaultSecureString("Token", "fallback");
    ASSERT_TRUE(prefs.SetSecureString("Token", "the real token"));
    std::string good = Stored("Token").asString();

    std::string tampered = good;
    // Flips hex digit 40, which is byte 20. That is past the version byte and the 12-byte nonce,
    // so for the 15 bytes of "the real token" plus its zero it lands in the encrypted text and
    // breaks the tag check.
    tampered[40] = tampered[40] == 'a' ? 'b' : 'a';
    SecretProtector other(folder / "other/secret.key");
    // A registry with a different key file encrypts a token. Its hex is well formed but fails
    // authentication under this fixture's key.
    UserPreferencesRegistry foreignPrefs(std::make_shared<MemoryPreferenceStore>(),
                                         std::make_shared<SecretProtector>(folder / "other/secret.key"));
    ASSERT_TRUE(foreignPrefs.SetSecureString("Token", "someone else's"));
    ZynUtf8String foreign;
    foreignPrefs.GetString("Token", foreign);  // the stored hex text

    const struct {
        std::string stored;
        std::string message;
    } cases[] = {
        {tampered, "Error decrypting " + tampered + ". Error " + std::to_string(EBADMSG)},
        {foreign.str(), "Error decrypting " + foreign.str() + ". Error " + std::to_string(EBADMSG)},
        {good.substr(0, good.size() - 2),
         "Error decrypting " + good.substr(0, good.size() - 2) + ". Error " + std::to_string(EBADMSG)},
        {"zz" + good.substr(2), "Error decrypting zz" + good.substr(2) + ". Error " + std::to_string(EINVAL)},
        {"abc", "Encrypted string is corrupted (abc)"},
        {good + "0", "Encrypted string is corrupted (" + good + "0)"},
        {"clear", "Encrypted string is corrupted (clear)"},  // clear text put there by hand
        {"clear text", "Error decrypting clear text. Error " + std::to_string(EINVAL)},
    };
    for (const auto& c : cases) {
        StoreText(u"Token", ZynUtf16String(ZynUtf8String(c.stored)).str());
        LogCapture log;
        ZynUtf8String read("x");
        EXPECT_FALSE(prefs.GetOverrideSecureString("Token", read)) << c.stored;
        EXPECT_TRUE(read.isEmpty());
        EXPECT_EQ(log.Count(TRACE_ERROR, c.message), 1u) << log.Dump();
        prefs.GetSecureString("Token", read);
        EXPECT_EQ(read.str(), "fallback");
    }
}

TEST_F(UserPreferencesFileTest, RefusedKeyFileStoresNothing) {
    ASSERT_TRUE(prefs.SetSecureString("Token", "first"));
    std::string before = Stored("Token").asString();
    // With group and other permissions on the key file, the protector refuses it with EACCES. The
    // new secret is not encrypted and the old stored text stays unchanged, yet decrypting that old
    // text also fails below.
    ASSERT_EQ(chmod(keyPath.c_str(), 0644), 0);
    LogCapture log;
    EXPECT_FALSE(prefs.SetSecureString("Token", "second"));
    EXPECT_EQ(log.Count(TRACE_ERROR, "Error encrypting password. Error " + std::to_string(EACCES)), 1u) << log.Dump();
    EXPECT_EQ(Stored("Token").asString(), before);
    EXPECT_EQ(ReadFile(path).find("second"), std::string::npos);
    ZynUtf8String read;
    EXPECT_FALSE(prefs.GetOverrideSecureString("Token", read));
}

TEST_F(UserPreferencesFileTest, DeleteSecureString) {
    ASSERT_TRUE(prefs.SetSecureString("Token", "t"));
    LogCapture log;
    prefs.DeleteSecureString("Token");
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    EXPECT_TRUE(Stored("Token").isNull());
    // The first delete removed the value silently. Deleting it again logs an error with error 2
    // and the value's name.
    prefs.DeleteSecureString("Token");
    EXPECT_EQ(log.Count(TRACE_ERROR, "RegDeleteValue failed with error 2 for string <Token>"), 1u) << log.Dump();
}

TEST_F(UserPreferencesFileTest, TwoThreadsWritingDifferentKeys) {
    constexpr int kWrites = 100;
    // Holds both writers until each has started, so their writes overlap.
    std::latch start(2);
    auto writer = [&](const std::string& prefix) {
        start.arrive_and_wait();
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_TRUE(prefs.SetInt(ZynUtf8String(prefix + std::to_string(i)), i));
            EXPECT_EQ(prefs.GetInt(ZynUtf8String(prefix + std::to_string(i))), i);
        }
    };
    std::thread a(writer, "A");
    std::thread b(writer, "B");
    a.join();
    b.join();
    // A new PreferenceFile rereads the file from disk, so all 200 values must have reached it
    // despite the interleaved writes.
    UserPreferencesRegistry fresh(std::make_shared<PreferenceFile>(path), protector);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(fresh.GetInt(ZynUtf8String("A" + std::to_string(i))), i);
        EXPECT_EQ(fresh.GetInt(ZynUtf8String("B" + std::to_string(i))), i);
    }
}

// Failures of the back end, made with the in-memory store.
class UserPreferencesFailureTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    // Members initialize in order, so folder exists before the protector's key path is built from
    // it.
    UserPreferencesRegistry prefs{store, std::make_shared<SecretProtector>(folder / "secret.key")};
};

TEST_F(UserPreferencesFailureTest, FailedWritesReturnFalseWithOneErrorLine) {
    const struct {
        PreferenceStatus status;
        int error;
        std::string message;
    } cases[] = {
        {PreferenceStatus::Failed, EIO, "RegSetValueExW failed with error 5 for string <Name>"},
        {PreferenceStatus::KeyUnavailable, EACCES,
         "RegCreateKeyEx failed with error 13 for key SOFTWARE\\Vantor\\Tunepost"},
    };
    for (const auto& c : cases) {
        store->FailWrites(c.status, c.error);
        LogCapture log;
        // All six setters, the secure one included, fail with one error line each and no other log
        // line.
        EXPECT_FALSE(prefs.SetInt("Name", 1));
        EXPECT_FALSE(prefs.SetInt64("Name", 1));
        EXPECT_FALSE(prefs.SetBool("Name", true));
        EXPECT_FALSE(prefs.SetString("Name", "x"));
        EXPECT_FALSE(prefs.SetSecureString("Name", "x"));
        EXPECT_FALSE(prefs.SetStringList("Name", Paths({u"/x"})));
        EXPECT_EQ(log.Count(TRACE_ERROR, c.message), 6u) << log.Dump();
        EXPECT_EQ(log.Lines().size(), 6u);
    }
    // With failures switched off, the store must hold nothing under the key, so no failed call
    // left a partial write.
    store->FailWrites(PreferenceStatus::Ok, 0);
    EXPECT_EQ(store->Count(kKey), 0u);
}

TEST_F(UserPreferencesFailureTest, FailedReadsGiveTheDefault) {
    prefs.SetDefaultInt("Name", 7);
    ASSERT_TRUE(prefs.SetInt("Name", 1));
    // Value 1 is stored, but a failing query logs one error and the getter returns the default 7
    // instead.
    store->FailQueries(PreferenceStatus::Failed, EIO);
    LogCapture log;
    EXPECT_EQ(prefs.GetInt("Name"), 7);
    EXPECT_EQ(log.Count(TRACE_ERROR, "RegQueryValueExW failed with error 5 for query <Name>"), 1u) << log.Dump();
}

TEST_F(UserPreferencesFailureTest, StoredUnitsFollowTheRegistryForm) {
    ASSERT_TRUE(prefs.SetString("Empty", ""));
    ASSERT_TRUE(prefs.SetInt("Int", 12));
    ASSERT_TRUE(prefs.SetStringList("List", Paths({u"/a", u"/bb"})));
    ASSERT_TRUE(prefs.SetStringList("None", {}));
    // In the memory store, Text data ends with a zero unit, so "12" is three units and the empty
    // string is two zero units. MultiText puts a zero after each element plus a final one, so the
    // empty list is a single zero.
    const struct {
        const char16_t* name;
        PreferenceValueType type;
        std::u16string data;
    } cases[] = {
        {u"Empty", PreferenceValueType::Text, std::u16string(2, u'\0')},
        {u"Int", PreferenceValueType::Text, std::u16string(u"12\0", 3)},
        {u"List", PreferenceValueType::MultiText, std::u16string(u"/a\0/bb\0\0", 8)},
        {u"None", PreferenceValueType::MultiText, std::u16string(1, u'\0')},
    };
    for (const auto& c : cases) {
        PreferenceValue value;
        ASSERT_TRUE(store->Query(kKey, c.name, value).ok());
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.data, c.data);
    }
}

// The store's base form, without a back end that can delete.
class NoBackEnd : public UserPreferences {
public:
    bool GetOverrideInt(const ZynUtf8String&, int&) override { return false; }
    bool SetInt(const ZynUtf8String&, int) override { return false; }
    bool GetOverrideInt64(const ZynUtf8String&, int64_t&) override { return false; }
    bool SetInt64(const ZynUtf8String&, int64_t) override { return false; }
    bool GetOverrideString(const ZynUtf8String&, ZynUtf8String&) override { return false; }
    bool SetString(const ZynUtf8String&, const ZynUtf8String&) override { return false; }
    bool GetOverrideSecureString(const ZynUtf8String&, ZynUtf8String&) override { return false; }
    bool SetSecureString(const ZynUtf8String&, const ZynUtf8String&) override { return false; }
    bool GetOverrideStringList(const ZynUtf8String&, PathList&) override { return false; }
    bool SetStringList(const ZynUtf8String&, const PathList&) override { return false; }
    void Flush() override {}
};

TEST(UserPreferencesDefaults, DefaultsAndTheBaseDelete) {
    NoBackEnd prefs;
    // With no default set, numbers are 0 and flags are false.
    EXPECT_EQ(prefs.GetInt("A"), 0);
    EXPECT_EQ(prefs.GetInt64("A"), 0);
    EXPECT_FALSE(prefs.GetBool("A"));
    prefs.SetDefaultInt("A", 3);
    prefs.SetDefaultInt("A", 4);  // replaces
    // Int and int64 defaults under the same name are kept apart: GetInt gives 4 while GetInt64
    // gives 1 << 40.
    prefs.SetDefaultInt64("A", 1LL << 40);
    prefs.SetDefaultBool("A", true);
    EXPECT_EQ(prefs.GetInt("A"), 4);
    EXPECT_EQ(prefs.GetInt64("A"), 1LL << 40);
    EXPECT_TRUE(prefs.GetBool("A"));
    EXPECT_EQ(prefs.GetInt("a"), 0);  // names are case-sensitive

    LogCapture log;
    // The base DeleteSecureString logs an error naming the value.
    prefs.DeleteSecureString("Token");
    EXPECT_EQ(log.Count(TRACE_ERROR, "DeleteSecureString not implemented (Token)"), 1u) << log.Dump();
}

}  // namespace
