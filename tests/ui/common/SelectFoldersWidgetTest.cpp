/*
 * Exercises SelectFoldersWidget through its public calls, its child widgets found by object name,
 * and the config the fixture provides. Folder merging is checked on plain string lists through
 * MergeFolderList. The widget tests read the folder list's model column by column, click the add
 * button against scripted prompts that record each chooser request, and feed drops straight to
 * DropFileWidget::handleDrop. SetUp rebuilds the status singletons before each test, and TearDown
 * removes any installed prompts and the singletons so nothing carries over.
 */
#include <QAbstractItemModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "ui/common/DropFileWidget.h"
#include "ui/common/SelectFoldersWidget.h"
#include "ui/common/UploadCounts.h"
#include "ui/status/StatusSingletons.h"

namespace {

class SelectFoldersWidgetTest : public uitest::ConfigTest {
protected:
    void SetUp() override {
        // Destroying first gives each test fresh singletons even if an earlier test left some in
        // place.
        DestroyStatusSingletons();
        CreateStatusSingletons();
    }
    void TearDown() override {
        Prompts::Install(nullptr);
        DestroyStatusSingletons();
    }

    // Creates a real directory, because the widget checks that listed folders exist on disk.
    QString MakeFolder(const std::string& relative) {
        const std::string path = folder / relative;
        std::filesystem::create_directories(path);
        return QString::fromStdString(path);
    }
    // Column 0 holds the folder name (its tooltip holds the full path) and column 1 the count
    // text; one string is returned per row, in display order.
    static std::vector<QString> Column(SelectFoldersWidget& widget, int column, int role = Qt::DisplayRole) {
        QAbstractItemModel* model = widget.findChild<QTableView*>("ui_folderList")->model();
        std::vector<QString> texts;
        for (int row = 0; row < model->rowCount(); ++row) {
            texts.push_back(model->index(row, column).data(role).toString());
        }
        return texts;
    }
    // Takes folders by value, so MergeFolderList edits a copy and the case data stays untouched.
    static QStringList Merge(QStringList folders, const QStringList& added) {
        MergeFolderList(folders, added);
        return folders;
    }
};

TEST_F(SelectFoldersWidgetTest, MergeDropsDuplicatesAndNestedFoldersOnly) {
    struct Case {
        QStringList listed;
        QStringList added;
        QStringList expected;  // in display order (by last element)
    };
    const Case cases[] = {
        {{"/Music/Rock"}, {"/Music"}, {"/Music"}},
        {{"/Music"}, {"/Music/Rock"}, {"/Music"}},
        {{"/Music"}, {"/Music"}, {"/Music"}},
        {{"/Music"}, {"/Musicals"}, {"/Music", "/Musicals"}},
        {{"/Music"}, {"/music"}, {"/Music", "/music"}},
        // A sibling that sorts between a folder and its sub-folder does not let the sub-folder in.
        {{"/Music", "/Music (old)"}, {"/Music/Rock"}, {"/Music", "/Music (old)"}},
        {{"/Music (old)"}, {"/Music/Rock", "/Music"}, {"/Music", "/Music (old)"}},
        {{"/"}, {"/home/a"}, {"/"}},
        {{"/b/Zeta", "/a/Alpha"}, {"/c/Mid"}, {"/a/Alpha", "/c/Mid", "/b/Zeta"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Merge(c.listed, c.added), c.expected)
            << c.listed.join(",").toStdString() << " + " << c.added.join(",").toStdString();
    }
}

TEST_F(SelectFoldersWidgetTest, FormAndDisplay) {
    SelectFoldersWidget widget(nullptr);
    EXPECT_EQ(widget.objectName(), "SelectFoldersWidget");
    EXPECT_TRUE(widget.isHidden());
    EXPECT_EQ(widget.findChild<QPushButton*>("ui_addFolderButton")->text(), "Add folder");
    EXPECT_EQ(widget.findChild<QPushButton*>("ui_removeFolderButton")->text(), "Remove folders");
    auto* list = widget.findChild<DropFileWidget*>("ui_folderList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->toolTip(), "Drag folders or browse with Add folder button");
    EXPECT_TRUE(list->acceptDrops());
    EXPECT_FALSE(list->dragEnabled());

    // setFolders keeps the rows in the order given; sorting by name happens only when folders are
    // added later.
    ASSERT_TRUE(widget.setFolders("/start", {ZynFilePath(u"/x/Zed"), ZynFilePath(u"/y/Alpha")}, false));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(Column(widget, 0), (std::vector<QString>{"Zed", "Alpha"}));  // taken as given
    EXPECT_EQ(Column(widget, 0, Qt::ToolTipRole), (std::vector<QString>{"/x/Zed", "/y/Alpha"}));
    EXPECT_EQ(Column(widget, 1), (std::vector<QString>{"Scanning...", "Scanning..."}));

    // Counts: "Scanning..." until a count arrives; the space line counts the known ones only.
    std::vector<int> sums;
    QObject::connect(&widget, &SelectFoldersWidget::countChanged, [&sums](int sum) { sums.push_back(sum); });
    // The sum counts only folders with a count, so Zed, still scanning, adds nothing: 12.
    widget.updateFolderCount("/y/Alpha", 12);
    EXPECT_EQ(Column(widget, 1), (std::vector<QString>{"Scanning...", "12 songs"}));
    EXPECT_EQ(sums, std::vector<int>{12});
    EXPECT_EQ(widget.findChild<QLabel*>("ui_remainingSpaceLabel")->text(), UploadCounts::getRemainingSpaceLabel(12));

    // "/elsewhere" is not listed and is ignored, so the sum becomes Zed's 1 + Alpha's 12 = 13.
    widget.setFolderCounts({{"/x/Zed", {"1 song", 1}}, {"/elsewhere", {"5 songs", 5}}});
    EXPECT_EQ(Column(widget, 1), (std::vector<QString>{"1 song", "12 songs"}));
    EXPECT_EQ(sums.back(), 13);

    // New folders go into display order and show as being counted.
    widget.processPathsAndAddToList({"/z/Beta"});
    EXPECT_EQ(Column(widget, 0), (std::vector<QString>{"Alpha", "Beta", "Zed"}));
    EXPECT_EQ(Column(widget, 1)[1], "Scanning...");
    // The folder just added becomes the current row.
    EXPECT_EQ(list->currentIndex().row(), 1);
}

TEST_F(SelectFoldersWidgetTest, AddFolderGoesThroughTheChooser) {
    const QString music = MakeFolder("Music");
    auto prompts = uitest::ScriptedPrompts::Install();
    prompts->chosenFolder = music;
    const std::vector<QString>& asked = prompts->folderAsks;
    SelectFoldersWidget widget(nullptr);
    // With no folder listed, the chooser opens at this default folder.
    widget.setFolders("/default", {}, false);
    int changes = 0;
    QObject::connect(&widget, &SelectFoldersWidget::changed, [&changes] { ++changes; });
    widget.findChild<QPushButton*>("ui_addFolderButton")->click();
    ASSERT_EQ(asked.size(), 1u);
    // The scripted prompts record each request as "title|starting folder".
    EXPECT_EQ(asked[0], "Select a folder to add|/default");
    EXPECT_EQ(widget.listedFolders(), QStringList{music});
    EXPECT_EQ(changes, 1);

    // The next chooser starts in the first listed folder; a cancelled chooser changes nothing.
    prompts->chosenFolder.clear();
    widget.addFolder();
    EXPECT_EQ(asked[1], "Select a folder to add|" + music);
    EXPECT_EQ(changes, 1);
}

// Remove acts on the selected folders: without a selection it is disabled, as after the
// selected folders went or the list was refilled.
TEST_F(SelectFoldersWidgetTest, RemoveIsEnabledOnlyWithASelection) {
    const QString a = MakeFolder("A");
    const QString b = MakeFolder("B");
    SelectFoldersWidget widget(nullptr);
    auto* remove = widget.findChild<QPushButton*>("ui_removeFolderButton");
    EXPECT_FALSE(remove->isEnabled());
    // Filling the list selects nothing, so Remove stays off.
    widget.setFolders("", {ZynFilePath(ZynUtf8String(a.toStdString()))}, false);
    EXPECT_FALSE(remove->isEnabled());
    auto* list = widget.findChild<QTableView*>("ui_folderList");
    list->selectRow(0);
    EXPECT_TRUE(remove->isEnabled());
    list->clearSelection();
    EXPECT_FALSE(remove->isEnabled());
    list->selectRow(0);
    widget.processPathsAndAddToList({b});  // the list is refilled: nothing selected
    EXPECT_FALSE(remove->isEnabled());
    list->selectRow(1);
    // Removing the selected row leaves nothing selected, so Remove turns off again.
    remove->click();
    EXPECT_EQ(widget.listedFolders().size(), 1);
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(SelectFoldersWidgetTest, RemoveStoresAtOnceAndNewFolderCount) {
    const QString a = MakeFolder("A");
    const QString b = MakeFolder("B");
    const QString c = MakeFolder("C");
    const std::vector<ZynFilePath> stored = {ZynFilePath(ZynUtf8String(a.toStdString())),
                                             ZynFilePath(ZynUtf8String(b.toStdString())),
                                             ZynFilePath(u"/kept/elsewhere")};
    // The config also holds a folder the widget never lists, to show a removal keeps it.
    config.SetSharedMusicFolders(stored);
    SelectFoldersWidget widget(nullptr);
    widget.setFolders("", {stored[0], stored[1]}, false);
    widget.processPathsAndAddToList({c});
    widget.updateFolderCount(a, 1);
    widget.updateFolderCount(b, 10);
    // A and B are in the config, so only C's 100 counts as new; A's 1 and B's 10 are left out.
    widget.updateFolderCount(c, 100);
    // Only C is not stored yet.
    EXPECT_EQ(widget.getNewFoldersFileCount(), 100);

    auto* list = widget.findChild<QTableView*>("ui_folderList");
    // Rows are sorted by name (A, B, C), so row 1 is B.
    list->selectRow(1);  // B
    widget.findChild<QPushButton*>("ui_removeFolderButton")->click();
    EXPECT_EQ(widget.listedFolders(), (QStringList{a, c}));
    std::vector<ZynFilePath> after;
    config.GetSharedMusicFolders(after);
    // Removal writes the config at once: B goes, the unlisted folder stays, and C, which was never
    // stored, is not written.
    EXPECT_EQ(after, (std::vector<ZynFilePath>{stored[0], stored[2]}));

    std::vector<ZynFilePath> folders;
    EXPECT_TRUE(widget.getFolders(folders));
    EXPECT_EQ(folders.size(), 2u);
    std::filesystem::remove(a.toStdString());
    folders.clear();
    // One listed folder no longer on disk makes getFolders fail and hand back no folders.
    EXPECT_FALSE(widget.getFolders(folders));
    EXPECT_TRUE(folders.empty());
}

TEST_F(SelectFoldersWidgetTest, DropTakesLocalFoldersAndRefusesOtherUrls) {
    const QString music = MakeFolder("Music");
    const QString more = MakeFolder("More");
    std::ofstream(folder / "song.mp3") << "x";
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(folder / "song.mp3"));
    const QUrl missing = QUrl::fromLocalFile(QString::fromStdString(folder / "gone"));

    SelectFoldersWidget widget(nullptr);
    widget.setFolders("", {}, false);
    auto* list = widget.findChild<DropFileWidget*>("ui_folderList");
    QStringList single;
    std::vector<QStringList> batches;
    QObject::connect(list, &DropFileWidget::itemDropped, [&single](const QString& item) { single.append(item); });
    QObject::connect(list, &DropFileWidget::itemsDropped,
                     [&batches](const QStringList& items) { batches.push_back(items); });

    QMimeData refused;
    refused.setUrls({QUrl::fromLocalFile(music), QUrl("smb://server/share/Music"), QUrl::fromLocalFile(more)});
    // The smb URL refuses the whole drop and nothing is listed.
    EXPECT_FALSE(list->handleDrop(&refused));
    // Only the local folder ahead of the refused URL is reported singly; "More", after it, is not.
    EXPECT_EQ(single, QStringList{music});
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(widget.listedFolders().isEmpty());

    single.clear();
    QMimeData taken;
    // "Music/../Music" resolves to Music itself; the plain file and the missing path are left out
    // of the batch.
    taken.setUrls({QUrl::fromLocalFile(music + "/../Music"), file, missing, QUrl::fromLocalFile(more)});
    EXPECT_TRUE(list->handleDrop(&taken));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (QStringList{music, more}));
    // The list shows the folders in name order, More before Music.
    EXPECT_EQ(widget.listedFolders(), (QStringList{more, music}));

    // Only files: nothing to report.
    QMimeData files;
    files.setUrls({file});
    // A drop of files alone is accepted but reports no batch.
    EXPECT_TRUE(list->handleDrop(&files));
    EXPECT_EQ(batches.size(), 1u);
}

}  // namespace
