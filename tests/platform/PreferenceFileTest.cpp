#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "ScopedEnvironment.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/PreferenceFile.h"

using testsupport::ScratchFolder;

namespace {

const std::string kKey = "SOFTWARE\\Vantor\\Tunepost";

// A text as the preference store writes it: its units and a terminating zero unit.
PreferenceValue Text(const std::u16string& text) { return PreferenceValue{PreferenceValueType::Text, text + u'\0'}; }
// A list as the preference store writes it: each text and its zero unit, then one more zero unit.
PreferenceValue List(const std::vector<std::u16string>& texts) {
    PreferenceValue value{PreferenceValueType::MultiText, {}};
    for (const std::u16string& text : texts) {
        value.data += text + u'\0';
    }
    value.data += u'\0';
    return value;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool ParseJson(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Both stores keep what the preference store writes: every text with its terminator, every list of
// texts each terminated and closed by one more zero unit, read back unit for unit.
class PreferenceStoreRoundTrip : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "file") {
            store = std::make_unique<PreferenceFile>(folder / "Vantor/Tunepost/preferences.json");
        } else {
            store = std::make_unique<MemoryPreferenceStore>();
        }
    }
    ScratchFolder folder;
    std::unique_ptr<PreferenceStore> store;
};

TEST_P(PreferenceStoreRoundTrip, ValuesReadBackAsWritten) {
    const PreferenceValue cases[] = {
        Text(u"12"),
        Text(u"-9223372036854775808"),
        Text(u"Gr\u00fc\u00dfe \U0001F3B5 \u6771\u4eac"),
        List({}),  // a single zero unit
        List({u"/"}),
        List({u"/a", u"/bb"}),
        List({u"a", u"", u"b"}),
        List({u"a", u""}),
    };
    for (const PreferenceValue& value : cases) {
        ASSERT_TRUE(store->Set(kKey, u"Name", value).ok());
        PreferenceValue read;
        PreferenceResult result = store->Query(kKey, u"Name", read);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(read.type, value.type);
        EXPECT_EQ(read.data, value.data) << "units " << value.data.size();
    }
    // The empty text is written as two zero units; it reads back with nothing before its first
    // zero unit.
    ASSERT_TRUE(store->Set(kKey, u"Name", Text(std::u16string(1, u'\0'))).ok());
    PreferenceValue read;
    ASSERT_TRUE(store->Query(kKey, u"Name", read).ok());
    ASSERT_FALSE(read.data.empty());
    EXPECT_EQ(read.data.front(), u'\0');
}

TEST_P(PreferenceStoreRoundTrip, MissingKeyMissingValueAndDelete) {
    PreferenceValue read;
    PreferenceResult result = store->Query(kKey, u"Name", read);
    EXPECT_EQ(result.status, PreferenceStatus::KeyUnavailable);
    EXPECT_EQ(result.error, ENOENT);

    ASSERT_TRUE(store->Set(kKey, u"Other", Text(u"1")).ok());
    EXPECT_EQ(store->Query(kKey, u"Name", read).status, PreferenceStatus::ValueMissing);
    EXPECT_EQ(store->Query("SOFTWARE\\Elsewhere", u"Other", read).status, PreferenceStatus::KeyUnavailable);

    result = store->Delete(kKey, u"Name");
    EXPECT_EQ(result.status, PreferenceStatus::ValueMissing);
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_TRUE(store->Delete(kKey, u"Other").ok());
    EXPECT_EQ(store->Query(kKey, u"Other", read).status, PreferenceStatus::ValueMissing);
}

INSTANTIATE_TEST_SUITE_P(Stores, PreferenceStoreRoundTrip, ::testing::Values("file", "memory"));

class PreferenceFileTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string path = folder / "Vantor/Tunepost/preferences.json";
    PreferenceFile store{path};
};

