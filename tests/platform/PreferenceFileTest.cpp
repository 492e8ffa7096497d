#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "../base/ChildProcess.h"
#include "../base/LoopTestSupport.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/PreferenceFile.h"
#include "platform/PreferenceReadBatch.h"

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
        Text(u"12"),       Text(u"-9223372036854775808"), Text(u"Gr\u00fc\u00dfe \U0001F3B5 \u6771\u4eac"),
        List({}),  // a single zero unit
        List({u"/"}),      List({u"/a", u"/bb"}),         List({u"a", u"", u"b"}),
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
    // A value as a fresh store reads it from the file, "(none)" when it has none.
    std::u16string OnDisk(const char16_t* name) {
        PreferenceFile fresh(path);
        PreferenceValue read;
        return fresh.Query(kKey, name, read).ok() ? read.data : std::u16string(u"(none)");
    }
    // Two turns of the writer's loop: the timers due at the first have fired when the second ran.
    void TurnWriter() {
        EventLoopInterface* loop = store.HeldValueWriterLoop();
        ASSERT_NE(loop, nullptr);
        looptest::RunOnLoop(*loop, [] {});
        looptest::RunOnLoop(*loop, [] {});
    }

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

// Sets the file's modification time an hour back, as for a file written long before it is read.
void AgeFile(const std::string& path) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    timespec times[2] = {info.st_atim, info.st_mtim};
    times[1].tv_sec -= 3600;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The store answers from the file as it last read it while the file on disk stays the same, and
// reads it again once another process replaced it or anyone changed it in place, even with the
// same size and the modification time put back.
TEST_F(PreferenceFileTest, UnchangedFileIsReadOnceAndEveryChangeIsSeen) {
    ASSERT_TRUE(store.Set(kKey, u"A", Text(u"1")).ok());
    ASSERT_TRUE(store.Set(kKey, u"B", List({u"/music"})).ok());
    AgeFile(path);
    const uint64_t before = store.Loads();
    PreferenceValue read;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
        EXPECT_EQ(read.data, std::u16string(u"1\0", 2));
        ASSERT_TRUE(store.Query(kKey, u"B", read).ok());
        EXPECT_EQ(store.Query(kKey, u"C", read).status, PreferenceStatus::ValueMissing);
    }
    EXPECT_EQ(store.Loads(), before + 1);

    const int code = childtest::RunInChild([&] {
        PreferenceFile other(path);
        return other.Set(kKey, u"A", Text(u"2")).ok() ? 0 : 1;
    });
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
    EXPECT_EQ(read.data, std::u16string(u"2\0", 2));

    // A change in place within the same tick of the file system's clock as the last read: the file
    // changed less than a second before that read, so it is read again.
    std::string text = ReadFile(path);
    const size_t at = text.find("\"2\"");
    ASSERT_NE(at, std::string::npos);
    text[at + 1] = '3';
    {
        std::ofstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out << text;
    }
    ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
    EXPECT_EQ(read.data, std::u16string(u"3\0", 2));

    // A settled file changed in place with its size and modification time kept: its change time
    // tells.
    AgeFile(path);
    ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
    struct stat aged;
    ASSERT_EQ(stat(path.c_str(), &aged), 0);
    const uint64_t settled = store.Loads();
    ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
    EXPECT_EQ(store.Loads(), settled);
    text[at + 1] = '4';
    {
        std::ofstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out << text;
    }
    timespec times[2] = {aged.st_atim, aged.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
    EXPECT_EQ(read.data, std::u16string(u"4\0", 2));
}

