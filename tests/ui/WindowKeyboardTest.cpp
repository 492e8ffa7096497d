// Windows by keyboard alone: real key presses in shown windows. Tab and Shift+Tab leave the folder
// list for the window's buttons, the Tab order runs down the window, an arrow key between the
// download locations opens no folder chooser (Space and Enter do), and every link is a Tab stop
// that Enter and Space open as a click does, held back by the same guards.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KeyboardCheck.h"
#include "OptionsTestSupport.h"
#include "WizardPagesTestSupport.h"
#include "base/GlobalSignals.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/common/DropFileWidget.h"
#include "ui/common/LinkLabel.h"
#include "ui/common/MusicSharingSettingsWidget.h"
#include "ui/common/NoteLabel.h"
#include "ui/common/QuickFileCounterManager.h"
#include "ui/common/SelectFoldersWidget.h"
#include "ui/common/TrayMenuButton.h"
#include "ui/common/UiResources.h"
#include "ui/common/WinCustomStyle.h"
#include "ui/options/DownloadWidget.h"
#include "ui/options/OptionsAddMoreWidget.h"
#include "ui/options/OptionsDlg.h"
#include "ui/options/UploadWidget.h"
#include "ui/status/StatusWidget.h"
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
            EXPECT_TRUE(chain.contains(button))
                << uitest::layoutcheck::Describe(button).toStdString() << " not in " << Text(Names(chain));
        }
    }
}

class OptionsKeyboardTest : public uitest::OptionsTest {
protected:
    OptionsKeyboardTest() {
        config.SetMusicFilesSharing(0);
        config.SetSharedMusicFolders({Path(MakeFolder("Rock")), Path(MakeFolder("Jazz"))});
    }

    // Manual upload from the source with one listed folder of three songs still to choose; nothing
    // sent yet.
    void ManualUploadFrom(int source, const QString& folder) {
        config.SetMusicFilesSharing(source);
        config.SetSharedMusicFolders({Path(folder)});
        config.SetManualSync(true);
        uitest::SetSelection(3, 3, {{folder.toStdString(), 3}});
        spy.commands.clear();
    }

