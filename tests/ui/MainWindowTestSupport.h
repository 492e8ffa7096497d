// Fakes for the main window's parts: a recording session and tray, scripted dialogs and wizard,
// timers that the test fires, and a recorder of the global signals the window emits.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/qt/QTMainEventLoop.h"
#include "ui/shell/MainWindowParts.h"

namespace uitest {

// An options dialog with the signals the window connects.
class FakeOptionsDialog : public QDialog {
    Q_OBJECT

public:
    explicit FakeOptionsDialog(int tab) : tab(tab) {}
    const int tab;

signals:
    void restartUi(bool resetDb);
    void restartPeer(bool resetDb);
    void signOut(bool showLogin);
    void showBrisko();
    void startDownload(bool purchasesOnly, bool incremental);
    void openStatusLink(QString url);
    void rerunUploadSetupWizard();
};

// A wizard run whose result is scripted; during exec it runs the script's step (which may, for
// example, start a shutdown) and then waits in a nested loop until the step or endForShutdown ends it.
class FakeWizard : public SetupWizardRun {
    Q_OBJECT

public:
    FakeWizard(int startPage, int action, std::function<void(FakeWizard&)> duringExec)
        : startPage(startPage), _action(action), _duringExec(std::move(duringExec)) {}

    int exec() override {
        _showing = true;
        if (_duringExec) {
            _duringExec(*this);
        }
        _showing = false;
        return _action != 0 ? 1 : 0;
    }
    int postSignInAction() const override { return _action; }
    bool isShowingPage() const override { return _showing; }
    void endForShutdown() override { endedForShutdown = true; }
    QWidget* shownPage() const override { return _showing ? page : nullptr; }

    const int startPage;
    bool endedForShutdown = false;
    // The window that stands for the page on screen during exec (set by the test's step).
    QWidget* page = nullptr;

private:
    int _action;
    bool _showing = false;
    std::function<void(FakeWizard&)> _duringExec;
};

// What the fake parts saw, owned by the test.
struct FakePartsState {
    std::vector<std::string> calls;  // "startSession", "resetCredentials", "quit", "release", "start <program>", ...
    bool trayAvailable = true;
    bool startedAtLogin = false;
    std::vector<std::pair<QString, QString>> balloons;  // title, text
    struct Timer {
        int milliseconds;
        std::function<void()> fn;
    };
    std::vector<Timer> timers;
    std::vector<std::function<void(bool)>> cleanups;
    std::vector<QDialog*> loginDialogs;
    // Makes the sign-in dialog when set (a plain QDialog otherwise).
    std::function<QDialog*(QWidget*)> makeLoginDialog;
    std::vector<int> optionsTabs;
    // Whether the options dialogs show themselves at once, as the program's do.
    bool optionsShowThemselves = false;
    int troubleshootingDialogs = 0;
    std::vector<int> wizardPages;
    // The next wizard's result and its step during exec.
    int wizardAction = 1;
    std::function<void(FakeWizard&)> wizardStep;
    bool startProgramSucceeds = true;
    QString markerFile;

    // Runs (and forgets) every pending timer of the delay; how many ran.
    int FireTimers(int milliseconds) {
        int fired = 0;
        for (size_t index = 0; index < timers.size();) {
            if (timers[index].milliseconds == milliseconds) {
                auto fn = std::move(timers[index].fn);
                timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(index));
                fn();
                ++fired;
            } else {
                ++index;
            }
        }
        return fired;
    }
    std::vector<int> TimerDelays() const {
        std::vector<int> delays;
        for (const Timer& timer : timers) {
            delays.push_back(timer.milliseconds);
        }
        return delays;
    }
    int Count(const std::string& call) const {
        int count = 0;
        for (const std::string& seen : calls) {
            count += seen == call ? 1 : 0;
        }
        return count;
    }
};

class FakeParts : public MainWindowParts {
public:
    explicit FakeParts(FakePartsState* state) : _state(state) {}

    void startSession() override { _state->calls.push_back("startSession"); }
    void resetCredentials() override { _state->calls.push_back("resetCredentials"); }
    void requestNewMusicSourceCleanup(std::function<void(bool)> done) override {
        _state->calls.push_back("cleanup");
        _state->cleanups.push_back(std::move(done));
    }
    void stopSession() override { _state->calls.push_back("stopSession"); }
    PeerInterface* peerBridge() override { return nullptr; }
    bool systemTrayAvailable() override { return _state->trayAvailable; }
    bool startedAtLogin() override { return _state->startedAtLogin; }
    void showTrayMessage(QSystemTrayIcon&, const QString& title, const QString& text, int) override {
        _state->balloons.emplace_back(title, text);
    }
    QDialog* createLoginDialog(QWidget* parent) override {
        auto* dialog = _state->makeLoginDialog ? _state->makeLoginDialog(parent) : new QDialog(parent);
        _state->loginDialogs.push_back(dialog);
        return dialog;
    }
    QDialog* createOptionsDialog(int tab) override {
        _state->optionsTabs.push_back(tab);
        auto* dialog = new FakeOptionsDialog(tab);
        if (_state->optionsShowThemselves) {
            dialog->show();  // as the program's does
        }
        return dialog;
    }
    QDialog* createTroubleshootingDialog(QWidget* parent) override {
        ++_state->troubleshootingDialogs;
        // Like the program's, it shows itself.
        auto* dialog = new QDialog(parent);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return dialog;
    }
    std::unique_ptr<SetupWizardRun> createWizard(QWidget*, int startPage) override {
        _state->wizardPages.push_back(startPage);
        return std::make_unique<FakeWizard>(startPage, _state->wizardAction, _state->wizardStep);
    }
    void singleShot(int milliseconds, QObject*, std::function<void()> fn) override {
        _state->timers.push_back({milliseconds, std::move(fn)});
    }
    void quit() override { _state->calls.push_back("quit"); }
    void releaseSingleInstance() override { _state->calls.push_back("release"); }
    bool startProgram(const QString& program, const QStringList&) override {
        _state->calls.push_back("start " + program.toStdString());
        return _state->startProgramSucceeds;
    }
    QString updaterMarkerFile() override { return _state->markerFile; }

private:
    FakePartsState* _state;
};

// Records the sign-in and download requests the window sends through the global signals.
class GlobalSignalRecorder {
public:
    GlobalSignalRecorder() : _connectors(this, QTMainEventLoop::Instance()) {
        _connectors.Connect<Connector0>(TheAccountSessionSignals.loginAutomatic,
                                        &GlobalSignalRecorder::OnLoginAutomatic);
        _connectors.Connect<Connector2>(TheDownloadSignals.startDownload, &GlobalSignalRecorder::OnStartDownload);
        _connectors.Connect<Connector0>(TheDownloadSignals.cancelDownload, &GlobalSignalRecorder::OnCancelDownload);
    }
    void OnLoginAutomatic() { seen.push_back("loginAutomatic"); }
    void OnStartDownload(bool purchasesOnly, bool incremental) {
        seen.push_back(std::string("startDownload ") + (purchasesOnly ? "1" : "0") + (incremental ? "1" : "0"));
    }
    void OnCancelDownload() { seen.push_back("cancelDownload"); }

    std::vector<std::string> seen;

private:
    ConnectorGroup<GlobalSignalRecorder> _connectors;
};

}  // namespace uitest
