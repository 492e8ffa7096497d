/*
 * The player-library add-more panel offers three radio buttons: new songs, the unselected rest of
 * the library, or chosen playlists. Checking the playlist radio shows the playlist selector, and
 * only while it is checked is its selected-track count forwarded as countChanged. A click on any
 * radio enables Upload and emits the count for the checked choice. updateFromStatus refreshes the
 * labels and counts and disables a radio whose count is zero. apply sends the matching
 * TheStatusSignals request and then unchecks the radio, so no choice remains.
 */
#include <QRadioButton>

#include <string>
#include <vector>

#include "base/GlobalSignals.h"
#include "ui/common/PlaylistSelectionWidget.h"
#include "ui/common/PlaylistSelectionWidgetModel.h"
#include "ui/options/OptionsAddMoreWidget.h"
#include "ui/status/UploadStatus.h"
#include "ui_OptionsAddMorePlayer.h"

OptionsAddMorePlayer::OptionsAddMorePlayer(QWidget* parent)
    : OptionsAddMoreWidget(parent), ui(std::make_unique<Ui::OptionsAddMorePlayer>()) {
    ui->setupUi(this);
    // toggled fires on uncheck as well, so the selector hides when another radio takes the check.
    connect(ui->ui_playlistRadio, &QRadioButton::toggled, this, &OptionsAddMorePlayer::playlistButtonToggled);
    for (QRadioButton* radio : {ui->ui_newSongsRadio, ui->ui_unselectedRadio, ui->ui_playlistRadio}) {
        connect(radio, &QRadioButton::clicked, this, &OptionsAddMorePlayer::selectionRadioClicked);
    }
    // The selector stays hidden until the playlist radio is checked.
    ui->ui_playlistSelection->hide();
}

OptionsAddMorePlayer::~OptionsAddMorePlayer() = default;

void OptionsAddMorePlayer::playlistButtonToggled(bool on) {
    ui->ui_playlistSelection->setVisible(on);
    if (on) {
        // UniqueConnection keeps repeated toggles from stacking connections, which would emit
        // countChanged once per duplicate.
        connect(ui->ui_playlistSelection, &PlaylistSelectionWidget::selectedTrackCountChanged, this,
                &OptionsAddMoreWidget::countChanged, Qt::UniqueConnection);
    } else {
        // While another choice is checked, the selector's counts must not reach the tab.
        disconnect(ui->ui_playlistSelection, &PlaylistSelectionWidget::selectedTrackCountChanged, this,
                   &OptionsAddMoreWidget::countChanged);
    }
}

void OptionsAddMorePlayer::selectionRadioClicked() {
    emit enableApply(true);
    updateRemainingCount();
}

void OptionsAddMorePlayer::updateRemainingCount() {
    // The count stays 0 when no radio is checked, or when the playlist radio has no model; with
    // new songs checked and newCount 12, 12 is emitted.
    int count = 0;
    if (ui->ui_newSongsRadio->isChecked()) {
        count = newCount;
    } else if (ui->ui_unselectedRadio->isChecked()) {
        count = unselectedCount;
    } else if (ui->ui_playlistRadio->isChecked() && ui->ui_playlistSelection->model() != nullptr) {
        count = static_cast<int>(ui->ui_playlistSelection->model()->selectedTrackCount());
    }
    emit countChanged(count);
}

void OptionsAddMorePlayer::apply() {
    QRadioButton* chosen = nullptr;
    if (ui->ui_newSongsRadio->isChecked()) {
        chosen = ui->ui_newSongsRadio;
        EmitSignal0(TheStatusSignals.uploadNewSongs);
    } else if (ui->ui_unselectedRadio->isChecked()) {
        chosen = ui->ui_unselectedRadio;
        EmitSignal0(TheStatusSignals.uploadUnselectedSongs);
    } else if (ui->ui_playlistRadio->isChecked()) {
        chosen = ui->ui_playlistRadio;
        // The model's selection is saved when a model is set, and then the selected playlist ids
        // go with the request.
        if (PlaylistSelectionWidgetModel* model = ui->ui_playlistSelection->model()) {
            model->saveSelection();
        }
        std::vector<std::string> ids;
        ui->ui_playlistSelection->getSelectedPlaylistIds(ids);
        EmitSignal1(TheStatusSignals.uploadPlaylists, ids);
    } else {
        // With no radio checked, nothing is sent and nothing is unchecked.
        return;
    }
    // An exclusive group never lets its checked button go: switch exclusivity off to clear it.
    chosen->setAutoExclusive(false);
    chosen->setChecked(false);
    chosen->setAutoExclusive(true);
}

void OptionsAddMorePlayer::updateFromStatus(const UploadStatus& status) {
    ui->ui_playlistSelection->updateCounts(status.getCountByKey());
    ui->ui_newSongsRadio->setText(status.getNewSongsLabel());
    newCount = status.getNewCount();
    // A choice covering zero songs cannot be picked.
    ui->ui_newSongsRadio->setEnabled(newCount > 0);
    ui->ui_unselectedRadio->setText(status.getUnselectedSongsLabel());
    unselectedCount = status.getUnselectedCount();
    ui->ui_unselectedRadio->setEnabled(unselectedCount > 0);
    // The count is emitted again, so the tab shows the fresh number for whichever choice is
    // checked.
    updateRemainingCount();
}
