/*
 * Tests the playlist chooser widget and its table model against parallel lists of playlist names,
 * ids and track counts put into the test configuration. Each test fills the configuration, builds
 * a model or a widget from it, and checks the table layout, the row order, tick states, count
 * labels and the summed selected track count. Ticks change through setData, selectAll or
 * unselectAll. The total reaches listeners through selectedTrackCountChanged. saveSelection writes
 * the ticked ids and the filtering flag back, but only after a change. The status singletons are
 * rebuilt around every test, since the count tests reach selection and upload status through them.
 */
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "UiTestSupport.h"
#include "ui/common/PlaylistSelectionWidget.h"
#include "ui/common/PlaylistSelectionWidgetModel.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/status/SelectionStatus.h"
#include "ui/status/StatusSingletons.h"
#include "ui/status/UploadStatus.h"

namespace {

using uitest::Record;

// The range constructor builds each ZynFilePath straight from a std::u16string, keeping the order
// of the input.
std::vector<ZynFilePath> Paths(const std::vector<std::u16string>& texts) {
    return std::vector<ZynFilePath>(texts.begin(), texts.end());
}

class PlaylistSelectionWidgetTest : public uitest::ConfigTest {
protected:
    void SetUp() override {
        // Destroying first means nothing left by an earlier test is reused, so each test starts
        // from fresh status objects.
        DestroyStatusSingletons();
        CreateStatusSingletons();
    }
    void TearDown() override { DestroyStatusSingletons(); }

    // The lists are parallel: index i of names, ids and counts describes one playlist. When their
    // lengths differ, only the common length becomes rows (see
    // UnequalListsBuildCommonRowsAndLogAssertions).
    void SetPlaylists(const std::vector<std::u16string>& names, const std::vector<std::u16string>& ids,
                      const std::vector<int>& counts) {
        config.SetParsedPlaylistNames(Paths(names));
        config.SetParsedPlaylistExternalIds(Paths(ids));
        config.SetParsedPlaylistCounts(counts);
    }
    // Three playlists; "Empty" has no tracks.
    void SetThree() { SetPlaylists({u"Rock", u"Empty", u"Jazz"}, {u"R1", u"E1", u"J1"}, {10, 0, 5}); }

    // Looks the table up by its object name and returns null when there is none, which
    // FormTableAndSortedRows asserts against.
    static QTableView* Table(PlaylistSelectionWidget& widget) { return widget.findChild<QTableView*>("ui_table"); }
    static std::vector<QString> Column(QTableView* table, int column) {
        std::vector<QString> texts;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            texts.push_back(table->model()->index(row, column).data().toString());
        }
        return texts;
    }
    // Column 0 holds the check box; a row counts as ticked only at Qt::Checked, so a partial state
    // reads as unticked.
    static std::vector<bool> Ticks(QTableView* table) {
        std::vector<bool> ticks;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            ticks.push_back(table->model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked);
        }
        return ticks;
    }
    // Reads back the ids the configuration holds as the saved selection, as plain strings for
    // comparison.
    std::vector<std::u16string> StoredSelection() {
        std::vector<ZynFilePath> stored;
        config.GetSelectedPlaylists(stored);
        std::vector<std::u16string> texts;
        for (const ZynFilePath& path : stored) {
            texts.push_back(path.str());
        }
        return texts;
    }
};

TEST_F(PlaylistSelectionWidgetTest, FormTableAndSortedRows) {
    // "beta" and "Beta" are equal apart from case, so only their lower-cased form is checked and
    // their order among themselves is left open; "alpha two" shares the prefix of "Alpha" and is
    // longer, so it comes after it.
    SetPlaylists({u"beta", u"Alpha", u"alpha two", u"Beta"}, {u"b", u"A", u"a2", u"B"}, {1, 2, 3, 4});
    config.SetPlaylistFiltering(false);
    PlaylistSelectionWidget widget(nullptr);
    EXPECT_EQ(widget.objectName(), "PlaylistSelectionWidget");
    EXPECT_EQ(widget.size(), QSize(400, 300));
    QTableView* table = Table(widget);
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->showGrid());
    EXPECT_TRUE(table->alternatingRowColors());
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_TRUE(table->horizontalHeader()->isHidden());
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    EXPECT_EQ(table->model()->columnCount(), 3);
    EXPECT_EQ(table->model()->headerData(1, Qt::Horizontal).toString(), "Playlist name");
    EXPECT_EQ(table->model()->headerData(2, Qt::Horizontal).toString(), "Track count");

    // Names that differ only in case sit next to each other.
    const std::vector<QString> names = Column(table, 1);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0].toLower(), "alpha");
    EXPECT_EQ(names[1], "alpha two");
    EXPECT_EQ(names[2].toLower(), "beta");
    EXPECT_EQ(names[3].toLower(), "beta");
}

