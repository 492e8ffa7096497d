#include "ui/wizard/PageSync.h"

#include <QPushButton>

#include "config/ConfigManager.h"
#include "ui_SetupWizardSync.h"

PageSync::PageSync(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the page that asks whether to upload new songs automatically
                 tr("Automatic updates"), BackButton | NextButton | BonusButton),
      ui(std::make_unique<Ui::SetupWizardSync>()) {
    ui->setupUi(addForm());
}

PageSync::~PageSync() = default;

void PageSync::enterPage() {
    //: This button text appears on the first time user setup wizard when being offered to keep music in sync
    bonusButton()->setText(tr("No"));
    //: This button text appears on the first time user setup wizard when being offered to keep music in sync
    nextButton()->setText(tr("Yes"));
    nextButton()->setDefault(true);
    switch (TheConfig->GetMusicFilesSharing()) {
        case 2:
            //: Question of the automatic updates page for the Apple music player's library
            setTitle(tr("Do you want to automatically upload songs that you add to iTunes in the future?"));
            break;
        case 3:
            //: Question of the automatic updates page for the Rhythmbox library
            setTitle(tr("Do you want to automatically upload songs that you add to Rhythmbox in the future?"));
            break;
        case 4:
            //: Question of the automatic updates page for the user's music folder
            setTitle(
                tr("Do you want to automatically upload songs that you add to the My Music folder in the future?"));
            break;
        default:
            //: Question of the automatic updates page for the folders the user chose
            setTitle(
                tr("Do you want to automatically upload songs that you add to your selected folders in the future?"));
            break;
    }
}

void PageSync::nextButtonClicked() {
    TheConfig->SetManualSync(false);
    leaveForward();
}

void PageSync::bonusButtonClicked() {
    TheConfig->SetManualSync(true);
    leaveForward();
}
