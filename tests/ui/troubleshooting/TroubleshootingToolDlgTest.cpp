/*
 * Drives the troubleshooting dialog end to end against the fixture's fake sources. Each test opens
 * a dialog through Open, then either lets its tool run to the end with Finish or calls
 * createTroubleshootingEvent by hand. It then reads the three summary labels, the item widgets and
 * the URLs caught by the browser hook. Items are kept newest first, so items().front() is the
 * latest event and back() the first. SetUp installs the browser hook; TearDown deletes whatever
 * dialog is left, removes the hook and checks that no wait cursor outlives a test.
 */
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "KeyboardCheck.h"
#include "TroubleshootingTestSupport.h"
#include "base/Trace.h"
#include "config/SchemaEnumerations.h"
#include "ui/common/AppUtils.h"
#include "ui/status/FailureReportTableModel.h"
#include "ui/troubleshooting/TroubleshootingItemWidget.h"
#include "ui/troubleshooting/TroubleshootingToolDlg.h"

namespace uitest {
namespace {

using Report = StatusSignals::FailureReportParameters;

// Fixture that owns the never-shown parent window, a guarded pointer to the dialog under test and
// every URL the dialog asked the browser to open.
class TroubleshootingToolDlgTest : public TroubleshootingTest {
protected:
    void SetUp() override {
        // Each URL the dialog would open lands in opened, so tests compare URLs instead of
        // starting a browser.
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // A dialog that already deleted itself leaves the QPointer null, and deleting a null
        // pointer does nothing, so this is harmless after such tests.
        delete dialog.data();
        // The hook captures this, so it is cleared before the fixture goes.
        AppUtils::SetBrowserOpener(nullptr);
        // A cursor still set here means some path set the wait cursor and never restored it.
        EXPECT_EQ(nullptr, QApplication::overrideCursor());
    }

    // A dialog whose tool runs with the test's sources; `quick` keeps the tool from waiting on the
    // failure report.
    TroubleshootingToolDlg* Open(bool quick = false) {
        TroubleshootingTool::Options options = Options();
        if (quick) {
            options.failureReportTimeoutMs = 0;
        }
        // The never-shown mainWindow is the parent; the keyboard-return test relies on that parent
        // not being the window the keys go back to.
        dialog = new TroubleshootingToolDlg(&mainWindow, &peer, options);
        return dialog;
    }
    // Lets the tool finish and delivers every event.
    void Finish() {
        // Polls for up to 20 seconds. A failing ASSERT inside this void helper returns only from
        // Finish, not from the calling test.
        ASSERT_TRUE(QTest::qWaitFor([this] { return dialog->tool()->isFinished(); }, 20000));
        // Events the tool queues reach the dialog's slots only when the queue is delivered;
        // without this, summaries and items lag the finished tool.
        DeliverQueued();
    }
    template <typename T>
    T* Child(const char* name) {
        // Recursive search by object name; the result is null when no child has that name.
        return dialog->findChild<T*>(name);
    }
    QString Summary(const char* name) { return Child<QLabel>(name)->text(); }
    // Window titles in list order, that is newest first.
    std::vector<QString> Titles() {
        std::vector<QString> titles;
        for (const TroubleshootingItemWidget* item : dialog->items()) {
            titles.push_back(item->windowTitle());
        }
        return titles;
    }
    // The items on screen, once the layout has shown the new ones.
    std::vector<const TroubleshootingItemWidget*> Shown() {
        // Queued work is delivered first so that visibility changes from a checkbox toggle have
        // landed before the items are read.
        DeliverQueued();
        std::vector<const TroubleshootingItemWidget*> shown;
        for (const TroubleshootingItemWidget* item : dialog->items()) {
            // isHidden reads the item's own hide flag, unlike isVisible, which also depends on
            // every ancestor being shown.
            if (!item->isHidden()) {
                shown.push_back(item);
            }
        }
        return shown;
    }
    const TroubleshootingItemWidget* ItemWithReport(const QString& prefix) {
        for (const TroubleshootingItemWidget* item : dialog->items()) {
            // The first match in list order wins, so with several matches this is the newest; null
            // when none matches.
            if (item->reportText().startsWith(prefix)) {
                return item;
            }
        }
        return nullptr;
    }

