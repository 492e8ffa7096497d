/*
 * Drives the setup wizard's later pages, namely the automatic-update question, the tray-icon page,
 * the upload progress and the final page, and checks their titles, labels, buttons, the config
 * they write and the pages visited. The fixture sets a known upload state and installs scripted
 * prompts before each test. The uploading tests add manual timers, so the progress advances only
 * when a test fires them and every delay the page requests is recorded. Some tests build a page
 * directly and call enterPage themselves; the others run exec() with a ScriptedPageRunner and read
 * visited() afterwards.
 */
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "WizardPagesTestSupport.h"
#include "WizardTestSupport.h"
#include "base/Trace.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/wizard/PageEducation.h"
#include "ui/wizard/PageFinal.h"
#include "ui/wizard/PageSync.h"
#include "ui/wizard/PageUploading.h"
#include "ui/wizard/SetupWizard.h"

namespace {

using uitest::ScriptedPageRunner;

// Wraps a UTF-8 text as a ZynFilePath for config calls and comparisons.
ZynFilePath Path(const std::string& text) { return ZynFilePath(ZynUtf8String(text)); }

// The label must exist, since the findChild result is used without a check.
QString LabelText(WizardPage& page, const char* name) { return page.findChild<QLabel*>(name)->text(); }

class WizardUploadPagesTest : public uitest::ConfigTest {
protected:
    // Baseline upload state: source 0, nothing uploaded or failed, an unscanned estimate of 50, no
    // communication problems and a track limit of 20000, the figure the limit message later shows
    // as "20,000".
    WizardUploadPagesTest() {
        prompts = uitest::ScriptedPrompts::Install();
        config.SetMusicFilesSharing(0);
        config.SetMusicEstimationStatus(0);
        config.SetMusicFilesWithErrors(0);
        config.SetMusicFileUnscannedEstimate(50);
        config.SetMusicFilesUploaded(0);
        config.SetCommunicationProblems(false);
        config.SetLockerTrackLimit(20000);
    }
    // Removes the prompt and browser-opener hooks that the fixture and tests install.
    ~WizardUploadPagesTest() override {
        Prompts::Install(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
    }

    std::shared_ptr<uitest::PromptLog> prompts;
};

// ---------------------------------------------------------------------------------------------
// Automatic updates and education
// ---------------------------------------------------------------------------------------------

TEST_F(WizardUploadPagesTest, SyncAsksBySourceAndBothAnswersLeadToTheEducationPage) {
    struct Case {
        int source;
        const char* title;
    };
    // Sources 2, 3 and 4 name iTunes, Rhythmbox and the My Music folder; source 0 falls back to
    // the selected folders.
    const Case titles[] = {
        {2, "Do you want to automatically upload songs that you add to iTunes in the future?"},
        {3, "Do you want to automatically upload songs that you add to Rhythmbox in the future?"},
        {4, "Do you want to automatically upload songs that you add to the My Music folder in the future?"},
        {0, "Do you want to automatically upload songs that you add to your selected folders in the future?"},
    };
    // "N" presses Next ("Yes") and must clear manual sync; "X" presses the bonus button ("No") and
    // must set it.
    const struct {
        const char* script;
        bool manualSync;
    } answers[] = {{"N", false}, {"X", true}};
    for (const Case& c : titles) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::to_string(c.source) + answer.script);
            config.SetMusicFilesSharing(c.source);
            // Manual sync starts at the opposite of the expected value, so the later check proves
            // the page wrote it.
            config.SetManualSync(!answer.manualSync);
            ScriptedPageRunner runner;
            QString title;
            // The title is captured on first show; then the answer is played, and the run quits on
            // the page that follows.
            runner.then([&title](WizardPage& page) { title = page.title(); }).play(answer.script).then(uitest::Quit());
            SetupWizard wizard(nullptr, SetupWizard::SyncPage);
            EXPECT_EQ(wizard.exec(), 0);
            EXPECT_EQ(runner.visited(), (std::vector<int>{SetupWizard::SyncPage, SetupWizard::EducationPage}));
            EXPECT_EQ(title, c.title);
            EXPECT_EQ(config.GetManualSync(), answer.manualSync);

            WizardPage& sync = *wizard.page(SetupWizard::SyncPage);
            EXPECT_EQ(sync.nextButton()->text(), "Yes");
            EXPECT_EQ(sync.bonusButton()->text(), "No");
            EXPECT_TRUE(sync.nextButton()->isDefault());
            EXPECT_EQ(sync.prevPage(), SetupWizard::ScanResultsPage);
        }
    }
}

