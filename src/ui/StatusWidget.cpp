/*
 * Shows one Status source's text, bottom text and progress, polling it with a single-shot timer
 * that each update re-arms at the source's own interval and announcing each update with
 * statusUpdated.
 */
#include "ui/StatusWidget.h"

#include "ui_StatusWidget.h"

StatusWidget::StatusWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::StatusWidget>()) {
    ui->setupUi(this);
    connect(ui->ui_statusLabel, &QLabel::linkActivated, this, &StatusWidget::openStatusLink);
    connect(ui->ui_bottomStatusLabel, &QLabel::linkActivated, this, &StatusWidget::openStatusLink);
    ui->ui_statusProgressBar->setTextVisible(false);
    ui->ui_statusProgressBar->reset();
    ui->ui_statusProgressBar->setMaximum(100);
    ui->ui_statusProgressBar->setValue(0);
    _pollTimer.setSingleShot(true);
    connect(&_pollTimer, &QTimer::timeout, this, &StatusWidget::updateStatus);
}

StatusWidget::~StatusWidget() { _pollTimer.stop(); }

// The widget owns the source; resetting to the pointer it already holds would delete that object,
// so the same source only refreshes.
void StatusWidget::setStatus(Status* source) {
    if (source != _status.get()) {
        _status.reset(source);
    }
    updateStatus();
}

void StatusWidget::updateStatus() {
    // Without a source the timer is not restarted, so polling stops.
    if (!_status) {
        return;
    }
    _status->refresh();
    const bool progressVisible = _status->isProgressVisible();
    const int progress = _status->getProgress();
    // A range of 0 to 0 shows the bar as busy with no known fraction.
    if (progress == -1) {
        ui->ui_statusProgressBar->setRange(0, 0);
    } else {
        ui->ui_statusProgressBar->setRange(0, 100);
        ui->ui_statusProgressBar->setValue(progress);
    }
    ui->ui_statusLabel->setText(_status->getStatusText());
    ui->ui_bottomStatusLabel->setText(
        _status->getBottomText(ui->ui_bottomStatusLabel->font(), ui->ui_bottomStatusLabel->width()));
    ui->ui_statusProgressBar->setVisible(progressVisible);
    setVisible(_status->isVisible());
    // Single-shot, so the next poll is armed only after this one has finished.
    _pollTimer.start(_status->getRefreshInterval());
    emit statusUpdated(*_status);
}
