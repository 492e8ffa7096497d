#include "ui/options/DownloadWidget.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DeleteInMainLoop.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/common/FocusReturn.h"
#include "ui/common/UploadCounts.h"
#include "ui/status/DownloadStatus.h"
#include "ui_DownloadWidget.h"

namespace {

constexpr const char* kLocationDialogName = "ui_downloadLocationDialog";

// A location dialog that has finished is inside its own finished() and perhaps below its folder
// chooser's event loop (a critical error closes every window): it is deleted once control is back
// in the main loop, and is no longer the open one meanwhile.
void DropLocationDialog(QObject* dialog) {
    if (dialog != nullptr) {
        dialog->setObjectName(QString());
        DeleteInMainLoop(dialog);
    }
}

}  // namespace

DownloadWidget::DownloadWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::DownloadWidget>()) {
    ui->setupUi(this);
    ui->ui_autoDownloadPurchased->hide();
    ui->ui_downloadPurchasedAutoLabel->hide();

    connect(ui->ui_downloadAllButton, &QPushButton::clicked, this, &DownloadWidget::downloadAllButtonClicked);
    connect(ui->ui_downloadPurchasedButton, &QPushButton::clicked, this,
            &DownloadWidget::downloadPurchasedButtonClicked);
    connect(ui->ui_autoDownloadPurchased, &QCheckBox::clicked, this,
            &DownloadWidget::downloadPurchasedAutoCheckboxClicked);
    connect(ui->ui_downloadPurchasedAutoLabel, &QLabel::linkActivated, this,
            &DownloadWidget::downloadPurchasedChangeClicked);

    connect(ui->ui_downloadStatus, &StatusWidget::statusUpdated, this, &DownloadWidget::downloadStatusUpdated);
    connect(ui->ui_downloadStatus, &StatusWidget::openStatusLink, this, &DownloadWidget::openStatusLink);
    ui->ui_downloadStatus->setStatus(new DownloadStatus);
    // A waiting line takes more lines than a count: its room is kept, so that nothing below moves.
    ui->ui_downloadStatus->keepRoomOfLongestLine();
    connect(ui->ui_educationLabel, &QLabel::linkActivated, this, &DownloadWidget::learnMoreClicked);

    refreshAutoDownloadView();
    for (QWidget* start :
         std::initializer_list<QWidget*>{ui->ui_downloadAllButton, ui->ui_downloadPurchasedButton,
                                         ui->ui_autoDownloadPurchased, ui->ui_downloadPurchasedAutoLabel}) {
        watchPresses(start);
    }
    // The location choice offers the Apple library's music folder; the count refreshes it when that
    // library is the music source (and does nothing otherwise).
    AppUtils::StartBackgroundITunesCount();
}

DownloadWidget::~DownloadWidget() = default;

QDialog* DownloadWidget::locationDialog() const { return findChild<QDialog*>(kLocationDialogName); }

void DownloadWidget::refreshAutoDownloadView() {
    const bool autoDownload = TheConfig->GetDownloadPurchasedAuto();
    ui->ui_autoDownloadPurchased->setChecked(autoDownload);
    ui->ui_downloadPurchasedManual->setVisible(!autoDownload);
    ui->ui_downloadPurchasedAutoLabel->setVisible(autoDownload);
    if (ui->ui_downloadStatus->status() != nullptr) {
        ui->ui_downloadPurchasedAutoLabel->setText(DownloadStatus::getAutoSettingsDescription());
        ui->ui_downloadPurchasedAutoLabel->setToolTip(DownloadStatus::getAutoSettingsToolTip());
    }
}

