// The main window's sign-in, core control, downloads, critical error, shutdown and self-restart.
#include <QApplication>
#include <QMessageBox>

#include <utility>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "engine/Peer.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/common/FocusReturn.h"
#include "ui/common/Prompts.h"
#include "ui/shell/MainWindow.h"
#include "ui/signin/LoginWidgetClientLogin.h"
#include "ui/status/SignInState.h"
#include "ui/wizard/PostSignInAction.h"

namespace {

// The choice that a notice of a refused upload choice is about (an int property of the box).
constexpr const char* kUploadChoiceProperty = "tunepostUploadChoice";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sign-in
// ---------------------------------------------------------------------------------------------

void MainWindow::createLoginWindow(bool show) {
    if (_exitQuestion != nullptr) {
        // The dialog comes back (or the program ends) once the question is answered.
        raiseExitQuestion();
        return;
    }
    if (_loginDialog != nullptr) {
        if (show && !_loginDialog->isVisible()) {
            AppUtils::ShowAndPositionInCenter(_loginDialog);
        }
        if (_loginDialog->isVisible()) {
            AppUtils::BringForward(_loginDialog);
        }
        return;
    }
    _loginDialog = _parts->createLoginDialog(this);
    if (_loginDialog == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "The sign-in dialog is not available");
        return;
    }
    if (!_trayAvailable) {
        _openWindowWhenSignedIn = true;
    }
    offerTrayMenuIn(_loginDialog);
    connect(_loginDialog, &QDialog::rejected, this, &MainWindow::loginWindowRejected);
    connect(_loginDialog, &QDialog::accepted, this, &MainWindow::loginWindowAccepted);
    if (show && !_loginDialog->isVisible()) {
        AppUtils::ShowAndPositionInCenter(_loginDialog);
    }
}

void MainWindow::loginWindowAccepted() {
    // The dialog is inside its own accept() here, perhaps below the exit question's loop or its
    // menu's.
    retireLoginDialog();
}

void MainWindow::retireLoginDialog() {
    QDialog* dialog = _loginDialog;
    _loginDialog = nullptr;
    retireWindow(dialog);
}

void MainWindow::loginWindowRejected() {
    if (_exitQuestion != nullptr) {
        return;
    }
    // The dialog stays, hidden, while the question is open: a sign-in answer that arrives meanwhile
    // goes to it, and it is the one dialog that comes back on Cancel. Nothing that stays on top is
    // shown over the question.
    AppUtils::ShowAndPositionInCenter(this);
    hide();
    QMessageBox box(this);
    prepareExitQuestion(box);
    _exitQuestion = &box;
    const int answer = Prompts::Current().execMessageBox(box);
    _exitQuestion = nullptr;
    const bool signedInMeanwhile = std::exchange(_signInWaitsForAnswer, false) && _signedIn;
    if (_shuttingDown) {
        return;  // a shutdown came first; it closed the question
    }
    if (answer == QMessageBox::Ok) {
        retireLoginDialog();
        shutdownApp();
    } else if (signedInMeanwhile) {
        retireLoginDialog();
        goOnAfterSignIn();
    } else if (!_signedIn) {
        createLoginWindow(true);
    }
}

void MainWindow::raiseExitQuestion() {
    if (_exitQuestion != nullptr && _exitQuestion->isVisible()) {
        AppUtils::BringForward(_exitQuestion);
    }
}