TEST_F(PreferenceFileTest, FileLayout) {
    ASSERT_TRUE(store.Set(kKey, u"MusicFilesSharing", Text(u"0")).ok());
    ASSERT_TRUE(store.Set(kKey, u"Empty", Text(std::u16string(1, u'\0'))).ok());
    ASSERT_TRUE(store.Set(kKey, u"SharedMusicFolders", List({u"/a", u"/b\u00e9"})).ok());
    ASSERT_TRUE(store.Set(kKey, u"NoFolders", List({})).ok());

    Json::Value root;
    ASSERT_TRUE(ParseJson(ReadFile(path), root));
    ASSERT_TRUE(root.isObject());
    EXPECT_EQ(root.getMemberNames(), std::vector<std::string>{kKey});
    const Json::Value& values = root[kKey];
    EXPECT_EQ(values["MusicFilesSharing"], Json::Value("0"));
    EXPECT_EQ(values["Empty"], Json::Value(""));
    Json::Value folders(Json::arrayValue);
    folders.append("/a");
    folders.append("/b\xc3\xa9");
    EXPECT_EQ(values["SharedMusicFolders"], folders);
    EXPECT_EQ(values["NoFolders"], Json::Value(Json::arrayValue));
}

TEST_F(PreferenceFileTest, FileIsPrivate) {
    ASSERT_TRUE(store.Set(kKey, u"A", Text(u"1")).ok());
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(folder / "Vantor/Tunepost"), 0700u);
    EXPECT_EQ(ModeOf(folder / "Vantor"), 0700u);

    // A file left readable by others becomes private again with the next write.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(store.Set(kKey, u"A", Text(u"2")).ok());
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(PreferenceFileTest, AnotherWritersValueIsSeenAtOnce) {
    PreferenceFile other(path);
    PreferenceValue read;
    for (char16_t digit : std::u16string(u"123")) {
        ASSERT_TRUE(other.Set(kKey, u"A", Text(std::u16string(1, digit))).ok());
        ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
        EXPECT_EQ(read.data, (std::u16string{digit, u'\0'}));
    }
    ASSERT_TRUE(other.Delete(kKey, u"A").ok());
    EXPECT_EQ(store.Query(kKey, u"A", read).status, PreferenceStatus::ValueMissing);
}

TEST_F(PreferenceFileTest, UnreadableFile) {
    ASSERT_TRUE(store.Set(kKey, u"A", Text(u"1")).ok());
    const char* broken[] = {"{\"SOFTWARE\\\\Vantor\\\\Tunepost\": {\"A\": \"1\"", "[1, 2]", "{\"k\": 3}", ""};
    for (const char* text : broken) {
        std::ofstream(path, std::ios::trunc) << text;
        PreferenceValue read;
        PreferenceResult result = store.Query(kKey, u"A", read);
        EXPECT_EQ(result.status, PreferenceStatus::Failed) << text;
        EXPECT_EQ(result.error, EBADMSG);
    }
    // A value of an unknown form fails alone.
    std::ofstream(path, std::ios::trunc) << "{\"SOFTWARE\\\\Vantor\\\\Tunepost\": {\"A\": 5, \"B\": \"x\"}}";
    PreferenceValue read;
    EXPECT_EQ(store.Query(kKey, u"A", read).status, PreferenceStatus::Failed);
    EXPECT_TRUE(store.Query(kKey, u"B", read).ok());

    // The next write keeps the unreadable file aside and starts a new one.
    std::ofstream(path, std::ios::trunc) << "not json";
    testsupport::LogCapture log;
    ASSERT_TRUE(store.Set(kKey, u"C", Text(u"3")).ok());
    EXPECT_EQ(log.CountContaining("is not readable; moved it to"), 1u) << log.Dump();
    EXPECT_EQ(ReadFile(path + ".bad"), "not json");
    EXPECT_TRUE(store.Query(kKey, u"C", read).ok());
    EXPECT_EQ(store.Query(kKey, u"B", read).status, PreferenceStatus::ValueMissing);
}

