// The main window's construction, tray and menu, start modes, other windows and the application
// object's reactions. Sign-in, core control and shutdown are in MainWindowSession.cpp.
#include "ui/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <ctime>
#include <utility>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/qt/QTMainEventLoop.h"
#include "config/ConfigManager.h"
#include "platform/PreferenceReadBatch.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DeleteInMainLoop.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/Prompts.h"
#include "ui/common/TrayMenuButton.h"
#include "ui/shell/AppObject.h"
#include "ui/shell/PeerInterface.h"
#include "ui/status/DownloadStatus.h"
#include "ui/status/SignInState.h"
#include "ui/status/UploadStatus.h"
#include "ui/wizard/PostSignInAction.h"

namespace {

// The QSettings group that writeUpdaterMarker writes into. The slash makes it a subgroup of
// ClientState.
const char kUpdaterMarkerGroup[] = "ClientState/{5C0D3B71-9E42-4A6F-B1D8-7F03E2A9C614}";

// Brings a window that waits for an answer forward over the windows it belongs to, which come back
// first when minimised (Options under its download location dialog). The hidden main window, which
// owns the exit question, stays hidden.
void BringModalForward(QWidget* modal) {
    // Walks up from the modal's parent through each owning top-level window. Inserting at the
    // front puts the outermost owner first, so raising them in order leaves the nearest owner
    // directly under the modal. Hidden owners are skipped. Example: Options opened from its
    // download location dialog gives owners = [Options], and the hidden main window is left out.
    std::vector<QWidget*> owners;
    for (QWidget* owner = modal->parentWidget(); owner != nullptr; owner = owner->parentWidget()) {
        owner = owner->window();
        if (owner->isVisible()) {
            owners.insert(owners.begin(), owner);
        }
    }
    for (QWidget* owner : owners) {
        if (owner->isMinimized()) {
            // Clears only the minimised bit, so a maximised owner comes back maximised.
            owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
        }
        owner->raise();
    }
    AppUtils::BringForward(modal);
}

}  // namespace

