/*
 * Exercises ConfigManager's start-up, both whole through Init and step by step through the
 * protected steps that StartupConfig opens, using a scratch home folder and a preference store
 * held in memory. The tests check the fields Init fills, the files and folder modes it leaves, the
 * lines it logs, and how each step reads command-line options, preferences and the environment.
 * ConfigStartupTest points HOME at a fresh folder and clears the XDG variables so the default
 * locations are predictable. It also puts back the root logger's appenders, because initLogging
 * changes them. The build-time test pins TZ to UTC so its expected times are fixed numbers.
 */
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>
#include <log4cxx/logger.h>

#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"
#include "platform/SocketUtilities.h"

using testsupport::ScopedEnvironment;
using testsupport::ScratchFolder;

namespace {

// The configuration with its start-up steps open to the tests.
class StartupConfig : public ConfigManager {
public:
    using ConfigManager::initLogging;
    using ConfigManager::parseCommandLine;
    using ConfigManager::removeExtension;
    using ConfigManager::setDatabaseFolder;
    using ConfigManager::setExecutablePath;
    using ConfigManager::setITunesLibraryFile;
};

// Converts a UTF-16 field through ZynUtf8String so expectations can be plain UTF-8 literals.
// PathOf goes the other way, for paths the tests assign to fields.
std::string Utf8(const ZynUtf16String& text) { return ZynUtf8String(text).str(); }
ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

// Masking with 07777 drops the file-type bits of st_mode, so a mode compares directly with 0700. A
// failed stat is reported as a test failure naming the path.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every test starts with an empty home folder and no XDG variables, and leaves the root logger
// as it found it.
class ConfigStartupTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        home = scratch / "home";
        // The ASSERT stops the test if mkdir fails, since every expected path below is built from
        // this folder.
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        environment.Set("HOME", home);
        // With these unset, the configuration falls back to its defaults under HOME rather than
        // whatever the machine running the tests has set.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR"}) {
            environment.Unset(name);
        }
        // Where Init is expected to put the user, trace and database folders with this HOME.
        userFolder = home + "/.local/share/Vantor/Tunepost";
        // Kept so TearDown can put back exactly these appenders: initLogging attaches its own to
        // the root logger, which outlives each test.
        rootAppenders = log4cxx::Logger::getRootLogger()->getAllAppenders();
    }
    void TearDown() override {
        auto root = log4cxx::Logger::getRootLogger();
        // Removing everything first drops whatever the test's initLogging added before the saved
        // list is added back.
        root->removeAllAppenders();
        for (const auto& appender : rootAppenders) {
            root->addAppender(appender);
        }
    }

    // A configuration with a preference store in memory and its secret key in the scratch folder.
    std::unique_ptr<StartupConfig> ConfigInMemory() {
        auto config = std::make_unique<StartupConfig>();
        // The key file lives in the scratch folder, so the secret protector touches nothing
        // outside it.
        config->InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(scratch / "secret.key")));
        return config;
    }

    static void Parse(StartupConfig& config, std::vector<const char*> arguments) {
        // parseCommandLine treats the first element as the program, so a program name goes first
        // and the options follow as each test lists them.
        arguments.insert(arguments.begin(), "tunepost");
        config.parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
    }

    ScratchFolder scratch;
    ScopedEnvironment environment;
    std::string home;
    std::string userFolder;
    log4cxx::AppenderList rootAppenders;
};

// ---------------------------------------------------------------------------------------------
// Init as a whole
// ---------------------------------------------------------------------------------------------