// A run of reads (PreferenceReadBatch) looks at the file's status once, at its first read, and
// reads from what it found; a write through the store is seen at once inside the run, another
// process's write from the next run on. Writes look at the file as it is; runs are per thread.
TEST_F(PreferenceFileTest, ReadsOfOneBatchLookAtTheFileOnce) {
    ASSERT_TRUE(store.Set(kKey, u"A", Text(u"1")).ok());
    ASSERT_TRUE(store.Set(kKey, u"B", List({u"/music"})).ok());
    AgeFile(path);
    PreferenceValue read;
    ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
    auto looks = [&] { return store.StatusChecks() + store.Loads(); };
    auto otherProcessSets = [&](const char16_t* value) {
        ASSERT_EQ(childtest::RunInChild([&] {
                      PreferenceFile other(path);
                      return other.Set(kKey, u"A", Text(value)).ok() ? 0 : 1;
                  }),
                  0);
        AgeFile(path);
    };

    uint64_t before = looks();
    {
        PreferenceReadBatch run;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
            ASSERT_TRUE(store.Query(kKey, u"B", read).ok());
            {
                PreferenceReadBatch inner;  // part of the outer run
                EXPECT_EQ(store.Query(kKey, u"C", read).status, PreferenceStatus::ValueMissing);
            }
        }
        EXPECT_EQ(looks(), before + 1);

        // Another process's change is seen from the next run on.
        otherProcessSets(u"2");
        ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
        EXPECT_EQ(read.data, Text(u"1").data);
        // Another thread's reads are no part of this run.
        before = looks();
        std::thread([&] {
            PreferenceValue seen;
            ASSERT_TRUE(store.Query(kKey, u"A", seen).ok());
            EXPECT_EQ(seen.data, Text(u"2").data);
        }).join();
        EXPECT_EQ(looks(), before + 2);  // the look that found the change, and the read it made
    }
    ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
    EXPECT_EQ(read.data, Text(u"2").data);

    {
        PreferenceReadBatch run;
        ASSERT_TRUE(store.Query(kKey, u"A", read).ok());
        // A write through the store is read back at once.
        ASSERT_TRUE(store.Set(kKey, u"B", List({u"/other"})).ok());
        ASSERT_TRUE(store.Query(kKey, u"B", read).ok());
        EXPECT_EQ(read.data, List({u"/other"}).data);
        // A write looks at the file as it is: setting the value this run read, after another
        // process changed it, is written.
        otherProcessSets(u"3");
        ASSERT_TRUE(store.Set(kKey, u"A", Text(u"2")).ok());
    }
    PreferenceFile fresh(path);
    ASSERT_TRUE(fresh.Query(kKey, u"A", read).ok());
    EXPECT_EQ(read.data, Text(u"2").data);
}