// The window flag is chosen from the parts argument before it is moved, because the base class is
// initialised before any member. With a tray the window is a Qt::Tool window, otherwise a plain
// window.
MainWindow::MainWindow(AppObject* app, std::unique_ptr<MainWindowParts> parts)
    : QMainWindow(nullptr, parts->systemTrayAvailable() ? Qt::Tool : Qt::Window),
      _parts(std::move(parts)),
      _trayAvailable(_parts->systemTrayAvailable()) {
    _connectors = std::make_unique<ConnectorGroup<MainWindow>>(this, QTMainEventLoop::Instance());
    DisplayNames::Translate();
    setWindowTitle(DisplayNames::ApplicationName());

    if (!_trayAvailable) {
        // The desktop's way, not a fault: the window carries the tray menu's entries.
        ZYN_TRACE(TRACE_INFO, "No system tray available: start Tunepost again to open its window");
    }

    // The session starts before anything else here, and the destructor stops it as its last step.
    _parts->startSession();

    if (app != nullptr) {
        app->setMainWindow(this);
        // On failure the critical box waits for an answer and a quit is requested, but
        // construction does not stop: everything below still runs.
        if (!app->InitFromMainWindow()) {
            QMessageBox box(
                QMessageBox::Critical, DisplayNames::ApplicationName(),
                tr("Application initialization failed.", "There is something fundamentally wrong with the application"),
                QMessageBox::Close);
            Prompts::Current().execMessageBox(box);
            ZYN_TRACE(TRACE_INFO, "Exiting app");
            _parts->quit();
        }
        connectApplication(app);
    }

    QIcon icon;
    icon.addFile(QStringLiteral(":/logo/Icon16x16x32bits.png"));
    icon.addFile(QStringLiteral(":/logo/Icon32x32x32bits.png"));
    icon.addFile(QStringLiteral(":/logo/Icon48x48x32bits.png"));
    setWindowIcon(icon);
    setCentralWidget(new QWidget(this));

    createTrayMenu();
    _trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/logo/Icon32x32x32bits.png")), this);
    _trayIcon->setToolTip(DisplayNames::ApplicationName());
    // The main window itself stays hidden; only its dialogs and the tray icon are seen.
    hide();

    ZynUtf8String username;
    TheConfig->GetUsername(username);
    // The wizard is needed when the stored user name has fewer than two characters, for example an
    // empty name, or when the music sharing value is -1.
    const bool needsWizard = username.length() < 2 || TheConfig->GetMusicFilesSharing() == -1;

    // The status line is refreshed once as the menu opens. The timer started by the same signal
    // repeats the refresh every second while the menu stays open, and aboutToHide stops it.
    connect(_trayMenu, &QMenu::aboutToShow, this, &MainWindow::updateMenu);
    connect(_trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::runLoginWindowIfNeeded);
    _menuTimer = new QTimer(this);
    _menuTimer->setInterval(kMenuRefreshIntervalMs);
    connect(_menuTimer, &QTimer::timeout, this, &MainWindow::updateMenu);
    // qOverload<> selects QTimer's argument-free start overload.
    connect(_trayMenu, &QMenu::aboutToShow, _menuTimer, qOverload<>(&QTimer::start));
    connect(_trayMenu, &QMenu::aboutToHide, _menuTimer, &QTimer::stop);
    connect(_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
    connectPeerBridge();

    _connectors->Connect<Connector1>(ThePeerSignals.criticalError, &MainWindow::onCriticalError);
    _connectors->Connect<Connector2>(TheStatusSignals.uploadChoiceFailed, &MainWindow::onUploadChoiceFailed);
    _connectors->Connect<Connector1>(TheStatusSignals.uploadChoiceStored, &MainWindow::onUploadChoiceStored);
    _connectors->Connect<Connector2>(TheAccountSessionSignals.loginAttemptComplete,
                                     &MainWindow::onLoginAttemptComplete);

    // Every hour the timer rewrites the updater marker, which is also written once right away.
    _trackingTimer = new QTimer(this);
    _trackingTimer->setInterval(kActiveTrackingIntervalMs);
    connect(_trackingTimer, &QTimer::timeout, this, &MainWindow::RunActiveTracking);
    _trackingTimer->start();
    writeUpdaterMarker();

    // Deferred through parts with zero delay, so the start mode is chosen after the constructor
    // has returned. Example: an update restart that was not started at login gives personsStart
    // false, so no window opens without a tray, even though the person did not start at login.
    _parts->singleShot(0, this, [this, needsWizard] {
        if (needsWizard) {
            StartWithWizard();
        } else if (TheConfig->GetRestartingForUpdate() || TheConfig->GetRestartPurpose() != 0) {
            ZYN_TRACE(TRACE_INFO, "Restarting after update or setup");
            // An update's restart is as quiet as the login autostart; a restart that ends a
            // setup belongs to the person who made it.
            const bool personsStart = !TheConfig->GetRestartingForUpdate() && !_parts->startedAtLogin();
            StartFromRestart();
            if (personsStart) {
                showWindowWhileConnectingWithoutTray();
            }
        } else {
            StartWithLogin();
            if (!_parts->startedAtLogin()) {
                showWindowWhileConnectingWithoutTray();
            }
        }
    });
}

MainWindow::~MainWindow() {
    SignInState::Set(SignInState::State::Settled);
    // Retired windows whose deferred deletion has not yet run are deleted here. Those already
    // deleted read as null through QPointer, and deleting null does nothing.
    for (const QPointer<QWidget>& retired : _retiredWindows) {
        delete retired.data();
    }
    delete _loginDialog;
    if (_troubleshootingDialog != nullptr) {
        // The troubleshooting dialog is handed back to parts rather than deleted here.
        _parts->dismissTroubleshootingDialog(_troubleshootingDialog);
    }
    delete _optionsDialog;
    // Teardown order: the connectors first, then the wizard, and finally the session.
    _connectors.reset();
    _wizard.reset();
    _parts->stopSession();
}

void MainWindow::connectApplication(AppObject* app) {
    connect(app, &AppObject::systemWakeUp, this, &MainWindow::systemWakeUp);
    connect(app, &AppObject::networkReachable, this, &MainWindow::networkReachable);
    connect(app, &AppObject::networkUnreachable, this, &MainWindow::networkUnreachable);
    connect(app, &AppObject::networkSwitched, this, &MainWindow::networkSwitched);
    connect(app, &AppObject::shutdownApp, this, &MainWindow::shutdownApp);
    connect(app, &AppObject::shutdownAppForUpdate, this, &MainWindow::shutdownAppForUpdate);
    // Messages from a second instance of the program arrive here.
    connect(app, &AppObject::messageReceived, this, &MainWindow::singletonAppMsgReceived);
}

void MainWindow::connectPeerBridge() {
    PeerInterface* bridge = _parts->peerBridge();
    if (bridge == nullptr) {
        return;
    }
    // All six connections are queued, so a request and the bridge's answer both pass through the
    // event loop. A peerStarted never runs inside the emit StartPeer that caused it. Without a
    // bridge these signals stay unconnected.
    connect(this, &MainWindow::StartPeer, bridge, &PeerInterface::StartPeer, Qt::QueuedConnection);
    connect(this, &MainWindow::StopPeer, bridge, &PeerInterface::StopPeer, Qt::QueuedConnection);
    connect(this, &MainWindow::ResetPeer, bridge, &PeerInterface::ResetPeer, Qt::QueuedConnection);
    connect(bridge, &PeerInterface::peerStarted, this, &MainWindow::peerStarted, Qt::QueuedConnection);
    connect(bridge, &PeerInterface::peerStopped, this, &MainWindow::peerStopped, Qt::QueuedConnection);
    connect(bridge, &PeerInterface::peerReset, this, &MainWindow::peerReset, Qt::QueuedConnection);
}

void MainWindow::createTrayMenu() {
    _trayMenu = new QMenu(this);
    // The status entry starts with empty text; updateMenu fills it in or hides it.
    _statusAction = _trayMenu->addAction(QString());
    // ApplicationSpecificRole keeps Qt on macOS from moving the entry into the application menu.
    // The Options and Quit entries below use the Preferences and Quit roles precisely so that it
    // does move them there.
    _statusAction->setMenuRole(QAction::ApplicationSpecificRole);
    connect(_statusAction, &QAction::triggered, this, &MainWindow::showStatus);
    _statusSeparator = _trayMenu->addSeparator();

    struct Entry {
        QString text;
        const char* objectName;
        QAction::MenuRole role;
        void (MainWindow::*slot)();
        bool separatorAfter;
    };
    // Entries in menu order. The separatorAfter flags split them into the groups options and music
    // player, troubleshooter and help, and quit. qOverload<> selects the argument-free
    // changeOptions.
    const Entry entries[] = {
        {tr("Options...", "This is the menu action which enables users to change options a.k.a. preferences on Mac"),
         "actionOptions", QAction::PreferencesRole, qOverload<>(&MainWindow::changeOptions), false},
        {tr("Go to music player", "This is the menu action which launches the user's browser to the Brisko website."),
         "actionGoToCloud", QAction::ApplicationSpecificRole, &MainWindow::showBrisko, true},
        {tr("Run troubleshooter", "This is a menu action which launch the troubleshooting tool"), "actionTroubleshoot",
         QAction::ApplicationSpecificRole, &MainWindow::troubleshootTool, false},
        {tr("Help", "This is a menu action which links to the on line help"), "actionFAQ",
         QAction::ApplicationSpecificRole, &MainWindow::ShowFaq, true},
        {tr("Quit", "This is a menu action to shutdown the app"), "actionQuit", QAction::QuitRole,
         &MainWindow::shutdownApp, false},
    };
    for (const Entry& entry : entries) {
        QAction* action = _trayMenu->addAction(entry.text);
        action->setObjectName(QString::fromLatin1(entry.objectName));
        action->setMenuRole(entry.role);
        connect(action, &QAction::triggered, this, entry.slot);
        if (entry.separatorAfter) {
            _trayMenu->addSeparator();
        }
    }
}

void MainWindow::updateMenu() {
    // One look at the preference file for the reads below (the upload source refreshes as it is
    // made).
    PreferenceReadBatch reads;
    // Downloads that wait say why, in place of the upload count, also where nothing is uploaded.
    const QString downloadsWait = DownloadStatus::waitingLine();
    // Sharing value 1 with nothing waiting hides both the status line and its separator. Example:
    // with sharing 1 and a download waiting, the waiting line is shown instead; with any other
    // sharing value and nothing waiting, the short upload status is shown.
    if (TheConfig->GetMusicFilesSharing() == 1 && downloadsWait.isEmpty()) {
        _statusAction->setVisible(false);
        _statusSeparator->setVisible(false);
        return;
    }
    _statusAction->setVisible(true);
    _statusSeparator->setVisible(true);
    if (!downloadsWait.isEmpty()) {
        _statusAction->setText(downloadsWait);
        return;
    }
    UploadStatus status;
    _statusAction->setText(status.getShortStatusText());
}

void MainWindow::writeUpdaterMarker() {
    const QString file = _parts->updaterMarkerFile();
    // Creates the folder first, because QSettings cannot create the file inside a missing
    // directory.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QString::fromLatin1(kUpdaterMarkerGroup));
    settings.setValue(QStringLiteral("dr"), QStringLiteral("1"));
    settings.endGroup();
    // sync writes now, so status() reflects this write. A failure is only traced and the program
    // goes on.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        ZYN_TRACE(TRACE_WARNING, "Could not write the updater marker %s", file.toUtf8().constData());
    }
}

