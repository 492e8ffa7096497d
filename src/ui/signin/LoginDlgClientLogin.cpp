#include "ui/signin/LoginDlgClientLogin.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QIcon>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWindow>

#include "base/Trace.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/signin/LoginWidgetClientLogin.h"
#include "ui_LoginDlgClientLogin.h"

namespace {

constexpr int kAppNamePointSize = 18;

// The width a push button needs to show its whole text (and icon, if it has one): the style's
// padding around them, without the minimum width the style gives short buttons.
int TextFittingWidth(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->isDefault() || button->autoDefault()) {
        option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    const QFontMetrics metrics = button->fontMetrics();
    // Wide enough to lie past any minimum width, so that only the padding is added to it.
    constexpr int kWide = 1000;
    const int padding = button->style()
                            ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(kWide, metrics.height()), button)
                            .width() -
                        kWide;
    const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    return metrics.size(Qt::TextShowMnemonic, button->text()).width() + icon + padding;
}

// A window of the program that the dialog could cover: shown and not minimised, and neither a
// menu, a tool tip nor a window kept outside the window manager (the tray icon's own).
bool IsWindowOnScreen(const QWidget* widget) {
    if (!widget->isWindow() || !widget->isVisible() || widget->isMinimized() ||
        widget->windowFlags().testFlag(Qt::BypassWindowManagerHint)) {
        return false;
    }
    switch (widget->windowType()) {
        case Qt::Window:
        case Qt::Dialog:
        case Qt::Sheet:
        case Qt::Tool:
            return true;
        default:
            return false;
    }
}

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
    // The standard icons stand for OK, Cancel and Apply, which the dialog and its panels relabel
    // ("Sign in", "Retry", "Go to manage my devices"); without them the three buttons also fit the
    // fixed width.
    for (QAbstractButton* button : _ui->ui_buttonBox->buttons()) {
        button->setIcon(QIcon());
    }
    _ui->ui_buttonBox->installEventFilter(this);
    qApp->installEventFilter(this);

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
    //: This is the button a user would push when they have provided their username and password at the start of the
    //: application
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
    fitButtonsToText();
}

void LoginDlgClientLogin::updateStaysOnTop() {
    QWindow* window = windowHandle();
    if (window == nullptr) {
        return;
    }
    bool onTop = true;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != this && IsWindowOnScreen(other)) {
            onTop = false;
            break;
        }
    }
    if (window->flags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
        window->setFlag(Qt::WindowStaysOnTopHint, onTop);
    }
}

bool LoginDlgClientLogin::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool shownOrHidden = type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange;
    if (shownOrHidden && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        // A window is still listed while it is being hidden or deleted: look again once it is not.
        updateStaysOnTop();
        QMetaObject::invokeMethod(this, &LoginDlgClientLogin::updateStaysOnTop, Qt::QueuedConnection);
    }
    // A relabelled or newly shown button asks the button row for a new layout. The row's layout has
    // seen the request before this filter does, so it is laid out again at once with the new
    // minimum widths.
    if (watched == _ui->ui_buttonBox && event->type() == QEvent::LayoutRequest && fitButtonsToText()) {
        if (QLayout* row = _ui->ui_buttonBox->layout()) {
            row->activate();
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool LoginDlgClientLogin::fitButtonsToText() {
    bool changed = false;
    for (QAbstractButton* button : _ui->ui_buttonBox->buttons()) {
        auto* push = qobject_cast<QPushButton*>(button);
        const int width = push != nullptr ? TextFittingWidth(push) : 0;
        if (push != nullptr && push->minimumWidth() != width) {
            push->setMinimumWidth(width);
            changed = true;
        }
    }
    return changed;
}
