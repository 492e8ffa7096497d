// The main window with fake parts: start modes, sign-in, core control, downloads, critical errors,
// shutdown and relaunch, the tray and its menu, and the application object's reactions.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "MainWindowTestSupport.h"
#include "NestedLoops.h"
#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "base/Trace.h"
#include "base/ZynString.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/common/TrayMenuButton.h"
#include "ui/common/UiResources.h"
#include "ui/shell/MainWindow.h"
#include "ui/signin/DisconnectDlg.h"
#include "ui/signin/LoginDlgClientLogin.h"
#include "ui/signin/LoginWidgetClientLogin.h"
#include "ui/status/SignInState.h"
#include "ui/wizard/PostSignInAction.h"

namespace {

using Result = AccountSessionSignals::LoginResult;

// Fixture for every MainWindow test here. It holds the fake parts' state, the scripted prompts, a
// recorder of global signals and the URLs handed to the browser opener. Tests build the window
// through Make, which attaches the spies before the start timer is fired, so no StartPeer,
// StopPeer or ResetPeer emission is missed.
class MainWindowTest : public uitest::ConfigTest {
protected:
    // Resources are set up and the browser opener is replaced before any window exists. The opener
    // records each URL in opened and returns true, which HelpOpensTheGeneralHelpPage reads back.
    MainWindowTest() {
        InitUiResources();
        // The updater marker path lies under the test folder.
        // TheUpdaterMarkerIsWrittenAtStartAndHourly reads it, and
        // ShutdownWaitsForTheCoreOrTenSeconds has to set it again after replacing parts.
        parts.markerFile = QString::fromStdString(folder / "config/Vantor/Update.conf");
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        // A completed setup unless a test says otherwise.
        config.SetUsername(ZynUtf8String("someone@example.com"));
        // A non-empty username with sharing 0 is the completed setup that the start table
        // contrasts with: a one-byte username or sharing -1 opens the wizard instead.
        config.SetMusicFilesSharing(0);
    }
    // The window is destroyed first, while the prompt hook and the browser opener are still
    // installed. Both process-wide hooks are then cleared so they do not carry into the next test.
    ~MainWindowTest() override {
        window.reset();
        Prompts::Install(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
    }

    // Builds the window; with start, runs its start timer too.
    MainWindow& Make(bool start = true) {
        // Any earlier window is replaced. The fake parts get a pointer to parts, so whatever a
        // test sets there before Make (wizardAction, wizardStep, trayAvailable, makeLoginDialog)
        // applies to this window. window is assigned before the start timer fires, so a wizardStep
        // lambda may call into *window.
        window = std::make_unique<MainWindow>(nullptr, std::make_unique<uitest::FakeParts>(&parts));
        // The spies are created anew for each window, so their counts start at zero after every
        // Make. Loops that rebuild the window therefore count one window at a time.
        startSpy = std::make_unique<QSignalSpy>(window.get(), &MainWindow::StartPeer);
        stopSpy = std::make_unique<QSignalSpy>(window.get(), &MainWindow::StopPeer);
        resetSpy = std::make_unique<QSignalSpy>(window.get(), &MainWindow::ResetPeer);
        if (start) {
            // The start timer is expected at delay 0, and exactly one timer is expected to fire
            // there. Make(false) leaves the timer pending.
            EXPECT_EQ(parts.FireTimers(0), 1);
        }
        // Queued deliveries are flushed so that global signals emitted during the start, such as
        // loginAutomatic, already appear in globals.seen when Make returns.
        uitest::DeliverQueued();
        return *window;
    }
    // Signed in and running, the way a start with a stored account gets there.
    MainWindow& MakeRunning() {
        // Autologon 1 is the stored account that signs in by itself (the StaySignedIn row).
        // Autologon 2 asks for the password in the sign-in dialog (the AskForPassword row).
        config.SetAccountAutologon(1);
        Make();
        // The core's two answers are fed in directly, a successful login and then a started peer,
        // without a real sign-in.
        window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
        window->peerStarted(true);
        return *window;
    }
    // The value is written straight into the preference store under the RestartPurpose key. The
    // tables use it for 0 to 4 and for 9, which is out of range.
    void SetPurpose(int purpose) { config._prefs->SetInt(ZynUtf8String("RestartPurpose"), purpose); }
    // Each StopPeer emission carries one bool as its first argument, and they are listed in
    // emission order. In the tests below, restartUi and a confirmed setup rerun stop with true;
    // quitting, sign-out and shutdown stop with false. So {true, false} is a restart stop followed
    // by the ordinary one.
    std::vector<bool> StopArguments() const {
        std::vector<bool> values;
        for (const QList<QVariant>& call : *stopSpy) {
            values.push_back(call.at(0).toBool());
        }
        return values;
    }
    // The stored username is read into a ZynUtf8String and copied to a std::string so it can be
    // compared with literals.
    std::string Username() {
        ZynUtf8String value;
        config.GetUsername(value);
        return value.c_str();
    }
    // The download location of the whole library and of the purchases: a chosen folder.
    void ChooseDownloadFolders() {
        // Both download kinds get a chosen folder under the test folder. Without these, a download
        // is refused and Options opens on its download tab (ADownloadWithoutALocationIsRefused).
        config.SetDownloadAllLocation(DownloadLocationWidget::kSelectedFolder);
        config.SetDownloadAllLastPath(ZynUtf8String((folder / "all").c_str()));
        config.SetDownloadPurchasedLocation(DownloadLocationWidget::kSelectedFolder);
        config.SetDownloadPurchasedLastPath(ZynUtf8String((folder / "bought").c_str()));
    }

    uitest::FakePartsState parts;
    // As a member initialiser this runs before the constructor body, so every box the window
    // raises is recorded from the first Make on. Tests that need real boxes with their own event
    // loops call Prompts::Install(nullptr).
    std::shared_ptr<uitest::PromptLog> prompts = uitest::ScriptedPrompts::Install();
    uitest::GlobalSignalRecorder globals;
    std::vector<QUrl> opened;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSignalSpy> startSpy;
    std::unique_ptr<QSignalSpy> stopSpy;
    std::unique_ptr<QSignalSpy> resetSpy;
};

// ---------------------------------------------------------------------------------------------
// Start modes
// ---------------------------------------------------------------------------------------------

struct StartCase {
    // Row name, also used as the test name.
    const char* name;
    const char* username;
    int sharing;
    // Whether the previous run stopped for an update. The UpdateWinsOverPurpose row shows that
    // this flag keeps the stored purpose and logs the restart line.
    bool restartingForUpdate;
    // Restart purpose stored through SetPurpose before the start.
    int purpose;
    int autologon;
    // "wizard", "automatic" or "dialog"
    std::string start;
    // Restart purpose expected afterwards; it is checked only for non-wizard starts.
    int purposeAfter;
    // postSignInAction() expected afterwards; 0 means none is pending.
    int actionAfter;
    // Log line expected somewhere in the log, or null to check none.
    const char* logLine;
};

// Each StartCase row builds its own window in a fresh fixture.
class MainWindowStartTest : public MainWindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MainWindowStartTest, ChoosesTheStartMode) {
    const StartCase& c = GetParam();
    config.SetUsername(ZynUtf8String(c.username));
    config.SetMusicFilesSharing(c.sharing);
    config.SetRestartingForUpdate(c.restartingForUpdate);
    SetPurpose(c.purpose);
    config.SetAccountAutologon(c.autologon);
    parts.wizardAction = 0;  // the wizard, when it opens, is closed at once

    Make();