// The copies of damaged files kept beside the preference file, by name.
std::vector<std::string> KeptCopies(const std::string& path) {
    std::vector<std::string> names;
    const std::filesystem::path file(path);
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(file.filename().string() + ".bad-", 0) == 0) {
            names.push_back(entry.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

// A file that does not parse (a hand edit left a trailing comma, or worse) reads as empty; the
// next write keeps a copy under a name of its own and starts a new file. Every damaged file gets a
// copy of its own: an earlier copy is never replaced.
TEST_F(PreferenceFileTest, FileThatDoesNotParseIsKeptAsideUnderANewNameEachTime) {
    const std::string damaged[] = {
        "{\"SOFTWARE\\\\Vantor\\\\Tunepost\": {\"A\": \"1\", \"B\": \"2\",}}",  // trailing comma
        "{\"SOFTWARE\\\\Vantor\\\\Tunepost\": {\"A\": \"1\"",                   // cut short
        "[1, 2]",
        "",
    };
    testsupport::LogCapture log;
    std::vector<std::string> kept;
    for (const std::string& text : damaged) {
        WriteText(path, text);
        PreferenceValue read;
        PreferenceResult result = store.Query(kKey, u"A", read);
        EXPECT_EQ(result.status, PreferenceStatus::Failed) << text;
        EXPECT_EQ(result.error, EBADMSG);

        log.Clear();
        ASSERT_TRUE(store.Set(kKey, u"C", Text(u"3")).ok()) << text;
        const std::vector<std::string> now = KeptCopies(path);
        ASSERT_EQ(now.size(), kept.size() + 1) << text;
        std::string copy;
        for (const std::string& name : now) {
            if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
                copy = name;
            }
        }
        kept = now;
        EXPECT_EQ(ReadFile(copy), text);
        EXPECT_EQ(ModeOf(copy), 0600u);
        EXPECT_TRUE(std::regex_match(copy, std::regex(".*/preferences\\.json\\.bad-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?")))
            << copy;
        EXPECT_EQ(log.CountContaining("Preference file " + path + " does not parse ("), 1u) << log.Dump();
        EXPECT_EQ(log.CountContaining("; kept it as " + copy + " and started a new one"), 1u) << log.Dump();

        // The new file holds the new value only.
        EXPECT_TRUE(store.Query(kKey, u"C", read).ok());
        EXPECT_EQ(read.data, (std::u16string{u'3', u'\0'}));
        EXPECT_EQ(store.Query(kKey, u"A", read).status, PreferenceStatus::ValueMissing);
    }
    // Every copy still holds the file it was made of.
    ASSERT_EQ(kept.size(), std::size(damaged));
}

// In a file that parses, only what has the wrong shape is lost: such a value (or a key that is not
// an object) reads as absent with one WARN line naming it, and stays in the file until it is
// written again.
TEST_F(PreferenceFileTest, ValueOfTheWrongShapeReadsAsAbsentAndTheRestStays) {
    WriteText(path,
              "{\"SOFTWARE\\\\Vantor\\\\Tunepost\": {\"Number\": 5, \"Good\": \"x\", \"Mixed\": [\"/a\", 3],"
              " \"Lone\": \"a\\ud800b\", \"LoneLow\": \"\\udc00\", \"Pair\": \"\\ud83c\\udfb5\","
              " \"Bytes\": \"\xff\", \"Folders\": [\"/m\"], \"Object\": {}},"
              " \"Other\": 7}");
    testsupport::LogCapture log;
    PreferenceValue read;
    for (int round = 0; round < 2; ++round) {
        for (const char16_t* bad : {u"Number", u"Mixed", u"Lone", u"LoneLow", u"Bytes", u"Object"}) {
            PreferenceResult result = store.Query(kKey, bad, read);
            EXPECT_EQ(result.status, PreferenceStatus::ValueMissing);
        }
        ASSERT_TRUE(store.Query(kKey, u"Good", read).ok());
        EXPECT_EQ(read.data, (std::u16string{u'x', u'\0'}));
        ASSERT_TRUE(store.Query(kKey, u"Pair", read).ok());
        EXPECT_EQ(read.data, (std::u16string{char16_t(0xD83C), char16_t(0xDFB5), u'\0'}));
        ASSERT_TRUE(store.Query(kKey, u"Folders", read).ok());
        EXPECT_EQ(read.type, PreferenceValueType::MultiText);
        EXPECT_EQ(store.Query("Other", u"X", read).status, PreferenceStatus::ValueMissing);
    }
    for (const char* name : {"Number", "Mixed", "Lone", "LoneLow", "Bytes", "Object"}) {
        EXPECT_EQ(log.Count(TRACE_WARNING, "Preference file " + path + ": value " + name +
                                               " has a form that cannot be read; its default applies"),
                  1u)
            << name << "\n"
            << log.Dump();
    }
    EXPECT_EQ(
        log.Count(TRACE_WARNING, "Preference file " + path + ": key Other is not an object; its values read as absent"),
        1u)
        << log.Dump();
    EXPECT_EQ(log.Lines().size(), 7u) << log.Dump();
    EXPECT_TRUE(KeptCopies(path).empty());

    // Writing another value keeps the damaged ones; writing one replaces it.
    ASSERT_TRUE(store.Set(kKey, u"Good", Text(u"y")).ok());
    Json::Value root;
    ASSERT_TRUE(ParseJson(ReadFile(path), root));
    EXPECT_EQ(root[kKey]["Number"], Json::Value(5));
    EXPECT_EQ(root["Other"], Json::Value(7));
    ASSERT_TRUE(store.Set(kKey, u"Number", Text(u"6")).ok());
    ASSERT_TRUE(store.Query(kKey, u"Number", read).ok());
    EXPECT_EQ(read.data, (std::u16string{u'6', u'\0'}));
    ASSERT_TRUE(store.Query(kKey, u"Good", read).ok());
    EXPECT_EQ(read.data, (std::u16string{u'y', u'\0'}));
    EXPECT_TRUE(KeptCopies(path).empty());
}

// Setting a value to what the file holds writes nothing: no new file, no lock file, no folder.
// Anything else is written: another value, the same text in another shape, a value another
// process changed meanwhile, a value missing, a file that does not parse (kept aside first).
TEST_F(PreferenceFileTest, OnlyAValueThatChangesIsWritten) {
    struct Stamp {
        ino_t inode = 0;
        timespec changed{};
        bool operator==(const Stamp& other) const {
            return inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
                   changed.tv_nsec == other.changed.tv_nsec;
        }
    };
    auto stampOf = [](const std::string& file) {
        struct stat info {};
        Stamp stamp;
        if (stat(file.c_str(), &info) == 0) {
            stamp.inode = info.st_ino;
            stamp.changed = info.st_ctim;
        }
        return stamp;
    };
    const std::string lock = path + ".lock";
    auto set = [&](const char16_t* name, const PreferenceValue& value) {
        const Stamp file = stampOf(path);
        const Stamp locked = stampOf(lock);
        EXPECT_TRUE(store.Set(kKey, name, value).ok());
        return !(stampOf(path) == file && stampOf(lock) == locked);
    };
    const std::string start = "{\"SOFTWARE\\\\Vantor\\\\Tunepost\": {\"Count\": \"7\", \"Number\": 5, "
                              "\"Folders\": [\"/a\", \"/b\"], \"Empty\": \"\"}}\n";
    struct Case {
        const char* what;
        const char16_t* name;
        PreferenceValue value;
        bool written;
    } cases[] = {
        {"the same text", u"Count", Text(u"7"), false},
        {"the same list", u"Folders", List({u"/a", u"/b"}), false},
        {"the same empty text", u"Empty", Text(u""), false},
        {"another text", u"Count", Text(u"8"), true},
        {"another list", u"Folders", List({u"/a"}), true},
        {"a list in place of a text", u"Count", List({u"7"}), true},
        {"a text in place of a number of a hand edit", u"Number", Text(u"5"), true},
        {"a value not there", u"New", Text(u"7"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(path, start);
        AgeFile(path);
        PreferenceValue read;
        ASSERT_TRUE(store.Query(kKey, u"Count", read).ok());
        EXPECT_EQ(set(c.name, c.value), c.written);
        ASSERT_TRUE(store.Query(kKey, c.name, read).ok());
        EXPECT_EQ(read.data, c.value.data);
        ASSERT_TRUE(store.Query(kKey, u"Count", read).ok());
    }

    // Another process's change since this store last read the file is no reason to skip.
    WriteText(path, start);
    AgeFile(path);
    PreferenceValue read;
    ASSERT_TRUE(store.Query(kKey, u"Count", read).ok());
    PreferenceFile other(path);
    ASSERT_TRUE(other.Set(kKey, u"Count", Text(u"9")).ok());
    EXPECT_TRUE(set(u"Count", Text(u"7")));
    ASSERT_TRUE(other.Query(kKey, u"Count", read).ok());
    EXPECT_EQ(read.data, Text(u"7").data);

    // A file that does not parse is set aside and a new one written, whatever the value.
    WriteText(path, "{ not json");
    EXPECT_TRUE(set(u"Count", Text(u"7")));
    EXPECT_EQ(KeptCopies(path).size(), 1u);
    // No file at all: written.
    std::filesystem::remove_all(folder / "Vantor");
    EXPECT_TRUE(set(u"Count", Text(u"7")));
    EXPECT_TRUE(std::filesystem::exists(path));
}

// A FIFO in place of the file must never be waited on (the writer lock and the store's mutex
// would stay held for good): it reads as an unreadable file and is not written over. The child's
// alarm turns a regression into a failure instead of a hang.
TEST_F(PreferenceFileTest, FifoInPlaceOfTheFileIsNeverWaitedOn) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int code = childtest::RunInChild(
        [&] {
            PreferenceValue read;
            PreferenceResult query = store.Query(kKey, u"A", read);
            if (query.status != PreferenceStatus::KeyUnavailable || query.error != ENXIO) {
                return 1;
            }
            PreferenceResult set = store.Set(kKey, u"A", Text(u"1"));
            if (set.status != PreferenceStatus::Failed || set.error != ENXIO) {
                return 2;
            }
            return 0;
        },
        20);
    EXPECT_EQ(code, 0);
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(KeptCopies(path).empty());
}

// When no copy can be kept (here the copy cannot be written in full), nothing is written, so the
// damaged file is not lost; once a copy can be made the write goes through.
TEST_F(PreferenceFileTest, DamagedFileThatCannotBeKeptIsLeftInPlace) {
    WriteText(path, "not json at all");
    const int code = childtest::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4, 4};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 3;
        }
        testsupport::LogCapture log;
        PreferenceResult result = store.Set(kKey, u"C", Text(u"3"));
        if (result.status != PreferenceStatus::Failed || result.error != EFBIG) {
            return 1;
        }
        // The reason in words, not a bare number.
        return log.CountContaining("Preference file " + path + " does not parse and could not be kept as " + path +
                                   ".bad-") == 1 &&
                       log.CountContaining(std::string(": ") + strerror(EFBIG)) == 1
                   ? 0
                   : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(path), "not json at all");
    EXPECT_TRUE(KeptCopies(path).empty()) << "a partial copy is removed";

    ASSERT_TRUE(store.Set(kKey, u"C", Text(u"3")).ok());
    ASSERT_EQ(KeptCopies(path).size(), 1u);
    EXPECT_EQ(ReadFile(KeptCopies(path)[0]), "not json at all");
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

