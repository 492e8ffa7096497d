// The wizard's welcome, task, download location and download content pages.
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "WizardTestSupport.h"
#include "library/importers/MusicImporter.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/wizard/PageDownloadContent.h"
#include "ui/wizard/PageDownloadLocation.h"
#include "ui/wizard/SetupWizard.h"

namespace {

using uitest::ScriptedPageRunner;

// Fixture for the download road. HOME and XDG_MUSIC_DIR are pointed into the test folder, so any
// lookup of the music folder stays inside it. Prompts are scripted, so message boxes are logged
// instead of shown. The destructor resets every global hook that the constructor or a test sets.
class WizardDownloadRoadTest : public uitest::ConfigTest {
protected:
    WizardDownloadRoadTest() {
        // Both variables are set before any wizard is built, so pages that look up the music
        // folder at construction already see the test folder.
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_MUSIC_DIR", folder / "Music");
        prompts = uitest::ScriptedPrompts::Install();
        // The task page's background count of the Apple library finds nothing here.
        QuickFileCounterThread::SetImporterFactory([](int) { return std::unique_ptr<MusicImporter>(); });
    }
    // The background counts are stopped before the importer factory is reset, so no count a test
    // started is still running when the hook changes.
    ~WizardDownloadRoadTest() override {
        Prompts::Install(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
        QuickFileCounterThread::StopBackgroundCounts();
        QuickFileCounterThread::SetImporterFactory(nullptr);
    }

    // Looks a child up by object name. A missing child is a non-fatal failure whose message
    // carries the name, and null is still returned to the caller.
    template <typename T>
    static T* Child(WizardPage* page, const char* name) {
        T* child = page->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // Builds a runner step that clicks the named radio button. The captured pointer is a string
    // literal, so it outlives the step.
    static ScriptedPageRunner::Step Click(const char* radio) {
        return [radio](WizardPage& page) { Child<QRadioButton>(&page, radio)->click(); };
    }

    // Holds the variables set in the constructor for the life of each test.
    testsupport::ScopedEnvironment environment;
    // Log of the scripted prompts installed for this fixture.
    std::shared_ptr<uitest::PromptLog> prompts;
    // Shared runner for tests that drive a single wizard; tests that loop over cases make their
    // own runner per case.
    ScriptedPageRunner runner;
};

// The welcome page has no Back button, its legal paragraph is empty, its intro widget has a fixed
// 385x221 size, and Next leads to the client login page.
TEST_F(WizardDownloadRoadTest, WelcomePage) {
    SetupWizard wizard(nullptr, SetupWizard::IntroPage);
    WizardPage* page = wizard.page(SetupWizard::IntroPage);
    // The title is built from the service and application display names, so it follows whatever
    // those return.
    EXPECT_EQ(page->title(), "Welcome to " + DisplayNames::ServiceName() + " " + DisplayNames::ApplicationName());
    EXPECT_EQ(Child<QWidget>(page, "SetupWizardIntro")->size(), QSize(385, 221));
    EXPECT_EQ(Child<QLabel>(page, "ui_introParagraph")->text(),
              DisplayNames::ApplicationName() +
                  QString::fromUtf8(" will help you add your personal collection to your Orvella music library. In a "
                                    "few minutes you\u2019ll be able to start listening on any connected computer or "
                                    "Mobiro device running 2.2 or higher."));
    EXPECT_EQ(Child<QLabel>(page, "ui_legalParagraph")->text(), "");
    EXPECT_EQ(page->nextButton()->text(), "Next");
    EXPECT_EQ(page->backButton(), nullptr);
    EXPECT_EQ(page->nextPage(), SetupWizard::ClientLoginPage);
}

// Task page numbers: upload leads from page 2 to page 5 (the music sharing page) and download
// leads to page 3 (the download location page).
TEST_F(WizardDownloadRoadTest, TaskChoiceLeadsToUploadOrDownload) {
    struct Case {
        const char* radio;
        std::vector<int> visited;
    };
    const Case cases[] = {
        {"ui_uploadRadio", {2, 5}},
        {"ui_downloadRadio", {2, 3}},
    };
    for (const Case& c : cases) {
        // A new runner and wizard per case keep the visited lists of the two cases apart.
        ScriptedPageRunner scripted;
        SetupWizard wizard(nullptr, SetupWizard::TaskPage);
        WizardPage* page = wizard.page(SetupWizard::TaskPage);
        EXPECT_EQ(Child<QRadioButton>(page, "ui_uploadRadio")->text(),
                  "Upload songs to " + DisplayNames::ServiceName());
        EXPECT_EQ(Child<QRadioButton>(page, "ui_downloadRadio")->text(),
                  "Download songs from " + DisplayNames::ServiceName() + " to my computer");
        // Clicks the case's radio, presses Next, then closes the page that opens. Because that
        // close asks nothing, exec returns 0.
        scripted.then(Click(c.radio)).play("N").then([](WizardPage& shown) { shown.closeWithoutQuestion(); });
        EXPECT_EQ(wizard.exec(), 0);
        EXPECT_EQ(scripted.visited(), c.visited) << c.radio;
    }
}

// The factory records the mode each background counter asks for. Of the five sharing values, only
// 2 starts a count, so only that case expects {2}.
TEST_F(WizardDownloadRoadTest, EnteringTheTaskPageCountsTheAppleLibraryOnlyWhenItIsTheSource) {
    std::vector<int> counted;  // written by the counter threads, read once they are joined
    QuickFileCounterThread::SetImporterFactory([&counted](int mode) -> std::unique_ptr<MusicImporter> {
        counted.push_back(mode);
        return nullptr;
    });
    for (int source : {-1, 0, 3, 4, 2}) {
        counted.clear();
        config.SetMusicFilesSharing(source);
        SetupWizard wizard(nullptr, SetupWizard::TaskPage);
        // enterPage is called directly, without exec, since only the count started on entering is
        // under test.
        wizard.page(SetupWizard::TaskPage)->enterPage();
        // Joins the counts before counted is compared, so no thread can still be appending to it.
        QuickFileCounterThread::StopBackgroundCounts();
        EXPECT_EQ(counted, source == 2 ? std::vector<int>{2} : std::vector<int>{}) << source;
    }
}

// Starts with "all" stored as a selected folder with a path and "purchased" not chosen. After the
// music folder is picked and Next is pressed, both locations read kMyMusic. The purchased path
// then equals the stored "all" path, although it was never set.
TEST_F(WizardDownloadRoadTest, LocationPageShowsTheStoredChoiceAndStoresItForBothDownloads) {
    config.SetDownloadAllLocation(DownloadLocationWidget::kSelectedFolder);
    config.SetDownloadAllLastPath(ZynUtf8String("/home/u/Downloads"));
    config.SetDownloadPurchasedLocation(DownloadLocationWidget::kNotChosen);
    config.SetDownloadPurchasedAuto(true);
    SetupWizard wizard(nullptr, SetupWizard::DownloadLocationPage);
    auto* page = static_cast<PageDownloadLocation*>(wizard.page(SetupWizard::DownloadLocationPage));
    EXPECT_EQ(page->title(), "Choose a download location");
    DownloadLocationWidget* location = Child<DownloadLocationWidget>(page, "ui_locationWidget");
    EXPECT_EQ(location->autoDownloadText(),
              "Automatically download music I purchase from " + DisplayNames::ServiceName() + " in the future");

    // Runs on entering page 3, before any click.
    runner.then([](WizardPage& shown) {
        // Entered: the stored folder choice is selected; the automatic-download box is not offered.
        EXPECT_TRUE(Child<QRadioButton>(&shown, "ui_selectFolderRadio")->isChecked());
        EXPECT_TRUE(Child<QWidget>(&shown, "ui_autoDownloadCheckbox")->isHidden());
    });
    // Clicking the music folder and pressing Next moves to page 4, which the following step closes
    // without a question.
    runner.then(Click("ui_musicFolderRadio")).play("N");
    runner.then([](WizardPage& shown) { shown.closeWithoutQuestion(); });
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{3, 4}));
    EXPECT_EQ(config.GetDownloadAllLocation(), DownloadLocationWidget::kMyMusic);
    EXPECT_EQ(config.GetDownloadPurchasedLocation(), DownloadLocationWidget::kMyMusic);
    ZynUtf8String purchasedPath;
    config.GetDownloadPurchasedLastPath(purchasedPath);
    EXPECT_EQ(purchasedPath.str(), "/home/u/Downloads");
    // The checkbox was hidden while the page was shown, so the auto-download value stored before
    // the test survives leaving.
    EXPECT_TRUE(config.GetDownloadPurchasedAuto());  // the hidden box keeps the stored value
}

// Next on the music folder that cannot be created stays on the page and says why; another choice
// then goes on.
TEST_F(WizardDownloadRoadTest, LocationPageStaysWhenTheMusicFolderCannotBeMade) {
    // A plain file at the XDG_MUSIC_DIR path means a folder of that name cannot be made there.
    std::ofstream(folder / "Music") << "a file where the folder should be";
    config.SetDownloadAllLocation(DownloadLocationWidget::kMyMusic);
    config.SetDownloadPurchasedLocation(DownloadLocationWidget::kMyMusic);
    // The selected-folder choice gets a path inside the test folder, so the second Next has
    // somewhere it can go.
    config.SetDownloadAllLastPath(ZynUtf8String((folder / "Chosen").c_str()));
    SetupWizard wizard(nullptr, SetupWizard::DownloadLocationPage);
    runner.then(Click("ui_musicFolderRadio")).play("N");
    // Still on page 3 after the refused Next: the error label is shown and ends with advice to
    // choose another location.
    runner.then([](WizardPage& shown) {
        QLabel* error = Child<QLabel>(&shown, "ui_locationErrorLabel");
        EXPECT_TRUE(error->isVisible());
        EXPECT_TRUE(error->text().endsWith("Choose another download location.")) << error->text().toStdString();
    });
    runner.then(Click("ui_selectFolderRadio")).play("N");
    runner.then([](WizardPage& shown) { shown.closeWithoutQuestion(); });
    EXPECT_EQ(wizard.exec(), 0);
    // The refused Next adds no entry: page 3 appears once, followed by page 4.
    EXPECT_EQ(runner.visited(), (std::vector<int>{3, 4}));
    EXPECT_EQ(config.GetDownloadAllLocation(), DownloadLocationWidget::kSelectedFolder);
}

// Runs the same page through three count pairs. A total of -1 drops the song count from the
// library text. A count of 0 disables that radio. Counts over 999 get a group separator, and a
// count of 1 reads "song".
TEST_F(WizardDownloadRoadTest, ContentChoicesFollowTheAccountsCounts) {
    struct Case {
        int64_t total;
        int64_t purchased;
        const char* libraryText;
        bool libraryEnabled;
        const char* purchasedText;
        bool purchasedEnabled;
    };
    const Case cases[] = {
        {-1, 3, "Download my library", true, "Download all my free and purchased music (3 songs)", true},
        {0, 1, "Download my library (0 songs)", false, "Download all my free and purchased music (1 song)", true},
        {1234, 0, "Download my library (1,234 songs)", true, "Download all my free and purchased music (0 songs)",
         false},
    };
    SetupWizard wizard(nullptr, SetupWizard::DownloadContentPage);
    WizardPage* page = wizard.page(SetupWizard::DownloadContentPage);
    EXPECT_EQ(page->title(), "What would you like to download?");
    // Before any enterPage the button reads "Finish"; each enterPage below turns it into "Start
    // download".
    EXPECT_EQ(page->nextButton()->text(), "Finish");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        config.SetTotalTrackCount(c.total);
        config.SetUserPurchasedTracksSince(c.purchased);
        page->enterPage();
        auto* library = Child<QRadioButton>(page, "ui_libraryRadio");
        auto* purchased = Child<QRadioButton>(page, "ui_purchasedRadio");
        EXPECT_EQ(library->text(), c.libraryText);
        EXPECT_EQ(library->isEnabled(), c.libraryEnabled);
        EXPECT_EQ(purchased->text(), c.purchasedText);
        EXPECT_EQ(purchased->isEnabled(), c.purchasedEnabled);
        EXPECT_EQ(page->nextButton()->text(), "Start download");
    }
}