void DownloadWidget::downloadStatusUpdated(Status& status) {
    // The panel stays visible with the outcome of a download that has ended: only one that runs
    // holds the buttons back.
    const auto* download = dynamic_cast<const DownloadStatus*>(&status);
    const bool idle = download != nullptr ? !download->isDownloading() : !status.isVisible();
    const int64_t purchased = TheConfig->GetUserPurchasedTracksSince();
    const int64_t total = TheConfig->GetTotalTrackCount();
    QWidget* focus = window()->focusWidget();
    const auto holds = [focus](const QWidget* area) {
        return focus != nullptr && (focus == area || area->isAncestorOf(focus));
    };
    if (!idle) {
        // The keyboard on a control that a running download holds back (the button that started
        // it) would be lost when the control is disabled, and the next Tab would start at the top
        // of the window. A download started by keyboard hands it to what stops the download, the
        // Cancel link; one started with the mouse to the window's default button, so that Enter
        // does not land on whatever follows.
        bool heldBack = false;
        for (const QWidget* control : std::initializer_list<const QWidget*>{
                 ui->ui_downloadAllButtons, ui->ui_downloadPurchasedManual, ui->ui_downloadPurchasedAutoLabel}) {
            heldBack = heldBack || (control->isEnabled() && holds(control));
        }
        if (heldBack || (!_running && focus == nullptr)) {
            if (!(heldBack && _pressedByKeyboard && ui->ui_downloadStatus->focusFirstLink())) {
                focusDefaultButton();
            }
        }
    } else if (_running && (focus == nullptr || holds(ui->ui_downloadStatus))) {
        // The download ended under the keyboard (its Cancel link is gone): on to where a person
        // looks next, the default button, never a link that leaves the program.
        focusDefaultButton();
    }
    _running = !idle;
    ui->ui_downloadPurchasedManual->setEnabled(idle && purchased != 0);
    ui->ui_downloadPurchasedAutoLabel->setEnabled(idle && purchased != 0);
    ui->ui_downloadAllButtons->setEnabled(idle && total != 0);
    const auto clamp = [](int64_t value) { return static_cast<int>(std::min<int64_t>(value, INT_MAX)); };
    ui->ui_purchasedCountLabel->setText(
        purchased < 0
            ? QString()
            : getSongCountLabel(clamp(purchased), TheConfig->GetDownloadPurchasedIncrementalServerToken() != 0));
    ui->ui_allCountLabel->setText(total < 0 ? QString() : getSongCountLabel(clamp(total), false));
}

void DownloadWidget::openLocationDialog(bool autoDownload, bool purchases) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(kLocationDialogName);
    dialog->setWindowTitle(DisplayNames::ApplicationName());
    auto* layout = new QVBoxLayout(dialog);
    //: Heading of the download location dialog
    layout->addWidget(new QLabel(tr("Choose a download location"), dialog));
    auto* location = new DownloadLocationWidget(dialog, autoDownload);
    location->setPurchases(purchases);
    location->loadFolderPath();
    location->loadRadioButtonsFromConfig();
    // The choices line up with the heading above them.
    AppUtils::RemoveNestedMargins(location, true);
    layout->addWidget(location);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
    //: Button of the download location dialog that saves the choice and starts the download
    buttons->button(QDialogButtonBox::Save)->setText(tr("Start download"));
    layout->addWidget(buttons);

    // A location that cannot take the download (a music folder that cannot be created) keeps the
    // dialog open with the reason in it.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [location, dialog] {
        if (location->checkChosenLocation()) {
            location->save();
            dialog->accept();
            return;
        }
        // A window's layout gives it the minimum height of a word-wrapped text (one line), not the
        // height the text needs at the window's width: the window takes the size that shows all
        // of the reason.
        dialog->layout()->activate();
        dialog->adjustSize();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    watchPresses(dialog);
    // Answered, the dialog gives the keyboard back to Options before the download it starts hands
    // it on.
    FocusReturn::WhenClosed(dialog, this);
    connect(dialog, &QDialog::finished, this,
            purchases ? &DownloadWidget::downloadPurchasedLocationChosen : &DownloadWidget::downloadAllLocationChosen);
    // Application-modal without a nested event loop: the answer arrives through finished().
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
}

void DownloadWidget::downloadAllButtonClicked() { openLocationDialog(false, false); }

void DownloadWidget::downloadPurchasedButtonClicked() { openLocationDialog(false, true); }

void DownloadWidget::downloadPurchasedAutoCheckboxClicked() { openLocationDialog(true, true); }

void DownloadWidget::downloadPurchasedChangeClicked() { openLocationDialog(true, true); }

void DownloadWidget::downloadAllLocationChosen(int result) {
    DropLocationDialog(sender());
    if (result == QDialog::Accepted) {
        emit startDownload(false, false);
    }
    refreshAutoDownloadView();
}

void DownloadWidget::downloadPurchasedLocationChosen(int result) {
    DropLocationDialog(sender());
    if (result == QDialog::Accepted) {
        emit startDownload(true, true);
    }
    refreshAutoDownloadView();
}

void DownloadWidget::watchPresses(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* inside : widget->findChildren<QWidget*>()) {
        inside->installEventFilter(this);
    }
}

bool DownloadWidget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                _pressedByKeyboard = true;
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            _pressedByKeyboard = false;
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void DownloadWidget::focusDefaultButton() {
    // The button row's accept button (OK): while another button has the keyboard, that one stands
    // in as the default, so isDefault does not tell.
    QWidget* top = window();
    for (QDialogButtonBox* row : top->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : row->buttons()) {
            if (row->buttonRole(button) == QDialogButtonBox::AcceptRole && button->isVisible() && button->isEnabled() &&
                button->window() == top) {
                button->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
}

void DownloadWidget::learnMoreClicked() { AppUtils::OpenInBrowser(AppUtils::GetDownloadHelpUrl()); }
