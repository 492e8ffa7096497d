#include "ui/signin/LoginWidgetClientLogin.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QStackedWidget>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/qt/QTMainEventLoop.h"
#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/signin/DisconnectDlg.h"
#include "ui_LoginWidgetClientLogin.h"

// The account web host and the mail domain of bare account names: deployment settings beside the
// help origin. The defaults lie under the reserved name ".invalid".
#ifndef TUNEPOST_ACCOUNT_ORIGIN
#define TUNEPOST_ACCOUNT_ORIGIN "https://accounts.tunepost.invalid"
#endif
#ifndef TUNEPOST_MAIL_DOMAIN
#define TUNEPOST_MAIL_DOMAIN "tunepost.invalid"
#endif

namespace {

// AccountAutologon values.
constexpr int kAutologonUndecided = 0;
constexpr int kAutologonOn = 1;
constexpr int kAutologonOff = 2;

QString FromUtf8(const ZynUtf8String& text) {
    return QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.length()));
}
ZynUtf8String ToUtf8(const QString& text) { return ZynUtf8String(text.toUtf8().toStdString()); }

void StoreAutologon(bool stay) {
    TheConfig->SetAccountAutologon(stay ? kAutologonOn : kAutologonOff);
    if (stay) {
        AppUtils::SetUiAutoStart(true);
    }
}

}  // namespace

LoginWidgetClientLogin::LoginWidgetClientLogin(QWidget* parent)
    : QWidget(parent),
      _ui(std::make_unique<Ui::LoginWidgetClientLogin>()),
      _connectors(this, QTMainEventLoop::Instance()) {
    _ui->setupUi(this);
    //: Prompt above the sign-in form
    _ui->ui_promptLabel->setText(tr("Sign in with your Vantor Account"));
    //: Label of the e-mail address field of the sign-in form
    _ui->ui_screenNameLabel->setText(tr("Email:"));
    //: Label of the password field of the sign-in form
    _ui->ui_accountPasswordLabel->setText(tr("Password:"));
    //: Text of the check box that keeps the user signed in across starts
    _ui->ui_automaticSigninLabel->setText(tr("Stay signed in"));
    //: Text of the check box that allows crash reports; the link opens the help page about them
    _ui->ui_allowCrashReportLabel->setText(
        tr("Automatically send crash reports to Vantor - <a href=\"#help\">Learn more</a>"));
    //: Link below the sign-in form to the account recovery page
    _ui->ui_accountHelpText->setText(tr("<a href=\"#help\">Can't access your account?</a>"));
    _ui->ui_stackedWidget->setCurrentWidget(_ui->ui_loginPage);
    _connectors.Connect<Connector2>(TheAccountSessionSignals.loginAttemptComplete,
                                    &LoginWidgetClientLogin::onLoginAttemptComplete);

    ZynUtf8String username;
    TheConfig->GetUsername(username);
    _savedUserName = FromUtf8(username);
    _ui->ui_screenName->setText(_savedUserName);

    ZynUtf8String password;
    TheConfig->GetAccountSettings(password);
    _hasSavedPassword = !_savedUserName.isEmpty() && !password.isEmpty();
    if (_hasSavedPassword) {
        _ui->ui_accountPassword->setText(PlaceholderPassword());
    } else {
        _ui->ui_accountPassword->clear();
        TheConfig->SetAccountAutologon(kAutologonUndecided);
        TheConfig->_prefs->Flush();
    }

    _ui->ui_automaticSigninCheckBox->setChecked(TheConfig->GetAccountAutologon() != kAutologonOff);
    connect(_ui->ui_automaticSigninCheckBox, &QAbstractButton::clicked, this,
            &LoginWidgetClientLogin::updateAutomaticSigninStatus);
    _ui->ui_allowCrashReportCheckBox->setChecked(TheConfig->GetEnableCrashReporting());
    connect(_ui->ui_allowCrashReportCheckBox, &QAbstractButton::clicked, this,
            &LoginWidgetClientLogin::updateCrashReporStatus);
    _ui->ui_allowCrashReportCheckBox->hide();
    _ui->ui_allowCrashReportLabel->hide();

    connect(_ui->ui_screenName, &QLineEdit::textEdited, this, &LoginWidgetClientLogin::checkDone);
    connect(_ui->ui_accountPassword, &QLineEdit::textEdited, this, &LoginWidgetClientLogin::checkDone);
    connect(_ui->ui_accountPassword, &QLineEdit::returnPressed, this, &LoginWidgetClientLogin::returnPressed);
    connect(_ui->ui_accountHelpText, &QLabel::linkActivated, this, &LoginWidgetClientLogin::accountSigningHelp);
    connect(_ui->ui_allowCrashReportLabel, &QLabel::linkActivated, this, &LoginWidgetClientLogin::crashReportHelp);
    connect(_ui->ui_automaticSigninLabel, &ClickableLabel::labelClicked, _ui->ui_automaticSigninCheckBox,
            &QAbstractButton::click);
    connect(_ui->ui_allowCrashReportLabel, &ClickableLabel::labelClicked, _ui->ui_allowCrashReportCheckBox,
            &QAbstractButton::click);

    // A known address with no password stored: the keyboard waits in the password field, the one
    // left to fill, rather than in the address.
    if (QWidget* field = fieldLeftToFill()) {
        field->setFocus(Qt::OtherFocusReason);
    }

    auto* spinner = new QMovie(QStringLiteral(":/img/Spinner.gif"), QByteArray(), _ui->ui_spinnerLabel);
    _ui->ui_spinnerLabel->setMovie(spinner);
    spinner->start();
}

