// Enter and Space on a push button that has the keyboard press that button and nothing else, in
// every window: Options, each page of the setup wizard, the sign-in dialog, the download location
// dialog and the troubleshooter. Enter in a field, a list or a box presses the window's default
// button (OK, Next, Sign in, Start download); Escape cancels. Real key presses in shown windows.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KeyboardCheck.h"
#include "LoginTestSupport.h"
#include "OptionsTestSupport.h"
#include "TroubleshootingTestSupport.h"
#include "WizardPagesTestSupport.h"
#include "ui/common/DropFileWidget.h"
#include "ui/common/TrayMenuButton.h"
#include "ui/common/UiResources.h"
#include "ui/common/WinCustomStyle.h"
#include "ui/options/DownloadWidget.h"
#include "ui/options/OptionsDlg.h"
#include "ui/signin/LoginDlgClientLogin.h"
#include "ui/status/FailureReportTableModel.h"
#include "ui/troubleshooting/TroubleshootingToolDlg.h"
#include "ui/wizard/PageScanning.h"
#include "ui/wizard/PageUploading.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace {

using uitest::ButtonName;
using uitest::Child;
using uitest::ClickLog;
using uitest::PressableButtons;

std::string Text(const QStringList& lines) { return lines.join(QStringLiteral(", ")).toStdString(); }

const char* KeyName(Qt::Key key) { return key == Qt::Key_Space ? "Space" : key == Qt::Key_Escape ? "Escape" : "Enter"; }

// Presses the key where the keyboard is.
void PressHere(QWidget* window, Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : window, key);
    uitest::keyboardcheck::Settle();
}

QStringList Names(const QList<QPushButton*>& buttons) {
    QStringList names;
    for (const QPushButton* button : buttons) {
        names << ButtonName(button);
    }
    return names;
}

// A menu that a key opened is closed again once it shows, so that the key's nested loop ends.
void CloseMenusWhenShown() {
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
}

class OptionsButtonKeysTest : public uitest::OptionsTest {
protected:
    OptionsButtonKeysTest() {
        config.SetMusicFilesSharing(0);
        config.SetSharedMusicFolders({Path(MakeFolder("Rock")), Path(MakeFolder("Jazz"))});
        config.SetTotalTrackCount(40);
        config.SetUserPurchasedTracksSince(3);
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents();
        uitest::OptionsTest::TearDown();
    }

    uitest::ProgramStyle style;
};

// On every tab, Tab to each push button and press Enter or Space: that button is clicked, once,
// and no other (Cancel never presses OK, Apply never OK, "Go to music player" never OK).
TEST_F(OptionsButtonKeysTest, EnterOrSpaceOnAButtonPressesThatButtonAlone) {
    for (const OptionsDlg::TabName tab : {OptionsDlg::UploadTab, OptionsDlg::DownloadTab, OptionsDlg::AdvancedTab}) {
        QStringList names;
        {
            OptionsDlg dialog(tab);
            ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
            names = Names(PressableButtons(&dialog));
        }
        for (const QString& name : names) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
                SCOPED_TRACE(name.toStdString() + ", " + KeyName(key) + ", tab " + std::to_string(tab));
                OptionsDlg dialog(tab);
                ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
                QPushButton* button = nullptr;
                for (QPushButton* candidate : PressableButtons(&dialog)) {
                    button = ButtonName(candidate) == name ? candidate : button;
                }
                ASSERT_NE(button, nullptr);
                ClickLog log(&dialog);
                ASSERT_TRUE(uitest::TabTo(&dialog, button)) << "no Tab stop";
                EXPECT_TRUE(log.clicked.isEmpty()) << Text(log.clicked);
                PressHere(&dialog, key);
                EXPECT_EQ(log.clicked, QStringList{name});
                if (QDialog* location = Child<DownloadWidget>(dialog, "ui_downloadTab")->locationDialog()) {
                    location->reject();
                }
            }
        }
    }
    EXPECT_FALSE(prompts->folderAsks.empty()) << "Add folder asked for a folder";
}

