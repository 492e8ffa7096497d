// The wizard's automatic-updates question: Yes uploads songs added to the source from now on, No
// leaves new songs for the user to start by hand. Both answers go on to the education page.
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace Ui {
class SetupWizardSync;
}

class PageSync : public WizardPage {
    Q_OBJECT

public:
    explicit PageSync(SetupWizard* wizard);
    ~PageSync() override;

    int prevPage() override { return SetupWizard::ScanResultsPage; }
    int nextPage() override { return SetupWizard::EducationPage; }
    // Asks the question for the chosen source, with the buttons Yes and No.
    void enterPage() override;

public slots:
    // Yes: automatic updates.
    void nextButtonClicked() override;
    // No: updates by hand.
    void bonusButtonClicked() override;

private:
    std::unique_ptr<Ui::SetupWizardSync> ui;
};
