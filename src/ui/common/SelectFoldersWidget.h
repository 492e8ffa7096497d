// The folder chooser: the folders whose music is uploaded, added with a folder chooser or dropped
// from the desktop, each with its music-file count (counted in the background) and a line with
// the space left in the online library. Never holds a folder together with one below it. GUI
// thread; counts arrive queued from the counter's thread.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ZynString.h"
#include "ui/common/UploadCounts.h"

class QuickFileCounterManager;

namespace Ui {
class SelectFoldersWidget;
}

class SelectFoldersWidget : public QWidget {
    Q_OBJECT

public:
    // The table over the widget's folders: display name (full path as tool tip) and count label.
    class SelectFoldersModel : public QAbstractTableModel {
    public:
        explicit SelectFoldersModel(SelectFoldersWidget* owner);
        int rowCount(const QModelIndex& parent = QModelIndex()) const override;
        int columnCount(const QModelIndex& parent = QModelIndex()) const override;
        QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

        // Reset and change notices for the widget.
        void beginReset() { beginResetModel(); }
        void endReset() { endResetModel(); }
        void beginRemove(int row) { beginRemoveRows(QModelIndex(), row, row); }
        void endRemove() { endRemoveRows(); }
        void countChangedAt(int first, int last);

    private:
        SelectFoldersWidget* _owner;
    };

    explicit SelectFoldersWidget(QWidget* parent);
    ~SelectFoldersWidget() override;

    // Fills the list once after construction (the folders are taken as they are).
    bool setFolders(const QString& defaultFolder, const std::vector<ZynFilePath>& list, bool countNow);
    // The listed folders; false at the first one that is not an existing folder (the vector then
    // holds those before it).
    bool getFolders(std::vector<ZynFilePath>& list) const;
    // Counts known elsewhere (by folder path); the other folders are then counted here.
    void setFolderCounts(const std::map<std::string, UploadCounts::LabelCount>& counts);
    // The summed counts of the existing listed folders that are not stored in SharedMusicFolders yet.
    int getNewFoldersFileCount() const;

    const QStringList& listedFolders() const { return folders; }

signals:
    void changed();
    void countChanged(int count);

public slots:
    void addFolder();
    void removeFolder();
    void processPathsAndAddToList(QStringList newDirs);
    void updateFolderCount(QString folder, uint count);
    // Shows the remaining space again: the account's limits arrive with the sign-in, after the
    // widget was made.
    void refreshRemainingSpace() { updateRemainingSpace(); }

private:
    void startCounts();
    void updateRemoveButton();
    void updateRemainingSpace();

    std::unique_ptr<Ui::SelectFoldersWidget> ui;
    QString defaultFolder;
    QStringList folders;
    std::map<QString, UploadCounts::LabelCount> countsByFolder;
    std::unique_ptr<SelectFoldersModel> model;
    QuickFileCounterManager* counter = nullptr;
};

// Adds new folders to a list: sorts by full path, then drops every entry that equals a kept folder
// or lies below one, then sorts by the last path element.
void MergeFolderList(QStringList& folders, const QStringList& newDirs);
