// The playlist chooser's table: one check box, name and track count per playlist of the player
// library, read from the parsed-playlist preferences. The selection is stored only after the user
// changed it. GUI thread.
#pragma once

#include <QAbstractTableModel>

#include <map>
#include <string>
#include <vector>

#include "base/ZynString.h"
#include "ui/common/UploadCounts.h"

// One playlist of the chooser.
struct PlaylistRow {
    ZynFilePath name;
    ZynFilePath externalId;  // the player's persistent id
    bool selected = false;
};

class PlaylistSelectionWidgetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // With newSongCounts the counts are those of tracks not uploaded yet (pendingByKey, the latest
    // selection summary's count per key; new-song labels), otherwise each playlist's parsed track
    // count.
    PlaylistSelectionWidgetModel(QObject* parent, const std::vector<ZynFilePath>& preselectedIds, bool newSongCounts,
                                 const std::map<std::string, int>& pendingByKey = {});

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The summed counts of the selected playlists (one without a count adds 0).
    unsigned selectedTrackCount() const;
    void selectAll();
    void unselectAll();
    // Stores SelectedPlaylists and turns PlaylistFiltering on, only when the user changed something.
    void saveSelection();
    // The persistent ids of the selected rows, in row order.
    void getSelectedIds(std::vector<ZynFilePath>& ids) const;

    const std::map<std::string, UploadCounts::LabelCount>& playlistCounts() const { return _playlistCounts; }
    bool isUserChanged() const { return userChanged; }
    // Counts the current ticks as the user's change (a table rebuilt over the user's ticks).
    void markUserChanged() { userChanged = true; }

signals:
    void selectedTrackCountChanged(int selectedCount);

private:
    const UploadCounts::LabelCount* countEntry(const PlaylistRow& row) const;
    void setAllSelected(bool selected);

    std::vector<PlaylistRow> rows;
    std::map<std::string, UploadCounts::LabelCount> _playlistCounts;
    bool userChanged = false;
};

// Whether two count maps differ in any key, label or count.
bool PlaylistCountsDiffer(const std::map<std::string, UploadCounts::LabelCount>& a,
                          const std::map<std::string, UploadCounts::LabelCount>& b);
