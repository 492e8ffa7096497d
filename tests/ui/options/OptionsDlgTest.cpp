/*
 * Tests the options dialog end to end through its real widgets, found by object name with
 * uitest::Child, against a test configuration from the OptionsTest fixture. A test builds an
 * OptionsDlg, drives buttons, check boxes, links and drop-downs, and reads back the stored config
 * values, the prompts and opened links the fixture records, and the dialog's own signals.
 * DialogSignals records those signals in order, and ReportingDlg lets one tab report a changed key
 * or refuse to apply. Layout tests run under a ProgramStyle, deliver queued events so geometry
 * settles, then compare positions and run LayoutFaults.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "LayoutCheck.h"
#include "OptionsTestSupport.h"
#include "base/Trace.h"
#include "platform/PreferenceFile.h"
#include "ui/common/ClickableLabel.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/SelectFoldersWidget.h"
#include "ui/options/DownloadWidget.h"
#include "ui/options/OptionsDlg.h"
#include "ui/options/ProxySettingsWidget.h"
#include "ui/options/UploadEducationWidget.h"
#include "ui/status/SignInState.h"
#include "ui/status/StatusWidget.h"
#include "ui/status/TrackStatus.h"
#include "ui/status/UploadStatus.h"

namespace {

using uitest::Child;

// Registry-style path under which the fixture's store keeps the preference values; StoredValues
// counts entries under it.
constexpr char kPreferenceKey[] = "SOFTWARE\\Vantor\\Tunepost";

// Records the dialog's signals in the order they come, with their arguments.
struct DialogSignals {
    // Each lambda captures this, so a DialogSignals must be declared after its dialog and live no
    // longer than the dialog can emit.
    explicit DialogSignals(OptionsDlg& dialog) {
        QObject::connect(&dialog, &OptionsDlg::restartUi, [this](bool reset) { Add("restartUi", reset); });
        QObject::connect(&dialog, &OptionsDlg::restartPeer, [this](bool reset) { Add("restartPeer", reset); });
        // The dialog's result is read inside the slot, so a test can tell whether the dialog had
        // already been rejected when signOut was emitted.
        QObject::connect(&dialog, &OptionsDlg::signOut, [this, &dialog](bool login) {
            Add("signOut", login);
            resultAtSignOut = dialog.result();
        });
        QObject::connect(&dialog, &OptionsDlg::showBrisko, [this] { seen.push_back("showBrisko"); });
        QObject::connect(&dialog, &OptionsDlg::startDownload, [this](bool purchases, bool incremental) {
            seen.push_back(std::string("startDownload ") + (purchases ? "1" : "0") + (incremental ? "1" : "0"));
        });
        QObject::connect(&dialog, &OptionsDlg::openStatusLink,
                         [this](const QString& url) { seen.push_back("openStatusLink " + url.toStdString()); });
        QObject::connect(&dialog, &OptionsDlg::rerunUploadSetupWizard, [this] { seen.push_back("rerun"); });
    }
    // Formats a boolean signal as "name(true)" or "name(false)", so a whole run compares as one
    // vector of strings.
    void Add(const char* name, bool value) { seen.push_back(std::string(name) + (value ? "(true)" : "(false)")); }

    // Every emission in arrival order; an empty vector means the dialog emitted none of the
    // connected signals.
    std::vector<std::string> seen;
    // Stays -1 unless signOut was emitted.
    int resultAtSignOut = -1;
};

// A dialog whose one tab reports a changed preference key, or refuses to apply.
class ReportingDlg : public OptionsDlg {
public:
    // The base dialog always opens on StatusTab; tab only selects which tab's report is replaced.
    ReportingDlg(TabName tab, std::string key, bool refuse)
        : OptionsDlg(StatusTab), _tab(tab), _key(std::move(key)), _refuse(refuse) {}

protected:
    // For the chosen tab the base report is skipped entirely: that tab reports only the one key,
    // and returning false tells the dialog the tab refuses to apply. Other tabs report as usual.
    bool getTabChangedPreferences(TabName tab, std::set<std::string>& keys) override {
        if (tab == _tab) {
            keys.insert(_key);
            return !_refuse;
        }
        return OptionsDlg::getTabChangedPreferences(tab, keys);
    }

private:
    TabName _tab;
    std::string _key;
    bool _refuse;
};

class OptionsDlgTest : public uitest::OptionsTest {
protected:
    // Baseline for every test: source 2, automatic upload on (ManualSync false), podcasts filtered
    // out, autostart and crash reporting off. Tests that need other values set them before
    // building a dialog.
    void SetUp() override {
        OptionsTest::SetUp();
        config.SetMusicFilesSharing(2);
        config.SetManualSync(false);
        config.SetFilterOutPodcasts(true);
        config.SetEnableUiAutoStart(false);
        config.SetEnableCrashReporting(false);
    }

    static QTabWidget* Tabs(OptionsDlg& dialog) { return Child<QTabWidget>(dialog, "ui_tabWidget"); }
    // Lists each page as "objectName|tabText", so a test checks both which widget is on each page
    // and its label.
    static std::vector<QString> TabPages(OptionsDlg& dialog) {
        std::vector<QString> names;
        for (int index = 0; index < Tabs(dialog)->count(); ++index) {
            names.push_back(Tabs(dialog)->widget(index)->objectName() + "|" + Tabs(dialog)->tabText(index));
        }
        return names;
    }
    static QString CurrentPage(OptionsDlg& dialog) { return Tabs(dialog)->currentWidget()->objectName(); }
    static QAbstractButton* BoxButton(OptionsDlg& dialog, QDialogButtonBox::StandardButton which) {
        return Child<QDialogButtonBox>(dialog, "ui_buttonBox")->button(which);
    }
    static QComboBox* Bandwidth(OptionsDlg& dialog) { return Child<QComboBox>(dialog, "ui_bandwidthDropDown"); }
    // What a user's pick in the drop-down does.
    static void PickBandwidth(OptionsDlg& dialog, int index) {
        Bandwidth(dialog)->setCurrentIndex(index);
        emit Bandwidth(dialog)->activated(index);
    }
    // Number of values stored under kPreferenceKey, used to see whether Apply wrote a deleted
    // value back.
    size_t StoredValues() const { return store->Count(kPreferenceKey); }
};

// OK is the default button; "Go to music player" holding the keyboard (clicked before, say) takes
// Enter itself, as its frame shows: the music player opens and Options stays open.
TEST_F(OptionsDlgTest, EnterPressesTheButtonThatHasTheKeyboard) {
    // The constructor shows the dialog, and show is called again so the button can take focus and
    // the key press is delivered.
    OptionsDlg dialog(OptionsDlg::StatusTab);
    auto* ok = static_cast<QPushButton*>(BoxButton(dialog, QDialogButtonBox::Ok));
    EXPECT_TRUE(ok->isDefault());
    bool musicPlayerOpened = false;
    QObject::connect(&dialog, &OptionsDlg::showBrisko, [&musicPlayerOpened] { musicPlayerOpened = true; });
    dialog.show();
    auto* musicPlayer = Child<QPushButton>(dialog, "ui_briskoButton");
    musicPlayer->setFocus();
    // Enter goes to the focused push button, not the default OK, so showBrisko fires and the
    // dialog is neither accepted nor closed.
    QTest::keyClick(musicPlayer, Qt::Key_Return);
    EXPECT_TRUE(musicPlayerOpened);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// The open window at rest after a first upload: once a second its two status panels (the upload
// status at the top, the Download tab's) and the tabs they update refresh in one pass, which looks
// at the preference file once, however many values it reads.
TEST_F(OptionsDlgTest, APollOfTheWindowLooksAtThePreferenceFileOnce) {
    // Unlike the other tests, this one uses a config backed by a real preference file, so the
    // file's status checks and loads can be counted.
    auto file = std::make_shared<PreferenceFile>(folder / "config/Vantor/Tunepost/preferences.json");
    ConfigManager onDisk;
    onDisk.InstallPreferenceStore(
        std::make_unique<UserPreferencesRegistry>(file, std::make_shared<SecretProtector>(folder / "secret.key")));
    uitest::PlaceProgram(onDisk, folder / "program");
    // The global config is swapped for the on-disk one, and put back only after the inner scope
    // has destroyed the dialog, so the dialog never runs against a config that is gone.
    TheConfig = &onDisk;
    onDisk.SetUsername(ZynUtf8String("someone@example.com"));
    onDisk.SetMusicFilesSharing(0);
    onDisk.SetSharedMusicFolders({Path(MakeFolder("music"))});
    onDisk.SetFirstScanComplete(true);
    onDisk.SetMusicEstimationStatus(20);
    onDisk.SetMusicFilesUploaded(20);
    // Written a while ago, as after a first upload.
    struct stat info {};
    ASSERT_EQ(stat(file->Path().c_str(), &info), 0);
    timespec times[2] = {info.st_atim, info.st_mtim};
    // Moves the modification time back by 3600 seconds while keeping the access time.
    times[1].tv_sec -= 3600;
    ASSERT_EQ(utimensat(AT_FDCWD, file->Path().c_str(), times, 0), 0);
    {
        OptionsDlg dialog(OptionsDlg::UploadTab);
        // Two StatusWidgets are expected: the top upload status and the Download tab's.
        const QList<StatusWidget*> panels = dialog.findChildren<StatusWidget*>();
        ASSERT_EQ(panels.size(), 2);
        int refreshed = 0;
        for (StatusWidget* panel : panels) {
            QObject::connect(panel, &StatusWidget::statusUpdated, [&refreshed] { ++refreshed; });
        }
        for (int second = 0; second < 3; ++second) {
            const uint64_t looks = file->StatusChecks() + file->Loads();
            refreshed = 0;
            // Fires one panel's poll timer directly, alternating panels across the three rounds
            // (0, 1, 0). The const_cast is needed because the timer is exposed as const and a
            // signal is invoked on a non-const object.
            QMetaObject::invokeMethod(const_cast<QTimer*>(&panels[second % 2]->pollTimer()), "timeout",
                                      Qt::DirectConnection);
            // One timeout refreshes both panels, so refreshed is 2 whichever panel's timer fired.
            EXPECT_EQ(refreshed, 2);
            // Status checks and loads together grow by exactly one per poll, however many values
            // the refresh reads.
            EXPECT_EQ(file->StatusChecks() + file->Loads(), looks + 1);
        }
    }
    TheConfig = &config;
}

TEST_F(OptionsDlgTest, FormAndAdvancedTab) {
    config.SetUsername(ZynUtf8String("someone@example.com"));
    config.SetEnableUiAutoStart(true);
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    EXPECT_EQ(dialog.objectName(), "OptionsDlg");
    EXPECT_EQ(dialog.windowTitle(), DisplayNames::ApplicationName());
    EXPECT_EQ(dialog.parent(), nullptr);
    EXPECT_FALSE(dialog.isModal());
    // Visible without a call to show: the constructor shows the dialog, and the dialog has no
    // parent and is modeless.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(CurrentPage(dialog), "ui_advancedTab");
    EXPECT_EQ(Child<QPushButton>(dialog, "ui_briskoButton")->text(), "Go to music player");
    EXPECT_FALSE(Child<QLabel>(dialog, "ui_logo")->pixmap().isNull());
    EXPECT_EQ(Child<QLabel>(dialog, "ui_accountNameLabel")->text(), "Logged in as: someone@example.com");
    EXPECT_EQ(Child<QPushButton>(dialog, "ui_signOutButton")->text(), "Sign Out");
    EXPECT_TRUE(Child<QCheckBox>(dialog, "ui_launchAtLoginCheckBox")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(dialog, "ui_allowCrashReportCheckBox")->isChecked());
    EXPECT_EQ(Child<ClickableLabel>(dialog, "ui_allowCrashReportText")->text(),
              "Help make Orvella better by automatically sending crash reports to Vantor - "
              "<a href=\"#help\">Learn more</a>");
    EXPECT_TRUE(Child<QGroupBox>(dialog, "ui_languageGroupBox")->isHidden());
    // The language group is hidden and its drop-down has no entries.
    EXPECT_EQ(Child<QComboBox>(dialog, "ui_languageDropDown")->count(), 0);
    EXPECT_TRUE(Child<ProxySettingsWidget>(dialog, "ui_proxySettingsWidget")->isHidden());
    auto* status = Child<StatusWidget>(dialog, "ui_uploadStatus");
    EXPECT_NE(dynamic_cast<UploadStatus*>(status->status()), nullptr);
    // The status panel's first refresh already reached the Upload tab's panel.
    auto* newSongs = Child<QRadioButton>(dialog, "ui_newSongsRadio");
    EXPECT_EQ(newSongs->text(), "New songs in iTunes (0 new songs)");
    EXPECT_FALSE(newSongs->isEnabled());

    // Labels and item data pair up by index; the first entry's data is the largest int, standing
    // for no cap.
    const std::vector<QString> bandwidths = {"Fastest possible", "1024 kbps (Fast)", "512 kbps (Medium)",
                                             "256 kbps (Slow)", "128 kbps (Slowest)"};
    const std::vector<int> values = {2147483647, 1024, 512, 256, 128};
    ASSERT_EQ(Bandwidth(dialog)->count(), 5);
    for (int index = 0; index < 5; ++index) {
        EXPECT_EQ(Bandwidth(dialog)->itemText(index), bandwidths[index]);
        EXPECT_EQ(Bandwidth(dialog)->itemData(index).toInt(), values[index]);
    }

    // A click on a check box's text ticks it.
    emit Child<ClickableLabel>(dialog, "ui_launchAtLoginText")->labelClicked();
    EXPECT_FALSE(Child<QCheckBox>(dialog, "ui_launchAtLoginCheckBox")->isChecked());
    emit Child<ClickableLabel>(dialog, "ui_allowCrashReportText")->labelClicked();
    EXPECT_TRUE(Child<QCheckBox>(dialog, "ui_allowCrashReportCheckBox")->isChecked());
}

// A long account name is cut in the middle with "…" beside Sign Out, whole in the tool tip: the
// dialog is as wide as with a short one.
TEST_F(OptionsDlgTest, ALongAccountNameIsCutNotWideningTheDialog) {
    // Holds the program's style for the test's lifetime, so measured sizes match the program's.
    const uitest::ProgramStyle style;
    config.SetUsername(ZynUtf8String("someone@example.com"));
    int shortWidth = 0;
    {
        OptionsDlg dialog(OptionsDlg::AdvancedTab);
        // Processes queued events so the elided text and the layout settle before the width is
        // read.
        uitest::DeliverQueued();
        // Width with the short name, kept as the reference once this first dialog is destroyed.
        shortWidth = dialog.width();
        auto* label = Child<ElidedLabel>(dialog, "ui_accountNameLabel");
        EXPECT_EQ(label->text(), "Logged in as: someone@example.com");
        // The short name fits, so the label sets no tool tip.
        EXPECT_TRUE(label->toolTip().isEmpty());
    }
    const std::string longName = "a.very.long.account.name.that.someone.really.uses.for.music@example-music-domain.org";
    config.SetUsername(ZynUtf8String(longName));
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    uitest::DeliverQueued();
    EXPECT_EQ(dialog.width(), shortWidth);
    auto* label = Child<ElidedLabel>(dialog, "ui_accountNameLabel");
    // Checks the elision's shape: the text keeps its start and end with U+2026 between them, the
    // tool tip holds the full text, and the drawn text fits the label's width.
    EXPECT_TRUE(label->isElided());
    EXPECT_TRUE(label->text().startsWith("Logged in as: a.very")) << label->text().toStdString();
    EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(".org")) << label->text().toStdString();
    EXPECT_EQ(label->toolTip().toStdString(), "Logged in as: " + longName);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    const QStringList faults = uitest::LayoutFaults(&dialog);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

// The top row: the status panel's lines get the row's width (so "3 songs couldn't be uploaded"
// stays on one line), and the music player button keeps its own size, also when there is no
// status panel beside it; nothing in the dialog is cut.
TEST_F(OptionsDlgTest, TopRowFitsItsTexts) {
    // Message counts chosen to yield a long line, "3 songs couldn't be uploaded", under the status
    // bar.
    const uitest::ProgramStyle style;
    config.SetFirstScanComplete(true);
    config.SetMusicEstimationStatus(1503);
    config.SetMusicFilesUploaded(1180);
    config.SetMusicFilesWithErrors(3);
    // Source 0 shows the status panel and source 1 does not, so the button's size is checked both
    // with and without a neighbour.
    for (const int source : {0, 1}) {
        SCOPED_TRACE(source);
        config.SetMusicFilesSharing(source);
        OptionsDlg dialog(OptionsDlg::StatusTab);
        uitest::DeliverQueued();
        const auto* button = Child<QPushButton>(dialog, "ui_briskoButton");
        // The button keeps exactly its size hint, neither stretched nor squeezed by the status
        // panel.
        EXPECT_EQ(button->sizeHint().width(), button->width());
        auto* status = Child<StatusWidget>(dialog, "ui_uploadStatus");
        EXPECT_EQ(source == 0, status->isVisible());
        if (source == 0) {
            EXPECT_TRUE(Child<QLabel>(dialog, "ui_bottomStatusLabel")->text().contains("3 songs couldn't be uploaded"))
                << Child<QLabel>(dialog, "ui_bottomStatusLabel")->text().toStdString();
        }
        const QStringList faults = uitest::LayoutFaults(&dialog);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }
}

// The status line takes two lines while the sign-in waits to try again ("Cannot connect to ... at
// the moment; waiting to try again..."): the tabs below stay where they are with one line.
TEST_F(OptionsDlgTest, ATwoLineStatusLineDoesNotMoveTheTabs) {
    const uitest::ProgramStyle style;
    config.SetMusicFilesSharing(0);
    config.SetFirstScanComplete(true);
    config.SetMusicEstimationStatus(1503);
    config.SetMusicFilesUploaded(1180);
    config.SetMusicFilesWithErrors(3);
    OptionsDlg dialog(OptionsDlg::UploadTab);
    dialog.show();
    uitest::DeliverQueued();
    auto* tabs = Child<QTabWidget>(dialog, "ui_tabWidget");
    auto* status = Child<StatusWidget>(dialog, "ui_uploadStatus");
    auto* line = Child<QLabel>(*status, "ui_statusLabel");
    // One refresh at the shown dialog's width, so the reference geometry is taken from a settled
    // one-line state.
    status->updateStatus();  // laid out at the dialog's width
    uitest::DeliverQueued();
    const int top = tabs->y();
    const int height = dialog.height();

    // Sets the global sign-in state only for this refresh and restores Settled before the asserts,
    // so a failing assert does not leave the shared state in WaitingToRetry.
    SignInState::Set(SignInState::State::WaitingToRetry);
    status->updateStatus();
    uitest::DeliverQueued();
    SignInState::Set(SignInState::State::Settled);
    ASSERT_TRUE(line->text().startsWith("Cannot connect to")) << line->text().toStdString();
    // Proves the text really takes more than one line at this width; otherwise the position checks
    // below would pass without testing anything.
    ASSERT_GT(line->heightForWidth(line->width()), 1.5 * line->fontMetrics().lineSpacing())
        << "the line wraps at this width";
    EXPECT_EQ(tabs->y(), top);
    EXPECT_EQ(dialog.height(), height);
    const QStringList faults = uitest::LayoutFaults(&dialog);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

// The lines under the bar come and go as uploads start and end and as the failures are counted:
// the link to the troubleshooter, then a line per upload thread in transfer. The tabs below, the
// link and the window's height stay where they are through each state, and the lines fit.
TEST_F(OptionsDlgTest, UploadsInTransferAndTheFailureLinkDoNotMoveTheTabs) {
    const uitest::ProgramStyle style;
    // Two upload threads let the cases show up to two transfer lines.
    config._configXml.ServerConfig.MusicUploadThreads = 2;
    config.SetMusicFilesSharing(0);
    config.SetFirstScanComplete(true);
    config.SetMusicEstimationStatus(4000);
    config.SetMusicFilesUploaded(600);
    config.SetMusicFilesWithErrors(0);
    OptionsDlg dialog(OptionsDlg::UploadTab);
    dialog.show();
    uitest::DeliverQueued();
    auto* tabs = Child<QTabWidget>(dialog, "ui_tabWidget");
    auto* status = Child<StatusWidget>(dialog, "ui_uploadStatus");
    auto* bottom = Child<QLabel>(*status, "ui_bottomStatusLabel");
    status->updateStatus();
    uitest::DeliverQueued();
    // Positions are mapped to dialog coordinates, so a move anywhere inside nested layouts is
    // caught.
    const int tabsTop = tabs->mapTo(&dialog, QPoint(0, 0)).y();
    const int bottomTop = bottom->mapTo(&dialog, QPoint(0, 0)).y();
    const int height = dialog.height();

    struct Case {
        const char* name;
        int failures;
        std::vector<unsigned long> threads;  // uploads in transfer
        int lines;                           // lines under the bar
    };
    // Lines are the failure line (when failures > 0) plus one per thread in transfer; for example
    // "two uploads" gives 1 + 2 = 3, and the same two threads with no failures give 2.
    const Case cases[] = {
        {"failures counted", 3, {}, 1},
        {"one upload", 3, {7}, 2},
        {"two uploads", 3, {7, 8}, 3},
        {"two uploads, no failure", 0, {7, 8}, 2},
        {"one upload, no failure", 0, {8}, 1},
        {"none", 0, {}, 0},
    };
    // Threads currently registered with the TrackStatus singleton, so each case adds and removes
    // only the difference.
    std::set<unsigned long> running;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.SetMusicFilesWithErrors(c.failures);
        // Iterates a copy because running is erased inside the loop.
        for (const unsigned long thread : std::set<unsigned long>(running)) {
            if (std::find(c.threads.begin(), c.threads.end(), thread) == c.threads.end()) {
                TrackStatus::Instance()->removeTrack(thread);
                running.erase(thread);
            }
        }
        for (const unsigned long thread : c.threads) {
            // insert reports whether the thread is new, so a track already added in an earlier
            // case is not added again.
            if (running.insert(thread).second) {
                TrackStatus::Instance()->addTrack(thread, {"Big Tone " + std::to_string(thread), 33320});
            }
        }
        status->updateStatus();
        uitest::DeliverQueued();
        const QString text = bottom->text();
        // Counts the "<br/>"-separated parts, skipping empty ones; empty text means no lines.
        EXPECT_EQ(c.lines, text.isEmpty() ? 0 : static_cast<int>(text.split("<br/>", Qt::SkipEmptyParts).size()))
            << text.toStdString();
        // The failure line appears exactly when the case has failures, and carries that count.
        EXPECT_EQ(c.failures > 0, text.contains(QString("%1 songs couldn't be uploaded").arg(c.failures)))
            << text.toStdString();
        EXPECT_EQ(tabsTop, tabs->mapTo(&dialog, QPoint(0, 0)).y());
        EXPECT_EQ(bottomTop, bottom->mapTo(&dialog, QPoint(0, 0)).y());
        EXPECT_EQ(height, dialog.height());
        EXPECT_GE(bottom->height(), bottom->sizeHint().height()) << "the lines fit";
        const QStringList faults = uitest::LayoutFaults(&dialog);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }
    // Removes any tracks still registered so the shared singleton is empty for later tests.
    for (const unsigned long thread : running) {
        TrackStatus::Instance()->removeTrack(thread);
    }
}

TEST_F(OptionsDlgTest, TabsAndSourceLineFollowTheMusicSource) {
    const std::vector<QString> common = {"ui_downloadTab|Download", "ui_advancedTab|Advanced", "ui_aboutTab|About"};
    struct Case {
        int source;
        QString firstTab;
        QString line;  // empty: hidden
        bool podcasts;
    };
    const QString change = " - <a href=\"#\">Change</a>";
    // Sources 0 and 4 both show as folders, 2 and 3 name media programs, and only 2 shows the
    // podcast box; source 1 and the unknown 9 get the education page instead of the Upload page
    // and hide the location line.
    const Case cases[] = {
        {0, "ui_uploadTab|Upload", "Location of my music collection: Folders" + change, false},
        {4, "ui_uploadTab|Upload", "Location of my music collection: Folders" + change, false},
        {2, "ui_uploadTab|Upload", "Location of my music collection: iTunes" + change, true},
        {3, "ui_uploadTab|Upload", "Location of my music collection: Rhythmbox" + change, false},
        {1, "ui_uploadEducationTab|Upload", "", false},
        {9, "ui_uploadEducationTab|Upload", "", false},
    };
    for (const Case& c : cases) {
        config.SetMusicFilesSharing(c.source);
        // The log is cleared per case so the error and assertion counts below belong to this
        // dialog only.
        log.Clear();
        OptionsDlg dialog(OptionsDlg::StatusTab);
        std::vector<QString> expected{c.firstTab};
        expected.insert(expected.end(), common.begin(), common.end());
        EXPECT_EQ(TabPages(dialog), expected) << c.source;
        // StatusTab names no page, so the first page shows.
        EXPECT_EQ(Tabs(dialog)->currentIndex(), 0);  // the status tab is no page: the first one shows
        auto* line = Child<QLabel>(dialog, "ui_whereKeepMusicText");
        EXPECT_EQ(line->isHidden(), c.line.isEmpty());
        if (!c.line.isEmpty()) {
            EXPECT_EQ(line->text(), c.line);
        }
        EXPECT_EQ(!Child<QCheckBox>(dialog, "ui_includePodcasts")->isHidden(), c.podcasts) << c.source;
        // Removed pages are gone, not just hidden.
        EXPECT_EQ(dialog.findChildren<UploadEducationWidget*>().size(), c.firstTab.startsWith("ui_uploadEd") ? 1 : 0);
        // An unknown source is reported by the upload tab as it is built and by the dialog, which
        // then removes that tab.
        EXPECT_EQ(log.Count(TRACE_ERROR, "Unknown music sharing type 9."), c.source == 9 ? 2u : 0u);
        // Two failed "false" assertions come with the two error lines for source 9, and none for
        // known sources.
        EXPECT_EQ(log.AssertionCount("false"), c.source == 9 ? 2u : 0u);
    }
}

TEST_F(OptionsDlgTest, StartTabAndTabNames) {
    struct Case {
        int source;
        OptionsDlg::TabName start;
        QString page;
    };
    // StatusTab and UploadTab both land on the education page when the source is 1.
    const Case cases[] = {
        {2, OptionsDlg::StatusTab, "ui_uploadTab"},
        {2, OptionsDlg::DownloadTab, "ui_downloadTab"},
        {2, OptionsDlg::AboutTab, "ui_aboutTab"},
        {1, OptionsDlg::StatusTab, "ui_uploadEducationTab"},
        {1, OptionsDlg::UploadTab, "ui_uploadEducationTab"},
    };
    for (const Case& c : cases) {
        config.SetMusicFilesSharing(c.source);
        OptionsDlg dialog(c.start);
        EXPECT_EQ(CurrentPage(dialog), c.page) << c.start;
    }

    config.SetMusicFilesSharing(2);
    OptionsDlg dialog(OptionsDlg::UploadTab);
    QTabWidget* tabs = Tabs(dialog);
    EXPECT_EQ(findTabName(tabs, 0), OptionsDlg::UploadTab);
    EXPECT_EQ(findTabName(tabs, 1), OptionsDlg::DownloadTab);
    EXPECT_EQ(OptionsDlg::tabIndexOf(OptionsDlg::AdvancedTab, tabs), 2);
    // Expected 0 for UploadEducationTab in a dialog whose first page is the Upload tab.
    EXPECT_EQ(OptionsDlg::tabIndexOf(OptionsDlg::UploadEducationTab, tabs), 0);
    log.Clear();
    // Index 7 is past the four tabs: findTabName returns -1 and asserts, and deleting the absent
    // education tab returns false and asserts again, giving the two counted assertions.
    EXPECT_EQ(static_cast<int>(findTabName(tabs, 7)), -1);
    EXPECT_FALSE(deleteTabName(tabs, OptionsDlg::UploadEducationTab));
    EXPECT_EQ(log.AssertionCount("false"), 2u);
    EXPECT_TRUE(deleteTabName(tabs, OptionsDlg::AboutTab));
    // Deleting About leaves Upload, Download and Advanced.
    EXPECT_EQ(tabs->count(), 3);

    // No keys give 0 and the unlisted "Other" adds nothing; 5 is ManualSync's 1 plus 4 for the
    // language key.
    EXPECT_EQ(OptionsDlg::getChangeFlags({}), 0);
    EXPECT_EQ(OptionsDlg::getChangeFlags({"ManualSync", "Other"}), 1);
    EXPECT_EQ(OptionsDlg::getChangeFlags({"LanguageISOCode", "ManualSync"}), 5);
}

TEST_F(OptionsDlgTest, BandwidthSelectionAndWriting) {
    struct Case {
        int stored;
        QString selected;
    };
    // The preselected entry is the largest one not above the stored cap, with Fastest when none
    // is: 300 gives 256, 1023 gives 512, 100 is below 128 so Fastest, and the largest int matches
    // Fastest directly.
    const Case cases[] = {
        {300, "256 kbps (Slow)"},   {100, "Fastest possible"},   {2147483647, "Fastest possible"},
        {1024, "1024 kbps (Fast)"}, {128, "128 kbps (Slowest)"}, {1023, "512 kbps (Medium)"},
    };
    for (const Case& c : cases) {
        config.SetUserAllowedBandwidthKbps(c.stored);
        OptionsDlg dialog(OptionsDlg::AdvancedTab);
        EXPECT_EQ(Bandwidth(dialog)->currentText(), c.selected) << c.stored;
        // Apply without a pick keeps the stored cap, also one without an entry of its own.
        BoxButton(dialog, QDialogButtonBox::Apply)->click();
        // Even 300 or 100, which no entry holds, survives Apply unchanged when the user made no
        // pick.
        EXPECT_EQ(config.GetUserAllowedBandwidthKbps(), c.stored);
    }

    // A pick is written, the preselected entry included once the user picked it.
    config.SetUserAllowedBandwidthKbps(100);
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    // Entry 2 is 512 kbps and entry 0 is Fastest, whose data is the largest int.
    PickBandwidth(dialog, 2);
    BoxButton(dialog, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(config.GetUserAllowedBandwidthKbps(), 512);
    PickBandwidth(dialog, 0);
    BoxButton(dialog, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(config.GetUserAllowedBandwidthKbps(), 2147483647);
}

TEST_F(OptionsDlgTest, OkWithTheAutomaticUploadBoxRestartsTheCore) {
    OptionsDlg dialog(OptionsDlg::UploadTab);
    DialogSignals seen(dialog);
    // Automatic upload starts ticked (ManualSync false), so this click turns it off and OK stores
    // ManualSync true.
    Child<QCheckBox>(dialog, "ui_autoUploadCheckbox")->click();
    BoxButton(dialog, QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(config.GetManualSync());
    // The only signal is restartPeer(false); no restartUi and no sign-out come with it.
    EXPECT_EQ(seen.seen, std::vector<std::string>{"restartPeer(false)"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // No message box was shown.
    EXPECT_TRUE(prompts->boxTexts.empty());
}

TEST_F(OptionsDlgTest, ApplyWithoutChangesWritesManualSyncAgainAndEmitsNothing) {
    OptionsDlg dialog(OptionsDlg::UploadTab);
    DialogSignals seen(dialog);
    const size_t values = StoredValues();
    // Deletes the stored ManualSync value so the test can see Apply write it back, one value more.
    ASSERT_EQ(store->Delete(kPreferenceKey, u"ManualSync").status, PreferenceStatus::Ok);
    ASSERT_EQ(StoredValues(), values - 1);
    BoxButton(dialog, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(StoredValues(), values);
    EXPECT_FALSE(config.GetManualSync());
    EXPECT_TRUE(config.GetFilterOutPodcasts());
    EXPECT_TRUE(seen.seen.empty());
    EXPECT_TRUE(spy.podcastFilter.empty());
    EXPECT_TRUE(dialog.isVisible());
    // Apply neither closes the dialog nor sets a result, which stays 0.
    EXPECT_EQ(dialog.result(), 0);

    // Cancel closes without writing anything.
    Child<QCheckBox>(dialog, "ui_autoUploadCheckbox")->click();
    BoxButton(dialog, QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(config.GetManualSync());
    EXPECT_TRUE(seen.seen.empty());
}

TEST_F(OptionsDlgTest, PodcastBoxChangesTheFilter) {
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    DialogSignals seen(dialog);
    auto* podcasts = Child<QCheckBox>(dialog, "ui_includePodcasts");
    // Unticked because the fixture filters podcasts out; a click means include them.
    EXPECT_FALSE(podcasts->isChecked());
    podcasts->click();
    BoxButton(dialog, QDialogButtonBox::Apply)->click();
    EXPECT_FALSE(config.GetFilterOutPodcasts());
    // The spy records one filter signal per real change, carrying the new filter flag.
    EXPECT_EQ(spy.podcastFilter, std::vector<bool>{false});
    BoxButton(dialog, QDialogButtonBox::Apply)->click();  // no change: no second signal
    EXPECT_EQ(spy.podcastFilter.size(), 1u);
    podcasts->click();
    BoxButton(dialog, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(spy.podcastFilter, (std::vector<bool>{false, true}));
    EXPECT_TRUE(config.GetFilterOutPodcasts());
    EXPECT_TRUE(seen.seen.empty());  // the filter needs no restart
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(OptionsDlgTest, FailingAutostartWarnsAndAppliesTheRest) {
    // A file where the autostart folder belongs makes the entry impossible to write.
    mkdir((folder / "config").c_str(), 0700);
    std::ofstream(folder / "config/autostart") << "in the way";
    // Queues the answer for the one message box expected below.
    Answer({"OK"});
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    Child<QCheckBox>(dialog, "ui_launchAtLoginCheckBox")->click();
    Child<QCheckBox>(dialog, "ui_allowCrashReportCheckBox")->click();
    Child<QCheckBox>(dialog, "ui_includePodcasts")->click();
    PickBandwidth(dialog, 4);
    BoxButton(dialog, QDialogButtonBox::Apply)->click();

    ASSERT_EQ(prompts->boxTexts.size(), 1u);
    EXPECT_EQ(prompts->boxTitles[0], DisplayNames::ApplicationName());
    EXPECT_EQ(prompts->boxTexts[0],
              "Could not update the \"start automatically\" preference.  Temporarily disable any "
              "security software and try again.");
    // Autostart alone stays off; crash reporting, podcasts and the 128 kbps pick from entry 4 are
    // still applied.
    EXPECT_FALSE(config.GetEnableUiAutoStart());
    EXPECT_TRUE(config.GetEnableCrashReporting());
    EXPECT_FALSE(config.GetFilterOutPodcasts());
    EXPECT_EQ(config.GetUserAllowedBandwidthKbps(), 128);

    // Once the way is clear the entry is written.
    std::remove((folder / "config/autostart").c_str());
    BoxButton(dialog, QDialogButtonBox::Apply)->click();
    // The second Apply shows no new box, and the entry file now exists in the cleared folder.
    EXPECT_EQ(prompts->boxTexts.size(), 1u);
    EXPECT_TRUE(config.GetEnableUiAutoStart());
    std::ifstream entry(folder / "config/autostart/Tunepost.desktop");
    EXPECT_TRUE(entry.good());
}

TEST_F(OptionsDlgTest, SignOutRejectsFirst) {
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    DialogSignals seen(dialog);
    Child<QPushButton>(dialog, "ui_signOutButton")->click();
    EXPECT_EQ(seen.seen, std::vector<std::string>{"signOut(true)"});
    // The dialog is already Rejected when signOut(true) is emitted, and it ends hidden.
    EXPECT_EQ(seen.resultAtSignOut, QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(OptionsDlgTest, LinksAndButtonsReachTheOwner) {
    {
        OptionsDlg dialog(OptionsDlg::AdvancedTab);
        DialogSignals seen(dialog);
        // The location line's "#" link asks for the set-up wizard to be rerun, and the crash
        // text's "#help" link opens the crash help page through the fixture's opened list instead
        // of emitting a signal.
        emit Child<QLabel>(dialog, "ui_whereKeepMusicText")->linkActivated("#");
        emit Child<QLabel>(dialog, "ui_allowCrashReportText")->linkActivated("#help");
        Child<QPushButton>(dialog, "ui_briskoButton")->click();
        // Signals from the Download tab and the status panel are forwarded with their arguments
        // unchanged; startDownload(true, false) is recorded as "10".
        emit Child<DownloadWidget>(dialog, "ui_downloadTab")->startDownload(true, false);
        emit Child<DownloadWidget>(dialog, "ui_downloadTab")->openStatusLink("#a");
        emit Child<StatusWidget>(dialog, "ui_uploadStatus")->openStatusLink("#b");
        EXPECT_EQ(seen.seen, (std::vector<std::string>{"rerun", "showBrisko", "startDownload 10", "openStatusLink #a",
                                                       "openStatusLink #b"}));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], AppUtils::GetHelpUrl(AppUtils::kHelpCrashReports));
        // The crash help link does not tick the box.
        EXPECT_FALSE(Child<QCheckBox>(dialog, "ui_allowCrashReportCheckBox")->isChecked());
    }
    // Without an upload source, "Get started" leads to the set-up, and the music player still opens.
    config.SetMusicFilesSharing(1);
    // Source 1 gives the education page, whose start button emits rerun.
    OptionsDlg dialog(OptionsDlg::UploadEducationTab);
    DialogSignals seen(dialog);
    Child<QPushButton>(dialog, "ui_startButton")->click();
    Child<QPushButton>(dialog, "ui_briskoButton")->click();
    EXPECT_EQ(seen.seen, (std::vector<std::string>{"rerun", "showBrisko"}));
}

TEST_F(OptionsDlgTest, LanguageChangeAsksBeforeRestartingTheInterface) {
    struct Case {
        QString answer;
        bool applied;
    };
    // The answer to the restart prompt decides everything: Cancel applies nothing and keeps the
    // dialog open, OK applies and closes.
    const Case cases[] = {{"Cancel", false}, {"OK", true}};
    for (const Case& c : cases) {
        config.SetManualSync(false);
        prompts->boxTexts.clear();
        prompts->boxTitles.clear();
        Answer({c.answer});
        // The Advanced tab reports the language key, which makes OK ask before restarting the
        // interface.
        ReportingDlg dialog(OptionsDlg::AdvancedTab, "LanguageISOCode", false);
        DialogSignals seen(dialog);
        // ManualSync is also changed, yet on OK only restartUi(false) is emitted, with no
        // restartPeer.
        Child<QCheckBox>(dialog, "ui_autoUploadCheckbox")->click();
        BoxButton(dialog, QDialogButtonBox::Ok)->click();
        ASSERT_EQ(prompts->boxTexts.size(), 1u);
        EXPECT_EQ(prompts->boxTexts[0],
                  "The application will restart itself to apply this change. Do you want to proceed?");
        EXPECT_EQ(config.GetManualSync(), c.applied) << c.answer.toStdString();
        EXPECT_EQ(seen.seen, c.applied ? std::vector<std::string>{"restartUi(false)"} : std::vector<std::string>{});
        EXPECT_EQ(dialog.isVisible(), !c.applied);
    }
}

TEST_F(OptionsDlgTest, ARefusingTabKeepsTheDialogOpenOnIt) {
    // The About tab refuses to apply; the dialog opens on the Upload page because StatusTab maps
    // to the first page.
    ReportingDlg dialog(OptionsDlg::AboutTab, "ManualSync", true);
    DialogSignals seen(dialog);
    ASSERT_EQ(CurrentPage(dialog), "ui_uploadTab");
    Child<QCheckBox>(dialog, "ui_autoUploadCheckbox")->click();
    BoxButton(dialog, QDialogButtonBox::Ok)->click();
    // OK switches to the refusing tab, leaves the dialog open and writes nothing, not even the
    // Upload tab's change.
    EXPECT_EQ(CurrentPage(dialog), "ui_aboutTab");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(config.GetManualSync());
    EXPECT_TRUE(seen.seen.empty());
}

TEST_F(OptionsDlgTest, OkWithPendingFoldersAsksOnceAndStillCloses) {
    config.SetMusicFilesSharing(0);
    const QString a = MakeFolder("m/Alpha");
    const QString b = MakeFolder("m/Beta");
    config.SetSharedMusicFolders({Path(a)});
    // Answers the single prompt about the pending folder with "Upload".
    Answer({"Upload"});
    OptionsDlg dialog(OptionsDlg::UploadTab);
    // Adds folder b as pending, beside the stored folder a.
    dialog.findChild<SelectFoldersWidget*>("ui_selectFoldersWidget")->processPathsAndAddToList({b});
    BoxButton(dialog, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(prompts->boxTexts.size(), 1u);
    // The spy records one "unselected" command; the dialog is accepted and both folders are
    // stored.
    EXPECT_EQ(spy.commands, std::vector<std::string>{"unselected"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    std::vector<ZynFilePath> stored;
    config.GetSharedMusicFolders(stored);
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(OptionsDlgTest, ProxyPageForm) {
    // The page is checked as a standalone widget first, then inside the dialog.
    ProxySettingsWidget page;
    EXPECT_EQ(page.objectName(), "ProxySettingsWidget");
    EXPECT_EQ(page.size(), QSize(423, 164));
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.layout()->objectName(), "verticalLayout");
    EXPECT_EQ(page.layout()->contentsMargins(), QMargins());
    auto* box = Child<QGroupBox>(page, "ui_proxyBox");
    EXPECT_EQ(box->title(), "Proxy Server Settings");
    EXPECT_EQ(box->layout()->objectName(), "gridLayout");
    EXPECT_EQ(Child<ClickableLabel>(page, "ui_enableProxyText")->text(),
              "Enable proxy support to connect to the Internet");
    EXPECT_EQ(Child<QLabel>(page, "ui_proxyTypeLabel")->text(), "Type:");
    EXPECT_EQ(Child<QRadioButton>(page, "ui_WebProxyRadioButton")->text(), "Web Proxy");
    EXPECT_EQ(Child<QRadioButton>(page, "ui_Socks5ProxyRadioButton")->text(), "SOCKS 5");

    struct Field {
        const char* label;
        QString text;
        const char* edit;
        int maxLength;
    };
    // Each field's label has its edit as buddy; addresses allow 45 characters, ports 5, user name
    // and password 64.
    const Field fields[] = {
        {"ui_proxyAddressLabel", "HTTP address:", "ui_proxyAddress", 45},
        {"ui_proxyPortLabel", "Port:", "ui_proxyPort", 5},
        {"ui_secureProxyAddressLabel", "Secure HTTP:", "ui_secureProxyAddress", 45},
        {"ui_secureProxyPortLabel", "Port:", "ui_secureProxyPort", 5},
        {"ui_proxyUsernameLabel", "Username:", "ui_proxyUsername", 64},
        {"ui_proxyPasswordLabel", "Password:", "ui_proxyPassword", 64},
    };
    for (const Field& f : fields) {
        auto* label = Child<QLabel>(page, f.label);
        auto* edit = Child<QLineEdit>(page, f.edit);
        EXPECT_EQ(label->text(), f.text) << f.label;
        EXPECT_EQ(label->buddy(), edit) << f.label;
        EXPECT_EQ(edit->maxLength(), f.maxLength) << f.edit;
        EXPECT_TRUE(edit->text().isEmpty());
        EXPECT_TRUE(edit->isEnabled());
    }
    EXPECT_EQ(Child<QLineEdit>(page, "ui_proxyPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QLineEdit>(page, "ui_proxyUsername")->echoMode(), QLineEdit::Normal);
    for (const char* name : {"ui_enableProxyCheckBox", "ui_WebProxyRadioButton", "ui_Socks5ProxyRadioButton"}) {
        auto* button = Child<QAbstractButton>(page, name);
        EXPECT_FALSE(button->isChecked()) << name;
        EXPECT_TRUE(button->isEnabled()) << name;
    }

    // Tab order: the two kinds, then address, port, secure address, port, user name, password.
    const std::vector<QString> order = {"ui_WebProxyRadioButton", "ui_Socks5ProxyRadioButton", "ui_proxyAddress",
                                        "ui_proxyPort",           "ui_secureProxyAddress",     "ui_secureProxyPort",
                                        "ui_proxyUsername",       "ui_proxyPassword"};
    // Walks the focus chain from each widget, skipping widgets that don't take Tab focus such as
    // labels, and expects the next one in the list.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = Child<QWidget>(page, order[i].toUtf8().constData())->nextInFocusChain();
        while ((next->focusPolicy() & Qt::TabFocus) == 0) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next->objectName(), order[i + 1]) << order[i].toStdString();
    }

    // Inside the dialog the page stays hidden and nothing in it is connected.
    OptionsDlg dialog(OptionsDlg::AdvancedTab);
    auto* hidden = Child<ProxySettingsWidget>(dialog, "ui_proxySettingsWidget");
    EXPECT_TRUE(hidden->isHidden());
    // Only the proxy check box and the two radio buttons are buttons in the hidden page.
    EXPECT_EQ(hidden->findChildren<QAbstractButton*>().size(), 3);
}

}  // namespace
