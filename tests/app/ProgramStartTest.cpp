// The tunepost program as a user starts it: command line, first start on an empty home folder,
// the log set-up and a home that cannot be written.
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "ProgramRunner.h"
#include "ScratchFolder.h"
#include "config/ConfigManager.h"

using apptest::ProgramResult;
using apptest::ProgramRunner;
using apptest::ReadWholeFile;
using testsupport::ScratchFolder;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << "missing: " << path;
        return 0;
    }
    return info.st_mode & 07777;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// No sanitizer report and no crash: the program ended by itself with the code.
void ExpectCleanExit(const ProgramResult& result, int code) {
    EXPECT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, code) << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
}

Json::Value ReadPreferences(const std::string& path) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = ReadWholeFile(path);
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) << text;
    return root["SOFTWARE\\Vantor\\Tunepost"];
}

class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch / "home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        userFolder = home + "/.local/share/Vantor/Tunepost";
        settingsFolder = home + "/.config/Vantor/Tunepost";
        logFile = userFolder + "/tunepost.log";
    }

    ProgramRunner Runner() { return ProgramRunner(scratch.Path(), {{"HOME", home}, {"TZ", "UTC"}}); }

    // Starts the program normally, stops it with SIGTERM once it waits for it, and returns how it
    // ended.
    ProgramResult StartAndStop(const std::vector<std::string>& arguments) {
        ProgramRunner runner = Runner();
        runner.Start(arguments);
        EXPECT_TRUE(runner.WaitUntilStarted());
        runner.Signal(SIGTERM);
        return runner.Wait();
    }

    ScratchFolder scratch;
    std::string home;
    std::string userFolder;
    std::string settingsFolder;
    std::string logFile;
};

// ---------------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------------

TEST_F(ProgramStartTest, VersionIsPrintedAndTheProgramEnds) {
    ProgramResult result = Runner().Run({"-v"});
    ExpectCleanExit(result, 0);
    EXPECT_EQ(result.out, std::string("\nVersion: 370252 (config module built ") + ConfigManager::BuildDateText() +
                              " " + ConfigManager::BuildTimeText() + ")\n\n");
    EXPECT_TRUE(
        std::regex_match(result.out, std::regex("\nVersion: 370252 \\(config module built [A-Z][a-z]{2} [ 123][0-9] "
                                                "20[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n\n")))
        << result.out;
    EXPECT_EQ(result.err, "");
}