void MainWindow::RunActiveTracking() { writeUpdaterMarker(); }

// ---------------------------------------------------------------------------------------------
// Start modes
// ---------------------------------------------------------------------------------------------

void MainWindow::StartWithLogin(bool forceAutoLogin) {
    // The tray icon is shown before the sign-in begins, in both branches.
    _trayIcon->show();
    // A forced start (restart) or stored autologon value 1 signs in automatically, setting the
    // state to Connecting before the signal goes out. Otherwise the sign-in dialog is created with
    // show false.
    if (forceAutoLogin || TheConfig->GetAccountAutologon() == 1) {
        SignInState::Set(SignInState::State::Connecting);
        EmitSignal0(TheAccountSessionSignals.loginAutomatic);
    } else {
        createLoginWindow(false);
    }
}

void MainWindow::StartWithWizard(int pageId) {
    // Login autostart and crash reporting are switched on before the wizard runs.
    AppUtils::SetUiAutoStart(true);
    TheConfig->SetEnableCrashReporting(true);
    runWizard(pageId);
}

void MainWindow::runWizard(int pageId) {
    _wizard = _parts->createWizard(this, pageId);
    // Without a wizard nothing else can start, so the program shuts down.
    if (!_wizard) {
        ZYN_TRACE(TRACE_ERROR, "The setup wizard is not available");
        shutdownApp();
        return;
    }
    _wizardCore = WizardCore::kNone;
    // Tracks the core the wizard itself started, so that after the wizard the core is neither
    // started twice nor forgotten.
    connect(_wizard.get(), &SetupWizardRun::startPeer, this, [this] {
        _wizardCore = WizardCore::kAsked;
        emit StartPeer();
    });
    connect(_wizard.get(), &SetupWizardRun::stopPeer, this, [this](bool resetUploadDb) {
        _wizardCore = WizardCore::kNone;
        processStopPeer(resetUploadDb);
    });
    // Blocks in a modal loop until the wizard closes. Shutdown signals can arrive meanwhile and
    // set _shuttingDown.
    _wizard->exec();
    // The wizard's preference changes are flushed before its result is acted on.
    TheConfig->_prefs->Flush();
    // Reads the wizard's core state and resets it in one step, so a later wizard run starts from
    // kNone.
    const WizardCore core = std::exchange(_wizardCore, WizardCore::kNone);
    _postSignInAction = _wizard->postSignInAction();
    if (_postSignInAction == kPostSignInNothing) {
        // Cancelled: the account of this run is forgotten.
        TheConfig->SetUsername(ZynUtf8String(""));
        TheConfig->SetAccountSettings(ZynUtf8String(""));
        _wizard.reset();
        shutdownApp();
        return;
    }
    // A setup that was completed stays, even when a shutdown (log-off, update) ended the run.
    _wizard.reset();
    if (_shuttingDown) {
        shutdownApp();
        return;
    }
    openWindowOnceRunningWithoutTray();
    _trayIcon->show();
    // Example: the upload page asked for the start and its answer is still queued, so core is
    // kAsked and nothing is emitted here. With kNone the core is started now.
    switch (core) {
        case WizardCore::kRunning:
            // The core that the wizard started runs on: what follows its start happens now.
            peerStarted(true);
            break;
        case WizardCore::kAsked:
            // Its start is still on its way; its answer does what follows the start.
            break;
        case WizardCore::kNone:
            emit StartPeer();
            break;
    }
}

