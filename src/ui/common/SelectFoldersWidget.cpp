/*
 * Backs the folder chooser with a list of folders in native separators, a two-column table model
 * that reads that list through its owner, and a map from folder to count label and number. Adding
 * a folder, by dialog or by drop, merges it into the list and sends uncounted folders to the
 * QuickFileCounterManager. Each count that arrives updates its row and the summed label. Removing
 * a folder also rewrites the stored shared folders at once.
 */
#include "ui/common/SelectFoldersWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>

#include <algorithm>
#include <climits>
#include <set>

#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/Prompts.h"
#include "ui/common/QuickFileCounterManager.h"
#include "ui_SelectFoldersWidget.h"

namespace {

ZynFilePath ToPath(const QString& text) { return ZynFilePath(ZynUtf8String(text.toUtf8().toStdString())); }

QString ToQString(const ZynFilePath& path) { return QString::fromUtf8(ZynUtf8String(path).c_str()); }

// Whether `path` is `folder` or lies below it.
bool IsSameOrBelow(const QString& path, const QString& folder) {
    // The test is case-sensitive, so "/Music/x" does not lie below "/music".
    if (!path.startsWith(folder, Qt::CaseSensitive)) {
        return false;
    }
    // A folder ending in a separator, such as "/", covers every path that starts with it;
    // otherwise the next character must be '/', so "/Musical" is not below "/Music".
    if (path.size() == folder.size() || folder.endsWith(QLatin1Char('/'))) {
        return true;
    }
    return path.at(folder.size()) == QLatin1Char('/');
}

}  // namespace

// Appends the new folders, drops each entry that equals or lies below a kept one, then orders the
// rest by last name. Example: ["/Music/Rock"] plus "/Music" sorts to "/Music", "/Music/Rock"; the
// second is covered, which leaves ["/Music"].
void MergeFolderList(QStringList& folders, const QStringList& newDirs) {
    for (const QString& dir : newDirs) {
        folders.append(QDir::toNativeSeparators(dir));
    }
    // QString's operator< compares UTF-16 code units, case-sensitively.
    std::sort(folders.begin(), folders.end());
    // A parent sorts before its sub-folders, but other names may sort between them ("/Music (old)"
    // lies between "/Music" and "/Music/Rock"), so each entry is checked against every kept folder.
    QStringList kept;
    for (const QString& folder : folders) {
        const bool covered = std::any_of(kept.begin(), kept.end(),
                                         [&folder](const QString& parent) { return IsSameOrBelow(folder, parent); });
        if (!covered) {
            kept.append(folder);
        }
    }
    // The stable sort keeps path order among folders with the same last name, so "/a/Music" stays
    // before "/b/Music".
    std::stable_sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName() < QFileInfo(b).fileName();
    });
    folders = kept;
}

SelectFoldersWidget::SelectFoldersModel::SelectFoldersModel(SelectFoldersWidget* owner)
    : QAbstractTableModel(nullptr), _owner(owner) {}

int SelectFoldersWidget::SelectFoldersModel::rowCount(const QModelIndex& parent) const {
    // Rows come straight from the owner's list, so every change to that list must be bracketed by
    // the model's reset or remove calls.
    return parent.isValid() ? 0 : static_cast<int>(_owner->folders.size());
}

int SelectFoldersWidget::SelectFoldersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant SelectFoldersWidget::SelectFoldersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const QString& folder = _owner->folders.at(index.row());
    if (index.column() == 0) {
        if (role == Qt::DisplayRole) {
            return AppUtils::GetFolderDisplayName(folder);
        }
        if (role == Qt::ToolTipRole) {
            return folder;
        }
    } else if (index.column() == 1 && role == Qt::DisplayRole) {
        // A folder with no entry is still being counted or has not been asked for yet; it shows
        // the placeholder until updateFolderCount or setFolderCounts fills it.
        auto found = _owner->countsByFolder.find(folder);
        if (found == _owner->countsByFolder.end()) {
            //: Count column of the folder chooser while the folder is being counted
            return SelectFoldersWidget::tr("Scanning...");
        }
        return found->second.label;
    }
    return {};
}

// Only the count column is refreshed; an empty range, such as first 0 and last -1 for an empty
// list, emits nothing.
void SelectFoldersWidget::SelectFoldersModel::countChangedAt(int first, int last) {
    if (first <= last) {
        emit dataChanged(index(first, 1), index(last, 1));
    }
}