TEST_F(ProgramStartTest, HelpEndsWithMinusOneAndPrintsNothing) {
    ProgramResult result = Runner().Run({"-h"});
    ExpectCleanExit(result, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(ProgramStartTest, OptionWithoutValueIsACommandLineError) {
    const std::map<std::string, std::string> messages = {
        {"-f", "Missing Config File Name"},   {"-db", "Missing Database Folder"},
        {"-a", "Missing Account Name"},       {"-s", "Need to specify shared Music folder(s) seperated with -s option"},
        {"-m", "Missing Machine Identifier"},
    };
    for (const auto& [option, message] : messages) {
        ProgramResult result = Runner().Run({"-x", option});
        ExpectCleanExit(result, 255);
        EXPECT_EQ(result.out, "\nCommand line error: " + message + "\n") << option;
        const std::string log = ReadWholeFile(logFile);
        // One line, a warning: the person reads the error on the terminal.
        EXPECT_EQ(log.find(" ERROR TId "), std::string::npos) << log;
        const std::string line = "This start of the program ends: its command line has an error (" + message + ")";
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << option << "\n" << log;
        const size_t begins = log.rfind('\n', at);
        EXPECT_NE(log.substr(begins == std::string::npos ? 0 : begins, at - begins).find(" WARN "),
                  std::string::npos)
            << log;
    }
}

TEST_F(ProgramStartTest, WriteConfigWritesTheValuesInForceAndEnds) {
    // A file with a language of its own, named by -f: it is read, and written back with the
    // values in force (its language kept, the key emptied).
    const std::string config = scratch / "config.xml";
    std::ofstream(config) << "<ConfigXml><UiConfig><Language><IsoCode>de</IsoCode></Language></UiConfig>"
                             "<ServerConfig><Key>anything</Key></ServerConfig></ConfigXml>";
    ProgramResult result = Runner().Run({"-w", "-f", config});
    ExpectCleanExit(result, 0);
    const std::string written = ReadWholeFile(config);
    EXPECT_NE(written.find("<IsoCode>de</IsoCode>"), std::string::npos) << written;
    EXPECT_NE(written.find("<MusicUploadThreads>2</MusicUploadThreads>"), std::string::npos) << written;
    EXPECT_NE(written.find("<Key></Key>"), std::string::npos) << written;
    const std::string log = ReadWholeFile(logFile);
    EXPECT_NE(log.find("Config <" + config + "> file succesfuly (re-)created. Review before re-starting!!"),
              std::string::npos)
        << log;

    // A missing file is written with the built-in values, without the "not found" warning.
    const std::string fresh = scratch / "fresh.xml";
    ExpectCleanExit(Runner().Run({"-f", fresh, "-w"}), 0);
    EXPECT_NE(ReadWholeFile(fresh).find("<ServerConfig>"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(logFile).find("not found"), std::string::npos);

    // A file that cannot be written ends with -1, saying so on standard error as well.
    const std::string unwritable = scratch / "no/such/folder/config.xml";
    ProgramResult failed = Runner().Run({"-w", "-f", unwritable});
    ExpectCleanExit(failed, 255);
    EXPECT_EQ(failed.err, "\nCommand line error: Error writing config file " + unwritable + "\n");
    EXPECT_NE(ReadWholeFile(logFile).find("Error writing config file " + unwritable), std::string::npos);
}

TEST_F(ProgramStartTest, OptionsTakeEffect) {
    // The machine identifier of -m is neither logged nor stored by the program, so it shows only
    // in the configuration's own tests; here it must merely be taken with its value.
    const std::string database = scratch / "db/tunepost";
    ProgramResult result = StartAndStop(
        {"-db", database, "-a", "someone@example.com", "-s", "/music/a::/music/b:", "-m", "machine", "stray"});
    ExpectCleanExit(result, 0);

    EXPECT_EQ(ModeOf(database), 0700u);
    const Json::Value prefs = ReadPreferences(settingsFolder + "/preferences.json");
    EXPECT_EQ(prefs["Username"].asString(), "someone@example.com");
    EXPECT_EQ(prefs["MusicFilesSharing"].asString(), "0");
    EXPECT_EQ(prefs["PlaylistsSharing"].asString(), "0");
    ASSERT_EQ(prefs["SharedMusicFolders"].size(), 2u) << prefs.toStyledString();
    EXPECT_EQ(prefs["SharedMusicFolders"][0].asString(), "/music/a");
    EXPECT_EQ(prefs["SharedMusicFolders"][1].asString(), "/music/b");
    // No access token is stored, so the command line does not turn automatic sign-in on (the
    // sign-in dialog that opens instead may store the undecided value).
    EXPECT_NE(prefs["AccountAutologon"].asString(), "1");
}

// ---------------------------------------------------------------------------------------------
// First start
// ---------------------------------------------------------------------------------------------

TEST_F(ProgramStartTest, FirstStartOnAnEmptyHome) {
    ProgramResult result = StartAndStop({});
    ExpectCleanExit(result, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    for (const std::string& folder : {home + "/.local", home + "/.local/share", home + "/.local/share/Vantor",
                                      userFolder, home + "/.config", home + "/.config/Vantor", settingsFolder}) {
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(ModeOf(settingsFolder + "/preferences.json"), 0600u);

    const Json::Value prefs = ReadPreferences(settingsFolder + "/preferences.json");
    EXPECT_EQ(prefs["AppVersion"].asString(), "1.0.37.252");
    EXPECT_EQ(prefs["TraceLevel"].asString(), "INFO");
    EXPECT_EQ(prefs["PauseDownloadTimeout"].asString(), "0");
    EXPECT_TRUE(prefs.isMember("iTunesLibraryPath"));
    EXPECT_EQ(prefs["iTunesLibraryPath"].asString(), "");

    // The banner in the built-in layout: date, time with milliseconds and zone, level, thread,
    // message, then file, line, class and method.
    const std::string log = ReadWholeFile(logFile);
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} (Z|[-+][0-9]{4})";
    const std::regex starting("(^|\n)" + stamp +
                              " INFO TId [^ ]+ \\*{13} Tunepost process is starting up \\*{12} "
                              "\\[[^ ]*ConfigManagerInit\\.cpp:[0-9]+ ConfigManager::Init\\(\\)\\]\n");
    EXPECT_TRUE(std::regex_search(log, starting)) << log;
    const std::regex executable("(^|\n)" + stamp +
                                " INFO TId [^ ]+ Executable: tunepost  -  Build Number: 370252 Date: [A-Z][a-z]{2} "
                                "[ 123][0-9] [0-9]{4} Time: [0-9:]{8} \\[");
    EXPECT_TRUE(std::regex_search(log, executable)) << log;
    EXPECT_EQ(log.find("UserFolder=<"), std::string::npos) << "the folders are logged at DEBUG level only";
    // Rolling copies appear only at 5 MiB.
    EXPECT_FALSE(Exists(userFolder + "/tunepost.1.log"));
}

TEST_F(ProgramStartTest, DebugLevelLogsTheFolders) {
    ASSERT_EQ(system(("mkdir -p '" + settingsFolder + "'").c_str()), 0);
    std::ofstream(settingsFolder + "/preferences.json") << R"({"SOFTWARE\\Vantor\\Tunepost": {"TraceLevel": "debug"}})";
    ExpectCleanExit(StartAndStop({}), 0);
    const std::string log = ReadWholeFile(logFile);
    EXPECT_NE(log.find("UserFolder=<" + userFolder + ">  -  DatabaseFolder=<" + userFolder + ">  -  TraceFolder=<" +
                       userFolder + ">"),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadPreferences(settingsFolder + "/preferences.json")["TraceLevel"].asString(), "debug");
}

// Without -f the program's own folder holds config.xml: missing, written by -w, read, unreadable.
TEST_F(ProgramStartTest, ConfigFileBesideTheProgram) {
    const std::string config = Runner().ProgramFolder() + "/config.xml";
    const std::string notFound = "Config file " + config + " not found";
    auto occurrences = [](const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
            ++count;
        }
        return count;
    };

    // Without languages English serves, and the language lookups of the start-up assert nothing.
    const std::string noLanguages = "lists no languages; English is used";
    ExpectCleanExit(StartAndStop({}), 0);
    EXPECT_EQ(occurrences(ReadWholeFile(logFile), notFound), 1u) << ReadWholeFile(logFile);
    EXPECT_EQ(occurrences(ReadWholeFile(logFile), "Assertion failure"), 0u) << ReadWholeFile(logFile);

    // The file written where none exists names the English language.
    ExpectCleanExit(Runner().Run({"-w"}), 0);
    const std::string written = ReadWholeFile(config);
    EXPECT_NE(written.find("<ServerConfig>"), std::string::npos);
    EXPECT_NE(written.find("<UiConfig><Language><IsoCode>en</IsoCode><FileSuffix>en</FileSuffix><WendlowQueryCode>en"
                           "</WendlowQueryCode><VantorPageCode>intl/en</VantorPageCode><EnglishName>English"
                           "</EnglishName><LocalizedName>English</LocalizedName></Language></UiConfig>"),
              std::string::npos)
        << written;
    EXPECT_NE(ReadWholeFile(logFile).find("Config <" + config + "> file succesfuly (re-)created."), std::string::npos);

    // The written file is read at the next start without a complaint.
    ExpectCleanExit(StartAndStop({}), 0);
    std::string log = ReadWholeFile(logFile);
    EXPECT_EQ(occurrences(log, notFound), 1u) << log;
    EXPECT_EQ(log.find("Error loading config file"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, noLanguages), 0u) << log;

    // A file without languages says so once at the start, and asserts nothing either.
    std::ofstream(config, std::ios::trunc) << "<ConfigXml><UiConfig></UiConfig></ConfigXml>";
    ExpectCleanExit(StartAndStop({}), 0);
    log = ReadWholeFile(logFile);
    EXPECT_EQ(occurrences(log, "Config file " + config + " " + noLanguages), 1u) << log;
    EXPECT_EQ(occurrences(log, "Assertion failure"), 0u) << log;

    std::ofstream(config, std::ios::trunc) << "not xml";
    ExpectCleanExit(StartAndStop({}), 0);
    log = ReadWholeFile(logFile);
    const std::string unreadable = "Error loading config file " + config + " [";
    ASSERT_EQ(occurrences(log, unreadable), 1u) << log;
    const size_t lineStart = log.rfind('\n', log.find(unreadable)) + 1;
    EXPECT_NE(log.substr(lineStart, log.find(unreadable) - lineStart).find(" ERROR TId "), std::string::npos) << log;
}

// A config.log in the user folder takes over appender and layout; the level still comes from
// TraceLevel.
TEST_F(ProgramStartTest, ConfigLogTakesOverTheLayout) {
    ASSERT_EQ(system(("mkdir -p '" + userFolder + "' '" + settingsFolder + "'").c_str()), 0);
    const std::string custom = scratch / "custom.log";
    std::ofstream(userFolder + "/config.log") << "log4j.rootLogger=DEBUG, A\n"
                                                 "log4j.appender.A=org.apache.log4j.FileAppender\n"
                                                 "log4j.appender.A.File="
                                              << custom
                                              << "\n"
                                                 "log4j.appender.A.layout=org.apache.log4j.PatternLayout\n"
                                                 "log4j.appender.A.layout.ConversionPattern=CUSTOM %p %m%n\n";
    std::ofstream(settingsFolder + "/preferences.json")
        << R"({"SOFTWARE\\Vantor\\Tunepost": {"TraceLevel": "WARNING"}})";

    const std::string absent = scratch / "absent.xml";
    ExpectCleanExit(StartAndStop({"-f", absent}), 0);
    const std::string log = ReadWholeFile(custom);
    EXPECT_NE(log.find("CUSTOM WARN Config file " + absent + " not found\n"), std::string::npos) << log;
    // The missing Apple library is an INFO line, below the level.
    EXPECT_EQ(log.find("No Apple music library"), std::string::npos) << log;
    EXPECT_EQ(log.find("CUSTOM INFO"), std::string::npos) << log;
    EXPECT_EQ(log.find("CUSTOM DEBUG"), std::string::npos) << log;
    EXPECT_FALSE(Exists(logFile)) << "the built-in appender is not created";
}

// A home that cannot be written (here a file, which stops root as well): no user folder, no log,
// no preference file, but the command line still works and the program starts and ends cleanly.
TEST_F(ProgramStartTest, HomeThatCannotBeWritten) {
    const std::string file = scratch / "home-file";
    std::ofstream(file) << "not a folder";
    home = file;

    ProgramResult version = Runner().Run({"-v"});
    ExpectCleanExit(version, 0);
    EXPECT_EQ(version.out.rfind("\nVersion: 370252 (config module built ", 0), 0u) << version.out;

    const std::string config = scratch / "written.xml";
    ExpectCleanExit(Runner().Run({"-w", "-f", config}), 0);
    EXPECT_NE(ReadWholeFile(config).find("<ServerConfig>"), std::string::npos);

    ProgramResult run = StartAndStop({"-a", "someone", "-s", "/music"});
    ExpectCleanExit(run, 0);
    EXPECT_NE(run.err.find("Tunepost: no user folder <" + file + "/.local/share/Vantor/Tunepost>"), std::string::npos)
        << run.err;
}

// Without a log file (the data folder is a file) the start-up's warnings go to standard error:
// a damaged preference file is reported there with the name of its kept copy.
TEST_F(ProgramStartTest, DamagedPreferenceFileIsReportedOnStandardErrorWithoutALog) {
    ASSERT_EQ(system(("mkdir -p '" + settingsFolder + "'").c_str()), 0);
    const std::string preferences = settingsFolder + "/preferences.json";
    std::ofstream(preferences) << R"({"SOFTWARE\\Vantor\\Tunepost": {"TraceLevel": "DEBUG",}})";
    const std::string dataFile = scratch / "data-file";
    std::ofstream(dataFile) << "not a folder";

    ProgramRunner runner(scratch.Path(), {{"HOME", home}, {"XDG_DATA_HOME", dataFile}});
    runner.Start({});
    ASSERT_TRUE(runner.WaitUntilStarted());
    runner.Signal(SIGTERM);
    ProgramResult result = runner.Wait();
    ExpectCleanExit(result, 0);
    EXPECT_NE(result.err.find("Tunepost: no user folder <" + dataFile + "/Vantor/Tunepost>"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Tunepost: WARN Preference file " + preferences + " does not parse ("), std::string::npos)
        << result.err;
    const std::regex kept("Tunepost: WARN Preference file [^\n]* kept it as " + preferences +
                          "\\.bad-[0-9]{8}T[0-9]{6}Z and started a new one\n");
    EXPECT_TRUE(std::regex_search(result.err, kept)) << result.err;
    EXPECT_EQ(ReadPreferences(preferences)["AppVersion"].asString(), "1.0.37.252");
}

TEST_F(ProgramStartTest, SigintEndsTheProgramToo) {
    ProgramRunner runner = Runner();
    runner.Start({});
    ASSERT_TRUE(runner.WaitUntilStarted());
    runner.Signal(SIGINT);
    ExpectCleanExit(runner.Wait(), 0);
    EXPECT_NE(ReadWholeFile(logFile).find("Received signal 2: ending the program"), std::string::npos);
}

}  // namespace