// A count set with SetDeferred stays in memory, read back at once by this store, until the next
// write of anything else takes it along: the file on disk is not touched for it. A person's own
// setting is on disk, in a whole new file, when Set returns.
TEST_F(PreferenceFileTest, ACountIsHeldBackUntilTheNextWriteAndASettingIsWrittenAtOnce) {
    auto now = std::chrono::steady_clock::time_point{};
    store.SetDeferral(std::chrono::seconds(30), [&] { return now; });
    PreferenceValue read;

    ASSERT_TRUE(store.Set(kKey, u"MusicFilesSharing", Text(u"0")).ok());
    EXPECT_EQ(store.Writes(), 1u);
    EXPECT_EQ(OnDisk(u"MusicFilesSharing"), Text(u"0").data);
    const std::string written = ReadFile(path);

    for (const char16_t* count : {u"7", u"8"}) {
        SCOPED_TRACE("count held back");
        ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(count)).ok());
        EXPECT_EQ(store.Writes(), 1u);
        EXPECT_EQ(ReadFile(path), written);
        EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), u"(none)");
        ASSERT_TRUE(store.Query(kKey, u"MusicEstimationStatus", read).ok());
        EXPECT_EQ(read.data, Text(count).data);
        EXPECT_EQ(store.HeldBack(), 1u);
    }

    // The next setting takes the count along, in the same single write.
    ASSERT_TRUE(store.Set(kKey, u"SharedMusicFolders", List({u"/music"})).ok());
    EXPECT_EQ(store.Writes(), 2u);
    EXPECT_EQ(store.HeldBack(), 0u);
    EXPECT_EQ(OnDisk(u"SharedMusicFolders"), List({u"/music"}).data);
    EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), Text(u"8").data);

    // A count the file already holds, or one that goes back to it, leaves nothing to write.
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"8")).ok());
    EXPECT_EQ(store.HeldBack(), 0u);
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"9")).ok());
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"8")).ok());
    EXPECT_EQ(store.HeldBack(), 0u);
    ASSERT_TRUE(store.Flush().ok());
    EXPECT_EQ(store.Writes(), 2u);

    // A setting of the same name replaces the count held back, even with the value the file holds.
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"9")).ok());
    ASSERT_TRUE(store.Set(kKey, u"MusicEstimationStatus", Text(u"8")).ok());
    EXPECT_EQ(store.Writes(), 3u);
    EXPECT_EQ(store.HeldBack(), 0u);
    ASSERT_TRUE(store.Query(kKey, u"MusicEstimationStatus", read).ok());
    EXPECT_EQ(read.data, Text(u"8").data);
    EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), Text(u"8").data);

    // A delete of a value only held back finds it and drops it.
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicFileUnscannedEstimate", Text(u"5")).ok());
    EXPECT_TRUE(store.Delete(kKey, u"MusicFileUnscannedEstimate").ok());
    EXPECT_EQ(store.Query(kKey, u"MusicFileUnscannedEstimate", read).status, PreferenceStatus::ValueMissing);
    EXPECT_EQ(OnDisk(u"MusicFileUnscannedEstimate"), u"(none)");
    EXPECT_EQ(store.HeldBack(), 0u);
}