    // An automatic start is recognised only when the first global signal seen is loginAutomatic. A
    // dialog start is recognised by exactly one login dialog, and a wizard start by any recorded
    // wizard page.
    const bool automatic = !globals.seen.empty() && globals.seen.front() == "loginAutomatic";
    EXPECT_EQ(c.start == "wizard", !parts.wizardPages.empty()) << c.name;
    EXPECT_EQ(c.start == "automatic", automatic) << c.name;
    EXPECT_EQ(c.start == "dialog", parts.loginDialogs.size() == 1) << c.name;
    // A wizard start opens on the intro page and turns crash reporting on. The other starts are
    // checked for what they leave behind: the restart purpose, the pending action and a cleared
    // update flag.
    if (c.start == "wizard") {
        EXPECT_EQ(parts.wizardPages.front(), MainWindow::kIntroPage);
        EXPECT_TRUE(config.GetEnableCrashReporting());
    } else {
        EXPECT_EQ(config.GetRestartPurpose(), c.purposeAfter) << c.name;
        EXPECT_EQ(window->postSignInAction(), c.actionAfter) << c.name;
        EXPECT_FALSE(config.GetRestartingForUpdate()) << c.name;
    }
    if (c.logLine != nullptr) {
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Dump();
    }
}

// Example rows: DownloadAll stores purpose 3 with no update, so the purpose is cleared to 0 and
// the action becomes kPostSignInDownloadWholeLibrary. UpdateWinsOverPurpose has the same purpose 3
// with the update flag set, so the purpose stays 3, no action is set and the restart line is
// logged. UnknownPurpose stores 9, which ends at purpose 0 and logs the unexpected value.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowStartTest,
    ::testing::Values(StartCase{"UsernameOfOneByte", "a", 0, false, 0, 1, "wizard", 0, 0, nullptr},
                      StartCase{"NoMusicSourceChosen", "someone@example.com", -1, false, 0, 1, "wizard", 0, 0, nullptr},
                      StartCase{"UpdateWinsOverPurpose", "someone@example.com", 0, true, 3, 0, "automatic", 3, 0,
                                "Restarting after update or setup"},
                      StartCase{"SignInThenSetup", "someone@example.com", 0, false, 1, 0, "automatic", 1, 0, nullptr},
                      StartCase{"SetupDone", "someone@example.com", 0, false, 2, 0, "automatic", 0,
                                kPostSignInUploadSetupDone, nullptr},
                      StartCase{"DownloadAll", "someone@example.com", 0, false, 3, 0, "automatic", 0,
                                kPostSignInDownloadWholeLibrary, nullptr},
                      StartCase{"DownloadPurchased", "someone@example.com", 0, false, 4, 0, "automatic", 0,
                                kPostSignInDownloadPurchased, nullptr},
                      StartCase{"UnknownPurpose", "someone@example.com", 0, false, 9, 0, "automatic", 0, 0,
                                "Unexpected restart purpose: 9"},
                      StartCase{"StaySignedIn", "someone@example.com", 0, false, 0, 1, "automatic", 0, 0, nullptr},
                      StartCase{"AskForPassword", "someone@example.com", 0, false, 0, 2, "dialog", 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// An empty username sends the start into the wizard, which ends with action 0. The username stays
// empty, one ordinary stop (false) is emitted, and the only pending timer is the shutdown wait.
TEST_F(MainWindowTest, ACancelledWizardForgetsTheAccountAndShutsDown) {
    config.SetUsername(ZynUtf8String(""));
    config.SetAccountSettings(ZynUtf8String("secret"));
    parts.wizardAction = 0;
    Make();
    EXPECT_EQ(Username(), "");
    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
    EXPECT_EQ(parts.TimerDelays(), std::vector<int>{MainWindow::kShutdownWaitMs});
}

// A wizard that ends with an action requests the core's start once and closes. The action is kept
// until the core reports its start, and nothing is stopped.
TEST_F(MainWindowTest, ACompletedWizardStartsTheCoreAndKeepsItsAction) {
    config.SetUsername(ZynUtf8String(""));
    parts.wizardAction = kPostSignInDownloadWholeLibrary;
    Make();
    EXPECT_EQ(startSpy->count(), 1);
    EXPECT_EQ(window->wizard(), nullptr);
    EXPECT_EQ(window->postSignInAction(), kPostSignInDownloadWholeLibrary);
    EXPECT_TRUE(stopSpy->isEmpty());
}

// The wizard's upload or download page starts the core itself: once the wizard ends, the core is
// not asked to start a second time (which only logged that it already ran), and what follows its
// start (here the download) still happens, whether its start was answered during the wizard or
// after it. A core that Back stopped, or whose start failed, is started again.
TEST_F(MainWindowTest, ACoreTheWizardStartedIsNotStartedAgain) {
    // step runs inside the fake wizard through parts.wizardStep. starts is the total number of
    // StartPeer emissions expected for the window's whole life in that case.
    struct Case {
        const char* what;
        std::function<void(MainWindow&, uitest::FakeWizard&)> step;
        int starts;                 // StartPeer emitted in all
        bool answerAfterTheWizard;  // the start is answered once the wizard has ended
    };
    const Case cases[] = {
        {"started and answered",
         [](MainWindow& window, uitest::FakeWizard& wizard) {
             // Example: here the wizard's own start is answered inside the wizard, and no further
             // start follows once it ends, so the total is 1. When Back stops the core, or the
             // start fails, the window starts it again after the wizard, which gives 2, and that
             // second start is answered after the wizard.
             emit wizard.startPeer();
             window.peerStarted(true);
         },
         1, false},
        {"started, answered later", [](MainWindow&, uitest::FakeWizard& wizard) { emit wizard.startPeer(); }, 1, true},
        {"started, then stopped by Back",
         [](MainWindow& window, uitest::FakeWizard& wizard) {
             emit wizard.startPeer();
             window.peerStarted(true);
             emit wizard.stopPeer(true);
         },
         2, true},
        {"started and failed",
         [](MainWindow& window, uitest::FakeWizard& wizard) {
             emit wizard.startPeer();
             window.peerStarted(false);
         },
         2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window and the recorded global signals are cleared before each case, so the download
        // count below covers one case only.
        window.reset();
        globals.seen.clear();
        config.SetUsername(ZynUtf8String(""));
        ChooseDownloadFolders();
        parts.wizardAction = kPostSignInDownloadWholeLibrary;
        // c is captured by reference; this is valid because cases outlives the loop. *window is
        // read when the step runs, after Make has assigned the new window.
        parts.wizardStep = [this, &c](uitest::FakeWizard& wizard) { c.step(*window, wizard); };
        Make();
        EXPECT_EQ(startSpy->count(), c.starts);
        if (c.answerAfterTheWizard) {
            window->peerStarted(true);
        }
        uitest::DeliverQueued();
        // The test counts the global signals that start with startDownload (rfind at position 0 is
        // a prefix test). Exactly one download is expected per case, and the pending action has to
        // be consumed.
        int downloads = 0;
        for (const std::string& seen : globals.seen) {
            downloads += seen.rfind("startDownload", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(downloads, 1);
        EXPECT_EQ(window->postSignInAction(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The core's start and the post-sign-in actions
// ---------------------------------------------------------------------------------------------

struct PeerStartedCase {
    // Pending post-sign-in action. SetPurpose turns it into a restart purpose: 0 stays 0, setup
    // done becomes 2, purchased becomes 4, and any other value becomes 3.
    int action;
    // Delays of the timers expected to be pending once the core has started; each one is expected
    // to show one balloon when fired.
    std::vector<int> balloonDelays;
    std::vector<std::string> downloads;
    // Options tabs expected to be opened by the start.
    std::vector<int> optionsTabs;
};

class MainWindowPeerStartedTest : public MainWindowTest, public ::testing::WithParamInterface<PeerStartedCase> {};

TEST_P(MainWindowPeerStartedTest, ActsOnThePostSignInAction) {
    const PeerStartedCase& c = GetParam();
    ChooseDownloadFolders();
    config.SetAccountAutologon(1);
    SetPurpose(c.action == 0                              ? 0
               : c.action == kPostSignInUploadSetupDone   ? 2
               : c.action == kPostSignInDownloadPurchased ? 4
                                                          : 3);
    Make();
    // The tray menu is attached only after the core reports its start; before that the context
    // menu is null.
    EXPECT_EQ(window->trayIcon()->contextMenu(), nullptr) << "no menu before the core runs";

    window->peerStarted(true);
    uitest::DeliverQueued();

    EXPECT_EQ(window->trayIcon()->contextMenu(), window->trayMenu());
    // Right after the start, the pending timers are exactly the balloon timers. Firing each delay
    // below must produce one balloon per delay.
    EXPECT_EQ(parts.TimerDelays(), c.balloonDelays);
    std::vector<std::string> downloads;
    for (const std::string& seen : globals.seen) {
        if (seen.rfind("startDownload", 0) == 0) {
            downloads.push_back(seen);
        }
    }
    EXPECT_EQ(downloads, c.downloads);
    EXPECT_EQ(parts.optionsTabs, c.optionsTabs);
    EXPECT_EQ(window->postSignInAction(), 0);
    for (int delay : c.balloonDelays) {
        parts.FireTimers(delay);
    }
    ASSERT_EQ(parts.balloons.size(), c.balloonDelays.size());
    if (!parts.balloons.empty()) {
        EXPECT_EQ(parts.balloons[0].second, "Right-click the Tunepost icon below to adjust options.");
    }
    // A successful start fails no assertion about success;
    // AFailedCoreStartIsLoggedAndTheActionStillRuns shows that a failed start fails one.
    EXPECT_EQ(log.AssertionCount("success"), 0U);
}

// Example rows: action 0 leaves nothing pending. Action 1 schedules a single balloon timer at 100
// ms. Actions 2 and 3 each schedule a balloon at 5000 ms, emit one startDownload line and open
// Options once.
INSTANTIATE_TEST_SUITE_P(Table, MainWindowPeerStartedTest,
                         ::testing::Values(PeerStartedCase{0, {}, {}, {}}, PeerStartedCase{1, {100}, {}, {}},
                                           PeerStartedCase{2, {5000}, {"startDownload 10"}, {105}},
                                           PeerStartedCase{3, {5000}, {"startDownload 00"}, {105}}),
                         [](const ::testing::TestParamInfo<PeerStartedCase>& info) {
                             // Test names come from the action number, such as Action2.
                             return "Action" + std::to_string(info.param.action);
                         });

// A failed core start fails one assertion about success, yet purpose 2 still leaves its 100 ms
// timer pending.
TEST_F(MainWindowTest, AFailedCoreStartIsLoggedAndTheActionStillRuns) {
    config.SetAccountAutologon(1);
    SetPurpose(2);
    Make();
    window->peerStarted(false);
    EXPECT_EQ(log.AssertionCount("success"), 1U);
    EXPECT_EQ(parts.TimerDelays(), std::vector<int>{100});
}

// ---------------------------------------------------------------------------------------------
// Sign-in
// ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, LoginResultsDriveTheCoreAndTheDialog) {
    config.SetAccountAutologon(1);
    Make();

    // A failure that will be retried changes nothing.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true);
    EXPECT_TRUE(parts.loginDialogs.empty());
    EXPECT_EQ(startSpy->count(), 0);

    // A final failure opens the sign-in dialog, once.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_BAD_CREDENTIALS, false);
    // A repeated final failure while the dialog is already open does not make a second dialog.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_BAD_CREDENTIALS, false);
    EXPECT_EQ(parts.loginDialogs.size(), 1U);
    EXPECT_FALSE(window->isSignedIn());

    // Only a successful result logs the start line, requests the core's start once and marks the
    // window signed in.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    EXPECT_TRUE(log.Contains("Logged in, starting peer"));
    EXPECT_EQ(startSpy->count(), 1);
    EXPECT_TRUE(window->isSignedIn());
}

// A failed automatic sign-in opens the dialog with the reason, as a failed sign-in in it would.
TEST_F(MainWindowTest, AFailedAutomaticSignInOpensTheDialogWithItsPanel) {
    // Each failing result paired with the title its disconnect panel is expected to show.
    const struct {
        Result result;
        const char* title;
    } cases[] = {
        {AccountSessionSignals::LOGIN_BAD_CREDENTIALS, "Login failed"},
        {AccountSessionSignals::LOGIN_CONNECTION_FAILED, "Connection to service failed"},
        {AccountSessionSignals::LOGIN_TOO_MANY_MACHINES, "Unable to authorize this computer"},
    };
    // The real sign-in dialog is used in place of the fake so that its form, panel and button can
    // be inspected.
    parts.makeLoginDialog = [](QWidget* parent) { return new LoginDlgClientLogin(parent); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A start that signs in by itself (the dialog of the case before forgot the choice, as no
        // password is stored here).
        config.SetAccountAutologon(1);
        parts.loginDialogs.clear();
        Make();
        ASSERT_TRUE(parts.loginDialogs.empty());
        window->onLoginAttemptComplete(c.result, false);
        ASSERT_EQ(parts.loginDialogs.size(), 1U);
        // The form sits inside the dialog. Its disconnect panel has to be visible relative to the
        // dialog, and the sign-in button has to read Retry and be enabled.
        auto* form = parts.loginDialogs.back()->findChild<LoginWidgetClientLogin*>();
        ASSERT_NE(form, nullptr);
        ASSERT_NE(form->disconnectPanel(), nullptr);
        EXPECT_TRUE(form->disconnectPanel()->isVisibleTo(parts.loginDialogs.back()));
        EXPECT_EQ(form->disconnectPanel()->findChild<QLabel*>("ui_titleText")->text(), c.title);
        ASSERT_NE(form->signInButton(), nullptr);
        EXPECT_EQ(form->signInButton()->text(), "Retry");
        EXPECT_TRUE(form->signInButton()->isEnabled());
        // The window is reset so the next case's Make starts with no dialog; see the comment above
        // about the autologon choice.
        window.reset();
    }
}

// Sign-in results that arrive while the wizard runs neither start the core nor open a dialog. The
// one start counted comes from the completed wizard's action, as in
// ACompletedWizardStartsTheCoreAndKeepsItsAction.
TEST_F(MainWindowTest, ASignInDuringTheWizardIsLeftToTheWizard) {
    config.SetUsername(ZynUtf8String(""));
    parts.wizardStep = [this](uitest::FakeWizard&) {
        window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
        window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_ERROR, false);
    };
    parts.wizardAction = kPostSignInUploadSetupDone;
    Make();
    // Only the wizard's own start request.
    EXPECT_EQ(startSpy->count(), 1);
    EXPECT_TRUE(parts.loginDialogs.empty());
}

// When the purpose is sign-in-then-setup, a successful sign-in opens the wizard directly on the
// music source page and clears the purpose to 0.
TEST_F(MainWindowTest, ASignInForTheSetupRunOpensTheWizardAtTheMusicSource) {
    SetPurpose(kRestartSignInThenUploadSetup);
    parts.wizardAction = kPostSignInUploadSetupDone;
    Make();
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    EXPECT_EQ(parts.wizardPages, std::vector<int>{MainWindow::kMusicSharingPage});
    EXPECT_EQ(config.GetRestartPurpose(), 0);
}

TEST_F(MainWindowTest, QuittingFromTheSignInDialogAsksFirst) {
    // Autologon 2 shows the sign-in dialog as soon as the window starts.
    config.SetAccountAutologon(2);
    Make();
    ASSERT_EQ(parts.loginDialogs.size(), 1U);

    // Cancel brings the dialog back.
    prompts->answers = {QMessageBox::Cancel};
    // reject() asks the exit question, and the scripted prompts answer it from their answers list.
    parts.loginDialogs.back()->reject();
    EXPECT_EQ(prompts->boxTexts, std::vector<QString>{"Do you really want to exit?"});
    EXPECT_EQ(prompts->boxTitles.back(), "Tunepost");
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    EXPECT_EQ(window->loginDialog(), parts.loginDialogs.back());
    EXPECT_TRUE(window->loginDialog()->isVisible());
    EXPECT_TRUE(stopSpy->isEmpty());

    // OK shuts down.
    prompts->answers = {QMessageBox::Ok};
    parts.loginDialogs.back()->reject();
    // With OK, the window drops the dialog, enters shutdown and emits one ordinary stop.
    EXPECT_EQ(window->loginDialog(), nullptr);
    EXPECT_TRUE(window->isShuttingDown());
    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
}

// The user quits the sign-in dialog while a sign-in is under way and its answer arrives while
// "Do you really want to exit?" is open: the answer waits for the question. OK quits without
// showing anything more; Cancel brings back the one dialog, now showing the answer.
TEST_F(MainWindowTest, ASignInAnswerDuringTheExitQuestionWaitsForIt) {
    // Both answers are run against a fresh window and a fresh real dialog.
    for (const int answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
        SCOPED_TRACE(answer);
        parts.loginDialogs.clear();
        parts.makeLoginDialog = [](QWidget* parent) { return new LoginDlgClientLogin(parent); };
        // A stored password with autologon 1 makes the start sign in by itself, so the failure
        // below is what opens the dialog.
        config.SetAccountSettings(ZynUtf8String("old password"));
        config.SetAccountAutologon(1);
        Make();
        // The automatic sign-in fails; the dialog shows why; the user presses Retry, then Sign in.
        window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_BAD_CREDENTIALS, false);
        ASSERT_EQ(parts.loginDialogs.size(), 1U);
        auto* dialog = static_cast<LoginDlgClientLogin*>(parts.loginDialogs[0]);
        uitest::DeliverQueued();
        ASSERT_TRUE(dialog->isVisible());
        QPushButton* signIn = dialog->loginWidget()->signInButton();
        QTest::mouseClick(signIn, Qt::LeftButton);  // Retry
        QTest::mouseClick(signIn, Qt::LeftButton);  // Sign in: the spinner while the reply is held

        // Escape while the reply is held; the reply arrives while the question is open.
        bool onTopWhileAsked = true;
        prompts->answers = {answer};
        // whileOpen runs while the question is open. The window has to expose the box as
        // exitQuestion. The sign-in answer delivered here must not make a second dialog, and no
        // visible top-level window may keep WindowStaysOnTopHint, not even the box itself.
        prompts->whileOpen = [&](QMessageBox& box) {
            EXPECT_EQ(window->exitQuestion(), &box);
            EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_BAD_CREDENTIALS,
                        false);
            uitest::DeliverQueued();
            EXPECT_EQ(parts.loginDialogs.size(), 1U) << "never a second sign-in dialog";
            onTopWhileAsked = false;
            // The flag starts false and becomes true if any visible top-level window carries the
            // stay-on-top hint.
            for (QWidget* shown : QApplication::topLevelWidgets()) {
                onTopWhileAsked = onTopWhileAsked || (shown->isVisible() &&
                                                      (shown->windowFlags() & Qt::WindowStaysOnTopHint) != 0);
            }
            // A second start or the tray icon meanwhile brings the question forward, not the dialog.
            window->reopenApp();
            window->trayIconActivated(QSystemTrayIcon::Trigger);
            EXPECT_FALSE(dialog->isVisible());
        };
        // Escape rejects the dialog, which asks the question and runs whileOpen. whileOpen is then
        // cleared so that later boxes do not run the same checks.
        QTest::keyClick(dialog, Qt::Key_Escape);
        prompts->whileOpen = nullptr;
        EXPECT_FALSE(onTopWhileAsked) << "nothing stays on top of the question";
        EXPECT_EQ(prompts->boxTexts.back(), "Do you really want to exit?");
        EXPECT_EQ(window->exitQuestion(), nullptr);
        EXPECT_EQ(parts.loginDialogs.size(), 1U);
        // After OK the held answer is dropped with the dialog. After Cancel the same dialog
        // returns with the failure panel, and focus is on Retry.
        if (answer == QMessageBox::Ok) {
            EXPECT_TRUE(window->isShuttingDown());
            EXPECT_EQ(window->loginDialog(), nullptr);
            EXPECT_FALSE(dialog->isVisible());
        } else {
            ASSERT_EQ(window->loginDialog(), dialog);
            EXPECT_TRUE(dialog->isVisible());
            ASSERT_NE(dialog->loginWidget()->disconnectPanel(), nullptr);
            EXPECT_TRUE(dialog->loginWidget()->disconnectPanel()->isVisible());
            EXPECT_EQ(signIn->text(), "Retry");
            EXPECT_TRUE(signIn->isEnabled());
            EXPECT_EQ(dialog->focusWidget(), signIn) << "Enter retries";
            EXPECT_FALSE(window->isShuttingDown());
        }
        // Deletions scheduled with deleteLater are processed here, so this round's objects are
        // gone before the next round builds its window.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A sign-in that succeeds while the question is open: Cancel leaves the program running with no
// dialog; a shutdown meanwhile (a log-off) closes the question and asks nothing more.
TEST_F(MainWindowTest, TheExitQuestionAfterASuccessOrAShutdownBringsNoDialogBack) {
    config.SetAccountAutologon(2);
    parts.makeLoginDialog = [](QWidget* parent) { return new LoginDlgClientLogin(parent); };
    Make();
    prompts->answers = {QMessageBox::Cancel};
    // A successful sign-in while the question is open: after Cancel no dialog remains, the window
    // is signed in, the core is started once and no new dialog is made.
    prompts->whileOpen = [this](QMessageBox&) {
        EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_OK, false);
        uitest::DeliverQueued();
    };
    parts.loginDialogs[0]->reject();
    EXPECT_EQ(window->loginDialog(), nullptr);
    EXPECT_TRUE(window->isSignedIn());
    EXPECT_EQ(startSpy->count(), 1);
    EXPECT_EQ(parts.loginDialogs.size(), 1U);

    // Signing out makes a second dialog. A shutdown while that dialog's question is open hides the
    // box, and no third dialog follows.
    window->signOut(true);
    ASSERT_EQ(parts.loginDialogs.size(), 2U);
    prompts->whileOpen = [this](QMessageBox& box) {
        window->shutdownApp();
        EXPECT_TRUE(box.isHidden());
    };
    parts.loginDialogs[1]->reject();
    EXPECT_TRUE(window->isShuttingDown());
    EXPECT_EQ(parts.loginDialogs.size(), 2U);
    EXPECT_FALSE(parts.loginDialogs[1]->isVisible());
    prompts->whileOpen = nullptr;
}

// On accept the window forgets the dialog at once, but the object is still alive inside accept().
// Only after queued events are delivered does the QPointer become null.
TEST_F(MainWindowTest, AnAcceptedSignInDialogGoesAway) {
    config.SetAccountAutologon(2);
    Make();
    QPointer<QDialog> dialog = parts.loginDialogs.back();
    dialog->accept();
    EXPECT_EQ(window->loginDialog(), nullptr);
    EXPECT_FALSE(dialog.isNull()) << "inside its own accept()";
    uitest::DeliverQueued();
    EXPECT_TRUE(dialog.isNull());
}

// ---------------------------------------------------------------------------------------------
// Real nested event loops: the exit question's exec and the sign-in dialog's menu
// ---------------------------------------------------------------------------------------------

// The core answers a start request later, from its own thread.
void AnswerStartRequests(MainWindow& window) {
    // The queued connection calls peerStarted on a later turn of the event loop, not inside the
    // emit, as an answer from another thread would arrive. Because &window is the context, the
    // connection ends with the window.
    QObject::connect(
        &window, &MainWindow::StartPeer, &window, [&window] { window.peerStarted(true); }, Qt::QueuedConnection);
}

struct SuccessUnderQuestionCase {
    const char* name;
    bool tray;
    // OK or Cancel for the exit question.
    bool quit;  // the answer: OK, else Cancel
};

class MainWindowSuccessUnderQuestionTest : public MainWindowTest,
                                           public ::testing::WithParamInterface<SuccessUnderQuestionCase> {};

// The stored password fails; the user retries with the right one and, while its reply is held,
// presses Escape. The reply is a success and arrives while "Do you really want to exit?" runs its
// own event loop, above the sign-in dialog's reject(). The success waits for the answer: nothing
// starts and nothing opens meanwhile, and the dialog lives until control is back in the main loop.
// OK quits without starting the core; Cancel goes on as after any successful sign-in.
TEST_P(MainWindowSuccessUnderQuestionTest, TheSuccessWaitsForTheAnswer) {
    const SuccessUnderQuestionCase& c = GetParam();
    Prompts::Install(nullptr);  // real message boxes, each with its own event loop
    parts.trayAvailable = c.tray;
    parts.optionsShowThemselves = true;
    parts.makeLoginDialog = [](QWidget* parent) { return new LoginDlgClientLogin(parent); };
    config.SetAccountSettings(ZynUtf8String("old password"));
    config.SetAccountAutologon(1);
    Make();
    AnswerStartRequests(*window);
    // The failed automatic sign-in opens the real dialog with the Retry button.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_BAD_CREDENTIALS, false);
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    auto* dialog = static_cast<LoginDlgClientLogin*>(parts.loginDialogs[0]);
    // alive becomes null once the dialog object is deleted. RunInMainLoop's second lambda waits on
    // it.
    QPointer<QDialog> alive(dialog);
    uitest::DeliverQueued();
    ASSERT_TRUE(dialog->isVisible());
    QPushButton* signIn = dialog->loginWidget()->signInButton();
    QTest::mouseClick(signIn, Qt::LeftButton);  // Retry
    auto* password = uitest::Child<QLineEdit>(*dialog, "ui_accountPassword");
    ASSERT_NE(password, nullptr);
    // Typing the new password and pressing Return sends the sign-in. The button stays disabled
    // while the reply is held.
    QTest::keyClicks(password, "right password");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_FALSE(signIn->isEnabled()) << "the reply is held";
    // Without a tray the start showed Options while it connected; the failure closed it.
    const std::vector<int> optionsBefore = parts.optionsTabs;
    EXPECT_EQ(optionsBefore, c.tray ? std::vector<int>{} : std::vector<int>{MainWindow::kUploadTab});
    EXPECT_TRUE(window->optionsDialog() == nullptr || !window->optionsDialog()->isVisible());

    bool answered = false;
    const bool gone = uitest::RunInMainLoop(
        [&] {
            // Runs inside the question's loop.
            QTimer::singleShot(0, [&] {
                EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_OK, false);
                // The queued login result is given three turns to arrive before the checks that
                // nothing has started or opened.
                uitest::AfterTurns(3, [&] {
                    QMessageBox* question = window->exitQuestion();
                    if (question == nullptr) {
                        ADD_FAILURE() << "the question is not open";
                        return;
                    }
                    EXPECT_EQ(QApplication::activeModalWidget(), question);
                    EXPECT_FALSE(alive.isNull()) << "the dialog is still inside its reject()";
                    EXPECT_EQ(startSpy->count(), 0) << "nothing starts before the answer";
                    EXPECT_EQ(parts.optionsTabs, optionsBefore) << "nothing opens before the answer";
                    answered = true;
                    // The OK button answers quit; Escape on the box answers Cancel.
                    if (c.quit) {
                        QTest::mouseClick(question->button(QMessageBox::Ok), Qt::LeftButton);
                    } else {
                        QTest::keyClick(question, Qt::Key_Escape);
                    }
                });
            });
            QTest::keyClick(dialog, Qt::Key_Escape);
        },
        [&] { return alive.isNull(); });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(gone) << "the dialog goes once control is back in the main loop";
    uitest::DeliverQueued();
    EXPECT_EQ(window->loginDialog(), nullptr);
    EXPECT_EQ(window->exitQuestion(), nullptr);
    EXPECT_EQ(parts.loginDialogs.size(), 1U);
    EXPECT_TRUE(window->isSignedIn());
    // OK quits without starting the core and adds no Options tab. Cancel continues like any
    // successful sign-in.
    if (c.quit) {
        EXPECT_TRUE(window->isShuttingDown());
        EXPECT_EQ(startSpy->count(), 0) << "no upload starts";
        EXPECT_EQ(StopArguments(), std::vector<bool>{false});
        EXPECT_EQ(parts.optionsTabs, optionsBefore);
    } else {
        EXPECT_FALSE(window->isShuttingDown());
        EXPECT_EQ(startSpy->count(), 1);
        EXPECT_TRUE(log.Contains("Logged in, starting peer"));
        EXPECT_TRUE(stopSpy->isEmpty());
        // Without a tray the sign-in from the dialog ends in Options once the core runs.
        const std::vector<int> opened =
            c.tray ? std::vector<int>{} : std::vector<int>{MainWindow::kUploadTab, MainWindow::kUploadTab};
        EXPECT_EQ(parts.optionsTabs, opened);
        EXPECT_TRUE(c.tray || window->optionsDialog()->isVisible());
    }
}

// All four combinations of tray presence and answer.
INSTANTIATE_TEST_SUITE_P(Table, MainWindowSuccessUnderQuestionTest,
                         ::testing::Values(SuccessUnderQuestionCase{"TrayCancel", true, false},
                                           SuccessUnderQuestionCase{"TrayOk", true, true},
                                           SuccessUnderQuestionCase{"NoTrayCancel", false, false},
                                           SuccessUnderQuestionCase{"NoTrayOk", false, true}),
                         [](const ::testing::TestParamInfo<SuccessUnderQuestionCase>& info) {
                             return std::string(info.param.name);
                         });

// Without a tray the sign-in dialog's Menu button runs the menu's own event loop inside the
// button's click. A success that arrives meanwhile ends the dialog, which must outlive that click.
TEST_F(MainWindowTest, ASuccessWhileTheSignInMenuIsOpenKeepsTheDialogUntilTheMenuCloses) {
    // Without a tray the dialog carries a menu button. Its click runs the menu's own event loop,
    // which the timer below runs in.
    parts.trayAvailable = false;
    parts.makeLoginDialog = [](QWidget* parent) { return new LoginDlgClientLogin(parent); };
    config.SetAccountAutologon(2);
    Make();
    AnswerStartRequests(*window);
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    QPointer<QDialog> alive(parts.loginDialogs[0]);
    uitest::DeliverQueued();
    QPushButton* menuButton = TrayMenuButton::Find(alive);
    ASSERT_NE(menuButton, nullptr);

    bool closed = false;
    const bool gone = uitest::RunInMainLoop(
        [&] {
            // The timer fires inside the menu's loop. The success ends the window's hold on the
            // dialog, but the dialog object has to survive until Escape closes the menu and the
            // click returns.
            QTimer::singleShot(0, [&] {
                EXPECT_EQ(QApplication::activePopupWidget(), window->trayMenu()) << "the menu is open";
                EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_OK, false);
                uitest::AfterTurns(3, [&] {
                    EXPECT_FALSE(alive.isNull()) << "the dialog's button is still inside its click";
                    EXPECT_EQ(window->loginDialog(), nullptr);
                    closed = true;
                    QTest::keyClick(window->trayMenu(), Qt::Key_Escape);
                });
            });
            QTest::mouseClick(menuButton, Qt::LeftButton);
        },
        [&] { return alive.isNull(); });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(gone);
    uitest::DeliverQueued();
    // Once the dialog is gone, the core is started once and Options opens on the upload tab once.
    EXPECT_EQ(startSpy->count(), 1);
    EXPECT_EQ(parts.optionsTabs, std::vector<int>{MainWindow::kUploadTab});
}

TEST_F(MainWindowTest, SignOutStopsTheCoreAndForgetsTheAccount) {
    MakeRunning();
    // These values are written after the start so that the test can see sign-out clear them: the
    // password, and the time and token of both download kinds.
    config.SetAccountSettings(ZynUtf8String("secret"));
    config.SetDownloadAllLastDownloadTime(11);
    config.SetDownloadAllIncrementalServerToken(12);
    config.SetDownloadPurchasedLastDownloadTime(13);
    config.SetDownloadPurchasedIncrementalServerToken(14);

    window->signOut(true);

    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
    EXPECT_EQ(parts.Count("resetCredentials"), 1);
    ZynUtf8String password;
    config.GetAccountSettings(password);
    EXPECT_STREQ(password.c_str(), "");
    EXPECT_EQ(config.GetDownloadAllLastDownloadTime(), 0);
    EXPECT_EQ(config.GetDownloadAllIncrementalServerToken(), 0);
    EXPECT_EQ(config.GetDownloadPurchasedLastDownloadTime(), 0);
    EXPECT_EQ(config.GetDownloadPurchasedIncrementalServerToken(), 0);
    EXPECT_EQ(parts.loginDialogs.size(), 1U);

    // Signed out: a double click opens sign-in, not the options; a second sign-out does nothing.
    window->loginDialog()->reject();  // prompts answer Cancel: the dialog comes back
    // Signed out, a double click on the tray icon opens no Options. A second sign-out emits no
    // further stop.
    window->trayIconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(parts.optionsTabs.empty());
    window->signOut(true);
    EXPECT_EQ(stopSpy->count(), 1);
}

TEST_F(MainWindowTest, ADoubleClickWhileSignedInOpensTheStatusTab) {
    MakeRunning();
    // Signed in, a double click opens Options on the status tab and no sign-in dialog.
    window->trayIconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(parts.optionsTabs, std::vector<int>{MainWindow::kStatusTab});
    EXPECT_TRUE(parts.loginDialogs.empty());
}

// A later start made by a person brings the program's window forward, restored when minimised:
// the sign-in dialog, Options, or the wizard's page. The start at log-in shows nothing.
TEST_F(MainWindowTest, ASecondStartBringsTheWindowForwardButTheLoginStartStaysQuiet) {
    config.SetAccountAutologon(1);
    Make();
    // The log-in probe is only logged, while the running probe shows the sign-in dialog. Only the
    // running probe restores a minimised dialog, and neither makes a second one.
    window->singletonAppMsgReceived(AppUtils::kLoginStartProbeMessage);
    EXPECT_TRUE(log.Contains("Msg received from other instance <Do I exist? --autostart>"));
    EXPECT_TRUE(parts.loginDialogs.empty());
    window->singletonAppMsgReceived(AppUtils::kRunningProbeMessage);
    EXPECT_TRUE(log.Contains("Msg received from other instance <Do I exist?>"));
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    QDialog* dialog = parts.loginDialogs[0];
    EXPECT_TRUE(dialog->isVisible());
    dialog->showMinimized();
    window->singletonAppMsgReceived(AppUtils::kLoginStartProbeMessage);
    EXPECT_TRUE(dialog->isMinimized());
    window->singletonAppMsgReceived(AppUtils::kRunningProbeMessage);
    EXPECT_FALSE(dialog->isMinimized());
    EXPECT_EQ(parts.loginDialogs.size(), 1U);

    // After sign-in, reopenApp opens Options on the upload tab. A running probe then restores that
    // same minimised dialog and opens no new tab.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    window->reopenApp();
    EXPECT_EQ(parts.optionsTabs, std::vector<int>{MainWindow::kUploadTab});
    window->optionsDialog()->showMinimized();
    window->singletonAppMsgReceived(AppUtils::kRunningProbeMessage);
    EXPECT_FALSE(window->optionsDialog()->isMinimized());
    EXPECT_TRUE(window->optionsDialog()->isVisible());
    EXPECT_EQ(parts.optionsTabs.size(), 1U) << "the same dialog";

    // The wizard's page, minimised, comes back; nothing else opens meanwhile.
    QWidget page;
    parts.wizardStep = [this, &page](uitest::FakeWizard& wizard) {
        wizard.page = &page;
        page.showMinimized();
        window->singletonAppMsgReceived(AppUtils::kLoginStartProbeMessage);
        EXPECT_TRUE(page.isMinimized());
        window->singletonAppMsgReceived(AppUtils::kRunningProbeMessage);
        EXPECT_FALSE(page.isMinimized());
        EXPECT_TRUE(page.isVisible());
    };
    window->runWizard(MainWindow::kMusicSharingPage);
    EXPECT_FALSE(page.isMinimized());
    EXPECT_EQ(parts.optionsTabs.size(), 1U);
    EXPECT_EQ(parts.loginDialogs.size(), 1U);
}

// The top-level windows in the order they were raised (the last one is on top).
class RaiseRecorder : public QObject {
public:
    // An application-wide event filter, removed again in the destructor.
    RaiseRecorder() { qApp->installEventFilter(this); }
    ~RaiseRecorder() override { qApp->removeEventFilter(this); }
    QObject* top() const { return _raised; }

protected:
    // Only z-order changes of top-level windows are recorded, and the last one is taken as the
    // window on top. Returning false lets each event go on to its target.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ZOrderChange && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            _raised = watched;
        }
        return false;
    }

private:
    QObject* _raised = nullptr;
};

// A second start by a person while a window of the program waits for an answer brings that window
// forward, on top and with the keyboard, not the window under it: the setup page's own exit
// question, the sign-in dialog's exit question, and Options' download location dialog (Options
// itself restored when minimised).
TEST_F(MainWindowTest, ASecondStartBringsTheWindowThatWaitsForAnAnswerForward) {
    // Real message boxes are needed because each question's exec runs the timers below.
    Prompts::Install(nullptr);  // real message boxes, each with its own event loop
    RaiseRecorder raised;
    // After a running probe, events are processed so that activation is handled. The waiting
    // window must then be visible, the active modal widget, the last raised and the active window.
    const auto secondStartKeeps = [&](QWidget* modal, const char* what) {
        SCOPED_TRACE(what);
        window->singletonAppMsgReceived(AppUtils::kRunningProbeMessage);
        QCoreApplication::processEvents();  // the activation too
        EXPECT_TRUE(modal->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), modal);
        EXPECT_EQ(raised.top(), modal) << "on top";
        EXPECT_EQ(QApplication::activeWindow(), modal) << "it has the keyboard";
    };

    // The setup page under its exit question.
    config.SetUsername(ZynUtf8String(""));
    // Action 0 ends the wizard after the step, and the window then shuts down as in
    // ACancelledWizardForgetsTheAccountAndShutsDown.
    parts.wizardAction = 0;
    QDialog page;
    bool asked = false;
    parts.wizardStep = [&](uitest::FakeWizard& wizard) {
        wizard.page = &page;
        page.setWindowModality(Qt::ApplicationModal);
        page.show();
        QMessageBox question(QMessageBox::Warning, "Tunepost", "Do you really want to exit?",
                             QMessageBox::Ok | QMessageBox::Cancel, &page);
        // The timer fires inside question.exec(). After the check, Escape answers Cancel and exec
        // returns.
        QTimer::singleShot(0, [&] {
            secondStartKeeps(&question, "setup page");
            asked = true;
            QTest::keyClick(&question, Qt::Key_Escape);
        });
        question.exec();
        page.hide();
    };
    Make();
    EXPECT_TRUE(asked);
    // The window is destroyed between the three situations so each one starts from its own Make.
    window.reset();

    // The sign-in dialog's exit question.
    config.SetUsername(ZynUtf8String("someone@example.com"));
    config.SetAccountAutologon(2);
    parts.makeLoginDialog = [](QWidget* parent) { return new LoginDlgClientLogin(parent); };
    Make();
    uitest::DeliverQueued();
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    asked = false;
    // As before, the timer is set first, and Escape on the dialog enters the question's loop,
    // which fires it.
    QTimer::singleShot(0, [&] {
        secondStartKeeps(window->exitQuestion(), "exit question");
        asked = true;
        QTest::keyClick(window->exitQuestion(), Qt::Key_Escape);
    });
    QTest::keyClick(parts.loginDialogs[0], Qt::Key_Escape);
    EXPECT_TRUE(asked);
    window.reset();

    // Options under its download location dialog, which waits without an event loop of its own.
    MakeRunning();
    window->changeOptions(MainWindow::kDownloadTab);
    QDialog* options = window->optionsDialog();
    options->show();
    QDialog location(options);
    location.setWindowModality(Qt::ApplicationModal);
    // open() shows the modal dialog without entering a loop, so the check runs directly after
    // queued events are delivered.
    location.open();
    uitest::DeliverQueued();
    options->showMinimized();
    secondStartKeeps(&location, "download location");
    EXPECT_FALSE(options->isMinimized());
    EXPECT_EQ(parts.optionsTabs.size(), 1U) << "the same Options";
}

// ---------------------------------------------------------------------------------------------
// Errors and links
// ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, TwoCriticalErrorsGiveOneBoxAndTheServerAbortQuits) {
    // Two server aborts show one box, quit once, stop once with false and open no sign-in dialog.
    MakeRunning();
    window->onCriticalError(PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
    window->onCriticalError(PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
    EXPECT_EQ(prompts->boxTexts, std::vector<QString>{"Service Interruption Occurred. Uploading will be terminated."});
    EXPECT_EQ(parts.Count("quit"), 1);
    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
    EXPECT_TRUE(parts.loginDialogs.empty());
}

TEST_F(MainWindowTest, AnotherCriticalErrorOpensSignInUntilTheNextSignIn) {
    MakeRunning();
    // Another kind of critical error shows a box with empty text, does not quit and opens the
    // sign-in dialog. After the next successful sign-in the same error may show a second box.
    window->onCriticalError(static_cast<PeerSignals::CriticalError>(3));
    EXPECT_EQ(prompts->boxTexts, std::vector<QString>{""});
    EXPECT_EQ(parts.Count("quit"), 0);
    EXPECT_EQ(parts.loginDialogs.size(), 1U);

    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    window->onCriticalError(static_cast<PeerSignals::CriticalError>(3));
    EXPECT_EQ(prompts->boxTexts.size(), 2U);
}

TEST_F(MainWindowTest, StatusLinksOpenTheirActionsAndIgnoreOthers) {
    MakeRunning();
    // Link names are matched case-sensitively: "Troubleshoot" and "other" do nothing, and only
    // "troubleshoot" opens the troubleshooter. The only global signal allowed is loginAutomatic
    // from the start.
    window->openStatusLink("Troubleshoot");
    window->openStatusLink("other");
    EXPECT_EQ(parts.troubleshootingDialogs, 0);
    uitest::DeliverQueued();
    EXPECT_TRUE(globals.seen.empty() || globals.seen == std::vector<std::string>{"loginAutomatic"});

    window->openStatusLink("troubleshoot");
    EXPECT_EQ(parts.troubleshootingDialogs, 1);
    EXPECT_NE(window->troubleshootingDialog(), nullptr);

    // "canceldownload" reaches the global cancelDownload signal once queued events are delivered.
    window->openStatusLink("canceldownload");
    uitest::DeliverQueued();
    EXPECT_EQ(globals.seen.back(), "cancelDownload");
}

TEST_F(MainWindowTest, HelpOpensTheGeneralHelpPage) {
    Make();
    window->ShowFaq();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], AppUtils::GetHelpUrl(AppUtils::kHelpGeneral));
}

// ---------------------------------------------------------------------------------------------
// Downloads
// ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, StartingADownloadWritesItsPreferencesInOrder) {
    ChooseDownloadFolders();
    Make();
    // The purchased pair is set after Make. The written-key log is cleared so it records only what
    // startDownload writes.
    config.SetDownloadPurchasedIncrementalServerToken(77);
    config.SetDownloadPurchasedLastDownloadTime(88);
    store->written.clear();
    const int64_t before = std::time(nullptr);

    window->startDownload(true, true);

    // The order of preference writes startDownload(true, true) must keep. The in-progress pair is
    // copied from the purchased pair (77 and 88), the path is the "bought" folder, and the
    // purchased download time is stamped with the current time.
    const std::vector<std::string> expected = {"DownloadInProgressPurchasesOnly",
                                               "DownloadInProgressIncrementalServerToken",
                                               "DownloadInProgressLastDownloadTime",
                                               "DownloadPath",
                                               "MusicTotalFilesToDownload",
                                               "MusicFilesDownloaded",
                                               "ExportMusic",
                                               "DownloadMusic",
                                               "DownloadPurchasedLastDownloadTime"};
    EXPECT_EQ(store->written, expected);
    EXPECT_EQ(config.GetDownloadInProgressIncrementalServerToken(), 77);
    EXPECT_EQ(config.GetDownloadInProgressLastDownloadTime(), 88);
    ZynUtf8String path;
    config.GetDownloadPath(path);
    EXPECT_EQ(std::string(path.c_str()), folder / "bought");
    EXPECT_GE(config.GetDownloadPurchasedLastDownloadTime(), before);
    uitest::DeliverQueued();
    EXPECT_EQ(globals.seen.back(), "startDownload 11");

    // Cancelling puts the in-progress pair back into the purchased pair.
    window->cancelDownload();
    EXPECT_EQ(config.GetDownloadPurchasedIncrementalServerToken(), 77);
    EXPECT_EQ(config.GetDownloadPurchasedLastDownloadTime(), 88);
    uitest::DeliverQueued();
    EXPECT_EQ(globals.seen.back(), "cancelDownload");
}

// Example: the whole-library pair 5 and 6 is saved at the start. The time is then changed to 1000,
// and cancelling restores 5 and 6. The purchased token stays 0 because this download was not of
// purchases.
TEST_F(MainWindowTest, CancellingAWholeLibraryDownloadRestoresItsPair) {
    ChooseDownloadFolders();
    Make();
    config.SetDownloadAllIncrementalServerToken(5);
    config.SetDownloadAllLastDownloadTime(6);
    window->startDownload(false, false);
    config.SetDownloadAllLastDownloadTime(1000);
    window->cancelDownload();
    EXPECT_EQ(config.GetDownloadAllIncrementalServerToken(), 5);
    EXPECT_EQ(config.GetDownloadAllLastDownloadTime(), 6);
    EXPECT_EQ(config.GetDownloadPurchasedIncrementalServerToken(), 0);
}

TEST_F(MainWindowTest, ADownloadWithoutALocationIsRefused) {
    // Without a chosen location nothing is written and DownloadMusic stays false. Options opens on
    // its download tab and one line is logged.
    Make();
    store->written.clear();
    window->startDownload(false, false);
    EXPECT_TRUE(store->written.empty());
    EXPECT_FALSE(config.GetDownloadMusic());
    EXPECT_EQ(parts.optionsTabs, std::vector<int>{MainWindow::kDownloadTab});
    EXPECT_EQ(log.CountContaining("No download location is chosen"), 1U);
}

// ---------------------------------------------------------------------------------------------
// Shutdown and relaunch
// ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ShutdownWaitsForTheCoreOrTenSeconds) {
    for (const bool coreAnswers : {true, false}) {
        // parts is replaced each round, so the marker path is set again on the new state.
        parts = uitest::FakePartsState();
        parts.markerFile = QString::fromStdString(folder / "config/Vantor/Update.conf");
        MakeRunning();
        // The second request while waiting changes nothing: one stop, credentials reset once, the
        // tray icon hidden and only the shutdown wait timer pending.
        window->shutdownApp();
        window->shutdownApp();  // a second request while waiting changes nothing
        EXPECT_EQ(StopArguments(), std::vector<bool>{false});
        EXPECT_EQ(parts.Count("resetCredentials"), 1);
        EXPECT_FALSE(window->trayIcon()->isVisible());
        EXPECT_EQ(parts.TimerDelays(), std::vector<int>{MainWindow::kShutdownWaitMs});
        EXPECT_EQ(parts.Count("quit"), 0);
        // Either the core's answer or the wait timer quits. Whichever comes second does not quit
        // again.
        if (coreAnswers) {
            window->peerStopped(true);
        } else {
            parts.FireTimers(MainWindow::kShutdownWaitMs);
        }
        EXPECT_EQ(parts.Count("quit"), 1);
        parts.FireTimers(MainWindow::kShutdownWaitMs);
        window->peerStopped(true);
        EXPECT_EQ(parts.Count("quit"), 1) << "the program quits once";
    }
}

