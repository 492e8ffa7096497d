#include "ui/wizard/PageTask.h"

#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui_SetupWizardTask.h"

PageTask::PageTask(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the page that asks whether to upload or download
                 tr("What would you like to do?"), BackButton | NextButton),
      ui(std::make_unique<Ui::SetupWizardTask>()) {
    ui->setupUi(addForm());
    //: Choice of the task page; %1 is the service name
    ui->ui_uploadRadio->setText(tr("Upload songs to %1").arg(DisplayNames::ServiceName()));
    //: Choice of the task page; %1 is the service name
    ui->ui_downloadRadio->setText(tr("Download songs from %1 to my computer").arg(DisplayNames::ServiceName()));
}

PageTask::~PageTask() = default;

int PageTask::nextPage() {
    return ui->ui_uploadRadio->isChecked() ? SetupWizard::MusicSharingPage : SetupWizard::DownloadLocationPage;
}

void PageTask::enterPage() { AppUtils::StartBackgroundITunesCount(); }