void MainWindow::prepareExitQuestion(QMessageBox& box) {
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(DisplayNames::ApplicationName());
    box.setText(tr("Do you really want to exit?", "This message appears when the user tries to quit the application"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
}

void MainWindow::onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry) {
    if (result == AccountSessionSignals::LOGIN_OK) {
        _signedIn = true;
        SignInState::Set(SignInState::State::Settled);
        _optionsWhileConnecting = nullptr;
        if (_wizard && _wizard->isShowingPage()) {
            return;  // the wizard's sign-in page takes it from here
        }
        if (_exitQuestion != nullptr) {
            // Nothing starts or opens under "Do you really want to exit?": its answer decides.
            _signInWaitsForAnswer = true;
            return;
        }
        goOnAfterSignIn();
        return;
    }
    if (willRetry) {
        SignInState::Set(SignInState::State::WaitingToRetry);
        return;
    }
    SignInState::Set(SignInState::State::Settled);
    _signedIn = false;
    _signInWaitsForAnswer = false;
    // Without a tray, the Options that the start showed while it connected gives way to the
    // sign-in dialog.
    if (QDialog* options = std::exchange(_optionsWhileConnecting, nullptr);
        options != nullptr && options == _optionsDialog && !_wizard) {
        options->reject();
    }
    if (!_wizard && _loginDialog == nullptr) {
        createLoginWindow(false);
        // The dialog comes after this answer went out: it shows the reason as a sign-in of its own
        // would.
        if (auto* form = _loginDialog != nullptr ? _loginDialog->findChild<LoginWidgetClientLogin*>() : nullptr) {
            form->onLoginAttemptComplete(result, false);
        }
    }
}

void MainWindow::goOnAfterSignIn() {
    if (TheConfig->GetRestartPurpose() == kRestartSignInThenUploadSetup) {
        _openWindowWhenSignedIn = false;  // the wizard is the window
        TheConfig->SetRestartPurpose();
        runWizard(kMusicSharingPage);
        return;
    }
    ZYN_TRACE(TRACE_INFO, "Logged in, starting peer");
    _criticalErrorShown = false;
    emit StartPeer();
    // Without a tray, the sign-in dialog goes and the program's window comes in its place once the
    // core runs (the dialog's own menu may still be open here).
    if (std::exchange(_openWindowWhenSignedIn, false)) {
        openWindowOnceRunningWithoutTray();
    }
}

bool MainWindow::runLoginWindowIfNeeded() {
    if (_signedIn) {
        return true;
    }
    createLoginWindow(true);
    return false;
}

void MainWindow::signOut(bool loginDialog) {
    if (!_signedIn) {
        return;
    }
    _signedIn = false;
    SignInState::Set(SignInState::State::Settled);
    emit StopPeer(false);
    hide();
    _parts->resetCredentials();
    TheConfig->SetAccountSettings(ZynUtf8String(""));
    TheConfig->SetDownloadAllLastDownloadTime(0);
    TheConfig->SetDownloadAllIncrementalServerToken(0);
    TheConfig->SetDownloadPurchasedLastDownloadTime(0);
    TheConfig->SetDownloadPurchasedIncrementalServerToken(0);
    if (loginDialog) {
        createLoginWindow(true);
    }
}

// ---------------------------------------------------------------------------------------------
// Core control and downloads
// ---------------------------------------------------------------------------------------------

void MainWindow::processStopPeer(bool resetUploadDb) {
    if (resetUploadDb && TheConfig->GetMusicFilesSharing() == 1) {
        resetUploadDb = false;
    } else if (resetUploadDb && TheConfig->GetDownloadMusic()) {
        cancelDownload();
    }
    emit StopPeer(resetUploadDb);
}

void MainWindow::peerStarted(bool success) {
    if (_wizardCore == WizardCore::kAsked) {
        // The wizard's own start; one that failed is asked again once the wizard ends.
        _wizardCore = success ? WizardCore::kRunning : WizardCore::kNone;
    }
    _trayIcon->setContextMenu(_trayMenu);
    if (!success) {
        TRACE_ASSERT(success);
    }
    switch (_postSignInAction) {
        case kPostSignInUploadSetupDone:
            scheduleFirstRunMessage(100);
            break;
        case kPostSignInDownloadPurchased:
        case kPostSignInDownloadWholeLibrary: {
            const bool purchasesOnly = _postSignInAction == kPostSignInDownloadPurchased;
            scheduleFirstRunMessage(5000);
            startDownload(purchasesOnly, false);
            changeOptions(kDownloadTab);
            break;
        }
        default:
            break;
    }
    _postSignInAction = kPostSignInNothing;
    if (_openWindowWhenRunning) {
        _openWindowWhenRunning = false;
        if (_optionsDialog == nullptr || !_optionsDialog->isVisible()) {
            changeOptions(kUploadTab);
        }
    }
}

void MainWindow::peerStopped(bool success) {
    if (!success) {
        TRACE_ASSERT(success);
    }
    if (_relaunchOnPeerStopped) {
        _relaunchOnPeerStopped = false;
        relaunchUi();
    } else if (_exitOnPeerStopped) {
        exitApplication();
    }
}

void MainWindow::peerReset(bool success) {
    if (!success) {
        TRACE_ASSERT(success);
    }
}

void MainWindow::startDownload(bool purchasesOnly, bool incremental) {
    const QString location = DownloadLocationWidget::getComputedDownloadLocation(purchasesOnly);
    if (location.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "No download location is chosen; the download does not start");
        changeOptions(kDownloadTab);
        return;
    }
    ConfigManager& config = *TheConfig;
    config.SetDownloadInProgressPurchasesOnly(purchasesOnly);
    config.SetDownloadInProgressIncrementalServerToken(purchasesOnly
                                                           ? config.GetDownloadPurchasedIncrementalServerToken()
                                                           : config.GetDownloadAllIncrementalServerToken());
    config.SetDownloadInProgressLastDownloadTime(purchasesOnly ? config.GetDownloadPurchasedLastDownloadTime()
                                                               : config.GetDownloadAllLastDownloadTime());
    config.SetDownloadPath(ZynUtf8String(location.toUtf8().constData()));
    config.SetMusicTotalFilesToDownload(0);
    config.SetMusicFilesDownloaded(0);
    config.SetExportMusic(true);
    config.SetDownloadMusic(true);
    const int64_t now = _Port_GetCurrentTimeMs() / 1000;
    if (purchasesOnly) {
        config.SetDownloadPurchasedLastDownloadTime(now);
    } else {
        config.SetDownloadAllLastDownloadTime(now);
    }
    config._prefs->Flush();
    EmitSignal2(TheDownloadSignals.startDownload, purchasesOnly, incremental);
}

