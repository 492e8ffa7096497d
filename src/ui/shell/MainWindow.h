// The hidden window at the centre of the user interface. It owns the tray icon and its menu, decides
// how the program starts (setup wizard, restart after an update or setup, or sign-in), starts the
// core once sign-in succeeded, keeps the one-at-a-time dialogs (sign-in, options, troubleshooting,
// wizard), reacts to the application object's power, network and shutdown signals and to the core's
// critical error, and runs the orderly shutdown and the self-restart.
//
// It reaches the session, the peer bridge, the tray, the dialogs and the wizard through
// MainWindowParts. "Signed in" is the window's own state: set by a successful sign-in, cleared by
// a final failure and by signing out. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

#include "base/AccountSessionSignals.h"
#include "base/PeerSignals.h"
#include "base/SignalSlot.h"
#include "base/StatusSignals.h"
#include "ui/shell/MainWindowParts.h"

class AppObject;
class QAction;
class QMenu;
class QPushButton;
class QTimer;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Wizard pages and options tabs that the window opens.
    static constexpr int kIntroPage = 0;
    static constexpr int kMusicSharingPage = 5;
    static constexpr int kUploadTab = 100;
    static constexpr int kStatusTab = 104;
    static constexpr int kDownloadTab = 105;

    static constexpr int kShutdownWaitMs = 10000;
    static constexpr int kActiveTrackingIntervalMs = 3600000;
    static constexpr int kMenuRefreshIntervalMs = 1000;
    static constexpr int kBalloonMs = 10000;

    // The application object may be null (tests): then nothing of it is initialised or connected.
    MainWindow(AppObject* app, std::unique_ptr<MainWindowParts> parts);
    ~MainWindow() override;

    MainWindowParts& parts() { return *_parts; }
    QSystemTrayIcon* trayIcon() const { return _trayIcon; }
    QMenu* trayMenu() const { return _trayMenu; }
    QAction* statusAction() const { return _statusAction; }
    QDialog* loginDialog() const { return _loginDialog; }
    QMessageBox* exitQuestion() const { return _exitQuestion; }
    QDialog* optionsDialog() const { return _optionsDialog; }
    QDialog* troubleshootingDialog() const { return _troubleshootingDialog; }
    SetupWizardRun* wizard() const { return _wizard.get(); }
    bool isSignedIn() const { return _signedIn; }
    bool isShuttingDown() const { return _shuttingDown; }
    bool hasSystemTray() const { return _trayAvailable; }
    int postSignInAction() const { return _postSignInAction; }

    // Opens the sign-in dialog, or brings the open one forward.
    void createLoginWindow(bool show);
    // Runs the setup wizard at the page (modal) and acts on its result.
    void runWizard(int pageId);
    // Writes the updater's marker (also done at construction and hourly).
    void writeUpdaterMarker();

    // The window's message boxes, filled in: the exit question of the sign-in dialog's Quit, the
    // question before the upload setup runs again (its "Continue" button returned), and the
    // critical error of a code.
    static void prepareExitQuestion(QMessageBox& box);
    static QPushButton* prepareNewSourceQuestion(QMessageBox& box);
    static void prepareCriticalError(QMessageBox& box, PeerSignals::CriticalError code);
    // The notice that a person's upload choice could not be stored.
    static void prepareUploadChoiceFailure(QMessageBox& box, StatusSignals::UploadChoice choice,
                                           StatusSignals::ChoiceFailure cause);

public slots:
    void StartWithLogin(bool forceAutoLogin);
    void StartWithLogin() { StartWithLogin(false); }
    void StartWithWizard(int pageId);
    void StartWithWizard() { StartWithWizard(kIntroPage); }
    void StartFromRestart();
    void openStatusLink(const QString& url);
    void cancelDownload();
    void ShowFaq();
    void RunActiveTracking();
    void onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry);
    void loginWindowAccepted();
    void loginWindowRejected();
    void signOut(bool loginDialog);
    void signOut() { signOut(true); }
    void shutdownApp();
    void shutdownAppForUpdate();
    void restartUi(bool resetDb);
    void changeOptions(int tabIndex);
    void changeOptions() { changeOptions(kUploadTab); }
    void showBrisko();
    void startDownload(bool purchasesOnly, bool incremental);
    void troubleshootTool();
    void singletonAppMsgReceived(const QString& message);
    void reopenApp();
    void updateMenu();
    void rerunUploadSetupWizard();
    void processStopPeer(bool resetUploadDb);
    bool runLoginWindowIfNeeded();
    void peerStarted(bool success);
    void peerStopped(bool success);
    void peerReset(bool success);
    void showStatus();
    void raiseAllOwnedWindows();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void exitApplication();
    void relaunchUi();
    void networkReachable();
    void networkUnreachable();
    void networkSwitched();
    void systemWakeUp();
    void showFirstRunMessage();
    void onCriticalError(PeerSignals::CriticalError code);
    // Shows the notice without waiting for it: it closes itself when answered.
    void onUploadChoiceFailed(StatusSignals::UploadChoice choice, StatusSignals::ChoiceFailure cause);
    // A later choice was stored: the notices that it made untrue go.
    void onUploadChoiceStored(StatusSignals::UploadChoice choice);

