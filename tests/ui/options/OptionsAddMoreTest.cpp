/*
 * Tests the two "add more" panels of the options: one where the user lists music folders, and one
 * where the user picks from a player's library (its new songs, the rest of the library, or chosen
 * playlists). Both use the OptionsTest fixture, which provides config, a spy that records the
 * commands and playlist ids sent, and scratch-folder helpers. The folder panel compares its listed
 * folders with the stored ones as sets to decide whether anything is pending, and on apply stores
 * them, sets the unscanned estimate from the new folders and asks for an upload. The player
 * panel's radios follow an UploadStatus refreshed from config and report through countChanged and
 * enableApply; apply sends the chosen command and clears the choice.
 */
#include <QItemSelectionModel>
#include <QLabel>
#include <QRadioButton>
#include <QTableView>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OptionsTestSupport.h"
#include "ui/common/PlaylistSelectionWidget.h"
#include "ui/common/PlaylistSelectionWidgetModel.h"
#include "ui/common/SelectFoldersWidget.h"
#include "ui/options/OptionsAddMoreWidget.h"
#include "ui/status/UploadStatus.h"

namespace {

using uitest::Child;
using uitest::Record;
using uitest::SetSelection;

class OptionsAddMoreFoldersTest : public uitest::OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        config.SetMusicFilesSharing(0);
    }
    // Sorted, so comparisons do not depend on the order in which the folders were stored.
    std::vector<QString> Stored() {
        std::vector<ZynFilePath> stored;
        config.GetSharedMusicFolders(stored);
        std::vector<QString> texts;
        for (const ZynFilePath& path : stored) {
            texts.push_back(QString::fromStdU16String(path.str()));
        }
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    static SelectFoldersWidget* Chooser(OptionsAddMoreFolders& panel) {
        return Child<SelectFoldersWidget>(panel, "ui_selectFoldersWidget");
    }
    // Selects the folder's row in the chooser and removes it with the chooser's own slot.
    static void RemoveFolder(OptionsAddMoreFolders& panel, const QString& path) {
        SelectFoldersWidget* chooser = Chooser(panel);
        // indexOf gives -1 for a folder that is not listed; the ASSERT then leaves only this
        // helper, and the test carries on.
        const int row = static_cast<int>(chooser->listedFolders().indexOf(path));
        ASSERT_GE(row, 0);
        auto* table = Child<QTableView>(*chooser, "ui_folderList");
        // ClearAndSelect with Rows leaves this row as the only selection, so removeFolder takes
        // exactly that folder.
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        chooser->removeFolder();
    }
};

TEST_F(OptionsAddMoreFoldersTest, FormStartsFromTheStoredFolders) {
    const QString a = MakeFolder("m/Alpha");
    const QString b = MakeFolder("m/Beta");
    config.SetSharedMusicFolders({Path(b), Path(a)});
    OptionsAddMoreFolders panel;
    EXPECT_EQ(panel.objectName(), "OptionsAddMoreFolders");
    EXPECT_EQ(panel.size(), QSize(400, 300));
    SelectFoldersWidget* chooser = Chooser(panel);
    EXPECT_FALSE(chooser->isHidden());
    EXPECT_TRUE(Child<QLabel>(*chooser, "ui_remainingSpaceLabel")->isHidden());
    // The chooser first shows the stored order, Beta before Alpha; it is sorted only after an
    // edit, as the next test shows.
    EXPECT_EQ(chooser->listedFolders(), (QStringList{b, a}));
}

TEST_F(OptionsAddMoreFoldersTest, PendingIsTheListAsASetAgainstTheStoredFolders) {
    const QString a = MakeFolder("m/Alpha");
    const QString b = MakeFolder("m/Beta");
    const QString c = MakeFolder("m/Gamma");
    config.SetSharedMusicFolders({Path(b), Path(a)});
    OptionsAddMoreFolders panel;
    EXPECT_FALSE(panel.hasPendingItems());

    Chooser(panel)->processPathsAndAddToList({c});
    EXPECT_TRUE(panel.hasPendingItems());
    // Added and removed again: the list is now sorted, the stored one is not; that is no change.
    RemoveFolder(panel, c);
    EXPECT_EQ(Chooser(panel)->listedFolders(), (QStringList{a, b}));
    EXPECT_FALSE(panel.hasPendingItems());
    // Working out what is pending sends no command.
    EXPECT_TRUE(spy.commands.empty());
}

TEST_F(OptionsAddMoreFoldersTest, CountsEnableUploadOnlyWhenNotZero) {
    const QString a = MakeFolder("m/Alpha");
    config.SetSharedMusicFolders({Path(a)});
    OptionsAddMoreFolders panel;
    auto counts = Record<int>(&panel, &OptionsAddMoreWidget::countChanged);
    auto enables = Record<bool>(&panel, &OptionsAddMoreWidget::enableApply);
    // A count of 0 leaves Upload disabled.
    panel.processCountChanged(0);
    EXPECT_EQ(*counts, std::vector<int>{0});
    EXPECT_EQ(*enables, std::vector<bool>{false});
    // The chooser's count of its folders arrives as the panel's count.
    Chooser(panel)->updateFolderCount(a, 12);
    EXPECT_EQ(counts->back(), 12);
    EXPECT_EQ(*enables, (std::vector<bool>{false, true}));

    // The status's per-folder labels reach the chooser's count column.
    UploadStatus status;
    status.refresh();
    panel.updateFromStatus(status);
    auto* table = Child<QTableView>(*Chooser(panel), "ui_folderList");
    // Column 1 of the first row holds that folder's count label from the status.
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), "0 new songs");
}

