/*
 * Tests the page that asks where the music collection lives. It checks which choice enables Next,
 * that a missing default music folder is refused with a warning, and a full upload run through the
 * real pages to the last one. The fixture points HOME and XDG_MUSIC_DIR at a test folder where
 * Music is never made, installs scripted prompts, and seeds a nonzero estimation status, no file
 * errors and a 20000 song limit. Tests either call a page's methods and steps directly, or queue
 * ScriptedPageRunner steps that play during wizard.exec(). They then check the visited page list,
 * the logged prompts and the stored config.
 */
#include <QAbstractItemView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "WizardPagesTestSupport.h"
#include "WizardTestSupport.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/MusicSharingSettingsWidget.h"
#include "ui/wizard/PageMusicSharing.h"
#include "ui/wizard/SetupWizard.h"

namespace {

using uitest::ScriptedPageRunner;

// Wraps UTF-8 text as a ZynFilePath for config setters and comparisons.
ZynFilePath Path(const std::string& text) { return ZynFilePath(ZynUtf8String(text)); }

// Clicks a radio of the page's form.
ScriptedPageRunner::Step Choose(const char* radio) {
    // The returned step can also be called directly on a page, as Choose(...)(page) in the first
    // test does.
    return [radio](WizardPage& page) { page.findChild<QRadioButton*>(radio)->click(); };
}

class WizardMusicSourceTest : public uitest::ConfigTest {
protected:
    WizardMusicSourceTest() {
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_MUSIC_DIR", folder / "Music");  // not made: no music folder
        prompts = uitest::ScriptedPrompts::Install();
        // A nonzero starting status lets the first test see entering reset it to 0.
        config.SetMusicEstimationStatus(77);
        config.SetMusicFilesWithErrors(0);
        config.SetLockerTrackLimit(20000);
    }
    // Resets the prompts and browser hooks installed here or by a test, so later tests start
    // without them.
    ~WizardMusicSourceTest() override {
        Prompts::Install(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
    }

    testsupport::ScopedEnvironment environment;
    std::shared_ptr<uitest::PromptLog> prompts;
};

TEST_F(WizardMusicSourceTest, EnteringResetsTheEstimateAndNextFollowsTheInput) {
    config.SetMusicFilesSharing(0);  // own folders, none listed yet
    // The factory returns null for every page, so the wizard holds no pages and the page under
    // test is built by hand below.
    SetupWizard wizard(nullptr, SetupWizard::MusicSharingPage, [](SetupWizard&, int) { return nullptr; });
    PageMusicSharing page(&wizard);
    EXPECT_EQ(page.title(), "Where do you keep your music collection?");
    EXPECT_EQ(page.findChild<QLabel*>("ui_scanLabel")->text(),
              QString("%1 will scan this location for music files.").arg(DisplayNames::ApplicationName()));

    page.enterPage();
    EXPECT_EQ(config.GetMusicEstimationStatus(), 0);
    // Sharing 0 with no folders listed: nothing chosen yet that Next could act on.
    EXPECT_FALSE(page.nextButton()->isEnabled());
    Choose("ui_shareWmpButton")(page);
    EXPECT_TRUE(page.nextButton()->isEnabled());
    // Back on the folders choice with no folder listed, so Next is disabled again.
    Choose("ui_selectFoldersButton")(page);
    EXPECT_FALSE(page.nextButton()->isEnabled());
    EXPECT_EQ(page.prevPage(), SetupWizard::TaskPage);
    EXPECT_EQ(page.nextPage(), SetupWizard::ScanningPage);
}

// Picking the missing default music folder and pressing Next only shows a warning box and keeps
// the page. The next choice goes on through scanning to the results page. Only one count, in mode
// 2, is made, so the refused choice started none.
TEST_F(WizardMusicSourceTest, ARefusedChoiceKeepsThePage) {
    config.SetMusicFilesSharing(-1);
    uitest::FixedCounters counters(42);
    ScriptedPageRunner runner;
    runner.then(Choose("ui_shareMyMusicButton"))
        .play("N")  // there is no music folder: refused with a warning
        .then(Choose("ui_shareITunesButton"))
        .play("N")
        .then(uitest::FinishCount())
        .then(uitest::Quit());
    SetupWizard wizard(nullptr, SetupWizard::MusicSharingPage);
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{SetupWizard::MusicSharingPage, SetupWizard::ScanningPage,
                                                  SetupWizard::ScanResultsPage}));
    // Exactly one box was shown, for the refused choice.
    ASSERT_EQ(prompts->boxTexts.size(), 1u);
    EXPECT_EQ(prompts->boxTexts[0], "Default music folder not found. Please choose at least one folder to share.");
    EXPECT_EQ(config.GetMusicFilesSharing(), 2);
    EXPECT_EQ(counters.modes, std::vector<int>{2});
}