TEST_F(PlaylistSelectionWidgetTest, PreselectionFollowsFiltering) {
    SetThree();
    config.SetParsedPlaylistCounts({10, 0, 5});
    struct Case {
        bool filtering;
        std::vector<std::u16string> stored;
        std::vector<bool> ticks;  // rows Empty, Jazz, Rock
        int count;
    };
    // With filtering on, only stored ids are ticked and counted: J1 gives Jazz's 5. With filtering
    // off, every row is ticked and the total is 10 + 0 + 5 = 15 whatever is stored. Rows always
    // come sorted as Empty, Jazz, Rock, not in configuration order.
    const Case cases[] = {
        {true, {}, {false, false, false}, 0},      // first pass through the wizard
        {true, {u"J1"}, {false, true, false}, 5},  // the stored choice
        {false, {}, {true, true, true}, 15},       // without filtering every playlist counts
        {false, {u"J1"}, {true, true, true}, 15},
    };
    for (const Case& c : cases) {
        config.SetPlaylistFiltering(c.filtering);
        config.SetSelectedPlaylists(Paths(c.stored));
        // The count is checked on a model given the stored ids directly, while the ticks are
        // checked on a widget that builds its own model from the configuration.
        PlaylistSelectionWidgetModel model(nullptr, Paths(c.stored), false);
        PlaylistSelectionWidget widget(nullptr);
        EXPECT_EQ(Ticks(Table(widget)), c.ticks) << c.filtering;
        EXPECT_EQ(model.selectedTrackCount(), static_cast<unsigned>(c.count));
        EXPECT_EQ(Column(Table(widget), 1), (std::vector<QString>{"Empty", "Jazz", "Rock"}));
        EXPECT_EQ(Column(Table(widget), 2).size(), 3u);
    }
}