signals:
    void StartPeer();
    void StopPeer(bool resetDb);
    void ResetPeer(bool resetDb);
    void CloseOptions();

private slots:
    // The options dialog's restartPeer: a reset while signed in, else a stop.
    void optionsRestartPeer(bool resetDb);

private:
    void createTrayMenu();
    void connectApplication(AppObject* app);
    void connectPeerBridge();
    // The first-run balloon after the delay.
    void scheduleFirstRunMessage(int delayMs);
    // Resets the peer when the last requests had communication problems.
    void resetPeerAfterCommunicationProblems();
    // Without a tray, the window the program shows carries the tray menu's entries.
    void offerTrayMenuIn(QDialog* dialog);
    // Without a tray, a completed setup ends in the program's window once the core runs.
    void openWindowOnceRunningWithoutTray();
    // Without a tray, a start made by a person shows its window at once: the sign-in dialog when
    // that is where the start stands, else Options, whose status line says how the sign-in goes.
    void showWindowWithoutTray();
    // Without a tray: Options, unless it is on screen already.
    void showOptionsWithoutTray();
    // The start's window without a tray; the Options it shows while the sign-in connects is
    // remembered, so that a sign-in that fails for good replaces it by the sign-in dialog.
    void showWindowWhileConnectingWithoutTray();
    // Brings the open exit question forward.
    void raiseExitQuestion();
    // What a successful sign-in leads to: the upload setup of a restart that asked for it, else
    // the core's start.
    void goOnAfterSignIn();
    // The sign-in dialog goes: hidden, cut off from this window, deleted once control is back in
    // the main loop (its own code may still be below a nested loop: the exit question, its menu).
    void retireLoginDialog();
    // The same for any window of this one that is being replaced or dropped.
    void retireWindow(QWidget* window);

    std::unique_ptr<MainWindowParts> _parts;
    std::unique_ptr<SetupWizardRun> _wizard;
    // The core that the running setup wizard started (its upload and download pages start it,
    // Back stops it): none, asked for, or running (its start answered with success).
    enum class WizardCore { kNone, kAsked, kRunning };
    WizardCore _wizardCore = WizardCore::kNone;
    bool _trayAvailable = true;
    // Without a tray: open Options once the core has started (a completed setup).
    bool _openWindowWhenRunning = false;
    // Without a tray: the sign-in dialog was shown, so a sign-in that gets through opens Options
    // (the program's window) in its place.
    bool _openWindowWhenSignedIn = false;
    // Without a tray: the Options that the start showed while the automatic sign-in connected.
    QPointer<QDialog> _optionsWhileConnecting;
    bool _signedIn = false;
    bool _criticalErrorShown = false;
    bool _shuttingDown = false;
    // What the next peerStopped leads to: nothing, the relaunch, or the end of the program.
    bool _relaunchOnPeerStopped = false;
    bool _exitOnPeerStopped = false;
    bool _exited = false;
    // A new-music-source clean-up is running (busy cursor shown).
    bool _cleanupRunning = false;
    std::unique_ptr<ConnectorGroup<MainWindow>> _connectors;
    QSystemTrayIcon* _trayIcon = nullptr;
    QMenu* _trayMenu = nullptr;
    QAction* _statusAction = nullptr;
    QAction* _statusSeparator = nullptr;
    QTimer* _menuTimer = nullptr;
    QTimer* _trackingTimer = nullptr;
    QPointer<QDialog> _optionsDialog;
    QPointer<QDialog> _troubleshootingDialog;
    QPointer<QDialog> _loginDialog;
    // The exit question of the sign-in dialog's Quit while it is open (the dialog waits hidden).
    QPointer<QMessageBox> _exitQuestion;
    // A sign-in succeeded while the exit question was open: what follows waits for the answer.
    bool _signInWaitsForAnswer = false;
    // Windows retired but not yet deleted (deleted with this window at the latest).
    std::vector<QPointer<QWidget>> _retiredWindows;
    int _postSignInAction = 0;
};