    // Makes the Upload tab's panel hold something to upload, by keys where a person uses them: a
    // folder added and counted (source 0), or the new songs chosen (a player's library).
    static void ChooseSomethingToUpload(OptionsDlg& dialog, int source, const QString& added) {
        if (source == 0) {
            auto* chooser = Child<SelectFoldersWidget>(dialog, "ui_selectFoldersWidget");
            chooser->processPathsAndAddToList({added});
            // The folder's own count, made in the background, lands first: a count arriving after
            // the press would be one the person never saw. The count below stands for new songs.
            const auto* counter = chooser->findChild<QuickFileCounterManager*>();
            for (int wait = 0; counter != nullptr && counter->isCounting() && wait < 1000; ++wait) {
                QTest::qWait(10);
            }
            chooser->updateFolderCount(added, 6);
        } else {
            auto* radio = Child<QRadioButton>(dialog, "ui_newSongsRadio");
            radio->setFocus(Qt::TabFocusReason);
            QTest::keyClick(radio, Qt::Key_Space);
        }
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
    ExpectTabLeavesTheListFor(
        &dialog, list,
        {box->button(QDialogButtonBox::Ok), box->button(QDialogButtonBox::Cancel), box->button(QDialogButtonBox::Apply),
         tabBar, Child<QCheckBox>(dialog, "ui_autoUploadCheckbox")});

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
    EXPECT_EQ(tabStops, (QStringList{"ui_addFolderButton", "ui_removeFolderButton", "ui_folderList", "ui_uploadButton",
                                     "ui_autoUploadCheckbox"}));
}

// Upload pressed by keyboard (Space or Enter, or a click, which gives the button the keyboard too)
// is held back; the keyboard goes to the line beside it, which says what became of the press and
// shows the keyboard, not on to the automatic-upload box. A second (and third) Space or Enter
// there changes no setting, sends nothing and leaves Options open, also once the core stored the
// choice or gave it up, and once the button comes back (the panel's counts say something is left to
// upload). Tab goes on from the line as from the button, Shift+Tab back to the button.
TEST_F(OptionsKeyboardTest, UploadPressedByKeyHandsTheKeyboardToTheLineThatSaysWhatBecameOfIt) {
    const QString rock = MakeFolder("Rock");
    const QString blues = MakeFolder("Blues");
    enum class Answer { kStored, kHeldThenStored, kGivenUp };
    struct Case {
        int source;
        Qt::Key key;  // Qt::Key_unknown: a click
        Answer answer;
    };
    std::vector<Case> cases;
    for (const int source : {0, 3}) {
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_unknown}) {
            cases.push_back({source, key, Answer::kStored});
        }
        cases.push_back({source, Qt::Key_Space, Answer::kHeldThenStored});
        cases.push_back({source, Qt::Key_Return, Answer::kGivenUp});
    }
    const auto deliver = [](const std::function<void()>& send) {
        send();
        uitest::DeliverQueued();
        uitest::keyboardcheck::Settle();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + ", " +
                     (c.key == Qt::Key_Space ? "Space" : c.key == Qt::Key_Return ? "Enter" : "click") + ", answer " +
                     std::to_string(static_cast<int>(c.answer)));
        ManualUploadFrom(c.source, rock);
        OptionsDlg dialog(OptionsDlg::UploadTab);
        ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
        auto* tab = Child<UploadWidget>(dialog, "ui_uploadTab");
        auto* upload = Child<QPushButton>(dialog, "ui_uploadButton");
        auto* line = Child<NoteLabel>(dialog, "ui_choiceLabel");
        auto* box = Child<QCheckBox>(dialog, "ui_autoUploadCheckbox");
        auto* status = Child<StatusWidget>(dialog, "ui_uploadStatus");
        ChooseSomethingToUpload(dialog, c.source, blues);
        ASSERT_TRUE(upload->isEnabled());
        EXPECT_EQ(line->text(), QString());
        ASSERT_TRUE(uitest::TabTo(&dialog, upload));
        const bool ticked = box->isChecked();
        const QSize size = dialog.size();
        const QRect buttonAt = uitest::keyboardcheck::RectIn(&dialog, upload);

        if (c.key == Qt::Key_unknown) {
            QTest::mouseClick(upload, Qt::LeftButton);
        } else {
            QTest::keyClick(upload, c.key);
        }
        uitest::keyboardcheck::Settle();
        ASSERT_EQ(spy.commands.size(), 1u);
        EXPECT_FALSE(upload->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), line) << "the keyboard went on to "
                                                     << uitest::layoutcheck::Describe(QApplication::focusWidget())
                                                            .toStdString();
        EXPECT_EQ(line->text(), "Your choice is waiting.");

        // Pressed again (and again) because nothing seemed to happen: nothing happens.
        const auto pressAgain = [&](const char* when) {
            SCOPED_TRACE(when);
            const std::vector<std::string> written = store->written;
            for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus != nullptr ? focus : &dialog, again);
                uitest::keyboardcheck::Settle();
            }
            EXPECT_EQ(box->isChecked(), ticked);
            EXPECT_EQ(store->written, written) << "a setting was written";
            EXPECT_EQ(spy.commands.size(), 1u);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(QApplication::focusWidget(), line);
            // The line's texts move nothing and never widen the window.
            EXPECT_EQ(dialog.size(), size);
            EXPECT_EQ(uitest::keyboardcheck::RectIn(&dialog, upload), buttonAt);
        };
        pressAgain("before the core answers");

        const StatusSignals::UploadChoice choice =
            c.source == 0 ? StatusSignals::CHOICE_UNSELECTED_SONGS : StatusSignals::CHOICE_NEW_SONGS;
        if (c.answer == Answer::kHeldThenStored) {
            deliver([] { EmitSignal1(TheStatusSignals.uploadChoicesWaiting, static_cast<int32_t>(1)); });
            status->updateStatus();
            EXPECT_EQ(line->text(), "Your choice is waiting.");
            pressAgain("while the core holds the choice");
        }
        if (c.answer == Answer::kGivenUp) {
            deliver([choice] {
                EmitSignal2(TheStatusSignals.uploadChoiceFailed, choice, StatusSignals::CHOICE_LIBRARY_BUSY);
            });
        } else {
            deliver([choice] { EmitSignal1(TheStatusSignals.uploadChoiceStored, choice); });
        }
        deliver([] { EmitSignal1(TheStatusSignals.uploadChoicesWaiting, static_cast<int32_t>(0)); });
        status->updateStatus();
        EXPECT_EQ(line->text(), c.answer == Answer::kGivenUp ? "Your choice could not be added."
                                                             : "Your choice was added to the uploads.");
        pressAgain("once the core answered");

        // Tab goes on as from the button, and Shift+Tab comes back to the line.
        EXPECT_EQ(uitest::keyboardcheck::Press(&dialog, Qt::Key_Tab), box);
        EXPECT_EQ(uitest::keyboardcheck::Press(&dialog, Qt::Key_Tab, Qt::ShiftModifier), line);

        // Something left to upload (the panel's counts say so at a refresh): the button comes
        // back, and the keyboard stays on the line, which still says what became of the press.
        tab->applyWanted(true);
        uitest::keyboardcheck::Settle();
        EXPECT_TRUE(upload->isEnabled());
        EXPECT_FALSE(line->text().isEmpty());
        pressAgain("once the button came back");
        EXPECT_EQ(uitest::keyboardcheck::Press(&dialog, Qt::Key_Tab, Qt::ShiftModifier), upload);
        if (&c == &cases.front()) {
            // The line is a stop that shows the keyboard, where it reads.
            const QStringList faults = uitest::KeyboardFaults(&dialog);
            EXPECT_TRUE(faults.isEmpty()) << Text(faults);
        }
    }
}

