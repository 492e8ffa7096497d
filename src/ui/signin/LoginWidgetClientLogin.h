// The sign-in form: e-mail address, password, "Stay signed in" and the optional crash-report
// choice. It stores what was typed, asks the account session for an interactive sign-in, shows a
// spinner while the attempt runs on the session's thread and turns each result into an error panel
// (DisconnectDlg) whose buttons retry or open the right web page. The sign-in dialog and the setup
// wizard's sign-in page embed it and hand it their buttons. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "base/AccountSessionSignals.h"
#include "base/SignalSlot.h"

class DisconnectDlg;
class QLabel;
class QPushButton;

namespace Ui {
class LoginWidgetClientLogin;
}

class LoginWidgetClientLogin : public QWidget {
    Q_OBJECT

public:
    explicit LoginWidgetClientLogin(QWidget* parent = nullptr);
    ~LoginWidgetClientLogin() override;

    // What the password field shows for a stored password, which is never shown itself: twelve
    // newline characters.
    static QString PlaceholderPassword();
    // The domain appended to an e-mail entry without "@" (a deployment setting).
    static QString DefaultMailDomain();
    // The https page of the account web host (a deployment setting) at the path, e.g.
    // "/accounts/DisplayUnlockCaptcha?hl=%1".
    static QString AccountPageUrl(const char* path);

    // The button that starts the sign-in (the dialog's OK, the wizard's Next) and the extra button
    // that some error panels use (the dialog's Apply, the wizard's bonus button). Either may be
    // null; the widget never owns them and forgets a button that is deleted.
    void setSignInButton(QPushButton* button);
    void setExtraButton(QPushButton* button);
    QPushButton* signInButton() const;
    QPushButton* extraButton() const;

    // The prompt above the form, for the wizard's own wording.
    QLabel* promptLabel() const;
    // Shows the form page (after a panel or the spinner).
    void showLoginPage();
    // The error panel on show, or null.
    DisconnectDlg* disconnectPanel() const;
    // Where the keyboard starts when the form is first shown: the password field when an address
    // is stored and no password is (the one field left to fill); null when it starts in the
    // form's first field, as usual.
    QWidget* fieldLeftToFill() const;

    // Replaces the current error panel by this one (the widget owns it), shows it, connects its
    // retryClicked to restartLogin and enables the sign-in button.
    void showDisconnectPanel(DisconnectDlg* panel);

    // The session's answer to a sign-in attempt (delivered on the GUI loop).
    void onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry);

signals:
    void returnPressed();
    void inputDone(bool success);  // whether the input is complete
    void inputVerified();
    void loginComplete();
    void resetButtons();  // the owner relabels and reconnects its buttons

public slots:
    void showCrashReportOption();
    // Emits inputDone with whether the input is complete and returns true while it is not.
    bool checkDone();
    // Stores the account name, the password and the "Stay signed in" choice; false, with nothing
    // more stored, when the password cannot be stored securely.
    bool verifyInput();
    void updateAutomaticSigninStatus();
    void updateCrashReporStatus();
    void accountSigningHelp();
    void crashReportHelp();
    // Stores the input, asks the session for an interactive sign-in and shows the spinner.
    void startLogin();
    // Back to the form after an error panel, with the keyboard in the password field and its text
    // selected.
    void restartLogin();

private:
    // The panel for a result, or null for a result without one (logged).
    DisconnectDlg* makePanel(AccountSessionSignals::LoginResult result);

    std::unique_ptr<Ui::LoginWidgetClientLogin> _ui;
    QString _savedUserName;
    // Whether a password is stored; the password itself stays in the secure preference.
    bool _hasSavedPassword = false;
    QPointer<QPushButton> _signInButton;
    QPointer<QPushButton> _extraButton;
    QPointer<DisconnectDlg> _disconnectPanel;
    ConnectorGroup<LoginWidgetClientLogin> _connectors;
};
