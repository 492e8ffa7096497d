// The main window's parts in the program: the real sign-in session (owned here), the process-wide
// peer bridge, the desktop's tray, the program's dialogs and wizard, Qt timers, the application's
// event loop and its single-instance peer. GUI thread.
#pragma once

#include <memory>

#include "ui/shell/MainWindowParts.h"

class AccountSession;
class AppObject;

class ProgramMainWindowParts : public MainWindowParts {
public:
    // The application object may be null; then there is no single-instance peer to release.
    explicit ProgramMainWindowParts(AppObject* app);
    ~ProgramMainWindowParts() override;

    void startSession() override;
    void resetCredentials() override;
    void requestNewMusicSourceCleanup(std::function<void(bool confirmed)> done) override;
    // Shuts the session's thread down and waits for it at most 15 s (idempotent).
    void stopSession() override { stopSessionWithin(kSessionStopMs); }
    // The same with a bound of its own; false when the thread had not ended by then (the session
    // is then left to the process's end rather than destroyed under its thread).
    bool stopSessionWithin(int timeoutMs);
    static constexpr int kSessionStopMs = 15000;

    PeerInterface* peerBridge() override;

    bool systemTrayAvailable() override;
    // The autostart entry's argument is on the command line.
    bool startedAtLogin() override;
    void showTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text, int milliseconds) override;

    QDialog* createLoginDialog(QWidget* parent) override;
    QDialog* createOptionsDialog(int tab) override;
    QDialog* createTroubleshootingDialog(QWidget* parent) override;
    void dismissTroubleshootingDialog(QDialog* dialog) override;
    std::unique_ptr<SetupWizardRun> createWizard(QWidget* parent, int startPage) override;

    void singleShot(int milliseconds, QObject* context, std::function<void()> fn) override;
    void quit() override;
    void releaseSingleInstance() override;
    bool startProgram(const QString& program, const QStringList& arguments) override;
    // $XDG_CONFIG_HOME/Vantor/Update.conf (~/.config without XDG_CONFIG_HOME).
    QString updaterMarkerFile() override;

private:
    AppObject* _app;
    std::unique_ptr<AccountSession> _session;
    bool _sessionStarted = false;
    bool _sessionStopped = false;
};