LoginWidgetClientLogin::~LoginWidgetClientLogin() { _connectors.DisconnectAll(); }

QString LoginWidgetClientLogin::PlaceholderPassword() { return QString(12, QLatin1Char('\n')); }

QString LoginWidgetClientLogin::DefaultMailDomain() { return QStringLiteral(TUNEPOST_MAIL_DOMAIN); }

QString LoginWidgetClientLogin::AccountPageUrl(const char* path) {
    return QStringLiteral(TUNEPOST_ACCOUNT_ORIGIN) + QString::fromLatin1(path);
}

void LoginWidgetClientLogin::setSignInButton(QPushButton* button) { _signInButton = button; }
void LoginWidgetClientLogin::setExtraButton(QPushButton* button) { _extraButton = button; }
QPushButton* LoginWidgetClientLogin::signInButton() const { return _signInButton; }
QPushButton* LoginWidgetClientLogin::extraButton() const { return _extraButton; }
QLabel* LoginWidgetClientLogin::promptLabel() const { return _ui->ui_promptLabel; }
DisconnectDlg* LoginWidgetClientLogin::disconnectPanel() const { return _disconnectPanel; }

QWidget* LoginWidgetClientLogin::fieldLeftToFill() const {
    return !_savedUserName.isEmpty() && !_hasSavedPassword ? _ui->ui_accountPassword : nullptr;
}

void LoginWidgetClientLogin::showLoginPage() { _ui->ui_stackedWidget->setCurrentWidget(_ui->ui_loginPage); }

void LoginWidgetClientLogin::showCrashReportOption() {
    _ui->ui_allowCrashReportCheckBox->show();
    _ui->ui_allowCrashReportLabel->show();
}

bool LoginWidgetClientLogin::checkDone() {
    const QString password = _ui->ui_accountPassword->text();
    const bool complete = !_ui->ui_screenName->text().trimmed().isEmpty() &&
                          (password == PlaceholderPassword() || !password.trimmed().isEmpty());
    emit inputDone(complete);
    return !complete;
}

bool LoginWidgetClientLogin::verifyInput() {
    QString name = _ui->ui_screenName->text().trimmed().toLower();
    if (!name.contains(QLatin1Char('@'))) {
        name += QLatin1Char('@') + DefaultMailDomain();
    }
    _savedUserName = name;

    // A stored password is sent again as it is; a typed one exactly as typed, blanks included,
    // since it is the account's secret.
    const QString typed = _ui->ui_accountPassword->text();
    ZynUtf8String password;
    if (_hasSavedPassword && typed == PlaceholderPassword()) {
        TheConfig->GetAccountSettings(password);
    } else {
        password = ToUtf8(typed);
    }

    TheConfig->SetUsername(ToUtf8(name));
    const bool stored = TheConfig->SetAccountSettings(password);
    if (stored) {
        _hasSavedPassword = !password.isEmpty();
        StoreAutologon(_ui->ui_automaticSigninCheckBox->isChecked());
    }
    TheConfig->_prefs->Flush();
    if (!stored) {
        ZYN_TRACE(TRACE_ERROR, "The password could not be stored securely");
        return false;
    }
    emit inputVerified();
    return true;
}

void LoginWidgetClientLogin::updateAutomaticSigninStatus() {
    StoreAutologon(_ui->ui_automaticSigninCheckBox->isChecked());
    TheConfig->_prefs->Flush();
}

void LoginWidgetClientLogin::updateCrashReporStatus() {
    TheConfig->SetEnableCrashReporting(_ui->ui_allowCrashReportCheckBox->isChecked());
    TheConfig->_prefs->Flush();
}

void LoginWidgetClientLogin::accountSigningHelp() {
    AppUtils::OpenInBrowser(AppUtils::GetHelpUrl(AppUtils::kHelpAccountRecovery));
}

void LoginWidgetClientLogin::crashReportHelp() {
    AppUtils::OpenInBrowser(AppUtils::GetHelpUrl(AppUtils::kHelpCrashReports));
}

void LoginWidgetClientLogin::startLogin() {
    if (checkDone()) {
        return;  // the input is incomplete; the sign-in button is off again
    }
    if (!verifyInput()) {
        // Signing in now would send an old or empty password.
        onLoginAttemptComplete(AccountSessionSignals::LOGIN_CANNOT_SAVE_CREDENTIALS, false);
        return;
    }
    EmitSignal0(TheAccountSessionSignals.loginInteractive);
    _ui->ui_stackedWidget->setCurrentWidget(_ui->ui_spinnerPage);
    if (_signInButton != nullptr) {
        _signInButton->setEnabled(false);
    }
}