// An update shutdown from inside the wizard first ends the wizard and only then stops the core.
// The update flag is set, the username the wizard stored is kept, the core is never started and no
// one is asked.
TEST_F(MainWindowTest, AnUpdateShutdownWithTheFinalPageOpenKeepsTheAccount) {
    config.SetUsername(ZynUtf8String(""));
    parts.wizardAction = kPostSignInUploadSetupDone;
    parts.wizardStep = [this](uitest::FakeWizard& wizard) {
        config.SetUsername(ZynUtf8String("someone@example.com"));
        window->shutdownAppForUpdate();
        EXPECT_TRUE(wizard.endedForShutdown);
        EXPECT_TRUE(stopSpy->isEmpty()) << "the wizard ends first";
    };
    Make();
    EXPECT_TRUE(log.Contains("Shutting down for update"));
    EXPECT_TRUE(config.GetRestartingForUpdate());
    EXPECT_EQ(Username(), "someone@example.com");
    EXPECT_EQ(startSpy->count(), 0);
    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
    EXPECT_TRUE(prompts->boxTexts.empty()) << "nobody is asked";
}

TEST_F(MainWindowTest, RestartRelaunchesAfterTheCoreStoppedAndFreesTheInstanceFirst) {
    MakeRunning();
    config.SetMusicFilesSharing(0);
    // restartUi stops with true. The instance is not yet released, so the release call is not the
    // last call made.
    window->restartUi(true);
    EXPECT_EQ(StopArguments(), std::vector<bool>{true});
    EXPECT_TRUE(parts.calls.empty() || parts.calls.back() != "release");

    // The core's answer releases the instance before starting the program's own executable, and
    // logs the restart once. The ordinary stop follows, and its peerStopped quits without a second
    // start.
    window->peerStopped(true);
    const std::string start = "start " + QApplication::applicationFilePath().toStdString();
    const auto release = std::find(parts.calls.begin(), parts.calls.end(), "release");
    const auto started = std::find(parts.calls.begin(), parts.calls.end(), start);
    ASSERT_NE(release, parts.calls.end());
    ASSERT_NE(started, parts.calls.end());
    EXPECT_LT(release, started);
    EXPECT_TRUE(log.CountContaining("Restarting app from ") == 1U);
    // Then the ordinary shutdown; its own peerStopped ends the program without a second relaunch.
    EXPECT_EQ(StopArguments(), (std::vector<bool>{true, false}));
    window->peerStopped(true);
    EXPECT_EQ(parts.Count(start), 1);
    EXPECT_EQ(parts.Count("quit"), 1);
}

