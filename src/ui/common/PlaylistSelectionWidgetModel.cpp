/*
 * Builds a three-column table of the player library's playlists (check box, name, track-count
 * label) from the parsed playlists in the configuration, sorted by name without regard to case.
 * Each row keeps its tick, name and external id. Counts and labels come from a map keyed by the
 * UTF-8 id, which UploadCounts fills once at construction. Ticking through setData or
 * setAllSelected emits selectedTrackCountChanged and dataChanged and sets userChanged; only after
 * that does saveSelection write the ticked ids and turn filtering on. PlaylistCountsDiffer
 * compares two such count maps.
 */
#include "ui/common/PlaylistSelectionWidgetModel.h"

#include <algorithm>

#include "base/Trace.h"
#include "config/ConfigManager.h"

namespace {

// The UTF-8 form of an id, used as the key into _playlistCounts.
std::string Utf8(const ZynFilePath& path) { return ZynUtf8String(path).str(); }

// The length is passed explicitly, so the text needs no terminator.
QString ToQString(const ZynFilePath& path) {
    const std::u16string& text = path.str();
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PlaylistSelectionWidgetModel::PlaylistSelectionWidgetModel(QObject* parent,
                                                           const std::vector<ZynFilePath>& preselectedIds,
                                                           bool newSongCounts,
                                                           const std::map<std::string, int>& pendingByKey)
    : QAbstractTableModel(parent) {
    std::vector<ZynFilePath> playlistNames;
    std::vector<ZynFilePath> playlistIds;
    std::vector<int> parsedCounts;
    // The three lists of one import, read as one while an import may be writing them.
    TheConfig->GetParsedPlaylists(playlistNames, playlistIds, parsedCounts);
    // Without newSongCounts, null goes in place of pendingByKey, so the labels are built without
    // the pending counts.
    UploadCounts::getPlaylistCountLabels(newSongCounts ? &pendingByKey : nullptr, playlistIds, parsedCounts,
                                         _playlistCounts);

    TRACE_ASSERT(playlistNames.size() == playlistIds.size());
    TRACE_ASSERT(playlistNames.size() == _playlistCounts.size());

    const bool playlistFilterOn = TheConfig->GetPlaylistFiltering();
    // Only as many rows as both the name list and the id list hold; the assertions above report a
    // mismatch without stopping it.
    const size_t common = std::min(playlistNames.size(), playlistIds.size());
    rows.reserve(common);
    for (size_t i = 0; i < common; ++i) {
        PlaylistRow row;
        row.name = playlistNames[i];
        row.externalId = playlistIds[i];
        // With filtering off every playlist starts ticked. With it on, only ids in preselectedIds
        // are ticked: preselected {B} over playlists A, B, C ticks only B.
        row.selected = !playlistFilterOn ||
                       std::find(preselectedIds.begin(), preselectedIds.end(), playlistIds[i]) != preselectedIds.end();
        rows.push_back(std::move(row));
    }
    // The sort is stable, so names that are equal apart from case keep their import order.
    std::stable_sort(rows.begin(), rows.end(), [](const PlaylistRow& a, const PlaylistRow& b) {
        return ToQString(a.name).compare(ToQString(b.name), Qt::CaseInsensitive) < 0;
    });
}

int PlaylistSelectionWidgetModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int PlaylistSelectionWidgetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

// Null when the id has no entry in the count map.
const UploadCounts::LabelCount* PlaylistSelectionWidgetModel::countEntry(const PlaylistRow& row) const {
    auto found = _playlistCounts.find(Utf8(row.externalId));
    return found == _playlistCounts.end() ? nullptr : &found->second;
}

QVariant PlaylistSelectionWidgetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const PlaylistRow& row = rows[static_cast<size_t>(index.row())];
    switch (index.column()) {
        case 0:
            if (role == Qt::CheckStateRole) {
                return row.selected ? Qt::Checked : Qt::Unchecked;
            }
            break;
        case 1:
            if (role == Qt::DisplayRole) {
                return ToQString(row.name);
            }
            break;
        case 2:
            if (role == Qt::DisplayRole) {
                const UploadCounts::LabelCount* entry = countEntry(row);
                // A row without a count entry shows an empty count cell.
                return entry ? entry->label : QString();
            }
            break;
        default:
            break;
    }
    return {};
}

bool PlaylistSelectionWidgetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= rowCount() ||
        (role != Qt::EditRole && role != Qt::CheckStateRole)) {
        return false;
    }
    PlaylistRow& row = rows[static_cast<size_t>(index.row())];
    // Qt passes a Qt::CheckState; read it as its number.
    const int state = value.toInt();
    // Any other number, such as Qt::PartiallyChecked, leaves the tick as it was, yet the signals
    // are still emitted and userChanged is still set.
    if (state == Qt::Unchecked) {
        row.selected = false;
    } else if (state == Qt::Checked) {
        row.selected = true;
    }
    emit selectedTrackCountChanged(static_cast<int>(selectedTrackCount()));
    emit dataChanged(index, index);
    userChanged = true;
    return true;
}

