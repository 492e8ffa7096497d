// The wizard's choice of the download folder (the download location widget), stored for both the
// whole-library and the purchased downloads when the page is left.
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

class DownloadLocationWidget;

namespace Ui {
class SetupWizardDownloadLocation;
}

class PageDownloadLocation : public WizardPage {
    Q_OBJECT

public:
    explicit PageDownloadLocation(SetupWizard* wizard);
    ~PageDownloadLocation() override;

    int prevPage() override { return SetupWizard::TaskPage; }
    int nextPage() override { return SetupWizard::DownloadContentPage; }
    // Selects the choice of the stored download location.
    void enterPage() override;
    // Stores the chosen location; never refuses.
    bool canLeavePage() override;

    DownloadLocationWidget* locationWidget() const { return _location; }

private:
    std::unique_ptr<Ui::SetupWizardDownloadLocation> ui;
    DownloadLocationWidget* _location;
};