    QWidget mainWindow;
    // QPointer becomes null when the dialog deletes itself, which the closing tests wait for.
    QPointer<TroubleshootingToolDlg> dialog;
    // Every URL handed to the browser hook, oldest first; tests clear it or read back().
    std::vector<QUrl> opened;
};

TEST_F(TroubleshootingToolDlgTest, AWholeRunNewestFirstWithSuccessesHidden) {
    // Sharing mode 1 is used so that the item count below is fixed.
    config.SetMusicFilesSharing(1);  // no scan and no folder checks
    Open();
    EXPECT_EQ(QString("Tunepost"), dialog->windowTitle());
    EXPECT_TRUE(dialog->isVisible());
    // Before Finish the tool is still running: the wait cursor is up and the help button is
    // disabled until the last event.
    EXPECT_NE(nullptr, QApplication::overrideCursor());
    EXPECT_FALSE(Child<QPushButton>("ui_viewFaqButton")->isEnabled());
    EXPECT_TRUE(Child<QCheckBox>("ui_hideSuccessCheckBox")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("ui_hideWarningCheckBox")->isChecked());
    Finish();

    EXPECT_EQ(nullptr, QApplication::overrideCursor()) << "the wait cursor goes with the last event";
    EXPECT_TRUE(Child<QPushButton>("ui_viewFaqButton")->isEnabled());
    EXPECT_TRUE(Child<QCheckBox>("ui_hideWarningCheckBox")->isEnabled());
    EXPECT_TRUE(
        Child<QLabel>("ui_label")->text().startsWith("The Troubleshooting tool has completed basic diagnostic"));
    // Clock, internet, communication, automatic upload and no upload failures pass; the security
    // products and the pauses are hidden; then the closing note comes on top.
    EXPECT_EQ(QString("5 successful tests"), Summary("ui_numberSuccess"));
    EXPECT_EQ(QString("No warnings"), Summary("ui_numberWarnings"));
    EXPECT_EQ(QString("No failures"), Summary("ui_numberFailures"));
    // 5 successes, 8 hidden security-product events and 2 hidden pause events make 15; the closing
    // note makes 16.
    ASSERT_EQ(16u, dialog->items().size());
    EXPECT_EQ(QString("Info"), Titles().front());
    EXPECT_EQ(QString("The basic diagnostic tests have all passed."), dialog->items().front()->reportText());
    EXPECT_TRUE(dialog->items().back()->reportText().startsWith("Computer clock: ")) << "the first event is last";
    // Only the closing note shows: successes start hidden and hidden events never show.
    EXPECT_EQ(1u, Shown().size());

    // Unchecking hide-successes brings back the 5 successes beside the note, 6 in all.
    Child<QCheckBox>("ui_hideSuccessCheckBox")->click();
    EXPECT_EQ(6u, Shown().size());
    for (const TroubleshootingItemWidget* item : Shown()) {
        EXPECT_NE(QString("Hidden"), item->windowTitle());
    }
}

TEST_F(TroubleshootingToolDlgTest, HidingWarningsAndShowingThemBringsBackTheSameItems) {
    config.SetMusicFilesSharing(0);
    config.SetManualSync(true);
    processes.names = {"cfp.exe"};
    // With no connection the socket check becomes the one failure.
    connected = false;
    Open();
    Finish();
    EXPECT_EQ(QString("3 warnings"), Summary("ui_numberWarnings")) << "manual sync, first scan and the firewall";
    EXPECT_EQ(QString("1 failure"), Summary("ui_numberFailures"));
    // The shown item pointers are kept to compare after hiding and re-showing warnings.
    const auto before = Shown();
    ASSERT_EQ(4u, before.size()) << "three warnings and one failure";

    Child<QCheckBox>("ui_hideWarningCheckBox")->click();
    ASSERT_EQ(1u, Shown().size());
    EXPECT_EQ(QString("Failure"), Shown().front()->windowTitle());
    Child<QCheckBox>("ui_hideWarningCheckBox")->click();
    // Equal pointer vectors mean the same widgets come back in the same order, not rebuilt copies.
    EXPECT_EQ(before, Shown());
}

TEST_F(TroubleshootingToolDlgTest, SummariesAndTheClosingNote) {
    Open(true);
    // The tool's own events are not delivered yet: the slots are driven by hand.
    dialog->createTroubleshootingEvent(TroubleshootingTool::Hidden, QString(), "hidden");
    dialog->createTroubleshootingEvent(TroubleshootingTool::Info, "note", "note");
    // Hidden and Info events count toward none of the three summaries.
    EXPECT_EQ(QString("No successful tests"), Summary("ui_numberSuccess"));
    EXPECT_EQ(QString("No warnings"), Summary("ui_numberWarnings"));
    EXPECT_EQ(QString("No failures"), Summary("ui_numberFailures"));
    // Called by hand: it drops the wait cursor and, because no success, warning or failure was
    // counted, adds the no-tests note on top of the 2 events, 3 items in all.
    dialog->receivedAllEvents();
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
    ASSERT_EQ(3u, dialog->items().size());
    EXPECT_EQ(QString("Info"), dialog->items().front()->windowTitle());
    EXPECT_EQ(QString("None of the diagnostic tests were run on your system."),
              dialog->items().front()->label()->text());
    EXPECT_EQ(QString("No test run on the user system"), dialog->items().front()->reportText());

    // Each step feeds one event and states all three summaries after it, e.g. a second success
    // turns "1 successful test" into the plural "2 successful tests".
    struct Step {
        int type;
        const char* success;
        const char* warnings;
        const char* failures;
    };
    const Step steps[] = {
        {TroubleshootingTool::Success, "1 successful test", "No warnings", "No failures"},
        {TroubleshootingTool::Warning, "1 successful test", "1 warning", "No failures"},
        {TroubleshootingTool::Failure, "1 successful test", "1 warning", "1 failure"},
        {TroubleshootingTool::Success, "2 successful tests", "1 warning", "1 failure"},
        {TroubleshootingTool::Warning, "2 successful tests", "2 warnings", "1 failure"},
        {TroubleshootingTool::Failure, "2 successful tests", "2 warnings", "2 failures"},
        {7, "2 successful tests", "2 warnings", "2 failures"},
    };
    // The last step's type 7 is none of the known kinds: it changes no count and its item is
    // titled Unknown.
    for (const Step& step : steps) {
        dialog->createTroubleshootingEvent(step.type, "text", "report");
        EXPECT_EQ(QString(step.success), Summary("ui_numberSuccess"));
        EXPECT_EQ(QString(step.warnings), Summary("ui_numberWarnings"));
        EXPECT_EQ(QString(step.failures), Summary("ui_numberFailures"));
    }
    EXPECT_EQ(QString("Unknown"), dialog->items().front()->windowTitle());
    // The real tool still runs behind the hand-driven slots; waiting for it means TearDown deletes
    // a finished tool's dialog.
    Finish();
}

// A summary bar takes its colour only once it counts something: "No failures" is not on red.
TEST_F(TroubleshootingToolDlgTest, ABarIsColouredOnlyWhenItCountsSomething) {
    Open(true);
    // The dialog's own window colour is what an uncoloured bar must still show.
    const QColor plain = dialog->palette().color(QPalette::Window);
    // A coloured bar has both the colour and autoFillBackground on; an uncoloured one keeps the
    // plain colour and no fill, and its color argument is ignored.
    const auto expectBar = [this, &plain](const char* name, bool coloured, const QColor& color) {
        const QLabel* bar = Child<QLabel>(name);
        EXPECT_EQ(bar->palette().color(QPalette::Window), coloured ? color : plain) << name;
        EXPECT_EQ(bar->autoFillBackground(), coloured) << name;
    };
    dialog->createTroubleshootingEvent(TroubleshootingTool::Success, "fine", "fine");
    expectBar("ui_numberSuccess", true, QColor(204, 255, 204));
    expectBar("ui_numberWarnings", false, {});
    expectBar("ui_numberFailures", false, {});
    // The failure bar shows its zero text and stays uncoloured.
    EXPECT_EQ(QString("No failures"), Summary("ui_numberFailures"));
    dialog->createTroubleshootingEvent(TroubleshootingTool::Failure, "bad", "bad");
    expectBar("ui_numberFailures", true, QColor(247, 87, 87));
    dialog->createTroubleshootingEvent(TroubleshootingTool::Warning, "odd", "odd");
    expectBar("ui_numberWarnings", true, QColor(253, 249, 159));
    Finish();
}

TEST_F(TroubleshootingToolDlgTest, ItemColoursTextsAndLinks) {
    Open(true);
    struct Case {
        int type;
        const char* title;
        QColor color;
    };
    const Case cases[] = {
        {TroubleshootingTool::Success, "Success", QColor(204, 255, 204)},
        {TroubleshootingTool::Warning, "Warning", QColor(253, 249, 159)},
        {TroubleshootingTool::Failure, "Failure", QColor(247, 87, 87)},
    };
    for (const Case& c : cases) {
        // The same linked text for each kind; front() is the item just added.
        dialog->createTroubleshootingEvent(c.type, "See <a href=\"https://help.example.invalid/a\">this</a>", "r");
        const TroubleshootingItemWidget* item = dialog->items().front();
        EXPECT_EQ(QString(c.title), item->windowTitle());
        // The kind's colour is on the item's border widget, filled as background.
        EXPECT_EQ(c.color, item->border()->palette().color(QPalette::Window));
        EXPECT_TRUE(item->border()->autoFillBackground());
    }
    // After one event of each kind the success and failure bars take the same colours as the
    // items.
    EXPECT_EQ(QColor(204, 255, 204), Child<QLabel>("ui_numberSuccess")->palette().color(QPalette::Window));
    EXPECT_EQ(QColor(247, 87, 87), Child<QLabel>("ui_numberFailures")->palette().color(QPalette::Window));

    // A link inside an item opens in the browser.
    emit dialog->items().front()->label()->linkActivated("https://help.example.invalid/a");
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(QUrl("https://help.example.invalid/a"), opened.back());

    // An empty text hides the label.
    dialog->createTroubleshootingEvent(TroubleshootingTool::Info, QString(), "quiet");
    EXPECT_TRUE(dialog->items().front()->label()->isHidden());

    Finish();
    // The help button is enabled only after Finish, so it is clicked here.
    Child<QPushButton>("ui_viewFaqButton")->click();
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ(AppUtils::GetHelpUrl(AppUtils::kHelpTroubleshooting), opened.back());
    // The help URL carries this answer id.
    EXPECT_TRUE(opened.back().toString().contains("answer=1196372"));
}

// Help opens with Return and with the keypad's Enter (which comes with the keypad modifier); a
// Return held with another modifier does not open it.
TEST_F(TroubleshootingToolDlgTest, HelpOpensWithReturnAndTheKeypadsEnter) {
    config.SetMusicFilesSharing(1);
    Open(true);
    Finish();
    auto* help = Child<QPushButton>("ui_viewFaqButton");
    ASSERT_TRUE(help->isEnabled());
    // Focus is checked before the keys so a failure points at focus rather than at key handling.
    help->setFocus();
    ASSERT_EQ(help, dialog->focusWidget());
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const Case cases[] = {{Qt::Key_Return, Qt::NoModifier, true},
                          {Qt::Key_Enter, Qt::KeypadModifier, true},
                          {Qt::Key_Enter, Qt::NoModifier, true},
                          {Qt::Key_Return, Qt::ControlModifier, false}};
    for (const Case& c : cases) {
        opened.clear();
        QTest::keyClick(help, c.key, c.modifiers);
        // On failure the message prints the key and the modifier bits.
        EXPECT_EQ(c.opens ? 1u : 0u, opened.size()) << c.key << " " << c.modifiers.toInt();
        // Guards back() on an empty list when the count check above already failed.
        if (c.opens && !opened.empty()) {
            EXPECT_EQ(AppUtils::GetHelpUrl(AppUtils::kHelpTroubleshooting), opened.back());
        }
    }
}

TEST_F(TroubleshootingToolDlgTest, AFolderNamedLikeALinkShowsAsText) {
    // A folder whose name is itself link markup; it does not exist, so it is reported as missing.
    const std::string planted = folder / "<a href=\"x\">m</a>";
    config.SetMusicFilesSharing(0);
    config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(planted))});
    Open(true);
    Finish();
    const TroubleshootingItemWidget* missing = ItemWithReport("Missing roots");
    ASSERT_NE(nullptr, missing);
    QTextDocument shown;
    // Rendering the label as HTML: the plain text ends with the literal name only if its markup
    // was escaped rather than rendered.
    shown.setHtml(missing->label()->text());
    EXPECT_TRUE(shown.toPlainText().endsWith(QString::fromStdString(planted))) << shown.toPlainText().toStdString();
    EXPECT_FALSE(missing->label()->text().contains("<a href=\"x\">"));
}