SelectFoldersWidget::SelectFoldersWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::SelectFoldersWidget>()) {
    ui->setupUi(this);
    model = std::make_unique<SelectFoldersModel>(this);
    ui->ui_folderList->setModel(model.get());
    // A long folder name is cut in the middle, so that its end shows (its tool tip is the full
    // path). On one line: a wrapped name would be cut where its row ends, losing the end.
    ui->ui_folderList->setTextElideMode(Qt::ElideMiddle);
    ui->ui_folderList->setWordWrap(false);
    // Remove acts on the selected folders: it is enabled only while some are selected.
    connect(ui->ui_folderList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SelectFoldersWidget::updateRemoveButton);
    connect(model.get(), &QAbstractItemModel::modelReset, this, &SelectFoldersWidget::updateRemoveButton);
    connect(model.get(), &QAbstractItemModel::rowsRemoved, this, &SelectFoldersWidget::updateRemoveButton);
    updateRemoveButton();
    counter = new QuickFileCounterManager(this);
    connect(counter, &QuickFileCounterManager::FolderCount, this, &SelectFoldersWidget::updateFolderCount);
    setMinimumSize(sizeHint());
    hide();
}

SelectFoldersWidget::~SelectFoldersWidget() {
    // The view lets go of the model before the model goes.
    ui->ui_folderList->setModel(nullptr);
}

// Appends to the current list without merging or removing duplicates, and always returns true.
bool SelectFoldersWidget::setFolders(const QString& defaultFolderPath, const std::vector<ZynFilePath>& list,
                                     bool countNow) {
    defaultFolder = QDir::toNativeSeparators(defaultFolderPath);
    model->beginReset();
    for (const ZynFilePath& folder : list) {
        folders.append(ToQString(folder));
    }
    model->endReset();

    DropFileWidget* table = ui->ui_folderList;
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);

    // UniqueConnection keeps repeated calls from connecting the drop and button handlers more than
    // once.
    connect(table, &DropFileWidget::itemsDropped, this, &SelectFoldersWidget::processPathsAndAddToList,
            Qt::UniqueConnection);
    connect(ui->ui_addFolderButton, &QPushButton::clicked, this, &SelectFoldersWidget::addFolder, Qt::UniqueConnection);
    connect(ui->ui_removeFolderButton, &QPushButton::clicked, this, &SelectFoldersWidget::removeFolder,
            Qt::UniqueConnection);

    updateRemainingSpace();
    // Without countNow, folders show the placeholder until startCounts runs, for example from
    // setFolderCounts.
    if (countNow) {
        startCounts();
    }
    return true;
}

void SelectFoldersWidget::addFolder() {
    const QString start = folders.isEmpty() ? defaultFolder : folders.first();
    //: Title of the folder chooser's directory dialog
    const QString chosen = Prompts::Current().chooseDirectory(this, tr("Select a folder to add"), start);
    // An empty answer means the dialog was cancelled, and the list is left unchanged.
    if (!chosen.isEmpty()) {
        processPathsAndAddToList(QStringList{chosen});
    }
}

void SelectFoldersWidget::processPathsAndAddToList(QStringList newDirs) {
    if (newDirs.isEmpty()) {
        return;
    }
    // MergeFolderList reorders and prunes the whole list, so the model is reset rather than told
    // about inserted rows.
    model->beginReset();
    MergeFolderList(folders, newDirs);
    model->endReset();

    startCounts();

    // The first new folder is looked up in native form; the row is -1 when a folder already listed
    // covered it, and then nothing scrolls.
    const int row = static_cast<int>(folders.indexOf(QDir::toNativeSeparators(newDirs.first())));
    if (row >= 0) {
        const QModelIndex index = model->index(row, 0);
        ui->ui_folderList->scrollTo(index);
        ui->ui_folderList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    emit changed();
    updateRemainingSpace();
}

void SelectFoldersWidget::removeFolder() {
    std::set<int> rows;
    // selectedIndexes gives one index per selected cell; keeping only column 0 yields each row
    // once.
    for (const QModelIndex& index : ui->ui_folderList->selectionModel()->selectedIndexes()) {
        if (index.column() == 0) {
            rows.insert(index.row());
        }
    }
    std::vector<ZynFilePath> removed;
    // Rows are removed from last to first, so each removal leaves the indices still to be removed
    // unchanged.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        model->beginRemove(*it);
        removed.push_back(ToPath(folders.at(*it)));
        folders.removeAt(*it);
        model->endRemove();
    }
    // The removal is stored at once, before any page or dialog is confirmed.
    std::vector<ZynFilePath> stored;
    TheConfig->GetSharedMusicFolders(stored);
    // Only stored folders equal to a removed path are dropped; sub-folders stored as entries of
    // their own stay.
    stored.erase(std::remove_if(stored.begin(), stored.end(),
                                [&removed](const ZynFilePath& folder) {
                                    return std::find(removed.begin(), removed.end(), folder) != removed.end();
                                }),
                 stored.end());
    TheConfig->SetSharedMusicFolders(stored);
    TheConfig->_prefs->Flush();

    emit changed();
    updateRemainingSpace();
}

