#include "ui/status/StatusWidget.h"

#include <QEvent>

#include "ui/common/LinkLabel.h"
#include "ui_StatusWidget.h"

StatusWidget::StatusWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::StatusWidget>()) {
    ui->setupUi(this);
    connect(ui->ui_statusLabel, &QLabel::linkActivated, this, &StatusWidget::openStatusLink);
    connect(ui->ui_bottomStatusLabel, &QLabel::linkActivated, this, &StatusWidget::openStatusLink);
    ui->ui_statusProgressBar->setTextVisible(false);
    ui->ui_statusProgressBar->reset();
    ui->ui_statusProgressBar->setMaximum(100);
    ui->ui_statusProgressBar->setValue(0);
    // The bottom lines are wrapped and shortened to the width the layout gives the label, so its
    // width must not follow its text; they are fitted again each time that width changes.
    ui->ui_bottomStatusLabel->setSizePolicy(QSizePolicy::Ignored,
                                            ui->ui_bottomStatusLabel->sizePolicy().verticalPolicy());
    ui->ui_bottomStatusLabel->installEventFilter(this);
    _pollTimer.setSingleShot(true);
    connect(&_pollTimer, &QTimer::timeout, this, &StatusWidget::updateStatus);
}

StatusWidget::~StatusWidget() { _pollTimer.stop(); }

void StatusWidget::setStatus(Status* source) {
    if (source != _status.get()) {
        _status.reset(source);
    }
    updateStatus();
}

void StatusWidget::updateStatus() {
    if (!_status) {
        return;
    }
    _status->refresh();
    const bool progressVisible = _status->isProgressVisible();
    const int progress = _status->getProgress();
    if (progress == -1) {
        ui->ui_statusProgressBar->setRange(0, 0);
    } else {
        ui->ui_statusProgressBar->setRange(0, 100);
        ui->ui_statusProgressBar->setValue(progress);
    }
    ui->ui_statusLabel->setText(_status->getStatusText());
    fitBottomText();
    ui->ui_statusProgressBar->setVisible(progressVisible);
    setVisible(_status->isVisible());
    _pollTimer.start(_status->getRefreshInterval());
    emit statusUpdated(*_status);
}

void StatusWidget::reserveStatusLines(int lines) {
    QLabel* line = ui->ui_statusLabel;
    const QMargins margins = line->contentsMargins();
    line->setMinimumHeight(lines * line->fontMetrics().lineSpacing() + margins.top() + margins.bottom() +
                           2 * line->margin());
    line->setAlignment((line->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignBottom);
}

void StatusWidget::placeBesideBar(QWidget* widget) {
    LinkLabel::SetTabOrder(ui->ui_statusLabel, widget);
    LinkLabel::SetTabOrder(widget, ui->ui_bottomStatusLabel);
}

bool StatusWidget::focusFirstLink() {
    for (LinkLabel* label : {ui->ui_statusLabel, ui->ui_bottomStatusLabel}) {
        if (label->hasLink() && label->isVisible() && label->isEnabled()) {
            label->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

bool StatusWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->ui_bottomStatusLabel && event->type() == QEvent::Resize && _status) {
        fitBottomText();
    }
    return QWidget::eventFilter(watched, event);
}

void StatusWidget::fitBottomText() {
    ui->ui_bottomStatusLabel->setText(
        _status->getBottomText(ui->ui_bottomStatusLabel->font(), ui->ui_bottomStatusLabel->width()));
    ui->ui_bottomStatusLabel->setToolTip(_status->getBottomToolTip());
}
