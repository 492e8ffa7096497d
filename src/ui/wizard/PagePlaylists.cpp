#include "ui/wizard/PagePlaylists.h"

#include <QPushButton>

#include "ui/common/PlaylistSelectionWidget.h"
#include "ui/common/PlaylistSelectionWidgetModel.h"
#include "ui/common/UploadCounts.h"
#include "ui_SetupWizardPlaylists.h"

PagePlaylists::PagePlaylists(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the page that asks which playlists to upload
                 tr("Choose playlists to upload"), BackButton | NextButton),
      ui(std::make_unique<Ui::SetupWizardPlaylists>()) {
    ui->setupUi(addForm());
    ui->ui_selectLabel->setText(
        //: Links above the playlist list of the initial set up wizard; keep the two href values as they are
        tr("<a href=\"#select\" style=\"text-decoration:none\">Select all</a> | "
           "<a href=\"#unselect\" style=\"text-decoration:none\">Unselect all</a>"));
    connect(ui->ui_selectLabel, &QLabel::linkActivated, this, &PagePlaylists::linkActivated);
    connect(ui->ui_playlists, &PlaylistSelectionWidget::selectedTrackCountChanged, this,
            &PagePlaylists::selectionChanged);
}

PagePlaylists::~PagePlaylists() = default;

PlaylistSelectionWidget* PagePlaylists::playlists() const { return ui->ui_playlists; }

void PagePlaylists::enterPage() { ui->ui_playlists->reloadModel(false, false); }

bool PagePlaylists::canLeavePage() {
    if (PlaylistSelectionWidgetModel* model = ui->ui_playlists->model()) {
        model->saveSelection();
    }
    return true;
}

void PagePlaylists::linkActivated(const QString& link) {
    PlaylistSelectionWidgetModel* model = ui->ui_playlists->model();
    if (model == nullptr) {
        return;
    }
    if (link == QLatin1String("#select")) {
        model->selectAll();
    } else if (link == QLatin1String("#unselect")) {
        model->unselectAll();
    }
}

void PagePlaylists::selectionChanged(int selectedCount) {
    // The selected playlists replace the whole library in the estimate.
    ui->ui_remainingSongsLabel->setText(
        UploadCounts::getRemainingSpaceLabel(selectedCount - UploadCounts::getTotalTrackEstimate()));
    nextButton()->setEnabled(selectedCount != 0);
}