TEST_F(OptionsAddMoreFoldersTest, ApplyStoresTheFoldersAndTheNewCountAndAsksForTheUpload) {
    const QString a = MakeFolder("m/Alpha");
    const QString z = MakeFolder("m/Zeta");
    config.SetSharedMusicFolders({Path(a)});
    config.SetMusicFileUnscannedEstimate(0);
    OptionsAddMoreFolders panel;
    SelectFoldersWidget* chooser = Chooser(panel);
    chooser->processPathsAndAddToList({z});
    chooser->updateFolderCount(a, 5);
    chooser->updateFolderCount(z, 7);

    panel.apply();
    // Alpha was already stored, so its 5 songs do not count; only Zeta's 7 do.
    EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 7);  // the new folder's songs only
    EXPECT_EQ(Stored(), (std::vector<QString>{a, z}));
    // The spy's single "unselected" entry is the upload request sent by apply.
    EXPECT_EQ(spy.commands, std::vector<std::string>{"unselected"});
    EXPECT_FALSE(panel.hasPendingItems());
}

TEST_F(OptionsAddMoreFoldersTest, AFolderMissingJustNowStaysStored) {
    // "Beta" is listed but gone (a disconnected drive); it sorts before the new folder.
    const QString a = MakeFolder("m/Alpha");
    // This path is never created, so the folder is missing on disk while still stored.
    const QString gone = QString::fromStdString(folder / "unplugged/Beta");
    const QString z = MakeFolder("m/Zeta");
    config.SetSharedMusicFolders({Path(a), Path(gone)});
    OptionsAddMoreFolders panel;
    SelectFoldersWidget* chooser = Chooser(panel);
    chooser->processPathsAndAddToList({z});
    // The listed folders are sorted, which puts the missing Beta between Alpha and Zeta.
    ASSERT_EQ(chooser->listedFolders(), (QStringList{a, gone, z}));
    EXPECT_TRUE(panel.hasPendingItems());
    chooser->updateFolderCount(z, 3);

    panel.apply();
    std::vector<QString> expected{a, gone, z};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Stored(), expected);
    // The folders after the missing one still count.
    EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 3);
    EXPECT_FALSE(panel.hasPendingItems());
}

class OptionsAddMorePlayerTest : public uitest::OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        config.SetMusicFilesSharing(2);
        // Three playlists with parallel ids and counts; the Café name and id are non-ASCII, so the
        // id sent later must survive conversion to UTF-8.
        config.SetParsedPlaylistNames({ZynFilePath(u"Rock"), ZynFilePath(u"Caf\u00e9"), ZynFilePath(u"Jazz")});
        config.SetParsedPlaylistExternalIds({ZynFilePath(u"R1"), ZynFilePath(u"C\u00e91"), ZynFilePath(u"J1")});
        config.SetParsedPlaylistCounts({10, 4, 5});
        config.SetPlaylistFiltering(true);
        // Filtering on with nothing selected yet, so apply has to store the chosen ids itself.
        config.SetSelectedPlaylists({});
    }
    static QRadioButton* Radio(OptionsAddMorePlayer& panel, const char* name) {
        return Child<QRadioButton>(panel, name);
    }
    static void Refresh(OptionsAddMorePlayer& panel) {
        UploadStatus status;
        status.refresh();
        panel.updateFromStatus(status);
    }
    static std::vector<bool> Checked(OptionsAddMorePlayer& panel) {
        return {Radio(panel, "ui_newSongsRadio")->isChecked(), Radio(panel, "ui_unselectedRadio")->isChecked(),
                Radio(panel, "ui_playlistRadio")->isChecked()};
    }
};

