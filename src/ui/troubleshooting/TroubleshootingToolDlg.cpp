#include "ui/troubleshooting/TroubleshootingToolDlg.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "base/Trace.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/FocusReturn.h"
#include "ui/troubleshooting/TroubleshootingItemWidget.h"
#include "ui_TroubleshootingToolDlg.h"

namespace {

// The dialogs that exist (GUI thread only), for WaitForTools.
QList<TroubleshootingToolDlg*>& LiveDialogs() {
    static QList<TroubleshootingToolDlg*> dialogs;
    return dialogs;
}

// The text for a count: none, one, or more (%1 = the count).
QString CountText(int count, const QString& none, const QString& one, const QString& many) {
    return count == 0 ? none : count == 1 ? one : many.arg(count);
}

const QString kRule = QStringLiteral("\n") + QString(47, QLatin1Char('=')) + QStringLiteral("\n");
const QString kItemRule = QStringLiteral("\n") + QString(47, QLatin1Char('-')) + QStringLiteral("\n");

}  // namespace

TroubleshootingToolDlg::TroubleshootingToolDlg(QWidget* parent, PeerInterface* peer,
                                               TroubleshootingTool::Options options)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      _ui(std::make_unique<Ui::TroubleshootingToolDlg>()),
      _parent(parent) {
    TRACE_ASSERT(_parent);
    LiveDialogs().append(this);
    _ui->setupUi(this);
    setWindowTitle(DisplayNames::ApplicationName());

    auto* layout = new QVBoxLayout(_ui->ui_scrollAreaWidgetContents);
    layout->addStretch(1);  // keeps the items at the top

    // The summary bars take their colours once they count something (hideEvents).
    showCounts();

    connect(_ui->ui_viewFaqButton, &QPushButton::clicked, this, &TroubleshootingToolDlg::onViewFaqClicked);
    connect(_ui->ui_hideSuccessCheckBox, &QCheckBox::clicked, this, &TroubleshootingToolDlg::hideEvents);
    connect(_ui->ui_hideWarningCheckBox, &QCheckBox::clicked, this, &TroubleshootingToolDlg::hideEvents);

    _tool = new TroubleshootingTool(peer, std::move(options), this);
    connect(_tool, &TroubleshootingTool::createTroubleshootingEvent, this,
            &TroubleshootingToolDlg::createTroubleshootingEvent, Qt::QueuedConnection);
    connect(_tool, &TroubleshootingTool::createTroubleshootingTableEvent, this,
            &TroubleshootingToolDlg::createTroubleshootingTableEvent, Qt::QueuedConnection);
    connect(_tool, &QThread::finished, this, &TroubleshootingToolDlg::receivedAllEvents, Qt::QueuedConnection);
    _tool->start();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    _waitCursorShown = true;
    _ui->ui_viewFaqButton->setEnabled(false);
    _ui->ui_hideSuccessCheckBox->setEnabled(false);
    _ui->ui_hideWarningCheckBox->setEnabled(false);

    // Opened from the window whose menu or link asked for it (its parent, the main window, is
    // never shown): closed, it gives the keyboard back there.
    FocusReturn::WhenClosed(this);
    AppUtils::ShowAndPositionInCenter(this);
}

TroubleshootingToolDlg::~TroubleshootingToolDlg() {
    LiveDialogs().removeAll(this);
    if (_tool->isRunning()) {
        _tool->requestInterruption();
        _tool->wait();
    }
    removeWaitCursor();
}

void TroubleshootingToolDlg::removeWaitCursor() {
    if (_waitCursorShown) {
        _waitCursorShown = false;
        QApplication::restoreOverrideCursor();
    }
}

void TroubleshootingToolDlg::dismiss() {
    hide();
    _dismissed = true;
    _tool->requestInterruption();
    if (_tool->isFinished()) {
        deleteLater();
    }
}

void TroubleshootingToolDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter comes with the keypad modifier: it is Return all the same.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain && focusWidget() == _ui->ui_viewFaqButton &&
        _ui->ui_viewFaqButton->isEnabled()) {
        _ui->ui_viewFaqButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TroubleshootingToolDlg::reject() {
    QDialog::reject();
    dismiss();
}

bool TroubleshootingToolDlg::WaitForTools(unsigned long timeoutMs) {
    const QList<TroubleshootingToolDlg*> dialogs = LiveDialogs();
    for (TroubleshootingToolDlg* dialog : dialogs) {
        dialog->_tool->requestInterruption();
    }
    QDeadlineTimer deadline(static_cast<qint64>(std::min<unsigned long>(timeoutMs, INT64_MAX)));
    bool allEnded = true;
    for (TroubleshootingToolDlg* dialog : dialogs) {
        if (!dialog->_tool->wait(deadline)) {
            ZYN_TRACE(TRACE_ERROR, "The troubleshooting tool did not end within %lu ms", timeoutMs);
            allEnded = false;
        }
    }
    return allEnded;
}

void TroubleshootingToolDlg::createTroubleshootingEvent(int type, QString userText, QString reportText,
                                                        QWidget* widget) {
    switch (type) {
        case TroubleshootingTool::Success:
            ++_successCount;
            break;
        case TroubleshootingTool::Warning:
            ++_warningCount;
            break;
        case TroubleshootingTool::Failure:
            ++_failureCount;
            break;
        default:
            break;
    }
    auto* item = new TroubleshootingItemWidget(this, static_cast<TroubleshootingTool::TroubleshootingType>(type),
                                               userText, reportText, widget);
    // The newest event comes first.
    _items.prepend(item);
    static_cast<QVBoxLayout*>(_ui->ui_scrollAreaWidgetContents->layout())->insertWidget(0, item);
    orderTabStops();
    hideEvents();
}

void TroubleshootingToolDlg::orderTabStops() {
    // Tab follows the order in which widgets were made, oldest result first, while the newest
    // result is shown first: the results' links and tables are put in the order shown.
    QWidget* previous = _ui->ui_troubleshootingScrollArea;
    for (TroubleshootingItemWidget* item : _items) {
        QList<QWidget*> stops{item->label()};
        for (QWidget* child : item->findChildren<QWidget*>()) {
            if (child != item->label() && child->focusPolicy() != Qt::NoFocus &&
                child->focusProxy() == nullptr) {
                stops.append(child);
            }
        }
        for (QWidget* stop : stops) {
            if (stop->focusPolicy() != Qt::NoFocus) {
                setTabOrder(previous, stop);
                previous = stop;
            }
        }
    }
}

void TroubleshootingToolDlg::createTroubleshootingTableEvent(int type, QString userText, QString reportText,
                                                             QAbstractTableModel* model) {
    auto* view = new QTableView();
    view->setTabKeyNavigation(false);  // Tab goes on to the next result; the arrow keys move in the table
    view->setModel(model);
    // A long file name is cut in the middle, on one line, so that its end (".wav", which explains
    // "Unsupported format") shows; the whole path is its tool tip.
    view->setTextElideMode(Qt::ElideMiddle);
    view->setWordWrap(false);
    if (model != nullptr) {
        model->setParent(view);
    }
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    const int columns = model != nullptr ? model->columnCount() : 0;
    if (columns > 0) {
        view->horizontalHeader()->setSectionResizeMode(columns - 1, QHeaderView::ResizeToContents);
    }
    // The columns share the width (the last one fits its text): no horizontal scroll bar. The view
    // is as tall as its rows, up to a number of them beyond which it scrolls, rather than a scroll
    // area's default height, so that the item around it is only as tall as what it shows.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->ensurePolished();
    constexpr int kMostRowsShown = 10;
    const int rows =
        std::min(view->verticalHeader()->length(), kMostRowsShown * view->verticalHeader()->defaultSectionSize());
    view->setFixedHeight(2 * view->frameWidth() + view->horizontalHeader()->sizeHint().height() + rows);
    createTroubleshootingEvent(type, userText, reportText, view);
}

void TroubleshootingToolDlg::hideEvents() {
    const bool hideSuccess = _ui->ui_hideSuccessCheckBox->isChecked();
    const bool hideWarning = _ui->ui_hideWarningCheckBox->isChecked();
    for (TroubleshootingItemWidget* item : _items) {
        if (item->windowTitle() == QLatin1String("Success")) {
            item->setVisible(!hideSuccess);
        } else if (item->windowTitle() == QLatin1String("Warning")) {
            item->setVisible(!hideWarning);
        }
    }
    showCounts();
    _ui->ui_troubleshootingScrollArea->show();
}

void TroubleshootingToolDlg::showCounts() {
    //: Summary of the troubleshooting dialog: no, one and %1 successful results
    _ui->ui_numberSuccess->setText(
        CountText(_successCount, tr("No successful tests"), tr("1 successful test"), tr("%1 successful tests")));
    //: Summary of the troubleshooting dialog: no, one and %1 warnings
    _ui->ui_numberWarnings->setText(CountText(_warningCount, tr("No warnings"), tr("1 warning"), tr("%1 warnings")));
    //: Summary of the troubleshooting dialog: no, one and %1 failures
    _ui->ui_numberFailures->setText(CountText(_failureCount, tr("No failures"), tr("1 failure"), tr("%1 failures")));
    // A bar is coloured only when it counts something: "No failures" on red would read as an error.
    const struct {
        QLabel* label;
        int count;
        QColor color;
    } bars[] = {{_ui->ui_numberSuccess, _successCount, TroubleshootingItemWidget::SuccessColor()},
                {_ui->ui_numberWarnings, _warningCount, TroubleshootingItemWidget::WarningColor()},
                {_ui->ui_numberFailures, _failureCount, TroubleshootingItemWidget::FailureColor()}};
    for (const auto& bar : bars) {
        if (bar.count > 0) {
            TroubleshootingItemWidget::FillBackground(bar.label, bar.color);
        } else {
            bar.label->setPalette(QPalette());
            bar.label->setAutoFillBackground(false);
        }
    }
}

void TroubleshootingToolDlg::receivedAllEvents() {
    //: Explanation of the troubleshooting dialog once every check has run
    _ui->ui_label->setText(
        tr("The Troubleshooting tool has completed basic diagnostic tests.  Results are shown in 3 areas: successful "
           "(in green), warnings (in yellow) and critical errors (in red)."));
    if (_failureCount == 0 && _warningCount == 0) {
        if (_successCount > 0) {
            //: Troubleshooting result when every check passed
            const QString text = tr("The basic diagnostic tests have all passed.");
            createTroubleshootingEvent(TroubleshootingTool::Info, text, text);
        } else {
            //: Troubleshooting result when no check gave a result
            createTroubleshootingEvent(TroubleshootingTool::Info,
                                       tr("None of the diagnostic tests were run on your system."),
                                       QStringLiteral("No test run on the user system"));
        }
    }
    _ui->ui_viewFaqButton->setEnabled(true);
    _ui->ui_hideSuccessCheckBox->setEnabled(true);
    _ui->ui_hideWarningCheckBox->setEnabled(true);
    removeWaitCursor();
    if (_dismissed) {
        deleteLater();
    }
}

void TroubleshootingToolDlg::onViewFaqClicked() {
    AppUtils::OpenInBrowser(AppUtils::GetHelpUrl(AppUtils::kHelpTroubleshooting));
}

void TroubleshootingToolDlg::onLinkClicked(const QString& link) { AppUtils::OpenInBrowser(QUrl(link)); }

void TroubleshootingToolDlg::appendTextReport(QString& text) const {
    text += kRule + QStringLiteral("Troubleshooting Tool output") + kRule;
    for (const TroubleshootingItemWidget* item : _items) {
        text += item->windowTitle() + QStringLiteral(": ") + item->reportText() + kItemRule;
    }
    text += kRule + QStringLiteral("End Troubleshooting Tool output") + kRule;
}