TEST_F(WizardUploadPagesTest, EducationShowsTheTrayIconInline) {
    // The factory yields nullptr for every index, so the page under test is constructed directly
    // and checked without running the wizard.
    SetupWizard wizard(nullptr, SetupWizard::EducationPage, [](SetupWizard&, int) { return nullptr; });
    PageEducation page(&wizard);
    const QString app = DisplayNames::ApplicationName();
    EXPECT_EQ(page.title(), QString("Easily access %1 in the future").arg(app));
    EXPECT_EQ(LabelText(page, "ui_topLabel"),
              QString("Change your %1 preferences or check the status of uploads by right-clicking on the headphones "
                      "icon <img src=\":/logo/Icon16x16x32bits.png\"> in the taskbar")
                  .arg(app));
    EXPECT_EQ(LabelText(page, "ui_bottomLabel"), "Right-click here to adjust your settings in the future");
    EXPECT_FALSE(page.findChild<QLabel*>("ui_educationImage")->pixmap().isNull());
    EXPECT_EQ(page.prevPage(), SetupWizard::SyncPage);
    EXPECT_EQ(page.nextPage(), SetupWizard::UploadingPage);
}

// ---------------------------------------------------------------------------------------------
// Uploading
// ---------------------------------------------------------------------------------------------

class WizardUploadingTest : public WizardUploadPagesTest {
protected:
    // The delays of a progress: the first wait, then slow and then quick steps up to 100.
    static std::vector<int> Delays(int slowSteps) {
        // Delays(40) gives kFirstDelayMs, then 40 kStepDelayMs and 59 kFinishDelayMs, which is 100
        // entries in all; slowSteps must stay within 0 to 99 for the counts to hold.
        std::vector<int> delays{PageUploading::kFirstDelayMs};
        delays.insert(delays.end(), slowSteps, PageUploading::kStepDelayMs);
        delays.insert(delays.end(), 99 - slowSteps, PageUploading::kFinishDelayMs);
        return delays;
    }

    uitest::ManualTimers timers;
};

TEST_F(WizardUploadingTest, AFirstUploadRunsTheProgressToTheEndAndMovesOn) {
    // With three songs already uploaded, no slow step is expected: Delays(0) is the first wait
    // followed only by quick steps, after which the wizard moves to the final page.
    config.SetMusicFilesUploaded(3);
    ScriptedPageRunner runner;
    runner.then(uitest::RunTimers(timers)).then(uitest::Quit());
    SetupWizard wizard(nullptr, SetupWizard::UploadingPage);
    QSignalSpy started(&wizard, &SetupWizard::startPeer);
    QSignalSpy stopped(&wizard, &SetupWizard::stopPeer);
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{SetupWizard::UploadingPage, SetupWizard::FinalPage}));
    EXPECT_EQ(timers.delays, Delays(0));
    // startPeer is emitted once on entering the page, and stopPeer never, because the run moves
    // forward rather than back.
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(stopped.count(), 0);
    EXPECT_EQ(log.CountContaining("Failing out early"), 0u);
}

TEST_F(WizardUploadingTest, TheProgressClimbsHoldsAt95AndFinishesOnceASongIsUploaded) {
    SetupWizard wizard(nullptr, SetupWizard::UploadingPage, [](SetupWizard&, int) { return nullptr; });
    PageUploading page(&wizard);
    page.enterPage();
    EXPECT_TRUE(page.nextButton()->isHidden());
    EXPECT_TRUE(page.backButton()->isHidden());
    EXPECT_EQ(LabelText(page, "ui_label"), "Preparing music for upload...");
    EXPECT_EQ(LabelText(page, "ui_explanation"), "");

    // The first fire shows 1%, and 149 more bring the count to 95, where it stops climbing with
    // one step-delay timer armed and the page not done.
    timers.run(1);
    EXPECT_EQ(LabelText(page, "ui_explanation"), "1%");
    timers.run(149);
    EXPECT_EQ(page.ticks(), 95);
    EXPECT_EQ(LabelText(page, "ui_explanation"), "95%");
    EXPECT_EQ(timers.pending(), 1u);
    EXPECT_EQ(timers.delays.back(), PageUploading::kStepDelayMs);
    EXPECT_FALSE(page.isDone());

    // Once one upload is counted, the remaining fires run the count to 100 on finish delays,
    // accept the page once and request Next, leaving no timer armed.
    config.SetMusicFilesUploaded(1);
    QSignalSpy left(&page, &QDialog::accepted);
    timers.run();
    EXPECT_EQ(page.ticks(), 100);
    EXPECT_EQ(left.count(), 1);
    EXPECT_TRUE(page.nextRequested());
    EXPECT_EQ(timers.pending(), 0u);
    EXPECT_EQ(timers.delays.back(), PageUploading::kFinishDelayMs);

    // A new visit starts again from 0.
    page.enterPage();
    EXPECT_EQ(page.ticks(), 0);
    EXPECT_FALSE(page.isDone());
    EXPECT_EQ(timers.pending(), 1u);
}

