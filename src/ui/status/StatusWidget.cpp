#include "ui/status/StatusWidget.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/PreferenceReadBatch.h"
#include "ui/common/LinkLabel.h"
#include "ui/status/StatusLineLabel.h"
#include "ui_StatusWidget.h"

namespace {

// Every status panel alive (GUI thread only).
std::vector<StatusWidget*>& Panels() {
    static std::vector<StatusWidget*> panels;
    return panels;
}

}  // namespace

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
    connect(&_pollTimer, &QTimer::timeout, this, &StatusWidget::pollDuePanels);
    Panels().push_back(this);
}

StatusWidget::~StatusWidget() {
    _pollTimer.stop();
    Panels().erase(std::remove(Panels().begin(), Panels().end(), this), Panels().end());
}

void StatusWidget::setStatus(Status* source) {
    if (source != _status.get()) {
        _status.reset(source);
    }
    updateStatus();
}

void StatusWidget::pollDuePanels() {
    // The panels that poll at least as often as this one refresh now, with it, and from then on
    // poll together: the windows refresh in one pass, which looks at the preference file once.
    PreferenceReadBatch reads;
    std::vector<QPointer<StatusWidget>> due;
    for (StatusWidget* panel : Panels()) {
        if (panel == this || (panel->_pollTimer.isActive() && panel->_pollTimer.interval() <= _pollTimer.interval())) {
            due.emplace_back(panel);
        }
    }
    for (const QPointer<StatusWidget>& panel : due) {
        if (panel) {
            panel->updateStatus();
        }
    }
}

void StatusWidget::updateStatus() {
    if (!_status) {
        return;
    }
    // The source, the panel's owners (statusUpdated) and the texts read many preferences: one look
    // at the preference file serves them all.
    PreferenceReadBatch reads;
    _status->refresh();
    const bool progressVisible = _status->isProgressVisible();
    const int progress = _status->getProgress();
    if (progress == -1) {
        ui->ui_statusProgressBar->setRange(0, 0);
    } else {
        ui->ui_statusProgressBar->setRange(0, 100);
        ui->ui_statusProgressBar->setValue(progress);
    }
    if (_keepRoom) {
        ui->ui_statusLabel->setRoomTexts(_status->getLongestStatusTexts());
        keepRoomOfBottomLines();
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

void StatusWidget::keepRoomOfLongestLine() {
    _keepRoom = true;
    QSizePolicy bar = ui->ui_statusProgressBar->sizePolicy();
    bar.setRetainSizeWhenHidden(true);
    ui->ui_statusProgressBar->setSizePolicy(bar);
    if (_status) {
        ui->ui_statusLabel->setRoomTexts(_status->getLongestStatusTexts());
        keepRoomOfBottomLines();
    }
}

void StatusWidget::keepRoomOfBottomLines() {
    QLabel* bottom = ui->ui_bottomStatusLabel;
    const int lines = std::max(_status ? _status->getMostBottomLines() : 0, 0);
    if (lines == _bottomRoomLines && bottom->font() == _bottomRoomFont) {
        return;
    }
    _bottomRoomLines = lines;
    _bottomRoomFont = bottom->font();
    if (lines == 0) {
        bottom->setMinimumHeight(0);
        return;
    }
    // Measured as the label lays its lines out: rich text, links among them.
    QLabel probe;
    probe.setFont(bottom->font());
    probe.setTextFormat(Qt::RichText);
    QStringList sample;
    for (int line = 0; line < lines; ++line) {
        sample << QStringLiteral("<a href=\"#\">Xg</a>");
    }
    probe.setText(sample.join(QStringLiteral("<br/>")));
    const QMargins margins = bottom->contentsMargins();
    bottom->setMinimumHeight(probe.sizeHint().height() + margins.top() + margins.bottom() + 2 * bottom->margin());
    bottom->setAlignment((bottom->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
}

void StatusWidget::placeBesideBar(QWidget* widget) {
    LinkLabel::SetTabOrder(ui->ui_statusLabel, widget);
    LinkLabel::SetTabOrder(widget, ui->ui_bottomStatusLabel);
}

bool StatusWidget::focusFirstLink() {
    for (LinkLabel* label : std::initializer_list<LinkLabel*>{ui->ui_statusLabel, ui->ui_bottomStatusLabel}) {
        if (label->takeKeyboard()) {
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
    // Setting a tool tip tells the label of a change even when it is the same text.
    const QString toolTip = _status->getBottomToolTip();
    if (toolTip != ui->ui_bottomStatusLabel->toolTip()) {
        ui->ui_bottomStatusLabel->setToolTip(toolTip);
    }
}