// If the relaunch fails, the error is logged and the shutdown still goes ahead.
TEST_F(MainWindowTest, AFailedRelaunchIsLoggedAndStillShutsDown) {
    parts.startProgramSucceeds = false;
    MakeRunning();
    window->restartUi(false);
    window->peerStopped(true);
    EXPECT_EQ(log.CountContaining("Error restarting app from "), 1U);
    EXPECT_TRUE(window->isShuttingDown());
}

// ---------------------------------------------------------------------------------------------
// Tray, menu and the upload setup run again
// ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, RerunningTheSetupAsksThenCleansUpOffTheGuiThread) {
    MakeRunning();
    // With a download on, a confirmed rerun also cancels it; cancelDownload is expected below.
    config.SetDownloadMusic(true);
    window->changeOptions(MainWindow::kUploadTab);
    QPointer<QDialog> options = window->optionsDialog();
    options->show();

    // Cancel ends it.
    prompts->answers = {QMessageBox::Cancel};
    window->rerunUploadSetupWizard();
    EXPECT_TRUE(stopSpy->isEmpty());
    ASSERT_EQ(prompts->boxTexts.size(), 1U);
    EXPECT_EQ(prompts->boxParents[0], options.data()) << "centred over the options dialog, not the hidden window";
    EXPECT_EQ(prompts->boxTexts[0],
              "If you proceed to choose a new location, your current Tunepost settings will be immediately lost.");

    // Continue, sent through the Options signal, closes Options, stops with true, starts one
    // cleanup and sets a busy cursor. The wizard waits for the cleanup to finish.
    prompts->clicks = {"Continue"};
    emit static_cast<uitest::FakeOptionsDialog*>(options.data())->rerunUploadSetupWizard();
    EXPECT_FALSE(options->isVisible()) << "CloseOptions rejected the dialog";
    EXPECT_EQ(StopArguments(), std::vector<bool>{true});
    EXPECT_EQ(parts.Count("cleanup"), 1);
    EXPECT_TRUE(parts.wizardPages.empty());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    uitest::DeliverQueued();
    EXPECT_EQ(globals.seen.back(), "cancelDownload");

    // The GUI loop goes on while the session works.
    bool ran = false;
    // A zero-delay timer runs while the cleanup is still pending, which shows the GUI loop keeps
    // turning.
    QTimer::singleShot(0, [&ran] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);

    // Completing the cleanup with true opens the wizard on the music source page and removes the
    // override cursor.
    parts.wizardAction = kPostSignInUploadSetupDone;
    parts.cleanups.front()(true);
    EXPECT_EQ(parts.wizardPages, std::vector<int>{MainWindow::kMusicSharingPage});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// With sharing 1 nothing is asked, the stop is ordinary (false), and completing the cleanup with