void MainWindow::StartFromRestart() {
    // The update flag is cleared before signing in, so the next start is not taken for an update
    // restart again. An update restart ignores any restart purpose.
    if (TheConfig->GetRestartingForUpdate()) {
        TheConfig->SetRestartingForUpdate(false);
        StartWithLogin(true);
        return;
    }
    const int purpose = TheConfig->GetRestartPurpose();
    switch (purpose) {
        case kRestartNone:
            return;
        case kRestartSignInThenUploadSetup:
            // Stays set until the sign-in succeeded (onLoginAttemptComplete).
            break;
        // Each of these purposes becomes the action after sign-in, and SetRestartPurpose() is
        // called at once. Only the sign-in-then-upload-setup purpose is left in place.
        case kRestartUploadSetupDone:
            _postSignInAction = kPostSignInUploadSetupDone;
            TheConfig->SetRestartPurpose();
            break;
        case kRestartDownloadWholeLibrary:
            _postSignInAction = kPostSignInDownloadWholeLibrary;
            TheConfig->SetRestartPurpose();
            break;
        case kRestartDownloadPurchased:
            _postSignInAction = kPostSignInDownloadPurchased;
            TheConfig->SetRestartPurpose();
            break;
        // An unknown value is traced and reset, and the start still proceeds with an automatic
        // sign-in.
        default:
            ZYN_TRACE(TRACE_ERROR, "Unexpected restart purpose: %i", purpose);
            TheConfig->SetRestartPurpose();
            break;
    }
    StartWithLogin(true);
}