// The automatic-upload box unticked by keyboard: Cancel and Enter closes Options and keeps the
// preference; OK and Enter stores it. The crash-report box unticked: Apply and Enter stores it
// and leaves Options open.
TEST_F(OptionsButtonKeysTest, CancelKeepsEveryPreferenceApplyStoresAndStaysOpen) {
    config.SetManualSync(false);
    for (const QDialogButtonBox::StandardButton which : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
        SCOPED_TRACE(which == QDialogButtonBox::Ok ? "OK" : "Cancel");
        OptionsDlg dialog(OptionsDlg::UploadTab);
        ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
        auto* box = Child<QCheckBox>(dialog, "ui_autoUploadCheckbox");
        ASSERT_TRUE(box->isChecked());
        ASSERT_TRUE(uitest::TabTo(&dialog, box));
        PressHere(&dialog, Qt::Key_Space);
        ASSERT_FALSE(box->isChecked());
        const size_t written = store->written.size();
        ASSERT_TRUE(uitest::TabTo(&dialog, Child<QDialogButtonBox>(dialog, "ui_buttonBox")->button(which)));
        PressHere(&dialog, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
        if (which == QDialogButtonBox::Cancel) {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_FALSE(config.GetManualSync());
            EXPECT_EQ(store->written.size(), written) << "Cancel wrote a preference";
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(config.GetManualSync());
            config.SetManualSync(false);
        }
    }

    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    auto* crash = Child<QCheckBox>(dialog, "ui_allowCrashReportCheckBox");
    const bool before = crash->isChecked();
    ASSERT_TRUE(uitest::TabTo(&dialog, crash));
    PressHere(&dialog, Qt::Key_Space);
    ASSERT_NE(crash->isChecked(), before);
    ASSERT_TRUE(
        uitest::TabTo(&dialog, Child<QDialogButtonBox>(dialog, "ui_buttonBox")->button(QDialogButtonBox::Apply)));
    PressHere(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Apply closed Options";
    EXPECT_EQ(config.GetEnableCrashReporting(), !before);
}

// Enter where the window opens with the keyboard (its tabs), in the folder list, in a box or in
// the bandwidth drop-down presses OK; Escape cancels.
TEST_F(OptionsButtonKeysTest, EnterInAFieldOrAListPressesOkAndEscapeCancels) {
    struct Case {
        OptionsDlg::TabName tab;
        const char* where;
    };
    for (const Case& c :
         {Case{OptionsDlg::UploadTab, nullptr}, Case{OptionsDlg::UploadTab, "ui_folderList"},
          Case{OptionsDlg::UploadTab, "ui_autoUploadCheckbox"}, Case{OptionsDlg::AdvancedTab, "ui_bandwidthDropDown"},
          Case{OptionsDlg::AdvancedTab, "ui_launchAtLoginCheckBox"}}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(c.where != nullptr ? c.where : "as it opens") + ", " + KeyName(key));
            OptionsDlg dialog(c.tab);
            ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
            QPushButton* ok = Child<QDialogButtonBox>(dialog, "ui_buttonBox")->button(QDialogButtonBox::Ok);
            ClickLog log(&dialog);
            if (c.where != nullptr) {
                ASSERT_TRUE(uitest::TabTo(&dialog, Child<QWidget>(dialog, c.where)));
            }
            PressHere(&dialog, key);
            EXPECT_FALSE(dialog.isVisible());
            if (key == Qt::Key_Return) {
                EXPECT_EQ(log.clicked, QStringList{ButtonName(ok)});
                EXPECT_EQ(dialog.result(), QDialog::Accepted);
            } else {
                EXPECT_TRUE(log.clicked.isEmpty()) << Text(log.clicked);
                EXPECT_EQ(dialog.result(), QDialog::Rejected);
            }
        }
    }
}

// Without a tray, the "Menu" button takes Enter and Space itself: its menu opens, OK is not
// pressed.
TEST_F(OptionsButtonKeysTest, TheMenuButtonOpensItsMenuOnEnter) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(KeyName(key));
        OptionsDlg dialog(OptionsDlg::AdvancedTab);
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        int shown = 0;
        QObject::connect(&menu, &QMenu::aboutToShow, [&shown] {
            ++shown;
            CloseMenusWhenShown();
        });
        QPushButton* button = TrayMenuButton::Attach(&dialog, &menu);
        ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
        ASSERT_TRUE(uitest::TabTo(&dialog, button));
        PressHere(&dialog, key);
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(dialog.isVisible()) << "the key pressed OK";
    }
}

