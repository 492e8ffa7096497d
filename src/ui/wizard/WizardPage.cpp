#include "ui/wizard/WizardPage.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/Prompts.h"
#include "ui_WizardPage.h"

WizardPage::WizardPage(SetupWizard* wizard, const QString& title, int flags)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      _ui(std::make_unique<Ui::WizardPage>()),
      _wizard(wizard) {
    _ui->setupUi(this);
    setWindowTitle(DisplayNames::ApplicationName());
    setTitle(title);
    QFont titleFont = _ui->ui_titleText->font();
    titleFont.setPointSize(15);
    _ui->ui_titleText->setFont(titleFont);
    _ui->ui_topWidget->setPixmap(QPixmap(QStringLiteral(":/img/SetupBitmap.png")));
    resize(kWidth, height());

    if ((flags & BackButton) != 0) {
        //: This is the button text in the initial set up wizard on Windows or Linux
        _backButton = new QPushButton(tr("Back"), this);
        _backButton->setObjectName(QStringLiteral("ui_backButton"));
        connect(_backButton, &QPushButton::clicked, this, &WizardPage::backButtonClicked);
    }
    //: This is the button text in the initial set up wizard on Windows or Linux
    const QString finishText = tr("Finish");
    //: This is the button text in the initial set up wizard on Windows or Linux
    const QString nextText = tr("Next");
    _nextButton = new QPushButton((flags & FinishButton) != 0 ? finishText : nextText, this);
    _nextButton->setObjectName(QStringLiteral("ui_nextButton"));
    if ((flags & BonusButton) != 0) {
        _bonusButton = new QPushButton(this);
        _bonusButton->setObjectName(QStringLiteral("ui_bonusButton"));
        connect(_bonusButton, &QPushButton::clicked, this, &WizardPage::bonusButtonClicked);
    }
    connect(_nextButton, &QPushButton::clicked, this, &WizardPage::nextButtonClicked);

    QDialogButtonBox* box = _ui->ui_wizardButtonBox;
    for (QPushButton* button : {_backButton, _bonusButton, _nextButton}) {
        if (button != nullptr) {
            box->addButton(button, QDialogButtonBox::ActionRole);
        }
    }
    _nextButton->setDefault(true);
    // Tab takes the row as it reads, from left to right: Back, bonus, next.
    QWidget* previous = nullptr;
    for (QPushButton* button : {_backButton, _bonusButton, _nextButton}) {
        if (button != nullptr) {
            if (previous != nullptr) {
                setTabOrder(previous, button);
            }
            previous = button;
        }
    }
    setModal(true);
}

WizardPage::~WizardPage() = default;

QString WizardPage::title() const { return _ui->ui_titleText->text(); }

void WizardPage::setTitle(const QString& title) { _ui->ui_titleText->setText(title); }

QVBoxLayout* WizardPage::centralLayout() const { return _ui->ui_centralLayout; }

QWidget* WizardPage::addForm() {
    auto* form = new QWidget(this);
    _ui->ui_centralLayout->addWidget(form);
    return form;
}

void WizardPage::reject() {
    QMessageBox box(QMessageBox::Warning, DisplayNames::ApplicationName(),
                    //: Asked when the user closes a page of the initial set up wizard
                    tr("Do you really want to exit?"), QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    _exitQuestion = &box;
    const int answer = Prompts::Current().execMessageBox(box);
    _exitQuestion = nullptr;
    if (answer == QMessageBox::Ok) {
        QDialog::reject();
    }
}

void WizardPage::closeWithoutQuestion() {
    if (_exitQuestion != nullptr) {
        _exitQuestion->reject();
    }
    QDialog::reject();
}

void WizardPage::showPage() { AppUtils::ShowAndPositionInCenter(this); }

void WizardPage::leaveBackward() {
    _backRequested = true;
    _nextRequested = false;
    accept();
}

bool WizardPage::leaveForward() {
    if (!canLeavePage()) {
        return false;
    }
    _nextRequested = true;
    _backRequested = false;
    accept();
    return true;
}

void WizardPage::backButtonClicked() { leaveBackward(); }

void WizardPage::nextButtonClicked() { leaveForward(); }

QWidget* WizardPage::firstInput() const {
    const QWidget* buttonRow = _ui->ui_wizardButtonBox;
    for (QWidget* widget = nextInFocusChain(); widget != nullptr && widget != this;
         widget = widget->nextInFocusChain()) {
        if (!isAncestorOf(widget) || buttonRow->isAncestorOf(widget) || !widget->isVisibleTo(this) ||
            !widget->isEnabled() || (widget->focusPolicy() & Qt::TabFocus) == 0 ||
            qobject_cast<QPushButton*>(widget) != nullptr || qobject_cast<QLabel*>(widget) != nullptr) {
            continue;
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget); radio != nullptr && !radio->isChecked()) {
            // Tab reaches an exclusive group at its checked button.
            for (QRadioButton* sibling :
                 radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
                if (sibling->isChecked() && sibling->autoExclusive() && sibling->isVisibleTo(this) &&
                    sibling->isEnabled()) {
                    return sibling;
                }
            }
        }
        return widget;
    }
    return nullptr;
}

void WizardPage::prepareKeyboard() {
    // The button row hands the keyboard to its first button, which may be hidden (Back on the
    // page the wizard starts at): Tab would then stop at the row and stay where it was. The
    // buttons are Tab stops of their own.
    _ui->ui_wizardButtonBox->setFocusProxy(nullptr);
    // A push button that has the keyboard takes Enter and Space itself (No says no, Back goes
    // back); Enter anywhere else (a field, a list, a box) presses Next, never Back.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(true);
        if (button != _nextButton) {
            button->setDefault(false);
        }
    }
    _nextButton->setDefault(true);
    QWidget* first = firstInput();
    (first != nullptr ? first : _nextButton)->setFocus(Qt::OtherFocusReason);
}

void WizardPage::unifyContentMargins() {
    QVBoxLayout* central = _ui->ui_centralLayout;
    for (int index = 0; index < central->count(); ++index) {
        if (QWidget* widget = central->itemAt(index)->widget()) {
            AppUtils::RemoveNestedMargins(widget, true);
        }
    }
}