TEST_F(PlaylistSelectionWidgetTest, PlainCountsAndEmptyPlaylistGreyedButCheckable) {
    SetThree();
    config.SetPlaylistFiltering(true);
    PlaylistSelectionWidgetModel model(nullptr, {}, false);
    EXPECT_EQ(model.index(0, 1).data().toString(), "Empty");
    EXPECT_EQ(model.index(0, 2).data().toString(), "0 songs");
    EXPECT_EQ(model.index(1, 2).data().toString(), "5 songs");
    EXPECT_EQ(model.index(2, 2).data().toString(), "10 songs");
    // The empty playlist's name and count cells are disabled (greyed), yet its check box cell
    // stays enabled and checkable.
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEnabled);
    EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEnabled);
    EXPECT_TRUE(model.flags(model.index(1, 1)) & Qt::ItemIsEnabled);
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEnabled);

    // The view hands the check state over as a Qt::CheckState.
    auto counts = Record(&model, &PlaylistSelectionWidgetModel::selectedTrackCountChanged);
    EXPECT_TRUE(model.setData(model.index(0, 0), QVariant::fromValue(Qt::Checked), Qt::CheckStateRole));
    EXPECT_TRUE(model.setData(model.index(2, 0), QVariant::fromValue(Qt::Checked), Qt::CheckStateRole));
    EXPECT_EQ(model.index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // The signal carries the new total: ticking Empty (0 tracks) gives 0, then ticking Rock gives
    // 0 + 10 = 10.
    EXPECT_EQ(*counts, (std::vector<int>{0, 10}));
    // A partial state leaves the row alone; other columns and roles are refused.
    EXPECT_TRUE(model.setData(model.index(2, 0), QVariant::fromValue(Qt::PartiallyChecked), Qt::CheckStateRole));
    EXPECT_EQ(model.index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Only column 0 takes a check state, and only through the check state or edit role; the edit
    // role value 0 unticks Rock, so the total falls back to 0.
    EXPECT_FALSE(model.setData(model.index(2, 1), 0, Qt::EditRole));
    EXPECT_FALSE(model.setData(model.index(2, 0), 0, Qt::DisplayRole));
    EXPECT_TRUE(model.setData(model.index(2, 0), 0, Qt::EditRole));
    EXPECT_EQ(model.selectedTrackCount(), 0u);
}

TEST_F(PlaylistSelectionWidgetTest, SavesOnlyAfterAUserChange) {
    SetThree();
    config.SetPlaylistFiltering(false);
    config.SetSelectedPlaylists(Paths({u"old"}));
    {
        PlaylistSelectionWidgetModel model(nullptr, {}, false);
        // No tick has changed yet, so saving leaves the stored "old" id and the filtering flag as
        // they were.
        model.saveSelection();
        EXPECT_EQ(StoredSelection(), std::vector<std::u16string>{u"old"});
        EXPECT_FALSE(config.GetPlaylistFiltering());
    }
    {
        PlaylistSelectionWidgetModel model(nullptr, {}, false);
        auto counts = Record(&model, &PlaylistSelectionWidgetModel::selectedTrackCountChanged);
        std::vector<std::pair<QModelIndex, QModelIndex>> changed;
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [&changed](const QModelIndex& from, const QModelIndex& to) { changed.emplace_back(from, to); });
        model.unselectAll();
        EXPECT_EQ(*counts, std::vector<int>{0});
        // unselectAll reports all rows with one dataChanged signal spanning rows 0 to 2 of column
        // 0, not one signal per row.
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].first.row(), 0);
        EXPECT_EQ(changed[0].second.row(), 2);
        EXPECT_EQ(changed[0].second.column(), 0);
        model.saveSelection();
        EXPECT_TRUE(StoredSelection().empty());
        // Saving after a change stores the now empty selection and turns filtering on.
        EXPECT_TRUE(config.GetPlaylistFiltering());
    }
    {
        PlaylistSelectionWidgetModel model(nullptr, {}, false);
        model.selectAll();
        // 10 + 0 + 5 = 15; saving even a full selection stores every id and sets filtering on.
        EXPECT_EQ(model.selectedTrackCount(), 15u);
        model.saveSelection();
        // Row order: Empty, Jazz, Rock.
        EXPECT_EQ(StoredSelection(), (std::vector<std::u16string>{u"E1", u"J1", u"R1"}));
        EXPECT_TRUE(config.GetPlaylistFiltering());
    }
}

TEST_F(PlaylistSelectionWidgetTest, UnequalListsBuildCommonRowsAndLogAssertions) {
    SetPlaylists({u"A", u"B", u"C"}, {u"a", u"b"}, {1, 2});
    config.SetPlaylistFiltering(false);
    PlaylistSelectionWidgetModel model(nullptr, {}, false);
    // Three names against two ids and two counts give two rows, and each failed size check is
    // logged exactly once.
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(log.AssertionCount("playlistNames.size() == playlistIds.size()"), 1u);
    EXPECT_EQ(log.AssertionCount("playlistNames.size() == _playlistCounts.size()"), 1u);
}