// ---------------------------------------------------------------------------------------------
// Other windows and links
// ---------------------------------------------------------------------------------------------

void MainWindow::changeOptions(int tabIndex) {
    // A visible Options dialog is only centred and brought forward, so tabIndex has no effect
    // then. A hidden one is retired and a fresh dialog is built for the tab.
    if (_optionsDialog != nullptr && _optionsDialog->isVisible()) {
        AppUtils::ShowAndPositionInCenter(_optionsDialog);
        return;
    }
    QDialog* previous = _optionsDialog;
    // The field is cleared before the old dialog is retired, so it never points at a retired
    // window.
    _optionsDialog = nullptr;
    retireWindow(previous);
    _optionsDialog = _parts->createOptionsDialog(tabIndex);
    if (_optionsDialog == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "The options dialog is not available");
        return;
    }
    QDialog* dialog = _optionsDialog;
    offerTrayMenuIn(dialog);
    // The dialog is held as a plain QDialog, so its own signals are connected by name. These names
    // are checked only at run time: a mismatch leaves that connection out with a Qt warning.
    connect(dialog, SIGNAL(restartUi(bool)), this, SLOT(restartUi(bool)));
    connect(dialog, SIGNAL(restartPeer(bool)), this, SLOT(optionsRestartPeer(bool)));
    connect(dialog, SIGNAL(signOut(bool)), this, SLOT(signOut(bool)));
    connect(dialog, SIGNAL(showBrisko()), this, SLOT(showBrisko()));
    connect(dialog, SIGNAL(startDownload(bool, bool)), this, SLOT(startDownload(bool, bool)));
    connect(dialog, SIGNAL(openStatusLink(QString)), this, SLOT(openStatusLink(QString)));
    connect(dialog, SIGNAL(rerunUploadSetupWizard()), this, SLOT(rerunUploadSetupWizard()));
    // retireWindow cuts this connection again when the dialog is replaced.
    connect(this, &MainWindow::CloseOptions, dialog, &QDialog::reject);
}

