// The wizard's last page on the upload road: says whether the music is uploading and offers the
// web music player. Every way out (Finish, Close, the window's close) completes the wizard.
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace Ui {
class SetupWizardFinal;
}

class PageFinal : public WizardPage {
    Q_OBJECT

public:
    explicit PageFinal(SetupWizard* wizard);
    ~PageFinal() override;

    int prevPage() override { return SetupWizard::SyncPage; }
    int nextPage() override { return -1; }
    // Turns the music-folder source into that folder, then tells whether anything was uploaded.
    void enterPage() override;

public slots:
    // "Go to music player": opens the web music player and completes the wizard.
    void nextButtonClicked() override;
    // "Close": completes the wizard.
    void bonusButtonClicked() override;
    // The window's close request completes the wizard too, without asking.
    void reject() override;

private:
    // Records the completed upload set-up and ends the wizard.
    void complete();

    std::unique_ptr<Ui::SetupWizardFinal> ui;
};
