// The wizard's sign-in page around the embedded sign-in widget.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoginTestSupport.h"
#include "ScriptedPrompts.h"
#include "WizardTestSupport.h"
#include "library/importers/MusicImporter.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/signin/LoginWidgetClientLogin.h"
#include "ui/wizard/PageClientLogin.h"

namespace {

using uitest::ScriptedPageRunner;
using Result = AccountSessionSignals::LoginResult;

class WizardSignInPageTest : public uitest::LoginTest {
protected:
    WizardSignInPageTest() {
        // HOME is pointed at the fixture's own folder, so anything the wizard reads or writes
        // under the home directory stays inside this test.
        environment.Set("HOME", folder.Path());
        prompts = uitest::ScriptedPrompts::Install();
        // The task page's background count of the Apple library finds nothing here.
        QuickFileCounterThread::SetImporterFactory([](int) { return std::unique_ptr<MusicImporter>(); });
    }
    // Resets the static hooks the constructor set, so the next test starts without them;
    // background counts are stopped first, while the importer factory they were given is still in
    // place.
    ~WizardSignInPageTest() override {
        Prompts::Install(nullptr);
        QuickFileCounterThread::StopBackgroundCounts();
        QuickFileCounterThread::SetImporterFactory(nullptr);
    }

    // Script step that fills the form, "someone" as the Email and "secret" as the password;
    // FormAndButtons shows that Next turns on once this step has run.
    static ScriptedPageRunner::Step Type() {
        return [](WizardPage& page) {
            QTest::keyClicks(page.findChild<QLineEdit*>("ui_screenName"), "someone");
            QTest::keyClicks(page.findChild<QLineEdit*>("ui_accountPassword"), "secret");
        };
    }
    // The session's answer as a step of the script.
    static ScriptedPageRunner::Step Answers(Result result, bool willRetry = false) {
        return [result, willRetry](WizardPage&) { Answer(result, willRetry); };
    }
    // Script step that ends the wizard through closeWithoutQuestion, after which exec() returns 0
    // in every test here.
    static ScriptedPageRunner::Step CloseWithoutQuestion() {
        return [](WizardPage& page) { page.closeWithoutQuestion(); };
    }

    // Log of the scripted prompts, held for the whole test so its answers and recorded box texts
    // stay reachable.
    std::shared_ptr<uitest::PromptLog> prompts;
    // Counts the sign-in requests the page sends, so a test can tell a new attempt from a mere
    // return to the form.
    uitest::InteractiveRequests requests;
    // Steps run in order against each page the wizard shows; tests queue them before exec() and
    // read visited() afterwards.
    ScriptedPageRunner runner;
};

TEST_F(WizardSignInPageTest, FormAndButtons) {
    SetupWizard wizard(nullptr, SetupWizard::ClientLoginPage);
    auto* page = static_cast<PageClientLogin*>(wizard.page(SetupWizard::ClientLoginPage));
    EXPECT_EQ(page->title(), "Sign in");
    EXPECT_EQ(page->findChild<QWidget*>("SetupWizardClientLogin")->size(), QSize(397, 307));
    EXPECT_EQ(page->loginWidget()->minimumSize(), QSize(25, 150));
    QLabel* prompt = page->loginWidget()->promptLabel();
    EXPECT_EQ(prompt->text(), "Please use the same Vantor Account that you used when signing up for " +
                                  DisplayNames::ServiceName() + ".");
    EXPECT_EQ(prompt->font().weight(), QFont::Normal);
    // The login widget's own buttons are the page's Next and bonus buttons, so pressing the
    // wizard's Next is what starts a sign-in.
    EXPECT_EQ(page->loginWidget()->signInButton(), page->nextButton());
    EXPECT_EQ(page->loginWidget()->extraButton(), page->bonusButton());

    // This step sees the page as first shown, before anything is typed.
    runner.then([](WizardPage& shown) {
        // Typing starts in the Email field, not on a button.
        EXPECT_EQ(shown.focusWidget(), shown.findChild<QLineEdit*>("ui_screenName"));
        EXPECT_TRUE(shown.nextButton()->isDefault());
        EXPECT_FALSE(shown.findChild<QCheckBox*>("ui_allowCrashReportCheckBox")->isHidden());
        EXPECT_FALSE(shown.findChild<QWidget*>("ui_allowCrashReportLabel")->isHidden());
        EXPECT_TRUE(shown.bonusButton()->isHidden());
        EXPECT_FALSE(shown.nextButton()->isEnabled());  // nothing typed yet
        EXPECT_TRUE(shown.backButton()->isHidden());    // the start page
    });
    runner.then(Type()).then([](WizardPage& shown) {
        EXPECT_TRUE(shown.nextButton()->isEnabled());
        EXPECT_EQ(shown.nextButton()->text(), "Next");
    });
    runner.then(CloseWithoutQuestion());
    EXPECT_EQ(wizard.exec(), 0);
}

// As in the sign-in dialog, the keyboard starts in the first field left to fill: the password when
// only the address is stored.
TEST_F(WizardSignInPageTest, TheKeyboardStartsInTheFirstFieldLeftToFill) {
    // Each case stores a name and password, builds a fresh wizard and records the object name of
    // the focused widget on first show; no focused widget is recorded as an empty name.
    for (const auto& each : uitest::kFirstFieldCases) {
        SCOPED_TRACE(std::string(each.name) + " / " + each.password);
        StoreAccount(each.name, each.password);
        SetupWizard wizard(nullptr, SetupWizard::ClientLoginPage);
        std::string focused;
        runner.then([&focused](WizardPage& shown) {
            focused = shown.focusWidget() != nullptr ? shown.focusWidget()->objectName().toStdString() : "";
            EXPECT_TRUE(shown.nextButton()->isDefault());
        });
        runner.then(CloseWithoutQuestion());
        EXPECT_EQ(wizard.exec(), 0);
        EXPECT_EQ(focused, each.field);
    }
}

// The wizard starts on the intro page (0); Next moves to sign-in (1), where the form is filled and
// Next pressed again, which must send exactly one request without leaving the page.
TEST_F(WizardSignInPageTest, NextStartsASignInAndStaysOnThePage) {
    SetupWizard wizard(nullptr, SetupWizard::IntroPage);
    runner.play("N").then(Type()).play("N");
    runner.then([this](WizardPage& shown) {
        EXPECT_EQ(requests.Count(), 1);
        EXPECT_TRUE(shown.isVisible());
        EXPECT_FALSE(shown.nextButton()->isEnabled());  // while the attempt runs
        EXPECT_FALSE(shown.nextRequested());
    });
    // An answer with willRetry set is not final, so the page stays and visited ends as {0, 1}.
    runner.then(Answers(AccountSessionSignals::LOGIN_OK, true)).then([](WizardPage& shown) {
        EXPECT_TRUE(shown.isVisible());  // the session retries by itself: nothing to do yet
    });
    runner.then(CloseWithoutQuestion());
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{0, 1}));
}