void MainWindow::retireWindow(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // Both directions are disconnected, so a retired window neither calls into this window nor
    // receives its signals.
    window->disconnect(this);
    disconnect(this, nullptr, window, nullptr);
    window->hide();
    // Entries whose window the main loop already deleted are dropped first. Example: the third
    // Options dialog finds the first one gone and keeps the list at two.
    std::erase_if(_retiredWindows, [](const QPointer<QWidget>& retired) { return retired.isNull(); });
    _retiredWindows.emplace_back(window);
    DeleteInMainLoop(window);
}

void MainWindow::optionsRestartPeer(bool resetDb) {
    if (_signedIn) {
        emit ResetPeer(resetDb);
    } else {
        processStopPeer(resetDb);
    }
}

void MainWindow::showStatus() { changeOptions(kStatusTab); }

void MainWindow::showBrisko() { AppUtils::OpenMusicPlayer(0); }

void MainWindow::ShowFaq() { AppUtils::OpenInBrowser(AppUtils::GetHelpUrl(AppUtils::kHelpGeneral)); }

void MainWindow::troubleshootTool() {
    // Only one troubleshooting dialog exists at a time: the open one is dismissed before a new one
    // is made.
    if (_troubleshootingDialog != nullptr) {
        _parts->dismissTroubleshootingDialog(_troubleshootingDialog);
        _troubleshootingDialog = nullptr;
    }
    _troubleshootingDialog = _parts->createTroubleshootingDialog(this);
    if (_troubleshootingDialog == nullptr) {
        // The pointer stays null, so the next call simply tries again.
        ZYN_TRACE(TRACE_ERROR, "The troubleshooting dialog is not available");
    }
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    // Clicking the tray brings every visible window of the program forward before anything else
    // happens.
    raiseAllOwnedWindows();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("SystemTrayWindow")) {
            widget->close();
        }
    }
    if (_exitQuestion != nullptr) {
        // Nothing opens while "Do you really want to exit?" waits for its answer.
        raiseExitQuestion();
        return;
    }
    // When not signed in, the sign-in dialog is shown, and the context-menu branch below still
    // runs.
    if (!_signedIn) {
        createLoginWindow(true);
    }
    // A double click while signed in opens the status tab. A context click restores full opacity
    // to the menu if it was faded.
    if (reason == QSystemTrayIcon::DoubleClick && _signedIn) {
        changeOptions(kStatusTab);
    } else if (reason == QSystemTrayIcon::Context && _trayMenu->windowOpacity() != 1.0) {
        _trayMenu->setWindowOpacity(1.0);
    }
}

