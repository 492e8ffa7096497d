// Everything the main window reaches outside itself: the sign-in session, the peer thread bridge,
// the tray's availability and balloons, the dialogs, the setup wizard, timers, quitting and
// relaunching. The program hands in ProgramMainWindowParts; tests hand in fakes. GUI thread.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PeerInterface;
class QSystemTrayIcon;
class QWidget;

// One run of the setup wizard, from its start page to its end.
class SetupWizardRun : public QObject {
    Q_OBJECT

public:
    // Runs the pages modally; 1 when the chain ended normally, 0 when it was closed.
    virtual int exec() = 0;
    // The PostSignInAction the run ended with (0 when it was cancelled).
    virtual int postSignInAction() const = 0;
    // Whether a page is on screen now.
    virtual bool isShowingPage() const = 0;
    // Closes the page on screen as its close button would, without asking the user first (the
    // program is going away: a log-off or an update must not wait for an answer).
    virtual void endForShutdown() = 0;
    // The page on screen now, or null.
    virtual QWidget* shownPage() const = 0;

signals:
    void startPeer();
    void stopPeer(bool resetDb);
};

class MainWindowParts {
public:
    virtual ~MainWindowParts() = default;

    // The sign-in session: start its thread; forget the credentials (sign-out, shutdown); the
    // new-music-source clean-up, whose answer arrives once on the GUI thread; stop and join it.
    virtual void startSession() = 0;
    virtual void resetCredentials() = 0;
    virtual void requestNewMusicSourceCleanup(std::function<void(bool confirmed)> done) = 0;
    virtual void stopSession() = 0;

    // The peer thread bridge, already running in its own thread; null leaves the window's peer
    // requests unconnected (tests watch the window's signals and answer through its slots).
    virtual PeerInterface* peerBridge() = 0;

    // The tray.
    virtual bool systemTrayAvailable() = 0;
    // Whether this start is the login autostart (quiet without a tray) rather than one a person
    // made (which opens the program's window when there is no tray).
    virtual bool startedAtLogin() { return false; }
    virtual void showTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                                 int milliseconds) = 0;

    // The dialogs, built with the given parent (the options dialog has none). Null when the
    // dialog cannot be built; the window logs it and goes on.
    //  - sign-in: a QDialog whose accepted and rejected end it;
    //  - options: signals restartUi(bool), restartPeer(bool), signOut(bool), showBrisko(),
    //    startDownload(bool,bool), openStatusLink(QString), rerunUploadSetupWizard();
    //  - troubleshooting: a QDialog that shows itself.
    virtual QDialog* createLoginDialog(QWidget* parent) = 0;
    virtual QDialog* createOptionsDialog(int tab) = 0;
    virtual QDialog* createTroubleshootingDialog(QWidget* parent) = 0;
    // Removes a troubleshooting dialog that is being replaced or dropped (its tool may still run:
    // the program's dialog stops it and goes once it has ended).
    virtual void dismissTroubleshootingDialog(QDialog* dialog) { delete dialog; }
    // The setup wizard starting at the page.
    virtual std::unique_ptr<SetupWizardRun> createWizard(QWidget* parent, int startPage) = 0;

    // Runs fn once after the delay, unless the context is gone by then.
    virtual void singleShot(int milliseconds, QObject* context, std::function<void()> fn) = 0;
    // Ends the GUI event loop with 0.
    virtual void quit() = 0;
    // Gives up the single-instance lock and socket, so that a new copy can become the instance.
    virtual void releaseSingleInstance() = 0;
    // Starts the program again (detached); false when it could not be started.
    virtual bool startProgram(const QString& program, const QStringList& arguments) = 0;
    // The updater's marker file.
    virtual QString updaterMarkerFile() = 0;
};
