// The wizard's music-source page: where the music to upload is (the music-source chooser). Next is
// possible once the choice is complete and leads to the scanning page once the choice checks out.
#pragma once

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

class MusicSharingSettingsWidget;

class PageMusicSharing : public WizardPage {
    Q_OBJECT

public:
    explicit PageMusicSharing(SetupWizard* wizard);
    ~PageMusicSharing() override;

    int prevPage() override { return SetupWizard::TaskPage; }
    int nextPage() override { return SetupWizard::ScanningPage; }
    // Checks the input (which sets Next) and starts the estimate afresh.
    void enterPage() override;
    // Checks and stores the source; false (the chooser has said why) keeps the page.
    bool canLeavePage() override;

    MusicSharingSettingsWidget* chooser() const { return _chooser; }

private:
    MusicSharingSettingsWidget* _chooser;  // child of this page
};
