#include "ui/wizard/PageEducation.h"

#include <QPixmap>

#include "ui/common/DisplayNames.h"
#include "ui_SetupWizardEducation.h"

PageEducation::PageEducation(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the page that shows where the tray icon is; %1 is the application name
                 tr("Easily access %1 in the future").arg(DisplayNames::ApplicationName()), BackButton | NextButton),
      ui(std::make_unique<Ui::SetupWizardEducation>()) {
    ui->setupUi(addForm());
    ui->ui_topLabel->setText(
        //: %1 is the application name, %2 the small tray icon shown inline
        tr("Change your %1 preferences or check the status of uploads by right-clicking on the headphones icon %2 in "
           "the taskbar")
            .arg(DisplayNames::ApplicationName(), QStringLiteral("<img src=\":/logo/Icon16x16x32bits.png\">")));
    ui->ui_educationImage->setPixmap(QPixmap(QStringLiteral(":/img/EducationWin.png")));
    // The caption (220 px wide, 10 px from the right edge of the 460-px row) is centred under the icon in
    // the picture, at x 340 (scripts/make-artwork.py draws it there).
    //: Shown under the tray area of the picture of the desktop panel
    ui->ui_bottomLabel->setText(tr("Right-click here to adjust your settings in the future"));
}

PageEducation::~PageEducation() = default;