TEST_F(TroubleshootingToolDlgTest, FailureTablesLastOnTop) {
    // The core's fake answer gives one failed file each for the previous uploads and for the last
    // upload.
    core->fill = [](Report& report) {
        report.previousErrors = ZynUtf8String("Error uploading file: 1\n");
        report.previousFailures = {{ZynUtf8String("old/a.mp3"), XFILE_UPLOAD_ERROR}};
        report.lastErrors = ZynUtf8String("Temporary error: 1\n");
        report.lastFailures = {{ZynUtf8String("new/b.ogg"), XFILE_TRANSIENT_ERROR}};
    };
    Open();
    Finish();
    const TroubleshootingItemWidget* last = ItemWithReport("Errors during last upload: ");
    const TroubleshootingItemWidget* previous = ItemWithReport("Errors during previous uploads: ");
    ASSERT_NE(nullptr, last);
    ASSERT_NE(nullptr, previous);
    // A lower index is nearer the top: the last upload's item sits above the previous uploads'
    // item.
    EXPECT_LT(dialog->items().indexOf(const_cast<TroubleshootingItemWidget*>(last)),
              dialog->items().indexOf(const_cast<TroubleshootingItemWidget*>(previous)));
    const QTableView* view = last->findChild<QTableView*>();
    ASSERT_NE(nullptr, view);
    ASSERT_NE(nullptr, view->model());
    // The model is parented to its view, so it is deleted with the view.
    EXPECT_EQ(view, view->model()->parent()) << "the view owns the model";
    // The name column drops the folder from "new/b.ogg"; the status column shows the status label.
    EXPECT_EQ(QVariant("b.ogg"), view->model()->index(0, 0).data());
    EXPECT_EQ(QVariant("Temporary error"), view->model()->index(0, 1).data());
    EXPECT_EQ(QString("Failure"), last->windowTitle());
}

