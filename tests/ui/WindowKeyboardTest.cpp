// Windows by keyboard alone: real key presses in shown windows. Tab and Shift+Tab leave the folder
// list for the window's buttons, the Tab order runs down the window, and an arrow key between
// the download locations opens no folder chooser (Space and Enter do).
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KeyboardCheck.h"
#include "OptionsTestSupport.h"
#include "WizardPagesTestSupport.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/common/DropFileWidget.h"
#include "ui/common/MusicSharingSettingsWidget.h"
#include "ui/common/UiResources.h"
#include "ui/common/WinCustomStyle.h"
#include "ui/options/DownloadWidget.h"
#include "ui/options/OptionsDlg.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace {

using uitest::Child;

QStringList Names(const QList<QWidget*>& widgets) {
    QStringList names;
    for (const QWidget* widget : widgets) {
        names << (widget != nullptr ? uitest::layoutcheck::Describe(widget) : QStringLiteral("(outside)"));
    }
    return names;
}

std::string Text(const QStringList& lines) { return lines.join(QStringLiteral("\n")).toStdString(); }

// Whether the keyboard, starting in the list, reaches the button going forward and going back.
void ExpectTabLeavesTheListFor(QWidget* window, QWidget* list, const std::vector<QWidget*>& buttons) {
    for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "Shift+Tab" : "Tab");
        list->setFocus(Qt::OtherFocusReason);
        uitest::keyboardcheck::Settle();
        ASSERT_EQ(QApplication::focusWidget(), list);
        const QList<QWidget*> chain = uitest::TabChain(window, backward);
        ASSERT_GT(chain.size(), 1) << Text(Names(chain));
        EXPECT_NE(chain.at(1), list) << "the first key leaves the list";
        EXPECT_FALSE(chain.contains(nullptr)) << Text(Names(chain));
        for (QWidget* button : buttons) {
            EXPECT_TRUE(chain.contains(button)) << uitest::layoutcheck::Describe(button).toStdString() << " not in "
                                                << Text(Names(chain));
        }
    }
}

class OptionsKeyboardTest : public uitest::OptionsTest {
protected:
    OptionsKeyboardTest() {
        config.SetMusicFilesSharing(0);
        config.SetSharedMusicFolders({Path(MakeFolder("Rock")), Path(MakeFolder("Jazz"))});
    }

    uitest::ProgramStyle style;
};

// Options at the Upload tab with two folders listed: from the list, Tab and Shift+Tab go on to
// the tab's and the dialog's buttons and to the tab bar, and Tab runs down the tab.
TEST_F(OptionsKeyboardTest, TabLeavesTheFolderListAndRunsDownTheUploadTab) {
    OptionsDlg dialog(OptionsDlg::UploadTab);
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    auto* list = Child<DropFileWidget>(dialog, "ui_folderList");
    auto* box = Child<QDialogButtonBox>(dialog, "ui_buttonBox");
    auto* tabBar = Child<QTabWidget>(dialog, "ui_tabWidget")->tabBar();
    ExpectTabLeavesTheListFor(&dialog, list,
                              {box->button(QDialogButtonBox::Ok), box->button(QDialogButtonBox::Cancel),
                               box->button(QDialogButtonBox::Apply), tabBar,
                               Child<QCheckBox>(dialog, "ui_autoUploadCheckbox")});

    // From the tab bar down: the folder chooser's buttons, the list, then the box at the bottom.
    tabBar->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> chain = uitest::TabChain(&dialog);
    const auto at = [&chain](const char* name) {
        for (int index = 0; index < chain.size(); ++index) {
            if (chain.at(index) != nullptr && chain.at(index)->objectName() == QLatin1String(name)) {
                return index;
            }
        }
        return -1;
    };
    EXPECT_EQ(at("ui_addFolderButton"), 1) << Text(Names(chain));
    EXPECT_EQ(at("ui_removeFolderButton"), -1) << "disabled while no folder is selected";
    EXPECT_LT(at("ui_addFolderButton"), at("ui_folderList"));
    EXPECT_LT(at("ui_folderList"), at("ui_autoUploadCheckbox"));

    const QStringList faults = uitest::KeyboardFaults(&dialog);
    EXPECT_TRUE(faults.isEmpty()) << Text(faults);
}

