// The playlist chooser: the player library's playlists with check boxes, names and track counts.
// GUI thread.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class PlaylistSelectionWidgetModel;
class UploadStatus;

namespace Ui {
class PlaylistSelectionWidget;
}

class PlaylistSelectionWidget : public QWidget {
    Q_OBJECT

public:
    explicit PlaylistSelectionWidget(QWidget* parent);
    ~PlaylistSelectionWidget() override;

    // Builds a new model; keepSelection carries the current ticks over, otherwise the stored
    // selection applies.
    void reloadModel(bool newSongCounts, bool keepSelection);
    // Reloads with new-song counts, keeping the selection, when a count or label changed.
    void updateCounts(const UploadStatus& status);
    // The UTF-8 persistent ids of the selected rows, in row order.
    void getSelectedPlaylistIds(std::vector<std::string>& ids) const;

    PlaylistSelectionWidgetModel* model() const { return _model; }

signals:
    void selectedTrackCountChanged(int selectedCount);

private:
    std::unique_ptr<Ui::PlaylistSelectionWidget> ui;
    PlaylistSelectionWidgetModel* _model = nullptr;  // child of this widget
};