TEST_F(WizardUploadingTest, EarlyFailuresFinishTheProgressAndSayWhy) {
    const QString app = DisplayNames::ApplicationName();
    struct Case {
        const char* name;
        bool communicationProblems;
        bool limitExceeded;
        int estimate;
        int slowSteps;
        const char* logLine;
        size_t logCount;
        QString label;
        QString explanation;
    };
    const Case cases[] = {
        {"communication problems", true, false, 50, 40, "Failing out early -- communication problems", 60,
         "<b>There was a problem connecting to the server.</b>",
         QString("%1 will continue trying to connect. Once there is a connection your music will automatically be "
                 "added.")
             .arg(app)},
        {"limit exceeded", false, true, 50, 0, "Failing out early -- limit exceeded", 100,
         "<b>Unable to add more music.</b>",
         QString("You've reached the 20,000 song maximum in your %1 library.").arg(DisplayNames::ServiceName())},
        {"no tracks", false, false, 0, 0, "Failing out early -- no tracks", 100, "<b>All songs failed to upload.</b>",
         QString("%1 will continue trying to upload your music.").arg(app)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and recorded delays are cleared so each case counts only its own run.
        log.Clear();
        timers.delays.clear();
        config.SetCommunicationProblems(c.communicationProblems);
        config._trackLimitExceeded = c.limitExceeded;
        config.SetMusicFileUnscannedEstimate(c.estimate);
        QLabel* label = nullptr;
        QLabel* explanation = nullptr;
        bool buttonsShown = false;
        ScriptedPageRunner runner;
        runner.then(uitest::RunTimers(timers))
            .then([&](WizardPage& page) {
                label = page.findChild<QLabel*>("ui_label");
                explanation = page.findChild<QLabel*>("ui_explanation");
                buttonsShown = !page.nextButton()->isHidden() && !page.backButton()->isHidden();
            })
            .then(uitest::Quit());
        SetupWizard wizard(nullptr, SetupWizard::UploadingPage);
        EXPECT_EQ(wizard.exec(), 0);
        EXPECT_EQ(runner.visited(), std::vector<int>{SetupWizard::UploadingPage});  // no move
        EXPECT_EQ(timers.delays, Delays(c.slowSteps));
        EXPECT_EQ(log.Count(TRACE_INFO, c.logLine), c.logCount);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.label);
        EXPECT_EQ(explanation->text(), c.explanation);
        EXPECT_TRUE(buttonsShown);
        EXPECT_TRUE(wizard.page(SetupWizard::UploadingPage)->findChild<QLabel*>("ui_spinner")->isHidden());
    }
    config._trackLimitExceeded = false;
}

TEST_F(WizardUploadingTest, BackStopsTheEngineWithADatabaseResetAndReturnsToTheMusicSource) {
    // With communication problems the run ends on the failure panel; Back then leaves for the
    // music sharing page, and stopPeer must carry true as its first argument.
    config.SetCommunicationProblems(true);
    ScriptedPageRunner runner;
    runner.then(uitest::RunTimers(timers)).play("B").then(uitest::Quit());
    SetupWizard wizard(nullptr, SetupWizard::UploadingPage);
    QSignalSpy started(&wizard, &SetupWizard::startPeer);
    QSignalSpy stopped(&wizard, &SetupWizard::stopPeer);
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{SetupWizard::UploadingPage, SetupWizard::MusicSharingPage}));
    EXPECT_EQ(started.count(), 1);
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped.at(0).at(0).toBool(), true);
}

TEST_F(WizardUploadingTest, ClosingThePageEndsItsProgress) {
    // Ok answers the question that closing raises, after three timer fires have run the count to
    // 3.
    prompts->answers.push_back(QMessageBox::Ok);
    ScriptedPageRunner runner;
    runner.then([this](WizardPage&) { timers.run(3); }).play("C");
    SetupWizard wizard(nullptr, SetupWizard::UploadingPage);
    EXPECT_EQ(wizard.exec(), 0);
    auto* page = dynamic_cast<PageUploading*>(wizard.page(SetupWizard::UploadingPage));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->ticks(), 3);
    config.SetMusicFilesUploaded(1);
    timers.run();  // the armed step finds the page left
    EXPECT_EQ(page->ticks(), 3);
    EXPECT_FALSE(page->nextRequested());
}

