// The autostart entry: what it starts, how its command is quoted, and when it is not written.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "UiTestSupport.h"
#include "base/Trace.h"
#include "ui/common/AppUtils.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ZynFilePath PathOf(const std::string& path) { return ZynFilePath(ZynUtf8String(path)); }

// The command that a desktop entry's Exec value runs, read the way a launcher reads it: first the
// value's string escapes (\s \n \t \r \\), then the arguments (separated by blanks; an argument in
// double quotes may hold anything but a bare ` or $, and a backslash inside takes the next character
// literally when that is one of " ` $ \ and is a fault otherwise), and in each argument "%%" as "%".
// A reserved character outside quotes, an unknown escape, an open quote or a field code is a fault
// of the entry: the test fails and the result is empty.
std::vector<std::string> LauncherCommand(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        const char next = i + 1 < value.size() ? value[++i] : '\0';
        const std::string escapes = "sntr\\";
        const size_t at = next == '\0' ? std::string::npos : escapes.find(next);
        if (at == std::string::npos) {
            ADD_FAILURE() << "unknown string escape \\" << next << " in " << value;
            return {};
        }
        text += std::string(" \n\t\r\\")[at];
    }

    std::vector<std::string> arguments;
    std::string argument;
    bool inArgument = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (inArgument) {
                arguments.push_back(argument);
                argument.clear();
                inArgument = false;
            }
            continue;
        }
        inArgument = true;
        if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "open quote in " << value;
                    return {};
                }
                if (text[i] == '"') {
                    break;
                }
                if (text[i] == '`' || text[i] == '$') {
                    ADD_FAILURE() << "unescaped '" << text[i] << "' inside quotes in " << value;
                    return {};
                }
                if (text[i] == '\\') {
                    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
                    if (next != '"' && next != '`' && next != '$' && next != '\\') {
                        ADD_FAILURE() << "a lone backslash inside quotes in " << value;
                        return {};
                    }
                    ++i;
                }
                argument += text[i];
            }
            continue;
        }
        if (std::string("\t\n'\\><~|&;$*?#()`").find(c) != std::string::npos) {
            ADD_FAILURE() << "unquoted reserved character '" << c << "' in " << value;
            return {};
        }
        argument += c;
    }
    if (inArgument) {
        arguments.push_back(argument);
    }

    for (std::string& each : arguments) {
        std::string expanded;
        for (size_t i = 0; i < each.size(); ++i) {
            if (each[i] == '%') {
                if (i + 1 >= each.size() || each[i + 1] != '%') {
                    ADD_FAILURE() << "field code in " << value;
                    return {};
                }
                ++i;
            }
            expanded += each[i];
        }
        each = expanded;
    }
    return arguments;
}

// The Exec value of the entry file, failing the test when the file is not the expected entry.
std::string ExecOf(const std::string& entry) {
    const std::string head = "[Desktop Entry]\nType=Application\nName=Tunepost\nExec=";
    EXPECT_EQ(entry.rfind(head, 0), 0u) << entry;
    EXPECT_FALSE(entry.empty() || entry.back() != '\n') << entry;
    if (entry.rfind(head, 0) != 0 || entry.back() != '\n') {
        return std::string();
    }
    const std::string exec = entry.substr(head.size(), entry.size() - head.size() - 1);
    EXPECT_EQ(exec.find('\n'), std::string::npos) << entry;
    return exec;
}

class AutostartEntryTest : public uitest::ConfigTest {
protected:
    AutostartEntryTest() {
        environment.Set("HOME", folder / "home");
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        entryPath = folder / "config/autostart/Tunepost.desktop";
    }

    testsupport::ScopedEnvironment environment;
    std::string entryPath;
};

// Folder names with every character that the entry's quoting and escaping must carry through.
const char* const kAwkwardNames[] = {
    "plain",
    "two  blanks and a trailing blank ",
    "double \"quotes\" and 'apostrophes'",
    "dollar $HOME and ${HOME}",
    "back\\slash \\\\ and \\\"",
    "percent 100% %f %U %%",
    "back`tick` semicolon; pipe| amp& less< more>",
    "tilde~ star* question? hash# (parens)",
    "equals=sign,comma:colon",
    "\xC3\xA9quipe \xE2\x99\xAB",  // non-ASCII (UTF-8)
};