// A count held back reaches the file at Flush, at the first set after it has waited the longest
// wait, and when the store ends; never later.
TEST_F(PreferenceFileTest, ACountHeldBackIsWrittenAtFlushAfterTheLongestWaitAndAtTheEnd) {
    auto now = std::chrono::steady_clock::time_point{};
    store.SetDeferral(std::chrono::seconds(30), [&] { return now; });

    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"1")).ok());
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(store.Flush().ok());
    EXPECT_EQ(store.Writes(), 1u);
    EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), Text(u"1").data);

    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"2")).ok());
    now += std::chrono::seconds(29);
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"3")).ok());
    EXPECT_EQ(store.Writes(), 1u);
    // The wait counts from the oldest change held back, and a set of the same count ends it too.
    now += std::chrono::seconds(1);
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"3")).ok());
    EXPECT_EQ(store.Writes(), 2u);
    EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), Text(u"3").data);
    EXPECT_EQ(store.HeldBack(), 0u);

    {
        PreferenceFile ending(path);
        ASSERT_TRUE(ending.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"4")).ok());
        EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), Text(u"3").data);
    }
    EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), Text(u"4").data);

    // A write that fails keeps the count held back for the next one.
    std::filesystem::remove_all(folder / "Vantor");
    ASSERT_TRUE(std::filesystem::create_directories(folder / "Vantor"));
    std::ofstream(folder / "Vantor/Tunepost") << "a file where the folder goes";
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicEstimationStatus", Text(u"5")).ok());
    EXPECT_FALSE(store.Flush().ok());
    EXPECT_EQ(store.HeldBack(), 1u);
    std::filesystem::remove(folder / "Vantor/Tunepost");
    ASSERT_TRUE(store.Flush().ok());
    EXPECT_EQ(OnDisk(u"MusicEstimationStatus"), Text(u"5").data);
}