Qt::ItemFlags PlaylistSelectionWidgetModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return Qt::NoItemFlags;
    }
    // The check box cell is always enabled and checkable, even when the playlist's count is zero.
    if (index.column() == 0) {
        return Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
    }
    const UploadCounts::LabelCount* entry = countEntry(rows[static_cast<size_t>(index.row())]);
    // A count of zero disables the name and count cells; a missing entry leaves them enabled.
    if (entry && entry->count == 0) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled;
}

// Column 0 has no header text.
QVariant PlaylistSelectionWidgetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == 1) {
            //: Column header of the playlist chooser
            return tr("Playlist name");
        }
        if (section == 2) {
            //: Column header of the playlist chooser
            return tr("Track count");
        }
    }
    return {};
}

// Rows without an entry, or with a count of zero or less, add nothing. Example: ticked A (5) and B
// (0) with unticked C (7) give 5.
unsigned PlaylistSelectionWidgetModel::selectedTrackCount() const {
    unsigned total = 0;
    for (const PlaylistRow& row : rows) {
        if (row.selected) {
            const UploadCounts::LabelCount* entry = countEntry(row);
            if (entry && entry->count > 0) {
                total += static_cast<unsigned>(entry->count);
            }
        }
    }
    return total;
}

void PlaylistSelectionWidgetModel::setAllSelected(bool selected) {
    for (PlaylistRow& row : rows) {
        row.selected = selected;
    }
    emit selectedTrackCountChanged(static_cast<int>(selectedTrackCount()));
    // The change spans column 0 of every row; it is skipped with no rows, since index(-1, 0) would
    // be invalid.
    if (!rows.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
    }
    userChanged = true;
}

void PlaylistSelectionWidgetModel::selectAll() { setAllSelected(true); }

void PlaylistSelectionWidgetModel::unselectAll() { setAllSelected(false); }

// Without a change by the user, the stored selection and the filtering flag stay as they are.
void PlaylistSelectionWidgetModel::saveSelection() {
    if (!userChanged) {
        return;
    }
    std::vector<ZynFilePath> ids;
    getSelectedIds(ids);
    TheConfig->SetSelectedPlaylists(ids);
    // With filtering on, the next model built ticks only these ids.
    TheConfig->SetPlaylistFiltering(true);
    TheConfig->_prefs->Flush();
}

// The ids come out in row order, which is the sorted name order.
void PlaylistSelectionWidgetModel::getSelectedIds(std::vector<ZynFilePath>& ids) const {
    ids.clear();
    for (const PlaylistRow& row : rows) {
        if (row.selected) {
            ids.push_back(row.externalId);
        }
    }
}

// The maps differ when their sizes, keys, labels or counts differ; std::equal with four iterators
// also compares the lengths.
bool PlaylistCountsDiffer(const std::map<std::string, UploadCounts::LabelCount>& a,
                          const std::map<std::string, UploadCounts::LabelCount>& b) {
    return !std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.label == y.second.label && x.second.count == y.second.count;
    });
}