// false still opens the wizard.
TEST_F(MainWindowTest, RerunningTheSetupWithoutUploadSourceNeitherAsksNorResets) {
    config.SetMusicFilesSharing(1);
    MakeRunning();
    window->rerunUploadSetupWizard();
    EXPECT_TRUE(prompts->boxTexts.empty());
    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
    parts.cleanups.front()(false);
    EXPECT_EQ(parts.wizardPages, std::vector<int>{MainWindow::kMusicSharingPage});
}

TEST_F(MainWindowTest, TheMenuHasItsEntriesAndHidesTheStatusWithoutUploads) {
    Make();
    const std::vector<std::pair<QString, QString>> expected = {{"actionOptions", "Options..."},
                                                               {"actionGoToCloud", "Go to music player"},
                                                               {"actionTroubleshoot", "Run troubleshooter"},
                                                               {"actionFAQ", "Help"},
                                                               {"actionQuit", "Quit"}};
    std::vector<std::pair<QString, QString>> named;
    int separators = 0;
    // Separators are counted apart from the other actions. Of the rest, only actions with an
    // object name are compared with the list, in menu order.
    for (QAction* action : window->trayMenu()->actions()) {
        if (action->isSeparator()) {
            ++separators;
        } else if (!action->objectName().isEmpty()) {
            named.emplace_back(action->objectName(), action->text());
        }
    }
    EXPECT_EQ(named, expected);
    EXPECT_EQ(separators, 3);
    // The unnamed status entry comes first. Quit and Options carry Qt's quit and preferences menu
    // roles.
    EXPECT_EQ(window->trayMenu()->actions().front(), window->statusAction());
    EXPECT_EQ(window->findChild<QAction*>("actionQuit")->menuRole(), QAction::QuitRole);
    EXPECT_EQ(window->findChild<QAction*>("actionOptions")->menuRole(), QAction::PreferencesRole);

    window->updateMenu();
    EXPECT_TRUE(window->statusAction()->isVisible());
    // With sharing 1 the status entry and the action after it are hidden.
    config.SetMusicFilesSharing(1);
    window->updateMenu();
    EXPECT_FALSE(window->statusAction()->isVisible());
    EXPECT_FALSE(window->trayMenu()->actions().at(1)->isVisible());
    // Downloads that wait say why in the status line, in place of the upload count, also where
    // nothing is uploaded; once they go on, the line is as before.
    for (const int sharing : {1, 0}) {
        SCOPED_TRACE(sharing);
        config.SetMusicFilesSharing(sharing);
        config.SetDownloadMusic(true);
        config.SetDownloadDiskFullFolder("/music");
        window->updateMenu();
        EXPECT_TRUE(window->statusAction()->isVisible());
        EXPECT_EQ("Downloads are waiting: the disk is full", window->statusAction()->text());
        config.SetDownloadDiskFullFolder("");
        window->updateMenu();
        EXPECT_EQ(sharing == 0, window->statusAction()->isVisible());
        if (sharing == 0) {
            EXPECT_NE("Downloads are waiting: the disk is full", window->statusAction()->text());
        }
        config.SetDownloadMusic(false);
    }

    // Quit from the menu starts the shutdown.
    window->findChild<QAction*>("actionQuit")->trigger();
    EXPECT_TRUE(window->isShuttingDown());
}

