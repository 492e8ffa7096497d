// The wizard's choice between uploading music and downloading it.
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace Ui {
class SetupWizardTask;
}

class PageTask : public WizardPage {
    Q_OBJECT

public:
    explicit PageTask(SetupWizard* wizard);
    ~PageTask() override;

    int prevPage() override { return SetupWizard::ClientLoginPage; }
    // The music source page for the upload choice, else the download location. A skipped page
    // answers with its stored choice (upload unless changed).
    int nextPage() override;
    // Starts the background count of the Apple library (refreshing its playlists) unless that
    // library is the music source already.
    void enterPage() override;

private:
    std::unique_ptr<Ui::SetupWizardTask> ui;
};
