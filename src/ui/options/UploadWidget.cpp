#include "ui/options/UploadWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/qt/QTMainEventLoop.h"
#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/MusicSources.h"
#include "ui/common/NoteLabel.h"
#include "ui/common/Prompts.h"
#include "ui/options/OptionsAddMoreWidget.h"
#include "ui/status/LibraryWriteStatus.h"
#include "ui/status/UploadStatus.h"
#include "ui_UploadWidget.h"

namespace {

constexpr char kManualSyncKey[] = "ManualSync";

// The stop that Shift+Tab reaches from the widget: shown, enabled, in the same window; null when
// there is none.
QWidget* StopBefore(QWidget* widget) {
    for (QWidget* before = widget->previousInFocusChain(); before != nullptr && before != widget;
         before = before->previousInFocusChain()) {
        if ((before->focusPolicy() & Qt::TabFocus) != 0 && before->isVisible() && before->isEnabled() &&
            before->window() == widget->window()) {
            return before;
        }
    }
    return nullptr;
}

}  // namespace

UploadWidget::UploadWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UploadWidget>()), _connectors(this, QTMainEventLoop::Instance()) {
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
    ui->ui_choiceLabel->keepRoomOf({LibraryWriteStatus::ChoiceWaitingText(), AddedText(), NotAddedText()});
    _connectors.Connect<Connector1>(TheStatusSignals.uploadChoiceStored, &UploadWidget::choiceStored);
    _connectors.Connect<Connector2>(TheStatusSignals.uploadChoiceFailed, &UploadWidget::choiceFailed);
    _connectors.Connect<Connector1>(TheStatusSignals.uploadChoicesWaiting, &UploadWidget::choicesWaiting);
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

UploadWidget::~UploadWidget() { _connectors.DisconnectAll(); }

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
    _press = Press::kWaiting;
    updateUploadButton();
}

void UploadWidget::applyWanted(bool wanted) {
    _applyWanted = wanted;
    updateUploadButton();
}

void UploadWidget::updateUploadButton() {
    // The window hears of its own press only once the press reaches the event loop: it waits from
    // the press on.
    const bool waiting = LibraryWriteStatus::Instance()->choiceWaiting() || _press == Press::kWaiting;
    const bool enable = _applyWanted && !waiting;
    QPushButton* button = ui->ui_uploadButton;
    NoteLabel* line = ui->ui_choiceLabel;
    if (enable) {
        // Before the line: a line that says nothing more hands a keyboard on it back to the button.
        button->setEnabled(true);
    }
    // The line keeps saying what became of the last press when the button comes back (the panel's
    // counts say something is left to upload): a keyboard resting on it stays there.
    line->setNote(choiceLine(waiting));
    if (enable) {
        return;
    }
    if (button->isEnabled() && window()->focusWidget() == button) {
        // Held back under the keyboard: Qt would hand the keyboard on to the next stop (the
        // automatic-upload box, which a second Space would tick). It goes to the line that says
        // what became of the press instead, where a second Space or Enter does nothing.
        if (!line->takeKeyboard()) {
            if (QWidget* before = StopBefore(button)) {
                before->setFocus(Qt::BacktabFocusReason);
            }
        }
    }
    button->setEnabled(false);
}

QString UploadWidget::AddedText() {
    //: Beside the Upload button once the person's choice is stored and its songs are to be uploaded
    return tr("Your choice was added to the uploads.");
}

QString UploadWidget::NotAddedText() {
    //: Beside the Upload button once the program gave up the person's choice (a notice says why)
    return tr("Your choice could not be added.");
}

QString UploadWidget::choiceLine(bool waiting) const {
    switch (_press) {
        case Press::kNotAdded:
            return NotAddedText();
        case Press::kAdded:
            if (!waiting) {
                return AddedText();
            }
            break;
        case Press::kWaiting:
        case Press::kNone:
            break;
    }
    return waiting ? LibraryWriteStatus::ChoiceWaitingText() : QString();
}

void UploadWidget::choiceStored(StatusSignals::UploadChoice choice) {
    if (choice != StatusSignals::CHOICE_PODCASTS && _press == Press::kWaiting) {
        _press = Press::kAdded;
        updateUploadButton();
    }
}

void UploadWidget::choiceFailed(StatusSignals::UploadChoice choice, StatusSignals::ChoiceFailure) {
    if (choice != StatusSignals::CHOICE_PODCASTS && _press == Press::kWaiting) {
        _press = Press::kNotAdded;
        updateUploadButton();
    }
}

void UploadWidget::choicesWaiting(int32_t count) {
    // The core answers every choice with the number that wait, after it stored or gave up the
    // choice; none waiting with neither said means the press reached no core (a core that starts
    // says so), and nothing became of it.
    if (count == 0 && _press == Press::kWaiting) {
        _press = Press::kNone;
    }
    updateUploadButton();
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