TEST_F(PlaylistSelectionWidgetTest, UpdateCountsReloadsOnlyOnChangeAndKeepsSelection) {
    SetThree();
    config.SetPlaylistFiltering(true);
    config.SetSelectedPlaylists(Paths({u"R1"}));
    PlaylistSelectionWidget widget(nullptr);
    PlaylistSelectionWidgetModel* first = widget.model();
    // The user ticks Jazz as well (not saved).
    ASSERT_TRUE(first->setData(first->index(1, 0), QVariant::fromValue(Qt::Checked), Qt::CheckStateRole));

    auto counts = Record(&widget, &PlaylistSelectionWidget::selectedTrackCountChanged);
    UploadStatus unchanged;
    widget.updateCounts(unchanged.getCountByKey());
    // Counts that have not changed keep the same model and emit no new total.
    EXPECT_EQ(widget.model(), first);
    EXPECT_TRUE(counts->empty());

    auto* selection = new StatusSignals::FileSelectionDesc;
    // The new per-id counts replace the configured ones: Rock 10 becomes 7 and Jazz 5 becomes 2.
    selection->countByKey = {{"R1", 7}, {"J1", 2}};
    SelectionStatus::Instance()->setFileSelection(selection);
    UploadStatus changed;
    widget.updateCounts(changed.getCountByKey());
    // Changed counts rebuild the model, yet the unsaved Jazz tick survives next to the stored Rock
    // tick.
    EXPECT_NE(widget.model(), first);
    EXPECT_EQ(Ticks(Table(widget)), (std::vector<bool>{false, true, true}));
    // Labels follow the stored selection: only Rock is stored, so its count is the new-song one.
    EXPECT_EQ(Column(Table(widget), 2), (std::vector<QString>{"0 songs", "2 songs", "7 new songs"}));
    // The new total is Jazz 2 + Rock 7 = 9; ids come back in row order.
    EXPECT_EQ(*counts, std::vector<int>{9});
    std::vector<std::string> ids;
    widget.getSelectedPlaylistIds(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"J1", "R1"}));
    // The relay follows the new model.
    widget.model()->unselectAll();
    // The widget's signal is reconnected to the replacement model, so unselecting there still
    // reaches listeners as 0.
    EXPECT_EQ(*counts, (std::vector<int>{9, 0}));
}

// A read of the player's library that fails (a library file that does not parse) keeps the
// playlists found before: the chooser still lists them, and a line above them says that the
// library could not be read; a good read takes the line away.
TEST_F(PlaylistSelectionWidgetTest, AFailedReadKeepsThePlaylistsAndSaysSo) {
    testsupport::ScopedEnvironment environment;
    // Pointing XDG_DATA_HOME at the test folder makes the Rhythmbox library file live under the
    // folder's share/rhythmbox.
    environment.Set("XDG_DATA_HOME", folder / "share");
    std::filesystem::create_directories(folder / "share/rhythmbox");
    const std::string rhythmdb = folder / "share/rhythmbox/rhythmdb.xml";
    config.SetMusicFilesSharing(3);
    SetThree();
    // Runs the Rhythmbox file counter to completion; this is the library read that either parses
    // or fails.
    auto count = [] {
        QuickFileCounterThread counter(nullptr, QuickFileCounterThread::kModeRhythmbox, {});
        counter.start();
        counter.wait();
        return counter.getCount();
    };

    std::ofstream(rhythmdb, std::ios::trunc) << "<?xml version=\"1.0\"?>\n<rhythmdb version=\"2.0\"><entry>";
    // The count is 0 both for this broken file and for the empty valid one below, so only the
    // label tells a failed read apart.
    EXPECT_EQ(0u, count());
    {
        PlaylistSelectionWidget widget(nullptr);
        // After the failed read, the table still shows the three configured playlists.
        EXPECT_EQ(Column(Table(widget), 1), (std::vector<QString>{"Empty", "Jazz", "Rock"}));
        auto* line = widget.findChild<QLabel*>("ui_unreadableLabel");
        ASSERT_NE(line, nullptr);
        EXPECT_FALSE(line->isHidden());
        EXPECT_EQ(line->text(),
                  "The Rhythmbox library could not be read. The playlists shown are those found when it was last "
                  "read.");
    }

    std::ofstream(rhythmdb, std::ios::trunc) << "<?xml version=\"1.0\"?>\n<rhythmdb version=\"2.0\"></rhythmdb>\n";
    EXPECT_EQ(0u, count());
    PlaylistSelectionWidget widget(nullptr);
    // After a good read the table follows that read, which found no playlist, and the failure line
    // is hidden.
    EXPECT_EQ(Table(widget)->model()->rowCount(), 0) << "the library read has no playlist";
    EXPECT_TRUE(widget.findChild<QLabel*>("ui_unreadableLabel")->isHidden());
}

}  // namespace