void MainWindow::cancelDownload() {
    ConfigManager& config = *TheConfig;
    const int64_t token = config.GetDownloadInProgressIncrementalServerToken();
    const int64_t time = config.GetDownloadInProgressLastDownloadTime();
    if (config.GetDownloadInProgressPurchasesOnly()) {
        config.SetDownloadPurchasedIncrementalServerToken(token);
        config.SetDownloadPurchasedLastDownloadTime(time);
    } else {
        config.SetDownloadAllIncrementalServerToken(token);
        config.SetDownloadAllLastDownloadTime(time);
    }
    EmitSignal0(TheDownloadSignals.cancelDownload);
}

void MainWindow::openStatusLink(const QString& url) {
    if (url == QLatin1String("troubleshoot")) {
        troubleshootTool();
    } else if (url == QLatin1String("canceldownload")) {
        cancelDownload();
    }
}

// ---------------------------------------------------------------------------------------------
// Critical error
// ---------------------------------------------------------------------------------------------

void MainWindow::prepareCriticalError(QMessageBox& box, PeerSignals::CriticalError code) {
    QString text;
    if (code == PeerSignals::CRITICAL_ERROR_SERVER_ABORT) {
        text = tr("Service Interruption Occurred. Uploading will be terminated.",
                  "Message shown in a message box when there are critical server problems, and the uploader will be "
                  "terminated.");
    }
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(DisplayNames::ApplicationName());
    box.setText(text);
    box.setStandardButtons(QMessageBox::Close);
}

void MainWindow::onCriticalError(PeerSignals::CriticalError code) {
    if (_criticalErrorShown) {
        return;
    }
    _criticalErrorShown = true;
    signOut(false);
    // An open sign-in dialog goes quietly: closing it would ask whether to quit and open a new one,
    // which closing every window would close again.
    retireLoginDialog();
    QApplication::closeAllWindows();
    QMessageBox box;
    prepareCriticalError(box, code);
    Prompts::Current().execMessageBox(box);
    if (code == PeerSignals::CRITICAL_ERROR_SERVER_ABORT) {
        ZYN_TRACE(TRACE_INFO, "Exiting app");
        _parts->quit();
    } else {
        createLoginWindow(true);
    }
}

// ---------------------------------------------------------------------------------------------
// A person's upload choice that the library refused
// ---------------------------------------------------------------------------------------------

void MainWindow::prepareUploadChoiceFailure(QMessageBox& box, StatusSignals::UploadChoice choice,
                                            StatusSignals::ChoiceFailure cause) {
    QString what;
    switch (choice) {
        case StatusSignals::CHOICE_NEW_SONGS:
            what = tr("Your new songs could not be added to the uploads.",
                      "Message box: the Upload button's choice of new songs could not be stored.");
            break;
        case StatusSignals::CHOICE_UNSELECTED_SONGS:
            what = tr("The songs you chose could not be added to the uploads.",
                      "Message box: the Upload button's choice of songs could not be stored.");
            break;
        case StatusSignals::CHOICE_PLAYLISTS:
            what = tr("The playlists you chose could not be added to the uploads.",
                      "Message box: the Upload button's choice of playlists could not be stored.");
            break;
        case StatusSignals::CHOICE_PODCASTS:
            what = tr("Your podcasts could not be added to the uploads.",
                      "Message box: turning on \"Include podcasts in uploads\" could not be stored.");
            break;
    }
    QString why;
    switch (cause) {
        case StatusSignals::CHOICE_LIBRARY_BUSY:
            why =
                tr("Another program kept your music library busy the whole time (a backup or a database tool, for "
                   "example). Wait until it has finished.",
                   "Message box: why an upload choice could not be stored, and what to do.");
            break;
        case StatusSignals::CHOICE_DISK_FULL:
            why = tr("The disk that holds your music library is full. Free some space on it.",
                     "Message box: why an upload choice could not be stored, and what to do.");
            break;
        case StatusSignals::CHOICE_LIBRARY_READ_ONLY:
            why = tr("Your music library cannot be written to. Check that its file and folder may be changed.",
                     "Message box: why an upload choice could not be stored, and what to do.");
            break;
        case StatusSignals::CHOICE_OTHER_FAILURE:
            why = tr("Your music library could not be written to. The log file says more.",
                     "Message box: why an upload choice could not be stored, and what to do.");
            break;
    }
    const QString again =
        choice == StatusSignals::CHOICE_PODCASTS
            ? tr("Then choose the songs not yet uploaded in Options and press Upload: the podcasts are among them.",
                 "Message box: how to upload the podcasts after an upload choice could not be stored.")
            : tr("Then make your choice in Options again and press Upload.",
                 "Message box: how to try again after an upload choice could not be stored.");
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(DisplayNames::ApplicationName());
    box.setText(what + QStringLiteral(" ") + why + QStringLiteral(" ") + again);
    box.setStandardButtons(QMessageBox::Ok);
}

