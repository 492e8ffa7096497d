// Layout of fixed-size windows: what they show fits the room they have.
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "LayoutCheck.h"
#include "LoginTestSupport.h"
#include "WizardPagesTestSupport.h"
#include "library/importers/MusicImporter.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/signin/DisconnectDlg.h"
#include "ui/signin/LoginDlgClientLogin.h"
#include "ui/signin/LoginWidgetClientLogin.h"
#include "ui/wizard/PageClientLogin.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace {

using Result = AccountSessionSignals::LoginResult;

class SignInLayoutTest : public uitest::LoginTest {
protected:
    SignInLayoutTest() { StoreAccount("judy@example.org", "secret"); }

    uitest::ProgramStyle style;
};

// The sign-in dialog keeps its fixed width whatever panel shows; every panel's buttons (up to
// three, one of them as long as "Go to manage my devices") lie inside it, each wide enough for its
// text, and nothing else is cut.
TEST_F(SignInLayoutTest, EveryPanelFitsTheFixedDialog) {
    struct Case {
        Result result;  // LOGIN_OK: the sign-in form itself
        int buttons;
    };
    const Case cases[] = {
        {Result::LOGIN_OK, 2},
        {Result::LOGIN_BAD_CREDENTIALS, 2},
        {Result::LOGIN_NOT_ON_SERVICE, 3},
        {Result::LOGIN_TOO_MANY_ACCOUNTS, 2},
        {Result::LOGIN_TOO_MANY_MACHINES, 3},
        {Result::LOGIN_NO_MACHINE_IDENTIFIER, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        LoginDlgClientLogin dialog;
        uitest::DeliverQueued();  // shows it
        if (c.result != Result::LOGIN_OK) {
            Answer(c.result);
        }
        uitest::DeliverQueued();  // lays the new panel and buttons out
        ASSERT_TRUE(dialog.isVisible());
        EXPECT_EQ(384, dialog.width());

        int shown = 0;
        for (const QAbstractButton* button : dialog.findChild<QDialogButtonBox*>("ui_buttonBox")->buttons()) {
            if (!button->isVisible()) {
                continue;
            }
            ++shown;
            const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            EXPECT_TRUE(dialog.rect().contains(inDialog)) << button->text().toStdString();
            EXPECT_GT(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
                << button->text().toStdString();
        }
        EXPECT_EQ(c.buttons, shown);
        const QStringList faults = uitest::LayoutFaults(&dialog);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }
}

// The left edge of a widget in the window's coordinates.
int LeftIn(const QWidget* window, const QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).x(); }

// The dialog's title, its form and every error panel start at the same content margin.
TEST_F(SignInLayoutTest, TitleFormAndPanelsShareOneMargin) {
    for (const Result result : {Result::LOGIN_BAD_CREDENTIALS, Result::LOGIN_NOT_ON_SERVICE,
                                Result::LOGIN_TOO_MANY_ACCOUNTS, Result::LOGIN_TOO_MANY_MACHINES}) {
        SCOPED_TRACE(static_cast<int>(result));
        LoginDlgClientLogin dialog;
        uitest::DeliverQueued();
        const int margin = LeftIn(&dialog, dialog.findChild<QLabel*>("ui_appNameText"));
        EXPECT_GT(margin, 0);
        EXPECT_EQ(margin, LeftIn(&dialog, dialog.findChild<QLabel*>("ui_promptLabel")));
        EXPECT_EQ(margin, LeftIn(&dialog, dialog.findChild<QWidget*>("ui_screenNameLabel")));
        Answer(result);
        uitest::DeliverQueued();
        const QWidget* panel = dialog.loginWidget()->disconnectPanel();
        ASSERT_NE(nullptr, panel);
        EXPECT_EQ(margin, LeftIn(&dialog, panel->findChild<QLabel*>("ui_titleText")));
        for (const QLabel* body : panel->findChildren<QLabel*>()) {
            EXPECT_EQ(margin, LeftIn(&dialog, body)) << body->text().toStdString();
        }
    }
}

class SpinnerLayoutTest : public uitest::ConfigTest {
protected:
    SpinnerLayoutTest() {
        InitUiResources();
        config.SetMusicFilesSharing(0);
        config.SetMusicFileUnscannedEstimate(50);
    }

    uitest::ProgramStyle style;
};

// The scanning and uploading pages say what they do on one line beside the spinner: the text's
// column takes the page's width instead of a narrow share of it.
TEST_F(SpinnerLayoutTest, TheTextBesideTheSpinnerHasThePagesWidth) {
    const uitest::FixedCounters counters(50);
    const uitest::ManualTimers timers;
    for (const int id : {SetupWizard::ScanningPage, SetupWizard::UploadingPage}) {
        SCOPED_TRACE(id);
        SetupWizard wizard(nullptr, static_cast<SetupWizard::PageId>(id));
        WizardPage* page = wizard.page(id);
        ASSERT_NE(nullptr, page);
        page->enterPage();
        page->show();  // lays the page out; the count's answer stays queued
        const auto* label = page->findChild<QLabel*>("ui_label");
        ASSERT_NE(nullptr, label);
        ASSERT_FALSE(label->text().isEmpty());
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
        EXPECT_GT(page->findChild<QLabel*>("ui_explanation")->width(), page->width() / 2);
        page->hide();
    }
}

// A title of several lines (the automatic-updates question) keeps clear of the banner above it.
TEST_F(SpinnerLayoutTest, ALongTitleKeepsClearOfTheBanner) {
    SetupWizard wizard(nullptr, SetupWizard::SyncPage);
    WizardPage* page = wizard.page(SetupWizard::SyncPage);
    ASSERT_NE(nullptr, page);
    page->enterPage();
    page->show();
    const auto* banner = page->findChild<QLabel*>("ui_topWidget");
    const auto* title = page->findChild<QLabel*>("ui_titleText");
    ASSERT_GT(title->height(), 2 * title->fontMetrics().lineSpacing()) << "the question takes several lines";
    EXPECT_GE(title->geometry().top() - banner->geometry().bottom(), 6);
    const QStringList faults = uitest::LayoutFaults(page);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    page->hide();
}

// Every page of the wizard starts its content where its title starts: one content margin, also for
// the sign-in page's error panel.
TEST_F(SpinnerLayoutTest, EveryWizardPageIndentsItsContentLikeItsTitle) {
    const uitest::FixedCounters counters(50);
    const uitest::ManualTimers timers;
    QuickFileCounterThread::SetImporterFactory([](int) { return std::unique_ptr<MusicImporter>(); });
    config.SetParsedPlaylistNames({ZynFilePath(ZynUtf8String("Road trip"))});
    config.SetParsedPlaylistExternalIds({ZynFilePath(ZynUtf8String("1001"))});
    config.SetParsedPlaylistCounts({12});
    for (int id = 0; id < SetupWizard::kPageCount; ++id) {
        SCOPED_TRACE(id);
        SetupWizard wizard(nullptr, id);
        WizardPage* page = wizard.page(id);
        ASSERT_NE(nullptr, page);
        page->enterPage();
        page->show();
        if (id == SetupWizard::ClientLoginPage) {
            static_cast<PageClientLogin*>(page)->loginWidget()->onLoginAttemptComplete(
                Result::LOGIN_TOO_MANY_MACHINES, false);
        }
        uitest::DeliverQueued();
        const int margin = LeftIn(page, page->findChild<QLabel*>("ui_titleText"));
        EXPECT_GT(margin, 0);
        // The left-most of what the page shows between its title and its buttons.
        int content = page->width();
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            const QString name = widget->objectName();
            if (!widget->isVisibleTo(page) || name == "ui_topWidget" || name == "ui_titleText" || name == "ui_line" ||
                name.startsWith("qt_") || page->findChild<QWidget*>("ui_wizardButtonBox")->isAncestorOf(widget) ||
                name == "ui_wizardButtonBox" || widget->layout() != nullptr) {
                continue;
            }
            content = std::min(content, LeftIn(page, widget));
        }
        if (content < page->width()) {  // the final page without uploads shows its title alone
            EXPECT_EQ(margin, content);
        }
        if (id == SetupWizard::ClientLoginPage) {
            const QWidget* panel = static_cast<PageClientLogin*>(page)->loginWidget()->disconnectPanel();
            ASSERT_NE(nullptr, panel);
            EXPECT_EQ(margin, LeftIn(page, panel->findChild<QLabel*>("ui_titleText")));
        }
        page->hide();
    }
    QuickFileCounterThread::StopBackgroundCounts();
    QuickFileCounterThread::SetImporterFactory(nullptr);
}

}  // namespace