TEST_F(OptionsAddMorePlayerTest, RadiosFollowTheStatusAndTheSource) {
    struct Case {
        int source;
        int newCount;
        int unselected;
        QString newText;
        QString unselectedText;
    };
    // Sources 2 and 3 give two different player names; one new song uses the singular, and 1200
    // gets a thousands separator.
    const Case cases[] = {
        {2, 0, 3, "New songs in iTunes (0 new songs)", "Remainder of iTunes library (3 songs)"},
        {2, 4, 0, "New songs in iTunes (4 new songs)", "Remainder of iTunes library (0 songs)"},
        {3, 1, 1200, "New songs in Rhythmbox (1 new song)", "Remainder of Rhythmbox library (1,200 songs)"},
    };
    OptionsAddMorePlayer panel;
    EXPECT_EQ(panel.objectName(), "OptionsAddMorePlayer");
    EXPECT_EQ(panel.size(), QSize(400, 300));
    EXPECT_TRUE(Child<PlaylistSelectionWidget>(panel, "ui_playlistSelection")->isHidden());
    // No radio is checked before the user picks one.
    EXPECT_EQ(Checked(panel), (std::vector<bool>{false, false, false}));
    for (const Case& c : cases) {
        config.SetMusicFilesSharing(c.source);
        SetSelection(c.newCount, c.unselected);
        Refresh(panel);
        EXPECT_EQ(Radio(panel, "ui_newSongsRadio")->text(), c.newText);
        EXPECT_EQ(Radio(panel, "ui_unselectedRadio")->text(), c.unselectedText);
        // Each radio is enabled only while its count is above 0.
        EXPECT_EQ(Radio(panel, "ui_newSongsRadio")->isEnabled(), c.newCount > 0) << c.newCount;
        EXPECT_EQ(Radio(panel, "ui_unselectedRadio")->isEnabled(), c.unselected > 0) << c.unselected;
    }
}

TEST_F(OptionsAddMorePlayerTest, ChoicesCountSendAndClear) {
    // 4 new songs and 9 in the rest of the library, the counts the two radios report below.
    SetSelection(4, 9);
    OptionsAddMorePlayer panel;
    Refresh(panel);
    auto counts = Record<int>(&panel, &OptionsAddMoreWidget::countChanged);
    auto enables = Record<bool>(&panel, &OptionsAddMoreWidget::enableApply);

    // Nothing chosen: apply sends nothing.
    panel.apply();
    EXPECT_TRUE(spy.commands.empty());

    struct Case {
        const char* radio;
        int count;
        const char* command;
    };
    // Each radio reports its count and, on apply, sends its own command.
    const Case cases[] = {{"ui_newSongsRadio", 4, "new"}, {"ui_unselectedRadio", 9, "unselected"}};
    for (const Case& c : cases) {
        enables->clear();
        Radio(panel, c.radio)->click();
        EXPECT_EQ(*enables, std::vector<bool>{true}) << c.radio;
        EXPECT_EQ(counts->back(), c.count);
        panel.apply();
        EXPECT_EQ(spy.commands.back(), c.command);
        // No choice is left on, and the next click enables Upload again.
        EXPECT_EQ(Checked(panel), (std::vector<bool>{false, false, false})) << c.radio;
    }
    EXPECT_EQ(spy.commands.size(), 2u);
}

TEST_F(OptionsAddMorePlayerTest, PlaylistChoiceShowsTheChooserAndSendsItsIdsInRowOrder) {
    // The playlist ids with their song counts; the middle id is the fixture's Café id in UTF-8.
    SetSelection(0, 0,
                 {{"R1", 10},
                  {"C\xc3\xa9"
                   "1",
                   4},
                  {"J1", 5}});
    OptionsAddMorePlayer panel;
    Refresh(panel);
    auto* chooser = Child<PlaylistSelectionWidget>(panel, "ui_playlistSelection");
    auto counts = Record<int>(&panel, &OptionsAddMoreWidget::countChanged);
    Radio(panel, "ui_playlistRadio")->click();
    EXPECT_FALSE(chooser->isHidden());
    EXPECT_EQ(counts->back(), 0);

    // Rows sort by name: Café, Jazz, Rock. Tick Rock, then Café; the chooser's count is relayed.
    PlaylistSelectionWidgetModel* model = chooser->model();
    ASSERT_EQ(model->rowCount(), 3);
    // Row 2 is Rock with 10 songs; adding Café's 4 at row 0 makes 14.
    model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(counts->back(), 10);
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(counts->back(), 14);
    // A status refresh with other counts rebuilds the chooser's table; the user's ticks stay and
    // still count as the user's change.
    SetSelection(0, 0,
                 {{"R1", 11},
                  {"C\xc3\xa9"
                   "1",
                   4},
                  {"J1", 5}});
    // Rock now has 11 songs, yet the ticks on Café and Rock remain.
    Refresh(panel);

    panel.apply();
    ASSERT_EQ(spy.playlists.size(), 1u);
    // Ids are sent in row order, so Café comes before Rock.
    EXPECT_EQ(spy.playlists[0], (std::vector<std::string>{"C\xc3\xa9"
                                                          "1",
                                                          "R1"}));
    std::vector<ZynFilePath> stored;
    config.GetSelectedPlaylists(stored);
    // Sorted before comparing, because the order in which they are stored is not checked.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<ZynFilePath>{ZynFilePath(u"C\u00e91"), ZynFilePath(u"R1")}));
    EXPECT_TRUE(config.GetPlaylistFiltering());
    EXPECT_EQ(Checked(panel), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(chooser->isHidden());

    // Switched off, the chooser's count no longer reaches the panel.
    const size_t before = counts->size();
    // The model is fetched again because the refresh above rebuilt the chooser's table.
    model = chooser->model();
    model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    // No count arrives while the playlist choice is off.
    EXPECT_EQ(counts->size(), before);
}

}  // namespace
