#include "ui/wizard/PageClientLogin.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/signin/LoginWidgetClientLogin.h"
#include "ui_SetupWizardClientLogin.h"

PageClientLogin::PageClientLogin(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the sign-in page of the initial set up wizard
                 tr("Sign in"), BackButton | NextButton | BonusButton),
      ui(std::make_unique<Ui::SetupWizardClientLogin>()) {
    ui->setupUi(addForm());
    LoginWidgetClientLogin* login = ui->ui_loginWidget;
    QLabel* prompt = login->promptLabel();
    //: Prompt of the sign-in page of the initial set up wizard; %1 is the service name
    prompt->setText(tr("Please use the same Vantor Account that you used when signing up for %1.")
                        .arg(DisplayNames::ServiceName()));
    QFont promptFont = prompt->font();
    promptFont.setWeight(QFont::Normal);
    prompt->setFont(promptFont);
    login->setSignInButton(nextButton());
    login->setExtraButton(bonusButton());
    connect(login, &LoginWidgetClientLogin::loginComplete, this, &PageClientLogin::onLoginComplete);
    connect(login, &LoginWidgetClientLogin::resetButtons, this, &PageClientLogin::resetButtons);
    login->showCrashReportOption();
    login->adjustSize();
    savedNextText = nextButton()->text();
}

PageClientLogin::~PageClientLogin() = default;

LoginWidgetClientLogin* PageClientLogin::loginWidget() const { return ui->ui_loginWidget; }

void PageClientLogin::enterPage() {
    resetButtons();
    ui->ui_loginWidget->showLoginPage();
    emit ui->ui_loginWidget->resetButtons();
}

QWidget* PageClientLogin::firstInput() const {
    QWidget* field = ui->ui_loginWidget->fieldLeftToFill();
    if (field != nullptr && field->isVisibleTo(this) && field->isEnabled()) {
        return field;
    }
    return WizardPage::firstInput();
}

void PageClientLogin::resetButtons() {
    LoginWidgetClientLogin* login = ui->ui_loginWidget;
    QPushButton* next = nextButton();
    // An error panel may have taken the buttons over, and the page's own Next handling must not
    // run either: one click starts exactly one sign-in.
    QObject::disconnect(next, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::disconnect(login, &LoginWidgetClientLogin::inputDone, next, nullptr);
    next->setText(savedNextText);
    connect(next, &QAbstractButton::clicked, login, &LoginWidgetClientLogin::startLogin);
    connect(login, &LoginWidgetClientLogin::inputDone, next, &QWidget::setEnabled);
    next->setEnabled(!login->checkDone());
    QObject::disconnect(bonusButton(), &QAbstractButton::clicked, nullptr, nullptr);
    bonusButton()->hide();
}

void PageClientLogin::onLoginComplete() {
    if (TheConfig->GetTotalTrackCount() == 0 && TheConfig->GetUserPurchasedTracksSince() == 0) {
        // Nothing to download: the upload choices follow at once.
        wizard()->skipPage(SetupWizard::TaskPage);
    }
    WizardPage::nextButtonClicked();
}