TEST_F(MainWindowTest, AMissingTrayIsLoggedAndTheWindowIsANormalOne) {
    // The missing-tray line is logged only when no tray exists, and the window type changes from
    // Qt::Tool to Qt::Window.
    for (const bool available : {true, false}) {
        parts.trayAvailable = available;
        log.Clear();
        Make();
        EXPECT_EQ(log.Count(TRACE_INFO, "No system tray available: start Tunepost again to open its window"),
                  available ? 0U : 1U);
        EXPECT_EQ(window->windowType(), available ? Qt::Tool : Qt::Window);
    }
}

// Without a tray, a start made by a person ends in Options once the core runs; the login
// autostart and an update's restart stay quiet, as every start does with a tray.
struct NoTrayStartCase {
    const char* name;
    bool tray;
    bool atLogin;
    // The start path checked, as listed beside this field.
    const char* start;  // "stored" account, "wizard", "setupRestart", "updateRestart"
    // Whether Options is expected on the upload tab once the 100 ms timer has fired.
    bool optionsOpened;
    size_t balloons;
};

class MainWindowNoTrayStartTest : public MainWindowTest, public ::testing::WithParamInterface<NoTrayStartCase> {};

// Example row: NoTrayLoginAutostart has no tray, a log-in start and a stored account, so no
// Options and no balloons. TrayWizard has a tray, so it shows a balloon and opens no Options.
TEST_P(MainWindowNoTrayStartTest, APersonsStartOpensTheWindow) {
    const NoTrayStartCase& c = GetParam();
    const std::string start = c.start;
    parts.trayAvailable = c.tray;
    parts.startedAtLogin = c.atLogin;
    config.SetAccountAutologon(1);
    if (start == "wizard") {
        config.SetMusicFilesSharing(-1);
        parts.wizardAction = kPostSignInUploadSetupDone;
    } else if (start == "setupRestart") {
        SetPurpose(2);
    } else if (start == "updateRestart") {
        config.SetRestartingForUpdate(true);
    }
    Make();
    if (start != "wizard") {
        window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    }
    window->peerStarted(true);
    // Firing the 100 ms timer lets a balloon show where a case expects one.
    parts.FireTimers(100);
    EXPECT_EQ(parts.optionsTabs, c.optionsOpened ? std::vector<int>{MainWindow::kUploadTab} : std::vector<int>{})
        << c.name;
    EXPECT_EQ(parts.balloons.size(), c.balloons) << c.name;
    // Opened once: the next core start (a reset, a sign-in again) opens nothing.
    window->peerStarted(true);
    EXPECT_LE(parts.optionsTabs.size(), 1U) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowNoTrayStartTest,
    ::testing::Values(NoTrayStartCase{"TrayStoredAccount", true, false, "stored", false, 0},
                      NoTrayStartCase{"TrayWizard", true, false, "wizard", false, 1},
                      NoTrayStartCase{"NoTrayStoredAccount", false, false, "stored", true, 0},
                      NoTrayStartCase{"NoTrayLoginAutostart", false, true, "stored", false, 0},
                      NoTrayStartCase{"NoTrayWizard", false, false, "wizard", true, 0},
                      NoTrayStartCase{"NoTraySetupRestart", false, false, "setupRestart", true, 0},
                      NoTrayStartCase{"NoTrayUpdateRestart", false, false, "updateRestart", false, 0}),
    [](const ::testing::TestParamInfo<NoTrayStartCase>& info) { return std::string(info.param.name); });

