// The wizard's playlists page: the player library's playlists to upload, with select-all and
// unselect-all links and the room the selection leaves in the online library.
#pragma once

#include <QString>

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

class PlaylistSelectionWidget;

namespace Ui {
class SetupWizardPlaylists;
}

class PagePlaylists : public WizardPage {
    Q_OBJECT

public:
    explicit PagePlaylists(SetupWizard* wizard);
    ~PagePlaylists() override;

    int prevPage() override { return SetupWizard::ScanResultsPage; }
    int nextPage() override { return SetupWizard::SyncPage; }
    // Reloads the playlists with their track counts and the stored selection.
    void enterPage() override;
    // Stores the selection when the user changed it.
    bool canLeavePage() override;

    PlaylistSelectionWidget* playlists() const;

public slots:
    // "#select" ticks every playlist, "#unselect" clears every tick.
    void linkActivated(const QString& link);
    // Shows the room left with the selected tracks in place of the whole library; no selection
    // cannot go on.
    void selectionChanged(int selectedCount);

private:
    std::unique_ptr<Ui::SetupWizardPlaylists> ui;
};
