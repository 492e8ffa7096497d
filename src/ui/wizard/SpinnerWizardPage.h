// A wizard page around the spinner form: the turning spinner, a grey line saying what is going on
// and an explanation under it. The scanning and the first-upload pages are built on it.
#pragma once

#include <memory>

#include "ui/wizard/WizardPage.h"

class QLabel;

namespace Ui {
class SetupWizardSpinner;
}

class SpinnerWizardPage : public WizardPage {
    Q_OBJECT

public:
    ~SpinnerWizardPage() override;

protected:
    // A page without title, with Back and Next, whose spinner turns from the start.
    explicit SpinnerWizardPage(SetupWizard* wizard);

    QLabel* spinner() const;
    QLabel* label() const;
    QLabel* explanation() const;

private:
    std::unique_ptr<Ui::SetupWizardSpinner> _spinnerUi;
};