TEST_F(AutostartEntryTest, StartsTheProgramWithTheConfigurationItWasStartedWith) {
    for (const char* name : kAwkwardNames) {
        SCOPED_TRACE(name);
        const std::string program = folder / ("program " + std::string(name));
        const std::string configFile = folder / ("service " + std::string(name)) + "/config " + name + ".xml";
        const std::string database = folder / ("database " + std::string(name));
        const char* programName = std::string(name) == "plain" ? "tunepost" : "tune post%";
        uitest::PlaceProgram(config, program, programName);
        config._commandLineConfigFile = PathOf(configFile);
        config._commandLineDatabaseFolder = PathOf(database);
        config.SetEnableUiAutoStart(false);

        ASSERT_TRUE(AppUtils::SetUiAutoStart(true)) << log.Dump();
        EXPECT_TRUE(config.GetEnableUiAutoStart());
        EXPECT_EQ(QString::fromStdString(entryPath), AppUtils::GetAutoStartFilePath());
        const std::string executable = program + "/" + programName;
        EXPECT_EQ(LauncherCommand(ExecOf(ReadFile(entryPath))),
                  (std::vector<std::string>{executable, "-f", configFile, "-db", database, "--autostart"}));
    }

    // Without -f and -db the entry starts the program with the configuration beside it; a path
    // without a reserved character stands unquoted.
    uitest::PlaceProgram(config, folder / "bin");
    config._commandLineConfigFile = ZynFilePath();
    config._commandLineDatabaseFolder = ZynFilePath();
    ASSERT_TRUE(AppUtils::SetUiAutoStart(true));
    EXPECT_EQ(ReadFile(entryPath),
              "[Desktop Entry]\nType=Application\nName=Tunepost\nExec=" + (folder / "bin/tunepost") + " --autostart\n");

    // The exact text for the characters that take an escape.
    uitest::PlaceProgram(config, folder / "a \"b\" $c \\d 5%");
    config._commandLineConfigFile = PathOf(folder / "x`y.xml");
    ASSERT_TRUE(AppUtils::SetUiAutoStart(true));
    EXPECT_EQ(ReadFile(entryPath), "[Desktop Entry]\nType=Application\nName=Tunepost\nExec=\"" + folder.Path() +
                                       "/a \\\\\"b\\\\\" \\\\$c \\\\\\\\d 5%%/tunepost\" -f \"" + folder.Path() +
                                       "/x\\\\`y.xml\" --autostart\n");
    EXPECT_EQ(0u, log.CountContaining("rror")) << log.Dump();

    for (int round = 0; round < 2; ++round) {  // switching off twice succeeds twice
        EXPECT_TRUE(AppUtils::SetUiAutoStart(false)) << round;
        EXPECT_FALSE(config.GetEnableUiAutoStart());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(entryPath)));
    }
}