// ---------------------------------------------------------------------------------------------
// Final page
// ---------------------------------------------------------------------------------------------

TEST_F(WizardUploadPagesTest, FinalTellsWhetherAnythingWasUploaded) {
    const QString app = DisplayNames::ApplicationName();
    const struct {
        int uploaded;
        QString title;
    } cases[] = {
        {0, QString("Sorry, %1 is unable to upload music to your library at this time.").arg(app)},
        {1, "Your music is uploading"},
        {0, QString("Sorry, %1 is unable to upload music to your library at this time.").arg(app)},
    };
    SetupWizard wizard(nullptr, SetupWizard::FinalPage, [](SetupWizard&, int) { return nullptr; });
    PageFinal page(&wizard);
    EXPECT_EQ(page.nextButton()->text(), "Go to music player");
    EXPECT_EQ(page.bonusButton()->text(), "Close");
    // The final page offers no Back button.
    EXPECT_EQ(page.backButton(), nullptr);
    EXPECT_EQ(LabelText(page, "ui_paragraph1"),
              QString("You can start listening while %1 continues to upload songs to your music library.").arg(app));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uploaded);
        config.SetMusicFilesUploaded(c.uploaded);
        page.enterPage();
        EXPECT_EQ(page.title(), c.title);
        EXPECT_EQ(page.findChild<QLabel*>("ui_paragraph1")->isHidden(), c.uploaded == 0);
        EXPECT_EQ(page.findChild<QLabel*>("ui_paragraph2")->isHidden(), c.uploaded == 0);
    }
}

TEST_F(WizardUploadPagesTest, FinalTurnsTheMusicFolderSourceIntoThatFolder) {
    config.SetMyMusicFolder(Path("/home/someone/Music"));
    struct Case {
        int source;
        int resolved;
        std::vector<ZynFilePath> folders;
    };
    // Source 4 with a My Music folder set becomes source 0 with that single folder; source 2 stays
    // as it is with no folders; source 0 keeps the folders already chosen.
    const Case cases[] = {
        {4, 0, {Path("/home/someone/Music")}},
        {2, 2, {}},
        {0, 0, {Path("/elsewhere")}},
    };
    SetupWizard wizard(nullptr, SetupWizard::FinalPage, [](SetupWizard&, int) { return nullptr; });
    PageFinal page(&wizard);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        config.SetMusicFilesSharing(c.source);
        // Folders are given only for source 0, so any folder found for source 4 was written by the
        // page.
        config.SetSharedMusicFolders(c.source == 0 ? c.folders : std::vector<ZynFilePath>{});
        page.enterPage();
        EXPECT_EQ(config.GetMusicFilesSharing(), c.resolved);
        std::vector<ZynFilePath> folders;
        config.GetSharedMusicFolders(folders);
        EXPECT_EQ(folders, c.folders);
    }
}

TEST_F(WizardUploadPagesTest, EveryWayOutOfTheFinalPageCompletesTheWizard) {
    const struct {
        const char* script;
        bool opensPlayer;
    } cases[] = {{"N", true}, {"X", false}, {"C", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<QUrl> opened;
        // The URL is recorded instead of opened, and the opener reports success.
        AppUtils::SetBrowserOpener([&opened](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        prompts->boxTexts.clear();
        ScriptedPageRunner runner;
        runner.play(c.script);
        SetupWizard wizard(nullptr, SetupWizard::FinalPage);
        EXPECT_EQ(wizard.exec(), 1);
        EXPECT_EQ(wizard.postSignInAction(), 1);
        EXPECT_EQ(runner.visited(), std::vector<int>{SetupWizard::FinalPage});
        EXPECT_TRUE(prompts->boxTexts.empty());  // no exit question
        if (c.opensPlayer) {
            ASSERT_EQ(opened.size(), 1u);
            // Both URLs are compared with their query removed, so only the rest of the player
            // address has to match.
            EXPECT_EQ(opened[0].adjusted(QUrl::RemoveQuery),
                      AppUtils::GetMusicPlayerUrl(0).adjusted(QUrl::RemoveQuery));
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
}

}  // namespace
