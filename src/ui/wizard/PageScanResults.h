// The wizard's scan results page: what the count found against the room left in the online
// library, and for the player libraries the choice between uploading everything and choosing
// playlists (and, for the Apple library, whether podcasts go too).
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace Ui {
class SetupWizardScanResults;
}

class PageScanResults : public WizardPage {
    Q_OBJECT

public:
    explicit PageScanResults(SetupWizard* wizard);
    ~PageScanResults() override;

    int prevPage() override { return SetupWizard::MusicSharingPage; }
    // The playlists page for a player library with the playlist choice, else automatic updates.
    int nextPage() override;
    // Recomputes the title, the warnings and which choices show; the choices keep their state.
    void enterPage() override;
    // Stores the podcast filter and whether playlists filter the upload.
    bool canLeavePage() override;

private:
    std::unique_ptr<Ui::SetupWizardScanResults> ui;
};