// The tests that run Init name their config.xml with -f, so whatever lies beside the test program
// does not count.
TEST_F(ConfigStartupTest, InitSetsUpFoldersStoreAndLogOnceOnly) {
    StartupConfig config;
    const std::string configFile = scratch / "absent.xml";
    const char* argv[] = {"config_tests", "-m", "first", "-f", configFile.c_str()};
    // 5 is the count of argv above. log.Dump shows what Init logged if it fails.
    ASSERT_TRUE(config.Init(5, argv)) << log.Dump();

    EXPECT_EQ(Utf8(config._executableName), "config_tests");
    // With no separate application folder given, the application folder is expected to equal the
    // executable's folder.
    EXPECT_EQ(Utf8(config._applicationFolder), Utf8(config._executableFolder));
    EXPECT_EQ(Utf8(config._configFile), configFile);
    EXPECT_EQ(Utf8(config._userFolder), userFolder);
    EXPECT_EQ(Utf8(config._traceFolder), userFolder);
    EXPECT_EQ(Utf8(config._databaseFolder), userFolder);
    EXPECT_EQ(Utf8(config._logFile), userFolder + "/config_tests.log");
    EXPECT_EQ(Utf8(config._logFilePattern), userFolder + "/config_tests.%i.log");
    // Both the user folder and its parent are created with mode 0700.
    EXPECT_EQ(ModeOf(userFolder), 0700u);
    EXPECT_EQ(ModeOf(home + "/.local/share/Vantor"), 0700u);
    EXPECT_EQ(config._machineIdentifier, ZynUtf8String("first"));
    EXPECT_EQ(config._traceLevel, TRACE_INFO);

    ZynUtf8String version;
    config._prefs->GetString("AppVersion", version);
    EXPECT_EQ(version, ZynUtf8String("1.0.37.252"));
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 0);

    EXPECT_EQ(log.Count(TRACE_INFO, "************* Tunepost process is starting up ************"), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining("Executable: config_tests  -  Build Number: 370252 Date: "), 1u);
    // A missing config file is only a warning: Init has already returned true.
    EXPECT_EQ(log.Count(TRACE_WARNING, "Config file " + configFile + " not found"), 1u);

    // The log file got the same lines.
    std::ifstream logFile(userFolder + "/config_tests.log");
    // Reads the whole log file: the banner must reach the file as well as the captured log.
    std::string content((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Tunepost process is starting up"), std::string::npos) << content;

    // A second call changes nothing and logs nothing.
    log.Clear();
    const char* again[] = {"config_tests", "-m", "second", "-db", "/elsewhere"};
    // The second call returns true but has no effect. The machine identifier and the database
    // folder keep what the first call set, and nothing is logged.
    EXPECT_TRUE(config.Init(5, again));
    EXPECT_EQ(config._machineIdentifier, ZynUtf8String("first"));
    EXPECT_EQ(Utf8(config._databaseFolder), userFolder);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// A damaged preference file is kept aside at the start-up's first write, before the log exists:
// the warning naming the copy is the log file's first line all the same. The new file holds what
// the start-up wrote and nothing of the damaged one.
TEST_F(ConfigStartupTest, DamagedPreferenceFileIsReportedInTheLogOnceItExists) {
    const std::string settings = home + "/.config/Vantor/Tunepost";
    std::filesystem::create_directories(settings);
    // The trailing comma inside the object makes the JSON invalid. The expected message below
    // gives the position the parser reports for it.
    const std::string damaged = R"({"SOFTWARE\\Vantor\\Tunepost": {"TraceLevel": "DEBUG", "Username": "a",}})";
    std::ofstream(settings + "/preferences.json") << damaged;

    StartupConfig config;
    const std::string configFile = scratch / "absent.xml";
    const char* argv[] = {"config_tests", "-f", configFile.c_str()};
    ASSERT_TRUE(config.Init(3, argv));
    // The damaged file asks for DEBUG, so INFO here shows that its content was not applied.
    EXPECT_EQ(config._traceLevel, TRACE_INFO) << "the damaged file's level does not apply";

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(settings)) {
        // rfind from position 0 is a prefix test. Only files whose name starts with the backup
        // prefix count, and exactly one must exist.
        if (entry.path().filename().string().rfind("preferences.json.bad-", 0) == 0) {
            kept.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream keptFile(kept[0]);
    // The copy holds the damaged bytes unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptFile), {}), damaged);

    std::ifstream logFile(userFolder + "/config_tests.log");
    std::string first;
    // Reading only the first line checks that the warning, raised before logging began, was held
    // back and written ahead of everything else.
    ASSERT_TRUE(std::getline(logFile, first));
    EXPECT_NE(first.find(" WARN TId "), std::string::npos) << first;
    EXPECT_NE(first.find("Preference file " + settings +
                         "/preferences.json does not parse (* Line 1, Column 72); kept it as " + kept[0] +
                         " and started a new one"),
              std::string::npos)
        << first;

    ZynUtf8String version;
    config._prefs->GetString("AppVersion", version);
    EXPECT_EQ(version, ZynUtf8String("1.0.37.252"));
    ZynUtf8String username;
    // GetOverrideString returning false shows that the damaged file's Username did not reach the
    // new store.
    EXPECT_FALSE(config._prefs->GetOverrideString("Username", username));
}

// Without -f, config.xml is looked for in the folder of the running program (whether or not one
// lies there).
TEST_F(ConfigStartupTest, ConfigFileDefaultsToTheProgramsFolder) {
    StartupConfig config;
    const char* argv[] = {"config_tests"};
    ASSERT_TRUE(config.Init(1, argv));
    // canonical resolves the /proc/self/exe link to the real path of the running test program, so
    // the expected folder does not depend on how the test was launched.
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(Utf8(config._executableFolder), program.substr(0, program.rfind('/')));
    EXPECT_EQ(Utf8(config._configFile), Utf8(config._executableFolder) + "/config.xml");
}

TEST_F(ConfigStartupTest, FailedInitCreatesNoStoreAndStaysFailed) {
    StartupConfig config;
    // An argc of 0 with a null argv makes Init fail before any store is created.
    EXPECT_FALSE(config.Init(0, nullptr));
    EXPECT_EQ(config._prefs, nullptr);
    const char* argv[] = {"config_tests"};
    // A later call with valid arguments still fails and still leaves no store and no executable
    // folder: a failed Init stays failed.
    EXPECT_FALSE(config.Init(1, argv));
    EXPECT_EQ(config._prefs, nullptr);
    EXPECT_TRUE(config._executableFolder.isEmpty());
}

// Without a usable home the start-up still finishes: no user, trace or database folder, no log
// file, and the preference store simply cannot write.
TEST_F(ConfigStartupTest, InitGoesOnWithoutAUserFolder) {
    const std::string file = scratch / "not-a-folder";
    std::ofstream(file) << "x";
    // HOME names a regular file, so no folder can be created under it.
    environment.Set("HOME", file);
    StartupConfig config;
    const std::string configFile = scratch / "absent.xml";
    const char* argv[] = {"config_tests", "-a", "someone", "-f", configFile.c_str()};
    EXPECT_TRUE(config.Init(5, argv));
    EXPECT_TRUE(config._userFolder.isEmpty());
    EXPECT_TRUE(config._traceFolder.isEmpty());
    EXPECT_TRUE(config._databaseFolder.isEmpty());
    EXPECT_NE(config._prefs, nullptr);
    // -1 is what GetMusicFilesSharing reports when nothing set it; the command-line test shows the
    // same value without -s.
    EXPECT_EQ(config.GetMusicFilesSharing(), -1);
}

// The socket utilities ask the configuration whether a proxy is in use: with one, only a TCP
// connection counts, so a look-up with port 0 fails; without one the loopback interface answers.
TEST_F(ConfigStartupTest, InitAnswersTheSocketUtilitiesProxyQuestion) {
    uint32_t host = 0;
    uint32_t local = 0;
    std::string link;
    {
        StartupConfig config;
        const std::string configFile = scratch / "absent.xml";
        const char* argv[] = {"config_tests", "-f", configFile.c_str()};
        ASSERT_TRUE(config.Init(3, argv));
        ASSERT_TRUE(config.SetNetworkProxyEnabled(true));
        // With the proxy on, the lookup fails for port 0. Switching it off makes the same lookup
        // succeed, so the setting is read at each call.
        EXPECT_FALSE(SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", 0, host, local, link));
        ASSERT_TRUE(config.SetNetworkProxyEnabled(false));
        EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", 0, host, local, link));
        // Left on, so the check after the block shows that it is the configuration's destruction,
        // not this setting, that decides the answer.
        ASSERT_TRUE(config.SetNetworkProxyEnabled(true));
    }
    // The configuration is gone: no proxy.
    EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", 0, host, local, link));
}

// ---------------------------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------------------------

TEST_F(ConfigStartupTest, ExecutablePathGivesFolderAndNameWithoutExtension) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/apps/Sample/Sample.exe", "/apps/Sample", "Sample"},
        {"/apps/Sample/tunepost", "/apps/Sample", "tunepost"},
        {"/apps/my.tool.bin", "/apps", "my.tool"},
        {"/tunepost", "/", "tunepost"},
    };
    // Each case uses a fresh configuration. Only the last extension is removed ("my.tool.bin"
    // gives "my.tool"), and a file directly under the root keeps "/" as its folder.
    for (const Case& c : cases) {
        StartupConfig config;
        ASSERT_TRUE(config.setExecutablePath(c.path)) << c.path;
        EXPECT_EQ(Utf8(config._executableFolder), c.folder) << c.path;
        EXPECT_EQ(Utf8(config._executableName), c.name) << c.path;
    }
    StartupConfig config;
    // A null or empty path is refused. A path ending in "/" is accepted but leaves the name empty.
    EXPECT_FALSE(config.setExecutablePath(nullptr));
    EXPECT_FALSE(config.setExecutablePath(""));
    ASSERT_TRUE(config.setExecutablePath("/apps/"));  // a folder: the name is empty, so Init fails
    EXPECT_TRUE(config._executableName.isEmpty());
    // A name that is all extension, such as ".hidden", comes out empty.
    EXPECT_EQ(Utf8(StartupConfig::removeExtension(PathOf(".hidden"))), "");
}

// Only the first three letters count, and case is ignored: "Errata" and "ERRORS" both read as
// ERROR. A recognised value is stored back as it was. An unknown value, one that is too short, or
// no value gives INFO, and the store is rewritten to "INFO".
TEST_F(ConfigStartupTest, TraceLevelIsReadByItsFirstThreeLetters) {
    struct Case {
        const char* stored;
        int level;
        const char* afterwards;
    } cases[] = {
        {"warning", TRACE_WARNING, "warning"},
        {"Errata", TRACE_ERROR, "Errata"},
        {"ERRORS", TRACE_ERROR, "ERRORS"},
        {"debug", TRACE_DEBUG, "debug"},
        {"inf", TRACE_INFO, "inf"},
        {"verbose", TRACE_INFO, "INFO"},
        {"", TRACE_INFO, "INFO"},
        {"de", TRACE_INFO, "INFO"},
    };
    for (const Case& c : cases) {
        auto config = ConfigInMemory();
        // initLogging needs a user folder and log file names; the test sets them directly instead
        // of going through Init.
        config->_userFolder = PathOf(scratch.Path());
        config->_logFile = PathOf(scratch / "levels.log");
        config->_logFilePattern = PathOf(scratch / "levels.%i.log");
        if (c.stored[0] != '\0') {
            ASSERT_TRUE(config->_prefs->SetString("TraceLevel", ZynUtf8String(c.stored)));
        }
        EXPECT_TRUE(config->initLogging());
        EXPECT_EQ(config->_traceLevel, c.level) << c.stored;
        ZynUtf8String stored;
        config->_prefs->GetString("TraceLevel", stored);
        EXPECT_EQ(stored, ZynUtf8String(c.afterwards)) << c.stored;
        // The root logger's level must follow the trace level. DEBUG, INFO and WARNING map to the
        // log4cxx levels of the same names, and anything else maps to ERROR.
        EXPECT_TRUE(log4cxx::Logger::getRootLogger()->getLevel()->toInt() ==
                    (c.level == TRACE_DEBUG     ? log4cxx::Level::DEBUG_INT
                     : c.level == TRACE_INFO    ? log4cxx::Level::INFO_INT
                     : c.level == TRACE_WARNING ? log4cxx::Level::WARN_INT
                                                : log4cxx::Level::ERROR_INT))
            << c.stored;
    }
}

// The built-in log rolls at 5 MiB into the pattern's files 1 and 2; the oldest goes.
TEST_F(ConfigStartupTest, LogFileRollsAtFiveMebibytesIntoTwoOlderFiles) {
    auto config = ConfigInMemory();
    config->_userFolder = PathOf(scratch.Path());
    config->_logFile = PathOf(scratch / "Sample.log");
    config->_logFilePattern = PathOf(scratch / "Sample.%i.log");
    ASSERT_TRUE(config->initLogging());

    const std::string line(4000, 'x');
    // 0x500000 is 5 MiB, that is 5,242,880 bytes.
    const off_t limit = 0x500000;
    // 5600 lines of about 4,000 bytes each make some 22.4 MB, about 21.4 MiB. That crosses the 5
    // MiB limit four times, so with only two older files kept, the first two rolls are gone.
    for (int i = 0; i < 4 * 1400; ++i) {  // about 22 MiB: rolls four times
        ZYN_TRACE(TRACE_INFO, "%d %s", i, line.c_str());
    }
    struct stat info;
    for (const char* name : {"Sample.log", "Sample.1.log", "Sample.2.log"}) {
        ASSERT_EQ(stat((scratch / name).c_str(), &info), 0) << name;
        // A file may pass the limit by up to one line before it rolls, hence the 8192-byte slack.
        // Files 1 and 2 were full when they rolled, so each must be at least at the limit.
        EXPECT_LE(info.st_size, limit + 8192) << name;
        if (std::string(name) != "Sample.log") {
            EXPECT_GE(info.st_size, limit) << name;
        }
    }
    // There is no third older file: the pattern keeps only 1 and 2.
    EXPECT_NE(stat((scratch / "Sample.3.log").c_str(), &info), 0);
    // The newest lines are in the active file, the ones before them in file 1.
    std::ifstream active(scratch / "Sample.log");
    std::string content((std::istreambuf_iterator<char>(active)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find(" INFO TId "), std::string::npos);
    // 5599 is the last index written (4 * 1400 - 1), so the active file holds the newest line.
    EXPECT_NE(content.find(" 5599 xxxx"), std::string::npos);
}

// The log file is UTF-8 whatever the locale: with none set (the C locale) nothing becomes "?".
TEST_F(ConfigStartupTest, LogFileIsUtf8WithoutALocale) {
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) {
        environment.Unset(name);
    }
    // The current locale is saved here and restored after logging, so later tests do not run in
    // the C locale.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    auto config = ConfigInMemory();
    config->_userFolder = PathOf(scratch.Path());
    config->_logFile = PathOf(scratch / "Sample.log");
    config->_logFilePattern = PathOf(scratch / "Sample.%i.log");
    ASSERT_TRUE(config->initLogging());

    const std::string text = "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga, \xE9\x9F\xB3\xE6\xA5\xBD, \xF0\x9F\x8E\xB5";
    ZYN_TRACE(TRACE_INFO, "Folder <%s>", text.c_str());
    std::setlocale(LC_ALL, previous.c_str());

    // Binary mode reads the raw bytes. The text must appear unchanged, and no "?" may occur
    // anywhere in the file.
    std::ifstream file(scratch / "Sample.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("Folder <" + text + ">"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find('?'), std::string::npos) << bytes;
}

TEST_F(ConfigStartupTest, SetTraceLevelStoresTheNameAndIgnoresOtherValues) {
    auto config = ConfigInMemory();
    const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    // The loop indexes names by the level, so it relies on TRACE_DEBUG to TRACE_ERROR being 0 to 3
    // in that order. Each valid level is stored under its name.
    for (int level = TRACE_DEBUG; level <= TRACE_ERROR; ++level) {
        config->SetTraceLevel(level);
        EXPECT_EQ(config->_traceLevel, level);
        ZynUtf8String stored;
        config->_prefs->GetString("TraceLevel", stored);
        EXPECT_EQ(stored, ZynUtf8String(names[level]));
    }
    // 4 and -1 lie outside the range and are ignored: both the level and the stored name stay at
    // ERROR from the last valid call.
    config->SetTraceLevel(4);
    config->SetTraceLevel(-1);
    EXPECT_EQ(config->_traceLevel, TRACE_ERROR);
    ZynUtf8String stored;
    config->_prefs->GetString("TraceLevel", stored);
    EXPECT_EQ(stored, ZynUtf8String("ERROR"));
}

TEST_F(ConfigStartupTest, CommandLineOptionsTakeEffectInOrder) {
    auto config = ConfigInMemory();
    // The unknown options -x and -F, and the texts after them, change nothing. For repeated -f and
    // -m the last value wins, and -w takes no argument.
    Parse(*config, {"-x", "stray.txt", "-F", "ignored.xml", "-f", "/first.xml", "-f", "/etc/t/config.xml", "-db",
                    "/var/db", "-m", "one", "-m", "two", "-w"});
    EXPECT_EQ(Utf8(config->_configFile), "/etc/t/config.xml");
    EXPECT_EQ(Utf8(config->_databaseFolder), "/var/db");
    EXPECT_EQ(config->_machineIdentifier, ZynUtf8String("two"));
    EXPECT_TRUE(config->_writeConfigAndExit);
    EXPECT_EQ(config->GetMusicFilesSharing(), -1);  // untouched without -s
}

// The configuration file and database folder given are kept as absolute paths too, for a later
// start made from another folder (the autostart entry's).
TEST_F(ConfigStartupTest, GivenConfigFileAndDatabaseFolderAreAlsoKeptAbsolute) {
    // A relative path is joined to the current folder as given, without normalising: "./db"
    // becomes current + "/./db" and "../c.xml" keeps its "..". An empty -f, like no options at
    // all, leaves both absolute copies empty.
    const std::string current = std::filesystem::current_path().string();
    struct Case {
        std::vector<const char*> arguments;
        std::string configFile;
        std::string databaseFolder;
    } cases[] = {
        {{}, "", ""},
        {{"-f", "/etc/t/config.xml", "-db", "/var/db"}, "/etc/t/config.xml", "/var/db"},
        {{"-f", "build/fake service/config.xml"}, current + "/build/fake service/config.xml", ""},
        {{"-db", "./db", "-f", "../c.xml"}, current + "/../c.xml", current + "/./db"},
        {{"-f", ""}, "", ""},
    };
    for (const Case& c : cases) {
        auto config = ConfigInMemory();
        Parse(*config, c.arguments);
        EXPECT_EQ(Utf8(config->_commandLineConfigFile), c.configFile);
        EXPECT_EQ(Utf8(config->_commandLineDatabaseFolder), c.databaseFolder);
    }
    // What the start itself uses stays as given.
    auto config = ConfigInMemory();
    Parse(*config, {"-f", "rel.xml"});
    // _configFile itself keeps the relative text; only the kept copy is made absolute.
    EXPECT_EQ(Utf8(config->_configFile), "rel.xml");
}

// The value is split at every ":" and empty pieces are dropped, so ":" alone gives no folders and
// a drive-letter path is cut in two. Giving -s also sets music files sharing to 0 and turns
// playlist sharing off; each case turns playlist sharing on first so the change shows.
TEST_F(ConfigStartupTest, SharedFoldersAreSplitAtColonsWithoutEmptyPieces) {
    struct Case {
        const char* value;
        std::vector<std::string> folders;
    } cases[] = {
        {"/music", {"/music"}},     {"/a:/b", {"/a", "/b"}},         {"a:b:", {"a", "b"}},
        {":/a::/b:", {"/a", "/b"}}, {"D:\\Music", {"D", "\\Music"}}, {":", {}},
    };
    for (const Case& c : cases) {
        auto config = ConfigInMemory();
        ASSERT_TRUE(config->SetPlaylistsSharing(true));
        Parse(*config, {"-s", c.value});
        std::vector<ZynFilePath> folders;
        config->GetSharedMusicFolders(folders);
        std::vector<std::string> texts;
        for (const ZynFilePath& folder : folders) {
            texts.push_back(Utf8(folder));
        }
        EXPECT_EQ(texts, c.folders) << c.value;
        EXPECT_EQ(config->GetMusicFilesSharing(), 0) << c.value;
        EXPECT_FALSE(config->_prefs->GetBool("PlaylistsSharing")) << c.value;
    }
}

// Automatic sign-in becomes 1 only when -a gives a non-empty account and an access token is
// already stored. The account text is stored as given in every case, the empty one included.
TEST_F(ConfigStartupTest, AccountTurnsOnAutomaticSignInOnlyWithAStoredToken) {
    struct Case {
        const char* account;
        bool token;
        int autologon;
    } cases[] = {
        {"someone@example.com", true, 1},
        {"someone@example.com", false, 0},
        {"", true, 0},
    };
    for (const Case& c : cases) {
        auto config = ConfigInMemory();
        if (c.token) {
            ASSERT_TRUE(config->SetCurrentAccessToken(ZynUtf8String("token")));
        }
        Parse(*config, {"-a", c.account});
        ZynUtf8String username;
        config->GetUsername(username);
        EXPECT_EQ(username, ZynUtf8String(c.account));
        EXPECT_EQ(config->GetAccountAutologon(), c.autologon) << c.account << " token " << c.token;
    }
}

TEST_F(ConfigStartupTest, DatabaseFolderIsTheUserFolderUnlessGiven) {
    {
        auto config = ConfigInMemory();
        config->_userFolder = PathOf(scratch / "user");
        // With no folder given, the database folder becomes the user folder, which is created with
        // mode 0700.
        EXPECT_TRUE(config->setDatabaseFolder());
        EXPECT_EQ(Utf8(config->_databaseFolder), scratch / "user");
        EXPECT_EQ(ModeOf(scratch / "user"), 0700u);
    }
    {
        auto config = ConfigInMemory();
        config->_userFolder = PathOf(scratch / "user");
        config->_databaseFolder = PathOf(scratch / "db/nested");
        // A given folder is created together with its missing parents (here both db and nested),
        // and the choice is logged at DEBUG.
        EXPECT_TRUE(config->setDatabaseFolder());
        EXPECT_EQ(ModeOf(scratch / "db/nested"), 0700u);
        EXPECT_EQ(log.Count(TRACE_DEBUG, "Database Folder is set explicitly: <" + scratch / "db/nested" + ">"), 1u);
    }
    {
        std::ofstream(scratch / "file") << "x";
        auto config = ConfigInMemory();
        config->_databaseFolder = PathOf(scratch / "file/db");
        // A path below a regular file cannot be created, so the step fails and logs the path.
        EXPECT_FALSE(config->setDatabaseFolder());
        EXPECT_EQ(log.CountContaining("The database folder <" + scratch / "file/db" + "> cannot be created"), 1u);
    }
}

TEST_F(ConfigStartupTest, LibraryFileComesFromThePlayersPreferencesElseTheMusicFolder) {
    // Neither: the empty path is stored.
    {
        auto config = ConfigInMemory();
        ASSERT_TRUE(config->SetITunesLibraryPath(ZynUtf8String("/old")));
        EXPECT_TRUE(config->setITunesLibraryFile());
        EXPECT_TRUE(config->_iTunesLibraryFile.isEmpty());
        EXPECT_TRUE(config->GetITunesLibraryPath().isEmpty());
        EXPECT_EQ(log.Count(TRACE_INFO, "No Apple music library: the music folder has no iTunes folder"), 1u)
            << log.Dump();
        EXPECT_EQ(log.CountContaining("SHGetFolderPath failed"), 0u);
        EXPECT_EQ(log.CountContaining("iTunes Library file"), 0u) << "no line with an empty field";
    }
    // The music folder's iTunes folder exists: its default library file.
    ASSERT_EQ(system(("mkdir -p '" + home + "/Music/iTunes'").c_str()), 0);
    {
        auto config = ConfigInMemory();
        EXPECT_TRUE(config->setITunesLibraryFile());
        EXPECT_EQ(Utf8(config->_iTunesLibraryFile), home + "/Music/iTunes/iTunes Music Library.xml");
        EXPECT_EQ(config->GetITunesLibraryPath(), ZynUtf8String(home + "/Music/iTunes/iTunes Music Library.xml"));
    }
    // The player's preferences name the file: it wins. The parser stands in for the media
    // library's, which has tests of its own; it sees the preferences file's path.
    const std::string prefsFolder = home + "/.config/Apple Computer/iTunes";
    ASSERT_EQ(system(("mkdir -p '" + prefsFolder + "'").c_str()), 0);
    std::ofstream(prefsFolder + "/iTunesPrefs.xml") << "<plist/>";
    std::string parsedFile;
    bool namesLibrary = true;
    // The parser is set statically, so it applies to every configuration created until it is
    // cleared at the end. It records which preferences file it was given and names a library only
    // while namesLibrary is true.
    ConfigManager::SetPlayerPreferencesParser([&](const ZynFilePath& preferencesFile, ZynFilePath& libraryFile) {
        parsedFile = Utf8(preferencesFile);
        libraryFile = namesLibrary ? ZynFilePath(u"/music/Lib.xml") : ZynFilePath();
        return namesLibrary;
    });
    {
        log.Clear();
        auto config = ConfigInMemory();
        EXPECT_TRUE(config->setITunesLibraryFile());
        EXPECT_EQ(Utf8(config->_iTunesLibraryFile), "/music/Lib.xml");
        EXPECT_EQ(config->GetITunesLibraryPath(), ZynUtf8String("/music/Lib.xml"));
        EXPECT_EQ(log.Count(TRACE_DEBUG, "Result from pref parsing: iTunes Library file /music/Lib.xml"), 1u)
            << log.Dump();
        EXPECT_EQ(parsedFile, prefsFolder + "/iTunesPrefs.xml");
    }
    // Preferences without the location: the music folder again.
    namesLibrary = false;
    {
        auto config = ConfigInMemory();
        EXPECT_TRUE(config->setITunesLibraryFile());
        EXPECT_EQ(Utf8(config->_iTunesLibraryFile), home + "/Music/iTunes/iTunes Music Library.xml");
    }
    // Clears the installed parser so it does not reach later tests.
    ConfigManager::SetPlayerPreferencesParser(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Build time
// ---------------------------------------------------------------------------------------------

TEST_F(ConfigStartupTest, BuildTimeParsesTheBuildTexts) {
    // With TZ at UTC and tzset called, local time equals UTC, so the expected values are fixed
    // epoch seconds on any machine.
    environment.Set("TZ", "UTC");
    tzset();
    struct Case {
        const char* date;
        const char* time;
        int64_t expected;
    } cases[] = {
        {"Jun  2 2012", "00:04:35", 1338595475},  // 2012-06-02 00:04:35
        {"Dec 31 2030", "23:59:59", 1924991999},
        {"Jan  1 2010", "12:00", 1262347200},     // missing seconds read as 0
        {"mar 15 2015", "01:02:03", 1426381323},  // case does not matter
        {"May  5 2020", "", 1588636800},
        {"Sep 30 2011", "10:00:00", 1317376800},
        {"Jun  2 2009", "00:04:35", 0},  // year outside 2010 to 2030
        {"Jun  2 2031", "00:04:35", 0},
        {"Jun 32 2012", "00:04:35", 0},  // day outside 1 to 31
        {"Xyz  2 2012", "00:04:35", 0},  // no month
        {"Jun", "00:04:35", 0},          // no blank
        {"Jun 2", "00:04:35", 0},        // no year
    };
    for (const Case& c : cases) {
        // BuildTimeFromText is static, so it is checked directly on date texts shaped like "Mon dd
        // yyyy" and times like "hh:mm:ss". An empty time reads as midnight.
        EXPECT_EQ(ConfigManager::BuildTimeFromText(c.date, c.time), c.expected) << c.date << " " << c.time;
    }

    ConfigManager config;
    const int64_t built = config.GetBuildTime();
    // GetBuildTime must agree with parsing the program's own build texts.
    EXPECT_EQ(built, ConfigManager::BuildTimeFromText(ConfigManager::BuildDateText(), ConfigManager::BuildTimeText()));
    // A build after 2030 has no build time (0, and nothing cached).
    const std::string buildDate = ConfigManager::BuildDateText();
    // The year is the text after the last blank of the build date.
    const int buildYear = std::atoi(buildDate.c_str() + buildDate.rfind(' ') + 1);
    ASSERT_GE(buildYear, 2010) << buildDate;
    if (buildYear > 2030) {
        EXPECT_EQ(built, 0);
    } else {
        EXPECT_GT(built, 1262304000);  // after 2010
    }
    // The result is cached in _buildTime, including a 0 for a year out of range.
    EXPECT_EQ(config._buildTime, built);
    // TZ is unset and tzset called again, so later tests use the machine's own zone.
    environment.Unset("TZ");
    tzset();
}

}  // namespace