// With a folder selected, Upload enabled (a folder was added), the whole tab runs top to bottom:
// Add folder, Remove folders, the list, Upload, the automatic-upload box.
TEST_F(OptionsKeyboardTest, TheUploadTabsOrderFollowsTheTab) {
    OptionsDlg dialog(OptionsDlg::UploadTab);
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    auto* list = Child<DropFileWidget>(dialog, "ui_folderList");
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);  // selects a folder
    auto* upload = Child<QPushButton>(dialog, "ui_uploadButton");
    upload->setEnabled(true);
    Child<QTabWidget>(dialog, "ui_tabWidget")->tabBar()->setFocus(Qt::TabFocusReason);
    QStringList tabStops;
    for (QWidget* widget : uitest::TabChain(&dialog)) {
        if (widget != nullptr && Child<QWidget>(dialog, "ui_uploadTab")->isAncestorOf(widget)) {
            tabStops << widget->objectName();
        }
    }
    EXPECT_EQ(tabStops, (QStringList{"ui_addFolderButton", "ui_removeFolderButton", "ui_folderList",
                                     "ui_uploadButton", "ui_autoUploadCheckbox"}));
}

class WizardKeyboardTest : public uitest::ConfigTest {
protected:
    WizardKeyboardTest() {
        InitUiResources();
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_MUSIC_DIR", folder / "Music");
        prompts = uitest::ScriptedPrompts::Install();
        config.SetMusicFilesSharing(0);
        std::vector<ZynFilePath> folders;
        for (const char* name : {"Rock", "Jazz"}) {
            std::filesystem::create_directories(folder / name);
            folders.emplace_back(ZynUtf8String(folder / name));
        }
        config.SetSharedMusicFolders(folders);
    }
    ~WizardKeyboardTest() override { Prompts::Install(nullptr); }

    testsupport::ScopedEnvironment environment;
    std::shared_ptr<uitest::PromptLog> prompts;
    uitest::ProgramStyle style;
};

// The wizard's music-source page with "Other folders" and two folders: from the list Tab and
// Shift+Tab reach Back and Next, and the page has no keyboard fault.
TEST_F(WizardKeyboardTest, TabLeavesTheFolderListOfTheMusicSourcePage) {
    SetupWizard wizard(nullptr, SetupWizard::TaskPage);
    WizardPage* page = wizard.page(SetupWizard::MusicSharingPage);
    ASSERT_NE(page, nullptr);
    page->enterPage();
    ASSERT_TRUE(uitest::ActivateForKeys(page));
    auto* list = Child<DropFileWidget>(*page, "ui_folderList");
    ASSERT_TRUE(list->isVisible());
    ExpectTabLeavesTheListFor(page, list, {page->backButton(), page->nextButton()});
    const QStringList faults = uitest::KeyboardFaults(page, [this] {
        return static_cast<int>(prompts->boxTexts.size() + prompts->folderAsks.size());
    });
    EXPECT_TRUE(faults.isEmpty()) << Text(faults);
    page->hide();
}

// The upload setup run again starts at the music-source page, whose Back is hidden: Tab from the
// list still goes on to Next (the button row does not hand the keyboard to the hidden Back).
TEST_F(WizardKeyboardTest, TabLeavesTheFolderListWhenTheWizardStartsAtTheMusicSourcePage) {
    SetupWizard wizard(nullptr, SetupWizard::MusicSharingPage);
    bool checked = false;
    SetupWizard::InstallPageRunner([&](WizardPage& page) {
        checked = true;
        EXPECT_TRUE(page.backButton()->isHidden());
        EXPECT_TRUE(uitest::ActivateForKeys(&page));
        auto* list = page.findChild<DropFileWidget*>("ui_folderList");
        EXPECT_NE(list, nullptr);
        if (list != nullptr) {
            ExpectTabLeavesTheListFor(&page, list, {page.nextButton()});
        }
        const QStringList faults = uitest::KeyboardFaults(&page);
        EXPECT_TRUE(faults.isEmpty()) << Text(faults);
        page.hide();
        return static_cast<int>(QDialog::Rejected);
    });
    EXPECT_EQ(wizard.exec(), 0);
    SetupWizard::InstallPageRunner(nullptr);
    EXPECT_TRUE(checked);
}

