/*
 * Binds the main window's abstract parts to the program's real objects: an owned sign-in session,
 * the process-wide peer bridge, Qt dialogs, the setup wizard, timers and the tray. The session
 * only moves forward, from not started to started to stopped, and is never started after a stop,
 * so requests made after the stop are answered false at once. The stop waits for the session's
 * thread on a helper thread, so a hung session cannot hold the caller past its bound. Pages and
 * tabs travel as plain ints and are cast back to the wizard's and options dialog's enums.
 */
#include "ui/shell/ProgramMainWindowParts.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/Trace.h"
#include "base/qt/QTMainEventLoop.h"
#include "service/AccountSession.h"
#include "ui/common/AppUtils.h"
#include "ui/options/OptionsDlg.h"
#include "ui/shell/AppObject.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PeerInterface.h"
#include "ui/signin/LoginDlgClientLogin.h"
#include "ui/troubleshooting/TroubleshootingToolDlg.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace {

// The main window passes pages and tabs as ints; these checks keep its constants equal to the
// enums that createWizard and createOptionsDialog cast them back to.
static_assert(MainWindow::kIntroPage == SetupWizard::IntroPage);
static_assert(MainWindow::kMusicSharingPage == SetupWizard::MusicSharingPage);
static_assert(MainWindow::kUploadTab == OptionsDlg::UploadTab);
static_assert(MainWindow::kStatusTab == OptionsDlg::StatusTab);
static_assert(MainWindow::kDownloadTab == OptionsDlg::DownloadTab);

// The program's setup wizard as the main window runs it.
class ProgramWizardRun : public SetupWizardRun {
public:
    ProgramWizardRun(QWidget* parent, int startPage) : _wizard(new SetupWizard(parent, startPage)) {
        // Relays the wizard's requests to start and stop the peer through the run object that the
        // main window connects to.
        connect(_wizard, &SetupWizard::startPeer, this, &SetupWizardRun::startPeer);
        connect(_wizard, &SetupWizard::stopPeer, this, &SetupWizardRun::stopPeer);
    }
    ~ProgramWizardRun() override { delete _wizard; }

    int exec() override { return _wizard->exec(); }
    int postSignInAction() const override { return _wizard->postSignInAction(); }
    bool isShowingPage() const override { return _wizard->currentPage() != nullptr; }
    void endForShutdown() override { _wizard->cancel(); }
    QWidget* shownPage() const override { return _wizard != nullptr ? _wizard->currentPage() : nullptr; }

private:
    // A QPointer turns null if the wizard is destroyed elsewhere, as with its parent; deleting it
    // then does nothing, and shownPage answers null.
    QPointer<SetupWizard> _wizard;
};

}  // namespace

ProgramMainWindowParts::ProgramMainWindowParts(AppObject* app)
    : _app(app), _session(std::make_unique<AccountSession>()) {}

ProgramMainWindowParts::~ProgramMainWindowParts() { stopSession(); }

void ProgramMainWindowParts::startSession() {
    // Starts at most once, and never after stopSessionWithin has run, even when that ran before
    // any start.
    if (!_sessionStarted && !_sessionStopped) {
        _sessionStarted = true;
        if (!_session->Startup()) {
            ZYN_TRACE(TRACE_ERROR, "The sign-in session could not start");
        }
    }
}

void ProgramMainWindowParts::resetCredentials() {
    if (_session) {
        _session->ResetCredentials();
    }
}

void ProgramMainWindowParts::requestNewMusicSourceCleanup(std::function<void(bool confirmed)> done) {
    // Without a running session the callback is answered false synchronously, before this returns.
    if (!_sessionStarted || _sessionStopped) {
        done(false);
        return;
    }
    _session->RequestNewMusicSourceCleanup(QTMainEventLoop::Instance(), std::move(done));
}

bool ProgramMainWindowParts::stopSessionWithin(int timeoutMs) {
    if (_sessionStopped) {
        return true;
    }
    // Set before anything else, so a second call, such as the destructor's after an explicit stop,
    // returns true at once.
    _sessionStopped = true;
    if (!_sessionStarted) {
        return true;
    }
    _session->Shutdown();
    // Its requests end at once on the shutdown; the wait is bounded all the same.
    auto ended = std::make_shared<std::promise<bool>>();
    std::future<bool> result = ended->get_future();
    AccountSession* session = _session.get();
    std::thread waiter([session, ended] { ended->set_value(session->WaitShutdownCompletion()); });
    // With timeoutMs 15000 and a session that hangs, the wait times out after 15 s. The waiter
    // still holds a raw pointer to the session, so the session is released rather than destroyed
    // and is left to the process's end.
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        waiter.detach();
        static_cast<void>(_session.release());
        return false;
    }
    waiter.join();
    if (!result.get()) {
        ZYN_TRACE(TRACE_ERROR, "The sign-in session did not end cleanly");
    }
    return true;
}

PeerInterface* ProgramMainWindowParts::peerBridge() {
    PeerInterface* bridge = PeerInterface::instance();
    // The first call starts the bridge's thread; later calls find it running and return the same
    // bridge.
    if (!bridge->isRunning()) {
        bridge->startInOwnThread();
    }
    return bridge;
}

bool ProgramMainWindowParts::systemTrayAvailable() { return AppUtils::SystemTrayAvailable(); }

bool ProgramMainWindowParts::startedAtLogin() {
    return QCoreApplication::arguments().contains(QLatin1String(AppUtils::kLoginAutostartArgument));
}

void ProgramMainWindowParts::showTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                                             int milliseconds) {
    tray.showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
}

QDialog* ProgramMainWindowParts::createLoginDialog(QWidget* parent) { return new LoginDlgClientLogin(parent); }

QDialog* ProgramMainWindowParts::createOptionsDialog(int tab) {
    return new OptionsDlg(static_cast<OptionsDlg::TabName>(tab));
}

QDialog* ProgramMainWindowParts::createTroubleshootingDialog(QWidget* parent) {
    return new TroubleshootingToolDlg(parent, PeerInterface::instance());
}

void ProgramMainWindowParts::dismissTroubleshootingDialog(QDialog* dialog) {
    // The troubleshooting dialog ends through its own dismiss; any other dialog is deleted here.
    if (auto* troubleshooting = qobject_cast<TroubleshootingToolDlg*>(dialog)) {
        troubleshooting->dismiss();
    } else {
        delete dialog;
    }
}

std::unique_ptr<SetupWizardRun> ProgramMainWindowParts::createWizard(QWidget* parent, int startPage) {
    return std::make_unique<ProgramWizardRun>(parent, startPage);
}

void ProgramMainWindowParts::singleShot(int milliseconds, QObject* context, std::function<void()> fn) {
    QTimer::singleShot(milliseconds, context, std::move(fn));
}

void ProgramMainWindowParts::quit() { QCoreApplication::exit(0); }

void ProgramMainWindowParts::releaseSingleInstance() {
    if (_app != nullptr) {
        _app->peer()->release();
    }
}

bool ProgramMainWindowParts::startProgram(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

QString ProgramMainWindowParts::updaterMarkerFile() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts: an unset, empty or relative value such as "cfg"
    // falls back to the home folder's .config.
    QString folder = configHome != nullptr && configHome[0] == '/' ? QString::fromUtf8(configHome)
                                                                   : QDir::homePath() + QStringLiteral("/.config");
    return folder + QStringLiteral("/Vantor/Update.conf");
}
