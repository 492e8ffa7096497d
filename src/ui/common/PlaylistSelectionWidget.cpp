#include "ui/common/PlaylistSelectionWidget.h"

#include <QHeaderView>

#include "config/ConfigManager.h"
#include "ui/common/PlaylistSelectionWidgetModel.h"
#include "ui/common/UploadCounts.h"
#include "ui_PlaylistSelectionWidget.h"

PlaylistSelectionWidget::PlaylistSelectionWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::PlaylistSelectionWidget>()) {
    ui->setupUi(this);
    reloadModel(true, false);
    ui->ui_table->setShowGrid(false);
    ui->ui_table->setAlternatingRowColors(true);
    ui->ui_table->setSelectionMode(QAbstractItemView::NoSelection);
    ui->ui_table->horizontalHeader()->hide();
    ui->ui_table->verticalHeader()->hide();
}

PlaylistSelectionWidget::~PlaylistSelectionWidget() = default;

void PlaylistSelectionWidget::reloadModel(bool newSongCounts, bool keepSelection) {
    std::vector<ZynFilePath> preselected;
    // A rebuilt table keeps the user's ticks as the user's change, so they are still stored.
    const bool userChanged = keepSelection && _model && _model->isUserChanged();
    if (keepSelection && _model) {
        _model->getSelectedIds(preselected);
    } else {
        TheConfig->GetSelectedPlaylists(preselected);
    }
    auto* next = new PlaylistSelectionWidgetModel(this, preselected, newSongCounts, _pendingByKey);
    if (userChanged) {
        next->markUserChanged();
    }
    ui->ui_table->setModel(next);
    delete _model;
    _model = next;

    QHeaderView* header = ui->ui_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->hide();

    connect(_model, &PlaylistSelectionWidgetModel::selectedTrackCountChanged, this,
            &PlaylistSelectionWidget::selectedTrackCountChanged);
    emit selectedTrackCountChanged(static_cast<int>(_model->selectedTrackCount()));
}

void PlaylistSelectionWidget::updateCounts(const std::map<std::string, int>& pendingByKey) {
    _pendingByKey = pendingByKey;
    std::map<std::string, UploadCounts::LabelCount> counts;
    UploadCounts::getPlaylistCountLabels(&_pendingByKey, counts);
    if (_model && PlaylistCountsDiffer(_model->playlistCounts(), counts)) {
        reloadModel(true, true);
    }
}

void PlaylistSelectionWidget::getSelectedPlaylistIds(std::vector<std::string>& ids) const {
    ids.clear();
    if (!_model) {
        return;
    }
    std::vector<ZynFilePath> selected;
    _model->getSelectedIds(selected);
    for (const ZynFilePath& id : selected) {
        ids.push_back(ZynUtf8String(id).str());
    }
}