class DownloadLocationKeyboardTest : public uitest::ConfigTest {
protected:
    void SetUp() override {
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        environment.Set("XDG_MUSIC_DIR", folder / "Music");
        DestroyStatusSingletons();
        CreateStatusSingletons();
        config.SetITunesMusicFolderPath(ZynUtf8String(""));
        config.SetDownloadAllLocation(2);
        config.SetTotalTrackCount(10);
        prompts = uitest::ScriptedPrompts::Install();
        prompts->chosenFolder = QString::fromStdString(folder / "Chosen");
    }
    void TearDown() override {
        Prompts::Install(nullptr);
        QuickFileCounterThread::StopBackgroundCounts();
        DestroyStatusSingletons();
    }
    // Opens the location dialog of "Download my library", active, the keyboard on "My Music folder".
    QDialog* OpenDialog(DownloadWidget& widget) {
        Child<QPushButton>(widget, "ui_downloadAllButton")->click();
        QDialog* dialog = widget.locationDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            EXPECT_TRUE(uitest::ActivateForKeys(dialog));
            Child<QRadioButton>(*dialog, "ui_musicFolderRadio")->setFocus(Qt::TabFocusReason);
        }
        return dialog;
    }

    testsupport::ScopedEnvironment environment;
    std::shared_ptr<uitest::PromptLog> prompts;
    uitest::ProgramStyle style;
};

// Down moves to "I'll select a folder" and asks nothing; Up goes back. Space there opens the
// folder chooser, and so does Enter; a chosen folder then stays chosen.
TEST_F(DownloadLocationKeyboardTest, ArrowKeysMoveTheChoiceAndSpaceOrEnterOpenTheChooser) {
    for (const Qt::Key open : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(open == Qt::Key_Space ? "Space" : "Enter");
        prompts->folderAsks.clear();
        DownloadWidget widget;
        QDialog* dialog = OpenDialog(widget);
        ASSERT_NE(dialog, nullptr);
        auto* select = Child<QRadioButton>(*dialog, "ui_selectFolderRadio");
        auto* music = Child<QRadioButton>(*dialog, "ui_musicFolderRadio");

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_TRUE(select->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), select);
        EXPECT_TRUE(prompts->folderAsks.empty()) << "the Down arrow opens nothing";
        QTest::keyClick(select, Qt::Key_Up);
        EXPECT_TRUE(music->isChecked());
        QTest::keyClick(music, Qt::Key_Down);
        EXPECT_TRUE(prompts->folderAsks.empty());
        EXPECT_TRUE(dialog->isVisible());

        QTest::keyClick(select, open);
        ASSERT_EQ(prompts->folderAsks.size(), 1u) << "the key opens the folder chooser";
        EXPECT_TRUE(select->isChecked());
        EXPECT_TRUE(select->text().contains("Chosen")) << select->text().toStdString();
        EXPECT_TRUE(dialog->isVisible()) << "Enter chose the folder, it did not start the download";
        dialog->reject();
        QCoreApplication::sendPostedEvents();
    }
}

// "I'll select a folder" reached with the arrows and Start download pressed without a folder:
// the folder chooser asks then; cancelled, the dialog stays open and says what is missing.
TEST_F(DownloadLocationKeyboardTest, StartingWithoutAFolderAsksForIt) {
    DownloadWidget widget;
    std::vector<bool> starts;
    QObject::connect(&widget, &DownloadWidget::startDownload, [&starts](bool purchases, bool) { starts.push_back(purchases); });
    QDialog* dialog = OpenDialog(widget);
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(Child<QRadioButton>(*dialog, "ui_selectFolderRadio")->isChecked());
    prompts->chosenFolder.clear();  // cancelled
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(prompts->folderAsks.size(), 1u);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(starts.empty());
    auto* error = Child<QLabel>(*dialog, "ui_locationErrorLabel");
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "Choose the folder to download into.");

    prompts->chosenFolder = QString::fromStdString(folder / "Chosen");
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(prompts->folderAsks.size(), 2u);
    EXPECT_EQ(starts, std::vector<bool>{false});
    EXPECT_EQ(config.GetDownloadAllLocation(), 3);
    ZynUtf8String stored;
    config.GetDownloadAllLastPath(stored);
    EXPECT_EQ(std::string(stored.c_str()), folder / "Chosen");
    QCoreApplication::sendPostedEvents();
}

}  // namespace