void MainWindow::raiseAllOwnedWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            widget->raise();
            widget->activateWindow();
        }
    }
    // A window that waits for an answer stays above the others.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void MainWindow::singletonAppMsgReceived(const QString& message) {
    ZYN_TRACE(TRACE_INFO, "Msg received from other instance <%s>", message.toUtf8().constData());
    // The probe sent by the login-time start is ignored; any other message reopens the program.
    if (message == QLatin1String(AppUtils::kLoginStartProbeMessage)) {
        return;  // the start at log-in stays quiet
    }
    reopenApp();
}

void MainWindow::reopenApp() {
    // A window that waits for an answer comes forward, not the window under it: that one would
    // cover it and take neither clicks nor keys.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        BringModalForward(modal);
        return;
    }
    if (_wizard) {
        AppUtils::BringForward(_wizard->shownPage());
        return;
    }
    if (_exitQuestion != nullptr) {
        raiseExitQuestion();
        return;
    }
    // Example: without a tray, with no sign-in dialog and the state Connecting, this is true, so
    // the start's window is shown instead of a new sign-in dialog. With a tray it is always false.
    const bool connectingWithoutTray = !_trayAvailable && _loginDialog == nullptr &&
                                       SignInState::Current() != SignInState::State::Settled;
    if (_signedIn || connectingWithoutTray) {
        if (_optionsDialog != nullptr && _optionsDialog->isVisible()) {
            AppUtils::BringForward(_optionsDialog);
        } else if (_signedIn) {
            changeOptions(kUploadTab);
        } else {
            // Without a tray the window of a start whose sign-in connects or waits to retry.
            showWindowWhileConnectingWithoutTray();
        }
    } else {
        createLoginWindow(true);
    }
}

void MainWindow::rerunUploadSetupWizard() {
    // A second request while the clean-up runs is ignored.
    if (_cleanupRunning) {
        return;
    }
    // Sharing value 1 means there is no upload source, so nothing would be lost and no question is
    // asked.
    const bool hadUploadSource = TheConfig->GetMusicFilesSharing() != 1;
    if (hadUploadSource) {
        // Centred over the options dialog that asked for it (the window itself is never shown).
        QWidget* owner = _optionsDialog != nullptr && _optionsDialog->isVisible() ? _optionsDialog.data() : nullptr;
        QMessageBox box(owner);
        QPushButton* proceed = prepareNewSourceQuestion(box);
        Prompts::Current().execMessageBox(box);
        // Only a click on Continue proceeds; Cancel, Escape and closing the box all return here.
        if (box.clickedButton() != proceed) {
            return;
        }
    }
    emit CloseOptions();
    _trayIcon->hide();
    // The upload database is reset only when there was a source. Downloads are cancelled first
    // only in that case and only when downloading is on.
    bool resetDb = hadUploadSource;
    if (resetDb && TheConfig->GetDownloadMusic()) {
        cancelDownload();
    }
    emit StopPeer(resetDb);

    // The service's requests run on the session's thread; the GUI stays live meanwhile.
    _cleanupRunning = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The answer can arrive after this window is gone, and the QPointer turns null then.
    QPointer<MainWindow> self(this);
    _parts->requestNewMusicSourceCleanup([self](bool confirmed) {
        if (self == nullptr) {
            return;
        }
        QApplication::restoreOverrideCursor();
        self->_cleanupRunning = false;
        if (!confirmed) {
            ZYN_TRACE(TRACE_WARNING, "The service did not confirm the removal of the upload requests");
        }
        // Once shutdown has begun, no wizard is opened.
        if (self->_shuttingDown) {
            return;
        }
        self->runWizard(kMusicSharingPage);
    });
}

