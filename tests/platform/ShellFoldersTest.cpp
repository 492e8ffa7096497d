/*
 * Checks the shell-folder helpers against a fake home folder. ExecutablePath should return this
 * program's absolute path. ShellFolderPath maps a folder kind plus a sub-path to a path below the
 * data or config home, optionally creating it, and returns an errno. UserMusicFolder reads
 * XDG_MUSIC_DIR from the environment and from the user-dirs file. SetUp points HOME into a scratch
 * folder and clears the XDG variables so the host's settings cannot leak in.
 */
#include <cerrno>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "platform/ShellFolders.h"

using testsupport::ScopedEnvironment;
using testsupport::ScratchFolder;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info;
    // Failing stat is reported here but still returns a masked, meaningless mode.
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ShellFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.Set("HOME", scratch / "home");
        environment.Unset("XDG_DATA_HOME");
        environment.Unset("XDG_CONFIG_HOME");
        environment.Unset("XDG_MUSIC_DIR");
        // Home is made 0755; the created levels below it must still be 0700.
        mkdir((scratch / "home").c_str(), 0755);
    }
    void WriteUserDirs(const std::string& content) {
        mkdir((scratch / "home/.config").c_str(), 0700);
        // Each call truncates the file, so cases do not accumulate.
        std::ofstream(scratch / "home/.config/user-dirs.dirs") << content;
    }

    ScratchFolder scratch;
    ScopedEnvironment environment;
};

TEST_F(ShellFoldersTest, ExecutablePathIsThisProgram) {
    const std::string path = ExecutablePath("platform_tests");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
}

TEST_F(ShellFoldersTest, CreatesPrivateFoldersBelowTheDataHome) {
    std::string path;
    // The levels below home are all missing, and each one created must be owner-only.
    ASSERT_EQ(ShellFolderPath(ShellFolder::LocalAppData, "Vantor/Tunepost", true, path), 0);
    EXPECT_EQ(path, scratch / "home/.local/share/Vantor/Tunepost");
    for (const char* folder :
         {"home/.local", "home/.local/share", "home/.local/share/Vantor", "home/.local/share/Vantor/Tunepost"}) {
        EXPECT_EQ(ModeOf(scratch / folder), 0700u) << folder;
    }

    // With XDG_DATA_HOME set, the same folder kind resolves below it instead.
    environment.Set("XDG_DATA_HOME", scratch / "data");
    ASSERT_EQ(ShellFolderPath(ShellFolder::LocalAppData, "Vantor/Tunepost", true, path), 0);
    EXPECT_EQ(path, scratch / "data/Vantor/Tunepost");
}

TEST_F(ShellFoldersTest, WithoutCreationTheFolderMustExist) {
    std::string path = "unchanged";
    // With creation off, a missing folder gives ENOENT and path keeps its old value.
    EXPECT_EQ(ShellFolderPath(ShellFolder::RoamingAppData, "Apple Computer/iTunes", false, path), ENOENT);
    EXPECT_EQ(path, "unchanged");

    mkdir((scratch / "home/.config").c_str(), 0700);
    std::ofstream(scratch / "home/.config/Apple Computer");  // a file where the folder belongs
    // A file in the way gives ENOTDIR, whether or not creation was asked for.
    EXPECT_EQ(ShellFolderPath(ShellFolder::RoamingAppData, "Apple Computer", false, path), ENOTDIR);
    EXPECT_EQ(ShellFolderPath(ShellFolder::RoamingAppData, "Apple Computer/iTunes", true, path), ENOTDIR);

    // An empty sub-path gives the base folder itself, here ~/.config for RoamingAppData.
    ASSERT_EQ(ShellFolderPath(ShellFolder::RoamingAppData, "", false, path), 0);
    EXPECT_EQ(path, scratch / "home/.config");
}

TEST_F(ShellFoldersTest, MusicFolderFollowsTheUserDirectories) {
    const std::string home = scratch / "home";
    // With neither variable nor file set, the default is HOME/Music.
    EXPECT_EQ(UserMusicFolder(), home + "/Music");

    environment.Set("XDG_MUSIC_DIR", "/from/environment");
    EXPECT_EQ(UserMusicFolder(), "/from/environment");

    struct Case {
        const char* file;
        std::string expected;
    } cases[] = {
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Songs\"\n", home + "/Songs"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_MUSIC_DIR = \"/srv/my \\\"music\\\"\"\n", "/srv/my \"music\""},
        {"XDG_MUSIC_DIR=\"$HOME/\"\n", home},
        {"XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=\"$HOME/B\"\n", home + "/B"},
        // Relative values and unclosed quotes are not taken: the environment value stays.
        {"XDG_MUSIC_DIR=\"Music\"\n", "/from/environment"},
        {"XDG_MUSIC_DIR=\"$HOME/Music\n", "/from/environment"},
        {"XDG_MUSIC_DIRS=\"/x\"\n", "/from/environment"},
    };
    for (const Case& c : cases) {
        WriteUserDirs(c.file);
        EXPECT_EQ(UserMusicFolder(), c.expected) << c.file;
    }
}

}  // namespace
