#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OptionsTestSupport.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/SelectFoldersWidget.h"
#include "ui/options/OptionsAddMoreWidget.h"
#include "ui/options/UploadEducationWidget.h"
#include "ui/options/UploadWidget.h"
#include "ui/status/UploadStatus.h"

namespace {

using uitest::Child;
using uitest::SetSelection;

class UploadWidgetTest : public uitest::OptionsTest {
protected:
    static QPushButton* UploadButton(UploadWidget& tab) { return Child<QPushButton>(tab, "ui_uploadButton"); }
    static QCheckBox* AutoUpload(UploadWidget& tab) { return Child<QCheckBox>(tab, "ui_autoUploadCheckbox"); }
    // A folder tab over one stored folder, with a second folder added and counted.
    void AddCountedFolder(UploadWidget& tab, const QString& added) {
        auto* chooser = Child<SelectFoldersWidget>(tab, "ui_selectFoldersWidget");
        chooser->processPathsAndAddToList({added});
        chooser->updateFolderCount(added, 6);
    }
};

TEST_F(UploadWidgetTest, PanelAndBoxTextFollowTheSource) {
    struct Case {
        int source;
        const char* panel;  // class name of the panel, or "" for none
        QString boxText;
    };
    const Case cases[] = {
        {0, "OptionsAddMoreFolders", "Automatically upload songs added to my selected folders"},
        {4, "OptionsAddMoreFolders", "Automatically upload songs added to my selected folders"},
        {2, "OptionsAddMorePlayer", "Automatically upload songs added to iTunes"},
        {3, "OptionsAddMorePlayer", "Automatically upload songs added to Rhythmbox"},
        {1, "", ""},
        {-1, "", ""},
    };
    for (const Case& c : cases) {
        config.SetMusicFilesSharing(c.source);
        config.SetManualSync(c.source == 3);
        log.Clear();
        UploadWidget tab;
        OptionsAddMoreWidget* panel = tab.addMoreWidget();
        EXPECT_EQ(QString(panel != nullptr ? panel->metaObject()->className() : ""), QString(c.panel)) << c.source;
        if (panel != nullptr) {
            // The panel sits at the top of the tab.
            EXPECT_EQ(tab.layout()->indexOf(panel), 0);
        }
        EXPECT_EQ(AutoUpload(tab)->text(), c.boxText) << c.source;
        EXPECT_EQ(AutoUpload(tab)->isChecked(), c.source != 3);
        EXPECT_FALSE(UploadButton(tab)->isEnabled());
        EXPECT_EQ(Child<QLabel>(tab, "ui_remainingSpaceLabel")->text(), QString());
        const bool unknown = c.source == -1;
        EXPECT_EQ(log.Count(TRACE_ERROR, "Unknown music sharing type -1."), unknown ? 1u : 0u);
        EXPECT_EQ(log.Count(TRACE_ERROR, "Unknown music sharing type."), unknown ? 1u : 0u);
        EXPECT_EQ(log.AssertionCount("false"), unknown ? 1u : 0u);
    }
}

TEST_F(UploadWidgetTest, UploadButtonAppliesThePanelAndDisablesItself) {
    config.SetMusicFilesSharing(0);
    const QString a = MakeFolder("m/Alpha");
    const QString b = MakeFolder("m/Beta");
    config.SetSharedMusicFolders({Path(a)});
    UploadWidget tab;
    AddCountedFolder(tab, b);
    ASSERT_TRUE(UploadButton(tab)->isEnabled());  // the panel's count enabled it
    EXPECT_EQ(Child<QLabel>(tab, "ui_remainingSpaceLabel")->text(), QString());

    UploadButton(tab)->click();
    EXPECT_EQ(spy.commands, std::vector<std::string>{"unselected"});
    EXPECT_FALSE(UploadButton(tab)->isEnabled());
    EXPECT_FALSE(tab.addMoreWidget()->hasPendingItems());
}

TEST_F(UploadWidgetTest, PendingFoldersAskOnceOnClose) {
    config.SetMusicFilesSharing(0);
    const QString a = MakeFolder("m/Alpha");
    const QString b = MakeFolder("m/Beta");
    struct Case {
        QString answer;
        std::vector<std::string> commands;
    };
    const Case cases[] = {{"Upload", {"unselected"}}, {"Close", {}}};
    for (const Case& c : cases) {
        config.SetSharedMusicFolders({Path(a)});
        spy.commands.clear();
        prompts->boxTexts.clear();
        prompts->boxTitles.clear();
        Answer({c.answer});
        UploadWidget tab;
        EXPECT_TRUE(tab.confirmClose());  // nothing pending: no question
        EXPECT_TRUE(prompts->boxTexts.empty());
        AddCountedFolder(tab, b);
        EXPECT_TRUE(tab.confirmClose());  // closing is never refused
        ASSERT_EQ(prompts->boxTexts.size(), 1u);
        EXPECT_EQ(prompts->boxTitles[0], DisplayNames::ApplicationName());
        EXPECT_EQ(prompts->boxTexts[0],
                  "New folders not yet uploaded.  If you close Options now, the new folders you just "
                  "added will not be uploaded.");
        EXPECT_EQ(spy.commands, c.commands) << c.answer.toStdString();
        EXPECT_EQ(tab.addMoreWidget()->hasPendingItems(), c.commands.empty());
    }
}

TEST_F(UploadWidgetTest, OnlyARealChangeOfTheAutomaticUploadBoxIsReported) {
    config.SetMusicFilesSharing(2);
    for (const bool manual : {false, true}) {
        config.SetManualSync(manual);
        UploadWidget tab;
        std::set<std::string> keys;
        EXPECT_TRUE(tab.getChangedPreferences(keys));
        EXPECT_TRUE(keys.empty());
        AutoUpload(tab)->click();
        EXPECT_TRUE(tab.getChangedPreferences(keys));
        EXPECT_EQ(keys, std::set<std::string>{"ManualSync"});
        keys.clear();
        AutoUpload(tab)->click();  // back to the stored state
        EXPECT_TRUE(tab.getChangedPreferences(keys));
        EXPECT_TRUE(keys.empty()) << manual;
        EXPECT_EQ(config.GetManualSync(), manual);  // the dialog writes it, not the tab
    }
}

TEST_F(UploadWidgetTest, StatusUpdatesReachThePanel) {
    config.SetMusicFilesSharing(2);
    UploadWidget tab;
    auto* radio = Child<QRadioButton>(tab, "ui_newSongsRadio");
    EXPECT_TRUE(radio->isEnabled());
    SetSelection(0, 2);
    UploadStatus status;
    status.refresh();
    tab.uploadStatusUpdated(status);
    EXPECT_FALSE(radio->isEnabled());
    EXPECT_EQ(radio->text(), "New songs in iTunes (0 new songs)");
}

// While a person's choice waits to be stored (another program holds the music library), the Upload
// button takes no second press, whatever the refreshes of the counts say meanwhile, and the line
// beside it says that the choice waits; from the press on, before the core has answered, and in a
// tab opened while it waits. Once the core has stored it, the next songs to upload enable it again.
TEST_F(UploadWidgetTest, AWaitingChoiceTakesNoSecondPressAndTheTabSaysItWaits) {
    const QString a = MakeFolder("m/Alpha");
    config.SetSharedMusicFolders({Path(a)});
    const std::string folder = a.toStdString();
    struct Case {
        int source;
        const char* command;
        std::function<void(UploadWidget&)> choose;  // what makes Upload apply something
    };
    const Case cases[] = {
        {0, "unselected", [](UploadWidget&) {}},  // the folder rows' counts do
        {3, "new", [](UploadWidget& tab) { Child<QRadioButton>(tab, "ui_newSongsRadio")->click(); }},
    };
    const auto tellCore = [](int waiting) {
        EmitSignal1(TheStatusSignals.uploadChoicesWaiting, static_cast<int32_t>(waiting));
        uitest::DeliverQueued();
    };
    const auto tellWrites = [](bool choiceWaits) {
        const StatusSignals::LibraryWritesWaiting state{choiceWaits, choiceWaits, StatusSignals::CHOICE_LIBRARY_BUSY};
        EmitSignal2(TheStatusSignals.libraryWritesWaiting, StatusSignals::LIBRARY_WRITES_OF_UPLOADS, state);
        uitest::DeliverQueued();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        config.SetMusicFilesSharing(c.source);
        spy.commands.clear();
        SetSelection(3, 3, {{folder, 3}});
        UploadWidget tab;
        auto* label = Child<QLabel>(tab, "ui_choiceLabel");
        const auto refresh = [&tab] {
            UploadStatus status;
            status.refresh();
            tab.uploadStatusUpdated(status);
        };
        refresh();
        c.choose(tab);
        ASSERT_TRUE(UploadButton(tab)->isEnabled());
        EXPECT_EQ(label->text(), QString());

        UploadButton(tab)->click();
        EXPECT_EQ(spy.commands, std::vector<std::string>{c.command});
        EXPECT_FALSE(UploadButton(tab)->isEnabled());
        uitest::DeliverQueued();  // the press reaches the window's own record of it
        // The counts stay as they were while the choice waits, refreshed every second; a choice
        // made on the panel meanwhile waits for the first one too.
        for (int second = 0; second < 3; ++second) {
            refresh();
            c.choose(tab);
            EXPECT_FALSE(UploadButton(tab)->isEnabled()) << second;
            EXPECT_EQ(label->text(), "Your choice is waiting.");
        }
        UploadButton(tab)->click();
        EXPECT_EQ(spy.commands.size(), 1u) << "a second press adds nothing";
        tellCore(1);  // the core holds it, waiting for the library
        refresh();
        EXPECT_FALSE(UploadButton(tab)->isEnabled());
        {
            UploadWidget reopened;  // Options opened again while the choice waits
            EXPECT_FALSE(UploadButton(reopened)->isEnabled());
            EXPECT_EQ(Child<QLabel>(reopened, "ui_choiceLabel")->text(), "Your choice is waiting.");
        }
        // The core's word that a choice is among the writes that wait says the same.
        tellCore(0);
        tellWrites(true);
        refresh();
        EXPECT_EQ(label->text(), "Your choice is waiting.");
        tellWrites(false);

        // Stored: the songs are chosen, and nothing is left to press for.
        SetSelection(0, 0, {{folder, 0}});
        tellCore(0);
        refresh();
        EXPECT_EQ(label->text(), QString());
        SetSelection(2, 2, {{folder, 2}});
        refresh();
        c.choose(tab);
        EXPECT_TRUE(UploadButton(tab)->isEnabled());
        EXPECT_EQ(spy.commands.size(), 1u);
    }
}

TEST_F(UploadWidgetTest, EducationPanelExplainsAndLeadsToTheSetUp) {
    config.SetMusicFilesSharing(1);
    config.SetLockerTrackLimit(20000);
    UploadEducationWidget panel;
    const QString text = Child<QLabel>(panel, "ui_educationLabel")->text();
    EXPECT_EQ(text, UploadStatus::getEducationText());
    EXPECT_TRUE(text.contains("Store up to 20,000 songs on " + DisplayNames::ServiceName())) << text.toStdString();
    EXPECT_TRUE(Child<QLabel>(panel, "ui_educationLabel")->wordWrap());
    int started = 0;
    QObject::connect(&panel, &UploadEducationWidget::startUploadClicked, [&started] { ++started; });
    auto* start = Child<QPushButton>(panel, "ui_startButton");
    EXPECT_EQ(start->text(), "Get started");
    start->click();
    EXPECT_EQ(started, 1);
}

}  // namespace