// The wizard's pages, each shown as the wizard shows it (the pages that count or upload by
// themselves wait for the test).
class WizardButtonKeysTest : public uitest::ConfigTest {
protected:
    // A count that never comes: the scanning page waits.
    class SilentCounter : public QuickFileCounterThread {
    public:
        using QuickFileCounterThread::QuickFileCounterThread;
        ~SilentCounter() override { Stop(); }

    protected:
        void count() override {}
    };

    WizardButtonKeysTest() {
        InitUiResources();
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        environment.Set("XDG_MUSIC_DIR", folder / "Music");
        std::filesystem::create_directories(folder / "Music");
        uitest::PlaceProgram(config, folder / "program");
        prompts = uitest::ScriptedPrompts::Install();
        config.SetMusicFilesSharing(0);
        config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(folder / "Music"))});
        config.SetMusicFilesUploaded(3);
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        PageScanning::SetCounterFactory([](QObject* parent, int mode, std::vector<ZynFilePath> folders) {
            return new SilentCounter(parent, mode, std::move(folders));
        });
        PageUploading::SetTimerSource([](QObject*, int, std::function<void()>) {});
    }
    ~WizardButtonKeysTest() override {
        PageUploading::SetTimerSource(nullptr);
        PageScanning::SetCounterFactory(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
        Prompts::Install(nullptr);
        QuickFileCounterThread::StopBackgroundCounts();
    }

    // Shows the page as the wizard does, with the keyboard where the wizard puts it.
    static WizardPage* Show(SetupWizard& wizard, int id) {
        WizardPage* page = wizard.page(id);
        if (page == nullptr) {
            return nullptr;
        }
        page->enterPage();
        page->showPage();
        page->prepareKeyboard();
        page->setResult(QDialog::Rejected);
        return uitest::ActivateForKeys(page) ? page : nullptr;
    }

    testsupport::ScopedEnvironment environment;
    std::shared_ptr<uitest::PromptLog> prompts;
    std::vector<QUrl> opened;
    uitest::ProgramStyle style;
};

// On every page, Tab to each push button (Back, No, Close, Add folder...) and press Enter or
// Space: that button is clicked, once, and no other; Back goes back, No says no.
TEST_F(WizardButtonKeysTest, EnterOrSpaceOnAButtonPressesThatButtonAlone) {
    int pressed = 0;
    for (int id = 0; id < SetupWizard::kPageCount; ++id) {
        QStringList names;
        {
            SetupWizard wizard(nullptr, SetupWizard::IntroPage);
            WizardPage* page = Show(wizard, id);
            ASSERT_NE(page, nullptr) << "page " << id;
            names = Names(PressableButtons(page));
            page->hide();
        }
        for (const QString& name : names) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
                SCOPED_TRACE("page " + std::to_string(id) + ", " + name.toStdString() + ", " + KeyName(key));
                SetupWizard wizard(nullptr, SetupWizard::IntroPage);
                WizardPage* page = Show(wizard, id);
                ASSERT_NE(page, nullptr);
                QPushButton* button = nullptr;
                for (QPushButton* candidate : PressableButtons(page)) {
                    button = ButtonName(candidate) == name ? candidate : button;
                }
                ASSERT_NE(button, nullptr);
                ClickLog log(page);
                ASSERT_TRUE(uitest::TabTo(page, button)) << "no Tab stop";
                PressHere(page, key);
                EXPECT_EQ(log.clicked, QStringList{name});
                if (button == page->backButton()) {
                    EXPECT_TRUE(page->backRequested());
                    EXPECT_FALSE(page->nextRequested());
                }
                if (id == SetupWizard::SyncPage && button == page->bonusButton()) {
                    EXPECT_TRUE(config.GetManualSync()) << "No chose automatic updates";
                    config.SetManualSync(false);
                }
                if (id == SetupWizard::FinalPage && button == page->bonusButton()) {
                    EXPECT_TRUE(opened.empty()) << "Close opened the music player";
                }
                opened.clear();
                ++pressed;
                page->closeWithoutQuestion();
            }
        }
    }
    EXPECT_GT(pressed, 2 * SetupWizard::kPageCount);
}

