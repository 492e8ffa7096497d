#include "ui/options/UploadWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/MusicSources.h"
#include "ui/common/Prompts.h"
#include "ui/options/OptionsAddMoreWidget.h"
#include "ui/status/LibraryWriteStatus.h"
#include "ui/status/UploadStatus.h"
#include "ui_UploadWidget.h"

namespace {

constexpr char kManualSyncKey[] = "ManualSync";

}  // namespace

UploadWidget::UploadWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::UploadWidget>()) {
    // The panel is made before the form's own widgets: Tab follows the order in which widgets
    // are made, and the panel is shown at the top of the tab, above the Upload button and the
    // automatic-upload box.
    const MusicSources::Kind source = MusicSources::KindOf(TheConfig->GetMusicFilesSharing());
    switch (source) {
        case MusicSources::Kind::kFolders:
            _addMore = new OptionsAddMoreFolders(this);
            break;
        case MusicSources::Kind::kAppleLibrary:
        case MusicSources::Kind::kRhythmbox:
            _addMore = new OptionsAddMorePlayer(this);
            break;
        case MusicSources::Kind::kNone:
        case MusicSources::Kind::kUnknown:
            break;
    }
    ui->setupUi(this);

    ui->ui_uploadButton->setEnabled(false);
    if (_addMore != nullptr) {
        ui->verticalLayout->insertWidget(0, _addMore);
        connect(_addMore, &OptionsAddMoreWidget::countChanged, this, &UploadWidget::updateRemainingCount);
        connect(_addMore, &OptionsAddMoreWidget::enableApply, this, &UploadWidget::applyWanted);
        connect(ui->ui_uploadButton, &QPushButton::clicked, this, &UploadWidget::uploadButtonClicked);
    }
    ui->ui_remainingSpaceLabel->setText(QString());
    updateUploadButton();

    switch (source) {
        case MusicSources::Kind::kAppleLibrary:
            //: Check box of the Upload tab for the Apple player's library
            ui->ui_autoUploadCheckbox->setText(tr("Automatically upload songs added to iTunes"));
            break;
        case MusicSources::Kind::kRhythmbox:
            //: Check box of the Upload tab for the Rhythmbox library
            ui->ui_autoUploadCheckbox->setText(tr("Automatically upload songs added to Rhythmbox"));
            break;
        case MusicSources::Kind::kFolders:
            //: Check box of the Upload tab for chosen folders
            ui->ui_autoUploadCheckbox->setText(tr("Automatically upload songs added to my selected folders"));
            break;
        case MusicSources::Kind::kNone:
            ui->ui_autoUploadCheckbox->setText(QString());
            break;
        case MusicSources::Kind::kUnknown:
            ZYN_TRACE(TRACE_ERROR, "Unknown music sharing type.");
            break;
    }
    ui->ui_autoUploadCheckbox->setChecked(!TheConfig->GetManualSync());
}

UploadWidget::~UploadWidget() = default;

void UploadWidget::updateRemainingCount(int) {
    // The count is not shown on this tab.
    ui->ui_remainingSpaceLabel->setText(QString());
}

void UploadWidget::uploadButtonClicked() {
    if (!ui->ui_uploadButton->isEnabled()) {
        return;  // a choice waits: a second press adds nothing
    }
    applyPanel();
}

void UploadWidget::applyPanel() {
    if (_addMore != nullptr) {
        _addMore->apply();
    }
    _applyWanted = false;
    updateUploadButton();
}

void UploadWidget::applyWanted(bool wanted) {
    _applyWanted = wanted;
    updateUploadButton();
}

void UploadWidget::updateUploadButton() {
    const bool waiting = LibraryWriteStatus::Instance()->choiceWaiting();
    ui->ui_uploadButton->setEnabled(_applyWanted && !waiting);
    ui->ui_choiceWaitingLabel->setText(waiting ? LibraryWriteStatus::ChoiceWaitingText() : QString());
}

void UploadWidget::uploadStatusUpdated(Status& status) {
    if (_addMore == nullptr) {
        return;
    }
    if (auto* upload = dynamic_cast<UploadStatus*>(&status)) {
        _addMore->updateFromStatus(*upload);
    }
    updateUploadButton();
}

bool UploadWidget::confirmClose() {
    if (_addMore == nullptr || !_addMore->hasPendingItems()) {
        return true;
    }
    QMessageBox box(QMessageBox::Warning, DisplayNames::ApplicationName(),
                    //: Asked when the options dialog closes with folders added but not uploaded
                    tr("New folders not yet uploaded.  If you close Options now, the new folders you just added "
                       "will not be uploaded."),
                    QMessageBox::NoButton, this);
    //: Button of the question on closing with new folders: upload them now
    QPushButton* upload = box.addButton(tr("Upload"), QMessageBox::AcceptRole);
    //: Button of the question on closing with new folders: close without uploading
    box.addButton(tr("Close"), QMessageBox::RejectRole);
    Prompts::Current().execMessageBox(box);
    if (box.clickedButton() == upload) {
        applyPanel();
    }
    return true;
}

bool UploadWidget::isAutoUploadChecked() const { return ui->ui_autoUploadCheckbox->isChecked(); }

bool UploadWidget::getChangedPreferences(std::set<std::string>& keys) {
    if (!isAutoUploadChecked() != TheConfig->GetManualSync()) {
        keys.insert(kManualSyncKey);
    }
    return true;
}