// What a desktop's launcher makes of the entry: the entry is run through `gio launch` (the launcher
// of the desktop's own library) with a stand-in program that writes down the arguments it got.
// That launcher takes a program only when a file of the name it reads is there, and reads the
// program's name before it undoes the doubled "%", so these program paths have no "%".
TEST_F(AutostartEntryTest, ADesktopLauncherStartsTheCommandItSays) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        GTEST_SKIP() << "gio is not installed";
    }
    const char* const names[] = {"plain", "blank and \"quote\" and 'apostrophe'", "dollar $HOME back\\slash `tick`",
                                 "\xC3\xA9quipe; (x) & y"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string program = folder / ("bin " + std::string(name));
        uitest::PlaceProgram(config, program);
        const std::string executable = program + "/tunepost";
        // The arguments, each followed by a zero byte, into <program>.args once all are written.
        std::ofstream(executable) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.part\" "
                                     "&& mv \"$0.part\" \"$0.args\"\n";
        const std::string configFile = folder / ("conf " + std::string(name) + " 100%.xml");
        config._commandLineConfigFile = PathOf(configFile);
        config._commandLineDatabaseFolder = ZynFilePath();
        ASSERT_TRUE(AppUtils::SetUiAutoStart(true)) << log.Dump();

        QProcess launcher;
        launcher.start(gio, {QStringLiteral("launch"), QString::fromStdString(entryPath)});
        ASSERT_TRUE(launcher.waitForFinished(30000));
        ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
        // The launcher does not wait for the program it starts.
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(QString::fromStdString(executable + ".args")) && waited.elapsed() < 30000) {
            QThread::msleep(10);
        }
        const std::string written = ReadFile(executable + ".args");
        std::vector<std::string> received;
        for (size_t start = 0, end; (end = written.find('\0', start)) != std::string::npos; start = end + 1) {
            received.push_back(written.substr(start, end - start));
        }
        EXPECT_EQ(received, (std::vector<std::string>{executable, "-f", configFile, "--autostart"}));
    }
}

// An entry that cannot start the program is never written, and one already there is kept as it is.
TEST_F(AutostartEntryTest, NoEntryIsWrittenWithoutAProgramToStart) {
    const std::string working =
        "[Desktop Entry]\nType=Application\nName=Tunepost\nExec=/usr/bin/tunepost --autostart\n";
    struct Case {
        const char* what;
        std::string programFolder;  // empty: not known
        bool placeProgram;
        std::string configFile;
        std::string error;
    };
    const Case cases[] = {
        {"program not known", "", false, "",
         "Autostart: the program's own path is not known; no autostart entry is written"},
        {"no such program", folder / "gone", false, "",
         "Autostart: the program <" + (folder / "gone/tunepost") +
             "> is not an executable file; no autostart entry is written"},
        {"relative program path", "bin", false, "",
         "Autostart: the program <bin/tunepost> is not an absolute path; no autostart entry is written"},
        {"relative configuration file", folder / "bin", true, "service/config.xml",
         "Autostart: the configuration file <service/config.xml> is not an absolute path; no autostart entry is "
         "written"},
        {"control character", folder / "bin", true, folder / "a\tb.xml",
         "Autostart: a path of the command holds a control character; no autostart entry is written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        for (const bool entryThere : {false, true}) {
            std::filesystem::remove_all(folder / "config");
            if (entryThere) {
                std::filesystem::create_directories(folder / "config/autostart");
                std::ofstream(entryPath) << working;
            }
            if (c.placeProgram) {
                uitest::PlaceProgram(config, c.programFolder);
            } else {
                config._executableFolder = PathOf(c.programFolder);
                config._executableName = c.programFolder.empty() ? ZynFilePath() : ZynFilePath(u"tunepost");
            }
            config._commandLineConfigFile = PathOf(c.configFile);
            config.SetEnableUiAutoStart(false);

            EXPECT_FALSE(AppUtils::SetUiAutoStart(true));
            EXPECT_FALSE(config.GetEnableUiAutoStart());
            if (entryThere) {
                EXPECT_EQ(ReadFile(entryPath), working);
            } else {
                EXPECT_FALSE(std::filesystem::exists(folder / "config")) << "nothing is created";
            }
        }
        EXPECT_EQ(2u, log.Count(TRACE_ERROR, c.error)) << log.Dump();
    }
}

TEST_F(AutostartEntryTest, AFileWhereTheFolderBelongsFailsTheEntry) {
    uitest::PlaceProgram(config, folder / "bin");
    std::filesystem::create_directories(folder / "config");
    std::ofstream(folder / "config/autostart") << "a file in the way";
    config.SetEnableUiAutoStart(false);
    EXPECT_FALSE(AppUtils::SetUiAutoStart(true));
    EXPECT_FALSE(config.GetEnableUiAutoStart());
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "RegOpenKeyEx failed with error " + std::to_string(ENOTDIR) +
                                             " for key SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
}

}  // namespace