// Enter in a field, a list or a choice presses Next (never Back), and Escape asks whether to
// exit: the sign-in page's address field, the music-source page's folder list, the task choice.
TEST_F(WizardButtonKeysTest, EnterInAFieldOrAListPressesNextNeverBack) {
    struct Case {
        int page;
        const char* where;
    };
    const Case cases[] = {
        {SetupWizard::ClientLoginPage, "ui_screenName"},
        {SetupWizard::MusicSharingPage, "ui_folderList"},
        {SetupWizard::TaskPage, nullptr},              // where the page puts the keyboard: the chosen task
        {SetupWizard::DownloadLocationPage, nullptr},  // the chosen location
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        SetupWizard wizard(nullptr, SetupWizard::IntroPage);
        WizardPage* page = Show(wizard, c.page);
        ASSERT_NE(page, nullptr);
        if (c.page == SetupWizard::ClientLoginPage) {
            // Typed in, as a person does: Next takes Enter once there is something to sign in with.
            QTest::keyClicks(Child<QLineEdit>(*page, "ui_screenName"), QStringLiteral("judy@example.org"));
            QTest::keyClicks(Child<QLineEdit>(*page, "ui_accountPassword"), QStringLiteral("secret"));
            ASSERT_TRUE(page->nextButton()->isEnabled());
        }
        if (c.where != nullptr) {
            QWidget* where = page->findChild<QWidget*>(c.where);
            ASSERT_NE(where, nullptr) << c.where;
            ASSERT_TRUE(uitest::TabTo(page, where));
        }
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr);
        ClickLog log(page);
        PressHere(page, Qt::Key_Return);
        EXPECT_EQ(log.clicked, QStringList{ButtonName(page->nextButton())});
        EXPECT_FALSE(page->backRequested());
        page->closeWithoutQuestion();
    }

    SetupWizard wizard(nullptr, SetupWizard::IntroPage);
    WizardPage* page = Show(wizard, SetupWizard::TaskPage);
    ASSERT_NE(page, nullptr);
    prompts->answers = {QMessageBox::Ok};
    PressHere(page, Qt::Key_Escape);
    ASSERT_EQ(prompts->boxTexts.size(), 1u);
    EXPECT_EQ(prompts->boxTexts.back(), "Do you really want to exit?");
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(page->result(), QDialog::Rejected);
}

class SignInButtonKeysTest : public uitest::LoginTest {
protected:
    SignInButtonKeysTest() { StoreAccount("judy@example.org", "secret"); }
    uitest::InteractiveRequests requests;
    uitest::ProgramStyle style;
};

// The sign-in dialog: Quit and Enter quits (the dialog is rejected, no attempt starts), Sign in
// and Enter or Space signs in, and Enter in the password field signs in.
TEST_F(SignInButtonKeysTest, EachButtonTakesItsKeysAndEnterInAFieldSignsIn) {
    struct Case {
        const char* what;
        QDialogButtonBox::StandardButton button;  // NoButton: Enter in the password field
        Qt::Key key;
        int attempts;
        bool closed;
    };
    const Case cases[] = {
        {"Quit", QDialogButtonBox::Cancel, Qt::Key_Return, 0, true},
        {"Quit", QDialogButtonBox::Cancel, Qt::Key_Space, 0, true},
        {"Sign in", QDialogButtonBox::Ok, Qt::Key_Return, 1, false},
        {"Sign in", QDialogButtonBox::Ok, Qt::Key_Space, 1, false},
        {"password field", QDialogButtonBox::NoButton, Qt::Key_Return, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + KeyName(c.key));
        const int before = requests.Count();
        LoginDlgClientLogin dialog;
        uitest::DeliverQueued();
        ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
        auto* box = Child<QDialogButtonBox>(dialog, "ui_buttonBox");
        QWidget* target = c.button != QDialogButtonBox::NoButton ? static_cast<QWidget*>(box->button(c.button))
                                                                 : Child<QLineEdit>(dialog, "ui_accountPassword");
        ClickLog log(&dialog);
        ASSERT_TRUE(uitest::TabTo(&dialog, target)) << "no Tab stop";
        PressHere(&dialog, c.key);
        const QString expected =
            ButtonName(box->button(c.button != QDialogButtonBox::NoButton ? c.button : QDialogButtonBox::Ok));
        EXPECT_EQ(log.clicked, QStringList{expected});
        EXPECT_EQ(requests.Count() - before, c.attempts);
        EXPECT_EQ(!dialog.isVisible(), c.closed);
        if (c.closed) {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
    }
}

class LocationButtonKeysTest : public uitest::OptionsTest {
protected:
    LocationButtonKeysTest() {
        config.SetTotalTrackCount(10);
        config.SetDownloadAllLocation(2);
    }
    QDialog* Open(DownloadWidget& widget) {
        Child<QPushButton>(widget, "ui_downloadAllButton")->click();
        QDialog* dialog = widget.locationDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            EXPECT_TRUE(uitest::ActivateForKeys(dialog));
        }
        return dialog;
    }
    uitest::ProgramStyle style;
};

