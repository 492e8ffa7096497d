#include "ui/wizard/PageDownloadLocation.h"

#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui_SetupWizardDownloadLocation.h"

PageDownloadLocation::PageDownloadLocation(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the page that asks for the download folder
                 tr("Choose a download location"), BackButton | NextButton),
      ui(std::make_unique<Ui::SetupWizardDownloadLocation>()) {
    QWidget* form = addForm();
    ui->setupUi(form);
    // The automatic-download box stays hidden here; it is made with the stored value so that
    // leaving the page keeps that value.
    _location = new DownloadLocationWidget(form, TheConfig->GetDownloadPurchasedAuto());
    _location->setObjectName(QStringLiteral("ui_locationWidget"));
    //: Automatic download of purchases; %1 is the service name
    _location->setAutoDownloadText(
        tr("Automatically download music I purchase from %1 in the future").arg(DisplayNames::ServiceName()));
    ui->ui_formLayout->insertWidget(0, _location);
}

PageDownloadLocation::~PageDownloadLocation() = default;

void PageDownloadLocation::enterPage() { _location->loadRadioButtonsFromConfig(); }

bool PageDownloadLocation::canLeavePage() {
    if (!_location->checkChosenLocation()) {
        return false;  // the page says why
    }
    _location->saveToPurchasedAndAll();
    return true;
}