// A table of a given number of rows, for the items' failure tables.
class RowsModel : public QAbstractTableModel {
public:
    // A fixed row count and two columns; each cell reads "row-column", e.g. "2-1".
    explicit RowsModel(int rows) : _rows(rows) {}
    // Only the invisible root has rows, so views treat the model as a flat table.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : _rows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("%1-%2").arg(index.row()).arg(index.column()))
                                       : QVariant();
    }

private:
    int _rows;
};

// An item is as tall as what it shows: its text (without the empty line a trailing break would
// add) and a table as tall as its rows, up to ten rows beyond which the table scrolls.
TEST_F(TroubleshootingToolDlgTest, ItemsAreAsTallAsWhatTheyShow) {
    Open(true);
    Finish();
    // The trailing break is expected to be stripped from the label text.
    dialog->createTroubleshootingEvent(TroubleshootingTool::Failure, "One line of text<br/>", "r");
    const TroubleshootingItemWidget* text = Shown().front();
    EXPECT_EQ(QString("One line of text"), text->label()->text());
    // Under two line spacings means the label is one line tall, with no blank line from the break.
    EXPECT_LT(text->label()->height(), 2 * text->label()->fontMetrics().lineSpacing());

    for (const int rows : {1, 3, 10, 40}) {
        SCOPED_TRACE(rows);
        dialog->createTroubleshootingTableEvent(TroubleshootingTool::Failure, "Failures:<br/>Some: 1<br/>", "r",
                                                new RowsModel(rows));
        const TroubleshootingItemWidget* item = Shown().front();
        const auto* view = item->findChild<QTableView*>();
        ASSERT_NE(nullptr, view);
        const int header = view->horizontalHeader()->height();
        // Visible height is capped at 10 rows: 3 rows show 3 rows' height, 40 rows show 10.
        const int shownRows = std::min(rows, 10) * view->verticalHeader()->defaultSectionSize();
        // The frame counts on both sides, plus the header and the shown rows.
        EXPECT_EQ(2 * view->frameWidth() + header + shownRows, view->height());
        // The table scrolls only past ten rows, e.g. 40 rows but not 10.
        EXPECT_EQ(rows > 10, view->verticalScrollBar()->maximum() > 0);
        // Two lines of text remain once the trailing break is dropped, so under three line
        // spacings.
        EXPECT_LT(item->label()->height(), 3 * item->label()->fontMetrics().lineSpacing());
    }
}