// The download location dialog: Cancel and Enter (or Space) cancels, Start download and Enter (or
// Space) starts, and Enter on the chosen location starts the download as the default button.
TEST_F(LocationButtonKeysTest, EachButtonTakesItsKeysAndEnterOnAChoiceStarts) {
    struct Case {
        const char* target;  // a button's text, or a choice's name
        Qt::Key key;
        bool starts;
    };
    const Case cases[] = {
        {"Cancel", Qt::Key_Return, false},
        {"Cancel", Qt::Key_Space, false},
        {"Start download", Qt::Key_Return, true},
        {"Start download", Qt::Key_Space, true},
        {"ui_musicFolderRadio", Qt::Key_Return, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + ", " + KeyName(c.key));
        DownloadWidget widget;
        int starts = 0;
        QObject::connect(&widget, &DownloadWidget::startDownload, [&starts] { ++starts; });
        QPointer<QDialog> dialog = Open(widget);
        ASSERT_FALSE(dialog.isNull());
        QWidget* target = dialog->findChild<QRadioButton*>(c.target);
        QString expected = QStringLiteral("Start download");
        for (QPushButton* button : PressableButtons(dialog)) {
            if (button->text() == QLatin1String(c.target)) {
                target = button;
                expected = ButtonName(button);
            }
        }
        ASSERT_NE(target, nullptr);
        ClickLog log(dialog);
        ASSERT_TRUE(uitest::TabTo(dialog, target)) << "no Tab stop";
        PressHere(dialog, c.key);
        EXPECT_EQ(log.clicked, QStringList{expected});
        uitest::DeliverQueued();
        EXPECT_EQ(starts, c.starts ? 1 : 0);
        if (!dialog.isNull()) {
            EXPECT_FALSE(dialog->isVisible());
        }
        QCoreApplication::sendPostedEvents();
    }
}

class TroubleshooterButtonKeysTest : public uitest::TroubleshootingTest {
protected:
    void SetUp() override {
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        core->fill = [](StatusSignals::FailureReportParameters& report) {
            report.lastErrors = ZynUtf8String("Unsupported format: 1\n");
            report.scanFailures.push_back({ZynUtf8String("/music/a.wav"), 1});
        };
    }
    void TearDown() override {
        delete dialog.data();
        AppUtils::SetBrowserOpener(nullptr);
    }
    void Open() {
        dialog = new TroubleshootingToolDlg(&mainWindow, &peer, Options());
        ASSERT_TRUE(QTest::qWaitFor([this] { return dialog->tool()->isFinished(); }, 20000));
        uitest::DeliverQueued();
        ASSERT_TRUE(uitest::ActivateForKeys(dialog));
    }

    QWidget mainWindow;
    QPointer<TroubleshootingToolDlg> dialog;
    std::vector<QUrl> opened;
    uitest::ProgramStyle style;
};

// The troubleshooter: Help and Enter (or Space) opens the help page, once; Enter in the failure
// table afterwards presses nothing (the window has no default button, and Help does not become
// one); Escape closes the window.
TEST_F(TroubleshooterButtonKeysTest, HelpTakesItsKeysAndEscapeCloses) {
    Open();
    auto* help = dialog->findChild<QPushButton*>("ui_viewFaqButton");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(Names(PressableButtons(dialog)), QStringList{"ui_viewFaqButton"});
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(KeyName(key));
        opened.clear();
        ClickLog log(dialog);
        ASSERT_TRUE(uitest::TabTo(dialog, help));
        PressHere(dialog, key);
        EXPECT_EQ(log.clicked, QStringList{"ui_viewFaqButton"});
        EXPECT_EQ(opened.size(), 1u);
    }
    auto* table = dialog->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    {
        ClickLog log(dialog);
        ASSERT_TRUE(uitest::TabTo(dialog, table));
        PressHere(dialog, Qt::Key_Return);
        EXPECT_TRUE(log.clicked.isEmpty()) << Text(log.clicked);
        EXPECT_TRUE(dialog->isVisible());
    }
    PressHere(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
}

}  // namespace
