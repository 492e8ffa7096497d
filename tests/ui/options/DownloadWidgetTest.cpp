/*
 * Tests the download options widget: how a download's status enables its buttons and sets its
 * count labels, the modal location dialog that saves a choice and emits startDownload or cancels,
 * the reason shown when the music folder cannot be created, the middle cut of long folder names,
 * the life of a dialog closed while its folder chooser runs a nested loop, the automatic-download
 * summary, the steady height of the status line, and the help link. The fixture points HOME and
 * the XDG config and music folders into the scratch folder and rebuilds the status singletons for
 * each test; teardown stops background counts, clears the browser opener and destroys the
 * singletons. A finished location dialog is deleted only once posted events run, so tests flush
 * them before checking that a QPointer to it has gone null. FixedStatus supplies a status whose
 * visibility alone is chosen, and LoopingChooser replaces the folder chooser with one that spins
 * its own event loop.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LayoutCheck.h"
#include "NestedLoops.h"
#include "ScopedEnvironment.h"
#include "UiTestSupport.h"
#include "base/Trace.h"
#include "config/DownloadFoundCount.h"
#include "ui/common/AppUtils.h"
#include "ui/common/Prompts.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/options/DownloadWidget.h"
#include "ui/status/DownloadStatus.h"
#include "ui/status/StatusSingletons.h"
#include "ui/status/StatusWidget.h"

namespace {

using uitest::Child;

// A Status whose only varying answer is isVisible; the cases below pass their downloading flag as
// that visibility, and a visible status is what disables the download buttons.
class FixedStatus : public Status {
public:
    explicit FixedStatus(bool visible) : _visible(visible) {}
    void refresh() override {}
    QString getStatusText() override { return {}; }
    int getProgress() override { return 0; }
    QString getBottomText(const QFont&, int) override { return {}; }
    int getRefreshInterval() override { return 1000; }
    bool isProgressVisible() override { return false; }
    bool isVisible() override { return _visible; }

private:
    bool _visible;
};

class DownloadWidgetTest : public uitest::ConfigTest {
protected:
    void SetUp() override {
        // The music folder the dialog may create is in the scratch folder.
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        environment.Set("XDG_MUSIC_DIR", folder / "Music");
        // Destroying before creating gives each test fresh singletons, whatever an earlier test
        // left behind.
        DestroyStatusSingletons();
        CreateStatusSingletons();
        config.SetITunesMusicFolderPath(ZynUtf8String(""));
    }
    void TearDown() override {
        // Counts started in the background are stopped before the singletons they may report to
        // are destroyed.
        QuickFileCounterThread::StopBackgroundCounts();
        AppUtils::SetBrowserOpener(nullptr);
        DestroyStatusSingletons();
    }
    // A finished location dialog goes once control is back in the main loop: here, with what is
    // posted.
    static void DeleteDeferred() { QCoreApplication::sendPostedEvents(); }

    testsupport::ScopedEnvironment environment;
};

TEST_F(DownloadWidgetTest, EnablingAndCountLabels) {
    DownloadWidget widget;
    EXPECT_EQ(
        Child<QLabel>(widget, "ui_educationLabel")->text(),
        QString::fromUtf8("To download a specific song, visit the music player \u2013 <a href=\"#\">Learn More</a>"));
    EXPECT_TRUE(Child<QCheckBox>(widget, "ui_autoDownloadPurchased")->isHidden());
    struct Case {
        bool downloading;
        int64_t purchased;
        int64_t total;
        int64_t token;
        bool purchasedEnabled;
        bool allEnabled;
        QString purchasedLabel;
        QString allLabel;
    };
    // Third case: 0 purchased disables the purchased controls while 5 in total keeps the library
    // buttons on. Fourth: a non-zero server token turns "4 songs" into "4 new songs", and a total
    // of 0 disables the library buttons. Last: counts of -1 leave both labels empty and everything
    // enabled.
    const Case cases[] = {
        {false, 3, 1200, 0, true, true, "3 songs", "1,200 songs"},
        {true, 3, 1200, 0, false, false, "3 songs", "1,200 songs"},
        {false, 0, 5, 0, false, true, "0 songs", "5 songs"},
        {false, 4, 0, 7, true, false, "4 new songs", "0 songs"},
        {false, -1, -1, 0, true, true, "", ""},
    };
    // One widget serves every case, so each status update has to overwrite the enabled states and
    // label texts the previous case left.
    for (const Case& c : cases) {
        config.SetUserPurchasedTracksSince(c.purchased);
        config.SetTotalTrackCount(c.total);
        config.SetDownloadPurchasedIncrementalServerToken(c.token);
        FixedStatus status(c.downloading);
        widget.downloadStatusUpdated(status);
        EXPECT_EQ(Child<QWidget>(widget, "ui_downloadPurchasedManual")->isEnabled(), c.purchasedEnabled);
        EXPECT_EQ(Child<QWidget>(widget, "ui_downloadPurchasedAutoLabel")->isEnabled(), c.purchasedEnabled);
        EXPECT_EQ(Child<QWidget>(widget, "ui_downloadAllButtons")->isEnabled(), c.allEnabled);
        EXPECT_EQ(Child<QLabel>(widget, "ui_purchasedCountLabel")->text(), c.purchasedLabel);
        EXPECT_EQ(Child<QLabel>(widget, "ui_allCountLabel")->text(), c.allLabel);
    }
}

TEST_F(DownloadWidgetTest, LocationDialogSavesAndStartsOrCancels) {
    // Both locations start at 2 so the check after Save can tell a written value from an untouched
    // one.
    config.SetDownloadAllLocation(2);
    config.SetDownloadPurchasedLocation(2);
    config.SetTotalTrackCount(10);  // the buttons need something to download
    config.SetUserPurchasedTracksSince(5);
    DownloadWidget widget;
    std::vector<std::pair<bool, bool>> starts;
    // Each pair records purchasesOnly and incremental as emitted.
    QObject::connect(&widget, &DownloadWidget::startDownload, [&starts](bool purchasesOnly, bool incremental) {
        starts.emplace_back(purchasesOnly, incremental);
    });

    // Whole library: accepted.
    Child<QPushButton>(widget, "ui_downloadAllButton")->click();
    QPointer<QDialog> dialog = widget.locationDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), "Start download");
    Child<QRadioButton>(*dialog, "ui_musicFolderRadio")->setChecked(true);
    // Changing the stored location while the dialog is open shows that Save writes the checked
    // radio's value back: the music-folder radio gives 2.
    config.SetDownloadAllLocation(0);
    buttons->button(QDialogButtonBox::Save)->click();
    // The whole library starts as a full run: neither purchases-only nor incremental.
    EXPECT_EQ(starts, (std::vector<std::pair<bool, bool>>{{false, false}}));
    EXPECT_EQ(config.GetDownloadAllLocation(), 2);  // saved
    DeleteDeferred();
    // The QPointer turns null only after the dialog's deferred deletion has run.
    EXPECT_FALSE(dialog);

    // Purchases: cancelled emits nothing, but the dialog still goes.
    Child<QPushButton>(widget, "ui_downloadPurchasedButton")->click();
    dialog = widget.locationDialog();
    ASSERT_TRUE(dialog);
    // Cancel emits nothing, yet the dialog is still deleted once posted events run.
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(starts.size(), 1u);
    DeleteDeferred();
    EXPECT_FALSE(dialog);

    // Purchases accepted.
    widget.downloadPurchasedButtonClicked();
    dialog = widget.locationDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    // Purchases start as purchases-only and incremental: (true, true).
    EXPECT_EQ(starts.back(), std::make_pair(true, true));
    DeleteDeferred();
}

// A music folder that cannot be created keeps the dialog open with the reason; another choice then
// starts the download.
TEST_F(DownloadWidgetTest, AMusicFolderThatCannotBeMadeKeepsTheDialogOpenWithTheReason) {
    const uitest::ProgramStyle style;
    // A regular file where the music folder should be makes creating that folder fail.
    std::ofstream(folder / "Music") << "a file where the folder should be";
    config.SetDownloadAllLocation(2);
    config.SetTotalTrackCount(10);
    // A last path is stored so the select-folder choice already has a folder and can start without
    // asking for one.
    config.SetDownloadAllLastPath(ZynUtf8String((folder / "Chosen").c_str()));
    DownloadWidget widget;
    int starts = 0;
    QObject::connect(&widget, &DownloadWidget::startDownload, [&starts](bool, bool) { ++starts; });

    Child<QPushButton>(widget, "ui_downloadAllButton")->click();
    QPointer<QDialog> dialog = widget.locationDialog();
    ASSERT_TRUE(dialog);
    auto* error = Child<QLabel>(*dialog, "ui_locationErrorLabel");
    EXPECT_TRUE(error->isHidden());
    QPushButton* start = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
    start->click();
    // Flushing posted events here proves the dialog is still alive, not merely waiting to be
    // deleted.
    DeleteDeferred();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->result() == QDialog::Accepted);
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(error->isHidden());
    EXPECT_TRUE(error->text().startsWith("Your music folder " + QString::fromStdString(folder / "Music") +
                                         " does not exist and could not be created ("))
        << error->text().toStdString();
    EXPECT_TRUE(error->text().endsWith("). Choose another download location.")) << error->text().toStdString();
    // The dialog grew to show the whole reason, every line of it.
    uitest::DeliverQueued();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(error->isVisible());
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));
    // The reason is long enough to wrap, so the label must show at least two full lines.
    EXPECT_GE(error->height(), 2 * error->fontMetrics().lineSpacing());
    // LayoutFaults returns one description per problem found; an empty list means it found none.
    const QStringList faults = uitest::LayoutFaults(dialog);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();

    Child<QRadioButton>(*dialog, "ui_selectFolderRadio")->setChecked(true);
    start->click();
    EXPECT_EQ(starts, 1);
    // The select-folder choice stores 3, just as the music-folder choice stored 2.
    EXPECT_EQ(config.GetDownloadAllLocation(), 3);
    DeleteDeferred();
    EXPECT_FALSE(dialog);
}

// A download folder with a long name (81 characters, Japanese and Greek, an "&" among them) is
// cut in the middle: the dialog is about as wide as for a name of moderate length (not 981 px on
// a 1280-px screen), its buttons stay inside it, the choice's tool tip holds the whole path, and the "&" is shown, not
// taken for a shortcut. A short name is shown whole.
TEST_F(DownloadWidgetTest, ALongFolderNameIsCutInTheMiddleNotWideningTheDialog) {
    const uitest::ProgramStyle style;
    // Each call builds a new widget with location 3 and the given last path and opens its dialog;
    // returning the unique_ptr keeps the widget, and so its dialog, alive for the caller.
    const auto openWith = [this](const QString& path) {
        config.SetDownloadAllLocation(3);
        config.SetDownloadAllLastPath(ZynUtf8String(path.toStdString()));
        auto widget = std::make_unique<DownloadWidget>();
        widget->downloadAllButtonClicked();
        uitest::DeliverQueued();
        return widget;
    };
    // A 37-character path gives the reference width the long name is measured against.
    const QString moderate = QStringLiteral("/music/") + QString(30, QLatin1Char('m'));
    const int moderateWidth = openWith(moderate)->locationDialog()->width();

    const QString name = QStringLiteral(
        "音楽コレクション・家族の思い出と旅の歌 Μουσική συλλογή & της οικογένειας Παπαδοπούλου και ταξίδια 2024");
    const auto widget = openWith("/home/someone/" + name);
    QDialog* dialog = widget->locationDialog();
    ASSERT_NE(dialog, nullptr);
    // One average character width of slack allows for rounding in the two layouts.
    EXPECT_LE(dialog->width(), moderateWidth + dialog->fontMetrics().averageCharWidth());
    auto* choice = Child<QRadioButton>(*dialog, "ui_selectFolderRadio");
    const QString shown = choice->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Selected folder: 音楽"))) << shown.toStdString();
    // The ellipsis (U+2026) marks where the middle of the name was cut.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The head and tail of the name stay, and the tail is followed by the " - " suffix.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("2024 - "))) << shown.toStdString();
    EXPECT_EQ(choice->toolTip(), "Selected folder: /home/someone/" + name);
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // Each push button's rectangle, mapped into dialog coordinates, has to lie inside the
        // dialog.
        EXPECT_TRUE(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())))
            << button->text().toStdString();
    }
    const QStringList faults = uitest::LayoutFaults(dialog);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();

    // Made narrower, the name gives way further; wider, it shows more, up to all of it.
    const int before = static_cast<int>(shown.size());
    // Shrunk to its minimum width the dialog leaves less room, so fewer characters of the name
    // fit.
    dialog->resize(dialog->minimumSizeHint().width(), dialog->height());
    uitest::DeliverQueued();
    EXPECT_LT(choice->text().size(), before);
    dialog->resize(2000, dialog->height());
    uitest::DeliverQueued();
    // At 2000 px the whole name fits; each "&" is doubled so the button shows it literally instead
    // of taking the next character as a shortcut.
    EXPECT_EQ(choice->text(), "Selected folder: " + QString(name).replace("&", "&&") + " - ");

    // Short enough to fit, this name is shown whole, with only its "&" doubled.
    const auto shortName = openWith(QStringLiteral("/home/someone/Rock & Roll"));
    EXPECT_EQ(Child<QRadioButton>(*shortName->locationDialog(), "ui_selectFolderRadio")->text(),
              "Selected folder: Rock && Roll - ");
}

// Prompts whose folder chooser runs an event loop of its own, as the real one does, with what
// happens meanwhile; message boxes are real.
class LoopingChooser : public Prompts {
public:
    // chooseDirectory spins a nested QEventLoop, runs meanwhile from a zero-delay timer inside it,
    // then quits and returns the fixed folder, so the caller regains control only after meanwhile
    // has run.
    LoopingChooser(QString folder, std::function<void()> meanwhile)
        : _folder(std::move(folder)), _meanwhile(std::move(meanwhile)) {}
    // Message boxes are executed for real, so each runs its own loop too.
    int execMessageBox(QMessageBox& box) override { return box.exec(); }
    QString chooseDirectory(QWidget*, const QString&, const QString&) override {
        QEventLoop loop;
        // With the loop as the timer's context, the callback runs during the first pass of that
        // nested loop.
        QTimer::singleShot(0, &loop, [&] {
            _meanwhile();
            loop.quit();
        });
        loop.exec();
        return _folder;
    }

private:
    QString _folder;
    std::function<void()> _meanwhile;
};

// While the folder chooser of the location dialog is open, every window is closed (a critical
// error does that) and the error's box runs its own loop. The finished dialog stays until control
// is back in the main loop, so the chooser returns into a widget that still exists.
TEST_F(DownloadWidgetTest, ALocationDialogClosedUnderItsFolderChooserOutlivesIt) {
    config.SetTotalTrackCount(10);
    DownloadWidget widget;
    Child<QPushButton>(widget, "ui_downloadAllButton")->click();
    QPointer<QDialog> dialog = widget.locationDialog();
    ASSERT_TRUE(dialog);
    // Queued events are delivered so the dialog is shown before the chooser is installed.
    uitest::DeliverQueued();
    bool closed = false;
    Prompts::Install(std::make_unique<LoopingChooser>(QString::fromStdString(folder / "Chosen"), [&] {
        QApplication::closeAllWindows();
        QMessageBox error(QMessageBox::Critical, "Tunepost", "", QMessageBox::Close);
        // The error box closes itself after three turns of its loop, so exec returns without any
        // input.
        uitest::AfterTurns(3, [&] { error.close(); });
        Prompts::Current().execMessageBox(error);
        EXPECT_TRUE(dialog) << "the dialog's widget is still inside its folder chooser";
        EXPECT_EQ(widget.locationDialog(), nullptr) << "no longer the open one";
        closed = true;
    }));
    // Clicking the select-folder radio opens the chooser; gone records whether the dialog's
    // QPointer became null once the main loop ran.
    const bool gone = uitest::RunInMainLoop([&] { Child<QRadioButton>(*dialog, "ui_selectFolderRadio")->click(); },
                                            [&] { return dialog.isNull(); });
    // Prompts are reset before the checks, so a failing expectation leaves no looping chooser
    // behind for later tests.
    Prompts::Install(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(gone) << "it goes once control is back in the main loop";
}

TEST_F(DownloadWidgetTest, AutomaticDownloadView) {
    config.SetDownloadPurchasedAuto(false);
    DownloadWidget widget;
    EXPECT_FALSE(Child<QWidget>(widget, "ui_downloadPurchasedManual")->isHidden());
    EXPECT_TRUE(Child<QWidget>(widget, "ui_downloadPurchasedAutoLabel")->isHidden());
    // With automatic download off, the summary text is empty.
    EXPECT_EQ(DownloadStatus::getAutoSettingsDescription(), QString());

    config.SetDownloadPurchasedAuto(true);
    config.SetDownloadPurchasedLastPath(ZynUtf8String("/home/u/Bought Songs"));
    const QString head = "Free and purchased music set to:<br/>&bull; Automatic download<br/>&bull; ";
    const QString tail = "<br/><a style=\"text-decoration: none\" href=\"#change\">Change settings</a>";
    struct Case {
        int location;
        QString where;
        QString toolTip;
    };
    // Locations 1 and 2 name fixed places and carry no tool tip; 3 shows only the last folder's
    // name, with the whole path in the tool tip; 7 is unknown, so its line is empty and exactly
    // one error is traced.
    const Case cases[] = {
        {1, "Save to iTunes", ""},
        {2, "Save to My Music folder", ""},
        {3, "Save to Bought Songs", "Save to /home/u/Bought Songs"},
        {7, "", ""},
    };
    for (const Case& c : cases) {
        config.SetDownloadPurchasedLocation(c.location);
        // Clearing the log per case makes the error count cover only this case's calls.
        log.Clear();
        EXPECT_EQ(DownloadStatus::getAutoSettingsDescription(), head + c.where + tail) << c.location;
        EXPECT_EQ(DownloadStatus::getAutoSettingsToolTip(), c.toolTip);
        EXPECT_EQ(log.Count(TRACE_ERROR, "Unknown download location: 7"), c.location == 7 ? 1u : 0u);
    }

    // The view follows once a dialog finishes.
    config.SetDownloadPurchasedLocation(3);
    // The "#change" link opens the location dialog; even after a reject, the view is refreshed
    // once the dialog is deleted.
    emit Child<QLabel>(widget, "ui_downloadPurchasedAutoLabel")->linkActivated("#change");
    QPointer<QDialog> dialog = widget.locationDialog();
    ASSERT_TRUE(dialog);
    dialog->reject();
    DeleteDeferred();
    EXPECT_TRUE(Child<QWidget>(widget, "ui_downloadPurchasedManual")->isHidden());
    EXPECT_FALSE(Child<QWidget>(widget, "ui_downloadPurchasedAutoLabel")->isHidden());
    EXPECT_EQ(Child<QLabel>(widget, "ui_downloadPurchasedAutoLabel")->toolTip(), "Save to /home/u/Bought Songs");
}

// The status line keeps the room of its longest texts: whichever text it shows, one line or more (a
// download that waits for its folder, the end of a run that found songs already there), the line
// keeps its height and the bar below it stays where it is, at any width the tab may have.
TEST_F(DownloadWidgetTest, AStatusLineOfTwoLinesMovesNothingBelowIt) {
    const uitest::ProgramStyle style;
    struct State {
        const char* name;
        std::function<void()> set;
    };
    // The states run in order and each builds on the config the previous one left: "running again"
    // clears the full folder, and the ended states rely on the counts set before them.
    const State states[] = {
        {"running",
         [this] {
             config.SetDownloadMusic(true);
             config.SetMusicTotalFilesToDownload(1234);
             config.SetMusicFilesDownloaded(412);
         }},
        {"waiting for its data folder",
         [this] {
             config.SetDownloadDiskFullFolder("/music");
             config.SetDownloadFolderProblem(ConfigManager::DOWNLOAD_NOTE_REFUSED);
         }},
        {"running again",
         [this] {
             config.SetDownloadDiskFullFolder("");
             config.SetDownloadFolderProblem(ConfigManager::DOWNLOAD_FOLDER_FULL);
         }},
        {"ended, some failed and some there",
         [this] {
             config.SetMusicFilesDownloaded(1180);
             config.SetMusicFilesFailedToDownload(54);
             download_counters::SetMusicFilesAlreadyThere(config, 120);
             config.SetDownloadMusic(false);
         }},
        {"ended, all there but one",
         [this] {
             config.SetMusicFilesDownloaded(1234);
             config.SetMusicFilesFailedToDownload(0);
             download_counters::SetMusicFilesAlreadyThere(config, 1233);
         }},
    };
    // Three widths cover a narrow, a middle and a wide tab.
    for (const int width : {300, 440, 600}) {
        SCOPED_TRACE(width);
        // These counters are reset before each width because the states leave them changed.
        config.SetDownloadMusic(false);
        config.SetMusicFilesFailedToDownload(0);
        download_counters::SetMusicFilesAlreadyThere(config, 0);
        DownloadWidget widget;
        widget.resize(width, 700);  // room to spare, as in the tab
        widget.show();
        auto* panel = Child<StatusWidget>(widget, "ui_downloadStatus");
        auto* line = Child<QLabel>(*panel, "ui_statusLabel");
        auto* bar = Child<QProgressBar>(*panel, "ui_statusProgressBar");
        // The lines a text takes at the line's width, as a label lays them out.
        auto linesOf = [&](const QString& text) {
            QLabel measure;
            measure.setFont(line->font());
            measure.setWordWrap(true);
            measure.setTextFormat(Qt::RichText);
            measure.setText(text);
            return measure.heightForWidth(line->contentsRect().width()) / line->fontMetrics().lineSpacing();
        };
        std::optional<QRect> firstLine;
        int firstBar = 0;
        std::set<int> lineCounts;
        for (const State& state : states) {
            SCOPED_TRACE(state.name);
            state.set();
            panel->updateStatus();
            uitest::DeliverQueued();
            // The layout is activated and queued events delivered again, so the geometry reflects
            // the new text.
            widget.layout()->activate();
            uitest::DeliverQueued();
            lineCounts.insert(linesOf(line->text()));
            EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "the whole text is shown";
            // The first state's geometry is the reference that every later state must match.
            if (!firstLine) {
                firstLine = line->geometry();
                firstBar = bar->y();
                continue;
            }
            EXPECT_EQ(*firstLine, line->geometry()) << line->text().toStdString();
            EXPECT_EQ(firstBar, bar->y()) << line->text().toStdString();
        }
        // Unless the texts differ in line count, a steady geometry would prove nothing.
        EXPECT_GE(lineCounts.size(), 2u) << "some texts wrap, some do not";
    }
}

TEST_F(DownloadWidgetTest, LearnMoreOpensTheHelpArticle) {
    std::vector<QUrl> opened;
    // This local opener replaces any earlier one; TearDown clears it.
    AppUtils::SetBrowserOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    DownloadWidget widget;
    emit Child<QLabel>(widget, "ui_educationLabel")->linkActivated("#");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(opened[0].host(), AppUtils::GetHelpUrl(AppUtils::kHelpGeneral).host());
    // Only the scheme, a host shared with the general help URL, and the start of the query are
    // checked.
    EXPECT_TRUE(opened[0].query().startsWith("answer=1233029")) << opened[0].toString().toStdString();
}

}  // namespace