void MainWindow::onUploadChoiceFailed(StatusSignals::UploadChoice choice, StatusSignals::ChoiceFailure cause) {
    // Not a nested loop: the notice may come while another box or dialog waits for an answer. A
    // window of its own that goes when answered, or with the main window.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setProperty(kUploadChoiceProperty, static_cast<int>(choice));
    prepareUploadChoiceFailure(*box, choice, cause);
    // Answered, it gives the keyboard back to the window that had it (Options, say).
    FocusReturn::WhenClosed(box);
    AppUtils::ShowAndPositionInCenter(box);
    AppUtils::BringForward(box);
}

void MainWindow::onUploadChoiceStored(StatusSignals::UploadChoice choice) {
    for (QMessageBox* box : findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) {
        const QVariant refused = box->property(kUploadChoiceProperty);
        if (!refused.isValid()) {
            continue;
        }
        // The same choice made again covers the one refused; the songs not yet uploaded hold the
        // new songs and the podcasts too (the podcasts' notice asks for just that choice).
        const int earlier = refused.toInt();
        const bool covered =
            earlier == choice ||
            (choice == StatusSignals::CHOICE_UNSELECTED_SONGS &&
             (earlier == StatusSignals::CHOICE_NEW_SONGS || earlier == StatusSignals::CHOICE_PODCASTS));
        if (covered) {
            box->close();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Shutdown and restart
// ---------------------------------------------------------------------------------------------

void MainWindow::shutdownApp() {
    _shuttingDown = true;
    if (_wizard && _wizard->isShowingPage()) {
        // The wizard's end comes back here through runWizard.
        _wizard->endForShutdown();
        return;
    }
    if (_exitOnPeerStopped) {
        return;  // already waiting for the core
    }
    if (_exitQuestion != nullptr) {
        _exitQuestion->reject();  // the program goes anyway
    }
    hide();
    _trayIcon->hide();
    // Without a tray, Quit comes from one of these windows: they go with the program.
    for (QDialog* dialog : {_optionsDialog.data(), _loginDialog.data()}) {
        if (dialog != nullptr) {
            dialog->hide();
        }
    }
    _parts->resetCredentials();
    _exitOnPeerStopped = true;
    _parts->singleShot(kShutdownWaitMs, this, [this] { exitApplication(); });
    // The stop reaches the engine on the peer thread, after a start that may still wait for the
    // library database's lock: that wait ends now.
    PeerStopWaiting();
    emit StopPeer(false);
}

void MainWindow::shutdownAppForUpdate() {
    ZYN_TRACE(TRACE_INFO, "Shutting down for update");
    TheConfig->SetRestartingForUpdate(true);
    shutdownApp();
}

void MainWindow::exitApplication() {
    if (_exited) {
        return;
    }
    _exited = true;
    ZYN_TRACE(TRACE_INFO, "Exiting app");
    _parts->quit();
}

void MainWindow::restartUi(bool resetDb) {
    hide();
    _trayIcon->hide();
    _relaunchOnPeerStopped = true;
    processStopPeer(resetDb);
}

void MainWindow::relaunchUi() {
    const QString program = QApplication::applicationFilePath();
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    // The new copy is started by the person's action, not by the log-in.
    arguments.removeAll(QLatin1String(AppUtils::kLoginAutostartArgument));
    // The new copy must find the instance free, or it would hand its start to this one and end.
    _parts->releaseSingleInstance();
    if (_parts->startProgram(program, arguments)) {
        ZYN_TRACE(TRACE_INFO, "Restarting app from %s", program.toUtf8().constData());
    } else {
        ZYN_TRACE(TRACE_ERROR, "Error restarting app from %s", program.toUtf8().constData());
    }
    shutdownApp();
}