TEST_F(PreferenceFileTest, UnreadableFileThatCannotBeSetAsideIsKept) {
    // A folder with something in it where the file would be kept makes the move fail.
    ASSERT_EQ(mkdir((folder / "Vantor").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder / "Vantor/Tunepost").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((path + ".bad").c_str(), 0700), 0);
    std::ofstream(path + ".bad/inside") << "x";
    std::ofstream(path, std::ios::trunc) << "not json";

    testsupport::LogCapture log;
    PreferenceResult result = store.Set(kKey, u"C", Text(u"3"));
    EXPECT_EQ(result.status, PreferenceStatus::Failed);
    EXPECT_EQ(result.error, EISDIR);
    EXPECT_EQ(log.Count(TRACE_ERROR, "Preference file " + path + " is not readable and could not be moved to " + path +
                                         ".bad (error " + std::to_string(EISDIR) + ")"),
              1u)
        << log.Dump();
    EXPECT_EQ(log.CountContaining("moved it to"), 0u);
    EXPECT_EQ(store.Delete(kKey, u"C").status, PreferenceStatus::Failed);
    EXPECT_EQ(ReadFile(path), "not json");

    // Once the way is clear the file is set aside and the write goes through.
    ASSERT_EQ(unlink((path + ".bad/inside").c_str()), 0);
    ASSERT_EQ(rmdir((path + ".bad").c_str()), 0);
    EXPECT_TRUE(store.Set(kKey, u"C", Text(u"3")).ok());
    EXPECT_EQ(ReadFile(path + ".bad"), "not json");
}

TEST_F(PreferenceFileTest, FolderCannotBeCreated) {
    std::ofstream(folder / "Vantor") << "a file where the folder should be";
    PreferenceResult result = store.Set(kKey, u"A", Text(u"1"));
    EXPECT_EQ(result.status, PreferenceStatus::KeyUnavailable);
    EXPECT_EQ(result.error, ENOTDIR);
}

TEST_F(PreferenceFileTest, UnpairedSurrogateIsRefused) {
    PreferenceResult result = store.Set(kKey, u"A", Text(std::u16string(1, char16_t(0xD800))));
    EXPECT_EQ(result.status, PreferenceStatus::Failed);
    EXPECT_EQ(result.error, EILSEQ);
}

TEST_F(PreferenceFileTest, ConcurrentWritersLoseNothing) {
    // Two stores on one file, as two processes would have, each writing its own keys, while a
    // reader keeps parsing the file.
    constexpr int kWrites = 150;
    PreferenceFile first(path);
    PreferenceFile second(path);
    std::latch start(3);
    std::atomic<bool> writing{true};
    std::atomic<int> unreadable{0};
    std::atomic<int> failedWrites{0};
    auto writer = [&](PreferenceFile& target, const std::u16string& prefix) {
        start.arrive_and_wait();
        for (int i = 0; i < kWrites; ++i) {
            std::u16string number;
            for (char c : std::to_string(i)) {
                number += static_cast<char16_t>(c);
            }
            if (!target.Set(kKey, prefix + number, Text(number)).ok()) {
                ++failedWrites;
            }
        }
    };
    std::thread a(writer, std::ref(first), u"A");
    std::thread b(writer, std::ref(second), u"B");
    std::thread reader([&] {
        start.arrive_and_wait();
        while (writing) {
            std::string text = ReadFile(path);
            Json::Value root;
            if (!text.empty() && !ParseJson(text, root)) {
                ++unreadable;
            }
        }
    });
    a.join();
    b.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(unreadable, 0);
    Json::Value root;
    ASSERT_TRUE(ParseJson(ReadFile(path), root));
    EXPECT_EQ(root[kKey].size(), 2u * kWrites);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(root[kKey]["A" + std::to_string(i)], Json::Value(std::to_string(i)));
        EXPECT_EQ(root[kKey]["B" + std::to_string(i)], Json::Value(std::to_string(i)));
    }
}

TEST(PreferenceFileDefaultPath, FollowsConfigHome) {
    testsupport::ScopedEnvironment environment;
    environment.Set("HOME", "/home/someone");
    environment.Set("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(PreferenceFile::DefaultPath(), "/xdg/config/Vantor/Tunepost/preferences.json");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(PreferenceFile::DefaultPath(), "/home/someone/.config/Vantor/Tunepost/preferences.json");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PreferenceFile::DefaultPath(), "/home/someone/.config/Vantor/Tunepost/preferences.json");
}

}  // namespace
