#include "ui/LoginDlgClientLogin.h"

#include <QDialogButtonBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "base/Trace.h"
#include "ui/AppUtils.h"
#include "ui/DisplayNames.h"
#include "ui/LoginWidgetClientLogin.h"
#include "ui_LoginDlgClientLogin.h"

namespace {

constexpr int kAppNamePointSize = 18;

}  // namespace

LoginDlgClientLogin::LoginDlgClientLogin(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint),
      _ui(std::make_unique<Ui::LoginDlgClientLogin>()) {
    _ui->setupUi(this);
    setWindowTitle(QStringLiteral(" "));
    QFont nameFont = font();
    nameFont.setPointSize(kAppNamePointSize);
    _ui->ui_appNameText->setFont(nameFont);
    _ui->ui_appNameText->setText(DisplayNames::ApplicationName());
    _ui->ui_topWidget->setPixmap(QPixmap(QStringLiteral(":/img/LoginBitmap.png")));
    setFixedSize(sizeHint());

    connect(_ui->ui_loginWidget, &LoginWidgetClientLogin::loginComplete, this, &QDialog::accept);
    connect(_ui->ui_loginWidget, &LoginWidgetClientLogin::resetButtons, this, &LoginDlgClientLogin::resetButtons);
    connect(_ui->ui_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resetButtons();
    QTimer::singleShot(0, this, &LoginDlgClientLogin::showDialog);
}

LoginDlgClientLogin::~LoginDlgClientLogin() = default;

LoginWidgetClientLogin* LoginDlgClientLogin::loginWidget() const { return _ui->ui_loginWidget; }

void LoginDlgClientLogin::showDialog() {
    if (!isVisible()) {
        AppUtils::ShowAndPositionInCenter(this);
    }
}

void LoginDlgClientLogin::resetButtons() {
    QPushButton* ok = _ui->ui_buttonBox->button(QDialogButtonBox::Ok);
    QPushButton* cancel = _ui->ui_buttonBox->button(QDialogButtonBox::Cancel);
    QPushButton* apply = _ui->ui_buttonBox->button(QDialogButtonBox::Apply);
    if (ok == nullptr || cancel == nullptr || apply == nullptr) {
        TRACE_ASSERT(false);
        return;
    }
    //: This is the button a user would push when they want to quite the application
    cancel->setText(tr("Quit"));
    //: This is the button a user would push when they have provided their username and password at the start of the application
    ok->setText(tr("Sign in"));
    LoginWidgetClientLogin* widget = _ui->ui_loginWidget;
    ok->setEnabled(!widget->checkDone());
    widget->setSignInButton(ok);
    widget->setExtraButton(apply);
    apply->hide();

    // A panel may have taken either button over; a retry must start exactly one attempt.
    QObject::disconnect(ok, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::disconnect(apply, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::disconnect(widget, &LoginWidgetClientLogin::inputDone, ok, nullptr);
    connect(ok, &QAbstractButton::clicked, widget, &LoginWidgetClientLogin::startLogin);
    connect(widget, &LoginWidgetClientLogin::inputDone, ok, &QWidget::setEnabled);
}
