#include "ui/common/PlaylistSelectionWidget.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include "config/ConfigManager.h"
#include "ui/common/PlaylistSelectionWidgetModel.h"
#include "ui/common/UploadCounts.h"
#include "ui/common/WinCustomStyle.h"
#include "ui_PlaylistSelectionWidget.h"

namespace {

// The table selects nothing (the boxes are the choice), so the style marks only the current cell,
// a sliver beside the box. While the table has the keyboard, its current row is framed whole in
// the colour of selected text instead, as plainly as a highlighted link.
class CurrentRowFrame : public QStyledItemDelegate {
public:
    explicit CurrentRowFrame(QTableView* table) : QStyledItemDelegate(table), _table(table) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        if (!_table->hasFocus() || !_table->window()->testAttribute(Qt::WA_KeyboardFocusChange) ||
            index.row() != _table->currentIndex().row()) {
            return;
        }
        Qt::Edges edges = Qt::TopEdge | Qt::BottomEdge;
        if (index.column() == 0) {
            edges |= Qt::LeftEdge;
        }
        if (index.column() == index.model()->columnCount(index.parent()) - 1) {
            edges |= Qt::RightEdge;
        }
        WinCustomStyle::DrawKeyboardFrame(painter, option.rect, option.palette, edges);
    }

private:
    QTableView* _table;
};

}  // namespace

PlaylistSelectionWidget::PlaylistSelectionWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::PlaylistSelectionWidget>()) {
    ui->setupUi(this);
    reloadModel(true, false);
    ui->ui_table->setShowGrid(false);
    ui->ui_table->setAlternatingRowColors(true);
    ui->ui_table->setSelectionMode(QAbstractItemView::NoSelection);
    ui->ui_table->horizontalHeader()->hide();
    ui->ui_table->verticalHeader()->hide();
    ui->ui_table->setItemDelegate(new CurrentRowFrame(ui->ui_table));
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
    // The frame of the current row moves with it (the table repaints only the cells that change).
    connect(ui->ui_table->selectionModel(), &QItemSelectionModel::currentRowChanged, ui->ui_table->viewport(),
            qOverload<>(&QWidget::update));

    QHeaderView* header = ui->ui_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->hide();

    connect(_model, &PlaylistSelectionWidgetModel::selectedTrackCountChanged, this,
            &PlaylistSelectionWidget::selectedTrackCountChanged);
    showReadState();
    emit selectedTrackCountChanged(static_cast<int>(_model->selectedTrackCount()));
}

void PlaylistSelectionWidget::showReadState() {
    if (!TheConfig->GetPlayerLibraryUnreadable()) {
        ui->ui_unreadableLabel->hide();
        return;
    }
    const QString player =
        TheConfig->GetMusicFilesSharing() == 2 ? QStringLiteral("iTunes") : QStringLiteral("Rhythmbox");
    //: Above the playlist chooser when the player's library could not be read; %1 is the player
    ui->ui_unreadableLabel->setText(tr("The %1 library could not be read. The playlists shown are those found when it "
                                       "was last read.")
                                        .arg(player));
    ui->ui_unreadableLabel->show();
}

void PlaylistSelectionWidget::updateCounts(const std::map<std::string, int>& pendingByKey) {
    _pendingByKey = pendingByKey;
    std::map<std::string, UploadCounts::LabelCount> counts;
    UploadCounts::getPlaylistCountLabels(&_pendingByKey, counts);
    if (_model && PlaylistCountsDiffer(_model->playlistCounts(), counts)) {
        reloadModel(true, true);
    } else {
        showReadState();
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
