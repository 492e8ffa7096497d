// The wizard's page that shows where the program lives once the wizard is over: the tray icon and
// its menu.
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace Ui {
class SetupWizardEducation;
}

class PageEducation : public WizardPage {
    Q_OBJECT

public:
    explicit PageEducation(SetupWizard* wizard);
    ~PageEducation() override;

    int prevPage() override { return SetupWizard::SyncPage; }
    int nextPage() override { return SetupWizard::UploadingPage; }

private:
    std::unique_ptr<Ui::SetupWizardEducation> ui;
};