// Returns false at the first listed folder that is not an existing directory; folders before it
// have already been appended to list.
bool SelectFoldersWidget::getFolders(std::vector<ZynFilePath>& list) const {
    for (const QString& folder : folders) {
        if (!QFileInfo(folder).isDir()) {
            return false;
        }
        list.push_back(ToPath(folder));
    }
    return true;
}

void SelectFoldersWidget::updateRemoveButton() {
    QPushButton* remove = ui->ui_removeFolderButton;
    const bool enable = ui->ui_folderList->selectionModel()->hasSelection();
    if (!enable && remove->isEnabled() && remove->window()->focusWidget() == remove) {
        // Pressed by key, Remove is held back once its folders are gone: the keyboard goes to the
        // list they went from, where a second Space only picks a folder, whatever the Tab order.
        ui->ui_folderList->setFocus(Qt::OtherFocusReason);
    }
    remove->setEnabled(enable);
}

void SelectFoldersWidget::startCounts() {
    std::vector<ZynFilePath> uncounted;
    for (const QString& folder : folders) {
        // Folders that already have a count, from the counter or from setFolderCounts, are not
        // asked for again.
        if (countsByFolder.find(folder) == countsByFolder.end()) {
            uncounted.push_back(ToPath(folder));
        }
    }
    if (!uncounted.empty()) {
        counter->countFolders(uncounted);
    }
    updateRemainingSpace();
}

void SelectFoldersWidget::updateFolderCount(QString folder, uint count) {
    // The count is clamped to INT_MAX so the cast to int cannot wrap.
    const int value = static_cast<int>(std::min<uint>(count, INT_MAX));
    countsByFolder[folder] = UploadCounts::LabelCount{getSongCountLabel(value, false), value};
    // A folder removed before its count arrived still gets a map entry, but there is no row to
    // refresh.
    const int row = static_cast<int>(folders.indexOf(folder));
    if (row >= 0) {
        model->countChangedAt(row, row);
    }
    updateRemainingSpace();
}

void SelectFoldersWidget::setFolderCounts(const std::map<std::string, UploadCounts::LabelCount>& counts) {
    bool anyChange = false;
    // Keys are UTF-8 folder paths; an existing entry is replaced only when its label differs, so
    // an entry with the same label keeps its old count.
    for (const auto& [key, entry] : counts) {
        const QString folder = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
        auto found = countsByFolder.find(folder);
        if (found == countsByFolder.end()) {
            countsByFolder.emplace(folder, entry);
            anyChange = true;
        } else if (found->second.label != entry.label) {
            found->second = entry;
            anyChange = true;
        }
    }
    if (anyChange) {
        // Refreshes the count column of every row; with an empty list the range is empty and
        // nothing is emitted.
        model->countChangedAt(0, static_cast<int>(folders.size()) - 1);
    }
    startCounts();
}

void SelectFoldersWidget::updateRemainingSpace() {
    // Only folders with a count are summed, so a folder still being scanned adds 0 until its count
    // arrives.
    int sum = 0;
    for (const QString& folder : folders) {
        auto found = countsByFolder.find(folder);
        if (found != countsByFolder.end()) {
            sum += found->second.count;
        }
    }
    ui->ui_remainingSpaceLabel->setText(UploadCounts::getRemainingSpaceLabel(sum));
    emit countChanged(sum);
}

// Sums counts only for folders that are listed, exist and are not yet stored as shared folders.
// Example: stored [/A], listed [/A, /B] with counts 10 and 5 gives 5.
int SelectFoldersWidget::getNewFoldersFileCount() const {
    // Every listed folder that exists counts, also those listed after a missing one.
    std::vector<ZynFilePath> listed;
    for (const QString& folder : folders) {
        if (QFileInfo(folder).isDir()) {
            listed.push_back(ToPath(folder));
        }
    }
    std::vector<ZynFilePath> stored;
    TheConfig->GetSharedMusicFolders(stored);
    // Both lists are sorted so that binary_search can find each listed folder among the stored
    // ones.
    std::sort(listed.begin(), listed.end());
    std::sort(stored.begin(), stored.end());
    int sum = 0;
    for (const ZynFilePath& folder : listed) {
        if (std::binary_search(stored.begin(), stored.end(), folder)) {
            continue;
        }
        auto found = countsByFolder.find(ToQString(folder));
        if (found != countsByFolder.end()) {
            sum += found->second.count;
        }
    }
    return sum;
}