void LoginWidgetClientLogin::restartLogin() {
    showLoginPage();
    emit resetButtons();
    // A sign-in fails most often for a changed password: what is typed now replaces the one that
    // failed, and Enter or a space cannot send it again unchanged.
    _ui->ui_accountPassword->setFocus(Qt::OtherFocusReason);
    _ui->ui_accountPassword->selectAll();
}

void LoginWidgetClientLogin::showDisconnectPanel(DisconnectDlg* panel) {
    delete _disconnectPanel.data();
    _disconnectPanel = panel;
    if (panel == nullptr) {
        return;
    }
    _ui->ui_stackedWidget->addWidget(panel);
    _ui->ui_stackedWidget->setCurrentWidget(panel);
    connect(panel, &DisconnectDlg::retryClicked, this, &LoginWidgetClientLogin::restartLogin);
    if (_signInButton != nullptr) {
        _signInButton->setEnabled(true);
        // The button lost the keyboard when the attempt disabled it: Enter retries, not Quit (also
        // when the window shows again later).
        _signInButton->setFocus(Qt::OtherFocusReason);
    }
}

void LoginWidgetClientLogin::onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry) {
    if (willRetry) {
        return;  // the session tries again by itself; the spinner stays
    }
    if (result == AccountSessionSignals::LOGIN_OK) {
        emit loginComplete();
        return;
    }
    if (DisconnectDlg* panel = makePanel(result)) {
        showDisconnectPanel(panel);
    }
}

DisconnectDlg* LoginWidgetClientLogin::makePanel(AccountSessionSignals::LoginResult result) {
    using Signals = AccountSessionSignals;
    //: Title of the panel for a connection that failed
    const QString connectionFailed = tr("Connection to service failed");
    //: Generic title for when loginfails.
    const QString loginFailed = tr("Login failed");
    const auto basic = [this](const QString& text, const QString& title, const QString& linkTemplate = QString()) {
        return new DisconnectBasicTextDlg(text, title, this, _signInButton, linkTemplate);
    };
    switch (result) {
        case Signals::LOGIN_CONNECTION_FAILED:
            //: The service could not be reached
            return basic(tr("Check your Internet connection and try again."), connectionFailed);
        case Signals::LOGIN_BAD_CREDENTIALS:
            //: The account service refused the e-mail address or the password
            return basic(tr("Incorrect email or password."), loginFailed);
        case Signals::LOGIN_ERROR:
            //: %1 is the number of the sign-in result
            return basic(tr("Connection to server failed with error code %1.").arg(static_cast<int>(result)),
                         loginFailed);
        case Signals::LOGIN_CAPTCHA_REQUIRED:
            //: The link opens the account page that unlocks the account
            return basic(tr("<a href=\"%1\">Click here</a> then try again."),
                         //: Title of the panel shown when the account service wants a captcha solved
                         tr("You must verify your account"), AccountPageUrl("/accounts/DisplayUnlockCaptcha?hl=%1"));
        case Signals::LOGIN_APPLICATION_PASSWORD_REQUIRED:
            //: The link opens the page about application specific passwords
            return basic(tr("This account requires that you use an <a href=\"%1\">application specific password</a>."),
                         loginFailed, AccountPageUrl("/support/accounts/bin/answer.py?answer=185833&hl=%1"));
        case Signals::LOGIN_NOT_ON_SERVICE:
            return new DisconnectNotOnServiceDlg(this, _signInButton, _extraButton);
        case Signals::LOGIN_TOO_MANY_ACCOUNTS:
            AppUtils::DumpMachineIdentifierDebugInfo();
            return new DisconnectTooManyAccountsDlg(this, _signInButton);
        case Signals::LOGIN_TOO_MANY_MACHINES:
            AppUtils::DumpMachineIdentifierDebugInfo();
            return new DisconnectTooManyMachinesDlg(this, _signInButton, _extraButton);
        case Signals::LOGIN_SERVER_RETRY:
            //: The upload server failed for a moment
            return basic(tr("There was a temporary server error.  Please try logging in again."), loginFailed);
        case Signals::LOGIN_CANNOT_SAVE_CREDENTIALS:
            //: The password or the account's token could not be stored securely
            return basic(tr("Could not securely save your user information."), loginFailed);
        case Signals::LOGIN_SERVER_UNAVAILABLE:
            //: The service asked every client to stop for now
            return basic(tr("The server is currently unavailable. Please try logging in again at a later time."),
                         connectionFailed);
        case Signals::LOGIN_NO_MACHINE_IDENTIFIER:
            AppUtils::DumpMachineIdentifierDebugInfo();
            //: The link opens the help page about identifying the computer
            return basic(tr("Could not identify your computer. <a href=\"%1\">Learn more</a>")
                             .arg(AppUtils::GetHelpUrl(AppUtils::kHelpNoMachineIdentifier).toString().toHtmlEscaped()),
                         loginFailed);
        default:
            ZYN_TRACE(TRACE_WARNING, "Received unknown connection status %d", static_cast<int>(result));
            return nullptr;
    }
}