// With its writer thread, a count held back reaches the file by itself once it has waited the
// longest wait, while nothing else is written (the program at rest): on the writer's thread, timed
// by the test's clock. A write that fails is kept and tried again after each wait, said once; the
// end of the store still writes what is held back.
TEST_F(PreferenceFileTest, ACountHeldBackReachesTheFileByItselfAfterTheLongestWait) {
    const auto never = std::chrono::steady_clock::time_point{};
    store.SetDeferral(std::chrono::seconds(30), [&] { return never; });  // no later set ends a wait
    looptest::FakeClock clock;
    store.WriteHeldValuesInBackground(clock.AsClock(), looptest::kHour);
    testsupport::LogCapture log;

    ASSERT_TRUE(store.Set(kKey, u"MusicFilesSharing", Text(u"0")).ok());
    EXPECT_EQ(store.HeldValueWriterLoop(), nullptr) << "no thread before a value is held back";

    // Whatever is held back goes, the names of the store's callers aside.
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicFilesUploaded", Text(u"21")).ok());
    ASSERT_TRUE(store.SetDeferred(kKey, u"SomeOtherCount", Text(u"4")).ok());
    TurnWriter();
    clock.Advance(20000);
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicFilesUploaded", Text(u"22")).ok());
    clock.Advance(9999);
    TurnWriter();
    EXPECT_EQ(store.Writes(), 1u);
    EXPECT_EQ(OnDisk(u"MusicFilesUploaded"), u"(none)");
    clock.Advance(1);  // 30 s after the first count was held back
    TurnWriter();
    EXPECT_EQ(store.Writes(), 2u);
    EXPECT_EQ(store.HeldBack(), 0u);
    EXPECT_EQ(OnDisk(u"MusicFilesUploaded"), Text(u"22").data);
    EXPECT_EQ(OnDisk(u"SomeOtherCount"), Text(u"4").data);

    // The next change waits for a wait of its own; at rest nothing is written meanwhile.
    clock.Advance(600000);
    TurnWriter();
    EXPECT_EQ(store.Writes(), 2u);
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicFilesUploaded", Text(u"23")).ok());
    TurnWriter();
    clock.Advance(29999);
    TurnWriter();
    EXPECT_EQ(store.Writes(), 2u);
    clock.Advance(1);
    TurnWriter();
    EXPECT_EQ(store.Writes(), 3u);
    EXPECT_EQ(OnDisk(u"MusicFilesUploaded"), Text(u"23").data);

    // A write that fails keeps the count and is tried again after every wait until it succeeds.
    std::filesystem::remove_all(folder / "Vantor");
    ASSERT_TRUE(std::filesystem::create_directories(folder / "Vantor"));
    std::ofstream(folder / "Vantor/Tunepost") << "a file where the folder goes";
    ASSERT_TRUE(store.SetDeferred(kKey, u"MusicFilesUploaded", Text(u"24")).ok());
    TurnWriter();
    for (int wait = 0; wait < 3; ++wait) {
        clock.Advance(30000);
        TurnWriter();
        EXPECT_EQ(store.HeldBack(), 1u);
    }
    const std::string failed =
        "cannot be written (Not a directory): the values held back are kept and written "
        "again in 30 seconds";
    EXPECT_EQ(log.CountContaining(TRACE_WARNING, failed), 1u) << log.Dump();
    std::filesystem::remove(folder / "Vantor/Tunepost");
    clock.Advance(30000);
    TurnWriter();
    EXPECT_EQ(store.HeldBack(), 0u);
    EXPECT_EQ(OnDisk(u"MusicFilesUploaded"), Text(u"24").data);
    EXPECT_EQ(log.CountContaining(TRACE_INFO, "can be written again: the values held back are written"), 1u)
        << log.Dump();
    EXPECT_EQ(log.CountContaining(TRACE_WARNING, failed), 1u) << log.Dump();

    // The end of the store writes a count still waiting, its thread stopped first.
    {
        PreferenceFile ending(path);
        ending.WriteHeldValuesInBackground(clock.AsClock(), looptest::kHour);
        ASSERT_TRUE(ending.SetDeferred(kKey, u"MusicFilesUploaded", Text(u"25")).ok());
        ASSERT_NE(ending.HeldValueWriterLoop(), nullptr);
    }
    EXPECT_EQ(OnDisk(u"MusicFilesUploaded"), Text(u"25").data);
}