// Without a tray, a person's start shows its window on the start timer's turn, however the
// automatic sign-in goes: Options, whose status line says that it connects or waits to retry;
// the sign-in dialog once it fails for good. The same window stays when the sign-in gets through.
TEST_F(MainWindowTest, WithoutATrayAPersonsStartShowsItsWindowWhileTheSignInIsRetried) {
    parts.trayAvailable = false;
    parts.optionsShowThemselves = true;
    config.SetAccountAutologon(1);
    Make();
    // Without a tray, the start timer's turn both starts the automatic sign-in and opens Options
    // on the upload tab, with the sign-in state Connecting.
    EXPECT_EQ(globals.seen, std::vector<std::string>{"loginAutomatic"});
    EXPECT_EQ(parts.optionsTabs, std::vector<int>{MainWindow::kUploadTab});
    ASSERT_NE(window->optionsDialog(), nullptr);
    EXPECT_EQ(SignInState::Current(), SignInState::State::Connecting);
    // Both retried failures move the state to WaitingToRetry and open nothing more.
    for (const Result failure : {AccountSessionSignals::LOGIN_CONNECTION_FAILED, AccountSessionSignals::LOGIN_SERVER_RETRY}) {
        window->onLoginAttemptComplete(failure, true);
        EXPECT_EQ(SignInState::Current(), SignInState::State::WaitingToRetry);
    }
    EXPECT_EQ(parts.optionsTabs.size(), 1U);
    EXPECT_TRUE(parts.loginDialogs.empty());
    // A later start brings the same window forward, or opens it again once it was closed; it
    // does not ask for a password that is being tried.
    window->singletonAppMsgReceived(QStringLiteral("Do I exist?"));
    EXPECT_EQ(parts.optionsTabs.size(), 1U);
    window->optionsDialog()->reject();
    window->singletonAppMsgReceived(QStringLiteral("Do I exist?"));
    EXPECT_EQ(parts.optionsTabs.size(), 2U);
    ASSERT_NE(window->optionsDialog(), nullptr);
    EXPECT_TRUE(window->optionsDialog()->isVisible());
    EXPECT_TRUE(parts.loginDialogs.empty());

    // Success settles the state and starts the core once, and the start reuses the Options already
    // open.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    EXPECT_EQ(SignInState::Current(), SignInState::State::Settled);
    EXPECT_EQ(startSpy->count(), 1);
    window->peerStarted(true);
    EXPECT_EQ(parts.optionsTabs.size(), 2U) << "the window that is there stays the one";

    // Another start whose sign-in fails for good: the sign-in dialog, on screen.
    window.reset();
    parts.optionsTabs.clear();
    Make();
    ASSERT_NE(window->optionsDialog(), nullptr);
    EXPECT_TRUE(window->optionsDialog()->isVisible());
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true);
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_BAD_CREDENTIALS, false);
    EXPECT_EQ(SignInState::Current(), SignInState::State::Settled);
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    EXPECT_FALSE(window->optionsDialog()->isVisible()) << "the sign-in dialog takes its place";

    // Without a stored sign-in the dialog is the window, shown at once.
    window.reset();
    parts.loginDialogs.clear();
    parts.optionsTabs.clear();
    config.SetAccountAutologon(2);
    Make();
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    EXPECT_TRUE(parts.loginDialogs[0]->isVisible());
    EXPECT_TRUE(parts.optionsTabs.empty());
    EXPECT_EQ(SignInState::Current(), SignInState::State::Settled);
}