// Upload held back with nothing to say beside it hands the keyboard back up into the panel, where
// the choice is made again, never on to the automatic-upload box (where a Space would tick it):
// a press that reached no core (none ran; the core that starts says that none waits) came to
// nothing and the line it had goes empty; the folder panel's count falls to 0 under the keyboard
// on the button (the listed folder holds no new song after all).
TEST_F(OptionsKeyboardTest, UploadHeldBackWithNothingToSayHandsTheKeyboardBackToThePanel) {
    const QString rock = MakeFolder("Rock");
    const QString blues = MakeFolder("Blues");
    struct Case {
        int source;
        bool pressed;  // false: the count falls to 0 without a press
    };
    for (const Case& c : {Case{0, true}, Case{3, true}, Case{0, false}}) {
        SCOPED_TRACE(std::to_string(c.source) + (c.pressed ? ", pressed" : ", count falls to 0"));
        ManualUploadFrom(c.source, rock);
        OptionsDlg dialog(OptionsDlg::UploadTab);
        ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
        auto* upload = Child<QPushButton>(dialog, "ui_uploadButton");
        auto* line = Child<NoteLabel>(dialog, "ui_choiceLabel");
        auto* box = Child<QCheckBox>(dialog, "ui_autoUploadCheckbox");
        if (c.pressed) {
            ChooseSomethingToUpload(dialog, c.source, blues);
        }
        ASSERT_TRUE(uitest::TabTo(&dialog, upload));
        const bool ticked = box->isChecked();
        if (c.pressed) {
            QTest::keyClick(upload, Qt::Key_Space);
            uitest::keyboardcheck::Settle();
            ASSERT_EQ(QApplication::focusWidget(), line);
            EmitSignal1(TheStatusSignals.uploadChoicesWaiting, static_cast<int32_t>(0));
            uitest::DeliverQueued();
        } else {
            Child<SelectFoldersWidget>(dialog, "ui_selectFoldersWidget")->updateFolderCount(rock, 0);
        }
        uitest::keyboardcheck::Settle();
        EXPECT_FALSE(upload->isEnabled());
        EXPECT_EQ(line->text(), QString());
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(Child<UploadWidget>(dialog, "ui_uploadTab")->addMoreWidget()->isAncestorOf(focus))
            << uitest::layoutcheck::Describe(focus).toStdString();
        const size_t sent = spy.commands.size();
        QTest::keyClick(focus, Qt::Key_Space);
        uitest::keyboardcheck::Settle();
        EXPECT_EQ(box->isChecked(), ticked);
        EXPECT_EQ(spy.commands.size(), sent);
    }
}

// Every stop of Options pressed with Space, for each music source and tab: a control that its own
// press holds back (disabled or hidden while Options stays open: Upload, "Remove folders") hands
// the keyboard to a stop where a second Space changes nothing: no box or choice ticked, no setting
// written, nothing sent, Options still open (a folder picked in the list is no change).
TEST_F(OptionsKeyboardTest, AControlHeldBackByItsPressLeavesTheKeyboardWhereASecondSpaceChangesNothing) {
    const QString rock = MakeFolder("Rock");
    const QString blues = MakeFolder("Blues");
    struct Case {
        int source;
        OptionsDlg::TabName tab;
    };
    const Case cases[] = {{0, OptionsDlg::UploadTab},   {3, OptionsDlg::UploadTab}, {1, OptionsDlg::UploadEducationTab},
                          {0, OptionsDlg::DownloadTab}, {0, OptionsDlg::AdvancedTab}};
    QStringList heldBack;
    for (const Case& c : cases) {
        for (int index = 1;; ++index) {
            SCOPED_TRACE(std::to_string(c.source) + ", tab " + std::to_string(c.tab) + ", stop " + std::to_string(index));
            ManualUploadFrom(c.source, rock);
            config.SetUserPurchasedTracksSince(12);
            config.SetTotalTrackCount(1234);
            // No choice of an earlier round waits.
            EmitSignal1(TheStatusSignals.uploadChoicesWaiting, static_cast<int32_t>(0));
            uitest::DeliverQueued();
            OptionsDlg dialog(c.tab);
            ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
            if (c.tab == OptionsDlg::UploadTab) {
                ChooseSomethingToUpload(dialog, c.source, blues);
            }
            if (auto* list = dialog.findChild<DropFileWidget*>(QStringLiteral("ui_folderList"))) {
                list->setCurrentIndex(list->model()->index(0, 0));  // a folder picked: Remove is pressable
            }
            dialog.findChild<QTabWidget*>()->tabBar()->setFocus(Qt::OtherFocusReason);
            uitest::keyboardcheck::Settle();
            const QList<QWidget*> chain = uitest::TabChain(&dialog);
            if (index >= chain.size() || chain.at(index) == nullptr || chain.at(index) == chain.at(index - 1)) {
                break;
            }
            QWidget* stop = chain.at(index);
            ASSERT_TRUE(uitest::TabTo(&dialog, stop));
            QTest::keyClick(stop, Qt::Key_Space);
            uitest::keyboardcheck::Settle();
            if (QDialog* location = Child<DownloadWidget>(dialog, "ui_downloadTab")->locationDialog()) {
                location->reject();
                uitest::keyboardcheck::Settle();
            }
            if (!dialog.isVisible() || (stop->isEnabled() && stop->isVisible())) {
                continue;
            }
            heldBack << uitest::layoutcheck::Describe(stop);
            // What a second Space could change.
            const auto state = [&] {
                QStringList now;
                for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
                    now << QString::number(button->isChecked());
                }
                now << QString::number(store->written.size()) << QString::number(spy.commands.size())
                    << QString::number(dialog.isVisible());
                return now.join(QLatin1Char(' ')).toStdString();
            };
            const std::string before = state();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr) << uitest::layoutcheck::Describe(stop).toStdString() << " lost the keyboard";
            QTest::keyClick(focus, Qt::Key_Space);
            uitest::keyboardcheck::Settle();
            EXPECT_EQ(state(), before) << uitest::layoutcheck::Describe(stop).toStdString()
                                       << " handed the keyboard to "
                                       << uitest::layoutcheck::Describe(focus).toStdString();
        }
    }
    // The sweep reached the controls that hold themselves back.
    EXPECT_TRUE(heldBack.contains("ui_uploadButton")) << Text(heldBack);
    EXPECT_TRUE(heldBack.contains("ui_removeFolderButton")) << Text(heldBack);
}