TEST_F(WizardSignInPageTest, SuccessMovesOnPastTheTaskPageWhenThereIsNothingToDownload) {
    struct Case {
        int64_t total;
        int64_t purchased;
        std::vector<int> visited;
    };
    // Only zero tracks with zero purchases skip the task page and land on page 5; twelve tracks,
    // three purchases or a total of -1 all land on page 2, and Back returns to sign-in (1) each
    // time.
    const Case cases[] = {
        {0, 0, {1, 5, 1}},
        {12, 0, {1, 2, 1}},
        {0, 3, {1, 2, 1}},
        {-1, 0, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        config.SetTotalTrackCount(c.total);
        config.SetUserPurchasedTracksSince(c.purchased);
        // A fresh runner and wizard per case, so visited() holds only this case's pages.
        ScriptedPageRunner scripted;
        SetupWizard wizard(nullptr, SetupWizard::ClientLoginPage);
        scripted.then(Type()).play("N").then(Answers(AccountSessionSignals::LOGIN_OK));
        // Back from the next page shows the sign-in form again with the page's own Next.
        scripted.play("B").then([](WizardPage& shown) {
            EXPECT_EQ(shown.nextButton()->text(), "Next");
            EXPECT_EQ(shown.findChild<QStackedWidget*>("ui_stackedWidget")->currentWidget()->objectName(),
                      "ui_loginPage");
        });
        scripted.then(CloseWithoutQuestion());
        EXPECT_EQ(wizard.exec(), 0);
        EXPECT_EQ(scripted.visited(), c.visited);
        // The task page must be recorded as skipped exactly when sign-in went straight to page 5.
        EXPECT_EQ(wizard.skippedPages().count(SetupWizard::TaskPage), c.visited[1] == 5 ? 1u : 0u);
    }
}

TEST_F(WizardSignInPageTest, AnErrorPanelsRetryBringsBackNext) {
    // Seven tracks count as something to download, so a later successful sign-in goes to page 2,
    // as visited {1, 2} confirms.
    config.SetTotalTrackCount(7);
    SetupWizard wizard(nullptr, SetupWizard::ClientLoginPage);
    // A bad-credentials answer replaces the form with an error panel whose Retry takes over the
    // Next button.
    runner.then(Type()).play("N").then(Answers(AccountSessionSignals::LOGIN_BAD_CREDENTIALS));
    runner.then([](WizardPage& shown) {
        EXPECT_EQ(shown.nextButton()->text(), "Retry");
        EXPECT_TRUE(shown.nextButton()->isEnabled());
    });
    runner.play("N").then([this](WizardPage& shown) {
        // Retry goes back to the form; it starts no sign-in of its own.
        EXPECT_EQ(shown.nextButton()->text(), "Next");
        EXPECT_TRUE(shown.nextButton()->isEnabled());
        EXPECT_TRUE(shown.bonusButton()->isHidden());
        EXPECT_EQ(requests.Count(), 1);
        // The keyboard is in the password field, its text selected: typing replaces it.
        auto* password = shown.findChild<QLineEdit*>("ui_accountPassword");
        EXPECT_EQ(shown.focusWidget(), password);
        EXPECT_EQ(password->selectedText(), "secret");
        QTest::keyClicks(shown.focusWidget(), "changed");
        EXPECT_EQ(password->text(), "changed");
    });
    // Next from the form now sends the second request, and the edited password is the one stored.
    runner.play("N").then([this](WizardPage&) {
        EXPECT_EQ(requests.Count(), 2);
        EXPECT_EQ(StoredPassword(), "changed");
    });
    runner.then(Answers(AccountSessionSignals::LOGIN_OK));
    runner.then(CloseWithoutQuestion());
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{1, 2}));
}

}  // namespace
