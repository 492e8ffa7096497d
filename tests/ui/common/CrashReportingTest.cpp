/*
 * Checks the crash-reporting switches end to end. The fixture points the cache and config folders
 * into the scratch folder and registers its own CrashHandlerHolder as TheCrashHandlerHolder. The
 * tests then turn reporting on and off, through the startup preference and through
 * SetCrashReporting. After each change they look at the holder's flag, CrashHandler::IsInstalled,
 * the stored preference and the mode of the dump folder. They also count the .dmp files that a
 * test minidump leaves in that folder.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "UiTestSupport.h"
#include "platform/CrashHandler.h"
#include "ui/common/CrashReporting.h"

namespace {

class CrashReportingTest : public uitest::ConfigTest {
protected:
    CrashReportingTest() {
        environment.Set("XDG_CACHE_HOME", folder / "cache");
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        config._executableFolder = ZynFilePath(ZynUtf8String(folder.Path()));
        config._executableName = ZynFilePath(u"tunepost");
        // The global now points at a member of this fixture, so the destructor must disable the
        // handler and clear the pointer before the holder is destroyed, or a later test would
        // reach a dead object.
        TheCrashHandlerHolder = &holder;
    }
    ~CrashReportingTest() override {
        AppUtils::DisableCrashHandler();
        TheCrashHandlerHolder = nullptr;
    }

    size_t DumpCount() const {
        size_t count = 0;
        if (DIR* listing = opendir(dumps.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                // Any entry whose name contains ".dmp" anywhere is counted, not only as a suffix;
                // a dump folder that does not exist yet gives 0.
                count += std::string(entry->d_name).find(".dmp") != std::string::npos ? 1 : 0;
            }
            closedir(listing);
        }
        return count;
    }

    testsupport::ScopedEnvironment environment;
    CrashHandlerHolder holder;
    const std::string dumps = folder / "cache/Vantor/Tunepost/crash";
};

TEST_F(CrashReportingTest, StartUpPreferenceDecidesWhetherAHandlerIsInstalled) {
    config.SetEnableCrashReporting(false);
    AppUtils::ApplyStartupPreferences();
    EXPECT_FALSE(holder.hasHandler);
    EXPECT_FALSE(CrashHandler::IsInstalled());
    EXPECT_FALSE(AppUtils::WriteTestMinidump());
    EXPECT_EQ(0u, DumpCount());

    AppUtils::SetCrashReporting(true);
    EXPECT_TRUE(config.GetEnableCrashReporting());
    EXPECT_TRUE(holder.hasHandler);
    AppUtils::EnableCrashHandler();  // a second switch-on keeps the one handler
    EXPECT_TRUE(CrashHandler::IsInstalled());
    struct stat info;
    ASSERT_EQ(0, stat(dumps.c_str(), &info));
    // The folder exists only once reporting is switched on and must be owner-only; masking with
    // 0777 drops the file-type bits, so a directory with rwx------ compares equal to 0700.
    EXPECT_EQ(0700u, info.st_mode & 0777);

    AppUtils::SetCrashReporting(false);
    EXPECT_FALSE(holder.hasHandler);
    EXPECT_FALSE(CrashHandler::IsInstalled());
    EXPECT_FALSE(config.GetEnableCrashReporting());
}

TEST_F(CrashReportingTest, TestDumpIsWrittenOnlyWithReportingOn) {
    AppUtils::SetCrashReporting(true);
    EXPECT_TRUE(AppUtils::WriteTestMinidump());
    EXPECT_EQ(1u, DumpCount());
    EXPECT_TRUE(AppUtils::CrashFilter(&holder));
    EXPECT_STREQ("1, 0, 37, 252 (Linux)", AppUtils::CrashSenderVersion());
}

}  // namespace