// "Remove folders" pressed by key (Space or Enter) takes the selected folder out and is held back
// (nothing is selected any more): the keyboard goes to the folder list, not on to Upload or the
// automatic-upload box, and a second Space there only picks a folder: no setting is written and
// nothing is sent.
TEST_F(OptionsKeyboardTest, RemoveFoldersPressedByKeyLeavesTheKeyboardInTheList) {
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Enter");
        config.SetSharedMusicFolders({Path(MakeFolder("Rock")), Path(MakeFolder("Jazz"))});
        OptionsDlg dialog(OptionsDlg::UploadTab);
        ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
        auto* list = Child<DropFileWidget>(dialog, "ui_folderList");
        auto* remove = Child<QPushButton>(dialog, "ui_removeFolderButton");
        auto* box = Child<QCheckBox>(dialog, "ui_autoUploadCheckbox");
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);  // selects a folder
        ASSERT_TRUE(remove->isEnabled());
        ASSERT_TRUE(uitest::TabTo(&dialog, remove));
        const bool ticked = box->isChecked();
        QTest::keyClick(remove, key);
        uitest::keyboardcheck::Settle();
        EXPECT_EQ(list->model()->rowCount(), 1);
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), list);

        const std::vector<std::string> written = store->written;
        QTest::keyClick(list, Qt::Key_Space);
        uitest::keyboardcheck::Settle();
        EXPECT_EQ(store->written, written);
        EXPECT_EQ(box->isChecked(), ticked);
        EXPECT_TRUE(spy.commands.empty());
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(QApplication::focusWidget(), list);
    }
}

// What a window did, one line each: a status link it passed on, the upload set-up asked for, a
// page opened in the browser, the download location dialog opened.
class OptionsLinkTest : public OptionsKeyboardTest {
protected:
    void Record(OptionsDlg& dialog) {
        QObject::connect(&dialog, &OptionsDlg::openStatusLink,
                         [this](const QString& link) { events << "status:" + link; });
        QObject::connect(&dialog, &OptionsDlg::rerunUploadSetupWizard, [this] { events << "set-up"; });
    }
    QStringList Events(OptionsDlg& dialog) {
        QStringList all = events;
        for (const QUrl& url : opened) {
            all << "browser:" + url.toString();
        }
        if (Child<DownloadWidget>(dialog, "ui_downloadTab")->locationDialog() != nullptr) {
            all << "location dialog";
        }
        return all;
    }

    QStringList events;
};