// A person's setting that the file cannot take when it is made (its folder cannot be written, as
// on a full disk) is not dropped: the failure is reported, the store reads the new value at once,
// and it reaches the file as soon as the file can take it - by the writer thread after its wait,
// or at the end.
TEST_F(PreferenceFileTest, ASettingTheFileCannotTakeIsKeptAndWrittenOnceItCan) {
    looptest::FakeClock clock;
    store.WriteHeldValuesInBackground(clock.AsClock(), looptest::kHour);
    auto block = [&] {
        std::filesystem::remove_all(folder / "Vantor");
        ASSERT_TRUE(std::filesystem::create_directories(folder / "Vantor"));
        std::ofstream(folder / "Vantor/Tunepost") << "a file where the folder goes";
    };
    ASSERT_TRUE(store.Set(kKey, u"UserAllowedBandwidthKbps", Text(u"2147483647")).ok());
    block();

    const PreferenceResult result = store.Set(kKey, u"UserAllowedBandwidthKbps", Text(u"1024"));
    EXPECT_FALSE(result.ok()) << "not on disk yet";
    PreferenceValue read;
    ASSERT_TRUE(store.Query(kKey, u"UserAllowedBandwidthKbps", read).ok());
    EXPECT_EQ(read.data, Text(u"1024").data) << "the store reads the person's value at once";
    EXPECT_EQ(store.HeldBack(), 1u);
    TurnWriter();
    clock.Advance(30000);
    TurnWriter();
    EXPECT_EQ(store.HeldBack(), 1u) << "kept while the file still cannot take it";

    std::filesystem::remove(folder / "Vantor/Tunepost");
    clock.Advance(30000);
    TurnWriter();
    EXPECT_EQ(store.HeldBack(), 0u);
    EXPECT_EQ(OnDisk(u"UserAllowedBandwidthKbps"), Text(u"1024").data);

    // A deletion (a sign-out's tokens) is held back the same way: gone at once, and from the file
    // once it can be written.
    // Its lock cannot be taken this time (a folder in the lock file's place): the file stays as it is.
    ASSERT_TRUE(store.Set(kKey, u"Token", Text(u"secret blob")).ok());
    std::filesystem::remove(path + ".lock");
    ASSERT_TRUE(std::filesystem::create_directory(path + ".lock"));
    EXPECT_FALSE(store.Delete(kKey, u"Token").ok());
    EXPECT_EQ(store.Query(kKey, u"Token", read).status, PreferenceStatus::ValueMissing);
    EXPECT_EQ(OnDisk(u"Token"), Text(u"secret blob").data);
    TurnWriter();
    std::filesystem::remove(path + ".lock");
    clock.Advance(30000);
    TurnWriter();
    EXPECT_EQ(store.HeldBack(), 0u);
    EXPECT_EQ(OnDisk(u"Token"), u"(none)");
    EXPECT_EQ(OnDisk(u"UserAllowedBandwidthKbps"), Text(u"1024").data);

    // One that still cannot be written when the program ends is written by the end once it can.
    block();
    {
        PreferenceFile ending(path);
        EXPECT_FALSE(ending.Set(kKey, u"UserAllowedBandwidthKbps", Text(u"512")).ok());
        std::filesystem::remove(folder / "Vantor/Tunepost");
    }
    EXPECT_EQ(OnDisk(u"UserAllowedBandwidthKbps"), Text(u"512").data);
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