// The start at log-in stays quiet without a tray, also while the sign-in is retried; with a
// tray, nothing opens either.
TEST_F(MainWindowTest, WithoutATrayTheLogInStartShowsNothingWhileTheSignInIsRetried) {
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        parts.trayAvailable = tray;
        // The no-tray round is started at log-in and the tray round is not; neither opens
        // anything.
        parts.startedAtLogin = !tray;
        config.SetAccountAutologon(1);
        Make();
        window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_CONNECTION_FAILED, true);
        window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
        window->peerStarted(true);
        EXPECT_TRUE(parts.optionsTabs.empty());
        EXPECT_TRUE(parts.loginDialogs.empty());
        window.reset();
    }
}

// Without a tray, Options > Advanced > Sign Out and a new sign-in end with the program's window on
// screen: the sign-in dialog, then Options in its place.
TEST_F(MainWindowTest, WithoutATraySignOutAndANewSignInLeaveAWindowOnScreen) {
    parts.trayAvailable = false;
    parts.optionsShowThemselves = true;
    MakeRunning();
    ASSERT_EQ(parts.optionsTabs.size(), 1U);
    QDialog* options = window->optionsDialog();
    ASSERT_NE(options, nullptr);
    options->show();
    // This calls the Options signOut slot as its button would. Options is then rejected, and the
    // sign-in dialog becomes the visible window.
    QMetaObject::invokeMethod(options, "signOut", Q_ARG(bool, true));  // its Sign Out button
    options->reject();
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    EXPECT_TRUE(parts.loginDialogs[0]->isVisible());

    // The sign-in dialog's answer: the dialog goes, Options comes once the core runs.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    parts.loginDialogs[0]->accept();
    EXPECT_EQ(startSpy->count(), 2);
    EXPECT_EQ(window->loginDialog(), nullptr);
    window->peerStarted(true);
    EXPECT_EQ(parts.optionsTabs, (std::vector<int>{MainWindow::kUploadTab, MainWindow::kUploadTab}));
    ASSERT_NE(window->optionsDialog(), nullptr);
    EXPECT_NE(window->optionsDialog(), options);
    EXPECT_TRUE(window->optionsDialog()->isVisible());
    window->peerStarted(true);
    EXPECT_EQ(parts.optionsTabs.size(), 2U);

    // With a tray the tray icon stays the way in: no Options after signing in again.
    window.reset();
    parts.trayAvailable = true;
    parts.optionsTabs.clear();
    parts.loginDialogs.clear();
    MakeRunning();
    window->signOut(true);
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    window->peerStarted(true);
    EXPECT_TRUE(parts.optionsTabs.empty());
}

TEST_F(MainWindowTest, WithoutATrayTheWindowsOfferTheMenuAndItsQuitEndsTheProgram) {
    parts.trayAvailable = false;
    config.SetAccountAutologon(2);  // the sign-in dialog
    Make();
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    // Without a tray, the sign-in dialog's menu button uses the tray menu itself, so every named
    // entry is reachable from it.
    QPushButton* button = TrayMenuButton::Find(parts.loginDialogs[0]);
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->menu(), window->trayMenu());
    std::vector<QString> names;
    for (QAction* action : button->menu()->actions()) {
        names.push_back(action->objectName());
    }
    for (const char* name : {"actionOptions", "actionGoToCloud", "actionTroubleshoot", "actionFAQ", "actionQuit"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), QString::fromLatin1(name)), names.end()) << name;
    }
    window->findChild<QAction*>("actionTroubleshoot")->trigger();
    EXPECT_EQ(parts.troubleshootingDialogs, 1);

    // Signed in, the program's window is Options, with the same menu.
    window->onLoginAttemptComplete(AccountSessionSignals::LOGIN_OK, false);
    window->peerStarted(true);
    ASSERT_NE(window->optionsDialog(), nullptr);
    QPushButton* optionsButton = TrayMenuButton::Find(window->optionsDialog());
    ASSERT_NE(optionsButton, nullptr);
    // The last action named actionQuit in the Options button's menu is kept. Triggering it hides
    // Options, stops with false, and the core's answer quits once.
    QAction* quit = nullptr;
    for (QAction* action : optionsButton->menu()->actions()) {
        quit = action->objectName() == "actionQuit" ? action : quit;
    }
    ASSERT_NE(quit, nullptr);
    window->optionsDialog()->show();
    quit->trigger();
    EXPECT_TRUE(window->isShuttingDown());
    EXPECT_FALSE(window->optionsDialog()->isVisible());
    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
    window->peerStopped(true);
    EXPECT_EQ(parts.Count("quit"), 1);
}

// Without a tray the troubleshooter opens from the sign-in dialog's Menu: the dialog, which
// otherwise stays on top, gives that up while the troubleshooter is shown, so the results are not
// covered; it takes it back once the troubleshooter is closed.
TEST_F(MainWindowTest, TheTroubleshooterFromTheSignInMenuComesAboveTheDialog) {
    parts.trayAvailable = false;
    parts.makeLoginDialog = [](QWidget* parent) { return new LoginDlgClientLogin(parent); };
    config.SetAccountAutologon(2);
    Make();
    uitest::DeliverQueued();
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    QDialog* dialog = parts.loginDialogs[0];
    ASSERT_TRUE(dialog->isVisible());
    // The stay-on-top state is read from the window handle's flags. It is dropped while the
    // troubleshooter is shown and active, and comes back after the troubleshooter closes and
    // queued events are delivered.
    const auto onTop = [dialog] { return dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    EXPECT_TRUE(onTop());

    QAction* troubleshoot = nullptr;
    for (QAction* action : TrayMenuButton::Find(dialog)->menu()->actions()) {
        troubleshoot = action->objectName() == "actionTroubleshoot" ? action : troubleshoot;
    }
    ASSERT_NE(troubleshoot, nullptr);
    troubleshoot->trigger();
    QCoreApplication::processEvents();  // the activation too
    QDialog* tool = window->troubleshootingDialog();
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(tool->isVisible());
    EXPECT_FALSE(onTop()) << "the troubleshooter is not covered";
    EXPECT_EQ(QApplication::activeWindow(), tool);
    EXPECT_TRUE(dialog->isVisible());

    tool->close();
    uitest::DeliverQueued();
    EXPECT_TRUE(onTop());
}

// With a tray, neither the sign-in dialog nor Options gets a menu button.
TEST_F(MainWindowTest, WithATrayTheWindowsKeepTheirButtons) {
    config.SetAccountAutologon(2);
    Make();
    ASSERT_EQ(parts.loginDialogs.size(), 1U);
    EXPECT_EQ(TrayMenuButton::Find(parts.loginDialogs[0]), nullptr);
    window->changeOptions(MainWindow::kUploadTab);
    EXPECT_EQ(TrayMenuButton::Find(window->optionsDialog()), nullptr);
}

TEST_F(MainWindowTest, TheUpdaterMarkerIsWrittenAtStartAndHourly) {
    Make();
    {
        // The marker file is read as INI; it is written at start and again by RunActiveTracking
        // after being removed.
        QSettings marker(parts.markerFile, QSettings::IniFormat);
        EXPECT_EQ(marker.value("ClientState/{5C0D3B71-9E42-4A6F-B1D8-7F03E2A9C614}/dr").toString(), "1");
    }
    QFile::remove(parts.markerFile);
    window->RunActiveTracking();
    QSettings marker(parts.markerFile, QSettings::IniFormat);
    EXPECT_EQ(marker.value("ClientState/{5C0D3B71-9E42-4A6F-B1D8-7F03E2A9C614}/dr").toString(), "1");
}

TEST_F(MainWindowTest, NetworkNewsResetsTheCoreOnlyAfterCommunicationProblems) {
    Make();
    // Four network events per round. With communication problems three of them reset the core,
    // each with false; without problems none do. Each event is traced once per round, so twice in
    // all.
    for (const bool problems : {false, true}) {
        config.SetCommunicationProblems(problems);
        resetSpy->clear();
        window->systemWakeUp();
        window->networkSwitched();
        window->networkReachable();
        window->networkUnreachable();
        EXPECT_EQ(resetSpy->count(), problems ? 3 : 0);
        for (const QList<QVariant>& call : *resetSpy) {
            EXPECT_FALSE(call.at(0).toBool());
        }
    }
    // The reachable time is expected within five seconds of now.
    EXPECT_GE(config.GetNetworkReachableTime(), std::time(nullptr) - 5);
    for (const char* line : {"MainWindow::systemWakeUp()", "MainWindow::networkReachable()",
                             "MainWindow::networkSwitched()", "MainWindow::networkUnreachable()"}) {
        EXPECT_EQ(log.Count(line), 2U) << line;
    }
}

TEST_F(MainWindowTest, OptionsRestartPeerResetsWhenSignedInElseStops) {
    MakeRunning();
    window->changeOptions(MainWindow::kUploadTab);
    auto* options = static_cast<uitest::FakeOptionsDialog*>(window->optionsDialog());
    // When signed in, the Options restartPeer signal resets the core. After signOut(false), whose
    // own stop is cleared from the spy, the same signal stops it with false.
    emit options->restartPeer(true);
    EXPECT_EQ(resetSpy->count(), 1);
    window->signOut(false);
    stopSpy->clear();
    emit options->restartPeer(false);
    EXPECT_EQ(StopArguments(), std::vector<bool>{false});
}

}  // namespace