// Every link of the Options dialog, reached with Tab from where the dialog opens: Enter and Space
// each do what a click on it does, once.
TEST_F(OptionsLinkTest, EveryLinkIsATabStopThatEnterAndSpaceOpen) {
    struct Case {
        const char* what;
        OptionsDlg::TabName tab;
        std::function<void(ConfigManager&)> setUp;
        const char* label;
        QString expected;  // what the window did, in part
    };
    const auto nothing = [](ConfigManager&) {};
    const Case cases[] = {
        {"music source: Change", OptionsDlg::AdvancedTab, nothing, "ui_whereKeepMusicText", "set-up"},
        {"crash reports: Learn more", OptionsDlg::AdvancedTab, nothing, "ui_allowCrashReportText",
         "browser:" + AppUtils::GetHelpUrl(AppUtils::kHelpCrashReports).toString()},
        {"About: third-party page", OptionsDlg::AboutTab, nothing, "ui_longText", "/thirdparty.html"},
        {"Download: Learn More", OptionsDlg::DownloadTab, nothing, "ui_educationLabel",
         "browser:" + AppUtils::GetDownloadHelpUrl().toString()},
        {"Download: Cancel", OptionsDlg::DownloadTab,
         [](ConfigManager& config) {
             config.SetDownloadMusic(true);
             config.SetMusicTotalFilesToDownload(100);
             config.SetMusicFilesDownloaded(12);
         },
         "ui_downloadStatus", "status:canceldownload"},
        {"Download: change the automatic download", OptionsDlg::DownloadTab,
         [](ConfigManager& config) {
             config.SetUserPurchasedTracksSince(12);
             config.SetDownloadPurchasedAuto(true);
         },
         "ui_downloadPurchasedAutoLabel", "location dialog"},
        {"upload status: songs that failed", OptionsDlg::UploadTab,
         [](ConfigManager& config) { config.SetMusicFilesWithErrors(3); }, "ui_uploadStatus", "status:troubleshoot"},
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(c.what) + (key == Qt::Key_Space ? ", Space" : ", Enter"));
            c.setUp(config);
            events.clear();
            opened.clear();
            OptionsDlg dialog(c.tab);
            Record(dialog);
            ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
            // A status panel's link is in its status line or in the lines below it.
            auto* label = dialog.findChild<LinkLabel*>(c.label);
            if (label == nullptr || !label->hasLink()) {
                for (LinkLabel* inside : Child<QWidget>(dialog, c.label)->findChildren<LinkLabel*>()) {
                    label = inside->hasLink() && inside->text().contains(c.expected.section(':', 1)) ? inside : label;
                }
            }
            ASSERT_NE(label, nullptr);
            ASSERT_TRUE(uitest::TabToLink(&dialog, label)) << "no Tab stop";
            EXPECT_TRUE(Events(dialog).isEmpty()) << "Tab opens nothing: " << Text(Events(dialog));
            QTest::keyClick(label, key);
            const QStringList done = Events(dialog);
            ASSERT_EQ(done.size(), 1) << Text(done);
            EXPECT_TRUE(done.first().contains(c.expected)) << done.first().toStdString();
            if (QDialog* location = Child<DownloadWidget>(dialog, "ui_downloadTab")->locationDialog()) {
                location->reject();
            }
            config.SetDownloadMusic(false);
            config.SetDownloadPurchasedAuto(false);
            config.SetMusicFilesWithErrors(0);
        }
    }
    QCoreApplication::sendPostedEvents();
}

// The crash-report link leaves its box as it was, as a click on the link does.
TEST_F(OptionsLinkTest, TheCrashReportLinkLeavesItsBoxAlone) {
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    auto* box = Child<QCheckBox>(dialog, "ui_allowCrashReportCheckBox");
    const bool ticked = box->isChecked();
    auto* label = Child<LinkLabel>(dialog, "ui_allowCrashReportText");
    ASSERT_TRUE(uitest::TabToLink(&dialog, label));
    QTest::keyClick(label, Qt::Key_Space);
    QTest::keyClick(label, Qt::Key_Return);
    EXPECT_EQ(box->isChecked(), ticked);
    EXPECT_EQ(opened.size(), 2u);
}

// While a download runs, the link that changes the automatic download is held back as its row is:
// no Tab stop and deaf to keys; the Cancel link is a stop, and keeps the keyboard while the count
// goes on. Once the download ends the Cancel link is gone, the keyboard goes on to the next stop,
// and the other link is a stop again.
TEST_F(OptionsLinkTest, ALinkHeldBackWhileADownloadRunsIsHeldBackForTheKeyboardToo) {
    config.SetUserPurchasedTracksSince(12);
    config.SetDownloadPurchasedAuto(true);
    config.SetDownloadMusic(true);
    config.SetMusicTotalFilesToDownload(100);
    config.SetMusicFilesDownloaded(12);
    OptionsDlg dialog(OptionsDlg::DownloadTab);
    Record(dialog);
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    auto* change = Child<LinkLabel>(dialog, "ui_downloadPurchasedAutoLabel");
    auto* status = Child<StatusWidget>(dialog, "ui_downloadStatus");
    auto* cancel = Child<LinkLabel>(*status, "ui_statusLabel");
    ASSERT_TRUE(cancel->hasLink());
    EXPECT_FALSE(change->isEnabled());
    const QList<QWidget*> chain = uitest::TabChain(&dialog);
    EXPECT_FALSE(chain.contains(change)) << Text(Names(chain));
    EXPECT_TRUE(chain.contains(cancel)) << Text(Names(chain));
    change->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() == change) {
        QTest::keyClick(change, Qt::Key_Return);
    }
    EXPECT_TRUE(Events(dialog).isEmpty()) << Text(Events(dialog));

    ASSERT_TRUE(uitest::TabToLink(&dialog, cancel));
    config.SetMusicFilesDownloaded(13);
    status->updateStatus();
    EXPECT_TRUE(cancel->text().startsWith("13 of 100")) << cancel->text().toStdString();
    EXPECT_EQ(cancel->highlightedLink(), 0) << "the count moved on under the keyboard";
    QTest::keyClick(cancel, Qt::Key_Space);
    EXPECT_EQ(Events(dialog), QStringList{"status:canceldownload"});

    events.clear();
    config.SetDownloadMusic(false);
    status->updateStatus();
    uitest::keyboardcheck::Settle();
    EXPECT_FALSE(cancel->hasLink()) << cancel->text().toStdString();
    EXPECT_NE(QApplication::focusWidget(), cancel) << "the keyboard is not left on a line without a link";
    EXPECT_EQ(QApplication::focusWidget()->window(), &dialog);
    EXPECT_TRUE(change->isEnabled());
    ASSERT_TRUE(uitest::TabToLink(&dialog, change));
    QTest::keyClick(change, Qt::Key_Return);
    EXPECT_EQ(Events(dialog), QStringList{"location dialog"});
    Child<DownloadWidget>(dialog, "ui_downloadTab")->locationDialog()->reject();
    QCoreApplication::sendPostedEvents();
}

