#include "ui/wizard/PageFinal.h"

#include <QPushButton>

#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui_SetupWizardFinal.h"

namespace {

// What the owner does after a completed upload set-up.
constexpr int kUploadCompleted = 1;

}  // namespace

PageFinal::PageFinal(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the last page of the initial set up wizard
                 tr("Your music is uploading"), FinishButton | BonusButton),
      ui(std::make_unique<Ui::SetupWizardFinal>()) {
    ui->setupUi(addForm());
    //: Finish button of the last page of the initial set up wizard
    nextButton()->setText(tr("Go to music player"));
    //: Second button of the last page of the initial set up wizard
    bonusButton()->setText(tr("Close"));
    nextButton()->setDefault(true);
    ui->ui_paragraph1->setText(
        //: %1 is the application name
        tr("You can start listening while %1 continues to upload songs to your music library.")
            .arg(DisplayNames::ApplicationName()));
    ui->ui_paragraph2->setText(
        //: Last page of the initial set up wizard
        tr("If you have a large collection this may take some time to complete. If you shut down your computer before "
           "the process is done, it will start again whenever your computer is on."));
}

PageFinal::~PageFinal() = default;

void PageFinal::enterPage() {
    AppUtils::ResolveMyMusicFolderSource();
    const bool uploading = TheConfig->GetMusicFilesUploaded() > 0;
    if (uploading) {
        //: Title of the last page of the initial set up wizard
        setTitle(tr("Your music is uploading"));
    } else {
        //: Title of the last page when nothing could be uploaded; %1 is the application name
        setTitle(tr("Sorry, %1 is unable to upload music to your library at this time.")
                     .arg(DisplayNames::ApplicationName()));
    }
    ui->ui_paragraph1->setVisible(uploading);
    ui->ui_paragraph2->setVisible(uploading);
}

void PageFinal::nextButtonClicked() {
    AppUtils::OpenMusicPlayer(0);
    complete();
}

void PageFinal::bonusButtonClicked() { complete(); }

void PageFinal::reject() { complete(); }

void PageFinal::complete() {
    wizard()->setPostSignInAction(kUploadCompleted);
    leaveForward();
}
