// The sign-in dialog: its form filled in, its spinner and each kind of error panel.
#include <QLineEdit>
#include <QMenu>

#include "Gallery.h"
#include "base/AccountSessionSignals.h"
#include "ui/common/TrayMenuButton.h"
#include "ui/signin/LoginDlgClientLogin.h"
#include "ui/signin/LoginWidgetClientLogin.h"

namespace {

std::unique_ptr<LoginDlgClientLogin> SignInDialog() {
    auto dialog = std::make_unique<LoginDlgClientLogin>();
    dialog->findChild<QLineEdit*>("ui_screenName")->setText("someone@example.com");
    dialog->findChild<QLineEdit*>("ui_accountPassword")->setText("sample-password");
    // What typing does: the input is complete, so "Sign in" is enabled.
    dialog->loginWidget()->checkDone();
    return dialog;
}

gallery::Shot Panel(AccountSessionSignals::LoginResult result) {
    auto dialog = SignInDialog();
    dialog->loginWidget()->onLoginAttemptComplete(result, false);
    return gallery::Own(std::move(dialog));
}

const gallery::Registration theInput("signin-input", "Sign-in dialog with its input",
                                     [] { return gallery::Own(SignInDialog()); });

// Without a tray, the dialog carries the tray menu behind its "Menu" button.
const gallery::Registration theNoTray("signin-no-tray", "Sign-in dialog on a desktop without a tray", [] {
    auto dialog = SignInDialog();
    auto* menu = new QMenu(dialog.get());
    menu->addAction(QStringLiteral("Quit"));
    TrayMenuButton::Attach(dialog.get(), menu);
    return gallery::Own(std::move(dialog));
});

// "Sign in" pressed: the spinner runs and the button waits for the answer.
const gallery::Registration theSpinner("signin-spinner", "Sign-in dialog while signing in", [] {
    auto dialog = SignInDialog();
    dialog->loginWidget()->startLogin();
    return gallery::Own(std::move(dialog));
});

const gallery::Registration theBadPassword("signin-panel-text", "Sign-in error panel: wrong password",
                                           [] { return Panel(AccountSessionSignals::LOGIN_BAD_CREDENTIALS); });

const gallery::Registration theNotOnService("signin-panel-not-on-service", "Sign-in error panel: not on the service",
                                            [] { return Panel(AccountSessionSignals::LOGIN_NOT_ON_SERVICE); });

const gallery::Registration theTooManyAccounts("signin-panel-too-many-accounts",
                                               "Sign-in error panel: too many accounts",
                                               [] { return Panel(AccountSessionSignals::LOGIN_TOO_MANY_ACCOUNTS); });

const gallery::Registration theTooManyMachines("signin-panel-too-many-machines",
                                               "Sign-in error panel: too many computers",
                                               [] { return Panel(AccountSessionSignals::LOGIN_TOO_MANY_MACHINES); });

}  // namespace
