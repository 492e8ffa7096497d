#include "ui/wizard/PageIntro.h"

#include "ui/common/DisplayNames.h"
#include "ui_SetupWizardIntro.h"

PageIntro::PageIntro(SetupWizard* wizard)
    : WizardPage(
          wizard,
          //: Title of the first page of the initial set up wizard; %1 is the service name, %2 the application name
          tr("Welcome to %1 %2").arg(DisplayNames::ServiceName(), DisplayNames::ApplicationName()), NextButton),
      ui(std::make_unique<Ui::SetupWizardIntro>()) {
    ui->setupUi(addForm());
    //: Welcome text of the initial set up wizard; %1 is the application name
    ui->ui_introParagraph->setText(
        tr("%1 will help you add your personal collection to your Orvella music library. In a "
           "few minutes you’ll be able to start listening on any connected computer or Mobiro "
           "device running 2.2 or higher.")
            .arg(DisplayNames::ApplicationName()));
    // The legal paragraph has no text of its own in this release.
    ui->ui_legalParagraph->clear();
}

PageIntro::~PageIntro() = default;
