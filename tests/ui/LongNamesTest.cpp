// Names the person chose, too long for their room, are cut in the middle where they are shown, so
// that their end shows (a folder's "Jazz+More", a file's ".wav"), with the whole in the tool tip:
// the music-folder list of Options and the troubleshooter's failure table, read from what they
// draw at the program's sizes.
#include <QAbstractItemModel>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include <string>

#include <gtest/gtest.h>

#include "DrawnText.h"
#include "KeyboardCheck.h"
#include "OptionsTestSupport.h"
#include "TroubleshootingTestSupport.h"
#include "ui/common/DropFileWidget.h"
#include "ui/common/WinCustomStyle.h"
#include "ui/options/OptionsDlg.h"
#include "ui/troubleshooting/TroubleshootingToolDlg.h"

namespace {

// The drawn text that holds the start of the name, if any.
QString DrawnWith(const QStringList& drawn, const QString& start) {
    // Returns the first drawn text that begins with the given start, so a name cut in the middle
    // still matches by its unchanged beginning; an empty string when none does, which the tests
    // assert against.
    for (const QString& text : drawn) {
        if (text.startsWith(start)) {
            return text;
        }
    }
    return QString();
}

// Holds the program's style for the whole test, so the list is laid out and drawn at the program's
// sizes rather than the default style's.
class LongFolderNameTest : public uitest::OptionsTest {
protected:
    uitest::ProgramStyle style;
};

TEST_F(LongFolderNameTest, TheMusicFolderListShowsTheEndOfALongName) {
    const std::string name = "My whole collection of records gathered over the years, with Jazz+More";
    const QString path = MakeFolder(name);
    config.SetMusicFilesSharing(0);
    config.SetSharedMusicFolders({Path(path), Path(MakeFolder("Rock"))});
    OptionsDlg dialog(OptionsDlg::UploadTab);
    ASSERT_TRUE(uitest::ActivateForKeys(&dialog));
    auto* list = uitest::Child<DropFileWidget>(dialog, "ui_folderList");
    // Only the start of the name is searched for, since the middle of a long name is replaced when
    // it is drawn.
    const QString shown = DrawnWith(uitest::DrawnTexts(list->viewport()), QStringLiteral("My whole"));
    ASSERT_FALSE(shown.isEmpty()) << uitest::DrawnTexts(list->viewport()).join(" | ").toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Jazz+More"))) << shown.toStdString();
    // U+2026 is the horizontal ellipsis that elision inserts; finding it shows the name was
    // shortened rather than drawn whole.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the name is longer than its room: " << shown.toStdString();
    EXPECT_LT(shown.size(), static_cast<int>(name.size()));
    const QAbstractItemModel* model = list->model();
    bool tipFound = false;
    // Every row is scanned, as the test does not fix where the long folder is listed among the
    // two; `||` stops comparing once a match is found.
    for (int row = 0; row < model->rowCount(); ++row) {
        tipFound = tipFound || model->index(row, 0).data(Qt::ToolTipRole).toString() == path;
    }
    EXPECT_TRUE(tipFound) << "the whole path is the tool tip";
}

class LongFileNameTest : public uitest::TroubleshootingTest {
protected:
    QWidget mainWindow;
    uitest::ProgramStyle style;
};

TEST_F(LongFileNameTest, TheFailureTableShowsTheEndOfALongName) {
    const std::string file =
        "/music/Various Artists/A compilation/01 The opening track of the record, in the long version that the "
        "band played live at the end of their last tour, with the encore.wav";
    // Scripts the troubleshooter's report: one scan failure for the long file, with reason code 1
    // labelled "Unsupported format".
    core->fill = [&file](StatusSignals::FailureReportParameters& report) {
        report.lastErrors = ZynUtf8String("Unsupported format: 1\n");
        report.errorReasonLabels[1] = ZynUtf8String("Unsupported format");
        report.scanFailures.push_back({ZynUtf8String(file), 1});
    };
    // The QPointer turns null if the dialog is destroyed elsewhere, so the final delete of
    // `data()` then deletes nothing.
    QPointer<TroubleshootingToolDlg> dialog = new TroubleshootingToolDlg(&mainWindow, &peer, Options());
    // Waits up to 20 seconds for the tool to finish, then delivers queued signals so its results
    // reach the dialog's tables.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->tool()->isFinished(); }, 20000));
    uitest::DeliverQueued();
    ASSERT_TRUE(uitest::ActivateForKeys(dialog));
    QTableView* table = nullptr;
    // The failure table is taken to be the view whose model holds exactly one row, the single
    // failure scripted above; when several match, the last one found wins.
    for (QTableView* view : dialog->findChildren<QTableView*>()) {
        table = view->model() != nullptr && view->model()->rowCount() == 1 ? view : table;
    }
    ASSERT_NE(table, nullptr);
    const QStringList drawn = uitest::DrawnTexts(table->viewport());
    const QString shown = DrawnWith(drawn, QStringLiteral("01 The"));
    ASSERT_FALSE(shown.isEmpty()) << drawn.join(" | ").toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".wav"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the name is longer than its room: " << shown.toStdString();
    EXPECT_TRUE(drawn.contains(QStringLiteral("Unsupported format"))) << drawn.join(" | ").toStdString();
    EXPECT_EQ(table->model()->index(0, 0).data(Qt::ToolTipRole).toString(), QString::fromStdString(file));
    delete dialog.data();
}

}  // namespace