// "Download my library" started by keyboard (the button and the location dialog answered with
// keys): once the download runs the button is held back, and the keyboard goes on to the
// download's Cancel link (highlighted, so it shows), not out of sight to the top of the window.
// Started with the mouse, the keyboard goes to OK instead. Once the download ends, the keyboard
// is on OK either way, never on "Learn More": Enter closes Options and opens no page. The same for
// "Download free and purchased".
TEST_F(OptionsLinkTest, TheKeyboardGoesToCancelOnlyForADownloadStartedByKeyboardAndToOkAtItsEnd) {
    config.SetUserPurchasedTracksSince(12);
    config.SetTotalTrackCount(1234);
    config.SetDownloadAllLocation(2);
    config.SetDownloadPurchasedLocation(2);
    environment.Set("XDG_MUSIC_DIR", folder / "home/Music");
    for (const bool byKeyboard : {true, false}) {
        for (const char* start : {"ui_downloadAllButton", "ui_downloadPurchasedButton"}) {
            SCOPED_TRACE(std::string(start) + (byKeyboard ? ", keys" : ", mouse"));
            events.clear();
            opened.clear();
            config.SetDownloadMusic(false);
            config.SetMusicFilesDownloaded(0);
            OptionsDlg dialog(OptionsDlg::DownloadTab);
            Record(dialog);
            QObject::connect(&dialog, &OptionsDlg::startDownload, [this] { events << "start"; });
            ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
            auto* button = Child<QPushButton>(dialog, start);
            auto* downloads = Child<DownloadWidget>(dialog, "ui_downloadTab");
            if (byKeyboard) {
                ASSERT_TRUE(uitest::TabTo(&dialog, button));
                QTest::keyClick(button, Qt::Key_Return);
            } else {
                QTest::mouseClick(button, Qt::LeftButton);
            }
            QDialog* location = downloads->locationDialog();
            ASSERT_NE(location, nullptr);
            ASSERT_TRUE(uitest::ActivateForKeys(location));
            if (byKeyboard) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // the chosen location
            } else {
                QTest::mouseClick(location->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save),
                                  Qt::LeftButton);
            }
            uitest::keyboardcheck::Settle();
            ASSERT_EQ(Events(dialog), QStringList{"start"});
            ASSERT_TRUE(uitest::ActivateForKeys(&dialog));

            // The download began: the next poll sees it run.
            auto* status = Child<StatusWidget>(dialog, "ui_downloadStatus");
            auto* cancel = Child<LinkLabel>(*status, "ui_statusLabel");
            QPushButton* ok = Child<QDialogButtonBox>(dialog, "ui_buttonBox")->button(QDialogButtonBox::Ok);
            config.SetDownloadMusic(true);
            config.SetMusicTotalFilesToDownload(100);
            status->updateStatus();
            uitest::keyboardcheck::Settle();
            EXPECT_FALSE(button->isEnabled());
            const auto focus = [] {
                return QApplication::focusWidget() != nullptr
                           ? uitest::layoutcheck::Describe(QApplication::focusWidget()).toStdString()
                           : std::string("nothing");
            };
            if (byKeyboard) {
                ASSERT_EQ(QApplication::focusWidget(), cancel) << focus();
                EXPECT_EQ(cancel->highlightedLink(), 0);
            } else {
                EXPECT_EQ(QApplication::focusWidget(), ok) << focus();
            }

            // It ends: the keyboard is on OK, and Enter presses it.
            config.SetDownloadMusic(false);
            config.SetMusicFilesDownloaded(100);
            status->updateStatus();
            uitest::keyboardcheck::Settle();
            EXPECT_EQ(QApplication::focusWidget(), ok) << focus();
            events.clear();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            uitest::keyboardcheck::Settle();
            EXPECT_TRUE(Events(dialog).isEmpty()) << Text(Events(dialog));
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

// The location dialog answered with Enter gives the keyboard back to Options by itself (without a
// window manager nothing else does), and the download it starts hands it on to the Cancel link,
// highlighted, whether the download is seen to run before Options is active again (as a window
// manager's answer may come late) or after: the next Enter cancels the download and never presses
// OK.
TEST_F(OptionsLinkTest, TheLocationDialogAnsweredByKeysGivesTheKeyboardBackAndEnterThenCancels) {
    config.SetTotalTrackCount(1234);
    config.SetDownloadAllLocation(2);
    environment.Set("XDG_MUSIC_DIR", folder / "home/Music");
    for (const bool seenRunningFirst : {true, false}) {
        SCOPED_TRACE(seenRunningFirst ? "the download runs before Options is active" : "Options is active first");
        events.clear();
        config.SetDownloadMusic(false);
        OptionsDlg dialog(OptionsDlg::DownloadTab);
        Record(dialog);
        QObject::connect(&dialog, &OptionsDlg::startDownload, [this] { events << "start"; });
        ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
        auto* button = Child<QPushButton>(dialog, "ui_downloadAllButton");
        ASSERT_TRUE(uitest::TabTo(&dialog, button));
        QTest::keyClick(button, Qt::Key_Return);
        QDialog* location = Child<DownloadWidget>(dialog, "ui_downloadTab")->locationDialog();
        ASSERT_NE(location, nullptr);
        ASSERT_TRUE(uitest::ActivateForKeys(location));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_EQ(Events(dialog), QStringList{"start"});

        auto* status = Child<StatusWidget>(dialog, "ui_downloadStatus");
        auto* cancel = Child<LinkLabel>(*status, "ui_statusLabel");
        const auto downloadRuns = [this, status] {
            config.SetDownloadMusic(true);
            config.SetMusicTotalFilesToDownload(100);
            status->updateStatus();
        };
        if (seenRunningFirst) {
            downloadRuns();
        }
        EXPECT_TRUE(QTest::qWaitFor([&dialog] { return QApplication::activeWindow() == &dialog; }, 2000))
            << "the keyboard is not back on Options";
        if (!seenRunningFirst) {
            EXPECT_EQ(QApplication::focusWidget(), button) << "the focus is where it was";
            downloadRuns();
        }
        uitest::keyboardcheck::Settle();
        ASSERT_EQ(QApplication::focusWidget(), cancel);
        EXPECT_EQ(cancel->highlightedLink(), 0) << "the Cancel link shows the keyboard";

        events.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        uitest::keyboardcheck::Settle();
        EXPECT_EQ(Events(dialog), QStringList{"status:canceldownload"});
        EXPECT_TRUE(dialog.isVisible()) << "Enter closed Options";
    }
}

// Without a tray, Options carries the "Menu" button at the left of its button row: Tab reaches it
// where it reads, just before OK, Cancel and Apply (not after them, as the last stop), and the
// whole window passes the keyboard check.
TEST_F(OptionsKeyboardTest, TheNoTrayMenuButtonIsReachedWhereItReads) {
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    QPushButton* button = TrayMenuButton::Attach(&dialog, &menu);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    button->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> chain = uitest::TabChain(&dialog);
    ASSERT_GT(chain.size(), 2) << Text(Names(chain));
    const QList<QAbstractButton*> row = Child<QDialogButtonBox>(dialog, "ui_buttonBox")->buttons();
    QAbstractButton* leftmost = nullptr;
    for (QAbstractButton* rowButton : row) {
        if (rowButton->isVisible() &&
            (leftmost == nullptr || rowButton->mapTo(&dialog, QPoint()).x() < leftmost->mapTo(&dialog, QPoint()).x())) {
            leftmost = rowButton;
        }
    }
    ASSERT_NE(leftmost, nullptr);
    EXPECT_EQ(chain.at(1), leftmost) << Text(Names(chain));
    EXPECT_FALSE(row.contains(static_cast<QAbstractButton*>(qobject_cast<QPushButton*>(chain.last()))))
        << "a row button comes before Menu: " << Text(Names(chain));
    const QStringList faults = uitest::KeyboardFaults(&dialog);
    EXPECT_TRUE(faults.isEmpty()) << Text(faults);
}

// A link clicked with the mouse ("3 songs couldn't be uploaded", which opens the troubleshooter)
// does not keep the keyboard: after the troubleshooter is closed and the tab switched, Enter
// presses OK (the default button) and does not open the troubleshooter again.
TEST_F(OptionsLinkTest, AClickedLinkDoesNotKeepTheKeyboardAfterATabSwitch) {
    config.SetMusicFilesWithErrors(3);
    config.SetFirstScanComplete(true);
    config.SetMusicEstimationStatus(1503);
    config.SetMusicFilesUploaded(1180);
    OptionsDlg dialog(OptionsDlg::UploadTab);
    Record(dialog);
    QDialog troubleshooter;
    QObject::connect(&dialog, &OptionsDlg::openStatusLink, &troubleshooter,
                     [&troubleshooter] { troubleshooter.show(); });
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    auto* status = Child<StatusWidget>(dialog, "ui_uploadStatus");
    auto* failures = Child<LinkLabel>(*status, "ui_bottomStatusLabel");
    ASSERT_TRUE(failures->hasLink()) << failures->text().toStdString();
    const QPoint onLink(failures->fontMetrics().horizontalAdvance(QStringLiteral("3 songs")) / 2,
                        failures->fontMetrics().height() / 2 + failures->contentsRect().top());
    QTest::mouseClick(failures, Qt::LeftButton, Qt::NoModifier, onLink);
    uitest::keyboardcheck::Settle();
    ASSERT_EQ(Events(dialog), QStringList{"status:troubleshoot"});
    ASSERT_TRUE(uitest::ActivateForKeys(&troubleshooter));
    troubleshooter.close();
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    events.clear();

    auto* tabs = Child<QTabWidget>(dialog, "ui_tabWidget");
    tabs->setCurrentIndex((tabs->currentIndex() + 1) % tabs->count());
    uitest::keyboardcheck::Settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(failures->highlightedLink(), -1);
    int accepted = 0;
    QObject::connect(&dialog, &QDialog::accepted, [&accepted] { ++accepted; });
    QTest::keyClick(focus, Qt::Key_Return);
    uitest::keyboardcheck::Settle();
    EXPECT_TRUE(Events(dialog).isEmpty()) << Text(Events(dialog));
    EXPECT_EQ(accepted, 1) << "Enter presses OK";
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
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    ~WizardKeyboardTest() override {
        Prompts::Install(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
    }

    testsupport::ScopedEnvironment environment;
    std::shared_ptr<uitest::PromptLog> prompts;
    std::vector<QUrl> opened;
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
    const QStringList faults = uitest::KeyboardFaults(
        page, [this] { return static_cast<int>(prompts->boxTexts.size() + prompts->folderAsks.size()); });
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
    QObject::connect(&widget, &DownloadWidget::startDownload,
                     [&starts](bool purchases, bool) { starts.push_back(purchases); });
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

// With a folder chosen, "Change location" is a Tab stop after the choices: Enter and Space ask for
// another folder, as a click does; the dialog stays open.
TEST_F(DownloadLocationKeyboardTest, ChangeLocationIsATabStopThatEnterAndSpaceOpen) {
    config.SetDownloadAllLocation(DownloadLocationWidget::kSelectedFolder);
    config.SetDownloadAllLastPath(ZynUtf8String(folder / "Earlier"));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Enter");
        prompts->folderAsks.clear();
        DownloadWidget widget;
        QDialog* dialog = OpenDialog(widget);
        ASSERT_NE(dialog, nullptr);
        auto* change = Child<LinkLabel>(*dialog, "ui_changeLocationLabel");
        ASSERT_TRUE(change->isVisible());
        ASSERT_TRUE(uitest::TabToLink(dialog, change)) << "no Tab stop";
        EXPECT_TRUE(prompts->folderAsks.empty());
        QTest::keyClick(change, key);
        EXPECT_EQ(prompts->folderAsks.size(), 1u);
        EXPECT_TRUE(dialog->isVisible());
        const QStringList faults = uitest::KeyboardFaults(
            dialog, [this] { return static_cast<int>(prompts->boxTexts.size() + prompts->folderAsks.size()); });
        EXPECT_TRUE(faults.isEmpty()) << Text(faults);
        dialog->reject();
        QCoreApplication::sendPostedEvents();
    }
}

// The wizard's links: the crash-report "Learn more" of the sign-in page, "Select all" and
// "Unselect all" of the playlists page, the download page's "Learn more". Each is reached with
// Tab and opened by Enter and by Space with the link a click opens.
TEST_F(WizardKeyboardTest, EveryLinkOfTheWizardIsATabStopThatEnterAndSpaceOpen) {
    struct Case {
        SetupWizard::PageId page;
        const char* label;
        int link;
        QString href;
    };
    const Case cases[] = {
        {SetupWizard::ClientLoginPage, "ui_allowCrashReportLabel", 0, "#help"},
        {SetupWizard::ClientLoginPage, "ui_accountHelpText", 0, "#help"},
        {SetupWizard::PlaylistsPage, "ui_selectLabel", 0, "#select"},
        {SetupWizard::PlaylistsPage, "ui_selectLabel", 1, "#unselect"},
        {SetupWizard::DownloadContentPage, "ui_noteLabel", 0, "#"},
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.link) +
                         (key == Qt::Key_Space ? ", Space" : ", Enter"));
            SetupWizard wizard(nullptr, c.page);
            WizardPage* page = wizard.page(c.page);
            ASSERT_NE(page, nullptr);
            page->enterPage();
            ASSERT_TRUE(uitest::ActivateForKeys(page));
            auto* label = Child<LinkLabel>(*page, c.label);
            QSignalSpy opened(label, &QLabel::linkActivated);
            ASSERT_TRUE(uitest::TabToLink(page, label, c.link)) << "no Tab stop";
            QTest::keyClick(label, key);
            ASSERT_EQ(opened.count(), 1);
            EXPECT_EQ(opened.at(0).at(0).toString(), c.href);
            EXPECT_TRUE(page->isVisible()) << "the key went to the link, not to Next";
            page->hide();
        }
    }
}

}  // namespace