QPushButton* MainWindow::prepareNewSourceQuestion(QMessageBox& box) {
    const QString name = DisplayNames::ApplicationName();
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(name);
    box.setText(
        tr("If you proceed to choose a new location, your current %1 settings will be immediately lost.").arg(name));
    box.setStandardButtons(QMessageBox::Cancel);
    QPushButton* proceed = box.addButton(tr("Continue"), QMessageBox::AcceptRole);
    // Cancel is both the default and the escape button, so Enter and Escape both decline.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return proceed;
}

void MainWindow::offerTrayMenuIn(QDialog* dialog) {
    if (!_trayAvailable) {
        TrayMenuButton::Attach(dialog, _trayMenu);
    }
}

void MainWindow::openWindowOnceRunningWithoutTray() {
    if (!_trayAvailable) {
        _openWindowWhenRunning = true;
    }
}

void MainWindow::showWindowWithoutTray() {
    // Nothing opens while the wizard or the exit question is up, or during shutdown. An existing
    // sign-in dialog is brought forward in preference to Options.
    if (_trayAvailable || _shuttingDown || _wizard || _exitQuestion != nullptr) {
        return;
    }
    if (_loginDialog != nullptr) {
        createLoginWindow(true);
        return;
    }
    showOptionsWithoutTray();
}

void MainWindow::showOptionsWithoutTray() {
    if (_trayAvailable || _shuttingDown || (_optionsDialog != nullptr && _optionsDialog->isVisible())) {
        return;
    }
    // A download that the restart asked for opens the download tab once the core runs: it is
    // the tab to show from the start.
    const bool download = _postSignInAction == kPostSignInDownloadPurchased ||
                          _postSignInAction == kPostSignInDownloadWholeLibrary;
    changeOptions(download ? kDownloadTab : kUploadTab);
}

void MainWindow::showWindowWhileConnectingWithoutTray() {
    if (_trayAvailable) {
        return;
    }
    showWindowWithoutTray();
    // Options is remembered only while the sign-in is still connecting without a dialog, which is
    // the case the header describes.
    if (!_signedIn && _loginDialog == nullptr) {
        _optionsWhileConnecting = _optionsDialog;
    }
}

void MainWindow::showFirstRunMessage() {
    // Without a tray there is no icon for the balloon to point at.
    if (!_trayAvailable) {
        return;  // it points at the tray icon
    }
    const QString name = DisplayNames::ApplicationName();
    // The balloon stays for kBalloonMs, 10000 ms.
    _parts->showTrayMessage(*_trayIcon, name, tr("Right-click the %1 icon below to adjust options.").arg(name),
                            kBalloonMs);
}

void MainWindow::scheduleFirstRunMessage(int delayMs) {
    _parts->singleShot(delayMs, this, [this] { showFirstRunMessage(); });
}

// ---------------------------------------------------------------------------------------------
// Application-object reactions
// ---------------------------------------------------------------------------------------------

void MainWindow::resetPeerAfterCommunicationProblems() {
    // Shared by wake-up, network reachable and network switched. The reset keeps the upload
    // database (false).
    if (TheConfig->GetCommunicationProblems()) {
        emit ResetPeer(false);
    }
}

void MainWindow::systemWakeUp() {
    ZYN_TRACE(TRACE_INFO, "MainWindow::systemWakeUp()");
    resetPeerAfterCommunicationProblems();
}

void MainWindow::networkReachable() {
    ZYN_TRACE(TRACE_INFO, "MainWindow::networkReachable()");
    resetPeerAfterCommunicationProblems();
    // Stores the current time as whole seconds since the epoch, narrowed to int.
    TheConfig->SetNetworkReachableTime(static_cast<int>(std::time(nullptr)));
}

void MainWindow::networkSwitched() {
    ZYN_TRACE(TRACE_INFO, "MainWindow::networkSwitched()");
    resetPeerAfterCommunicationProblems();
}

// Only traced; the peer is not touched when the network goes away.
void MainWindow::networkUnreachable() { ZYN_TRACE(TRACE_INFO, "MainWindow::networkUnreachable()"); }