TEST_F(TroubleshootingToolDlgTest, TextReportListsTheItemsInListOrder) {
    Open(true);
    dialog->createTroubleshootingEvent(TroubleshootingTool::Success, "one", "First line");
    dialog->createTroubleshootingEvent(TroubleshootingTool::Hidden, QString(), "Second line");
    QString text = "before";
    // The report is appended to the given string, so the existing "before" text stays at its head.
    dialog->appendTextReport(text);
    const QString equals(47, '=');
    const QString dashes(47, '-');
    // Items are written newest first as "Title: report text", each followed by a 47-dash rule,
    // between 47-equals banners; user text is not written.
    EXPECT_EQ("before\n" + equals + "\nTroubleshooting Tool output\n" + equals + "\n" + "Hidden: Second line\n" +
                  dashes + "\n" + "Success: First line\n" + dashes + "\n" + "\n" + equals +
                  "\nEnd Troubleshooting Tool output\n" + equals + "\n",
              text);
    Finish();
}

// Closing the dialog while its tool waits for the core's answer: the dialog hides, the tool stops
// at its next look and the dialog then goes; nothing aborts.
TEST_F(TroubleshootingToolDlgTest, ClosingWhileTheToolWaitsEndsTheToolAndTheDialog) {
    // The core keeps the request unanswered, so the tool stays in its wait.
    core = std::make_unique<FakeCore>(FakeCore::Answer::Later);  // never answers
    Open();
    // The first request proves the tool is inside its wait before the close.
    ASSERT_TRUE(QTest::qWaitFor([this] { return core->requests == 1; }, 10000));
    EXPECT_TRUE(dialog->tool()->isRunning());
    // Close only hides; the dialog deletes itself once the tool has ended.
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    // QPointer turns null when the dialog is deleted.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialog.isNull(); }, 10000)) << "deleted once the tool ended";
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

TEST_F(TroubleshootingToolDlgTest, DestroyingOrTearingDownWaitsForTheTool) {
    core = std::make_unique<FakeCore>(FakeCore::Answer::Later);
    Open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return core->requests == 1; }, 10000));
    delete dialog.data();  // the last resort: the destructor stops and joins the tool
    EXPECT_EQ(nullptr, QApplication::overrideCursor());

    // A second dialog makes a second request to the same core.
    Open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return core->requests == 2; }, 10000));
    // The program's teardown, before the configuration goes.
    EXPECT_TRUE(TroubleshootingToolDlg::WaitForTools(10000));
    EXPECT_TRUE(dialog->tool()->isFinished());
    // Replacing the dialog: the finished tool's dialog goes with the next turn of the loop.
    dialog->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialog.isNull(); }, 10000));
}