// For each case: Next to the content page, pick a radio, go Back, change the purchased count, then
// Next twice to start. A library pick gives action 3 and a purchased pick gives 2. A purchased
// pick whose count has dropped to 0 also gives 3. Each run stores sharing 1 in place of the 2 set
// here.
TEST_F(WizardDownloadRoadTest, StartDownloadEndsTheWizardWithTheChosenDownload) {
    struct Case {
        int64_t purchased;
        const char* radio;
        int action;
    };
    const Case cases[] = {
        {5, "ui_libraryRadio", 3},
        {5, "ui_purchasedRadio", 2},
        {0, "ui_purchasedRadio", 3},  // chosen on an earlier visit, no longer offered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        // Config values are reset per case, because an earlier case's run changes them.
        config.SetTotalTrackCount(40);
        config.SetUserPurchasedTracksSince(5);
        config.SetMusicFilesSharing(2);
        ScriptedPageRunner scripted;
        SetupWizard wizard(nullptr, SetupWizard::DownloadLocationPage);
        std::vector<bool> pageOpenAtStart;
        // Records, on each startPeer, whether a page is still current and visible; {true} means
        // exactly one start, sent while the page was still showing.
        QObject::connect(&wizard, &SetupWizard::startPeer, [&wizard, &pageOpenAtStart] {
            pageOpenAtStart.push_back(wizard.currentPage() != nullptr && wizard.currentPage()->isVisible());
        });
        scripted.play("N").then(Click(c.radio)).play("B");
        // This step runs on page 3 after Back, so the next entry of page 4 reads the case's
        // purchased count rather than the 5 seen on the first visit.
        scripted.then([&c, this](WizardPage&) { config.SetUserPurchasedTracksSince(c.purchased); }).play("NN");
        EXPECT_EQ(wizard.exec(), 1);
        EXPECT_EQ(scripted.visited(), (std::vector<int>{3, 4, 3, 4}));
        EXPECT_EQ(wizard.postSignInAction(), c.action);
        EXPECT_EQ(config.GetMusicFilesSharing(), 1);
        EXPECT_EQ(pageOpenAtStart, std::vector<bool>{true});
    }
}

