// The playlist chooser: the player library's playlists with check boxes, names and track counts.
// When the library's last read failed, the playlists of the read before stay, and a line above them
// says that the library could not be read. GUI thread.
#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class PlaylistSelectionWidgetModel;

namespace Ui {
class PlaylistSelectionWidget;
}

class PlaylistSelectionWidget : public QWidget {
    Q_OBJECT

public:
    explicit PlaylistSelectionWidget(QWidget* parent);
    ~PlaylistSelectionWidget() override;

    // Builds a new model (new-song counts from the last updateCounts, none before); keepSelection
    // carries the current ticks over, otherwise the stored selection applies.
    void reloadModel(bool newSongCounts, bool keepSelection);
    // Takes the latest selection summary's count per key (the upload status's getCountByKey) and
    // reloads with new-song counts, keeping the selection, when a count or label changed.
    void updateCounts(const std::map<std::string, int>& pendingByKey);
    // The UTF-8 persistent ids of the selected rows, in row order.
    void getSelectedPlaylistIds(std::vector<std::string>& ids) const;

    PlaylistSelectionWidgetModel* model() const { return _model; }

signals:
    void selectedTrackCountChanged(int selectedCount);

private:
    // Shows or hides the line that says the library could not be read.
    void showReadState();

    std::unique_ptr<Ui::PlaylistSelectionWidget> ui;
    PlaylistSelectionWidgetModel* _model = nullptr;  // child of this widget
    std::map<std::string, int> _pendingByKey;
};
