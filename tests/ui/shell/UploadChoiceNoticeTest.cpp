// The main window tells the person when the core gave up on an upload choice that the library
// database kept refusing: a notice of its own (title the application name), shown without a nested
// loop, whatever else is open, and gone once answered.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <thread>

#include "KeyboardCheck.h"
#include "MainWindowTestSupport.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/UiResources.h"
#include "ui/shell/MainWindow.h"

namespace {

class UploadChoiceNoticeTest : public uitest::ConfigTest {
protected:
    UploadChoiceNoticeTest() {
        InitUiResources();
        config.SetUsername(ZynUtf8String("someone@example.com"));
        config.SetMusicFilesSharing(2);
        window = std::make_unique<MainWindow>(nullptr, std::make_unique<uitest::FakeParts>(&parts));
        uitest::DeliverQueued();
    }
    ~UploadChoiceNoticeTest() override {
        window.reset();
        Prompts::Install(nullptr);
    }
    // The core's report, from a thread of its own as the hub sends it.
    static void Report(StatusSignals::UploadChoice choice, StatusSignals::ChoiceFailure cause) {
        std::thread core([=] { EmitSignal2(TheStatusSignals.uploadChoiceFailed, choice, cause); });
        core.join();
    }
    QList<QMessageBox*> Notices() { return window->findChildren<QMessageBox*>(); }

    uitest::FakePartsState parts;
    std::shared_ptr<uitest::PromptLog> prompts = uitest::ScriptedPrompts::Install();
    std::unique_ptr<MainWindow> window;
};

TEST_F(UploadChoiceNoticeTest, TheRefusedChoiceIsShownInWordsAndGoesWhenAnswered) {
    EXPECT_TRUE(Notices().isEmpty());
    Report(StatusSignals::CHOICE_NEW_SONGS, StatusSignals::CHOICE_LIBRARY_BUSY);
    uitest::DeliverQueued();
    const QList<QMessageBox*> notices = Notices();
    ASSERT_EQ(1, notices.size());
    QMessageBox* notice = notices.front();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(notice->isModal());
    EXPECT_EQ(DisplayNames::ApplicationName(), notice->windowTitle());
    EXPECT_EQ(QMessageBox::Warning, notice->icon());
    EXPECT_EQ(
        "Your new songs could not be added to the uploads. Another program kept your music library busy the whole "
        "time (a backup or a database tool, for example). Wait until it has finished. Then make your choice in "
        "Options again and press Upload.",
        notice->text());
    EXPECT_TRUE(prompts->boxTexts.empty()) << "no modal box, no nested loop";

    // A second report while the first is still open gets a notice of its own.
    Report(StatusSignals::CHOICE_PLAYLISTS, StatusSignals::CHOICE_DISK_FULL);
    uitest::DeliverQueued();
    ASSERT_EQ(2, Notices().size());
    EXPECT_TRUE(Notices().back()->text().startsWith(
        "The playlists you chose could not be added to the uploads. The disk that holds your music library is full."));

    for (QMessageBox* each : Notices()) {
        each->button(QMessageBox::Ok)->click();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Notices().isEmpty());
}

// Answered by keys, the notice gives the keyboard back to the window that had it when the notice
// came (Options), focus where it was: without a window manager nothing else would.
TEST_F(UploadChoiceNoticeTest, AnsweredTheNoticeGivesTheKeyboardBack) {
    QDialog options;
    auto* upload = new QPushButton("Upload", &options);
    ASSERT_TRUE(uitest::ActivateForKeys(&options));
    upload->setFocus(Qt::TabFocusReason);
    Report(StatusSignals::CHOICE_NEW_SONGS, StatusSignals::CHOICE_LIBRARY_BUSY);
    uitest::DeliverQueued();
    ASSERT_EQ(1, Notices().size());
    QMessageBox* notice = Notices().front();
    ASSERT_TRUE(uitest::ActivateForKeys(notice));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&options] { return QApplication::activeWindow() == &options; }, 2000))
        << "the keyboard is not back";
    EXPECT_EQ(upload, QApplication::focusWidget());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A choice stored later makes the notices of the same choice untrue, and they go; the songs not
// yet uploaded also cover the new songs and the podcasts. Other notices stay.
TEST_F(UploadChoiceNoticeTest, ANoticeThatALaterChoiceMadeUntrueGoes) {
    const auto stored = [](StatusSignals::UploadChoice choice) {
        std::thread core([=] { EmitSignal1(TheStatusSignals.uploadChoiceStored, choice); });
        core.join();
        uitest::DeliverQueued();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto shown = [this] {
        QStringList texts;
        for (QMessageBox* notice : Notices()) {
            if (notice->isVisible()) {
                texts << notice->text().section(QLatin1Char(' '), 0, 2);
            }
        }
        return texts;
    };
    Report(StatusSignals::CHOICE_NEW_SONGS, StatusSignals::CHOICE_LIBRARY_BUSY);
    Report(StatusSignals::CHOICE_PLAYLISTS, StatusSignals::CHOICE_LIBRARY_BUSY);
    Report(StatusSignals::CHOICE_PODCASTS, StatusSignals::CHOICE_LIBRARY_BUSY);
    uitest::DeliverQueued();
    ASSERT_EQ(shown(), (QStringList{"Your new songs", "The playlists you", "Your podcasts could"}));

    stored(StatusSignals::CHOICE_NEW_SONGS);
    EXPECT_EQ(shown(), (QStringList{"The playlists you", "Your podcasts could"}));
    stored(StatusSignals::CHOICE_UNSELECTED_SONGS);
    EXPECT_EQ(shown(), (QStringList{"The playlists you"}));
    stored(StatusSignals::CHOICE_PLAYLISTS);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(Notices().isEmpty()) << "closed notices are deleted";
}

TEST_F(UploadChoiceNoticeTest, EveryChoiceAndCauseHasItsWords) {
    const StatusSignals::UploadChoice choices[] = {StatusSignals::CHOICE_NEW_SONGS,
                                                   StatusSignals::CHOICE_UNSELECTED_SONGS,
                                                   StatusSignals::CHOICE_PLAYLISTS, StatusSignals::CHOICE_PODCASTS};
    const StatusSignals::ChoiceFailure causes[] = {StatusSignals::CHOICE_LIBRARY_BUSY, StatusSignals::CHOICE_DISK_FULL,
                                                   StatusSignals::CHOICE_LIBRARY_READ_ONLY,
                                                   StatusSignals::CHOICE_OTHER_FAILURE};
    QStringList texts;
    for (auto choice : choices) {
        for (auto cause : causes) {
            QMessageBox box;
            MainWindow::prepareUploadChoiceFailure(box, choice, cause);
            EXPECT_EQ(DisplayNames::ApplicationName(), box.windowTitle());
            EXPECT_FALSE(box.text().trimmed().isEmpty());
            texts << box.text();
        }
    }
    texts.removeDuplicates();
    EXPECT_EQ(16, texts.size()) << "each pair is told apart";
}

}  // namespace