// The whole upload road with the real pages, from the music source to the final page.
TEST_F(WizardMusicSourceTest, TheUploadRoadWithPlaylists) {
    config.SetMusicFilesSharing(-1);
    // The Apple library's file is found on this computer, so it is preselected.
    MusicSharingSettingsWidget::SetSourcesProbe([](const std::function<bool()>&) {
        return MusicSharingSettingsWidget::SourcesPresent{true, false};
    });
    config.SetMusicFilesUploaded(0);
    config.SetParsedPlaylistNames({Path("Rock"), Path("Jazz")});
    config.SetParsedPlaylistExternalIds({Path("R1"), Path("J1")});
    config.SetParsedPlaylistCounts({300, 200});
    config.SetPlaylistFiltering(false);
    std::vector<QUrl> opened;
    AppUtils::SetBrowserOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // Scan counts report 500 songs. Timers run only when the test calls timers.run, so the upload
    // page moves only at the step below.
    uitest::FixedCounters counters(500);
    uitest::ManualTimers timers;
    ScriptedPageRunner runner;
    runner
        .then([](WizardPage& page) {  // 5: the sources of this computer are looked for first
            auto* sources = page.findChild<MusicSharingSettingsWidget*>();
            ASSERT_NE(sources, nullptr);
            // Waits for the source lookup to end before Next, so Next acts on the preselected
            // source.
            EXPECT_TRUE(uitest::WaitFor([sources] { return !sources->isLookingForSources(); }));
        })
        .play("N")                    // 5: the Apple library, as preselected
        .then(uitest::FinishCount())  // 7
        .then(Choose("ui_selectRadio"))
        .play("N")                    // 8: by playlist
        .then([](WizardPage& page) {  // 6: none ticked yet; tick "Jazz"
            auto* model = page.findChild<QAbstractItemView*>("ui_table")->model();
            EXPECT_FALSE(page.nextButton()->isEnabled());
            // Row 0 of the table holds "Jazz", whose external id J1 is what ends up stored.
            model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        })
        .play("N")
        .play("X")                            // 11: no automatic updates
        .play("N")                            // 9
        .then([&timers, this](WizardPage&) {  // 10: the engine uploads a first song
            // Timers run first with nothing uploaded, then again after the config reports one
            // uploaded song, so the page sees the first upload on a later run.
            timers.run(5);
            config.SetMusicFilesUploaded(1);
            timers.run();
        })
        .play("N");  // 12: go to the music player
    SetupWizard wizard(nullptr, SetupWizard::MusicSharingPage);
    EXPECT_EQ(wizard.exec(), 1);
    EXPECT_EQ(wizard.postSignInAction(), 1);
    // Page numbers in order: sharing 5, scanning 7, results 8, playlists 6, 11, 9, upload 10,
    // final 12.
    EXPECT_EQ(runner.visited(), (std::vector<int>{5, 7, 8, 6, 11, 9, 10, 12}));
    EXPECT_TRUE(runner.finished());
    EXPECT_EQ(config.GetMusicFilesSharing(), 2);
    // The estimate stored from the scan count of 500.
    EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 500);
    EXPECT_TRUE(config.GetPlaylistFiltering());
    std::vector<ZynFilePath> selected;
    config.GetSelectedPlaylists(selected);
    EXPECT_EQ(selected, std::vector<ZynFilePath>{Path("J1")});
    // The podcast box on the results page was never ticked, so podcasts are filtered out.
    EXPECT_TRUE(config.GetFilterOutPodcasts());
    EXPECT_TRUE(config.GetManualSync());
    // Exactly one URL is opened over the whole run, and no message box is shown.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(prompts->boxTexts.empty());
    // Restores the default probe for later tests.
    MusicSharingSettingsWidget::SetSourcesProbe(nullptr);
}

}  // namespace
