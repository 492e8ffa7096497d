// The wizard's welcome page.
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace Ui {
class SetupWizardIntro;
}

class PageIntro : public WizardPage {
    Q_OBJECT

public:
    explicit PageIntro(SetupWizard* wizard);
    ~PageIntro() override;

    // -1 means there is no page before this one, as the last pages use -1 for no next page.
    int prevPage() override { return -1; }
    int nextPage() override { return SetupWizard::ClientLoginPage; }

private:
    // The form built on addForm() in the constructor, which then sets its texts.
    std::unique_ptr<Ui::SetupWizardIntro> ui;
};