// Opened from a window's menu (its parent, the main window, is never shown), the troubleshooter
// closed by Escape gives the keyboard back to that window, focus where it was: without a window
// manager nothing else would, and Tab there would move nothing.
TEST_F(TroubleshootingToolDlgTest, ClosedItGivesTheKeyboardBackToTheWindowItWasOpenedFrom) {
    // Stands in for the window whose menu opens the troubleshooter; shown and made active for
    // keys.
    QDialog options;
    auto* menu = new QPushButton("Menu", &options);
    options.show();
    ASSERT_TRUE(ActivateForKeys(&options));
    // The focus widget that must come back after the troubleshooter closes.
    menu->setFocus(Qt::TabFocusReason);
    Open(true);
    Finish();
    ASSERT_TRUE(ActivateForKeys(dialog));
    // Escape closes the dialog; the parent mainWindow is never shown, so the keyboard has to
    // return to options.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    // Activation can arrive through the event loop, hence the two-second wait.
    EXPECT_TRUE(QTest::qWaitFor([&options] { return QApplication::activeWindow() == &options; }, 2000))
        << "the keyboard is not back";
    EXPECT_EQ(menu, QApplication::focusWidget());
}

TEST_F(TroubleshootingToolDlgTest, NullParentIsLogged) {
    TroubleshootingTool::Options options = Options();
    options.failureReportTimeoutMs = 0;
    // No parent window; the constructor logs a failed assertion but still builds the dialog.
    dialog = new TroubleshootingToolDlg(nullptr, &peer, options);
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Assertion failure <_parent>"));
    // The tool still runs and is waited for so TearDown deletes a finished tool's dialog.
    Finish();
}

}  // namespace
}  // namespace uitest