// The note's link runs through the browser opener hook. The URL's host, path and query are
// checked, and its hl parameter comes from the language's WendlowQueryCode.
TEST_F(WizardDownloadRoadTest, LearnMoreOpensTheDownloadHelpArticle) {
    LanguageSpec language;
    language.IsoCode = ZynUtf8String("en");
    language.FileSuffix = ZynUtf8String("en");
    language.WendlowQueryCode = ZynUtf8String("en-GB");
    // Sets the language list directly on the config's XML data, so the help link has exactly this
    // one language to read.
    config._configXml.UiConfig.Language = {language};
    std::vector<QUrl> opened;
    AppUtils::SetBrowserOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    SetupWizard wizard(nullptr, SetupWizard::DownloadContentPage);
    auto* note = Child<QLabel>(wizard.page(SetupWizard::DownloadContentPage), "ui_noteLabel");
    // The text contains a no-break space, QChar(0x00A0), between "Learn" and "more".
    EXPECT_EQ(note->text(), "Note: To download a specific song, visit the " + DisplayNames::ServiceName() +
                                " music player - <a href=\"#\">Learn" + QChar(0x00A0) + "more</a>")
        << "the link does not break in two";
    emit note->linkActivated("#");
    // ASSERT here stops the test before the indexing below when nothing or more than one URL was
    // opened.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(opened[0].host(), AppUtils::GetHelpUrl(AppUtils::kHelpGeneral).host());
    EXPECT_EQ(opened[0].path(), "/support/music/bin/answer.py");
    EXPECT_EQ(opened[0].query(), "answer=1233029&hl=en-GB");
}

}  // namespace
